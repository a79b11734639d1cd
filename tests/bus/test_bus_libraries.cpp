// The process-wide bindings: repeated loads, use counting, libPretrax beside
// the loading code.
#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/operations.hpp>

#include "bus/vt_can_api_wrapper.h"
#include "bus_test_support.h"

namespace {

// Each test starts with reports captured, the simulator at power-on and the CAN binding loaded,
// all from BusTest::SetUp.
class BusLibraries : public BusTest {};

TEST_F(BusLibraries, LoadingTwiceBindsTheSameTable)
{
    // SetUp has already loaded the CAN library, so this call and the next both find a bound table
    // and must keep the same entry pointers.
    ASSERT_EQ(LoadCanLibrary(), 0);
    const auto first = vtCanApi.VTCAN_ReadReceiveQueue;
    ASSERT_EQ(LoadCanLibrary(), 0);
    EXPECT_EQ(vtCanApi.VTCAN_ReadReceiveQueue, first);
    EXPECT_TRUE(vtCanBinding.IsBound());
    ASSERT_EQ(LoadEthLibrary(), 0);
    ASSERT_EQ(LoadEthLibrary(), 0);
    EXPECT_TRUE(vtEthBinding.IsBound());
    // Unloading drops the bound table but keeps the library file loaded, as the next two checks
    // show.
    UnloadEthLibrary();
    EXPECT_FALSE(vtEthBinding.IsBound());
    EXPECT_TRUE(vtEthBinding.IsLoaded());
}

TEST_F(BusLibraries, TheBusLibrariesComeFromTheConfiguredDirectory)
{
    // The tests' environment names the directory that holds the simulated libraries.
    const std::string dir = std::getenv(VtBusApiDirectoryVariable);
    EXPECT_EQ(CanLibraryPath(), dir + "/libVTBusApiCan.so");
    EXPECT_EQ(EthLibraryPath(), dir + "/libVTBusApiEthernet.so");
    // With the variable unset, CanLibraryPath falls back to a fixed install directory; the next
    // line restores the variable so that later tests still reach the simulator.
    unsetenv(VtBusApiDirectoryVariable);
    EXPECT_EQ(CanLibraryPath(), "/opt/veltrac/common/busapi/2024-A/Deliverables/bin/libVTBusApiCan.so");
    setenv(VtBusApiDirectoryVariable, dir.c_str(), 1);
}

TEST_F(BusLibraries, TheLastCanWrapperClearsTheTableAndTheNextBindsIt)
{
    // SetUp's LoadCanLibrary binds the table without counting a use, so only wrappers move
    // useCount.
    const std::uint8_t before = vtCanBinding.useCount;
    ASSERT_EQ(before, 0);
    {
        VtCanApiWrapper a(VtCanApiWrapperSettings("127.0.0.1", "CAN1", false, 0, 500000, false, false));
        {
            VtCanApiWrapper b(VtCanApiWrapperSettings("127.0.0.1", "CAN2", false, 0, 500000, false, false));
            EXPECT_EQ(vtCanBinding.useCount, 2);
        }
        EXPECT_EQ(vtCanBinding.useCount, 1);
        EXPECT_TRUE(vtCanBinding.IsBound());
    }
    EXPECT_EQ(vtCanBinding.useCount, 0);
    // Destroying the last wrapper clears the table but leaves the library loaded.
    EXPECT_FALSE(vtCanBinding.IsBound());
    EXPECT_TRUE(vtCanBinding.IsLoaded());

    // Without a bound table the channel list stays empty: registration fails.
    VtCanApiWrapper late(VtCanApiWrapperSettings("127.0.0.1", "CAN1", false, 0, 500000, false, false));
    // This wrapper is built while the table is unbound, so it lists no channels and Initialize
    // fails with 10; by the next check the table is bound again.
    EXPECT_EQ(late.GetCanChannelCount(), 0u);
    EXPECT_EQ(late.Initialize(nullptr).errorCode, 10);
    EXPECT_TRUE(vtCanBinding.IsBound());
    VtCanApiWrapper again(VtCanApiWrapperSettings("127.0.0.1", "CAN1", false, 0, 500000, false, false));
    EXPECT_EQ(again.Initialize(nullptr).errorCode, 0);
}

TEST_F(BusLibraries, PretraxIsFoundBesideTheLoadingCode)
{
    boost::system::error_code ec;
    const auto self = boost::dll::program_location(ec);
    ASSERT_FALSE(ec);
    // Both sides go through canonical so that links and relative parts resolve to one path before
    // comparing.
    EXPECT_EQ(boost::filesystem::canonical(PtxLibraryPath()),
              boost::filesystem::canonical(self.parent_path() / "bin" / "libPretrax.so"));
    ASSERT_EQ(LoadPtxLibrary(), 0);
    EXPECT_TRUE(vtPtxBinding.IsBound());
    PTXHandle handle = nullptr;
    ASSERT_EQ(vtPtxApi.PTX_CreateHandle(&handle, 1, 16, PRETRAX_GENERIC), PRETRAX_NO_ERROR);
    EXPECT_EQ(vtPtxApi.PTX_DestroyHandle(&handle), PRETRAX_NO_ERROR);

    // Two acquires and one release leave one use, so Pretrax stays loaded; the second release
    // unloads it, unlike the CAN table, which stays loaded at zero.
    vtPtxBinding.Acquire();
    vtPtxBinding.Acquire();
    vtPtxBinding.Release();
    EXPECT_TRUE(vtPtxBinding.IsLoaded());
    vtPtxBinding.Release();
    EXPECT_FALSE(vtPtxBinding.IsLoaded());
    EXPECT_FALSE(vtPtxBinding.IsBound());
    EXPECT_EQ(vtPtxBinding.useCount, 0);
}

}

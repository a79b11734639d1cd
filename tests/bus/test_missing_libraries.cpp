// Bus libraries that are absent or lack an entry point; libPretrax absent
// (this executable has no bin/ beside it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include <support/sim_harness.h>

#include "bus/vt_bus_libraries.h"
#include "bus/vt_can_api_wrapper.h"
#include "bus/vt_eth_api_wrapper.h"

namespace {

class MissingLibraries : public ::testing::Test {
protected:
    // The fixture saves the library directory variable at setup and writes it back at teardown, so
    // a test that points it elsewhere through Use does not change where later tests load from.
    void SetUp() override { m_dir = std::getenv(VtBusApiDirectoryVariable); }
    void TearDown() override { setenv(VtBusApiDirectoryVariable, m_dir.c_str(), 1); }
    void Use(const std::string& dir) { setenv(VtBusApiDirectoryVariable, dir.c_str(), 1); }
    std::string m_dir;
};

TEST_F(MissingLibraries, AbsentCanLibraryIsNotInstalled)
{
    // A directory that does not exist makes both loaders return 1 rather than throw, and nothing
    // gets bound.
    Use(m_dir + "/no-such-directory");
    EXPECT_EQ(LoadCanLibrary(), 1);
    EXPECT_EQ(LoadEthLibrary(), 1);
    EXPECT_FALSE(vtCanBinding.IsBound());

    std::vector<VTSCanChannelInfo> list;
    // Listing channels loads the library first, so the loader's failure comes back as error 666
    // naming LoadCanLibrary, with the not-installed message.
    const VtBusError listed = VtCanApiWrapper::RetrieveAvailableChannelsVector("127.0.0.1", false, &list);
    EXPECT_EQ(listed.errorCode, 666);
    EXPECT_EQ(listed.functionName, "LoadCanLibrary");
    EXPECT_STREQ(listed.message, "Veltrac Bus API is not installed!");

    VtCanApiWrapper w(VtCanApiWrapperSettings("127.0.0.1", "CAN1", false, 0, 500000, false, false));
    const VtBusError e = w.Initialize(nullptr);
    EXPECT_EQ(e.errorCode, 666);
    EXPECT_EQ(e.functionName, "LoadCanLibrary");
    EXPECT_EQ(e.severity, VtBusErrorSeverity::Error);
    EXPECT_FALSE(w.GetIsInitialized());
    EXPECT_EQ(w.GetErrorMessage(e), "LoadCanLibrary: Veltrac Bus API is not installed!");
    // Nothing is bound, so nothing may be called.
    std::uint64_t t = 0;
    EXPECT_EQ(w.GetHardwareTime(&t).errorCode, 666);
    EXPECT_FALSE(vtCanBinding.IsBound());
    EXPECT_FALSE(vtCanBinding.IsLoaded());
}

TEST_F(MissingLibraries, LibraryLackingAnEntryPointIsRefusedAsAWhole)
{
    // The missing subdirectory holds libraries that lack an entry point. Loading them throws
    // instead of returning 1, and neither binding is left bound.
    Use(m_dir + "/missing");
    EXPECT_THROW(LoadCanLibrary(), std::exception);
    EXPECT_FALSE(vtCanBinding.IsBound());
    // One entry of the function table is checked: it stays null after the refused load.
    EXPECT_EQ(vtCanApi.VTCAN_GetAvailableChannelsCount, nullptr);
    EXPECT_THROW(LoadEthLibrary(), std::exception);
    EXPECT_FALSE(vtEthBinding.IsBound());
    // The error reaches whoever initialises.
    VtCanApiWrapper w(VtCanApiWrapperSettings("127.0.0.1", "CAN1", false, 0, 500000, false, false));
    EXPECT_THROW(w.Initialize(nullptr), std::exception);

    // The complete library binds afterwards.
    Use(m_dir);
    // Back on the fixture's directory the load returns 0 and binds. Unloading afterwards leaves
    // the binding free for later tests.
    EXPECT_EQ(LoadCanLibrary(), 0);
    EXPECT_TRUE(vtCanBinding.IsBound());
    UnloadCanLibrary();
}

TEST_F(MissingLibraries, AbsentPretraxIsNotInstalled)
{
    // The directory is not changed here, but Pretrax is still absent because the executable has no
    // bin/ beside it. Its loader reports this as 1, as the CAN and Ethernet loaders do.
    EXPECT_EQ(LoadPtxLibrary(), 1);
    EXPECT_FALSE(vtPtxBinding.IsBound());
    vtPtxBinding.Release();  // never taken: releases nothing
    // Releasing a binding that was never taken leaves the use count at 0, not below it.
    EXPECT_EQ(vtPtxBinding.useCount, 0);
}

TEST_F(MissingLibraries, AbsentEthernetLibraryIsNotInstalled)
{
    Use(m_dir + "/no-such-directory");
    std::vector<VTSEthInterfaceInfo> list;
    const VtBusError listed = VtEthApiWrapper::RetrieveAvailableChannelsVector("127.0.0.1", true, &list);
    EXPECT_EQ(listed.errorCode, 666);
    EXPECT_EQ(listed.functionName, "LoadEthLibrary");
    EXPECT_STREQ(listed.message, "Veltrac Bus API is not installed!");
    // Capture and replay both stop at the missing Ethernet library before Pretrax is touched, so
    // its use count stays 0 in both cases.
    for (bool replay : {false, true}) {
        VtEthApiWrapper w(VtEthApiWrapperSettings("127.0.0.1", "ETH3", false, replay));
        const VtBusError e = w.Initialize(nullptr);
        EXPECT_EQ(e.errorCode, 666);
        EXPECT_EQ(e.functionName, "LoadEthLibrary");
        EXPECT_EQ(e.severity, VtBusErrorSeverity::Error);
        EXPECT_FALSE(w.GetIsInitialized());
        EXPECT_EQ(w.GetErrorMessage(e), "LoadEthLibrary: Veltrac Bus API is not installed!");
        std::uint64_t t = 0;
        EXPECT_EQ(w.GetHardwareTime(&t).errorCode, 666);
        EXPECT_EQ(vtPtxBinding.useCount, 0);
    }
    EXPECT_FALSE(vtEthBinding.IsBound());
}

// Replay needs libPretrax, and finds out before registering anything;
// capture does not need it.
TEST_F(MissingLibraries, AbsentPretraxStopsOnlyReplay)
{
    // The simulation controls come from the Ethernet library's path. ResetEth must succeed before
    // the per-channel registered and active counts are read.
    const auto& sim = ordavix_test::SimControls::Of(EthLibraryPath());
    ASSERT_TRUE(sim.ResetEth());
    {
        VtEthApiWrapper replay(VtEthApiWrapperSettings("127.0.0.1", "ETH3", false, true));
        const VtBusError e = replay.Initialize(nullptr);
        EXPECT_EQ(e.errorCode, 666);
        EXPECT_EQ(e.functionName, "LoadPtxLibrary");
        EXPECT_EQ(replay.GetErrorMessage(e),
                  "LoadPtxLibrary: Veltrac Bus API 2024-A (Pretrax library) is not installed!");
        EXPECT_EQ(sim.EthStats("ETH3").registered, 0u);
        EXPECT_EQ(vtPtxBinding.useCount, 1);  // taken by the attempt
    }
    // Destroying the replay wrapper gives its Pretrax use back, and the count returns to 0.
    EXPECT_EQ(vtPtxBinding.useCount, 0);
    VtEthApiWrapper capture(VtEthApiWrapperSettings("127.0.0.1", "ETH1", false, false));
    // Capture on another channel initialises with error code 0 and becomes active even though
    // Pretrax is absent.
    EXPECT_EQ(capture.Initialize(nullptr).errorCode, 0);
    EXPECT_EQ(sim.EthStats("ETH1").active, 1u);
}

}

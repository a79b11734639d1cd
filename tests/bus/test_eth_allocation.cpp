// The receive path of the simulated segment allocates nothing per frame once
// its queue has seen the traffic: frames arriving at an interface and read
// from it, operator new counted over the whole process.
#include <cstdlib>

#include "bus/vt_bus_libraries.h"
#include "eth_test_support.h"
#include "support/counting_new.h"

namespace {

using ordavix_test::allocations;
using ordavix_test::counting;

class EthReceiveAllocation : public EthBusTest {
protected:
    void SetUp() override
    {
        // No other process of a domain posts frames (and allocates) meanwhile.
        setenv("VTBUSAPI_SIM_DOMAIN", "local", 1);
        EthBusTest::SetUp();
    }
};

TEST_F(EthReceiveAllocation, SteadyReceivingAllocatesNothing)
{
    VtEthApiWrapper w(VtEthApiWrapperSettings("127.0.0.1", "ETH1", false, false));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    std::vector<ordavix_test::RawFrame> frames;
    for (std::uint32_t i = 0; i < 200; ++i)
        frames.push_back(
            ordavix_test::EthernetFrame(64 + (i * 97) % 1450, 0x0800, i % 2 == 0, static_cast<std::uint8_t>(i)));
    const std::vector<std::uint8_t> packed = ordavix_test::PackRawFrames(frames);
    std::vector<std::uint8_t> buffer(1 << 20);
    // Looked up before counting: finding the library builds its path.
    const auto inject = sim().VTSIM_EthInjectReceived;
    auto round = [&] {
        if (inject("ETH1", static_cast<std::uint32_t>(frames.size()), packed.data()) != 0) return false;
        std::uint32_t read = 0;
        while (read < frames.size()) {
            std::uint32_t count = 0;
            if (vtEthApi.VTETH_ReadFrames(w.GetHandle(), static_cast<std::uint32_t>(buffer.size()), buffer.data(),
                                          &count) != 0 ||
                count == 0)
                return false;
            read += count;
        }
        return read == frames.size();
    };
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(round());
    allocations = 0;
    counting = true;
    bool ok = true;
    for (int i = 0; i < 50 && ok; ++i) ok = round();
    counting = false;
    ASSERT_TRUE(ok);
    EXPECT_EQ(allocations.load(), 0) << "over 10,000 frames received and read";
}

}  // namespace

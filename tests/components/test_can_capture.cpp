// VtCanMonitoring on the simulated bus: what another node transmits
// appears on oCAN.
#include <support/bus_component_harness.h>

namespace {

using namespace ordavix_test;

class CanCapture : public BusComponentTest {};

TEST_F(CanCapture, SmokeFrameFromAnotherNodeArrives)
{
    auto* mon = Make("VtCanMonitoring", "mon", {{"channel", "CAN2"}});
    auto* got = Collector("got");
    ASSERT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
    Start();
    ASSERT_TRUE(WaitForBirth(mon)) << AllReports();
    ASSERT_TRUE(Node("CAN1").Ready());
    ASSERT_EQ(Node("CAN1").Send({CanMessage(0x123).Bytes({1, 2, 3})}), 0);
    ASSERT_TRUE(got->WaitForFrames(1)) << AllReports();
    const CanFrame f = got->Frames()[0];
    EXPECT_EQ(f.id, 0x123u);
    EXPECT_EQ(f.length, 3);
    Stop();
    std::cerr << AllReports();
}

}

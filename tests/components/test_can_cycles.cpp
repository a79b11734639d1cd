// A diagram that injects on one channel and captures on another, started
// and stopped a thousand times: every run carries its frames, every stop
// ends in time and gives the channels back. Built with AddressSanitizer,
// the process's exit then shows any wrapper, event handle or buffer left
// behind.
#include <support/bus_component_harness.h>

namespace {

using namespace ordavix_test;

class CanCycles : public BusComponentTest {};

TEST_F(CanCycles, AThousandStartsAndStopsOfInjectAndCapture)
{
    ORDAComponent* player = Make("CanLogPlayer", "player", {{"frames", CandumpFrames(3, 1000)}});
    ORDAComponent* inject = Make("VtCanInject", "inject", {{"channel", "CAN1"}, {"replay_mode", "Unsynchronized"}});
    ORDAComponent* mon = Make("VtCanMonitoring", "mon", {{"channel", "CAN2"}, {"vectorize_frames", true}});
    CanCollector* got = Collector("got");
    ASSERT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
    ASSERT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
    const int cycles = std::getenv("ORDAVIX_CAN_CYCLES") ? std::atoi(std::getenv("ORDAVIX_CAN_CYCLES")) : 1000;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The capture must be up before the player's frames go out.
        mon->Start();
        ASSERT_TRUE(WaitForBirth(mon)) << cycle;
        got->Start();
        inject->Start();
        player->Start();
        ASSERT_TRUE(got->WaitForFrames(static_cast<std::size_t>(3 * (cycle + 1)))) << cycle << "\n" << AllReports();
        Stop();
        for (ORDAComponent* c : {player, inject, mon, static_cast<ORDAComponent*>(got)})
            ASSERT_TRUE(c->State() & ORDA::DeadState) << cycle;
        ASSERT_EQ(CanSim().CanStats("CAN1").registered, 0u) << cycle;
        ASSERT_EQ(CanSim().CanStats("CAN2").registered, 0u) << cycle;
        if (cycle % 50 == 0) ClearReports();
    }
    EXPECT_EQ(CountReports("refuses to die") + CountReports("still running") + CountReports("Fatal error"), 0)
        << AllReports();
    EXPECT_EQ(got->FrameCount(), static_cast<std::size_t>(3 * cycles));
}

}  // namespace

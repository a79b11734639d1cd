// A diagram that replays on one interface and captures on another of the
// same segment, started and stopped a thousand times: every run carries its
// frames, every stop ends in time and gives the interfaces back. Built with
// AddressSanitizer, the process's exit then shows any wrapper, libPretrax
// instance or buffer left behind.
#include "eth_component_rig.h"
#include "eth_traffic.h"

namespace {

using namespace ordavix_test;

class EthCycles : public EthComponentTest {};

TEST_F(EthCycles, AThousandStartsAndStopsOfReplayAndCapture)
{
    std::vector<EthPacket> packets;
    for (int i = 0; i < 3; ++i)
        packets.push_back(EthPacket::Of(PlainFrame(static_cast<std::uint32_t>(i), 0).bytes, 1000000 + i * 1000));
    ORDAComponent* player =
        Make("PcapPlayer", "player", {{"file", WritePcap("cycles.pcap", packets)}, {"replay_lead", 30000}});
    ORDAComponent* inject =
        Make("VtEthInject", "inject",
             {{"channel", "ETH3"}, {"sim_time_output", true}, {"replay_period", 2000}, {"protocol_type", "UDP"}});
    ORDAComponent* mon =
        Make("VtEthMonitoring", "mon", {{"channel", "ETH4"}, {"sampling_period", 1000}, {"vectorize_frames", true}});
    EthCollector* got = EthCollectorOf("got");
    ASSERT_TRUE(Connect(player, "oEth", inject, "iEth"));
    for (const char* time : {"LogStartTime", "ReplayStartTime", "ReplayEofTime"})
        ASSERT_TRUE(Connect(player, (std::string("o") + time).c_str(), inject, (std::string("i") + time).c_str()));
    ASSERT_TRUE(Connect(inject, "oSimTime", player, "iSimTime"));
    ASSERT_TRUE(Connect(mon, "oEth", got, "iEth"));
    const int cycles = std::getenv("ORDAVIX_ETH_CYCLES") ? std::atoi(std::getenv("ORDAVIX_ETH_CYCLES")) : 1000;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // The capture must be up before the replay's frames go out.
        mon->Start();
        ASSERT_TRUE(WaitForBirth(mon)) << cycle;
        got->Start();
        inject->Start();
        player->Start();
        ASSERT_TRUE(got->WaitForPackets(static_cast<std::size_t>(3 * (cycle + 1)))) << cycle << "\n" << AllReports();
        Stop();
        for (ORDAComponent* c : {player, inject, mon, static_cast<ORDAComponent*>(got)})
            ASSERT_TRUE(c->State() & ORDA::DeadState) << cycle;
        ASSERT_EQ(EthSim().EthStats("ETH3").registered, 0u) << cycle;
        ASSERT_EQ(EthSim().EthStats("ETH4").registered, 0u) << cycle;
        ASSERT_EQ(CountReports("not replayed"), 0) << cycle << AllReports();
        if (cycle % 50 == 0) ClearReports();
    }
    EXPECT_EQ(CountReports("refuses to die") + CountReports("still running") + CountReports("Fatal error"), 0)
        << AllReports();
    EXPECT_EQ(got->PacketCount(), static_cast<std::size_t>(3 * cycles));
}

}  // namespace

// VtEthInject on the simulated segment: direct transmission of PCAP
// samples, and synchronized replay from the engine's pcap player through
// libPretrax with each protocol type, checked against what the interface
// put on the segment and when.
#include "eth_component_rig.h"
#include "eth_traffic.h"
#include "run_statistics.h"

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "orda_io_monitor.h"
#include "run_statistics.h"

namespace {

using namespace ordavix_test;

class EthInject : public EthComponentTest {
protected:
    // Player of `packets` -> inject (synchronized on `iface`) with the
    // replay times and the bus time fed back to the player.
    std::pair<ORDAComponent*, ORDAComponent*> Replay(const std::vector<EthPacket>& packets,
                                                     std::vector<PropertySetting> properties,
                                                     std::vector<PropertySetting> playerProperties = {},
                                                     const char* iface = "ETH3")
    {
        playerProperties.insert(playerProperties.begin(), {"file", WritePcap("replay.pcap", packets)});
        ORDAComponent* player = Make("PcapPlayer", "player", playerProperties);
        properties.insert(properties.begin(), {"sim_time_output", true});
        properties.insert(properties.begin(), {"channel", iface});
        ORDAComponent* inject = Make("VtEthInject", "inject", properties);
        EXPECT_TRUE(Connect(player, "oEth", inject, "iEth"));
        for (const char* time : {"LogStartTime", "ReplayStartTime", "ReplayEofTime", "ReplayStopTime"})
            if (player->HasOutput((std::string("o") + time).c_str())) {
                EXPECT_TRUE(
                    Connect(player, (std::string("o") + time).c_str(), inject, (std::string("i") + time).c_str()));
            }
        EXPECT_TRUE(Connect(inject, "oSimTime", player, "iSimTime"));
        return {player, inject};
    }

    static std::int64_t Newest(ORDAComponent* c, const char* output)
    {
        std::int64_t value = -1;
        if (!ordavix_host::PeekNewestSample(c->Output(output), &value, sizeof value)) return -1;
        return value;
    }
    static ordavix_host::ReplayState State(ORDAComponent* inject)
    {
        unsigned char record[64] = {};
        if (!ordavix_host::PeekNewestSample(inject->Output("oReplayStateInfo"), record,
                                            ordavix_host::ReplayStateRecordBytes))
            return {};
        return ordavix_host::DecodeReplayState(record, ordavix_host::ReplayStateRecordBytes);
    }
    bool WaitForReplayState(ORDAComponent* inject, int state, std::uint64_t sent,
                            std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return WaitUntil(
            [&] {
                const ordavix_host::ReplayState s = State(inject);
                return s.state == state && s.sent == sent;
            },
            limit);
    }
};

// How the replay interface takes what the wrapper offers: every replay test
// runs with each (random ones with a fixed seed, in the test's name).
struct Acceptance {
    const char* name;
    std::uint32_t mode;
    std::uint32_t bytes;
    std::uint32_t seed;
};

void PrintTo(const Acceptance& a, std::ostream* os) { *os << a.name; }

class EthInjectReplay : public EthInject, public ::testing::WithParamInterface<Acceptance> {
protected:
    void SetUp() override
    {
        EthInject::SetUp();
        SetAcceptance();
    }
    // On every interface of the built-in topology that the test may replay on.
    void SetAcceptance()
    {
        int set = 0;
        for (const char* id : {"ETH1", "ETH2", "ETH3", "ETH4", "ETH5", "ETH6"})
            set += EthSim().VTSIM_EthSetReplayAcceptance(id, GetParam().mode, GetParam().bytes, GetParam().seed) == 0;
        ASSERT_GT(set, 0);
    }
    // Back at power-on, the acceptance mode of the test kept.
    void ResetEth()
    {
        ASSERT_TRUE(EthSim().ResetEth());
        SetAcceptance();
    }
};

INSTANTIATE_TEST_SUITE_P(Acceptance, EthInjectReplay,
                         ::testing::Values(Acceptance{"WholeRecords", VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS, 0, 0},
                                           Acceptance{"AnyByteCount", VTSIM_REPLAY_ACCEPT_BYTES, 997, 0},
                                           Acceptance{"RandomSeed1", VTSIM_REPLAY_ACCEPT_RANDOM, 0, 1},
                                           Acceptance{"RandomSeed20261213", VTSIM_REPLAY_ACCEPT_RANDOM, 0, 20261213}),
                         [](const ::testing::TestParamInfo<Acceptance>& info) { return info.param.name; });

std::vector<EthPacket> AsPackets(const std::vector<TrafficFrame>& frames)
{
    std::vector<EthPacket> packets;
    for (const TrafficFrame& f : frames) packets.push_back(EthPacket::Of(f.bytes, f.ts));
    return packets;
}

// ---------------------------------------------------------------- direct

// Each packet of each sample goes out at once, byte for byte; a sample of
// another link type is reported and skipped, a packet above 1526 bytes is
// skipped alone; the next sample goes out normally.
TEST_F(EthInject, UnsynchronizedTransmitsEveryPacketOfEachSample)
{
    auto frame = [](std::uint32_t n, std::uint8_t seed) { return EthernetFrame(n, 0x88B5, false, seed).data; };
    struct Case {
        const char* name;
        int linkType;
        std::vector<EthPacket> packets;
        std::vector<int> sent;  // indices of the packets that go out
        const char* report;
        int level;
    };
    const Case cases[] = {
        {"three packets",
         1,
         {EthPacket::Of(frame(60, 1), 1), EthPacket::Of(frame(1000, 2), 2), EthPacket::Of(frame(1514, 3), 3)},
         {0, 1, 2},
         nullptr,
         0},
        {"wire length 1526 goes out", 1, {EthPacket::Of(frame(1526, 4), 4)}, {0}, nullptr, 0},
        {"link type 113",
         113,
         {EthPacket::Of(frame(60, 5), 5)},
         {},
         "unsupported ethernet link type : 113",
         ORDA::Error},
        {"second of three above 1526",
         1,
         {EthPacket::Of(frame(100, 6), 6), EthPacket::Of(frame(1527, 7), 7), EthPacket::Of(frame(200, 8), 8)},
         {0, 2},
         "Ethernet frame to transmit is larger than MTU. The frame cannot be transmitted.",
         ORDA::Warning},
        // Captured short: the bytes it holds go out.
        {"captured shorter than its wire length",
         1,
         {EthPacket::Of(frame(80, 9), 9, 120)},
         {0},
         "component inject: An Ethernet packet holds 80 of its 120 bytes",
         ORDA::Warning},
    };
    auto* source = dynamic_cast<EthSource*>(Make("TestEthSource", "source"));
    ORDAComponent* inject = Make("VtEthInject", "inject", {{"channel", "ETH1"}, {"replay_mode", "Unsynchronized"}});
    ASSERT_FALSE(inject->HasProperty("protocol_type"));
    ASSERT_FALSE(inject->HasInput("iLogStartTime"));
    ASSERT_TRUE(Connect(source, "oEth", inject, "iEth"));
    Start();
    ASSERT_TRUE(WaitForBirth(inject)) << AllReports();
    std::size_t expectedTotal = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearReports();
        source->Push(c.packets, c.linkType);
        // A marker sample after the case's: once it is out, the case's is done.
        source->Push({EthPacket::Of(frame(64, 0xEE), 99)});
        expectedTotal += c.sent.size() + 1;
        ASSERT_TRUE(WaitUntil([&] { return EthSim().EthStats("ETH1").txFrames == expectedTotal; })) << AllReports();
        const std::vector<RawFrame> out = EthTransmitted("ETH1");
        ASSERT_EQ(out.size(), c.sent.size() + 1);
        for (std::size_t i = 0; i < c.sent.size(); ++i) EXPECT_EQ(PacketBytes(out[i]), c.packets[c.sent[i]].bytes);
        if (c.report) {
            EXPECT_EQ(CountReports(c.report, c.level), 1) << AllReports();
        }
        EXPECT_FALSE(inject->State() & ORDA::ErrorState) << AllReports();
    }
    Stop();
    // The cases' packets and a marker after each.
    EXPECT_EQ(
        CountReports(
            "13 packets read in 10 samples; 12 transmitted, 0 refused as invalid, 1 skipped as larger than the MTU, 0 "
            "dropped as incomplete, 1 of another link type, 0 lost",
            ORDA::Info),
        1)
        << AllReports();
}

// ---------------------------------------------------------------- replay

constexpr int ReplayEnded = VTETH_REPLAY_STATE_END;
constexpr int ReplayStopped = VTETH_REPLAY_STATE_STOP;

// Every protocol type: every frame leaves the segment once, unchanged, in
// time order; in the reassembling modes the pieces of each datagram
// (message) together and in order; none late; the end of stream ends the
// replay and the transmit thread.
TEST_P(EthInjectReplay, SynchronizedReplayOfEveryProtocolTypeSendsEveryFrameOnTime)
{
    constexpr std::int64_t Step = 2000;
    const std::vector<TrafficFrame> traffic = VehicleTraffic(6, 1700000000000000, Step);
    struct Case {
        const char* protocol;
        bool ipGroups;
        bool tpGroups;
    };
    const Case cases[] = {{"Generic", false, false}, {"UDP", true, false}, {"SOME/IP TP", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        DropDiagram();
        ClearReports();
        ResetEth();
        auto [player, inject] = Replay(
            AsPackets(traffic), {{"protocol_type", c.protocol}, {"replay_period", 2000}, {"polling_period", 2000}},
            {{"replay_lead", 200000}, {"batch_size", 7}});
        Start();
        ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, traffic.size())) << AllReports();
        const std::vector<RawFrame> out = EthTransmitted("ETH3");
        ASSERT_EQ(out.size(), traffic.size());
        // Each input frame exactly once.
        std::multiset<std::vector<std::uint8_t>> sent, got;
        for (const TrafficFrame& f : traffic) sent.insert(f.bytes);
        for (const RawFrame& f : out) got.insert(PacketBytes(f));
        EXPECT_TRUE(sent == got) << "a frame lost, changed or doubled";
        std::map<std::vector<std::uint8_t>, const TrafficFrame*> byBytes;
        for (const TrafficFrame& f : traffic) byBytes[f.bytes] = &f;
        const std::int64_t start = Newest(player, "oReplayStartTime");
        const std::int64_t first = traffic.front().ts;
        for (std::size_t i = 0; i < out.size(); ++i) {
            SCOPED_TRACE(i);
            const TrafficFrame* f = byBytes[PacketBytes(out[i])];
            ASSERT_NE(f, nullptr);
            const std::int64_t at = static_cast<std::int64_t>(out[i].header.ui64Timestamp / 1000);
            const bool grouped =
                f->group >= 0 && ((c.ipGroups && f->group % 3 != 2) || (c.tpGroups && f->group % 3 == 2));
            if (!grouped || f->piece == 0) {
                EXPECT_GE(at, start + (f->ts - first) - 1) << "never before its time";
            }
            if (!grouped) {
                EXPECT_EQ(PacketBytes(out[i]), traffic[i].bytes) << "in the recording's order";
                continue;
            }
            // The pieces of a group follow each other in order.
            if (f->piece > 0) {
                const TrafficFrame* previous = byBytes[PacketBytes(out[i - 1])];
                EXPECT_EQ(previous->group, f->group);
                EXPECT_EQ(previous->piece, f->piece - 1);
            }
        }
        VTSIMReplayTiming timing{};
        ASSERT_EQ(EthSim().VTSIM_EthGetReplayTiming("ETH3", &timing), 0);
        EXPECT_EQ(timing.lateArrivals, 0u) << "streamed in after its due time";
        EXPECT_EQ(timing.sentFrames, traffic.size());
        Stop();
        const std::string reassembled = c.ipGroups ? "12 fragmented" : c.tpGroups ? "6 fragmented" : "0 fragmented";
        EXPECT_EQ(CountReports(std::to_string(traffic.size()) + " handed to the replay, " + reassembled, ORDA::Info), 1)
            << AllReports();
        EXPECT_EQ(CountReports("not replayed"), 0) << AllReports();
        EXPECT_EQ(CountReports("", ORDA::Error), 0) << AllReports();
    }
}

// The replay interface plays in bus time: at a slow engine speed or paused
// the library is still fed before the frames are due. A small replay
// buffer on the interface makes every late push show.
TEST_F(EthInject, TheReplayInterfaceIsFedAheadOfBusTimeWhateverTheEngineSpeed)
{
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a hundred times slower", [&] { engine->SetSpeed(10); }},
        {"paused", [&] { engine->Pause(); }},
    };
    constexpr int Count = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        ClearReports();
        engine->SetSpeed(1000);
        engine->Resume();
        UseEthTopology(R"({"ethernet": {"interfaces": [
            {"id": "R1", "interface": "VT6306", "segment": "s", "replayBufferSize": 8192},
            {"id": "R2", "interface": "VT6306", "segment": "s"}]}})");
        std::vector<EthPacket> packets;
        for (int i = 0; i < Count; ++i)
            packets.push_back(EthPacket::Of(PlainFrame(static_cast<std::uint32_t>(i), 0).bytes, 1000000 + i * 2000));
        auto [player, inject] = Replay(packets, {{"replay_period", 5000}}, {{"replay_lead", 300000}}, "R1");
        Start();
        ASSERT_TRUE(WaitForBirth(inject));
        ASSERT_TRUE(WaitUntil([&] { return EthSim().EthStats("R1").replayPendingBytes > 0; })) << AllReports();
        c.change();
        ASSERT_TRUE(ClockDelivered());
        ASSERT_TRUE(WaitUntil([&] { return EthSim().EthStats("R1").txFrames == Count; }, std::chrono::seconds(30)))
            << AllReports();
        VTSIMReplayTiming timing{};
        ASSERT_EQ(EthSim().VTSIM_EthGetReplayTiming("R1", &timing), 0);
        EXPECT_EQ(timing.lateArrivals, 0u) << "frames streamed to the library after they were due";
        engine->SetSpeed(1000);
        engine->Resume();
        ASSERT_TRUE(ClockDelivered());
        Stop();
    }
}

// The stop time ends the replay: frames due after it stay off the segment.
TEST_P(EthInjectReplay, TheStopTimeEndsTheReplay)
{
    constexpr std::int64_t Step = 100000;
    constexpr std::int64_t Lead = 200000;
    std::vector<EthPacket> packets;
    for (int i = 0; i < 20; ++i)
        packets.push_back(EthPacket::Of(PlainFrame(static_cast<std::uint32_t>(i), 0).bytes, 1000000 + i * Step));
    // The replay starts a lead after the bus time the player reads at its
    // start, a little after now: the stop falls between frames 9 and 10.
    const std::int64_t stop = BusMicroseconds() + Lead + 9 * Step + Step / 2;
    auto [player, inject] =
        Replay(packets, {{"replay_period", 2000}}, {{"replay_lead", Lead}, {"replay_stop_time", stop}});
    Start();
    ASSERT_TRUE(WaitUntil([&] { return State(inject).state == ReplayStopped; })) << AllReports();
    // Frames due up to the stop, counted from the start the player really
    // gave (a slow start moves it later than the estimate above).
    const std::int64_t start = Newest(player, "oReplayStartTime");
    std::size_t due = 0;
    while (due < packets.size() && start + static_cast<std::int64_t>(due) * Step <= stop) ++due;
    ASSERT_GT(due, 0u) << "the replay started after its stop time";
    const std::vector<RawFrame> out = EthTransmitted("ETH3");
    EXPECT_EQ(out.size(), due);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(PacketBytes(out[i]), packets[i].bytes);
    Stop();
}

// A paced source leaves the input empty between its samples although the
// end-of-file time is known from the start: the end of stream waits for
// the last packet, so the replay loses nothing.
TEST_P(EthInjectReplay, TheEndOfStreamWaitsForTheLastPacket)
{
    std::vector<EthPacket> packets;
    for (int i = 0; i < 15; ++i)
        packets.push_back(EthPacket::Of(PlainFrame(static_cast<std::uint32_t>(i), 0).bytes, 1000000 + i * 20000));
    auto [player, inject] = Replay(packets, {{"replay_period", 2000}, {"protocol_type", "UDP"}},
                                   {{"replay_lead", 200000}, {"vectorized", false}, {"pacing", "timestamps"}});
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, packets.size())) << AllReports();
    const std::vector<RawFrame> out = EthTransmitted("ETH3");
    ASSERT_EQ(out.size(), packets.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(PacketBytes(out[i]), packets[i].bytes);
    Stop();
    EXPECT_EQ(CountReports("not replayed"), 0) << AllReports();
}

// The end of stream goes once the input is empty, every packet up to the
// end-of-file time was appended, and the input stayed empty one more
// replay_period. A packet stamped like the last that comes in a later
// sample still goes out, and so do the packets that keep coming after an
// early one stamped at the end-of-file time. One that comes after the end
// of stream went is lost, and said so, not dropped silently.
TEST_F(EthInject, TheEndOfStreamWaitsForEveryPacketUpToTheEndOfFileTime)
{
    constexpr std::int64_t First = 10000000;
    auto packet = [](std::uint32_t n, std::int64_t ts) { return EthPacket::Of(PlainFrame(n, 0).bytes, ts); };
    using Samples = std::vector<std::vector<EthPacket>>;
    // Over several replay periods, one packet a sample, each sample alone on
    // the input for a moment; the first one stamped at the end-of-file time.
    constexpr std::int64_t TrickleEof = First + 1200000;
    Samples trickle{{packet(1000, TrickleEof)}};
    for (std::uint32_t i = 0; i < 120; ++i) trickle.push_back({packet(i, First + i * 10000)});
    const Samples lastInALaterSample{{packet(0, First), packet(1, First + 10000)}, {packet(2, First + 10000)}};
    struct Case {
        const char* name;
        std::int64_t eof;
        Samples samples;
        bool lastAfterTheEnd;  // the last sample waits until the replay has ended
    };
    const Case cases[] = {
        {"stamped like the last, in a later sample", First + 10000, lastInALaterSample, false},
        {"after an early packet at the end-of-file time", TrickleEof, trickle, false},
        {"after the end of stream", First + 10000, lastInALaterSample, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        ClearReports();
        ASSERT_TRUE(EthSim().ResetEth());
        // The replay times of a capture from First to the end-of-file time.
        ORDAComponent* times =
            Make("PcapPlayer", "times",
                 {{"file", WritePcap("times.pcap", {packet(0, First), packet(1, c.eof)})}, {"replay_lead", 300000}});
        auto* source = dynamic_cast<EthSource*>(Make("TestEthSource", "source"));
        ORDAComponent* inject =
            Make("VtEthInject", "inject", {{"channel", "ETH3"}, {"sim_time_output", true}, {"replay_period", 100000}});
        ASSERT_TRUE(Connect(source, "oEth", inject, "iEth"));
        for (const char* time : {"LogStartTime", "ReplayStartTime", "ReplayEofTime"})
            ASSERT_TRUE(Connect(times, (std::string("o") + time).c_str(), inject, (std::string("i") + time).c_str()));
        ASSERT_TRUE(Connect(inject, "oSimTime", times, "iSimTime"));
        ordavix_host::CountPcapPackets(source);
        Start();
        auto* in = static_cast<ORDAInputImplementation*>(inject->Input("iEth"));
        auto ended = [&] { return State(inject).state == ReplayEnded; };
        std::vector<EthPacket> replayed;
        for (std::size_t k = 0; k < c.samples.size(); ++k) {
            if (c.lastAfterTheEnd && k + 1 == c.samples.size()) {
                ASSERT_TRUE(WaitUntil(ended)) << AllReports();
            } else {
                replayed.insert(replayed.end(), c.samples[k].begin(), c.samples[k].end());
            }
            source->Push(c.samples[k]);
            // Taken in; then the input stays empty a moment, far less than a
            // replay period.
            ASSERT_TRUE(WaitUntil([&] {
                return in->fifo && in->fifo->takenByReader[in->readerIndex].load() >= static_cast<std::int64_t>(k + 1);
            })) << AllReports();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (c.lastAfterTheEnd) {
            ASSERT_TRUE(WaitForReport("came after the end of the replay stream was sent", ORDA::Warning))
                << AllReports();
        }
        ASSERT_TRUE(WaitUntil(ended)) << AllReports();
        // A packet after the end is settled where the engine looks: nothing pends.
        EXPECT_TRUE(WaitUntil([&] {
            const auto s = ordavix_host::CollectStats(inject, false);
            return s.replay && s.replay->published && s.replay->pending == 0 &&
                   s.replay->skipped == (c.lastAfterTheEnd ? 1u : 0u);
        }));
        const std::vector<RawFrame> out = EthTransmitted("ETH3");
        Stop();
        std::multiset<std::vector<std::uint8_t>> expected, got;
        for (const EthPacket& p : replayed) expected.insert(p.bytes);
        for (const RawFrame& f : out) got.insert(PacketBytes(f));
        EXPECT_TRUE(got == expected) << out.size() << " packets sent of " << replayed.size();
        const std::string summary = std::to_string(replayed.size()) + " handed to the replay, ";
        EXPECT_EQ(CountReports(summary, ORDA::Info), 1) << AllReports();
        const std::string lost = (c.lastAfterTheEnd ? "1 lost" : "0 lost") + std::string("; the replay sent ") +
                                 std::to_string(replayed.size()) + ", dropped 0";
        EXPECT_EQ(CountReports(lost, ORDA::Info), 1) << AllReports();
        EXPECT_EQ(CountReports("came after the end of the replay stream was sent", ORDA::Warning),
                  c.lastAfterTheEnd ? 1 : 0)
            << AllReports();
    }
}

// In SOME/IP TP mode what is no SOME/IP-TP segment of a whole datagram is
// replayed unchanged: UDP datagrams too short for a SOME/IP header, and the
// pieces of fragmented IPv4 datagrams, whose later pieces hold payload bytes
// where a UDP length would be.
TEST_P(EthInjectReplay, InSomeIpTpModeShortDatagramsAndIpFragmentsAreReplayedUnchanged)
{
    std::vector<EthPacket> packets;
    std::int64_t t = 1000000;
    for (int i = 0; i < 30; ++i) {
        const std::size_t shortPayload = static_cast<std::size_t>(2 + 6 * (i / 10));  // 2, 8, 14 bytes
        ptxtest::Bytes payload =
            i % 10 == 5 ? ptxtest::Pattern(shortPayload) : ptxtest::Pattern(40, static_cast<std::uint32_t>(i));
        ptxtest::Ipv4Opts ip;
        ip.id = static_cast<std::uint16_t>(i);
        packets.push_back(EthPacket::Of(
            ptxtest::Ethernet(0x0800, ptxtest::Ipv4(ip, ptxtest::Udp(30501, SomeIpPort, payload))), t += 1000));
        if (i % 10 == 7) {
            std::vector<TrafficFrame> pieces =
                FragmentedDatagram(i, static_cast<std::uint16_t>(500 + i), 4000, t, 1000);
            // Where a UDP length would be: 3, then 0xFFFF.
            pieces[1].bytes[38] = 0, pieces[1].bytes[39] = 3;
            pieces[2].bytes[38] = 0xFF, pieces[2].bytes[39] = 0xFF;
            for (const TrafficFrame& f : pieces) packets.push_back(EthPacket::Of(f.bytes, t = f.ts));
        }
    }
    auto [player, inject] =
        Replay(packets, {{"protocol_type", "SOME/IP TP"}, {"replay_period", 2000}}, {{"replay_lead", 200000}});
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, packets.size())) << AllReports();
    EXPECT_FALSE(inject->State() & ORDA::ErrorState);
    const std::vector<RawFrame> out = EthTransmitted("ETH3");
    ASSERT_EQ(out.size(), packets.size());
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(PacketBytes(out[i]), packets[i].bytes) << i;
    Stop();
    EXPECT_EQ(CountReports("too short"), 0) << AllReports();
    EXPECT_EQ(CountReports(std::to_string(packets.size()) + " handed to the replay", ORDA::Info), 1) << AllReports();
    EXPECT_EQ(CountReports("0 dropped as incomplete", ORDA::Info), 1) << AllReports();
}

// What the summary and the warnings say of a replay is what happened, and
// each names the component: frames the library refuses (runts) are refused,
// not "not replayed"; a datagram whose first fragment never came is not
// counted as reassembled; a packet captured short is said to be so.
TEST_P(EthInjectReplay, ReportsNameTheComponentAndSayWhatHappened)
{
    std::vector<EthPacket> packets;
    std::int64_t t = 1000000;
    auto add = [&](std::vector<std::uint8_t> bytes, std::uint32_t len = 0) {
        packets.push_back(EthPacket::Of(std::move(bytes), t += 1000, len));
    };
    for (std::uint32_t i = 0; i < 4; ++i) add(PlainFrame(i, 0).bytes);
    add(ptxtest::Pattern(10, 1));  // runts: no whole Ethernet header
    add(ptxtest::Pattern(13, 2));
    for (const TrafficFrame& f : FragmentedDatagram(1, 71, 3000, 0, 0)) add(f.bytes);
    const std::vector<TrafficFrame> cut = FragmentedDatagram(2, 72, 3000, 0, 0);
    for (std::size_t i = 1; i < cut.size(); ++i) add(cut[i].bytes);  // the first fragment missing
    add(PlainFrame(9, 0).bytes, 200);                                // captured short
    auto [player, inject] =
        Replay(packets, {{"protocol_type", "UDP"}, {"replay_period", 2000}}, {{"replay_lead", 200000}});
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, packets.size() - 2)) << AllReports();
    Stop();
    EXPECT_EQ(CountReports("not replayed"), 0) << AllReports();
    EXPECT_EQ(
        CountReports("component inject: The bus library refused 2 frames of the replay as invalid", ORDA::Warning), 1)
        << AllReports();
    EXPECT_EQ(CountReports("component inject: An Ethernet packet holds 106 of its 200 bytes", ORDA::Warning), 1)
        << AllReports();
    EXPECT_EQ(CountReports(std::to_string(packets.size()) +
                               " handed to the replay, 1 fragmented datagrams or messages reassembled, ",
                           ORDA::Info),
              1)
        << AllReports();
    EXPECT_EQ(CountReports("0 lost; the replay sent " + std::to_string(packets.size() - 2) +
                               ", dropped 0, refused 2 as invalid, failed to send 0.",
                           ORDA::Info),
              1)
        << AllReports();
}

// Every packet the player fed is counted once where the engine's
// statistics read the replay state: sent, dropped or refused by the bus
// library, failed, or never handed over by the component (longer than
// 1526 bytes); so nothing stays pending once the replay has ended.
TEST_P(EthInjectReplay, EveryPacketFedIsAccountedForOnceInTheReplayState)
{
    std::vector<EthPacket> packets;
    std::int64_t t = 1000000;
    for (std::uint32_t i = 0; i < 12; ++i) {
        std::vector<std::uint8_t> bytes = PlainFrame(i, 0).bytes;
        if (i % 5 == 1) bytes = EthernetFrame(1527 + i, 0x88B5, false, static_cast<std::uint8_t>(i)).data;
        if (i % 5 == 3) bytes = ptxtest::Pattern(9, i);  // a runt the library refuses
        packets.push_back(EthPacket::Of(std::move(bytes), t += 1000));
    }
    auto [player, inject] = Replay(packets, {{"replay_period", 2000}}, {{"replay_lead", 200000}});
    Start();
    constexpr std::uint64_t Skipped = 3, Refused = 2;
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, packets.size() - Skipped - Refused)) << AllReports();
    // The record: sent at 8, refused as invalid at 16, failed at 24,
    // dropped at 32 (64-bit each), never handed over at 44 (32-bit).
    unsigned char record[48] = {};
    auto u64 = [&](int at) {
        std::uint64_t v;
        std::memcpy(&v, record + at, sizeof v);
        return v;
    };
    auto skipped = [&] {
        std::uint32_t v;
        std::memcpy(&v, record + 44, sizeof v);
        return v;
    };
    ASSERT_TRUE(WaitUntil([&] {
        return ordavix_host::PeekNewestSample(inject->Output("oReplayStateInfo"), record, sizeof record) &&
               skipped() == Skipped && u64(16) == Refused;
    })) << AllReports();
    EXPECT_EQ(u64(8) + u64(16) + u64(24) + u64(32) + skipped(), packets.size());
    Stop();
    EXPECT_EQ(CountReports("3 skipped as larger than the MTU", ORDA::Info), 1) << AllReports();
}

// A replay the segment cannot take (its start an hour away) fills the
// replay buffer and libPretrax: stopping the diagram does not wait for
// room, and what was not replayed is counted.
TEST_P(EthInjectReplay, StoppingAReplayThatCannotGoOnEndsInTimeAndCountsTheLoss)
{
    std::vector<EthPacket> packets;
    for (int i = 0; i < 5000; ++i)
        packets.push_back(
            EthPacket::Of(EthernetFrame(1500, 0x88B5, false, static_cast<std::uint8_t>(i)).data, 1000000 + i * 100));
    engine->SetEngineProperty("Engine.shutdownTimeout", 5000000);
    Replay(packets, {{"replay_period", 1000}}, {{"replay_lead", 3600000000L}});
    Start();
    // The interface's replay buffer (2 MiB) full: the wrapper's buffer and
    // libPretrax fill up behind it.
    ASSERT_TRUE(WaitUntil([&] { return EthSim().EthStats("ETH3").replayPendingBytes > 1500000; })) << AllReports();
    const auto stopping = std::chrono::steady_clock::now();
    Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(8));
    EXPECT_EQ(CountReports("refuses to die") + CountReports("still running"), 0) << AllReports();
    // The channel stopped at once: it dropped everything it held.
    EXPECT_EQ(CountReports("The replay stopped with the component: the replay channel dropped the", ORDA::Warning), 1)
        << AllReports();
    EXPECT_EQ(EthSim().EthStats("ETH3").txFrames, 0u);
    EXPECT_EQ(EthSim().EthStats("ETH3").registered, 0u);
}

// The clock changing after the end of the data (the transmit thread has
// ended) reaches the component at once: no callback waits for the thread.
TEST_P(EthInjectReplay, ClockChangesAfterTheEndOfTheReplayNeverBlock)
{
    std::vector<EthPacket> packets;
    for (int i = 0; i < 12; ++i)
        packets.push_back(EthPacket::Of(PlainFrame(static_cast<std::uint32_t>(i), 0).bytes, 1000000 + i * 1000));
    auto [player, inject] = Replay(packets, {{"replay_period", 2000}}, {{"replay_lead", 100000}});
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, packets.size())) << AllReports();
    engine->SetSpeed(-1000);
    engine->SetSpeed(2000);
    engine->Jump(engine->CurrentTime(false, false) + 1000000);
    engine->Pause();
    engine->Resume();
    EXPECT_TRUE(ClockDelivered()) << "a time callback blocked";
    engine->SetSpeed(1000);
    const auto stopping = std::chrono::steady_clock::now();
    Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(8));
}

}  // namespace

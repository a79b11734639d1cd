// VtEthMonitoring on the simulated segment: what the interface receives
// appears on oEth as PCAP data, byte for byte, with the timestamps each
// ts_behavior promises, one sample per read or per frame; status flags,
// huge reads and frames older than the host's time.
#include <functional>
#include <thread>

#include "eth_component_rig.h"

namespace {

using namespace ordavix_test;

class EthCapture : public EthComponentTest {
protected:
    std::pair<ORDAComponent*, EthCollector*> Capture(std::vector<PropertySetting> properties,
                                                     const char* iface = "ETH2")
    {
        properties.insert(properties.begin(), {"channel", iface});
        ORDAComponent* mon = Make("VtEthMonitoring", "mon", properties);
        EthCollector* got = EthCollectorOf("got");
        EXPECT_TRUE(Connect(mon, "oEth", got, "iEth"));
        return {mon, got};
    }
};

// Three frames stamped with the segment's time: a short one, one with its
// frame check sequence, a full-sized one.
std::vector<RawFrame> ThreeFrames(std::uint64_t ticks)
{
    std::vector<RawFrame> frames = {EthernetFrame(60, 0x0800, false, 1), EthernetFrame(128 + 4, 0x88B5, true, 2),
                                    EthernetFrame(1514, 0x86DD, false, 3)};
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].header.ui64Timestamp = ticks + i * 1000;
    return frames;
}

TEST_F(EthCapture, EveryTimestampBehaviourAndSampleShapeCarriesTheFrames)
{
    for (bool vectorized : {false, true})
        for (int tsBehavior : {0, 1, 2}) {
            SCOPED_TRACE(std::string(vectorized ? "vectorized" : "per frame") + " ts_behavior " +
                         std::to_string(tsBehavior));
            DropDiagram();
            ClearReports();
            auto [mon, got] =
                Capture({{"sampling_period", 1000}, {"vectorize_frames", vectorized}, {"ts_behavior", tsBehavior}});
            Start();
            ASSERT_TRUE(WaitForBirth(mon)) << AllReports();
            ASSERT_FALSE(mon->State() & ORDA::ErrorState) << AllReports();
            const std::int64_t hostBefore = engine->CurrentTime(false, false);
            const std::uint64_t ticks = static_cast<std::uint64_t>(BusMicroseconds()) * 1000;
            const std::vector<RawFrame> sent = ThreeFrames(ticks);
            ASSERT_EQ(InjectEth("ETH2", sent), 0);
            ASSERT_TRUE(got->WaitForPackets(sent.size())) << AllReports();
            const std::int64_t hostAfter = engine->CurrentTime(false, false);
            Stop();
            const std::vector<EthPacket> packets = got->Packets();
            ASSERT_EQ(packets.size(), sent.size());
            // No sample without a packet: the reads before and after the
            // frames wrote nothing.
            EXPECT_EQ(got->Samples(), vectorized ? packets.back().sample + 1 : 3);
            for (std::size_t i = 0; i < sent.size(); ++i) {
                SCOPED_TRACE(i);
                const EthPacket& p = packets[i];
                EXPECT_EQ(p.bytes, PacketBytes(sent[i]));
                EXPECT_EQ(p.len, p.bytes.size());
                EXPECT_EQ(p.linkType, 1);
                const std::int64_t busUs = static_cast<std::int64_t>(sent[i].header.ui64Timestamp / 1000);
                switch (tsBehavior) {
                case 0:
                    EXPECT_GE(p.ts, hostBefore - 2000);
                    EXPECT_LE(p.ts, hostAfter + 2000);
                    EXPECT_EQ(p.ts - packets[0].ts, busUs - static_cast<std::int64_t>(ticks / 1000));
                    break;
                case 1: EXPECT_EQ(p.ts, busUs); break;
                case 2:
                    EXPECT_EQ(p.ts, busUs);
                    EXPECT_GE(p.sampleTs, hostBefore);
                    EXPECT_LE(p.sampleTs, hostAfter);
                    break;
                }
                if (!vectorized) {
                    EXPECT_EQ(p.packetsInSample, 1);
                }
                if (tsBehavior != 2 && (!vectorized || p.sample != (i ? packets[i - 1].sample : -1))) {
                    EXPECT_EQ(p.sampleTs, p.ts) << "a sample takes the time of its first frame";
                }
            }
            EXPECT_TRUE(CountReports("Summary: 3 frames captured", ORDA::Info) == 1) << AllReports();
        }
}

// Each receive status flag is reported (the overflow once per run) and
// counted; the frames still go out.
TEST_F(EthCapture, ReceiveStatusFlagsAreReportedAndTheFramesKept)
{
    auto [mon, got] = Capture({{"sampling_period", 1000}, {"vectorize_frames", true}});
    Start();
    ASSERT_TRUE(WaitForBirth(mon));
    const std::uint32_t flags[] = {VTETH_RX_FLAG_PHYSICAL_LAYER_ERROR,
                                   VTETH_RX_FLAG_INVALID_LENGTH,
                                   VTETH_RX_FLAG_INVALID_FCS,
                                   VTETH_RX_FLAG_BUFFER_OVERFLOW,
                                   VTETH_RX_FLAG_BUFFER_OVERFLOW | VTETH_RX_FLAG_READ_TOO_SLOW,
                                   0};
    std::vector<RawFrame> frames;
    for (std::uint32_t f : flags) {
        frames.push_back(EthernetFrame(64, 0x0800, false, static_cast<std::uint8_t>(f >> 12)));
        frames.back().header.ulFlags = f;
    }
    ASSERT_EQ(InjectEth("ETH2", frames), 0);
    ASSERT_TRUE(got->WaitForPackets(frames.size()));
    Stop();
    struct Expected {
        const char* text;
        int count;
    };
    const Expected expected[] = {{"Ethernet physical layer error.", 1},
                                 {"Invalid length.", 1},
                                 {"Invalid frame check sequence.", 1},
                                 {"Receive buffer overflow.", 1},
                                 {"Sampling rate for ReadFrames function too small.", 1}};
    for (const Expected& e : expected) EXPECT_EQ(CountReports(e.text, ORDA::Error), e.count) << e.text << AllReports();
    EXPECT_EQ(CountReports("2 receive buffer overflows; 3 frames received with errors", ORDA::Info), 1) << AllReports();
    EXPECT_FALSE(mon->State() & ORDA::ErrorState);
}

// More frames in one read than a descriptor counts (65,535) are all
// written, in as many samples as needed.
TEST_F(EthCapture, AReadOfMoreFramesThanADescriptorCountsLosesNone)
{
    UseEthTopology(R"({"ethernet": {"interfaces": [
        {"id": "BIG", "interface": "VT6306", "segment": "s", "bufferSize": 16777216, "receiveQueueFrames": 80000}]}})");
    constexpr std::uint32_t Count = 70000;
    auto [mon, got] = Capture({{"sampling_period", 1000000}, {"vectorize_frames", true}, {"ts_behavior", 1}}, "BIG");
    Start();
    ASSERT_TRUE(WaitForBirth(mon)) << AllReports();
    std::vector<RawFrame> frames;
    frames.reserve(Count);
    for (std::uint32_t i = 0; i < Count; ++i) {
        frames.push_back(EthernetFrame(60, 0x88B5, false));
        std::memcpy(frames.back().data.data() + 14, &i, sizeof i);
    }
    ASSERT_EQ(InjectEth("BIG", frames), 0);
    ASSERT_TRUE(got->WaitForPackets(Count, std::chrono::seconds(60))) << AllReports();
    Stop();
    const std::vector<EthPacket> packets = got->Packets();
    ASSERT_EQ(packets.size(), Count);
    for (std::uint32_t i = 0; i < Count; ++i) {
        std::uint32_t id = 0;
        std::memcpy(&id, packets[i].bytes.data() + 14, sizeof id);
        ASSERT_EQ(id, i);
    }
    EXPECT_EQ(packets.front().packetsInSample, 65535);
    EXPECT_EQ(packets.back().packetsInSample, static_cast<int>(Count - 65535));
    EXPECT_EQ(EthSim().EthStats("BIG").rxOverflow, 0u);
}

// A frame stamped before the host's time began (mode 0 at the start of a
// diagram) gets time 0, not a wrapped-around unsigned time.
TEST_F(EthCapture, AFrameOlderThanTheHostsTimeIsStampedZero)
{
    for (bool vectorized : {false, true}) {
        SCOPED_TRACE(vectorized);
        DropDiagram();
        auto [mon, got] = Capture({{"sampling_period", 1000}, {"vectorize_frames", vectorized}, {"ts_behavior", 0}});
        Start();
        ASSERT_TRUE(WaitForBirth(mon));
        std::vector<RawFrame> frames = {EthernetFrame(60, 0x0800, false)};
        // One tick after the segment's clock started: hours before now.
        frames[0].header.ui64Timestamp = 1;
        ASSERT_LT(engine->CurrentTime(false, false), BusMicroseconds());
        ASSERT_EQ(InjectEth("ETH2", frames), 0);
        ASSERT_TRUE(got->WaitForPackets(1));
        const EthPacket p = got->Packets()[0];
        EXPECT_EQ(p.ts, 0);
        EXPECT_GE(p.sampleTs, 0);
    }
}

// A bursty segment: traffic beyond one read buffer within a period is read
// in that period (the buffer read again while it comes back full), so the
// receive queue never overflows.
TEST_F(EthCapture, ABufferFullOfFramesIsReadAgainAtOnce)
{
    UseEthTopology(R"({"ethernet": {"interfaces": [
        {"id": "SMALL", "interface": "VT6306", "segment": "s", "bufferSize": 65536, "receiveQueueFrames": 20000}]}})");
    // One read in a whole second: without reading again, 65536-byte reads
    // would leave most of the burst queued until the next ones.
    // ts_behavior 2 stamps every sample of one period with that period's
    // host time.
    auto [mon, got] = Capture({{"sampling_period", 1000000}, {"vectorize_frames", true}, {"ts_behavior", 2}}, "SMALL");
    Start();
    ASSERT_TRUE(WaitForBirth(mon));
    const std::vector<RawFrame> burst(10000, EthernetFrame(1000, 0x88B5, false));
    ASSERT_EQ(InjectEth("SMALL", burst), 0);
    ASSERT_TRUE(got->WaitForPackets(burst.size(), std::chrono::seconds(60)));
    Stop();
    const std::vector<EthPacket> packets = got->Packets();
    EXPECT_GT(got->Samples(), 100) << "65536-byte reads";
    for (const EthPacket& p : packets) ASSERT_EQ(p.sampleTs, packets.front().sampleTs) << "read in one period";
    EXPECT_EQ(EthSim().EthStats("SMALL").rxOverflow, 0u);
}

// After a jump of the host's time the offset of mode 0 is measured again:
// frames received after the jump carry the new host time.
TEST_F(EthCapture, AfterAJumpOfTheHostsTimeTimestampsFollowIt)
{
    for (std::int64_t jump : {3600000000LL, -10000000LL}) {
        SCOPED_TRACE(jump);
        DropDiagram();
        auto [mon, got] = Capture({{"sampling_period", 1000}, {"ts_behavior", 0}});
        Start();
        ASSERT_TRUE(WaitForBirth(mon));
        ASSERT_EQ(InjectEth("ETH2", {EthernetFrame(60, 0x0800, false)}), 0);
        ASSERT_TRUE(got->WaitForPackets(1));
        engine->Jump(engine->CurrentTime(false, false) + jump);
        ASSERT_TRUE(ClockDelivered()) << "a time callback blocked";
        const std::int64_t hostAtSend = engine->CurrentTime(false, false);
        ASSERT_EQ(InjectEth("ETH2", {EthernetFrame(61, 0x0800, false)}), 0);
        ASSERT_TRUE(got->WaitForPackets(2));
        const std::int64_t hostAfter = engine->CurrentTime(false, false);
        const EthPacket p = got->Packets()[1];
        EXPECT_GE(p.ts, hostAtSend - 2000);
        EXPECT_LE(p.ts, hostAfter + 2000);
    }
}

// A frame still waiting to be read when the host's clock pauses or changes
// speed keeps the conversion in force when it was on the segment: it is
// stamped with the host time of its arrival, not one the pause or the new
// speed has moved.
TEST_F(EthCapture, AFrameReadAfterAChangeOfTheClockKeepsTheTimeOfItsArrival)
{
    struct Case {
        const char* name;
        std::function<void()> change, back;
    };
    const Case cases[] = {
        {"pause", [&] { engine->Pause(); }, [&] { engine->Resume(); }},
        {"four times slower", [&] { engine->SetSpeed(250); }, [&] { engine->SetSpeed(1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        auto [mon, got] = Capture({{"sampling_period", 400000}, {"ts_behavior", 0}});
        Start();
        ASSERT_TRUE(WaitForBirth(mon));
        ASSERT_EQ(InjectEth("ETH2", {EthernetFrame(60, 0x0800, false)}), 0);
        ASSERT_TRUE(got->WaitForPackets(1));
        // Just read: the next frame waits for the next period.
        const std::int64_t hostBefore = engine->CurrentTime(false, false);
        ASSERT_EQ(InjectEth("ETH2", {EthernetFrame(61, 0x0800, false)}), 0);
        const std::int64_t hostAfter = engine->CurrentTime(false, false);
        c.change();
        ASSERT_TRUE(ClockDelivered());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.back();
        ASSERT_TRUE(ClockDelivered());
        ASSERT_TRUE(got->WaitForPackets(2));
        const EthPacket p = got->Packets()[1];
        EXPECT_GE(p.ts, hostBefore - 2000);
        EXPECT_LE(p.ts, hostAfter + 2000);
        engine->SetSpeed(1000);
        engine->Resume();
    }
}

// An interface that tells no read buffer size still gets one.
TEST_F(EthCapture, AnInterfaceWithoutABufferSizeIsReadAllTheSame)
{
    UseEthTopology(R"({"ethernet": {"interfaces": [
        {"id": "NOSIZE", "interface": "VT6306", "segment": "s", "bufferSize": 0}]}})");
    auto [mon, got] = Capture({{"sampling_period", 1000}}, "NOSIZE");
    Start();
    ASSERT_TRUE(WaitForBirth(mon)) << AllReports();
    ASSERT_EQ(InjectEth("NOSIZE", std::vector<RawFrame>(100, EthernetFrame(1514, 0x0800, false))), 0);
    EXPECT_TRUE(got->WaitForPackets(100)) << AllReports();
    EXPECT_FALSE(mon->State() & ORDA::ErrorState);
}

}  // namespace

// VtCanInject on the simulated bus, fed by the engine's CAN log player:
// direct transmission of every record type, and synchronized replay with
// the replay times coming from the player, checked against the bus's own
// record of when each frame went out.
#include <support/bus_component_harness.h>

#include <functional>
#include <type_traits>
#include <atomic>
#include <cstring>
#include <sstream>

#include "orda_io_monitor.h"
#include "run_statistics.h"

namespace {

using namespace ordavix_test;

constexpr int ReplayStopped = VTCAN_REPLAY_STATE_STOP;
constexpr int ReplayEnded = VTCAN_REPLAY_STATE_END;

class CanInject : public BusComponentTest {
protected:
    ORDAComponent* Player(const std::string& frames, std::vector<PropertySetting> more = {})
    {
        more.insert(more.begin(), {"frames", frames});
        return Make("CanLogPlayer", "player", more);
    }

    // Player -> inject (synchronized on `channel`), with the three replay
    // times and the bus time fed back to the player.
    ORDAComponent* Replay(ORDAComponent* player, std::vector<PropertySetting> properties, bool startInput = true,
                          bool logStartInput = true)
    {
        properties.insert(properties.begin(), {"sim_time_output", true});
        ORDAComponent* inject = Make("VtCanInject", "inject", properties);
        EXPECT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
        if (logStartInput) {
            EXPECT_TRUE(Connect(player, "oLogStartTime", inject, "iLogStartTime"));
        }
        if (startInput) {
            EXPECT_TRUE(Connect(player, "oReplayStartTime", inject, "iReplayStartTime"));
        }
        EXPECT_TRUE(Connect(player, "oReplayEofTime", inject, "iReplayEofTime"));
        if (player->HasOutput("oReplayStopTime")) {
            EXPECT_TRUE(Connect(player, "oReplayStopTime", inject, "iReplayStopTime"));
        }
        EXPECT_TRUE(Connect(inject, "oSimTime", player, "iSimTime"));
        return inject;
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
    ::testing::AssertionResult WaitForReplayState(ORDAComponent* inject, int state, std::uint64_t sent)
    {
        ordavix_host::ReplayState s;
        if (WaitUntil([&] {
                s = State(inject);
                return s.state == state && s.sent == sent;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "last replay state " << s.state << ", sent " << s.sent << ", dropped " << s.dropped << ", failed "
               << s.sendFailed << ", pending " << s.pending << ", late " << s.late;
    }
    // What a node on `channel` has received so far, accumulated.
    std::vector<VTSCanMessage> ReceivedBy(const std::string& channel, std::size_t atLeast)
    {
        std::vector<VTSCanMessage>& got = m_received[channel];
        WaitUntil([&] {
            const auto more = Node(channel, true).Receive();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= atLeast;
        });
        return got;
    }

private:
    std::map<std::string, std::vector<VTSCanMessage>> m_received;
};

// Writes one sample of the records a test gives it, as they are: also
// records no player would make.
class CanRecordSource : public ORDAComponent {
public:
    CanRecordSource(const char* name, ORDAComponentDefinition& definition) : ORDAComponent(name, definition) {}

    // The next source made writes these, type 0 classic, 1 FD, 2 universal;
    // each sample after a rest of its own.
    struct Sample {
        long restUs;
        std::vector<unsigned char> records;
        int count;
    };
    template <class Frame>
    static Sample SampleOf(const std::vector<Frame>& frames, long restUs = 0)
    {
        std::vector<unsigned char> bytes(frames.size() * sizeof(Frame));
        std::memcpy(bytes.data(), frames.data(), bytes.size());
        return {restUs, std::move(bytes), static_cast<int>(frames.size())};
    }
    template <class Frame>
    static void Next(const std::vector<Frame>& frames)
    {
        Next<Frame>(std::vector<Sample>{SampleOf(frames)});
    }
    template <class Frame>
    static void Next(std::vector<Sample> samples)
    {
        s_type = std::is_same_v<Frame, ORDACANFrame> ? 0 : std::is_same_v<Frame, ORDACANFDFrame> ? 1 : 2;
        s_samples = std::move(samples);
    }

    static ORDAComponentDefinition& Model()
    {
        static ORDAInputDefinition inputs[] = {{nullptr, 0, nullptr, 0, 0}};
        static ORDAOutputDefinition outputs[] = {
            {"oCANClassic", 0, ORDATypeInfo(ORDA::CANFrame | ORDA::VectorFlag), 256, 16, 1, 1},
            {"oCANFD", 0, ORDATypeInfo(ORDA::CANFDFrame | ORDA::VectorFlag), 256, 16, 1, 1},
            {"oCANUniversal", 0, ORDATypeInfo(ORDA::CANUniFrame | ORDA::VectorFlag), 256, 16, 1, 1},
            {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
        };
        static ORDAPropertyDefinition properties[] = {{{nullptr, nullptr, nullptr, false, false, false, false, 0}}};
        static ORDAActionDefinition actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
        static ORDAComponentDefinition model{
            "TestCanRecordSource",
            "1.0",
            [](const char* name, ORDAComponentDefinition& d) -> ORDAComponent* { return new CanRecordSource(name, d); },
            nullptr,
            nullptr,
            0,
            0,
            inputs,
            0,
            outputs,
            ORDA::AllEntries,
            properties,
            0,
            actions,
            128,
            ORDA::Threaded,
            true,
            0};
        return model;
    }

    void Dynamic() override
    {
        m_type = s_type;
        m_samples = s_samples;
        NewOutput(m_type, "oCAN");
    }
    // While held, the next sources made wait before they write.
    static void Hold(bool hold) { s_hold = hold; }

    void Birth() override { m_written = 0; }
    void Core() override
    {
        if (m_written < m_samples.size() && !s_hold) {
            const Sample& sample = m_samples[m_written++];
            if (sample.restUs > 0) Rest(sample.restUs, nullptr);
            ORDAIOElt* e = StartWriting(*Output("oCAN"));
            std::memcpy(e->Data(), sample.records.data(), sample.records.size());
            e->VectorSize() = sample.count;
            StopWriting(e, false);
            return;
        }
        Rest(10000, nullptr);
    }

private:
    static inline int s_type = 0;
    static inline std::vector<Sample> s_samples;
    static inline std::atomic<bool> s_hold{false};
    int m_type = 0;
    std::vector<Sample> m_samples;
    std::size_t m_written = 0;
};

const bool s_recordSourceKnown = [] {
    TestModels()["TestCanRecordSource"] = &CanRecordSource::Model;
    return true;
}();

int LengthOf(std::uint16_t dlc)
{
    static constexpr int lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return lengths[dlc & 15];
}

// Each sample is transmitted at once, every record type: the frames reach
// another node with their identifier, format, length, data, remote flag
// and FD / bit-rate switch as the record type tells them.
TEST_F(CanInject, UnsynchronizedTransmitsEverySampleAtOnce)
{
    const std::string classic = "(1.0) can0 123#112233;(1.1) can0 01ABCDEF#0102030405060708;(1.2) can0 7FF#;"
                                "(1.3) can0 321#R";
    const std::string fd =
        "(1.4) can0 456##1AABBCCDDEEFF001122334455;(1.5) can0 01F00000##0" + std::string(128, '7') + ";";
    struct Case {
        const char* recordType;
        bool canFd;
        std::string frames;
        // Per frame: FD, bit-rate switch, remote.
        std::vector<std::tuple<bool, bool, bool>> expected;
    };
    const Case cases[] = {
        {"classic",
         false,
         classic,
         {{false, false, false}, {false, false, false}, {false, false, false}, {false, false, true}}},
        // An FD record carries no remote flag and always switches the rate:
        // the player skips the remote frame.
        {"FD", true, "(1.0) can0 123#112233;" + fd, {{true, true, false}, {true, true, false}, {true, true, false}}},
        {"universal",
         true,
         classic + ";" + fd,
         {{false, false, false},
          {false, false, false},
          {false, false, false},
          {false, false, true},
          {true, true, false},
          {true, false, false}}},
    };
    for (const Case& c : cases) {
        for (bool vectorized : {true, false}) {
            SCOPED_TRACE(std::string(c.recordType) + (vectorized ? " vectorized" : " per frame"));
            DropDiagram();
            ClearReports();
            ASSERT_TRUE(CanSim().ResetCan());
            ORDAComponent* player = Player(c.frames, {{"record_type", c.recordType}, {"vectorized", vectorized}});
            ORDAComponent* inject = Make("VtCanInject", "inject",
                                         {{"replay_mode", "Unsynchronized"}, {"channel", "CAN1"}, {"can_fd", c.canFd}});
            ASSERT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
            SimCanNode node("CAN2", true);
            Start();
            std::vector<VTSCanMessage> got;
            ASSERT_TRUE(WaitUntil([&] {
                const auto more = node.Receive();
                got.insert(got.end(), more.begin(), more.end());
                return got.size() >= c.expected.size();
            })) << AllReports();
            const std::vector<VTSCanMessage> sent = Transmitted("CAN1");
            Stop();
            ASSERT_EQ(got.size(), c.expected.size());
            ASSERT_EQ(sent.size(), got.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                const auto [isFd, brs, remote] = c.expected[i];
                EXPECT_EQ(got[i].ulCanIdentifier, sent[i].ulCanIdentifier);
                EXPECT_EQ((got[i].ulFlags & VTCAN_MSG_FLAG_RX_FD) != 0, isFd);
                EXPECT_EQ((got[i].ulFlags & VTCAN_MSG_FLAG_RX_BRS) != 0, brs);
                EXPECT_EQ(got[i].tMessageType, remote ? VTCAN_MESSAGE_TYPE_REMOTE : VTCAN_MESSAGE_TYPE_DATA);
                EXPECT_EQ(got[i].usDLC, sent[i].usDLC);
                if (!remote) {
                    EXPECT_EQ(
                        std::memcmp(got[i].ucData, sent[i].ucData, static_cast<std::size_t>(LengthOf(got[i].usDLC))),
                        0);
                }
            }
            // Identifiers and formats as logged.
            EXPECT_EQ(sent[0].ulCanIdentifier, 0x123u);
            EXPECT_EQ(sent[0].tCanIdentifierType, VTCAN_IDENTIFIER_TYPE_STD);
            if (std::string(c.recordType) != "FD") {
                EXPECT_EQ(sent[1].ulCanIdentifier, 0x1ABCDEFu);
                EXPECT_EQ(sent[1].tCanIdentifierType, VTCAN_IDENTIFIER_TYPE_XTD);
            }
            EXPECT_EQ(CountReports(std::to_string(c.expected.size()) + " transmitted, 0 lost.", ORDA::Info), 1)
                << AllReports();
        }
    }
}

// A record that cannot go on the bus (an FD length no frame has, a classic
// record of more than 8 bytes, a standard identifier above 0x7FF, an error
// frame, a remote FD frame) is skipped, counted and warned about with the
// count; the valid records of its sample go out, directly and in replay.
TEST_F(CanInject, AnInvalidRecordIsSkippedAndTheOthersGoOut)
{
    auto classic = [](std::uint32_t id, int length) {
        ORDACANFrame f{};
        f.SetStandardId(id);
        f.SetDataLength(length);
        for (int i = 0; i < 8; ++i) f.data[i] = static_cast<std::uint8_t>(id + i);
        return f;
    };
    auto fd = [](std::uint32_t id, int length) {
        ORDACANFDFrame f{};
        f.SetStandardId(id);
        f.SetDataLength(length);
        for (int i = 0; i < 64; ++i) f.data[i] = static_cast<std::uint8_t>(id + i);
        return f;
    };
    auto universal = [](std::uint32_t id, int length, bool isFd, ORDACANUniFrame::Type type) {
        ORDACANUniFrame f;
        f.Reset();
        f.SetStandardId(id);
        f.SetFD(isFd);
        f.SetFrameType(type);
        f.SetFlag<ORDACANUniFrame::Flag_Remote>(type == ORDACANUniFrame::Type_Remote);
        f.SetDataLength(length);
        return f;
    };
    struct Case {
        const char* name;
        std::function<void()> records;
        bool canFd;
        std::vector<std::uint32_t> sent;
        int invalid;
    };
    const Case cases[] = {
        {"classic",
         [&] {
             CanRecordSource::Next<ORDACANFrame>({classic(0x10, 2), classic(0x11, 12), classic(0x12, 8)});
         },
         false,
         {0x10, 0x12},
         1},
        {"classic identifier",
         [&] {
             ORDACANFrame high = classic(0x13, 1);
             high.arbitrationId = 0x900;
             CanRecordSource::Next<ORDACANFrame>({high, classic(0x14, 1)});
         },
         false,
         {0x14},
         1},
        {"fd",
         [&] {
             CanRecordSource::Next<ORDACANFDFrame>({fd(0x20, 12), fd(0x21, 10), fd(0x22, 9), fd(0x23, 64)});
         },
         true,
         {0x20, 0x23},
         2},
        {"universal",
         [&] {
             CanRecordSource::Next<ORDACANUniFrame>({universal(0x30, 3, false, ORDACANUniFrame::Type_Data),
                                                     universal(0x31, 0, false, ORDACANUniFrame::Type_Error),
                                                     universal(0x32, 12, false, ORDACANUniFrame::Type_Data),
                                                     universal(0x33, 2, true, ORDACANUniFrame::Type_Remote),
                                                     universal(0x34, 20, true, ORDACANUniFrame::Type_Data),
                                                     universal(0x35, 13, true, ORDACANUniFrame::Type_Data)});
         },
         true,
         {0x30, 0x34},
         4},
    };
    for (const Case& c : cases)
        for (bool synchronized : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (synchronized ? " replay" : " direct"));
            DropDiagram();
            ClearReports();
            ASSERT_TRUE(CanSim().ResetCan());
            c.records();
            ORDAComponent* source = Make("TestCanRecordSource", "source");
            const char* channel = synchronized ? "CAN3" : "CAN1";
            std::vector<PropertySetting> properties = {{"channel", channel}, {"can_fd", c.canFd}};
            if (!synchronized) properties.insert(properties.begin(), {"replay_mode", "Unsynchronized"});
            ORDAComponent* inject = Make("VtCanInject", "inject", properties);
            ASSERT_TRUE(Connect(source, "oCAN", inject, "iCAN"));
            if (synchronized) {
                // Without the replay times from a player: the log starts at 0
                // and the replay at once.
                ORDAComponent* times = Make("CanLogPlayer", "times", {{"frames", "(0.0) can0 7FF#"}});
                ASSERT_TRUE(Connect(times, "oLogStartTime", inject, "iLogStartTime"));
            }
            Start();
            ASSERT_TRUE(WaitUntil([&] { return CanSim().CanStats(channel).txFrames >= c.sent.size(); }))
                << AllReports();
            ASSERT_TRUE(WaitForReport("An invalid CAN record was skipped", ORDA::Warning)) << AllReports();
            const std::vector<VTSCanMessage> onBus = Transmitted(channel);
            Stop();
            std::vector<std::uint32_t> ids;
            for (const VTSCanMessage& m : onBus) ids.push_back(m.ulCanIdentifier);
            EXPECT_EQ(ids, c.sent);
            EXPECT_FALSE(inject->State() & ORDA::ErrorState) << AllReports();
            EXPECT_EQ(CountReports("Invalid Data Length"), 0) << AllReports();
            EXPECT_EQ(CountReports(std::to_string(c.invalid) + " invalid records were skipped.", ORDA::Info), 1)
                << AllReports();
            EXPECT_EQ(CountReports(" 0 lost", ORDA::Info), 1) << AllReports();
        }
}

// The last record of a replay cannot go on the bus (at the end of a
// sample, or alone in the last one): it is skipped and counted, and the
// replay still ends once the valid frames before it went out.
TEST_F(CanInject, AReplayWhoseLastRecordIsInvalidStillEnds)
{
    auto classic = [](std::uint32_t id, int length, ORDATimestamp ts) {
        ORDACANFrame f{};
        f.SetStandardId(id);
        f.SetDataLength(length);
        f.ts = ts;
        return f;
    };
    auto fd = [](std::uint32_t id, int length, ORDATimestamp ts) {
        ORDACANFDFrame f{};
        f.SetStandardId(id);
        f.SetDataLength(length);
        f.ts = ts;
        return f;
    };
    auto universal = [](std::uint32_t id, ORDACANUniFrame::Type type, ORDATimestamp ts) {
        ORDACANUniFrame f;
        f.Reset();
        f.SetStandardId(id);
        f.SetFrameType(type);
        f.SetDataLength(type == ORDACANUniFrame::Type_Data ? 1 : 0);
        f.SetTimestamp(ts);
        return f;
    };
    using Source = CanRecordSource;
    struct Case {
        const char* name;
        std::function<void()> records;
    };
    const Case cases[] = {
        {"classic record of 12 bytes ending the sample",
         [&] {
             Source::Next<ORDACANFrame>(
                 {classic(0x100, 1, 10000000), classic(0x101, 1, 10005000), classic(0x102, 12, 10010000)});
         }},
        {"FD record of 10 bytes alone in the last sample",
         [&] {
             Source::Next<ORDACANFDFrame>(
                 {Source::SampleOf<ORDACANFDFrame>({fd(0x100, 1, 10000000), fd(0x101, 1, 10005000)}),
                  Source::SampleOf<ORDACANFDFrame>({fd(0x102, 10, 10010000)}, 5000)});
         }},
        {"error frame ending the sample",
         [&] {
             Source::Next<ORDACANUniFrame>({universal(0x100, ORDACANUniFrame::Type_Data, 10000000),
                                            universal(0x101, ORDACANUniFrame::Type_Data, 10005000),
                                            universal(0x102, ORDACANUniFrame::Type_Error, 10010000)});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        ClearReports();
        ASSERT_TRUE(CanSim().ResetCan());
        // The player gives the replay times: the end-of-file time is the invalid record's.
        ORDAComponent* times = Player("(10.000) can0 7FF#;(10.010) can0 7FF#", {{"replay_lead", 100000}});
        c.records();
        ORDAComponent* source = Make("TestCanRecordSource", "source");
        ORDAComponent* inject =
            Make("VtCanInject", "inject",
                 {{"channel", "CAN3"}, {"can_fd", true}, {"sim_time_output", true}, {"replay_period", 20000}});
        ASSERT_TRUE(Connect(source, "oCAN", inject, "iCAN"));
        ASSERT_TRUE(Connect(times, "oLogStartTime", inject, "iLogStartTime"));
        ASSERT_TRUE(Connect(times, "oReplayStartTime", inject, "iReplayStartTime"));
        ASSERT_TRUE(Connect(times, "oReplayEofTime", inject, "iReplayEofTime"));
        ASSERT_TRUE(Connect(inject, "oSimTime", times, "iSimTime"));
        Start();
        ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, 2)) << AllReports();
        // The skipped record is settled where the engine looks: nothing pends.
        EXPECT_TRUE(WaitUntil([&] {
            const auto s = ordavix_host::CollectStats(inject, false);
            return s.replay && s.replay->published && s.replay->skipped == 1 && s.replay->pending == 0;
        }));
        const std::vector<VTSCanMessage> onBus = Transmitted("CAN3");
        Stop();
        std::vector<std::uint32_t> ids;
        for (const VTSCanMessage& m : onBus) ids.push_back(m.ulCanIdentifier);
        EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x100, 0x101}));
        EXPECT_EQ(CountReports("2 handed to the replay channel, 0 lost; the replay sent 2, dropped 0", ORDA::Info), 1)
            << AllReports();
        EXPECT_EQ(CountReports("1 invalid records were skipped.", ORDA::Info), 1) << AllReports();
        EXPECT_EQ(CountReports("not replayed"), 0) << AllReports();
    }
}

// A log whose timestamps go backwards: the player warns once, with the
// count, and every frame goes out, the earliest being the log's start.
TEST_F(CanInject, AFrameStampedBeforeTheFirstGoesOutAndTheBackwardsStampsAreSaid)
{
    ORDAComponent* player = Player("(1.000) can0 100#01;(1.010) can0 101#02;(0.500) can0 102#03;"
                                   "(1.005) can0 103#04;(1.002) can0 104#05",
                                   {{"replay_lead", 200000}});
    ORDAComponent* inject = Replay(player, {{"channel", "CAN3"}, {"polling_period", 5000}});
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, 5)) << AllReports();
    Stop();
    EXPECT_EQ(CountReports("timestamps go backwards 2 times in this log (first at frame 3)", ORDA::Warning), 1)
        << AllReports();
    EXPECT_EQ(CountReports("The replay channel dropped", ORDA::Warning), 0) << AllReports();
    EXPECT_EQ(CountReports("5 handed to the replay channel, 0 lost; the replay sent 5, dropped 0", ORDA::Info), 1)
        << AllReports();
}

// A capture and an inject component on one channel, direct and in replay:
// both start; the capture records what the other nodes send and, as any
// node of the bus would, what the inject component sends on its channel.
TEST_F(CanInject, ACaptureAndAnInjectComponentShareAChannel)
{
    for (bool synchronized : {false, true}) {
        SCOPED_TRACE(synchronized ? "replay" : "direct");
        DropDiagram();
        ClearReports();
        ASSERT_TRUE(CanSim().ResetCan());
        const char* channel = synchronized ? "CAN3" : "CAN1";
        ORDAComponent* inject = nullptr;
        if (synchronized) {
            // The replay starts a second after the start: the capture is up.
            ORDAComponent* player = Player(CandumpFrames(5, 1000), {{"replay_lead", 1000000}});
            inject = Replay(player, {{"channel", channel}});
        } else {
            std::vector<ORDACANFrame> frames(5);
            for (int i = 0; i < 5; ++i) {
                frames[static_cast<std::size_t>(i)] = ORDACANFrame{};
                frames[static_cast<std::size_t>(i)].SetStandardId(0x100 + static_cast<std::uint32_t>(i));
                frames[static_cast<std::size_t>(i)].SetDataLength(1);
            }
            CanRecordSource::Next(frames);
            CanRecordSource::Hold(true);
            ORDAComponent* source = Make("TestCanRecordSource", "source");
            inject = Make("VtCanInject", "inject", {{"replay_mode", "Unsynchronized"}, {"channel", channel}});
            ASSERT_TRUE(Connect(source, "oCAN", inject, "iCAN"));
        }
        ORDAComponent* mon = Make("VtCanMonitoring", "mon", {{"channel", channel}});
        CanCollector* got = Collector("got");
        ASSERT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
        Start();
        ASSERT_TRUE(WaitForBirth(mon) && WaitForBirth(inject));
        CanRecordSource::Hold(false);
        ASSERT_TRUE(got->WaitForFrames(5)) << AllReports();
        SimCanNode node(synchronized ? "CAN4" : "CAN2");
        ASSERT_EQ(node.Send({CanMessage(0x7A).Bytes({9})}), 0);
        ASSERT_TRUE(got->WaitForFrames(6)) << AllReports();
        Stop();
        EXPECT_FALSE(inject->State() & ORDA::ErrorState) << AllReports();
        EXPECT_FALSE(mon->State() & ORDA::ErrorState) << AllReports();
        const std::vector<CanFrame> frames = got->Frames();
        ASSERT_EQ(frames.size(), 6u);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(frames[static_cast<std::size_t>(i)].id, 0x100u + static_cast<std::uint32_t>(i));
        EXPECT_EQ(frames[5].id, 0x7Au);
    }
}

// A frame stamped like the last one (the end-of-file time) that comes in a
// later sample still goes out: the end of stream waits until the input
// stayed empty for one more replay_period. One that comes after the end of
// stream went is lost, and said so, not dropped silently.
TEST_F(CanInject, TheEndOfStreamWaitsForEveryFrameUpToTheEndOfFileTime)
{
    auto frame = [](std::uint32_t id, ORDATimestamp ts) {
        ORDACANFrame f{};
        f.SetStandardId(id);
        f.SetDataLength(1);
        f.data[0] = static_cast<std::uint8_t>(id);
        f.ts = ts;
        return f;
    };
    struct Case {
        const char* name;
        long lateSampleRestUs;
        std::vector<std::uint32_t> sent;
        const char* summary;
        bool warned;
    };
    const Case cases[] = {
        {"within a replay period",
         8000,
         {0x100, 0x101, 0x102},
         "3 handed to the replay channel, 0 lost; the replay sent 3, dropped 0",
         false},
        {"after the end of stream",
         500000,
         {0x100, 0x101},
         "2 handed to the replay channel, 1 lost; the replay sent 2, dropped 0",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        ClearReports();
        ASSERT_TRUE(CanSim().ResetCan());
        // The player gives the replay times (log start 10 s, end of file 10.01 s).
        ORDAComponent* times = Player("(10.000) can0 7FF#;(10.010) can0 7FF#", {{"replay_lead", 100000}});
        CanRecordSource::Next<ORDACANFrame>(
            {CanRecordSource::SampleOf<ORDACANFrame>({frame(0x100, 10000000), frame(0x101, 10010000)}),
             CanRecordSource::SampleOf<ORDACANFrame>({frame(0x102, 10010000)}, c.lateSampleRestUs)});
        ORDAComponent* source = Make("TestCanRecordSource", "source");
        ORDAComponent* inject =
            Make("VtCanInject", "inject", {{"channel", "CAN3"}, {"sim_time_output", true}, {"replay_period", 20000}});
        ASSERT_TRUE(Connect(source, "oCAN", inject, "iCAN"));
        ASSERT_TRUE(Connect(times, "oLogStartTime", inject, "iLogStartTime"));
        ASSERT_TRUE(Connect(times, "oReplayStartTime", inject, "iReplayStartTime"));
        ASSERT_TRUE(Connect(times, "oReplayEofTime", inject, "iReplayEofTime"));
        ASSERT_TRUE(Connect(inject, "oSimTime", times, "iSimTime"));
        Start();
        ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, c.sent.size())) << AllReports();
        if (c.warned) {
            ASSERT_TRUE(WaitForReport("came after the end of the replay stream was sent", ORDA::Warning))
                << AllReports();
        }
        const std::vector<VTSCanMessage> onBus = Transmitted("CAN3");
        Stop();
        std::vector<std::uint32_t> ids;
        for (const VTSCanMessage& m : onBus) ids.push_back(m.ulCanIdentifier);
        EXPECT_EQ(ids, c.sent);
        EXPECT_EQ(CountReports(c.summary, ORDA::Info), 1) << AllReports();
        EXPECT_EQ(CountReports("came after the end of the replay stream was sent", ORDA::Warning), c.warned ? 1 : 0)
            << AllReports();
    }
}

// FD records on a component configured for classic CAN are refused, also
// when only a later record of a universal sample is FD; classic records on
// an FD configuration go out.
TEST_F(CanInject, FdRecordsOnAClassicConfigurationAreRefused)
{
    struct Case {
        const char* name;
        const char* recordType;
        bool canFd;
        const char* frames;
        bool refused;
    };
    const Case cases[] = {
        {"FD records", "FD", false, "(1.0) can0 123##1AA", true},
        {"universal, second FD", "universal", false, "(1.0) can0 123#AA;(1.1) can0 124##1BB", true},
        {"classic on FD", "classic", true, "(1.0) can0 123#AA;(1.1) can0 124#BB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        ClearReports();
        ORDAComponent* player = Player(c.frames, {{"record_type", c.recordType}});
        ORDAComponent* inject = Make("VtCanInject", "inject",
                                     {{"replay_mode", "Unsynchronized"}, {"channel", "CAN1"}, {"can_fd", c.canFd}});
        ASSERT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
        Start();
        const char* text =
            "The input type is CAN FD, but the component is configured for CAN messages. Please, change the "
            "configuration!";
        if (c.refused) {
            ASSERT_TRUE(WaitForState(inject, ORDA::ErrorState)) << AllReports();
            EXPECT_TRUE(WaitForReport(text, ORDA::Error)) << AllReports();
            EXPECT_TRUE(Transmitted("CAN1").empty());
        } else {
            ASSERT_TRUE(WaitUntil([&] { return CanSim().CanStats("CAN1").txFrames == 2; })) << AllReports();
            EXPECT_EQ(CountReports(text), 0);
        }
        Stop();
    }
}

// A sample larger than the 256-message transmit buffer goes out in chunks:
// every frame, in order.
TEST_F(CanInject, ASampleOfMoreThan256RecordsGoesOutWhole)
{
    constexpr int Count = 1000;
    ORDAComponent* player = Player(CandumpFrames(Count, 100), {{"record_type", "classic"}, {"batch_size", Count}});
    ORDAComponent* inject = Make("VtCanInject", "inject", {{"replay_mode", "Unsynchronized"}, {"channel", "CAN1"}});
    ASSERT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
    Start();
    ASSERT_TRUE(WaitUntil([&] { return CanSim().CanStats("CAN1").txFrames == Count; })) << AllReports();
    const std::vector<VTSCanMessage> sent = Transmitted("CAN1");
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(Count));
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(sent[static_cast<std::size_t>(i)].ucData[0], static_cast<std::uint8_t>(i));
    Stop();
    EXPECT_TRUE(Reported("Summary: 1000 frames read in 1 samples; 1000 transmitted, 0 lost.", ORDA::Info))
        << AllReports();
}

// Synchronized replay: the player's log start, replay start and end-of-file
// times drive the replay; every frame leaves the bus at start + (t - first)
// in hardware time, never before; the replay state and the simulation time
// are published every polling_period; the end of stream ends the replay.
TEST_F(CanInject, SynchronizedReplayPutsEachFrameOnTheBusAtItsTime)
{
    constexpr int Count = 20;
    constexpr long Step = 10000;
    ORDAComponent* player = Player(CandumpFrames(Count, Step), {{"replay_lead", 300000}});
    ORDAComponent* inject = Replay(player, {{"channel", "CAN3"}, {"polling_period", 5000}});
    ASSERT_TRUE(Node("CAN4", true).Ready());
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, Count)) << AllReports();
    const std::vector<VTSCanMessage> onBus = Transmitted("CAN3");
    ASSERT_EQ(onBus.size(), static_cast<std::size_t>(Count));
    const std::int64_t start = Newest(player, "oReplayStartTime");
    EXPECT_EQ(Newest(player, "oLogStartTime"), 10000000);
    for (int i = 0; i < Count; ++i) {
        SCOPED_TRACE(i);
        const std::int64_t due = start + i * Step;
        const auto stamp = static_cast<std::int64_t>(onBus[static_cast<std::size_t>(i)].ui64Timestamp / 1000);
        EXPECT_GE(stamp, due - 1) << "never before its time";
        EXPECT_LE(stamp, due + 1000000);
        EXPECT_EQ(onBus[static_cast<std::size_t>(i)].ulCanIdentifier, 0x100u + static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(ReceivedBy("CAN4", Count).size(), static_cast<std::size_t>(Count));
    // The meta-information thread keeps publishing, and the bus time is the
    // bus's.
    auto* stateOut = static_cast<ORDAOutputImplementation*>(inject->Output("oReplayStateInfo"));
    const std::int64_t published = stateOut->monitor->publishedSamples.load();
    ASSERT_TRUE(WaitUntil([&] { return stateOut->monitor->publishedSamples.load() >= published + 3; }));
    const std::int64_t before = BusMicroseconds();
    ASSERT_TRUE(WaitUntil([&] { return Newest(inject, "oSimTime") >= before; }));
    EXPECT_LE(Newest(inject, "oSimTime"), BusMicroseconds());
    Stop();
    EXPECT_TRUE(Reported("Summary: 20 frames read in 1 samples; 20 handed to the replay channel, 0 lost; the replay "
                         "sent 20, dropped 0, failed to send 0.",
                         ORDA::Info))
        << AllReports();
    EXPECT_EQ(CountReports("not replayed"), 0);
}

// The stop time ends the replay: frames due from then on are not sent.
TEST_F(CanInject, TheStopTimeEndsTheReplay)
{
    ORDAComponent* player = Player(CandumpFrames(20, 10000), {{"replay_lead", 300000}, {"replay_stop_after", 55000}});
    ORDAComponent* inject = Replay(player, {{"channel", "CAN3"}});
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayStopped, 6)) << AllReports();
    const std::int64_t stop = Newest(player, "oReplayStopTime");
    EXPECT_EQ(stop, Newest(player, "oReplayStartTime") + 55000);
    // The six due before the stop time (a loaded machine may send the last
    // of them a little late, after it), none of those due after it.
    const std::vector<VTSCanMessage> onBus = Transmitted("CAN3");
    ASSERT_EQ(onBus.size(), 6u);
    for (std::size_t i = 0; i < onBus.size(); ++i) EXPECT_EQ(onBus[i].ulCanIdentifier, 0x100 + i);
}

// Without iReplayStartTime the replay starts at once (a little ahead), with
// a report saying so, instead of waiting for ever; without iLogStartTime
// there is no replay and an error says which input is missing.
TEST_F(CanInject, AMissingReplayStartInputStartsTheReplayAtOnce)
{
    ORDAComponent* player = Player(CandumpFrames(10, 20000));
    ORDAComponent* inject = Replay(player, {{"channel", "CAN3"}}, false);
    const std::int64_t before = BusMicroseconds();
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, 10)) << AllReports();
    const std::string announced = "The input \"Replay Start Time\" is not connected: the replay starts 100000 us from "
                                  "now, at hardware time ";
    ASSERT_TRUE(WaitForReport(announced, ORDA::Info)) << AllReports();
    std::int64_t start = -1;
    for (const auto& r : Reports())
        if (const auto at = r.text.find(announced); at != std::string::npos)
            start = std::stoll(r.text.substr(at + announced.size()));
    EXPECT_GE(start, before + 100000) << "starts ahead of the first record";
    // Each record goes out at its place in the log counted from that start,
    // never before it. (A record streamed in late on a loaded machine goes
    // out late: the spacing between two sent frames is not the measure.)
    const std::vector<VTSCanMessage> onBus = Transmitted("CAN3");
    ASSERT_EQ(onBus.size(), 10u);
    for (std::size_t i = 0; i < onBus.size(); ++i) {
        SCOPED_TRACE(i);
        const std::int64_t due = start + static_cast<std::int64_t>(i) * 20000;
        const auto stamp = static_cast<std::int64_t>(onBus[i].ui64Timestamp / 1000);
        EXPECT_GE(stamp, due - 1) << "never before its time";
        EXPECT_LE(stamp, due + 5000000);
    }
    Stop();

    DropDiagram();
    ClearReports();
    player = Player(CandumpFrames(10, 20000));
    inject = Replay(player, {{"channel", "CAN3"}}, true, false);
    Start();
    ASSERT_TRUE(WaitForState(inject, ORDA::ErrorState));
    EXPECT_TRUE(WaitForReport("The Input \"Logging Start Time\" must be connected!", ORDA::Error)) << AllReports();
}

// The library takes a replay in parts when its buffer is small: the stream
// goes on after the end-of-stream push until everything was taken, so the
// replay ends complete while the diagram runs.
TEST_F(CanInject, TheEndOfAReplayLosesNothing)
{
    UseTopology(R"({"can": {"channels": [
        {"id": "SMALL", "interface": "VT6104A", "serial": "1", "bus": "a", "replayBufferSize": 1024},
        {"id": "RX", "interface": "VT6104A", "serial": "1", "bus": "a"}]}})");
    constexpr int Count = 300;
    ORDAComponent* player = Player(CandumpFrames(Count, 1000), {{"record_type", "classic"}, {"replay_lead", 200000}});
    ORDAComponent* inject = Replay(player, {{"channel", "SMALL"}, {"replay_period", 2000}});
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, Count)) << AllReports();
    EXPECT_EQ(Transmitted("SMALL").size(), static_cast<std::size_t>(Count));
    Stop();
    EXPECT_EQ(CountReports("not replayed"), 0) << AllReports();
}

// A diagram stopped while the library still cannot take the replay (it is
// due an hour from now): Death hands over what it can within a bounded
// time and reports how many frames were not replayed.
// One sample: once the library falls behind the component reads no further
// sample, so how many of several it read before that is a matter of timing.
TEST_F(CanInject, AReplayCutShortTellsHowManyFramesWereLost)
{
    UseTopology(R"({"can": {"channels": [
        {"id": "SMALL", "interface": "VT6104A", "serial": "1", "bus": "a", "replayBufferSize": 1024}]}})");
    ORDAComponent* player = Player(CandumpFrames(300, 1000),
                                   {{"record_type", "classic"}, {"replay_lead", 3600000000L}, {"batch_size", 300}});
    ORDAComponent* inject = Replay(player, {{"channel", "SMALL"}});
    Start();
    auto* in = static_cast<ORDAInputImplementation*>(inject->Input("iCAN"));
    ASSERT_TRUE(WaitUntil([&] { return in->fifo && in->fifo->takenByReader[in->readerIndex].load() >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return CanSim().CanStats("SMALL").replayPendingBytes == 1024; }));
    const auto start = std::chrono::steady_clock::now();
    Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "within the shutdown time";
    // 16 records of 64 bytes were in the library, the other 284 waiting:
    // the stopped channel takes the rest and drops every one it had not sent.
    EXPECT_TRUE(Reported("The replay stopped with the component: the replay channel dropped the 300 frames it had not "
                         "sent yet.",
                         ORDA::Warning))
        << AllReports();
    EXPECT_TRUE(CountReports("300 frames read in 1 samples; 300 handed to the replay channel, 300 lost; the replay "
                             "sent 0, dropped 300",
                             ORDA::Info) == 1)
        << AllReports();
}

// The end of stream goes only once every frame up to the end-of-file time
// was taken, even when the samples trickle in after the end-of-file time
// is known (a player pacing its frames).
TEST_F(CanInject, TheEndOfStreamWaitsForTheLastFrame)
{
    ORDAComponent* player = Player("(10.0) can0 100#01;(10.1) can0 101#02;(10.25) can0 102#03",
                                   {{"pacing", "timestamps"}, {"replay_lead", 500000}});
    ORDAComponent* inject = Replay(player, {{"channel", "CAN3"}});
    Start();
    ASSERT_TRUE(WaitForReplayState(inject, ReplayEnded, 3)) << AllReports();
    EXPECT_EQ(State(inject).dropped, 0u);
    EXPECT_EQ(Transmitted("CAN3").size(), 3u);
}

}  // namespace

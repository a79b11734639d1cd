// VtCanMonitoring on the simulated bus: what another node transmits
// appears on oCAN, exactly, in every record type, sampling mode, sample
// shape and timestamp behaviour; filters, reader types, large reads and
// losses.
#include <support/bus_component_harness.h>

#include <set>
#include <tuple>

namespace {

using namespace ordavix_test;

// Fixture for VtCanMonitoring captures. It relies on the bus harness's Make, Collector, Connect,
// Start and report helpers.
class CanCapture : public BusComponentTest {
protected:
    // A monitoring block on CAN2 (CAN1 sends on the same bus) and a
    // collector on its oCAN.
    std::pair<ORDAComponent*, CanCollector*> Capture(std::vector<PropertySetting> properties,
                                                     int readerType = ORDA::NeverSkippingReader)
    {
        // The channel goes first, so the caller's settings follow it.
        properties.insert(properties.begin(), {"channel", "CAN2"});
        ORDAComponent* mon = Make("VtCanMonitoring", "mon", properties);
        CanCollector* got = Collector("got", readerType);
        EXPECT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
        return {mon, got};
    }
};

// expectedType is the data type the collector should report for the last sample it read.
struct RecordCase {
    const char* name;
    int outputType;  // 0 CAN/CAN FD, 1 Universal CAN
    bool canFd;
    ORDATypeInfoValue expectedType;
};

// The frames a case sends: classic ones always, FD ones on an FD channel.
std::vector<VTSCanMessage> FramesFor(bool fd)
{
    std::vector<VTSCanMessage> frames = {
        CanMessage(0x123).Bytes({0x11, 0x22, 0x33}),
        CanMessage(0x1ABCDEF).Extended().Bytes({1, 2, 3, 4, 5, 6, 7, 8}),
        CanMessage(0x7FF).Bytes({}),
    };
    if (fd) {
        frames.push_back(CanMessage(0x456, 9).Flags(VTCAN_MSG_FLAG_FD | VTCAN_MSG_FLAG_BRS));
        frames.push_back(CanMessage(0x1F00000, 15).Extended().Flags(VTCAN_MSG_FLAG_FD));
    }
    return frames;
}

// Maps a DLC's low 4 bits to a byte count, so 8 gives 8, 9 gives 12 and 15 gives 64.
int LengthOf(const VTSCanMessage& m)
{
    static constexpr int lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return lengths[m.usDLC & 15];
}

// Every record type, sampling mode, sample shape and timestamp behaviour:
// the frame arrives byte for byte, with the timestamps its behaviour
// promises.
TEST_F(CanCapture, EveryRecordTypeModeShapeAndTimestampBehaviourCarriesTheFrame)
{
    const RecordCase records[] = {
        {"classic", 0, false, ORDA::CANFrame},
        {"fd", 0, true, ORDA::CANFDFrame},
        {"universal", 1, true, ORDA::CANUniFrame},
        {"universal classic channel", 1, false, ORDA::CANUniFrame},
    };
    // 4 record types x 2 sampling modes x 2 shapes x 3 timestamp behaviours give 48 runs, each on
    // a fresh diagram.
    for (const RecordCase& record : records)
        for (int sampling : {0, 1})
            for (bool vectorized : {false, true})
                for (int tsBehavior : {0, 1, 2}) {
                    SCOPED_TRACE(std::string(record.name) + (sampling ? " polling" : " event") +
                                 (vectorized ? " vectorized" : " per frame") + " ts_behavior " +
                                 std::to_string(tsBehavior));
                    DropDiagram();
                    std::vector<PropertySetting> properties = {
                        {"output_type", record.outputType}, {"can_fd", record.canFd}, {"sampling_mode", sampling}};
                    // Polling mode needs a sampling period as well.
                    if (sampling == 1) properties.push_back({"sampling_period", 1000});
                    properties.push_back({"vectorize_frames", vectorized});
                    properties.push_back({"ts_behavior", tsBehavior});
                    auto [mon, got] = Capture(properties);
                    Start();
                    ASSERT_TRUE(WaitForBirth(mon)) << AllReports();
                    ASSERT_FALSE(mon->State() & ORDA::ErrorState) << AllReports();

                    SimCanNode node("CAN1", true);
                    ASSERT_TRUE(node.Ready());
                    const std::vector<VTSCanMessage> sent = FramesFor(record.canFd);
                    // Host times taken before sending and after arrival bracket any host-stamped
                    // timestamp.
                    const std::int64_t hostBefore = engine->CurrentTime(false, false);
                    ASSERT_EQ(node.Send(sent), 0);
                    ASSERT_TRUE(got->WaitForFrames(sent.size())) << AllReports();
                    const std::int64_t hostAfter = engine->CurrentTime(false, false);
                    // The bus's own record of the sent frames supplies the times that behaviours 1
                    // and 2 must report.
                    const std::vector<VTSCanMessage> onBus = Transmitted("CAN1");
                    ASSERT_EQ(onBus.size(), sent.size());
                    const std::vector<CanFrame> frames = got->Frames();
                    ASSERT_EQ(frames.size(), sent.size());
                    EXPECT_EQ(got->LastType(), record.expectedType);
                    for (std::size_t i = 0; i < sent.size(); ++i) {
                        SCOPED_TRACE(i);
                        const VTSCanMessage& m = sent[i];
                        const CanFrame& f = frames[i];
                        EXPECT_EQ(f.id, m.ulCanIdentifier);
                        EXPECT_EQ(f.extended, m.tCanIdentifierType == VTCAN_IDENTIFIER_TYPE_XTD);
                        ASSERT_EQ(f.length, LengthOf(m));
                        EXPECT_EQ(std::memcmp(f.data, m.ucData, static_cast<std::size_t>(f.length)), 0);
                        // Only the universal record carries the FD, BRS and receive flags.
                        if (record.expectedType == ORDA::CANUniFrame) {
                            EXPECT_EQ(f.fd, (m.ulFlags & VTCAN_MSG_FLAG_FD) != 0);
                            EXPECT_EQ(f.brs, (m.ulFlags & VTCAN_MSG_FLAG_BRS) != 0);
                            EXPECT_TRUE(f.rx);
                        }
                        // The bus's time of the frame, in µs (1 GHz ticks).
                        const std::int64_t busUs = static_cast<std::int64_t>(onBus[i].ui64Timestamp / 1000);
                        switch (tsBehavior) {
                        // Behaviour 0 stamps frames in host time within 1 ms of the bracket. The
                        // gaps between frames must still match the bus gaps within 2 µs.
                        case 0:
                            EXPECT_GE(f.ts, hostBefore - 1000);
                            EXPECT_LE(f.ts, hostAfter + 1000);
                            if (i > 0) {
                                EXPECT_NEAR(f.ts - frames[0].ts,
                                            busUs - static_cast<std::int64_t>(onBus[0].ui64Timestamp / 1000), 2);
                            }
                            break;
                        case 1: EXPECT_NEAR(f.ts, busUs, 2); break;
                        case 2:
                            // Behaviour 2 stamps frames with bus time but stamps the sample with
                            // host time.
                            EXPECT_NEAR(f.ts, busUs, 2);
                            EXPECT_GE(f.sampleTs, hostBefore);
                            EXPECT_LE(f.sampleTs, hostAfter);
                            break;
                        }
                        // Except in behaviour 2, a per-frame sample carries the frame's own
                        // timestamp; a vectorized sample holding several frames need not.
                        if (tsBehavior != 2 && !vectorized) {
                            EXPECT_EQ(f.sampleTs, f.ts);
                        }
                        if (vectorized) {
                            EXPECT_GE(f.vectorSize, 1);
                        } else {
                            EXPECT_EQ(f.vectorSize, 1);
                        }
                    }
                }
}

// Error frames, remote requests, bus information and classic frames with a
// DLC above 8, twice over: each record type records what it can tell
// truly, skips and counts the rest with one warning a run, and never turns
// one into a data frame.
TEST_F(CanCapture, ErrorRemoteAndBusInformationMessagesAreRecordedTrulyOrSkipped)
{
    auto typed = [](VTECanMessageType type, std::uint32_t id, std::uint16_t dlc) {
        VTSCanMessage m = CanMessage(id, dlc);
        m.tMessageType = type;
        return m;
    };
    // Seven messages: three data frames, one with DLC 12, one error, one remote, and two bus
    // information or statistics messages. The last two never become frames.
    const std::vector<VTSCanMessage> messages = {
        CanMessage(0x101).Bytes({1, 2}),
        typed(VTCAN_MESSAGE_TYPE_ERROR, 0, 0),
        typed(VTCAN_MESSAGE_TYPE_REMOTE, 0x102, 5),
        typed(VTCAN_MESSAGE_TYPE_BUS_INFO, 0, 0),
        CanMessage(0x103, 12),
        typed(VTCAN_MESSAGE_TYPE_BUS_STATISTICS, 0, 8),
        CanMessage(0x104).Bytes({4}),
    };
    struct Expected {
        std::uint32_t id;
        int length;
        bool remote;
        int frameType;
    };
    // A classic frame sent with DLC 12 is recorded with 8 data bytes.
    const Expected data1{0x101, 2, false, 0}, error{0, 0, false, ORDACANUniFrame::Type_Error},
        remote{0x102, 5, true, ORDACANUniFrame::Type_Remote}, dlc12{0x103, 8, false, 0}, data4{0x104, 1, false, 0};
    struct Case {
        const char* name;
        int outputType;
        bool canFd;
        std::vector<Expected> recorded;
        int errorsSkipped, remotesSkipped;
    };
    // Classic records remote frames but skips error frames. FD skips both. Universal records both,
    // typed.
    const Case cases[] = {
        {"classic", 0, false, {data1, remote, dlc12, data4}, 1, 0},
        {"fd", 0, true, {data1, dlc12, data4}, 1, 1},
        {"universal", 1, true, {data1, error, remote, dlc12, data4}, 0, 0},
    };
    for (const Case& c : cases)
        for (bool vectorized : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (vectorized ? " vectorized" : " per frame"));
            DropDiagram();
            ClearReports();
            ASSERT_TRUE(CanSim().ResetCan());
            auto [mon, got] =
                Capture({{"output_type", c.outputType}, {"can_fd", c.canFd}, {"vectorize_frames", vectorized}});
            Start();
            ASSERT_TRUE(WaitForBirth(mon));
            for (int round = 1; round <= 2; ++round) {
                ASSERT_EQ(CanSim().VTSIM_CanInjectReceived("CAN2", static_cast<std::uint32_t>(messages.size()),
                                                           messages.data()),
                          0);
                // Frames accumulate, so round 2 waits for twice the per-round count.
                ASSERT_TRUE(got->WaitForFrames(round * c.recorded.size())) << AllReports();
            }
            Stop();
            const std::vector<CanFrame> frames = got->Frames();
            ASSERT_EQ(frames.size(), 2 * c.recorded.size()) << AllReports();
            for (std::size_t i = 0; i < frames.size(); ++i) {
                SCOPED_TRACE(i);
                // Both rounds send the same messages, so the expected records repeat every
                // recorded.size() frames.
                const Expected& e = c.recorded[i % c.recorded.size()];
                const CanFrame& f = frames[i];
                EXPECT_EQ(f.id, e.id);
                EXPECT_EQ(f.length, e.length);
                EXPECT_EQ(f.remote, e.remote);
                if (c.outputType == 1) {
                    EXPECT_EQ(f.frameType, e.frameType);
                }
                // A remote or error frame must carry 64 zero bytes of data.
                const std::uint8_t none[64] = {};
                if (e.remote || e.frameType == ORDACANUniFrame::Type_Error) {
                    EXPECT_EQ(std::memcmp(f.data, none, sizeof none), 0) << "no data in a remote or error frame";
                }
            }
            EXPECT_EQ(CountReports("Error frames received on channel CAN2 are skipped", ORDA::Warning),
                      c.errorsSkipped ? 1 : 0)
                << AllReports();
            EXPECT_EQ(CountReports("Remote frames received on channel CAN2 are skipped", ORDA::Warning),
                      c.remotesSkipped ? 1 : 0)
                << AllReports();
            const std::string captured = "Summary: " + std::to_string(frames.size()) + " frames captured";
            EXPECT_EQ(CountReports(captured, ORDA::Info), 1) << AllReports();
            if (c.errorsSkipped || c.remotesSkipped) {
                // Two rounds double each skipped count in the summary line.
                const std::string skipped = std::to_string(2 * c.errorsSkipped) + " error frames, " +
                                            std::to_string(2 * c.remotesSkipped) + " remote frames.";
                EXPECT_EQ(CountReports(skipped, ORDA::Info), 1) << AllReports();
            }
            // Two such messages in each of two rounds give 4.
            EXPECT_EQ(CountReports("4 bus information messages were not recorded as frames", ORDA::Info), 1)
                << AllReports();
        }
}

// A capture at another bit rate than the sender's reads error frames, not
// the frames: recorded as such in the universal record, skipped with a
// warning in the classic one.
TEST_F(CanCapture, ACaptureAtTheWrongBitRateRecordsErrorFramesNotData)
{
    for (int outputType : {1, 0}) {
        SCOPED_TRACE(outputType ? "universal" : "classic");
        DropDiagram();
        ClearReports();
        // The capture's data rate of 500 differs from the sender's, so the bus carries error
        // frames instead of data.
        auto [mon, got] = Capture({{"output_type", outputType}, {"data_baudrate", "500"}});
        Start();
        ASSERT_TRUE(WaitForBirth(mon));
        SimCanNode node("CAN1");  // at 1 Mbit/s
        ASSERT_TRUE(node.Ready());
        ASSERT_EQ(node.Send({CanMessage(0x42).Bytes({1, 2})}), 0);
        if (outputType == 1) {
            ASSERT_TRUE(got->WaitForFrames(1)) << AllReports();
            const CanFrame f = got->Frames()[0];
            EXPECT_EQ(f.frameType, ORDACANUniFrame::Type_Error);
            EXPECT_EQ(f.length, 0);
        } else {
            ASSERT_TRUE(WaitForReport("Error frames received on channel CAN2 are skipped", ORDA::Warning))
                << AllReports();
        }
        Stop();
        // Only the universal record keeps the error frame.
        EXPECT_EQ(got->FrameCount(), outputType == 1 ? 1u : 0u);
        const std::vector<VTSCanMessage> own = node.Receive();
        ASSERT_EQ(own.size(), 1u);
        EXPECT_EQ(own[0].tMessageType, VTCAN_MESSAGE_TYPE_ERROR) << "the sender sees the error too";
    }
}

// Standard and extended code/mask pairs pass exactly the identifiers whose
// masked bits match the code.
TEST_F(CanCapture, AcceptanceFiltersPassOnlyWhatTheyShould)
{
    struct Case {
        const char* name;
        long code, mask, extendedCode, extendedMask;
        std::set<std::uint32_t> passed;
    };
    // Each filter pair applies only to its own identifier kind, so a zero mask on the other kind
    // passes all of it. Example from the last case: under mask 0x1FFFF0FF, 0x1000200 and code
    // 0x1000100 differ only in bits 8 and 9, so both extended identifiers pass.
    const Case cases[] = {
        {"open", 0, 0, 0, 0, {0x100, 0x101, 0x200, 0x1000100, 0x1000200}},
        {"standard 0x100 exactly", 0x100, 0x7FF, 0, 0, {0x100, 0x1000100, 0x1000200}},
        {"standard 0x10x", 0x100, 0x7FE, 0, 0, {0x100, 0x101, 0x1000100, 0x1000200}},
        {"extended 0x1000200 exactly", 0, 0, 0x1000200, 0x1FFFFFFF, {0x100, 0x101, 0x200, 0x1000200}},
        // Bits outside the extended mask (8 to 11) do not count.
        {"both", 0x200, 0x7FF, 0x1000100, 0x1FFFF0FF, {0x200, 0x1000100, 0x1000200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        ASSERT_TRUE(CanSim().ResetCan());
        auto [mon, got] = Capture({{"filter_code", c.code},
                                   {"filter_mask", c.mask},
                                   {"extended_filter_code", c.extendedCode},
                                   {"extended_filter_mask", c.extendedMask}});
        Start();
        ASSERT_TRUE(WaitForBirth(mon));
        SimCanNode node("CAN1");
        const std::vector<VTSCanMessage> frames = {
            CanMessage(0x100).Bytes({1}),
            CanMessage(0x101).Bytes({2}),
            CanMessage(0x200).Bytes({3}),
            CanMessage(0x1000100).Extended().Bytes({4}),
            CanMessage(0x1000200).Extended().Bytes({5}),
            // The last one passes every filter of the table: its arrival
            // tells that the others were decided.
            CanMessage(0x200).Bytes({6}),
        };
        ASSERT_EQ(node.Send(frames), 0);
        std::set<std::uint32_t> expected = c.passed;
        // When 0x200 passes, the marker frame arrives as a second 0x200, which the set counts
        // once, so one more frame is awaited.
        const bool lastPasses = c.passed.count(0x200) != 0;
        ASSERT_TRUE(lastPasses || c.code == 0x100) << "the table's marker frame must pass";
        if (lastPasses) ASSERT_TRUE(got->WaitForFrames(c.passed.size() + 1));
        else ASSERT_TRUE(got->WaitForFrames(c.passed.size()));
        // Every frame not delivered must be counted by the simulator as filtered.
        EXPECT_EQ(CanSim().CanStats("CAN2").rxFiltered, frames.size() - got->FrameCount());
        Stop();
        std::set<std::uint32_t> passed;
        for (const CanFrame& f : got->Frames()) passed.insert(f.id);
        EXPECT_EQ(passed, expected);
    }
}

// Each reader type gets what its type promises: the never-skipping reader
// everything in order; the others a part, in order and never twice; the
// sampling reader ends on the newest sample.
TEST_F(CanCapture, EachReaderTypeSeesWhatItsTypePromises)
{
    // Five collectors, one of each reader type, read the same output.
    auto* mon = Make("VtCanMonitoring", "mon", {{"channel", "CAN2"}});
    const int types[] = {ORDA::FifoReader, ORDA::NeverSkippingReader, ORDA::LastOrNextReader, ORDA::Wait4NextReader,
                         ORDA::SamplingReader};
    std::vector<CanCollector*> readers;
    for (int type : types) {
        readers.push_back(Collector("reader" + std::to_string(type), type));
        ASSERT_TRUE(Connect(mon, "oCAN", readers.back(), "iCAN"));
    }
    Start();
    ASSERT_TRUE(WaitForBirth(mon));
    SimCanNode node("CAN1");
    constexpr int Count = 300;
    // Identifiers 0 to 299 rise with sending order, so a strictly increasing list shows that
    // frames stayed in order and none was repeated.
    for (int i = 0; i < Count; ++i) ASSERT_EQ(node.Send({CanMessage(static_cast<std::uint32_t>(i)).Bytes({1})}), 0);
    // readers[1] is the never-skipping reader, which must see all 300 frames.
    CanCollector* all = readers[1];
    ASSERT_TRUE(all->WaitForFrames(Count));
    ASSERT_TRUE(WaitUntil([&] {
        const auto f = readers[4]->Frames();
        return !f.empty() && f.back().id == Count - 1;
    })) << "the sampling reader ends on the newest sample";
    Stop();
    for (std::size_t r = 0; r < readers.size(); ++r) {
        SCOPED_TRACE(types[r]);
        const std::vector<CanFrame> frames = readers[r]->Frames();
        // Every reader type must stay in order without repeats; only the never-skipping one must
        // see all frames.
        for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_LT(frames[i - 1].id, frames[i].id);
        if (types[r] == ORDA::NeverSkippingReader) {
            ASSERT_EQ(frames.size(), static_cast<std::size_t>(Count));
            EXPECT_EQ(frames.back().id, static_cast<std::uint32_t>(Count - 1));
        }
    }
}

// More messages in one read than a sample holds are all written: in
// samples of at most 256 records, or one sample each; nothing is dropped
// and nothing is warned about.
TEST_F(CanCapture, EveryMessageOfALargeReadIsWritten)
{
    for (int count : {300, 10000})
        for (bool vectorized : {true, false}) {
            SCOPED_TRACE(std::to_string(count) + (vectorized ? " vectorized" : " per frame"));
            DropDiagram();
            ClearReports();
            // Polling every second: the burst waits in the queue and comes in
            // one read.
            auto [mon, got] =
                Capture({{"sampling_mode", 1}, {"sampling_period", 1000000}, {"vectorize_frames", vectorized}});
            Start();
            ASSERT_TRUE(WaitForBirth(mon));
            std::vector<VTSCanMessage> burst;
            for (int i = 0; i < count; ++i)
                burst.push_back(
                    CanMessage(static_cast<std::uint32_t>(i % 0x800)).Bytes({static_cast<std::uint8_t>(i)}));
            ASSERT_EQ(CanSim().VTSIM_CanInjectReceived("CAN2", static_cast<std::uint32_t>(count), burst.data()), 0);
            ASSERT_TRUE(got->WaitForFrames(static_cast<std::size_t>(count), std::chrono::seconds(60)));
            Stop();
            const std::vector<CanFrame> frames = got->Frames();
            ASSERT_EQ(frames.size(), static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(frames[static_cast<std::size_t>(i)].data[0], static_cast<std::uint8_t>(i));
            if (vectorized) {
                // Samples hold at most 256 records, so 300 frames need 2 samples and 10000 need
                // 40.
                EXPECT_EQ(got->Samples(), (count + 255) / 256);
                for (const CanFrame& f : frames) ASSERT_LE(f.vectorSize, 256);
                EXPECT_EQ(frames.front().vectorSize, 256);
            } else {
                EXPECT_EQ(got->Samples(), count);
            }
            EXPECT_EQ(CountReports("Too many messages"), 0);
            EXPECT_EQ(CanSim().CanStats("CAN2").rxOverflow, 0u);
        }
}

// A receive queue that overflows (the library's vendor code 128) is
// reported once, later overflows are counted, and the Death summary gives
// the total.
TEST_F(CanCapture, ReceiveQueueOverflowsAreReportedOnceAndCounted)
{
    auto [mon, got] = Capture({{"sampling_mode", 1}, {"sampling_period", 1000}});
    Start();
    ASSERT_TRUE(WaitForBirth(mon));
    // Paused, the polling thread does not read: the queue fills up.
    const auto capacity = static_cast<std::uint32_t>(CanSim().CanStats("CAN2").rxCapacity);
    ASSERT_GT(capacity, 0u);
    // Sending capacity + 10 messages overflows the queue by 10 in each round, 20 over both rounds.
    std::vector<VTSCanMessage> flood(capacity + 10, CanMessage(0x42).Bytes({1}));
    for (int round = 0; round < 2; ++round) {
        engine->Pause();
        // Flushing clock notifications makes sure the pause has reached the monitor before the
        // flood is injected.
        engine->Clock().FlushNotifications();
        const std::size_t before = got->FrameCount();
        ASSERT_EQ(CanSim().VTSIM_CanInjectReceived("CAN2", static_cast<std::uint32_t>(flood.size()), flood.data()), 0);
        engine->Resume();
        // After resuming, the capacity-many queued messages arrive on top of the earlier ones.
        ASSERT_TRUE(got->WaitForFrames(before + capacity));
        ASSERT_TRUE(WaitForReport("receive queue of channel CAN2 overflowed", ORDA::Warning));
    }
    EXPECT_EQ(CanSim().CanStats("CAN2").rxOverflow, 20u);
    Stop();
    EXPECT_EQ(CountReports("receive queue of channel CAN2 overflowed", ORDA::Warning), 2)
        << "the first, then one line with the count of the others at the end";
    EXPECT_TRUE(CountReports("2 receive queue overflows", ORDA::Info) == 1) << AllReports();
}

// A FIFO reader that cannot keep up misses samples: reported once, counted
// in the summary with the engine's own count.
TEST_F(CanCapture, SamplesAFifoReaderMissesAreReportedAndCounted)
{
    auto [mon, got] = Capture({}, ORDA::FifoReader);
    // Each sample held for 2000 µs lets the 200-frame burst outrun the FIFO reader.
    got->HoldEachSample(2000);
    Start();
    ASSERT_TRUE(WaitForBirth(mon));
    std::vector<VTSCanMessage> burst(200, CanMessage(0x10).Bytes({1}));
    ASSERT_EQ(CanSim().VTSIM_CanInjectReceived("CAN2", static_cast<std::uint32_t>(burst.size()), burst.data()), 0);
    ASSERT_TRUE(WaitForReport("missed a sample (FIFO overflow)", ORDA::Warning));
    // Waits until samples lost plus frames read account for the 200 sent.
    ASSERT_TRUE(WaitUntil([&] { return mon->Output("oCAN")->NbFIFOOverflows() + got->FrameCount() >= 200; }));
    const int missed = mon->Output("oCAN")->NbFIFOOverflows();
    EXPECT_GT(missed, 0);
    Stop();
    EXPECT_EQ(CountReports("missed a sample (FIFO overflow)", ORDA::Warning), 2)
        << "the first, then one line with the count of the others at the end";
    // The summary must quote the same count that the engine keeps for the output.
    EXPECT_EQ(CountReports(std::to_string(missed) + " samples lost by FIFO readers of oCAN", ORDA::Info), 1)
        << AllReports();
}

// Two channels of different time resolution (8 MHz and 1 GHz) captured at
// once convert each with its own: both see the bus's time of the frame.
TEST_F(CanCapture, ChannelsOfDifferentResolutionsConvertEachWithItsOwn)
{
    // Both capture channels share bus b with the sender, one at 8 MHz and one at 1 GHz resolution.
    UseTopology(R"({"can": {"channels": [
        {"id": "TX", "interface": "VT6104A", "serial": "1", "bus": "b"},
        {"id": "SLOW", "interface": "VT6104A", "serial": "1", "bus": "b", "timeResolution": 8000000},
        {"id": "FAST", "interface": "VT6104A", "serial": "1", "bus": "b", "timeResolution": 1000000000}]}})");
    // ts_behavior 1 stamps frames in bus time, so both captures can be checked against the same
    // bus clock.
    auto* slow = Make("VtCanMonitoring", "slow", {{"channel", "SLOW"}, {"ts_behavior", 1}});
    auto* fast = Make("VtCanMonitoring", "fast", {{"channel", "FAST"}, {"ts_behavior", 1}});
    auto* slowGot = Collector("slowGot");
    auto* fastGot = Collector("fastGot");
    ASSERT_TRUE(Connect(slow, "oCAN", slowGot, "iCAN"));
    ASSERT_TRUE(Connect(fast, "oCAN", fastGot, "iCAN"));
    Start();
    ASSERT_TRUE(WaitForBirth(slow) && WaitForBirth(fast));
    SimCanNode node("TX");
    const std::int64_t before = BusMicroseconds();
    ASSERT_EQ(node.Send({CanMessage(0x5).Bytes({9})}), 0);
    const std::int64_t after = BusMicroseconds();
    ASSERT_TRUE(slowGot->WaitForFrames(1) && fastGot->WaitForFrames(1));
    for (CanCollector* got : {slowGot, fastGot}) {
        const CanFrame f = got->Frames()[0];
        // Each timestamp must fall within 1 µs of the bus times read around the send.
        EXPECT_GE(f.ts, before - 1);
        EXPECT_LE(f.ts, after + 1);
    }
}

}  // namespace

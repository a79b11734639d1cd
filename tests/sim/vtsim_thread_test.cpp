// Receive notification and timed replay: both involve the simulator's own
// threads or threads of the caller.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vtsim_test_support.h"

using namespace vtsim_test;

namespace {

// Every timestamp, offset and lateness below is a multiple of this, so 45 * kMs is 45,000,000
// ticks, or 45 ms.
constexpr uint64_t kMs = 1000000;  // ticks at the default resolution of 1 GHz

using CanNotify = CanSimTest;

// A waiter thread waits on the event, clears it, then drains up to 8 frames, while the main thread
// sends one frame per round and waits for it to be read before sending the next; any notification
// lost between the waiter's read and its next wait shows up as a timeout.
TEST_F(CanNotify, WaiterThatTestsAndClearsTheFlagNeverMissesANotification)
{
    const VTTCanHandle tx = Open("CAN1");
    const VTTCanHandle rx = Open("CAN2");
    EventHandle event;
    VTEventHandleInit(&event);
    ASSERT_EQ(VTCAN_SetEventNotification(rx, &event, 1), 0);

    constexpr int kRounds = 500;
    std::atomic<int> received{0};
    std::atomic<int> timeouts{0};
    std::thread waiter([&] {
        // The loop ends once kRounds frames have been counted, so the join below returns only
        // after the last frame is read or a wait failed.
        while (received.load() < kRounds) {
            // A failed wait is taken as a missed notification: the thread records it and ends, and
            // the sender loop and its WaitUntil stop on timeouts > 0 instead of waiting for frames
            // that will not be read.
            if (!VTEventHandleWaitAndClear(&event, 10000000)) {
                ++timeouts;
                return;
            }
            VTSCanMessage out[8];
            // count goes in as the capacity of out and comes back as the number of frames read,
            // which is what gets added to received.
            uint32_t count = 8;
            if (VTCAN_ReadReceiveQueue(rx, &count, out) != 0) return;
            received += static_cast<int>(count);
        }
    });
    // One frame at a time, each sent only once the previous one is read: the
    // notification then races with the waiter's read-then-wait.
    for (int i = 0; i < kRounds && timeouts.load() == 0; ++i) {
        // Masking with 0x7FF keeps the identifier within 11 bits; with 500 rounds it is simply i.
        const VTSCanMessage m = CanMessage(static_cast<uint32_t>(i & 0x7FF), 1);
        ASSERT_EQ(VTCAN_TransmitMessages(tx, 1, &m), 0);
        // received > i means frame i, the (i+1)th frame, has been read, so the next frame is only
        // sent after it.
        ASSERT_TRUE(WaitUntil([&] { return received.load() > i || timeouts.load() > 0; }));
    }
    waiter.join();
    EXPECT_EQ(timeouts.load(), 0);
    EXPECT_EQ(received.load(), kRounds);
    // Notification is switched off before the event is destroyed, so the channel is not left
    // registered with a destroyed event.
    ASSERT_EQ(VTCAN_SetEventNotification(rx, nullptr, 1), 0);
    VTEventHandleDestroy(&event);
}

// The frame is already queued on CAN2 before notification is registered, so registration alone
// must set the event; nothing else arrives afterwards, which is why the second wait fails.
TEST_F(CanNotify, MessagesWaitingBeforeRegistrationAreAnnounced)
{
    const VTTCanHandle tx = Open("CAN1");
    const VTTCanHandle rx = Open("CAN2");
    const VTSCanMessage m = CanMessage(0x42, 1);
    ASSERT_EQ(VTCAN_TransmitMessages(tx, 1, &m), 0);
    EventHandle event;
    VTEventHandleInit(&event);
    ASSERT_EQ(VTCAN_SetEventNotification(rx, &event, 1), 0);
    EXPECT_TRUE(VTEventHandleWaitAndClear(&event, 1000));
    EXPECT_FALSE(VTEventHandleWaitAndClear(&event, 1000)) << "the flag is cleared by the waiter";
    ASSERT_EQ(VTCAN_SetEventNotification(rx, nullptr, 1), 0);
    VTEventHandleDestroy(&event);
}

// Builds replay byte streams from records laid out by VTCAN_ReplayInitHeader and reads back the
// replay status of a channel.
class CanReplay : public CanSimTest {
protected:
    // Appends one replay record for a frame at timestamp ts (ticks).
    static void AddRecord(std::vector<uint8_t>* stream, uint64_t ts, uint32_t id, uint16_t dlc, uint32_t flags = 0)
    {
        // Zeroed and 8-byte aligned so it can be viewed as a VTSCanReplayData; the init call
        // reports the real record length in size.
        alignas(8) uint8_t record[128] = {};
        uint32_t size = 0;
        ASSERT_EQ(VTCAN_ReplayInitHeader(reinterpret_cast<VTSCanReplayData*>(record), false, dlc, &size), 0);
        // The header is edited in a local copy and copied back, so fields are never written
        // through the cast byte pointer.
        VTSCanReplayData head;
        std::memcpy(&head, record, sizeof head);
        head.tHeader.ui64Timestamp = ts;
        head.tMsgHeader.tMessageType = VTCAN_MESSAGE_TYPE_DATA;
        head.tMsgHeader.ulCanId = id;
        head.tMsgHeader.tMsgFormat = VTCAN_IDENTIFIER_TYPE_STD;
        head.tMsgHeader.ulFlags = flags;
        std::memcpy(record, &head, sizeof head);
        // Payload bytes run from offset 56 to the record's end and hold id + i truncated to a
        // byte; for id 0x101 the first data byte is 0x01, which the tests check as ucData[0].
        for (uint32_t i = 0; i < size - 56; ++i) record[56 + i] = static_cast<uint8_t>(id + i);
        // Only size bytes are appended, not the whole 128-byte scratch buffer.
        stream->insert(stream->end(), record, record + size);
    }

    static void AddEnd(std::vector<uint8_t>* stream)
    {
        alignas(8) uint8_t record[64];
        uint32_t size = 0;
        // true asks for an end-of-stream record; it carries no frame and moves the replay state to
        // END once reached.
        ASSERT_EQ(VTCAN_ReplayInitHeader(reinterpret_cast<VTSCanReplayData*>(record), true, 0, &size), 0);
        stream->insert(stream->end(), record, record + size);
    }

    // Uses EXPECT rather than ASSERT so it can return a value and be called inside WaitUntil
    // lambdas.
    static VTSCanReplayStatusInfo Status(VTTCanHandle h)
    {
        VTSCanReplayStatusInfo info{};
        EXPECT_EQ(VTCAN_GetReplayStateInfo(h, &info), 0);
        return info;
    }

    // bytes goes in as the length offered and comes back as the number accepted, which can be
    // smaller than data.size().
    static uint32_t StreamAll(VTTCanHandle h, const std::vector<uint8_t>& data)
    {
        uint32_t bytes = static_cast<uint32_t>(data.size());
        EXPECT_EQ(VTCAN_ReplayStreamData(h, &bytes, data.data()), 0);
        return bytes;
    }
};

TEST_F(CanReplay, FramesAppearAtStartPlusTheirOffsetInOrderThenTheStreamEnds)
{
    const VTTCanHandle replay = Open("CAN3", false, 64, true, true);
    const VTTCanHandle rx = Open("CAN4");
    const VTTCanHandle otherBus = Open("CAN1");
    // No start time has been set yet, so the replay state is still UNKNOWN.
    EXPECT_EQ(Status(replay).tReplayState, VTCAN_REPLAY_STATE_UNKNOWN);

    const uint64_t first = 5000 * kMs;  // timestamps of the recording
    // Two records share the 20 ms offset, so records due at the same moment must still come out in
    // stream order.
    const uint64_t offsets[] = {0, 10 * kMs, 20 * kMs, 20 * kMs, 45 * kMs};
    std::vector<uint8_t> stream;
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        AddRecord(&stream, first + offsets[i], static_cast<uint32_t>(0x100 + i), static_cast<uint16_t>(i + 1));
    AddEnd(&stream);
    ASSERT_EQ(StreamAll(replay, stream), stream.size());

    // Starting 200 ms ahead of the channel clock leaves the replay SCHEDULED right after the call,
    // as checked below.
    const uint64_t start = Now(replay) + 200 * kMs;
    // first is the recording timestamp mapped onto start, so a record due at first + 45 ms is due
    // on the bus at start + 45 ms.
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, start, first, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    EXPECT_EQ(Status(replay).tReplayState, VTCAN_REPLAY_STATE_SCHEDULED);
    ASSERT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTCAN_REPLAY_STATE_END; }));
    // Taken after END, so every received timestamp must be at or before it.
    const uint64_t readAt = Now(rx);

    const auto got = Read(rx);
    std::vector<VTSCanMessage> sent(16);
    uint32_t sentCount = 16;
    ASSERT_EQ(VTSIM_CanReadTransmitted("CAN3", &sentCount, sent.data()), 0);
    ASSERT_EQ(got.size(), std::size(offsets));
    ASSERT_EQ(sentCount, got.size());
    uint64_t late = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].ulCanIdentifier, 0x100 + i);
        EXPECT_EQ(got[i].usDLC, i + 1);
        EXPECT_EQ(got[i].ucData[0], static_cast<uint8_t>(0x100 + i));
        // Lateness of frame i: its receive time minus start + offsets[i]; a negative value would
        // mean it went out early.
        const int64_t error = static_cast<int64_t>(got[i].ui64Timestamp) - static_cast<int64_t>(start + offsets[i]);
        EXPECT_GE(error, 0) << "never delivered ahead of its time: " << i;
        // Counts frames more than 1 ms late, the same 1 ms tolerance the simulator reports as
        // lateToleranceNs.
        late += error > static_cast<int64_t>(kMs) ? 1 : 0;
        // The receiver sees the time the frame went on the bus, not its due time.
        EXPECT_EQ(got[i].ui64Timestamp, sent[i].ui64Timestamp) << i;
        if (i > 0) {
            // Strictly increasing, even for the two frames both due at start + 20 ms.
            EXPECT_GT(got[i].ui64Timestamp, got[i - 1].ui64Timestamp);
        }
        EXPECT_LE(got[i].ui64Timestamp, readAt);
    }
    // The channel opened as otherBus receives none of the replayed frames.
    EXPECT_TRUE(Read(otherBus).empty());
    VTSIMReplayTiming timing{};
    ASSERT_EQ(VTSIM_CanGetReplayTiming("CAN3", &timing), 0);
    EXPECT_EQ(timing.lateDeliveries, late) << "a frame more than 1 ms late is reported late";
    EXPECT_EQ(timing.lateArrivals, 0u);
    EXPECT_EQ(timing.sentFrames, got.size());
    const VTSCanReplayStatusInfo info = Status(replay);
    // The first spare word of the status record holds the late-delivery count.
    EXPECT_EQ(info.Reserved[0], late);
    EXPECT_EQ(info.ui64SentFrames, std::size(offsets));
    EXPECT_EQ(info.ui64Dropped, 0u);
    // The status timestamp is the bus time of the last frame sent.
    EXPECT_EQ(info.ui64Timestamp, got.back().ui64Timestamp);
    EXPECT_EQ(info.ulValidInfoFlags, VTBUSAPI_REPLAY_INFO_ALL | VTBUSAPI_REPLAY_INFO_TIMING);
}

// Records streamed after their due time go out at once, carry the time they
// really went on the bus, and are counted as late arrivals and late
// deliveries; the status record carries the counts in its spare words.
TEST_F(CanReplay, LateRecordsCarryTheirRealTimeAndAreCountedLate)
{
    const VTTCanHandle replay = Open("CAN3", false, 64, true);
    const VTTCanHandle rx = Open("CAN4");
    const uint64_t first = 0;
    // The replay started 50 ms ago, so records due at start + 0, 1 and 2 ms are already overdue
    // when streamed.
    const uint64_t start = Now(replay) - 50 * kMs;  // the replay began 50 ms ago
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, start, first, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 3; ++i) AddRecord(&stream, first + i * kMs, 0x10 + i, 8);
    AddEnd(&stream);
    // Recorded before streaming, so every real send time must be at or after it.
    const uint64_t streamedAt = Now(replay);
    ASSERT_EQ(StreamAll(replay, stream), stream.size());
    ASSERT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTCAN_REPLAY_STATE_END; }));

    const auto got = Read(rx);
    ASSERT_EQ(got.size(), 3u);
    for (const auto& m : got) EXPECT_GE(m.ui64Timestamp, streamedAt) << "the real time, not the due time";
    VTSIMReplayTiming timing{};
    ASSERT_EQ(VTSIM_CanGetReplayTiming("CAN3", &timing), 0);
    EXPECT_EQ(timing.sentFrames, 3u);
    EXPECT_EQ(timing.lateArrivals, 3u);
    EXPECT_EQ(timing.lateDeliveries, 3u);
    // Record 2 is due at start + 2 ms, at least 48 ms before streaming, so the worst lateness is
    // at least 48 ms and the total at least 3 * 48 ms (the real lower bound is 50 + 49 + 48 ms).
    EXPECT_GE(timing.maxLatenessNs, 48 * kMs);
    EXPECT_GE(timing.totalLatenessNs, 3 * 48 * kMs);
    EXPECT_EQ(timing.lateToleranceNs, kMs);
    const VTSCanReplayStatusInfo info = Status(replay);
    EXPECT_EQ(info.ui64SentFrames, 3u);
    EXPECT_EQ(info.ui64Timestamp, got.back().ui64Timestamp);
    EXPECT_EQ(info.Reserved[0], 3u);
    // The second spare word holds the late-arrival count.
    EXPECT_EQ(info.Reserved[1], 3u);
    // The third spare word is the worst lateness divided by 1000, in microseconds at the default 1
    // GHz resolution.
    EXPECT_EQ(info.Reserved[2], timing.maxLatenessNs / 1000);
    EXPECT_EQ(VTSIM_CanGetReplayTiming("CAN4", &timing), VTCAN_ERR_NOT_A_REPLAY_CHANNEL);
    EXPECT_EQ(VTSIM_CanGetReplayTiming("CAN3", nullptr), VTCAN_ERR_INVALID_PARAMETER);
}

// The stream, the status and the scheduler on one replay channel from
// three threads: every record arrives once, in order, and the counts agree.
TEST_F(CanReplay, StreamingStatusAndSchedulerOnOneChannelFromThreeThreads)
{
    const VTTCanHandle replay = Open("CAN3", false, 64, true, true);
    // A 65536-frame receive queue so none of the 3000 frames can overflow.
    const VTTCanHandle rx = Open("CAN4", false, 65536);
    constexpr uint32_t kRecords = 3000;
    std::vector<uint8_t> stream;
    // Records 10,000 ticks apart, 10 microseconds at 1 GHz, so the 3000 records span 30 ms.
    for (uint32_t i = 0; i < kRecords; ++i) AddRecord(&stream, i * 10000, i & 0x7FF, 8);  // 100,000 records/s
    AddEnd(&stream);
    const uint64_t start = Now(replay) + 20 * kMs;
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, start, 0, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    std::atomic<bool> done{false};
    // Polls the status concurrently with the streaming below and the simulator's scheduler until
    // END is reached.
    std::thread status([&] {
        while (!done) {
            VTSCanReplayStatusInfo info{};
            EXPECT_EQ(VTCAN_GetReplayStateInfo(replay, &info), 0);
            EXPECT_LE(info.ui64SentFrames, kRecords);
        }
    });
    std::size_t pos = 0;
    while (pos < stream.size()) {
        // Chunks of at most 4096 bytes; pos advances by what was accepted, so any part the channel
        // refuses is offered again on the next pass.
        uint32_t bytes = static_cast<uint32_t>(std::min<std::size_t>(stream.size() - pos, 4096));
        ASSERT_EQ(VTCAN_ReplayStreamData(replay, &bytes, stream.data() + pos), 0);
        pos += bytes;
    }
    EXPECT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTCAN_REPLAY_STATE_END; }));
    // Set only after END, so the status thread polls through the whole replay before being joined.
    done = true;
    status.join();
    const auto got = Read(rx, 65536);
    ASSERT_EQ(got.size(), kRecords);
    uint64_t late = 0;
    for (uint32_t i = 0; i < kRecords; ++i) {
        ASSERT_EQ(got[i].ulCanIdentifier, i & 0x7FF) << i;
        const uint64_t due = start + i * 10000;
        // ASSERT_GE first guarantees the unsigned subtraction below cannot wrap.
        ASSERT_GE(got[i].ui64Timestamp, due) << i;
        // Same 1 ms tolerance as the simulator's late-delivery count.
        late += got[i].ui64Timestamp - due > kMs ? 1 : 0;
    }
    VTSIMReplayTiming timing{};
    ASSERT_EQ(VTSIM_CanGetReplayTiming("CAN3", &timing), 0);
    EXPECT_EQ(timing.sentFrames, kRecords);
    EXPECT_EQ(timing.lateDeliveries, late);
}

TEST_F(CanReplay, StartOptionsAndStopTime)
{
    const VTTCanHandle replay = Open("CAN3", false, 64, true);
    const VTTCanHandle rx = Open("CAN4");
    const uint64_t first = 1000 * kMs;
    std::vector<uint8_t> stream;
    AddRecord(&stream, first, 0x1, 1);
    AddRecord(&stream, first + 30 * kMs, 0x2, 1);
    AddRecord(&stream, first + 5000 * kMs, 0x3, 1);  // after the stop time
    // Due 1 ms before first, ahead of the window that starts at first, so it is dropped rather
    // than sent.
    AddRecord(&stream, first - kMs, 0x4, 1);         // before the replay window: dropped, in order
    ASSERT_EQ(StreamAll(replay, stream), stream.size());

    // The offset alone schedules nothing.
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, 0, first, VTCAN_REPLAY_OPTION_APPLY_OFFSET_ONLY, 0), 0);
    EXPECT_EQ(Status(replay).tReplayState, VTCAN_REPLAY_STATE_UNKNOWN);

    const uint64_t start = Now(replay) + 50 * kMs;
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, start, first, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    // The stop time falls after record 0x2 (start + 30 ms) and before record 0x3 (start + 5000
    // ms).
    ASSERT_EQ(VTCAN_SetReplayStopTime(replay, start + 300 * kMs), 0);
    ASSERT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTCAN_REPLAY_STATE_STARTED; }));
    // A second plain start while the replay runs is refused; FORCE_APPLY on the next call is
    // accepted.
    EXPECT_EQ(VTCAN_SetReplayStartTime(replay, start, first, VTCAN_REPLAY_OPTION_NONE, 0),
              VTCAN_ERR_REPLAY_ALREADY_STARTED);
    EXPECT_EQ(VTCAN_SetReplayStartTime(replay, start, first, VTCAN_REPLAY_OPTION_FORCE_APPLY, 0), 0);

    ASSERT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTCAN_REPLAY_STATE_STOP; }));
    EXPECT_EQ(ReadIds(rx), (std::vector<uint32_t>{0x1, 0x2}));
    const VTSCanReplayStatusInfo info = Status(replay);
    EXPECT_EQ(info.ui64SentFrames, 2u);
    // The two drops are record 0x3, due after the stop time, and record 0x4, due before the
    // window.
    EXPECT_EQ(info.ui64Dropped, 2u);
    // STOP is not reached before the stop time on the channel clock.
    EXPECT_GE(Now(replay), start + 300 * kMs);

    // A stopped replay takes data and discards it.
    EXPECT_EQ(StreamAll(replay, stream), stream.size());
    // The four records streamed again are all dropped, so 2 + 4 = 6.
    EXPECT_EQ(Status(replay).ui64Dropped, 6u);
}

// A scheduler that wakes only after the stop time (a loaded machine) still
// sends what was due before it, late, and drops only what was due after.
TEST_F(CanReplay, AStopTimeAlreadyPassedStillSendsWhatWasDueBeforeIt)
{
    const VTTCanHandle replay = Open("CAN3", false, 64, true);
    const VTTCanHandle rx = Open("CAN4");
    const uint64_t first = 1000 * kMs;
    std::vector<uint8_t> stream;
    AddRecord(&stream, first, 0x1, 1);
    AddRecord(&stream, first + 30 * kMs, 0x2, 1);
    AddRecord(&stream, first + 60 * kMs, 0x3, 1);  // due after the stop time
    AddEnd(&stream);
    ASSERT_EQ(StreamAll(replay, stream), stream.size());

    // start is 200 ms in the past and the stop time 150 ms in the past; records due at start and
    // start + 30 ms fall before the stop, the one at start + 60 ms after it.
    const uint64_t start = Now(replay) - 200 * kMs;
    // Here the stop time is set before the start time.
    ASSERT_EQ(VTCAN_SetReplayStopTime(replay, start + 50 * kMs), 0);
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, start, first, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTCAN_REPLAY_STATE_STOP; }));
    EXPECT_EQ(ReadIds(rx), (std::vector<uint32_t>{0x1, 0x2}));
    EXPECT_EQ(Status(replay).ui64SentFrames, 2u);
    // An end of stream is no frame: neither dropped with the held records
    // nor when a stopped replay discards what it is given.
    EXPECT_EQ(Status(replay).ui64Dropped, 1u);
    EXPECT_EQ(StreamAll(replay, stream), stream.size());
    // The three frame records streamed again are dropped and the end record is not counted: 1 + 3
    // = 4.
    EXPECT_EQ(Status(replay).ui64Dropped, 4u);
}

// A slow device: every record goes on the bus the configured delay after its
// due time, and the status record counts it late with its lateness.
TEST_F(CanReplay, ADelayedDeviceSendsLateAndSaysSo)
{
    // SLOW and PEER share bus "a", and SLOW delays each replayed frame by 5000 microseconds, 5 ms.
    ordavix_test::UseSimTopology(ordavix_test::WriteSimTopology("delayed_replay.json", R"({"can": {"channels": [
        {"id": "SLOW", "interface": "VT6104A", "serial": "1", "bus": "a", "replayDelayUs": 5000},
        {"id": "PEER", "interface": "VT6104A", "serial": "1", "bus": "a"}]}})"));
    ASSERT_EQ(VTSIM_CanReset(), 0);
    // The topology is taken by the reset above, so restoring the default here still lets this test
    // open SLOW and PEER.
    ordavix_test::UseDefaultSimTopology();
    const VTTCanHandle replay = Open("SLOW", false, 64, true);
    const VTTCanHandle rx = Open("PEER");
    const uint64_t first = 1000 * kMs;
    std::vector<uint8_t> stream;
    AddRecord(&stream, first, 0x1, 1);
    AddRecord(&stream, first + 10 * kMs, 0x2, 1);
    AddEnd(&stream);
    ASSERT_EQ(StreamAll(replay, stream), stream.size());
    const uint64_t start = Now(replay) + 20 * kMs;
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, start, first, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTCAN_REPLAY_STATE_END; }));
    const auto got = Read(rx);
    ASSERT_EQ(got.size(), 2u);
    // Due at start and start + 10 ms, plus the 5 ms delay, the frames cannot appear before start +
    // 5 ms and start + 15 ms.
    EXPECT_GE(got[0].ui64Timestamp, start + 5 * kMs);
    EXPECT_GE(got[1].ui64Timestamp, start + 15 * kMs);
    const VTSCanReplayStatusInfo info = Status(replay);
    EXPECT_EQ(info.ulValidInfoFlags & VTBUSAPI_REPLAY_INFO_TIMING, VTBUSAPI_REPLAY_INFO_TIMING);
    // Both frames are 5 ms late, beyond the 1 ms tolerance, so both count as late deliveries.
    EXPECT_EQ(info.Reserved[0], 2u);
    // The worst lateness in microseconds is at least the 5000-microsecond delay.
    EXPECT_GE(info.Reserved[2], 5000u);
}

TEST_F(CanReplay, FullBufferAcceptsAPrefixOfWholeRecords)
{
    const VTTCanHandle replay = Open("CAN1", false, 64, true);
    std::vector<uint8_t> stream;
    // 5000 records of 64 bytes each (classic DLC 8), all due at the same 7 ms timestamp.
    for (int i = 0; i < 5000; ++i) AddRecord(&stream, 7 * kMs, static_cast<uint32_t>(i & 0x7FF), 8);
    // 256 KiB is 262,144 bytes, exactly 4096 records of 64 bytes.
    const uint32_t capacity = 256 * 1024;

    uint32_t accepted = StreamAll(replay, stream);
    EXPECT_EQ(accepted, capacity) << "4096 records of 64 bytes fill the buffer";
    EXPECT_EQ(accepted % 64, 0u);
    std::vector<uint8_t> rest(stream.begin() + accepted, stream.end());
    // No start time is set, so nothing drains the full buffer and no byte of the rest is accepted.
    EXPECT_EQ(StreamAll(replay, rest), 0u);

    // An incomplete record at the end is left to the caller.
    ASSERT_EQ(VTSIM_CanReset(), 0);
    const VTTCanHandle again = Open("CAN1", false, 64, true);
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + 100);
    // 100 bytes hold one 64-byte record plus 36 bytes of the next; only the whole record is taken.
    EXPECT_EQ(StreamAll(again, cut), 64u);

    // Once the replay drains the buffer, the rest goes in.
    Open("CAN2", false, 65536);
    rest.assign(stream.begin(), stream.end());
    uint32_t total = StreamAll(again, rest);
    // A start time of 0 lies in the past, so every record, all due at first, is sent as soon as it
    // is read.
    ASSERT_EQ(VTCAN_SetReplayStartTime(again, 0, 7 * kMs, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    ASSERT_TRUE(WaitUntil([&] {
        std::vector<uint8_t> tail(rest.begin() + total, rest.end());
        // Each poll offers the part not yet accepted, so the stream goes in as the replay frees
        // buffer space.
        if (!tail.empty()) total += StreamAll(again, tail);
        return total == rest.size() && Status(again).ui64SentFrames == 5001;
    }));
    EXPECT_EQ(Stats("CAN2").rxQueued, 5001u);
}

TEST_F(CanReplay, MalformedRecordsAreRefusedOrCountedAsErrorData)
{
    const VTTCanHandle replay = Open("CAN3", false, 64, true);
    Open("CAN4");
    // Sixty-four zero bytes have a length field of 0, which is no record, so the whole call is
    // refused and nothing is consumed.
    std::vector<uint8_t> garbage(64, 0);  // length field 0: not a record
    uint32_t bytes = static_cast<uint32_t>(garbage.size());
    EXPECT_EQ(VTCAN_ReplayStreamData(replay, &bytes, garbage.data()), VTCAN_ERR_INVALID_REPLAY_RECORD);
    EXPECT_EQ(bytes, 0u);

    std::vector<uint8_t> stream;
    AddRecord(&stream, 0, 0x800, 1);                    // identifier beyond 11 bits
    AddRecord(&stream, 0, 0x10, 9, VTCAN_MSG_FLAG_FD);  // FD frame on a classic channel
    AddRecord(&stream, 0, 0x11, 2);
    AddEnd(&stream);
    // All three records are accepted into the buffer; the two bad ones are only found when the
    // replay reaches them.
    ASSERT_EQ(StreamAll(replay, stream), stream.size());
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, 0, 0, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTCAN_REPLAY_STATE_END; }));
    EXPECT_EQ(Status(replay).ui64ErrorData, 2u);
    // Only record 0x11 is valid; the 12-bit identifier and the FD frame count as error data
    // instead.
    EXPECT_EQ(Status(replay).ui64SentFrames, 1u);
}

TEST_F(CanReplay, FlushDropsPendingRecords)
{
    const VTTCanHandle replay = Open("CAN3", false, 64, true);
    std::vector<uint8_t> stream;
    AddRecord(&stream, 0, 0x1, 1);
    ASSERT_EQ(StreamAll(replay, stream), stream.size());
    // Due 10 s from now, so the record is still held in the buffer when the queue is flushed.
    ASSERT_EQ(VTCAN_SetReplayStartTime(replay, Now(replay) + 10000 * kMs, 0, VTCAN_REPLAY_OPTION_NONE, 0), 0);
    ASSERT_EQ(VTCAN_FlushTransmitQueue(replay), 0);
    const VTSCanReplayStatusInfo info = Status(replay);
    EXPECT_EQ(info.tReplayState, VTCAN_REPLAY_STATE_FLUSH);
    EXPECT_EQ(info.ui64Dropped, 1u);
    // Flushing empties the pending buffer as well as counting the record as dropped.
    EXPECT_EQ(Stats("CAN3").replayPendingBytes, 0u);
}

class EthReplay : public EthSimTest {
protected:
    // Builds one Ethernet replay record: a header from VTETH_ReplayInitHeader with its timestamp
    // set, followed by the frame bytes.
    static void AddRecord(std::vector<uint8_t>* stream, uint64_t ts, const RawFrame& frame)
    {
        std::vector<uint8_t> record(56 + frame.data.size());
        uint32_t size = 0;
        ASSERT_EQ(VTETH_ReplayInitHeader(reinterpret_cast<VTSEthReplayData*>(record.data()), false,
                                         static_cast<uint16_t>(frame.data.size()), &size),
                  0);
        VTSEthReplayData head;
        std::memcpy(&head, record.data(), sizeof head);
        head.tHeader.ui64Timestamp = ts;
        // The header part is written back as 48 bytes and the frame is placed directly after it at
        // offset 48; only size bytes, as reported by the init call, are appended.
        std::memcpy(record.data(), &head, 48);
        std::memcpy(record.data() + 48, frame.data.data(), frame.data.size());
        stream->insert(stream->end(), record.begin(), record.begin() + size);
    }

    static VTSEthReplayStatusInfo Status(VTTEthHandle h)
    {
        VTSEthReplayStatusInfo info{};
        EXPECT_EQ(VTETH_GetReplayStateInfo(h, &info), 0);
        return info;
    }
};

TEST_F(EthReplay, FramesAppearAtStartPlusTheirOffsetThenTheStreamEnds)
{
    const VTTEthHandle replay = Open("ETH3", true, true);
    const VTTEthHandle rx = Open("ETH4");
    const VTTEthHandle otherSegment = Open("ETH1");
    const uint64_t first = 777 * kMs;
    // Offsets 0, 15 and 40 ms for frames of 60, 61 and 1514 bytes.
    const uint64_t offsets[] = {0, 15 * kMs, 40 * kMs};
    const RawFrame frames[] = {EthernetFrame(60, 0x0800, false, 1), EthernetFrame(61, 0x86DD, false, 2),
                               EthernetFrame(1514, 0x0800, false, 3)};
    std::vector<uint8_t> stream;
    for (std::size_t i = 0; i < std::size(frames); ++i) AddRecord(&stream, first + offsets[i], frames[i]);
    uint8_t end[56];
    uint32_t endSize = 0;
    ASSERT_EQ(VTETH_ReplayInitHeader(reinterpret_cast<VTSEthReplayData*>(end), true, 0, &endSize), 0);
    stream.insert(stream.end(), end, end + endSize);

    uint32_t bytes = static_cast<uint32_t>(stream.size());
    ASSERT_EQ(VTETH_ReplayStreamData(replay, &bytes, stream.data()), 0);
    ASSERT_EQ(bytes, stream.size());
    const uint64_t start = Now(replay) + 100 * kMs;
    ASSERT_EQ(VTETH_SetReplayStartTime(replay, start, first, VTETH_REPLAY_OPTION_NONE, 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return Status(replay).tReplayState == VTETH_REPLAY_STATE_END; }));

    const auto got = Read(rx);
    ASSERT_EQ(got.size(), std::size(frames));
    uint64_t late = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Replayed frames arrive typed as Ethernet frames without FCS.
        EXPECT_EQ(got[i].header.tFrameType, VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS);
        EXPECT_EQ(got[i].data, frames[i].data) << i;
        const int64_t error =
            static_cast<int64_t>(got[i].header.ui64Timestamp) - static_cast<int64_t>(start + offsets[i]);
        EXPECT_GE(error, 0) << i;
        late += error > static_cast<int64_t>(kMs) ? 1 : 0;
    }
    EXPECT_TRUE(Read(otherSegment).empty());
    const VTSEthReplayStatusInfo info = Status(replay);
    EXPECT_EQ(info.ui64SentFrames, 3u);
    EXPECT_EQ(info.ui64Timestamp, got.back().header.ui64Timestamp);
    EXPECT_EQ(info.Reserved[0], late) << "a frame more than 1 ms late is reported late";
    // All records were streamed before the start time, so the late-arrival word is 0.
    EXPECT_EQ(info.Reserved[1], 0u);
}

TEST_F(EthReplay, LateFramesCarryTheirRealTimeAndAreCountedLate)
{
    const VTTEthHandle replay = Open("ETH3", true);
    const VTTEthHandle rx = Open("ETH4");
    // The replay began 20 ms ago, so both records, due at 0 and 1 ms after start, are late on
    // arrival and on delivery.
    ASSERT_EQ(VTETH_SetReplayStartTime(replay, Now(replay) - 20 * kMs, 0, VTETH_REPLAY_OPTION_NONE, 0), 0);
    std::vector<uint8_t> stream;
    AddRecord(&stream, 0, EthernetFrame(60, 0x0800, false, 1));
    AddRecord(&stream, kMs, EthernetFrame(60, 0x0800, false, 2));
    const uint64_t streamedAt = Now(replay);
    uint32_t bytes = static_cast<uint32_t>(stream.size());
    ASSERT_EQ(VTETH_ReplayStreamData(replay, &bytes, stream.data()), 0);
    // No end record is streamed, so completion is detected by the sent count rather than the END
    // state.
    ASSERT_TRUE(WaitUntil([&] { return Status(replay).ui64SentFrames == 2; }));
    for (const auto& f : Read(rx)) EXPECT_GE(f.header.ui64Timestamp, streamedAt);
    VTSIMReplayTiming timing{};
    ASSERT_EQ(VTSIM_EthGetReplayTiming("ETH3", &timing), 0);
    EXPECT_EQ(timing.lateArrivals, 2u);
    EXPECT_EQ(timing.lateDeliveries, 2u);
    EXPECT_EQ(Status(replay).Reserved[0], 2u);
}

}  // namespace

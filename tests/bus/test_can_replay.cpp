// The replay transmit buffer and replay timing on a simulated replay channel.
#include <cstring>
#include <vector>

#include "bus/vt_can_api_wrapper.h"
#include "bus_test_support.h"

namespace {

// Fixture for replay channels: ReplaySettings builds an FD replay wrapper, and the two frame
// builders give records of known size and content for the buffer arithmetic below.
class CanReplay : public BusTest {
protected:
    static VtCanApiWrapperSettings ReplaySettings(const char* channel)
    {
        // The positional arguments follow the Settings helper of the wrapper tests: FD on, 500000
        // arbitration rate, 2000000 data rate, and the final true makes the channel a replay
        // channel.
        return VtCanApiWrapperSettings("127.0.0.1", channel, true, 500000, 2000000, false, true);
    }
    static ORDACANFrame Classic(std::uint32_t id, ORDATimestamp ts)
    {
        ORDACANFrame f{};
        f.SetStandardId(id);
        f.SetDataLength(8);
        // Each byte is id + i cut to eight bits, so a received frame can be matched to its sender
        // by content; FramesAppearAtTheirReplayTimes checks data[1] against id + 1.
        for (int i = 0; i < 8; ++i) f.data[i] = static_cast<std::uint8_t>(id + i);
        f.ts = ts;
        return f;
    }
    static ORDACANFDFrame Fd(std::uint32_t id)
    {
        // The frame is value-initialised, so all 64 payload bytes are zero; with the 56-byte head
        // this gives the 120-byte record the buffer counts below rely on.
        ORDACANFDFrame f{};
        f.SetExtendedId(id);
        f.SetDataLength(64);
        return f;
    }
};

TEST_F(CanReplay, RecordsAreLaidOutForTheLibrary)
{
    VtCanApiWrapper w(ReplaySettings("CAN3"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    ORDACANUniFrame uni;
    uni.Reset();
    uni.SetExtendedId(0x1234);
    uni.SetFD(true);
    uni.SetFlag<ORDACANUniFrame::Flag_BRS>(true);
    uni.SetDataLength(12);
    uni.data[11] = 0x42;
    uni.ts = 250;
    ASSERT_EQ(w.CopyFrame2(uni).errorCode, 0);
    // Worked size: 56 bytes of head plus 12 data bytes rounded up to 16 gives 72; by the same rule
    // a classic 8-byte frame takes 64 and a 64-byte FD frame 120.
    ASSERT_EQ(w.GetTxBufferSize(), 72u);  // 56-byte head, 12 bytes padded to 16
    // Read back the record in place through a second header call's view.
    VTSCanReplayData* next = w.InsertMessageHeader(false, 0);
    ASSERT_NE(next, nullptr);
    // InsertMessageHeader(false, 0) hands back where the next head would go, which is the end of
    // the used bytes; stepping back 72 reaches the start of the only record.
    const auto* first = reinterpret_cast<const VTSCanReplayData*>(reinterpret_cast<const std::uint8_t*>(next) - 72);
    EXPECT_EQ(first->tMsgHeader.ulCanId, 0x1234u);
    EXPECT_EQ(first->tMsgHeader.tMsgFormat, VTCAN_IDENTIFIER_TYPE_XTD);
    EXPECT_EQ(first->tMsgHeader.ulFlags, 3u);
    // DLC code 9 is the CAN FD code for 12 data bytes, so the head stores the code, not the byte
    // count.
    EXPECT_EQ(first->tMsgHeader.usDLC, 9);
    EXPECT_EQ(first->tMsgHeader.tMessageType, VTCAN_MESSAGE_TYPE_DATA);
    // The frame timestamp is stored scaled by the wrapper's conversion coefficient, here 250 times
    // it.
    EXPECT_EQ(first->tHeader.ui64Timestamp, 250u * w.GetTimeConvCoefficient());
    // The payload sits right after the 56-byte head, so data[11] lands at byte 67 of the record.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(first)[56 + 11], 0x42);
}

// Four records of different frame types are laid end to end; the test walks them in order and
// checks the identifier, format and flags of each.
TEST_F(CanReplay, EveryRecordTypeGivesItsIdentifierFormatAndFlags)
{
    VtCanApiWrapper w(ReplaySettings("CAN3"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    ORDACANFrame extended = Classic(0, 0);
    extended.SetExtendedId(0x1ABCDEF);
    ORDACANUniFrame uni;
    uni.Reset();
    uni.SetStandardId(0x123);
    uni.SetFD(false);
    uni.SetDataLength(2);
    ASSERT_EQ(w.CopyFrame2(Classic(0x7FF, 0)).errorCode, 0);
    ASSERT_EQ(w.CopyFrame2(extended).errorCode, 0);
    ASSERT_EQ(w.CopyFrame2(Fd(0x1ABCDEF)).errorCode, 0);
    ASSERT_EQ(w.CopyFrame2(uni).errorCode, 0);
    struct Expected {
        std::uint32_t id;
        VTECanIdentifierType format;
        std::uint32_t flags;
    };
    // One entry per CopyFrame2 call above, in the same order; only the FD record carries flags,
    // since the universal frame was marked as not FD.
    const Expected expected[] = {{0x7FF, VTCAN_IDENTIFIER_TYPE_STD, 0},
                                 {0x1ABCDEF, VTCAN_IDENTIFIER_TYPE_XTD, 0},
                                 {0x1ABCDEF, VTCAN_IDENTIFIER_TYPE_XTD, VTCAN_MSG_FLAG_FD | VTCAN_MSG_FLAG_BRS},
                                 {0x123, VTCAN_IDENTIFIER_TYPE_STD, 0}};
    const std::uint32_t used = w.GetTxBufferSize();
    // The buffer start is the next-head pointer minus the used byte count, the same step back as
    // in the previous test.
    const std::uint8_t* at = reinterpret_cast<const std::uint8_t*>(w.InsertMessageHeader(false, 0)) - used;
    for (const Expected& e : expected) {
        VTSCanReplayData record;
        // Copying out avoids reading a struct through a possibly misaligned pointer into the byte
        // buffer.
        std::memcpy(&record, at, sizeof record);
        EXPECT_EQ(record.tMsgHeader.ulCanId, e.id);
        EXPECT_EQ(record.tMsgHeader.tMsgFormat, e.format) << std::hex << e.id;
        EXPECT_EQ(record.tMsgHeader.ulFlags, e.flags) << std::hex << e.id;
        // Stepping by reserved2 + 8 treats that field plus eight as the record's whole length; a
        // wrong length would throw every later record out of place and fail its checks.
        at += record.tHeader.reserved2 + 8;
    }
}

// With fewer than 64 bytes free the buffer streams before it writes a head;
// a record larger than the free room streams before it is placed.
TEST_F(CanReplay, SixtyFourByteRule)
{
    VtCanApiWrapper w(ReplaySettings("CAN3"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    // The buffer holds 65536 bytes: 546 FD records of 120 bytes use 65520 and leave 16, below the
    // 64 the rule asks for.
    for (int i = 0; i < 546; ++i) ASSERT_EQ(w.CopyFrame2(Fd(0x100)).errorCode, 0);
    ASSERT_EQ(w.GetTxBufferSize(), 546u * 120);  // 16 bytes free
    // Nothing has streamed yet: filling the buffer alone does not push.
    EXPECT_EQ(sim().CanStats("CAN3").replayPendingBytes, 0u);
    ASSERT_EQ(w.CopyFrame2(Classic(0x1, 0)).errorCode, 0);
    // The classic frame found only 16 bytes free, so all 65520 bytes streamed first and the buffer
    // then holds just the new 64-byte record.
    EXPECT_EQ(sim().CanStats("CAN3").replayPendingBytes, 546u * 120);
    EXPECT_EQ(w.GetTxBufferSize(), 64u);

    // Push the lone classic record out so the next fill starts from an empty buffer.
    ASSERT_EQ(w.TransmitMessagesPushing(false).errorCode, 0);
    // 1023 classic records of 64 bytes use 65472 of the 65536 bytes.
    for (int i = 0; i < 1023; ++i) ASSERT_EQ(w.CopyFrame2(Classic(0x2, 0)).errorCode, 0);
    ASSERT_EQ(w.GetTxBufferSize(), 65536u - 64);  // room for a head, not for an FD record
    const auto pending = sim().CanStats("CAN3").replayPendingBytes;
    ASSERT_EQ(w.CopyFrame2(Fd(0x3)).errorCode, 0);
    // Because the 120-byte FD record did not fit the 64 free bytes, the whole 65472 bytes streamed
    // before it was placed, leaving only the FD record in the buffer.
    EXPECT_EQ(sim().CanStats("CAN3").replayPendingBytes, pending + 65536 - 64);
    EXPECT_EQ(w.GetTxBufferSize(), 120u);
    // The channel took everything offered, so nothing is held back and transmission stays allowed.
    EXPECT_TRUE(w.IsTransmitFramesAllowed());
}

TEST_F(CanReplay, PartialAcceptanceKeepsTheTail)
{
    // R1 keeps only 256 bytes of replay data on the device, room for four classic records; R2
    // shares bus b with it.
    UseTopology(R"({"can": {"channels": [
        {"id": "R1", "interface": "VT6104A", "serial": "1", "bus": "b", "replayBufferSize": 256},
        {"id": "R2", "interface": "VT6104A", "serial": "1", "bus": "b"}]}})");
    VtCanApiWrapper w(ReplaySettings("R1"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(w.CopyFrame2(Classic(0x10 + i, i * 10)).errorCode, 0);
    // Six 64-byte records make 384 bytes; the device takes 256, so the wrapper keeps the last two
    // (128 bytes) and refuses new frames until they are taken.
    ASSERT_EQ(w.TransmitMessagesPushing(false).errorCode, 0);
    EXPECT_FALSE(w.IsTransmitFramesAllowed());
    EXPECT_EQ(w.GetTxBufferSize(), 128u);
    EXPECT_EQ(sim().CanStats("R1").replayPendingBytes, 256u);

    std::uint64_t now = 0;
    ASSERT_EQ(w.GetHardwareTime(&now).errorCode, 0);
    // Starting the replay lets the device send and free room; until then the kept tail could not
    // be accepted.
    ASSERT_EQ(w.SetReplayStartTime(now, 0).errorCode, 0);
    // The device drains as the replay runs; the tail, now at the front, follows.
    ASSERT_TRUE(WaitUntil([&] {
        // Each poll pushes again; the wrapper allows transmission once the kept tail has been
        // taken.
        EXPECT_EQ(w.TransmitMessagesPushing(false).errorCode, 0);
        return w.IsTransmitFramesAllowed();
    }));
    EXPECT_EQ(w.GetTxBufferSize(), 0u);
    // All six frames, including the two held back, reach the bus.
    ASSERT_TRUE(WaitUntil([&] { return sim().CanStats("R1").txFrames == 6; }));
}

// A replay channel that takes any prefix of what it is offered, also one
// ending inside a record: the wrapper keeps the rest of the record and
// offers it first next time, counts a record handed over only once all of
// it was taken, and every frame goes out whole, in order.
TEST_F(CanReplay, AnyPrefixTheChannelTakesKeepsTheRecordsWhole)
{
    // Each case sets how much of an offered block the simulated channel accepts per call: a fixed
    // 7 or 61 bytes, or a random amount from a seed.
    struct Case {
        const char* name;
        std::uint32_t mode, bytes, seed;
    };
    const Case cases[] = {
        {"7 bytes a call", VTSIM_REPLAY_ACCEPT_BYTES, 7, 0},
        {"61 bytes a call", VTSIM_REPLAY_ACCEPT_BYTES, 61, 0},
        {"random, seed 1", VTSIM_REPLAY_ACCEPT_RANDOM, 0, 1},
        {"random, seed 2", VTSIM_REPLAY_ACCEPT_RANDOM, 0, 2},
    };
    constexpr int Count = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a fresh simulator so acceptance settings and counters from the case
        // before do not carry over.
        ASSERT_TRUE(sim().ResetCan());
        // The last wrapper of the case before let the library go.
        ASSERT_EQ(LoadCanLibrary(), 0);
        // Set before any streaming, so every push of this case is cut at the chosen prefix.
        ASSERT_EQ(sim().VTSIM_CanSetReplayAcceptance("CAN3", c.mode, c.bytes, c.seed), 0);
        VtCanApiWrapper w(ReplaySettings("CAN3"));
        // Plain FD receiver on the same bus; its false last argument makes it a normal channel
        // rather than a replay one.
        VtCanApiWrapper rx(VtCanApiWrapperSettings("127.0.0.1", "CAN4", true, 500000, 2000000, false, false));
        ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
        ASSERT_EQ(rx.Initialize(nullptr).errorCode, 0);
        for (int i = 0; i < Count; ++i) {
            // Records of 64 to 120 bytes.
            ORDACANFDFrame f = Fd(0x100 + static_cast<std::uint32_t>(i));
            // Lengths cycle 64, 12, 5, giving records of 120, 72 and 64 bytes.
            f.SetDataLength(i % 3 == 0 ? 64 : i % 3 == 1 ? 12 : 5);
            // Payload byte k of frame i is i*7 + k cut to eight bits, checked byte by byte on
            // receipt.
            for (int k = 0; k < 64; ++k) f.data[k] = static_cast<std::uint8_t>(i * 7 + k);
            f.ts = i * 100;
            ASSERT_EQ(w.CopyFrame2(f).errorCode, 0);
        }
        std::uint64_t now = 0;
        ASSERT_EQ(w.GetHardwareTime(&now).errorCode, 0);
        // The start lies 20000 hardware-time units ahead so the first records can be streamed
        // before they fall due.
        ASSERT_EQ(w.SetReplayStartTime(now + 20000, 0).errorCode, 0);
        ASSERT_EQ(w.TransmitMessagesPushing(true).errorCode, 0);
        // A channel that takes only a prefix needs repeated pushes; each one first offers the
        // unfinished rest of a split record, and the loop ends when the wrapper holds nothing.
        ASSERT_TRUE(WaitUntil([&] {
            EXPECT_EQ(w.TransmitMessagesPushing(false).errorCode, 0);
            return w.GetTxBufferSize() == 0;
        }));
        // Frames streamed counts whole records only, so a record cut across several calls still
        // adds exactly one.
        EXPECT_EQ(w.GetFramesStreamed(), static_cast<std::uint64_t>(Count));
        EXPECT_TRUE(w.IsEndOfStreamStreamed());

        std::vector<VTSCanMessage> received;
        ASSERT_TRUE(WaitUntil([&] {
            const std::uint32_t n = rx.ReadReceiveQueue();
            // Batches are appended in read order so the checks below see the order the bus
            // delivered.
            received.insert(received.end(), rx.GetCanChannelMsgBuffer(), rx.GetCanChannelMsgBuffer() + n);
            return received.size() >= static_cast<std::size_t>(Count);
        }));
        ASSERT_EQ(received.size(), static_cast<std::size_t>(Count));
        for (int i = 0; i < Count; ++i) {
            SCOPED_TRACE(i);
            const VTSCanMessage& m = received[static_cast<std::size_t>(i)];
            EXPECT_EQ(m.ulCanIdentifier, 0x100u + static_cast<std::uint32_t>(i));
            const int length = i % 3 == 0 ? 64 : i % 3 == 1 ? 12 : 5;
            // FrameDlcToDataLength turns the DLC code back into a byte count, so 12- and 64-byte
            // frames compare as lengths.
            EXPECT_EQ(VtCanApiWrapper::FrameDlcToDataLength(m.usDLC), length);
            for (int k = 0; k < length; ++k) ASSERT_EQ(m.ucData[k], static_cast<std::uint8_t>(i * 7 + k)) << k;
        }
        VtBusReplayStateInfo info;
        ASSERT_TRUE(WaitUntil([&] {
            EXPECT_EQ(w.GetReplayStateInfo(&info).errorCode, 0);
            return info.tReplayState == VTCAN_REPLAY_STATE_END;
        }));
        // A zero error word shows the device found no broken record, even though records were
        // split across calls.
        EXPECT_EQ(info.ui64ErrorData, 0u);
    }
}

TEST_F(CanReplay, BufferGivesUpWhenTheOwnerIsDying)
{
    // A 64-byte device buffer holds exactly one classic record.
    UseTopology(R"({"can": {"channels": [
        {"id": "R1", "interface": "VT6104A", "serial": "1", "bus": "b", "replayBufferSize": 64}]}})");
    VtCanApiWrapper w(ReplaySettings("R1"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    int asked = 0;
    // The callback answers true on its third call, telling the wrapper to stop waiting for room.
    w.SetOwnerDyingCallback([&] { return ++asked >= 3; });
    // The replay never starts: the device keeps one record and takes no more.
    VtBusError e;
    int inserted = 0;
    while ((e = w.CopyFrame2(Classic(0x1, 0))).errorCode == 0) ASSERT_LT(++inserted, 2000);
    // 1025 is one record on the device plus 1024 records of 64 bytes filling the wrapper's
    // 65536-byte buffer; the next insert needed room that never came.
    EXPECT_EQ(inserted, 1025);  // the device took one record
    EXPECT_EQ(e.errorCode, VtBusError::OwnerDying);
    // The error names InsertMessageHeader, where the wait for free room happens, not CopyFrame2.
    EXPECT_EQ(e.functionName, "InsertMessageHeader");
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(sim().CanStats("R1").replayPendingBytes, 64u);
}

TEST_F(CanReplay, FailingStreamCallEndsTheInsert)
{
    VtCanApiWrapper w(ReplaySettings("CAN3"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    // 1024 classic records fill the 65536-byte buffer exactly, so the next insert has to stream
    // first.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(w.CopyFrame2(Classic(0x1, 0)).errorCode, 0);
    ASSERT_EQ(sim().VTSIM_CanForceFailure("VTCAN_ReplayStreamData", VTCAN_ERR_INVALID_REPLAY_RECORD, 1), 0);
    const VtBusError e = w.CopyFrame2(Classic(0x1, 0));
    // The stream error comes back unchanged, under the library function's name.
    EXPECT_EQ(e.errorCode, VTCAN_ERR_INVALID_REPLAY_RECORD);
    EXPECT_EQ(e.functionName, "VTCAN_ReplayStreamData");
    EXPECT_EQ(w.GetTxBufferSize(), 65536u);  // nothing lost
    // The buffer content is kept for the next try, and once the forced failure is used up the
    // insert goes through.
    EXPECT_EQ(w.CopyFrame2(Classic(0x1, 0)).errorCode, 0);
}

// Frames streamed with start time S and first timestamp F appear on the other
// channel of the bus at S + (t - F) in hardware time, in order; the
// end-of-stream record ends the replay.
TEST_F(CanReplay, FramesAppearAtTheirReplayTimes)
{
    // CAN3 replays and CAN4 receives on the same bus, reporting the time each frame was seen.
    VtCanApiWrapper replay(ReplaySettings("CAN3"));
    VtCanApiWrapperSettings rxSettings("127.0.0.1", "CAN4", true, 500000, 2000000, false, false);
    VtCanApiWrapper rx(rxSettings);
    ASSERT_EQ(replay.Initialize(nullptr).errorCode, 0);
    ASSERT_EQ(rx.Initialize(nullptr).errorCode, 0);

    const ORDATimestamp first = 1000000;
    const ORDATimestamp offsets[] = {0, 3000, 3500, 20000, 45000};
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        ASSERT_EQ(replay.CopyFrame2(Classic(static_cast<std::uint32_t>(0x100 + i), first + offsets[i])).errorCode, 0);
    // Records are streamed before the start time is set, so the device already holds them when the
    // replay begins.
    ASSERT_EQ(replay.TransmitMessagesPushing(false).errorCode, 0);
    std::uint64_t now = 0;
    ASSERT_EQ(replay.GetHardwareTime(&now).errorCode, 0);
    // Worked times: start = now + 100000 and first = 1000000, so the frame stamped 1003000 is due
    // at start + 3000.
    const std::uint64_t start = now + 100000;
    ASSERT_EQ(replay.SetReplayStartTime(start, first).errorCode, 0);
    // This push with true is the one after which the replay reaches the END state checked at the
    // end.
    ASSERT_EQ(replay.TransmitMessagesPushing(true).errorCode, 0);

    std::vector<ORDACANFrame> received;
    ASSERT_TRUE(WaitUntil([&] {
        const std::uint32_t n = rx.ReadReceiveQueue();
        for (std::uint32_t i = 0; i < n; ++i) {
            ORDACANFrame f{};
            // CopyFrameMon converts each received message into a classic frame with its bus
            // timestamp.
            rx.CopyFrameMon(f, rx.GetCanChannelMsgBuffer()[i], 0);
            received.push_back(f);
        }
        return received.size() >= std::size(offsets);
    }));
    ASSERT_EQ(received.size(), std::size(offsets));
    for (std::size_t i = 0; i < received.size(); ++i) {
        // Frames arrive in timestamp order, so index i matches id 0x100 + i.
        EXPECT_EQ(received[i].GetId(), 0x100 + i);
        EXPECT_EQ(received[i].data[1], static_cast<std::uint8_t>(0x100 + i + 1));
        // The time the frame really went on the bus: never before its due
        // time; how late it may be is the simulator's benchmark's business.
        EXPECT_GE(static_cast<std::uint64_t>(received[i].ts), start + offsets[i]) << i;
    }
    VtBusReplayStateInfo info;
    ASSERT_TRUE(WaitUntil([&] {
        EXPECT_EQ(replay.GetReplayStateInfo(&info).errorCode, 0);
        return info.tReplayState == VTCAN_REPLAY_STATE_END;
    }));
    EXPECT_EQ(info.ui64SentFrames, std::size(offsets));
    EXPECT_EQ(info.ui64Dropped, 0u);
}

TEST_F(CanReplay, StopTimeAndLogStartTime)
{
    VtCanApiWrapper replay(ReplaySettings("CAN3"));
    ASSERT_EQ(replay.Initialize(nullptr).errorCode, 0);
    const VtBusError offset = replay.SetLogStartTime(1234);
    EXPECT_EQ(offset.errorCode, 0);
    EXPECT_EQ(replay.GetLogStartTime(), 1234);
    // SetLogStartTime goes through VTCAN_SetReplayStartTime: a forced code of -1 comes back as a
    // warning, a code of 3 as an error.
    ASSERT_EQ(sim().VTSIM_CanForceFailure("VTCAN_SetReplayStartTime", -1, 1), 0);
    EXPECT_EQ(replay.SetLogStartTime(5).severity, VtBusErrorSeverity::Warning);
    ASSERT_EQ(sim().VTSIM_CanForceFailure("VTCAN_SetReplayStartTime", 3, 1), 0);
    EXPECT_EQ(replay.SetLogStartTime(5).severity, VtBusErrorSeverity::Error);

    std::uint64_t now = 0;
    ASSERT_EQ(replay.GetHardwareTime(&now).errorCode, 0);
    ASSERT_EQ(replay.CopyFrame2(Classic(0x1, 0)).errorCode, 0);
    // Two frames one million units apart; with the replay starting now at timestamp 0 and stopping
    // 500000 after now, only the first is due before the stop.
    ASSERT_EQ(replay.CopyFrame2(Classic(0x2, 1000000)).errorCode, 0);
    ASSERT_EQ(replay.TransmitMessagesPushing(false).errorCode, 0);
    ASSERT_EQ(replay.SetReplayStartTime(now, 0).errorCode, 0);
    ASSERT_EQ(replay.SetReplayStopTime(now + 500000).errorCode, 0);
    VtBusReplayStateInfo info;
    ASSERT_TRUE(WaitUntil([&] {
        EXPECT_EQ(replay.GetReplayStateInfo(&info).errorCode, 0);
        return info.tReplayState == VTCAN_REPLAY_STATE_STOP;
    }));
    EXPECT_EQ(info.ui64SentFrames, 1u);
    // The frame due after the stop time is counted as dropped, not sent.
    EXPECT_EQ(info.ui64Dropped, 1u);
    // The EOF time is only stored and read back; no library call is checked here.
    replay.SetReplayEofTime(77);
    EXPECT_EQ(replay.GetReplayEofTime(), 77u);
}

}

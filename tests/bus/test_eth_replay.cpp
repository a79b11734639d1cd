// Replay through libPretrax: packets into the pre-processing instance, the
// 2 MiB stream buffer, the end of the stream, and the frames leaving the
// simulated segment at start + (t - first).
#include <limits>
#include <map>

#include <support/ptx_frames.h>

#include "eth_test_support.h"

namespace {

using ptxtest::Bytes;

VtEthApiWrapperSettings Replay(const char* id, std::uint8_t protocol = PRETRAX_GENERIC)
{
    VtEthApiWrapperSettings s("127.0.0.1", id, false, true);
    s.SetProtocolType(protocol);
    return s;
}
VtEthApiWrapperSettings Capture(const char* id) { return VtEthApiWrapperSettings("127.0.0.1", id, false, false); }

// The pieces of one IPv4 datagram carrying a UDP datagram of `payload`
// bytes, `chunk` bytes each (a multiple of 8).
std::vector<Bytes> IpFragments(std::uint16_t id, std::size_t payload, std::size_t chunk)
{
    const Bytes udp = ptxtest::Udp(4000, 5000, ptxtest::Pattern(payload, id));
    std::vector<Bytes> frames;
    for (std::size_t at = 0; at < udp.size(); at += chunk) {
        ptxtest::Ipv4Opts o;
        o.id = id;
        o.offsetBytes = static_cast<std::uint32_t>(at);
        o.mf = at + chunk < udp.size();
        const Bytes piece(udp.begin() + at, udp.begin() + std::min(udp.size(), at + chunk));
        frames.push_back(ptxtest::Ethernet(0x0800, ptxtest::Ipv4(o, piece)));
    }
    return frames;
}

Bytes UdpFrame(const Bytes& payload, std::uint16_t id)
{
    ptxtest::Ipv4Opts o;
    o.id = id;
    return ptxtest::Ethernet(0x0800, ptxtest::Ipv4(o, ptxtest::Udp(30490, 30490, payload)));
}

// SOME/IP-TP segments of one message, 32 payload bytes each but the last.
std::vector<Bytes> TpSegments(std::uint16_t session, int count)
{
    std::vector<Bytes> frames;
    for (int i = 0; i < count; ++i) {
        ptxtest::SomeIpOpts o;
        o.session = session;
        o.tp = true;
        o.tpOffsetBytes = static_cast<std::uint32_t>(32 * i);
        o.more = i + 1 < count;
        frames.push_back(UdpFrame(ptxtest::SomeIp(o, ptxtest::Pattern(i + 1 < count ? 32 : 20, i)), session));
    }
    return frames;
}

Bytes SomeIpNotification(std::uint16_t session)
{
    ptxtest::SomeIpOpts o;
    o.session = session;
    return UdpFrame(ptxtest::SomeIp(o, ptxtest::Pattern(24, session)), static_cast<std::uint16_t>(100 + session));
}

// Counts calls, and says "dying" from the call given on.
std::atomic<int> dyingCalls{0};
std::atomic<int> dyingFrom{std::numeric_limits<int>::max()};
bool Dying() { return ++dyingCalls >= dyingFrom.load(); }

class EthReplay : public EthBusTest {
protected:
    void TearDown() override
    {
        dyingCalls = 0;
        dyingFrom = std::numeric_limits<int>::max();
        EthBusTest::TearDown();
    }

    static std::unique_ptr<VtEthApiWrapper> Open(const VtEthApiWrapperSettings& s)
    {
        auto w = std::make_unique<VtEthApiWrapper>(s);
        const VtBusError e = w->Initialize(nullptr);
        EXPECT_EQ(e.errorCode, 0) << w->GetErrorMessage(e);
        return w;
    }

    static VtBusError Insert(VtEthApiWrapper& w, const Packet& p, bool (*isDying)() = nullptr)
    {
        return w.CopyFrame2(p.bytes.data(), &p.header, isDying);
    }

    // Starts the replay `lead` µs from now with `first` as the first
    // timestamp; returns the start time (µs of the interface's clock).
    static std::uint64_t Start(VtEthApiWrapper& w, std::uint64_t first, std::uint64_t lead = 50000)
    {
        std::uint64_t now = 0;
        EXPECT_EQ(w.GetHardwareTime(&now).errorCode, 0);
        EXPECT_EQ(w.SetReplayStartTime(now + lead, first).errorCode, 0);
        return now + lead;
    }

    // Pushes as the transmit thread does until n frames came out at rx and
    // the replay interface holds nothing more.
    static std::vector<Packet> Drain(VtEthApiWrapper& w, VtEthApiWrapper& rx, std::size_t n)
    {
        std::vector<Packet> got = ReceivePackets(rx, n, [&] {
            const VtBusError e = w.TransmitFramesPushing(false);
            EXPECT_EQ(e.errorCode, 0) << w.GetErrorMessage(e);
        });
        // A library that takes a part of a record may still lack the end of the stream.
        EXPECT_TRUE(WaitUntil([&] {
            EXPECT_EQ(w.TransmitFramesPushing(false).errorCode, 0);
            return w.GetReplayBacklog().Drained();
        }));
        EXPECT_TRUE(w.GetTransmitFramesAllowed());
        return got;
    }

    // Inserts numbered frames until the instance is full behind a full
    // transmit buffer (the library taking only what its small replay buffer
    // holds); returns how many went in.
    static std::uint32_t FillToTheBrim(VtEthApiWrapper& w, std::uint32_t frameSize)
    {
        for (std::uint32_t i = 0;; ++i) {
            dyingCalls = 0;
            dyingFrom = 2;  // gives up after one wait for room
            const Packet p = MakePacket(NumberedFrame(frameSize, i), 1000000 + 10 * i);
            const std::int32_t code = Insert(w, p, Dying).errorCode;
            if (code == VtBusError::OwnerDying) {
                EXPECT_EQ(dyingCalls, 2);
                return i;
            }
            EXPECT_EQ(code, 0);
            if (i % 500 == 499) {
                EXPECT_EQ(w.TransmitFramesPushing(false).errorCode, 0);
            }
            if (i > 100000) {
                ADD_FAILURE() << "the instance never filled";
                return i;
            }
        }
    }

    static constexpr const char* SmallReplayTopology = R"({"ethernet": {"interfaces": [
        {"id": "R", "interface": "VT6306", "segment": "s", "replayBufferSize": 65536},
        {"id": "RX", "interface": "VT6306", "segment": "s"}]}})";
};

// Each protocol type replayed onto the segment: groups leave together and in
// order, everything else in timestamp order, each frame at
// start + (t - first) of the receiver's clock, the end of the stream ending
// the replay.
TEST_F(EthReplay, EachProtocolTypeReachesTheSegment)
{
    const std::vector<Bytes> ip = IpFragments(7, 2000, 1000);  // 3 pieces
    const std::vector<Bytes> tp = TpSegments(9, 3);
    struct Case {
        const char* what;
        const char* replayId;
        const char* rxId;
        std::uint8_t protocol;
        std::vector<Bytes> frames;
        std::vector<std::uint64_t> offsets;  // t - first of each frame, µs
        std::vector<int> expected;           // the order in which they leave
    };
    const Bytes p1 = UdpFrame(ptxtest::Pattern(40, 1), 201), p2 = UdpFrame(ptxtest::Pattern(40, 2), 202);
    const Bytes n1 = SomeIpNotification(1), n2 = SomeIpNotification(2);
    const std::vector<std::uint64_t> steps = {0, 5, 10, 15, 20};
    const Case cases[] = {
        {"generic", "ETH3", "ETH4", PRETRAX_GENERIC, {ip[0], p1, ip[1], p2, ip[2]}, steps, {0, 1, 2, 3, 4}},
        {"UDP", "ETH3", "ETH4", PRETRAX_UDP, {ip[0], p1, ip[1], p2, ip[2]}, steps, {0, 2, 4, 1, 3}},
        {"SOME/IP TP", "ETH3", "ETH4", PRETRAX_SOMEIP, {tp[0], n1, tp[1], n2, tp[2]}, steps, {0, 2, 4, 1, 3}},
        {"generic, timestamps out of order", "ETH3", "ETH4", PRETRAX_GENERIC, {p1, p2, n1}, {7, 0, 12}, {1, 0, 2}},
        {"UDP, 800 kHz to 33.3 MHz",
         "ETH5",
         "ETH6",
         PRETRAX_UDP,
         {ip[0], p1, ip[1], p2, ip[2]},
         steps,
         {0, 2, 4, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(LoadEthLibrary(), 0);
        auto w = Open(Replay(c.replayId, c.protocol));
        auto rx = Open(Capture(c.rxId));
        const std::uint64_t first = 5000000;
        std::vector<std::uint64_t> t;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            t.push_back(first + c.offsets[i]);
            ASSERT_EQ(Insert(*w, MakePacket(c.frames[i], t.back())).errorCode, 0);
        }
        ASSERT_EQ(w->TransmitFramesPushing(true).errorCode, 0);  // the end releases everything
        const std::uint64_t start = Start(*w, first);
        const std::vector<Packet> got = Drain(*w, *rx, c.frames.size());
        ASSERT_EQ(got.size(), c.expected.size());
        std::vector<int> order;
        for (const Packet& p : got) {
            const auto it = std::find(c.frames.begin(), c.frames.end(), p.bytes);
            order.push_back(it == c.frames.end() ? -1 : static_cast<int>(it - c.frames.begin()));
        }
        EXPECT_EQ(order, c.expected);
        for (std::size_t k = 0; k < got.size(); ++k) {
            if (order[k] < 0) continue;
            const std::uint64_t due = start + (t[order[k]] - first);
            const std::uint64_t at = Microseconds(got[k].header);
            EXPECT_GE(at + 2, due) << k;  // a tick of the coarsest clock
            EXPECT_LT(at, due + 1000000) << k;
        }
        VtBusReplayStateInfo info;
        ASSERT_TRUE(WaitUntil([&] {
            EXPECT_EQ(w->GetReplayStateInfo(&info).errorCode, 0);
            return info.tReplayState == VTETH_REPLAY_STATE_END;
        }));
        EXPECT_EQ(info.ui64SentFrames, c.frames.size());
        EXPECT_EQ(info.ui64Dropped + info.ui64ErrorData + info.ui64SendFailed, 0u);
    }
}

// The buffers full all the way: the transmit buffer (2 MiB) behind a library
// that takes nothing more, the instance at its depth. A full buffer still
// streams; the end of the stream goes in once; a waiting insertion gives up
// when its component is dying; once the replay runs everything drains,
// nothing lost, nothing twice.
TEST_F(EthReplay, FullBuffersDrainWithoutLoss)
{
    UseTopology(SmallReplayTopology);
    auto w = Open(Replay("R"));
    auto rx = Open(Capture("RX"));
    // Records of 1024 bytes: the transmit buffer ends up without a byte free.
    const std::uint32_t n = FillToTheBrim(*w, 976);
    VtEthReplayBacklog b = w->GetReplayBacklog();
    EXPECT_EQ(b.bufferedBytes, VtEthApiWrapper::VtEthTxBufferSize);
    EXPECT_EQ(b.bufferedFrames, 2048u);
    EXPECT_EQ(b.heldFrames, VtEthApiWrapper::PtxMaxBufferDepth);
    EXPECT_EQ(b.heldFrames + b.bufferedFrames + 64, n);  // the library took 64 records
    EXPECT_FALSE(w->GetTransmitFramesAllowed());
    EXPECT_EQ(sim().EthStats("R").replayPendingBytes, 64u * 1024);

    // Waiting for room gives up when the component is dying, inserting
    // nothing, and says so: the packet is the owner's to count.
    dyingCalls = 0;
    dyingFrom = 3;
    EXPECT_EQ(Insert(*w, MakePacket(NumberedFrame(976, n), 1000000 + 10 * n), Dying).errorCode, VtBusError::OwnerDying);
    EXPECT_EQ(dyingCalls.load(), 3);
    EXPECT_EQ(w->GetReplayBacklog().heldFrames, b.heldFrames);
    // The same through the owner's own callback, which may look at the wrapper.
    int asked = 0;
    w->SetOwnerDyingCallback([&] { return w->GetReplayBacklog().heldFrames > 0 && ++asked >= 2; });
    EXPECT_EQ(Insert(*w, MakePacket(NumberedFrame(976, n), 1000000 + 10 * n)).errorCode, VtBusError::OwnerDying);
    EXPECT_EQ(asked, 2);
    w->SetOwnerDyingCallback(nullptr);
    EXPECT_EQ(w->GetReplayBacklog().heldFrames, b.heldFrames);

    // A full buffer skips the fetch and still streams; a second end is not inserted again.
    for (int i = 0; i < 2; ++i) {
        const VtBusError e = w->TransmitFramesPushing(true);
        EXPECT_EQ(e.errorCode, 0) << w->GetErrorMessage(e);
    }
    b = w->GetReplayBacklog();
    EXPECT_TRUE(b.endOfStreamSent);
    EXPECT_TRUE(b.endOfStreamPending);
    EXPECT_EQ(b.PendingFrames() + 64, n);
    EXPECT_FALSE(b.Drained());

    Start(*w, 1000000);
    const std::vector<Packet> got = Drain(*w, *rx, n);
    ASSERT_EQ(got.size(), n);
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(FrameId(got[i].bytes), i);
    VtBusReplayStateInfo info;
    ASSERT_TRUE(WaitUntil([&] {
        EXPECT_EQ(w->GetReplayStateInfo(&info).errorCode, 0);
        return info.tReplayState == VTETH_REPLAY_STATE_END;
    }));
    EXPECT_EQ(info.ui64SentFrames, n);
    EXPECT_EQ(w->GetReplayBacklog().discardedFrames, 0u);
}

// A record after the end of a stream starts a new one: the instance drops
// what it still held, and the wrapper counts it.
TEST_F(EthReplay, ANewStreamCountsWhatTheOldOneLeft)
{
    UseTopology(SmallReplayTopology);
    auto w = Open(Replay("R"));
    // 3 x 900 records of 1024 bytes: the library takes 64, the transmit
    // buffer 2048, the instance keeps the rest.
    for (std::uint32_t i = 0; i < 2700; ++i) {
        ASSERT_EQ(Insert(*w, MakePacket(NumberedFrame(976, i), 1000 + i)).errorCode, 0);
        if (i % 900 == 899) {
            ASSERT_EQ(w->TransmitFramesPushing(false).errorCode, 0);
        }
    }
    ASSERT_EQ(w->TransmitFramesPushing(true).errorCode, 0);
    const std::uint64_t held = w->GetReplayBacklog().heldFrames;
    ASSERT_EQ(held, 2700u - 2048 - 64);
    ASSERT_EQ(Insert(*w, MakePacket(NumberedFrame(100, 1), 5)).errorCode, 0);
    const VtEthReplayBacklog b = w->GetReplayBacklog();
    EXPECT_EQ(b.discardedFrames, held);
    EXPECT_EQ(b.heldFrames, 1u);
    EXPECT_FALSE(b.endOfStreamSent);
}

TEST_F(EthReplay, PartialAcceptanceKeepsTheTailInOrder)
{
    UseTopology(R"({"ethernet": {"interfaces": [
        {"id": "R", "interface": "VT6306", "segment": "s", "replayBufferSize": 4096},
        {"id": "RX", "interface": "VT6306", "segment": "s"}]}})");
    auto w = Open(Replay("R"));
    auto rx = Open(Capture("RX"));
    for (std::uint32_t i = 0; i < 40; ++i)
        ASSERT_EQ(Insert(*w, MakePacket(NumberedFrame(200, i), 100 + i)).errorCode, 0);
    ASSERT_EQ(w->TransmitFramesPushing(true).errorCode, 0);
    EXPECT_FALSE(w->GetTransmitFramesAllowed());
    EXPECT_EQ(sim().EthStats("R").replayPendingBytes, 16u * 248);
    EXPECT_EQ(w->GetTxBufferSize(), 24u * 248 + 56);
    Start(*w, 100);
    const std::vector<Packet> got = Drain(*w, *rx, 40);
    ASSERT_EQ(got.size(), 40u);
    for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(FrameId(got[i].bytes), i);
}

// A library that takes any prefix of what is offered, also one ending inside
// a record (or the end of stream): the rest of that record goes first next
// time, the backlog counts every frame not yet wholly taken, and every
// frame arrives once, in order, byte for byte.
TEST_F(EthReplay, PrefixesEndingInsideARecordKeepTheRecordBoundaries)
{
    struct Case {
        const char* what;
        std::uint32_t mode;
        std::uint32_t bytes;
        std::uint32_t seed;
        std::uint32_t frameSize;  // 0: sizes that vary
    };
    const Case cases[] = {
        {"101 bytes a call, records of 248 bytes", VTSIM_REPLAY_ACCEPT_BYTES, 101, 0, 200},
        {"997 bytes a call, records of every size", VTSIM_REPLAY_ACCEPT_BYTES, 997, 0, 0},
        {"random, seed 1", VTSIM_REPLAY_ACCEPT_RANDOM, 0, 1, 200},
        {"random, seed 7, records of every size", VTSIM_REPLAY_ACCEPT_RANDOM, 0, 7, 0},
        {"random, seed 99", VTSIM_REPLAY_ACCEPT_RANDOM, 0, 99, 200},
    };
    constexpr std::uint32_t Frames = 60;
    constexpr std::uint32_t RecordBytes = 248;  // of a 200-byte frame
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseTopology(R"({"ethernet": {"interfaces": [
            {"id": "R", "interface": "VT6306", "segment": "s", "replayBufferSize": 4096},
            {"id": "RX", "interface": "VT6306", "segment": "s"}]}})");
        ASSERT_EQ(sim().VTSIM_EthSetReplayAcceptance("R", c.mode, c.bytes, c.seed), 0);
        auto w = Open(Replay("R"));
        auto rx = Open(Capture("RX"));
        std::vector<Bytes> sent;
        for (std::uint32_t i = 0; i < Frames; ++i) {
            sent.push_back(NumberedFrame(c.frameSize ? c.frameSize : 60 + (i * 277) % 1400, i));
            ASSERT_EQ(Insert(*w, MakePacket(sent.back(), 100 + i)).errorCode, 0);
        }
        // Before the replay starts nothing leaves: frames are in the wrapper
        // or (whole) in the library.
        for (int push = 0; push < 20; ++push) {
            ASSERT_EQ(w->TransmitFramesPushing(push == 0).errorCode, 0);
            const VtEthReplayBacklog b = w->GetReplayBacklog();
            ASSERT_EQ(b.bufferedBytes, w->GetTxBufferSize());
            ASSERT_LE(b.PendingFrames(), Frames);
            if (c.frameSize) {
                const std::uint64_t inLibrary = sim().EthStats("R").replayPendingBytes / RecordBytes;
                ASSERT_EQ(b.PendingFrames() + inLibrary, Frames) << "push " << push;
            }
        }
        Start(*w, 100);
        const std::vector<Packet> got = Drain(*w, *rx, Frames);
        ASSERT_EQ(got.size(), Frames);
        for (std::uint32_t i = 0; i < Frames; ++i) EXPECT_EQ(got[i].bytes, sent[i]) << i;
        VtBusReplayStateInfo info;
        ASSERT_TRUE(WaitUntil([&] {
            EXPECT_EQ(w->GetReplayStateInfo(&info).errorCode, 0);
            return info.tReplayState == VTETH_REPLAY_STATE_END;
        }));
        EXPECT_EQ(info.ui64SentFrames, Frames);
        EXPECT_EQ(info.ui64Dropped + info.ui64ErrorData + info.ui64SendFailed, 0u);
    }
}

// The frame of a packet captured short is the bytes it holds, on the replay
// path too; said once per stream.
TEST_F(EthReplay, ShortCapturedPacketsReplayShortened)
{
    auto w = Open(Replay("ETH3"));
    auto rx = Open(Capture("ETH4"));
    std::vector<Bytes> sent;
    for (int stream = 0; stream < 2; ++stream) {
        for (std::uint32_t i = 0; i < 2; ++i) {
            const Packet p = MakePacket(NumberedFrame(40 + i, i), 100 + i, 1514);  // exactly 40 or 41 bytes held
            sent.push_back(p.bytes);
            ASSERT_EQ(Insert(*w, p).errorCode, 0);
        }
        ASSERT_EQ(w->TransmitFramesPushing(true).errorCode, 0);
        if (stream == 0) Start(*w, 100);
        const std::vector<Packet> got = Drain(*w, *rx, 2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].bytes, sent[sent.size() - 2]);
        EXPECT_EQ(got[1].bytes, sent[sent.size() - 1]);
        EXPECT_EQ(Warnings().size(), static_cast<std::size_t>(stream + 1));
        if (stream == 0) {
            // The device ended its replay: the next stream needs a new start.
            VtBusReplayStateInfo info;
            ASSERT_TRUE(WaitUntil([&] {
                EXPECT_EQ(w->GetReplayStateInfo(&info).errorCode, 0);
                return info.tReplayState == VTETH_REPLAY_STATE_END;
            }));
            Start(*w, 100, 0);
        }
    }
    EXPECT_EQ(Warnings()[0], "An Ethernet packet holds 40 of its 1514 bytes: packets captured shorter than their "
                             "wire length are sent with the bytes they hold.");
}

// libPretrax's statuses come back with their own text (its 9 is not the
// wrapper's "no interface"), and the next packet goes in as usual.
TEST_F(EthReplay, RefusedRecordsCarryTheLibrarysText)
{
    auto w = Open(Replay("ETH3", PRETRAX_SOMEIP));
    // The wrapper's records are whole: a library that drops one anyway.
    const auto real = vtPtxApi.PTX_InsertFrames;
    vtPtxApi.PTX_InsertFrames = [](PTXHandle, uint8_t*, uint64_t, bool*, uint64_t*) -> PTXErrorCode {
        return PRETRAX_INCOMPLETE_FRAME;
    };
    const VtBusError e = Insert(*w, MakePacket(UdpFrame(ptxtest::Pattern(10, 1), 1), 100));
    vtPtxApi.PTX_InsertFrames = real;
    EXPECT_EQ(e.errorCode, PRETRAX_INCOMPLETE_FRAME);
    EXPECT_EQ(e.functionName, "PTX_InsertFrames");
    EXPECT_EQ(w->GetErrorMessage(e),
              "PTX_InsertFrames: A replay record was cut short or held no usable content; libPretrax dropped it.");
    EXPECT_EQ(w->GetReplayBacklog().heldFrames, 0u);
    // What the owner never handed over shows in the replay state, saturating.
    VtBusReplayStateInfo info;
    w->CountSkipped(1);
    ASSERT_EQ(w->GetReplayStateInfo(&info).errorCode, 0);
    EXPECT_EQ(info.ulSkippedFrames, 1u);
    w->CountSkipped(UINT32_MAX);
    ASSERT_EQ(w->GetReplayStateInfo(&info).errorCode, 0);
    EXPECT_EQ(info.ulSkippedFrames, UINT32_MAX);
    EXPECT_EQ(Insert(*w, MakePacket(SomeIpNotification(1), 101)).errorCode, 0);
    EXPECT_EQ(w->GetReplayBacklog().heldFrames, 1u);

    // A frame no replay record can hold.
    Packet huge = MakePacket(Bytes(70000, 1), 102);
    const VtBusError tooLong = Insert(*w, huge);
    EXPECT_EQ(tooLong.errorCode, VtBusError::InvalidData);
    EXPECT_EQ(w->GetErrorMessage(tooLong), "CopyFrame2: An Ethernet frame longer than 65535 bytes cannot be replayed.");
}

TEST_F(EthReplay, UnsupportedProtocolFailsBeforeRegistering)
{
    auto w = std::make_unique<VtEthApiWrapper>(Replay("ETH3", PRETRAX_UNDEFINED_PROTOCOL));
    const VtBusError e = w->Initialize(nullptr);
    EXPECT_EQ(e.errorCode, PRETRAX_NOT_SUPPORTED_PROTOCOL);
    EXPECT_EQ(e.functionName, "PTX_CreateHandle");
    EXPECT_EQ(w->GetErrorMessage(e), "PTX_CreateHandle: The protocol type is not supported by libPretrax.");
    EXPECT_EQ(sim().EthStats("ETH3").registered, 0u);
    w.reset();
    EXPECT_EQ(vtPtxBinding.useCount, 0);
}

// An exception out of PTX_GetFrames becomes an ordinary error; the next
// push works.
TEST_F(EthReplay, ExceptionInGetFramesIsAnError)
{
    auto w = Open(Replay("ETH3"));
    ASSERT_EQ(Insert(*w, MakePacket(NumberedFrame(100, 1), 100)).errorCode, 0);
    const auto real = vtPtxApi.PTX_GetFrames;
    vtPtxApi.PTX_GetFrames = [](PTXHandle, uint8_t*, uint64_t, bool, uint64_t*) -> PTXErrorCode {
        throw std::underflow_error("Incorrect length of the read frame.");
    };
    const VtBusError e = w->TransmitFramesPushing(true);
    vtPtxApi.PTX_GetFrames = real;
    EXPECT_EQ(e.errorCode, VtBusError::UnhandledException);
    EXPECT_EQ(e.functionName, "PTX_GetFrames");
    EXPECT_STREQ(e.message, "Unhandled exception in PTX_GetFrames");
    EXPECT_EQ(w->GetErrorMessage(e), "PTX_GetFrames: Unhandled exception in PTX_GetFrames");
    // The record and the end are still in the instance, and leave with the next call.
    EXPECT_EQ(w->Transmit().errorCode, 0);
    EXPECT_TRUE(w->GetReplayBacklog().Drained());
    EXPECT_EQ(sim().EthStats("ETH3").replayPendingBytes, 152u + 56);
}

TEST_F(EthReplay, FailuresOfTheStreamAndOfInsertionAreReported)
{
    auto w = Open(Replay("ETH3"));
    ASSERT_EQ(Insert(*w, MakePacket(NumberedFrame(100, 1), 100)).errorCode, 0);
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_ReplayStreamData", VTETH_ERR_INVALID_REPLAY_RECORD, 1), 0);
    const VtBusError streamed = w->TransmitFramesPushing(true);
    EXPECT_EQ(streamed.errorCode, VTETH_ERR_INVALID_REPLAY_RECORD);
    EXPECT_EQ(streamed.functionName, "VTETH_ReplayStreamData");
    EXPECT_EQ(w->GetReplayBacklog().bufferedFrames, 1u);  // kept for the next call
    EXPECT_EQ(w->Transmit().errorCode, 0);
    EXPECT_TRUE(w->GetReplayBacklog().Drained());

    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_ReplayInitHeader", VTETH_ERR_INVALID_PARAMETER, 1), 0);
    const VtBusError header = Insert(*w, MakePacket(NumberedFrame(100, 2), 101));
    EXPECT_EQ(header.errorCode, VTETH_ERR_INVALID_PARAMETER);
    EXPECT_EQ(header.functionName, "VTETH_ReplayInitHeader");
}

TEST_F(EthReplay, CaptureInterfacesDoNotReplay)
{
    auto w = Open(Capture("ETH1"));
    const Packet p = MakePacket(NumberedFrame(100, 1), 100);
    for (const VtBusError& e : {Insert(*w, p), w->Transmit(), w->TransmitFramesPushing(true)}) {
        EXPECT_EQ(e.errorCode, VTETH_ERR_NOT_A_REPLAY_INTERFACE);
        EXPECT_EQ(w->GetErrorMessage(e), e.functionName + ": The Ethernet interface is not initialized as a replay "
                                                          "interface.");
    }
}

TEST_F(EthReplay, StopTimeLogStartTimeAndEndOfFile)
{
    auto w = Open(Replay("ETH3"));
    auto rx = Open(Capture("ETH4"));
    EXPECT_EQ(w->SetLogStartTime(1234).errorCode, 0);
    EXPECT_EQ(w->GetLogStartTime(), 1234);
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_SetReplayStartTime", -1, 1), 0);
    EXPECT_EQ(w->SetLogStartTime(5).severity, VtBusErrorSeverity::Warning);
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_SetReplayStartTime", VTETH_ERR_GENERAL, 1), 0);
    const VtBusError failed = w->SetLogStartTime(5);
    EXPECT_EQ(failed.severity, VtBusErrorSeverity::Error);
    EXPECT_EQ(failed.functionName, "VTETH_SetReplayStartTime");

    VtBusReplayStateInfo info;
    ASSERT_EQ(w->GetReplayStateInfo(&info).errorCode, 0);
    EXPECT_EQ(info.tReplayState, VTETH_REPLAY_STATE_UNKNOWN);
    ASSERT_EQ(Insert(*w, MakePacket(NumberedFrame(100, 1), 0)).errorCode, 0);
    ASSERT_EQ(Insert(*w, MakePacket(NumberedFrame(100, 2), 10000000)).errorCode, 0);
    ASSERT_EQ(w->TransmitFramesPushing(true).errorCode, 0);
    const std::uint64_t start = Start(*w, 0);
    ASSERT_EQ(w->SetReplayStopTime(start + 500000).errorCode, 0);
    ASSERT_TRUE(WaitUntil([&] {
        EXPECT_EQ(w->GetReplayStateInfo(&info).errorCode, 0);
        return info.tReplayState == VTETH_REPLAY_STATE_STOP;
    }));
    EXPECT_EQ(info.ui64SentFrames, 1u);
    EXPECT_GE(info.ui64Dropped, 1u);
    EXPECT_EQ(ReadPackets(*rx).size(), 1u);
    w->SetReplayEofTime(-77);
    EXPECT_EQ(w->GetReplayEofTime(), -77);
}

}

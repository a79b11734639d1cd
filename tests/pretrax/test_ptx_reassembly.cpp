// Holding back and releasing IPv4 fragments and SOME/IP-TP segments, the
// output queue and its fill window, end of stream and flushing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ptx_fixture.h"
#include "ptx_info.h"

using namespace ptxtest;

namespace {

// Drives a pretrax instance through its insert, read and statistics calls to check how IPv4
// fragments and SOME/IP-TP segments are held back and then released as whole groups in offset
// order, and how the timestamp-ordered output queue behaves. IpFragments and TpSegments build the
// pieces of one datagram or message, and Order permutes their arrival. Each test feeds records
// through an Instance and compares what Drain, Read or ReadReady hand back against the inserted
// bytes. The expected flags show that the first piece of a released group keeps its inserted flags
// while every later piece gains the 4 bit, and records let through unchanged keep theirs. Drain's
// output ends with the record of kind 0xF000 that closes the stream.
constexpr uint64_t kBase = 1000;

// The frames of one UDP datagram cut into IPv4 fragments of `step` bytes,
// in offset order; every byte tells its position in the datagram.
std::vector<Bytes> IpFragments(size_t count, uint16_t id = 7, size_t step = 1480, size_t lastSize = 600,
                               uint32_t seed = 0)
{
    // The 8-byte UDP header is part of the cut bytes, so the datagram is step*(count-1)+lastSize
    // long and splits exactly. For count 3 with the defaults, 1480+1480+600 = 3560 bytes lie at
    // offsets 0, 1480 and 2960.
    const Bytes datagram = Udp(5000, 6000, Pattern(step * (count - 1) + lastSize - 8, seed));
    std::vector<Bytes> frames;
    for (size_t k = 0; k < count; ++k) {
        Ipv4Opts o;
        o.id = id;
        // IPv4 carries fragment offsets in 8-byte units, so step must be a multiple of 8; 1480 and
        // 8 both are.
        o.offsetBytes = uint32_t(k * step);
        // More-fragments is set on every piece but the last, and that last piece is what fixes the
        // datagram's end.
        o.mf = k + 1 < count;
        const size_t n = k + 1 < count ? step : lastSize;
        frames.push_back(
            Ethernet(0x0800, Ipv4(o, Bytes(datagram.begin() + k * step, datagram.begin() + k * step + n))));
    }
    return frames;
}

// The frames of one SOME/IP-TP message cut into segments of `step` bytes.
std::vector<Bytes> TpSegments(size_t count, uint16_t session = 1, size_t step = 1392, size_t lastSize = 300,
                              uint32_t seed = 0)
{
    // Unlike IpFragments, no UDP header is part of the cut bytes: each segment is a whole UDP
    // datagram of its own, so the message is exactly step*(count-1)+lastSize bytes.
    const Bytes message = Pattern(step * (count - 1) + lastSize, seed);
    std::vector<Bytes> frames;
    for (size_t k = 0; k < count; ++k) {
        SomeIpOpts s;
        s.tp = true;
        s.session = session;
        // SOME/IP-TP carries offsets in 16-byte units; the default step of 1392 is 87 of them.
        s.tpOffsetBytes = uint32_t(k * step);
        // The more-segments flag is cleared only on the last segment.
        s.more = k + 1 < count;
        const size_t n = k + 1 < count ? step : lastSize;
        const Bytes part(message.begin() + k * step, message.begin() + k * step + n);
        // Each segment rides in its own unfragmented IPv4 packet with port 30490 on both sides,
        // and all of them share one session, so together they form one group.
        frames.push_back(Ethernet(0x0800, Ipv4({}, Udp(30490, 30490, SomeIp(s, part)))));
    }
    return frames;
}

// Returns a permutation of 0..n-1 giving the arrival order of the pieces. For n 6, "odd then even"
// gives 1,3,5,0,2,4, and "reverse" for n 2 gives 1,0. Any name not matched falls through to even
// then odd.
std::vector<size_t> Order(const std::string& name, size_t n)
{
    std::vector<size_t> o;
    if (name == "in order") {
        for (size_t i = 0; i < n; ++i) o.push_back(i);
    } else if (name == "reverse") {
        // The test i-- > 0 runs before the decrement, so an unsigned i runs from n-1 down to 0
        // without wrapping past zero into the loop.
        for (size_t i = n; i-- > 0;) o.push_back(i);
    } else if (name == "odd then even") {
        for (size_t i = 1; i < n; i += 2) o.push_back(i);
        for (size_t i = 0; i < n; i += 2) o.push_back(i);
    } else {  // even then odd
        for (size_t i = 0; i < n; i += 2) o.push_back(i);
        for (size_t i = 1; i < n; i += 2) o.push_back(i);
    }
    return o;
}

// One ordering case: the arrival order by name, and how many pieces the datagram or message is cut
// into.
struct GroupCase {
    const char* order;
    size_t pieces;
};

class ReassemblyOrder : public testing::TestWithParam<std::tuple<PTXProtocolType, GroupCase>> {};

TEST_P(ReassemblyOrder, ReleasesTheGroupInOffsetOrderUnderTheFirstPiecesTimestamp)
{
    const auto [protocol, c] = GetParam();
    const std::vector<Bytes> frames = protocol == PRETRAX_UDP ? IpFragments(c.pieces) : TpSegments(c.pieces);
    const std::vector<size_t> order = Order(c.order, c.pieces);
    std::vector<uint64_t> ts(c.pieces);
    // Timestamps follow arrival, not offset: the piece arriving at position pos gets kBase+10*pos.
    // For "reverse" with 3 pieces that gives ts[2]=1000, ts[1]=1010 and ts[0]=1020.
    for (size_t pos = 0; pos < order.size(); ++pos) ts[order[pos]] = kBase + 10 * pos;

    // The two numbers are the fill level and the queue depth, matching the "depth 100 and fill
    // level 1" comment written further down for Instance(PRETRAX_UDP, 1, 100).
    Instance in(protocol, 1, 1000);
    // The two ARP frames bracket the offset-zero piece's timestamp by one either way. Finding the
    // whole group between them shows the group is sorted in under ts[0], even when that piece
    // arrived last.
    const Bytes before = Record(Ethernet(0x0806, Pattern(28, 1)), ts[0] - 1);
    const Bytes after = Record(Ethernet(0x0806, Pattern(28, 2)), ts[0] + 1);
    in.InsertAll({before, after});
    for (size_t pos = 0; pos < order.size(); ++pos) {
        const size_t k = order[pos];
        RecordOpts o;
        o.timestamp = ts[k];
        // A nonzero starting value lets the test tell kept flags (0x100 on the first piece) from
        // altered ones (0x104 on the rest).
        o.flags = 0x100;
        in.InsertAll({Record(frames[k], o)});
        const PTXStatistics s = in.Stats();
        const bool complete = pos + 1 == order.size();
        // While pieces are held, only the two ARP frames are queued; the last piece to arrive
        // releases the whole group at once.
        EXPECT_EQ(s.numOfFramesInOutputQueue, complete ? 2 + c.pieces : 2u) << "after piece " << k;
        // Every held piece counts as processed, so this count rises by one per piece.
        EXPECT_EQ(s.numOfProcessedFrames, pos + 1);
    }
    const auto out = in.Drain();
    // The two ARP frames, every piece, and the closing record.
    ASSERT_EQ(out.size(), c.pieces + 3);
    EXPECT_EQ(out.front().Frame(), Ethernet(0x0806, Pattern(28, 1)));
    for (size_t k = 0; k < c.pieces; ++k) {
        SCOPED_TRACE(k);
        const OutRecord& r = out[1 + k];
        EXPECT_EQ(r.Frame(), frames[k]) << "byte for byte, in offset order";
        EXPECT_EQ(r.flags, k == 0 ? 0x100u : 0x104u);
        // Each released piece keeps its own timestamp, so timestamps inside the group need not
        // rise.
        EXPECT_EQ(r.timestamp, ts[k]) << "the header itself is not altered";
    }
    EXPECT_EQ(out[c.pieces + 1].Frame(), Ethernet(0x0806, Pattern(28, 2)));
    EXPECT_EQ(out.back().kind, 0xF000u);
}

const GroupCase kOrders[] = {{"in order", 3},      {"reverse", 3},       {"odd then even", 3},
                             {"even then odd", 3}, {"odd then even", 6}, {"reverse", 2}};

// Builds a test name such as Udp_odd_then_even_3; spaces become underscores because gtest allows
// only letters, digits and underscores in parameter names.
std::string CaseName(const testing::TestParamInfo<ReassemblyOrder::ParamType>& info)
{
    std::string n = std::string(std::get<0>(info.param) == PRETRAX_UDP ? "Udp_" : "SomeIp_") +
                    std::get<1>(info.param).order + "_" + std::to_string(std::get<1>(info.param).pieces);
    for (char& ch : n)
        if (ch == ' ') ch = '_';
    return n;
}

// Every order against both protocols, twelve instantiations in all.
INSTANTIATE_TEST_SUITE_P(Orders, ReassemblyOrder,
                         testing::Combine(testing::Values(PRETRAX_UDP, PRETRAX_SOMEIP), testing::ValuesIn(kOrders)),
                         CaseName);
// A lone IPv4 piece is an unfragmented datagram; a lone TP segment is a group.
INSTANTIATE_TEST_SUITE_P(SingleSegment, ReassemblyOrder,
                         testing::Values(std::make_tuple(PRETRAX_SOMEIP, GroupCase{"in order", 1})), CaseName);

TEST(PretraxUdp, UnfragmentedAndDontFragmentAreQueuedAtOnce)
{
    Instance in(PRETRAX_UDP, 1, 100);
    // DF is set together with MF, yet the frame still goes straight to the queue.
    Ipv4Opts df;
    df.df = true;
    df.mf = true;
    Ipv4Opts tcp;
    // Protocol 6 is TCP; a TCP packet is not held, even with MF set.
    tcp.protocol = 6;
    tcp.mf = true;
    const std::vector<Bytes> records = {
        Record(Ethernet(0x0800, Ipv4({}, Udp(1, 2, Pattern(100)))), 1),
        Record(Ethernet(0x0800, Ipv4(df, Udp(1, 2, Pattern(100)))), 2),
        Record(Ethernet(0x0800, Ipv4(tcp, Pattern(100))), 3),
        Record(Ethernet(0x86DD, Pattern(80)), 4),
    };
    in.InsertAll(records);
    const PTXStatistics s = in.Stats();
    EXPECT_EQ(s.numOfFramesInOutputQueue, 4u);
    // None of the four frames was held, so the processed count stays zero.
    EXPECT_EQ(s.numOfProcessedFrames, 0u);
}

TEST(PretraxUdp, VlanTaggedFragmentsAreReassembled)
{
    Instance in(PRETRAX_UDP, 1, 100);
    std::vector<Bytes> frames = IpFragments(2);
    // Inserts an 802.1Q tag for VLAN 5 after the two MAC addresses, which moves the IPv4 header
    // four bytes later; it must still be found.
    for (Bytes& f : frames) f.insert(f.begin() + 12, {0x81, 0x00, 0x00, 0x05});
    // The pieces arrive in reverse, yet they leave in offset order.
    in.InsertAll({Record(frames[1], 10), Record(frames[0], 20)});
    const auto out = in.Drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].Frame(), frames[0]);
    EXPECT_EQ(out[1].Frame(), frames[1]);
    // The pieces were inserted with flags 0, so the second comes out with only the 4 bit.
    EXPECT_EQ(out[1].flags, 4u);
}

TEST(PretraxUdp, InterleavedDatagramsAreKeptApart)
{
    Instance in(PRETRAX_UDP, 1, 100);
    const auto a = IpFragments(2, 1, 1480, 600, 1);
    const auto b = IpFragments(2, 2, 1480, 600, 2);
    Bytes otherDst = a[1];
    // After the 14-byte Ethernet header, byte 19 of the IPv4 header is the last byte of the
    // destination address. With it changed, the piece matches neither a's group nor b's.
    otherDst[14 + 19] = 99;  // same identification, other destination
    in.InsertAll({Record(a[0], 1), Record(b[1], 2), Record(otherDst, 3), Record(b[0], 4), Record(a[1], 5)});
    const auto out = in.Drain();
    // The expected order is a's group under a[0]'s timestamp 1, then the stray piece at 3, then
    // b's group under b[0]'s timestamp 4 although b[1] came at 2, and finally the closing record.
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].Frame(), a[0]);
    EXPECT_EQ(out[1].Frame(), a[1]);
    EXPECT_EQ(out[2].Frame(), otherDst) << "never completed: leaves unchanged, own timestamp";
    EXPECT_EQ(out[2].flags, 0u);
    EXPECT_EQ(out[3].Frame(), b[0]);
    EXPECT_EQ(out[4].Frame(), b[1]);
}

TEST(PretraxSomeIp, NewSessionOnTheSameKeyRestartsTheGroup)
{
    Instance in(PRETRAX_SOMEIP, 1, 100);
    const auto first = TpSegments(2, 1, 1392, 300, 1);
    const auto second = TpSegments(2, 2, 1392, 300, 2);
    // A second session on the same key abandons the first group: first[0] is queued unchanged and
    // second[0] is held.
    in.InsertAll({Record(first[0], 10), Record(second[0], 20)});
    EXPECT_EQ(in.Stats().numOfFramesInOutputQueue, 1u) << "the abandoned segment leaves unchanged";
    in.InsertAll({Record(second[1], 30)});
    const auto out = in.Drain();
    // first[0], the completed second group, and the closing record.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].Frame(), first[0]);
    EXPECT_EQ(out[0].flags, 0u);
    EXPECT_EQ(out[1].Frame(), second[0]);
    EXPECT_EQ(out[2].Frame(), second[1]);
    EXPECT_EQ(out[2].flags, 4u);
}

// Everything in SOME/IP TP mode that is no SOME/IP-TP segment of a whole
// UDP datagram goes out unchanged in timestamp order, nothing dropped: other
// protocols, datagrams too short for a SOME/IP header, invalid SOME/IP, and
// every piece of a fragmented IPv4 datagram (whose later pieces hold payload
// where a UDP header would be; the first may look like a TP segment).
TEST(PretraxSomeIp, FramesThatAreNoTpSegmentGoOutUnchanged)
{
    Ipv4Opts tcp;
    tcp.protocol = 6;
    // Byte 12 of the 16-byte SOME/IP header is the protocol version; setting it to 2 makes the
    // message invalid.
    Bytes badVersion = SomeIp({}, Pattern(8));
    badVersion[12] = 2;
    auto udp = [](const Bytes& payload, Ipv4Opts o = {}) { return Ethernet(0x0800, Ipv4(o, Udp(1, 2, payload))); };
    // A datagram carrying a SOME/IP-TP segment, cut into two IPv4 fragments.
    SomeIpOpts segment;
    segment.tp = true;
    segment.more = true;
    // The datagram holds 8 bytes of UDP header, the SOME/IP and TP headers, and 64 payload bytes.
    // Its first 48 bytes go into the first fragment and the rest into a later one at offset 48.
    const Bytes datagram = Udp(30490, 30490, SomeIp(segment, Pattern(64, 3)));
    Ipv4Opts firstPiece, laterPiece;
    firstPiece.id = laterPiece.id = 40;
    firstPiece.mf = true;
    laterPiece.offsetBytes = 48;
    laterPiece.mf = true;
    // The later piece's bytes where a UDP length would be say 2 (<9) or 0xFFFF.
    Bytes laterPayload(datagram.begin() + 48, datagram.end());
    Bytes laterTiny = laterPayload, laterHuge = laterPayload;
    // In a UDP header, bytes 4 and 5 hold the length. Here they are SOME/IP payload, rewritten so
    // that anything taking the piece for a UDP datagram would read a length of 2 or 65535.
    laterTiny[4] = 0, laterTiny[5] = 2;
    laterHuge[4] = 0xFF, laterHuge[5] = 0xFF;
    Ipv4Opts lastPiece = laterPiece;
    lastPiece.mf = false;
    struct Case {
        const char* what;
        Bytes frame;
    };
    // Payloads of 0, 2, 12 and 15 bytes are all shorter than the 16-byte SOME/IP header.
    const Case cases[] = {
        {"TCP", Ethernet(0x0800, Ipv4(tcp, Pattern(60)))},
        {"ARP", Ethernet(0x0806, Pattern(28))},
        {"UDP, no payload", udp({})},
        {"UDP, 2 bytes", udp(Pattern(2))},
        {"UDP, 12 bytes", udp(Pattern(12))},
        {"UDP, 15 bytes", udp(Pattern(15))},
        {"invalid SOME/IP", udp(badVersion)},
        {"first fragment of a TP segment",
         Ethernet(0x0800, Ipv4(firstPiece, Bytes(datagram.begin(), datagram.begin() + 48)))},
        {"later fragment, payload reads as UDP length 2", Ethernet(0x0800, Ipv4(laterPiece, laterTiny))},
        {"later fragment, payload reads as UDP length 65535", Ethernet(0x0800, Ipv4(laterPiece, laterHuge))},
        {"last fragment", Ethernet(0x0800, Ipv4(lastPiece, laterPayload))},
        {"plain SOME/IP", udp(SomeIp({}, Pattern(20)))},
    };
    Instance in(PRETRAX_SOMEIP, 1, 100);
    std::vector<Bytes> records;
    uint64_t total = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Timestamps backwards: the queue puts them in order.
        records.push_back(Record(cases[i].frame, 1000 - i));
        // total adds up every record's bytes, so the test can check that the insert consumed the
        // whole buffer.
        total += records.back().size();
    }
    uint64_t n = 0;
    EXPECT_EQ(in.Insert(Concat(records), &n), PRETRAX_NO_ERROR);
    EXPECT_EQ(n, total);
    const PTXStatistics s = in.Stats();
    // Every case counts as a frame and goes to the queue; none is held or processed.
    EXPECT_EQ(s.numOfTotalFrames, std::size(cases));
    EXPECT_EQ(s.numOfFramesInOutputQueue, std::size(cases));
    EXPECT_EQ(s.numOfProcessedFrames, 0u);
    const auto out = in.Drain();
    ASSERT_EQ(out.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[std::size(cases) - 1 - i].what);
        // Timestamps fall as i rises, so output position i holds the case inserted last minus i.
        EXPECT_EQ(out[i].bytes, records[std::size(cases) - 1 - i]);
    }
}

TEST(PretraxQueue, FillWindowStaysUntilTheEndOfStream)
{
    // With fill level 10, the ten newest records by timestamp stay in the queue until the end of
    // the stream.
    Instance in(PRETRAX_GENERIC, 10, 1000);
    std::vector<Bytes> records;
    for (int i = 0; i < 12; ++i) records.push_back(Record(Ethernet(0x0806, Pattern(28, i)), 100 - i));
    in.InsertAll(records);
    // Of twelve records with timestamps 100 down to 89, only the two oldest, 89 and 90, lie
    // outside the window.
    EXPECT_EQ(in.Stats().numOfFramesReadyToRead, 2u);
    auto out = in.Read();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].timestamp, 89u) << "oldest first";
    EXPECT_EQ(out[1].timestamp, 90u);
    EXPECT_TRUE(in.Read().empty());
    bool eos = false;
    // The end-of-stream record carries timestamp 5, and eos reports that it was seen.
    EXPECT_EQ(in.Insert(EndOfStream(5), nullptr, &eos), PRETRAX_NO_ERROR);
    EXPECT_TRUE(eos);
    // The ten records that were held back plus the closing record all become readable.
    EXPECT_EQ(in.Stats().numOfFramesReadyToRead, 11u);
    out = in.Read();
    ASSERT_EQ(out.size(), 11u);
    EXPECT_EQ(out[0].timestamp, 91u);
    EXPECT_EQ(out[9].timestamp, 100u);
    EXPECT_EQ(out[10].kind, 0xF000u) << "last whatever its timestamp";
    // The byte counter is back to 0 once everything has been read.
    EXPECT_EQ(in.Stats().numOfBytesInOutputQueue, 0u);
}

TEST(PretraxQueue, EqualTimestampsLeaveInInsertionOrder)
{
    Instance in(PRETRAX_GENERIC, 1, 100);
    std::vector<Bytes> records;
    // All five records share timestamp 7, and the output must keep insertion order, so ties are
    // broken stably.
    for (int i = 0; i < 5; ++i) records.push_back(Record(Ethernet(0x0806, Pattern(28, i)), 7));
    in.InsertAll(records);
    const auto out = in.Drain();
    ASSERT_EQ(out.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i].bytes, records[i]);
}

TEST(PretraxQueue, CapacityAndSingleFrameReads)
{
    Instance in(PRETRAX_GENERIC, 1, 100);
    const Bytes a = Record(Ethernet(0x0806, Pattern(28, 1)), 1);
    const Bytes b = Record(Ethernet(0x0806, Pattern(40, 2)), 2);
    in.InsertAll({a, b, Record(Ethernet(0x0806, Pattern(28, 3)), 3)});
    EXPECT_TRUE(in.Read(a.size() - 1).empty()) << "too small for the first record";
    EXPECT_EQ(in.Stats().numOfFramesInOutputQueue, 3u);
    // There is room for a and all but one byte of b. Only whole records are handed out, so b
    // waits.
    auto out = in.Read(a.size() + b.size() - 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, a);
    // The second argument asks for one record at a time; even with ample room, b alone comes back.
    out = in.Read(1 << 16, true);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, b);
    EXPECT_TRUE(in.Read(1 << 16, true).empty()) << "the fill window holds the last one";
    // The third record is left behind; its 28-byte frame matches a's, so its size equals a.size().
    EXPECT_EQ(in.Stats().numOfBytesInOutputQueue, a.size());
}

TEST(PretraxQueue, InsertionAfterTheEndOfStreamStartsAfresh)
{
    Instance in(PRETRAX_GENERIC, 2, 100);
    in.InsertAll({Record(Ethernet(0x0806, Pattern(28, 1)), 1), Record(Ethernet(0x0806, Pattern(28, 2)), 2)});
    ASSERT_EQ(in.Insert(EndOfStream()), PRETRAX_NO_ERROR);
    const Bytes next = Record(Ethernet(0x0806, Pattern(28, 3)), 3);
    in.InsertAll({next});
    const PTXStatistics s = in.Stats();
    // The first insert after the end of stream clears what was left in the queue, so only next is
    // queued. The total frame count keeps running: two before plus one.
    EXPECT_EQ(s.numOfFramesInOutputQueue, 1u);
    EXPECT_EQ(s.numOfBytesInOutputQueue, next.size());
    EXPECT_EQ(s.numOfTotalFrames, 3u);
    const auto out = in.Drain();
    ASSERT_EQ(out.size(), 2u);
    // next, then the closing record.
    EXPECT_EQ(out[0].bytes, next);
}

TEST(PretraxInsert, EndOfStreamStopsTheBuffer)
{
    Instance in(PRETRAX_GENERIC, 5, 100);
    const Bytes a = Record(Ethernet(0x0806, Pattern(28, 1)), 1);
    const Bytes eos = EndOfStream(99);
    uint64_t n = 0;
    bool end = false;
    // The buffer holds a, then the end record, then a again; insertion stops right after the end
    // record.
    EXPECT_EQ(in.Insert(Concat({a, eos, a}), &n, &end), PRETRAX_NO_ERROR);
    // The consumed bytes cover the first a and the end record, not the second a.
    EXPECT_EQ(n, a.size() + eos.size());
    EXPECT_TRUE(end);
    const PTXStatistics s = in.Stats();
    EXPECT_EQ(s.numOfTotalFrames, 1u) << "the end-of-stream record is not counted";
    // a and the end record are queued, and both are ready despite fill level 5, because the stream
    // has ended.
    EXPECT_EQ(s.numOfFramesInOutputQueue, 2u);
    EXPECT_EQ(s.numOfFramesReadyToRead, 2u);
}

TEST(PretraxInsert, CutShortAndInconsistentRecordsAreDropped)
{
    Instance in(PRETRAX_GENERIC, 1, 100);
    const Bytes good = Record(Ethernet(0x0806, Pattern(28)), 1);
    Bytes lying = good;
    Le32At(lying, 36, 500);  // frame longer than the record
    const Bytes cut = Record(Ethernet(0x0806, Pattern(28)), 2);
    Bytes buffer = Concat({good, lying, good, cut});
    // The last record loses its final 10 bytes, so it cannot be read whole.
    buffer.erase(buffer.end() - 10, buffer.end());
    uint64_t n = 0;
    // The insert reports the cut record as incomplete and gives the count of bytes consumed.
    EXPECT_EQ(in.Insert(buffer, &n), PRETRAX_INCOMPLETE_FRAME);
    EXPECT_EQ(n, 2 * good.size());
    const PTXStatistics s = in.Stats();
    // All four records were counted, but only two were queued; lying and cut were dropped.
    EXPECT_EQ(s.numOfTotalFrames, 4u);
    EXPECT_EQ(s.numOfFramesInOutputQueue, 2u);
    // A header only, claiming a frame beyond the buffer.
    Bytes header(good.begin(), good.begin() + 48);
    EXPECT_EQ(in.Insert(header, &n), PRETRAX_INCOMPLETE_FRAME);
    // A lone header whose frame is missing consumes nothing.
    EXPECT_EQ(n, 0u);
}

TEST(PretraxInsert, ShortRecordsAreWrittenBackWhole)
{
    Instance in(PRETRAX_UDP, 1, 100);
    RecordOpts o;
    // Padding 12 makes each record carry bytes after its frame.
    o.padding = 12;
    // A 10-byte frame is too short for an Ethernet header, and the second record has no frame at
    // all; in UDP mode both must still pass through.
    const Bytes shortOne = Record(Pattern(10, 4), o);
    const Bytes empty = Record(Bytes{}, o);
    in.InsertAll({shortOne, empty});
    // The output buffer is prefilled with 0xA5, so any byte not written stands out.
    Bytes out(1024, 0xA5);
    uint64_t written = 0;
    ASSERT_EQ(in.Insert(EndOfStream()), PRETRAX_NO_ERROR);
    ASSERT_EQ(PTX_GetFrames(in.h, out.data(), out.size(), false, &written), PRETRAX_NO_ERROR);
    // Both records whole, padding included, plus the 56-byte end record.
    ASSERT_EQ(written, shortOne.size() + empty.size() + 56);
    EXPECT_TRUE(std::equal(shortOne.begin(), shortOne.end(), out.begin()));
    EXPECT_TRUE(std::equal(empty.begin(), empty.end(), out.begin() + shortOne.size()));
}

TEST(PretraxGetFrames, ByteCountBelowZeroRaises)
{
    Instance in(PRETRAX_GENERIC, 1, 100);
    in.InsertAll({Record(Ethernet(0x0806, Pattern(28)), 1), Record(Ethernet(0x0806, Pattern(28)), 2)});
    // The handle's byte counter is overwritten with 10, less than the size of the two queued
    // records. Reading them must then raise underflow_error with this message.
    in.h->numOfBytesInOutputQueue = 10;
    Bytes out(1024);
    uint64_t written = 0;
    try {
        PTX_GetFrames(in.h, out.data(), out.size(), false, &written);
        FAIL() << "no error raised";
    } catch (const std::underflow_error& e) {
        EXPECT_STREQ(e.what(), "Incorrect length of the read frame.");
    }
}

// --- pieces that do not add up -------------------------------------------

TEST(PretraxReassembly, RepeatedPieceIsNotCountedTwice)
{
    Instance in(PRETRAX_UDP, 1, 100);
    const auto f = IpFragments(3);
    // 1480 + 1480 + 600 would pass for complete if bytes were merely summed.
    in.InsertAll({Record(f[0], 10), Record(f[0], 20), Record(f[2], 30)});
    EXPECT_EQ(in.Stats().numOfFramesInOutputQueue, 1u) << "the copy is queued at once";
    in.InsertAll({Record(f[1], 40)});
    const auto out = in.Drain();
    // The group of three, the copy, and the closing record.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].timestamp, 10u) << "the group goes under its held first piece";
    // f[1] arrived at 40 and f[2] at 30, but both leave with the group, after f[0] at 10 and ahead
    // of the copy at 20.
    EXPECT_EQ(out[1].Frame(), f[1]);
    EXPECT_EQ(out[2].Frame(), f[2]);
    EXPECT_EQ(out[3].timestamp, 20u) << "the copy, unchanged, in timestamp order";
    EXPECT_EQ(out[3].flags, 0u);
}

struct Contradiction {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> pieces;  // offset, length; last piece has MF clear
    // last[i] set marks piece i as having MF clear.
    std::vector<bool> last;
};

TEST(PretraxReassembly, ContradictoryPiecesLeaveUnchanged)
{
    // Each case is a set of pieces that cannot form one datagram. The first announces an end of
    // 3760 and then one of 5040. The second repeats offset 2960, ending first at 3760 and then at
    // 3560. The third ends at 2080 and then sends data at 2960. The fourth ends at 2080 while
    // 2960..3760 is held. The fifth overlaps on 1000..1480. The sixth reaches 66000, beyond the
    // largest IPv4 datagram.
    const Contradiction cases[] = {
        {"second last piece with another end", {{0, 1480}, {2960, 800}, {4440, 600}}, {false, true, true}},
        {"repeated last piece with another end", {{0, 1480}, {2960, 800}, {2960, 600}}, {false, true, true}},
        {"piece past the known end", {{1480, 600}, {2960, 800}}, {true, false}},
        {"last piece before a held piece", {{2960, 800}, {1480, 600}}, {false, true}},
        {"overlap at another offset", {{0, 1480}, {1000, 1480}}, {false, false}},
        {"end past 65535", {{65000, 1000}}, {false}},
    };
    for (const Contradiction& c : cases) {
        SCOPED_TRACE(c.name);
        Instance in(PRETRAX_UDP, 1, 100);
        // 70000 bytes, so every case's offset plus length fits.
        const Bytes data = Pattern(70000);
        std::vector<Bytes> records;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            Ipv4Opts o;
            o.offsetBytes = c.pieces[i].first;
            o.mf = !c.last[i];
            const Bytes part(data.begin() + c.pieces[i].first, data.begin() + c.pieces[i].first + c.pieces[i].second);
            records.push_back(Record(Ethernet(0x0800, Ipv4(o, part)), 100 + i));
        }
        in.InsertAll(records);
        // Once a contradiction appears, the pieces already held are released as well, so every
        // record ends up queued.
        EXPECT_EQ(in.Stats().numOfFramesInOutputQueue, records.size()) << "nothing held";
        const auto out = in.Drain();
        ASSERT_EQ(out.size(), records.size() + 1);
        // The same bytes in insertion order, under timestamps 100+i.
        for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(out[i].bytes, records[i]) << i;
    }
}

TEST(PretraxReassembly, CompletedGroupStartsAfresh)
{
    for (PTXProtocolType protocol : {PRETRAX_UDP, PRETRAX_SOMEIP}) {
        SCOPED_TRACE(protocol);
        Instance in(protocol, 1, 100);
        // Same identification / same session, other content.
        const auto one = protocol == PRETRAX_UDP ? IpFragments(2, 9, 1480, 600, 1) : TpSegments(2, 5, 1392, 300, 1);
        const auto two = protocol == PRETRAX_UDP ? IpFragments(2, 9, 1480, 600, 2) : TpSegments(2, 5, 1392, 300, 2);
        in.InsertAll({Record(one[0], 1), Record(one[1], 2)});
        EXPECT_EQ(in.Stats().numOfFramesInOutputQueue, 2u);
        // two[1] carries the key of the group just completed; it starts a new group rather than
        // joining the old one.
        in.InsertAll({Record(two[1], 3)});
        EXPECT_EQ(in.Stats().numOfFramesInOutputQueue, 2u) << "held, not added to the old group";
        in.InsertAll({Record(two[0], 4)});
        const auto out = in.Drain();
        // one's two pieces, two's two pieces, and the closing record.
        ASSERT_EQ(out.size(), 5u);
        EXPECT_EQ(out[2].Frame(), two[0]);
        EXPECT_EQ(out[3].Frame(), two[1]);
        EXPECT_EQ(out[3].flags, 4u);
    }
}

TEST(PretraxReassembly, IncompleteGroupsLeaveBeforeTheEndOfStream)
{
    Instance in(PRETRAX_SOMEIP, 1, 100);
    const auto f = TpSegments(3);
    const Bytes late = Record(Ethernet(0x0806, Pattern(28)), 500);
    // f[1] never arrives. When the stream ends, the closing record Drain brings releases f[0] and
    // f[2] unchanged, ahead of the ARP frame at 500.
    in.InsertAll({Record(f[0], 10), Record(f[2], 30), late});
    const auto out = in.Drain();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].Frame(), f[0]);
    EXPECT_EQ(out[1].Frame(), f[2]);
    EXPECT_EQ(out[1].flags, 0u) << "unchanged";
    EXPECT_EQ(out[2].bytes, late);
    EXPECT_EQ(out[3].kind, 0xF000u);
}

// With depth 100 and fill level 1: a group leaves unchanged after 12 records
// without a new piece, or 99 records after its first piece; until then the
// records after it wait.
TEST(PretraxReassembly, IncompleteGroupHoldsBackLaterRecordsWithinABound)
{
    struct Case {
        const char* name;
        size_t gap;        // records between two pieces of the group
        size_t heldUntil;  // the record count at which it leaves
    };
    // With gap 100, no second piece arrives before record 12, so only the quiet bound applies.
    // With gap 10, pieces arrive at records 10, 20 and on up to 90, so the group never goes quiet
    // for 12 records and the 99-record bound ends it.
    const Case cases[] = {{"lost piece, quiet group", 100, 12}, {"trickling group", 10, 99}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance in(PRETRAX_UDP, 1, 100);
        // Pieces of 8 bytes at rising offsets, never a last one.
        auto piece = [](size_t k) {
            Ipv4Opts o;
            o.offsetBytes = uint32_t(8 * k);
            o.mf = true;
            return Ethernet(0x0800, Ipv4(o, Pattern(8, uint32_t(k))));
        };
        const Bytes first = Record(piece(0), 5);
        in.InsertAll({first});
        std::vector<OutRecord> out;
        size_t pieces = 1;
        // Records 1 up to heldUntil-1 follow the first piece, and none of them may be read while
        // the group is held.
        for (size_t n = 1; n < c.heldUntil; ++n) {
            if (n % c.gap == 0) in.InsertAll({Record(piece(pieces++), 100 + n)});
            else in.InsertAll({Record(Ethernet(0x0806, Pattern(28, uint32_t(n))), 100 + n)});
            ASSERT_TRUE(in.Read().empty()) << "record " << n << " waits behind the group";
        }
        // Every record so far minus the held pieces: 12-1 = 11 for the quiet case, 99-10 = 89 for
        // the trickling one.
        EXPECT_EQ(in.Stats().numOfFramesInOutputQueue, c.heldUntil - pieces);
        // This record trips the bound. With fill level 1 it stays in the window, so Read returns
        // exactly the heldUntil records before it.
        in.InsertAll({Record(Ethernet(0x0806, Pattern(28)), 1000)});
        out = in.Read();
        ASSERT_EQ(out.size(), c.heldUntil);
        EXPECT_EQ(out[0].bytes, first) << "unchanged, under its own timestamp, first";
        for (size_t i = 1; i < out.size(); ++i) {
            // Timestamps rise strictly, because the first piece has 5 and the rest 100+n. No group
            // was formed, so no flags change.
            EXPECT_GT(out[i].timestamp, out[i - 1].timestamp);
            EXPECT_EQ(out[i].flags, 0u);
        }
    }
}

// The end of the stream is taken whatever the instance holds, and a caller
// that keeps reading is never refused because of pieces held back.
TEST(PretraxFull, EndOfStreamIsAlwaysTaken)
{
    struct Case {
        const char* name;
        PTXProtocolType protocol;
        bool fragments;  // first fragments that never complete, else plain frames
    };
    const Case cases[] = {{"queue full of frames", PRETRAX_GENERIC, false},
                          {"instance full of held pieces", PRETRAX_UDP, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance in(c.protocol, 10, 1000);
        std::vector<Bytes> records;
        // 1000 records fill the depth of 1000 while nothing is read.
        for (uint32_t i = 0; i < 1000; ++i)
            records.push_back(
                Record(c.fragments ? IpFragments(2, uint16_t(i))[0] : Ethernet(0x0806, Pattern(28, i)), 100 + i));
        for (const Bytes& r : records) ASSERT_EQ(in.Insert(r), PRETRAX_NO_ERROR);
        uint64_t n = 0;
        bool eos = false;
        EXPECT_EQ(in.Insert(EndOfStream(), &n, &eos), PRETRAX_NO_ERROR);
        // Only the 56-byte end record is consumed, even with the instance full.
        EXPECT_EQ(n, 56u);
        EXPECT_TRUE(eos);
        // 8 MiB leaves room for all of them.
        const auto out = in.Read(8 << 20);
        ASSERT_EQ(out.size(), records.size() + 1);
        for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(out[i].bytes, records[i]) << i;
        EXPECT_EQ(out.back().kind, 0xF000u);
    }
}

TEST(PretraxFull, HeldPiecesNeverRefuseAReadingCaller)
{
    // The caller reads after every insert, after every 8th, or after every 200th.
    for (size_t readEvery : {1, 8, 200}) {
        SCOPED_TRACE(readEvery);
        Instance in(PRETRAX_UDP, 10, 1000);
        std::vector<Bytes> records;
        std::vector<OutRecord> out;
        for (uint32_t i = 0; i < 3000; ++i) {
            // A capture filtered on a port keeps only first fragments.
            records.push_back(Record(IpFragments(2, uint16_t(i))[0], 100 + i));
            ASSERT_EQ(in.Insert(records.back()), PRETRAX_NO_ERROR) << i;
            const PTXStatistics s = in.Stats();
            // However seldom the caller reads, the queue never holds more than its depth of 1000.
            ASSERT_LE(s.numOfFramesInOutputQueue, 1000u);
            if ((i + 1) % readEvery == 0)
                for (OutRecord& o : in.ReadReady()) out.push_back(std::move(o));
        }
        for (OutRecord& o : in.Drain()) out.push_back(std::move(o));
        ASSERT_EQ(out.size(), records.size() + 1);
        // Every first fragment leaves unchanged, in insertion order.
        for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(out[i].bytes, records[i]) << i;
    }
}

TEST(PretraxFull, AFullQueueRefusesUntilARead)
{
    Instance in(PRETRAX_UDP, 10, 100);
    // A group held since the start holds back everything after it.
    const auto held = IpFragments(2, 1);
    in.InsertAll({Record(held[0], 1)});
    std::vector<Bytes> records;
    uint32_t i = 0;
    PTXErrorCode st = PRETRAX_NO_ERROR;
    while (st == PRETRAX_NO_ERROR) {
        // Identifications alternate between 100 and 101 with a new seed each time. Each piece
        // therefore meets its key's earlier group with other content, which sends that earlier
        // piece to the queue behind the held group, until the insert is refused.
        records.push_back(Record(IpFragments(2, uint16_t(100 + i % 2), 1480, 600, i)[0], 10 + i));
        ++i;
        st = in.Insert(records.back());
    }
    EXPECT_EQ(st, PRETRAX_BUFFER_FULL);
    EXPECT_FALSE(in.ReadReady().empty()) << "a read can always clear a refusal";
    // The refused record, the last in records, is taken when retried after the read.
    EXPECT_EQ(in.Insert(records.back()), PRETRAX_NO_ERROR);
}

// Pieces of two datagrams never form one group.
class StrayPieces : public testing::TestWithParam<PTXProtocolType> {
protected:
    // Three pieces with identification 9 or session 5. Only the seed changes the content, so two
    // calls give two datagrams on one key.
    std::vector<Bytes> Datagram(uint32_t seed) const
    {
        return GetParam() == PRETRAX_UDP ? IpFragments(3, 9, 1480, 600, seed) : TpSegments(3, 5, 1392, 300, seed);
    }
};

TEST_P(StrayPieces, CopyAfterCompletionLeavesAtOnceAndTheNextDatagramStaysWhole)
{
    Instance in(GetParam(), 1, 100);
    const auto a = Datagram(1);
    const auto b = Datagram(2);  // same identification or session, other content
    in.InsertAll({Record(a[0], 10), Record(a[1], 11), Record(a[2], 12)});
    // A copy of a[2] arrives after a has completed.
    in.InsertAll({Record(a[2], 13)});
    EXPECT_EQ(in.Stats().numOfFramesInOutputQueue, 4u) << "the copy is not held";
    in.InsertAll({Record(b[0], 20), Record(b[1], 21), Record(b[2], 22)});
    const auto out = in.Drain();
    // a's three pieces, the copy at 13, b's three pieces, and the closing record.
    ASSERT_EQ(out.size(), 8u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(out[k].Frame(), a[k]);
        EXPECT_EQ(out[4 + k].Frame(), b[k]) << "the later datagram is made of its own pieces";
        EXPECT_EQ(out[4 + k].flags, k == 0 ? 0u : 4u);
    }
    EXPECT_EQ(out[3].Frame(), a[2]);
    EXPECT_EQ(out[3].timestamp, 13u);
    EXPECT_EQ(out[3].flags, 0u) << "the copy leaves unchanged";
}

TEST_P(StrayPieces, SamePlaceOtherContentStartsANewGroup)
{
    Instance in(GetParam(), 1, 100);
    const auto a = Datagram(1);
    const auto b = Datagram(2);
    // a lost its last pieces; b reuses its identification or session.
    in.InsertAll({Record(a[0], 10), Record(a[1], 11), Record(b[0], 20), Record(b[2], 21), Record(b[1], 22)});
    const auto out = in.Drain();
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].Frame(), a[0]);
    EXPECT_EQ(out[1].Frame(), a[1]);
    EXPECT_EQ(out[1].flags, 0u) << "what was held leaves unchanged";
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(out[2 + k].Frame(), b[k]);
        EXPECT_EQ(out[2 + k].flags, k == 0 ? 0u : 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, StrayPieces, testing::Values(PRETRAX_UDP, PRETRAX_SOMEIP),
                         [](const auto& info) { return std::string(info.param == PRETRAX_UDP ? "Udp" : "SomeIp"); });

// Many groups collected at once, or groups of many pieces, round after
// round while completed groups are forgotten and their identifications
// recur: every datagram still comes out whole, in offset order, in the
// order the datagrams began.
struct CrowdCase {
    const char* name;
    size_t groups;  // collected at the same time
    size_t pieces;  // per datagram
    size_t step;    // bytes per piece
};

class Crowd : public testing::TestWithParam<CrowdCase> {};

TEST_P(Crowd, EveryDatagramComesOutWholeInTheOrderItBegan)
{
    const CrowdCase c = GetParam();
    Instance in(PRETRAX_UDP, 1, 1000);
    std::vector<Bytes> expected;
    std::vector<OutRecord> out;
    // ts rises by one per record across all rounds.
    uint64_t ts = kBase;
    for (uint32_t round = 0; round < 6; ++round) {
        std::vector<std::vector<Bytes>> datagrams;
        for (size_t g = 0; g < c.groups; ++g) {
            // Identifications recur once their datagrams are forgotten.
            const uint16_t id = uint16_t((round % 5) * 1000 + g * 7);
            // lastSize equals step, so every piece has the same size. For g below 100, g*7 stays
            // under 1000 (99*7 = 693), which keeps identifications distinct within a round; round
            // 5 reuses round 0's. The seed gives each datagram its own content.
            datagrams.push_back(IpFragments(c.pieces, id, c.step, c.step, round * 1000 + uint32_t(g)));
        }
        // Pieces are interleaved, piece k of every datagram before piece k+1 of any, so all groups
        // of a round are held at the same time.
        for (size_t k = 0; k < c.pieces; ++k)
            for (const auto& d : datagrams) in.InsertAll({Record(d[k], ts++)});
        for (const auto& d : datagrams) expected.insert(expected.end(), d.begin(), d.end());
        // Reading between rounds lets completed groups leave the instance before their
        // identifications recur.
        for (const OutRecord& r : in.ReadReady()) out.push_back(r);
    }
    for (const OutRecord& r : in.Drain()) out.push_back(r);
    ASSERT_EQ(out.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(out[i].Frame(), expected[i]) << "record " << i << " of " << out.size();
        // i % c.pieces is a record's position within its datagram: position 0 keeps flags 0 and
        // the rest carry 4.
        EXPECT_EQ(out[i].flags, i % c.pieces == 0 ? 0u : 4u) << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Pretrax, Crowd,
                         testing::Values(CrowdCase{"ManyGroups", 100, 3, 1480}, CrowdCase{"ManyPieces", 2, 150, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// A group completing late lands behind the rest of a group already partly
// read, not inside it.
TEST(PretraxQueue, LateGroupNeverLandsInsideAPartlyReadGroup)
{
    Instance in(PRETRAX_UDP, 1, 100);
    // a has three pieces and b two, under different identifications.
    const auto a = IpFragments(3, 1, 1480, 600, 1);
    const auto b = IpFragments(2, 2, 1480, 600, 2);
    in.InsertAll({Record(a[0], 50), Record(a[1], 51), Record(a[2], 52)});
    auto out = in.Read(a[0].size() + 48 + 10);  // room for the first piece only
    ASSERT_EQ(out.size(), 1u);
    // b's pieces carry earlier timestamps: input out of order.
    in.InsertAll({Record(b[1], 41), Record(b[0], 40), Record(Ethernet(0x0806, Pattern(28)), 60)});
    for (OutRecord& o : in.Drain()) out.push_back(std::move(o));
    // a's three pieces, b's two, the ARP frame, and the closing record.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[1].Frame(), a[1]);
    EXPECT_EQ(out[2].Frame(), a[2]);
    // b sorts under 40, earlier than a's 50, yet it lands after a[2] and never between a's pieces.
    EXPECT_EQ(out[3].Frame(), b[0]);
    EXPECT_EQ(out[4].Frame(), b[1]);
    EXPECT_EQ(out[4].flags, 4u);
}

}  // namespace

// A stream in its steady state allocates nothing per record: every operator
// new of the process is counted while unfragmented frames, fragmented
// datagrams, SOME/IP-TP messages and pieces that never complete pass
// through an instance set up as the Ethernet wrapper sets it up.
#include <support/counting_new.h>

#include "ptx_fixture.h"

using ordavix_test::allocations;
using ordavix_test::counting;

using namespace ptxtest;

namespace {

// Builds the records for datagrams numbered from to from+count-1, with timestamps starting at 1000
// + from*10 and rising by one per record. Every fourth datagram is a single 304-byte piece; the
// rest are split 1400/1400/304, so their content is 1400*2+304 = 3104 bytes. Those with n%10 == 1
// (always three-piece, since they are odd) drop their third piece and never complete.
std::vector<Bytes> Traffic(PTXProtocolType protocol, uint32_t from, uint32_t count)
{
    std::vector<Bytes> records;
    uint64_t ts = 1000 + uint64_t(from) * 10;
    for (uint32_t n = from; n < from + count; ++n) {
        const uint32_t pieces = n % 4 == 0 ? 1 : 3;
        const Bytes content = Pattern(1400 * (pieces - 1) + 304, n);
        for (uint32_t k = 0; k < pieces; ++k) {
            // Every tenth datagram loses its last piece.
            if (pieces > 1 && k == 2 && n % 10 == 1) continue;
            // Piece k spans [k*1400, k*1400+1400), or 304 bytes for the last: for three pieces
            // that is 0-1400, 1400-2800 and 2800-3104.
            const Bytes part(content.begin() + k * 1400, content.begin() + k * 1400 + (k + 1 < pieces ? 1400 : 304));
            Bytes frame;
            if (protocol == PRETRAX_UDP) {
                Ipv4Opts o;
                o.id = uint16_t(n);
                o.offsetBytes = k * 1400;
                o.mf = k + 1 < pieces;
                // Only an unsplit datagram gets a UDP header (ports 1 and 2); a piece carries its
                // raw slice at offset k*1400, with MF on all but the last and the IP id taken from
                // the low 16 bits of n.
                frame = Ethernet(0x0800, Ipv4(o, pieces > 1 ? part : Udp(1, 2, part)));
            } else {
                SomeIpOpts s;
                s.tp = pieces > 1;
                s.client = uint16_t(n % 16);
                s.session = uint16_t(n / 16);
                // Each TP segment carries its piece less its last 8 bytes, so 1392 bytes each, and
                // the offsets 0, 1392 and 2784 abut.
                s.tpOffsetBytes = k * 1392;
                s.more = k + 1 < pieces;
                frame = Ethernet(
                    0x0800,
                    Ipv4({}, Udp(30490, 30490, SomeIp(s, Bytes(part.begin(), part.end() - (pieces > 1 ? 8 : 0))))));
            }
            records.push_back(Record(frame, ts++));
        }
    }
    return records;
}

TEST(PretraxAllocation, SteadyStreamAllocatesNothing)
{
    for (PTXProtocolType protocol : {PRETRAX_UDP, PRETRAX_SOMEIP}) {
        SCOPED_TRACE(protocol);
        // The warm-up pass lets the instance grow its buffers before counting starts; the measured
        // traffic continues the numbering and timestamps so it does not repeat the warm-up
        // datagrams.
        std::vector<Bytes> warmUp = Traffic(protocol, 0, 3000);
        std::vector<Bytes> measured = Traffic(protocol, 3000, 3000);
        PTXHandle h = nullptr;
        ASSERT_EQ(PTX_CreateHandle(&h, 10, 1000, protocol), PRETRAX_NO_ERROR);
        Bytes out(2 << 20);
        long failures = 0;
        auto pass = [&](std::vector<Bytes>& records) {
            bool eos = false;
            uint64_t n = 0;
            for (size_t i = 0; i < records.size(); ++i) {
                if (PTX_InsertFrames(h, records[i].data(), records[i].size(), &eos, &n) != PRETRAX_NO_ERROR) ++failures;
                // Reading every 16 records keeps the output queue moving; the status is ignored
                // because a read can report that the fill level is not reached.
                if (i % 16 == 15) PTX_GetFrames(h, out.data(), out.size(), false, &n);
            }
        };
        pass(warmUp);
        // The counter is reset only after warm-up, so the check covers just the second pass.
        allocations = 0;
        counting = true;
        pass(measured);
        counting = false;
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(allocations.load(), 0) << "over " << measured.size() << " records";
        PTX_DestroyHandle(&h);
    }
}

}  // namespace

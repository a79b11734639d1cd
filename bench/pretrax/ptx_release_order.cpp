// How records leave an instance set up as the Ethernet wrapper sets it up
// (fill level 10, depth 1000, reads every 8 insertions), on generated traffic
// in timestamp order: interleaved fragmented datagrams or SOME/IP-TP
// messages, plain frames, duplicated pieces (some after their group has
// completed), lost pieces and quick reuse of identifications and sessions.
// Prints per protocol: groups released together, groups not back to back,
// groups made of pieces of two datagrams, timestamp inversions between
// adjacent records (a group counts under its first piece's), the longest
// hold-up of a record (insertions between its own and its read), the deepest
// queue and the refusals.
//   pretrax_release_order [seeds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "pretrax.h"
#include <support/ptx_frames.h>

using namespace ptxtest;

namespace {

struct Origin {
    uint32_t datagram;  // serial of the datagram or message
    uint32_t offset;    // byte offset of the piece
    uint32_t pieces;    // distinct pieces of its datagram, 0 if not fragmented
};

struct Traffic {
    std::vector<Bytes> records;
    std::map<uint32_t, Origin> origins;  // by record serial (first reserved word)
};

Traffic Generate(PTXProtocolType protocol, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(rng); };
    Traffic t;
    struct Pending {
        uint64_t due;
        Bytes frame;
        Origin origin;
    };
    std::vector<Pending> pending;  // pieces waiting for their turn
    uint64_t step = 0;
    uint32_t serial = 1;
    uint64_t ts = 1000;
    auto emit = [&](const Bytes& frame, const Origin& o) {
        RecordOpts ro;
        ro.timestamp = ts;
        ro.reserved0 = serial;
        ts += uint64_t(pick(1, 20));
        t.records.push_back(Record(frame, ro));
        t.origins[serial++] = o;
    };
    const size_t step16 = protocol == PRETRAX_UDP ? 1480 : 1392;
    for (uint32_t d = 1; d <= 3000; ++d) {
        // Quick reuse, but never two datagrams of one key in flight at once.
        const uint16_t id = uint16_t(d % 64);
        const bool fragmented = chance(0.6);
        const size_t count = fragmented ? size_t(pick(2, 5)) : 1;
        const size_t last = size_t(pick(1, 80)) * 16;
        const Bytes content = Pattern(step16 * (count - 1) + last, d);
        for (size_t k = 0; k < count; ++k) {
            const size_t len = k + 1 < count ? step16 : last;
            const Bytes part(content.begin() + k * step16, content.begin() + k * step16 + len);
            Bytes frame;
            if (protocol == PRETRAX_UDP) {
                Ipv4Opts o;
                o.id = id;
                o.offsetBytes = uint32_t(k * step16);
                o.mf = k + 1 < count;
                frame = Ethernet(0x0800, Ipv4(o, part));
            } else {
                SomeIpOpts s;
                s.tp = fragmented;
                s.client = uint16_t(d % 8);
                s.session = uint16_t(d / 8 % 16);
                s.tpOffsetBytes = uint32_t(k * step16);
                s.more = k + 1 < count;
                frame = Ethernet(0x0800, Ipv4({}, Udp(30490, 30490, SomeIp(s, part))));
            }
            const Origin origin{d, uint32_t(k * step16), fragmented ? uint32_t(count) : 0};
            if (fragmented && chance(0.01)) continue;          // lost
            const uint64_t due = step + uint64_t(pick(0, 4));  // interleaving, some reordering
            pending.push_back({due, frame, origin});
            if (fragmented && chance(0.04)) pending.push_back({due + uint64_t(pick(1, 30)), frame, origin});
        }
        if (chance(0.3)) pending.push_back({step, Ethernet(0x0806, Pattern(28, d)), {0, 0, 0}});
        ++step;
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Pending& a, const Pending& b) { return a.due < b.due; });
        while (!pending.empty() && pending.front().due <= step) {
            emit(pending.front().frame, pending.front().origin);
            pending.erase(pending.begin());
        }
    }
    for (const Pending& p : pending) emit(p.frame, p.origin);
    return t;
}

struct Figures {
    size_t records = 0, groups = 0, notBackToBack = 0, mixed = 0, inversions = 0;
    size_t maxHold = 0, maxQueue = 0, refusals = 0;
};

void Run(PTXProtocolType protocol, uint32_t seed, Figures& f)
{
    const Traffic t = Generate(protocol, seed);
    PTXHandle h = nullptr;
    PTX_CreateHandle(&h, 10, 1000, protocol);
    Bytes out(8 << 20);
    std::vector<OutRecord> read;
    std::map<uint32_t, size_t> insertedAt;
    std::vector<size_t> readAt;  // insertions done when each output record was read
    size_t inserted = 0;
    auto readSome = [&] {
        uint64_t written = 0;
        if (PTX_GetFrames(h, out.data(), out.size(), false, &written) != PRETRAX_NO_ERROR) return;
        const size_t before = read.size();
        SplitRecords(out.data(), written, read);
        readAt.resize(read.size(), inserted);
        (void)before;
    };
    auto insert = [&](Bytes r) {
        for (;;) {
            bool eos = false;
            uint64_t n = 0;
            const PTXErrorCode st = PTX_InsertFrames(h, r.data(), r.size(), &eos, &n);
            PTXStatistics s{};
            PTX_GetStatistics(h, &s);
            f.maxQueue = std::max<size_t>(f.maxQueue, s.numOfFramesInOutputQueue);
            if (st != PRETRAX_BUFFER_FULL) return;
            ++f.refusals;
            readSome();
        }
    };
    for (const Bytes& r : t.records) {
        insertedAt[Le32(r.data())] = inserted;
        insert(r);
        ++inserted;
        if (inserted % 8 == 0) readSome();
    }
    insert(EndOfStream());
    readSome();
    PTX_DestroyHandle(&h);

    f.records += t.records.size();
    std::map<uint32_t, std::vector<size_t>> flagged;  // datagram -> output positions
    // A group goes under its first piece's timestamp: followers take the
    // key of the record before them.
    uint64_t previousKey = 0;
    for (size_t i = 0; i < read.size(); ++i) {
        const OutRecord& r = read[i];
        if (r.kind == 0xF000) continue;
        const uint64_t key = (r.flags & 4) ? previousKey : r.timestamp;
        if (i > 0 && key < previousKey) ++f.inversions;
        previousKey = key;
        f.maxHold = std::max(f.maxHold, readAt[i] - insertedAt[r.reserved0]);
        if (r.flags & 4) flagged[t.origins.at(r.reserved0).datagram].push_back(i);
    }
    // A group: a record without flag 4 followed by records with it.
    for (size_t i = 0; i < read.size(); ++i) {
        if (read[i].kind == 0xF000 || (read[i].flags & 4)) continue;
        size_t j = i + 1;
        while (j < read.size() && read[j].kind != 0xF000 && (read[j].flags & 4)) ++j;
        if (j == i + 1) continue;
        ++f.groups;
        std::set<uint32_t> datagrams;
        std::set<uint32_t> offsets;
        for (size_t k = i; k < j; ++k) {
            const Origin& o = t.origins.at(read[k].reserved0);
            datagrams.insert(o.datagram);
            offsets.insert(o.offset);
        }
        const Origin& head = t.origins.at(read[i].reserved0);
        // Shaped like one whole datagram, made of pieces of several.
        if (datagrams.size() > 1 && head.offset == 0 && offsets.size() == j - i && offsets.size() == head.pieces) {
            ++f.mixed;
            if (std::getenv("PTX_SHOW") && f.mixed < 3)
                for (size_t k = i; k < j; ++k) {
                    const Origin& o = t.origins.at(read[k].reserved0);
                    std::printf("  serial %u datagram %u offset %u ts %llu\n", read[k].reserved0, o.datagram, o.offset,
                                (unsigned long long)read[k].timestamp);
                }
        }
    }
    // Together: the offset-0 piece right before the flagged ones, all adjacent.
    for (const auto& [datagram, positions] : flagged) {
        bool together = positions[0] > 0;
        if (together) {
            const Origin& head = t.origins.at(read[positions[0] - 1].reserved0);
            together = head.datagram == datagram && head.offset == 0;
        }
        for (size_t k = 1; k < positions.size(); ++k) together &= positions[k] == positions[k - 1] + 1;
        if (!together) ++f.notBackToBack;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const uint32_t seeds = argc > 1 ? uint32_t(std::atoi(argv[1])) : 20;
    std::printf("%-7s %8s %7s %14s %6s %11s %9s %9s %9s\n", "traffic", "records", "groups", "not_together", "mixed",
                "inversions", "max_hold", "max_queue", "refusals");
    for (PTXProtocolType p : {PRETRAX_UDP, PRETRAX_SOMEIP}) {
        Figures f;
        for (uint32_t s = 1; s <= seeds; ++s) Run(p, s, f);
        std::printf("%-7s %8zu %7zu %14zu %6zu %11zu %9zu %9zu %9zu\n", p == PRETRAX_UDP ? "udp" : "someip", f.records,
                    f.groups, f.notBackToBack, f.mixed, f.inversions, f.maxHold, f.maxQueue, f.refusals);
    }
    return 0;
}

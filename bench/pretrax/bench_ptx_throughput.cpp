// Cost of passing replay records through an instance set up as the Ethernet
// wrapper sets it up (UDP reassembly, fill level 10, depth 1000, one record
// per insertion, reads into a 2 MiB transmit buffer), as a multiple of one
// memcpy of the same bytes into the same buffer, measured batch by batch in
// the same run. Both sides read their records from their own half of a
// 768 MiB arena, so every record comes from memory, not from a cache. When
// the instance has passed through its half, it is flushed and starts a new
// stream there: timestamps that fall back would otherwise go on queueing
// behind the last records of the previous pass.
//
// Counters: x_memcpy (time of the instance / time of memcpy, wall clock),
// x_memcpy_cpu (the same in thread CPU time, which leaves out the time the
// thread waits for a core on a loaded machine), ns_memcpy and ns_pretrax per
// record, allocs_per_record (operator new calls while the instance runs,
// after a warm-up pass), goal (the most x_memcpy may be). After the runs a
// table gives each case's median ratios over its repetitions
// (--benchmark_repetitions=N) against its goal.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pretrax.h"
#include <support/counting_new.h>
#include <support/ptx_frames.h>

using ordavix_test::allocations;
using ordavix_test::counting;

using namespace ptxtest;

namespace {

constexpr size_t kArenaBytes = size_t(768) << 20;
constexpr size_t kBatch = 4096;    // records per side and iteration
constexpr size_t kReadEvery = 16;  // insertions between two reads
constexpr size_t kTxBuffer = 2 << 20;

// One datagram: a single frame of `frameSize` bytes, or three fragments of
// 1514, 1514 and 634 bytes. Identification and content differ per datagram.
std::vector<Bytes> Datagram(size_t frameSize, bool fragmented, uint32_t n)
{
    std::vector<Bytes> frames;
    Ipv4Opts o;
    o.id = uint16_t(n);
    if (!fragmented) {
        const size_t payload = frameSize - 14 - 20 - 8;
        frames.push_back(Ethernet(0x0800, Ipv4(o, Udp(1, 2, Pattern(payload, n)))));
        return frames;
    }
    const Bytes datagram = Udp(1, 2, Pattern(2 * 1480 + 600 - 8, n));
    for (size_t k = 0; k < 3; ++k) {
        o.offsetBytes = uint32_t(k * 1480);
        o.mf = k < 2;
        const size_t len = k < 2 ? 1480 : 600;
        frames.push_back(
            Ethernet(0x0800, Ipv4(o, Bytes(datagram.begin() + k * 1480, datagram.begin() + k * 1480 + len))));
    }
    return frames;
}

// Records laid end to end, filling the arena; timestamps rise by one.
struct Arena {
    size_t frameSize;
    bool fragmented;
    Bytes bytes;
    size_t half = 0;  // the second side starts here, on a record boundary
    size_t end = 0;

    Arena(size_t frameSize_, bool fragmented_) : frameSize(frameSize_), fragmented(fragmented_), bytes(kArenaBytes)
    {
        size_t at = 0;
        uint64_t ts = 1;
        std::vector<Bytes> unit;
        for (uint32_t n = 0;; ++n) {
            // Building every datagram anew is slow; vary a template instead.
            if (unit.empty() || n % 4096 == 0) {
                unit.clear();
                for (const Bytes& f : Datagram(frameSize, fragmented, n)) unit.push_back(Record(f, 0));
            }
            size_t unitBytes = 0;
            for (const Bytes& r : unit) unitBytes += r.size();
            if (at + unitBytes > bytes.size()) break;
            if (half == 0 && at >= bytes.size() / 2) half = at;
            for (const Bytes& r : unit) {
                std::memcpy(&bytes[at], r.data(), r.size());
                Le64At(bytes, at + 16, ts++);
                // Identification and the first payload bytes tell the datagram.
                bytes[at + 48 + 14 + 4] = uint8_t(n >> 8);
                bytes[at + 48 + 14 + 5] = uint8_t(n);
                std::memcpy(&bytes[at + 48 + 14 + 20 + 8], &n, 4);
                at += r.size();
            }
        }
        end = at;
    }
};

uint64_t RecordLength(const uint8_t* p) { return uint64_t(Le32(p + 4)) + 8; }

struct Side {
    size_t begin, end, at;
    // Next record, wrapping to the side's start.
    uint8_t* Next(Arena& a, uint64_t& length, bool* wrapped = nullptr)
    {
        if (at >= end) {
            at = begin;
            if (wrapped) *wrapped = true;
        }
        uint8_t* p = &a.bytes[at];
        length = RecordLength(p);
        at += length;
        return p;
    }
};

double ThreadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

void BM_PassThrough(benchmark::State& state)
{
    const size_t frameSize = size_t(state.range(0));
    const bool fragmented = state.range(1) != 0;
    // The library runs a case several times; its arena is built once.
    static std::unique_ptr<Arena> cached;
    if (!cached || cached->frameSize != frameSize || cached->fragmented != fragmented) {
        cached.reset();
        cached = std::make_unique<Arena>(frameSize, fragmented);
    }
    Arena& arena = *cached;
    Side copySide{0, arena.half, 0};
    Side ptxSide{arena.half, arena.end, arena.half};
    Bytes tx(kTxBuffer);
    size_t copyAt = 0;
    size_t txAt = 0;

    PTXHandle h = nullptr;
    if (PTX_CreateHandle(&h, 10, 1000, PRETRAX_UDP) != PRETRAX_NO_ERROR) {
        state.SkipWithError("no instance");
        return;
    }
    auto runInstance = [&](size_t records) {
        bool eos = false;
        uint64_t n = 0;
        for (size_t i = 0; i < records; ++i) {
            uint64_t length = 0;
            bool wrapped = false;
            uint8_t* r = ptxSide.Next(arena, length, &wrapped);
            if (wrapped) PTX_FlushBuffers(h);
            if (PTX_InsertFrames(h, r, length, &eos, &n) != PRETRAX_NO_ERROR || n != length) {
                state.SkipWithError("record refused");
                return;
            }
            if ((i + 1) % kReadEvery == 0) {
                if (tx.size() - txAt < (256 << 10)) txAt = 0;
                uint64_t written = 0;
                PTX_GetFrames(h, tx.data() + txAt, tx.size() - txAt, false, &written);
                txAt += written;
            }
        }
    };
    auto runCopy = [&](size_t records) {
        for (size_t i = 0; i < records; ++i) {
            uint64_t length = 0;
            const uint8_t* r = copySide.Next(arena, length);
            if (tx.size() - copyAt < length) copyAt = 0;
            std::memcpy(tx.data() + copyAt, r, length);
            copyAt += length;
        }
        benchmark::DoNotOptimize(tx.data());
    };

    runInstance(20000);  // warm-up: pools and queues reach their steady size
    double copyNs = 0, ptxNs = 0, copyCpu = 0, ptxCpu = 0;
    size_t records = 0;
    long counted = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuNs();
        auto t0 = std::chrono::steady_clock::now();
        runCopy(kBatch);
        auto t1 = std::chrono::steady_clock::now();
        const double c1 = ThreadCpuNs();
        allocations = 0;
        counting = true;
        runInstance(kBatch);
        counting = false;
        auto t2 = std::chrono::steady_clock::now();
        const double c2 = ThreadCpuNs();
        counted += allocations.load();
        copyNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        ptxNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        copyCpu += c1 - c0;
        ptxCpu += c2 - c1;
        records += kBatch;
    }
    PTX_DestroyHandle(&h);
    state.SetItemsProcessed(int64_t(records));
    state.counters["ns_memcpy"] = copyNs / double(records);
    state.counters["ns_pretrax"] = ptxNs / double(records);
    state.counters["x_memcpy"] = ptxNs / copyNs;
    state.counters["x_memcpy_cpu"] = ptxCpu / copyCpu;
    state.counters["allocs_per_record"] = double(counted) / double(records);
    state.counters["goal"] = fragmented ? 3 : 2;
    state.SetLabel(fragmented ? "3-fragment datagrams" : std::to_string(frameSize) + "-byte frames");
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Passes the runs on to the console and keeps each case's ratios, in the
// order the cases ran.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto it = std::find_if(m_cases.begin(), m_cases.end(),
                                   [&](const Case& c) { return c.label == run.report_label; });
            if (it == m_cases.end())
                it = m_cases.insert(m_cases.end(), Case{run.report_label, run.counters.at("goal"), {}, {}});
            it->wall.push_back(run.counters.at("x_memcpy"));
            it->cpu.push_back(run.counters.at("x_memcpy_cpu"));
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        if (m_cases.empty()) return;
        std::printf("\nTime of the instance / time of memcpy of the same bytes, median of the runs\n");
        std::printf("%-22s %5s %8s %8s %8s\n", "records", "runs", "wall", "cpu", "goal");
        for (const Case& c : m_cases) {
            const double wall = Median(c.wall);
            std::printf("%-22s %5zu %7.2fx %7.2fx  <= %.0fx  %s\n", c.label.c_str(), c.wall.size(), wall, Median(c.cpu),
                        c.goal, wall <= c.goal ? "met" : "MISSED");
        }
    }

private:
    struct Case {
        std::string label;
        double goal;
        std::vector<double> wall, cpu;
    };
    std::vector<Case> m_cases;
};

}  // namespace

// Unfragmented frames of 64, 512 and 1500 bytes; three-fragment datagrams.
BENCHMARK(BM_PassThrough)
    ->ArgNames({"frame", "fragments3"})
    ->Args({64, 0})
    ->Args({512, 0})
    ->Args({1500, 0})
    ->Args({1514, 1})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatios();
    return 0;
}

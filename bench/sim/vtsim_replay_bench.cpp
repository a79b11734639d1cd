// How late the simulator puts replayed records on the bus: the receiving
// channel's timestamps (1 GHz ticks) minus each record's due time, for 2000
// CAN records 1 ms apart and for 100,000 records/s. Baseline in the same
// run: a bare clock_nanosleep(TIMER_ABSTIME) to the same deadlines. On a
// loaded machine the tail is other processes holding the CPU: the Realtime
// pair runs both under SCHED_FIFO (root only; otherwise as the plain pair).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <support/sim_replay_records.h>

#include "vtbusapi.h"
#include "vtsim_controls.h"

namespace {

constexpr uint64_t kNsPerMs = 1000000;

// The same CLOCK_MONOTONIC base is used for the replay start time, the clock_nanosleep deadlines
// and the lateness arithmetic. For example, tv_sec 2 and tv_nsec 5 give 2000000005.
uint64_t MonotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Same search as a plain open, except that replay selects VTCAN_RegisterReplayChannel instead of
// VTCAN_RegisterChannel, and the queue depth is passed through to VTCAN_InitChannel.
VTTCanHandle Open(const char* id, bool replay, uint32_t queue)
{
    const VTSCanChannelsSearchAttribute attr{VTCAN_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS, "127.0.0.1"};
    uint32_t count = 16;
    VTSCanChannelInfo list[16];
    VTCAN_GetAvailableChannels(&count, list, 1, &attr);
    for (uint32_t i = 0; i < count; ++i) {
        const VTSCanChannelInfo& c = list[i];
        if (std::strcmp(c.szChannelIdentifier, id) != 0) continue;
        VTTCanHandle h = VTCAN_INVALID_HANDLE;
        bool access = false;
        const int s = replay
                          ? VTCAN_RegisterReplayChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber,
                                                        id, &h, true, 0)
                          : VTCAN_RegisterChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber, id, &h);
        if (s == 0 && VTCAN_InitChannel(h, VTCAN_IDENTIFIER_TYPE_STD_XTD, queue, false, &access) == 0 &&
            VTCAN_ActivateChannel(h) == 0)
            return h;
    }
    return VTCAN_INVALID_HANDLE;
}

// count records periodNs apart (recording clock from 0), then the end of stream.
std::vector<uint8_t> Records(uint32_t count, uint64_t periodNs)
{
    // The loop runs count + 1 times. Records 0 to count-1 are data, and the extra one, flagged by
    // i == count, is the end of stream. With 2000 records at 1 ms, the last data record is stamped
    // 1999 ms and the end marker 2000 ms.
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i <= count; ++i) {
        VTSCanMessage m{};
        m.ulCanIdentifier = i & 0x7FF;
        m.tCanIdentifierType = VTCAN_IDENTIFIER_TYPE_STD;
        ordavix_test::AppendCanReplayRecord(&stream, i * periodNs, m, i == count);
    }
    return stream;
}

// Collects per-record lateness in microseconds and turns it into benchmark counters.
struct Lateness {
    std::vector<double> us;
    void Report(benchmark::State& state) const
    {
        std::vector<double> sorted = us;
        std::sort(sorted.begin(), sorted.end());
        // Takes the sample at index floor(q × size), clamped to the last element. With 2000
        // samples, p50 is sorted[1000] and p99 is sorted[1980]. An empty set gives 0.
        auto at = [&](double q) {
            return sorted.empty() ? 0.0
                                  : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
        };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = sorted.empty() ? 0.0 : sorted.back();
        // Counts samples strictly above 1000 us, that is, later than 1 ms.
        state.counters["over_1ms"] =
            static_cast<double>(std::count_if(sorted.begin(), sorted.end(), [](double v) { return v > 1000.0; }));
        state.counters["records"] = static_cast<double>(sorted.size());
    }
};

// Replays count records periodNs apart from CAN3 (high-speed replay) to CAN4
// and measures each one's lateness at the receiver.
// realtime: the simulator's replay thread under SCHED_FIFO (where allowed).
void RunReplay(benchmark::State& state, uint32_t count, uint64_t periodNs, bool realtime = false)
{
    const std::vector<uint8_t> stream = Records(count, periodNs);
    // The environment variable is set or cleared before the loop opens any channel, so it is
    // already in place when the channels are created.
    if (realtime) {
        setenv("VTBUSAPI_SIM_REPLAY_PRIORITY", "10", 1);
    } else {
        unsetenv("VTBUSAPI_SIM_REPLAY_PRIORITY");
    }
    for (auto _ : state) {
        VTSIM_CanReset();
        const VTTCanHandle replay = Open("CAN3", true, 64);
        // The receive queue must hold every record until the single read after the replay. 100000
        // records gives 100016 entries; 2000 records gives 2016. The floor is 1024.
        const VTTCanHandle rx = Open("CAN4", false, std::max<uint32_t>(count + 16, 1024));
        if (replay == VTCAN_INVALID_HANDLE || rx == VTCAN_INVALID_HANDLE) {
            state.SkipWithError("cannot open the channels");
            return;
        }
        // The first buffer-full goes in before the start, the rest while it runs.
        std::size_t pos = 0;
        // bytes goes in as the amount offered and comes back as the amount accepted. pos advances
        // by that amount, so the feeding loop resumes where the channel stopped taking data.
        uint32_t bytes = static_cast<uint32_t>(stream.size());
        VTCAN_ReplayStreamData(replay, &bytes, stream.data());
        pos = bytes;
        // The replay starts 50 ms ahead on the monotonic clock, and record i is due at start + i ×
        // periodNs. Both the replay and the baseline use the same 50 ms lead.
        const uint64_t start = MonotonicNs() + 50 * kNsPerMs;
        VTCAN_SetReplayStartTime(replay, start, 0, VTCAN_REPLAY_OPTION_NONE, 0);
        VTSCanReplayStatusInfo info{};
        // Feeds the remaining stream every 2 ms until the replay reports END. This is the only way
        // out of the loop, even after the whole stream has been delivered.
        do {
            if (pos < stream.size()) {
                bytes = static_cast<uint32_t>(stream.size() - pos);
                VTCAN_ReplayStreamData(replay, &bytes, stream.data() + pos);
                pos += bytes;
            }
            usleep(2000);
            VTCAN_GetReplayStateInfo(replay, &info);
        } while (info.tReplayState != VTCAN_REPLAY_STATE_END);

        Lateness lateness;
        std::vector<VTSCanMessage> got(count);
        uint32_t n = count;
        VTCAN_ReadReceiveQueue(rx, &n, got.data());
        // Matches the i-th received frame to the i-th due time. The difference is cast to signed
        // so an early frame shows as negative instead of wrapping. For example, due at start + 3
        // ms and stamped 40000 ns later gives 40.0 us.
        for (uint32_t i = 0; i < n; ++i)
            lateness.us.push_back(
                static_cast<double>(static_cast<int64_t>(got[i].ui64Timestamp - (start + i * periodNs))) / 1000.0);
        // A short read marks the run as failed, but the lateness counters for the records that did
        // arrive are still reported.
        if (n != count) state.SkipWithError("records lost");
        lateness.Report(state);
        VTSIMReplayTiming timing{};
        VTSIM_CanGetReplayTiming("CAN3", &timing);
        state.counters["late_deliveries"] = static_cast<double>(timing.lateDeliveries);
        state.counters["late_arrivals"] = static_cast<double>(timing.lateArrivals);
    }
    VTSIM_CanReset();
}

void BM_Replay2000At1ms(benchmark::State& state) { RunReplay(state, 2000, kNsPerMs); }
void BM_Replay2000At1msRealtime(benchmark::State& state) { RunReplay(state, 2000, kNsPerMs, true); }
// A period of 10000 ns is 100,000 records per second, so 100000 records span one second.
void BM_Replay100kPerSecond(benchmark::State& state) { RunReplay(state, 100000, 10000); }
void BM_Replay100kPerSecondRealtime(benchmark::State& state) { RunReplay(state, 100000, 10000, true); }

// A thread of its own sleeping with clock_nanosleep to the same deadlines.
// realtime: under SCHED_FIFO and with the least timer slack, as the
// simulator's replay thread then is.
void NanosleepTo(benchmark::State& state, uint32_t count, uint64_t periodNs, bool realtime = false)
{
    for (auto _ : state) {
        Lateness lateness;
        // Runs on a separate thread so the scheduling policy and timer slack change only this
        // thread, not the benchmark thread.
        std::thread sleeper([&] {
            if (realtime) {
                sched_param param{};
                param.sched_priority = 10;
                // Without the needed privilege this call fails. Its result is ignored, so the
                // thread keeps normal scheduling, which matches the plain pair.
                pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
                prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
            }
            const uint64_t start = MonotonicNs() + 50 * kNsPerMs;
            for (uint32_t i = 0; i < count; ++i) {
                const uint64_t due = start + i * periodNs;
                const timespec t{static_cast<time_t>(due / 1000000000ull), static_cast<long>(due % 1000000000ull)};
                // Retries whenever clock_nanosleep returns nonzero. Because the deadline is
                // absolute, a retry waits for the same instant instead of sleeping a full period
                // again.
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {}
                // Lateness is measured after the wakeup, so it includes timer slack and scheduling
                // delay, just as the replay's receive timestamps do.
                lateness.us.push_back(static_cast<double>(static_cast<int64_t>(MonotonicNs() - due)) / 1000.0);
            }
        });
        sleeper.join();
        lateness.Report(state);
    }
}

void BM_NanosleepBaseline2000At1ms(benchmark::State& state) { NanosleepTo(state, 2000, kNsPerMs); }
void BM_NanosleepBaseline2000At1msRealtime(benchmark::State& state) { NanosleepTo(state, 2000, kNsPerMs, true); }
void BM_NanosleepBaseline100kPerSecond(benchmark::State& state) { NanosleepTo(state, 100000, 10000); }
void BM_NanosleepBaseline100kPerSecondRealtime(benchmark::State& state) { NanosleepTo(state, 100000, 10000, true); }

// Each benchmark runs exactly once in wall-clock time. This registration produces the
// "/iterations:1/real_time" name suffix that main's pair table matches.
BENCHMARK(BM_Replay2000At1ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NanosleepBaseline2000At1ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Replay2000At1msRealtime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NanosleepBaseline2000At1msRealtime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Replay100kPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NanosleepBaseline100kPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Replay100kPerSecondRealtime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NanosleepBaseline100kPerSecondRealtime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps every counter of every run, keyed by benchmark name and then by counter name, so main can
// print the replay and baseline side by side.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            auto& c = counters[run.benchmark_name()];
            for (const auto& [name, value] : run.counters) c[name] = value.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace

int main(int argc, char** argv)
{
    // A domain of its own: a replay here never reaches a recording elsewhere.
    const std::string domain = "bench-" + std::to_string(getpid());
    setenv("VTBUSAPI_SIM_DOMAIN", domain.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double load[3] = {};
    // The load average and core count are printed as context, since other processes holding the
    // CPU dominate the tail.
    getloadavg(load, 3);
    std::printf("load average %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
    const struct {
        const char* what;
        const char* replay;
        const char* baseline;
    } pairs[] = {{"2000 records 1 ms apart", "BM_Replay2000At1ms/iterations:1/real_time",
                  "BM_NanosleepBaseline2000At1ms/iterations:1/real_time"},
                 {"2000 records 1 ms apart, SCHED_FIFO", "BM_Replay2000At1msRealtime/iterations:1/real_time",
                  "BM_NanosleepBaseline2000At1msRealtime/iterations:1/real_time"},
                 {"100,000 records/s", "BM_Replay100kPerSecond/iterations:1/real_time",
                  "BM_NanosleepBaseline100kPerSecond/iterations:1/real_time"},
                 {"100,000 records/s, SCHED_FIFO", "BM_Replay100kPerSecondRealtime/iterations:1/real_time",
                  "BM_NanosleepBaseline100kPerSecondRealtime/iterations:1/real_time"}};
    for (const auto& p : pairs) {
        const auto r = reporter.counters.find(p.replay);
        const auto b = reporter.counters.find(p.baseline);
        // A pair is skipped if either run is missing, for example when a filter excluded it.
        if (r == reporter.counters.end() || b == reporter.counters.end()) continue;
        auto& rc = r->second;
        auto& bc = b->second;
        // The p99 ratio is printed as 0 when the baseline p99 is not positive. The goal counts as
        // met only when the replay p99 is at most 200 us and no record is later than 1 ms.
        std::printf("%s: replay lateness p50 %.1f us, p99 %.1f us, max %.1f us, over 1 ms %.0f, late arrivals %.0f; "
                    "clock_nanosleep p50 %.1f us, p99 %.1f us, max %.1f us, over 1 ms %.0f; p99 ratio %.2f "
                    "(goal p99 <= 200 us, none over 1 ms: %s)\n",
                    p.what, rc["p50_us"], rc["p99_us"], rc["max_us"], rc["over_1ms"], rc["late_arrivals"], bc["p50_us"],
                    bc["p99_us"], bc["max_us"], bc["over_1ms"], bc["p99_us"] > 0 ? rc["p99_us"] / bc["p99_us"] : 0.0,
                    rc["p99_us"] <= 200 && rc["over_1ms"] == 0 ? "met" : "missed");
    }
    benchmark::Shutdown();
    return 0;
}

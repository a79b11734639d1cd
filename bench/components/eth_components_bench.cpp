// The Ethernet components on the simulated segment, each figure next to a
// baseline measured in the same run:
// - vectorised capture of a full receive queue (64-byte and 1500-byte
//   frames): simulator -> VtEthMonitoring -> FIFO -> reader, frames/s and
//   bytes/s against memcpy of the same bytes;
// - 64-byte frames fed at 1 GbE line rate (1.49 M frames/s) for a second:
//   frames captured and receive queue overflows;
// - synchronized replay of a 1 GbE-rate recording (1500-byte frames, a
//   third of them IPv4 fragments) from the engine's pcap player through
//   VtEthInject and libPretrax: records that reached the simulator after
//   their due time and the distribution of the timing error, against the
//   same records streamed by the wrapper alone;
// - direct (unsynchronized) transmission: frames/s, against the wrapper's
//   TransmitFrames alone.
// Run alone on an idle machine for steady figures; --load 2 runs everything
// once more beside two busy-loop processes. The closing table sets each
// figure beside its goal.
#include <benchmark/benchmark.h>
#include <components/eth_component_rig.h>
#include <components/eth_traffic.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unordered_map>

#include "bench_goals.h"
#include "bus/vt_bus_libraries.h"
#include "bus/vt_eth_api_wrapper.h"
#include "run_statistics.h"

namespace {

using namespace ordavix_test;

// Reads CLOCK_MONOTONIC as one nanosecond count. Every benchmark here uses UseManualTime, so these
// differences are the iteration times handed to SetIterationTime, and the deadlines passed to
// SleepUntil are on the same clock.
std::int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Sleeps to an absolute deadline rather than for a duration, so loops that step a fixed amount
// from a start time do not accumulate drift. The return value is ignored, so a sleep cut short by
// a signal just returns early.
void SleepUntil(std::int64_t ns)
{
    const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

// Nearest-rank percentile: sorts a copy and takes index floor(p * n), clamped to the last element.
// With 10 values, p = 0.5 picks index 5, p = 0.99 picks index 9, and p = 1.0 computes 10 and is
// clamped to 9, the maximum. An empty input reports 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One map shared by every benchmark and passed to RunWithGoals and PrintRatios in main. The keys
// written by the benchmarks must match the strings read there character for character. A later
// iteration overwrites the same key, so the last iteration's figure is the one reported.
std::map<std::string, double>& Figures()
{
    static std::map<std::string, double> figures;
    return figures;
}

// Registers the two test models, starts the rig and then, if a topology is given, writes and
// applies it. The result of ResetEth decides success. An empty topology leaves the simulator's
// topology untouched.
bool BeginRig(BusRig& rig, const std::string& topology = "")
{
    // Done before rig.Begin() so that rig.Make can later create these components by these exact
    // names.
    TestModels()["TestEthCollector"] = &EthCollector::Model;
    TestModels()["TestEthSource"] = &EthSource::Model;
    if (!rig.Begin()) return false;
    if (!topology.empty()) UseSimTopology(WriteSimTopology("eth_bench_topology.json", topology));
    return static_cast<bool>(EthSim().ResetEth());
}

// ------------------------------------------------------------------ capture

constexpr const char* CaptureTopology = R"({"ethernet": {"interfaces": [
    {"id": "RX", "interface": "VT6306", "segment": "s", "bufferSize": 4194304, "receiveQueueFrames": 600000}]}})";

// range(0): frame length. A full receive queue drained by the component.
void BM_CaptureFullQueue(benchmark::State& state)
{
    const auto length = static_cast<std::uint32_t>(state.range(0));
    // Both counts are multiples of 10000, the injection chunk size, and both stay below the
    // topology's receiveQueueFrames of 600000. The whole injection therefore sits in the queue
    // before the clock resumes.
    const std::uint32_t count = length <= 64 ? 500000 : 50000;
    BusRig rig;
    if (!BeginRig(rig, CaptureTopology)) {
        state.SkipWithError("simulator");
        return;
    }
    // 10000 identical frames are packed once, outside the timed loop. The loop below sends them 50
    // times for 64-byte frames and 5 times for 1500-byte frames.
    const std::vector<RawFrame> batch(10000, EthernetFrame(length, 0x88B5, false));
    const std::vector<std::uint8_t> packed = PackRawFrames(batch);
    for (auto _ : state) {
        // Each iteration builds a fresh diagram, so the monitoring component and the reader start
        // empty.
        rig.DropDiagram();
        // "RX" must match the interface id in CaptureTopology.
        ORDAComponent* mon =
            rig.Make("VtEthMonitoring", "mon", {{"channel", "RX"}, {"vectorize_frames", true}, {"ts_behavior", 1}});
        auto* reader = static_cast<EthCollector*>(rig.Make("TestEthCollector", "reader"));
        reader->CountOnly(true);
        rig.Connect(mon, "oEth", reader, "iEth");
        mon->Output("oEth");
        rig.Start();
        // The component must be up before the clock is paused. Otherwise the measured drain would
        // include its start-up.
        rig.WaitForBirth(mon);
        // The polling thread waits on the paused clock while the queue fills.
        rig.engine->Pause();
        rig.engine->Clock().FlushNotifications();
        // Filling happens while the clock is paused, so none of it falls inside the timed span.
        for (std::uint32_t sent = 0; sent < count; sent += 10000)
            EthSim().VTSIM_EthInjectReceived("RX", 10000, packed.data());
        // Taken after the queue is full, so the measured time covers only the drain from Resume
        // until the reader holds all frames.
        const std::int64_t t0 = NowNs();
        rig.engine->Resume();
        // The wait is capped at 60 s. If the reader never reaches the count, the time is still
        // recorded, and the shortfall shows up in the "lost" counter.
        WaitUntil([&] { return reader->PacketCount() >= count; }, std::chrono::seconds(60));
        const double seconds = static_cast<double>(NowNs() - t0) * 1e-9;
        state.SetIterationTime(seconds);
        const double fps = static_cast<double>(reader->PacketCount()) / seconds;
        state.counters["frames_per_s"] = fps;
        state.counters["lost"] = static_cast<double>(count) - static_cast<double>(reader->PacketCount());
        Figures()["capture " + std::to_string(length) + " frames_per_s"] = fps;
        // Counts frame bytes only. For example, 1500-byte frames captured at 100000 frames/s give
        // 1.5e8 bytes/s, which is compared against the memcpy figure of the same length.
        Figures()["capture " + std::to_string(length) + " bytes_per_s"] = fps * length;
        rig.Stop();
    }
    rig.End();
}

// memcpy of the same frames' bytes, one frame at a time, as a capture
// copies them from the read buffer into the packet area.
void BM_MemcpyBaseline(benchmark::State& state)
{
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::size_t count = length <= 64 ? 500000 : 50000;
    // Each source frame sits 32 bytes into a (length + 32)-byte slot, while the destination is
    // packed densely. Frame i of 1500 bytes is read from from[i * 1532 + 32] and written to to[i *
    // 1500].
    std::vector<std::uint8_t> from(count * (length + 32), 1);
    std::vector<std::uint8_t> to(count * length);
    for (auto _ : state) {
        const std::int64_t t0 = NowNs();
        for (std::size_t i = 0; i < count; ++i) std::memcpy(&to[i * length], &from[i * (length + 32) + 32], length);
        // Keeps the compiler from dropping the copies, since nothing else reads the destination.
        benchmark::DoNotOptimize(to.data());
        const double seconds = static_cast<double>(NowNs() - t0) * 1e-9;
        state.SetIterationTime(seconds);
        // This runs in each of the three iterations, so the figures keep the last iteration's
        // rate.
        Figures()["memcpy " + std::to_string(length) + " bytes_per_s"] = static_cast<double>(count * length) / seconds;
        Figures()["memcpy " + std::to_string(length) + " frames_per_s"] = static_cast<double>(count) / seconds;
    }
}

// 64-byte frames at 1 GbE line rate for a second, fed 1 ms at a time.
void BM_CaptureLineRate(benchmark::State& state)
{
    // 1 GbE line rate for minimum frames: 10^9 bits/s divided by (64 + 20 preamble and inter-frame
    // gap bytes) * 8 bits = 1488095 frames/s.
    constexpr int PerSecond = 1488095;
    BusRig rig;
    if (!BeginRig(rig, CaptureTopology)) {
        state.SkipWithError("simulator");
        return;
    }
    // 1489 frames covers the largest per-millisecond share, because the shares below are always
    // 1488 or 1489.
    const std::vector<RawFrame> batch(PerSecond / 1000 + 1, EthernetFrame(64, 0x88B5, false));
    const std::vector<std::uint8_t> packed = PackRawFrames(batch);
    for (auto _ : state) {
        rig.DropDiagram();
        ORDAComponent* mon =
            rig.Make("VtEthMonitoring", "mon", {{"channel", "RX"}, {"vectorize_frames", true}, {"ts_behavior", 1}});
        auto* reader = static_cast<EthCollector*>(rig.Make("TestEthCollector", "reader"));
        reader->CountOnly(true);
        rig.Connect(mon, "oEth", reader, "iEth");
        rig.Start();
        rig.WaitForBirth(mon);
        // The overflow counter is read as a baseline because only ResetEth, called once in
        // BeginRig, clears it. The figure is the difference over this iteration.
        const std::uint64_t overflow0 = EthSim().EthStats("RX").rxOverflow;
        const std::int64_t start = NowNs();
        std::int64_t sent = 0;
        // 1000 one-millisecond ticks on absolute deadlines from start. Each tick sends the
        // difference of two cumulative floors, so the shares add up to exactly PerSecond. For
        // example, tick 0 sends floor(1488.095) - 0 = 1488 frames.
        for (int tick = 0; tick < 1000; ++tick) {
            SleepUntil(start + static_cast<std::int64_t>(tick) * 1000000);
            const auto n = static_cast<std::uint32_t>(static_cast<std::int64_t>(PerSecond) * (tick + 1) / 1000 -
                                                      static_cast<std::int64_t>(PerSecond) * tick / 1000);
            // Only injections the simulator accepts with 0 count as sent. Rejected ones appear
            // neither as fed nor as lost.
            if (EthSim().VTSIM_EthInjectReceived("RX", n, packed.data()) == 0) sent += n;
        }
        // The feed rate covers only the feeding loop. The iteration time, set below, also includes
        // the wait for the reader to drain.
        const double feedSeconds = static_cast<double>(NowNs() - start) * 1e-9;
        WaitUntil([&] { return static_cast<std::int64_t>(reader->PacketCount()) >= sent; }, std::chrono::seconds(20));
        state.SetIterationTime(static_cast<double>(NowNs() - start) * 1e-9);
        const double overflows = static_cast<double>(EthSim().EthStats("RX").rxOverflow - overflow0);
        state.counters["fed_per_s"] = static_cast<double>(sent) / feedSeconds;
        state.counters["captured"] = static_cast<double>(reader->PacketCount());
        state.counters["overflows"] = overflows;
        Figures()["line rate fed_per_s"] = static_cast<double>(sent) / feedSeconds;
        // Frames accepted by the simulator but not seen by the reader, whether dropped by overflow
        // or still pending when the 20 s wait ended.
        Figures()["line rate lost"] = static_cast<double>(sent) - static_cast<double>(reader->PacketCount());
        Figures()["line rate overflows"] = overflows;
        rig.Stop();
    }
    rig.End();
}

// ------------------------------------------------------------------- replay

constexpr std::int64_t ReplayLeadUs = 300000;
constexpr int ReplayRounds = 7000;  // 6 frames each: about half a second

// 1500-byte frames at 1 GbE rate (12 µs apart), two of each six being the
// fragments of one UDP datagram.
std::vector<TrafficFrame> GigabitRecording()
{
    std::vector<TrafficFrame> all;
    // Timestamps are in microseconds. The 12 µs steps and the split into ts_seconds and
    // ts_microseconds in the wrapper baseline both rely on this unit.
    std::int64_t t = 1700000000000000;
    // Each round holds four whole frames and then two fragments, all 12 µs apart, so one round
    // spans 72 µs. 7000 rounds give 42000 frames over 504 ms.
    for (int r = 0; r < ReplayRounds; ++r) {
        for (int i = 0; i < 4; ++i) {
            ptxtest::Ipv4Opts ip;
            // Every whole frame gets its own IP id and payload seed, so no two frames share bytes.
            // This matters because EthTransmitLog identifies frames by their bytes. The ids reach
            // at most 27999, below the fragments' ids, which run from 0x8000 upward without
            // wrapping for 7000 rounds.
            ip.id = static_cast<std::uint16_t>(r * 4 + i);
            // A 1472-byte payload plus 8 UDP and 20 IPv4 header bytes makes a 1500-byte IP packet.
            all.push_back(
                {ptxtest::Ethernet(
                     0x0800,
                     ptxtest::Ipv4(ip, ptxtest::Udp(50000, 50001,
                                                    ptxtest::Pattern(1472, static_cast<std::uint32_t>(r * 4 + i))))),
                 t, -1, 0});
            t += 12;
        }
        for (TrafficFrame& f : FragmentedDatagram(r, static_cast<std::uint16_t>(0x8000 + r % 0x7000), 2900, t, 12))
            all.push_back(f);
        // Advances past the two fragment slots, 2 * 12 µs, keeping the 12 µs spacing into the next
        // round.
        t += 24;
    }
    return all;
}

// The interface's transmitted frames, taken while the replay runs: when
// each went out and which frame of the recording it was.
class EthTransmitLog {
public:
    // The byte-to-index map is complete before the thread starts, because the thread reads it
    // without the lock. If two recording frames had the same bytes, the later index would win. The
    // thread polls every 2 ms and takes once more after the stop flag is set, so frames that go
    // out between the last poll and Stop are still logged.
    EthTransmitLog(std::string iface, const std::vector<TrafficFrame>& recording) : m_iface(std::move(iface))
    {
        for (std::size_t i = 0; i < recording.size(); ++i)
            m_index[std::string(recording[i].bytes.begin(), recording[i].bytes.end())] = i;
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                Take();
                SleepUntil(NowNs() + 2000000);
            }
            Take();
        });
    }
    // Joins the thread before the members it uses are destroyed. Destroying a joinable std::thread
    // would terminate the program.
    ~EthTransmitLog() { Stop(); }
    // Safe to call twice: after the first join, joinable() is false.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    // Lock-free, so WaitUntil predicates can poll it. It is bumped under the lock right after each
    // entry is appended.
    std::size_t Size() { return m_count.load(); }
    // (index in the recording, time on the segment in ns).
    std::vector<std::pair<std::size_t, std::int64_t>> Sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

private:
    // Matches each transmitted frame to the recording by its exact bytes. A frame with no match is
    // logged with index SIZE_MAX, which ReportReplay counts as unknown. The header timestamp is
    // taken as nanoseconds on the segment.
    void Take()
    {
        for (const RawFrame& f : EthTransmitted(m_iface)) {
            const std::vector<std::uint8_t> bytes = PacketBytes(f);
            auto it = m_index.find(std::string(bytes.begin(), bytes.end()));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.emplace_back(it == m_index.end() ? SIZE_MAX : it->second,
                                static_cast<std::int64_t>(f.header.ui64Timestamp));
            ++m_count;
        }
    }
    std::string m_iface;
    std::unordered_map<std::string, std::size_t> m_index;
    std::mutex m_mutex;
    std::vector<std::pair<std::size_t, std::int64_t>> m_sent;
    std::atomic<std::size_t> m_count{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Timing error of each frame against start + (t - first): the pieces of a
// datagram are due together, at its first piece's time.
void ReportReplay(benchmark::State& state, const std::string& key, const std::vector<TrafficFrame>& recording,
                  const std::vector<std::pair<std::size_t, std::int64_t>>& sent, std::int64_t startUs)
{
    std::vector<double> errors;
    double late = 0;
    double unknown = 0;
    // Entries with no recording index are counted as unknown and kept out of the error statistics.
    for (const auto& [index, ns] : sent) {
        if (index >= recording.size()) {
            ++unknown;
            continue;
        }
        // Walks back from a later fragment to the first piece of its datagram. For example, a
        // second fragment at index 5 whose first piece is index 4 uses index 4's timestamp as its
        // due time.
        std::size_t first = index;
        while (recording[first].piece > 0) --first;
        // startUs is in microseconds. Adding a frame's offset from the first record and scaling to
        // nanoseconds gives its due time. A frame 12 µs after the first is due at (startUs + 12) *
        // 1000 ns.
        const std::int64_t due = (startUs + recording[first].ts - recording.front().ts) * 1000;
        // The error is in microseconds and positive when the frame went out after its due time.
        const double error = static_cast<double>(ns - due) / 1000.0;
        errors.push_back(error);
        if (error > 1000) ++late;
    }
    VTSIMReplayTiming timing{};
    // The simulator's own count of records that reached ETH3 after their due time. Both replay
    // benchmarks use this channel.
    EthSim().VTSIM_EthGetReplayTiming("ETH3", &timing);
    const double lateArrivals = static_cast<double>(timing.lateArrivals);
    state.counters["sent"] = static_cast<double>(sent.size());
    state.counters["late_arrivals"] = lateArrivals;
    state.counters["err_p50_us"] = Percentile(errors, 0.5);
    state.counters["err_p99_us"] = Percentile(errors, 0.99);
    state.counters["err_max_us"] = Percentile(errors, 1.0);
    Figures()[key + " sent"] = static_cast<double>(sent.size());
    Figures()[key + " unknown"] = unknown;
    Figures()[key + " late arrivals"] = lateArrivals;
    Figures()[key + " late by 1 ms"] = late;
    // Percentile 0.0 picks the smallest error and 1.0 the largest.
    Figures()[key + " err_min_us"] = Percentile(errors, 0.0);
    Figures()[key + " err_p50_us"] = Percentile(errors, 0.5);
    Figures()[key + " err_p99_us"] = Percentile(errors, 0.99);
    Figures()[key + " err_max_us"] = Percentile(errors, 1.0);
}

void BM_GigabitReplay(benchmark::State& state)
{
    BusRig rig;
    if (!BeginRig(rig)) {
        state.SkipWithError("simulator");
        return;
    }
    // The recording is built once and written to a pcap file for the player. The packet copies are
    // then released, since only the recording is needed for matching.
    const std::vector<TrafficFrame> recording = GigabitRecording();
    std::vector<EthPacket> packets;
    for (const TrafficFrame& f : recording) packets.push_back(EthPacket::Of(f.bytes, f.ts));
    const std::string file = WritePcap("gigabit.pcap", packets);
    packets.clear();
    for (auto _ : state) {
        rig.DropDiagram();
        EthSim().ResetEth();
        // Uses the same lead as the wrapper baseline, so the two results are comparable.
        ORDAComponent* player = rig.Make("PcapPlayer", "player", {{"file", file}, {"replay_lead", ReplayLeadUs}});
        ORDAComponent* inject =
            rig.Make("VtEthInject", "inject",
                     {{"channel", "ETH3"}, {"high_speed", true}, {"protocol_type", "UDP"}, {"sim_time_output", true}});
        rig.Connect(player, "oEth", inject, "iEth");
        // Pairs each player time output with the inject input of the same name: o + name goes to i
        // + name.
        for (const char* time : {"LogStartTime", "ReplayStartTime", "ReplayEofTime"})
            rig.Connect(player, (std::string("o") + time).c_str(), inject, (std::string("i") + time).c_str());
        // Closes the loop from the inject component's simulated time back to the player.
        rig.Connect(inject, "oSimTime", player, "iSimTime");
        // Created before Start, so frames transmitted from the very first onward are logged.
        EthTransmitLog onSegment("ETH3", recording);
        const std::int64_t t0 = NowNs();
        rig.Start();
        // Counts every logged frame, unrecognised ones included, against the recording size. The
        // wait is capped at 60 s.
        WaitUntil([&] { return onSegment.Size() >= recording.size(); }, std::chrono::seconds(60));
        state.SetIterationTime(static_cast<double>(NowNs() - t0) * 1e-9);
        // Stopped before Sent() is read, so the final Take is included.
        onSegment.Stop();
        std::int64_t start = -1;
        // The replay start time, in microseconds, as ReportReplay expects it.
        ordavix_host::PeekNewestSample(player->Output("oReplayStartTime"), &start, sizeof start);
        ReportReplay(state, "VtEthInject", recording, onSegment.Sent(), start);
        rig.Stop();
    }
    rig.End();
}

void BM_GigabitReplayWrapperBaseline(benchmark::State& state)
{
    BusRig rig;
    if (!BeginRig(rig) || LoadEthLibrary() != 0) {
        state.SkipWithError("simulator");
        return;
    }
    const std::vector<TrafficFrame> recording = GigabitRecording();
    for (auto _ : state) {
        EthSim().ResetEth();
        VtEthApiWrapperSettings settings("127.0.0.1", "ETH3", false, true);
        settings.SetIsHighSpeedChannel(true);
        settings.SetProtocolType(PRETRAX_UDP);
        VtEthApiWrapper wrapper(settings);
        if (wrapper.Initialize(nullptr).Failed()) {
            state.SkipWithError("wrapper");
            return;
        }
        EthTransmitLog onSegment("ETH3", recording);
        std::uint64_t now = 0;
        // The hardware time plus the same lead as the component run gives the start time, paired
        // here with the first record's timestamp.
        wrapper.GetHardwareTime(&now);
        const std::int64_t start = static_cast<std::int64_t>(now) + ReplayLeadUs;
        wrapper.SetReplayStartTime(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(recording.front().ts));
        std::atomic<bool> done{false};
        // A second thread calls TransmitFramesPushing(false) every 10 ms on absolute deadlines
        // while this thread copies frames in. The wrapper is used from both threads.
        std::thread pusher([&] {
            std::int64_t next = NowNs();
            while (!done.load()) {
                wrapper.TransmitFramesPushing(false);
                next += 10000000;
                SleepUntil(next);
            }
        });
        // The timed span starts at the first copy. It does not include a diagram start as in
        // BM_GigabitReplay.
        const std::int64_t t0 = NowNs();
        for (const TrafficFrame& f : recording) {
            ORDApcap_packet_header_t h{};
            h.caplen = h.len = static_cast<std::uint32_t>(f.bytes.size());
            // Splits the microsecond timestamp. For example, ts = 5000012 gives 5 s and 12 µs.
            h.ts_seconds = static_cast<std::uint64_t>(f.ts) / 1000000;
            h.ts_microseconds = static_cast<std::uint64_t>(f.ts) % 1000000;
            wrapper.CopyFrame2(f.bytes.data(), &h, nullptr);
        }
        // The periodic pusher stops, then a single call with true follows. The wait then keeps
        // pushing on each poll until every frame has been logged.
        done = true;
        pusher.join();
        wrapper.TransmitFramesPushing(true);
        WaitUntil(
            [&] {
                wrapper.TransmitFramesPushing(false);
                return onSegment.Size() >= recording.size();
            },
            std::chrono::seconds(60));
        state.SetIterationTime(static_cast<double>(NowNs() - t0) * 1e-9);
        onSegment.Stop();
        ReportReplay(state, "wrapper alone", recording, onSegment.Sent(), start);
    }
    rig.End();
}

// ------------------------------------------------------------------- direct

constexpr int DirectFrames = 2000;

void BM_DirectTransmit(benchmark::State& state)
{
    BusRig rig;
    if (!BeginRig(rig)) {
        state.SkipWithError("simulator");
        return;
    }
    std::vector<EthPacket> packets;
    // 2000 identical 1000-byte frames with timestamps 0 to 1999, built once outside the timed
    // loop.
    for (int i = 0; i < DirectFrames; ++i) packets.push_back(EthPacket::Of(EthernetFrame(1000, 0x88B5, false).data, i));
    for (auto _ : state) {
        rig.DropDiagram();
        EthSim().ResetEth();
        auto* source = dynamic_cast<EthSource*>(rig.Make("TestEthSource", "source"));
        ORDAComponent* inject =
            rig.Make("VtEthInject", "inject", {{"channel", "ETH1"}, {"replay_mode", "Unsynchronized"}});
        rig.Connect(source, "oEth", inject, "iEth");
        rig.Start();
        // Start-up is excluded: t0 is taken only after the inject component is up.
        rig.WaitForBirth(inject);
        const std::int64_t t0 = NowNs();
        source->Push(packets);
        // Completion is judged by the simulator's transmit counter for ETH1, which ResetEth
        // cleared at the start of the iteration.
        WaitUntil([&] { return EthSim().EthStats("ETH1").txFrames >= DirectFrames; }, std::chrono::seconds(60));
        const double seconds = static_cast<double>(NowNs() - t0) * 1e-9;
        state.SetIterationTime(seconds);
        // Frames per second over the span from Push until the simulator counted all 2000 frames.
        // For example, 2 s gives 1000 frames/s.
        state.counters["frames_per_s"] = DirectFrames / seconds;
        Figures()["direct VtEthInject frames_per_s"] = DirectFrames / seconds;
        rig.Stop();
    }
    rig.End();
}

void BM_DirectTransmitWrapperBaseline(benchmark::State& state)
{
    BusRig rig;
    if (!BeginRig(rig) || LoadEthLibrary() != 0) {
        state.SkipWithError("simulator");
        return;
    }
    for (auto _ : state) {
        EthSim().ResetEth();
        VtEthApiWrapper wrapper(VtEthApiWrapperSettings("127.0.0.1", "ETH1", false, false));
        if (wrapper.Initialize(nullptr).Failed()) {
            state.SkipWithError("wrapper");
            return;
        }
        const EthPacket p = EthPacket::Of(EthernetFrame(1000, 0x88B5, false).data, 0);
        ORDApcap_packet_header_t h{};
        h.caplen = h.len = static_cast<std::uint32_t>(p.bytes.size());
        // The buffer is reused for every frame, and each TransmitFrames call sends one frame.
        std::vector<std::uint8_t> raw(p.bytes.size() + 36);
        const std::int64_t t0 = NowNs();
        for (int i = 0; i < DirectFrames; ++i) {
            wrapper.CopyFrame(reinterpret_cast<VTSEthRawFrame*>(raw.data()), p.bytes.data(), &h);
            wrapper.TransmitFrames(raw.data(), 1);
        }
        // Timing stops when the last TransmitFrames call returns. Unlike BM_DirectTransmit, it
        // does not wait for the simulator's transmit counter.
        const double seconds = static_cast<double>(NowNs() - t0) * 1e-9;
        state.SetIterationTime(seconds);
        Figures()["direct wrapper frames_per_s"] = DirectFrames / seconds;
    }
    rig.End();
}

// Each baseline is registered ahead of the component it is compared with. Manual time makes the
// SetIterationTime values the reported times.
BENCHMARK(BM_MemcpyBaseline)->Arg(64)->Arg(1500)->Iterations(3)->UseManualTime();
BENCHMARK(BM_CaptureFullQueue)->Arg(64)->Arg(1500)->Iterations(1)->UseManualTime();
BENCHMARK(BM_CaptureLineRate)->Iterations(1)->UseManualTime();
BENCHMARK(BM_GigabitReplayWrapperBaseline)->Iterations(1)->UseManualTime();
BENCHMARK(BM_GigabitReplay)->Iterations(1)->UseManualTime();
BENCHMARK(BM_DirectTransmitWrapperBaseline)->Iterations(1)->UseManualTime();
BENCHMARK(BM_DirectTransmit)->Iterations(1)->UseManualTime();

// Prints the ratios that the goal table does not show. Missing keys read as 0, and the
// std::max(1.0, ...) denominators keep a missing baseline from causing division by zero.
void PrintRatios(const ordavix_bench::FigureMap& f)
{
    auto get = [&](const std::string& k) { return ordavix_bench::Get(f, k, 0.0); };
    std::printf("\n");
    for (const char* length : {"64", "1500"}) {
        const std::string c = std::string("capture ") + length;
        const std::string m = std::string("memcpy ") + length;
        std::printf("capture of %4s-byte frames: %9.0f frames/s, %7.1f MB/s = %.3f x memcpy of the same bytes "
                    "(%.1f MB/s)\n",
                    length, get(c + " frames_per_s"), get(c + " bytes_per_s") / 1e6,
                    get(c + " bytes_per_s") / std::max(1.0, get(m + " bytes_per_s")), get(m + " bytes_per_s") / 1e6);
    }
    std::printf("line rate feed (%.0f frames/s fed for 1 s): %.0f lost, %.0f receive queue overflows\n",
                get("line rate fed_per_s"), get("line rate lost"), get("line rate overflows"));
    for (const char* key : {"VtEthInject", "wrapper alone"})
        std::printf("1 GbE replay through %-13s %6.0f sent, %3.0f unrecognised, %3.0f reached the simulator late, "
                    "%3.0f sent > 1 ms late; error min %.0f p50 %.0f p99 %.0f max %.0f us\n",
                    key, get(std::string(key) + " sent"), get(std::string(key) + " unknown"),
                    get(std::string(key) + " late arrivals"), get(std::string(key) + " late by 1 ms"),
                    get(std::string(key) + " err_min_us"), get(std::string(key) + " err_p50_us"),
                    get(std::string(key) + " err_p99_us"), get(std::string(key) + " err_max_us"));
    std::printf("direct transmission: VtEthInject %.0f frames/s (1 ms rest after each) = %.3f x the wrapper alone "
                "(%.0f frames/s)\n",
                get("direct VtEthInject frames_per_s"),
                get("direct VtEthInject frames_per_s") / std::max(1.0, get("direct wrapper frames_per_s")),
                get("direct wrapper frames_per_s"));
}

}  // namespace

int main(int argc, char** argv)
{
    // SILENT is forced with overwrite 1. The two directories use overwrite 0, so values already in
    // the environment take precedence over the build-time defaults.
    setenv("ORDAVIX_SILENT", "1", 1);
    setenv("ORDAVIX_BUILD_DIR", ORDAVIX_BENCH_BUILD_DIR, 0);
    setenv("ORDAVIX_VTBUSAPI_DIR", ORDAVIX_BENCH_BUILD_DIR "/sim", 0);
    using ordavix_bench::Get;
    // Builders for pass conditions: each takes a goal and returns a predicate on the measured
    // figure.
    const auto atMost = [](double goal) { return [goal](double v) { return v <= goal; }; };
    const auto atLeast = [](double goal) { return [goal](double v) { return v >= goal; }; };
    // Reads a single figure by key. The key strings must match those written by the benchmarks.
    const auto figure = [](const std::string& key) {
        return [key](const ordavix_bench::FigureMap& f) { return Get(f, key); };
    };
    // Each goal carries a label, the goal text shown in the closing table, a function that
    // extracts the figure, its pass test and, optionally, a print format.
    const std::vector<ordavix_bench::Goal> goals = {
        {"capture of 64-byte frames: frames/s", ">= 1488095", figure("capture 64 frames_per_s"), atLeast(1488095)},
        {"capture of 1500-byte frames x memcpy of the same bytes", ">= 0.9",
         [](const ordavix_bench::FigureMap& f) {
             // Compares capture throughput of 1500-byte frames against memcpy of the same bytes
             // from the same run.
             return Get(f, "capture 1500 bytes_per_s") / Get(f, "memcpy 1500 bytes_per_s");
         },
         atLeast(0.9), "%.3f"},
        {"1 GbE replay: records that reached the channel late", "0", figure("VtEthInject late arrivals"), atMost(0)},
        {"1 GbE replay: frames sent more than 1 ms late", "0", figure("VtEthInject late by 1 ms"), atMost(0)},
        {"1 GbE replay: p99 timing error (us)", "<= 100", figure("VtEthInject err_p99_us"), atMost(100)},
    };
    // Runs the registered benchmarks and hands over the shared figures, the goal table and
    // PrintRatios.
    return ordavix_bench::RunWithGoals(argc, argv, Figures(), goals, PrintRatios);
}

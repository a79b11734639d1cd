// The CAN components on the simulated bus, each figure next to a baseline
// measured in the same run:
// - capture of 16 channels at line rate (classic 1 Mbit/s ~9,000 frames/s,
//   FD 8 Mbit/s with 64 bytes ~6,500 frames/s, each): frames/s and CPU per
//   frame of simulator -> wrapper -> VtCanMonitoring -> FIFO -> reader,
//   against the wrapper alone reading the same queues;
// - a burst of 10,000 frames in one read: time and frames lost;
// - event-based latency from the simulator to the reader holding the frame
//   (p50, p99) against a raw condition-variable wake-up;
// - synchronized replay at 100,000 frames/s: records that reached the
//   simulator after their due time and the timing error, against the same
//   records streamed by the wrapper alone.
// Run alone on an idle machine for steady figures; --load 2 runs everything
// once more beside two busy-loop processes. The closing table sets each
// figure beside its goal.
#include <benchmark/benchmark.h>
#include <support/bus_component_harness.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <thread>

#include "bench_goals.h"
#include "bus/vt_bus_libraries.h"
#include "bus/vt_can_api_wrapper.h"
#include "run_statistics.h"

namespace {

using namespace ordavix_test;

// Monotonic nanoseconds, unaffected by wall-clock changes, used for every wall-time figure and
// every sleep deadline here.
std::int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Seconds of CPU for the given clock: the process clock for what the whole benchmark used, the
// thread clock for the feeder alone.
double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sleeps to an absolute monotonic time, so loops that add a fixed step to their last deadline keep
// their rate without drift from the time spent between sleeps.
void SleepUntil(std::int64_t ns)
{
    const timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

// Takes the vector by value so sorting leaves the caller's samples alone; with 2000 samples p =
// 0.5 picks index 1000 and p = 0.99 index 1980, and the min with size - 1 keeps p = 1 in range. An
// empty vector yields 0.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Figures kept for the summary printed after the run.
std::map<std::string, double>& Figures()
{
    // One map for the whole process, handed to RunWithGoals, which clears it between the idle and
    // loaded passes and reads it for the goals and PrintRatios.
    static std::map<std::string, double> figures;
    return figures;
}

// ------------------------------------------------------------------ capture

constexpr int Channels = 16;
// Each capture iteration feeds for two seconds of wall time.
constexpr double CaptureSeconds = 2.0;

std::string SixteenChannels()
{
    // Each of the 16 channels CH0 to CH15 is given its own bus name, b0 to b15.
    std::string json = R"({"can": {"channels": [)";
    for (int i = 0; i < Channels; ++i)
        json += (i ? "," : "") + std::string(R"({"id": "CH)") + std::to_string(i) +
                R"(", "interface": "VT6104A", "serial": "1", "bus": "b)" + std::to_string(i) + R"("})";
    return json + "]}}";
}

// Injects `perSecond` frames a channel, 1 ms at a time, for `seconds`, as
// the other nodes of 16 buses would; returns its own CPU time.
double Feed(bool fd, int perSecond, double seconds, std::int64_t* sent)
{
    // batch holds perSecond / 1000 + 1 copies, 10 for 9000 and 7 for 6500, at least the largest
    // per-tick count (9 and 7), so injecting n of them stays inside it.
    VTSCanMessage frame = CanMessage(0x123, fd ? 15 : 8);
    if (fd) frame.ulFlags = VTCAN_MSG_FLAG_RX_FD | VTCAN_MSG_FLAG_RX_BRS;
    const std::vector<VTSCanMessage> batch(static_cast<std::size_t>(perSecond / 1000 + 1), frame);
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const std::int64_t start = NowNs();
    const int ticks = static_cast<int>(seconds * 1000);
    std::int64_t total = 0;
    for (int tick = 0; tick < ticks; ++tick) {
        // Deadlines are start + tick milliseconds, not now + 1 ms, so a late tick does not push
        // the later ones back.
        SleepUntil(start + static_cast<std::int64_t>(tick) * 1000000);
        // Spread the per-millisecond share evenly: n frames this tick.
        const auto n = static_cast<std::uint32_t>(static_cast<std::int64_t>(perSecond) * (tick + 1) / 1000 -
                                                  static_cast<std::int64_t>(perSecond) * tick / 1000);
        // For 6500 frames/s, n runs 6, 7, 6, 7 and the 1000 ticks sum to exactly 6500; for 9000 it
        // is 9 every tick. Only injections the simulator accepts, returning 0, count as sent.
        for (int c = 0; c < Channels; ++c) {
            const std::string id = "CH" + std::to_string(c);
            if (CanSim().VTSIM_CanInjectReceived(id.c_str(), n, batch.data()) == 0) total += n;
        }
    }
    *sent = total;
    // Thread CPU only, so the caller can take the feeder's own cost out of the process total.
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
}

// One capture result: frames/s over wall time, CPU ns per received frame, CPU as a percentage of
// one core, and frames sent but never received.
struct CaptureResult {
    double framesPerSecond = 0;
    double cpuNsPerFrame = 0;
    double corePercent = 0;
    std::int64_t lost = 0;
};

// Counters go to the console; only the two CPU figures go into Figures(), keyed like "classic
// polling cpu_ns_per_frame", which PrintRatios and the goals read.
void ReportCapture(benchmark::State& state, const std::string& key, const CaptureResult& r)
{
    state.counters["frames_per_s"] = r.framesPerSecond;
    state.counters["cpu_ns_per_frame"] = r.cpuNsPerFrame;
    state.counters["core_percent"] = r.corePercent;
    state.counters["lost"] = static_cast<double>(r.lost);
    Figures()[key + " cpu_ns_per_frame"] = r.cpuNsPerFrame;
    Figures()[key + " core_percent"] = r.corePercent;
}

// range(0): FD; range(1): polling.
void BM_Capture16Channels(benchmark::State& state)
{
    const bool fd = state.range(0) != 0;
    const bool polling = state.range(1) != 0;
    // Each case builds its own rig with 16 monitoring components, each wired from oCAN to a
    // collector that only counts.
    BusRig rig;
    if (!rig.Begin() || !rig.UseTopology(SixteenChannels())) {
        state.SkipWithError("simulator");
        return;
    }
    std::vector<CanCollector*> readers;
    std::vector<ORDAComponent*> captures;
    for (int c = 0; c < Channels; ++c) {
        std::vector<PropertySetting> properties = {{"channel", "CH" + std::to_string(c)},
                                                   {"can_fd", fd},
                                                   {"vectorize_frames", true},
                                                   {"sampling_mode", polling ? "Polling" : "Event based"}};
        ORDAComponent* mon = rig.Make("VtCanMonitoring", "mon" + std::to_string(c), properties);
        captures.push_back(mon);
        readers.push_back(rig.Collector("reader" + std::to_string(c)));
        readers.back()->CountOnly(true);
        rig.Connect(mon, "oCAN", readers.back(), "iCAN");
    }
    rig.Start();
    // Frames sent before a channel is active are refused by the bus.
    for (ORDAComponent* c : captures) rig.WaitForBirth(c);
    // Sums all 16 readers; it is read again after the wait, so the figures include frames that
    // reached the readers while draining.
    auto received = [&] {
        std::size_t n = 0;
        for (CanCollector* r : readers) n += r->FrameCount();
        return static_cast<std::int64_t>(n);
    };
    CaptureResult r;
    for (auto _ : state) {
        const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const std::int64_t t0 = NowNs();
        std::int64_t sent = 0;
        double feederCpu = 0;
        // The feeder runs on its own thread so its CPU can be measured with the thread clock and
        // subtracted from the process total.
        std::thread feeder([&] { feederCpu = Feed(fd, fd ? 6500 : 9000, CaptureSeconds, &sent); });
        feeder.join();
        // Waits up to 10 s for every sent frame to reach the readers; frames still missing after
        // that count as lost, and the wall time includes this drain.
        WaitUntil([&] { return received() >= sent; }, std::chrono::seconds(10));
        const std::int64_t t1 = NowNs();
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu;
        state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
        r.framesPerSecond = static_cast<double>(received()) / (static_cast<double>(t1 - t0) * 1e-9);
        // max(1, …) keeps the division defined when nothing arrived. Example: 0.36 s of CPU for 16
        // · 9000 · 2 = 288,000 frames over 2.0 s gives 1250 ns a frame and 18 % of a core.
        r.cpuNsPerFrame = cpu * 1e9 / static_cast<double>(std::max<std::int64_t>(1, received()));
        r.corePercent = cpu / (static_cast<double>(t1 - t0) * 1e-9) * 100;
        r.lost = sent - received();
    }
    ReportCapture(state, std::string(fd ? "FD" : "classic") + (polling ? " polling" : " event based"), r);
    rig.End();
}

// The same queues read by the wrapper alone, polling every 5 ms: what the
// library and the wrapper cost without the component, its FIFO and reader.
void BM_Capture16ChannelsWrapperBaseline(benchmark::State& state)
{
    // range(0) selects FD; the wrappers are opened directly on the same 16 channels, with no
    // component, FIFO or collector.
    const bool fd = state.range(0) != 0;
    BusRig rig;
    if (!rig.Begin() || !rig.UseTopology(SixteenChannels()) || LoadCanLibrary() != 0) {
        state.SkipWithError("simulator");
        return;
    }
    std::vector<std::unique_ptr<VtCanApiWrapper>> wrappers;
    for (int c = 0; c < Channels; ++c) {
        wrappers.push_back(std::make_unique<VtCanApiWrapper>(
            VtCanApiWrapperSettings("127.0.0.1", "CH" + std::to_string(c), fd, 1000000, 1000000, false, false)));
        if (wrappers.back()->Initialize(nullptr).Failed()) {
            state.SkipWithError("wrapper");
            return;
        }
    }
    CaptureResult r;
    for (auto _ : state) {
        std::atomic<bool> feeding{true};
        std::atomic<std::int64_t> received{0};
        std::thread reader([&] {
            // One reusable output array; each wrapper's read is converted into it and overwritten
            // by the next wrapper.
            std::vector<ORDACANFrame> frames(VtCanApiWrapper::MessageBufferSize);
            std::int64_t next = NowNs();
            for (;;) {
                // The flag is read before the pass, so once feeding stops one more full pass over
                // every wrapper drains what was queued before the loop ends.
                const bool last = !feeding.load();
                for (auto& w : wrappers) {
                    const std::uint32_t n = w->ReadReceiveQueue();
                    for (std::uint32_t i = 0; i < n; ++i) w->CopyFrameMon(frames[i], w->GetCanChannelMsgBuffer()[i], 0);
                    received += n;
                }
                if (last) return;
                next += 5000000;
                SleepUntil(next);
            }
        });
        const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const std::int64_t t0 = NowNs();
        std::int64_t sent = 0;
        double feederCpu = 0;
        std::thread feeder([&] { feederCpu = Feed(fd, fd ? 6500 : 9000, CaptureSeconds, &sent); });
        feeder.join();
        // Set only after the feeder has joined, so every injected frame is already queued before
        // the reader's last pass.
        feeding = false;
        reader.join();
        const std::int64_t t1 = NowNs();
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - feederCpu;
        state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
        r.framesPerSecond = static_cast<double>(received.load()) / (static_cast<double>(t1 - t0) * 1e-9);
        r.cpuNsPerFrame = cpu * 1e9 / static_cast<double>(std::max<std::int64_t>(1, received.load()));
        r.corePercent = cpu / (static_cast<double>(t1 - t0) * 1e-9) * 100;
        r.lost = sent - received.load();
    }
    ReportCapture(state, std::string(fd ? "FD" : "classic") + " wrapper baseline", r);
    wrappers.clear();
    rig.End();
}

// 10,000 frames waiting in the queue, taken by one read.
void BM_Burst10000InOneRead(benchmark::State& state)
{
    BusRig rig;
    if (!rig.Begin()) {
        state.SkipWithError("simulator");
        return;
    }
    // Polling, so the burst waits in the queue until the next read instead of being taken as it
    // arrives.
    ORDAComponent* mon = rig.Make(
        "VtCanMonitoring", "mon",
        {{"channel", "CAN2"}, {"sampling_mode", "Polling"}, {"sampling_period", 200000}, {"vectorize_frames", true}});
    CanCollector* reader = rig.Collector("reader");
    reader->CountOnly(true);
    rig.Connect(mon, "oCAN", reader, "iCAN");
    rig.Start();
    rig.WaitForBirth(mon);
    const std::vector<VTSCanMessage> burst(10000, CanMessage(0x321).Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    std::int64_t lost = 0;
    double seconds = 0;
    for (auto _ : state) {
        const std::size_t before = reader->FrameCount();
        // Timing starts after the injection returns, so it measures reading and delivery, not
        // queueing; lost adds each of the 5 iterations' shortfall, and rx_overflow reports the
        // simulator's overflow count for CAN2.
        CanSim().VTSIM_CanInjectReceived("CAN2", 10000, burst.data());
        const std::int64_t t0 = NowNs();
        WaitUntil([&] { return reader->FrameCount() >= before + 10000; }, std::chrono::seconds(10));
        seconds = static_cast<double>(NowNs() - t0) * 1e-9;
        state.SetIterationTime(seconds);
        lost += static_cast<std::int64_t>(before + 10000) - static_cast<std::int64_t>(reader->FrameCount());
    }
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["rx_overflow"] = static_cast<double>(CanSim().CanStats("CAN2").rxOverflow);
    rig.End();
}

// ------------------------------------------------------------------ latency

constexpr int LatencySamples = 2000;

void ReportLatency(benchmark::State& state, const std::string& key, const std::vector<double>& ns)
{
    state.counters["p50_us"] = Percentile(ns, 0.5) / 1000;
    state.counters["p99_us"] = Percentile(ns, 0.99) / 1000;
    Figures()[key + " p50_us"] = Percentile(ns, 0.5) / 1000;
    Figures()[key + " p99_us"] = Percentile(ns, 0.99) / 1000;
}

// Reference for the capture latency: the main thread posts every 1 ms, timestamping under the
// mutex, and the waiter records now minus posted on each wake-up.
void BM_RawCondvarWakeUp(benchmark::State& state)
{
    std::vector<double> latencies;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable cv;
        std::int64_t posted = 0;
        int seen = 0;
        int sequence = 0;
        std::thread waiter([&] {
            std::unique_lock<std::mutex> lock(mutex);
            // A waiter that wakes after two posts counts one: it waits
            // for the last post, not for a number of wake-ups.
            while (seen < LatencySamples) {
                cv.wait(lock, [&] { return sequence > seen; });
                latencies.push_back(static_cast<double>(NowNs() - posted));
                seen = sequence;
            }
        });
        // 1 ms between posts gives the waiter time to return to waiting, so most wake-ups measure
        // a single post.
        for (int i = 0; i < LatencySamples; ++i) {
            SleepUntil(NowNs() + 1000000);
            {
                std::lock_guard<std::mutex> lock(mutex);
                posted = NowNs();
                ++sequence;
            }
            cv.notify_one();
        }
        waiter.join();
    }
    ReportLatency(state, "raw condvar", latencies);
}

// A frame transmitted by another node until the reader of oCAN holds it,
// event based, one sample per frame.
void BM_EventBasedCaptureLatency(benchmark::State& state)
{
    BusRig rig;
    if (!rig.Begin()) {
        state.SkipWithError("simulator");
        return;
    }
    ORDAComponent* mon = rig.Make("VtCanMonitoring", "mon", {{"channel", "CAN2"}});
    CanCollector* reader = rig.Collector("reader");
    rig.Connect(mon, "oCAN", reader, "iCAN");
    rig.Start();
    rig.WaitForBirth(mon);
    SimCanNode& node = rig.Node("CAN1");
    std::vector<double> latencies;
    for (auto _ : state) {
        std::vector<std::int64_t> sentAt;
        for (int i = 0; i < LatencySamples; ++i) {
            SleepUntil(NowNs() + 1000000);
            sentAt.push_back(NowNs());
            // Frame i carries i in its first two data bytes (up to 1999, which fits in 16 bits) to
            // match it to its send time below; the next frame waits until this one is held, so
            // only one is in flight.
            node.Send({CanMessage(0x100).Bytes({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)})});
            WaitUntil([&] { return reader->FrameCount() >= static_cast<std::size_t>(i + 1); });
        }
        const std::vector<CanFrame> frames = reader->Frames();
        for (const CanFrame& f : frames) {
            const int i = f.data[0] | (f.data[1] << 8);
            // Latency is the reader's receive time minus the send time; indexes outside sentAt are
            // skipped.
            if (i < static_cast<int>(sentAt.size())) latencies.push_back(static_cast<double>(f.receivedNs - sentAt[i]));
        }
    }
    ReportLatency(state, "event based capture", latencies);
    rig.End();
}

// ------------------------------------------------------------------- replay

constexpr int ReplayFrames = 100000;
constexpr long ReplayStepUs = 10;  // 100,000 frames/s
// 500,000 µs: passed to the player as replay_lead, and in the wrapper baseline added to the
// hardware time read before records are queued.
constexpr std::int64_t ReplayLeadUs = 500000;

// Frame i: identifier i % 0x800, its number in data bytes 0-3.
std::string ReplayLog()
{
    // Example lines: i = 0 is "(10.000000) can0 000#00000000"; i = 2049 at 10.020490 s has
    // identifier 001 and bytes 01 08 00 00. Times start at 10 s in 10 µs steps, so the 100,000
    // records span one second.
    const std::string path = ::testing::TempDir() + "replay_100k.log";
    std::ofstream out(path);
    char line[96];
    for (int i = 0; i < ReplayFrames; ++i) {
        const long us = 10000000 + i * ReplayStepUs;
        std::snprintf(line, sizeof line, "(%ld.%06ld) can0 %03X#%02X%02X%02X%02X\n", us / 1000000, us % 1000000,
                      i & 0x7FF, i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF, (i >> 24) & 0xFF);
        out << line;
    }
    return path;
}

// Collects the channel's transmit log while the replay runs (the log keeps
// only the newest 65,536 messages).
class TransmitLog {
public:
    // The thread appends the channel's transmitted messages every 2 ms, about 200 messages at
    // 100,000 frames/s, far below the 65,536 the log keeps, and takes once more after being
    // stopped.
    explicit TransmitLog(std::string channel) : m_channel(std::move(channel))
    {
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                Take();
                SleepUntil(NowNs() + 2000000);
            }
            Take();
        });
    }
    ~TransmitLog() { Stop(); }
    // A second call, as from the destructor after an explicit Stop, finds the thread already
    // joined and does nothing more.
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }
    std::vector<VTSCanMessage> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

private:
    void Take()
    {
        // Fetches outside the lock so Size and Messages are not held up by the simulator call.
        const std::vector<VTSCanMessage> more = Transmitted(m_channel);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.insert(m_messages.end(), more.begin(), more.end());
    }
    std::string m_channel;
    std::mutex m_mutex;
    std::vector<VTSCanMessage> m_messages;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Lateness of each record against start + (t - first): late when the bus
// shows it after its due time.
void ReportReplay(benchmark::State& state, const std::string& key, const std::vector<VTSCanMessage>& onBus,
                  std::int64_t startUs, const char* channel)
{
    std::vector<double> errors;
    std::int64_t late = 0, lateBy1ms = 0;
    for (const VTSCanMessage& m : onBus) {
        // The record number from data bytes 0-3, least significant first, as ReplayLog writes
        // them.
        const int i = m.ucData[0] | (m.ucData[1] << 8) | (m.ucData[2] << 16) | (m.ucData[3] << 24);
        // Example: start 5,000,000 µs and i = 3 give due 5,000,030; a bus timestamp of
        // 5,000,042,000 divided by 1000 is 5,000,042, an error of +12 µs that counts as late.
        // Negative errors are early and still enter the percentiles.
        const std::int64_t due = startUs + static_cast<std::int64_t>(i) * ReplayStepUs;
        const std::int64_t error = static_cast<std::int64_t>(m.ui64Timestamp / 1000) - due;
        errors.push_back(static_cast<double>(error));
        if (error > 0) ++late;
        if (error > 1000) ++lateBy1ms;
    }
    state.counters["sent"] = static_cast<double>(onBus.size());
    state.counters["late"] = static_cast<double>(late);
    state.counters["err_p50_us"] = Percentile(errors, 0.5);
    state.counters["err_p99_us"] = Percentile(errors, 0.99);
    state.counters["err_max_us"] = errors.empty() ? 0 : *std::max_element(errors.begin(), errors.end());
    // Records the channel took after their due time: the streaming fell behind.
    VTSIMReplayTiming timing{};
    CanSim().VTSIM_CanGetReplayTiming(channel, &timing);
    state.counters["late_arrivals"] = static_cast<double>(timing.lateArrivals);
    // The goals read only the VtCanInject keys; both the VtCanInject and the wrapper-alone keys
    // feed PrintRatios.
    Figures()[key + " late arrivals"] = static_cast<double>(timing.lateArrivals);
    Figures()[key + " late"] = static_cast<double>(late);
    Figures()[key + " late by 1 ms"] = static_cast<double>(lateBy1ms);
    Figures()[key + " sent"] = static_cast<double>(onBus.size());
    Figures()[key + " err_p99_us"] = Percentile(errors, 0.99);
}

void BM_SynchronizedReplay100k(benchmark::State& state)
{
    BusRig rig;
    if (!rig.Begin()) {
        state.SkipWithError("simulator");
        return;
    }
    const std::string log = ReplayLog();
    for (auto _ : state) {
        // The diagram is dropped and rebuilt, so each iteration runs with a newly made player and
        // inject component.
        rig.DropDiagram();
        ORDAComponent* player = rig.Make("CanLogPlayer", "player",
                                         {{"file", log}, {"record_type", "classic"}, {"replay_lead", ReplayLeadUs}});
        ORDAComponent* inject = rig.Make("VtCanInject", "inject", {{"channel", "CAN3"}, {"high_speed", true}});
        rig.Connect(player, "oCAN", inject, "iCAN");
        // Besides the frames, the player hands the inject component its log start, replay start
        // and end-of-file times through three more connections.
        rig.Connect(player, "oLogStartTime", inject, "iLogStartTime");
        rig.Connect(player, "oReplayStartTime", inject, "iReplayStartTime");
        rig.Connect(player, "oReplayEofTime", inject, "iReplayEofTime");
        // Collection begins before rig.Start, so the first transmitted records are taken too.
        TransmitLog onBus("CAN3");
        const std::int64_t t0 = NowNs();
        rig.Start();
        WaitUntil([&] { return onBus.Size() >= ReplayFrames; }, std::chrono::seconds(30));
        state.SetIterationTime(static_cast<double>(NowNs() - t0) * 1e-9);
        onBus.Stop();
        std::int64_t start = -1;
        // The start comes from the newest sample the player put on oReplayStartTime, the point the
        // due times are measured from.
        ordavix_host::PeekNewestSample(player->Output("oReplayStartTime"), &start, sizeof start);
        ReportReplay(state, "replay through VtCanInject", onBus.Messages(), start, "CAN3");
        rig.Stop();
    }
    rig.End();
}

// The same records streamed by the wrapper alone, pushed every 10 ms.
void BM_SynchronizedReplay100kWrapperBaseline(benchmark::State& state)
{
    BusRig rig;
    if (!rig.Begin() || LoadCanLibrary() != 0) {
        state.SkipWithError("simulator");
        return;
    }
    for (auto _ : state) {
        VtCanApiWrapperSettings settings("127.0.0.1", "CAN3", false, 1000000, 1000000, false, true);
        settings.SetIsHighSpeedChannel(true);
        VtCanApiWrapper wrapper(settings);
        if (wrapper.Initialize(nullptr).Failed()) {
            state.SkipWithError("wrapper");
            return;
        }
        TransmitLog onBus("CAN3");
        std::uint64_t now = 0;
        wrapper.GetHardwareTime(&now);
        const std::int64_t start = static_cast<std::int64_t>(now) + ReplayLeadUs;
        // start is now plus 500,000 µs; 10000000 is the timestamp the first record carries, so
        // record i falls due at start + 10 · i µs, as ReportReplay assumes.
        wrapper.SetReplayStartTime(static_cast<std::uint64_t>(start), 10000000);
        std::atomic<bool> done{false};
        // Pushes every 10 ms on absolute deadlines while the main thread queues all 100,000
        // records, and keeps pushing until the bus shows them all.
        std::thread pusher([&] {
            std::int64_t next = NowNs();
            while (!done.load()) {
                wrapper.TransmitMessagesPushing(false);
                next += 10000000;
                SleepUntil(next);
            }
        });
        const std::int64_t t0 = NowNs();
        for (int i = 0; i < ReplayFrames; ++i) {
            ORDACANFrame f{};
            f.SetStandardId(static_cast<std::uint32_t>(i & 0x7FF));
            f.SetDataLength(4);
            // The record number goes into data bytes 0-3, where ReportReplay reads it back.
            std::memcpy(f.data, &i, 4);
            f.SetTimestamp(10000000 + static_cast<std::int64_t>(i) * ReplayStepUs);
            wrapper.CopyFrame2(f);
        }
        wrapper.TransmitMessagesPushing(true);
        WaitUntil([&] { return onBus.Size() >= ReplayFrames; }, std::chrono::seconds(30));
        state.SetIterationTime(static_cast<double>(NowNs() - t0) * 1e-9);
        done = true;
        pusher.join();
        onBus.Stop();
        ReportReplay(state, "replay through the wrapper alone", onBus.Messages(), start, "CAN3");
    }
    rig.End();
}

// Wrapper baselines run before the components they are compared with; each capture and replay case
// runs once, timed through SetIterationTime, because one iteration lasts seconds.
BENCHMARK(BM_Capture16ChannelsWrapperBaseline)->Args({0})->Args({1})->Iterations(1)->UseManualTime();
BENCHMARK(BM_Capture16Channels)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Iterations(1)->UseManualTime();
BENCHMARK(BM_Burst10000InOneRead)->Iterations(5)->UseManualTime();
BENCHMARK(BM_RawCondvarWakeUp)->Iterations(1);
BENCHMARK(BM_EventBasedCaptureLatency)->Iterations(1);
BENCHMARK(BM_SynchronizedReplay100kWrapperBaseline)->Iterations(1)->UseManualTime();
BENCHMARK(BM_SynchronizedReplay100k)->Iterations(1)->UseManualTime();

void PrintRatios(const ordavix_bench::FigureMap& f)
{
    // Missing figures read 0 here, and the denominators are floored at 1 ns or 0.001 µs, so a
    // filtered run prints 0 ratios instead of dividing by zero.
    auto get = [&](const std::string& k) { return ordavix_bench::Get(f, k, 0.0); };
    std::printf("\n");
    for (const char* kind : {"classic", "FD"})
        for (const char* mode : {"event based", "polling"}) {
            const std::string key = std::string(kind) + " " + mode;
            const std::string base = std::string(kind) + " wrapper baseline";
            std::printf("capture 16 ch %-21s %6.0f ns CPU/frame (%.1f %% of a core) = %.2f x wrapper alone (%.0f ns)\n",
                        key.c_str(), get(key + " cpu_ns_per_frame"), get(key + " core_percent"),
                        get(key + " cpu_ns_per_frame") / std::max(1.0, get(base + " cpu_ns_per_frame")),
                        get(base + " cpu_ns_per_frame"));
        }
    for (const char* p : {"p50_us", "p99_us"})
        std::printf("event based capture latency %s %7.1f us = %.2f x raw condvar wake-up (%.1f us)\n", p,
                    get(std::string("event based capture ") + p),
                    get(std::string("event based capture ") + p) /
                        std::max(0.001, get(std::string("raw condvar ") + p)),
                    get(std::string("raw condvar ") + p));
    for (const char* key : {"VtCanInject", "the wrapper alone"}) {
        const std::string k = std::string("replay through ") + key;
        std::printf("replay 100,000 frames/s through %-17s %6.0f sent, %5.0f reached the channel late, %5.0f on the "
                    "bus after their due time, %5.0f more than 1 ms; p99 error %.0f us\n",
                    key, get(k + " sent"), get(k + " late arrivals"), get(k + " late"), get(k + " late by 1 ms"),
                    get(k + " err_p99_us"));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // ORDAVIX_SILENT is always set; the two directories are only defaults, which a value already
    // in the environment overrides.
    setenv("ORDAVIX_SILENT", "1", 1);
    setenv("ORDAVIX_BUILD_DIR", ORDAVIX_BENCH_BUILD_DIR, 0);
    setenv("ORDAVIX_VTBUSAPI_DIR", ORDAVIX_BENCH_BUILD_DIR "/sim", 0);
    using ordavix_bench::Get;
    // atMost(10) yields a predicate that is true for values up to and including 10.
    const auto atMost = [](double goal) { return [goal](double v) { return v <= goal; }; };
    // Only the polling capture is set against the wrapper baseline, which also polls; a missing
    // figure yields NaN, which the table shows as not measured.
    const auto cpuRatio = [](const char* kind) {
        return [kind](const ordavix_bench::FigureMap& f) {
            return Get(f, std::string(kind) + " polling cpu_ns_per_frame") /
                   Get(f, std::string(kind) + " wrapper baseline cpu_ns_per_frame");
        };
    };
    const auto latencyRatio = [](const char* p) {
        return [p](const ordavix_bench::FigureMap& f) {
            return Get(f, std::string("event based capture ") + p) / Get(f, std::string("raw condvar ") + p);
        };
    };
    const auto figure = [](const std::string& key) {
        return [key](const ordavix_bench::FigureMap& f) { return Get(f, key); };
    };
    // Each goal pairs a label and a printed target with how to compute the figure and how to test
    // it; the replay goals keep the default %.0f format.
    const std::vector<ordavix_bench::Goal> goals = {
        {"capture 16 ch classic, polling: % of a core", "<= 10", figure("classic polling core_percent"), atMost(10),
         "%.1f"},
        {"capture 16 ch FD, polling: % of a core", "<= 10", figure("FD polling core_percent"), atMost(10), "%.1f"},
        {"capture 16 ch classic, polling: CPU/frame x the wrapper alone", "<= 8", cpuRatio("classic"), atMost(8),
         "%.1f"},
        {"capture 16 ch FD, polling: CPU/frame x the wrapper alone", "<= 8", cpuRatio("FD"), atMost(8), "%.1f"},
        {"capture 16 ch classic, event based: % of a core", "<= 10", figure("classic event based core_percent"),
         atMost(10), "%.1f"},
        {"capture 16 ch FD, event based: % of a core", "<= 10", figure("FD event based core_percent"), atMost(10),
         "%.1f"},
        {"event-based capture latency p50 x a raw condvar wake-up", "<= 1.5", latencyRatio("p50_us"), atMost(1.5),
         "%.2f"},
        {"event-based capture latency p99 x a raw condvar wake-up", "<= 1.5", latencyRatio("p99_us"), atMost(1.5),
         "%.2f"},
        {"replay 100,000 frames/s: records that reached the channel late", "0",
         figure("replay through VtCanInject late arrivals"), atMost(0)},
        {"replay 100,000 frames/s: frames more than 1 ms late", "0", figure("replay through VtCanInject late by 1 ms"),
         atMost(0)},
        {"replay 100,000 frames/s: p99 timing error (us)", "<= 100", figure("replay through VtCanInject err_p99_us"),
         atMost(100)},
    };
    // The benchmarks fill Figures() during each pass; PrintRatios runs after each pass, before the
    // goals table.
    return ordavix_bench::RunWithGoals(argc, argv, Figures(), goals, PrintRatios);
}

// The Ethernet wrapper's two data paths on the simulated bus, each next to
// a baseline measured in the same run:
// - receive: simulator -> ReadFrames -> PCAP packets in a writer (one
//   sample per read), 64- and 1500-byte frames, against memcpy of the same
//   packet bytes; also the conversion alone (read buffer -> writer);
// - replay: PCAP packets -> CopyFrame2 -> libPretrax -> stream buffer ->
//   simulator, with a transmit thread pushing as the inject component does,
//   unfragmented and 3-fragment datagrams of 1500-byte frames, against
//   memcpy of the same bytes and against libPretrax alone.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <support/ptx_frames.h>

#include "bus/vt_bus_libraries.h"
#include "bus/vt_eth_api_wrapper.h"
#include "orda_component.h"
#include "orda_pcap_component.h"
#include "ordavix_host.h"
#include "vtsim_controls.h"

namespace {

// Frames per second, read back by the closing table.
void Rate(benchmark::State& state, std::int64_t frames)
{
    // Items processed feed the console's items/s; the kIsRate counter is divided by the elapsed
    // time, giving frames per second under the name Collector looks up.
    state.SetItemsProcessed(frames);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------- writer

class BenchWriter : public ORDApcap_component {
public:
    BenchWriter(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}
    // Binds the PCAP base to the first output, the oEth that WriterModel declares; Core does
    // nothing because WriteSample writes the samples directly.
    void Birth() override { ORDApcap_component::Birth(*Output(0)); }
    void Core() override {}
};

ORDAComponentDefinition& WriterModel()
{
    // Static so the definition returned by reference outlives this call and is built only once;
    // each array ends in an entry with a null name.
    static ORDAInputDefinition inputs[] = {{nullptr, 0, nullptr, 0, 0}};
    static ORDAOutputDefinition outputs[] = {
        {"oEth", 0, ORDATypeInfo(ORDA::DynamicStructure, ORDA::PcapTypeName, nullptr), 49, 16, 1, 1},
        {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0}};
    static ORDAPropertyDefinition properties[] = {{{nullptr, nullptr, nullptr, false, false, false, false, 0}}};
    static ORDAActionDefinition actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
    static ORDAComponentDefinition model{"EthBenchWriter",
                                         "1.0",
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         0xFFFFFFFFu,
                                         0,
                                         inputs,
                                         1,
                                         outputs,
                                         0,
                                         properties,
                                         0,
                                         actions,
                                         128,
                                         ORDA::Threaded | ORDA::Sequential,
                                         false,
                                         0};
    return model;
}

// One engine and one started PCAP writer for the whole run.
BenchWriter& Writer()
{
    // The engine is declared first, so it exists before the writer is created; the writer is
    // created and started on the first call only and is never deleted.
    static ordavix_host::Engine engine;
    static BenchWriter* writer = [] {
        auto* w = new BenchWriter("W", WriterModel());
        w->Start();
        return w;
    }();
    return *writer;
}

// ------------------------------------------------------------- simulator

std::unique_ptr<VtEthApiWrapper> Open(const char* id, bool replay, std::uint8_t protocol = PRETRAX_GENERIC)
{
    VtEthApiWrapperSettings s("127.0.0.1", id, false, replay);
    s.SetProtocolType(protocol);
    auto w = std::make_unique<VtEthApiWrapper>(s);
    const VtBusError e = w->Initialize(nullptr);
    // On failure the error text goes to stderr and nullptr is returned, which every caller turns
    // into a skipped benchmark.
    if (e.Failed()) {
        std::fprintf(stderr, "%s\n", w->GetErrorMessage(e).c_str());
        return nullptr;
    }
    return w;
}

// n raw frames of `size` bytes (with FCS room), back to back.
std::vector<std::uint8_t> RawFrames(std::uint32_t n, std::uint32_t size)
{
    // Each frame is a VTSEthRawFrameHeader followed by size + FcsLength payload bytes valued (b +
    // i) modulo 256, with timestamp 1000 + i, laid out the way WriteSample walks a read buffer.
    std::vector<std::uint8_t> raw;
    for (std::uint32_t i = 0; i < n; ++i) {
        VTSEthRawFrameHeader h{};
        h.tFrameType = VTETH_FRAME_TYPE_ETHERNET_FRAME;
        h.ulRawDataLength = size + VtEthApiWrapper::FcsLength;
        h.ui64Timestamp = 1000 + i;
        const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
        raw.insert(raw.end(), p, p + sizeof h);
        for (std::uint32_t b = 0; b < h.ulRawDataLength; ++b) raw.push_back(static_cast<std::uint8_t>(b + i));
    }
    return raw;
}

// Frames per read: what fits the interface's 256 KiB read buffer.
std::uint32_t PerRead(std::uint32_t size) { return std::min<std::uint32_t>(2048, (256 * 1024) / (size + 36)); }

// ------------------------------------------------------------------ receive

// memcpy of the packet bytes of one read, frame by frame, into one area
// (hot in the cache), or into one of 16 areas in turn as the writer's FIFO
// slots are (range 1 = 16).
void BM_ReceiveMemcpyBaseline(benchmark::State& state)
{
    // range(0) is the frame size and range(1) the number of destination areas; with 1, area stays
    // 0 and every pass writes the same bytes.
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const auto areas = static_cast<std::size_t>(state.range(1));
    const std::uint32_t n = PerRead(size);
    const std::size_t bytes = static_cast<std::size_t>(n) * size;
    std::vector<std::uint8_t> src(bytes, 1), dst(bytes * areas);
    std::size_t area = 0;
    for (auto _ : state) {
        std::uint8_t* to = dst.data() + bytes * area;
        // Cycles through 0 to areas - 1: with 16 areas, 16 passes touch 16 distinct regions before
        // one repeats, as the writer's FIFO slots would.
        area = (area + 1) % areas;
        for (std::uint32_t i = 0; i < n; ++i)
            std::memcpy(to + static_cast<std::size_t>(i) * size, src.data() + static_cast<std::size_t>(i) * size, size);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
    }
    Rate(state, state.iterations() * n);
}

// The read buffer into one sample of the writer, as the vectorised capture does.
std::uint32_t WriteSample(VtEthApiWrapper& w, const std::uint8_t* buffer, std::uint32_t count)
{
    BenchWriter& writer = Writer();
    // A fresh writer over output 0 on each call makes each call exactly one sample.
    pcap_data_writer out(writer, *writer.Output(0), 1, 0);
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        ORDApcap_packet_header_t h;
        const std::uint8_t* bytes = nullptr;
        const ORDATimestamp t =
            w.PacketOf(reinterpret_cast<const VTSEthRawFrame*>(buffer + offset), &h, &bytes, offset, 0);
        // The sample takes the timestamp of its first packet; the packet count is returned so
        // callers can add it to their frame totals.
        if (i == 0) out.SetTimestamp(t);
        out.set_next_packet(h, bytes);
    }
    return out.GetNbPackets();
}

void BM_ReceiveConversionOnly(benchmark::State& state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t n = PerRead(size);
    // The simulator is reset and ETH2 opened only for its PacketOf conversion; the input comes
    // from RawFrames, not from the bus.
    VTSIM_EthReset();
    auto rx = Open("ETH2", false);
    if (!rx) return state.SkipWithError("cannot open ETH2");
    const std::vector<std::uint8_t> raw = RawFrames(n, size);
    for (auto _ : state) benchmark::DoNotOptimize(WriteSample(*rx, raw.data(), n));
    Rate(state, state.iterations() * n);
}

// Simulator -> ReadFrames -> writer. The frames are put into the
// simulator's receive queue outside the timing.
void BM_ReceiveFromSimulator(benchmark::State& state)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const std::uint32_t n = PerRead(size);
    VTSIM_EthReset();
    auto rx = Open("ETH2", false);
    if (!rx) return state.SkipWithError("cannot open ETH2");
    std::uint32_t bufferSize = 0;
    // The read buffer is sized to what the interface reports, so ReadFrames can hand back a whole
    // read.
    rx->GetInterfaceBufferSize(&bufferSize);
    std::vector<std::uint8_t> buffer(bufferSize);
    const std::vector<std::uint8_t> raw = RawFrames(n, size);
    std::int64_t frames = 0;
    for (auto _ : state) {
        // Injection is kept out of the timing so only the read and the write into the writer
        // count; a read that fails or returns other than n frames ends the case as an error.
        state.PauseTiming();
        VTSIM_EthInjectReceived("ETH2", n, raw.data());
        state.ResumeTiming();
        std::uint32_t count = 0;
        if (rx->ReadFrames(bufferSize, buffer.data(), &count).Failed() || count != n)
            return state.SkipWithError("read failed");
        frames += WriteSample(*rx, buffer.data(), count);
    }
    Rate(state, frames);
}

// Args are {frame size, areas}; the 16-area runs spread writes over distinct regions, as the
// writer's FIFO slots do, instead of one area that stays in cache.
BENCHMARK(BM_ReceiveMemcpyBaseline)->Args({64, 1})->Args({1500, 1})->Args({64, 16})->Args({1500, 16});
BENCHMARK(BM_ReceiveConversionOnly)->Arg(64)->Arg(1500);
BENCHMARK(BM_ReceiveFromSimulator)->Arg(64)->Arg(1500);

// ------------------------------------------------------------------- replay

constexpr std::uint32_t kReplayBatch = 3000;

// 1500-byte frames: UDP datagrams whole, or each in three IPv4 fragments.
std::vector<ptxtest::Bytes> ReplayFrames(int fragments)
{
    std::vector<ptxtest::Bytes> frames;
    // Loops over datagrams until kReplayBatch frames exist; with 3 fragments, 1000 datagrams give
    // exactly 3000 frames because 3000 divides by 3. IPv4 ids start at 1 and are shared by all
    // fragments of one datagram.
    for (std::uint32_t d = 0; frames.size() < kReplayBatch; ++d) {
        const auto id = static_cast<std::uint16_t>(d + 1);
        if (fragments == 1) {
            ptxtest::Ipv4Opts o;
            o.id = id;
            frames.push_back(
                ptxtest::Ethernet(0x0800, ptxtest::Ipv4(o, ptxtest::Udp(1, 2, ptxtest::Pattern(1458, d)))));
            continue;
        }
        // The UDP datagram totals 3 · 1464 bytes with its 8-byte header and is cut at offsets 0,
        // 1464 and 2928; 1464 is a multiple of 8, as IPv4 fragment offsets require. More-fragments
        // is set on the first two only, since 2928 + 1464 equals the size.
        const ptxtest::Bytes udp = ptxtest::Udp(1, 2, ptxtest::Pattern(3 * 1464 - 8, d));
        for (std::size_t at = 0; at < udp.size(); at += 1464) {
            ptxtest::Ipv4Opts o;
            o.id = id;
            o.offsetBytes = static_cast<std::uint32_t>(at);
            o.mf = at + 1464 < udp.size();
            frames.push_back(
                ptxtest::Ethernet(0x0800, ptxtest::Ipv4(o, ptxtest::Bytes(udp.begin() + at, udp.begin() + at + 1464))));
        }
    }
    return frames;
}

void BM_ReplayMemcpyBaseline(benchmark::State& state)
{
    // Copies the same frames back to back into one buffer sized to their sum, the floor for the
    // replay path.
    const auto frames = ReplayFrames(static_cast<int>(state.range(0)));
    std::size_t total = 0;
    for (const auto& f : frames) total += f.size();
    std::vector<std::uint8_t> dst(total);
    for (auto _ : state) {
        std::size_t at = 0;
        for (const auto& f : frames) {
            std::memcpy(dst.data() + at, f.data(), f.size());
            at += f.size();
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    Rate(state, state.iterations() * kReplayBatch);
}

// libPretrax alone: records in, records out, no wrapper, no library.
void BM_ReplayPretraxAlone(benchmark::State& state)
{
    const auto frames = ReplayFrames(static_cast<int>(state.range(0)));
    // Only libPretrax is loaded; the handle's protocol follows the case, generic for whole
    // datagrams and UDP for fragmented ones, matching what BM_ReplayToSimulator opens with.
    if (LoadPtxLibrary() != 0) return state.SkipWithError("libPretrax not found");
    PTXHandle h = nullptr;
    vtPtxApi.PTX_CreateHandle(&h, 10, 1000, state.range(0) == 1 ? PRETRAX_GENERIC : PRETRAX_UDP);
    std::vector<std::uint8_t> out(2 * 1024 * 1024);
    std::vector<std::vector<std::uint8_t>> records;
    // Records are built once outside the timing; inside the loop only the 8-byte value at offset
    // 16 is rewritten.
    for (std::size_t i = 0; i < frames.size(); ++i) records.push_back(ptxtest::Record(frames[i], i));
    std::uint64_t t = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            // t rises by one for every insert across all passes, so no two inserts carry the same
            // value even though the same records repeat.
            ptxtest::Le64At(records[i], 16, ++t);
            bool eos = false;
            std::uint64_t inserted = 0;
            vtPtxApi.PTX_InsertFrames(h, records[i].data(), records[i].size(), &eos, &inserted);
            // Drains the handle after every 500th record, six times per 3000-record pass, into a 2
            // MiB buffer whose contents are discarded.
            if (i % 500 == 499) {
                std::uint64_t written = 0;
                vtPtxApi.PTX_GetFrames(h, out.data(), out.size(), false, &written);
            }
        }
    }
    vtPtxApi.PTX_DestroyHandle(&h);
    Rate(state, state.iterations() * kReplayBatch);
}

// The whole replay path, with a transmit thread pushing every 200 µs.
void BM_ReplayToSimulator(benchmark::State& state)
{
    const int fragments = static_cast<int>(state.range(0));
    const auto frames = ReplayFrames(fragments);
    VTSIM_EthReset();
    auto w = Open("ETH3", true, fragments == 1 ? PRETRAX_GENERIC : PRETRAX_UDP);
    if (!w) return state.SkipWithError("cannot open ETH3");
    std::uint64_t now = 0;
    w->GetHardwareTime(&now);
    w->SetReplayStartTime(now, 0);  // every record is due on arrival
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    // Runs while the main thread copies frames in, calling the pushing transmit every 200 µs as
    // the inject component does; failures are counted instead of ending the run.
    std::thread push([&] {
        while (!stop) {
            if (w->TransmitFramesPushing(false).Failed()) ++failures;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::uint64_t t = 0;
    for (auto _ : state) {
        for (const auto& f : frames) {
            ORDApcap_packet_header_t h{};
            // Timestamps advance 1 µs per frame: t = 1,000,001 gives 1 s and 1 µs, so records keep
            // rising across passes.
            h.caplen = h.len = static_cast<std::uint32_t>(f.size());
            ++t;
            h.ts_seconds = t / 1000000;
            h.ts_microseconds = t % 1000000;
            if (w->CopyFrame2(f.data(), &h, nullptr).Failed()) ++failures;
        }
    }
    // The pusher is stopped and joined first, so the final call with true runs on this thread
    // alone, before the replay state is read.
    stop = true;
    push.join();
    w->TransmitFramesPushing(true);
    VtBusReplayStateInfo info;
    w->GetReplayStateInfo(&info);
    // Frames the simulator dropped are reported but do not fail the case; any failed wrapper call
    // does.
    state.counters["sim_dropped"] = static_cast<double>(info.ui64Dropped);
    if (failures) state.SkipWithError("a wrapper call failed");
    Rate(state, state.iterations() * kReplayBatch);
}

BENCHMARK(BM_ReplayMemcpyBaseline)->Arg(1)->Arg(3);
BENCHMARK(BM_ReplayPretraxAlone)->Arg(1)->Arg(3);
// Real time is used because the pushing thread does part of the work outside the main thread's CPU
// time; it also adds the /real_time suffix that main looks up.
BENCHMARK(BM_ReplayToSimulator)->Arg(1)->Arg(3)->UseRealTime();

// Collects each case's frames/s for the closing ratios.
class Collector : public benchmark::ConsoleReporter {
public:
    // Prints as usual, then keeps frames_per_s under each benchmark name, such as
    // BM_ReceiveMemcpyBaseline/64/1; runs that ended with an error are left out, so main sees 0
    // for them.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const auto it = r.counters.find("frames_per_s");
            if (it != r.counters.end() && !r.error_occurred) rates[r.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}

int main(int argc, char** argv)
{
    // With overwrite 0, a directory already set in the environment wins; the build's simulator
    // directory is only the default.
    setenv(VtBusApiDirectoryVariable, ORDAVIX_BENCH_SIM_DIR, 0);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const auto& r = collector.rates;
    // A missing rate reads 0, and each ratio below divides only when its baseline is non-zero,
    // printing 0 otherwise.
    auto rate = [&](const std::string& name) {
        const auto it = r.find(name);
        return it == r.end() ? 0.0 : it->second;
    };
    std::printf("\n");
    for (int size : {64, 1500}) {
        const std::string s = std::to_string(size);
        const double hot = rate("BM_ReceiveMemcpyBaseline/" + s + "/1");
        const double slots = rate("BM_ReceiveMemcpyBaseline/" + s + "/16");
        const double conv = rate("BM_ReceiveConversionOnly/" + s);
        const double full = rate("BM_ReceiveFromSimulator/" + s);
        // 1488095 frames/s is 10^9 bits/s over (64 + 20) · 8 bits, a 64-byte frame plus preamble
        // and gap; an end-to-end figure of 744,048 frames/s prints as 0.50.
        std::printf("receive %4d B: end to end %10.0f frames/s (%.2f x 1 GbE line rate at 64 B) = %.2f x memcpy, "
                    "%.2f x memcpy into 16 areas; read buffer -> writer alone %10.0f = %.2f x, %.2f x; "
                    "memcpy %10.0f, into 16 areas %10.0f\n",
                    size, full, full / 1488095.0, hot ? full / hot : 0, slots ? full / slots : 0, conv,
                    hot ? conv / hot : 0, slots ? conv / slots : 0, hot, slots);
    }
    for (int fragments : {1, 3}) {
        const std::string s = std::to_string(fragments);
        const double base = rate("BM_ReplayMemcpyBaseline/" + s);
        const double alone = rate("BM_ReplayPretraxAlone/" + s);
        const double full = rate("BM_ReplayToSimulator/" + s + "/real_time");
        // Each replay case is set beside 81274 frames/s, the 1 GbE figure printed for these
        // frames; 40,637 frames/s would print as 0.50.
        std::printf("replay 1500 B, %d fragment(s): %10.0f frames/s = %.2f x 1 GbE line rate (81274); "
                    "%.3f x memcpy; %.2f x libPretrax alone (%.0f)\n",
                    fragments, full, full / 81274.0, base ? full / base : 0, alone ? full / alone : 0, alone);
    }
    benchmark::Shutdown();
    return 0;
}

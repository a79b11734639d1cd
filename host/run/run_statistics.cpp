/*
 * Gathers per-component figures from a running diagram's FIFOs, engine components and replay-state
 * outputs, and turns them into a live line, a summary table or JSON text. CollectStats reads
 * counters from each output's monitor and from each input's reader slot in the shared FIFO, and
 * takes the figures engine components report about themselves. It also decodes the newest
 * oReplayStateInfo sample through PeekNewestSample and DecodeReplayState. CountPcapPackets has to
 * run before the start so that PCAP FIFOs count packets per sample. The three formatters only read
 * the ComponentStats vector that CollectStats builds.
 */
#include "run_statistics.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine_figures.h"
#include "orda_pcap_data.h"
#include "orda_component.h"
#include "orda_input.h"
#include "orda_io_monitor.h"
#include "orda_output.h"

namespace ordavix_host {

namespace {

// Compares only the bits under ORDA::TypeMask, so any of the three CAN frame kinds matches
// whatever else is set in the value.
bool IsCanType(ORDATypeInfoValue v)
{
    const ORDATypeInfoValue code = v & ORDA::TypeMask;
    return code == ORDA::CANFrame || code == ORDA::CANFDFrame || code == ORDA::CANUniFrame;
}

// A PCAP output is a dynamic-structure output whose type name is exactly ORDApcap_data_t; a null
// output or a null name never matches.
bool IsPcapType(ORDAOutputImplementation* output)
{
    if (!output) return false;
    const char* name = output->Type().Name();
    return (output->Type().value & ORDA::TypeMask) == ORDA::DynamicStructure && name &&
           std::strcmp(name, "ORDApcap_data_t") == 0;
}

// Copies eight bytes with memcpy, so the record needs no alignment; the value keeps the host's
// byte order.
std::uint64_t U64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}

// Gives each PCAP output that has a monitor an item counter that reads the packet count from the
// descriptor at the start of the sample. A sample with no data, or one shorter than the
// descriptor, counts 0. Outputs of other types and PCAP outputs without a monitor are left as they
// are.
void CountPcapPackets(ORDAComponent* c)
{
    for (auto* it = c->m_outputs.First(); it; it = it->Next()) {
        auto* out = static_cast<ORDAOutputImplementation*>(it->value);
        if (!IsPcapType(out) || !out->monitor) continue;
        out->monitor->itemCounter = [](const ORDAIOEltImplementation& e) -> std::int64_t {
            ORDApcap_data_t descriptor;
            if (!e.data || e.vectorSize < static_cast<std::int32_t>(sizeof descriptor)) return 0;
            std::memcpy(&descriptor, e.data, sizeof descriptor);
            return descriptor.nb_packets;
        };
    }
}

// Fields sit at fixed offsets: counters at 8, 16, 24 and 32 (offset 0 is not read) and the state
// byte at 40. A null record, or one shorter than ReplayStateRecordBytes, yields the defaults, with
// late and maxLatenessUs at -1. Only a record of ReplayStateRecordFullBytes or more adds the
// skipped count and the timing fields at 44, 48 and 52.
ReplayState DecodeReplayState(const void* record, int bytes)
{
    ReplayState s;
    if (!record || bytes < ReplayStateRecordBytes) return s;
    const auto* p = static_cast<const unsigned char*>(record);
    s.sent = U64(p + 8);
    s.invalid = U64(p + 16);
    s.sendFailed = U64(p + 24);
    s.dropped = U64(p + 32);
    s.state = p[40];
    if (bytes >= ReplayStateRecordFullBytes) {
        std::uint32_t skipped, late, maxLateness;
        std::memcpy(&skipped, p + 44, sizeof skipped);
        std::memcpy(&late, p + 48, sizeof late);
        std::memcpy(&maxLateness, p + 52, sizeof maxLateness);
        s.skipped = skipped;
        // All ones: the library does not tell.
        if (late != 0xFFFFFFFF) {
            s.late = late;
            s.maxLatenessUs = maxLateness;
        }
    }
    return s;
}

// Starts at the newest slot and copies the first one that is published or being read, holding the
// FIFO's lock during the copy. When that slot has no data, or its slotBytes is below the requested
// size, it returns false rather than trying an older slot.
bool PeekNewestSample(ORDAOutput* output, void* destination, int bytes)
{
    auto* out = static_cast<ORDAOutputImplementation*>(output);
    if (!out || !out->monitor) return false;
    ORDAIOMonitorImplementation* fifo = out->monitor;
    ORDAMutexGuard<ORDAMutex> guard(fifo->lock);
    for (ORDAFifoSlot* s = fifo->Newest(); s; s = s->next) {
        if (s->state != ORDA::SlotPublished && s->state != ORDA::SlotReading) continue;
        const ORDAIOEltImplementation& e = s->element;
        if (!e.data) return false;
        const int available = out->slotBytes;
        if (available < bytes) return false;
        std::memcpy(destination, e.data, static_cast<std::size_t>(bytes));
        return true;
    }
    return false;
}

// For an engine component, frames come from the component itself. Otherwise they are the CAN or
// counted-PCAP items it wrote or, when it wrote none, the ones it took.
ComponentStats CollectStats(ORDAComponent* c, bool engineComponent)
{
    ComponentStats s;
    s.name = c->Name() ? c->Name() : "";
    s.model = c->ModelName() ? c->ModelName() : "";
    s.engineComponent = engineComponent;
    // Frames: CAN items, or packets of PCAP outputs whose FIFO counts them.
    auto framesOf = [](ORDAOutputImplementation* out) {
        return out && (IsCanType(out->Type().value) || (IsPcapType(out) && out->monitor->itemCounter));
    };
    std::int64_t framesWritten = 0;
    for (auto* it = c->m_outputs.First(); it; it = it->Next()) {
        auto* out = static_cast<ORDAOutputImplementation*>(it->value);
        // Overflows are summed over every output, even one without a monitor, while the sample and
        // item counts need the monitor.
        s.overflows += out->NbFIFOOverflows();
        if (!out->monitor) continue;
        s.written += out->monitor->publishedSamples.load(std::memory_order_relaxed);
        if (framesOf(out)) framesWritten += out->monitor->publishedItems.load(std::memory_order_relaxed);
    }
    std::int64_t fedItems = 0;
    std::int64_t framesTaken = 0;
    for (auto* it = c->m_inputs.First(); it; it = it->Next()) {
        auto* in = static_cast<ORDAInputImplementation*>(it->value);
        // The reader index picks this input's per-reader counters in the shared FIFO; a missing
        // FIFO or an index outside 0..31 skips the input entirely.
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        if (!in->fifo || in->readerIndex < 0 || in->readerIndex >= 32) continue;
        s.read += in->fifo->takenByReader[in->readerIndex].load(std::memory_order_relaxed);
        auto* writer = static_cast<ORDAOutputImplementation*>(in->connectedOutput);
        if (framesOf(writer)) {
            // fedItems is what the writer published to the FIFO, and it serves below as the number
            // of frames this component was given to replay.
            fedItems += in->fifo->publishedItems.load(std::memory_order_relaxed);
            framesTaken += in->fifo->takenItemsByReader[in->readerIndex].load(std::memory_order_relaxed);
        } else if (auto* source = IsPcapType(writer) ? dynamic_cast<EngineComponentFigures*>(writer->owner) : nullptr) {
            // A PCAP sample holds many packets the FIFO does not count: an
            // engine player knows how many it wrote.
            const EngineFigures f = source->Figures();
            if (f.isSource) fedItems += f.frames;
        }
    }
    if (auto* figures = dynamic_cast<EngineComponentFigures*>(c)) {
        const EngineFigures f = figures->Figures();
        s.frames = f.frames;
        s.skipped = f.skipped;
        s.isSource = f.isSource;
        s.endOfData = f.endOfData;
    } else {
        // A capture's frames are those it wrote; a sink's (an inject
        // component outside replay) those it took.
        s.frames = framesWritten ? framesWritten : framesTaken;
    }
    if (ORDAOutput* replay = c->HasOutput("oReplayStateInfo") ? c->Output("oReplayStateInfo") : nullptr) {
        unsigned char record[64] = {};
        if (PeekNewestSample(replay, record, ReplayStateRecordFullBytes)) {
            ReplayState r = DecodeReplayState(record, ReplayStateRecordFullBytes);
            r.published = true;
            const std::int64_t done = static_cast<std::int64_t>(Settled(r));
            // Pending is fed minus settled, and never below 0: 1000 fed and 990 settled gives 10,
            // while 990 fed and 1000 settled gives 0.
            r.pending = fedItems > done ? fedItems - done : 0;
            s.replay = r;
        } else {
            // With no readable record, the state stays unpublished and every fed frame counts as
            // pending.
            s.replay = ReplayState{};
            s.replay->pending = fedItems;
        }
    }
    // The error text is read under the component's state mutex; a null text becomes empty.
    const unsigned state = c->State();
    if (state & ORDA::ErrorState) {
        s.failed = true;
        ORDAMutexGuard<ORDAMutex2> guard(c->m_stateMutex);
        s.errorText = c->LastError().Beginning() ? c->LastError().Beginning() : "";
    }
    return s;
}

// Each component shows only its non-zero figures, except w, which appears whenever something was
// written or nothing was read, so an idle component shows w 0. Late prints - while it is unknown.
// Overflows and errors are totalled over all components at the end.
std::string FormatStatsLine(double seconds, const std::vector<ComponentStats>& stats)
{
    std::ostringstream line;
    char time[32];
    // The width of 7 keeps the column steady: 12.34 seconds prints as [   12.3s].
    std::snprintf(time, sizeof time, "[%7.1fs]", seconds);
    line << time;
    std::int64_t overflows = 0;
    std::int64_t errors = 0;
    for (const ComponentStats& s : stats) {
        line << " " << s.name << ":";
        if (s.written || !s.read) line << " w " << s.written;
        if (s.read) line << " r " << s.read;
        if (s.frames) line << " fr " << s.frames;
        if (s.replay) {
            line << " sent " << s.replay->sent << " pending " << s.replay->pending << " late ";
            if (s.replay->late < 0) line << "-";
            else line << s.replay->late;
        }
        if (s.isSource && s.endOfData) line << " (end)";
        if (s.failed) line << " FAILED";
        line << " |";
        overflows += s.overflows;
        errors += s.errors;
    }
    line << " overflows " << overflows << " errors " << errors;
    return line.str();
}

// The state is failed with its text; otherwise end of data or playing for sources; otherwise ok.
// Skipped and replay figures are appended to it. The worst lateness appears only when some frame
// was late, converted from µs to ms, so 2500 becomes 2.5 ms.
std::string FormatSummaryTable(const std::vector<ComponentStats>& stats)
{
    std::ostringstream out;
    char row[256];
    std::snprintf(row, sizeof row, "%-16s %-16s %10s %10s %10s %9s %6s  %s\n", "component", "model", "written", "read",
                  "frames", "overflows", "errors", "state");
    out << row;
    for (const ComponentStats& s : stats) {
        std::string state = s.failed     ? "failed: " + s.errorText
                            : s.isSource ? (s.endOfData ? "end of data" : "playing")
                                         : "ok";
        if (s.skipped) state += ", " + std::to_string(s.skipped) + " skipped";
        if (s.replay) {
            state += ", replay sent " + std::to_string(s.replay->sent);
            if (const std::uint64_t lost = Lost(*s.replay)) state += " lost " + std::to_string(lost);
            state += " pending " + std::to_string(s.replay->pending) + " late " +
                     (s.replay->late < 0 ? std::string("-") : std::to_string(s.replay->late));
            if (s.replay->late > 0) {
                char worst[48];
                std::snprintf(worst, sizeof worst, " (at most %.1f ms)", s.replay->maxLatenessUs / 1000.0);
                state += worst;
            }
        }
        // The long long casts match %lld whatever type int64_t is on the platform; names longer
        // than 16 characters widen the row instead of being cut.
        std::snprintf(row, sizeof row, "%-16s %-16s %10lld %10lld %10lld %9lld %6lld  ", s.name.c_str(),
                      s.model.c_str(), static_cast<long long>(s.written), static_cast<long long>(s.read),
                      static_cast<long long>(s.frames), static_cast<long long>(s.overflows),
                      static_cast<long long>(s.errors));
        out << row << state << "\n";
    }
    return out.str();
}

// ordered_json keeps the keys in insertion order. end_of_data appears only for sources and error
// only for failed components, while an unknown late count makes late and max_lateness_us null.
std::string SummaryJson(const std::string& result, int exitCode, double seconds,
                        const std::vector<ComponentStats>& stats)
{
    nlohmann::ordered_json j;
    j["result"] = result;
    j["exit_code"] = exitCode;
    j["seconds"] = seconds;
    j["components"] = nlohmann::ordered_json::array();
    for (const ComponentStats& s : stats) {
        nlohmann::ordered_json c;
        c["name"] = s.name;
        c["model"] = s.model;
        c["engine_component"] = s.engineComponent;
        c["samples_written"] = s.written;
        c["samples_read"] = s.read;
        c["frames"] = s.frames;
        c["frames_skipped"] = s.skipped;
        c["fifo_overflows"] = s.overflows;
        c["errors"] = s.errors;
        c["warnings"] = s.warnings;
        if (s.isSource) c["end_of_data"] = s.endOfData;
        c["failed"] = s.failed;
        if (s.failed) c["error"] = s.errorText;
        if (s.replay) {
            nlohmann::ordered_json r;
            r["sent"] = s.replay->sent;
            r["pending"] = s.replay->pending;
            r["late"] = s.replay->late < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(s.replay->late);
            r["max_lateness_us"] =
                s.replay->late < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(s.replay->maxLatenessUs);
            r["dropped"] = s.replay->dropped;
            r["send_failed"] = s.replay->sendFailed;
            r["refused_invalid"] = s.replay->invalid;
            r["skipped"] = s.replay->skipped;
            r["state"] = s.replay->state;
            c["replay"] = r;
        }
        j["components"].push_back(c);
    }
    // Indented by two spaces and ended with a newline.
    return j.dump(2) + "\n";
}

}

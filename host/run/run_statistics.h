#pragma once
// Figures of a running diagram, per component: samples written and read
// (counted by the runtime's FIFOs), frames, FIFO overflows, errors, the end
// of data of sources, and the replay state a bus component publishes on
// its oReplayStateInfo output.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ORDAComponent;
class ORDAOutput;

namespace ordavix_host {

// The replay state record of oReplayStateInfo: five unsigned 64-bit
// counters (timestamp, sent, error data, send failed, dropped), then the
// state byte.
struct ReplayState {
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
    std::uint64_t sendFailed = 0;
    // Refused by the library as invalid, and never handed to it (skipped by
    // the component or refused by the pre-processing).
    std::uint64_t invalid = 0;
    std::uint64_t skipped = 0;
    std::int64_t pending = 0;
    // Frames late on the bus (more than 1 ms) and the largest lateness in
    // µs, when the record tells it; -1 otherwise.
    std::int64_t late = -1;
    std::int64_t maxLatenessUs = -1;
    int state = 0;
    // A record was read (false: the output never published one, or its
    // buffers are gone after a stop).
    bool published = false;
};
inline constexpr int ReplayStateRecordBytes = 41;
// With the count of frames never handed to the library, and the timing.
inline constexpr int ReplayStateRecordFullBytes = 56;
// Every frame fed that the replay channel will not send any more.
inline std::uint64_t Settled(const ReplayState& r) { return r.sent + r.dropped + r.sendFailed + r.invalid + r.skipped; }
// Fed frames that did not reach the bus.
inline std::uint64_t Lost(const ReplayState& r) { return r.dropped + r.sendFailed + r.invalid + r.skipped; }
// Decodes the record at the start of a replay-state sample.
ReplayState DecodeReplayState(const void* record, int bytes);
// Copies the newest published sample of the output without reading it as
// a reader would (no reader is added, nothing is consumed); false when it
// never published one.
bool PeekNewestSample(ORDAOutput* output, void* destination, int bytes);

struct ComponentStats {
    std::string name;
    std::string model;
    bool engineComponent = false;
    std::int64_t written = 0;
    std::int64_t read = 0;
    std::int64_t frames = 0;
    std::int64_t skipped = 0;
    std::int64_t overflows = 0;
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    bool isSource = false;
    bool endOfData = false;
    bool failed = false;
    std::string errorText;
    std::optional<ReplayState> replay;
};

// Makes the FIFOs of a component's PCAP outputs count packets, not
// descriptors; before the start.
void CountPcapPackets(ORDAComponent* component);
// Reads the figures of one component; `errors` and `warnings` come from
// the engine's report tally.
ComponentStats CollectStats(ORDAComponent* component, bool engineComponent);

std::string FormatStatsLine(double seconds, const std::vector<ComponentStats>& stats);
std::string FormatSummaryTable(const std::vector<ComponentStats>& stats);
// The summary as JSON text.
std::string SummaryJson(const std::string& result, int exitCode, double seconds,
                        const std::vector<ComponentStats>& stats);

}

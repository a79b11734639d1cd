// A replay stream: records accepted into a bounded buffer and released onto
// the bus at start time + (record timestamp - first timestamp), all in
// hardware ticks of the replay channel. Not locked: the simulator calls it
// under its own mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "vtbusapi_types.h"
#include "vtsim_controls.h"

namespace vtsim {

inline constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

struct ReplayRecord {
    std::vector<uint8_t> bytes;  // the whole record, header first
    uint64_t timestamp = 0;
    bool endOfStream = false;
    int64_t acceptedNs = 0;
};

enum class DeliveryResult { Sent, SendFailed, ErrorData };

// What became of a record handed to the bus, and when it went on the bus.
struct Delivery {
    DeliveryResult result = DeliveryResult::ErrorData;
    int64_t stampNs = 0;  // CLOCK_MONOTONIC at delivery (Sent only)
};

// A record put on the bus more than this after its due time is a late
// delivery.
inline constexpr int64_t kLateDeliveryNs = 1000000;

// The replay states shared by CAN and Ethernet (same values).
enum class ReplayState : uint32_t {
    Unknown = VTCAN_REPLAY_STATE_UNKNOWN,
    Scheduled = VTCAN_REPLAY_STATE_SCHEDULED,
    Started = VTCAN_REPLAY_STATE_STARTED,
    Stop = VTCAN_REPLAY_STATE_STOP,
    End = VTCAN_REPLAY_STATE_END,
    Flush = VTCAN_REPLAY_STATE_FLUSH,
};

struct ReplayCounters {
    ReplayState state = ReplayState::Unknown;
    uint64_t lastTimestamp = 0;
    uint64_t sentFrames = 0;
    uint64_t errorData = 0;
    uint64_t sendFailed = 0;
    uint64_t dropped = 0;
    // Timing of the records sent: lateness is delivery time - due time.
    uint64_t lateDeliveries = 0;  // more than kLateDeliveryNs late
    uint64_t lateArrivals = 0;    // streamed in after their due time
    int64_t maxLatenessNs = 0;
    uint64_t totalLatenessNs = 0;
};

// How much of what is offered a replay stream takes (VTSIM_..SetReplayAcceptance).
struct ReplayAcceptance {
    uint32_t mode = VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS;
    uint32_t bytes = 0;  // the largest prefix, for VTSIM_REPLAY_ACCEPT_BYTES
    uint32_t seed = 0;   // for VTSIM_REPLAY_ACCEPT_RANDOM
};

class ReplayStream {
public:
    // minRecordSize: smallest well-formed record of the bus kind.
    ReplayStream(uint64_t ticksPerSecond, std::size_t capacityBytes, std::size_t minRecordSize);

    // Takes the longest prefix of whole records that fits the free space, or,
    // in the other acceptance modes, any prefix that fits, also one ending
    // inside a record (kept until the rest of the record comes). Returns 0
    // or the invalid-record code when the first record is malformed.
    int32_t Stream(const uint8_t* data, uint32_t offered, uint32_t* accepted, int64_t nowNs);
    void SetAcceptance(const ReplayAcceptance& acceptance);
    // option: VTCAN_REPLAY_OPTION_* (same values for Ethernet).
    int32_t SetStart(uint64_t startTicks, uint64_t firstTimestamp, uint32_t option, int64_t nowNs);
    void SetStop(uint64_t stopTicks) { m_stopTicks = stopTicks; }
    // Every record goes on the bus this long after its due time.
    void SetDelay(int64_t ns) { m_delayNs = ns; }
    void Flush();

    // Puts a record on the bus now and says when that was.
    using Deliver = std::function<Delivery(const ReplayRecord&)>;
    // Releases every record due at nowNs; returns when to call again (ns).
    int64_t RunDue(int64_t nowNs, const Deliver& deliver);

    const ReplayCounters& Counters() const { return m_counters; }
    std::size_t PendingBytes() const { return m_pendingBytes; }
    std::size_t Capacity() const { return m_capacity; }

private:
    int32_t StreamPrefix(const uint8_t* data, uint32_t offered, uint32_t* accepted, int64_t nowNs);
    // The records complete at the front of m_partial go to m_pending (or
    // are dropped); *used: their bytes.
    int32_t TakeCompleteRecords(int64_t nowNs, bool discarding, std::size_t* used);
    // One whole record offered: queued, or counted dropped once the replay is over.
    void Take(const uint8_t* record, uint32_t size, int64_t nowNs, bool discarding);
    void DropPending();
    int64_t ToNs(uint64_t ticks) const;

    uint64_t m_resolution;
    std::size_t m_capacity;
    std::size_t m_minRecordSize;
    std::deque<ReplayRecord> m_pending;
    std::size_t m_pendingBytes = 0;
    bool m_startSet = false;
    uint64_t m_startTicks = 0;
    uint64_t m_firstTimestamp = 0;
    uint64_t m_stopTicks = 0;  // 0 = none
    int64_t m_delayNs = 0;
    ReplayCounters m_counters;
    ReplayAcceptance m_acceptance;
    std::mt19937 m_random;
    // Accepted bytes of a record not complete yet.
    std::vector<uint8_t> m_partial;
};

}  // namespace vtsim

/*
 * Takes replay records streamed in by the caller, keeps them pending within a byte capacity, and
 * releases them through RunDue when they fall due. Stream cuts whole records from each offer.
 * Other acceptance modes, or leftover bytes, go through a carry-over buffer in StreamPrefix and
 * TakeCompleteRecords. SetStart maps a first timestamp onto a start tick; RunDue then delivers
 * each due record through the callback, counts the outcome, and returns when it next needs to run.
 * Once the state is Stop or End, streamed records are still taken but counted as dropped.
 */
#include "vtsim_replay.h"

#include <algorithm>
#include <cstring>

#include "vtsim_clock.h"

namespace vtsim {
namespace {

// An unaligned read in host byte order.
uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t ReadU64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

ReplayStream::ReplayStream(uint64_t ticksPerSecond, std::size_t capacityBytes, std::size_t minRecordSize)
    : m_resolution(ticksPerSecond), m_capacity(capacityBytes), m_minRecordSize(minRecordSize)
{
}

int64_t ReplayStream::ToNs(uint64_t ticks) const { return TicksToNs(ticks, m_resolution); }

void ReplayStream::SetAcceptance(const ReplayAcceptance& acceptance)
{
    m_acceptance = acceptance;
    // Reseeding with the given seed makes RANDOM mode produce the same sequence of offer sizes
    // each time.
    m_random.seed(acceptance.seed);
}

void ReplayStream::Take(const uint8_t* record, uint32_t size, int64_t nowNs, bool discarding)
{
    // The record kind is stored in reserved3 of the common header, and the timestamp in
    // ui64Timestamp.
    const bool endOfStream =
        ReadU32(record + offsetof(VTSCanReplayHeader, reserved3)) == VTBUSAPI_REPLAY_RECORD_KIND_END_OF_STREAM;
    if (discarding) {
        // The replay is over: the device takes and discards. An end of
        // stream is no frame to count.
        if (!endOfStream) ++m_counters.dropped;
        return;
    }
    ReplayRecord r;
    r.bytes.assign(record, record + size);
    r.timestamp = ReadU64(record + offsetof(VTSCanReplayHeader, ui64Timestamp));
    r.endOfStream = endOfStream;
    r.acceptedNs = nowNs;
    // Both streaming paths count pending bytes against m_capacity.
    m_pendingBytes += size;
    m_pending.push_back(std::move(r));
}

int32_t ReplayStream::Stream(const uint8_t* data, uint32_t offered, uint32_t* accepted, int64_t nowNs)
{
    // Leftover partial bytes force the prefix path even in whole-record mode, so a split record is
    // completed first.
    if (m_acceptance.mode != VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS || !m_partial.empty())
        return StreamPrefix(data, offered, accepted, nowNs);
    *accepted = 0;
    const bool discarding = m_counters.state == ReplayState::Stop || m_counters.state == ReplayState::End;
    uint32_t pos = 0;
    while (offered - pos >= sizeof(VTSCanReplayHeader)) {
        const uint8_t* record = data + pos;
        // The record length is reserved2 plus 8: a reserved2 of 24 gives a 32-byte record.
        const uint64_t size = static_cast<uint64_t>(ReadU32(record + offsetof(VTSCanReplayHeader, reserved2))) + 8;
        if (size < m_minRecordSize || size > m_capacity) {
            // A bad length on the first record fails the call; on a later record, the records
            // before it are accepted and the error comes when the caller offers that record again.
            if (pos == 0) return VTCAN_ERR_INVALID_REPLAY_RECORD;
            break;
        }
        if (size > offered - pos) break;  // an incomplete record is left to the caller
        // A full queue stops taking without an error, and accepted tells the caller where to
        // resume; when discarding, nothing is queued, so the capacity does not apply.
        if (!discarding && m_pendingBytes + size > m_capacity) break;
        Take(record, static_cast<uint32_t>(size), nowNs, discarding);
        pos += static_cast<uint32_t>(size);
    }
    *accepted = pos;
    return 0;
}

int32_t ReplayStream::StreamPrefix(const uint8_t* data, uint32_t offered, uint32_t* accepted, int64_t nowNs)
{
    *accepted = 0;
    const bool discarding = m_counters.state == ReplayState::Stop || m_counters.state == ReplayState::End;
    std::size_t take = offered;
    // BYTES mode takes at most the configured count per call, so records can be split; RANDOM
    // takes a random count from 1 to the offer.
    if (m_acceptance.mode == VTSIM_REPLAY_ACCEPT_BYTES) take = std::min<std::size_t>(take, m_acceptance.bytes);
    if (m_acceptance.mode == VTSIM_REPLAY_ACCEPT_RANDOM && take > 1)
        take = std::uniform_int_distribution<std::size_t>(1, take)(m_random);
    if (!discarding) {
        const std::size_t used = m_pendingBytes + m_partial.size();
        // Never takes more than the room left by pending records and the partial buffer; with no
        // room, 0 bytes are accepted.
        take = std::min(take, used < m_capacity ? m_capacity - used : 0);
    }
    const std::size_t before = m_partial.size();
    m_partial.insert(m_partial.end(), data, data + take);
    std::size_t used = 0;
    const int32_t status = TakeCompleteRecords(nowNs, discarding, &used);
    if (status != 0) {
        // A malformed record: the offer is taken up to the record before it.
        m_partial.clear();
        // Example: with 10 bytes carried over and the good records ending at byte 40, 30 bytes of
        // this offer are accepted; if the good records end within the carried-over bytes, the call
        // fails.
        if (used <= before) return status;
        *accepted = static_cast<uint32_t>(used - before);
        return 0;
    }
    // Complete records are removed, a trailing incomplete record stays carried over, and all take
    // bytes count as accepted.
    m_partial.erase(m_partial.begin(), m_partial.begin() + static_cast<std::ptrdiff_t>(used));
    *accepted = static_cast<uint32_t>(take);
    return 0;
}

int32_t ReplayStream::TakeCompleteRecords(int64_t nowNs, bool discarding, std::size_t* used)
{
    std::size_t pos = 0;
    int32_t status = 0;
    while (m_partial.size() - pos >= sizeof(VTSCanReplayHeader)) {
        const uint8_t* record = m_partial.data() + pos;
        const uint64_t size = static_cast<uint64_t>(ReadU32(record + offsetof(VTSCanReplayHeader, reserved2))) + 8;
        if (size < m_minRecordSize || size > m_capacity) {
            status = VTCAN_ERR_INVALID_REPLAY_RECORD;
            break;
        }
        if (size > m_partial.size() - pos) break;
        Take(record, static_cast<uint32_t>(size), nowNs, discarding);
        pos += static_cast<std::size_t>(size);
    }
    *used = pos;
    return status;
}

int32_t ReplayStream::SetStart(uint64_t startTicks, uint64_t firstTimestamp, uint32_t option, int64_t nowNs)
{
    switch (option) {
    // Updates only the first timestamp, leaving the start time and the state as they are.
    case VTCAN_REPLAY_OPTION_APPLY_OFFSET_ONLY: m_firstTimestamp = firstTimestamp; return 0;
    case VTCAN_REPLAY_OPTION_NONE:
        // Without force, a running replay refuses a new start, while a scheduled one is
        // rescheduled.
        if (m_counters.state == ReplayState::Started) return VTCAN_ERR_REPLAY_ALREADY_STARTED;
        break;
    case VTCAN_REPLAY_OPTION_FORCE_APPLY: break;
    default: return VTCAN_ERR_INVALID_PARAMETER;
    }
    m_startSet = true;
    m_startTicks = startTicks;
    m_firstTimestamp = firstTimestamp;
    // A start time already past starts the replay at once; otherwise RunDue starts it when the
    // time comes.
    m_counters.state = nowNs >= ToNs(startTicks) ? ReplayState::Started : ReplayState::Scheduled;
    return 0;
}

void ReplayStream::DropPending()
{
    // End-of-stream records are not frames, so they are not counted as dropped.
    for (const ReplayRecord& r : m_pending)
        if (!r.endOfStream) ++m_counters.dropped;
    m_pending.clear();
    m_pendingBytes = 0;
}

void ReplayStream::Flush()
{
    m_partial.clear();
    DropPending();
    // A running or scheduled replay falls to Flush and needs SetStart again; Stop and End keep
    // their state.
    if (m_counters.state == ReplayState::Scheduled || m_counters.state == ReplayState::Started) {
        m_counters.state = ReplayState::Flush;
        m_startSet = false;
    }
}

int64_t ReplayStream::RunDue(int64_t nowNs, const Deliver& deliver)
{
    ReplayCounters& c = m_counters;
    // Returns the next time to call, in ns, or kNever when nothing will become due.
    if (c.state != ReplayState::Scheduled && c.state != ReplayState::Started) return kNever;

    int64_t next = kNever;
    // Past the stop time, records due before it still go out (the scheduler
    // woke late, the hardware would not have); the rest is dropped.
    bool stopReached = false;
    if (m_stopTicks != 0) {
        const int64_t stopNs = ToNs(m_stopTicks);
        stopReached = nowNs >= stopNs;
        next = stopNs;
    }
    auto stop = [&] {
        DropPending();
        c.state = ReplayState::Stop;
        return kNever;
    };
    if (c.state == ReplayState::Scheduled) {
        const int64_t startNs = ToNs(m_startTicks);
        // Before the start, a stop time already reached stops the replay without sending;
        // otherwise RunDue wakes at the earlier of start and stop.
        if (nowNs < startNs) return stopReached ? stop() : std::min(next, startNs);
        c.state = ReplayState::Started;
    }

    while (!m_pending.empty()) {
        ReplayRecord& r = m_pending.front();
        if (r.endOfStream) {
            m_pendingBytes -= r.bytes.size();
            m_pending.pop_front();
            DropPending();  // nothing after the end of the stream is replayed
            c.state = ReplayState::End;
            return kNever;
        }
        DeliveryResult result = DeliveryResult::ErrorData;
        // Timestamps earlier than the first timestamp fall before the replay window.
        if (r.timestamp < m_firstTimestamp) {
            ++c.dropped;  // before the replay window
        } else {
            // Example: start 1000 ticks, first timestamp 500, record timestamp 800 gives a due
            // time of 1300 ticks.
            const uint64_t dueTicks = m_startTicks + (r.timestamp - m_firstTimestamp);
            if (m_stopTicks != 0 && dueTicks >= m_stopTicks) break;  // dropped when the stop time comes
            const int64_t dueNs = ToNs(dueTicks);
            // A record waits until its due time plus m_delayNs, and the earlier of that and the
            // stop time is when to wake.
            if (dueNs + m_delayNs > nowNs) return std::min(next, dueNs + m_delayNs);
            // Counted when the record reached the stream only after its due time.
            if (r.acceptedNs > dueNs) ++c.lateArrivals;
            // The record goes on the bus now, and says so: a late record carries
            // the time it was really sent, not the time it was due.
            const Delivery delivery = deliver(r);
            result = delivery.result;
            switch (result) {
            case DeliveryResult::Sent: {
                ++c.sentFrames;
                c.lastTimestamp = NsToTicks(delivery.stampNs, m_resolution);
                // An early delivery counts as zero lateness.
                const int64_t lateness = std::max<int64_t>(0, delivery.stampNs - dueNs);
                c.totalLatenessNs += static_cast<uint64_t>(lateness);
                c.maxLatenessNs = std::max(c.maxLatenessNs, lateness);
                if (lateness > kLateDeliveryNs) ++c.lateDeliveries;
                break;
            }
            case DeliveryResult::SendFailed: ++c.sendFailed; break;
            case DeliveryResult::ErrorData: ++c.errorData; break;
            }
        }
        m_pendingBytes -= r.bytes.size();
        m_pending.pop_front();
    }
    // After the loop, either nothing is pending or the front record is at or past the stop time,
    // and once the stop time has come the rest is dropped.
    return stopReached ? stop() : next;
}

}  // namespace vtsim

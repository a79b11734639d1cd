/*
 * Holds back the pieces of fragmented IPv4 UDP datagrams, or of SOME/IP-TP messages, until each
 * group is whole, then queues all of its pieces under the timestamp of its lowest-offset piece;
 * every other record is queued unchanged. ReceiveValidFrame walks the caller's records and reads
 * each frame through a FrameView. Pieces go through ReassembleIPFragments or ReassembleTPFrame
 * into AddPiece, which keeps them in GroupTable slots. Three event queues record (record number,
 * slot) when a group starts, gets a piece or completes; an entry whose record number no longer
 * matches the slot is stale and skipped, so ageing needs no search. WriteFramesIntoBuffer copies
 * out only what Ready allows and appends the end-of-stream record last.
 */
#include "ptx_info.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

using namespace ptx;

namespace {
// AddPiece treats an IPv4 piece ending past this as contradictory. TP pieces get kNoLimit, so for
// them only the overlap and end checks apply.
constexpr uint64_t kIpv4Limit = 65535;
constexpr uint64_t kNoLimit = UINT64_MAX;

// memcpy reads eight bytes in host order from any alignment.
uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Tells copies of one piece from pieces of other datagrams at the same
// place: its length, its first and its last sixteen bytes.
uint64_t Fingerprint(const uint8_t* data, uint64_t n)
{
    // For 16 bytes or more, four overlapping words are mixed in. With n = 20 these are bytes 0-7,
    // 8-15, 4-11 and 12-19. Shorter pieces are mixed one byte at a time. The seed from n makes
    // equal prefixes of different lengths differ.
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    if (n >= 16) {
        mix(Load64(data));
        mix(Load64(data + 8));
        mix(Load64(data + n - 16));
        mix(Load64(data + n - 8));
    } else {
        for (uint64_t i = 0; i < n; ++i) mix(data[i]);
    }
    return h;
}

uint64_t TimestampOf(const StoredRecord* r) { return TimestampAt(r->Bytes()); }

// Sets bits in the 32-bit flags field at byte 40 of the stored record header; memcpy avoids any
// alignment assumption.
void AddFlag(StoredRecord* r, uint32_t flag)
{
    uint32_t flags;
    std::memcpy(&flags, r->Bytes() + 40, 4);
    flags |= flag;
    std::memcpy(r->Bytes() + 40, &flags, 4);
}

void WriteRecord(uint8_t* out, const StoredRecord* r)
{
    std::memcpy(out, r->Bytes(), r->stored);
    // The padding of a record with a usable frame is skipped, as the caller's
    // buffer had it; a record too short for a frame is written whole.
    if (r->stored <= kHeaderSize + kEthHeaderSize) std::memset(out + r->stored, 0, r->length - r->stored);
}

// Service in bits 48-63, method in 32-47, client in 0-15. The session is not part of the key, so a
// new session on the same key makes AddPiece release the group held so far.
GroupKey TpKey(const SOMEIPHeader& h, const std::array<uint8_t, 4>& destination)
{
    return {uint64_t(h.serviceId) << 48 | uint64_t(h.methodId) << 32 | h.clientId, destination};
}
}  // namespace

PTXInfo::PTXInfo(uint64_t minFillLevel, uint64_t maxBufferDepth, PTXProtocolType protocol)
    : m_protocolType(protocol), m_minFillLevel(minFillLevel), m_maxBufferDepth(maxBufferDepth)
{
}

// Clears the counters and the magic, then Discard returns every held and queued record to the
// pool.
PTXInfo::~PTXInfo()
{
    m_magic = 0;
    numOfProcessedFrames = numOfTotalFrames = numOfProcessedBytes = numOfBytesInOutputQueue = 0;
    m_minFillLevel = m_maxBufferDepth = 0;
    Discard();
}

// ---------------------------------------------------------------------------
// The read horizon

uint32_t PTXInfo::OldestGroup()
{
    // With no group collecting, every start and arrival event is stale, so both queues are emptied
    // at once.
    if (m_collecting == 0) {
        m_groupStarts.Clear();
        m_pieceArrivals.Clear();
        return GroupTable::kNone;
    }
    // A start event is still valid only while its slot collects the group begun at that record.
    // Otherwise the group ended or the slot was reused, and the event is dropped. A valid front
    // event stays queued.
    while (!m_groupStarts.Empty()) {
        const SlotEvent& e = m_groupStarts.Front();
        const KeyState& s = m_groups[e.slot];
        if (s.collecting && s.firstRecord == e.record) return e.slot;
        m_groupStarts.PopFront();
    }
    return GroupTable::kNone;
}

uint64_t PTXInfo::Ready()
{
    const uint64_t queued = QueuedFrames();
    // At end of stream, the fill level no longer holds anything back.
    if (m_endOfStream) return queued;
    // Example: 10 queued, minimum fill level 3, gives 7. If the queue counts 4 records up to the
    // oldest group's earliest timestamp, 4 are ready.
    uint64_t ready = queued > m_minFillLevel ? queued - m_minFillLevel : 0;
    // Records later than a held group's earliest piece wait behind it.
    if (ready > 0)
        if (const uint32_t oldest = OldestGroup(); oldest != GroupTable::kNone)
            ready = std::min(ready, m_outputQueue.CountUpTo(m_groups[oldest].earliest));
    return ready;
}

void PTXInfo::MakeReadable()
{
    // Releases held groups oldest first, queuing their pieces unchanged, until something is
    // readable or no group is left.
    while (Ready() == 0) {
        const uint32_t oldest = OldestGroup();
        if (oldest == GroupTable::kNone) return;
        ReleaseUnchanged(m_groups[oldest]);
        Tidy(oldest);
    }
}

// ---------------------------------------------------------------------------
// Groups

void PTXInfo::StartGroup(uint32_t slot, uint16_t session)
{
    // earliest starts at UINT64_MAX so that the first piece's timestamp replaces it in AddPiece.
    KeyState& s = m_groups[slot];
    s.collecting = true;
    s.session = session;
    s.received = s.expected = 0;
    s.haveEnd = false;
    s.endOffset = 0;
    s.firstRecord = m_recordCount;
    s.earliest = UINT64_MAX;
    s.pieces.clear();
    ++m_collecting;
    m_groupStarts.PushBack({m_recordCount, slot});
}

void PTXInfo::ReleaseUnchanged(KeyState& s)
{
    // Each piece is queued under its own timestamp and gets no flag, as if it had never been held.
    for (Piece& p : s.pieces) Queue(TimestampOf(p.record), p.record);
    m_heldFrames -= s.pieces.size();
    s.pieces.clear();
    s.collecting = false;
    --m_collecting;
}

void PTXInfo::Complete(uint32_t slot)
{
    KeyState& s = m_groups[slot];
    // Pieces are sorted by offset, so front() is the lowest-offset piece. Every piece is queued
    // under its timestamp, and all but the offset-0 piece are flagged as following pieces.
    // Offsets, ends and fingerprints are remembered so later copies can be recognised. The
    // completion event lets ForgetCompleted drop them after AgeLimit records.
    const uint64_t ts = TimestampOf(s.pieces.front().record);
    s.remembered.clear();
    for (Piece& p : s.pieces) {
        s.remembered.push_back({p.offset, p.end, Fingerprint(p.record->Bytes() + p.dataAt, p.end - p.offset)});
        if (p.offset != 0) AddFlag(p.record, kFlagFollowingPiece);
        Queue(ts, p.record);
    }
    m_heldFrames -= s.pieces.size();
    s.pieces.clear();
    s.collecting = false;
    --m_collecting;
    s.remembering = true;
    s.rememberedSession = s.session;
    s.rememberedAt = m_recordCount;
    m_completions.PushBack({m_recordCount, slot});
}

void PTXInfo::Tidy(uint32_t slot)
{
    // A slot is erased only once it neither collects nor remembers. Its number may then be reused,
    // which the record numbers in the event queues detect.
    const KeyState& s = m_groups[slot];
    if (!s.collecting && !s.remembering) m_groups.Erase(slot);
}

// Oldest group first: pieces that end up with equal timestamps leave in the
// order their groups began.
void PTXInfo::ReleaseAll()
{
    while (!m_groupStarts.Empty()) {
        const SlotEvent e = m_groupStarts.Front();
        m_groupStarts.PopFront();
        KeyState& s = m_groups[e.slot];
        // Skips stale events: the group ended, or the slot now holds a later group.
        if (!s.collecting || s.firstRecord != e.record) continue;
        ReleaseUnchanged(s);
        Tidy(e.slot);
    }
    m_pieceArrivals.Clear();
}

// Groups quiet for Q records or started D - F records ago leave unchanged;
// remembered groups are forgotten after D - F records.
void PTXInfo::AgeGroups()
{
    // Start events are in record order, so the loop stops at the first group younger than
    // AgeLimit.
    for (uint32_t oldest = OldestGroup();
         oldest != GroupTable::kNone && m_recordCount - m_groups[oldest].firstRecord >= AgeLimit();
         oldest = OldestGroup()) {
        ReleaseUnchanged(m_groups[oldest]);
        Tidy(oldest);
    }
    const uint64_t quiet = QuietLimit();
    while (!m_pieceArrivals.Empty() && m_recordCount - m_pieceArrivals.Front().record >= quiet) {
        const SlotEvent e = m_pieceArrivals.Front();
        m_pieceArrivals.PopFront();
        KeyState& s = m_groups[e.slot];
        // Skips a group that has since got a newer piece (lastRecord moved on) or has ended; the
        // newer arrival has its own event.
        if (!s.collecting || s.lastRecord != e.record) continue;
        ReleaseUnchanged(s);
        Tidy(e.slot);
    }
}

void PTXInfo::ForgetCompleted()
{
    while (!m_completions.Empty() && m_recordCount - m_completions.Front().record >= AgeLimit()) {
        const SlotEvent e = m_completions.Front();
        m_completions.PopFront();
        KeyState& s = m_groups[e.slot];
        // Skips a slot that completed again later or already forgot; only the latest completion
        // clears the memory.
        if (!s.remembering || s.rememberedAt != e.record) continue;
        s.remembering = false;
        s.remembered.clear();
        Tidy(e.slot);
    }
}

// Whether the record went into a group; false: queue it as it is.
bool PTXInfo::AddPiece(const GroupKey& key, uint16_t session, uint64_t offset, uint64_t end, bool last, uint64_t limit,
                       const uint8_t* record, uint64_t length, uint64_t dataAt)
{
    // FindOrAdd may move the slots, so the reference is taken afterwards.
    const uint32_t slot = m_groups.FindOrAdd(key);
    KeyState& s = m_groups[slot];
    const uint8_t* data = record + dataAt;
    const uint64_t n = end - offset;

    // A piece matching one of the last completed message's pieces, with the same session, offset,
    // end and fingerprint, is a stray copy: it is queued as it is and starts no new group. IPv4
    // pieces always pass session 0.
    if (s.remembering && s.rememberedSession == session) {
        const uint64_t fp = Fingerprint(data, n);
        for (const RememberedPiece& r : s.remembered)
            if (r.offset == offset && r.end == end && r.fingerprint == fp) return false;
    }
    // A new message on the same key, or a group held too long: what was
    // collected leaves as it came.
    if (s.collecting && (s.session != session || m_recordCount - s.firstRecord >= AgeLimit())) ReleaseUnchanged(s);

    // Example: IPv4 offset 65528 with 16 bytes ends at 65544, past 65535.
    bool contradicts = end > limit;
    if (s.collecting) {
        auto same =
            std::find_if(s.pieces.begin(), s.pieces.end(), [offset](const Piece& p) { return p.offset == offset; });
        const bool heldIsEnd = s.haveEnd && same != s.pieces.end() && s.endOffset == offset;
        // Same place and same lastness: identical bytes are a duplicate, queued as is while the
        // group keeps the first copy. Other bytes release the group, and this piece starts a new
        // one.
        if (same != s.pieces.end() && same->end == end && heldIsEnd == last) {
            if (std::memcmp(same->record->Bytes() + same->dataAt, data, n) == 0) return false;
            ReleaseUnchanged(s);  // the same place, other bytes: another datagram
        } else {
            if (same != s.pieces.end()) contradicts = true;
            if (last) {
                if (s.haveEnd && s.expected != end) contradicts = true;
                // Pieces never overlap, so the one with the highest offset reaches furthest.
                if (!s.pieces.empty() && s.pieces.back().end > end) contradicts = true;
            } else if (s.haveEnd && end > s.expected) {
                contradicts = true;
            }
            // next is the first held piece starting after offset. Example: held [0,8) and [16,24),
            // new [8,16). next starts at 16, not below 16, and the previous piece ends at 8, not
            // past 8, so the piece fits.
            auto next = std::upper_bound(s.pieces.begin(), s.pieces.end(), offset,
                                         [](uint64_t o, const Piece& p) { return o < p.offset; });
            if (next != s.pieces.end() && next->offset < end) contradicts = true;
            if (next != s.pieces.begin() && std::prev(next)->end > offset) contradicts = true;
            if (contradicts) ReleaseUnchanged(s);
        }
    }
    // The contradicting record is queued unchanged by the caller. The slot is erased unless it
    // still remembers a completed group.
    if (contradicts) {
        Tidy(slot);
        return false;
    }
    if (!s.collecting) StartGroup(slot, session);

    const uint64_t timestamp = TimestampAt(record);
    // The pool keeps the header and frame bytes; length is the record's full size in the output.
    StoredRecord* stored = m_pool.Take(record, uint32_t(kHeaderSize + RawDataLengthAt(record)), length);
    // Inserting at upper_bound keeps pieces sorted by offset, which the overlap checks and
    // Complete rely on.
    auto at = std::upper_bound(s.pieces.begin(), s.pieces.end(), offset,
                               [](uint64_t o, const Piece& p) { return o < p.offset; });
    s.pieces.insert(at, Piece{offset, end, uint32_t(dataAt), stored});
    ++m_heldFrames;
    s.received += n;
    s.earliest = std::min(s.earliest, timestamp);
    if (last) {
        s.haveEnd = true;
        s.expected = end;
        s.endOffset = offset;
    }
    // Because overlaps are refused, matching byte counts mean full coverage. Example: [0,1480)
    // plus a last piece [1480,2000) gives received 2000 == expected 2000.
    if (s.haveEnd && s.received == s.expected) {
        Complete(slot);
    } else {
        s.lastRecord = m_recordCount;
        m_pieceArrivals.PushBack({m_recordCount, slot});
    }
    return true;
}

// The frame is an IPv4 fragment.
inline bool PTXInfo::ReassembleIPFragments(const FrameView& v, const uint8_t* record, uint64_t length)
{
    uint64_t headerLength = 0, fragmentLength = 0;
    if (!v.TryIpHeaderLength(headerLength) || !v.TryIPv4FragmentLength(fragmentLength)) return false;
    const GroupKey key{v.IPIdentification(), v.DstIpv4()};
    const uint64_t offset = v.IPOffset();
    // Offset of the fragment's data from the record start: record header, then Ethernet header and
    // tags, then the IP header. Untagged with a 20-byte header, that is the record header plus 34.
    const uint64_t dataAt = uint64_t(v.Payload() - record) + headerLength;
    // The offset field counts 8-byte units. A fragment without the more-fragments flag is the
    // last.
    return AddPiece(key, 0, offset, offset + fragmentLength, !v.IsMF(), kIpv4Limit, record, length, dataAt);
}

// The frame carries IPv4.
bool PTXInfo::ReassembleTPFrame(const FrameView& v, const SOMEIPHeader& h, uint64_t payloadAt, const uint8_t* record,
                                uint64_t length)
{
    const GroupKey key = TpKey(h, v.DstIpv4());
    // tpOffset counts 16-byte units. Example: tpOffset 87 with length 1404 covers bytes 1392 to
    // 2784. A segment whose more-segments bit (bit 0) is clear is the last.
    const uint64_t offset = uint64_t(h.tpOffset) * 16;
    const uint64_t end = offset + (uint64_t(h.length) - 12);
    return AddPiece(key, h.sessionId, offset, end, (h.tpFlags & 1) == 0, kNoLimit, record, length,
                    kHeaderSize + payloadAt);
}

// ---------------------------------------------------------------------------
// Insertion

void PTXInfo::TakeEndOfStream(const uint8_t* record)
{
    // Whatever is still held back leaves before the stream ends.
    ReleaseAll();
    m_endOfStream = true;
    m_hasEnd = true;
    // The header is kept so WriteFramesIntoBuffer can emit the end record once the queue drains.
    std::memcpy(&m_endHeader, record, kHeaderSize);
    numOfBytesInOutputQueue += kEndOfStreamRecordSize;
}

PTXErrorCode PTXInfo::ReceiveValidFrame(const uint8_t* data, uint64_t size, bool* endOfStream, uint64_t* insertedBytes)
{
    // A call after end of stream starts over: everything held or queued is dropped and the
    // counters are reset.
    if (m_endOfStream) Flush();
    PTXErrorCode status = PRETRAX_NO_ERROR;
    for (uint64_t at = 0; size - at >= kHeaderSize;) {
        const uint8_t* record = data + at;
        const uint64_t length = LengthAt(record);

        if (KindAt(record) == kEndOfStreamKind) [[unlikely]] {
            TakeEndOfStream(record);
            *insertedBytes += std::min(length, size - at);
            break;
        }
        if (IsFull()) [[unlikely]] {
            // This record and every one after it are refused, and counted.
            for (uint64_t next = at; size - next >= kHeaderSize;) {
                ++numOfTotalFrames;
                next += LengthAt(data + next);
                if (next > size) break;
            }
            MakeReadable();
            *endOfStream = m_endOfStream;
            return PRETRAX_BUFFER_FULL;
        }

        ++numOfTotalFrames;
        // The record count stamps events and drives every age limit, so it advances for each
        // record, including malformed ones.
        ++m_recordCount;
        at += length;
        const uint32_t rawDataLength = RawDataLengthAt(record);
        const uint64_t frameEnd = kHeaderSize + uint64_t(rawDataLength);
        // at already points past the record, so size - (at - length) is the room from the record
        // start. The record must hold its frame and fit in that room.
        if (length < frameEnd || std::max(length, frameEnd) > size - (at - length)) [[unlikely]] {
            status = PRETRAX_INCOMPLETE_FRAME;
            Age();
            if (at > size) break;
            continue;
        }

        const uint8_t* frame = record + kHeaderSize;
        const uint32_t frameType = FrameTypeAt(record);
        bool held = false;
        if (m_protocolType == PRETRAX_UDP) {
            // This quick test skips building a view for most ordinary frames.
            if (!FrameView::SurelyNoIPv4Fragment(frame, rawDataLength)) {
                const FrameView v(frame, rawDataLength, frameType, FrameView::EtherTypeOf(frame, rawDataLength));
                uint8_t protocol = 0;
                // A fragment is IPv4 by definition.
                if (v.IsIPFragmented() && !v.IsDF() && v.TryProtocol(true, protocol) && protocol == kProtocolUdp) {
                    numOfProcessedFrames += 1;
                    numOfProcessedBytes += length;
                    held = ReassembleIPFragments(v, record, length);
                }
            }
        } else if (m_protocolType == PRETRAX_SOMEIP) {
            const FrameView v(frame, rawDataLength, frameType, FrameView::EtherTypeOf(frame, rawDataLength));
            SOMEIPHeader first{};
            uint64_t payloadAt = 0, payloadLength = 0;
            // A piece of a fragmented datagram (no whole UDP payload to read)
            // and a datagram too short for a SOME/IP header are no SOME/IP:
            // both go out as they came, like any other frame.
            const SomeIpScan scan = v.ScanSOMEIPMessages(first, payloadAt, payloadLength);
            // Only IPv4 frames whose first message carries the TP flag in its message type are
            // reassembled.
            if (scan == SomeIpScan::Found && v.InnerEtherType() == kEtherTypeIpv4 &&
                (first.messageType & kSomeIpTpFlag)) {
                numOfProcessedFrames += 1;
                numOfProcessedBytes += length;
                held = ReassembleTPFrame(v, first, payloadAt, record, length);
            }
        }
        // A record not taken into a group is queued under its own timestamp.
        if (!held) Queue(TimestampAt(record), m_pool.Take(record, uint32_t(frameEnd), length));
        *insertedBytes += length;
        Age();
    }
    *endOfStream = m_endOfStream;
    return status;
}

// ---------------------------------------------------------------------------
// Reading

uint64_t PTXInfo::WriteFramesIntoBuffer(uint8_t* buffer, uint64_t capacity, bool singleFrame)
{
    if (QueuedFrames() == 0) return 0;
    uint64_t ready = Ready();
    // With singleFrame, at most one record is written.
    const uint64_t last = singleFrame ? std::min<uint64_t>(ready, 1) : ready;
    uint64_t written = 0;
    // PopWhile stops at the first record that no longer fits the remaining capacity, so records
    // leave in queue order and none is split.
    const uint64_t taken = m_outputQueue.PopWhile(last, [&](StoredRecord* r) {
        if (r->length > capacity - written) return false;
        WriteRecord(buffer + written, r);
        written += r->length;
        m_pool.Give(r);
        return true;
    });
    // The end of the stream comes last, once everything before it is read.
    if (taken < last && m_outputQueue.Empty() && kEndOfStreamRecordSize <= capacity - written) {
        // The kept end header goes out with writtenBytes set to its record size minus 8 and a
        // zeroed body.
        BaseBusApiHeader h = m_endHeader;
        h.writtenBytes = kEndOfStreamRecordSize - 8;
        std::memcpy(buffer + written, &h, kHeaderSize);
        std::memset(buffer + written + kHeaderSize, 0, kEndOfStreamRecordSize - kHeaderSize);
        m_hasEnd = false;
        written += kEndOfStreamRecordSize;
    }
    // Throws before any counter changes when more was written than the queue was counted to hold.
    if (written > numOfBytesInOutputQueue) throw std::underflow_error("Incorrect length of the read frame.");
    numOfBytesInOutputQueue -= written;
    return written;
}

// ---------------------------------------------------------------------------

void PTXInfo::Discard()
{
    // Held pieces go back to the pool before the table forgets the keys; the counters are left for
    // Flush to reset.
    m_groups.ForEachLive([this](KeyState& s) {
        for (Piece& p : s.pieces) m_pool.Give(p.record);
    });
    m_groups.Clear();
    m_groupStarts.Clear();
    m_pieceArrivals.Clear();
    m_completions.Clear();
    m_outputQueue.Clear([this](StoredRecord* r) { m_pool.Give(r); });
    m_hasEnd = false;
    m_collecting = 0;
    m_heldFrames = 0;
}

void PTXInfo::Flush()
{
    Discard();
    numOfProcessedFrames = numOfProcessedBytes = numOfBytesInOutputQueue = 0;
    m_endOfStream = false;
}

PTXStatistics PTXInfo::Statistics()
{
    PTXStatistics s{};
    s.numOfTotalFrames = numOfTotalFrames;
    s.numOfProcessedFrames = numOfProcessedFrames;
    s.numOfProcessedBytes = numOfProcessedBytes;
    // Ready may drop stale start events while computing the readable count.
    s.numOfFramesInOutputQueue = QueuedFrames();
    s.numOfBytesInOutputQueue = numOfBytesInOutputQueue;
    s.numOfFramesReadyToRead = Ready();
    return s;
}

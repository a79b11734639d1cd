// A pre-processing instance: takes replay records, holds back the pieces of
// fragmented IPv4 datagrams or SOME/IP-TP messages until their group is
// complete, and hands records back in timestamp order.
//
// Release order. With D the maximum depth and F the minimum fill level:
// - A completed group goes out in one run, offset order, under the
//   timestamp of its offset-0 piece; nothing lands inside a run already
//   partly read (see OutputQueue).
// - While a group is held, records later than its earliest piece wait
//   behind it, so that the group still finds its place in timestamp order.
//   The output is therefore in timestamp order whenever the input is and
//   every group completes within D - F records of its first piece.
// - A group that has had no new piece for Q = max(F, (D - F) / 8) records,
//   or that is still incomplete D - F records after its first piece, leaves
//   unchanged, each piece under its own timestamp. That bounds the hold-up a
//   lost piece causes, and keeps a group that lost a piece from being
//   completed by a later datagram reusing its identification.
// - A piece that repeats one held, or one of the group that completed last
//   on its key (same range, same content), is a stray copy: it is queued at
//   once, unchanged, and never joins a group. The same range with other
//   content means a new datagram: what was held leaves unchanged and the
//   piece starts a new group.
// - An end-of-stream record releases every group still held, unchanged,
//   oldest group first.
// Refusals: only a queue holding D records refuses records, and a read then
// always has something to take; an end-of-stream record is always taken.
// The queue may exceed D by the pieces released at once, so an instance
// holds at most 2 D records.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pretrax.h"
#include "ptx_containers.h"
#include "ptx_groups.h"
#include "ptx_output_queue.h"
#include "ptx_pool.h"

struct PTXInfo {
    static constexpr uint64_t kMagic = 0xBEEEEEEA;

    PTXInfo(uint64_t minFillLevel, uint64_t maxBufferDepth, PTXProtocolType protocol);
    ~PTXInfo();
    PTXInfo(const PTXInfo&) = delete;
    PTXInfo& operator=(const PTXInfo&) = delete;

    bool checkDataIntegrity() const { return m_magic == kMagic; }
    // The queue holds the maximum depth of frame records.
    bool IsFull() const { return m_outputQueue.Size() >= m_maxBufferDepth; }
    // Releases held groups, oldest first, until a read can take something.
    void MakeReadable();
    uint64_t QueuedFrames() const { return m_outputQueue.Size() + (m_hasEnd ? 1 : 0); }

    PTXErrorCode ReceiveValidFrame(const uint8_t* data, uint64_t size, bool* endOfStream, uint64_t* insertedBytes);
    uint64_t WriteFramesIntoBuffer(uint8_t* buffer, uint64_t capacity, bool singleFrame);
    void Flush();
    PTXStatistics Statistics();

    uint64_t m_magic = kMagic;
    uint64_t numOfProcessedFrames = 0;
    uint64_t numOfTotalFrames = 0;
    uint64_t numOfProcessedBytes = 0;
    uint64_t numOfBytesInOutputQueue = 0;
    PTXProtocolType m_protocolType;
    uint64_t m_minFillLevel;
    uint64_t m_maxBufferDepth;
    bool m_endOfStream = false;

private:
    uint64_t Ready();
    uint32_t OldestGroup();
    void Queue(uint64_t timestamp, ptx::StoredRecord* r)
    {
        numOfBytesInOutputQueue += r->length;
        m_outputQueue.Insert(timestamp, r);
    }
    [[gnu::always_inline]] bool ReassembleIPFragments(const ptx::FrameView& v, const uint8_t* record, uint64_t length);
    bool ReassembleTPFrame(const ptx::FrameView& v, const ptx::SOMEIPHeader& h, uint64_t payloadAt,
                           const uint8_t* record, uint64_t length);
    bool AddPiece(const ptx::GroupKey& key, uint16_t session, uint64_t offset, uint64_t end, bool last, uint64_t limit,
                  const uint8_t* record, uint64_t length, uint64_t dataAt);
    void StartGroup(uint32_t slot, uint16_t session);
    void Complete(uint32_t slot);
    void ReleaseUnchanged(ptx::KeyState& s);
    void Tidy(uint32_t slot);
    void ReleaseAll();
    // Runs once per record. Each ring is in record order, so only an old
    // enough front event can be due.
    void Age()
    {
        if (m_collecting == 0) {
            m_groupStarts.Clear();
            m_pieceArrivals.Clear();
        } else if (Due(m_groupStarts, AgeLimit()) || Due(m_pieceArrivals, QuietLimit())) {
            AgeGroups();
        }
        if (Due(m_completions, AgeLimit())) ForgetCompleted();
    }
    bool Due(ptx::Ring<ptx::SlotEvent>& events, uint64_t after)
    {
        return !events.Empty() && m_recordCount - events.Front().record >= after;
    }
    void AgeGroups();
    void ForgetCompleted();
    uint64_t AgeLimit() const { return m_maxBufferDepth - m_minFillLevel; }
    uint64_t QuietLimit() const { return std::max(m_minFillLevel, AgeLimit() / 8); }
    void TakeEndOfStream(const uint8_t* record);
    void Discard();

    // Declared first, gone last: the groups and the queue hold its blocks.
    ptx::RecordPool m_pool;
    ptx::GroupTable m_groups;
    ptx::Ring<ptx::SlotEvent> m_groupStarts;    // by first record: for the horizon
    ptx::Ring<ptx::SlotEvent> m_pieceArrivals;  // by latest piece: for ageing
    ptx::Ring<ptx::SlotEvent> m_completions;    // for forgetting remembered groups
    ptx::OutputQueue m_outputQueue;
    bool m_hasEnd = false;  // an end-of-stream record is queued
    ptx::BaseBusApiHeader m_endHeader{};
    uint64_t m_collecting = 0;  // groups being collected
    uint64_t m_heldFrames = 0;
    uint64_t m_recordCount = 0;  // frame records taken in or dropped
};

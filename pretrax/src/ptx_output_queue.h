// Records ready for reading, ordered by timestamp; records with equal
// timestamps leave in the order they came. One sorted ring of small entries:
// a record arriving in timestamp order is appended, one arriving late is
// placed by binary search and moves the shorter side of the ring; the ring
// only grows, so a steady stream allocates nothing.
//
// A record whose timestamp lies before that of the last record read is
// placed as if it carried that timestamp: right behind the rest of what was
// being read, never inside a group already partly read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ptx_pool.h"

namespace ptx {

class OutputQueue {
public:
    struct Entry {
        uint64_t key;
        StoredRecord* record;
    };

    OutputQueue() = default;
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    uint64_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }

    void Insert(uint64_t key, StoredRecord* record)
    {
        if (key < m_floor) key = m_floor;
        if (m_size < m_capacity && key >= m_back) [[likely]] {
            At(m_size++) = {key, record};
            m_back = key;
            return;
        }
        InsertLate(key, record);
    }

    StoredRecord* PopFront()
    {
        const Entry e = At(0);
        m_floor = e.key;
        m_head = (m_head + 1) & Mask();
        if (--m_size == 0) m_back = 0;
        return e.record;
    }

    // Pops front entries, at most `n`, while `take(record)` accepts them;
    // returns how many it popped.
    template <typename Take>
    uint64_t PopWhile(uint64_t n, Take take)
    {
        const uint64_t mask = Mask();
        const uint64_t count = std::min(n, m_size);
        const Entry* ring = m_entries;
        uint64_t floor = m_floor;
        uint64_t popped = 0;
        for (uint64_t head = m_head; popped < count; head = (head + 1) & mask, ++popped) {
            if (!take(ring[head].record)) break;
            floor = ring[head].key;
        }
        m_floor = floor;
        m_head = (m_head + popped) & mask;
        m_size -= popped;
        if (m_size == 0) m_back = 0;
        return popped;
    }

    // Entries whose key is not greater than `key`.
    uint64_t CountUpTo(uint64_t key) const
    {
        uint64_t lo = 0, hi = m_size;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (At(mid).key <= key) lo = mid + 1;
            else hi = mid;
        }
        return lo;
    }

    // Hands every record to `give` and forgets the last timestamp read.
    template <typename Give>
    void Clear(Give give)
    {
        while (m_size) give(PopFront());
        m_floor = 0;
        m_head = 0;
        m_back = 0;
    }

private:
    uint64_t Mask() const { return m_capacity - 1; }
    Entry& At(uint64_t i) { return m_entries[(m_head + i) & Mask()]; }
    const Entry& At(uint64_t i) const { return m_entries[(m_head + i) & Mask()]; }

    // A full ring, or a key below the last one.
    [[gnu::noinline]] void InsertLate(uint64_t key, StoredRecord* record)
    {
        if (m_size == m_capacity) Grow();
        if (key >= m_back) {
            At(m_size++) = {key, record};
            m_back = key;
            return;
        }
        const uint64_t pos = CountUpTo(key);
        if (pos < m_size - pos) {
            m_head = (m_head + m_capacity - 1) & Mask();
            for (uint64_t i = 0; i < pos; ++i) At(i) = At(i + 1);
        } else {
            for (uint64_t i = m_size; i > pos; --i) At(i) = At(i - 1);
        }
        At(pos) = {key, record};
        ++m_size;
    }

    void Grow()
    {
        std::vector<Entry> bigger(m_capacity == 0 ? 64 : m_capacity * 2);
        for (uint64_t i = 0; i < m_size; ++i) bigger[i] = At(i);
        m_ring.swap(bigger);
        m_entries = m_ring.data();
        m_capacity = m_ring.size();
        m_head = 0;
    }

    std::vector<Entry> m_ring;   // size a power of two
    Entry* m_entries = nullptr;  // m_ring's
    uint64_t m_capacity = 0;
    uint64_t m_head = 0;
    uint64_t m_size = 0;
    uint64_t m_floor = 0;  // key of the last entry read
    uint64_t m_back = 0;   // key of the last entry, 0 when there is none
};

}  // namespace ptx

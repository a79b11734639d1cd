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

  uint64_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  const Entry& Front() const { return At(0); }

  void Insert(uint64_t key, StoredRecord* record) {
    if (key < m_floor) key = m_floor;
    if (m_size < m_ring.size() && (m_size == 0 || key >= At(m_size - 1).key)) [[likely]] {
      At(m_size++) = {key, record};
      return;
    }
    InsertLate(key, record);
  }

  StoredRecord* PopFront() {
    const Entry e = At(0);
    m_floor = e.key;
    m_head = (m_head + 1) & Mask();
    --m_size;
    return e.record;
  }

  // Entries whose key is not greater than `key`.
  uint64_t CountUpTo(uint64_t key) const {
    uint64_t lo = 0, hi = m_size;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (At(mid).key <= key)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  // Hands every record to `give` and forgets the last timestamp read.
  template <typename Give>
  void Clear(Give give) {
    while (m_size) give(PopFront());
    m_floor = 0;
    m_head = 0;
  }

 private:
  uint64_t Mask() const { return m_ring.size() - 1; }
  Entry& At(uint64_t i) { return m_ring[(m_head + i) & Mask()]; }
  const Entry& At(uint64_t i) const { return m_ring[(m_head + i) & Mask()]; }

  // A full ring, or a key below the last one.
  [[gnu::noinline]] void InsertLate(uint64_t key, StoredRecord* record) {
    if (m_size == m_ring.size()) Grow();
    if (m_size == 0 || key >= At(m_size - 1).key) {
      At(m_size++) = {key, record};
      return;
    }
    const uint64_t pos = CountUpTo(key);
    if (pos < m_size - pos) {
      m_head = (m_head + m_ring.size() - 1) & Mask();
      for (uint64_t i = 0; i < pos; ++i) At(i) = At(i + 1);
    } else {
      for (uint64_t i = m_size; i > pos; --i) At(i) = At(i - 1);
    }
    At(pos) = {key, record};
    ++m_size;
  }

  void Grow() {
    std::vector<Entry> bigger(m_ring.empty() ? 64 : m_ring.size() * 2);
    for (uint64_t i = 0; i < m_size; ++i) bigger[i] = At(i);
    m_ring.swap(bigger);
    m_head = 0;
  }

  std::vector<Entry> m_ring;  // size a power of two
  uint64_t m_head = 0;
  uint64_t m_size = 0;
  uint64_t m_floor = 0;  // key of the last entry read
};

}  // namespace ptx

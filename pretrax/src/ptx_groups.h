// The state kept per key (IPv4 identification or SOME/IP-TP message), in
// slots recycled through a free list and found through one open-addressing
// index: a group costs no allocation once the slots have grown to the number
// of keys alive at a time, and ageing reaches a group by its slot number
// without hashing its key again.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ptx_pool.h"

namespace ptx {

// (identification, destination) for IPv4, (service << 48 | method << 32 |
// client, destination) for SOME/IP-TP.
struct GroupKey {
    uint64_t id;
    std::array<uint8_t, 4> destination;

    uint32_t DestinationWord() const
    {
        uint32_t d;
        std::memcpy(&d, destination.data(), 4);
        return d;
    }
    bool operator==(const GroupKey& o) const { return id == o.id && DestinationWord() == o.DestinationWord(); }
};

inline uint32_t HashOf(const GroupKey& k)
{
    const uint64_t x = k.id * 0x9E3779B97F4A7C15ull ^ uint64_t(k.DestinationWord()) * 0xC2B2AE3D27D4EB4Full;
    return uint32_t(x ^ (x >> 29));
}

struct Piece {
    uint64_t offset;
    uint64_t end;
    uint32_t dataAt;  // the piece's bytes, from the record start
    StoredRecord* record;
};

struct RememberedPiece {
    uint64_t offset;
    uint64_t end;
    uint64_t fingerprint;
};

// One key: the group being collected, and the pieces of the group that
// completed last on it, to tell a stray copy from a new datagram. Pieces
// never overlap and never reach past the end once the last piece is known,
// so a group is complete exactly when its bytes add up to that end.
struct KeyState {
    GroupKey key{};
    uint32_t hash = 0;  // of the key
    bool collecting = false;
    uint16_t session = 0;  // TP session id
    uint64_t received = 0;
    uint64_t expected = 0;
    bool haveEnd = false;
    uint64_t endOffset = 0;  // offset of the piece that closed the group
    uint64_t firstRecord = 0;
    uint64_t lastRecord = 0;  // record number of the latest piece
    uint64_t earliest = 0;    // smallest timestamp held
    std::vector<Piece> pieces;

    bool remembering = false;
    uint16_t rememberedSession = 0;
    uint64_t rememberedAt = 0;
    std::vector<RememberedPiece> remembered;
};

// Something that happened to the group in a slot at a record number. Only
// one group starts, gets a piece or completes per record, so the record
// number tells whether the event is still that group's latest.
struct SlotEvent {
    uint64_t record;
    uint32_t slot;
};

class GroupTable {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    KeyState& operator[](uint32_t slot) { return m_slots[slot]; }
    const KeyState& operator[](uint32_t slot) const { return m_slots[slot]; }

    // The slot of `key`, a fresh one (nothing collected or remembered) if the
    // key has none. May move the slots: take references after this.
    uint32_t FindOrAdd(const GroupKey& key)
    {
        if (2 * (m_live + 1) > m_index.size()) [[unlikely]]
            Rehash(m_index.empty() ? 64 : 2 * m_index.size());
        const uint32_t hash = HashOf(key);
        const uint64_t mask = m_index.size() - 1;
        for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
            const Entry e = m_index[i];
            if (e.slot == 0) {
                const uint32_t slot = NewSlot();
                m_slots[slot].key = key;
                m_slots[slot].hash = hash;
                m_index[i] = {slot + 1, hash};
                ++m_live;
                return slot;
            }
            if (e.hash == hash && m_slots[e.slot - 1].key == key) return e.slot - 1;
        }
    }

    // Forgets the key of a slot holding nothing, and recycles the slot.
    void Erase(uint32_t slot)
    {
        const uint64_t mask = m_index.size() - 1;
        uint64_t i = m_slots[slot].hash & mask;
        while (m_index[i].slot != slot + 1) i = (i + 1) & mask;
        // Close the gap: move up every later entry of the run that may not
        // stay behind the hole.
        for (uint64_t j = (i + 1) & mask; m_index[j].slot != 0; j = (j + 1) & mask) {
            const uint64_t home = m_index[j].hash & mask;
            if (((j - home) & mask) >= ((j - i) & mask)) {
                m_index[i] = m_index[j];
                i = j;
            }
        }
        m_index[i] = {};
        Recycle(slot);
    }

    // Slots whose key is known, in no particular order.
    template <typename F>
    void ForEachLive(F f)
    {
        for (const Entry& e : m_index)
            if (e.slot != 0) f(m_slots[e.slot - 1]);
    }

    // Forgets every key; the slots stay for reuse.
    void Clear()
    {
        for (Entry& e : m_index)
            if (e.slot != 0) {
                Recycle(e.slot - 1);
                e = {};
            }
    }

private:
    static constexpr size_t kUsualPieces = 4;
    static constexpr size_t kKeptPieces = 64;

    uint32_t NewSlot()
    {
        if (!m_free.empty()) {
            const uint32_t slot = m_free.back();
            m_free.pop_back();
            return slot;
        }
        KeyState& s = m_slots.emplace_back();
        s.pieces.reserve(kUsualPieces);
        s.remembered.reserve(kUsualPieces);
        // Recycling then never allocates.
        m_free.reserve(m_slots.capacity());
        return uint32_t(m_slots.size() - 1);
    }

    void Recycle(uint32_t slot)
    {
        --m_live;
        KeyState& s = m_slots[slot];
        s.collecting = s.remembering = false;
        s.pieces.clear();
        s.remembered.clear();
        // A slot keeps the room of an ordinary group; what a pathological one
        // took goes back.
        if (s.pieces.capacity() > kKeptPieces) {
            std::vector<Piece>().swap(s.pieces);
            s.pieces.reserve(kUsualPieces);
        }
        if (s.remembered.capacity() > kKeptPieces) {
            std::vector<RememberedPiece>().swap(s.remembered);
            s.remembered.reserve(kUsualPieces);
        }
        m_free.push_back(slot);
    }

    [[gnu::noinline]] void Rehash(size_t size)
    {
        std::vector<Entry> old(size);
        old.swap(m_index);
        const uint64_t mask = size - 1;
        for (const Entry& e : old) {
            if (e.slot == 0) continue;
            uint64_t i = e.hash & mask;
            while (m_index[i].slot != 0) i = (i + 1) & mask;
            m_index[i] = e;
        }
    }

    struct Entry {
        uint32_t slot = 0;  // slot + 1, 0 where empty
        uint32_t hash = 0;  // of the slot's key
    };

    std::vector<KeyState> m_slots;
    std::vector<uint32_t> m_free;
    std::vector<Entry> m_index;  // size a power of two
    size_t m_live = 0;
};

}  // namespace ptx

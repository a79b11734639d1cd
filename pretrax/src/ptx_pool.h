// Storage of the records an instance holds: blocks of a few size classes,
// recycled through free lists, so that a stream in its steady state takes
// no memory from the system per record. Records above the largest class
// (never an Ethernet frame) get a block of their own.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ptx {

// One record as it will be written back: the 48-byte header and the frame
// bytes, preceded by what the output needs to know.
struct StoredRecord {
    uint64_t length;  // bytes the record occupies in the output
    uint32_t stored;  // header and frame bytes kept
    uint8_t sizeClass;
    uint8_t pad[3];
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(StoredRecord) == 16);

class RecordPool {
public:
    RecordPool() = default;
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;
    // Blocks still out are the owner's to give back first.
    ~RecordPool() = default;

    // A copy of the `stored` bytes at `src`.
    StoredRecord* Take(const uint8_t* src, uint32_t stored, uint64_t length)
    {
        const uint64_t need = sizeof(StoredRecord) + uint64_t(stored);
        // The smallest class whose blocks (kSmallest << class bytes) hold `need`.
        const uint8_t sizeClass = uint8_t(std::min<uint64_t>(std::bit_width((need - 1) / kSmallest), kClasses));
        void* block;
        if (sizeClass == kClasses) {
            block = new uint8_t[need];
        } else {
            if (!m_free[sizeClass]) [[unlikely]]
                Grow(sizeClass);
            FreeBlock* b = m_free[sizeClass];
            m_free[sizeClass] = b->next;
            block = b;
        }
        auto* r = static_cast<StoredRecord*>(block);
        r->length = length;
        r->stored = stored;
        r->sizeClass = sizeClass;
        std::memcpy(r->Bytes(), src, stored);
        return r;
    }

    void Give(StoredRecord* r)
    {
        if (!r) return;
        if (r->sizeClass == kClasses) {
            delete[] reinterpret_cast<uint8_t*>(r);
            return;
        }
        auto* b = reinterpret_cast<FreeBlock*>(r);
        b->next = m_free[r->sizeClass];
        m_free[r->sizeClass] = b;
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    static constexpr uint64_t kSmallest = 128;
    static constexpr uint8_t kClasses = 11;  // 128 bytes to 128 KiB
    static constexpr uint64_t kChunk = 256 << 10;

    [[gnu::noinline]] void Grow(uint8_t sizeClass)
    {
        const uint64_t block = kSmallest << sizeClass;
        const uint64_t count = block * 8 > kChunk ? 8 : kChunk / block;
        m_chunks.emplace_back(new uint8_t[block * count]);
        uint8_t* base = m_chunks.back().get();
        for (uint64_t i = count; i-- > 0;) {
            auto* b = reinterpret_cast<FreeBlock*>(base + i * block);
            b->next = m_free[sizeClass];
            m_free[sizeClass] = b;
        }
    }

    std::array<FreeBlock*, kClasses> m_free{};
    std::vector<std::unique_ptr<uint8_t[]>> m_chunks;
};

}  // namespace ptx

namespace ptx {

// First in, first out, in one ring that only grows.
template <typename T>
class Ring {
public:
    bool Empty() const { return m_size == 0; }
    T& Front() { return m_ring[m_head]; }
    void PushBack(const T& v)
    {
        if (m_size == m_ring.size()) [[unlikely]]
            Grow();
        m_ring[(m_head + m_size++) & (m_ring.size() - 1)] = v;
    }
    void PopFront()
    {
        m_head = (m_head + 1) & (m_ring.size() - 1);
        --m_size;
    }
    void Clear() { m_head = m_size = 0; }

private:
    [[gnu::noinline]] void Grow()
    {
        std::vector<T> bigger(m_ring.empty() ? 64 : m_ring.size() * 2);
        for (size_t i = 0; i < m_size; ++i) bigger[i] = m_ring[(m_head + i) & (m_ring.size() - 1)];
        m_ring.swap(bigger);
        m_head = 0;
    }

    std::vector<T> m_ring;  // size a power of two
    size_t m_head = 0;
    size_t m_size = 0;
};

}  // namespace ptx

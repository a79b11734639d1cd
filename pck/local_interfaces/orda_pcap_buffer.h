#pragma once
// The growable packet area behind one output FIFO slot. It grows by
// doubling to the next power of two and never shrinks, so a slot written
// again and again stops allocating once it is big enough.
#include <cstddef>
#include <cstdint>

class Buffer {
public:
    // Reports and throws std::bad_alloc when the heap refuses n bytes.
    explicit Buffer(std::size_t n);
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    void Reset() { m_size = 0; }
    // The smallest power of two not below n; 0 for 0, and 0 when no power
    // of two of the machine word holds n.
    static std::size_t SizeToAllocate(std::size_t n);
    // Room for n bytes, content kept; reports and throws std::bad_alloc
    // when the heap refuses.
    void Reserve(std::size_t n);
    // k more bytes at the end; their address (valid until the next growth).
    std::uint8_t* IncreaseSize(std::size_t k);
    // Copies k bytes to the end; the offset at which they were put.
    std::size_t Append(const void* bytes, std::size_t k);
    // Back to n bytes (n not above the size): drops what follows.
    void Truncate(std::size_t n) { m_size = n < m_size ? n : m_size; }

    std::uint8_t* GetData() const { return m_data; }
    std::size_t GetSize() const { return m_size; }
    std::size_t GetAllocatedSize() const { return m_allocated_size; }

    static const char* const AllocationFailedMessage;
    static const char* const ReallocationFailedMessage;

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_allocated_size = 0;
    std::size_t m_size = 0;
};

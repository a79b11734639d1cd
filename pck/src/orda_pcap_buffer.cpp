/*
 * Owns a growable malloc'd byte block for PCAP output. Append and IncreaseSize add bytes at the
 * end and grow capacity through Reserve to the next power of two. Every failure reports a message
 * and throws std::bad_alloc, so callers never get a null block back.
 */
#include "orda_pcap_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "orda_private.h"

const char* const Buffer::AllocationFailedMessage = "Unable to allocate the component's PCAP output data buffer.";
const char* const Buffer::ReallocationFailedMessage = "Unable to reallocate the component's PCAP output data buffer";

namespace {
// The heap serves no block above PTRDIFF_MAX; such sizes are refused
// without asking it (a sanitizer's allocator would abort instead).
constexpr std::size_t LargestBlock = static_cast<std::size_t>(PTRDIFF_MAX);

[[noreturn]] void Refuse(const char* message)
{
    ORDA::ReportError(message, 0);
    throw std::bad_alloc();
}
}

Buffer::Buffer(std::size_t n)
{
    if (n == 0) return;
    void* p = n <= LargestBlock ? std::malloc(n) : nullptr;
    if (!p) Refuse(AllocationFailedMessage);
    m_data = static_cast<std::uint8_t*>(p);
    m_allocated_size = n;
}

Buffer::~Buffer() { std::free(m_data); }

std::size_t Buffer::SizeToAllocate(std::size_t n)
{
    if (n == 0) return 0;
    // top is the highest bit of size_t; a larger n has no power of two to round to, so 0 is
    // returned and Reserve refuses it.
    constexpr std::size_t top = ~(~std::size_t{0} >> 1);
    if (n > top) return 0;
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

void Buffer::Reserve(std::size_t n)
{
    if (m_allocated_size >= n) return;
    const std::size_t size = SizeToAllocate(n);
    // realloc keeps the old contents; if it fails, the old block stays in m_data and is still
    // owned.
    void* p = size != 0 && size <= LargestBlock ? std::realloc(m_data, size) : nullptr;
    if (!p) Refuse(ReallocationFailedMessage);
    m_data = static_cast<std::uint8_t*>(p);
    m_allocated_size = size;
}

std::uint8_t* Buffer::IncreaseSize(std::size_t k)
{
    // Refuses a k for which m_size + k would wrap around.
    if (k > ~std::size_t{0} - m_size) Refuse(ReallocationFailedMessage);
    Reserve(m_size + k);
    std::uint8_t* added = m_data + m_size;
    m_size += k;
    return added;
}

std::size_t Buffer::Append(const void* bytes, std::size_t k)
{
    const std::size_t offset = m_size;
    std::uint8_t* to = IncreaseSize(k);
    // memcpy is skipped for k = 0, so bytes may then be null.
    if (k != 0) std::memcpy(to, bytes, k);
    return offset;
}

// Replaces the global operator new of a binary with one that counts its
// calls while `counting` is set. Include it in exactly one source of a
// binary of its own.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

// The replacement pairs malloc with free; gcc sees through it and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace ordavix_test {
inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
}  // namespace ordavix_test

void* operator new(std::size_t size)
{
    if (ordavix_test::counting.load(std::memory_order_relaxed))
        ordavix_test::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

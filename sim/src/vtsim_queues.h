// Bounded FIFOs of the simulated equipment: receive queues and transmit logs.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace vtsim {

// Fixed capacity, allocated once: for small records (CAN messages).
template <typename T>
class RingBuffer {
public:
    void Reset(std::size_t capacity)
    {
        m_slots.assign(capacity, T{});
        m_head = 0;
        m_size = 0;
    }
    std::size_t Capacity() const { return m_slots.size(); }
    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    bool Full() const { return m_size == m_slots.size(); }

    // False when full (the caller counts the overflow).
    bool Push(const T& value)
    {
        if (Full()) return false;
        m_slots[(m_head + m_size) % m_slots.size()] = value;
        ++m_size;
        return true;
    }
    T& Front() { return m_slots[m_head]; }
    void Pop()
    {
        m_head = (m_head + 1) % m_slots.size();
        --m_size;
    }
    void Clear()
    {
        m_head = 0;
        m_size = 0;
    }

private:
    std::vector<T> m_slots;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

// Bounded, allocated as it fills and released as it drains: for items that
// own memory (Ethernet frames) and for transmit logs.
template <typename T>
class BoundedDeque {
public:
    BoundedDeque() = default;
    explicit BoundedDeque(std::size_t capacity) : m_capacity(capacity) {}

    void Reset(std::size_t capacity)
    {
        m_items.clear();
        m_capacity = capacity;
    }
    std::size_t Capacity() const { return m_capacity; }
    std::size_t Size() const { return m_items.size(); }
    bool Empty() const { return m_items.empty(); }
    bool Full() const { return m_items.size() >= m_capacity; }

    // False when full (the caller counts the overflow).
    bool Push(T value)
    {
        if (Full()) return false;
        m_items.push_back(std::move(value));
        return true;
    }
    // Makes room by dropping the oldest item.
    void PushEvicting(T value)
    {
        if (m_capacity == 0) return;
        if (Full()) m_items.pop_front();
        m_items.push_back(std::move(value));
    }
    T& Front() { return m_items.front(); }
    void Pop() { m_items.pop_front(); }
    void Clear() { m_items.clear(); }

private:
    std::deque<T> m_items;
    std::size_t m_capacity = 0;
};

}  // namespace vtsim

#pragma once
// Drives the engine's clock for a test and keeps the rate it ran at, so the
// test knows how much host time was played between two real instants: host
// time run at the speed in force, forwards or backwards alike, paused spans
// and jumps not counted.
//
// A change that slows the clock is noted after the engine made it, one that
// speeds it up before: between the two the faster rate is assumed, so what
// the test computes is never less than what was played. A wait that ends
// before the host time it was given counts as early however slow the
// machine; one that ends late is judged with generous limits.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine_clock.h"
#include "ordavix_host.h"

class PlayedClock {
public:
    explicit PlayedClock(ordavix_host::Engine& engine) : m_engine(engine)
    {
        m_speed = engine.TimeSpeed();
        m_paused = engine.IsPaused();
        m_segments.push_back({Now(), Rate()});
    }

    static long long Now() { return ordavix_host::AccurateSystemMicroseconds(); }

    void SetSpeed(int speed)
    {
        Change([&] {
            m_speed = speed;
            m_engine.SetSpeed(speed);
        });
    }
    void Pause()
    {
        Change([&] {
            m_paused = true;
            m_engine.Pause();
        });
    }
    void Resume()
    {
        Change([&] {
            m_paused = false;
            m_engine.Resume();
        });
    }
    // Host time moves by `by` at once; nothing is played.
    void JumpBy(long long by) { m_engine.Jump(m_engine.CurrentTime(false, false) + by); }

    int Speed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_speed;
    }
    bool Paused() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paused;
    }

    // Host µs played between the real instants `from` and `to` (at most).
    long long Played(long long from, long long to) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        __int128 sum = 0;
        for (size_t i = 0; i < m_segments.size(); ++i) {
            const long long start = std::max(from, m_segments[i].start);
            const long long end = i + 1 < m_segments.size() ? std::min(to, m_segments[i + 1].start) : to;
            if (end > start) sum += static_cast<__int128>(end - start) * m_segments[i].rate;
        }
        return static_cast<long long>(sum / 1000);
    }

    // The earliest real instant by which `amount` host µs may have been
    // played since `from`; a far future while the clock stands still.
    long long PlayedBy(long long from, long long amount) const
    {
        if (amount <= 0) return from;
        std::lock_guard<std::mutex> lock(m_mutex);
        __int128 needed = static_cast<__int128>(amount) * 1000;
        for (size_t i = 0; i < m_segments.size(); ++i) {
            const long long start = std::max(from, m_segments[i].start);
            const bool last = i + 1 == m_segments.size();
            const long long end = last ? start : m_segments[i + 1].start;
            const int rate = m_segments[i].rate;
            if (!last && end <= start) continue;
            if (rate > 0 && (last || static_cast<__int128>(end - start) * rate >= needed))
                return start + static_cast<long long>((needed + rate - 1) / rate);
            if (!last) needed -= static_cast<__int128>(end - start) * rate;
        }
        return kNever;
    }

    static constexpr long long kNever = 1LL << 62;

private:
    struct Segment {
        long long start;  // real µs
        int rate;         // |speed| while running, 0 while paused
    };

    int Rate() const { return m_paused ? 0 : std::abs(m_speed); }

    template <typename F>
    void Change(F apply)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int before = Rate();
        const long long asked = Now();
        apply();
        const int after = Rate();
        if (after == before) return;
        m_segments.push_back({after < before ? Now() : asked, after});
    }

    ordavix_host::Engine& m_engine;
    mutable std::mutex m_mutex;
    std::vector<Segment> m_segments;
    int m_speed = 1000;
    bool m_paused = false;
};

#pragma once
// The host engine's clock as it ran, piece by piece: one anchor per change
// (jump, pause, resume, new speed), each the straight line the clock
// followed from that change on, against the machine's monotonic time. A
// capture converts a frame's hardware time with the anchor that time falls
// under, so a frame received before a change keeps the conversion that was
// in force when it was on the bus.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

class VtHostClockHistory {
public:
    // Enough for the frames a receive queue may still hold across quick
    // changes; older frames take the oldest anchor kept.
    static constexpr std::size_t Capacity = 64;

    // From `from` on (monotonic µs) the clock read host + (t - mono) * rate
    // / 1000 at monotonic time t; rate in thousandths of real time, 0 while
    // paused, negative in reverse play. After a continuous change between
    // forward rates no time is converted below `floor`, the old line's value
    // at the change: rounding never makes a converted time step back there.
    struct Anchor {
        std::int64_t from;
        std::int64_t mono;
        std::int64_t host;
        std::int32_t rate;
        std::int64_t floor;
    };

    // The anchors at one moment, for one reader thread.
    class View {
    public:
        // The host time at monotonic time `mono`, saturated.
        std::int64_t HostTime(std::int64_t mono) const;
        std::size_t Size() const { return m_count; }

    private:
        friend class VtHostClockHistory;
        std::array<Anchor, Capacity> m_anchors{};
        std::size_t m_count = 0;
    };

    // Forgets every change: the clock reads host at mono and runs at rate.
    void Start(std::int64_t mono, std::int64_t host, std::int32_t rate);
    // A change seen at monotonic time mono, the clock then reading host and
    // running at rate. A jump says the time it jumped to; the other changes
    // keep the clock continuous, so they are placed where the old and the
    // new line meet.
    void Changed(std::int64_t mono, std::int64_t host, std::int32_t rate);
    void Jumped(std::int64_t mono, std::int64_t host, std::int32_t rate, std::int64_t jumpedTo);
    void CopyTo(View& view) const;

    static std::int64_t LineAt(const Anchor& anchor, std::int64_t mono);

private:
    void Append(const Anchor& anchor);

    mutable std::mutex m_mutex;
    View m_history;
};

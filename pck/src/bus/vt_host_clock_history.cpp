#include "bus/vt_host_clock_history.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {
constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();

std::int64_t Saturate(__int128 v) { return v < Min ? Min : v > Max ? Max : static_cast<std::int64_t>(v); }
}  // namespace

std::int64_t VtHostClockHistory::LineAt(const Anchor& anchor, std::int64_t mono)
{
    const __int128 elapsed = static_cast<__int128>(mono) - anchor.mono;
    return Saturate(static_cast<__int128>(anchor.host) + elapsed * anchor.rate / 1000);
}

std::int64_t VtHostClockHistory::View::HostTime(std::int64_t mono) const
{
    if (m_count == 0) return mono;
    std::size_t i = m_count - 1;
    while (i > 0 && m_anchors[i].from > mono) --i;
    return std::max(LineAt(m_anchors[i], mono), m_anchors[i].floor);
}

void VtHostClockHistory::Start(std::int64_t mono, std::int64_t host, std::int32_t rate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_history.m_count = 0;
    Append({Min, mono, host, rate, Min});
}

void VtHostClockHistory::Append(const Anchor& anchor)
{
    if (m_history.m_count == Capacity) {
        std::copy(m_history.m_anchors.begin() + 1, m_history.m_anchors.end(), m_history.m_anchors.begin());
        --m_history.m_count;
        m_history.m_anchors[0].from = Min;
        m_history.m_anchors[0].floor = Min;
    }
    m_history.m_anchors[m_history.m_count++] = anchor;
}

void VtHostClockHistory::Changed(std::int64_t mono, std::int64_t host, std::int32_t rate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_history.m_count == 0) {
        Append({Min, mono, host, rate, Min});
        return;
    }
    const Anchor previous = m_history.m_anchors[m_history.m_count - 1];
    // The change came after the previous one and before it was seen.
    const std::int64_t earliest = previous.from == Min ? previous.mono : previous.from;
    const std::int64_t lower = std::min(earliest, mono);
    if (previous.rate == rate) {
        // Nothing to place: the same line, or one the clock cannot have
        // reached continuously (taken as a change seen now).
        if (std::abs(LineAt(previous, mono) - host) <= 1) return;
        Append({mono, mono, host, rate, Min});
        return;
    }
    // Where the two lines meet is the moment of the change; rounded to the
    // side where the new line is not below the old one.
    const __int128 numerator = 1000 * (static_cast<__int128>(host) - previous.host) +
                               static_cast<__int128>(previous.mono) * previous.rate -
                               static_cast<__int128>(mono) * rate;
    const __int128 denominator = previous.rate - rate;
    __int128 meeting = numerator / denominator;
    if (previous.rate < rate && meeting * denominator != numerator && (numerator < 0) == (denominator < 0)) ++meeting;
    else if (previous.rate > rate && meeting * denominator != numerator && (numerator < 0) != (denominator < 0))
        --meeting;
    const std::int64_t at = Saturate(meeting);
    if (at >= lower && at <= mono) {
        const bool forward = previous.rate >= 0 && rate >= 0;
        Append({at, mono, host, rate, forward ? LineAt(previous, at) : Min});
        return;
    }
    Append({std::clamp(at, lower, mono), mono, host, rate, Min});
}

void VtHostClockHistory::Jumped(std::int64_t mono, std::int64_t host, std::int32_t rate, std::int64_t jumpedTo)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_history.m_count == 0) {
        Append({Min, mono, host, rate, Min});
        return;
    }
    const Anchor& previous = m_history.m_anchors[m_history.m_count - 1];
    const std::int64_t earliest = previous.from == Min ? previous.mono : previous.from;
    const std::int64_t lower = std::min(earliest, mono);
    // The clock read jumpedTo at the jump and has run at rate since: the
    // fewest microseconds that run the clock from jumpedTo to host (a clock
    // truncates to the microsecond), so that a time after the jump is never
    // converted by the line before it.
    std::int64_t at = mono;
    if (rate != 0) {
        const __int128 played = static_cast<__int128>(host) - jumpedTo;
        const __int128 magnitude = played < 0 ? -played : played;
        const __int128 speed = rate < 0 ? -static_cast<__int128>(rate) : rate;
        at = Saturate(static_cast<__int128>(mono) - (magnitude * 1000 + speed - 1) / speed);
    }
    Append({std::clamp(at, lower, mono), mono, host, rate, Min});
}

void VtHostClockHistory::CopyTo(View& view) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    view.m_count = m_history.m_count;
    std::copy_n(m_history.m_anchors.begin(), m_history.m_count, view.m_anchors.begin());
}

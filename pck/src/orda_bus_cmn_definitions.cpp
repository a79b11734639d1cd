/*
 * Supplies what the bus components share: defaults for the common property rows, looked up by
 * name; host and monotonic clocks in µs; period scheduling that saturates instead of wrapping; a
 * check on periods; one process-wide lock; and a rate-limited reporter. FillBusCmnDefaults fills
 * only rows that are still empty, so a model's own values win. RepeatedReport keeps its counters
 * under its own mutex and reports outside it.
 */
#include "orda_bus_cmn_definitions.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>

#include "orda_module.h"
#include "orda_private.h"
#include "orda_property_value.h"
#include "orda_streamed_string.h"
#include "orda_time.h"

namespace ORDABusCmn {

namespace {
// Returns a newly created default for a known common property name, or nullptr for any other name;
// each call builds a fresh value, so two tables never share one.
ORDAPropertyValue* DefaultOf(const char* name)
{
    struct Default {
        const char* name;
        ORDAPropertyValue* (*make)();
    };
    static const Default defaults[] = {
        {"beginHwAssignment", [] { return new ORDAPropertyValue("Hardware Assignment"); }},
        {"ip", [] { return new ORDAPropertyValue("127.0.0.1"); }},
        // No values, nothing selected, until the list is built for an ip.
        {"channel", [] { return new ORDAPropertyValue(static_cast<const char*>(nullptr), -1); }},
        {"custom_channel", [] { return new ORDAPropertyValue(""); }},
        {"channel_description", [] { return new ORDAPropertyValue(""); }},
        {"endHwAssignment", [] { return new ORDAPropertyValue(true); }},
        {"beginDataReplayBehavior", [] { return new ORDAPropertyValue("Data Replay Behavior"); }},
        {"replay_mode", [] { return new ORDAPropertyValue(ReplayModeValues, 1); }},
        {"replay_period", [] { return new ORDAPropertyValue(DefaultReplayPeriod); }},
        {"high_speed", [] { return new ORDAPropertyValue(false); }},
        {"endDataReplayBehavior", [] { return new ORDAPropertyValue(true); }},
        {"beginSimTimeOutput", [] { return new ORDAPropertyValue("Simulation Time Output"); }},
        {"sim_time_output", [] { return new ORDAPropertyValue(false); }},
        {"polling_period", [] { return new ORDAPropertyValue(DefaultPollingPeriod); }},
        {"endSimTimeOutput", [] { return new ORDAPropertyValue(true); }},
    };
    for (const Default& d : defaults)
        if (std::strcmp(d.name, name) == 0) return d.make();
    return nullptr;
}
}

void FillBusCmnDefaults(ORDAPropertyDefinition* properties, ORDAOutputDefinition* outputs,
                        ORDAActionDefinition* actions, ORDAActionFunctionPtr refresh)
{
    // Each table ends at its first row with a null name, and a null table is skipped; a row that
    // already has a value keeps it.
    for (ORDAPropertyDefinition* p = properties; p && p->name; ++p)
        if (!p->value) p->value = DefaultOf(p->name);
    for (ORDAOutputDefinition* o = outputs; o && o->name; ++o) {
        if (std::strcmp(o->name, "oReplayStateInfo") == 0) o->type.SetName("ORDABusReplayStateInfo");
        if (std::strcmp(o->name, "oSimTime") == 0) o->type.SetUnit("us");
    }
    // The refresh function is bound only to a row with no action yet, so a second call does not
    // replace it.
    for (ORDAActionDefinition* a = actions; a && a->name; ++a)
        if (!a->action && std::strcmp(a->name, "Refresh_Devices") == 0)
            a->action = new ORDAActionFunction{refresh, nullptr};
}

ORDATimestamp HostNow() { return ORDAPrivate::kernel->CurrentTime(false, false); }
int HostSpeed() { return ORDAPrivate::kernel->TimeSpeed(); }
// HostSpeed does not check the pause state; this returns 0 while paused.
int HostRate() { return ORDAPrivate::kernel->IsPaused() ? 0 : ORDAPrivate::kernel->TimeSpeed(); }

ORDATimestamp MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds scaled to µs plus nanoseconds truncated to µs: 3 s and 2,500,999 ns give 3,002,500.
    return static_cast<ORDATimestamp>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace {
// On overflow the sum clamps toward the sign of the delay: the maximum for a positive delay, the
// minimum for a negative one.
ORDATimestamp SaturatedSum(ORDATimestamp a, ORDADelay b)
{
    ORDATimestamp sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<ORDATimestamp>::max() : std::numeric_limits<ORDATimestamp>::min();
}
}  // namespace

// Saturates: a period of years (up to INT64_MAX) means "not again", never a
// wrapped time in the past that would wake the thread at once.
ORDATimestamp NextWakeUp(ORDATimestamp previous, ORDADelay period)
{
    const ORDATimestamp now = HostNow();
    // With a negative host speed the step is negated, so the next wake-up lies earlier in host
    // time.
    const ORDADelay step = HostSpeed() < 0 ? -period : period;
    const ORDATimestamp next = SaturatedSum(previous, step);
    const std::uint64_t distance = next > now ? static_cast<std::uint64_t>(next) - static_cast<std::uint64_t>(now)
                                              : static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(next);
    // Example: previous 1000, period 100 and now 1050 give next 1100, which is 50 away and kept;
    // with now 5000 the gap of 3900 exceeds 100, so the result is 5100.
    return distance > static_cast<std::uint64_t>(period) ? SaturatedSum(now, step) : next;
}

void CheckPeriod(ORDAModule& module, const char* property, long value)
{
    if (value > 0) return;
    ORDAStreamedString text;
    text << "The property \"" << property << "\" is " << value
         << ": a period must be at least 1 microsecond. Set it to the period wanted, in microseconds.";
    module.Error(text.Beginning(), 0);
}

std::mutex& BusLayerMutex()
{
    // A function-local static is created on first use, and the language makes that creation
    // thread-safe.
    static std::mutex mutex;
    return mutex;
}

// ---------------------------------------------------------------------------
std::uint64_t RepeatedReport::Occurred(ORDAModule& module, int level, const std::string& text)
{
    std::uint64_t total = 0;
    std::uint64_t repeated = 0;
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        total = ++m_total;
        m_lastText = text;
        const ORDATimestamp now = ORDAPrivate::AccurateTime();
        // The first occurrence always reports; each later one reports only after m_interval µs
        // have passed since the last report. With the default of 10,000,000 µs, ten occurrences
        // within one second give one report; an eleventh after the interval reports "(9 more times
        // before this one)".
        if (total == 1 || now - m_lastReport >= m_interval) {
            report = true;
            repeated = m_unreported;
            m_unreported = 0;
            m_lastReport = now;
        } else {
            ++m_unreported;
        }
    }
    if (report) {
        ORDAStreamedString message;
        message << text.c_str();
        if (repeated > 0) message << " (" << static_cast<long long>(repeated) << " more times before this one)";
        module.Report(message.Beginning(), level, 0);
    }
    return total;
}

void RepeatedReport::Flush(ORDAModule& module, int level)
{
    std::uint64_t repeated = 0;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The count is taken and cleared under the lock, so an occurrence counted at the same time
        // is reported here or by a later call, never twice.
        repeated = m_unreported;
        m_unreported = 0;
        text = m_lastText;
    }
    if (repeated == 0) return;
    ORDAStreamedString message;
    message << text.c_str() << " (" << static_cast<long long>(repeated) << " more times since the last report)";
    module.Report(message.Beginning(), level, 0);
}

std::uint64_t RepeatedReport::Total() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

void RepeatedReport::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With m_total back at 0, the next Occurred counts as a first occurrence and reports at once,
    // whatever m_lastReport held.
    m_total = m_unreported = 0;
    m_lastReport = 0;
    m_lastText.clear();
}

}  // namespace ORDABusCmn

#pragma once
// What the bus components share besides their class template: the rows of
// their definition tables, the texts every one of them reports, scheduling
// on the host clock, rate-limited reports and the lock of the bus layer.
#include <cstdint>
#include <mutex>
#include <string>

#include "orda_definitions.h"
#include "orda_filters.h"
#include "orda_input.h"
#include "orda_type_codes.h"
#include "orda_types.h"

class ORDAModule;

// --- definition rows ------------------------------------------------------
// Each model lists the rows it has in its own tables (the models own their
// default values); the common base creates them by name. Fields: name,
// value, unit, needs initialisation, modifiable after start, read-only,
// locked, subtype.
#define ORDA_BUS_PROPERTY_ROW(name, readOnly, subtype)                    \
    {                                                                     \
        {                                                                 \
            name, nullptr, nullptr, false, false, readOnly, true, subtype \
        }                                                                 \
    }

#define ORDA_BUS_HW_ASSIGNMENT_PROPERTY_ROWS                                                                      \
    ORDA_BUS_PROPERTY_ROW("beginHwAssignment", true, ORDA::PropertySubTypeBeginSubSection),                       \
        ORDA_BUS_PROPERTY_ROW("ip", false, 0), ORDA_BUS_PROPERTY_ROW("channel", false, 0),                        \
        ORDA_BUS_PROPERTY_ROW("custom_channel", false, 0), ORDA_BUS_PROPERTY_ROW("channel_description", true, 0), \
        ORDA_BUS_PROPERTY_ROW("endHwAssignment", true, ORDA::PropertySubTypeEndSubSection)

#define ORDA_BUS_DATA_REPLAY_PROPERTY_ROWS                                                                \
    ORDA_BUS_PROPERTY_ROW("beginDataReplayBehavior", true, ORDA::PropertySubTypeBeginSubSection),         \
        ORDA_BUS_PROPERTY_ROW("replay_mode", false, 0), ORDA_BUS_PROPERTY_ROW("replay_period", false, 0), \
        ORDA_BUS_PROPERTY_ROW("high_speed", false, 0),                                                    \
        ORDA_BUS_PROPERTY_ROW("endDataReplayBehavior", true, ORDA::PropertySubTypeEndSubSection)

#define ORDA_BUS_SIM_TIME_PROPERTY_ROWS                                                                        \
    ORDA_BUS_PROPERTY_ROW("beginSimTimeOutput", true, ORDA::PropertySubTypeBeginSubSection),                   \
        ORDA_BUS_PROPERTY_ROW("sim_time_output", false, 0), ORDA_BUS_PROPERTY_ROW("polling_period", false, 0), \
        ORDA_BUS_PROPERTY_ROW("endSimTimeOutput", true, ORDA::PropertySubTypeEndSubSection)

#define ORDA_BUS_REPLAY_TIME_INPUT_ROWS                                           \
    {"iLogStartTime", 0, &ORDA::FilterInteger64, ORDA::SamplingReader, 1},        \
        {"iReplayStartTime", 0, &ORDA::FilterInteger64, ORDA::SamplingReader, 1}, \
        {"iReplayStopTime", 0, &ORDA::FilterInteger64, ORDA::SamplingReader, 1},  \
    {                                                                             \
        "iReplayEofTime", 0, &ORDA::FilterInteger64, ORDA::SamplingReader, 1      \
    }

// One VtBusReplayStateInfo record per sample; its type name is set at
// registration (FillBusCmnDefaults).
#define ORDA_BUS_REPLAY_STATE_OUTPUT_ROW                                   \
    {                                                                      \
        "oReplayStateInfo", 0, ORDATypeInfo(ORDA::Structure), 56, 16, 1, 1 \
    }
#define ORDA_BUS_SIM_TIME_OUTPUT_ROW                              \
    {                                                             \
        "oSimTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1 \
    }

#define ORDA_BUS_REFRESH_ACTION_ROW                       \
    {                                                     \
        {                                                 \
            "Refresh_Devices", nullptr, true, { 0, 0, 0 } \
        }                                                 \
    }

namespace ORDABusCmn {

// Enumeration texts and fixed values of the common properties.
inline constexpr const char* ReplayModeValues = "Unsynchronized|Synchronized";
inline constexpr const char* CustomChannel = "Custom channel";
inline constexpr const char* TsBehaviorValues =
    "Convert HW timestamps to Ordavix timebase|Keep HW timestamps (apply this on output)|Keep HW timestamps (use "
    "Ordavix timebase on output)";
inline constexpr long DefaultReplayPeriod = 10000;
inline constexpr long DefaultPollingPeriod = 5000;

// Gives the common rows of a model's tables their defaults (once; rows the
// model does not list are skipped), the replay state output its type name
// and the simulation time output its unit, and binds the action rows to
// `refresh`.
void FillBusCmnDefaults(ORDAPropertyDefinition* properties, ORDAOutputDefinition* outputs,
                        ORDAActionDefinition* actions, ORDAActionFunctionPtr refresh);

// The next wake-up of a thread that runs every `period` µs of host time:
// one period on from `previous` in the direction host time runs (backwards
// in reverse play). When that is more than one period away from now (a
// jump, a reversal, a thread that fell behind) it restarts from now, so a
// thread neither sleeps through a backward jump nor bursts after a forward
// one.
ORDATimestamp NextWakeUp(ORDATimestamp previous, ORDADelay period);
// Monotonic real time in µs: the reference the host clock's history and
// the hardware clocks are tied to.
ORDATimestamp MonotonicNow();
// The host clock's rate in thousandths of real time: its speed, 0 while paused.
int HostRate();
ORDATimestamp HostNow();
int HostSpeed();

// Refuses a period of 0 µs or less, which would make a busy loop: Error
// naming the property.
void CheckPeriod(ORDAModule& module, const char* property, long value);

// The process-wide bindings of the bus libraries and their use counts
// carry no lock of their own; wrappers are created, initialised and
// destroyed, and channels enumerated, under this one.
std::mutex& BusLayerMutex();

// A report that may repeat many times: the first occurrence is reported,
// later ones are counted and reported at most once per interval with their
// count; Flush reports what is still counted.
class RepeatedReport {
public:
    explicit RepeatedReport(ORDADelay intervalUs = 10000000) : m_interval(intervalUs) {}

    // Reports `text` at `level` (ORDA::Warning...) through the module now
    // or later; returns the total number of occurrences.
    std::uint64_t Occurred(ORDAModule& module, int level, const std::string& text);
    void Flush(ORDAModule& module, int level);
    std::uint64_t Total() const;
    void Reset();

private:
    mutable std::mutex m_mutex;
    ORDADelay m_interval;
    std::uint64_t m_total = 0;
    std::uint64_t m_unreported = 0;
    ORDATimestamp m_lastReport = 0;
    std::string m_lastText;
};

}  // namespace ORDABusCmn

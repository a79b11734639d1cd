#pragma once
// What the CAN and the Ethernet wrapper do alike: texts of the library's
// records, error texts, hardware-time conversion, enumeration with the IPv4
// search attribute, the replay status copy and the replay stream step.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bus/vt_bus_error.h"
#include "vtbusapi_types.h"

namespace VtBusCommon {

inline constexpr const char* NotInstalledText = "Veltrac Bus API is not installed!";

// Texts of the library's records need not be terminated.
inline std::string FieldText(const char (&field)[256]) { return std::string(field, strnlen(field, sizeof field)); }

// printf-style formatting into a string of any length.
std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VStringFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// functionName + ": " + text.
std::string Join(const std::string& functionName, const char* text);

// "Vendor: ...; Interface: ..." [+ "; Serial number: ..."].
std::string ChannelDescription(const char (&vendor)[256], const char (&interfaceName)[256],
                               const char (&serialNumber)[256]);

inline VtBusError Result(std::int32_t code, const char* function,
                         VtBusErrorSeverity severity = VtBusErrorSeverity::Error)
{
    return VtBusError(code, function, severity);
}

// Severity of a replay start-time result: a negative status does not stop a replay.
inline VtBusErrorSeverity StartTimeSeverity(int status)
{
    return status < 0 ? VtBusErrorSeverity::Warning : VtBusErrorSeverity::Error;
}

// Hardware ticks of one channel or interface and microseconds, exact for
// any resolution (an integer ticks-per-microsecond coefficient is 0 below
// 1 MHz and rounds every other resolution that is not a multiple of it).
// Results that do not fit saturate. A resolution of 0 (not read yet)
// converts one to one.
class TimeBase {
public:
    static constexpr std::uint64_t MicrosecondsPerSecond = 1000000;

    TimeBase() = default;
    explicit TimeBase(std::uint64_t ticksPerSecond) : m_resolution(ticksPerSecond) {}

    std::uint64_t Resolution() const { return m_resolution; }
    // Whole ticks per microsecond (0 below 1 MHz); informative only.
    std::uint64_t Coefficient() const { return m_resolution / MicrosecondsPerSecond; }

    std::uint64_t TicksToMicroseconds(std::uint64_t ticks) const
    {
        if (m_resolution == 0) return ticks;
        if (m_resolution % MicrosecondsPerSecond == 0) return ticks / (m_resolution / MicrosecondsPerSecond);
        return Saturate(static_cast<unsigned __int128>(ticks) * MicrosecondsPerSecond / m_resolution);
    }
    std::uint64_t MicrosecondsToTicks(std::uint64_t microseconds) const
    {
        if (m_resolution == 0) return microseconds;
        if (m_resolution % MicrosecondsPerSecond == 0)
            return Saturate(static_cast<unsigned __int128>(microseconds) * (m_resolution / MicrosecondsPerSecond));
        return Saturate(static_cast<unsigned __int128>(microseconds) * m_resolution / MicrosecondsPerSecond);
    }
    // A negative time wraps like the multiplication by an integer coefficient.
    std::uint64_t SignedToTicks(std::int64_t microseconds) const
    {
        if (microseconds >= 0) return MicrosecondsToTicks(static_cast<std::uint64_t>(microseconds));
        return 0 - MicrosecondsToTicks(0 - static_cast<std::uint64_t>(microseconds));
    }

private:
    static std::uint64_t Saturate(unsigned __int128 v)
    {
        return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
    }

    std::uint64_t m_resolution = 0;
};

// The search attribute naming one bus access host by its IPv4 address.
template <class Attribute, class Type>
Attribute IpAttribute(const char* ip, Type type)
{
    Attribute attribute{};
    attribute.tSearchAttributeType = type;
    if (ip) std::strncpy(attribute.szSearchAttribute, ip, sizeof attribute.szSearchAttribute - 1);
    return attribute;
}

// The list of a host: `count` records asked for, filled by list(&filled,
// records); what drop(record) names is taken out when synchronized.
template <class Info, class List, class Drop>
VtBusError ListEndpoints(std::uint32_t count, bool isSynchronized, std::vector<Info>* out, List&& list,
                         const char* listName, Drop&& drop)
{
    out->assign(count, Info{});
    std::uint32_t filled = count;
    const int status = list(&filled, out->data());
    if (status != 0) return Result(status, listName);
    out->resize(std::min(filled, count));
    if (isSynchronized) out->erase(std::remove_if(out->begin(), out->end(), drop), out->end());
    return Result(0, listName);
}

// The library's replay status as the components read it, with the frames
// the component never handed over.
template <class StatusInfo>
void CopyReplayState(VtBusReplayStateInfo* info, const StatusInfo& status, std::uint64_t skipped)
{
    info->ulSkippedFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(skipped, UINT32_MAX));
    info->tReplayState = static_cast<std::uint8_t>(status.tReplayState);
    info->ui64Dropped = status.ui64Dropped;
    info->ui64ErrorData = status.ui64ErrorData;
    info->ui64SendFailed = status.ui64SendFailed;
    info->ui64SentFrames = status.ui64SentFrames;
    info->ui64Timestamp = status.ui64Timestamp;
    if (status.ulValidInfoFlags & VTBUSAPI_REPLAY_INFO_TIMING) {
        info->ulLateFrames = std::min<std::uint32_t>(status.Reserved[0], VtBusReplayStateInfo::UnknownLate - 1);
        info->ulMaxLatenessUs = status.Reserved[2];
    }
}

// One stream call on the `size` bytes at buffer + `start`: stream(&accepted,
// data) offers them and the library takes a prefix. A partial acceptance
// moves the tail to the front, at the offset below `alignment` that leaves
// what is appended behind it aligned, and clears `allowed`; a complete one
// empties the buffer and sets it. On failure nothing changes.
template <class Size, class Allowed, class Stream>
VtBusError StreamReplayBuffer(std::uint8_t* buffer, Size& start, Size& size, Allowed& allowed, Stream&& stream,
                              const char* streamName, Size alignment = 1)
{
    std::uint32_t sent = static_cast<std::uint32_t>(size);
    const int status = stream(&sent, buffer + start);
    if (status != 0) return Result(status, streamName);
    if (sent < size) {
        const Size tail = size - sent;
        const Size front = (alignment - tail % alignment) % alignment;
        std::memmove(buffer + front, buffer + start + sent, tail);
        start = front;
        size = tail;
        allowed = false;
    } else {
        start = 0;
        size = 0;
        allowed = true;
    }
    return Result(0, streamName);
}

}

#pragma once
// The CAN instance of the common bus component, and what the two CAN
// components share: baud rates, the classic-CAN clamp, the virtual channel
// warning, the three record types.
#include <chrono>
#include <cstdint>
#include <string>

#include "bus/vt_can_api_wrapper.h"
#include "orda_bus_cmn_component.h"
#include "orda_can_frames.h"
#include "orda_filters.h"
#include "orda_io_elt.h"

using ORDACanBusCmnComponent = ORDABusCmnComponent<VtCanApiWrapper, VtCanApiWrapperSettings, VTSCanChannelInfo>;

namespace ORDACanBus {

// kBd, index 0 to 10.
inline constexpr const char* BaudrateValues = "8000|4000|2000|1000|500|250|125|100|50|20|10";
inline constexpr int Baudrate1MIndex = 3;
// Records per sample of a capture, and messages per transmit call.
inline constexpr int FramesPerSample = 256;

// Event-based capture: a channel that brought at least
// BusyFramesPerRateWindow frames in the last RateWindow (3,000 frames/s) is
// busy, and read once every GatheringWindowUs (the default polling period)
// instead of at each notification.
inline constexpr std::chrono::milliseconds RateWindow{10};
inline constexpr std::uint64_t BusyFramesPerRateWindow = 30;
inline constexpr ORDADelay GatheringWindowUs = 5000;

// bit/s of a baud-rate index; "Unknown baudrate configuration." (Error)
// outside 0-10.
std::uint32_t BaudrateOfIndex(ORDAModule& module, int index);

// Without CAN FD, an arbitration or data rate above 1 MBd becomes 1 MBd,
// with a warning naming the property.
void ClampClassicBaudrates(ORDAModule& module);

// The warning for a channel whose description says "Virtual", given once
// per description rather than at every reconfiguration; `limits` is the
// list of what such a channel does not offer.
void WarnVirtualChannel(ORDAModule& module, std::string& lastWarned, const char* limits);

// data_baudrate takes an enumeration value, or its text, by its selected
// index only, set past the common component's own Set. False for any other
// property, which the caller sets as usual.
bool SetDataBaudrate(ORDAComponent& component, ORDAProperty* property, const ORDAEnumStruct& value);
bool SetDataBaudrate(ORDAComponent& component, ORDAProperty* property, const ORDAStackedString<40>& value);

enum class RecordType { Classic, Fd, Universal };
// The record layout a sample's type names: FD first, then universal, else classic.
RecordType RecordTypeOf(const ORDATypeInfo& type);

// Frames in a sample: its vector size, never beyond its buffer.
inline int FramesIn(ORDAIOElt& sample)
{
    const int n = sample.VectorSize() < sample.BufferSize() ? sample.VectorSize() : sample.BufferSize();
    return n < 0 ? 0 : n;
}

}  // namespace ORDACanBus

/*
 * Helpers for the CAN components: baud rates by enumeration index, a clamp of the arbitration and
 * data rates for classic CAN, a virtual-channel warning given once per description, a
 * data_baudrate setter that takes only the selected index, and the record layout of a sample's
 * type.
 */
#include "orda_can_bus_component.h"

#include "orda_streamed_string.h"

namespace ORDACanBus {

std::uint32_t BaudrateOfIndex(ORDAModule& module, int index)
{
    static constexpr std::uint32_t rates[] = {8000000, 4000000, 2000000, 1000000, 500000, 250000,
                                              125000,  100000,  50000,   20000,   10000};
    // Rates fall with the index: index 0 is 8,000,000 bit/s, index 3 is 1,000,000 and index 10 is
    // 10,000.
    if (index < 0 || index >= static_cast<int>(std::size(rates))) module.Error("Unknown baudrate configuration.", 0);
    return rates[index];
}

void ClampClassicBaudrates(ORDAModule& module)
{
    for (const char* name : {"arbitration_baudrate", "data_baudrate"}) {
        if (!module.HasProperty(name)) continue;
        ORDAProperty* property = module.Property(name);
        ORDAEnumStruct rate = module.GetEnumProperty(name);
        // Indices 0 to 2 (8, 4 and 2 MBd) are the ones above 1 MBd; a negative index means nothing
        // is selected and is left alone.
        if (rate.m_selected < 0 || rate.m_selected >= Baudrate1MIndex) continue;
        ORDAStreamedString text;
        text << "[" << name << "] can't be greater than 1MBds in CAN (non FD) mode. Using 1MBds instead.";
        module.ReportWarning(text.Beginning(), 0);
        rate.m_selected = Baudrate1MIndex;
        module.DirectSet(property, rate);
    }
}

void WarnVirtualChannel(ORDAModule& module, std::string& lastWarned, const char* limits)
{
    const std::string description =
        module.HasProperty("channel_description") ? module.GetStringProperty("channel_description").Beginning() : "";
    // Clearing the remembered description when the channel is not virtual lets a later return to
    // the same virtual channel warn again.
    if (description.find("Virtual") == std::string::npos) {
        lastWarned.clear();
        return;
    }
    if (description == lastWarned) return;
    lastWarned = description;
    ORDAStreamedString text;
    text << "Selected channel [" << description.c_str() << "] is virtual. " << limits;
    module.ReportWarning(text.Beginning(), 0);
}

namespace {
bool IsDataBaudrate(ORDAProperty* property)
{
    return std::strcmp(property->ShortName().Beginning(), "data_baudrate") == 0;
}
}

bool SetDataBaudrate(ORDAComponent& component, ORDAProperty* property, const ORDAEnumStruct& value)
{
    if (!IsDataBaudrate(property)) return false;
    ORDAEnumStruct current = component.GetEnumProperty(property->ShortName().Beginning());
    // The current enumeration's value list is kept, and only an in-range index replaces its
    // selection; an out-of-range index sets the current value unchanged. The qualified call goes
    // straight to ORDAComponent's Set, bypassing any override.
    if (value.m_selected >= 0 && value.m_selected < current.Count()) current.m_selected = value.m_selected;
    component.ORDAComponent::Set(property, current);
    return true;
}

bool SetDataBaudrate(ORDAComponent& component, ORDAProperty* property, const ORDAStackedString<40>& value)
{
    if (!IsDataBaudrate(property) || !ORDAEnumStruct::IsEnumString(value.Beginning())) return false;
    ORDAEnumStruct parsed;
    parsed.FromString(value.Beginning(), false);
    return SetDataBaudrate(component, property, parsed);
}

RecordType RecordTypeOf(const ORDATypeInfo& type)
{
    if (ORDA::FilterCANFDFrame.Match(type)) return RecordType::Fd;
    if (ORDA::FilterCANUniFrame.Match(type)) return RecordType::Universal;
    return RecordType::Classic;
}

}  // namespace ORDACanBus

#pragma once
// The Ethernet instance of the common bus component, and what the two
// Ethernet components share: the limits of the frames they carry and the
// recognition of the last piece of a fragmented datagram or segmented
// SOME/IP message, which their summaries count.
#include <cstdint>

#include "bus/vt_eth_api_wrapper.h"
#include "orda_bus_cmn_component.h"
#include "orda_pcap_data.h"

using ORDAEthBusCmnComponent = ORDABusCmnComponent<VtEthApiWrapper, VtEthApiWrapperSettings, VTSEthInterfaceInfo>;

namespace ORDAEthBus {

// PCAP link type of Ethernet, the only one the components carry.
inline constexpr std::int32_t LinkTypeEthernet = 1;
// The largest wire length an inject component transmits.
inline constexpr std::uint32_t MaxFrameLength = 1526;
// A receive buffer the interface reports no size for gets this many bytes.
inline constexpr std::uint32_t MinReceiveBufferSize = 256 * 1024;

// Enumeration texts.
inline constexpr const char* ProtocolTypeValues = "Generic|UDP|SOME/IP TP";

// The libPretrax protocol type of a protocol_type index (Generic by default).
std::uint8_t ProtocolTypeOfIndex(int index);

// A packet's time in µs.
inline std::int64_t PacketMicroseconds(const ORDApcap_packet_header_t& h)
{
    const unsigned __int128 us = static_cast<unsigned __int128>(h.ts_seconds) * 1000000u + h.ts_microseconds;
    return us > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(us);
}

// What a packet is for reassembly.
struct PacketKind {
    bool ipv4Fragment = false;      // a fragment of an IPv4 datagram
    bool lastIpv4Fragment = false;  // ... its last one (offset > 0, no more fragments)
    bool someIpTpSegment = false;   // a segment of a SOME/IP-TP message (in an unfragmented UDP datagram)
    bool lastSomeIpTpSegment = false;
};
// Reads the Ethernet, VLAN, IPv4, UDP and SOME/IP headers of the bytes a
// packet holds; anything it cannot read is a plain packet.
PacketKind KindOf(const std::uint8_t* data, std::uint32_t caplen);

}  // namespace ORDAEthBus

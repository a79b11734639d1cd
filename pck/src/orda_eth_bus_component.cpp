/*
 * Maps a protocol index to a packet type code, and classifies a captured Ethernet frame as an IPv4
 * fragment or a SOME/IP-TP segment. Big-endian header fields are read only after checks against
 * the captured length.
 */
#include "orda_eth_bus_component.h"

#include "pretrax.h"

namespace ORDAEthBus {

std::uint8_t ProtocolTypeOfIndex(int index)
{
    switch (index) {
    case 1: return PRETRAX_UDP;
    case 2: return PRETRAX_SOMEIP;
    default: return PRETRAX_GENERIC;
    }
}

namespace {
std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
}

PacketKind KindOf(const std::uint8_t* data, std::uint32_t caplen)
{
    PacketKind kind;
    // A frame that is too short, or that fails any later check, returns the kind as
    // default-constructed.
    if (!data || caplen < 14) return kind;
    std::uint32_t at = 12;
    std::uint16_t etherType = Be16(data + at);
    // Up to two VLAN tags.
    for (int tags = 0; tags < 2 && (etherType == 0x8100 || etherType == 0x88A8); ++tags) {
        at += 4;
        if (caplen < at + 2) return kind;
        etherType = Be16(data + at);
    }
    at += 2;
    if (etherType != 0x0800 || caplen < at + 20) return kind;
    const std::uint8_t* ip = data + at;
    const std::uint32_t ihl = (ip[0] & 0x0F) * 4u;
    if ((ip[0] >> 4) != 4 || ihl < 20 || caplen < at + ihl) return kind;
    const std::uint16_t flagsOffset = Be16(ip + 6);
    const bool more = (flagsOffset & 0x2000) != 0;
    const std::uint16_t offset = flagsOffset & 0x1FFF;
    // A fragment is last when the more-fragments flag is clear, so the first fragment and the
    // middle ones are not last.
    if (more || offset != 0) {
        kind.ipv4Fragment = true;
        kind.lastIpv4Fragment = !more;
        return kind;
    }
    if (ip[9] != 17) return kind;
    at += ihl;
    // UDP header, then the SOME/IP header (16 bytes) and the TP header (4).
    if (caplen < at + 8 + 20) return kind;
    const std::uint8_t* someIp = data + at + 8;
    // One SOME/IP message filling the datagram.
    const std::uint32_t udpLength = Be16(data + at + 4);
    const std::uint32_t someIpLength = static_cast<std::uint32_t>(Be16(someIp + 4)) << 16 | Be16(someIp + 6);
    // The SOME/IP length counts from the byte after that field, so it equals the UDP length minus
    // 8 for the UDP header and 8 for the message ID and length fields. Bit 0x20 of the message
    // type marks a TP message.
    if ((someIp[14] & 0x20) == 0 || udpLength < 16 || someIpLength != udpLength - 16) return kind;
    const std::uint32_t tp = static_cast<std::uint32_t>(Be16(someIp + 16)) << 16 | Be16(someIp + 18);
    kind.someIpTpSegment = true;
    // A message carried in a single segment, with offset 0, is not taken as a last segment.
    kind.lastSomeIpTpSegment = (tp & 1) == 0 && (tp >> 4) != 0;
    return kind;
}

}  // namespace ORDAEthBus

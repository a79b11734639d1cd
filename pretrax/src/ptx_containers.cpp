/*
 * Reads replay records, each a BaseBusApiHeader of kHeaderSize bytes followed by the frame.
 * BaseContainer keeps the header and a pointer to the frame, either in the caller's memory or,
 * when copy is set, in its own vector. In the first case the record must outlive the container.
 * EthernetContainer adds the parsed Ethernet header and a FrameView that locates the IP and
 * transport headers; its getters throw runtime_error where the frame lacks the layer asked for.
 * ReadDataFrom picks the container by channel type. One SOME/IP parser serves both
 * ReadSOMEIPMessages, which throws, and FrameView::ScanSOMEIPMessages, which returns a status.
 */
#include "ptx_containers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ptx {

namespace {
const char* const kNotIpv4 = "Container does not contain a valid IPv4 frame";
const char* const kNotIpv6 = "Container does not contain a valid IPv6 frame";
const char* const kNotIp = "Container does not contain a valid IP frame";
const char* const kNotIpPacket = "Not a IP packet";
const char* const kNotUdp = "Container does not contain a UDP frame";
const char* const kNotUdpTcp = "Container does not contain a UDP or TCP frame";
const char* const kBadSomeIp = "Container does not valid SOME/IP data";

// The fewest bytes that can still hold another SOME/IP message header.
constexpr uint64_t kSomeIpWireHeader = 16;
}  // namespace

// ---------------------------------------------------------------------------
namespace {
// The message at `p` of the `n` bytes at `data`; false where it is not valid
// SOME/IP data. `payloadAt` is relative to `data`.
bool ParseSomeIp(const uint8_t* data, uint64_t p, uint64_t n, SOMEIPHeader& h, uint64_t& payloadAt,
                 uint64_t& payloadLength)
{
    // All 16 header bytes are read before any bounds check, so the caller must make sure at least
    // 16 bytes remain at p; both callers check this before each call.
    const uint8_t* w = data + p;
    h.serviceId = ReadBe16(w);
    h.methodId = ReadBe16(w + 2);
    h.isEvent = (h.methodId & 0x8000) != 0;
    h.length = ReadBe32(w + 4);
    h.clientId = ReadBe16(w + 8);
    h.sessionId = ReadBe16(w + 10);
    h.protocolVersion = w[12];
    h.interfaceVersion = w[13];
    h.messageType = w[14];
    h.returnCode = w[15];
    // The length counts from byte 8. Example: length 8 ends the message at p + 16 with an empty
    // payload. A TP segment needs at least 12, and its payload then starts at p + 20.
    const uint64_t end = p + 8 + uint64_t(h.length);
    const bool tp = (h.messageType & kSomeIpTpFlag) != 0;
    // The length covers the eight bytes after it, plus the TP word for segments.
    const uint64_t minLength = tp ? 12 : 8;
    // Also refused: a protocol version other than 1, an interface version other than 1 or 2, and a
    // message running past n.
    if (h.protocolVersion != 1 || (h.interfaceVersion != 1 && h.interfaceVersion != 2) || end > n ||
        h.length < minLength)
        return false;
    if (tp) {
        const uint32_t word = ReadBe32(w + 16);
        // The upper 28 bits of the TP word give the offset, and the low 4 bits the flags.
        h.tpOffset = word >> 4;
        h.tpFlags = uint8_t(word & 0x0F);
        payloadAt = p + 20;
        payloadLength = h.length - 12;
    } else {
        h.tpOffset = 0;
        h.tpFlags = 0;
        payloadAt = p + 16;
        payloadLength = h.length - 8;
    }
    return true;
}
}  // namespace

std::vector<SOMEIPMessage> SOMEIPMessage::ReadSOMEIPMessages(const uint8_t* data, uint64_t n, uint64_t timestamp)
{
    std::vector<SOMEIPMessage> messages;
    // Fewer than 16 bytes give an empty vector, not an exception.
    if (n < kSomeIpWireHeader) return messages;
    for (uint64_t p = 0;;) {
        SOMEIPMessage m;
        m.timestamp = timestamp;
        uint64_t at = 0, length = 0;
        // The first invalid message throws, and the messages already parsed are lost with it.
        if (!ParseSomeIp(data, p, n, m.header, at, length)) throw std::runtime_error(kBadSomeIp);
        m.payload.assign(data + at, data + at + length);
        messages.push_back(std::move(m));
        p += 8 + uint64_t(m.header.length);
        // As ParseSomeIp ensured end <= n, p never exceeds n here; fewer than 16 trailing bytes
        // end the walk and are ignored.
        if (n - p < kSomeIpWireHeader) return messages;
    }
}

// ---------------------------------------------------------------------------
BaseContainer::BaseContainer(const void* record, bool copy)
{
    const auto* bytes = static_cast<const uint8_t*>(record);
    // The record must hold at least kHeaderSize bytes.
    std::memcpy(&m_header, bytes, kHeaderSize);
    m_frame = bytes + kHeaderSize;
    if (copy) {
        m_ownsData = true;
        m_data.assign(m_frame, m_frame + m_header.rawDataLength);
        // Room for the longest tagged header, so that payload pointers of a
        // short frame still point into the copy.
        if (m_data.size() < kMaxTaggedHeader) m_data.resize(kMaxTaggedHeader, 0);
        m_frame = m_data.data();
    }
}

// An owning copy points m_frame into its own vector; a default copy would leave it pointing into
// the source's vector.
BaseContainer::BaseContainer(const BaseContainer& other)
    : m_header(other.m_header),
      m_ownsData(other.m_ownsData),
      m_data(other.m_data),
      m_frame(other.m_ownsData ? m_data.data() : other.m_frame)
{
}

std::unique_ptr<BaseContainer> BaseContainer::ReadDataFrom(const void* record, ChannelType type, bool copy)
{
    switch (type) {
    case ChannelType::Plain: return std::unique_ptr<BaseContainer>(new BaseContainer(record, copy));
    case ChannelType::Ethernet: return std::make_unique<EthernetContainer>(record, copy);
    case ChannelType::SomeIp: return std::make_unique<SOMEIPContainer>(record, copy);
    // An unknown channel type gives a null pointer, not an exception.
    default: return nullptr;
    }
}

std::pair<uint32_t, uint32_t> BaseContainer::GetMaximumSize(ChannelType type)
{
    switch (type) {
    case ChannelType::Ethernet: return {9100, 0};
    case ChannelType::SomeIp: return {69, 1};
    // Types with no maximum given here get {0, 0}.
    default: return {0, 0};
    }
}

uint64_t BaseContainer::GetPayloadLength() const { return m_header.rawDataLength; }
const uint8_t* BaseContainer::GetPayload() const { return m_frame; }
bool BaseContainer::IsValid() const { return true; }

uint8_t* BaseContainer::CopyDataTo(uint8_t* out) const
{
    // Returns the position just past the copied bytes; with a length of 0 nothing is written.
    if (m_header.rawDataLength) std::memcpy(out, m_frame, m_header.rawDataLength);
    return out + m_header.rawDataLength;
}

uint8_t* BaseContainer::CopyReplayDataTo(uint8_t* out) const
{
    BaseBusApiHeader h = m_header;
    // An end-of-stream record is written at its fixed size, with writtenBytes set to that size
    // minus 8 and everything after the header zeroed.
    if (IsEndOfStream()) {
        h.writtenBytes = kEndOfStreamRecordSize - 8;
        std::memcpy(out, &h, kHeaderSize);
        std::memset(out + kHeaderSize, 0, kEndOfStreamRecordSize - kHeaderSize);
        return out + kEndOfStreamRecordSize;
    }
    std::memcpy(out, &h, kHeaderSize);
    uint8_t* end = CopyDataTo(out + kHeaderSize);
    const uint64_t length = RecordLength(h);
    // The padding of a record with a usable frame is skipped, as the caller's
    // buffer had it; a record too short for a frame is written whole.
    if (h.rawDataLength <= kEthHeaderSize) std::memset(end, 0, length - kHeaderSize - h.rawDataLength);
    return out + length;
}

// ---------------------------------------------------------------------------
EthernetContainer::EthernetContainer(const void* record, bool copy) : BaseContainer(record, copy)
{
    if (!IsEndOfStream()) {
        // Zero-filled, so a frame shorter than 14 bytes gives zero addresses and etherType for the
        // missing bytes. An end-of-stream record leaves m_eth as it was initialised.
        uint8_t raw[kEthHeaderSize] = {};
        const uint64_t n = std::min<uint64_t>(kEthHeaderSize, m_header.rawDataLength);
        if (n) std::memcpy(raw, m_frame, n);
        std::memcpy(m_eth.destination, raw, 6);
        std::memcpy(m_eth.source, raw + 6, 6);
        m_eth.etherType = ReadBe16(raw + 12);
    }
    CheckPayloadStart();
}

EthernetContainer::EthernetContainer(const BaseBusApiHeader& endOfStream) : BaseContainer(endOfStream)
{
    CheckPayloadStart();
}

// The view is rebuilt because m_frame may now point into this object's own copy.
EthernetContainer::EthernetContainer(const EthernetContainer& other) : BaseContainer(other), m_eth(other.m_eth)
{
    CheckPayloadStart();
}

void EthernetContainer::CheckPayloadStart()
{
    m_view = FrameView(m_frame, m_header.rawDataLength, m_header.frameType, m_eth.etherType);
}

uint64_t EthernetContainer::GetPayloadLength() const
{
    // A frame no longer than the Ethernet header has no payload.
    return m_header.rawDataLength <= kEthHeaderSize ? 0 : m_header.rawDataLength - kEthHeaderSize;
}

const uint8_t* EthernetContainer::GetPayload() const { return m_frame + kEthHeaderSize; }

uint8_t* EthernetContainer::CopyReplayDataTo(uint8_t* out) const
{
    if (IsEndOfStream() || m_header.rawDataLength <= kEthHeaderSize) return BaseContainer::CopyReplayDataTo(out);
    // The Ethernet header is written from the parsed fields rather than from the frame, and the
    // returned position comes from RecordLength.
    std::memcpy(out, &m_header, kHeaderSize);
    uint8_t* f = out + kHeaderSize;
    std::memcpy(f, m_eth.destination, 6);
    std::memcpy(f + 6, m_eth.source, 6);
    WriteBe16(f + 12, m_eth.etherType);
    std::memcpy(f + kEthHeaderSize, GetPayload(), GetPayloadLength());
    return out + RecordLength(m_header);
}

const uint8_t* EthernetContainer::GetEthernetPayload(bool afterTags) const
{
    return afterTags ? m_view.Payload() : m_frame + kEthHeaderSize;
}

uint64_t EthernetContainer::GetEthernetPayloadLength(bool afterTags) const
{
    return afterTags ? m_view.PayloadLength() : m_eth.etherType;
}

uint8_t EthernetContainer::GetIhl() const
{
    // The IPv4 and IPv6 getters throw unless the view found that IP version; the addresses sit at
    // bytes 12 and 16 of the IPv4 header and at 8 and 24 of the IPv6 header.
    if (!m_view.IsIpv4()) throw std::runtime_error(kNotIpv4);
    return GetEthernetPayload(true)[0] & 0x0F;
}

std::array<uint8_t, 4> EthernetContainer::GetSrcIpv4() const
{
    if (!m_view.IsIpv4()) throw std::runtime_error(kNotIpv4);
    std::array<uint8_t, 4> a;
    std::memcpy(a.data(), GetEthernetPayload(true) + 12, 4);
    return a;
}

std::array<uint8_t, 4> EthernetContainer::GetDstIpv4() const
{
    if (!m_view.IsIpv4()) throw std::runtime_error(kNotIpv4);
    std::array<uint8_t, 4> a;
    std::memcpy(a.data(), GetEthernetPayload(true) + 16, 4);
    return a;
}

std::array<uint8_t, 16> EthernetContainer::GetSrcIpv6() const
{
    if (!m_view.IsIpv6()) throw std::runtime_error(kNotIpv6);
    std::array<uint8_t, 16> a;
    std::memcpy(a.data(), GetEthernetPayload(true) + 8, 16);
    return a;
}

std::array<uint8_t, 16> EthernetContainer::GetDstIpv6() const
{
    if (!m_view.IsIpv6()) throw std::runtime_error(kNotIpv6);
    std::array<uint8_t, 16> a;
    std::memcpy(a.data(), GetEthernetPayload(true) + 24, 16);
    return a;
}

uint16_t EthernetContainer::GetIPIdentificationId() const { return m_view.IPIdentification(); }
uint32_t EthernetContainer::GetIPOffset() const { return m_view.IPOffset(); }
bool EthernetContainer::IsIPFragmented() const { return m_view.IsIPFragmented(); }
bool EthernetContainer::IsDF() const { return m_view.IsDF(); }
bool EthernetContainer::IsMF() const { return m_view.IsMF(); }

uint64_t EthernetContainer::IpHeaderLength() const
{
    uint64_t hl = 0;
    if (!TryIpHeaderLength(hl)) throw std::runtime_error(kNotIpPacket);
    return hl;
}

uint64_t EthernetContainer::AhLength() const
{
    // GetProtocol(false) looks at the header directly after IP, so the length is 0 when that
    // header is not AH.
    if (GetProtocol(false) != kProtocolAh) return 0;
    uint64_t length = 0;
    if (!m_view.TryAhLength(length)) throw std::runtime_error(kNotIpPacket);
    return length;
}

uint64_t EthernetContainer::GetIPv4FragmentLength() const
{
    if (!m_view.IsIpv4()) throw std::runtime_error(kNotIpv4);
    uint64_t length = 0;
    if (!TryIPv4FragmentLength(length)) throw std::runtime_error(kNotIpPacket);
    return length;
}

uint8_t EthernetContainer::GetProtocol(bool skipAH) const
{
    if (!m_view.IsIpv4() && !m_view.IsIpv6()) throw std::runtime_error(kNotIp);
    uint8_t protocol = 0;
    if (!TryProtocol(skipAH, protocol)) {
        // Only the authentication header can be cut short here.
        IpHeaderLength();
        throw std::runtime_error(kNotIp);
    }
    return protocol;
}

uint8_t EthernetContainer::GetL4Protocol(bool skipAH) const
{
    const uint8_t p = GetProtocol(skipAH);
    return p == kProtocolTcp || p == kProtocolUdp ? p : 0;
}

const uint8_t* EthernetContainer::GetIPPayloadStart(bool skipAH) const
{
    uint64_t at = IpHeaderLength();
    if (skipAH) at += AhLength();
    // Throws when the IP header, with the AH if it is skipped, runs past the Ethernet payload.
    if (at > m_view.PayloadLength()) throw std::runtime_error(kNotIpPacket);
    return GetEthernetPayload(true) + at;
}

uint64_t EthernetContainer::GetIPPayloadLength(bool skipAH) const
{
    const uint64_t hl = IpHeaderLength();
    uint64_t length = m_view.PayloadLength() - hl;
    // For IPv6, the length field in the header caps the length, so trailing bytes in the frame are
    // not counted.
    if (m_view.IsIpv6()) length = std::min<uint64_t>(ReadBe16(GetEthernetPayload(true) + 4), length);
    if (skipAH) {
        const uint64_t ah = AhLength();
        if (ah > length) throw std::runtime_error(kNotIpPacket);
        length -= ah;
    }
    return length;
}

uint64_t EthernetContainer::TransportOffset(uint8_t need, const char* error) const
{
    // A later piece of a fragmented datagram carries no transport header.
    if (m_view.IPOffset() != 0) throw std::runtime_error(error);
    const uint64_t at = IpHeaderLength() + AhLength();
    // Throws when the transport header bytes needed do not fit in the payload.
    if (at + need > m_view.PayloadLength()) throw std::runtime_error(error);
    return at;
}

uint16_t EthernetContainer::GetUdpLength() const
{
    if (GetProtocol(true) != kProtocolUdp) throw std::runtime_error(kNotUdp);
    return ReadBe16(GetEthernetPayload(true) + TransportOffset(8, kNotUdp) + 4);
}

const uint8_t* EthernetContainer::GetUdpPayload() const
{
    if (GetProtocol(true) != kProtocolUdp) throw std::runtime_error(kNotUdp);
    return GetEthernetPayload(true) + TransportOffset(8, kNotUdp) + 8;
}

uint16_t EthernetContainer::GetSrcPort() const
{
    if (GetL4Protocol(true) == 0) throw std::runtime_error(kNotUdpTcp);
    return ReadBe16(GetEthernetPayload(true) + TransportOffset(4, kNotUdpTcp));
}

uint16_t EthernetContainer::GetDstPort() const
{
    if (GetL4Protocol(true) == 0) throw std::runtime_error(kNotUdpTcp);
    return ReadBe16(GetEthernetPayload(true) + TransportOffset(4, kNotUdpTcp) + 2);
}

std::vector<SOMEIPMessage> EthernetContainer::GetSOMEIPMessages() const
{
    if (m_view.IsIPFragmented()) throw std::runtime_error(kNotUdp);
    const uint16_t udpLength = GetUdpLength();
    // A UDP length of 8 or less leaves no room for any payload, so no messages are returned.
    if (udpLength < 9) return {};
    const uint64_t at = TransportOffset(8, kNotUdp) + 8;
    // The length field may claim more than the frame carries.
    const uint64_t n = std::min<uint64_t>(udpLength - 8, m_view.PayloadLength() - at);
    return SOMEIPMessage::ReadSOMEIPMessages(GetEthernetPayload(true) + at, n, GetTimestamp());
}

// Walks the messages as ReadSOMEIPMessages does, but returns a status instead of throwing. Only
// the first message's header and payload position are kept, and payloadAt is counted from the
// start of the frame through m_payloadOffset.
SomeIpScan FrameView::ScanSOMEIPMessages(SOMEIPHeader& first, uint64_t& payloadAt, uint64_t& payloadLength) const
{
    uint8_t protocol = 0;
    uint64_t at = 0;
    if (IsIPFragmented() || !TryProtocol(true, protocol) || protocol != kProtocolUdp || !TryTransportOffset(8, at))
        return SomeIpScan::Invalid;
    const uint8_t* udp = Payload() + at;
    const uint16_t udpLength = ReadBe16(udp + 4);
    if (udpLength < 9) return SomeIpScan::Empty;
    const uint64_t n = std::min<uint64_t>(udpLength - 8, m_payloadLength - at - 8);
    if (n < kSomeIpWireHeader) return SomeIpScan::Empty;
    SOMEIPHeader h{};
    for (uint64_t p = 0;;) {
        uint64_t messageAt = 0, messageLength = 0;
        // Only the first message is parsed into first; the others go into the scratch header.
        if (!ParseSomeIp(udp + 8, p, n, p == 0 ? first : h, messageAt, messageLength)) return SomeIpScan::Invalid;
        if (p == 0) {
            payloadAt = m_payloadOffset + at + 8 + messageAt;
            payloadLength = messageLength;
        }
        p += 8 + uint64_t((p == 0 ? first : h).length);
        if (n - p < kSomeIpWireHeader) return SomeIpScan::Found;
    }
}

// ---------------------------------------------------------------------------
SOMEIPContainer::SOMEIPContainer(const void* record, bool copy) : BaseContainer(record, copy)
{
    // At most sizeof m_someip bytes are copied; with a shorter frame, the rest of m_someip keeps
    // its initial value.
    const uint64_t n = std::min<uint64_t>(sizeof m_someip, m_header.rawDataLength);
    if (n) std::memcpy(&m_someip, m_frame, n);
}

}  // namespace ptx

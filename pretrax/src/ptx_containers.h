// Frame containers: one replay record each, with the Ethernet, IP, UDP and
// SOME/IP views the reassembly needs. Every accessor stays inside the frame
// bytes the record declares, whatever the bytes say.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "ptx_record.h"

namespace ptx {

constexpr size_t kMaxTaggedHeader = 22;  // Ethernet header with a QinQ pair

enum class ChannelType : uint8_t { Plain = 0, Ethernet = 3, Can = 6, SomeIp = 8 };

#pragma pack(push, 1)
struct EthernetHeader {
    uint8_t destination[6];
    uint8_t source[6];
    uint16_t etherType;  // host order
};
static_assert(sizeof(EthernetHeader) == 14);

struct SOMEIPHeader {
    uint16_t serviceId;
    bool isEvent;
    uint16_t methodId;
    uint32_t length;
    uint16_t clientId;
    uint16_t sessionId;
    uint8_t protocolVersion;
    uint8_t interfaceVersion;
    uint8_t messageType;
    uint8_t returnCode;
    uint32_t tpOffset;  // in units of 16 bytes
    uint8_t tpFlags;
};
#pragma pack(pop)
static_assert(sizeof(SOMEIPHeader) == 22);
static_assert(offsetof(SOMEIPHeader, isEvent) == 2);
static_assert(offsetof(SOMEIPHeader, methodId) == 3);
static_assert(offsetof(SOMEIPHeader, length) == 5);
static_assert(offsetof(SOMEIPHeader, clientId) == 9);
static_assert(offsetof(SOMEIPHeader, sessionId) == 11);
static_assert(offsetof(SOMEIPHeader, protocolVersion) == 13);
static_assert(offsetof(SOMEIPHeader, interfaceVersion) == 14);
static_assert(offsetof(SOMEIPHeader, messageType) == 15);
static_assert(offsetof(SOMEIPHeader, returnCode) == 16);
static_assert(offsetof(SOMEIPHeader, tpOffset) == 17);
static_assert(offsetof(SOMEIPHeader, tpFlags) == 21);

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;
constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint16_t kEtherTypeQinQ = 0x88A8;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
constexpr uint8_t kProtocolAh = 0x33;
constexpr uint8_t kSomeIpTpFlag = 0x20;
constexpr uint64_t kIpv4MinHeader = 20;
constexpr uint64_t kIpv6Header = 40;

struct SOMEIPMessage {
    SOMEIPHeader header{};
    std::vector<uint8_t> payload;
    uint64_t timestamp = 0;

    // Throws std::runtime_error("Container does not valid SOME/IP data").
    static std::vector<SOMEIPMessage> ReadSOMEIPMessages(const uint8_t* data, uint64_t n, uint64_t timestamp);
};

// What GetSOMEIPMessages would do with a frame: raise, yield nothing, or
// yield at least one message. A piece of a fragmented IPv4 datagram holds
// no whole UDP payload: it raises.
enum class SomeIpScan { Invalid, Empty, Found };

// Where the parts of one Ethernet frame lie, read in place: the payload
// after the tags and without the FCS, and the IP fields the reassembly looks
// at. Every accessor stays inside the `length` frame bytes, whatever they
// say; the Try forms give false where the container's accessors raise.
class FrameView {
public:
    FrameView() = default;
    // `etherType` is the outer one, as EtherTypeOf reads it.
    FrameView(const uint8_t* frame, uint64_t length, uint32_t frameType, uint16_t etherType)
        : m_frame(frame), m_innerEtherType(etherType)
    {
        int64_t payload = 0;
        if (length != 0) {
            payload = int64_t(length) - 14;
            if (frameType != kFrameTypeNoFcs && payload != 0) payload = int64_t(length) - 18;
        }
        if (etherType == kEtherTypeVlan) {
            m_innerEtherType = length >= 18 ? ReadBe16(frame + 16) : 0;
            m_payloadOffset = 18;
            payload -= 4;
        } else if (etherType == kEtherTypeQinQ) {
            m_innerEtherType = length >= 22 ? ReadBe16(frame + 20) : 0;
            m_payloadOffset = 22;
            payload -= 8;
        }
        if (payload < 0) payload = 0;
        const uint64_t room = length > m_payloadOffset ? length - m_payloadOffset : 0;
        m_payloadLength = std::min(uint64_t(payload), room);
    }
    // The EtherType field, with the bytes a short frame lacks read as zero.
    static uint16_t EtherTypeOf(const uint8_t* frame, uint64_t length)
    {
        if (length >= kEthHeaderSize) return ReadBe16(frame + 12);
        return length == kEthHeaderSize - 1 ? uint16_t(frame[12] << 8) : 0;
    }

    // Whether the frame is surely no IPv4 fragment, told from its first
    // bytes alone: an untagged frame long enough for an IPv4 header that is
    // not IPv4 or has neither offset nor more-fragments flag. False leaves it
    // to IsIPFragmented.
    static bool SurelyNoIPv4Fragment(const uint8_t* frame, uint64_t length)
    {
        if (length < kEthHeaderSize + kIpv4MinHeader) return false;
        const uint16_t etherType = ReadBe16(frame + 12);
        if (etherType == kEtherTypeVlan || etherType == kEtherTypeQinQ) return false;
        return etherType != kEtherTypeIpv4 || (ReadBe16(frame + kEthHeaderSize + 6) & 0x3FFF) == 0;
    }

    uint16_t InnerEtherType() const { return m_innerEtherType; }
    uint64_t PayloadOffset() const { return m_payloadOffset; }
    uint64_t PayloadLength() const { return m_payloadLength; }
    const uint8_t* Payload() const { return m_frame + m_payloadOffset; }

    bool IsIpv4() const { return m_innerEtherType == kEtherTypeIpv4 && m_payloadLength >= kIpv4MinHeader; }
    bool IsIpv6() const { return m_innerEtherType == kEtherTypeIpv6 && m_payloadLength >= kIpv6Header; }
    uint16_t IPIdentification() const { return IsIpv4() ? ReadBe16(Payload() + 4) : 0; }
    uint32_t IPOffset() const { return IsIpv4() ? uint32_t(ReadBe16(Payload() + 6) & 0x1FFF) * 8 : 0; }
    bool IsIPFragmented() const { return IsIpv4() && (ReadBe16(Payload() + 6) & 0x3FFF) != 0; }
    bool IsDF() const { return IsIpv4() && (Payload()[6] & 0x40); }
    bool IsMF() const { return IsIpv4() && (Payload()[6] & 0x20); }
    // IPv4 only.
    std::array<uint8_t, 4> DstIpv4() const
    {
        std::array<uint8_t, 4> a;
        std::memcpy(a.data(), Payload() + 16, 4);
        return a;
    }

    bool TryIpHeaderLength(uint64_t& length) const
    {
        if (IsIpv4()) {
            length = uint64_t(Payload()[0] & 0x0F) * 4;
            return length <= m_payloadLength;
        }
        length = kIpv6Header;
        return IsIpv6();
    }
    bool TryProtocol(bool skipAH, uint8_t& protocol) const
    {
        const uint8_t* ip = Payload();
        if (IsIpv4()) protocol = ip[9];
        else if (IsIpv6()) protocol = ip[6];
        else return false;
        if (protocol == kProtocolAh && skipAH) {
            uint64_t at = 0;
            if (!TryIpHeaderLength(at) || at + 2 > m_payloadLength) return false;
            protocol = ip[at];
        }
        return true;
    }
    // The authentication header's length, 0 without one.
    bool TryAhLength(uint64_t& length) const
    {
        length = 0;
        uint8_t protocol = 0;
        if (!TryProtocol(false, protocol)) return false;
        if (protocol != kProtocolAh) return true;
        uint64_t at = 0;
        if (!TryIpHeaderLength(at) || at + 2 > m_payloadLength) return false;
        length = uint64_t(Payload()[at + 1]) * 4 + 8;
        return true;
    }
    // Where the transport header starts in the payload, if `need` bytes of
    // it are there (a later piece of a fragmented datagram has none).
    bool TryTransportOffset(uint8_t need, uint64_t& at) const
    {
        if (IPOffset() != 0) return false;
        uint64_t hl = 0, ah = 0;
        if (!TryIpHeaderLength(hl) || !TryAhLength(ah)) return false;
        at = hl + ah;
        return at + need <= m_payloadLength;
    }
    // The IPv4 total length minus the header when it fits the frame, else
    // what the frame carries: the span of the datagram this fragment covers.
    bool TryIPv4FragmentLength(uint64_t& length) const
    {
        uint64_t hl = 0;
        if (!IsIpv4() || !TryIpHeaderLength(hl)) return false;
        const uint64_t carried = m_payloadLength - hl;
        const uint64_t total = ReadBe16(Payload() + 2);
        length = total >= hl && total - hl <= carried ? total - hl : carried;
        return true;
    }
    // The first message's header, and its payload as offset from the frame
    // start and length.
    SomeIpScan ScanSOMEIPMessages(SOMEIPHeader& first, uint64_t& payloadAt, uint64_t& payloadLength) const;

private:
    const uint8_t* m_frame = nullptr;
    uint16_t m_innerEtherType = 0;
    uint64_t m_payloadOffset = kEthHeaderSize;  // from the frame start, after tags
    uint64_t m_payloadLength = 0;               // after tags, without FCS
};

class BaseContainer {
public:
    // `record` must hold the 48-byte header and its raw data length of frame
    // bytes; the caller checks that against its buffer.
    static std::unique_ptr<BaseContainer> ReadDataFrom(const void* record, ChannelType type, bool copy);
    static std::pair<uint32_t, uint32_t> GetMaximumSize(ChannelType type);

    BaseContainer(const BaseContainer& other);
    BaseContainer& operator=(const BaseContainer&) = delete;
    virtual ~BaseContainer() = default;

    virtual uint64_t GetPayloadLength() const;
    // Frame bytes only; returns the end of what was written.
    virtual uint8_t* CopyDataTo(uint8_t* out) const;
    // The record as it goes back to the caller; returns the record's end.
    virtual uint8_t* CopyReplayDataTo(uint8_t* out) const;
    virtual bool IsValid() const;
    virtual const uint8_t* GetPayload() const;

    const BaseBusApiHeader& Header() const { return m_header; }
    uint32_t GetNumOfWrittenBytes() const { return m_header.writtenBytes; }
    uint64_t GetTimestamp() const { return m_header.timestamp; }
    bool IsEndOfStream() const { return m_header.kind == kEndOfStreamKind; }
    void AddFlags(uint32_t flags) { m_header.flags |= flags; }
    // Bytes this record occupies in the output.
    uint64_t GetRecordLength() const { return IsEndOfStream() ? kEndOfStreamRecordSize : RecordLength(m_header); }
    const uint8_t* Frame() const { return m_frame; }
    uint32_t FrameLength() const { return m_header.rawDataLength; }

protected:
    BaseContainer(const void* record, bool copy);
    explicit BaseContainer(const BaseBusApiHeader& header)
        : m_header(header), m_ownsData(true), m_data(kMaxTaggedHeader, 0), m_frame(m_data.data())
    {
    }

    BaseBusApiHeader m_header{};
    bool m_ownsData = false;
    std::vector<uint8_t> m_data;
    const uint8_t* m_frame = nullptr;
};

class EthernetContainer : public BaseContainer {
public:
    EthernetContainer(const void* record, bool copy);
    // An end-of-stream record: only its header is kept, its frame bytes are
    // never looked at.
    explicit EthernetContainer(const BaseBusApiHeader& endOfStream);
    EthernetContainer(const EthernetContainer& other);

    uint64_t GetPayloadLength() const override;
    uint8_t* CopyReplayDataTo(uint8_t* out) const override;
    const uint8_t* GetPayload() const override;

    const EthernetHeader& GetEthernetHeader() const { return m_eth; }
    uint16_t GetEtherType(bool inner) const { return inner ? m_view.InnerEtherType() : m_eth.etherType; }
    const uint8_t* GetEthernetPayload(bool afterTags) const;
    uint64_t GetEthernetPayloadLength(bool afterTags) const;

    uint8_t GetIhl() const;
    std::array<uint8_t, 4> GetSrcIpv4() const;
    std::array<uint8_t, 4> GetDstIpv4() const;
    std::array<uint8_t, 16> GetSrcIpv6() const;
    std::array<uint8_t, 16> GetDstIpv6() const;
    uint16_t GetIPIdentificationId() const;
    uint32_t GetIPOffset() const;
    bool IsIPFragmented() const;
    bool IsDF() const;
    bool IsMF() const;
    // The IPv4 total length minus the header when it fits the frame, else what
    // the frame carries: the span of the datagram this fragment covers.
    uint64_t GetIPv4FragmentLength() const;
    uint8_t GetProtocol(bool skipAH) const;
    uint8_t GetL4Protocol(bool skipAH) const;
    const uint8_t* GetIPPayloadStart(bool skipAH) const;
    uint64_t GetIPPayloadLength(bool skipAH) const;
    uint16_t GetUdpLength() const;
    const uint8_t* GetUdpPayload() const;
    uint16_t GetSrcPort() const;
    uint16_t GetDstPort() const;
    std::vector<SOMEIPMessage> GetSOMEIPMessages() const;

    // Forms of the accessors above for the insertion path: false (or Invalid)
    // where the accessor raises, nothing copied or allocated.
    bool TryIpHeaderLength(uint64_t& length) const { return m_view.TryIpHeaderLength(length); }
    bool TryProtocol(bool skipAH, uint8_t& protocol) const { return m_view.TryProtocol(skipAH, protocol); }
    bool TryIPv4FragmentLength(uint64_t& length) const { return m_view.TryIPv4FragmentLength(length); }
    SomeIpScan ScanSOMEIPMessages(SOMEIPHeader& first, uint64_t& payloadAt, uint64_t& payloadLength) const
    {
        return m_view.ScanSOMEIPMessages(first, payloadAt, payloadLength);
    }
    const FrameView& View() const { return m_view; }

private:
    void CheckPayloadStart();
    uint64_t IpHeaderLength() const;  // throws "Not a IP packet"
    uint64_t AhLength() const;        // 0 unless an authentication header follows
    uint64_t TransportOffset(uint8_t need, const char* error) const;

    EthernetHeader m_eth{};
    FrameView m_view;
};

class SOMEIPContainer : public BaseContainer {
public:
    SOMEIPContainer(const void* record, bool copy);
    const SOMEIPHeader& GetSOMEIPHeader() const { return m_someip; }

private:
    SOMEIPHeader m_someip{};
};

}  // namespace ptx

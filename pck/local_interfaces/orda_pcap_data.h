#pragma once
// PCAP-formatted Ethernet data as it travels between components: a
// descriptor in the sample's buffer pointing to a packet area owned by the
// writing component. Other components of the engine read and write these
// layouts byte for byte. The packet area has no padding, so its headers
// are unaligned: both records are packed and copied with memcpy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#pragma pack(push, 1)
struct ORDApcap_data_t {
    std::uint8_t version;
    std::int32_t link_type;
    std::uint16_t nb_packets;
    std::uint64_t* packet_offsets;
    std::uint16_t packet_header_size;
    std::uint64_t data_size;
    std::uint8_t* data;
    // The writer's own: its Buffer and its offsets list behind this slot.
    std::uint64_t reserved;
    std::uint64_t reserved2;
};

struct ORDApcap_packet_header_t {
    std::uint32_t caplen;
    std::uint32_t len;
    std::uint64_t ts_seconds;
    std::uint64_t ts_microseconds;
};
#pragma pack(pop)

// The conventional in-memory packet header.
struct pkthdr {
    struct {
        std::int64_t tv_sec;
        std::int64_t tv_usec;
    } ts;
    std::uint32_t caplen;
    std::uint32_t len;
};

namespace ORDA {
inline constexpr std::uint8_t PcapDataVersion = 1;
inline constexpr std::uint16_t PcapPacketHeaderSize = 24;
// nb_packets is 16-bit: one descriptor holds at most this many packets.
inline constexpr std::uint16_t PcapMaxPackets = 0xFFFF;
inline constexpr const char* PcapTypeName = "ORDApcap_data_t";
}

static_assert(std::is_trivially_copyable_v<ORDApcap_data_t> && std::is_standard_layout_v<ORDApcap_data_t>);
static_assert(sizeof(ORDApcap_data_t) == 49 && alignof(ORDApcap_data_t) == 1);
static_assert(offsetof(ORDApcap_data_t, version) == 0);
static_assert(offsetof(ORDApcap_data_t, link_type) == 1);
static_assert(offsetof(ORDApcap_data_t, nb_packets) == 5);
static_assert(offsetof(ORDApcap_data_t, packet_offsets) == 7);
static_assert(offsetof(ORDApcap_data_t, packet_header_size) == 15);
static_assert(offsetof(ORDApcap_data_t, data_size) == 17);
static_assert(offsetof(ORDApcap_data_t, data) == 25);
static_assert(offsetof(ORDApcap_data_t, reserved) == 33);
static_assert(offsetof(ORDApcap_data_t, reserved2) == 41);

static_assert(std::is_trivially_copyable_v<ORDApcap_packet_header_t>);
static_assert(sizeof(ORDApcap_packet_header_t) == ORDA::PcapPacketHeaderSize);
static_assert(offsetof(ORDApcap_packet_header_t, caplen) == 0);
static_assert(offsetof(ORDApcap_packet_header_t, len) == 4);
static_assert(offsetof(ORDApcap_packet_header_t, ts_seconds) == 8);
static_assert(offsetof(ORDApcap_packet_header_t, ts_microseconds) == 16);

static_assert(std::is_trivially_copyable_v<pkthdr> && sizeof(pkthdr) == 24);
static_assert(offsetof(pkthdr, ts) == 0 && offsetof(pkthdr, caplen) == 16 && offsetof(pkthdr, len) == 20);

// Where the reader and the writer report what they cannot go on with.
class ORDApcap_class {
public:
    // Components do not return from it (their Error throws).
    virtual void FatalError(const char* message) = 0;

protected:
    ~ORDApcap_class() = default;
};

// Walks the packet area of one descriptor. Whatever the descriptor says,
// nothing outside [data, data + data_size) is read: positions are offsets
// compared against what remains, so no sum can wrap.
class pcap_data_reader {
public:
    pcap_data_reader(ORDApcap_class& user, const ORDApcap_data_t& descriptor);

    // 0 with a packet delivered; 1 at the end, or after a fatal error whose
    // FatalError returned (nothing is delivered after one).
    int get_next_packet(pkthdr& header, const std::uint8_t*& data, const ORDApcap_packet_header_t*& pcapHeader);
    // The next get_next_packet delivers packet `index`, found through
    // packet_offsets: 0, or 1 (position unchanged) without such a packet.
    int seek(std::uint16_t index);

    static const char* const NoRoomForHeaderMessage;
    static const char* const NoRoomForDataMessage;
    // Refusal of a packet header size other than 24.
    static std::string BadHeaderSizeMessage(std::uint16_t size);

private:
    int Fail(const char* message, pkthdr& header, const std::uint8_t*& data,
             const ORDApcap_packet_header_t*& pcapHeader);

    ORDApcap_class* m_user_class;
    ORDApcap_data_t m_pcap_data;
    // Offsets from `data`. The end is `data_size`; the bytes that can be
    // read are those up to the end, none when `data` is null.
    std::uint64_t m_current_data_position = 0;
    std::uint16_t m_current_packet_idx = 0;
    std::uint64_t m_data_end = 0;
    std::uint64_t m_readable_end = 0;
    const std::uint64_t* m_packet_offsets = nullptr;
    bool m_failed = false;
};

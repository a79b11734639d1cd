// The reader on packet areas built by hand: what it delivers, where it
// stops, and that no descriptor makes it read outside its area.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "orda_pcap_data.h"
#include "orda_pcap_filter.h"
#include "pcap_fixture.h"

namespace {

using pcap_test::MakePacket;
using pcap_test::Packet;

// Compared verbatim with what FatalError receives, so any change to the reader's wording must be
// copied here; this one is expected when the bytes left end inside a packet header.
const std::string NoRoomForHeader =
    "Unable to read next PCAP packet in input data. \nData state is inconsistent: a PCAP packet is supposed to exist "
    "but there is not enough space for even the packet header. \nThe component developer should check that the "
    "pcap_data data access objects are used correctly and contact Calvero S.A.S if the problem persists.";
// Expected when the bytes left hold a whole header but fewer bytes than its caplen announces.
const std::string NoRoomForData =
    "Unable to read next PCAP packet in input data. \nData state is inconsistent: a PCAP packet is supposed to exist "
    "but there is not enough space for packet data. \nThe component developer should check that the pcap_data data "
    "access objects are used correctly and contact Calvero S.A.S if the problem persists.";

// Builds the message expected for a descriptor whose packet_header_size is below 24, with that
// size written between the brackets.
std::string BadHeaderSize(int size)
{
    return "Unable to read next PCAP packet in input data. \nThe packet header size of the input data is [" +
           std::to_string(size) +
           "] bytes; a packet header holds at least 24 bytes. \nThe component developer should check that the "
           "pcap_data data access objects are used correctly and contact Calvero S.A.S if the problem persists.";
}

// Carries the message out of FatalError as an exception, so a walk stops at the first failure and
// Read can record it.
struct Fatal {
    std::string message;
};
// Turns every fatal error into a thrown Fatal, which ends the walk inside Read.
class ThrowingUser : public ORDApcap_class {
public:
    void FatalError(const char* message) override { throw Fatal{message}; }
};
// A FatalError that returns: the reader must still deliver nothing more.
class ReturningUser : public ORDApcap_class {
public:
    void FatalError(const char* message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

// The packets laid out as the writer lays them out, one byte into the block
// so that every header is unaligned; headers longer than 24 bytes by
// `extra` bytes (0xEE) when asked.
struct Area {
    // block starts with one spare byte and d.data points just past it, so offsets count from data;
    // e.g. with Three() the second packet starts at 24 + 60 = 84.
    explicit Area(const std::vector<Packet>& packets, std::uint16_t extra = 0) : block(1)
    {
        for (const Packet& p : packets) {
            offsets.push_back(block.size() - 1);
            const auto* h = reinterpret_cast<const std::uint8_t*>(&p.header);
            block.insert(block.end(), h, h + sizeof p.header);
            // The `extra` filler bytes sit between the 24 header bytes and the packet data, so the
            // reader must skip them to find the data.
            block.insert(block.end(), extra, 0xEE);
            block.insert(block.end(), p.bytes.begin(), p.bytes.end());
        }
        d = ORDApcap_data_t{};
        d.version = 1;
        d.link_type = 1;
        d.nb_packets = static_cast<std::uint16_t>(packets.size());
        // An area without packets gets a null offsets table.
        d.packet_offsets = offsets.empty() ? nullptr : offsets.data();
        d.packet_header_size = static_cast<std::uint16_t>(24 + extra);
        // The spare leading byte is not part of the area, so the size leaves it out.
        d.data_size = block.size() - 1;
        d.data = block.data() + 1;
    }
    std::vector<std::uint8_t> block;
    std::vector<std::uint64_t> offsets;
    ORDApcap_data_t d;
};

struct Walk {
    std::vector<Packet> packets;
    std::string fatal;
};

// Calls get_next_packet until it returns nonzero, copying each packet and checking that the
// converted pkthdr matches the raw header and that the data starts packet_header_size bytes after
// it.
Walk Read(ORDApcap_class& user, const ORDApcap_data_t& d)
{
    Walk w;
    pcap_data_reader reader(user, d);
    pkthdr h;
    const std::uint8_t* data = nullptr;
    const ORDApcap_packet_header_t* raw = nullptr;
    try {
        while (reader.get_next_packet(h, data, raw) == 0) {
            Packet p;
            std::memcpy(&p.header, raw, sizeof p.header);
            EXPECT_EQ(h.caplen, p.header.caplen);
            EXPECT_EQ(h.len, p.header.len);
            EXPECT_EQ(static_cast<std::uint64_t>(h.ts.tv_sec), p.header.ts_seconds);
            EXPECT_EQ(static_cast<std::uint64_t>(h.ts.tv_usec), p.header.ts_microseconds);
            EXPECT_EQ(data, reinterpret_cast<const std::uint8_t*>(raw) + d.packet_header_size);
            p.bytes.assign(data, data + h.caplen);
            w.packets.push_back(std::move(p));
        }
        // At a normal end the reader is expected to clear its outputs: data null, caplen and
        // seconds zero.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(h.caplen, 0u);
        EXPECT_EQ(h.ts.tv_sec, 0);
    } catch (const Fatal& f) {
        w.fatal = f.message;
        // A failed read must also clear its outputs before the error leaves the reader.
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(h.caplen, 0u);
        EXPECT_EQ(h.len, 0u);
        // Nothing is delivered after a failure.
        EXPECT_EQ(reader.get_next_packet(h, data, raw), 1);
    }
    return w;
}

const std::vector<Packet>& Three()
{
    // Packets of 60, 1514 and 0 bytes with 24-byte headers sit at offsets 0, 84 and 1622; the area
    // holds 1646 bytes.
    static const std::vector<Packet> packets = {MakePacket(60, 1), MakePacket(1514, 2), MakePacket(0, 3)};
    return packets;
}

TEST(PcapReader, DeliversWhatTheAreaHoldsAndStopsWhereTheDescriptorSays)
{
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::function<void(ORDApcap_data_t&)> change;
        std::size_t delivered;
        std::string fatal;
    };
    // The walk ends at whichever runs out first, the packet count or the bytes, and fails only
    // when the bytes end partway through a packet. Sizes come from offsets 0, 84 and 1622: 84 + 10
    // ends inside the second header, 1645 ends inside the third header, and 83 is one byte short
    // of the first packet's data.
    const std::vector<Case> cases = {
        {"as written", [](ORDApcap_data_t&) {}, 3, ""},
        {"fewer packets counted", [](ORDApcap_data_t& d) { d.nb_packets = 2; }, 2, ""},
        {"no packet counted", [](ORDApcap_data_t& d) { d.nb_packets = 0; }, 0, ""},
        {"more packets counted than the area holds", [](ORDApcap_data_t& d) { d.nb_packets = 9; }, 3, ""},
        {"no bytes", [](ORDApcap_data_t& d) { d.data_size = 0; }, 0, ""},
        {"size ends inside the first header", [](ORDApcap_data_t& d) { d.data_size = 10; }, 0, NoRoomForHeader},
        {"size ends inside the second header", [](ORDApcap_data_t& d) { d.data_size = 84 + 10; }, 1, NoRoomForHeader},
        {"size ends inside the second packet's data", [](ORDApcap_data_t& d) { d.data_size = 84 + 24 + 700; }, 1,
         NoRoomForData},
        {"size one byte short of the last header", [](ORDApcap_data_t& d) { d.data_size = 1645; }, 2, NoRoomForHeader},
        {"size one byte short of the first packet's data", [](ORDApcap_data_t& d) { d.data_size = 83; }, 0,
         NoRoomForData},
        {"huge size, packets counted", [huge](ORDApcap_data_t& d) { d.data_size = huge; }, 3, ""},
        {"null data with a size", [](ORDApcap_data_t& d) { d.data = nullptr; }, 0, NoRoomForHeader},
        {"null data with the largest size",
         [huge](ORDApcap_data_t& d) {
             d.data = nullptr;
             d.data_size = huge;
         },
         0, NoRoomForHeader},
        {"header size 16", [](ORDApcap_data_t& d) { d.packet_header_size = 16; }, 0, BadHeaderSize(16)},
        {"header size 0", [](ORDApcap_data_t& d) { d.packet_header_size = 0; }, 0, BadHeaderSize(0)},
        {"header size 23", [](ORDApcap_data_t& d) { d.packet_header_size = 23; }, 0, BadHeaderSize(23)},
        // Read as headers longer than the area's: the first does not fit.
        {"header size 65535", [](ORDApcap_data_t& d) { d.packet_header_size = 65535; }, 0, NoRoomForHeader},
        {"header size 16 with nothing to read",
         [](ORDApcap_data_t& d) {
             d.packet_header_size = 16;
             d.nb_packets = 0;
         },
         0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh area for each case, so that no case's change carries over into the next.
        Area a(Three());
        c.change(a.d);
        ThrowingUser user;
        const Walk w = Read(user, a.d);
        ASSERT_EQ(w.packets.size(), c.delivered);
        for (std::size_t i = 0; i < w.packets.size(); ++i) {
            EXPECT_EQ(std::memcmp(&w.packets[i].header, &Three()[i].header, 24), 0) << i;
            EXPECT_EQ(w.packets[i].bytes, Three()[i].bytes) << i;
        }
        EXPECT_EQ(w.fatal, c.fatal);
    }
}

// A packet header longer than 24 bytes is read by its first 24 bytes, the
// rest skipped; the area must still hold the whole header.
TEST(PcapReader, LongerPacketHeadersAreReadByTheirFirst24Bytes)
{
    struct Case {
        std::uint16_t extra;
        std::int64_t sizeChange;  // of data_size
        std::size_t delivered;
        std::string fatal;
    };
    // 65535 - 24 extra bytes make a header of 65535, the most a uint16 packet_header_size holds.
    // Removing 40 bytes when extra is 40 leaves the third header's first 24 bytes, and it is still
    // refused, so the whole declared header must fit. The third packet has no data, so removing 32
    // + 1 bytes drops its 32-byte header and the last byte of the second packet's data.
    const Case cases[] = {
        {1, 0, 3, ""},
        {8, 0, 3, ""},
        {40, 0, 3, ""},
        {65535 - 24, 0, 3, ""},
        // Ends inside the third header's skipped part.
        {8, -(8 - 3), 2, NoRoomForHeader},
        {40, -40, 2, NoRoomForHeader},
        // One byte short of the second packet's data.
        {8, -(32 + 1), 1, NoRoomForData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        SCOPED_TRACE(c.sizeChange);
        Area a(Three(), c.extra);
        // The size change is done in signed arithmetic because it may be negative, then converted
        // back to the unsigned field.
        a.d.data_size = static_cast<std::uint64_t>(static_cast<std::int64_t>(a.d.data_size) + c.sizeChange);
        ThrowingUser user;
        const Walk w = Read(user, a.d);
        ASSERT_EQ(w.packets.size(), c.delivered);
        for (std::size_t i = 0; i < w.packets.size(); ++i) {
            EXPECT_EQ(std::memcmp(&w.packets[i].header, &Three()[i].header, 24), 0) << i;
            EXPECT_EQ(w.packets[i].bytes, Three()[i].bytes) << i;
        }
        EXPECT_EQ(w.fatal, c.fatal);
    }
}

TEST(PcapReader, CaptureLengthsAtTheLimitOfTheirWidth)
{
    // A header announcing 4 GiB - 1 bytes in an area of a few: refused
    // without reading past the area (ASan would see it).
    Packet p = MakePacket(8, 5);
    // caplen at its largest while the area holds only 8 data bytes.
    p.header.caplen = std::numeric_limits<std::uint32_t>::max();
    p.header.len = std::numeric_limits<std::uint32_t>::max();
    Area a({p});
    ThrowingUser user;
    Walk w = Read(user, a.d);
    EXPECT_TRUE(w.packets.empty());
    EXPECT_EQ(w.fatal, NoRoomForData);

    // The same announced by a descriptor of the largest size: the reader
    // hands the packet out as the descriptor says (it cannot know better)
    // but counts no sum past the largest offset.
    a.d.data_size = std::numeric_limits<std::uint64_t>::max();
    pcap_data_reader reader(user, a.d);
    pkthdr h;
    const std::uint8_t* data = nullptr;
    const ORDApcap_packet_header_t* raw = nullptr;
    ASSERT_EQ(reader.get_next_packet(h, data, raw), 0);
    EXPECT_EQ(h.caplen, std::numeric_limits<std::uint32_t>::max());
    // nb_packets is 1, so the walk ends after the single packet no matter how large the size is.
    EXPECT_EQ(reader.get_next_packet(h, data, raw), 1);  // one packet counted
}

TEST(PcapReader, AFatalErrorThatReturnsEndsTheWalk)
{
    Area a(Three());
    // 84 + 10 ends inside the second header: the first packet is delivered, and the second read
    // fails.
    a.d.data_size = 84 + 10;
    ReturningUser user;
    pcap_data_reader reader(user, a.d);
    pkthdr h;
    const std::uint8_t* data = nullptr;
    const ORDApcap_packet_header_t* raw = nullptr;
    EXPECT_EQ(reader.get_next_packet(h, data, raw), 0);
    EXPECT_EQ(reader.get_next_packet(h, data, raw), 1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(raw, nullptr);
    // Once the fatal error has returned, each later read returns 1; even after seek(0) succeeds,
    // nothing more is delivered and FatalError is not called again.
    EXPECT_EQ(reader.get_next_packet(h, data, raw), 1);
    EXPECT_EQ(reader.seek(0), 0);
    EXPECT_EQ(reader.get_next_packet(h, data, raw), 1);
    ASSERT_EQ(user.messages.size(), 1u);
    EXPECT_EQ(user.messages[0], NoRoomForHeader);
}

TEST(PcapReader, SeekGoesToAPacketThroughTheOffsetsTable)
{
    Area a(Three());
    ThrowingUser user;
    pcap_data_reader reader(user, a.d);
    pkthdr h;
    const std::uint8_t* data = nullptr;
    const ORDApcap_packet_header_t* raw = nullptr;

    // seek goes through the offsets table, so seek(1) makes the next read return the 1514-byte
    // packet.
    ASSERT_EQ(reader.seek(1), 0);
    ASSERT_EQ(reader.get_next_packet(h, data, raw), 0);
    EXPECT_EQ(h.caplen, 1514u);
    ASSERT_EQ(reader.get_next_packet(h, data, raw), 0);
    EXPECT_EQ(h.caplen, 0u);
    EXPECT_EQ(reader.get_next_packet(h, data, raw), 1);

    ASSERT_EQ(reader.seek(0), 0);
    ASSERT_EQ(reader.get_next_packet(h, data, raw), 0);
    EXPECT_EQ(h.caplen, 60u);

    // No such packet, an offset past the area, no table: position kept.
    EXPECT_EQ(reader.seek(3), 1);
    // An offset equal to data_size leaves no room for a header, so seek(2) is refused and the
    // reader stays at the second packet.
    a.offsets[2] = a.d.data_size;
    EXPECT_EQ(reader.seek(2), 1);
    ASSERT_EQ(reader.get_next_packet(h, data, raw), 0);
    EXPECT_EQ(h.caplen, 1514u);
    ORDApcap_data_t noTable = a.d;
    noTable.packet_offsets = nullptr;
    pcap_data_reader withoutTable(user, noTable);
    // Without an offsets table there is nothing to seek through, so even packet 0 is refused.
    EXPECT_EQ(withoutTable.seek(0), 1);
}

TEST(PcapReader, FilterAcceptsExactlyPcapSamples)
{
    struct Case {
        ORDATypeInfoValue value;
        const char* name;
        bool accepted;
    };
    // Accepted only when the structure is dynamic, even with the vector flag, and named
    // ORDApcap_data_t unless the name is to be ignored; adding the plain Structure flag, or any
    // other kind, is refused. Both filters must agree on every case.
    const Case cases[] = {
        {ORDA::DynamicStructure, "ORDApcap_data_t", true},
        {ORDA::DynamicStructure | ORDA::VectorFlag, "ORDApcap_data_t", true},
        {ORDA::DynamicStructure, "other", false},
        {ORDA::DynamicStructure, nullptr, false},
        {ORDA::DynamicStructure | ORDA::IgnoreNameFlag, "other", true},
        {ORDA::Structure, "ORDApcap_data_t", false},
        {ORDA::DynamicStructure | ORDA::Structure, "ORDApcap_data_t", false},
        {ORDA::CANFrame, "ORDApcap_data_t", false},
    };
    for (const Case& c : cases) {
        ORDATypeInfo type(c.value, c.name, nullptr);
        EXPECT_EQ(ORDAFilterPCAPStructure.Match(type), c.accepted)
            << std::hex << c.value << " " << (c.name ? c.name : "");
        EXPECT_EQ(FilterOrdaPcapDataT.Match(type), c.accepted);
    }
}

}  // namespace

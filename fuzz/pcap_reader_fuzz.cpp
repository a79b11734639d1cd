// Walks a PCAP descriptor and packet area built from untrusted bytes with
// pcap_data_reader, whose FatalError throws here. Whatever the descriptor
// says, the reader must read nothing outside the area (which ends exactly
// at the end of its heap block, so ASan sees any byte past it), deliver
// exactly the packets a plain walk of the area finds, fail with the
// matching message, and deliver nothing after a failure.
//
// Input: byte 0 flags (1 null data, 2 raw header size, 4 shortened
// data_size, 8 seek), bytes 1-2 nb_packets, 3-4 header size, 5-6 bytes
// cut from the end (or, with null data, the claimed size), 7 seek index,
// then the packet area.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orda_pcap_data.h"
#include "fuzz_check.h"

namespace {

struct Fatal {
    std::string message;
};

class ThrowingUser : public ORDApcap_class {
public:
    void FatalError(const char* message) override { throw Fatal{message}; }
};

enum class Outcome { End, BadHeaderSize, NoRoomForHeader, NoRoomForData };

struct Packet {
    std::uint64_t offset;
    std::uint32_t caplen;
};

// The plain walk from a packet offset and index.
Outcome Walk(const ORDApcap_data_t& d, std::uint64_t pos, std::uint32_t index, std::vector<Packet>& packets)
{
    const std::uint64_t readable = d.data ? d.data_size : 0;
    for (;;) {
        if (pos >= d.data_size || index >= d.nb_packets) return Outcome::End;
        // A longer header is read by its first 24 bytes, the rest skipped.
        const std::uint64_t headerSize = d.packet_header_size;
        if (headerSize < 24) return Outcome::BadHeaderSize;
        const std::uint64_t left = pos < readable ? readable - pos : 0;
        if (left < headerSize) return Outcome::NoRoomForHeader;
        std::uint32_t caplen;
        std::memcpy(&caplen, d.data + pos, 4);
        if (left - headerSize < caplen) return Outcome::NoRoomForData;
        packets.push_back({pos, caplen});
        pos += headerSize + std::uint64_t{caplen};
        ++index;
    }
}

// Reads to the end with `reader`, checking each packet against `expected`.
void ReadAndCheck(pcap_data_reader& reader, const ORDApcap_data_t& d, const std::vector<Packet>& expected,
                  Outcome outcome)
{
    pkthdr header;
    const std::uint8_t* data = nullptr;
    const ORDApcap_packet_header_t* raw = nullptr;
    std::size_t n = 0;
    Outcome seen = Outcome::End;
    try {
        while (reader.get_next_packet(header, data, raw) == 0) {
            CHECK(n < expected.size());
            const Packet& p = expected[n++];
            CHECK(reinterpret_cast<const std::uint8_t*>(raw) == d.data + p.offset);
            CHECK(data == d.data + p.offset + d.packet_header_size);
            CHECK(header.caplen == p.caplen);
            ORDApcap_packet_header_t h;
            std::memcpy(&h, raw, sizeof h);
            CHECK(h.caplen == header.caplen && h.len == header.len);
            CHECK(static_cast<std::uint64_t>(header.ts.tv_sec) == h.ts_seconds);
            CHECK(static_cast<std::uint64_t>(header.ts.tv_usec) == h.ts_microseconds);
            // Touch every byte handed out: ASan catches one outside the area.
            volatile std::uint8_t sum = 0;
            for (std::uint32_t i = 0; i < header.caplen; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
        }
        CHECK(data == nullptr && raw == nullptr && header.caplen == 0 && header.len == 0);
    } catch (const Fatal& f) {
        CHECK(data == nullptr && raw == nullptr && header.caplen == 0 && header.ts.tv_sec == 0);
        if (f.message == pcap_data_reader::NoRoomForHeaderMessage) seen = Outcome::NoRoomForHeader;
        else if (f.message == pcap_data_reader::NoRoomForDataMessage) seen = Outcome::NoRoomForData;
        else if (f.message == pcap_data_reader::BadHeaderSizeMessage(d.packet_header_size))
            seen = Outcome::BadHeaderSize;
        else CHECK(!"unknown fatal message");
        // Nothing after a failure.
        CHECK(reader.get_next_packet(header, data, raw) == 1 && data == nullptr);
    }
    CHECK(n == expected.size());
    CHECK(seen == outcome);
}

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 8) return 0;
    const std::uint8_t flags = bytes[0];
    const std::uint16_t nbPackets = U16(bytes + 1);
    const std::uint16_t headerSize = (flags & 2) ? U16(bytes + 3) : 24;
    const std::uint16_t cut = U16(bytes + 5);
    const std::uint8_t seekSeed = bytes[7];
    const std::size_t areaBytes = size - 8;

    // The area ends exactly where its heap block ends.
    std::vector<std::uint8_t> block(areaBytes + 1);
    std::uint8_t* area = block.data() + 1;  // odd address: headers are unaligned
    if (areaBytes) std::memcpy(area, bytes + 8, areaBytes);

    ORDApcap_data_t d{};
    d.version = 1;
    d.link_type = 1;
    d.nb_packets = nbPackets;
    d.packet_header_size = headerSize;
    if (flags & 1) {
        d.data = nullptr;
        // Any size, up to the largest: nothing can be read without an area.
        d.data_size = (std::uint64_t{cut} << 48) | cut;
    } else {
        d.data = area;
        d.data_size = (flags & 4) ? areaBytes - (cut < areaBytes ? cut : areaBytes) : areaBytes;
    }

    ThrowingUser user;
    std::vector<Packet> expected;
    const Outcome outcome = Walk(d, 0, 0, expected);
    {
        pcap_data_reader reader(user, d);
        ReadAndCheck(reader, d, expected, outcome);
    }

    // Seeking through an offsets table: the packets found by the walk, and
    // a stray offset among them.
    if ((flags & 8) && nbPackets != 0) {
        const std::uint64_t end = d.data_size;  // packed: no reference to it
        std::vector<std::uint64_t> offsets(nbPackets, end);
        for (std::size_t i = 0; i < expected.size() && i < offsets.size(); ++i) offsets[i] = expected[i].offset;
        const std::uint16_t stray = static_cast<std::uint16_t>(seekSeed % nbPackets);
        if (stray >= expected.size()) offsets[stray] = cut;
        d.packet_offsets = offsets.data();
        const std::uint16_t index = static_cast<std::uint16_t>((seekSeed * 31u) % nbPackets);
        pcap_data_reader reader(user, d);
        if (reader.seek(index) == 0) {
            CHECK(offsets[index] < d.data_size);
            std::vector<Packet> rest;
            const Outcome restOutcome = Walk(d, offsets[index], index, rest);
            ReadAndCheck(reader, d, rest, restOutcome);
        } else {
            CHECK(offsets[index] >= d.data_size);
            ReadAndCheck(reader, d, expected, outcome);
        }
    }
    return 0;
}

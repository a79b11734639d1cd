/*
 * Encodes and decodes the SocketCAN packet layout of pcap link type 227, and wraps the pcap file
 * reader and writer with it. The reader checks the link type once at construction. Each Next then
 * decodes one packet into a CanLogFrame and stamps it with the packet time in microseconds; a
 * packet that does not decode throws with the path and packet number. The writer splits the frame
 * timestamp into seconds and microseconds and writes a full 16- or 72-byte packet.
 */
#include "can_pcap_format.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ordavix_host {

namespace {
// These are the top three bits of the kernel's identifier word: extended identifier, remote
// request and error frame.
constexpr std::uint32_t EffFlag = 0x80000000u;
constexpr std::uint32_t RtrFlag = 0x40000000u;
constexpr std::uint32_t ErrFlag = 0x20000000u;
constexpr std::uint8_t FdBrs = 0x01;
constexpr std::uint8_t FdEsi = 0x02;
constexpr std::uint8_t FdFdf = 0x04;
constexpr std::uint8_t MarkTransmitted = 0x01;
constexpr std::uint32_t ClassicMtu = 16;
constexpr std::uint32_t FdMtu = 72;
}

bool DecodeSocketCan(const std::uint8_t* b, std::uint32_t length, CanLogFrame& f, std::string& error)
{
    if (length < 8) {
        error = "shorter than the 8-byte SocketCAN header";
        return false;
    }
    const std::uint32_t word =
        (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    f = CanLogFrame{};
    f.extended = (word & EffFlag) != 0;
    f.remote = (word & RtrFlag) != 0;
    f.error = (word & ErrFlag) != 0;
    // Standard identifiers keep 11 bits and extended ones 29, so the flag bits never reach f.id.
    f.id = f.extended ? (word & 0x1FFFFFFFu) : (word & 0x7FFu);
    const std::uint8_t len = b[4];
    const std::uint8_t flags = b[5];
    // Any one of these signs is enough, so a 72-byte capture with a zero flags byte still reads as
    // FD.
    f.fd = (flags & FdFdf) != 0 || length == FdMtu || len > 8;
    if (f.fd) {
        f.brs = (flags & FdBrs) != 0;
        f.esi = (flags & FdEsi) != 0;
    }
    f.direction = (b[6] & MarkTransmitted) ? CanDirection::Transmitted : CanDirection::Received;
    // A length of 12 with no FD sign is refused here, because classic frames stop at 8.
    if (len > (f.fd ? 64 : 8)) {
        error = "data length " + std::to_string(len) + " is too long for the frame";
        return false;
    }
    f.length = len;
    // A classic remote frame carries no data, so its length needs no bytes in the capture.
    if (f.remote && !f.fd) return true;
    // The copy is bounded by the captured length: caplen 10 with len 4 fails, since only 2 bytes
    // follow the header.
    if (8u + len > length) {
        error = "data length " + std::to_string(len) + " beyond the captured " + std::to_string(length - 8) + " bytes";
        return false;
    }
    std::memcpy(f.data, b + 8, len);
    return true;
}

std::uint32_t EncodeSocketCan(const CanLogFrame& f, std::uint8_t* out)
{
    const std::uint32_t size = f.fd ? FdMtu : ClassicMtu;
    std::memset(out, 0, size);
    std::uint32_t word = f.extended ? ((f.id & 0x1FFFFFFFu) | EffFlag) : (f.id & 0x7FFu);
    // Only classic frames get RTR; an FD frame marked remote is written as a data frame.
    if (f.remote && !f.fd) word |= RtrFlag;
    if (f.error) word |= ErrFlag;
    out[0] = static_cast<std::uint8_t>(word >> 24);
    out[1] = static_cast<std::uint8_t>(word >> 16);
    out[2] = static_cast<std::uint8_t>(word >> 8);
    out[3] = static_cast<std::uint8_t>(word);
    // The length is capped to the packet's data area, so the copy stays inside `out`.
    const std::uint8_t len = std::min<std::uint8_t>(f.length, f.fd ? 64 : 8);
    out[4] = len;
    if (f.fd) out[5] = static_cast<std::uint8_t>(FdFdf | (f.brs ? FdBrs : 0) | (f.esi ? FdEsi : 0));
    if (f.direction == CanDirection::Transmitted) out[6] = MarkTransmitted;
    if (!(f.remote && !f.fd)) std::memcpy(out + 8, f.data, len);
    return size;
}

CanPcapReader::CanPcapReader(const std::string& path) : m_path(path), m_file(path)
{
    m_file.RequireLinkType(LinkTypeSocketCan, "CAN captures need");
}

bool CanPcapReader::Next(CanLogFrame& frame)
{
    if (!m_file.Next()) return false;
    const PcapFilePacket& p = m_file.Packet();
    std::string error;
    if (!DecodeSocketCan(p.data, p.caplen, frame, error))
        throw std::runtime_error(m_path + ": packet " + std::to_string(m_file.PacketNumber()) + ": " + error);
    frame.timestamp = p.Microseconds();
    return true;
}

void CanPcapReader::Rewind() { m_file.Rewind(); }

CanPcapWriter::CanPcapWriter(const std::string& path) : m_file(path, LinkTypeSocketCan, 65535, false) {}

void CanPcapWriter::Write(const CanLogFrame& frame)
{
    std::uint8_t packet[FdMtu];
    const ORDATimestamp t = frame.timestamp;
    ORDATimestamp seconds = t / 1000000;
    ORDATimestamp micro = t % 1000000;
    // This gives floor division for times before the epoch: -1 us becomes seconds -1 and micro
    // 999999, not 0 and -1.
    if (micro < 0) {
        micro += 1000000;
        seconds -= 1;
    }
    const std::uint32_t size = EncodeSocketCan(frame, packet);
    // libpcap reads the 32 bits back signed: a time before the epoch
    // survives a round trip through its files.
    m_file.Write(static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(micro), size, size, packet);
}

void CanPcapWriter::Flush() { m_file.Flush(); }

void CanPcapWriter::Close() { m_file.Close(); }

}

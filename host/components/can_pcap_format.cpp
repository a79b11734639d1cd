#include "can_pcap_format.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace ordavix_host {

namespace {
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
    const std::uint32_t word = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                               (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    f = CanLogFrame{};
    f.extended = (word & EffFlag) != 0;
    f.remote = (word & RtrFlag) != 0;
    f.error = (word & ErrFlag) != 0;
    f.id = f.extended ? (word & 0x1FFFFFFFu) : (word & 0x7FFu);
    const std::uint8_t len = b[4];
    const std::uint8_t flags = b[5];
    f.fd = (flags & FdFdf) != 0 || length == FdMtu || len > 8;
    if (f.fd) {
        f.brs = (flags & FdBrs) != 0;
        f.esi = (flags & FdEsi) != 0;
    }
    f.direction = (b[6] & MarkTransmitted) ? CanDirection::Transmitted : CanDirection::Received;
    if (len > (f.fd ? 64 : 8)) {
        error = "data length " + std::to_string(len) + " is too long for the frame";
        return false;
    }
    f.length = len;
    if (f.remote && !f.fd) return true;
    if (8u + len > length) {
        error = "data length " + std::to_string(len) + " beyond the captured " + std::to_string(length - 8) +
                " bytes";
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
    if (f.remote && !f.fd) word |= RtrFlag;
    if (f.error) word |= ErrFlag;
    out[0] = static_cast<std::uint8_t>(word >> 24);
    out[1] = static_cast<std::uint8_t>(word >> 16);
    out[2] = static_cast<std::uint8_t>(word >> 8);
    out[3] = static_cast<std::uint8_t>(word);
    const std::uint8_t len = std::min<std::uint8_t>(f.length, f.fd ? 64 : 8);
    out[4] = len;
    if (f.fd) out[5] = static_cast<std::uint8_t>(FdFdf | (f.brs ? FdBrs : 0) | (f.esi ? FdEsi : 0));
    if (f.direction == CanDirection::Transmitted) out[6] = MarkTransmitted;
    if (!(f.remote && !f.fd)) std::memcpy(out + 8, f.data, len);
    return size;
}

CanPcapReader::CanPcapReader(const std::string& path) : m_path(path) { Open(); }

CanPcapReader::~CanPcapReader()
{
    if (m_pcap) pcap_close(m_pcap);
}

void CanPcapReader::Open()
{
    char errors[PCAP_ERRBUF_SIZE] = {};
    m_pcap = pcap_open_offline_with_tstamp_precision(m_path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errors);
    if (!m_pcap) throw std::runtime_error("cannot read " + m_path + ": " + errors);
    const int link = pcap_datalink(m_pcap);
    if (link != DLT_CAN_SOCKETCAN) {
        const char* name = pcap_datalink_val_to_name(link);
        pcap_close(m_pcap);
        m_pcap = nullptr;
        throw std::runtime_error(m_path + " has link type " + std::to_string(link) + " (" + (name ? name : "?") +
                                 "); CAN captures need link type 227 (CAN_SOCKETCAN)");
    }
    m_packet = 0;
}

bool CanPcapReader::Next(CanLogFrame& frame)
{
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int r = pcap_next_ex(m_pcap, &header, &data);
        if (r == PCAP_ERROR_BREAK) return false;
        if (r != 1) throw std::runtime_error(m_path + ": " + pcap_geterr(m_pcap));
        ++m_packet;
        std::string error;
        if (!DecodeSocketCan(data, header->caplen, frame, error))
            throw std::runtime_error(m_path + ": packet " + std::to_string(m_packet) + ": " + error);
        frame.timestamp = static_cast<ORDATimestamp>(header->ts.tv_sec) * 1000000 + header->ts.tv_usec;
        return true;
    }
}

void CanPcapReader::Rewind()
{
    if (m_pcap) pcap_close(m_pcap);
    m_pcap = nullptr;
    Open();
}

CanPcapWriter::CanPcapWriter(const std::string& path) : m_path(path)
{
    m_pcap = pcap_open_dead_with_tstamp_precision(DLT_CAN_SOCKETCAN, 65535, PCAP_TSTAMP_PRECISION_MICRO);
    if (!m_pcap) throw std::runtime_error("cannot prepare a pcap writer for " + path);
    m_dumper = pcap_dump_open(m_pcap, path.c_str());
    if (!m_dumper) {
        const std::string error = pcap_geterr(m_pcap);
        pcap_close(m_pcap);
        m_pcap = nullptr;
        throw std::runtime_error("cannot create " + path + ": " + error);
    }
}

CanPcapWriter::~CanPcapWriter() { Close(); }

void CanPcapWriter::Write(const CanLogFrame& frame)
{
    std::uint8_t packet[FdMtu];
    pcap_pkthdr header{};
    const ORDATimestamp t = frame.timestamp;
    ORDATimestamp seconds = t / 1000000;
    ORDATimestamp micro = t % 1000000;
    if (micro < 0) {
        micro += 1000000;
        seconds -= 1;
    }
    header.ts.tv_sec = static_cast<time_t>(seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(micro);
    header.caplen = header.len = EncodeSocketCan(frame, packet);
    pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header, packet);
}

void CanPcapWriter::Flush()
{
    if (m_dumper && pcap_dump_flush(m_dumper) != 0) throw std::runtime_error("cannot write " + m_path);
}

void CanPcapWriter::Close()
{
    if (m_dumper) pcap_dump_close(m_dumper);
    if (m_pcap) pcap_close(m_pcap);
    m_dumper = nullptr;
    m_pcap = nullptr;
}

bool IsPcapFileName(const std::string& path)
{
    std::string lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto endsWith = [&](const char* s) {
        const std::size_t n = std::strlen(s);
        return lower.size() >= n && lower.compare(lower.size() - n, n, s) == 0;
    };
    return endsWith(".pcap") || endsWith(".pcapng");
}

}

/*
 * Wraps libpcap for the capture players and recorders. Free helpers name link types and recognise
 * capture files by magic number or by extension. PcapFileReader walks a capture packet by packet,
 * keeping one current packet that each Next overwrites; Rewind reopens the file from the start.
 * PcapFileWriter pairs a dead pcap handle with a dumper and turns every libpcap or stream failure
 * into std::runtime_error naming the path. The writer may be closed more than once, and only the
 * first Close does any work.
 */
#include "pcap_file.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace ordavix_host {

std::string LinkTypeText(int linkType)
{
    // pcap_datalink_val_to_name gives null for a value libpcap has no name for, hence the fallback
    // text.
    const char* name = pcap_datalink_val_to_name(linkType);
    return std::to_string(linkType) + " (" + (name ? name : "unknown") + ")";
}

bool LooksLikePcapFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char magic[4] = {};
    const bool read = std::fread(magic, 1, 4, f) == 4;
    std::fclose(f);
    // A file that cannot be opened or is shorter than four bytes counts as no capture.
    if (!read) return false;
    // The bytes are assembled little-endian, so each magic number is listed in both byte orders to
    // match files written on either kind of machine.
    const std::uint32_t le = magic[0] | (magic[1] << 8) | (magic[2] << 16) | (std::uint32_t(magic[3]) << 24);
    return le == 0xa1b2c3d4u || le == 0xd4c3b2a1u || le == 0xa1b23c4du || le == 0x4d3cb2a1u || le == 0x0a0d0d0au;
}

bool IsPcapFileName(const std::string& path)
{
    std::string lower(path);
    // Lowercased first, so that a name like TRACE.PCAPNG matches too.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto endsWith = [&](const char* s) {
        const std::size_t n = std::strlen(s);
        return lower.size() >= n && lower.compare(lower.size() - n, n, s) == 0;
    };
    return endsWith(".pcap") || endsWith(".pcapng");
}

// ---------------------------------------------------------------------------
PcapFileReader::PcapFileReader(const std::string& path) : m_path(path) { Open(); }

PcapFileReader::~PcapFileReader()
{
    if (m_pcap) pcap_close(m_pcap);
}

void PcapFileReader::Open()
{
    char errors[PCAP_ERRBUF_SIZE] = {};
    // Asking for nanosecond precision makes libpcap scale microsecond files up, so tv_usec in Next
    // holds nanoseconds for either kind of file.
    m_pcap = pcap_open_offline_with_tstamp_precision(m_path.c_str(), PCAP_TSTAMP_PRECISION_NANO, errors);
    if (!m_pcap) throw std::runtime_error("cannot read " + m_path + ": " + errors);
    m_linkType = pcap_datalink(m_pcap);
    m_packet = 0;
    m_current = PcapFilePacket{};
}

void PcapFileReader::RequireLinkType(int expected, const std::string& who) const
{
    if (m_linkType == expected) return;
    throw std::runtime_error(m_path + " has link type " + LinkTypeText(m_linkType) + "; " + who + " link type " +
                             LinkTypeText(expected));
}

bool PcapFileReader::Next()
{
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    const int r = pcap_next_ex(m_pcap, &header, &data);
    // pcap_next_ex reports the end of a file as PCAP_ERROR_BREAK. Any other result except 1 is a
    // read error, and it is reported with the number of the packet that failed.
    if (r == PCAP_ERROR_BREAK) return false;
    if (r != 1)
        throw std::runtime_error(m_path + ": packet " + std::to_string(m_packet + 1) + ": " + pcap_geterr(m_pcap));
    ++m_packet;
    std::int64_t seconds = header->ts.tv_sec;
    std::int64_t nanoseconds = header->ts.tv_usec;
    // A damaged header may give a fraction of a second or more.
    if (nanoseconds < 0) nanoseconds = 0;
    // A value of a second or more is carried into the seconds: 1500000000 ns adds 1 s and leaves
    // 500000000 ns.
    seconds += nanoseconds / 1000000000;
    m_current.seconds = seconds;
    m_current.nanoseconds = static_cast<std::uint32_t>(nanoseconds % 1000000000);
    m_current.caplen = header->caplen;
    m_current.len = header->len;
    // data points into libpcap's buffer and is valid only until the next Next or Rewind.
    m_current.data = data;
    return true;
}

void PcapFileReader::Rewind()
{
    // Reopening is how the reader returns to the first packet; Open also resets the packet count
    // and the current packet.
    if (m_pcap) pcap_close(m_pcap);
    m_pcap = nullptr;
    Open();
}

// ---------------------------------------------------------------------------
PcapFileWriter::PcapFileWriter(const std::string& path, int linkType, int snaplen, bool nanoseconds)
    : m_path(path), m_linkType(linkType), m_snaplen(snaplen)
{
    m_pcap = pcap_open_dead_with_tstamp_precision(
        linkType, snaplen, nanoseconds ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
    // A dead handle reads nothing; it only carries the link type, snaplen and precision that the
    // dumper writes into the file header.
    if (!m_pcap) throw std::runtime_error("cannot prepare a pcap writer for " + path);
    m_dumper = pcap_dump_open(m_pcap, path.c_str());
    // The handle is closed and nulled before throwing, because the destructor does not run when a
    // constructor throws.
    if (!m_dumper) {
        const std::string error = pcap_geterr(m_pcap);
        pcap_close(m_pcap);
        m_pcap = nullptr;
        throw std::runtime_error("cannot create " + path + ": " + error);
    }
}

PcapFileWriter::~PcapFileWriter()
{
    try {
        Close();
    } catch (const std::exception&) {
        // Reported by whoever closed it first; a destructor has no one to tell.
    }
}

void PcapFileWriter::Failed()
{
    const int error = errno;
    throw std::runtime_error("cannot write " + m_path + ": " + (error ? std::strerror(error) : "write error"));
}

void PcapFileWriter::Write(std::uint32_t seconds, std::uint32_t fraction, std::uint32_t caplen, std::uint32_t len,
                           const std::uint8_t* data)
{
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(fraction);
    header.caplen = caplen;
    header.len = len;
    // A null data pointer is replaced by one byte, so pcap_dump is never handed null.
    static const std::uint8_t none = 0;
    pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header, data ? data : &none);
    // pcap_dump returns nothing, so a write failure shows only in the stream's error flag.
    if (std::ferror(pcap_dump_file(m_dumper))) Failed();
}

void PcapFileWriter::Flush()
{
    if (m_dumper && pcap_dump_flush(m_dumper) != 0) Failed();
}

void PcapFileWriter::Close()
{
    if (!m_dumper && !m_pcap) return;
    bool failed = false;
    int error = 0;
    if (m_dumper) {
        // errno is cleared before the flush and saved after it, so the error reported is the
        // flush's and not one set while closing.
        errno = 0;
        failed = pcap_dump_flush(m_dumper) != 0;
        error = errno;
        pcap_dump_close(m_dumper);
    }
    if (m_pcap) pcap_close(m_pcap);
    // Both handles are nulled before any throw, so a later Close, such as the destructor's,
    // returns at once.
    m_dumper = nullptr;
    m_pcap = nullptr;
    if (failed) {
        errno = error;
        Failed();
    }
}

}

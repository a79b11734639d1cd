#pragma once
// Packets of pcap and pcapng files through libpcap, whatever their link
// layer: what the engine's players and recorders of CAN and Ethernet
// captures share.
#include <cstdint>
#include <string>

#include "orda_types.h"

struct pcap;
struct pcap_dumper;

namespace ordavix_host {

inline constexpr int LinkTypeEthernet = 1;

// "227 (CAN_SOCKETCAN)": a link type as a person recognises it.
std::string LinkTypeText(int linkType);
// True when the file starts with a pcap or pcapng magic number.
bool LooksLikePcapFile(const std::string& path);
// True for names ending in .pcap or .pcapng (any case).
bool IsPcapFileName(const std::string& path);

struct PcapFilePacket {
    // Since the epoch, as libpcap hands them out: a classic pcap's 32 bits
    // read signed, so that times past 2038 come back negative.
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::uint32_t caplen = 0;
    std::uint32_t len = 0;
    const std::uint8_t* data = nullptr;  // caplen bytes, valid until the next read

    ORDATimestamp Microseconds() const { return seconds * 1000000 + nanoseconds / 1000; }
    // The seconds as the pcap format defines them, unsigned.
    std::int64_t UnsignedSeconds() const { return seconds < 0 ? seconds + (std::int64_t{1} << 32) : seconds; }
};

// Reads at nanosecond precision, so that a nanosecond capture loses nothing
// here; microsecond files read as whole microseconds.
class PcapFileReader {
public:
    // Throws std::runtime_error "cannot read PATH: why".
    explicit PcapFileReader(const std::string& path);
    PcapFileReader(const PcapFileReader&) = delete;
    PcapFileReader& operator=(const PcapFileReader&) = delete;
    ~PcapFileReader();

    int LinkType() const { return m_linkType; }
    // Throws std::runtime_error "PATH has link type N (NAME); WHO link type
    // M (NAME)" unless the file has link type `expected`.
    void RequireLinkType(int expected, const std::string& who) const;
    // False at the end; throws std::runtime_error "PATH: packet N: why"
    // when the file is cut short or damaged there.
    bool Next();
    const PcapFilePacket& Packet() const { return m_current; }
    // Packets read since the start (or the last rewind).
    long PacketNumber() const { return m_packet; }
    void Rewind();

private:
    void Open();
    std::string m_path;
    pcap* m_pcap = nullptr;
    int m_linkType = 0;
    long m_packet = 0;
    PcapFilePacket m_current;
};

// Writes a pcap file (microsecond or nanosecond) of one link type.
class PcapFileWriter {
public:
    // The most seconds a pcap packet header holds (early 2106).
    static constexpr std::int64_t MaxSeconds = 0xFFFFFFFFll;

    // Throws std::runtime_error "cannot create PATH: why".
    PcapFileWriter(const std::string& path, int linkType, int snaplen, bool nanoseconds);
    PcapFileWriter(const PcapFileWriter&) = delete;
    PcapFileWriter& operator=(const PcapFileWriter&) = delete;
    ~PcapFileWriter();

    // `fraction` in the file's precision; the 32 bits of `seconds` are
    // stored as they are. Throws std::runtime_error "cannot write PATH: why".
    void Write(std::uint32_t seconds, std::uint32_t fraction, std::uint32_t caplen, std::uint32_t len,
               const std::uint8_t* data);
    void Flush();
    // Flushes and closes; throws like Flush, closed all the same.
    void Close();
    int LinkType() const { return m_linkType; }
    int Snaplen() const { return m_snaplen; }

private:
    [[noreturn]] void Failed();
    std::string m_path;
    int m_linkType;
    int m_snaplen;
    pcap* m_pcap = nullptr;
    pcap_dumper* m_dumper = nullptr;
};

}

#pragma once
// CAN frames in pcap / pcapng files of the SocketCAN link type (227),
// through libpcap. Each packet is the 8-byte SocketCAN header (identifier
// and flags big-endian, length, FD flags, two reserved bytes) and the data:
// 16 bytes for a classic frame, 72 for an FD frame, as Linux captures them.
// pcap has no direction field: a transmitted frame carries 0x01 in the
// first reserved byte (offset 6); zero, as other writers leave it, reads
// as received.
#include <cstdint>
#include <string>

#include "can_log_frame.h"
#include "pcap_file.h"

namespace ordavix_host {

inline constexpr int LinkTypeSocketCan = 227;

// Decodes one packet; false with `error` when it is no CAN frame.
bool DecodeSocketCan(const std::uint8_t* bytes, std::uint32_t length, CanLogFrame& frame, std::string& error);
// Encodes into `out` (at least 72 bytes); returns the packet length.
std::uint32_t EncodeSocketCan(const CanLogFrame& frame, std::uint8_t* out);

class CanPcapReader {
public:
    // Throws std::runtime_error when the file cannot be read or is not of
    // link type 227 (the message names the link type it has).
    explicit CanPcapReader(const std::string& path);
    CanPcapReader(const CanPcapReader&) = delete;
    CanPcapReader& operator=(const CanPcapReader&) = delete;
    // False at the end; throws std::runtime_error "PATH: packet N: what".
    bool Next(CanLogFrame& frame);
    void Rewind();

private:
    std::string m_path;
    PcapFileReader m_file;
};

class CanPcapWriter {
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit CanPcapWriter(const std::string& path);
    CanPcapWriter(const CanPcapWriter&) = delete;
    CanPcapWriter& operator=(const CanPcapWriter&) = delete;
    void Write(const CanLogFrame& frame);
    void Flush();
    void Close();

private:
    PcapFileWriter m_file;
};

}

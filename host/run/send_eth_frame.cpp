/*
 * Turns the hex text or capture file given to a send command into one Ethernet frame, checks its
 * length, and writes it as a one-packet Ethernet PCAP file. Failures reach the caller as a
 * ConfigError prefixed with "send:", and runtime errors from the PCAP reader and writer are
 * converted to that form.
 */
#include "send_eth_frame.h"

#include <cctype>
#include <stdexcept>

#include "candump_format.h"
#include "diagram_file.h"
#include "pcap_file.h"

namespace ordavix_host {

namespace {

const char* const HexSyntax =
    "expected the frame's bytes as pairs of hex digits, blanks or colons allowed between bytes, e.g. "
    "02:00:00:00:00:01:02:00:00:00:00:02:08:00...";

}

// Digits pair up from left to right, so "0a:1B 2c" gives 0x0A, 0x1B, 0x2C; separators may stand
// only between bytes. Character positions in the messages count from 1. Empty text yields an empty
// frame, which CheckEthFrameLength then refuses.
std::vector<std::uint8_t> ParseEthFrameHex(const std::string& text)
{
    std::vector<std::uint8_t> frame;
    int high = -1;  // the first digit of a byte under way
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':' || c == ' ' || c == '\t') {
            // A separator between the two digits of a byte would make two bytes of one.
            if (high >= 0)
                throw ConfigError("send: bad frame: a separator splits a byte at character " + std::to_string(i + 1) +
                                  "; " + HexSyntax);
            continue;
        }
        const int value = HexValue(c);
        if (value < 0) {
            // A character that cannot be printed is shown as "?" in the message.
            const std::string shown = std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "?";
            throw ConfigError("send: bad frame: \"" + shown + "\" at character " + std::to_string(i + 1) +
                              " is not a hex digit; " + HexSyntax);
        }
        if (high < 0) {
            high = value;
        } else {
            frame.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0) throw ConfigError("send: bad frame: an odd number of hex digits; " + std::string(HexSyntax));
    return frame;
}

// Takes only the first packet, and refuses it when caplen is below len, because a packet captured
// cut short does not hold the whole frame.
std::vector<std::uint8_t> FirstEthPacket(const std::string& path)
{
    try {
        PcapFileReader reader(path);
        reader.RequireLinkType(LinkTypeEthernet, "send --bus eth takes");
        if (!reader.Next()) throw ConfigError("send: " + path + " holds no packet to send");
        const PcapFilePacket& p = reader.Packet();
        if (p.caplen < p.len)
            throw ConfigError("send: the first packet of " + path + " was captured cut short (" +
                              std::to_string(p.caplen) + " of its " + std::to_string(p.len) +
                              " bytes): the frame is not whole");
        return std::vector<std::uint8_t>(p.data, p.data + p.caplen);
    } catch (const ConfigError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw ConfigError(std::string("send: ") + e.what());
    }
}

void CheckEthFrameLength(const std::vector<std::uint8_t>& frame)
{
    if (frame.size() < EthFrameMinBytes)
        throw ConfigError("send: an Ethernet frame has at least " + std::to_string(EthFrameMinBytes) +
                          " bytes (destination, source, EtherType), this one " + std::to_string(frame.size()));
    if (frame.size() > EthFrameMaxBytes)
        throw ConfigError("send: the frame has " + std::to_string(frame.size()) + " bytes, more than the " +
                          std::to_string(EthFrameMaxBytes) + " an interface transmits");
}

// Writes one packet with timestamp 0 and a snap length of 65535, its captured and original lengths
// both the frame's size. Close sits inside the try, so a failure while finishing the file also
// becomes a ConfigError.
void WriteEthFramePcap(const std::string& path, const std::vector<std::uint8_t>& frame)
{
    try {
        PcapFileWriter writer(path, LinkTypeEthernet, 65535, false);
        const auto size = static_cast<std::uint32_t>(frame.size());
        writer.Write(0, 0, size, size, frame.data());
        writer.Close();
    } catch (const std::runtime_error& e) {
        throw ConfigError(std::string("send: ") + e.what());
    }
}

}

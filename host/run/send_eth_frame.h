#pragma once
// The Ethernet frame of `ordavix-run send`: read from hex text or from the
// first packet of a capture, checked against what an interface transmits,
// and written as a one-packet pcap for the player.
#include <cstdint>
#include <string>
#include <vector>

namespace ordavix_host {

// The shortest frame: destination, source, EtherType.
inline constexpr std::size_t EthFrameMinBytes = 14;
// The longest frame VtEthInject transmits (an MTU of 1500 with a VLAN tag
// and the frame check sequence); a longer one it skips with a warning.
inline constexpr std::size_t EthFrameMaxBytes = 1526;

// Pairs of hex digits, with blanks or colons allowed between bytes; throws
// ConfigError saying what is wrong and what is expected.
std::vector<std::uint8_t> ParseEthFrameHex(const std::string& text);
// The first packet of a pcap or pcapng file of Ethernet link type, whole;
// throws ConfigError when there is none or it was captured cut short.
std::vector<std::uint8_t> FirstEthPacket(const std::string& path);
// Throws ConfigError for a frame shorter than a header or longer than an
// interface takes.
void CheckEthFrameLength(const std::vector<std::uint8_t>& frame);
// A pcap file holding only `frame`; throws ConfigError when it cannot be written.
void WriteEthFramePcap(const std::string& path, const std::vector<std::uint8_t>& frame);

}

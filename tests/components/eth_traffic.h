#pragma once
// Vehicle network traffic for the Ethernet replay tests and benchmarks:
// plain frames, UDP datagrams split into IPv4 fragments and SOME/IP
// messages split into SOME/IP-TP segments, every byte telling its place.
#include <cstdint>
#include <string>
#include <vector>

#include <support/ptx_frames.h>

namespace ordavix_test {

// A frame of a recording, and the datagram or message it belongs to (-1:
// a frame on its own).
struct TrafficFrame {
    std::vector<std::uint8_t> bytes;
    std::int64_t ts = 0;  // µs
    int group = -1;
    int piece = 0;
};

inline constexpr std::uint16_t SomeIpPort = 30509;

// A UDP datagram of payloadBytes split into IPv4 fragments of at most 1480
// bytes of IP payload, each stamped `ts` + its index x stepUs.
inline std::vector<TrafficFrame> FragmentedDatagram(int group, std::uint16_t ipId, std::size_t payloadBytes,
                                                    std::int64_t ts, std::int64_t stepUs)
{
    const ptxtest::Bytes udp =
        ptxtest::Udp(40000, 40001, ptxtest::Pattern(payloadBytes, static_cast<std::uint32_t>(group)));
    std::vector<TrafficFrame> frames;
    for (std::size_t at = 0, i = 0; at < udp.size(); at += 1480, ++i) {
        const std::size_t n = std::min<std::size_t>(1480, udp.size() - at);
        ptxtest::Ipv4Opts o;
        o.id = ipId;
        o.offsetBytes = static_cast<std::uint32_t>(at);
        o.mf = at + n < udp.size();
        const ptxtest::Bytes piece(udp.begin() + static_cast<std::ptrdiff_t>(at),
                                   udp.begin() + static_cast<std::ptrdiff_t>(at + n));
        frames.push_back({ptxtest::Ethernet(0x0800, ptxtest::Ipv4(o, piece)),
                          ts + static_cast<std::int64_t>(i) * stepUs, group, static_cast<int>(i)});
    }
    return frames;
}

// A SOME/IP message of segments x 1392 bytes, one SOME/IP-TP segment per
// (unfragmented) UDP datagram.
inline std::vector<TrafficFrame> SegmentedMessage(int group, std::uint16_t session, int segments, std::int64_t ts,
                                                  std::int64_t stepUs)
{
    std::vector<TrafficFrame> frames;
    for (int i = 0; i < segments; ++i) {
        ptxtest::SomeIpOpts o;
        o.session = session;
        o.tp = true;
        o.tpOffsetBytes = static_cast<std::uint32_t>(i) * 1392;
        o.more = i + 1 < segments;
        const ptxtest::Bytes someIp =
            ptxtest::SomeIp(o, ptxtest::Pattern(1392, static_cast<std::uint32_t>(group * 31 + i)));
        ptxtest::Ipv4Opts ip;
        ip.id = static_cast<std::uint16_t>(0x8000 + group * 16 + i);
        frames.push_back({ptxtest::Ethernet(0x0800, ptxtest::Ipv4(ip, ptxtest::Udp(30501, SomeIpPort, someIp))),
                          ts + i * stepUs, group, i});
    }
    return frames;
}

// A frame on its own: a small UDP datagram.
inline TrafficFrame PlainFrame(std::uint32_t n, std::int64_t ts)
{
    ptxtest::Ipv4Opts ip;
    ip.id = static_cast<std::uint16_t>(n);
    return {ptxtest::Ethernet(0x0800, ptxtest::Ipv4(ip, ptxtest::Udp(50000, 50001, ptxtest::Pattern(64, n)))), ts, -1,
            0};
}

// A recording of `rounds` rounds, each of a plain frame, two fragmented
// datagrams whose fragments interleave, and a segmented SOME/IP message,
// stepUs apart, in time order.
inline std::vector<TrafficFrame> VehicleTraffic(int rounds, std::int64_t firstTs, std::int64_t stepUs)
{
    std::vector<TrafficFrame> all;
    std::int64_t t = firstTs;
    for (int r = 0; r < rounds; ++r) {
        all.push_back(PlainFrame(static_cast<std::uint32_t>(r), t));
        t += stepUs;
        std::vector<TrafficFrame> a =
            FragmentedDatagram(3 * r, static_cast<std::uint16_t>(2 * r + 1), 3000, t, 2 * stepUs);
        std::vector<TrafficFrame> b =
            FragmentedDatagram(3 * r + 1, static_cast<std::uint16_t>(2 * r + 2), 2000, t + stepUs, 2 * stepUs);
        // a0 b0 a1 b1 a2
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            if (i < a.size()) all.push_back(a[i]);
            if (i < b.size()) all.push_back(b[i]);
        }
        t += 6 * stepUs;
        for (TrafficFrame& f : SegmentedMessage(3 * r + 2, static_cast<std::uint16_t>(r + 1), 3, t, stepUs))
            all.push_back(f);
        t += 3 * stepUs;
    }
    return all;
}

}  // namespace ordavix_test

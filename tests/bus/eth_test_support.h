#pragma once
// PCAP packets as the Ethernet components hand them to the wrapper, and
// frames read back through the wrapper as the capture component reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "bus/vt_eth_api_wrapper.h"
#include "bus_test_support.h"

struct Packet {
    ORDApcap_packet_header_t header{};
    std::vector<std::uint8_t> bytes;
};

// A packet holding `bytes`, stamped t µs, of wire length len (its size by default).
inline Packet MakePacket(std::vector<std::uint8_t> bytes, std::uint64_t t, std::uint32_t len = 0)
{
    Packet p;
    p.header.caplen = static_cast<std::uint32_t>(bytes.size());
    p.header.len = len ? len : p.header.caplen;
    p.header.ts_seconds = t / 1000000;
    p.header.ts_microseconds = t % 1000000;
    p.bytes = std::move(bytes);
    return p;
}

inline std::uint64_t Microseconds(const ORDApcap_packet_header_t& h)
{
    return h.ts_seconds * 1000000 + h.ts_microseconds;
}

// An Ethernet frame of n bytes whose bytes after the header tell `id`.
inline std::vector<std::uint8_t> NumberedFrame(std::uint32_t n, std::uint32_t id)
{
    std::vector<std::uint8_t> f = ordavix_test::EthernetFrame(n, 0x88B5, false, static_cast<std::uint8_t>(id)).data;
    std::memcpy(f.data() + 14, &id, sizeof id);
    return f;
}
inline std::uint32_t FrameId(const std::vector<std::uint8_t>& f)
{
    std::uint32_t id = 0;
    if (f.size() >= 18) std::memcpy(&id, f.data() + 14, sizeof id);
    return id;
}

// One read of a wrapper, each frame converted as the capture component does.
inline std::vector<Packet> ReadPackets(VtEthApiWrapper& w, VtBusError* error = nullptr, std::int64_t tsOffset = 0)
{
    std::uint32_t size = 0;
    EXPECT_EQ(w.GetInterfaceBufferSize(&size).errorCode, 0);
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t count = 0;
    const VtBusError e = w.ReadFrames(size, buffer.data(), &count);
    if (error) *error = e;
    else EXPECT_EQ(e.errorCode, 0) << w.GetErrorMessage(e);
    std::vector<Packet> packets(count);
    std::uint32_t offset = 0;
    for (Packet& p : packets) {
        const std::uint32_t before = offset;
        w.CopyFrame(p.bytes, &p.header, reinterpret_cast<const VTSEthRawFrame*>(buffer.data() + offset), offset,
                    tsOffset);
        EXPECT_GT(offset, before);
    }
    return packets;
}

// Reads until n packets came (or the wait's limit passed).
inline std::vector<Packet> ReceivePackets(VtEthApiWrapper& w, std::size_t n,
                                          const std::function<void()>& meanwhile = {})
{
    std::vector<Packet> all;
    ordavix_test::WaitUntil([&] {
        if (meanwhile) meanwhile();
        for (Packet& p : ReadPackets(w)) all.push_back(std::move(p));
        return all.size() >= n;
    });
    return all;
}

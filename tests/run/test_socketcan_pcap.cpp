// SocketCAN packets in pcap files: the header both ways, packets that lie
// about their length, files of another link type.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <cstdio>
#include <string>

#include "can_pcap_format.h"
#include "candump_format.h"

namespace {

using ordavix_host::CanLogFrame;

// Encodes an extended CAN FD frame with BRS, ESI and the transmit mark into 72 bytes, 8 of header
// and 64 of data, then decodes it again.
TEST(SocketCanPcap, HeadersAreBigEndianWithTheFdFlagsAndTheDirectionMark)
{
    CanLogFrame f;
    f.extended = true;
    f.id = 0x1ABCDEF0;
    f.fd = true;
    f.brs = true;
    f.esi = true;
    f.length = 64;
    f.data[63] = 0x5A;
    f.direction = ordavix_host::CanDirection::Transmitted;
    std::uint8_t packet[72];
    ASSERT_EQ(ordavix_host::EncodeSocketCan(f, packet), 72u);
    // The identifier is big-endian with 0x80 set in the first byte for an extended id, so
    // 0x1ABCDEF0 gives 0x9A there and 0xF0 in the fourth byte.
    EXPECT_EQ(packet[0], 0x80 | 0x1A);
    EXPECT_EQ(packet[3], 0xF0);
    EXPECT_EQ(packet[4], 64);
    // With FD, BRS and ESI all set, this flags byte is 0x07.
    EXPECT_EQ(packet[5], 0x07);
    // 0x01 marks a transmitted frame.
    EXPECT_EQ(packet[6], 0x01);
    CanLogFrame back;
    std::string error;
    ASSERT_TRUE(ordavix_host::DecodeSocketCan(packet, 72, back, error)) << error;
    // Comparing candump lines checks every field that candump shows in one step.
    EXPECT_EQ(ordavix_host::FormatCandumpLine(back, "c"), ordavix_host::FormatCandumpLine(f, "c"));

    CanLogFrame remote;
    remote.id = 0x7FF;
    remote.remote = true;
    remote.length = 4;
    // A classic frame is padded to 8 data bytes, so a 4-byte remote frame still takes 8 + 8 = 16.
    ASSERT_EQ(ordavix_host::EncodeSocketCan(remote, packet), 16u);
    EXPECT_EQ(packet[0], 0x40);
    ASSERT_TRUE(ordavix_host::DecodeSocketCan(packet, 16, back, error));
    EXPECT_TRUE(back.remote && !back.fd && back.length == 4);
    // `remote` had no direction set and reads back as received.
    EXPECT_EQ(back.direction, ordavix_host::CanDirection::Received);
}

TEST(SocketCanPcap, PacketsThatDoNotHoldWhatTheyClaimAreRefused)
{
    // The header claims id 0x123 and 8 data bytes.
    std::uint8_t packet[72] = {0, 0, 0x01, 0x23, 8};
    CanLogFrame f;
    std::string error;
    // 7 bytes cannot hold the 8-byte header.
    EXPECT_FALSE(ordavix_host::DecodeSocketCan(packet, 7, f, error));
    EXPECT_NE(error.find("8-byte SocketCAN header"), std::string::npos);
    // 12 captured bytes leave 4 after the header, fewer than the 8 claimed.
    EXPECT_FALSE(ordavix_host::DecodeSocketCan(packet, 12, f, error));
    EXPECT_NE(error.find("beyond the captured 4 bytes"), std::string::npos) << error;
    // 65 exceeds the 64 bytes a CAN FD frame can carry.
    packet[4] = 65;
    EXPECT_FALSE(ordavix_host::DecodeSocketCan(packet, 72, f, error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
    packet[4] = 0;
    // Length 0 needs only the 8-byte header.
    EXPECT_TRUE(ordavix_host::DecodeSocketCan(packet, 8, f, error)) << "no data, no padding";
}

TEST(SocketCanPcap, FilesRoundTripAndOtherLinkTypesAreNamed)
{
    const std::string path = testing::TempDir() + "socketcan_round_trip.pcap";
    {
        // The writer lives in its own scope so it is destroyed before the reader opens the file.
        ordavix_host::CanPcapWriter writer(path);
        for (const char* line : {"(-0000000001.250000) can0 123#11", "(1436509052.249713) can0 1F334455#R2 T",
                                 "(0000000002.000000) can0 456##1AABB R"}) {
            CanLogFrame f;
            std::string channel;
            std::string error;
            ASSERT_TRUE(ordavix_host::ParseCandumpLine(line, f, channel, error));
            writer.Write(f);
        }
    }
    ordavix_host::CanPcapReader reader(path);
    CanLogFrame f;
    std::vector<std::string> lines;
    while (reader.Next(f)) lines.push_back(ordavix_host::FormatCandumpLine(f, "can0"));
    // The first line had no direction and comes back marked R, while its negative timestamp
    // survives unchanged.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"(-0000000001.250000) can0 123#11 R", "(1436509052.249713) can0 1F334455#R2 T",
                                        "(0000000002.000000) can0 456##1AABB R"}));
    // After Rewind the reader yields the first frame again.
    reader.Rewind();
    EXPECT_TRUE(reader.Next(f));

    const std::string ethernet = testing::TempDir() + "ethernet.pcap";
    // libpcap writes a header-only Ethernet capture, used to check that the reader refuses another
    // link type by name.
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, ethernet.c_str());
    pcap_dump_close(dumper);
    pcap_close(dead);
    try {
        ordavix_host::CanPcapReader wrong(ethernet);
        FAIL() << "an Ethernet capture is no CAN log";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("link type 1 (EN10MB); CAN captures need link type 227"),
                  std::string::npos)
            << e.what();
    }
    // Both constructors throw on a path that cannot be opened or created.
    EXPECT_THROW(ordavix_host::CanPcapReader("no/such.pcap"), std::runtime_error);
    EXPECT_THROW(ordavix_host::CanPcapWriter("no/such/dir/x.pcap"), std::runtime_error);
    std::remove(path.c_str());
    std::remove(ethernet.c_str());
}

}

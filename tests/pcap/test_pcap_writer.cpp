// Samples written by an ORDApcap_component through pcap_data_writer and
// read back by a component through InputGuard and pcap_data_reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "orda_pcap_component.h"
#include "pcap_fixture.h"

namespace {

using pcap_test::MakePacket;
using pcap_test::Packet;
using pcap_test::PcapFlow;

// The area exactly as the packets lay it out, headers unpadded.
std::vector<std::uint8_t> Layout(const std::vector<Packet>& packets)
{
    // Each header is followed directly by its packet bytes with no padding, which is what the
    // writer's area must match byte for byte.
    std::vector<std::uint8_t> area;
    for (const Packet& p : packets) {
        const auto* h = reinterpret_cast<const std::uint8_t*>(&p.header);
        area.insert(area.end(), h, h + sizeof p.header);
        area.insert(area.end(), p.bytes.begin(), p.bytes.end());
    }
    return area;
}

void ExpectSame(const std::vector<Packet>& seen, const std::vector<Packet>& written)
{
    ASSERT_EQ(seen.size(), written.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(std::memcmp(&seen[i].header, &written[i].header, sizeof(ORDApcap_packet_header_t)), 0) << i;
        EXPECT_EQ(seen[i].bytes, written[i].bytes) << i;
    }
}

// The test expects the descriptor's reserved field to hold the address of the slot's Buffer.
Buffer* SlotBuffer(const pcap_test::Descriptor& d) { return reinterpret_cast<Buffer*>(d.reserved); }

TEST_F(PcapFlow, ASampleWithoutPackets)
{
    pcap_test::PcapWriter* w = Writer();
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    w->Start();
    r->Start();
    ASSERT_EQ(w->m_data_buffers.size(), 4u);
    ASSERT_EQ(w->m_packet_offsets_vec.size(), 4u);

    Write(w, {}, 777, 1);
    const pcap_test::Descriptor d = Newest(w);
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.link_type, 1);
    // An empty sample has no offsets table and no bytes, yet data still points at the slot's
    // buffer, which starts at 0x20000 bytes.
    EXPECT_EQ(d.nb_packets, 0);
    EXPECT_EQ(d.packet_offsets, nullptr);
    EXPECT_EQ(d.packet_header_size, 24);
    EXPECT_EQ(d.data_size, 0u);
    ASSERT_NE(d.reserved, 0u);
    EXPECT_EQ(d.data, SlotBuffer(d)->GetData());
    EXPECT_EQ(SlotBuffer(d)->GetAllocatedSize(), 0x20000u);

    ASSERT_EQ(r->Count(), 1u);
    const pcap_test::Sample s = r->Samples()[0];
    EXPECT_TRUE(s.packets.empty());
    EXPECT_EQ(s.timestamp, 777);
    // 49 is the per-sample size that Birth's report names for each descriptor.
    EXPECT_EQ(s.vectorSize, 49);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(PcapFlow, PacketsOf60_1514And0Bytes)
{
    pcap_test::PcapWriter* w = Writer();
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    w->Start();
    r->Start();
    const std::vector<Packet> packets = {MakePacket(60, 1), MakePacket(1514, 2, 1518), MakePacket(0, 3, 64)};
    Write(w, packets, 5000, 1);

    const pcap_test::Descriptor d = Newest(w);
    EXPECT_EQ(d.nb_packets, 3);
    ASSERT_NE(d.packet_offsets, nullptr);
    // Offsets follow from 24-byte headers: 24 + 60 = 84, and 84 + 24 + 1514 = 1622; the total is
    // 1622 + 24 = 1646.
    EXPECT_EQ(std::vector<std::uint64_t>(d.packet_offsets, d.packet_offsets + 3),
              (std::vector<std::uint64_t>{0, 84, 1622}));
    EXPECT_EQ(d.data_size, 1646u);
    const std::vector<std::uint8_t> area = Layout(packets);
    ASSERT_EQ(area.size(), 1646u);
    EXPECT_EQ(std::memcmp(d.data, area.data(), area.size()), 0);

    ASSERT_EQ(r->Count(), 1u);
    ExpectSame(r->Samples()[0].packets, packets);
}

TEST_F(PcapFlow, TheReaderWalksExactlyWhatTheWriterWrote)
{
    // Every slot reused several times, with packet counts and sizes that
    // differ from sample to sample, through every way of adding a packet.
    pcap_test::PcapWriter* w = Writer(3);
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    w->Start();
    r->Start();
    std::vector<std::vector<Packet>> written;
    for (std::uint32_t s = 0; s < 12; ++s) {
        std::vector<Packet> packets;
        // (s * 7) % 40 gives between 0 and 39 packets per sample; with 3 slots, the 12 samples
        // reuse each slot four times.
        for (std::uint32_t i = 0; i < (s * 7) % 40; ++i)
            packets.push_back(MakePacket((s * 131 + i * 977) % 1600, s * 1000 + i));
        {
            // The link type s and the timestamp 100 + s are checked after the writer is closed.
            pcap_data_writer writer(*w, *w->Output(0), static_cast<std::int32_t>(s), 100 + s);
            for (std::size_t i = 0; i < packets.size(); ++i) {
                const Packet& p = packets[i];
                switch (i % 3) {
                case 0: ASSERT_TRUE(writer.set_next_packet(p.header, p.bytes.data())); break;
                case 1: {
                    pkthdr h;
                    h.ts.tv_sec = static_cast<std::int64_t>(p.header.ts_seconds);
                    h.ts.tv_usec = static_cast<std::int64_t>(p.header.ts_microseconds);
                    h.caplen = p.header.caplen;
                    h.len = p.header.len;
                    ASSERT_TRUE(writer.set_next_packet(h, p.bytes.data()));
                    break;
                }
                default: {
                    // Received in place into more room than the packet needs.
                    std::uint8_t* room = writer.reserve_next_packet(p.header.caplen + 100);
                    ASSERT_NE(room, nullptr);
                    if (!p.bytes.empty()) std::memcpy(room, p.bytes.data(), p.bytes.size());
                    // The header commits only caplen bytes of the larger reservation, since Layout
                    // expects no gap before the next packet.
                    ASSERT_TRUE(writer.set_next_header(p.header));
                }
                }
            }
            EXPECT_EQ(writer.GetNbPackets(), packets.size());
        }
        written.push_back(packets);
        const pcap_test::Descriptor d = Newest(w);
        EXPECT_EQ(d.link_type, static_cast<std::int32_t>(s));
        const std::vector<std::uint8_t> area = Layout(packets);
        ASSERT_EQ(d.data_size, area.size());
        if (!area.empty()) {
            EXPECT_EQ(std::memcmp(d.data, area.data(), area.size()), 0);
        }
    }
    const auto samples = r->Samples();
    ASSERT_EQ(samples.size(), written.size());
    for (std::size_t s = 0; s < samples.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(samples[s].timestamp, static_cast<ORDATimestamp>(100 + s));
        ExpectSame(samples[s].packets, written[s]);
    }
}

TEST_F(PcapFlow, ReservationsThatAreNotCommittedLeaveNoTrace)
{
    pcap_test::PcapWriter* w = Writer();
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    w->Start();
    r->Start();
    const Packet a = MakePacket(10, 1), b = MakePacket(20, 2);
    {
        pcap_data_writer writer(*w, *w->Output(0), 1, 1);
        ORDApcap_packet_header_t tooLong = b.header;
        EXPECT_FALSE(writer.set_next_header(a.header));  // nothing reserved
        ASSERT_NE(writer.reserve_next_packet(5), nullptr);
        EXPECT_FALSE(writer.set_next_header(a.header));                 // 10 bytes do not fit in 5
        ASSERT_NE(writer.reserve_next_packet(64), nullptr);             // drops the first reservation
        ASSERT_TRUE(writer.set_next_packet(a.header, a.bytes.data()));  // drops the second
        std::uint8_t* room = writer.reserve_next_packet(20);
        std::memcpy(room, b.bytes.data(), 20);
        // 21 bytes do not fit in the 20 reserved, so this header is refused and the reservation
        // stays open for the next one.
        tooLong.caplen = 21;
        EXPECT_FALSE(writer.set_next_header(tooLong));
        ASSERT_TRUE(writer.set_next_header(b.header));
        EXPECT_FALSE(writer.set_next_header(b.header));        // used up
        ASSERT_NE(writer.reserve_next_packet(1000), nullptr);  // dropped at the end
    }
    // Only a and b were committed: two 24-byte headers plus 10 and 20 data bytes, 78 bytes in all.
    EXPECT_EQ(Newest(w).data_size, 24u + 10 + 24 + 20);
    ASSERT_EQ(r->Count(), 1u);
    ExpectSame(r->Samples()[0].packets, {a, b});
}

TEST_F(PcapFlow, APacketPastTheFreeRoomGrowsTheAreaAndMovesData)
{
    pcap_test::PcapWriter* w = Writer(1);
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    w->Start();
    r->Start();
    // 24 + 100000 + 24 + 40000 = 140048 bytes do not fit in the first 131072, so the area doubles
    // to 262144.
    const std::vector<Packet> packets = {MakePacket(100000, 1), MakePacket(40000, 2)};
    Write(w, packets);

    const pcap_test::Descriptor d = Newest(w);
    Buffer* b = SlotBuffer(d);
    EXPECT_EQ(b->GetAllocatedSize(), 262144u);
    EXPECT_EQ(d.data, b->GetData());
    EXPECT_EQ(d.data_size, 24u + 100000 + 24 + 40000);
    ASSERT_EQ(r->Count(), 1u);
    ExpectSame(r->Samples()[0].packets, packets);

    // The grown area is kept for the next sample of the slot.
    Write(w, {MakePacket(10, 3)});
    EXPECT_EQ(SlotBuffer(Newest(w))->GetAllocatedSize(), 262144u);
}

TEST_F(PcapFlow, TheWriterRefusesThe65536thPacket)
{
    pcap_test::PcapWriter* w = Writer(1);
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    w->Start();
    r->Start();
    const Packet p = MakePacket(2, 9);
    {
        pcap_data_writer writer(*w, *w->Output(0), 1, 1);
        // 65535 is the largest count a uint16 nb_packets holds.
        for (int i = 0; i < 65535; ++i) {
            EXPECT_FALSE(writer.IsFull());
            ASSERT_TRUE(writer.set_next_packet(p.header, p.bytes.data()));
        }
        EXPECT_TRUE(writer.IsFull());
        EXPECT_EQ(writer.GetNbPackets(), 65535);
        EXPECT_FALSE(writer.set_next_packet(p.header, p.bytes.data()));
        EXPECT_EQ(writer.reserve_next_packet(2), nullptr);
        EXPECT_EQ(writer.GetNbPackets(), 65535);
    }
    const pcap_test::Descriptor d = Newest(w);
    EXPECT_EQ(d.nb_packets, 65535);
    // Each packet takes 26 bytes: a 24-byte header and 2 data bytes.
    EXPECT_EQ(d.data_size, 65535u * 26);
    ASSERT_EQ(r->Count(), 1u);
    EXPECT_EQ(r->Samples()[0].packets.size(), 65535u);

    // The packet that did not fit starts the next sample.
    Write(w, {p});
    EXPECT_EQ(Newest(w).nb_packets, 1);
    ASSERT_EQ(r->Count(), 2u);
    EXPECT_EQ(r->Samples()[1].packets.size(), 1u);
}

TEST_F(PcapFlow, ReadingFailuresReachTheReadingComponent)
{
    struct Case {
        const char* name;
        void (*tamper)(ORDApcap_data_t&);
        std::size_t delivered;
        const char* message;
    };
    // The reader alters each descriptor before reading it; with offsets 0 and 84, both size cases
    // deliver only the first packet.
    const Case cases[] = {
        {"size inside a header", [](ORDApcap_data_t& d) { d.data_size = 84 + 10; }, 1,
         "Unable to read next PCAP packet in input data. \nData state is inconsistent: a PCAP packet is supposed to "
         "exist but there is not enough space for even the packet header. \nThe component developer should check "
         "that the pcap_data data access objects are used correctly and contact Calvero S.A.S if the problem "
         "persists."},
        {"size inside data", [](ORDApcap_data_t& d) { d.data_size = 84 + 24 + 1000; }, 1,
         "Unable to read next PCAP packet in input data. \nData state is inconsistent: a PCAP packet is supposed to "
         "exist but there is not enough space for packet data. \nThe component developer should check that the "
         "pcap_data data access objects are used correctly and contact Calvero S.A.S if the problem persists."},
        {"header size 20", [](ORDApcap_data_t& d) { d.packet_header_size = 20; }, 0,
         "Unable to read next PCAP packet in input data. \nThe packet header size of the input data is [20] bytes; "
         "a packet header holds at least 24 bytes. \nThe component developer should check that the pcap_data "
         "data access objects are used correctly and contact Calvero S.A.S if the problem persists."},
    };
    const std::vector<Packet> packets = {MakePacket(60, 1), MakePacket(1514, 2), MakePacket(0, 3)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a fresh fixture, so no earlier report or error state remains.
        TearDown();
        SetUp();
        pcap_test::PcapWriter* w = Writer();
        pcap_test::PcapReader* r = Reader();
        r->tamper = c.tamper;
        Connect(w, r);
        w->Start();
        r->Start();
        Write(w, packets);
        ASSERT_EQ(r->Count(), 1u);
        EXPECT_EQ(r->Samples()[0].packets.size(), c.delivered);
        // The reading component's report is prefixed with its name.
        EXPECT_TRUE(HasReport(std::string("component R: ") + c.message));
        EXPECT_TRUE(r->State() & ORDA::ErrorState);
        // The writer is not disturbed by a reader's failure.
        Write(w, packets);
        EXPECT_FALSE(w->State() & ORDA::ErrorState);
    }
}

TEST_F(PcapFlow, AnExceptionInsideTheWriterDiscardsTheSample)
{
    pcap_test::PcapWriter* w = Writer(2);
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    w->Start();
    r->Start();
    const Packet p = MakePacket(30, 1);
    // With 2 slots, three writers ended by an exception can only run if each discarded slot is
    // handed back.
    for (int round = 0; round < 3; ++round) {
        try {
            pcap_data_writer writer(*w, *w->Output(0), 1, 1);
            writer.set_next_packet(p.header, p.bytes.data());
            throw 42;
        } catch (int e) {
            EXPECT_EQ(e, 42);
        }
    }
    EXPECT_EQ(r->Count(), 0u);
    {
        // discard / cancel_discard decide at the end.
        pcap_data_writer writer(*w, *w->Output(0), 1, 1);
        // discard alone publishes nothing, and cancel_discard called afterwards lets the sample be
        // published.
        writer.discard();
    }
    EXPECT_EQ(r->Count(), 0u);
    {
        pcap_data_writer writer(*w, *w->Output(0), 1, 1);
        writer.discard();
        writer.cancel_discard();
        writer.set_next_packet(p.header, p.bytes.data());
    }
    // The discarded slots were handed back: every slot is free again.
    EXPECT_EQ(w->Output(0)->NbFreeSlotsInFIFO(), 2);
    ASSERT_EQ(r->Count(), 1u);
    ExpectSame(r->Samples()[0].packets, {p});
}

TEST_F(PcapFlow, WritingWithoutPcapBuffersFailsClearlyAndKeepsTheSlot)
{
    pcap_test::PcapWriter* w = Writer(1);
    // Without PCAP buffers, constructing the writer throws ORDA::ErrorException, so the body of
    // the try block must never run.
    w->setUpBuffers = false;
    w->Start();
    reports.Clear();
    // Two rounds on a single slot: a slot that was not handed back would make the second round
    // fail for lack of space.
    for (int round = 0; round < 2; ++round) {
        try {
            pcap_data_writer writer(*w, *w->Output(0), 1, 1);
            ADD_FAILURE() << "a writer without buffers";
        } catch (int e) {
            EXPECT_EQ(e, ORDA::ErrorException);
        }
    }
    EXPECT_TRUE(HasReport("component W: Unable to write PCAP data on output W.oEth: it has no PCAP buffers. The "
                          "component must call ORDApcap_component::Birth for this output once its output buffers are "
                          "allocated."));
    // The one slot came back both times (no "no space" failure).
    for (const std::string& t : ErrorTexts()) EXPECT_EQ(t.find("no space"), std::string::npos) << t;
}

TEST_F(PcapFlow, BirthNeedsRoomForADescriptorPerSample)
{
    // The third argument leaves each sample with 0 bytes, fewer than the 49 a descriptor needs, so
    // Birth must refuse and create no buffers.
    pcap_test::PcapWriter* w = Writer(2, false, 0);  // left unallocated by the runtime
    w->Start();
    EXPECT_TRUE(HasReport("component W: The PCAP output W.oEth has no room for its PCAP data: each sample needs 49 "
                          "bytes, its buffer holds 0. Declare the output with a buffer size of 49 and call Birth once "
                          "the output buffers are allocated."));
    EXPECT_TRUE(w->m_data_buffers.empty());
    EXPECT_TRUE(w->m_packet_offsets_vec.empty());
}

TEST_F(PcapFlow, ARestartBuildsFreshBuffers)
{
    pcap_test::PcapWriter* w = Writer(3);
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    // Each run must create new slot buffers on Start, and Shutdown must leave both lists empty.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        w->Start();
        r->Start();
        ASSERT_EQ(w->m_data_buffers.size(), 3u);
        const Packet p = MakePacket(200, static_cast<std::uint32_t>(run));
        Write(w, {p});
        ASSERT_EQ(r->Count(), static_cast<std::size_t>(run + 1));
        ExpectSame(r->Samples().back().packets, {p});
        r->Shutdown();
        w->Shutdown();
        EXPECT_TRUE(w->m_data_buffers.empty());
        EXPECT_TRUE(w->m_packet_offsets_vec.empty());
    }
    EXPECT_TRUE(ErrorTexts().empty());
}

}  // namespace

// A threaded PCAP writer reusing its slots' packet areas while threaded
// readers read them: every sample a reader gets is whole and unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pcap_fixture.h"

namespace {

using pcap_test::MakePacket;
using pcap_test::Packet;
using pcap_test::PcapFlow;

// The packets of sample `seq`: their count, sizes and bytes follow from it.
std::vector<Packet> PacketsOf(std::uint32_t seq)
{
    // seq % 23 gives 0 to 22 packets, so some samples have none; since i stays below 64, the
    // second argument is distinct for each packet.
    std::vector<Packet> packets;
    for (std::uint32_t i = 0; i < seq % 23; ++i)
        packets.push_back(MakePacket((seq * 389 + i * 71) % 3000, seq * 64 + i));
    return packets;
}

TEST_F(PcapFlow, ThreadedReadersGetWholeSamplesWhileTheWriterReusesSlots)
{
    const std::uint32_t total = 400;
    // One slot more than readers: each reader may hold a slot while it reads.
    pcap_test::PcapWriter* w = Writer(4, true);
    std::atomic<std::uint32_t> written{0};
    // Once `total` samples are written, each call waits on the idle event without a timeout
    // instead of writing more.
    w->body = [&written, total](pcap_test::PcapWriter& self) {
        const std::uint32_t seq = written.load();
        if (seq >= total) {
            self.Wait4Event(self.idle, ORDA::Infinite);
            return;
        }
        const std::vector<Packet> packets = PacketsOf(seq);
        {
            // The timestamp seq + 1 lets the check recover seq from each sample, and it starts
            // above the 0 used as the first `previous`.
            pcap_data_writer writer(self, *self.Output(0), 1, static_cast<ORDATimestamp>(seq) + 1);
            for (const Packet& p : packets) writer.set_next_packet(p.header, p.bytes.data());
        }
        // Counted only after the writer's closing brace, so `written` covers only finished
        // samples.
        written.store(seq + 1);
    };
    // Only the never-skipping reader must see all `total` samples; the other two may skip samples,
    // but each one they get must be whole.
    pcap_test::PcapReader* all = Reader("All", true, ORDA::NeverSkippingReader);
    pcap_test::PcapReader* some = Reader("Some", true, ORDA::FifoReader);
    pcap_test::PcapReader* latest = Reader("Latest", true, ORDA::LastOrNextReader);
    for (pcap_test::PcapReader* r : {all, some, latest}) Connect(w, r);
    for (pcap_test::PcapReader* r : {all, some, latest}) r->Start();
    w->Start();

    // On a timeout the message gives the counts, the states and the first report, to show where
    // the flow stopped.
    ASSERT_TRUE(ordavix_test::WaitUntil([&] { return all->Count() >= total; }))
        << "written " << written.load() << ", read " << all->Count() << " / " << some->Count() << " / "
        << latest->Count() << ", states " << w->State() << " " << all->State() << " " << some->State() << " "
        << latest->State() << ", reports " << reports.Reports().size()
        << (reports.Reports().empty() ? std::string() : ": " + reports.Reports()[0].text);
    ASSERT_TRUE(ordavix_test::WaitUntil([&] { return written.load() >= total; }));
    EXPECT_EQ(all->Count(), total);
    for (pcap_test::PcapReader* r : {all, some, latest}) {
        // Each reader is shut down before its samples are checked.
        r->Shutdown();
        const auto samples = r->Samples();
        EXPECT_GT(samples.size(), 0u);
        ORDATimestamp previous = 0;
        for (const pcap_test::Sample& s : samples) {
            // Strictly rising timestamps mean no sample was seen twice or out of order.
            ASSERT_GT(s.timestamp, previous) << r->Name();
            previous = s.timestamp;
            // A sample damaged by the writer reusing its slot would differ from the packets
            // rebuilt from its timestamp.
            const std::vector<Packet> expected = PacketsOf(static_cast<std::uint32_t>(s.timestamp - 1));
            ASSERT_EQ(s.packets.size(), expected.size()) << r->Name() << " sample " << s.timestamp;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(std::memcmp(&s.packets[i].header, &expected[i].header, 24), 0);
                ASSERT_EQ(s.packets[i].bytes, expected[i].bytes) << r->Name() << " sample " << s.timestamp;
            }
        }
    }
    EXPECT_TRUE(ErrorTexts().empty());
}

}  // namespace

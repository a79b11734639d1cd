// Steady PCAP writing allocates nothing once every slot's packet area and
// offsets list have grown to the traffic: operator new is counted over the
// whole process, and the areas are neither moved nor grown (they are the
// only malloc'ed memory of the path).
#include <atomic>
#include <utility>
#include <vector>

#include "pcap_fixture.h"
#include "support/counting_new.h"

namespace {

using ordavix_test::allocations;
using ordavix_test::counting;
int* volatile escaped = nullptr;
using pcap_test::PcapFlow;

TEST_F(PcapFlow, SteadyWritingAllocatesNothing)
{
    pcap_test::PcapWriter* w = Writer(4);
    pcap_test::PcapReader* r = Reader();
    r->countOnly = true;
    Connect(w, r);
    w->Start();
    r->Start();

    // 100 packets of up to 1500 bytes: past the first 128 KiB of a slot.
    std::vector<pcap_test::Packet> packets;
    for (std::uint32_t i = 0; i < 100; ++i) packets.push_back(pcap_test::MakePacket(1400 + i, i));
    auto writeOne = [&](long t) {
        pcap_data_writer writer(*w, *w->Output(0), 1, t);
        for (const pcap_test::Packet& p : packets) writer.set_next_packet(p.header, p.bytes.data());
    };

    const long warmUp = 20, measured = 500;
    for (long t = 1; t <= warmUp; ++t) writeOne(t);
    std::vector<std::pair<std::uint8_t*, std::size_t>> areas;
    for (const auto& b : w->m_data_buffers) areas.emplace_back(b->GetData(), b->GetAllocatedSize());
    ASSERT_EQ(areas.size(), 4u);

    counting = true;
    for (long t = warmUp + 1; t <= warmUp + measured; ++t) writeOne(t);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        EXPECT_EQ(w->m_data_buffers[i]->GetData(), areas[i].first) << i;
        EXPECT_EQ(w->m_data_buffers[i]->GetAllocatedSize(), areas[i].second) << i;
        EXPECT_EQ(areas[i].second, 262144u) << i;
    }
    EXPECT_EQ(r->samplesRead.load(), warmUp + measured);
    EXPECT_EQ(r->packetsRead.load(), (warmUp + measured) * 100);

    // The count itself works.
    counting = true;
    escaped = new int(1);
    counting = false;
    delete escaped;
    EXPECT_EQ(allocations.load(), 1);
}

}  // namespace

// The engine's Ethernet player and recorder on the engine: the PCAP
// samples the player writes as the package's typed input access reads them,
// what the recorder makes of damaged or unfit PCAP data, and a run that
// fails part way and is started again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "diagram.h"
#include "engine_components.h"
#include "engine_figures.h"
#include "pcap/pcap_fixture.h"
#include "pcap_file.h"
#include "run_statistics.h"

namespace {

using pcap_test::Packet;

// A packet as a pcap file stores it; `fraction` in the file's precision.
struct FilePacket {
    // Written as the record's 32-bit seconds field, so 0xFFFFFFFF is the last second a file can
    // hold.
    std::uint32_t seconds;
    // With NanoMagic, 123456789 here stands for 0.123456789 s; with MicroMagic the same field
    // counts microseconds.
    std::uint32_t fraction;
    // WritePcap writes caplen and bytes independently, so the cases keep caplen equal to
    // bytes.size() for the file to be consistent.
    std::uint32_t caplen;
    std::uint32_t len;
    std::vector<std::uint8_t> bytes;
};

// Writes a classic little-endian pcap byte by byte, so that the player is
// checked against the format and not against the engine's own writer;
// `cut` bytes are left off the end.
void WritePcap(const std::string& path, std::uint32_t magic, std::uint32_t linkType,
               const std::vector<FilePacket>& packets, std::size_t cut = 0)
{
    // The whole file is built in memory first so that `cut` can drop bytes from its end, across
    // packet boundaries.
    std::vector<std::uint8_t> bytes;
    // Appends v least significant byte first, giving the little-endian layout that the magic
    // announces.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(magic);
    // Major version 2 lands in the low 16 bits and minor 4 in the high 16 bits, which is where the
    // two 16-bit fields fall when written as one little-endian word.
    put32(2 | (4u << 16));  // version 2.4
    // Time zone offset and timestamp accuracy, both zero.
    put32(0);
    put32(0);
    // Snapshot length of 262144 in the file header, the same value the recorder cases use as their
    // default.
    put32(262144);
    put32(linkType);
    // Each record is a 16-byte header of seconds, fraction, caplen and len, followed by the
    // captured bytes as given.
    for (const FilePacket& p : packets) {
        put32(p.seconds);
        put32(p.fraction);
        put32(p.caplen);
        put32(p.len);
        bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
    }
    // When cut is at least the file size nothing is written, leaving an empty file. Example: six
    // 100-byte packets make 24 + 6 × 116 = 720 bytes; cut 30 keeps 690, leaving 70 of the sixth
    // packet's 100 bytes.
    const std::size_t kept = cut < bytes.size() ? bytes.size() - cut : 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT here returns from WritePcap only; the calling test goes on and fails later
    // on its own checks.
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, kept, f), kept);
    std::fclose(f);
}

// The classic pcap magic for microsecond timestamps.
constexpr std::uint32_t MicroMagic = 0xa1b2c3d4;
// The classic pcap magic for nanosecond timestamps.
constexpr std::uint32_t NanoMagic = 0xa1b23c4d;

// A packet as read back from a file: nanoseconds whatever the file's precision.
struct ReadPacket {
    std::int64_t seconds;
    std::uint32_t nanoseconds;
    std::uint32_t caplen;
    std::uint32_t len;
    std::vector<std::uint8_t> bytes;
    // The defaulted comparison lets whole vectors of packets be compared in one EXPECT_EQ, with
    // every field and byte included.
    bool operator==(const ReadPacket&) const = default;
};

// Reads every packet of `path` with the engine's reader until Next returns false. The link type is
// stored only when a pointer is given.
std::vector<ReadPacket> ReadBack(const std::string& path, int* linkType = nullptr)
{
    ordavix_host::PcapFileReader file(path);
    if (linkType) *linkType = file.LinkType();
    std::vector<ReadPacket> packets;
    while (file.Next()) {
        const ordavix_host::PcapFilePacket& p = file.Packet();
        // Copies the captured bytes out of the reader, which is destroyed when ReadBack returns.
        packets.push_back({p.UnsignedSeconds(), p.nanoseconds, p.caplen, p.len, {p.data, p.data + p.caplen}});
    }
    return packets;
}

class EthernetComponents : public pcap_test::PcapFlow {
protected:
    void SetUp() override
    {
        PcapFlow::SetUp();
        // A start returns once Birth is done: figures then belong to the new run.
        engine->SetEngineProperty("Engine.sequentialStart", true);
        ordavix_host::RegisterEngineComponents();
        // Ends in a slash so that file names can simply be appended.
        dir = std::filesystem::temp_directory_path().string() + "/";
    }
    void TearDown() override
    {
        // The diagram is stopped and released before PcapFlow::TearDown, the reverse of the setup
        // order.
        if (diagram) diagram->StopAll();
        diagram.reset();
        PcapFlow::TearDown();
    }
    ORDAComponent* Make(const char* model, const char* name)
    {
        // FindEngineModel's result is dereferenced without a check, so `model` must name a
        // registered model.
        ORDAComponent* c = engine->Instantiate(*ordavix_host::FindEngineModel(model), name);
        c->CallDynamic();
        // Recorded in `components`, which is inherited from PcapFlow.
        components.push_back(c);
        return c;
    }
    static void Set(ORDAComponent* c, const char* property, const std::string& value)
    {
        // Text properties, such as file paths and the timestamp precision, go through
        // ORDAStackedString<40>.
        c->Set(c->Property(property), ORDAStackedString<40>(value.c_str()));
    }
    // Numeric properties such as batch_size and snaplen use this overload; the failed-run test
    // passes 4L so that it matches exactly.
    static void Set(ORDAComponent* c, const char* property, long value) { c->Set(c->Property(property), value); }
    static void SetFlag(ORDAComponent* c, const char* property, bool value) { c->Set(c->Property(property), value); }
    static ordavix_host::EngineFigures Figures(ORDAComponent* c)
    {
        // c must be a component that also derives from EngineComponentFigures, as the player and
        // recorder are used here.
        return dynamic_cast<ordavix_host::EngineComponentFigures*>(c)->Figures();
    }
    // Returns -1 when the output has no sample yet. Otherwise it returns the newest sample read as
    // one long long, which is how the player's time outputs are checked.
    static long long Newest(ORDAComponent* c, const char* output)
    {
        long long value = -1;
        if (!ordavix_host::PeekNewestSample(c->Output(output), &value, sizeof value)) return -1;
        return value;
    }
    bool HasReportContaining(const std::string& part) const
    {
        for (const auto& r : reports.Reports())
            if (r.text.find(part) != std::string::npos) return true;
        return false;
    }

    std::string dir;
    std::unique_ptr<ordavix_host::Diagram> diagram;
};

// Packets whose fields a careless copy would change: a nanosecond timestamp,
// nothing captured of a 64-byte frame, a header-only capture of a full
// frame, the last second a pcap holds.
std::vector<FilePacket> Awkward()
{
    // Nanosecond fractions: 123456789 and both 999999999 are not whole microseconds, while
    // 123457000 and 5000 are. The second packet has caplen 0 and no bytes but a wire length of 64.
    return {
        {1700000000, 123456789, 60, 60, pcap_test::Pattern(60, 1)},
        {1700000000, 123457000, 0, 64, {}},
        {1700000001, 5000, 14, 1514, pcap_test::Pattern(14, 3)},
        {0xFFFFFFFFu, 999999999, 9000, 9000, pcap_test::Pattern(9000, 4)},
        {0xFFFFFFFFu, 999999999, 1, 1, {0x42}},
    };
}

// Plays the same nanosecond file three ways: one packet per sample, two per sample, and all five
// in one sample.
TEST_F(EthernetComponents, PlayerSamplesCarryEveryPacketToTheMicrosecond)
{
    const std::string input = dir + "awkward.pcap";
    const std::vector<FilePacket> packets = Awkward();
    WritePcap(input, NanoMagic, 1, packets);
    struct Case {
        bool vectorized;
        long batch;
        // Packets expected in each successive sample; five packets in batches of 2 give 2, 2, 1.
        std::vector<int> perSample;
    };
    for (const Case& c : {Case{false, 0, {1, 1, 1, 1, 1}}, Case{true, 2, {2, 2, 1}}, Case{true, 256, {5}}}) {
        SCOPED_TRACE(testing::Message() << "vectorized " << c.vectorized << " batch " << c.batch);
        reports.Clear();
        // The batch number in the names keeps each iteration's player and reader apart, since
        // every case adds new components to the same engine.
        ORDAComponent* player = Make("PcapPlayer", ("player" + std::to_string(c.batch)).c_str());
        SetFlag(player, "vectorized", c.vectorized);
        if (c.vectorized) Set(player, "batch_size", c.batch);
        Set(player, "file", input);
        pcap_test::PcapReader* reader =
            Reader(("reader" + std::to_string(c.batch)).c_str(), true, ORDA::NeverSkippingReader);
        diagram = std::make_unique<ordavix_host::Diagram>(*engine);
        ASSERT_TRUE(diagram->Connect(player, 0, reader, 0));
        diagram->StartAll();
        // Waits for end of data and for the expected number of samples, so every sample is in
        // before the diagram stops.
        ASSERT_TRUE(ordavix_test::WaitUntil(
            [&] { return Figures(player).endOfData && reader->Count() == c.perSample.size(); }));
        // 1700000000 s and 123456789 ns give 1700000000123456 µs; the 789 ns below a microsecond
        // are dropped rather than rounded up.
        EXPECT_EQ(Newest(player, "oLogStartTime"), 1700000000123456LL);
        // The last packet's stamp, 0xFFFFFFFF s and 999999999 ns, gives 0xFFFFFFFF × 10^6 + 999999
        // µs, a value that needs 64 bits.
        EXPECT_EQ(Newest(player, "oReplayEofTime"), 0xFFFFFFFFLL * 1000000 + 999999);
        // The diagram is stopped and released before the samples are examined, and each iteration
        // builds a new one.
        diagram->StopAll();
        diagram.reset();

        std::vector<Packet> seen;
        const std::vector<pcap_test::Sample> samples = reader->Samples();
        ASSERT_EQ(samples.size(), c.perSample.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const pcap_test::Descriptor d = pcap_test::Unpack(samples[i].descriptor);
            EXPECT_EQ(d.link_type, 1);
            EXPECT_EQ(d.nb_packets, c.perSample[i]);
            EXPECT_EQ(samples[i].vectorSize, 49);
            // Packets from all samples are joined in order, so the checks below apply whatever the
            // batch layout was.
            seen.insert(seen.end(), samples[i].packets.begin(), samples[i].packets.end());
        }
        ASSERT_EQ(seen.size(), packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const ORDApcap_packet_header_t h = seen[i].header;
            // Fields are copied into locals before EXPECT_EQ, which takes its arguments by
            // reference.
            const std::uint64_t seconds = h.ts_seconds, micro = h.ts_microseconds;
            const std::uint32_t caplen = h.caplen, len = h.len;
            EXPECT_EQ(seconds, packets[i].seconds);
            // The file's nanoseconds are divided by 1000 with the rest dropped: 123457000 →
            // 123457, 5000 → 5, 999999999 → 999999.
            EXPECT_EQ(micro, packets[i].fraction / 1000);
            EXPECT_EQ(caplen, packets[i].caplen);
            EXPECT_EQ(len, packets[i].len);
            EXPECT_EQ(seen[i].bytes, packets[i].bytes);
        }
        // Of the five fractions, 123456789, 999999999 and 999999999 are not multiples of 1000,
        // hence the three in the report.
        EXPECT_TRUE(HasReportContaining("3 packets have timestamps finer than a microsecond"));
    }
}

// One sample as the recorder may receive it: packets laid out in an area
// the test keeps, then the descriptor changed as the case says.
struct RawSample {
    // tamper runs after the descriptor is filled in, so it can spoil one field of an otherwise
    // well-formed sample.
    RawSample(std::int32_t link, std::vector<Packet> p, std::function<void(ORDApcap_data_t&)> t = {})
        : linkType(link), packets(std::move(p)), tamper(std::move(t))
    {
    }
    std::int32_t linkType;
    std::vector<Packet> packets;
    std::function<void(ORDApcap_data_t&)> tamper;
};

// Keeps each sample's packet area alive for the whole test. A deque does not move its elements
// when one is added at the end, so earlier `data` pointers stay valid while the recorder reads
// them.
class AreaKeeper {
public:
    ORDApcap_data_t Describe(const RawSample& s)
    {
        std::vector<std::uint8_t>& area = m_areas.emplace_back();
        for (const Packet& p : s.packets) {
            // Each packet is its header's raw bytes followed by its captured bytes, the layout the
            // recorder walks using packet_header_size.
            const auto* h = reinterpret_cast<const std::uint8_t*>(&p.header);
            area.insert(area.end(), h, h + sizeof p.header);
            area.insert(area.end(), p.bytes.begin(), p.bytes.end());
        }
        ORDApcap_data_t d{};
        d.version = 1;
        d.link_type = s.linkType;
        d.nb_packets = static_cast<std::uint16_t>(s.packets.size());
        // 24 is the size of the header laid out above, as the damaged-area case's 84 = 24 + 60
        // relies on.
        d.packet_header_size = 24;
        // data_size covers headers and bytes; packets a and b, with 60 and 0 bytes captured, give
        // 24 + 60 + 24 + 0 = 108.
        d.data_size = area.size();
        d.data = area.data();
        if (s.tamper) s.tamper(d);
        return d;
    }

private:
    std::deque<std::vector<std::uint8_t>> m_areas;
};

// Publishes `d` in the writer's next slot, keeping the slot's own buffers.
void WriteRaw(pcap_test::PcapWriter* w, ORDApcap_data_t d)
{
    // StartWriting hands out the writer's next slot. Its reserved fields are copied into d before
    // d overwrites the slot, so the slot keeps the buffers those fields refer to.
    ORDAIOElt* e = w->StartWriting(*w->Output(0));
    ORDApcap_data_t slot;
    std::memcpy(&slot, e->Data(), sizeof slot);
    d.reserved = slot.reserved;
    d.reserved2 = slot.reserved2;
    std::memcpy(e->Data(), &d, sizeof d);
    // The sample's length is the descriptor alone; the packet area stays in AreaKeeper and is
    // reached through d.data.
    e->VectorSize() = sizeof d;
    w->StopWriting(e, false);
}

// MakePacket builds caplen bytes from seed with wire length len; only the timestamp is set
// afterwards. The microseconds may exceed a second, as the carry-over case needs.
Packet At(std::uint64_t seconds, std::uint64_t micro, std::uint32_t caplen, std::uint32_t len, std::uint32_t seed)
{
    Packet p = pcap_test::MakePacket(caplen, seed, len);
    p.header.ts_seconds = seconds;
    p.header.ts_microseconds = micro;
    return p;
}

// micro is turned into nanoseconds because ReadBack reports nanoseconds. A nonzero caplen keeps
// only that many leading bytes, as the snapshot-length case expects, while len stays the wire
// length.
ReadPacket Expected(std::int64_t seconds, std::uint32_t micro, const Packet& p, std::uint32_t caplen = 0)
{
    const std::uint32_t kept = caplen ? caplen : p.header.caplen;
    return {seconds, micro * 1000, kept, p.header.len, {p.bytes.begin(), p.bytes.begin() + kept}};
}

// Sends hand-built samples straight to the recorder and compares the file it writes, its frames
// and skipped counts, and its warnings with each case's expectations.
TEST_F(EthernetComponents, RecorderWritesEveryPacketAndCountsWhatDoesNotFit)
{
    const Packet a = At(1700000000, 1, 60, 60, 1);
    // b captures nothing of a 64-byte frame, and c is stamped at second zero.
    const Packet b = At(1700000000, 999999, 0, 64, 2);
    const Packet c = At(0, 0, 1514, 1514, 3);
    struct Case {
        const char* name;
        std::vector<RawSample> samples;
        std::vector<ReadPacket> expected;
        // Packets the recorder is expected to count as skipped rather than written.
        std::int64_t skipped;
        const char* warning;
        int linkType = 1;
        long snaplen = 262144;
        bool nanoseconds = false;
    };
    // Area ends inside the second packet: a takes 24 + 60 = 84 bytes, so 84 + 24 + 100 ends 100
    // bytes into c's 1514; a is written and c and b are skipped. Count beyond the area: one packet
    // sent, three announced, so two are skipped. Carry-over: 10 s + 2500000 µs reads back as 12 s
    // 500000 µs. 2^40 seconds is written as 0xFFFFFFFF s 999999 µs. Snapshot length 100 cuts a
    // 150-byte capture to 100 bytes while keeping len 200.
    const std::vector<Case> cases = {
        {"as sent, an empty sample between",
         {{1, {a, b}}, {1, {}}, {1, {c}}},
         {Expected(1700000000, 1, a), Expected(1700000000, 999999, b), Expected(0, 0, c)},
         0,
         nullptr},
        {"as sent, nanosecond file",
         {{1, {a, b, c}}},
         {Expected(1700000000, 1, a), Expected(1700000000, 999999, b), Expected(0, 0, c)},
         0,
         nullptr,
         1,
         262144,
         true},
        {"area ends inside the second packet",
         {{1, {a, c, b}, [](ORDApcap_data_t& d) { d.data_size = 84 + 24 + 100; }}},
         {Expected(1700000000, 1, a)},
         2,
         "their PCAP data is damaged: Unable to read next PCAP packet"},
        {"count beyond the area",
         {{1, {a}, [](ORDApcap_data_t& d) { d.nb_packets = 3; }}},
         {Expected(1700000000, 1, a)},
         2,
         "ends before the packets its count announces"},
        {"header size not 24",
         {{1, {a, b}, [](ORDApcap_data_t& d) { d.packet_header_size = 20; }}},
         {},
         2,
         "their PCAP data is damaged"},
        {"link type changes after packets",
         {{1, {a}}, {113, {b, c}}, {1, {c}}},
         {Expected(1700000000, 1, a), Expected(0, 0, c)},
         2,
         "their link type 113 (LINUX_SLL) differs from the 1 (EN10MB)"},
        {"the first packets choose the link type",
         {{0, {}}, {227, {a}}},
         {Expected(1700000000, 1, a)},
         0,
         nullptr,
         227},
        {"microseconds beyond a second carry over",
         {{1, {At(10, 2500000, 4, 4, 5)}}},
         {Expected(12, 500000, At(10, 2500000, 4, 4, 5))},
         0,
         nullptr},
        {"after the last second a pcap holds",
         {{1, {At(std::uint64_t{1} << 40, 7, 4, 4, 6)}}},
         {Expected(0xFFFFFFFFLL, 999999, At(0, 0, 4, 4, 6))},
         0,
         "stamped after early 2106"},
        {"longer than the snapshot length",
         {{1, {At(5, 5, 150, 200, 7)}}},
         {Expected(5, 5, At(5, 5, 150, 200, 7), 100)},
         0,
         "cut to the snapshot length 100; its wire length is kept",
         1,
         100},
    };
    // One writer, recorder and diagram serve all cases; each case only changes the recorder's
    // file, snapshot length and precision before a new start.
    pcap_test::PcapWriter* writer = Writer(16);
    ORDAComponent* recorder = Make("PcapRecorder", "recorder");
    diagram = std::make_unique<ordavix_host::Diagram>(*engine);
    ASSERT_TRUE(diagram->Connect(writer, 0, recorder, 0));
    // Declared outside the loop so that each sample's area outlives the case that sent it.
    AreaKeeper areas;
    int n = 0;
    // Link type: the first sample fixes 1, so the 113 sample's b and c are skipped and the last c
    // is written. An empty sample of link type 0 fixes nothing, and the 227 sample then does.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string out = dir + "case" + std::to_string(n++) + ".pcap";
        Set(recorder, "file", out);
        Set(recorder, "snaplen", k.snaplen);
        Set(recorder, "timestamp_precision", k.nanoseconds ? "nanoseconds" : "microseconds");
        reports.Clear();
        diagram->StartAll();
        std::int64_t sent = 0;
        for (const RawSample& s : k.samples) {
            WriteRaw(writer, areas.Describe(s));
            // Counts the packets laid out, not nb_packets, so a tampered count can make skipped
            // exceed `sent`.
            sent += static_cast<std::int64_t>(s.packets.size());
        }
        ASSERT_TRUE(ordavix_test::WaitUntil([&] {
            const ordavix_host::EngineFigures f = Figures(recorder);
            // ≥ rather than ==, because in the count-beyond-the-area case one packet is sent but 1
            // frame + 2 skipped are counted.
            return f.frames + f.skipped >= sent;
        }));
        diagram->StopAll();
        EXPECT_EQ(Figures(recorder).skipped, k.skipped);
        EXPECT_EQ(Figures(recorder).frames, static_cast<std::int64_t>(k.expected.size()));
        int linkType = 0;
        // Checked even when every packet was refused; in the header-size case the file holds only
        // its header, with link type 1.
        EXPECT_EQ(ReadBack(out, &linkType), k.expected);
        EXPECT_EQ(linkType, k.linkType);
        if (k.warning) {
            EXPECT_TRUE(HasReportContaining(k.warning)) << k.warning;
        }
        // Damaged or unfit input is only warned about and counted; it leaves no error text and no
        // error state on the recorder.
        EXPECT_TRUE(ErrorTexts().empty()) << ErrorTexts()[0];
        EXPECT_FALSE(recorder->State() & ORDA::ErrorState);
    }
}

TEST_F(EthernetComponents, AFailedRunKeepsWhatCameBeforeAndASecondRunWorks)
{
    std::vector<FilePacket> packets;
    // Packet i is stamped 1000 + i seconds and i × 1000 microseconds, with 100 bytes each.
    for (std::uint32_t i = 0; i < 6; ++i) packets.push_back({1000 + i, i * 1000, 100, 100, pcap_test::Pattern(100, i)});
    const std::string input = dir + "capture.pcap";
    const std::string output = dir + "recorded.pcap";
    // Cutting 30 bytes leaves 70 of the sixth packet's 100, the shortfall the player's error names
    // below.
    WritePcap(input, MicroMagic, 1, packets, 30);
    ORDAComponent* player = Make("PcapPlayer", "player");
    // Batches of four put the fifth and the damaged sixth packet in the same second batch.
    Set(player, "batch_size", 4L);
    Set(player, "file", input);
    ORDAComponent* recorder = Make("PcapRecorder", "recorder");
    Set(recorder, "file", dir + "no/such/directory/recorded.pcap");
    diagram = std::make_unique<ordavix_host::Diagram>(*engine);
    ASSERT_TRUE(diagram->Connect(player, 0, recorder, 0));

    // The recorder cannot create its file, the player finds its capture cut
    // short in the sixth packet.
    diagram->StartAll();
    // Both must reach error state, the recorder when creating its file and the player at the
    // damaged record.
    ASSERT_TRUE(ordavix_test::WaitUntil(
        [&] { return (player->State() & ORDA::ErrorState) && (recorder->State() & ORDA::ErrorState); }));
    EXPECT_NE(std::string(recorder->LastError().Beginning()).find("cannot create " + dir + "no/such/directory"),
              std::string::npos);
    EXPECT_EQ(std::string(player->LastError().Beginning()),
              input + ": packet 6: truncated dump file; tried to read 100 captured bytes, only got 70");
    diagram->StopAll();

    // The recorder can write now: the five packets before the damage arrive.
    Set(recorder, "file", output);
    // Restarted with the same damaged input, so the player fails at packet 6 again.
    diagram->StartAll();
    ASSERT_TRUE(
        ordavix_test::WaitUntil([&] { return (player->State() & ORDA::ErrorState) && Figures(recorder).frames == 5; }));
    diagram->StopAll();
    EXPECT_EQ(ReadBack(output).size(), 5u);

    // The whole capture: everything, nothing failed.
    WritePcap(input, MicroMagic, 1, packets);
    diagram->StartAll();
    ASSERT_TRUE(ordavix_test::WaitUntil([&] { return Figures(player).endOfData && Figures(recorder).frames == 6; }));
    diagram->StopAll();
    EXPECT_FALSE(player->State() & ORDA::ErrorState);
    // The third run's output holds six packets, not the second run's five plus six, so the file is
    // replaced rather than added to.
    const std::vector<ReadPacket> read = ReadBack(output);
    ASSERT_EQ(read.size(), 6u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].seconds, packets[i].seconds);
        // The input is in microseconds and ReadBack reports nanoseconds: packet 3's 3000 µs reads
        // back as 3000000 ns.
        EXPECT_EQ(read[i].nanoseconds, packets[i].fraction * 1000);
        EXPECT_EQ(read[i].bytes, packets[i].bytes);
    }
}

}

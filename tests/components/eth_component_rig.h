/*
 * Supplies the building blocks for the Ethernet component tests. EthCollector and EthSource expose
 * static Model definitions that EthComponentTest::SetUp registers by name, so Make can create
 * them. The collector decodes each PCAP sample into EthPacket records held under a mutex. The
 * source drains a queue filled by Push and writes one sample per entry. The free functions move
 * packets between the test, pcap files and the simulated library reached through EthSim.
 */
#pragma once
// The Ethernet components as a user's diagram runs them, on the rig of the
// bus components: the simulated Ethernet library the package binds, a
// collector that keeps the PCAP packets it reads, a source that writes
// PCAP samples the test hands it, and pcap files for the engine's player.
#include <support/bus_component_harness.h>

#include <deque>
#include <thread>

#include "orda_pcap_component.h"
#include "orda_pcap_data.h"
#include "orda_pcap_filter.h"
#include "pcap_file.h"

namespace ordavix_test {

// Finds the simulated library in ORDAVIX_VTBUSAPI_DIR, or in the current directory when that
// variable is unset.
inline std::string SimEthLibraryPath()
{
    const char* dir = std::getenv("ORDAVIX_VTBUSAPI_DIR");
    return std::string(dir ? dir : ".") + "/libVTBusApiEthernet.so";
}
inline const SimControls& EthSim() { return SimControls::Of(SimEthLibraryPath()); }

// A packet as PCAP data carries it, and the sample it came in.
struct EthPacket {
    std::vector<std::uint8_t> bytes;
    // len is the packet's length on the wire, which may exceed the captured bytes.
    std::uint32_t len = 0;
    std::int64_t ts = 0;  // µs
    std::int64_t sampleTs = 0;
    // sample is the zero-based index of the sample the packet came in, counted per collector.
    std::int64_t sample = 0;
    int packetsInSample = 0;
    int linkType = 1;

    // A len of 0 means the packet was captured whole, so its length is the size of bytes.
    static EthPacket Of(std::vector<std::uint8_t> bytes, std::int64_t ts, std::uint32_t len = 0)
    {
        EthPacket p;
        p.len = len ? len : static_cast<std::uint32_t>(bytes.size());
        p.bytes = std::move(bytes);
        p.ts = ts;
        return p;
    }
};

// An engine component that keeps every PCAP packet it reads on "iEth".
class EthCollector : public ORDAComponent, public ORDApcap_class {
public:
    EthCollector(const char* name, ORDAComponentDefinition& definition) : ORDAComponent(name, definition) {}

    // Both inputs are declared, but Dynamic opens only the one the "reader_type" property selects.
    static ORDAComponentDefinition& Model()
    {
        static ORDAInputDefinition inputs[] = {
            {"iEthFifo", 0, &ORDAFilterPCAPStructure, ORDA::FifoReader, 1},
            {"iEthNeverSkipping", 0, &ORDAFilterPCAPStructure, ORDA::NeverSkippingReader, 1},
            {nullptr, 0, nullptr, 0, 0},
        };
        static ORDAOutputDefinition outputs[] = {{nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0}};
        static ORDAPropertyDefinition properties[] = {
            {{"reader_type", nullptr, nullptr, false, false, false, true, 0}},
            {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
        };
        static ORDAActionDefinition actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
        static ORDAComponentDefinition model{
            "TestEthCollector",
            "1.0",
            [](const char* name, ORDAComponentDefinition& d) -> ORDAComponent* { return new EthCollector(name, d); },
            nullptr,
            nullptr,
            0,
            0,
            inputs,
            0,
            outputs,
            ORDA::AllEntries,
            properties,
            0,
            actions,
            128,
            ORDA::Threaded,
            true,
            0};
        // The arrays are static and shared by every collector, so the enum value is created on the
        // first call only.
        if (!properties[0].value) properties[0].value = new ORDAPropertyValue("FifoReader|NeverSkippingReader", 1);
        return model;
    }

    // Selection 0 opens the FIFO input, and any other selection opens the never-skipping one,
    // under the name "iEth" that Core reads.
    void Dynamic() override { NewInput(GetEnumProperty("reader_type").m_selected == 0 ? 0 : 1, "iEth"); }

    void Core() override
    {
        ORDAInput& input = *Input("iEth");
        ORDAIOElt* e = StartReading(input);
        // With no element to read, Core returns and reads nothing this round.
        if (!e) return;
        Keep(*e);
        StopReading(input);
        // A nonzero hold rests after each sample, letting the writer get ahead of a slow reader.
        if (const long hold = m_holdUs.load()) Rest(hold, nullptr);
    }

    void FatalError(const char* message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fatal = message;
    }

    void HoldEachSample(long microseconds) { m_holdUs = microseconds; }
    // Counts packets without keeping them (benchmarks); set before Start.
    void CountOnly(bool countOnly) { m_countOnly = countOnly; }

    std::vector<EthPacket> Packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }
    std::size_t PacketCount() const { return m_count.load(); }
    std::int64_t Samples() const { return m_samples.load(); }
    std::string Fatal() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fatal;
    }
    // Polls PacketCount until it reaches n or the limit passes.
    bool WaitForPackets(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return WaitUntil([&] { return PacketCount() >= n; }, limit);
    }

private:
    void Keep(ORDAIOElt& e)
    {
        ORDApcap_data_t d;
        // Copies the sample's fixed-size header out of the element before decoding it.
        std::memcpy(&d, e.Data(), sizeof d);
        // Count-only mode adds nb_packets and skips decoding and storing the packets.
        if (m_countOnly) {
            m_count += d.nb_packets;
            ++m_samples;
            return;
        }
        pcap_data_reader reader(*this, d);
        pkthdr h;
        const std::uint8_t* data = nullptr;
        const ORDApcap_packet_header_t* header = nullptr;
        std::vector<EthPacket> got;
        while (reader.get_next_packet(h, data, header) == 0) {
            EthPacket p;
            p.bytes.assign(data, data + h.caplen);
            p.len = h.len;
            // Converts the packet header's seconds and microseconds into microseconds.
            p.ts = h.ts.tv_sec * 1000000 + h.ts.tv_usec;
            p.sampleTs = e.Timestamp();
            // m_samples is incremented only after the packets are stored, so this is the index of
            // the current sample.
            p.sample = m_samples.load();
            p.packetsInSample = d.nb_packets;
            p.linkType = d.link_type;
            got.push_back(std::move(p));
        }
        // A sample's packets are gathered first and appended in one step, so Packets never returns
        // half a sample.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.insert(m_packets.end(), got.begin(), got.end());
        // The count rises after the packets are stored, so once PacketCount reaches n, Packets
        // holds at least n.
        m_count += got.size();
        ++m_samples;
    }

    mutable std::mutex m_mutex;
    std::vector<EthPacket> m_packets;
    std::string m_fatal;
    std::atomic<std::size_t> m_count{0};
    std::atomic<std::int64_t> m_samples{0};
    std::atomic<long> m_holdUs{0};
    bool m_countOnly = false;
};

// An engine component that writes the PCAP samples the test pushes, one
// per push, on "oEth", with the link type given.
class EthSource : public ORDApcap_component {
public:
    EthSource(const char* name, ORDAComponentDefinition& definition) : ORDAComponent(name, definition) {}

    static ORDAComponentDefinition& Model()
    {
        static ORDAInputDefinition inputs[] = {{nullptr, 0, nullptr, 0, 0}};
        static ORDAOutputDefinition outputs[] = {
            {"oEth", 0, ORDATypeInfo(ORDA::DynamicStructure), static_cast<int>(sizeof(ORDApcap_data_t)), 64, 1, 1},
            {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
        };
        static ORDAPropertyDefinition properties[] = {{{nullptr, nullptr, nullptr, false, false, false, false, 0}}};
        static ORDAActionDefinition actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
        static ORDAComponentDefinition model{
            "TestEthSource",
            "1.0",
            [](const char* name, ORDAComponentDefinition& d) -> ORDAComponent* { return new EthSource(name, d); },
            nullptr,
            nullptr,
            0,
            0,
            inputs,
            ORDA::AllEntries,
            outputs,
            0,
            properties,
            0,
            actions,
            128,
            ORDA::Threaded,
            true,
            0};
        // The output is given the PCAP type name on every call of Model.
        outputs[0].type.SetName(ORDA::PcapTypeName);
        return model;
    }

    void Birth() override { ORDApcap_component::Birth(*Output("oEth")); }

    void Core() override
    {
        std::pair<int, std::vector<EthPacket>> sample;
        bool got = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Resetting the event under the same lock as Push means a Push made after this check
            // sets the event after the reset, so it is not lost.
            if (m_queue.empty()) {
                m_ready.Reset();
            } else {
                sample = std::move(m_queue.front());
                m_queue.pop_front();
                got = true;
            }
        }
        if (!got) {
            // Waits for a Push, then returns so that the next Core takes the new entry.
            Wait4Event(m_ready, 100000);
            return;
        }
        // Each entry becomes one sample with its own link type. An empty entry is still written,
        // with a timestamp of 0.
        pcap_data_writer writer(*this, *Output("oEth"), sample.first,
                                sample.second.empty() ? 0 : sample.second.front().ts);
        for (const EthPacket& p : sample.second) {
            ORDApcap_packet_header_t h{};
            h.caplen = static_cast<std::uint32_t>(p.bytes.size());
            h.len = p.len;
            // Splits the microsecond timestamp into seconds and microseconds, so 2500001 becomes 2
            // s and 500001 µs.
            h.ts_seconds = static_cast<std::uint64_t>(p.ts) / 1000000;
            h.ts_microseconds = static_cast<std::uint64_t>(p.ts) % 1000000;
            writer.set_next_packet(h, p.bytes.data());
        }
        ++m_written;
    }

    void Push(std::vector<EthPacket> packets, int linkType = 1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.emplace_back(linkType, std::move(packets));
        ++m_pushed;
        m_ready.Set();
    }
    bool WaitForWritten() const
    {
        // Written and pushed are counted per entry, so this is true once every entry pushed so far
        // has been written.
        return WaitUntil([&] { return m_written.load() >= m_pushed.load(); });
    }

private:
    std::mutex m_mutex;
    std::deque<std::pair<int, std::vector<EthPacket>>> m_queue;
    ORDAEvent m_ready{false, nullptr};
    std::atomic<int> m_pushed{0};
    std::atomic<int> m_written{0};
};

// Writes a microsecond pcap file of Ethernet packets for the engine's player.
inline std::string WritePcap(const std::string& fileName, const std::vector<EthPacket>& packets)
{
    // The file goes in GoogleTest's temporary directory, and the full path is returned.
    const std::string path = ::testing::TempDir() + fileName;
    ordavix_host::PcapFileWriter file(path, 1, 65535, false);
    for (const EthPacket& p : packets)
        file.Write(static_cast<std::uint32_t>(p.ts / 1000000), static_cast<std::uint32_t>(p.ts % 1000000),
                   static_cast<std::uint32_t>(p.bytes.size()), p.len, p.bytes.data());
    file.Close();
    return path;
}

// The raw frames an interface has put on its segment so far.
inline std::vector<RawFrame> EthTransmitted(const std::string& iface)
{
    std::vector<RawFrame> all;
    std::vector<std::uint8_t> buffer(4 << 20);
    // Reads repeatedly into a 4 MiB buffer, because one read may not hold every frame; it stops at
    // the first failure or empty read.
    for (;;) {
        std::uint32_t count = 0;
        if (EthSim().VTSIM_EthReadTransmitted(iface.c_str(), static_cast<std::uint32_t>(buffer.size()), buffer.data(),
                                              &count) != 0 ||
            count == 0)
            break;
        std::vector<RawFrame> got = UnpackRawFrames(buffer.data(), count);
        all.insert(all.end(), got.begin(), got.end());
    }
    return all;
}

// Frames as another node would send them to iface, received there.
inline int InjectEth(const std::string& iface, const std::vector<RawFrame>& frames)
{
    const std::vector<std::uint8_t> packed = PackRawFrames(frames);
    // Returns the library's result code for the injection.
    return EthSim().VTSIM_EthInjectReceived(iface.c_str(), static_cast<std::uint32_t>(frames.size()), packed.data());
}

// The bytes of a frame as a packet carries them (without the FCS).
inline std::vector<std::uint8_t> PacketBytes(const RawFrame& f)
{
    if (f.header.tFrameType == VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS) return f.data;
    // Drops the trailing 4 FCS bytes, or all of a frame shorter than 4.
    return std::vector<std::uint8_t>(f.data.begin(), f.data.end() - std::min<std::size_t>(4, f.data.size()));
}

// The rig with the Ethernet simulator reset as well, and the test models known.
class EthComponentTest : public BusComponentTest {
protected:
    void SetUp() override
    {
        // The test models are registered before the base SetUp runs.
        TestModels()["TestEthCollector"] = &EthCollector::Model;
        TestModels()["TestEthSource"] = &EthSource::Model;
        BusComponentTest::SetUp();
        // Resets the Ethernet simulator after the base setup.
        ASSERT_TRUE(EthSim().ResetEth());
    }
    void TearDown() override
    {
        BusComponentTest::TearDown();
        // Forced failures are cleared after the base teardown.
        EthSim().VTSIM_EthClearForcedFailures();
    }
    void UseEthTopology(const std::string& json)
    {
        UseSimTopology(WriteSimTopology("eth_component_topology.json", json));
        // The simulator is reset again under the new topology.
        ASSERT_TRUE(EthSim().ResetEth());
    }
    // Every change of the clock so far reached every listener. Waits on a
    // thread of its own, so that a blocked callback fails the test instead
    // of hanging it.
    bool ClockDelivered()
    {
        // The flag is shared with the detached thread, so it outlives this call if the wait times
        // out.
        auto done = std::make_shared<std::atomic<bool>>(false);
        ordavix_host::Engine* e = engine;
        std::thread([e, done] {
            e->Clock().FlushNotifications();
            *done = true;
        }).detach();
        return WaitUntil([&] { return done->load(); }, std::chrono::seconds(10));
    }
    EthCollector* EthCollectorOf(const std::string& name, int readerType = ORDA::NeverSkippingReader)
    {
        // Maps FifoReader to selection 0; any other reader type gets the never-skipping input.
        return static_cast<EthCollector*>(
            Make("TestEthCollector", name, {{"reader_type", readerType == ORDA::FifoReader ? 0 : 1}}));
    }
};

}  // namespace ordavix_test

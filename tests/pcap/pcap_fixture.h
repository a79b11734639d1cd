#pragma once
// PCAP writer and reader components on the host engine. The writer is an
// ORDApcap_component with one PCAP output; sequential, it is written to
// from the test thread, threaded it runs a body in its Core. Readers take
// each sample through InputGuard and pcap_data_reader and keep what they
// read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orda_component.h"
#include "orda_io_access.h"
#include "orda_io_monitor.h"
#include "orda_pcap_component.h"
#include "orda_pcap_data.h"
#include "ordavix_host.h"
#include "support/engine_harness.h"
#include "support/wait_until.h"

namespace pcap_test {

struct Packet {
    ORDApcap_packet_header_t header;
    std::vector<std::uint8_t> bytes;
};

// Bytes of a packet, different for every (sample, packet) pair.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint32_t seed)
{
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return v;
}

inline Packet MakePacket(std::uint32_t caplen, std::uint32_t seed, std::uint32_t len = 0)
{
    Packet p;
    p.header.caplen = caplen;
    p.header.len = len ? len : caplen;
    p.header.ts_seconds = 1700000000u + seed;
    p.header.ts_microseconds = seed % 1000000u;
    p.bytes = Pattern(caplen, seed);
    return p;
}

// The descriptor's fields, unpacked: gtest binds references to what it
// compares, and a reference to a packed field would be misaligned.
struct Descriptor {
    std::uint8_t version;
    std::int32_t link_type;
    std::uint16_t nb_packets;
    std::uint64_t* packet_offsets;
    std::uint16_t packet_header_size;
    std::uint64_t data_size;
    std::uint8_t* data;
    std::uint64_t reserved;
    std::uint64_t reserved2;
};
inline Descriptor Unpack(const ORDApcap_data_t& d)
{
    return {d.version,   d.link_type, d.nb_packets, d.packet_offsets, d.packet_header_size,
            d.data_size, d.data,      d.reserved,   d.reserved2};
}

class PcapWriter : public ORDApcap_component {
public:
    PcapWriter(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}
    void Birth() override
    {
        if (setUpBuffers) ORDApcap_component::Birth(*Output(0));
    }
    void Core() override
    {
        if (body) body(*this);
        else Wait4Event(idle, ORDA::Infinite);
    }

    bool setUpBuffers = true;
    std::function<void(PcapWriter&)> body;
    ORDAEvent idle{false, nullptr};
};

// What a reader saw of one sample.
struct Sample {
    ORDApcap_data_t descriptor;
    ORDATimestamp timestamp;
    std::int32_t vectorSize;
    std::vector<Packet> packets;
};

class PcapReader : public ORDAComponent, public ORDApcap_class {
public:
    PcapReader(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}
    void FatalError(const char* message) override { Error(message, 0); }
    void Core() override
    {
        ORDA::InputGuard<ORDApcap_data_t> guard(this, *Input(0), true);
        if (!guard) return;
        Sample s;
        s.descriptor = *guard.DataPointer(0);
        s.timestamp = guard.IOElt()->Timestamp();
        s.vectorSize = guard.IOElt()->VectorSize();
        ORDApcap_data_t d = s.descriptor;
        if (tamper) tamper(d);
        pcap_data_reader reader(*this, d);
        pkthdr h;
        const std::uint8_t* data = nullptr;
        const ORDApcap_packet_header_t* raw = nullptr;
        if (countOnly) {
            // Reads every byte and keeps nothing: no allocation.
            long n = 0, sum = 0;
            while (reader.get_next_packet(h, data, raw) == 0) {
                ++n;
                for (std::uint32_t i = 0; i < h.caplen; ++i) sum += data[i];
            }
            packetsRead.fetch_add(n);
            byteSum.fetch_add(sum);
            samplesRead.fetch_add(1);
            return;
        }
        try {
            while (reader.get_next_packet(h, data, raw) == 0) {
                Packet p;
                std::memcpy(&p.header, raw, sizeof p.header);
                p.bytes.assign(data, data + h.caplen);
                s.packets.push_back(std::move(p));
            }
        } catch (...) {
            Record(std::move(s));
            throw;
        }
        Record(std::move(s));
    }

    void Record(Sample s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        samples.push_back(std::move(s));
    }
    std::vector<Sample> Samples()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size();
    }

    // Changes the descriptor copy before it is read.
    std::function<void(ORDApcap_data_t&)> tamper;
    bool countOnly = false;
    std::atomic<long> samplesRead{0};
    std::atomic<long> packetsRead{0};
    std::atomic<long> byteSum{0};
    std::mutex mutex;
    std::vector<Sample> samples;
};

// A plain component with one 64-bit integer output, written from the test.
class IntWriter : public ORDAComponent {
public:
    IntWriter(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}
    void Core() override {}
};

class PcapFlow : public ordavix_test::EngineTest {
protected:
    void TearDown() override
    {
        // Readers first: a writer's shutdown waits for readers holding its slots.
        for (auto it = components.rbegin(); it != components.rend(); ++it) {
            if (auto* w = dynamic_cast<PcapWriter*>(*it)) w->idle.Set();
            if (!((*it)->State() & ORDA::DeadState)) (*it)->Shutdown();
        }
        for (ORDAComponent* c : components) delete c;
        components.clear();
    }

    ORDAComponentDefinition& Model(bool threaded, std::vector<ORDAInputDefinition> inputs,
                                   std::vector<ORDAOutputDefinition> outputs)
    {
        inputs.push_back({nullptr, 0, nullptr, 0, 0});
        outputs.push_back({nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0});
        auto& ins = inputTables.emplace_back(std::move(inputs));
        auto& outs = outputTables.emplace_back(std::move(outputs));
        static ORDAPropertyDefinition noProperties[] = {{{nullptr, nullptr, nullptr, false, false, false, false, 0}}};
        static ORDAActionDefinition noActions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
        return models.emplace_back(ORDAComponentDefinition{
            "PcapNode", "1.0", nullptr, nullptr, nullptr, 0xFFFFFFFFu, static_cast<std::uint32_t>(ins.size() - 1),
            ins.data(), static_cast<std::uint32_t>(outs.size() - 1), outs.data(), 0, noProperties, 0, noActions, 128,
            threaded ? ORDA::Threaded : (ORDA::Threaded | ORDA::Sequential), threaded, 0});
    }

    // A PCAP writer "W" whose output "oEth" has `fifoSize` slots of
    // `bufferSize` bytes (one descriptor: 49).
    PcapWriter* Writer(int fifoSize = 4, bool threaded = false, int bufferSize = 49)
    {
        auto* w =
            new PcapWriter("W", Model(threaded, {},
                                      {{"oEth", 0, ORDATypeInfo(ORDA::DynamicStructure, ORDA::PcapTypeName, nullptr),
                                        bufferSize, fifoSize, 1, 1}}));
        components.push_back(w);
        return w;
    }
    PcapReader* Reader(const char* name = "R", bool threaded = false, int readerType = ORDA::FifoReader,
                       const ORDATypeFilterBase* filter = &ORDAFilterPCAPStructure)
    {
        auto* r = new PcapReader(name, Model(threaded, {{"iEth", 0, filter, readerType, 1}}, {}));
        components.push_back(r);
        return r;
    }
    IntWriter* Ints()
    {
        auto* w = new IntWriter("I", Model(false, {}, {{"out", 0, ORDATypeInfo(ORDA::Integer64), 1, 4, 1, 0}}));
        components.push_back(w);
        return w;
    }
    void Connect(ORDAComponent* writer, ORDAComponent* reader)
    {
        ASSERT_TRUE(engine->Attach(writer->Output(0), reader->Input(0)));
    }

    // One sample of `packets` through a writer driven from the test thread.
    void Write(PcapWriter* w, const std::vector<Packet>& packets, ORDATimestamp t = 1000, std::int32_t link = 1)
    {
        pcap_data_writer writer(*w, *w->Output(0), link, t);
        for (const Packet& p : packets) ASSERT_TRUE(writer.set_next_packet(p.header, p.bytes.data()));
    }

    // The descriptor in the newest slot of the writer's output.
    static Descriptor Newest(PcapWriter* w)
    {
        ORDAIOMonitor& m = w->Output(0)->Monitor();
        ORDApcap_data_t d;
        std::memcpy(&d, m[m.InitBegin()].Data(), sizeof d);
        return Unpack(d);
    }

    std::vector<ORDAComponent*> components;
    std::deque<std::vector<ORDAInputDefinition>> inputTables;
    std::deque<std::vector<ORDAOutputDefinition>> outputTables;
    std::deque<ORDAComponentDefinition> models;
};

}  // namespace pcap_test

#pragma once
// Bus components as a user's diagram runs them: the built package loaded
// into the stand-in engine, the simulated bus it binds (topology, reset,
// forced failures, nodes of its own on the bus), the engine's CAN log
// player as the replay time source, and a collector that keeps what it
// reads with a chosen reader type. Tests read as scenarios:
//
//   auto* mon = Make("VtCanMonitoring", "mon", {{"channel", "CAN2"}});
//   auto* got = Collector("got", ORDA::NeverSkippingReader);
//   ASSERT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
//   Start();
//   Node("CAN1").Send({CanMessage(0x123).Bytes({1, 2})});
//   ASSERT_TRUE(got->WaitForFrames(1));
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <support/engine_harness.h>
#include <support/sim_harness.h>
#include <support/wait_until.h>

#include "diagram.h"
#include "engine_components.h"
#include "orda_can_frames.h"
#include "orda_component.h"
#include "orda_filters.h"
#include "orda_input.h"
#include "orda_io_elt.h"
#include "orda_io_monitor.h"
#include "orda_output.h"
#include "orda_property.h"
#include "orda_property_value.h"
#include "ordavix_host.h"
#include "package.h"

namespace ordavix_test {

// ---------------------------------------------------------------- frames

// A frame as any of the three records tells it.
struct CanFrame {
    std::uint32_t id = 0;
    bool extended = false;
    int length = 0;
    std::uint8_t data[64] = {};
    bool remote = false;
    // Known only in the universal record (false otherwise).
    bool fd = false;
    bool brs = false;
    bool rx = false;
    // ORDACANUniFrame::Type; a data frame in the other records.
    int frameType = 0;
    std::int64_t ts = 0;
    // CLOCK_MONOTONIC ns when the collector held it.
    std::int64_t receivedNs = 0;
    // The sample it came in.
    std::int64_t sampleTs = 0;
    std::int64_t sample = 0;
    int vectorSize = 0;

    bool SameContent(const CanFrame& o) const
    {
        return id == o.id && extended == o.extended && length == o.length &&
               std::memcmp(data, o.data, static_cast<std::size_t>(length < 0 ? 0 : length)) == 0;
    }
};

inline CanFrame FromRecord(const ORDACANFrame& r)
{
    CanFrame f;
    f.id = r.GetId();
    f.extended = r.HasExtendedId();
    f.length = r.GetDataLength();
    std::memcpy(f.data, r.data, sizeof r.data);
    f.remote = r.isRemote;
    f.ts = r.GetTimestamp();
    return f;
}

inline CanFrame FromRecord(const ORDACANFDFrame& r)
{
    CanFrame f;
    f.id = r.GetId();
    f.extended = r.HasExtendedId();
    f.length = r.GetDataLength();
    std::memcpy(f.data, r.data, sizeof r.data);
    f.ts = r.GetTimestamp();
    return f;
}

inline CanFrame FromRecord(const ORDACANUniFrame& r)
{
    CanFrame f;
    f.id = r.GetId();
    f.extended = r.HasExtendedId();
    f.length = static_cast<int>(r.GetDataLength());
    std::memcpy(f.data, r.data, sizeof r.data);
    f.remote = r.HasFlag<ORDACANUniFrame::Flag_Remote>() && r.GetFlag<ORDACANUniFrame::Flag_Remote>();
    f.fd = r.IsFD();
    f.brs = r.HasFlag<ORDACANUniFrame::Flag_BRS>() && r.GetFlag<ORDACANUniFrame::Flag_BRS>();
    f.rx = r.HasFlag<ORDACANUniFrame::Flag_RX>() && r.GetFlag<ORDACANUniFrame::Flag_RX>();
    f.frameType = static_cast<int>(r.GetFrameType());
    f.ts = r.GetTimestamp();
    return f;
}

// ------------------------------------------------------------- collector

// An engine component that keeps every CAN record it reads on "iCAN",
// read with the reader type chosen by its property "reader_type".
class CanCollector : public ORDAComponent {
public:
    CanCollector(const char* name, ORDAComponentDefinition& definition) : ORDAComponent(name, definition) {}

    static ORDAComponentDefinition& Model()
    {
        static ORDAInputDefinition inputs[] = {
            {"iCANFifo", 0, &ORDA::FilterAnyCANFrame, ORDA::FifoReader, 1},
            {"iCANNeverSkipping", 0, &ORDA::FilterAnyCANFrame, ORDA::NeverSkippingReader, 1},
            {"iCANLastOrNext", 0, &ORDA::FilterAnyCANFrame, ORDA::LastOrNextReader, 1},
            {"iCANWait4Next", 0, &ORDA::FilterAnyCANFrame, ORDA::Wait4NextReader, 1},
            {"iCANSampling", 0, &ORDA::FilterAnyCANFrame, ORDA::SamplingReader, 1},
            {nullptr, 0, nullptr, 0, 0},
        };
        static ORDAOutputDefinition outputs[] = {{nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0}};
        static ORDAPropertyDefinition properties[] = {
            {{"reader_type", nullptr, nullptr, false, false, false, true, 0}},
            {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
        };
        static ORDAActionDefinition actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
        static ORDAComponentDefinition model{
            "TestCanCollector",
            "1.0",
            [](const char* name, ORDAComponentDefinition& d) -> ORDAComponent* { return new CanCollector(name, d); },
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
        if (!properties[0].value)
            properties[0].value =
                new ORDAPropertyValue("FifoReader|NeverSkippingReader|LastOrNextReader|Wait4NextReader|SamplingReader",
                                      ORDA::NeverSkippingReader);
        return model;
    }

    void Dynamic() override
    {
        int type = GetEnumProperty("reader_type").m_selected;
        if (type < 0 || type > 4) type = ORDA::NeverSkippingReader;
        NewInput(type, "iCAN");
    }

    void Core() override
    {
        ORDAInput& input = *Input("iCAN");
        ORDAIOElt* e = StartReading(input);
        if (!e) return;
        // A sampling reader hands the newest sample out again: kept once.
        const bool repeated = e == m_lastElement && e->TimeOfIssue() == m_lastIssue && e->Timestamp() == m_lastTs;
        if (!repeated) Keep(*e);
        m_lastElement = e;
        m_lastIssue = e->TimeOfIssue();
        m_lastTs = e->Timestamp();
        StopReading(input);
        if (repeated) Rest(1000, nullptr);
        else if (const long hold = m_holdUs.load()) Rest(hold, nullptr);
    }

    // A slow reader: rests this long after each sample it keeps.
    void HoldEachSample(long microseconds) { m_holdUs = microseconds; }

    std::vector<CanFrame> Frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::size_t FrameCount() const
    {
        if (m_countOnly) return m_counted.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }
    // Counts frames without keeping them (benchmarks); set before Start.
    void CountOnly(bool countOnly) { m_countOnly = countOnly; }
    std::int64_t Samples() const { return m_samples.load(); }
    ORDATypeInfoValue LastType() const { return m_lastType.load(); }
    bool WaitForFrames(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return WaitUntil([&] { return FrameCount() >= n; }, limit);
    }

private:
    void Keep(ORDAIOElt& e)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t receivedNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        const int n = std::max(0, std::min(e.VectorSize(), e.BufferSize()));
        if (m_countOnly) {
            m_counted.fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
            ++m_samples;
            return;
        }
        const ORDATypeInfoValue type = e.Type().value & ORDA::TypeMask;
        std::vector<CanFrame> got;
        for (int i = 0; i < n; ++i) {
            CanFrame f;
            if (type == ORDA::CANFDFrame) f = FromRecord(static_cast<const ORDACANFDFrame*>(e.Data())[i]);
            else if (type == ORDA::CANUniFrame) f = FromRecord(static_cast<const ORDACANUniFrame*>(e.Data())[i]);
            else f = FromRecord(static_cast<const ORDACANFrame*>(e.Data())[i]);
            f.receivedNs = receivedNs;
            f.sampleTs = e.Timestamp();
            f.sample = m_samples.load();
            f.vectorSize = e.VectorSize();
            got.push_back(f);
        }
        m_lastType = type;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.insert(m_frames.end(), got.begin(), got.end());
        ++m_samples;
    }

    mutable std::mutex m_mutex;
    std::vector<CanFrame> m_frames;
    std::atomic<std::int64_t> m_samples{0};
    std::atomic<ORDATypeInfoValue> m_lastType{0};
    std::atomic<long> m_holdUs{0};
    bool m_countOnly = false;
    std::atomic<std::size_t> m_counted{0};
    ORDAIOElt* m_lastElement = nullptr;
    ORDATimestamp m_lastIssue = 0;
    ORDATimestamp m_lastTs = 0;
};

// --------------------------------------------------------------- the bus

inline std::string SimCanLibraryPath()
{
    const char* dir = std::getenv("ORDAVIX_VTBUSAPI_DIR");
    return std::string(dir ? dir : ".") + "/libVTBusApiCan.so";
}

// The simulator the package binds, reached through the same library file.
inline const SimControls& CanSim() { return SimControls::Of(SimCanLibraryPath()); }

// A node of our own on a simulated channel: another device on the bus,
// talking to the simulator's entry points directly.
// Its bit rates are the components' defaults (1 Mbit/s, and 1 Mbit/s for the
// data phase of FD frames): nodes at other rates read error frames.
class SimCanNode {
public:
    explicit SimCanNode(const std::string& channel, bool fd = false, std::uint32_t rate = 1000000,
                        std::uint32_t dataRate = 1000000)
        : m_channel(channel)
    {
        m_library = dlopen(SimCanLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) throw std::runtime_error("cannot open the simulated CAN library");
        Bind(m_available, "VTCAN_GetAvailableChannels");
        Bind(m_register, "VTCAN_RegisterChannel");
        Bind(m_unregister, "VTCAN_UnregisterChannel");
        Bind(m_init, "VTCAN_InitChannel");
        Bind(m_activate, "VTCAN_ActivateChannel");
        Bind(m_transmit, "VTCAN_TransmitMessages");
        Bind(m_read, "VTCAN_ReadReceiveQueue");
        Bind(m_hardwareTime, "VTCAN_GetHardwareTime");
        PFN_VTCAN_ConvertBaudrateToBitTimingParameters convert = nullptr;
        PFN_VTCAN_SetBaudrate setBaudrate = nullptr;
        Bind(convert, "VTCAN_ConvertBaudrateToBitTimingParameters");
        Bind(setBaudrate, "VTCAN_SetBaudrate");
        VTSCanChannelInfo infos[64];
        std::uint32_t count = 64;
        VTSCanChannelsSearchAttribute all{};
        all.tSearchAttributeType = VTCAN_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS;
        std::strcpy(all.szSearchAttribute, "127.0.0.1");
        m_available(&count, infos, 1, &all);
        for (std::uint32_t i = 0; i < count; ++i)
            if (channel == infos[i].szChannelIdentifier)
                m_status = m_register(infos[i].szVendorName, infos[i].szInterfaceName, infos[i].szInterfaceSerialNumber,
                                      infos[i].szChannelIdentifier, &m_handle);
        bool access = false;
        if (m_handle != VTCAN_INVALID_HANDLE) {
            m_status = m_init(m_handle, VTCAN_IDENTIFIER_TYPE_STD_XTD, 65536, fd, &access);
            const std::uint32_t clock = fd ? 80000000 : 8000000;
            VTSCanBitTimingParameters nominal{}, data{};
            if (m_status == 0 && convert(clock, rate, &nominal) == 0 && (!fd || convert(clock, dataRate, &data) == 0))
                setBaudrate(m_handle, clock, &nominal, &data);  // refused on a virtual channel: no rates there
            if (m_status == 0) m_status = m_activate(m_handle);
        }
    }
    ~SimCanNode()
    {
        if (m_handle != VTCAN_INVALID_HANDLE) m_unregister(m_handle);
        dlclose(m_library);
    }
    SimCanNode(const SimCanNode&) = delete;
    SimCanNode& operator=(const SimCanNode&) = delete;

    bool Ready() const { return m_handle != VTCAN_INVALID_HANDLE && m_status == 0; }
    int Send(const std::vector<VTSCanMessage>& messages)
    {
        std::vector<VTSCanMessage> copy = messages;
        return m_transmit(m_handle, static_cast<std::uint32_t>(copy.size()), copy.data());
    }
    std::vector<VTSCanMessage> Receive()
    {
        std::vector<VTSCanMessage> messages(65536);
        std::uint32_t count = static_cast<std::uint32_t>(messages.size());
        m_read(m_handle, &count, messages.data());
        messages.resize(count);
        return messages;
    }
    // The bus's hardware time in this channel's ticks.
    std::uint64_t HardwareTicks()
    {
        std::uint64_t ticks = 0;
        m_hardwareTime(m_handle, &ticks);
        return ticks;
    }

private:
    template <class F>
    void Bind(F& pointer, const char* name)
    {
        pointer = reinterpret_cast<F>(dlsym(m_library, name));
        if (!pointer) throw std::runtime_error(std::string("the simulator lacks ") + name);
    }

    std::string m_channel;
    void* m_library = nullptr;
    VTTCanHandle m_handle = VTCAN_INVALID_HANDLE;
    int m_status = -1;
    PFN_VTCAN_GetAvailableChannels m_available = nullptr;
    PFN_VTCAN_RegisterChannel m_register = nullptr;
    PFN_VTCAN_UnregisterChannel m_unregister = nullptr;
    PFN_VTCAN_InitChannel m_init = nullptr;
    PFN_VTCAN_ActivateChannel m_activate = nullptr;
    PFN_VTCAN_TransmitMessages m_transmit = nullptr;
    PFN_VTCAN_ReadReceiveQueue m_read = nullptr;
    PFN_VTCAN_GetHardwareTime m_hardwareTime = nullptr;
};

// Hardware time of the simulated bus in µs (its clock is CLOCK_MONOTONIC).
inline std::int64_t BusMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The messages a channel has put on the bus so far (the simulator's log).
inline std::vector<VTSCanMessage> Transmitted(const std::string& channel)
{
    std::vector<VTSCanMessage> all;
    for (;;) {
        std::vector<VTSCanMessage> batch(4096);
        std::uint32_t count = static_cast<std::uint32_t>(batch.size());
        if (CanSim().VTSIM_CanReadTransmitted(channel.c_str(), &count, batch.data()) != 0) break;
        all.insert(all.end(), batch.begin(), batch.begin() + count);
        if (count < batch.size()) break;
    }
    return all;
}

// Frames for the engine's player: "(10.000000) can0 100#00;..." n classic
// frames `stepUs` apart from 10 s on, standard identifiers counting up from
// firstId, the frame's number in the first data byte.
inline std::string CandumpFrames(int n, long stepUs, std::uint32_t firstId = 0x100)
{
    std::string text;
    for (int i = 0; i < n; ++i) {
        const long us = 10000000 + i * stepUs;
        char line[64];
        std::snprintf(line, sizeof line, "(%ld.%06ld) can0 %03X#%02X;", us / 1000000, us % 1000000,
                      static_cast<unsigned>(firstId + static_cast<std::uint32_t>(i)) & 0x7FF, i & 0xFF);
        text += line;
    }
    return text;
}

// ------------------------------------------------------------- property

// A property value as a diagram file gives it.
using PropertyValue = std::variant<bool, long, std::string>;
struct PropertySetting {
    std::string name;
    PropertyValue value;
    PropertySetting(const char* n, bool v) : name(n), value(v) {}
    PropertySetting(const char* n, int v) : name(n), value(static_cast<long>(v)) {}
    PropertySetting(const char* n, long v) : name(n), value(v) {}
    PropertySetting(const char* n, const char* v) : name(n), value(std::string(v)) {}
    PropertySetting(const char* n, const std::string& v) : name(n), value(v) {}
};

// ----------------------------------------------------------------- fixture

// The engine of the test process with the package loaded, as an engine
// loads it once: the package binds to the first engine it meets for good.
// Never destroyed: the package keeps pointing at it until the process ends.
inline ReportRecorder& SharedReports()
{
    static auto* reports = new ReportRecorder();
    return *reports;
}

inline ordavix_host::Engine& SharedEngine()
{
    static ordavix_host::Engine* engine = [] {
        auto* e = new ordavix_host::Engine(&SharedReports());
        ordavix_host::RegisterEngineComponents();
        return e;
    }();
    return *engine;
}

inline ordavix_host::Package& SharedPackage()
{
    static ordavix_host::Package* package = [] {
        const char* dir = std::getenv("ORDAVIX_BUILD_DIR");
        return new ordavix_host::Package(std::string(dir ? dir : ".") + "/ordavix_bus_veltrac.pck", &SharedEngine());
    }();
    return *package;
}

// Models of the tests' own components that Make knows by name besides
// those of the package and the engine.
inline std::map<std::string, ORDAComponentDefinition& (*)()>& TestModels()
{
    static std::map<std::string, ORDAComponentDefinition& (*)()> models;
    return models;
}

// The engine with the package and its own components, a fresh simulator
// (the default topology, or one given), components made and joined as in a
// diagram, started and stopped together. Each Begin starts with the
// engine's clock running forwards at normal speed and no reports.
class BusRig {
public:
    // False, with the simulator's reason, when the simulator cannot reset.
    ::testing::AssertionResult Begin()
    {
        UseDefaultSimTopology();
        engine = &SharedEngine();
        package = &SharedPackage();
        engine->SetSpeed(1000);
        engine->Resume();
        engine->Clock().FlushNotifications();
        SharedReports().Clear();
        diagram = std::make_unique<ordavix_host::Diagram>(*engine);
        return CanSim().ResetCan();
    }

    void End()
    {
        DropDiagram();
        CanSim().VTSIM_CanClearForcedFailures();
        UseDefaultSimTopology();
        engine->SetSpeed(1000);
        engine->Resume();
        m_nodes.clear();
    }

    // Replaces the simulated topology.
    ::testing::AssertionResult UseTopology(const std::string& json)
    {
        UseSimTopology(WriteSimTopology("bus_component_topology.json", json));
        return CanSim().ResetCan();
    }

    // A component of the package or of the engine, configured like a
    // diagram does: Dynamic, then each property in order through Set.
    ORDAComponent* Make(const std::string& model, const std::string& name,
                        const std::vector<PropertySetting>& properties = {})
    {
        ORDAComponentDefinition* definition = package->FindModel(model);
        if (!definition) definition = ordavix_host::FindEngineModel(model);
        if (!definition && model == "TestCanCollector") definition = &CanCollector::Model();
        if (!definition && TestModels().count(model)) definition = &TestModels().at(model)();
        if (!definition) throw std::runtime_error("no model " + model);
        ORDAComponent* c = engine->Instantiate(*definition, name);
        m_components.push_back(c);
        diagram->Add(c);
        c->CallDynamic();
        for (const PropertySetting& p : properties) Set(c, p.name, p.value);
        return c;
    }

    CanCollector* Collector(const std::string& name, int readerType = ORDA::NeverSkippingReader)
    {
        return static_cast<CanCollector*>(Make("TestCanCollector", name, {{"reader_type", readerType}}));
    }

    // Set as the engine does; a refusal shows as ORDA::ErrorException.
    static void Set(ORDAComponent* c, const std::string& name, const PropertyValue& value)
    {
        if (!c->HasProperty(name.c_str())) throw std::runtime_error("no property " + name);
        ORDAProperty* p = c->Property(name.c_str());
        if (const bool* b = std::get_if<bool>(&value)) c->Set(p, *b);
        else if (const long* l = std::get_if<long>(&value)) c->Set(p, *l);
        else c->Set(p, ORDAStackedString<40>(std::get<std::string>(value).c_str()));
    }

    bool Connect(ORDAComponent* writer, const char* output, ORDAComponent* reader, const char* input)
    {
        if (!writer->HasOutput(output) || !reader->HasInput(input)) return false;
        return engine->Attach(writer->Output(output), reader->Input(input));
    }

    // A synchronized replay's times, as `ordavix-run replay` wires them: the
    // player's to the inject component, and the bus time back.
    bool ConnectReplayTimes(ORDAComponent* player, ORDAComponent* inject)
    {
        return Connect(player, "oLogStartTime", inject, "iLogStartTime") &&
               Connect(player, "oReplayStartTime", inject, "iReplayStartTime") &&
               Connect(player, "oReplayEofTime", inject, "iReplayEofTime") &&
               Connect(inject, "oSimTime", player, "iSimTime");
    }

    void Start() { diagram->StartAll(); }
    void Stop() { diagram->StopAll(); }

    void DropDiagram()
    {
        if (diagram) diagram->StopAll();
        for (auto it = m_components.rbegin(); it != m_components.rend(); ++it) delete *it;
        m_components.clear();
        diagram = std::make_unique<ordavix_host::Diagram>(*engine);
    }

    // Waits until the component shows the state bit (ORDA::LivingState, ...).
    bool WaitForState(ORDAComponent* c, unsigned bit, bool set = true,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return WaitUntil([&] { return ((c->State() & bit) != 0) == set; }, limit);
    }
    // Past its Birth (or failed).
    bool WaitForBirth(ORDAComponent* c)
    {
        return WaitUntil([&] { return c->m_birthEvent.State() || (c->State() & ORDA::ErrorState); });
    }

    // ----- reports ---------------------------------------------------------
    std::vector<ordavix_host::ReportRecord> Reports() const { return SharedReports().Reports(); }
    void ClearReports() { SharedReports().Clear(); }
    // A report whose text ends with `text` (module reports carry a prefix).
    bool Reported(const std::string& text, int level = -1) const
    {
        for (const auto& r : Reports())
            if ((level < 0 || r.level == level) && r.text.size() >= text.size() &&
                r.text.compare(r.text.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    }
    int CountReports(const std::string& fragment, int level = -1) const
    {
        int n = 0;
        for (const auto& r : Reports())
            if ((level < 0 || r.level == level) && r.text.find(fragment) != std::string::npos) ++n;
        return n;
    }
    bool WaitForReport(const std::string& fragment, int level = -1,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        return WaitUntil([&] { return CountReports(fragment, level) > 0; }, limit);
    }
    std::string AllReports() const
    {
        std::string text;
        for (const auto& r : Reports()) text += "[" + std::to_string(r.level) + "] " + r.text + "\n";
        return text;
    }

    SimCanNode& Node(const std::string& channel, bool fd = false)
    {
        auto& node = m_nodes[channel];
        if (!node) node = std::make_unique<SimCanNode>(channel, fd);
        return *node;
    }

    ordavix_host::Engine* engine = nullptr;
    ordavix_host::Package* package = nullptr;
    std::unique_ptr<ordavix_host::Diagram> diagram;

private:
    std::vector<ORDAComponent*> m_components;
    std::map<std::string, std::unique_ptr<SimCanNode>> m_nodes;
};

// The rig as a GoogleTest fixture.
class BusComponentTest : public ::testing::Test, public BusRig {
protected:
    void SetUp() override { ASSERT_TRUE(Begin()); }
    void TearDown() override { End(); }
    void UseTopology(const std::string& json) { ASSERT_TRUE(BusRig::UseTopology(json)); }
};

}  // namespace ordavix_test

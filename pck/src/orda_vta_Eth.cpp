/*
 * Reads PCAP samples from iEth and puts their Ethernet packets on the interface in one of two
 * ways. Direct transmission sends each packet at once and then rests 1000 µs. Synchronized replay
 * first passes each packet's timestamp to ReplayFrameIn, and only an accepted packet is appended
 * to the wrapper's replay stream. Birth resets the counters and reports, reads the properties and
 * hands the settings to the wrapper before the base Birth, then starts replay streaming. Core
 * handles at most one sample per call. Death finishes the replay, flushes the repeated reports and
 * writes the summary before the base Death. The counters are atomics, and m_lost is added to both
 * by the packet paths and by FinishReplay.
 */
#include "orda_vta_Eth.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "orda_io_access.h"
#include "orda_model_registration.h"
#include "orda_pcap_filter.h"
#include "orda_property_value.h"
#include "orda_streamed_string.h"
#include "orda_time.h"
#include "orda_vt_models.h"
#include "pretrax.h"

namespace {

using ORDABusCmn::HostNow;

// The common bus rows come first, then this component's Ethernet configuration section; the row
// with a null name ends the table, and every loop over it stops there.
constinit ORDAPropertyDefinition s_properties[] = {
    ORDA_BUS_HW_ASSIGNMENT_PROPERTY_ROWS,
    ORDA_BUS_DATA_REPLAY_PROPERTY_ROWS,
    ORDA_BUS_SIM_TIME_PROPERTY_ROWS,
    ORDA_BUS_PROPERTY_ROW("beginEthConfiguration", true, ORDA::PropertySubTypeBeginSubSection),
    ORDA_BUS_PROPERTY_ROW("protocol_type", false, 0),
    ORDA_BUS_PROPERTY_ROW("endEthConfiguration", true, ORDA::PropertySubTypeEndSubSection),
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
// Dynamic starts its own-property loop at this index, so it has to point at the first row after
// the common macro rows; if those macros gain or lose rows, this value must change with them.
constexpr int FirstOwnProperty = 15;

// The replay time inputs come first, then iEth, which only takes PCAP data and is read with a
// never-skipping reader.
constinit ORDAInputDefinition s_inputs[] = {
    ORDA_BUS_REPLAY_TIME_INPUT_ROWS,
    {"iEth", 0, &FilterOrdaPcapDataT, ORDA::NeverSkippingReader, 1},
    {nullptr, 0, nullptr, 0, 0},
};
constinit ORDAOutputDefinition s_outputs[] = {
    ORDA_BUS_REPLAY_STATE_OUTPUT_ROW,
    ORDA_BUS_SIM_TIME_OUTPUT_ROW,
    {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
};
constinit ORDAActionDefinition s_actions[] = {ORDA_BUS_REFRESH_ACTION_ROW, {{nullptr, nullptr, false, {0, 0, 0}}}};

// These texts go to the repeated reports, which warn once in a while and keep a total that
// ReportSummary prints.
constexpr const char* TooLongText = "Ethernet frame to transmit is larger than MTU. The frame cannot be transmitted.";
constexpr const char* RefusedText =
    "The bus library refused a packet as invalid (shorter than an Ethernet header, for instance); it was not sent.";
constexpr const char* IncompleteText =
    "libPretrax dropped a packet whose replay record was cut short; the replay goes on without it.";
// Direct transmission rests this long after each packet.
constexpr ORDADelay DirectPacingUs = 1000;

// Attaches default values to this component's own rows by name. Each default is compared with
// every row, so a misspelt name leaves its row without a value and raises no error.
void FillOwnDefaults()
{
    struct Default {
        const char* name;
        ORDAPropertyValue* value;
    };
    // The section header's value is its title text, and protocol_type starts at index 0 of
    // ProtocolTypeValues.
    const Default defaults[] = {
        {"beginEthConfiguration", new ORDAPropertyValue("Reassembly of fragmented frames")},
        {"protocol_type", new ORDAPropertyValue(ORDAEthBus::ProtocolTypeValues, 0)},
        {"endEthConfiguration", new ORDAPropertyValue(true)},
    };
    for (const Default& d : defaults)
        for (ORDAPropertyDefinition* p = s_properties; p->name; ++p)
            if (std::strcmp(p->name, d.name) == 0) p->value = d.value;
}

}  // namespace

constinit ORDAComponentDefinition ORDAVtEthApi10::definition = VtComponentDefinition(
    "VtEthInject", "2.3.5", 0, s_inputs, 0, s_outputs, s_properties, s_actions, &ORDAVtEthApi10::Instantiate);

namespace {
// gnu::used keeps this otherwise unreferenced string in the binary.
[[gnu::used]] const char* const s_modelMarker = "$!ORDA_MODULE!ORDAComponent!VtEthInject!$!2.3.5!$";

// Runs during static initialisation: own defaults first, then the common defaults with the
// interface refresh action, and only then the registration, so the model is registered with its
// tables already filled.
struct Registrar {
    Registrar()
    {
        FillOwnDefaults();
        ORDABusCmn::FillBusCmnDefaults(s_properties, s_outputs, s_actions,
                                       &ORDAEthBusCmnComponent::RefreshInterfacesAction);
        ORDA::RegisterComponentModel("ORDAVtEthApi10", &ORDAVtEthApi10::definition);
    }
};
ORDA_MODEL_INIT_PRIORITY(4) Registrar s_registrar;
}  // namespace

// ---------------------------------------------------------------------------
ORDAComponent* ORDAVtEthApi10::Instantiate(const char* name, ORDAComponentDefinition& definition)
{
    return new ORDAVtEthApi10(name, definition);
}

ORDAVtEthApi10::ORDAVtEthApi10(const char* name, ORDAComponentDefinition& definition)
    : ORDAComponent(name, definition), ORDAEthBusCmnComponent(name, definition, true)
{
}

ORDAVtEthApi10::~ORDAVtEthApi10() = default;

// iEth always exists, but the Ethernet configuration properties are created only in synchronized
// mode, from FirstOwnProperty up to the table's terminator.
void ORDAVtEthApi10::Dynamic()
{
    ORDAEthBusCmnComponent::Dynamic();
    NewInput("iEth");
    if (IsSynchronized())
        for (const ORDAPropertyDefinition* p = s_properties + FirstOwnProperty; p->name; ++p) NewProperty(p->name);
}

// High speed and protocol type are set only for replay; protocol_type's selected index is mapped
// to the library's protocol type.
VtEthApiWrapperSettings ORDAVtEthApi10::RetrieveApiSettings()
{
    const bool replay = IsSynchronized();
    VtEthApiWrapperSettings settings(GetStringProperty("ip").Beginning(), GetChannelId(), false, replay);
    if (replay) {
        settings.SetIsHighSpeedChannel(GetBoolProperty("high_speed"));
        settings.SetProtocolType(ORDAEthBus::ProtocolTypeOfIndex(GetEnumProperty("protocol_type").m_selected));
    }
    // The callback captures this, so the settings must not be used after the component is gone.
    settings.SetWarningReport([this](const char* text) { ReportWarning(text, 0); });
    return settings;
}

// ---------------------------------------------------------------------------
void ORDAVtEthApi10::Birth()
{
    // Everything is reset at each Birth, so a second run starts its counts and report totals from
    // zero.
    m_packetsRead = 0;
    m_samplesRead = 0;
    m_transmitted = 0;
    m_appended = 0;
    m_lost = 0;
    m_otherLinkType = 0;
    m_tooLongReport.Reset();
    m_incompleteReport.Reset();
    m_refusedReport.Reset();
    m_synchronized = IsSynchronized();
    // Outside synchronized mode the protocol type and replay period stay 0 and the period is not
    // checked.
    m_protocolType = m_synchronized ? GetEnumProperty("protocol_type").m_selected : 0;
    m_iEth = Input("iEth");
    m_replayPeriod = m_synchronized ? GetIntegerProperty("replay_period") : 0;
    if (m_synchronized) ORDABusCmn::CheckPeriod(*this, "replay_period", static_cast<long>(m_replayPeriod));
    // The settings are handed over before the base Birth so that it works with this run's values.
    SetApiSettings(RetrieveApiSettings());
    ORDAEthBusCmnComponent::Birth();

    m_dataAvailableInFifo = true;
    // Streaming starts only after the base Birth, with the checked replay period.
    if (m_synchronized) StartReplayStreaming(m_replayPeriod);
}

void ORDAVtEthApi10::Core()
{
    ORDAEthBusCmnComponent::Core();
    // Relies on the wrapper existing from Birth onwards.
    VtEthApiWrapper& wrapper = *m_pVtApiWrapper;
    // Real-time pauses: paused or at a slow speed the input is still taken
    // in as the replay interface, in bus time, needs it.
    if (!wrapper.GetTransmitFramesAllowed()) {
        RestRealTime(1000);
        return;
    }
    // With no data the flag is cleared, the replay is told its input is empty, and Core rests 1 ms
    // before the next call.
    if (!DataAvailableInFIFO(*m_iEth)) {
        m_dataAvailableInFifo = false;
        if (m_synchronized) ReplayInputEmpty();
        RestRealTime(1000);
        return;
    }
    m_dataAvailableInFifo = true;
    if (m_synchronized) ReplayInputData();
    // If the guard yields no sample, nothing is counted for this call.
    ORDA::InputGuard<ORDApcap_data_t> guard(this, *m_iEth, true);
    if (!guard) return;
    const ORDApcap_data_t* descriptor = guard.DataPointer(0);
    // Each sample is counted once, before its link type is checked, so skipped samples are counted
    // too.
    m_samplesRead.fetch_add(1, std::memory_order_relaxed);
    // A sample of any other link type is dropped whole: all of its packets are counted as other
    // link type and as skipped, and an error is reported, but no packet is sent.
    if (descriptor->link_type != ORDAEthBus::LinkTypeEthernet) {
        m_otherLinkType.fetch_add(descriptor->nb_packets, std::memory_order_relaxed);
        wrapper.CountSkipped(descriptor->nb_packets);
        ORDAStreamedString text;
        text << "unsupported ethernet link type : " << static_cast<long>(descriptor->link_type);
        ReportError(text.Beginning(), 0);
        return;
    }
    pcap_data_reader reader(*this, *descriptor);
    pkthdr header;
    const std::uint8_t* data = nullptr;
    const ORDApcap_packet_header_t* pcapHeader = nullptr;
    // get_next_packet returns 0 while the sample still has packets; any other value ends the loop.
    while (reader.get_next_packet(header, data, pcapHeader) == 0) {
        ORDApcap_packet_header_t h;
        std::memcpy(&h, pcapHeader, sizeof h);
        m_packetsRead.fetch_add(1, std::memory_order_relaxed);
        // Example: a packet longer than MaxFrameLength is warned about, counted as skipped, and in
        // replay still passed to ReplayFrameIn so the stream's time moves past it.
        if (h.len > ORDAEthBus::MaxFrameLength) {
            // Only this packet: the others of the sample go on.
            m_tooLongReport.Occurred(*this, ORDA::Warning, TooLongText);
            wrapper.CountSkipped(1);
            // Dealt with: the end of the stream does not wait for it.
            if (m_synchronized) ReplayFrameIn(ORDAEthBus::PacketMicroseconds(h));
        } else if (m_synchronized) {
            // A packet whose timestamp ReplayFrameIn refuses is counted as lost and never
            // appended.
            if (ReplayFrameIn(ORDAEthBus::PacketMicroseconds(h))) Append(data, h);
            else m_lost.fetch_add(1, std::memory_order_relaxed);
        } else {
            Transmit(data, h);
        }
    }
}

void ORDAVtEthApi10::Transmit(const std::uint8_t* data, const ORDApcap_packet_header_t& header)
{
    VtEthApiWrapper& wrapper = *m_pVtApiWrapper;
    // Stopping: the rest of a long sample is not worth a millisecond each.
    if (IsDying()) throw static_cast<int>(ORDA::ModuleDied);
    // The buffer is reused across packets, and resize only reallocates when a packet is longer
    // than any seen before.
    m_rawFrame.resize(static_cast<std::size_t>(header.len) + 36);
    auto* raw = reinterpret_cast<VTSEthRawFrame*>(m_rawFrame.data());
    wrapper.CopyFrame(raw, data, &header);
    const VtBusError result = Guarded([&] { return wrapper.TransmitFrames(m_rawFrame.data(), 1); });
    // A refused packet is neither counted as lost nor as transmitted.
    if (result.errorCode == VTETH_ERR_INVALID_FRAME) {
        // Only this packet, as a replay channel refuses it and goes on.
        m_refusedReport.Occurred(*this, ORDA::Warning, RefusedText);
        return;
    }
    // A failed send is counted as lost, and the error is handed to WrapperError.
    if (result.Failed()) {
        m_lost.fetch_add(1, std::memory_order_relaxed);
        WrapperError(result);
    }
    m_transmitted.fetch_add(1, std::memory_order_relaxed);
    // Keeps direct transmission near 1,000 frames a second.
    Rest(DirectPacingUs, nullptr);
}

void ORDAVtEthApi10::Append(const std::uint8_t* data, const ORDApcap_packet_header_t& header)
{
    VtEthApiWrapper& wrapper = *m_pVtApiWrapper;
    // ORDA::IsDying is passed in so that the copy can give up during a stop and return OwnerDying.
    const VtBusError result = Guarded([&] { return wrapper.CopyFrame2(data, &header, &ORDA::IsDying); });
    if (result.Failed()) {
        // Never handed over: counted where the engine's statistics look.
        wrapper.CountSkipped(1);
        if (result.errorCode == VtBusError::OwnerDying) {
            // Given up for the stop: Death tells what was lost.
            m_lost.fetch_add(1, std::memory_order_relaxed);
            throw static_cast<int>(ORDA::ModuleDied);
        }
        if (result.errorCode == PRETRAX_INCOMPLETE_FRAME) {
            // libPretrax has dropped just this record.
            m_incompleteReport.Occurred(*this, ORDA::Warning, IncompleteText);
            return;
        }
        m_lost.fetch_add(1, std::memory_order_relaxed);
        WrapperError(result);
    }
    // m_appended is what FinishReplay compares with the replay channel's own counts.
    m_appended.fetch_add(1, std::memory_order_relaxed);
    // Both the component's and the global dying state are checked after each append, so a stop
    // ends a long sample between two packets.
    if (IsDying() || ORDA::IsDying()) throw static_cast<int>(ORDA::ModuleDied);
}

// ---------------------------------------------------------------------------
void ORDAVtEthApi10::FinishReplay()
{
    VtEthApiWrapper& wrapper = *m_pVtApiWrapper;
    VtBusReplayStateInfo before{};
    VtBusReplayStateInfo state{};
    const bool known = StopReplay(before, state);
    m_finalState = state;
    m_finalStateKnown = known;
    std::uint64_t lost = m_lost.load();
    if (known && state.ui64ErrorData > 0) {
        // Taken and then refused by the library: not a replay cut short.
        ORDAStreamedString text;
        text << "The bus library refused " << static_cast<long long>(state.ui64ErrorData)
             << " frames of the replay as invalid (shorter than an Ethernet header, for instance); they were not "
                "sent.";
        ReportWarning(text.Beginning(), 0);
    }
    // Example: 100 appended, with 90 sent, 3 dropped, 1 failed and 2 refused, gives done = 96, so
    // 4 more are added to lost.
    if (known) {
        ReportReplayDrops(before, state);
        // Handed over but neither sent nor accounted for by the library:
        // lost with the interface.
        const std::uint64_t done =
            state.ui64SentFrames + state.ui64Dropped + state.ui64SendFailed + state.ui64ErrorData;
        const std::uint64_t handed = m_appended.load();
        if (handed > done) lost += handed - done;
    } else {
        // Without a known state, the frames still pending in the backlog and those it discarded
        // are counted as lost instead.
        const VtEthReplayBacklog backlog = wrapper.GetReplayBacklog();
        lost += backlog.PendingFrames() + backlog.discardedFrames;
    }
    // Stored so that ReportSummary prints the total including the replay's losses.
    m_lost = lost;
    if (lost > 0) {
        ORDAStreamedString text;
        text << "The replay channel did not take the end of the replay before the component stopped: "
             << static_cast<long long>(lost) << " frames were not replayed.";
        ReportWarning(text.Beginning(), 0);
    }
}

void ORDAVtEthApi10::ReportSummary()
{
    ORDAStreamedString text;
    text << "Summary: " << static_cast<long long>(m_packetsRead.load()) << " packets read in "
         << static_cast<long long>(m_samplesRead.load()) << " samples; ";
    if (m_synchronized) {
        // The reassembled count is 0 when there is no wrapper.
        const std::uint64_t reassembled = m_pVtApiWrapper ? m_pVtApiWrapper->GetReassembledGroups() : 0;
        text << static_cast<long long>(m_appended.load()) << " handed to the replay, "
             << static_cast<long long>(reassembled) << " fragmented datagrams or messages reassembled, ";
    } else {
        text << static_cast<long long>(m_transmitted.load()) << " transmitted, "
             << static_cast<long long>(m_refusedReport.Total()) << " refused as invalid, ";
    }
    text << static_cast<long long>(m_tooLongReport.Total()) << " skipped as larger than the MTU, "
         << static_cast<long long>(m_incompleteReport.Total()) << " dropped as incomplete, "
         << static_cast<long long>(m_otherLinkType.load()) << " of another link type, "
         << static_cast<long long>(m_lost.load()) << " lost";
    // The replay channel's figures are printed only when FinishReplay could read the final state
    // during this Death.
    if (m_synchronized && m_pVtApiWrapper && m_finalStateKnown) {
        const VtBusReplayStateInfo& state = m_finalState;
        text << "; the replay sent " << static_cast<long long>(state.ui64SentFrames) << ", dropped "
             << static_cast<long long>(state.ui64Dropped) << ", refused " << static_cast<long long>(state.ui64ErrorData)
             << " as invalid, failed to send " << static_cast<long long>(state.ui64SendFailed);
    }
    text << ".";
    ReportInfo(text.Beginning(), 0);
}

void ORDAVtEthApi10::Death()
{
    // Cleared first, so a state from an earlier run is never printed when FinishReplay does not
    // run or fails before it sets the state.
    m_finalStateKnown = false;
    if (m_synchronized && m_pVtApiWrapper && m_pVtApiWrapper->GetIsInitialized()) {
        // Whatever fails here, the wrapper is still destroyed below.
        try {
            FinishReplay();
        } catch (const std::exception& e) {
            ReportError(e.what(), 0);
        }
    }
    // The reports are flushed before the summary so their last warnings come out first.
    m_tooLongReport.Flush(*this, ORDA::Warning);
    m_refusedReport.Flush(*this, ORDA::Warning);
    m_incompleteReport.Flush(*this, ORDA::Warning);
    m_afterEndReport.Flush(*this, ORDA::Warning);
    // The summary is written before the base Death, while m_pVtApiWrapper can still be read.
    ReportSummary();
    ORDAEthBusCmnComponent::Death();
}

// ---------------------------------------------------------------------------
void ORDAVtEthApi10::CallbackTimeJumped(ORDATimestamp newTime) { ORDAEthBusCmnComponent::CallbackTimeJumped(newTime); }

void ORDAVtEthApi10::CallbackTimeSpeedChanged(int speed) { ORDAEthBusCmnComponent::CallbackTimeSpeedChanged(speed); }

void ORDAVtEthApi10::CallbackTimePaused(bool paused) { ORDAEthBusCmnComponent::CallbackTimePaused(paused); }

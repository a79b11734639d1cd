/*
 * Implements the VtCanInject component, which takes classic, FD or universal CAN records from
 * input iCAN and sends them through the CAN wrapper. At static initialisation the property
 * defaults are filled and the model registered. Birth resets the counters, turns properties into
 * wrapper settings and, when synchronized, starts replay streaming. Core passes each sample to
 * CopyFrames, which transmits in chunks, or in replay to CopyFrames2, which hands frames one by
 * one to the replay channel; invalid records are skipped and counted. Death finishes the replay,
 * settles the lost count and reports a summary built from the atomic counters.
 */
#include "orda_vta_Can.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "orda_model_registration.h"
#include "orda_property_value.h"
#include "orda_streamed_string.h"
#include "orda_vt_models.h"

namespace {

using ORDABusCmn::HostNow;

constinit ORDAPropertyDefinition s_properties[] = {
    ORDA_BUS_HW_ASSIGNMENT_PROPERTY_ROWS,
    ORDA_BUS_DATA_REPLAY_PROPERTY_ROWS,
    ORDA_BUS_SIM_TIME_PROPERTY_ROWS,
    ORDA_BUS_PROPERTY_ROW("beginCanConfiguration", true, ORDA::PropertySubTypeBeginSubSection),
    ORDA_BUS_PROPERTY_ROW("can_fd", false, 0),
    ORDA_BUS_PROPERTY_ROW("arbitration_baudrate", false, 0),
    ORDA_BUS_PROPERTY_ROW("data_baudrate", false, 0),
    ORDA_BUS_PROPERTY_ROW("endCanConfiguration", true, ORDA::PropertySubTypeEndSubSection),
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
// This is the index of beginCanConfiguration. Dynamic creates properties from here to the
// terminator and leaves the earlier rows to the common component.
constexpr int FirstOwnProperty = 15;

constinit ORDAInputDefinition s_inputs[] = {
    ORDA_BUS_REPLAY_TIME_INPUT_ROWS,
    {"iCAN", 0, &ORDA::FilterAnyCANFrame, ORDA::NeverSkippingReader, 1},
    {nullptr, 0, nullptr, 0, 0},
};
constinit ORDAOutputDefinition s_outputs[] = {
    ORDA_BUS_REPLAY_STATE_OUTPUT_ROW,
    ORDA_BUS_SIM_TIME_OUTPUT_ROW,
    {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
};
constinit ORDAActionDefinition s_actions[] = {ORDA_BUS_REFRESH_ACTION_ROW, {{nullptr, nullptr, false, {0, 0, 0}}}};

constexpr const char* VirtualLimits =
    "Configuration options are limited (baudrate setting, codes, and CANFD are not available)";
constexpr const char* FdMismatchText =
    "The input type is CAN FD, but the component is configured for CAN messages. Please, change the configuration!";

void FillOwnDefaults()
{
    struct Default {
        const char* name;
        ORDAPropertyValue* value;
    };
    const Default defaults[] = {
        {"beginCanConfiguration", new ORDAPropertyValue("CAN/CANFD Configuration")},
        {"can_fd", new ORDAPropertyValue(false)},
        {"arbitration_baudrate", new ORDAPropertyValue(ORDACanBus::BaudrateValues, ORDACanBus::Baudrate1MIndex)},
        {"data_baudrate", new ORDAPropertyValue(ORDACanBus::BaudrateValues, ORDACanBus::Baudrate1MIndex)},
        {"endCanConfiguration", new ORDAPropertyValue(true)},
    };
    // Each default is matched to its row by name, so the order here need not follow the table; a
    // name with no row leaves its value unused.
    for (const Default& d : defaults)
        for (ORDAPropertyDefinition* p = s_properties; p->name; ++p)
            if (std::strcmp(p->name, d.name) == 0) p->value = d.value;
}

}  // namespace

constinit ORDAComponentDefinition ORDAVtCanApi20::definition = VtComponentDefinition(
    "VtCanInject", "1.2.6", 0, s_inputs, 0, s_outputs, s_properties, s_actions, &ORDAVtCanApi20::Instantiate);

namespace {
// [[gnu::used]] keeps the constant emitted even though no code here refers to it.
[[gnu::used]] const char* const s_modelMarker = "$!ORDA_MODULE!ORDAComponent!VtCanInject!$!1.2.6!$";

struct Registrar {
    Registrar()
    {
        // Own defaults are filled before the common ones and before registration, so the
        // registered definition already carries them.
        FillOwnDefaults();
        ORDABusCmn::FillBusCmnDefaults(s_properties, s_outputs, s_actions,
                                       &ORDACanBusCmnComponent::RefreshInterfacesAction);
        ORDA::RegisterComponentModel("ORDAVtCanApi20", &ORDAVtCanApi20::definition);
    }
};
ORDA_MODEL_INIT_PRIORITY(3) Registrar s_registrar;
}  // namespace

// ---------------------------------------------------------------------------
ORDAComponent* ORDAVtCanApi20::Instantiate(const char* name, ORDAComponentDefinition& definition)
{
    return new ORDAVtCanApi20(name, definition);
}

ORDAVtCanApi20::ORDAVtCanApi20(const char* name, ORDAComponentDefinition& definition)
    : ORDAComponent(name, definition),
      ORDACanBusCmnComponent(name, definition, true),
      m_pTransmitBuffer(new VTSCanMessage[ORDACanBus::FramesPerSample]())
{
}

ORDAVtCanApi20::~ORDAVtCanApi20() = default;

void ORDAVtCanApi20::Dynamic()
{
    ORDACanBusCmnComponent::Dynamic();
    NewInput("iCAN");
    for (const ORDAPropertyDefinition* p = s_properties + FirstOwnProperty; p->name; ++p) NewProperty(p->name);
    ORDACanBus::WarnVirtualChannel(*this, m_virtualWarned, VirtualLimits);
    if (!GetBoolProperty("can_fd")) ORDACanBus::ClampClassicBaudrates(*this);
}

void ORDAVtCanApi20::Set(ORDAProperty* property, const ORDAEnumStruct& value)
{
    // When SetDataBaudrate returns false, the property goes on to the common component's handler.
    if (!ORDACanBus::SetDataBaudrate(*this, property, value)) ORDACanBusCmnComponent::Set(property, value);
}

void ORDAVtCanApi20::Set(ORDAProperty* property, const ORDAStackedString<40>& value)
{
    if (!ORDACanBus::SetDataBaudrate(*this, property, value)) ORDACanBusCmnComponent::Set(property, value);
}

std::uint32_t ORDAVtCanApi20::GetBaudrateProperty()
{
    // Returns the data-phase rate; the arbitration rate has its own getter below.
    return ORDACanBus::BaudrateOfIndex(*this, GetEnumProperty("data_baudrate").m_selected);
}

std::uint32_t ORDAVtCanApi20::GetArbitrationBaudrateProperty()
{
    return ORDACanBus::BaudrateOfIndex(*this, GetEnumProperty("arbitration_baudrate").m_selected);
}

VtCanApiWrapperSettings ORDAVtCanApi20::RetrieveApiSettings()
{
    const bool replay = IsSynchronized();
    VtCanApiWrapperSettings settings(GetStringProperty("ip").Beginning(), GetChannelId(), GetBoolProperty("can_fd"),
                                     GetArbitrationBaudrateProperty(), GetBaudrateProperty(), false, replay);
    // high_speed is read only in replay mode.
    if (replay) settings.SetIsHighSpeedChannel(GetBoolProperty("high_speed"));
    return settings;
}

// ---------------------------------------------------------------------------
void ORDAVtCanApi20::Birth()
{
    // The counters are reset so that a component born again reports only its new run.
    m_framesRead = 0;
    m_samplesRead = 0;
    m_framesTransmitted = 0;
    m_framesLost = 0;
    m_framesInvalid = 0;
    m_invalidReport.Reset();
    // The synchronized state is read once here; Core and Death use this copy.
    m_synchronized = IsSynchronized();
    m_canFd = GetBoolProperty("can_fd");
    m_iCAN = Input("iCAN");
    // replay_period is read and checked only when synchronized; otherwise the period stays 0.
    m_replayPeriod = m_synchronized ? GetIntegerProperty("replay_period") : 0;
    if (m_synchronized) ORDABusCmn::CheckPeriod(*this, "replay_period", static_cast<long>(m_replayPeriod));
    SetApiSettings(RetrieveApiSettings());
    ORDACanBusCmnComponent::Birth();

    m_dataAvailableInFifo = true;
    if (m_synchronized) StartReplayStreaming(m_replayPeriod);
}

void ORDAVtCanApi20::Core()
{
    ORDACanBusCmnComponent::Core();
    VtCanApiWrapper& wrapper = *m_pVtApiWrapper;
    // Real-time pauses: paused or at a slow speed the input is still taken
    // in as the replay channel, in bus time, needs it.
    if (!wrapper.IsTransmitFramesAllowed()) {
        RestRealTime(1000);
        return;
    }
    if (!DataAvailableInFIFO(*m_iCAN)) {
        // An empty input also tells the replay that no data is waiting, so it can track the end of
        // the stream.
        m_dataAvailableInFifo = false;
        if (m_synchronized) ReplayInputEmpty();
        RestRealTime(1000);
        return;
    }
    m_dataAvailableInFifo = true;
    if (m_synchronized) ReplayInputData();
    ORDAIOElt* sample = StartReading(*m_iCAN);
    if (!sample) {
        // StopReading is still called when no sample was obtained.
        StopReading(*m_iCAN);
        return;
    }
    const ORDACanBus::RecordType type = ORDACanBus::RecordTypeOf(sample->Type());
    const int n = ORDACanBus::FramesIn(*sample);
    // CheckFd runs before any frame of the sample is sent.
    CheckFd(*sample, type, n);
    switch (type) {
    case ORDACanBus::RecordType::Fd: Inject(static_cast<const ORDACANFDFrame*>(sample->Data()), n); break;
    case ORDACanBus::RecordType::Universal: Inject(static_cast<const ORDACANUniFrame*>(sample->Data()), n); break;
    case ORDACanBus::RecordType::Classic: Inject(static_cast<const ORDACANFrame*>(sample->Data()), n); break;
    }
    m_samplesRead.fetch_add(1, std::memory_order_relaxed);
    StopReading(*m_iCAN);
}

void ORDAVtCanApi20::CheckFd(ORDAIOElt& sample, ORDACanBus::RecordType type, int count)
{
    // A component configured for FD accepts every record type.
    if (m_canFd) return;
    if (type == ORDACanBus::RecordType::Fd) Error(FdMismatchText, 0);
    if (type != ORDACanBus::RecordType::Universal) return;
    // Every record, not only the first, may be FD.
    const auto* frames = static_cast<const ORDACANUniFrame*>(sample.Data());
    for (int i = 0; i < count; ++i)
        if (frames[i].IsFD()) Error(FdMismatchText, 0);
}

template <class Frame>
void ORDAVtCanApi20::Inject(const Frame* frames, int count)
{
    // Every record counts as read, valid or not; FinishReplay subtracts the invalid ones.
    m_framesRead.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
    if (m_synchronized) CopyFrames2(frames, count);
    else CopyFrames(m_pTransmitBuffer.get(), frames, count);
}

template <class Frame>
bool ORDAVtCanApi20::Transmittable(const Frame& frame)
{
    const char* reason = VtCanApiWrapper::InvalidForTransmission(frame);
    if (!reason) return true;
    m_framesInvalid.fetch_add(1, std::memory_order_relaxed);
    m_pVtApiWrapper->CountSkipped(1);
    ORDAStreamedString text;
    text << "An invalid CAN record was skipped (identifier 0x";
    text << ORDASManip::hex << static_cast<unsigned long>(frame.GetId()) << ORDASManip::dec << ", "
         << static_cast<int>(frame.GetDataLength()) << " bytes): " << reason << ".";
    m_invalidReport.Occurred(*this, ORDA::Warning, text.Beginning());
    return false;
}

template <class Frame>
void ORDAVtCanApi20::CopyFrames(VTSCanMessage* destination, const Frame* frames, int count)
{
    VtCanApiWrapper& wrapper = *m_pVtApiWrapper;
    // The transmit buffer holds 256 messages: a longer sample goes in chunks.
    for (int next = 0; next < count;) {
        int n = 0;
        for (; next < count && n < ORDACanBus::FramesPerSample; ++next)
            if (Transmittable(frames[next])) VtCanApiWrapper::CopyFrame(destination[n++], frames[next]);
        // A chunk made only of invalid records sends nothing.
        if (n == 0) continue;
        const VtBusError result =
            Guarded([&] { return wrapper.TransmitMessages(destination, static_cast<std::uint32_t>(n)); });
        if (result.Failed()) {
            // The failed chunk and every frame still after it count as lost: with n = 256 and next
            // = 512 of 600, that is 256 + 88 = 344.
            m_framesLost.fetch_add(static_cast<std::uint64_t>(n + count - next), std::memory_order_relaxed);
            WrapperError(result);
        }
        m_framesTransmitted.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
}

template <class Frame>
void ORDAVtCanApi20::CopyFrames2(const Frame* frames, int count)
{
    VtCanApiWrapper& wrapper = *m_pVtApiWrapper;
    for (int i = 0; i < count; ++i) {
        if (!Transmittable(frames[i])) {
            // Dealt with: the end of the stream does not wait for it.
            ReplayFrameIn(frames[i].GetTimestamp());
            continue;
        }
        // A frame the replay does not accept for its timestamp counts as lost and is not copied.
        if (!ReplayFrameIn(frames[i].GetTimestamp())) {
            m_framesLost.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const VtBusError result = Guarded([&] { return wrapper.CopyFrame2(frames[i]); });
        if (result.Failed()) {
            // Given up because the component dies: Death tells what is lost.
            if (result.errorCode == VtBusError::OwnerDying) {
                // It is counted as skipped before ModuleDied is thrown, so the wrapper's tally
                // still includes it.
                wrapper.CountSkipped(1);
                throw static_cast<int>(ORDA::ModuleDied);
            }
            // This frame and every later one in the sample count as lost.
            m_framesLost.fetch_add(static_cast<std::uint64_t>(count - i), std::memory_order_relaxed);
            WrapperError(result);
        }
    }
}

// ---------------------------------------------------------------------------
void ORDAVtCanApi20::FinishReplay()
{
    VtBusReplayStateInfo before{};
    VtBusReplayStateInfo after{};
    m_finalStateKnown = StopReplay(before, after);
    m_finalState = after;
    // Read, valid, and never taken by the library (the frames after the end
    // of the stream among them, counted already).
    const std::uint64_t read = m_framesRead.load() - m_framesInvalid.load();
    const std::uint64_t streamed = m_pVtApiWrapper->GetFramesStreamed();
    const std::uint64_t lost = read > streamed ? read - streamed : 0;
    // This replaces, rather than adds to, the count Core kept.
    m_framesLost = lost;
    if (lost > 0) {
        ORDAStreamedString text;
        text << "The replay channel did not take the end of the replay before the component stopped: "
             << static_cast<long long>(lost) << " frames were not replayed.";
        ReportWarning(text.Beginning(), 0);
    }
    if (m_finalStateKnown) {
        ReportReplayDrops(before, after);
        // Taken by the channel but never sent: lost as much as a frame the
        // channel never took.
        m_framesLost.fetch_add(after.ui64Dropped, std::memory_order_relaxed);
    }
}

void ORDAVtCanApi20::ReportSummary()
{
    ORDAStreamedString text;
    text << "Summary: " << static_cast<long long>(m_framesRead.load()) << " frames read in "
         << static_cast<long long>(m_samplesRead.load()) << " samples; ";
    // The replay form of the summary needs both synchronized mode and an existing wrapper.
    if (m_synchronized && m_pVtApiWrapper) {
        const bool known = m_finalStateKnown;
        const VtBusReplayStateInfo& state = m_finalState;
        text << static_cast<long long>(m_pVtApiWrapper->GetFramesStreamed()) << " handed to the replay channel, "
             << static_cast<long long>(m_framesLost.load()) << " lost";
        // The library's own counts appear only when StopReplay reported the final state.
        if (known)
            text << "; the replay sent " << static_cast<long long>(state.ui64SentFrames) << ", dropped "
                 << static_cast<long long>(state.ui64Dropped) << ", failed to send "
                 << static_cast<long long>(state.ui64SendFailed);
        text << ".";
    } else {
        text << static_cast<long long>(m_framesTransmitted.load()) << " transmitted, "
             << static_cast<long long>(m_framesLost.load()) << " lost.";
    }
    // Invalid records are mentioned only when there were some.
    if (const auto invalid = m_framesInvalid.load())
        text << " " << static_cast<long long>(invalid) << " invalid records were skipped.";
    ReportInfo(text.Beginning(), 0);
}

void ORDAVtCanApi20::Death()
{
    m_finalStateKnown = false;
    // The replay is finished only when synchronized and the wrapper was initialised.
    if (m_synchronized && m_pVtApiWrapper && m_pVtApiWrapper->GetIsInitialized()) {
        // Whatever fails here, the wrapper is still destroyed below.
        try {
            FinishReplay();
        } catch (const std::exception& e) {
            ReportError(e.what(), 0);
        }
    }
    // Pending warnings are flushed before the summary so that they appear ahead of it.
    m_invalidReport.Flush(*this, ORDA::Warning);
    m_afterEndReport.Flush(*this, ORDA::Warning);
    ReportSummary();
    // The summary reads m_pVtApiWrapper, so it runs before the common Death.
    ORDACanBusCmnComponent::Death();
}

// ---------------------------------------------------------------------------
void ORDAVtCanApi20::CallbackTimeJumped(ORDATimestamp newTime) { ORDACanBusCmnComponent::CallbackTimeJumped(newTime); }

void ORDAVtCanApi20::CallbackTimeSpeedChanged(int speed) { ORDACanBusCmnComponent::CallbackTimeSpeedChanged(speed); }

void ORDAVtCanApi20::CallbackTimePaused(bool paused) { ORDACanBusCmnComponent::CallbackTimePaused(paused); }

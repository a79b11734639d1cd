/*
 * Defines and registers a CAN monitoring component that records the frames of one channel onto a
 * dynamic output oCAN. Registration fills the property, output and action tables with defaults
 * before the model is registered, and Dynamic rebuilds the visible properties and picks the oCAN
 * record type from output_type and can_fd. Birth copies the properties into members and into the
 * wrapper settings, allocates oCAN and starts one receive thread, either polling on a period or
 * woken by the wrapper's receive event. That thread drains the wrapper's receive queue into
 * samples, skipping messages the record type cannot hold, and reports queue and FIFO losses as it
 * goes. Death drains what is left, flushes the loss reports and reports a summary.
 */
#include "orda_VtCanMonitoring.h"

#include <algorithm>
#include <cstring>

#include "orda_model_registration.h"
#include "orda_output.h"
#include "orda_property_value.h"
#include "orda_streamed_string.h"
#include "orda_vt_models.h"

namespace {

using ORDABusCmn::HostNow;

constexpr int Hexa = ORDA::PropertySubTypeHexa;
constexpr int BeginSection = ORDA::PropertySubTypeBeginSubSection;
constexpr int EndSection = ORDA::PropertySubTypeEndSubSection;

// Each row's value starts empty and is filled during registration by FillOwnDefaults and
// FillBusCmnDefaults; the row with a null name ends the table, and both the default fill and
// Dynamic stop there.
constinit ORDAPropertyDefinition s_properties[] = {
    ORDA_BUS_HW_ASSIGNMENT_PROPERTY_ROWS,
    ORDA_BUS_SIM_TIME_PROPERTY_ROWS,
    ORDA_BUS_PROPERTY_ROW("beginDataLoggingBehavior", true, BeginSection),
    ORDA_BUS_PROPERTY_ROW("sampling_mode", false, 0),
    ORDA_BUS_PROPERTY_ROW("sampling_period", false, 0),
    ORDA_BUS_PROPERTY_ROW("vectorize_frames", false, 0),
    ORDA_BUS_PROPERTY_ROW("ts_behavior", false, 0),
    ORDA_BUS_PROPERTY_ROW("endDataLoggingBehavior", true, EndSection),
    ORDA_BUS_PROPERTY_ROW("beginCanConfiguration", true, BeginSection),
    ORDA_BUS_PROPERTY_ROW("output_type", false, 0),
    ORDA_BUS_PROPERTY_ROW("can_fd", false, 0),
    ORDA_BUS_PROPERTY_ROW("filter_code", false, Hexa),
    ORDA_BUS_PROPERTY_ROW("filter_mask", false, Hexa),
    ORDA_BUS_PROPERTY_ROW("extended_filter_code", false, Hexa),
    ORDA_BUS_PROPERTY_ROW("extended_filter_mask", false, Hexa),
    ORDA_BUS_PROPERTY_ROW("arbitration_baudrate", false, 0),
    ORDA_BUS_PROPERTY_ROW("data_baudrate", false, 0),
    ORDA_BUS_PROPERTY_ROW("endCanConfiguration", true, EndSection),
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
// The first own property, after the common ones.
constexpr int FirstOwnProperty = 10;

// oCAN is declared through the output model set; only oSimTime is here.
constinit ORDAInputDefinition s_inputs[] = {{nullptr, 0, nullptr, 0, 0}};
// oCAN is absent here: it is created in each Dynamic through NewDynamicOutput, with a type that
// depends on the properties.
constinit ORDAOutputDefinition s_outputs[] = {
    ORDA_BUS_SIM_TIME_OUTPUT_ROW,
    {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
};
constinit ORDAActionDefinition s_actions[] = {ORDA_BUS_REFRESH_ACTION_ROW, {{nullptr, nullptr, false, {0, 0, 0}}}};

// Passed to WarnVirtualChannel in Dynamic, with m_virtualWarned as the flag it is given.
constexpr const char* VirtualLimits =
    "Configuration options are limited (baudrate setting, codes, CANFD, and filters are not available)";

// Each default is stored in the row whose name matches under strcmp; a default whose name has no
// row is dropped without notice, and section rows get their title string or a bool.
void FillOwnDefaults()
{
    struct Default {
        const char* name;
        ORDAPropertyValue* value;
    };
    const Default defaults[] = {
        {"beginDataLoggingBehavior", new ORDAPropertyValue("Data Logging Behavior")},
        {"sampling_mode", new ORDAPropertyValue("Event based|Polling", 0)},
        {"sampling_period", new ORDAPropertyValue(5000)},
        {"vectorize_frames", new ORDAPropertyValue(false)},
        {"ts_behavior", new ORDAPropertyValue(ORDABusCmn::TsBehaviorValues, 0)},
        {"endDataLoggingBehavior", new ORDAPropertyValue(true)},
        {"beginCanConfiguration", new ORDAPropertyValue("CAN/CAN FD Configuration")},
        {"output_type", new ORDAPropertyValue("CAN/CAN FD|Universal CAN", 0)},
        {"can_fd", new ORDAPropertyValue(false)},
        {"filter_code", new ORDAPropertyValue(0)},
        {"filter_mask", new ORDAPropertyValue(0)},
        {"extended_filter_code", new ORDAPropertyValue(0)},
        {"extended_filter_mask", new ORDAPropertyValue(0)},
        {"arbitration_baudrate", new ORDAPropertyValue(ORDACanBus::BaudrateValues, ORDACanBus::Baudrate1MIndex)},
        {"data_baudrate", new ORDAPropertyValue(ORDACanBus::BaudrateValues, ORDACanBus::Baudrate1MIndex)},
        {"endCanConfiguration", new ORDAPropertyValue(true)},
    };
    // Nested scan: every default walks the table up to the null-named terminator, so a duplicated
    // row name would receive the same value pointer twice.
    for (const Default& d : defaults)
        for (ORDAPropertyDefinition* p = s_properties; p->name; ++p)
            if (std::strcmp(p->name, d.name) == 0) p->value = d.value;
}

}  // namespace

// Zero inputs are declared and s_inputs holds only its terminator; Instantiate is the factory the
// definition carries.
constinit ORDAComponentDefinition ORDAVtCanMonitoring::definition =
    VtComponentDefinition("VtCanMonitoring", "1.3.3", ORDA::AllEntries, s_inputs, 0, s_outputs, s_properties, s_actions,
                          &ORDAVtCanMonitoring::Instantiate);

namespace {
// gnu::used keeps this string in the binary even though nothing in this file reads it.
[[gnu::used]] const char* const s_modelMarker = "$!ORDA_MODULE!ORDAComponent!VtCanMonitoring!$!1.3.3!$";

struct Registrar {
    Registrar()
    {
        // Own defaults first, then the common ones, and only then registration, so the model is
        // registered with every row's value already in place.
        FillOwnDefaults();
        ORDABusCmn::FillBusCmnDefaults(s_properties, s_outputs, s_actions,
                                       &ORDACanBusCmnComponent::RefreshInterfacesAction);
        ORDA::RegisterComponentModel("ORDAVtCanMonitoring", &ORDAVtCanMonitoring::definition);
    }
};
// Constructing this object during static initialization is what fills the tables and registers the
// model.
ORDA_MODEL_INIT_PRIORITY(1) Registrar s_registrar;
}  // namespace

// ---------------------------------------------------------------------------
ORDAComponent* ORDAVtCanMonitoring::Instantiate(const char* name, ORDAComponentDefinition& definition)
{
    // Returns a new component, built through the constructor below.
    return new ORDAVtCanMonitoring(name, definition);
}

// Both bases are given the same name and definition.
ORDAVtCanMonitoring::ORDAVtCanMonitoring(const char* name, ORDAComponentDefinition& definition)
    : ORDAComponent(name, definition), ORDACanBusCmnComponent(name, definition, false)
{
}

ORDAVtCanMonitoring::~ORDAVtCanMonitoring() = default;

// Called at the start of Dynamic so each rebuild starts from empty input and output model sets.
void ORDAVtCanMonitoring::ResetDynamicAttributes()
{
    m_dynamicInputModels.Reset();
    m_dynamicOutputModels.Reset();
}

ORDAOutput* ORDAVtCanMonitoring::NewDynamicOutput(const char* name, ORDATypeInfoValue typeCode, const char* typeName)
{
    return m_dynamicOutputModels.NewOutput(*this, name, typeCode, typeName);
}

// The common properties come first, then the own rows from FirstOwnProperty to the terminator;
// rows inserted before the own ones would shift that index.
void ORDAVtCanMonitoring::Dynamic()
{
    ResetDynamicAttributes();
    ORDACanBusCmnComponent::Dynamic();
    for (const ORDAPropertyDefinition* p = s_properties + FirstOwnProperty; p->name; ++p) {
        // sampling_period is shown only in polling mode: index 0 of sampling_mode is "Event
        // based".
        if (std::strcmp(p->name, "sampling_period") == 0 && GetEnumProperty("sampling_mode").m_selected == 0) continue;
        NewProperty(p->name);
    }
    ORDACanBus::WarnVirtualChannel(*this, m_virtualWarned, VirtualLimits);
    m_isFd = GetBoolProperty("can_fd");
    // Without CAN FD the baudrate choices are clamped to classic CAN.
    if (!m_isFd) ORDACanBus::ClampClassicBaudrates(*this);
    ORDATypeInfoValue type = ORDA::CANFrame;
    // output_type 1 (Universal CAN) wins over can_fd: with can_fd true and Universal CAN selected
    // the record type is CANUniFrame, not CANFDFrame.
    if (GetEnumProperty("output_type").m_selected == 1) type = ORDA::CANUniFrame;
    else if (m_isFd) type = ORDA::CANFDFrame;
    // A sample holds up to 256 records: a vector.
    NewDynamicOutput("oCAN", type | ORDA::VectorFlag, "");
}

// SetDataBaudrate is tried first; only when it returns false does the base class handle the
// property.
void ORDAVtCanMonitoring::Set(ORDAProperty* property, const ORDAEnumStruct& value)
{
    if (!ORDACanBus::SetDataBaudrate(*this, property, value)) ORDACanBusCmnComponent::Set(property, value);
}

// Same order as the enum overload, for a string value.
void ORDAVtCanMonitoring::Set(ORDAProperty* property, const ORDAStackedString<40>& value)
{
    if (!ORDACanBus::SetDataBaudrate(*this, property, value)) ORDACanBusCmnComponent::Set(property, value);
}

// Maps the selected index of data_baudrate to a rate through BaudrateOfIndex.
std::uint32_t ORDAVtCanMonitoring::GetBaudRateProperty()
{
    return ORDACanBus::BaudrateOfIndex(*this, GetEnumProperty("data_baudrate").m_selected);
}

std::uint32_t ORDAVtCanMonitoring::GetArbitrationBaudRateProperty()
{
    return ORDACanBus::BaudrateOfIndex(*this, GetEnumProperty("arbitration_baudrate").m_selected);
}

std::uint32_t ORDAVtCanMonitoring::GetStandardFilterCodeProperty()
{
    return static_cast<std::uint32_t>(GetIntegerProperty("filter_code"));
}

std::uint32_t ORDAVtCanMonitoring::GetStandardFilterMaskProperty()
{
    return static_cast<std::uint32_t>(GetIntegerProperty("filter_mask"));
}

std::uint32_t ORDAVtCanMonitoring::GetExtendedFilterCodeProperty()
{
    return static_cast<std::uint32_t>(GetIntegerProperty("extended_filter_code"));
}

std::uint32_t ORDAVtCanMonitoring::GetExtendedFilterMaskProperty()
{
    return static_cast<std::uint32_t>(GetIntegerProperty("extended_filter_mask"));
}

// Built from the current properties; event based receive is on exactly when sampling_mode index 0
// is selected, and the four filter values are the raw integer properties cast to unsigned.
VtCanApiWrapperSettings ORDAVtCanMonitoring::RetrieveApiSettings()
{
    VtCanApiWrapperSettings settings(GetStringProperty("ip").Beginning(), GetChannelId(), m_isFd,
                                     GetArbitrationBaudRateProperty(), GetBaudRateProperty(), false, false);
    settings.SetEventBasedReceive(GetEnumProperty("sampling_mode").m_selected == 0);
    settings.SetStandardCanIdentifiersCode(GetStandardFilterCodeProperty());
    settings.SetStandardCanIdentifiersMask(GetStandardFilterMaskProperty());
    settings.SetExtendedCanIdentifiersCode(GetExtendedFilterCodeProperty());
    settings.SetExtendedCanIdentifiersMask(GetExtendedFilterMaskProperty());
    return settings;
}

// ---------------------------------------------------------------------------
void ORDAVtCanMonitoring::Birth()
{
    // Counters restart each run, so the summary in Death covers one run only.
    m_framesCaptured = 0;
    m_samplesWritten = 0;
    m_errorFramesSkipped = 0;
    m_remoteFramesSkipped = 0;
    m_busInfoSkipped = 0;
    m_overflowsSeen = 0;
    m_fifoOverflowsSeen = 0;
    m_overflowReport.Reset();
    m_fifoReport.Reset();
    // Null until oCAN is looked up below, so a CheckLosses before then reports queue overflows
    // only and skips the FIFO count.
    m_oCAN = nullptr;
    m_polling = GetEnumProperty("sampling_mode").m_selected == 1;
    // Event based runs keep a period of 0, and only polling runs have it checked.
    m_samplingPeriod = m_polling ? GetIntegerProperty("sampling_period") : 0;
    // Refused before anything is opened.
    if (m_polling) ORDABusCmn::CheckPeriod(*this, "sampling_period", static_cast<long>(m_samplingPeriod));
    // The settings are handed over before the base Birth runs, so that Birth uses this run's
    // properties.
    SetApiSettings(RetrieveApiSettings());
    ORDACanBusCmnComponent::Birth();

    m_vectorizeFrames = GetBoolProperty("vectorize_frames");
    m_outputType = GetEnumProperty("output_type").m_selected;
    m_tsBehavior = GetEnumProperty("ts_behavior").m_selected;
    // Start of the first polling period, advanced by NextWakeUp after each wake-up.
    m_readTs = HostNow();
    m_timeJumped.Reset();
    m_timeJumpedHandled.Reset();
    // Kept so CallbackTimeSpeedChanged can compare the new speed with the last one.
    m_timeSpeed = ORDABusCmn::HostSpeed();

    m_oCAN = Output("oCAN");
    // Each sample has room for FramesPerSample records, the most a vectorized sample fills.
    m_oCAN->AllocOutputBuffer(ORDACanBus::FramesPerSample, true);
    // Baseline: only FIFO overflows after this point are reported.
    m_fifoOverflowsSeen = m_oCAN->NbFIFOOverflows();
    // Last, so the thread sees every member set above.
    StartRxThreads();
}

void ORDAVtCanMonitoring::StartRxThreads()
{
    // The thread entry is a static function given this component; it runs the loop matching
    // m_polling.
    if (m_polling) StartComponentThread(&ReadThreadPollingInit, "ReadThreadPollingInit", m_rxThreadAlive);
    else StartComponentThread(&ReadThreadEventBasedInit, "ReadThreadEventBasedInit", m_rxThreadAlive);
}

// The receive thread does the work: Core only waits for the end, rather
// than waking every millisecond for nothing (16 captures made 16,000 timer
// wake-ups a second).
void ORDAVtCanMonitoring::Core()
{
    // Blocks with no time-out until an event ends the wait, leaving all reading to the receive
    // thread.
    ORDACanBusCmnComponent::Core();
    Wait4Event(nullptr, ORDA::Infinite);
}

void ORDAVtCanMonitoring::Death()
{
    // Frames still queued are written first, so the summary and the loss reports include them.
    ReadLastFrames([this] { WriteCanMassagesToOutput(); });
    if (m_pVtApiWrapper) CheckLosses();
    m_overflowReport.Flush(*this, ORDA::Warning);
    m_fifoReport.Flush(*this, ORDA::Warning);
    ORDAStreamedString text;
    text << "Summary: " << static_cast<long long>(m_framesCaptured.load()) << " frames captured in "
         << static_cast<long long>(m_samplesWritten.load()) << " samples; "
         << static_cast<long long>(m_overflowReport.Total()) << " receive queue overflows; "
         << static_cast<long long>(m_fifoReport.Total()) << " samples lost by FIFO readers of oCAN.";
    // The skipped counts are added only when either is non-zero.
    if (const auto errors = m_errorFramesSkipped.load(), remotes = m_remoteFramesSkipped.load(); errors || remotes)
        text << " Skipped, as the record type cannot hold them: " << static_cast<long long>(errors) << " error frames, "
             << static_cast<long long>(remotes) << " remote frames.";
    if (const auto info = m_busInfoSkipped.load())
        text << " " << static_cast<long long>(info) << " bus information messages were not recorded as frames.";
    ReportInfo(text.Beginning(), 0);
    ORDACanBusCmnComponent::Death();
}

// ---------------------------------------------------------------------------
void ORDAVtCanMonitoring::RunReceiveThread(void (ORDAVtCanMonitoring::*loop)())
{
    // A ts_behavior outside 0 to 2 raises an error before the loop starts; the member function
    // pointer selects the polling or event based loop.
    RunComponentThread(m_rxThreadAlive, [this, loop] {
        if (m_tsBehavior < 0 || m_tsBehavior > 2) Error("Timestamps Behavior is not specified!", 0);
        (this->*loop)();
    });
}

// Static entry point; self is the component passed when the thread was started.
void ORDAVtCanMonitoring::ReadThreadPollingInit(void* self)
{
    static_cast<ORDAVtCanMonitoring*>(self)->RunReceiveThread(&ORDAVtCanMonitoring::ReadThreadPolling);
}

void ORDAVtCanMonitoring::ReadThreadEventBasedInit(void* self)
{
    static_cast<ORDAVtCanMonitoring*>(self)->RunReceiveThread(&ORDAVtCanMonitoring::ReadThreadEventBased);
}

void ORDAVtCanMonitoring::ReadThreadPolling()
{
    for (;;) {
        // A false return restarts the period from the current host time and acknowledges through
        // m_timeJumpedHandled without reading; otherwise the queue is drained.
        if (!WaitForWakeUp(m_readTs, m_timeJumped)) {
            m_readTs = HostNow();
            m_timeJumpedHandled.Set();
        } else {
            WriteCanMassagesToOutput();
        }
        // The next wake-up follows from the current m_readTs and m_samplingPeriod, whichever
        // branch ran.
        m_readTs = ORDABusCmn::NextWakeUp(m_readTs, m_samplingPeriod);
    }
}

void ORDAVtCanMonitoring::ReadThreadEventBased()
{
    using Clock = std::chrono::steady_clock;
    VtCanApiWrapper& wrapper = *m_pVtApiWrapper;
    // A busy channel is read once a gathering window rather than once a
    // notification (as a network card moderates its interrupts): a wake-up
    // costs more than the frames it brings. A quiet one is read at once.
    Clock::time_point rateWindowStart = Clock::now();
    std::uint64_t framesInRateWindow = 0;
    bool busy = false;
    for (;;) {
        // Dying is checked before and after the wait, so a death signalled during the wait ends
        // the loop without another read.
        if (IsDying()) return;
        // A time-out reads too: a channel that vanished never signals again,
        // and the read fails for it as it does when polling.
        wrapper.WaitForReceiveEvent(5000, &m_dyingEvent);
        if (IsDying()) return;
        framesInRateWindow += WriteCanMassagesToOutput();
        const Clock::time_point now = Clock::now();
        // The busy flag is decided once per RateWindow from the number of messages read in it and
        // holds until the next window ends.
        if (now - rateWindowStart >= ORDACanBus::RateWindow) {
            busy = framesInRateWindow >= ORDACanBus::BusyFramesPerRateWindow;
            rateWindowStart = now;
            framesInRateWindow = 0;
        }
        // Waiting on m_dyingEvent rather than sleeping lets a death cut the gathering window
        // short.
        if (busy) m_dyingEvent.Wait(ORDACanBus::GatheringWindowUs);
    }
}

// Returns the number of messages read from the queue, skipped ones included, not the number
// written; each read gets its own sample timestamp and offset from ReadTimestamps.
std::uint64_t ORDAVtCanMonitoring::WriteCanMassagesToOutput()
{
    VtCanApiWrapper& wrapper = *m_pVtApiWrapper;
    std::uint64_t read = 0;
    for (;;) {
        // The read runs through Guarded; a read of 0 messages ends the drain.
        const std::uint32_t n = Guarded([&] { return wrapper.ReadReceiveQueue(); });
        CheckLosses();
        if (n == 0) return read;
        read += n;
        ORDATimestamp ts = 0;
        ORDATimestamp tsOffset = 0;
        ReadTimestamps(m_tsBehavior, ts, tsOffset);
        // Every message of the read is written, in samples of at most 256
        // records (or one per message): none is dropped.
        const VTSCanMessage* messages = wrapper.GetCanChannelMsgBuffer();
        std::uint32_t written = 0;
        // Chooses the record type by the same rule as Dynamic, so the records match oCAN's
        // declared type.
        if (m_outputType == 1) written = WriteFramesToOutput<ORDACANUniFrame>(messages, n, ts, tsOffset);
        else if (m_isFd) written = WriteFramesToOutput<ORDACANFDFrame>(messages, n, ts, tsOffset);
        else written = WriteFramesToOutput<ORDACANFrame>(messages, n, ts, tsOffset);
        m_framesCaptured.fetch_add(written, std::memory_order_relaxed);
        CheckLosses();
        // A full buffer may have left messages in the queue.
        if (n < VtCanApiWrapper::MessageBufferSize) return read;
    }
}

// Held messages are kept; non-frames count as bus information; error and remote frames the type
// cannot hold are counted apart, and only the first of each kind in a run raises a warning, since
// fetch_add returns 0 only once after Birth.
template <class Frame>
bool ORDAVtCanMonitoring::Recordable(const VTSCanMessage& message)
{
    static constexpr Frame recordType{};
    switch (VtCanApiWrapper::Fit(recordType, message)) {
    case VtCanApiWrapper::ReceivedFit::Held: return true;
    case VtCanApiWrapper::ReceivedFit::NotAFrame:
        m_busInfoSkipped.fetch_add(1, std::memory_order_relaxed);
        return false;
    case VtCanApiWrapper::ReceivedFit::NotHeld: break;
    }
    // Recorded as a data frame it would read back as one: skipped, counted,
    // and said once a run, with the record type that holds it.
    const bool error = message.tMessageType == VTCAN_MESSAGE_TYPE_ERROR;
    std::atomic<std::uint64_t>& skipped = error ? m_errorFramesSkipped : m_remoteFramesSkipped;
    if (skipped.fetch_add(1, std::memory_order_relaxed) == 0) {
        ORDAStreamedString text;
        text << (error ? "Error frames" : "Remote frames") << " received on channel "
             << m_apiSettings.GetChannelIdentifier().c_str()
             << " are skipped: " << (m_isFd && m_outputType != 1 ? "CAN FD" : "CAN")
             << " records cannot hold them. Set \"output_type\" to "
             << "\"Universal CAN\" to record them; the summary counts those skipped.";
        ReportWarning(text.Beginning(), 0);
    }
    return false;
}

template <class Frame>
ORDATimestamp ORDAVtCanMonitoring::RecordTime(Frame& record, ORDATimestamp hardwareTime) const
{
    // With a ts_behavior other than 0 the record keeps the time CopyFrameMon gave it and the
    // hardware time is returned; with 0 it is converted to host time and written into the record.
    if (m_tsBehavior != 0) return hardwareTime;
    const ORDATimestamp t = HostTimeOfHardware(hardwareTime);
    record.SetTimestamp(t);
    return t;
}

template <class Frame>
std::uint32_t ORDAVtCanMonitoring::WriteFramesToOutput(const VTSCanMessage* messages, std::uint32_t count,
                                                       ORDATimestamp ts, ORDATimestamp tsOffset)
{
    if (m_vectorizeFrames) return WriteVectorizedFramesToOutput<Frame>(messages, count, ts, tsOffset);
    return WriteNonVectorizedFramesToOutput<Frame>(messages, count, ts, tsOffset);
}

// Unrecordable messages are skipped before a sample is started, so no empty sample is written;
// with FramesPerSample at 256, 600 recordable messages give samples of 256, 256 and 88 records.
template <class Frame>
std::uint32_t ORDAVtCanMonitoring::WriteVectorizedFramesToOutput(const VTSCanMessage* messages, std::uint32_t count,
                                                                 ORDATimestamp ts, ORDATimestamp tsOffset)
{
    const VtCanApiWrapper& wrapper = *m_pVtApiWrapper;
    std::uint32_t written = 0;
    std::uint32_t next = 0;
    while (next < count) {
        while (next < count && !Recordable<Frame>(messages[next])) ++next;
        if (next == count) break;
        ORDAIOElt* e = StartWriting(*m_oCAN);
        auto* records = static_cast<Frame*>(e->Data());
        e->Timestamp() = ts;
        std::uint32_t n = 0;
        for (; next < count && n < ORDACanBus::FramesPerSample; ++next) {
            if (!Recordable<Frame>(messages[next])) continue;
            // Zeroed first so fields the copy does not set read as zero.
            std::memset(static_cast<void*>(&records[n]), 0, sizeof(Frame));
            const ORDATimestamp t = RecordTime(records[n], wrapper.CopyFrameMon(records[n], messages[next], tsOffset));
            // With no read timestamp (ts 0) the sample takes the time of its first record.
            if (n == 0 && ts == 0) e->Timestamp() = t;
            ++n;
        }
        // Set after filling, as skipped messages leave n below the number of messages consumed.
        e->VectorSize() = static_cast<std::int32_t>(n);
        StopWriting(e, false);
        written += n;
        m_samplesWritten.fetch_add(1, std::memory_order_relaxed);
    }
    return written;
}

// One sample per recordable message, each with a vector size of 1 and the read timestamp, or the
// record's own time when that is 0.
template <class Frame>
std::uint32_t ORDAVtCanMonitoring::WriteNonVectorizedFramesToOutput(const VTSCanMessage* messages, std::uint32_t count,
                                                                    ORDATimestamp ts, ORDATimestamp tsOffset)
{
    const VtCanApiWrapper& wrapper = *m_pVtApiWrapper;
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!Recordable<Frame>(messages[i])) continue;
        ORDAIOElt* e = StartWriting(*m_oCAN);
        auto* record = static_cast<Frame*>(e->Data());
        e->VectorSize() = 1;
        std::memset(static_cast<void*>(record), 0, sizeof(Frame));
        const ORDATimestamp t = RecordTime(*record, wrapper.CopyFrameMon(*record, messages[i], tsOffset));
        e->Timestamp() = ts != 0 ? ts : t;
        StopWriting(e, false);
        ++written;
        m_samplesWritten.fetch_add(1, std::memory_order_relaxed);
    }
    return written;
}

// Raises one report per queue overflow counted since the last call, advancing m_overflowsSeen to
// the wrapper's count; FIFO overflows of oCAN are handled the same way once oCAN exists.
void ORDAVtCanMonitoring::CheckLosses()
{
    const std::uint64_t overflows = m_pVtApiWrapper->GetReceiveOverflows();
    for (; m_overflowsSeen < overflows; ++m_overflowsSeen) {
        ORDAStreamedString text;
        text << "The receive queue of channel " << m_apiSettings.GetChannelIdentifier().c_str()
             << " overflowed, frames were lost (" << m_pVtApiWrapper->GetLastOverflowText().c_str()
             << "). Read it more often: Event based sampling, or a shorter sampling_period.";
        m_overflowReport.Occurred(*this, ORDA::Warning, text.Beginning());
    }
    if (!m_oCAN) return;
    const std::int64_t fifo = m_oCAN->NbFIFOOverflows();
    for (; m_fifoOverflowsSeen < fifo; ++m_fifoOverflowsSeen)
        m_fifoReport.Occurred(*this, ORDA::Warning,
                              "A reader of oCAN did not keep up and missed a sample (FIFO overflow): use a "
                              "NeverSkippingReader, or a larger FIFO (oCAN.fifosize), to lose nothing.");
}

// ---------------------------------------------------------------------------
// Never blocking: the polling thread is woken and restarts its period
// from now; nothing waits for it.
void ORDAVtCanMonitoring::CallbackTimeJumped(ORDATimestamp newTime)
{
    // Only a started polling component with a live thread is woken; the event is only set here,
    // never waited on.
    ORDACanBusCmnComponent::CallbackTimeJumped(newTime);
    if (IsStarted() && m_polling && m_rxThreadAlive) m_timeJumped.Set();
}

void ORDAVtCanMonitoring::CallbackTimeSpeedChanged(int speed)
{
    ORDACanBusCmnComponent::CallbackTimeSpeedChanged(speed);
    const int previous = m_timeSpeed.exchange(speed);
    // Wakes the polling thread only when play changes direction: 1000 to -1000 wakes it, 1000 to
    // 2000 does not; the speed is recorded in every case.
    if (IsStarted() && m_polling && m_rxThreadAlive && (previous < 0) != (speed < 0)) m_timeJumped.Set();
}

// Pausing needs nothing beyond the base class handling.
void ORDAVtCanMonitoring::CallbackTimePaused(bool paused) { ORDACanBusCmnComponent::CallbackTimePaused(paused); }

/*
 * Captures the frames one Ethernet interface receives and writes them to oEth as PCAP samples.
 * Birth resets the run's counters and reports, checks sampling_period, and builds the wrapper
 * through the base Birth. It then starts one polling thread. That thread allocates a receive
 * buffer of the size the interface reports. Each period it takes the read's timestamps and drains
 * the interface through WriteEthFramesToOutput, which writes either one sample per read
 * (vectorised) or one per frame, checking each frame's status flags. Death makes a last read with
 * the same buffer, flushes the reports and logs a summary before the base Death closes the
 * wrapper.
 */
#include "orda_VtEthMonitoring.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "orda_model_registration.h"
#include "orda_output.h"
#include "orda_property_value.h"
#include "orda_streamed_string.h"
#include "orda_type_codes.h"
#include "orda_vt_models.h"

namespace {

using ORDABusCmn::HostNow;

constexpr int BeginSection = ORDA::PropertySubTypeBeginSubSection;
constexpr int EndSection = ORDA::PropertySubTypeEndSubSection;

// Common hardware and sim-time rows come first, then the data logging section around this
// component's three settings. The row with a null name ends every loop over the table, and the
// defaults are attached at registration.
constinit ORDAPropertyDefinition s_properties[] = {
    ORDA_BUS_HW_ASSIGNMENT_PROPERTY_ROWS,
    ORDA_BUS_SIM_TIME_PROPERTY_ROWS,
    ORDA_BUS_PROPERTY_ROW("beginDataLoggingBehavior", true, BeginSection),
    ORDA_BUS_PROPERTY_ROW("sampling_period", false, 0),
    ORDA_BUS_PROPERTY_ROW("vectorize_frames", false, 0),
    ORDA_BUS_PROPERTY_ROW("ts_behavior", false, 0),
    ORDA_BUS_PROPERTY_ROW("endDataLoggingBehavior", true, EndSection),
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
// Dynamic takes this as the index of the first row it creates itself; the rows before it are left
// to the base Dynamic.
constexpr int FirstOwnProperty = 10;

// oEth, one PCAP descriptor per sample, is created with the component.
constinit ORDAOutputDefinition s_outputs[] = {
    {"oEth", 0, ORDATypeInfo(ORDA::DynamicStructure), 49, 16, 1, 1},
    ORDA_BUS_SIM_TIME_OUTPUT_ROW,
    {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
};
constinit ORDAInputDefinition s_inputs[] = {{nullptr, 0, nullptr, 0, 0}};
// Besides the terminator there is only the refresh row, whose function FillBusCmnDefaults sets to
// RefreshInterfacesAction.
constinit ORDAActionDefinition s_actions[] = {ORDA_BUS_REFRESH_ACTION_ROW, {{nullptr, nullptr, false, {0, 0, 0}}}};

// Room a read must leave for the largest frame for the interface to have
// had nothing more to give.
constexpr std::uint32_t FullReadMargin =
    VtEthApiWrapper::RawFrameHeaderSize + ORDAEthBus::MaxFrameLength + VtEthApiWrapper::FcsLength;

// Attaches each default to the row of the same name; a default whose name is absent from the table
// stays unattached.
void FillOwnDefaults()
{
    struct Default {
        const char* name;
        ORDAPropertyValue* value;
    };
    const Default defaults[] = {
        {"beginDataLoggingBehavior", new ORDAPropertyValue("Data Logging Behavior")},
        {"sampling_period", new ORDAPropertyValue(5000)},
        {"vectorize_frames", new ORDAPropertyValue(false)},
        {"ts_behavior", new ORDAPropertyValue(ORDABusCmn::TsBehaviorValues, 0)},
        {"endDataLoggingBehavior", new ORDAPropertyValue(true)},
    };
    for (const Default& d : defaults)
        for (ORDAPropertyDefinition* p = s_properties; p->name; ++p)
            if (std::strcmp(p->name, d.name) == 0) p->value = d.value;
}

}  // namespace

// oEth alone at construction: its table also holds oSimTime, which Dynamic
// creates when asked, so an all-ones output count would make both.
constinit ORDAComponentDefinition ORDAVtEthMonitoring::definition = VtComponentDefinition(
    "VtEthMonitoring", "2.1.6", 0, s_inputs, 1, s_outputs, s_properties, s_actions, &ORDAVtEthMonitoring::Instantiate);

namespace {
// Kept by gnu::used although no code reads it.
[[gnu::used]] const char* const s_modelMarker = "$!ORDA_MODULE!ORDAComponent!VtEthMonitoring!$!2.1.6!$";

// Built during static initialisation, so the definition is complete before it is registered: own
// defaults first, then the PCAP type name of oEth, then the common defaults and the refresh
// action.
struct Registrar {
    Registrar()
    {
        FillOwnDefaults();
        s_outputs[0].type.SetName(ORDA::PcapTypeName);
        ORDABusCmn::FillBusCmnDefaults(s_properties, s_outputs, s_actions,
                                       &ORDAEthBusCmnComponent::RefreshInterfacesAction);
        ORDA::RegisterComponentModel("ORDAVtEthMonitoring", &ORDAVtEthMonitoring::definition);
    }
};
ORDA_MODEL_INIT_PRIORITY(2) Registrar s_registrar;
}  // namespace

// ---------------------------------------------------------------------------
ORDAComponent* ORDAVtEthMonitoring::Instantiate(const char* name, ORDAComponentDefinition& definition)
{
    return new ORDAVtEthMonitoring(name, definition);
}

// The virtual base ORDAComponent is built here by the most derived class; false turns data replay
// off, so the base Dynamic creates no replay rows, inputs or replay state output.
ORDAVtEthMonitoring::ORDAVtEthMonitoring(const char* name, ORDAComponentDefinition& definition)
    : ORDAComponent(name, definition), ORDAEthBusCmnComponent(name, definition, false)
{
}

ORDAVtEthMonitoring::~ORDAVtEthMonitoring() = default;

// The base creates the actions, common properties and optional outputs first, then the rows from
// FirstOwnProperty to the terminator are added.
void ORDAVtEthMonitoring::Dynamic()
{
    ORDAEthBusCmnComponent::Dynamic();
    for (const ORDAPropertyDefinition* p = s_properties + FirstOwnProperty; p->name; ++p) NewProperty(p->name);
}

VtEthApiWrapperSettings ORDAVtEthMonitoring::RetrieveApiSettings()
{
    // GetChannelId warns when custom_channel overrides the channel list.
    VtEthApiWrapperSettings settings(GetStringProperty("ip").Beginning(), GetChannelId(), false, false);
    // Wrapper warnings are reported as this component's.
    settings.SetWarningReport([this](const char* text) { ReportWarning(text, 0); });
    return settings;
}

// ---------------------------------------------------------------------------
void ORDAVtEthMonitoring::Birth()
{
    // Reset at every Birth, so the summary in Death covers one run only.
    m_framesCaptured = 0;
    m_bytesCaptured = 0;
    m_samplesWritten = 0;
    m_reads = 0;
    m_overflows = 0;
    for (ORDABusCmn::RepeatedReport* r :
         {&m_physicalReport, &m_lengthReport, &m_fcsReport, &m_slowReport, &m_fifoReport})
        r->Reset();
    m_oEth = Output("oEth");
    m_tsBehavior = GetEnumProperty("ts_behavior").m_selected;
    // Refused before anything is opened.
    ORDABusCmn::CheckPeriod(*this, "sampling_period", GetIntegerProperty("sampling_period"));
    // Must come before the base Birth, which builds the wrapper from these settings.
    SetApiSettings(RetrieveApiSettings());
    ORDAEthBusCmnComponent::Birth();
    ORDApcap_component::Birth(*m_oEth);

    m_vectorizeFrames = GetBoolProperty("vectorize_frames");
    m_receiveBufferOverflowOccurs = false;
    m_readTs = HostNow();
    m_readTimeJumped.Reset();
    m_readTimeJumpedHandled.Reset();
    m_timeSpeed = ORDABusCmn::HostSpeed();
    // Taken as the baseline, so CheckFifoLosses reports only the losses of this run.
    m_fifoOverflowsSeen = m_oEth->NbFIFOOverflows();
    // Started last, once every field the thread reads has been set.
    StartRxThreads();
}

void ORDAVtEthMonitoring::StartRxThreads()
{
    StartComponentThread(&ReceivePollingInit, "ReceivePollingInit", m_rxThreadAlive);
}

// The polling thread does the work: Core only waits for the end.
void ORDAVtEthMonitoring::Core()
{
    ORDAEthBusCmnComponent::Core();
    // The wait has no event and no limit.
    Wait4Event(nullptr, ORDA::Infinite);
}

void ORDAVtEthMonitoring::Death()
{
    // The buffer is null when the thread ended before allocating it. Timestamps are taken again
    // for this read, as the thread does for each of its own reads.
    ReadLastFrames([this] {
        if (!m_receiveBuffer) return;
        ORDATimestamp ts = 0;
        ORDATimestamp tsOffset = 0;
        ReadTimestamps(m_tsBehavior, ts, tsOffset);
        WriteEthFramesToOutput(ts, tsOffset, m_receiveBufferSize, m_receiveBuffer.get());
    });
    // Released after the last read, while the base Death still holds the wrapper.
    m_receiveBuffer.reset();
    // Counts the FIFO losses of the last read before the reports are flushed.
    CheckFifoLosses();
    for (ORDABusCmn::RepeatedReport* r : {&m_physicalReport, &m_lengthReport, &m_fcsReport, &m_slowReport})
        r->Flush(*this, ORDA::Error);
    m_fifoReport.Flush(*this, ORDA::Warning);
    ORDAStreamedString text;
    // The error total covers physical, length and FCS reports only; slow reads are not in it, and
    // buffer overflows are counted separately.
    text << "Summary: " << static_cast<long long>(m_framesCaptured.load()) << " frames captured ("
         << static_cast<long long>(m_bytesCaptured.load()) << " bytes) in "
         << static_cast<long long>(m_samplesWritten.load()) << " samples from "
         << static_cast<long long>(m_reads.load()) << " reads; " << static_cast<long long>(m_overflows.load())
         << " receive buffer overflows; "
         << static_cast<long long>(m_physicalReport.Total() + m_lengthReport.Total() + m_fcsReport.Total())
         << " frames received with errors; " << static_cast<long long>(m_fifoReport.Total())
         << " samples lost by FIFO readers of oEth.";
    ReportInfo(text.Beginning(), 0);
    ORDAEthBusCmnComponent::Death();
}

void ORDAVtEthMonitoring::FreeBuffers() { ORDApcap_component::FreeBuffers(); }

// ---------------------------------------------------------------------------
void ORDAVtEthMonitoring::ReceivePollingInit(void* self)
{
    auto* component = static_cast<ORDAVtEthMonitoring*>(self);
    // RunComponentThread clears m_rxThreadAlive whatever the exit, so later time callbacks stop
    // setting the event.
    component->RunComponentThread(component->m_rxThreadAlive, [component] { component->ReceivePolling(); });
}

void ORDAVtEthMonitoring::ReceivePolling()
{
    const int behavior = m_tsBehavior;
    // Checked once here, since behavior stays fixed for the thread's life; ReadTimestamps checks
    // it again.
    if (behavior < 0 || behavior > 2) Error("Timestamps Behavior is not specified!", 0);
    std::uint32_t size = 0;
    const VtBusError result = m_pVtApiWrapper->GetInterfaceBufferSize(&size);
    if (result.Failed()) WrapperError(result);
    // An interface that tells no size still gets room for many frames.
    if (size == 0) size = ORDAEthBus::MinReceiveBufferSize;
    // bad_alloc is reported, then rethrown so that RunComponentThread turns it into the
    // component's Error.
    try {
        // Kept in a member so Death can make the last read into the same buffer.
        m_receiveBuffer.reset(new std::uint8_t[size]);
        m_receiveBufferSize = size;
    } catch (const std::bad_alloc&) {
        ReportError("Unable to allocate the component's data buffer.", 0);
        throw;
    }
    for (;;) {
        // False means m_readTimeJumped woke the thread: no read, the period restarts from host now
        // and the handover is signalled. True means the wake-up time was reached.
        if (!WaitForWakeUp(m_readTs, m_readTimeJumped)) {
            m_readTs = HostNow();
            m_readTimeJumpedHandled.Set();
        } else {
            ORDATimestamp ts = 0;
            ORDATimestamp tsOffset = 0;
            ReadTimestamps(behavior, ts, tsOffset);
            WriteEthFramesToOutput(ts, tsOffset, size, m_receiveBuffer.get());
        }
        // sampling_period is read on every round.
        m_readTs = ORDABusCmn::NextWakeUp(m_readTs, GetIntegerProperty("sampling_period"));
    }
}

void ORDAVtEthMonitoring::WriteEthFramesToOutput(ORDATimestamp ts, ORDATimestamp tsOffset,
                                                 std::uint32_t receiveBufferSize, std::uint8_t* receiveBuffer)
{
    VtEthApiWrapper& wrapper = *m_pVtApiWrapper;
    for (;;) {
        std::uint32_t count = 0;
        // Guarded turns a runtime error of the raw read into an Error.
        const VtBusError result = Guarded([&] { return wrapper.ReadFrames(receiveBufferSize, receiveBuffer, &count); });
        if (result.Failed()) WrapperError(result);
        // Every call is counted, empty ones included.
        m_reads.fetch_add(1, std::memory_order_relaxed);
        if (count == 0) return;
        const std::uint32_t used = m_vectorizeFrames
                                       ? WriteVectorizedFramesToOutput(receiveBuffer, count, ts, tsOffset)
                                       : WriteNonVectorizedFramesToOutput(receiveBuffer, count, ts, tsOffset);
        m_framesCaptured.fetch_add(count, std::memory_order_relaxed);
        CheckFifoLosses();
        // Reading stops once the unused room could have held one more frame of the largest size,
        // since then the interface had nothing more. For a buffer of S bytes, any used above S
        // minus FullReadMargin reads again at once. IsDying ends the loop at stop.
        if (receiveBufferSize - used >= FullReadMargin || IsDying()) return;
    }
}

void ORDAVtEthMonitoring::CheckForError(const VTSEthRawFrame* frame)
{
    std::uint32_t flags = 0;
    // memcpy reads the flags from a frame that may sit at any alignment in the buffer.
    std::memcpy(&flags, reinterpret_cast<const std::uint8_t*>(frame) + offsetof(VTSEthRawFrameHeader, ulFlags),
                sizeof flags);
    if ((flags & 0x1F000) == 0) return;
    // Every frame counts; a burst of faulty frames gives one line per
    // interval with its count rather than one per frame.
    if (flags & VTETH_RX_FLAG_PHYSICAL_LAYER_ERROR)
        m_physicalReport.Occurred(*this, ORDA::Error, "Ethernet physical layer error.");
    if (flags & VTETH_RX_FLAG_INVALID_LENGTH) m_lengthReport.Occurred(*this, ORDA::Error, "Invalid length.");
    if (flags & VTETH_RX_FLAG_INVALID_FCS) m_fcsReport.Occurred(*this, ORDA::Error, "Invalid frame check sequence.");
    // Every overflow is counted, but the Error is reported once per run; Birth clears the flag.
    if (flags & VTETH_RX_FLAG_BUFFER_OVERFLOW) {
        m_overflows.fetch_add(1, std::memory_order_relaxed);
        if (!m_receiveBufferOverflowOccurs) {
            m_receiveBufferOverflowOccurs = true;
            ReportError("Receive buffer overflow.", 0);
        }
    }
    if (flags & VTETH_RX_FLAG_READ_TOO_SLOW)
        m_slowReport.Occurred(*this, ORDA::Error, "Sampling rate for ReadFrames function too small.");
}

ORDATimestamp ORDAVtEthMonitoring::PacketTime(ORDApcap_packet_header_t& header, ORDATimestamp hardwareTime) const
{
    // With ts_behavior 1 or 2 the header keeps what PacketOf wrote.
    if (m_tsBehavior != 0) return hardwareTime;
    // Before the epoch of the PCAP fields there is nothing to store but 0.
    const ORDATimestamp t = std::max<ORDATimestamp>(HostTimeOfHardware(hardwareTime), 0);
    // For example, t = 3,250,000 µs gives ts_seconds 3 and ts_microseconds 250,000.
    header.ts_seconds = static_cast<std::uint64_t>(t) / 1000000;
    header.ts_microseconds = static_cast<std::uint64_t>(t) % 1000000;
    return t;
}

std::uint32_t ORDAVtEthMonitoring::WriteVectorizedSample(const std::uint8_t* buffer, std::uint32_t count,
                                                         std::uint32_t first, std::uint32_t& offset, ORDATimestamp ts,
                                                         ORDATimestamp tsOffset)
{
    const VtEthApiWrapper& wrapper = *m_pVtApiWrapper;
    // One writer makes one sample, stamped with ts.
    pcap_data_writer writer(*this, *m_oEth, ORDAEthBus::LinkTypeEthernet, ts);
    std::uint64_t bytes = 0;
    std::uint32_t i = first;
    // A descriptor counts 65,535 packets: the rest go into the next sample.
    for (; i < count && !writer.IsFull(); ++i) {
        const auto* raw = reinterpret_cast<const VTSEthRawFrame*>(buffer + offset);
        CheckForError(raw);
        ORDApcap_packet_header_t header;
        const std::uint8_t* data = nullptr;
        // PacketOf fills the header and data pointer, and offset moves past the frame for the next
        // one.
        const ORDATimestamp t = PacketTime(header, wrapper.PacketOf(raw, &header, &data, offset, tsOffset));
        // With ts 0 (behaviors 0 and 1) the sample takes its first packet's time; with 2 it keeps
        // the host time of the read.
        if (i == first && ts == 0) writer.SetTimestamp(t);
        writer.set_next_packet(header, data);
        bytes += header.caplen;
    }
    m_bytesCaptured.fetch_add(bytes, std::memory_order_relaxed);
    m_samplesWritten.fetch_add(1, std::memory_order_relaxed);
    return i - first;
}

std::uint32_t ORDAVtEthMonitoring::WriteVectorizedFramesToOutput(const std::uint8_t* buffer, std::uint32_t count,
                                                                 ORDATimestamp ts, ORDATimestamp tsOffset)
{
    std::uint32_t offset = 0;
    // For example, 70,000 frames give two samples: 65,535 frames, then 4,465.
    for (std::uint32_t done = 0; done < count;)
        done += WriteVectorizedSample(buffer, count, done, offset, ts, tsOffset);
    return offset;
}

std::uint32_t ORDAVtEthMonitoring::WriteNonVectorizedFramesToOutput(const std::uint8_t* buffer, std::uint32_t count,
                                                                    ORDATimestamp ts, ORDATimestamp tsOffset)
{
    const VtEthApiWrapper& wrapper = *m_pVtApiWrapper;
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto* raw = reinterpret_cast<const VTSEthRawFrame*>(buffer + offset);
        CheckForError(raw);
        ORDApcap_packet_header_t header;
        const std::uint8_t* data = nullptr;
        const ORDATimestamp t = PacketTime(header, wrapper.PacketOf(raw, &header, &data, offset, tsOffset));
        // Each frame is its own sample, stamped with the read's host time under behavior 2 and
        // with the packet's time otherwise.
        pcap_data_writer writer(*this, *m_oEth, ORDAEthBus::LinkTypeEthernet, ts != 0 ? ts : t);
        writer.set_next_packet(header, data);
        m_bytesCaptured.fetch_add(header.caplen, std::memory_order_relaxed);
        m_samplesWritten.fetch_add(1, std::memory_order_relaxed);
    }
    return offset;
}

void ORDAVtEthMonitoring::CheckFifoLosses()
{
    // Null until Birth has fetched oEth.
    if (!m_oEth) return;
    const std::int64_t fifo = m_oEth->NbFIFOOverflows();
    // One report per new overflow: a count rising from 3 to 5 gives two.
    for (; m_fifoOverflowsSeen < fifo; ++m_fifoOverflowsSeen)
        m_fifoReport.Occurred(*this, ORDA::Warning,
                              "A reader of oEth did not keep up and missed a sample (FIFO overflow): use a "
                              "NeverSkippingReader, or a larger FIFO (oEth.fifosize), to lose nothing.");
}

// ---------------------------------------------------------------------------
// Never blocking: the polling thread is woken and restarts its period from
// now; nothing waits for it, so a thread that has ended cannot hang the
// engine's clock.
void ORDAVtEthMonitoring::CallbackTimeJumped(ORDATimestamp newTime)
{
    ORDAEthBusCmnComponent::CallbackTimeJumped(newTime);
    // The base call records the jump in the clock history first. The event is set only while the
    // thread runs to take it; WaitForWakeUp clears it.
    if (IsStarted() && m_rxThreadAlive) m_readTimeJumped.Set();
}

void ORDAVtEthMonitoring::CallbackTimeSpeedChanged(int speed)
{
    ORDAEthBusCmnComponent::CallbackTimeSpeedChanged(speed);
    // exchange gives the previous speed atomically; only a change of sign wakes the thread, so 1
    // to -1 wakes it and 1 to 4 does not.
    const int previous = m_timeSpeed.exchange(speed);
    if (IsStarted() && m_rxThreadAlive && (previous < 0) != (speed < 0)) m_readTimeJumped.Set();
}

// A pause only reaches the base, which records it in the clock history; the polling thread is not
// woken.
void ORDAVtEthMonitoring::CallbackTimePaused(bool paused) { ORDAEthBusCmnComponent::CallbackTimePaused(paused); }

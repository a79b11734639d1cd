/*
 * Replays an Ethernet capture as PCAP data samples through the hooks that FilePlayerBase calls.
 * OpenSource, RewindSource and CloseSource manage a PcapFileReader. ReadItem advances the reader
 * and converts the packet time to microseconds; AppendItem copies the current packet into the
 * sample that BeginSample started. Each sample is a pcap_data_writer built in place in
 * m_writerRoom. EndSample, or Death, hands it to DropWriter, which publishes or discards it and
 * then destroys it.
 */
#include "pcap_player.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "orda_filters.h"
#include "orda_input.h"
#include "orda_io_elt.h"
#include "orda_output.h"
#include "orda_private.h"
#include "orda_property_value.h"
#include "orda_type_codes.h"

namespace ordavix_host {

namespace {

ORDAInputDefinition s_inputs[] = {
    {"iSimTime", 0, &ORDA::FilterInteger64, ORDA::SamplingReader, 1},
    {nullptr, 0, nullptr, 0, 0},
};

// oEth: one descriptor per sample; then the replay time outputs.
ORDAOutputDefinition s_outputs[] = {
    {"oEth", 0, ORDATypeInfo(ORDA::DynamicStructure), static_cast<int>(sizeof(ORDApcap_data_t)), 16, 1, 1},
    {"oLogStartTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1},
    {"oReplayStartTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1},
    {"oReplayEofTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1},
    {"oReplayStopTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1},
    {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
};
// The time outputs run from oLogStartTime at index 1 to oReplayStopTime at index 4, the range
// handed to DeclareTimeOutputs.
constexpr int FirstTimeOutput = 1;
constexpr int StopOutput = 4;

constexpr int File = ORDA::PropertySubTypeFile | ORDA::PropertySubTypeMustExist;
ORDAPropertyDefinition s_properties[] = {
    {{"file", nullptr, nullptr, false, false, false, false, File}},
    {{"vectorized", nullptr, nullptr, false, false, false, false, 0}},
    {{"loop_count", nullptr, nullptr, false, false, false, false, 0}},
    {{"pacing", nullptr, nullptr, false, false, false, true, 0}},
    {{"replay_lead", nullptr, "us", false, false, false, false, 0}},
    {{"replay_stop_time", nullptr, "us", false, false, false, false, 0}},
    {{"rate", nullptr, nullptr, false, false, false, false, 0}},
    {{"zero_based_time", nullptr, nullptr, false, false, false, false, 0}},
    // Dynamic: only while vectorized.
    {{"batch_size", nullptr, nullptr, false, false, false, false, 0}},
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
// Only the first eight properties are static. batch_size, at index 8, is created in Dynamic only
// when vectorized is set.
constexpr int StaticProperties = 8;
constexpr int BatchIndex = 8;

ORDAActionDefinition s_actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};

ORDAComponent* Instantiate(const char* name, ORDAComponentDefinition& definition)
{
    return new PcapPlayer(name, definition);
}

ORDAComponentDefinition s_model{
    "PcapPlayer", "1.0", Instantiate, nullptr, nullptr,        0,    1, s_inputs, 0, s_outputs, StaticProperties,
    s_properties, 0,     s_actions,   128,     ORDA::Threaded, true, 0};

const char* const EthernetOnly = "PcapPlayer plays Ethernet captures, of";

ORDATimestamp Now() { return ORDAPrivate::kernel->CurrentTime(false, false); }

}

ORDAComponentDefinition& PcapPlayer::Model()
{
    // The values are made once, on the first call, with s_properties[0].value as the marker. Their
    // order must match s_properties, so pacing defaults to its first choice and batch_size to 256.
    if (!s_properties[0].value) {
        s_outputs[0].type.SetName(ORDA::PcapTypeName);
        s_properties[0].value = new ORDAPropertyValue("");
        s_properties[1].value = new ORDAPropertyValue(true);
        s_properties[2].value = new ORDAPropertyValue(1);
        s_properties[3].value = new ORDAPropertyValue("as fast as read|timestamps", 0);
        s_properties[4].value = new ORDAPropertyValue(500000);
        s_properties[5].value = new ORDAPropertyValue(0);
        s_properties[6].value = new ORDAPropertyValue(1.0);
        s_properties[7].value = new ORDAPropertyValue(false);
        s_properties[8].value = new ORDAPropertyValue(256);
    }
    return s_model;
}

void PcapPlayer::Dynamic()
{
    // batch_size exists only for a vectorized player, which is why Birth checks HasProperty before
    // reading it.
    if (GetBoolProperty(VectorizedProperty)) NewProperty(BatchIndex);
    NewOutput(0);
    DeclareTimeOutputs(FirstTimeOutput, StopOutput);
}

void PcapPlayer::Set(ORDAProperty* property, const ORDAStackedString<40>& value)
{
    ORDAComponent::Set(property, value);
    // Only a readable, non-empty path is checked here; a file that cannot be opened yet is left
    // for OpenSource to report.
    if (property != Property(FileProperty) || value.Length() == 0 || access(value.Beginning(), R_OK) != 0) return;
    try {
        PcapFileReader(value.Beginning()).RequireLinkType(LinkTypeEthernet, EthernetOnly);
    } catch (const std::exception& e) {
        // A capture of the wrong link type is reported, not thrown, and the property keeps the
        // value set above.
        ReportError(e.what(), 0);
    }
}

void PcapPlayer::Birth()
{
    m_finerThanMicroseconds = 0;
    // The batch is capped at ORDA::PcapMaxPackets, the most one PCAP sample holds. A larger
    // batch_size draws a warning and is then used at the cap.
    m_capacity = BatchSize();
    if (HasProperty(BatchProperty) && GetIntegerProperty(BatchProperty) > ORDA::PcapMaxPackets) {
        const std::string text = "batch_size " + std::to_string(GetIntegerProperty(BatchProperty)) +
                                 ": a PCAP sample holds at most " + std::to_string(ORDA::PcapMaxPackets) +
                                 " packets, so batches hold that many";
        ReportWarning(text.c_str(), 0);
    }
    m_capacity = std::min<int>(m_capacity, ORDA::PcapMaxPackets);
    ORDApcap_component::Birth(*DataOutput());
    FilePlayerBase::Birth();
    if (m_finerThanMicroseconds > 0) {
        const std::string text = std::to_string(m_finerThanMicroseconds) +
                                 " packets have timestamps finer than a microsecond; PCAP data carries "
                                 "microseconds, so their last three digits are dropped";
        ReportWarning(text.c_str(), 0);
    }
}

void PcapPlayer::Death()
{
    try {
        // A sample still open at death is discarded, never published.
        DropWriter(false);
    } catch (...) {
        // Nothing was left to publish: the sample is handed back all the same.
    }
    FilePlayerBase::Death();
}

void PcapPlayer::OpenSource()
{
    const std::string path = GetStringProperty(FileProperty).Beginning();
    if (path.empty()) throw std::runtime_error("set \"file\" to the pcap or pcapng capture to play");
    m_file = std::make_unique<PcapFileReader>(path);
    // The link type is checked again here, because Set only checked a file that was readable at
    // that moment.
    m_file->RequireLinkType(LinkTypeEthernet, EthernetOnly);
}

void PcapPlayer::RewindSource()
{
    if (m_file) m_file->Rewind();
}

void PcapPlayer::CloseSource() { m_file.reset(); }

bool PcapPlayer::ReadItem()
{
    if (!m_file || !m_file->Next()) return false;
    const PcapFilePacket& p = m_file->Packet();
    // UnsignedSeconds undoes libpcap's signed read, so seconds of -1 become 4294967295. A packet
    // at 3 s and 1234567 ns gives 3001234 µs; since 567 ns remain, it is counted as finer than a
    // microsecond.
    m_timestamp = std::max<ORDATimestamp>(0, p.UnsignedSeconds()) * 1000000 + p.nanoseconds / 1000;
    if (p.nanoseconds % 1000 != 0) ++m_finerThanMicroseconds;
    return true;
}

ORDAIOElt* PcapPlayer::BeginSample()
{
    m_sampleBytes = 0;
    // Each sample gets a new writer, constructed in place and stamped with the kernel's current
    // time; m_sampleBytes restarts for it.
    m_writer = new (m_writerRoom) pcap_data_writer(*this, *DataOutput(), LinkTypeEthernet, Now());
    return &m_writer->Sample();
}

int PcapPlayer::SampleCapacity(ORDAIOElt&) { return m_capacity; }

// A sample has room until its headers plus captured bytes reach MaxSampleBytes, or until the
// writer holds as many packets as it can.
bool PcapPlayer::SampleHasRoom() { return m_sampleBytes < MaxSampleBytes && !m_writer->IsFull(); }

bool PcapPlayer::AppendItem(ORDAIOElt&, int, ORDATimestamp shift)
{
    const PcapFilePacket& p = m_file->Packet();
    // A shifted time before zero is clamped to zero. For t = 1500000 µs, the header gets 1 s and
    // 500000 µs.
    const ORDATimestamp t = std::max<ORDATimestamp>(0, m_timestamp + shift);
    ORDApcap_packet_header_t header;
    header.caplen = p.caplen;
    header.len = p.len;
    header.ts_seconds = static_cast<std::uint64_t>(t / 1000000);
    header.ts_microseconds = static_cast<std::uint64_t>(t % 1000000);
    // A refused packet returns false and leaves m_sampleBytes unchanged.
    if (!m_writer->set_next_packet(header, p.data)) return false;
    m_sampleBytes += sizeof header + p.caplen;
    return true;
}

// An empty sample is never published, even when publish is asked for.
void PcapPlayer::EndSample(ORDAIOElt*, int count, bool publish) { DropWriter(publish && count > 0); }

void PcapPlayer::DropWriter(bool publish)
{
    // m_writer is nulled before the destructor runs, so a throw from it leaves no pointer to a
    // dead writer and a second call returns at once.
    pcap_data_writer* writer = m_writer;
    if (!writer) return;
    m_writer = nullptr;
    if (!publish) writer->discard();
    // Publishing may throw (a dying component); the writer is gone either way.
    writer->~pcap_data_writer();
}

const char* PcapPlayer::SkipText() const { return "a packet the PCAP sample could not take"; }

}

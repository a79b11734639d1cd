/*
 * Plays CAN frames from a candump log, a pcap or pcapng capture, or the inline "frames" text, as
 * samples of one chosen record type, on top of FilePlayerBase. The base drives the calls.
 * OpenSource picks a reader, ReadItem pulls one frame into m_frame, AppendItem converts that frame
 * into the record type of the single oCAN output, and RewindSource restarts the source for the
 * next loop. During the first pass ReadItem counts timestamps that step backwards, and
 * RewindSource reports that count once as a warning. Model fills the static property defaults on
 * its first call, and Dynamic shapes the outputs from record_type and vectorized.
 */
#include "can_log_player.h"

#include <stdexcept>
#include <string>

#include "orda_can_frames.h"
#include "orda_filters.h"
#include "orda_input.h"
#include "orda_io_elt.h"
#include "orda_output.h"
#include "orda_property_value.h"

namespace ordavix_host {

namespace {

constexpr ORDATypeInfoValue Vector = ORDA::VectorFlag;

ORDAInputDefinition s_inputs[] = {
    {"iSimTime", 0, &ORDA::FilterInteger64, ORDA::SamplingReader, 1},
    {nullptr, 0, nullptr, 0, 0},
};

// oCAN in its three record types, then the replay time outputs.
ORDAOutputDefinition s_outputs[] = {
    {"oCANClassic", 0, ORDATypeInfo(ORDA::CANFrame | Vector), 256, 16, 1, 1},
    {"oCANFD", 0, ORDATypeInfo(ORDA::CANFDFrame | Vector), 256, 16, 1, 1},
    {"oCANUniversal", 0, ORDATypeInfo(ORDA::CANUniFrame | Vector), 256, 16, 1, 1},
    {"oLogStartTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1},
    {"oReplayStartTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1},
    {"oReplayEofTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1},
    {"oReplayStopTime", 0, ORDATypeInfo(ORDA::Integer64), 1, 16, 1, 1},
    {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
};
// FirstTimeOutput and StopOutput are indices into s_outputs: the four time outputs run from
// oLogStartTime at 3 to oReplayStopTime at 6.
constexpr int FirstTimeOutput = 3;
constexpr int StopOutput = 6;

constexpr int File = ORDA::PropertySubTypeFile | ORDA::PropertySubTypeMustExist;
ORDAPropertyDefinition s_properties[] = {
    {{"file", nullptr, nullptr, false, false, false, false, File}},
    {{"frames", nullptr, nullptr, false, false, false, false, 0}},
    {{"record_type", nullptr, nullptr, false, false, false, true, 0}},
    {{"vectorized", nullptr, nullptr, false, false, false, false, 0}},
    {{"loop_count", nullptr, nullptr, false, false, false, false, 0}},
    {{"pacing", nullptr, nullptr, false, false, false, true, 0}},
    {{"replay_lead", nullptr, "us", false, false, false, false, 0}},
    {{"replay_stop_time", nullptr, "us", false, false, false, false, 0}},
    {{"replay_stop_after", nullptr, "us", false, false, false, false, 0}},
    {{"rate", nullptr, nullptr, false, false, false, false, 0}},
    {{"zero_based_time", nullptr, nullptr, false, false, false, false, 0}},
    // Dynamic: only while vectorized.
    {{"batch_size", nullptr, nullptr, false, false, false, false, 0}},
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
// Eleven properties are static. batch_size, at index 11, exists only after Dynamic creates it for
// a vectorized player.
constexpr int StaticProperties = 11;
constexpr int BatchIndex = 11;

ORDAActionDefinition s_actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};

ORDAComponent* Instantiate(const char* name, ORDAComponentDefinition& definition)
{
    return new CanLogPlayer(name, definition);
}

ORDAComponentDefinition s_model{
    "CanLogPlayer", "1.0", Instantiate, nullptr, nullptr,        0,    1, s_inputs, 0, s_outputs, StaticProperties,
    s_properties,   0,     s_actions,   128,     ORDA::Threaded, true, 0};

}

ORDAComponentDefinition& CanLogPlayer::Model()
{
    // The values are created on the first call and then shared by every instance through
    // s_properties.
    if (!s_properties[0].value) {
        s_properties[0].value = new ORDAPropertyValue("");
        s_properties[1].value = new ORDAPropertyValue("");
        // Default 2 selects "universal", the one record type that keeps every data and remote
        // frame.
        s_properties[2].value = new ORDAPropertyValue("classic|FD|universal", 2);
        s_properties[3].value = new ORDAPropertyValue(true);
        s_properties[4].value = new ORDAPropertyValue(1);
        s_properties[5].value = new ORDAPropertyValue("as fast as read|timestamps", 0);
        // replay_lead defaults to 500000 us, which is half a second.
        s_properties[6].value = new ORDAPropertyValue(500000);
        s_properties[7].value = new ORDAPropertyValue(0);
        s_properties[8].value = new ORDAPropertyValue(0);
        s_properties[9].value = new ORDAPropertyValue(1.0);
        s_properties[10].value = new ORDAPropertyValue(false);
        s_properties[11].value = new ORDAPropertyValue(256);
    }
    return s_model;
}

void CanLogPlayer::Dynamic()
{
    if (GetBoolProperty(VectorizedProperty)) NewProperty(BatchIndex);
    const int type = GetEnumProperty("record_type").m_selected;
    // The three oCAN definitions are the first three outputs, so the record_type index picks one
    // directly; an index out of range falls back to universal. The output is named "oCAN", the
    // name DataOutput looks up.
    auto* out = static_cast<ORDAOutputImplementation*>(NewOutput(type < 0 || type > 2 ? 2 : type, "oCAN"));
    // Each sample carries BatchSize() frames as its vector.
    out->definition.size = BatchSize();
    DeclareTimeOutputs(FirstTimeOutput, StopOutput);
}

void CanLogPlayer::OpenSource()
{
    // Each open starts a fresh first pass, so the backwards-timestamp count is rebuilt for this
    // source.
    m_firstPass = true;
    m_framesRead = m_backwards = m_firstBackwards = 0;
    const std::string path = GetStringProperty(FileProperty).Beginning();
    m_text.reset();
    m_pcap.reset();
    if (!path.empty()) {
        // A non-empty file path wins over "frames". Anything LooksLikePcapFile rejects goes to the
        // candump reader, which names the likely format of a file it cannot read.
        if (LooksLikePcapFile(path)) m_pcap = std::make_unique<CanPcapReader>(path);
        else m_text.emplace(CandumpReader::OpenFile(path));
        return;
    }
    const std::string frames = GetStringProperty("frames").Beginning();
    if (frames.empty())
        throw std::runtime_error("nothing to play: set \"file\" (a candump log, pcap or pcapng file) or \"frames\"");
    // "frames" stands in error messages where a file path would. FromText turns each ';' into a
    // line break, so one property line can hold several frames.
    m_text.emplace(CandumpReader::FromText(frames, "frames"));
}

void CanLogPlayer::RewindSource()
{
    // The warning comes only at the end of the first full pass, and only once, because m_firstPass
    // is cleared right after.
    if (m_firstPass && m_backwards > 0) {
        const std::string text = "timestamps go backwards " + std::to_string(m_backwards) +
                                 " times in this log (first at frame " + std::to_string(m_firstBackwards) +
                                 "): a synchronized replay sends such frames late, or drops those stamped before "
                                 "the first frame";
        ReportWarning(text.c_str(), 0);
    }
    m_firstPass = false;
    if (m_pcap) m_pcap->Rewind();
    if (m_text) m_text->Rewind();
}

void CanLogPlayer::CloseSource()
{
    m_pcap.reset();
    m_text.reset();
}

bool CanLogPlayer::ReadItem()
{
    // With no reader open, nothing is read and false ends the source.
    const bool read = m_pcap ? m_pcap->Next(m_frame) : m_text && m_text->Next(m_frame);
    if (read && m_firstPass) {
        ++m_framesRead;
        // The first frame has no predecessor. The post-increment test records the frame number
        // only on the first backwards step: stamps 10, 20, 15, 12 give m_backwards 2 and
        // m_firstBackwards 3.
        if (m_framesRead > 1 && m_frame.timestamp < m_previous && m_backwards++ == 0) m_firstBackwards = m_framesRead;
        m_previous = m_frame.timestamp;
    }
    return read;
}

bool CanLogPlayer::AppendItem(ORDAIOElt& sample, int index, ORDATimestamp shift)
{
    // The frame is copied so the shift applies to this sample only, and m_frame keeps the log's
    // own time.
    CanLogFrame f = m_frame;
    f.timestamp += shift;
    void* data = sample.Data();
    // A false return from ToRecord tells the base the frame was skipped, with SkipText as the
    // reason.
    switch (sample.Type().value & ORDA::TypeMask) {
    case ORDA::CANFrame: return ToRecord(f, static_cast<ORDACANFrame*>(data)[index]);
    case ORDA::CANFDFrame: return ToRecord(f, static_cast<ORDACANFDFrame*>(data)[index]);
    // Any type other than classic or FD is written as a universal record.
    default: return ToRecord(f, static_cast<ORDACANUniFrame*>(data)[index]);
    }
}

const char* CanLogPlayer::SkipText() const
{
    // This text must match the refusals in the ToRecord overloads: error frames always, FD or over
    // 8 bytes in classic, remote in FD.
    return "an error frame (no controller sends one, so none is played), or a frame the chosen record_type cannot hold "
           "(FD or "
           "longer than 8 bytes in classic, remote in FD; universal keeps every data and remote frame)";
}

}

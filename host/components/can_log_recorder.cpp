/*
 * Writes every CAN frame sample it reads to a candump text log or a SocketCAN pcap file, driven by
 * FileRecorderBase. OpenFile opens exactly one writer, m_pcap or the m_text stream, after closing
 * any earlier one. WriteSample turns each record of a sample into a CanLogFrame with FromRecord
 * and passes it to Write, which goes to whichever writer is open. FlushFile and CloseFile act on
 * both writers, and the destructor closes the file. Any write or flush failure becomes a
 * std::runtime_error carrying the errno text.
 */
#include "can_log_recorder.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "can_log_frame.h"
#include "candump_format.h"
#include "orda_can_frames.h"
#include "orda_filters.h"
#include "orda_input.h"
#include "orda_io_elt.h"
#include "orda_property_value.h"

namespace ordavix_host {

namespace {

// iCAN in its three reader type variants.
ORDAInputDefinition s_inputs[] = {
    {"iCANFifo", 0, &ORDA::FilterAnyCANFrame, ORDA::NeverSkippingReader, 1},
    {"iCANWait4Next", 0, &ORDA::FilterAnyCANFrame, ORDA::Wait4NextReader, 1},
    {"iCANSampling", 0, &ORDA::FilterAnyCANFrame, ORDA::SamplingReader, 1},
    {nullptr, 0, nullptr, 0, 0},
};
// The recorder has no outputs; it only consumes samples.
ORDAOutputDefinition s_outputs[] = {{nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0}};

ORDAPropertyDefinition s_properties[] = {
    {{"file", nullptr, nullptr, true, false, false, false, ORDA::PropertySubTypeFile}},
    {{"format", nullptr, nullptr, false, false, false, true, 0}},
    {{"reader_type", nullptr, nullptr, false, false, false, true, 0}},
    {{"channel_name", nullptr, nullptr, false, false, false, false, 0}},
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
ORDAActionDefinition s_actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};

ORDAComponent* Instantiate(const char* name, ORDAComponentDefinition& definition)
{
    return new CanLogRecorder(name, definition);
}

ORDAComponentDefinition s_model{
    "CanLogRecorder", "1.0", Instantiate, nullptr, nullptr,        0,    0, s_inputs, 0, s_outputs, ORDA::AllEntries,
    s_properties,     0,     s_actions,   128,     ORDA::Threaded, true, 0};

}

ORDAComponentDefinition& CanLogRecorder::Model()
{
    if (!s_properties[0].value) {
        s_properties[0].value = new ORDAPropertyValue("");
        s_properties[1].value = new ORDAPropertyValue("auto|candump|pcap", 0);
        // reader_type defaults to the never-skipping reader among the three iCAN inputs.
        s_properties[2].value = new ORDAPropertyValue(FileRecorderBase::ReaderTypeValues, ORDA::NeverSkippingReader);
        s_properties[3].value = new ORDAPropertyValue("can0");
    }
    return s_model;
}

CanLogRecorder::~CanLogRecorder() { CloseFile(); }

// DataInput finds the declared input under the name "iCAN".
void CanLogRecorder::Dynamic() { DeclareDataInput(0, "iCAN"); }

void CanLogRecorder::OpenFile()
{
    // Closing first means a reopen never leaves two writers or a stale handle.
    CloseFile();
    m_path = TargetPath();
    if (m_path.empty()) throw std::runtime_error("set \"file\" to the log to write");
    m_channel = GetStringProperty("channel_name").Beginning();
    const int format = GetEnumProperty("format").m_selected;
    // Format 1 forces candump and 2 forces pcap. Format 0 (auto), or no selection, picks pcap only
    // when IsPcapFileName accepts the path, so auto with "bus.log" writes candump text.
    const bool pcap = format == 2 || (format <= 0 && IsPcapFileName(m_path));
    if (pcap) {
        m_pcap = std::make_unique<CanPcapWriter>(FilePath());
        return;
    }
    m_text = std::fopen(FilePath().c_str(), "w");
    if (!m_text) throw std::runtime_error("cannot create " + m_path + ": " + std::strerror(errno));
}

void CanLogRecorder::Write(const CanLogFrame& frame)
{
    if (m_pcap) {
        m_pcap->Write(frame);
        return;
    }
    const std::string line = FormatCandumpLine(frame, m_channel);
    // Each frame is one text line. A failed fputs or fputc becomes an exception with errno's text.
    if (std::fputs(line.c_str(), m_text) < 0 || std::fputc('\n', m_text) == EOF)
        throw std::runtime_error("cannot write " + m_path + ": " + std::strerror(errno));
}

int CanLogRecorder::WriteSample(ORDAIOElt& sample)
{
    // At most the smaller of the vector size and the buffer size is written: a vector of 300 in a
    // buffer of 256 writes 256 frames.
    const int n = sample.VectorSize() < sample.BufferSize() ? sample.VectorSize() : sample.BufferSize();
    const void* data = sample.Data();
    if (!data || n <= 0) return 0;
    const ORDATypeInfoValue type = sample.Type().value & ORDA::TypeMask;
    for (int i = 0; i < n; ++i) {
        switch (type) {
        case ORDA::CANFrame: Write(FromRecord(static_cast<const ORDACANFrame*>(data)[i])); break;
        case ORDA::CANFDFrame: Write(FromRecord(static_cast<const ORDACANFDFrame*>(data)[i])); break;
        case ORDA::CANUniFrame: Write(FromRecord(static_cast<const ORDACANUniFrame*>(data)[i])); break;
        // The type is the same for every element, so an unknown type is met on the first element.
        // The whole sample is then dropped, counted once in m_skipped, and 0 is returned.
        default: ++m_skipped; return 0;
        }
    }
    return n;
}

void CanLogRecorder::FlushFile()
{
    if (m_pcap) m_pcap->Flush();
    if (m_text && std::fflush(m_text) != 0)
        throw std::runtime_error("cannot write " + m_path + ": " + std::strerror(errno));
}

void CanLogRecorder::CloseFile()
{
    // The pcap writer is closed explicitly before it is destroyed.
    if (m_pcap) m_pcap->Close();
    m_pcap.reset();
    if (m_text) std::fclose(m_text);
    // Clearing the handle makes a second CloseFile, such as the one from the destructor, do
    // nothing.
    m_text = nullptr;
}

}

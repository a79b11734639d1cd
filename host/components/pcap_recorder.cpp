/*
 * Records PCAP data samples into a pcap file through PcapFileWriter, on the file life cycle that
 * FileRecorderBase drives. OpenFile checks the properties and creates an Ethernet file.
 * WriteSample splits each sample into ORDApcap_data_t descriptors, and WriteDescriptor writes
 * their packets, re-creating the file if the first traffic has another link type. Packets that
 * cannot be recorded are counted by kind through Skip, which warns once per kind. Death reports
 * the totals of cut packets and clamped timestamps.
 */
#include "pcap_recorder.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "orda_input.h"
#include "orda_io_elt.h"
#include "orda_pcap_filter.h"
#include "orda_property_value.h"

namespace ordavix_host {

namespace {

// iEth in its three reader type variants.
ORDAInputDefinition s_inputs[] = {
    {"iEthFifo", 0, &ORDAFilterPCAPStructure, ORDA::NeverSkippingReader, 1},
    {"iEthWait4Next", 0, &ORDAFilterPCAPStructure, ORDA::Wait4NextReader, 1},
    {"iEthSampling", 0, &ORDAFilterPCAPStructure, ORDA::SamplingReader, 1},
    {nullptr, 0, nullptr, 0, 0},
};
ORDAOutputDefinition s_outputs[] = {{nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0}};

ORDAPropertyDefinition s_properties[] = {
    {{"file", nullptr, nullptr, true, false, false, false, ORDA::PropertySubTypeFile}},
    {{"reader_type", nullptr, nullptr, false, false, false, true, 0}},
    {{"timestamp_precision", nullptr, nullptr, false, false, false, true, 0}},
    {{"snaplen", nullptr, nullptr, false, false, false, false, 0}},
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
ORDAActionDefinition s_actions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};

ORDAComponent* Instantiate(const char* name, ORDAComponentDefinition& definition)
{
    return new PcapRecorder(name, definition);
}

ORDAComponentDefinition s_model{
    "PcapRecorder", "1.0", Instantiate, nullptr, nullptr,        0,    0, s_inputs, 0, s_outputs, ORDA::AllEntries,
    s_properties,   0,     s_actions,   128,     ORDA::Threaded, true, 0};

constexpr std::uint64_t MicrosecondsPerSecond = 1000000;

}

ORDAComponentDefinition& PcapRecorder::Model()
{
    if (!s_properties[0].value) {
        s_properties[0].value = new ORDAPropertyValue("");
        // timestamp_precision choice 1 means nanoseconds, as read in OpenFile; snaplen defaults to
        // MaxSnaplen.
        s_properties[1].value = new ORDAPropertyValue(FileRecorderBase::ReaderTypeValues, ORDA::NeverSkippingReader);
        s_properties[2].value = new ORDAPropertyValue("microseconds|nanoseconds", 0);
        s_properties[3].value = new ORDAPropertyValue(MaxSnaplen);
    }
    return s_model;
}

// Resetting runs the writer's destructor, which closes the file and swallows any error.
PcapRecorder::~PcapRecorder() { m_file.reset(); }

// Variant 0 is iEthFifo, so the choice is made among the three iEth definitions above.
void PcapRecorder::Dynamic() { DeclareDataInput(0, "iEth"); }

void PcapRecorder::Create(int linkType)
{
    // The old writer is destroyed first, so its file is closed before a new one is created under
    // the same path.
    m_file.reset();
    m_file = std::make_unique<PcapFileWriter>(FilePath(), linkType, m_snaplen, m_nanoseconds);
    m_packetsInFile = 0;
}

void PcapRecorder::OpenFile()
{
    CloseFile();
    // The counters restart at every open, so each kind's first skip warns again.
    m_damaged = m_otherLinkType = m_cut = m_lateStamps = 0;
    m_path = TargetPath();
    if (m_path.empty()) throw std::runtime_error("set \"file\" to the pcap file to write");
    const long snaplen = GetIntegerProperty("snaplen");
    // snaplen is checked before any file is created, so a bad value stops the recording at open.
    if (snaplen < 1 || snaplen > MaxSnaplen)
        throw std::runtime_error("snaplen must be between 1 and " + std::to_string(MaxSnaplen) + ", not " +
                                 std::to_string(snaplen));
    m_snaplen = static_cast<int>(snaplen);
    m_nanoseconds = GetEnumProperty("timestamp_precision").m_selected == 1;
    Create(LinkTypeEthernet);
}

void PcapRecorder::Skip(std::int64_t packets, std::int64_t& kindCount, const std::string& why)
{
    m_skipped += packets;
    if (kindCount == 0) {
        const std::string text = std::to_string(packets) + " packets not recorded: " + why;
        ReportWarning(text.c_str(), 0);
    }
    kindCount += packets;
}

int PcapRecorder::WriteDescriptor(const ORDApcap_data_t& d)
{
    if (d.nb_packets == 0) return 0;
    // A link type change is accepted only while the file holds no packets. The file is then
    // re-created with the new type, replacing the empty Ethernet file.
    if (d.link_type != m_file->LinkType()) {
        // Nothing written yet: the file takes the traffic's link type.
        if (m_packetsInFile != 0) {
            Skip(d.nb_packets, m_otherLinkType,
                 "their link type " + LinkTypeText(d.link_type) + " differs from the " +
                     LinkTypeText(m_file->LinkType()) + " of the packets recorded before, and a pcap file holds one");
            return 0;
        }
        Create(d.link_type);
    }
    // Cleared so that, after the loop, an empty message means the data ran short and a set one
    // means the reader found it damaged.
    m_readerError.clear();
    pcap_data_reader reader(*this, d);
    pkthdr header;
    const std::uint8_t* data = nullptr;
    const ORDApcap_packet_header_t* stored = nullptr;
    int written = 0;
    while (reader.get_next_packet(header, data, stored) == 0) {
        ORDApcap_packet_header_t h;
        // Copying into a local reads the stored header whatever its alignment within the sample.
        std::memcpy(&h, stored, sizeof h);
        std::uint64_t seconds = h.ts_seconds;
        std::uint64_t micro = h.ts_microseconds;
        // Microseconds of a second or more carry into the seconds: 2500000 µs adds 2 s and leaves
        // 500000 µs. The carry is dropped if adding it would overflow.
        if (micro >= MicrosecondsPerSecond) {
            const std::uint64_t carry = micro / MicrosecondsPerSecond;
            seconds = seconds > std::numeric_limits<std::uint64_t>::max() - carry ? seconds : seconds + carry;
            micro %= MicrosecondsPerSecond;
        }
        // Seconds past MaxSeconds do not fit the file's 32-bit field, so such a packet is written
        // at the field's last microsecond. Only the first such packet warns here.
        if (seconds > static_cast<std::uint64_t>(PcapFileWriter::MaxSeconds)) {
            if (m_lateStamps++ == 0)
                ReportWarning("a packet is stamped after early 2106, the last second a pcap file holds: written "
                              "with that last second",
                              0);
            seconds = PcapFileWriter::MaxSeconds;
            micro = MicrosecondsPerSecond - 1;
        }
        std::uint32_t caplen = h.caplen;
        // A packet longer than snaplen keeps only its first snaplen bytes, and h.len is written
        // unchanged.
        if (caplen > static_cast<std::uint32_t>(m_snaplen)) {
            if (m_cut++ == 0) {
                const std::string text = "a packet of " + std::to_string(caplen) +
                                         " captured bytes is cut to the snapshot length " + std::to_string(m_snaplen) +
                                         "; its wire length is kept";
                ReportWarning(text.c_str(), 0);
            }
            caplen = static_cast<std::uint32_t>(m_snaplen);
        }
        // In nanosecond mode the microseconds are scaled, so 500000 µs becomes 500000000 ns.
        const auto fraction = static_cast<std::uint32_t>(m_nanoseconds ? micro * 1000 : micro);
        m_file->Write(static_cast<std::uint32_t>(seconds), fraction, caplen, h.len, data);
        ++written;
        ++m_packetsInFile;
    }
    if (written < d.nb_packets)
        Skip(d.nb_packets - written, m_damaged,
             m_readerError.empty() ? "their PCAP data ends before the packets its count announces"
                                   : "their PCAP data is damaged: " + m_readerError);
    return written;
}

int PcapRecorder::WriteSample(ORDAIOElt& sample)
{
    // Only bytes that are both filled and allocated are read, which is the smaller of VectorSize
    // and BufferSize.
    const std::int32_t bytes = sample.VectorSize() < sample.BufferSize() ? sample.VectorSize() : sample.BufferSize();
    const auto* area = static_cast<const std::uint8_t*>(sample.Data());
    if (!area || bytes < static_cast<std::int32_t>(sizeof(ORDApcap_data_t))) return 0;
    int written = 0;
    // The area is walked in whole descriptors, and bytes after the last one are ignored: 2.5
    // descriptors' worth yields 2.
    for (std::int32_t at = 0; at + static_cast<std::int32_t>(sizeof(ORDApcap_data_t)) <= bytes;
         at += static_cast<std::int32_t>(sizeof(ORDApcap_data_t))) {
        ORDApcap_data_t d;
        std::memcpy(&d, area + at, sizeof d);
        written += WriteDescriptor(d);
    }
    return written;
}

void PcapRecorder::FlushFile()
{
    if (m_file) m_file->Flush();
}

void PcapRecorder::CloseFile()
{
    // m_file is moved out first, so it is null even if Close throws.
    std::unique_ptr<PcapFileWriter> file = std::move(m_file);
    if (file) file->Close();
}

void PcapRecorder::Death()
{
    // The base Death flushes and closes the file before the totals are reported.
    FileRecorderBase::Death();
    if (m_cut > 0) {
        const std::string text =
            std::to_string(m_cut) + " packets cut to the snapshot length " + std::to_string(m_snaplen);
        ReportWarning(text.c_str(), 0);
    }
    if (m_lateStamps > 0) {
        const std::string text = std::to_string(m_lateStamps) + " packets stamped after early 2106 written with "
                                                                "the last second a pcap file holds";
        ReportWarning(text.c_str(), 0);
    }
}

}

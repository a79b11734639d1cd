#pragma once
// PcapRecorder: writes the PCAP data samples it reads to a pcap file,
// every packet with its timestamp, captured length and wire length. The
// file takes the link type of the first packets it receives (Ethernet
// until then, so that a recording without traffic is a valid empty
// capture); packets of another link type after that cannot go into the
// same file and are counted as skipped. Timestamps are written to the
// microsecond or, with "timestamp_precision" nanoseconds, as nanoseconds.
#include <cstdint>
#include <memory>
#include <string>

#include "file_recorder_base.h"
#include "orda_pcap_data.h"
#include "pcap_file.h"

namespace ordavix_host {

class PcapRecorder : public FileRecorderBase, public ORDApcap_class {
public:
    // The largest snapshot length libpcap reads back.
    static constexpr int MaxSnaplen = 262144;

    PcapRecorder(const char* name, ORDAComponentDefinition& definition) : FileRecorderBase(name, definition) {}
    ~PcapRecorder() override;
    static ORDAComponentDefinition& Model();

    void Dynamic() override;
    void Death() override;
    // A damaged descriptor ends its sample's packets here, not the recording.
    void FatalError(const char* message) override { m_readerError = message; }

protected:
    void OpenFile() override;
    int WriteSample(ORDAIOElt& sample) override;
    void FlushFile() override;
    void CloseFile() override;
    ORDAInput* DataInput() override { return Input("iEth"); }

private:
    int WriteDescriptor(const ORDApcap_data_t& descriptor);
    void Create(int linkType);
    // Counts `packets` as skipped and reports the first of each kind.
    void Skip(std::int64_t packets, std::int64_t& kindCount, const std::string& why);

    std::string m_path;
    int m_snaplen = MaxSnaplen;
    bool m_nanoseconds = false;
    std::unique_ptr<PcapFileWriter> m_file;
    std::int64_t m_packetsInFile = 0;
    std::string m_readerError;
    // Packets changed or skipped, by kind, for the summary at the end.
    std::int64_t m_damaged = 0;
    std::int64_t m_otherLinkType = 0;
    std::int64_t m_cut = 0;
    std::int64_t m_lateStamps = 0;
};

}

#pragma once
// CanLogRecorder: writes the CAN frame samples it reads (any of the three
// record types) to a candump log or a pcap file of link type 227.
// Direction: the candump form writes R / T when the record knows it (the
// universal record's RX / TX flags); pcap keeps it as its SocketCAN
// header describes (can_pcap_format.h).
#include <cstdio>
#include <memory>
#include <string>

#include "can_log_frame.h"
#include "can_pcap_format.h"
#include "file_recorder_base.h"

namespace ordavix_host {

class CanLogRecorder : public FileRecorderBase {
public:
    CanLogRecorder(const char* name, ORDAComponentDefinition& definition) : FileRecorderBase(name, definition) {}
    ~CanLogRecorder() override;
    static ORDAComponentDefinition& Model();

    void Dynamic() override;

protected:
    void OpenFile() override;
    int WriteSample(ORDAIOElt& sample) override;
    void FlushFile() override;
    void CloseFile() override;
    ORDAInput* DataInput() override { return Input("iCAN"); }

private:
    void Write(const CanLogFrame& frame);
    std::string m_path;
    std::string m_channel;
    std::FILE* m_text = nullptr;
    std::unique_ptr<CanPcapWriter> m_pcap;
};

}

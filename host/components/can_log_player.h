#pragma once
// CanLogPlayer: plays a CAN log (candump text, or pcap / pcapng of link
// type 227) or frames given in its "frames" property as CAN frame samples
// of the chosen record type, with the replay time outputs.
#include <cstdint>
#include <memory>
#include <optional>

#include "can_log_frame.h"
#include "can_pcap_format.h"
#include "candump_format.h"
#include "file_player_base.h"

namespace ordavix_host {

class CanLogPlayer : public FilePlayerBase {
public:
    CanLogPlayer(const char* name, ORDAComponentDefinition& definition) : ORDAComponent(name, definition) {}
    static ORDAComponentDefinition& Model();

    void Dynamic() override;

protected:
    void OpenSource() override;
    void RewindSource() override;
    void CloseSource() override;
    bool ReadItem() override;
    ORDATimestamp ItemTimestamp() const override { return m_frame.timestamp; }
    ORDAOutput* DataOutput() override { return Output("oCAN"); }
    bool AppendItem(ORDAIOElt& sample, int index, ORDATimestamp shift) override;
    const char* SkipText() const override;

private:
    std::optional<CandumpReader> m_text;
    std::unique_ptr<CanPcapReader> m_pcap;
    CanLogFrame m_frame;
    // The first pass over a source counts the frames stamped before the one
    // before them: a replay sends those late, or drops them.
    bool m_firstPass = false;
    std::int64_t m_framesRead = 0;
    std::int64_t m_backwards = 0;
    std::int64_t m_firstBackwards = 0;
    ORDATimestamp m_previous = 0;
};

}

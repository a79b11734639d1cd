#pragma once
// PcapPlayer: plays an Ethernet capture (pcap or pcapng of link type 1)
// as PCAP data samples on oEth, a batch of packets per sample or one packet
// per sample, with the replay time outputs every file player has.
// Timestamps go out to the microsecond, which is what PCAP data holds: the
// nanosecond digits of a nanosecond capture are dropped (and counted). A
// packet captured shorter than it was on the wire keeps both lengths.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "file_player_base.h"
#include "orda_pcap_component.h"
#include "pcap_file.h"

namespace ordavix_host {

class PcapPlayer : public FilePlayerBase, public ORDApcap_component {
public:
    // The packet area of one sample ends its batch early once it holds this
    // much, so that a FIFO of large batches stays within bounds.
    static constexpr std::size_t MaxSampleBytes = std::size_t{4} << 20;

    PcapPlayer(const char* name, ORDAComponentDefinition& definition) : ORDAComponent(name, definition) {}
    static ORDAComponentDefinition& Model();

    void Dynamic() override;
    void Birth() override;
    void Death() override;
    using ORDAComponent::Set;
    // Checks a capture as soon as it is chosen, so that a diagram naming a
    // capture of another link type is refused before it runs.
    void Set(ORDAProperty* property, const ORDAStackedString<40>& value) override;

protected:
    void OpenSource() override;
    void RewindSource() override;
    void CloseSource() override;
    bool ReadItem() override;
    ORDATimestamp ItemTimestamp() const override { return m_timestamp; }
    ORDAOutput* DataOutput() override { return Output("oEth"); }
    bool AppendItem(ORDAIOElt& sample, int index, ORDATimestamp shift) override;
    const char* SkipText() const override;

    ORDAIOElt* BeginSample() override;
    int SampleCapacity(ORDAIOElt& sample) override;
    bool SampleHasRoom() override;
    void EndSample(ORDAIOElt* sample, int count, bool publish) override;

private:
    void DropWriter(bool publish);

    std::unique_ptr<PcapFileReader> m_file;
    ORDATimestamp m_timestamp = 0;
    std::int64_t m_finerThanMicroseconds = 0;
    int m_capacity = 1;
    std::size_t m_sampleBytes = 0;
    // The sample being written lives here, made anew for every sample
    // without touching the heap.
    alignas(pcap_data_writer) unsigned char m_writerRoom[sizeof(pcap_data_writer)];
    pcap_data_writer* m_writer = nullptr;
};

}

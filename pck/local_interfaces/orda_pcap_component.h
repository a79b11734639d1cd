#pragma once
// A component that writes PCAP data: it owns one packet area and one
// offsets list per slot of its PCAP output, and writes samples through
// pcap_data_writer.
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "orda_component.h"
#include "orda_pcap_buffer.h"
#include "orda_pcap_data.h"
#include "orda_pcap_filter.h"

class ORDApcap_component : public virtual ORDAComponent, public ORDApcap_class {
public:
    // The packet area a slot starts with.
    static constexpr std::size_t InitialBufferSize = 0x20000;

    // Reports through the component's Error: does not return.
    [[noreturn]] void FatalError(const char* message) override;
    // Frees the packet areas and offsets lists, then the output buffers.
    void FreeBuffers() override;

    using ORDAComponent::Birth;
    // Once the runtime has allocated `output` (a buffer of one descriptor
    // per sample): a packet area and an offsets list for every slot.
    void Birth(ORDAOutput& output);

    std::vector<std::unique_ptr<Buffer>> m_data_buffers;
    // A list, so that each slot's offsets list keeps its address.
    std::list<std::vector<std::uint64_t>> m_packet_offsets_vec;

protected:
    // The most derived class constructs the virtual base.
    ORDApcap_component() {}

private:
    void ForgetBuffers();
};

// Writes one PCAP sample on an output of an ORDApcap_component: starts
// writing when made, publishes when destroyed (or discards, see below).
class pcap_data_writer {
public:
    pcap_data_writer(ORDApcap_component& component, ORDAOutput& output, std::int32_t link_type,
                     ORDATimestamp timestamp);
    pcap_data_writer(const pcap_data_writer&) = delete;
    pcap_data_writer& operator=(const pcap_data_writer&) = delete;
    // Publishes the sample (StopWriting may throw). Destroyed while an
    // exception unwinds, it discards the half-written sample instead.
    ~pcap_data_writer() noexcept(false);

    void SetTimestamp(ORDATimestamp t);

    // Appends one packet: the header and header.caplen bytes of data. False,
    // with nothing added, when the descriptor already holds the most
    // packets its 16-bit count can tell (IsFull): the caller starts a new
    // sample there.
    bool set_next_packet(const ORDApcap_packet_header_t& header, const std::uint8_t* data);
    bool set_next_packet(const pkthdr& header, const std::uint8_t* data);
    // Receiving in place: room for a packet of up to max_caplen bytes, to be
    // filled and then committed by set_next_header. Null when full. A new
    // reservation, or the end of the sample, drops one not committed.
    std::uint8_t* reserve_next_packet(std::uint32_t max_caplen);
    // Commits the reserved packet with its header; false (nothing added)
    // without a reservation or when header.caplen exceeds it.
    bool set_next_header(const ORDApcap_packet_header_t& header);

    bool IsFull() const;
    std::uint16_t GetNbPackets() const;
    // Hands the sample back unpublished at the end / publishes it after all.
    void discard() { m_discard = true; }
    void cancel_discard() { m_discard = false; }

    ORDAIOElt& Sample() { return *m_ioelt_out; }

private:
    void Init(ORDAIOElt* sample, std::int32_t link_type, ORDATimestamp timestamp);
    void DeInit();
    void DropReservation();

    ORDApcap_component* m_user_component;
    ORDApcap_data_t* m_pcap_data = nullptr;
    Buffer* m_buffer = nullptr;
    std::vector<std::uint64_t>* m_packet_offsets_vec = nullptr;
    ORDAIOElt* m_ioelt_out = nullptr;
    bool m_discard = false;
    // Where a reserved packet's header goes; npos without a reservation.
    std::size_t m_reserved_at;
    std::uint32_t m_reserved_caplen = 0;
    int m_uncaught_at_start;
};

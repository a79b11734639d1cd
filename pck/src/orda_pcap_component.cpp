/*
 * Prepares and fills the PCAP samples an output carries. Birth places an ORDApcap_data_t in each
 * sample once the output buffers exist, and stores in its reserved and reserved2 fields the
 * addresses of a Buffer and an offsets vector the component owns. pcap_data_writer later takes a
 * sample through StartWriting and finds those two through the descriptor alone. It resets them,
 * then appends packets either whole or through a reservation. On destruction it publishes the data
 * pointer, size and offsets, or discards the sample when an exception is unwinding. FreeBuffers
 * holds m_stateMutex while dropping the buffers.
 */
#include "orda_pcap_component.h"

#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "orda_io_elt.h"
#include "orda_io_monitor.h"
#include "orda_output.h"
#include "orda_streamed_string.h"

namespace {
// The largest size_t stands for "no room reserved"; any real reservation stores a buffer offset
// instead.
constexpr std::size_t NoReservation = std::numeric_limits<std::size_t>::max();
}

// ---------------------------------------------------------------------------
void ORDApcap_component::FatalError(const char* message)
{
    Error(message, 0);
    // Error never returns, but an override might forget to throw.
    throw static_cast<int>(ORDA::ErrorException);
}

void ORDApcap_component::ForgetBuffers()
{
    // These are the objects the descriptors' reserved fields point at. After this, a writer on an
    // existing sample has nothing to use until Birth runs again.
    m_data_buffers.clear();
    m_packet_offsets_vec.clear();
}

void ORDApcap_component::FreeBuffers()
{
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        ForgetBuffers();
    }
    ORDAComponent::FreeBuffers();
}

void ORDApcap_component::Birth(ORDAOutput& output)
{
    // Starting from empty makes a repeated Birth replace the per-sample buffers rather than add to
    // them.
    ForgetBuffers();
    ORDAIOMonitor& monitor = output.Monitor();
    try {
        for (ORDAFastIOHandle h = monitor.InitBegin(); h; monitor.InitNext(h)) {
            ORDAIOElt& sample = monitor[h];
            // A sample smaller than the descriptor cannot hold it. Error reports this and throws,
            // and the catch below clears what was already built.
            if (!sample.Data() || sample.BufferSize() < static_cast<std::int32_t>(sizeof(ORDApcap_data_t))) {
                ORDAStreamedString message;
                message << "The PCAP output " << output.Name() << " has no room for its PCAP data: each sample needs "
                        << static_cast<int>(sizeof(ORDApcap_data_t)) << " bytes, its buffer holds "
                        << (sample.Data() ? sample.BufferSize() : 0) << ". Declare the output with a buffer size of "
                        << static_cast<int>(sizeof(ORDApcap_data_t))
                        << " and call Birth once the output buffers are allocated.";
                Error(message.Beginning(), 0);
            }
            std::vector<std::uint64_t>& offsets = m_packet_offsets_vec.emplace_back();
            auto buffer = std::make_unique<Buffer>(InitialBufferSize);
            // Placement new value-initialises the descriptor in the sample's own memory; each
            // field is then set explicitly.
            auto* d = new (sample.Data()) ORDApcap_data_t{};
            d->version = ORDA::PcapDataVersion;
            d->link_type = 0;
            d->nb_packets = 0;
            d->packet_offsets = nullptr;
            // reserved2 and reserved carry host addresses as integers, so the writer can reach
            // this sample's offsets and buffer from the sample alone.
            d->reserved2 = reinterpret_cast<std::uint64_t>(&offsets);
            d->packet_header_size = ORDA::PcapPacketHeaderSize;
            d->data_size = 0;
            d->data = buffer->GetData();
            d->reserved = reinterpret_cast<std::uint64_t>(buffer.get());
            // Ownership moves into m_data_buffers, which keeps the buffer alive after the local
            // unique_ptr ends.
            m_data_buffers.push_back(std::move(buffer));
        }
    } catch (...) {
        // No partial set of buffers survives a failure, and the exception continues to the caller.
        ForgetBuffers();
        throw;
    }
}

// ---------------------------------------------------------------------------
pcap_data_writer::pcap_data_writer(ORDApcap_component& component, ORDAOutput& output, std::int32_t link_type,
                                   ORDATimestamp timestamp)
    : m_user_component(&component), m_reserved_at(NoReservation), m_uncaught_at_start(std::uncaught_exceptions())
{
    // m_uncaught_at_start is taken in the initialiser list. It lets the destructor tell an
    // exception raised during this writer's life from one already in flight.
    ORDAIOElt* sample = component.StartWriting(output);
    auto* d = static_cast<ORDApcap_data_t*>(sample->Data());
    // Zero reserved fields mean Birth never prepared this sample. The sample is handed back as
    // discarded before FatalError throws.
    if (!d || sample->BufferSize() < static_cast<std::int32_t>(sizeof(ORDApcap_data_t)) || !d->reserved ||
        !d->reserved2) {
        component.StopWriting(sample, true);
        ORDAStreamedString message;
        message << "Unable to write PCAP data on output " << output.Name()
                << ": it has no PCAP buffers. The component must call ORDApcap_component::Birth for this output "
                   "once its output buffers are allocated.";
        component.FatalError(message.Beginning());
    }
    Init(sample, link_type, timestamp);
}

void pcap_data_writer::Init(ORDAIOElt* sample, std::int32_t link_type, ORDATimestamp timestamp)
{
    m_ioelt_out = sample;
    sample->Timestamp() = timestamp;
    // The published vector size is always one descriptor, whatever the packet count.
    sample->VectorSize() = static_cast<std::int32_t>(sizeof(ORDApcap_data_t));
    auto* d = static_cast<ORDApcap_data_t*>(sample->Data());
    m_pcap_data = d;
    d->link_type = link_type;
    m_buffer = reinterpret_cast<Buffer*>(d->reserved);
    m_buffer->Reset();
    m_packet_offsets_vec = reinterpret_cast<std::vector<std::uint64_t>*>(d->reserved2);
    m_packet_offsets_vec->clear();
    d->nb_packets = 0;
}

void pcap_data_writer::SetTimestamp(ORDATimestamp t) { m_ioelt_out->Timestamp() = t; }

// nb_packets is 16-bit; PcapMaxPackets is the cap that both set_next_packet and
// reserve_next_packet check.
bool pcap_data_writer::IsFull() const { return m_pcap_data->nb_packets == ORDA::PcapMaxPackets; }

std::uint16_t pcap_data_writer::GetNbPackets() const { return m_pcap_data->nb_packets; }

bool pcap_data_writer::set_next_packet(const ORDApcap_packet_header_t& header, const std::uint8_t* data)
{
    // A pending reservation is dropped first, so its bytes never sit in front of this packet.
    DropReservation();
    if (IsFull()) return false;
    // Null data with caplen 0 is accepted and writes a header-only packet.
    if (!data && header.caplen != 0)
        m_user_component->FatalError("Unable to write a PCAP packet: its header announces captured bytes but no "
                                     "data was given.");
    // Either the whole packet goes in or nothing does.
    m_packet_offsets_vec->push_back(m_buffer->GetSize());
    std::uint8_t* to;
    try {
        // The offset was pushed before growing, so a failed push leaves the buffer untouched; a
        // failed growth pops the offset back.
        to = m_buffer->IncreaseSize(sizeof header + std::size_t{header.caplen});
    } catch (...) {
        m_packet_offsets_vec->pop_back();
        throw;
    }
    std::memcpy(to, &header, sizeof header);
    if (header.caplen != 0) std::memcpy(to + sizeof header, data, header.caplen);
    // The count rises last, once the bytes are in place.
    m_pcap_data->nb_packets = static_cast<std::uint16_t>(m_pcap_data->nb_packets + 1);
    return true;
}

bool pcap_data_writer::set_next_packet(const pkthdr& header, const std::uint8_t* data)
{
    ORDApcap_packet_header_t h;
    h.caplen = header.caplen;
    h.len = header.len;
    h.ts_seconds = static_cast<std::uint64_t>(header.ts.tv_sec);
    h.ts_microseconds = static_cast<std::uint64_t>(header.ts.tv_usec);
    return set_next_packet(h, data);
}

std::uint8_t* pcap_data_writer::reserve_next_packet(std::uint32_t max_caplen)
{
    DropReservation();
    if (IsFull()) return nullptr;
    const std::size_t at = m_buffer->GetSize();
    // The room covers the header plus max_caplen. The caller writes data at the returned pointer,
    // then calls set_next_header. Any other packet call drops the reservation, and later growth
    // may move the block that the pointer points into.
    std::uint8_t* room = m_buffer->IncreaseSize(sizeof(ORDApcap_packet_header_t) + std::size_t{max_caplen});
    m_reserved_at = at;
    m_reserved_caplen = max_caplen;
    return room + sizeof(ORDApcap_packet_header_t);
}

bool pcap_data_writer::set_next_header(const ORDApcap_packet_header_t& header)
{
    // A header that claims more bytes than were reserved is refused, and the reservation stays
    // open.
    if (m_reserved_at == NoReservation || header.caplen > m_reserved_caplen) return false;
    const std::size_t at = m_reserved_at;
    // The offsets list may grow: do it before the packet counts.
    m_packet_offsets_vec->push_back(at);
    std::memcpy(m_buffer->GetData() + at, &header, sizeof header);
    // Shrinks to the length actually used: reserving 1526 bytes and writing caplen 60 keeps the
    // header plus 60 bytes.
    m_buffer->Truncate(at + sizeof header + header.caplen);
    m_reserved_at = NoReservation;
    m_pcap_data->nb_packets = static_cast<std::uint16_t>(m_pcap_data->nb_packets + 1);
    return true;
}

void pcap_data_writer::DropReservation()
{
    if (m_reserved_at == NoReservation) return;
    // Truncating to the reserved offset removes the header room and the data room together.
    m_buffer->Truncate(m_reserved_at);
    m_reserved_at = NoReservation;
}

void pcap_data_writer::DeInit()
{
    DropReservation();
    ORDApcap_data_t* d = m_pcap_data;
    // Pointer and size are published only here, because realloc may have moved the data while
    // packets were being added.
    d->packet_offsets = m_packet_offsets_vec->empty() ? nullptr : m_packet_offsets_vec->data();
    d->data = m_buffer->GetData();
    d->data_size = m_buffer->GetSize();
}

pcap_data_writer::~pcap_data_writer() noexcept(false)
{
    if (!m_ioelt_out) return;
    // More uncaught exceptions now than at construction means this writer is being destroyed by an
    // exception.
    if (std::uncaught_exceptions() > m_uncaught_at_start) {
        // The sample may be half written: hand it back unpublished, and
        // let nothing escape into the unwinding.
        try {
            m_user_component->StopWriting(m_ioelt_out, true);
        } catch (...) {
        }
        return;
    }
    DeInit();
    // m_discard decides whether the finished sample is discarded or published.
    m_user_component->StopWriting(m_ioelt_out, m_discard);
}

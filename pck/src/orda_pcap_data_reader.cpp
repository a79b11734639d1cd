/*
 * Reads packets back out of an ORDApcap_data_t. get_next_packet walks header by header from
 * m_current_data_position. It checks that each header and its captured bytes fit before the
 * readable end, then fills a pkthdr and pointers into the descriptor's data. seek jumps to a
 * packet through the offsets table. Any inconsistency goes to the user class's FatalError and
 * marks the reader failed, so later calls return end of data.
 */
#include <cstring>

#include "orda_pcap_data.h"

const char* const pcap_data_reader::NoRoomForHeaderMessage =
    "Unable to read next PCAP packet in input data. \nData state is inconsistent: a PCAP packet is supposed to "
    "exist but there is not enough space for even the packet header. \nThe component developer should check that "
    "the pcap_data data access objects are used correctly and contact Calvero S.A.S if the problem persists.";

const char* const pcap_data_reader::NoRoomForDataMessage =
    "Unable to read next PCAP packet in input data. \nData state is inconsistent: a PCAP packet is supposed to "
    "exist but there is not enough space for packet data. \nThe component developer should check that the "
    "pcap_data data access objects are used correctly and contact Calvero S.A.S if the problem persists.";

std::string pcap_data_reader::BadHeaderSizeMessage(std::uint16_t size)
{
    return "Unable to read next PCAP packet in input data. \nThe packet header size of the input data is [" +
           std::to_string(size) + "] bytes; a packet header holds at least " +
           std::to_string(ORDA::PcapPacketHeaderSize) +
           " bytes. \nThe component developer should check that the pcap_data data access objects are "
           "used correctly and contact Calvero S.A.S if the problem persists.";
}

pcap_data_reader::pcap_data_reader(ORDApcap_class& user, const ORDApcap_data_t& descriptor)
    : m_user_class(&user),
      m_pcap_data(descriptor),
      m_data_end(descriptor.data_size),
      m_readable_end(descriptor.data ? descriptor.data_size : 0),
      m_packet_offsets(descriptor.packet_offsets)
{
}

int pcap_data_reader::Fail(const char* message, pkthdr& header, const std::uint8_t*& data,
                           const ORDApcap_packet_header_t*& pcapHeader)
{
    // Outputs are cleared before FatalError, so a caller that catches its exception holds no stale
    // pointers.
    data = nullptr;
    pcapHeader = nullptr;
    header = pkthdr{};
    m_failed = true;
    m_user_class->FatalError(message);
    // 1 is also the end-of-data result, returned in case FatalError comes back.
    return 1;
}

int pcap_data_reader::get_next_packet(pkthdr& header, const std::uint8_t*& data,
                                      const ORDApcap_packet_header_t*& pcapHeader)
{
    // The end is reached by bytes or by packet count, whichever comes first; a failed reader stays
    // at the end.
    if (m_failed || m_current_data_position >= m_data_end || m_current_packet_idx >= m_pcap_data.nb_packets) {
        data = nullptr;
        pcapHeader = nullptr;
        header = pkthdr{};
        return 1;
    }
    // A longer header is read by its first 24 bytes; the rest is skipped.
    const std::uint16_t headerSize = m_pcap_data.packet_header_size;
    if (headerSize < ORDA::PcapPacketHeaderSize)
        return Fail(BadHeaderSizeMessage(headerSize).c_str(), header, data, pcapHeader);

    // remaining is zero when the position lies past the readable end, which a seek can cause when
    // data is null.
    std::uint64_t remaining = m_current_data_position < m_readable_end ? m_readable_end - m_current_data_position : 0;
    if (remaining < headerSize) return Fail(NoRoomForHeaderMessage, header, data, pcapHeader);

    const std::uint8_t* at = m_pcap_data.data + m_current_data_position;
    ORDApcap_packet_header_t h;
    std::memcpy(&h, at, sizeof h);
    // The position advances by the declared header size: with a size of 32, the 8 bytes after the
    // 24 read are skipped.
    m_current_data_position += headerSize;
    remaining -= headerSize;
    // Example: 100 bytes remain after the header and caplen is 120, so the packet fails.
    if (remaining < h.caplen) return Fail(NoRoomForDataMessage, header, data, pcapHeader);

    header.ts.tv_sec = static_cast<std::int64_t>(h.ts_seconds);
    header.ts.tv_usec = static_cast<std::int64_t>(h.ts_microseconds);
    header.caplen = h.caplen;
    header.len = h.len;
    // Both pointers point into the descriptor's data and stay valid only as long as that data
    // does.
    pcapHeader = reinterpret_cast<const ORDApcap_packet_header_t*>(at);
    data = at + headerSize;
    m_current_data_position += h.caplen;
    ++m_current_packet_idx;
    return 0;
}

int pcap_data_reader::seek(std::uint16_t index)
{
    // Without an offsets table no seek is possible.
    if (!m_packet_offsets || index >= m_pcap_data.nb_packets) return 1;
    std::uint64_t offset;
    // memcpy reads the offset whatever the table's alignment.
    std::memcpy(&offset, m_packet_offsets + index, sizeof offset);
    // A refused offset leaves both the position and the packet index unchanged.
    if (offset >= m_data_end) return 1;
    m_current_data_position = offset;
    m_current_packet_idx = index;
    return 0;
}

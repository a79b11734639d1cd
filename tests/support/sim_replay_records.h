#pragma once
// Replay records for the simulated CAN library, built with its own
// VTCAN_ReplayInitHeader: for tests, the cross-process peer and benchmarks
// (no test framework needed).
#include <cstdint>
#include <cstring>
#include <vector>

#include "vtbusapi.h"

namespace ordavix_test {

// Appends the record of a classic data message m (its identifier, format
// and first 8 data bytes) due at timestamp, or the end-of-stream record.
inline void AppendCanReplayRecord(std::vector<std::uint8_t>* stream, std::uint64_t timestamp, const VTSCanMessage& m,
                                  bool endOfStream = false)
{
    alignas(8) std::uint8_t record[128] = {};
    std::uint32_t size = 0;
    VTCAN_ReplayInitHeader(reinterpret_cast<VTSCanReplayData*>(record), endOfStream, 8, &size);
    VTSCanReplayData head;
    std::memcpy(&head, record, sizeof head);
    head.tHeader.ui64Timestamp = timestamp;
    head.tMsgHeader.tMessageType = VTCAN_MESSAGE_TYPE_DATA;
    head.tMsgHeader.ulCanId = m.ulCanIdentifier;
    head.tMsgHeader.tMsgFormat = m.tCanIdentifierType;
    std::memcpy(record, &head, sizeof head);
    std::memcpy(record + offsetof(VTSCanReplayData, ui64StartOfMsgData), m.ucData, 8);
    stream->insert(stream->end(), record, record + size);
}

}

#pragma once
// One CAN frame as the engine's log players and recorders carry it between
// a file and CAN frame samples of any of the three record types.
#include <cstdint>

#include "orda_types.h"

struct ORDACANFrame;
struct ORDACANFDFrame;
struct ORDACANUniFrame;

namespace ordavix_host {

enum class CanDirection : std::uint8_t { Unknown, Received, Transmitted };

struct CanLogFrame {
    ORDATimestamp timestamp = 0;  // microseconds
    std::uint32_t id = 0;         // 11 or 29 bits
    bool extended = false;
    bool remote = false;
    bool fd = false;
    bool brs = false;
    bool esi = false;
    bool error = false;
    CanDirection direction = CanDirection::Unknown;
    std::uint8_t length = 0;  // data bytes; for a remote frame the requested length
    std::uint8_t data[64] = {};
};

// Error class of an error frame seen on the bus (bit 29 marks the error
// frame in a logged identifier).
inline constexpr std::uint32_t CanErrorBusError = 0x80;

// Universal-record flag bit the engine uses for the error state indicator;
// the record's own flag list stops at bit 9.
inline constexpr unsigned UniFlagESI = 10;

// Record type of a CAN sample, in the order of the engine components'
// "record_type" enumeration.
enum class CanRecordType { Classic = 0, FD = 1, Universal = 2 };

// False when the record type cannot hold the frame (an FD frame or more
// than 8 bytes in a classic record, a remote frame in an FD record).
bool ToRecord(const CanLogFrame& f, ORDACANFrame& r);
bool ToRecord(const CanLogFrame& f, ORDACANFDFrame& r);
bool ToRecord(const CanLogFrame& f, ORDACANUniFrame& r);
// Classic and FD records carry no direction; lengths are clamped to the record.
CanLogFrame FromRecord(const ORDACANFrame& r);
CanLogFrame FromRecord(const ORDACANFDFrame& r);
CanLogFrame FromRecord(const ORDACANUniFrame& r);

}

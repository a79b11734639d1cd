/*
 * Converts between the engine-neutral CanLogFrame and the three CAN sample record types, in both
 * directions. Each ToRecord checks first that the record type can hold the frame and returns false
 * before touching the record; otherwise it zeroes or resets the record, so fields it does not set
 * read as zero. The FromRecord overloads go the other way. Classic and FD records share one
 * template for the timestamp, identifier and clamped length, while the universal record adds
 * direction, FD flags and error frames. Data bytes are copied only for non-remote frames, so a
 * remote frame's length stays a requested length.
 */
#include "can_log_frame.h"

#include <algorithm>
#include <cstring>

#include "orda_can_frames.h"

namespace ordavix_host {

bool ToRecord(const CanLogFrame& f, ORDACANFrame& r)
{
    // These checks run before the memset, so a refused frame leaves the record as it was.
    if (f.fd || f.length > 8 || f.error) return false;
    std::memset(&r, 0, sizeof r);
    if (f.extended) r.SetExtendedId(f.id & ORDACANFrame::AddressMask);
    else r.SetStandardId(f.id & 0x7FF);
    r.isRemote = f.remote;
    r.SetDataLength(f.length);
    // A remote frame keeps its requested length but no bytes: ID#R4 gives length 4 with all-zero
    // data.
    if (!f.remote) std::memcpy(r.data, f.data, f.length);
    r.SetTimestamp(f.timestamp);
    return true;
}

bool ToRecord(const CanLogFrame& f, ORDACANFDFrame& r)
{
    if (f.remote || f.error || f.length > 64) return false;
    std::memset(&r, 0, sizeof r);
    if (f.extended) r.SetExtendedId(f.id & ORDACANFDFrame::AddressMask);
    else r.SetStandardId(f.id & 0x7FF);
    r.SetDataLength(f.length);
    std::memcpy(r.data, f.data, f.length);
    r.SetTimestamp(f.timestamp);
    return true;
}

bool ToRecord(const CanLogFrame& f, ORDACANUniFrame& r)
{
    // Only error frames and lengths above 64 are refused here, because the universal record holds
    // both remote and FD frames.
    if (f.error || f.length > 64) return false;
    r.Reset();
    if (f.extended) r.SetExtendedId(f.id);
    else r.SetStandardId(f.id);
    r.SetFD(f.fd);
    r.SetFlag<ORDACANUniFrame::Flag_Remote>(f.remote);
    r.SetFrameType(f.remote ? ORDACANUniFrame::Type_Remote : ORDACANUniFrame::Type_Data);
    if (f.fd) {
        r.SetFlag<ORDACANUniFrame::Flag_BRS>(f.brs);
        r.SetFlag<UniFlagESI>(f.esi);
    }
    // With Unknown direction neither RX nor TX is set, so FromRecord reads the frame back as
    // Unknown.
    if (f.direction != CanDirection::Unknown) {
        r.SetFlag<ORDACANUniFrame::Flag_RX>(f.direction == CanDirection::Received);
        r.SetFlag<ORDACANUniFrame::Flag_TX>(f.direction == CanDirection::Transmitted);
    }
    r.SetDataLength(f.length);
    if (!f.remote) std::memcpy(r.data, f.data, f.length);
    r.SetTimestamp(f.timestamp);
    return true;
}

namespace {
// Classic and FD records share their identifier and data fields.
template <typename Record>
CanLogFrame FromFixedRecord(const Record& r, bool fd)
{
    CanLogFrame f;
    f.timestamp = r.GetTimestamp();
    f.extended = r.HasExtendedId();
    f.id = f.extended ? r.GetId() : (r.GetId() & 0x7FF);
    f.fd = fd;
    // Clamping keeps the later memcpy inside CanLogFrame::data. A record reporting 15 bytes with a
    // MaxDataLength of 8 yields length 8.
    f.length = static_cast<std::uint8_t>(std::clamp<int>(r.GetDataLength(), 0, Record::MaxDataLength));
    return f;
}
}

CanLogFrame FromRecord(const ORDACANFrame& r)
{
    CanLogFrame f = FromFixedRecord(r, false);
    f.remote = r.isRemote;
    if (!f.remote) std::memcpy(f.data, r.data, f.length);
    return f;
}

CanLogFrame FromRecord(const ORDACANFDFrame& r)
{
    CanLogFrame f = FromFixedRecord(r, true);
    std::memcpy(f.data, r.data, f.length);
    return f;
}

CanLogFrame FromRecord(const ORDACANUniFrame& r)
{
    CanLogFrame f;
    f.timestamp = r.GetTimestamp();
    // TX is tested before RX, so a record with both flags set reads back as Transmitted.
    if (r.HasFlag<ORDACANUniFrame::Flag_TX>() && r.GetFlag<ORDACANUniFrame::Flag_TX>())
        f.direction = CanDirection::Transmitted;
    else if (r.HasFlag<ORDACANUniFrame::Flag_RX>() && r.GetFlag<ORDACANUniFrame::Flag_RX>())
        f.direction = CanDirection::Received;
    if (r.GetFrameType() == ORDACANUniFrame::Type_Error) {
        // The record says only that an error frame was on the bus: what the
        // Linux CAN error classes call a bus error. Written as a data frame
        // it read back as one, with identifier 0.
        f.error = true;
        f.id = CanErrorBusError;
        return f;
    }
    f.extended = r.HasExtendedId();
    f.id = r.GetId();
    f.fd = r.IsFD();
    f.remote = (r.HasFlag<ORDACANUniFrame::Flag_Remote>() && r.GetFlag<ORDACANUniFrame::Flag_Remote>()) ||
               r.GetFrameType() == ORDACANUniFrame::Type_Remote;
    f.brs = f.fd && r.HasFlag<ORDACANUniFrame::Flag_BRS>() && r.GetFlag<ORDACANUniFrame::Flag_BRS>();
    f.esi = f.fd && r.HasFlag<UniFlagESI>() && r.GetFlag<UniFlagESI>();
    // The cap is 8 for classic and 64 for FD, which bounds the memcpy below to the record's data.
    f.length = static_cast<std::uint8_t>(std::min<std::uint32_t>(r.GetDataLength(), f.fd ? 64 : 8));
    if (!f.remote) std::memcpy(f.data, r.data, f.length);
    return f;
}

}

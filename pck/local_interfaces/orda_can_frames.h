/*
 * Defines three fixed-layout CAN sample records: a classic frame with up to 8 data bytes, an FD
 * frame with up to 64, and a unified frame that carries flags and packed metadata. The first two
 * share identifier, length and timestamp accessors through a CRTP base that casts itself to the
 * record. The unified frame packs version, length, channel and frame type into misc, and records
 * in hasFlags which flag bits were ever set. The static_asserts at the end pin every size and
 * offset at compile time.
 */
#pragma once
// CAN sample records. Other components of the engine read and write these
// layouts bit for bit, padding included: no virtual members, no
// constructors that would make them non-trivial.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "orda_type_codes.h"
#include "orda_types.h"

// Identifier, length and time accessors of the classic and the FD record,
// on the record's own arbitrationId, dataLength and ts. No data members, so
// the records keep their layouts.
template <class Frame>
struct ORDACANArbitrationFrame {
    static constexpr std::uint32_t AddressMask = 0x1FFFFFFF;
    static constexpr std::uint32_t StandardId = 0;
    // Bit 29 of arbitrationId marks an extended id and AddressMask strips it, e.g.
    // SetExtendedId(0x123) stores 0x20000123 and GetId returns 0x123.
    static constexpr std::uint32_t ExtendedId = 0x20000000;

    // The id is expected below 0x800; range checking is the caller's.
    void SetStandardId(std::uint32_t id) { Self().arbitrationId = id; }
    void SetExtendedId(std::uint32_t id) { Self().arbitrationId = id | ExtendedId; }
    std::uint32_t GetId() const { return Self().arbitrationId & AddressMask; }
    bool HasExtendedId() const { return (Self().arbitrationId & ExtendedId) != 0; }
    bool HasStandardId() const { return !HasExtendedId(); }
    // Only the low 8 bits are kept, in a signed byte, so a length above 127 reads back negative
    // (200 gives -56).
    void SetDataLength(std::intptr_t n) { Self().dataLength = static_cast<std::int8_t>(n & 0xFF); }
    std::int8_t GetDataLength() const { return Self().dataLength; }
    ORDATimestamp GetTimestamp() const { return Self().ts; }
    void SetTimestamp(ORDATimestamp t) { Self().ts = t; }

private:
    // Valid only because each record derives from ORDACANArbitrationFrame of itself.
    Frame& Self() { return static_cast<Frame&>(*this); }
    const Frame& Self() const { return static_cast<const Frame&>(*this); }
};

struct ORDACANFrame : ORDACANArbitrationFrame<ORDACANFrame> {
    static constexpr int MaxDataLength = 8;

    // The offsets checked below have data end at byte 14, with two padding bytes putting ts at 16.
    std::uint32_t arbitrationId;
    bool isRemote;
    std::int8_t dataLength;
    std::uint8_t data[8];
    ORDATimestamp ts;
};

struct ORDACANFDFrame : ORDACANArbitrationFrame<ORDACANFDFrame> {
    static constexpr int MaxDataLength = 64;

    std::uint32_t arbitrationId;
    std::int8_t dataLength;
    // The 64 data bytes from offset 5 end at 69, and padding places ts at 72.
    std::uint8_t data[64];
    ORDATimestamp ts;
};

// misc: byte 0 structure version, byte 1 data length, byte 2 channel id,
// byte 3 frame type (ORDACANUniFrame::Type).
struct ORDACANUniFrame {
    // Each value is a bit position in flags and hasFlags, passed to SetFlag, GetFlag and HasFlag.
    enum Flag : unsigned {
        Flag_FD = 0,
        Flag_RX = 1,
        Flag_TX = 2,
        Flag_ExtendedId = 3,
        Flag_Remote = 4,
        Flag_SRR = 5,
        Flag_EDL = 6,
        Flag_BRS = 7,
        Flag_CRC = 8,
        Flag_ChannelId = 9,
    };
    enum Type : unsigned { Type_Data = 0, Type_Remote = 1, Type_Error = 2, Type_Overload = 3 };
    static constexpr std::uint32_t StructVersion = 1;
    static constexpr int MaxDataLength = 64;

    std::uint32_t misc;
    std::uint32_t id;
    ORDATimestamp ts;
    std::uint8_t data[64];
    std::uint32_t flags;
    std::uint32_t hasFlags;
    std::uint32_t crc;
    std::uint32_t reserved;

    static constexpr std::uint32_t GetStandardIdMask() { return 0x7FF; }
    static constexpr std::uint32_t GetExtendedIdMask() { return 0x1FFFFFFF; }

    void Reset()
    {
        // misc holds only the version, so data length, channel id and frame type all read back 0
        // (Type_Data).
        misc = StructVersion;
        id = 0;
        ts = 0;
        for (auto& b : data) b = 0;
        flags = hasFlags = crc = reserved = 0;
    }

    template <unsigned F>
    void SetFlag(bool value)
    {
        static_assert(F < 32);
        if (value) flags |= (1u << F);
        else flags &= ~(1u << F);
        // hasFlags only gains bits here, so a flag set to false still counts as present.
        hasFlags |= (1u << F);
    }
    template <unsigned F>
    bool GetFlag() const
    {
        static_assert(F < 32);
        // Reads the bit whether or not it was ever set; HasFlag tells the two apart.
        return (flags >> F) & 1u;
    }
    template <unsigned F>
    bool HasFlag() const
    {
        static_assert(F < 32);
        return (hasFlags >> F) & 1u;
    }
    // Leaves flags as they are, but HasExtendedId, IsFD, HasCRC and HasChannelId all turn false
    // afterwards.
    void InvalidateAllFlags() { hasFlags = 0; }

    void SetStandardId(std::uint32_t value)
    {
        // Bits above the low 11 are dropped, e.g. 0x812 is stored as 0x012.
        id = value & GetStandardIdMask();
        SetFlag<Flag_ExtendedId>(false);
    }
    void SetExtendedId(std::uint32_t value)
    {
        id = value & GetExtendedIdMask();
        SetFlag<Flag_ExtendedId>(true);
    }
    bool HasExtendedId() const { return HasFlag<Flag_ExtendedId>() && GetFlag<Flag_ExtendedId>(); }
    bool HasStandardId() const { return !HasExtendedId(); }
    // The mask follows the flag, so SetExtendedId(0x12345) followed by InvalidateAllFlags makes
    // this return 0x345.
    std::uint32_t GetId() const { return HasExtendedId() ? id & GetExtendedIdMask() : id & GetStandardIdMask(); }

    bool IsFD() const { return HasFlag<Flag_FD>() && GetFlag<Flag_FD>(); }
    void SetFD(bool value) { SetFlag<Flag_FD>(value); }

    std::uint32_t GetDataLength() const { return (misc >> 8) & 0xFFu; }
    void SetDataLength(std::intptr_t n)
    {
        // Writes byte 1 of misc, e.g. a length of 64 set after Reset makes misc 0x4001.
        misc = (misc & ~0x0000FF00u) | ((static_cast<std::uint32_t>(n) & 0xFFu) << 8);
    }

    ORDATimestamp GetTimestamp() const { return ts; }
    void SetTimestamp(ORDATimestamp t) { ts = t; }

    std::uint32_t GetStructVersion() const { return misc & 0xFFu; }
    void SetStructVarsion(std::uint32_t v) { misc = (misc & ~0xFFu) | (v & 0xFFu); }

    bool HasChannelId() const { return HasFlag<Flag_ChannelId>(); }
    // Returns byte 2 even when HasChannelId is false, e.g. 0 after Reset.
    std::uint32_t GetChannelId() const { return (misc >> 16) & 0xFFu; }
    void SetChannelId(std::uint32_t channel)
    {
        misc = (misc & ~0x00FF0000u) | ((channel & 0xFFu) << 16);
        SetFlag<Flag_ChannelId>(true);
    }

    Type GetFrameType() const { return static_cast<Type>((misc >> 24) & 0xFFu); }
    void SetFrameType(Type type) { misc = (misc & ~0xFF000000u) | ((static_cast<std::uint32_t>(type) & 0xFFu) << 24); }

    bool HasCRC() const { return HasFlag<Flag_CRC>() && GetFlag<Flag_CRC>(); }
    std::uint32_t GetCRC() const { return crc; }
    void SetCRC(std::uint32_t value)
    {
        crc = value;
        SetFlag<Flag_CRC>(true);
    }

    // ISO 11898-1 coding; out-of-range values give 0xFF / 0xFF.
    static std::uint8_t DLCToDataLength(std::uint8_t dlc)
    {
        static constexpr std::uint8_t lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
        // E.g. dlc 9 gives 12 and dlc 15 gives 64.
        return dlc < 16 ? lengths[dlc] : 0xFF;
    }
    static std::uint8_t DataLengthToDLC(std::uint8_t length)
    {
        // Exact match only: 12 gives 9, while 10 matches no entry and gives 0xFF.
        for (std::uint8_t dlc = 0; dlc < 16; ++dlc)
            if (DLCToDataLength(dlc) == length) return dlc;
        return 0xFF;
    }
};

static_assert(std::is_trivially_copyable_v<ORDACANFrame> && std::is_standard_layout_v<ORDACANFrame>);
static_assert(sizeof(ORDACANFrame) == 24);
static_assert(offsetof(ORDACANFrame, arbitrationId) == 0);
static_assert(offsetof(ORDACANFrame, isRemote) == 4);
static_assert(offsetof(ORDACANFrame, dataLength) == 5);
static_assert(offsetof(ORDACANFrame, data) == 6);
static_assert(offsetof(ORDACANFrame, ts) == 16);

static_assert(std::is_trivially_copyable_v<ORDACANFDFrame> && std::is_standard_layout_v<ORDACANFDFrame>);
static_assert(sizeof(ORDACANFDFrame) == 80);
static_assert(offsetof(ORDACANFDFrame, dataLength) == 4);
static_assert(offsetof(ORDACANFDFrame, data) == 5);
static_assert(offsetof(ORDACANFDFrame, ts) == 72);

static_assert(std::is_trivially_copyable_v<ORDACANUniFrame> && std::is_standard_layout_v<ORDACANUniFrame>);
// 96 bytes with no padding: misc and id (8), ts (8), data (64) and four 32-bit words (16).
static_assert(sizeof(ORDACANUniFrame) == 96);
static_assert(offsetof(ORDACANUniFrame, id) == 4);
static_assert(offsetof(ORDACANUniFrame, ts) == 8);
static_assert(offsetof(ORDACANUniFrame, data) == 16);
static_assert(offsetof(ORDACANUniFrame, flags) == 80);
static_assert(offsetof(ORDACANUniFrame, hasFlags) == 84);
static_assert(offsetof(ORDACANUniFrame, crc) == 88);
static_assert(offsetof(ORDACANUniFrame, reserved) == 92);

// Each record's type code is a single distinct bit.
static_assert(ORDA::CANFrame == 0x80 && ORDA::CANFDFrame == 0x80000 && ORDA::CANUniFrame == 0x1000000);

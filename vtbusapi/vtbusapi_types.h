// Records, enumerations and handles exchanged with the Veltrac Bus API.
// The layouts are a binary interface shared with the vendor libraries:
// little-endian, natural alignment, sizes pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

// Each entry point returns one of these 32-bit statuses: 0 is success, the positive values are the
// codes of VTECanErrorCode or VTEEthErrorCode, and VTBUSAPI_STATUS_SPECIFIC_ERROR (-1) means the
// detail must be read from the handle.
typedef int32_t VTTCanError;
typedef int32_t VTTEthError;
// Handles are signed so that -1 can serve as the "no handle" value, VTCAN_INVALID_HANDLE and
// VTETH_INVALID_HANDLE.
typedef int32_t VTTCanHandle;
typedef int32_t VTTEthHandle;

// Declares the entry points of a list LIST(X), X(name, parameters), each
// returning a status (VTTCanError or VTTEthError): the functions the library
// defines, their pointer types PFN_name, NAMES, their names in lookup
// order, and COUNT.
#ifdef VTBUSAPI_BUILD_LIBRARY
#define VTBUSAPI_EXPORT __attribute__((visibility("default")))
#else
#define VTBUSAPI_EXPORT
#endif
// The params argument carries its own parentheses: X(Foo, (VTTCanHandle h)) becomes "int32_t Foo
// (VTTCanHandle h);". The extern "C" block in VTBUSAPI_DECLARE_ENTRY_POINTS keeps the names
// unmangled, so the strings in NAMES match the exported symbols.
#define VTBUSAPI_FUNCTION(name, params) VTBUSAPI_EXPORT int32_t name params;
// decltype(&::name) reads the type from the declaration VTBUSAPI_FUNCTION made just before. The
// global qualifier means the list must be expanded at global namespace scope.
#define VTBUSAPI_POINTER_TYPE(name, params) typedef decltype(&::name) PFN_##name;
// Stringizes the name, and the trailing comma is legal inside the brace list. A list of three
// entries yields three strings, and COUNT is 3 pointer sizes divided by one.
#define VTBUSAPI_NAME(name, params) #name,
// The order is fixed. The declarations come first because the pointer typedefs depend on them.
// NAMES[i] belongs to the i-th list entry. The inline constexpr variables let the header be
// included in many translation units. A list needs at least one entry, since NAMES cannot be a
// zero-length array.
#define VTBUSAPI_DECLARE_ENTRY_POINTS(LIST, NAMES, COUNT)         \
    extern "C" {                                                  \
    LIST(VTBUSAPI_FUNCTION)                                       \
    }                                                             \
    LIST(VTBUSAPI_POINTER_TYPE)                                   \
    inline constexpr const char* NAMES[] = {LIST(VTBUSAPI_NAME)}; \
    inline constexpr std::size_t COUNT = sizeof(NAMES) / sizeof(NAMES[0]);

// Text out-parameters of the libraries are buffers of this size.
inline constexpr std::size_t VTBUSAPI_TEXT_BUFFER_SIZE = 2048;
inline constexpr VTTCanHandle VTCAN_INVALID_HANDLE = -1;
inline constexpr VTTEthHandle VTETH_INVALID_HANDLE = -1;

// Status -1: the detail is in the handle's last vendor-specific (CAN) or
// access-provider-specific (Ethernet) error.
inline constexpr int32_t VTBUSAPI_STATUS_SPECIFIC_ERROR = -1;

// Library status codes (the texts come from the error-text calls).
enum VTECanErrorCode : int32_t {
    // These numbers are part of the binary interface and must not be renumbered, because the
    // libraries return them as raw integers.
    VTCAN_ERR_OK = 0,
    VTCAN_ERR_GENERAL = 1,
    VTCAN_ERR_INVALID_HANDLE = 2,
    VTCAN_ERR_INVALID_PARAMETER = 3,
    VTCAN_ERR_CHANNEL_NOT_FOUND = 4,
    VTCAN_ERR_CHANNEL_ALREADY_REGISTERED = 5,
    VTCAN_ERR_CHANNEL_NOT_INITIALIZED = 6,
    VTCAN_ERR_CHANNEL_NOT_ACTIVATED = 7,
    VTCAN_ERR_BAUDRATE_NOT_POSSIBLE = 8,
    VTCAN_ERR_INVALID_BIT_TIMING = 9,
    VTCAN_ERR_BUFFER_TOO_SMALL = 10,
    VTCAN_ERR_NOT_A_REPLAY_CHANNEL = 11,
    VTCAN_ERR_NOT_SUPPORTED = 12,
    VTCAN_ERR_REPLAY_ALREADY_STARTED = 13,
    VTCAN_ERR_INVALID_REPLAY_RECORD = 14,
    VTCAN_ERR_CONFIGURATION = 15,
    VTCAN_ERR_INVALID_MESSAGE = 16,
    VTCAN_ERR_CHANNEL_ACTIVE = 17,
};

// Ethernet codes reuse the CAN numbers for the same meanings. 8 and 9, the baud rate and bit
// timing codes, have no Ethernet counterpart, so the list jumps from 7 to 10.
enum VTEEthErrorCode : int32_t {
    VTETH_ERR_OK = 0,
    VTETH_ERR_GENERAL = 1,
    VTETH_ERR_INVALID_HANDLE = 2,
    VTETH_ERR_INVALID_PARAMETER = 3,
    VTETH_ERR_INTERFACE_NOT_FOUND = 4,
    VTETH_ERR_INTERFACE_ALREADY_REGISTERED = 5,
    VTETH_ERR_INTERFACE_NOT_INITIALIZED = 6,
    VTETH_ERR_INTERFACE_NOT_ACTIVATED = 7,
    VTETH_ERR_BUFFER_TOO_SMALL = 10,
    VTETH_ERR_NOT_A_REPLAY_INTERFACE = 11,
    VTETH_ERR_NOT_SUPPORTED = 12,
    VTETH_ERR_REPLAY_ALREADY_STARTED = 13,
    VTETH_ERR_INVALID_REPLAY_RECORD = 14,
    VTETH_ERR_CONFIGURATION = 15,
    VTETH_ERR_INVALID_FRAME = 16,
    VTETH_ERR_INTERFACE_ACTIVE = 17,
};

// Vendor-specific code of a receive queue overflow; the answer is a flush.
inline constexpr int32_t VTCAN_VENDOR_ERROR_RX_QUEUE_OVERFLOW = 128;
// Both overflow codes are compared with the handle's specific error after a status of -1, not with
// the status itself.
inline constexpr int32_t VTETH_PROVIDER_ERROR_RX_QUEUE_OVERFLOW = 128;

// ---------------------------------------------------------------- CAN

enum VTECanChannelsSearchAttributeType : uint32_t {
    VTCAN_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS = 1,
};

// 0 is unknown, so a zero-filled VTSCanBusInfo reports no status.
enum VTECanBusStatus : uint32_t {
    VTCAN_BUS_STATUS_UNKNOWN = 0,
    VTCAN_BUS_STATUS_ACTIVE = 1,
    VTCAN_BUS_STATUS_PASSIVE = 2,
    VTCAN_BUS_STATUS_WARNING = 3,
    VTCAN_BUS_STATUS_BUS_OFF = 4,
};

// No enumerator is 0, so a zero-filled VTSCanMessage carries no valid message type.
enum VTECanMessageType : uint32_t {
    VTCAN_MESSAGE_TYPE_DATA = 1,
    VTCAN_MESSAGE_TYPE_REMOTE = 2,
    VTCAN_MESSAGE_TYPE_ERROR = 3,
    VTCAN_MESSAGE_TYPE_BUS_INFO = 4,
    VTCAN_MESSAGE_TYPE_BUS_STATISTICS = 5,
};

// STD_XTD (3) is the bit-or of STD (1) and XTD (2).
enum VTECanIdentifierType : uint32_t {
    VTCAN_IDENTIFIER_TYPE_STD = 1,
    VTCAN_IDENTIFIER_TYPE_XTD = 2,
    VTCAN_IDENTIFIER_TYPE_STD_XTD = 3,
};

// INVALID (255) lies outside the ordinary range 0..5. The Ethernet replay states use the same
// numbers.
enum VTECanReplayState : uint32_t {
    VTCAN_REPLAY_STATE_UNKNOWN = 0,
    VTCAN_REPLAY_STATE_SCHEDULED = 1,
    VTCAN_REPLAY_STATE_STARTED = 2,
    VTCAN_REPLAY_STATE_STOP = 3,
    VTCAN_REPLAY_STATE_END = 4,
    VTCAN_REPLAY_STATE_FLUSH = 5,
    VTCAN_REPLAY_STATE_INVALID = 255,
};

enum VTECanReplayStartOptions : uint32_t {
    VTCAN_REPLAY_OPTION_NONE = 0,
    VTCAN_REPLAY_OPTION_FORCE_APPLY = 1,
    VTCAN_REPLAY_OPTION_APPLY_OFFSET_ONLY = 2,
};

// A bit of ulChannelCapabilities, tested with a bitwise and.
inline constexpr uint32_t VTCAN_CHANNEL_CAPABILITY_HIGH_SPEED_REPLAY = 0x100;

// ulFlags of transmitted messages and replay records.
inline constexpr uint32_t VTCAN_MSG_FLAG_FD = 0x1;
// The receive flags at 0x100 and 0x200 are these bits shifted left by 8, so code must test RX_FD
// and RX_BRS on received messages, not FD and BRS.
inline constexpr uint32_t VTCAN_MSG_FLAG_BRS = 0x2;
// ulFlags of received messages.
inline constexpr uint32_t VTCAN_MSG_FLAG_RX_FD = 0x100;
inline constexpr uint32_t VTCAN_MSG_FLAG_RX_BRS = 0x200;

// Four 256-byte strings fill bytes 0..1023, and the capabilities word at 1024 brings the size to
// 1028.
struct VTSCanChannelInfo {
    char szVendorName[256];
    char szInterfaceName[256];
    char szInterfaceSerialNumber[256];
    char szChannelIdentifier[256];
    uint32_t ulChannelCapabilities;
};

// The 4-byte type plus 256 characters gives 260, already a multiple of 4, so there is no padding.
struct VTSCanChannelsSearchAttribute {
    VTECanChannelsSearchAttributeType tSearchAttributeType;
    char szSearchAttribute[256];
};

struct VTSCanBitTimingParameters {
    uint32_t ulSJW;
    uint32_t ulBRP;
    uint32_t ulSAM;
    uint32_t ulTSEG1;
    uint32_t ulTSEG2;
};

// 4 + 2 + 2 + 1 = 9 bytes, padded to 12 by the 4-byte alignment of tBusStatus.
struct VTSCanBusInfo {
    VTECanBusStatus tBusStatus;
    uint16_t usRxErrorCounter;
    uint16_t usTxErrorCounter;
    uint8_t ucBusLoad;
};

// tMessageType is followed by 4 padding bytes so that ui64Timestamp sits at 8. ucData spans
// 30..93, and 2 padding bytes align tBusInfo to 96. 96 + 12 = 108 is then padded to 112 by the
// 8-byte alignment.
struct VTSCanMessage {
    VTECanMessageType tMessageType;
    uint64_t ui64Timestamp;
    uint32_t ulCanIdentifier;
    VTECanIdentifierType tCanIdentifierType;
    uint32_t ulFlags;
    uint16_t usDLC;
    uint8_t ucData[64];
    VTSCanBusInfo tBusInfo;
};

// Common head of CAN and Ethernet replay records. reserved2 holds the
// record length minus 8, reserved3 the record kind (0xF000 = end of stream).
struct VTSCanReplayHeader {
    // By the rule above, a 64-byte record would carry reserved2 = 56.
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t reserved3;
    uint32_t ulSize;
    uint64_t ui64Timestamp;
    uint64_t reserved4;
};

// Five 4-byte fields and two 2-byte fields give 24 bytes, with no padding.
struct VTSCanReplayMsgHeader {
    VTECanMessageType tMessageType;
    uint32_t ulCustomVal;
    uint32_t ulCanId;
    VTECanIdentifierType tMsgFormat;
    uint32_t ulFlags;
    uint16_t usDLC;
    uint16_t reserved;
};

// The 32-byte header plus the 24-byte message header put the data at byte 56. A 64-byte payload
// therefore runs from 56 to 120: 8 bytes inside the struct and 56 past its 64-byte size.
struct VTSCanReplayData {
    VTSCanReplayHeader tHeader;
    VTSCanReplayMsgHeader tMsgHeader;
    uint64_t ui64StartOfMsgData;  // first 8 data bytes; the data continues past the record
};

// The two 32-bit words place the first 64-bit counter at 8. The counters run to 48, and
// Reserved[6] ends the record at 72. Only fields whose bit is set in ulValidInfoFlags carry
// values.
struct VTSCanReplayStatusInfo {
    uint32_t ulValidInfoFlags;
    VTECanReplayState tReplayState;
    uint64_t ui64Timestamp;
    uint64_t ui64SentFrames;
    uint64_t ui64ErrorData;
    uint64_t ui64SendFailed;
    uint64_t ui64Dropped;
    uint32_t Reserved[6];
};

// Values of reserved3 in a replay header.
inline constexpr uint32_t VTBUSAPI_REPLAY_RECORD_KIND_FRAME = 0x0001;
inline constexpr uint32_t VTBUSAPI_REPLAY_RECORD_KIND_END_OF_STREAM = 0xF000;

// ulValidInfoFlags bits of the replay status records.
inline constexpr uint32_t VTBUSAPI_REPLAY_INFO_STATE = 0x01;
// ALL (0x3F) is the or of the six bits 0x01..0x20 and does not include TIMING (0x40).
inline constexpr uint32_t VTBUSAPI_REPLAY_INFO_TIMESTAMP = 0x02;
inline constexpr uint32_t VTBUSAPI_REPLAY_INFO_SENT_FRAMES = 0x04;
inline constexpr uint32_t VTBUSAPI_REPLAY_INFO_ERROR_DATA = 0x08;
inline constexpr uint32_t VTBUSAPI_REPLAY_INFO_SEND_FAILED = 0x10;
inline constexpr uint32_t VTBUSAPI_REPLAY_INFO_DROPPED = 0x20;
inline constexpr uint32_t VTBUSAPI_REPLAY_INFO_ALL = 0x3F;
// Set by a library that keeps the replay's timing: Reserved[0] counts the
// frames that went on the bus more than 1 ms after their due time,
// Reserved[2] is the largest lateness in microseconds (both saturating).
inline constexpr uint32_t VTBUSAPI_REPLAY_INFO_TIMING = 0x40;

// ----------------------------------------------------------- Ethernet

enum VTEEthInterfacesSearchAttributeType : uint32_t {
    VTETH_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS = 1,
};

// No enumerator is 0.
enum VTEEthFrameType : uint32_t {
    VTETH_FRAME_TYPE_ETHERNET_FRAME = 1,  // ends with the 4-byte frame check sequence
    VTETH_FRAME_TYPE_LOOPBACK_FRAME = 2,
    // The same frame as type 1 without its 4-byte check sequence, so ulRawDataLength is 4 smaller.
    VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS = 3,
};

enum VTEEthReplayState : uint32_t {
    VTETH_REPLAY_STATE_UNKNOWN = 0,
    VTETH_REPLAY_STATE_SCHEDULED = 1,
    VTETH_REPLAY_STATE_STARTED = 2,
    VTETH_REPLAY_STATE_STOP = 3,
    VTETH_REPLAY_STATE_END = 4,
    VTETH_REPLAY_STATE_FLUSH = 5,
    VTETH_REPLAY_STATE_INVALID = 255,
};

enum VTEEthReplayStartOptions : uint32_t {
    VTETH_REPLAY_OPTION_NONE = 0,
    VTETH_REPLAY_OPTION_FORCE_APPLY = 1,
    VTETH_REPLAY_OPTION_APPLY_OFFSET_ONLY = 2,
};

// A bit of ulInterfaceCapabilities, tested with a bitwise and.
inline constexpr uint32_t VTETH_INTERFACE_CAPABILITY_HIGH_SPEED = 0x100;

// ulFlags of received raw frames: the receive status of the frame.
inline constexpr uint32_t VTETH_RX_FLAG_PHYSICAL_LAYER_ERROR = 0x1000;
// These status bits start at 0x1000, above the low flag bits, and can occur together in one
// ulFlags.
inline constexpr uint32_t VTETH_RX_FLAG_INVALID_LENGTH = 0x2000;
inline constexpr uint32_t VTETH_RX_FLAG_INVALID_FCS = 0x4000;
inline constexpr uint32_t VTETH_RX_FLAG_BUFFER_OVERFLOW = 0x8000;  // frames were lost before this one
inline constexpr uint32_t VTETH_RX_FLAG_READ_TOO_SLOW = 0x10000;   // the receive queue is filling up

// The MAC address occupies bytes 1024..1029. Two padding bytes align ulInterfaceCapabilities to
// 1032, which gives a size of 1036.
struct VTSEthInterfaceInfo {
    char szAccessProviderName[256];
    char szInterfaceName[256];
    char szInterfaceSerialNumber[256];
    char szInterfaceIdentifier[256];
    uint8_t ucInterfaceMacAddress[6];
    uint32_t ulInterfaceCapabilities;
};

struct VTSEthInterfacesSearchAttribute {
    VTEEthInterfacesSearchAttributeType tSearchAttributeType;
    char szSearchAttribute[256];
};

// In frame buffers the frame bytes follow the header directly and the next
// frame starts right after them.
struct VTSEthRawFrameHeader {
    // 32 bytes with no padding. With no alignment between frames, a 60-byte frame puts the next
    // header 92 bytes on, so later headers may be misaligned. Copy them out, for example with
    // memcpy, before reading the 64-bit fields.
    VTEEthFrameType tFrameType;
    uint32_t ulFlags;
    uint64_t ui64Timestamp;
    uint64_t ui64ControllerTimestamp;
    uint32_t ulRawDataLength;
    uint32_t reserved;
};

// sizeof is 40 because of trailing padding after the one-byte array. Buffer sizes must therefore
// be computed as the 32-byte data offset plus ulRawDataLength, not from sizeof.
struct VTSEthRawFrame {
    VTSEthRawFrameHeader tHeader;
    uint8_t aucRawData[1];  // ulRawDataLength bytes
};

// Ethernet replay records share the CAN record header, including the reserved2 and reserved3
// rules.
typedef VTSCanReplayHeader VTSEthReplayHeader;

struct VTSEthReplayFrameHeader {
    VTEEthFrameType tFrameType;
    uint32_t ulRawDataLength;
    uint32_t ulFlags;
    uint32_t reserved;
};

// 32 + 16 puts the frame at byte 48, which is VTETH_REPLAY_FRAME_OFFSET. A 60-byte frame ends at
// byte 108, past the struct's 56 bytes.
struct VTSEthReplayData {
    VTSEthReplayHeader tHeader;
    VTSEthReplayFrameHeader tMsgHeader;
    uint64_t ui64StartOfFrameData;  // first 8 frame bytes; the frame continues past the record
};

// The same layout as VTSCanReplayStatusInfo, 72 bytes, read by the same ulValidInfoFlags bits.
struct VTSEthReplayStatusInfo {
    uint32_t ulValidInfoFlags;
    VTEEthReplayState tReplayState;
    uint64_t ui64Timestamp;
    uint64_t ui64SentFrames;
    uint64_t ui64ErrorData;
    uint64_t ui64SendFailed;
    uint64_t ui64Dropped;
    uint32_t Reserved[6];
};

// Byte offset of the frame in an Ethernet replay record.
inline constexpr std::size_t VTETH_REPLAY_FRAME_OFFSET = 48;

// ------------------------------------------------------------ layouts

static_assert(sizeof(VTSCanChannelInfo) == 1028);
// Any change to a field type or order that moves a member breaks the build here instead of
// corrupting data exchanged with the libraries.
static_assert(offsetof(VTSCanChannelInfo, szInterfaceName) == 256);
static_assert(offsetof(VTSCanChannelInfo, szInterfaceSerialNumber) == 512);
static_assert(offsetof(VTSCanChannelInfo, szChannelIdentifier) == 768);
static_assert(offsetof(VTSCanChannelInfo, ulChannelCapabilities) == 1024);
static_assert(sizeof(VTSCanChannelsSearchAttribute) == 260);
static_assert(offsetof(VTSCanChannelsSearchAttribute, szSearchAttribute) == 4);
static_assert(sizeof(VTSCanBitTimingParameters) == 20);
static_assert(offsetof(VTSCanBitTimingParameters, ulBRP) == 4);
static_assert(offsetof(VTSCanBitTimingParameters, ulSAM) == 8);
static_assert(offsetof(VTSCanBitTimingParameters, ulTSEG1) == 12);
static_assert(offsetof(VTSCanBitTimingParameters, ulTSEG2) == 16);
static_assert(sizeof(VTSCanBusInfo) == 12);
static_assert(offsetof(VTSCanBusInfo, usRxErrorCounter) == 4);
static_assert(offsetof(VTSCanBusInfo, usTxErrorCounter) == 6);
static_assert(offsetof(VTSCanBusInfo, ucBusLoad) == 8);
static_assert(sizeof(VTSCanMessage) == 112);
static_assert(offsetof(VTSCanMessage, ui64Timestamp) == 8);
static_assert(offsetof(VTSCanMessage, ulCanIdentifier) == 16);
static_assert(offsetof(VTSCanMessage, tCanIdentifierType) == 20);
static_assert(offsetof(VTSCanMessage, ulFlags) == 24);
static_assert(offsetof(VTSCanMessage, usDLC) == 28);
// ucData follows usDLC directly at 30, because byte arrays need no alignment.
static_assert(offsetof(VTSCanMessage, ucData) == 30);
static_assert(offsetof(VTSCanMessage, tBusInfo) == 96);
static_assert(sizeof(VTSCanReplayHeader) == 32);
static_assert(offsetof(VTSCanReplayHeader, reserved2) == 4);
static_assert(offsetof(VTSCanReplayHeader, reserved3) == 8);
static_assert(offsetof(VTSCanReplayHeader, ulSize) == 12);
static_assert(offsetof(VTSCanReplayHeader, ui64Timestamp) == 16);
static_assert(offsetof(VTSCanReplayHeader, reserved4) == 24);
static_assert(sizeof(VTSCanReplayMsgHeader) == 24);
static_assert(offsetof(VTSCanReplayMsgHeader, ulCustomVal) == 4);
static_assert(offsetof(VTSCanReplayMsgHeader, ulCanId) == 8);
static_assert(offsetof(VTSCanReplayMsgHeader, tMsgFormat) == 12);
static_assert(offsetof(VTSCanReplayMsgHeader, ulFlags) == 16);
static_assert(offsetof(VTSCanReplayMsgHeader, usDLC) == 20);
static_assert(offsetof(VTSCanReplayMsgHeader, reserved) == 22);
static_assert(sizeof(VTSCanReplayData) == 64);
static_assert(offsetof(VTSCanReplayData, tMsgHeader) == 32);
static_assert(offsetof(VTSCanReplayData, ui64StartOfMsgData) == 56);
static_assert(sizeof(VTSCanReplayStatusInfo) == 72);
static_assert(offsetof(VTSCanReplayStatusInfo, tReplayState) == 4);
static_assert(offsetof(VTSCanReplayStatusInfo, ui64Timestamp) == 8);
static_assert(offsetof(VTSCanReplayStatusInfo, ui64SentFrames) == 16);
static_assert(offsetof(VTSCanReplayStatusInfo, ui64ErrorData) == 24);
static_assert(offsetof(VTSCanReplayStatusInfo, ui64SendFailed) == 32);
static_assert(offsetof(VTSCanReplayStatusInfo, ui64Dropped) == 40);
static_assert(offsetof(VTSCanReplayStatusInfo, Reserved) == 48);

static_assert(sizeof(VTSEthInterfaceInfo) == 1036);
static_assert(offsetof(VTSEthInterfaceInfo, szInterfaceName) == 256);
static_assert(offsetof(VTSEthInterfaceInfo, szInterfaceSerialNumber) == 512);
static_assert(offsetof(VTSEthInterfaceInfo, szInterfaceIdentifier) == 768);
static_assert(offsetof(VTSEthInterfaceInfo, ucInterfaceMacAddress) == 1024);
static_assert(offsetof(VTSEthInterfaceInfo, ulInterfaceCapabilities) == 1032);
static_assert(sizeof(VTSEthInterfacesSearchAttribute) == 260);
static_assert(sizeof(VTSEthRawFrameHeader) == 32);
static_assert(offsetof(VTSEthRawFrameHeader, ulFlags) == 4);
static_assert(offsetof(VTSEthRawFrameHeader, ui64Timestamp) == 8);
static_assert(offsetof(VTSEthRawFrameHeader, ui64ControllerTimestamp) == 16);
static_assert(offsetof(VTSEthRawFrameHeader, ulRawDataLength) == 24);
static_assert(offsetof(VTSEthRawFrameHeader, reserved) == 28);
// The data offset of 32 equals sizeof(VTSEthRawFrameHeader), which is what lets the frame bytes
// follow the header directly.
static_assert(offsetof(VTSEthRawFrame, aucRawData) == 32);
static_assert(sizeof(VTSEthReplayFrameHeader) == 16);
static_assert(offsetof(VTSEthReplayFrameHeader, ulRawDataLength) == 4);
static_assert(offsetof(VTSEthReplayFrameHeader, ulFlags) == 8);
static_assert(sizeof(VTSEthReplayData) == 56);
static_assert(offsetof(VTSEthReplayData, tMsgHeader) == 32);
static_assert(offsetof(VTSEthReplayData, tMsgHeader.ulRawDataLength) == 36);
static_assert(offsetof(VTSEthReplayData, tMsgHeader.ulFlags) == 40);
// Ties the named frame offset to the struct layout, so the two cannot drift apart.
static_assert(offsetof(VTSEthReplayData, ui64StartOfFrameData) == VTETH_REPLAY_FRAME_OFFSET);
static_assert(sizeof(VTSEthReplayStatusInfo) == 72);
static_assert(offsetof(VTSEthReplayStatusInfo, ui64Dropped) == 40);

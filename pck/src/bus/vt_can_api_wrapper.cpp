/*
 * Wraps a dynamically bound CAN library (the vtCanApi function table) for one configured channel.
 * The constructor lists the channels reachable at the configured IP address, Initialize registers,
 * configures and activates the matching channel, and Close or the destructor deactivate and
 * unregister it. Received messages are read in batches into a fixed buffer and converted into
 * classic, FD or universal frame records, with hardware ticks converted to microseconds. Outgoing
 * frames are either sent at once as VTSCanMessage arrays or appended under m_mutex as replay
 * records to a byte buffer that Transmit streams to the library, while a ring of record sizes and
 * atomic counters track what the library has taken. Reading and sending need a successful
 * Initialize first; before that those calls throw or do nothing.
 */
#include "bus/vt_can_api_wrapper.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "bus/vt_bus_libraries.h"
#include "bus/vt_bus_report.h"
#include "bus/vt_bus_wrapper_common.h"
#include "orda_streamed_string.h"

using VtBusCommon::FieldText;
using VtBusCommon::Join;
using VtBusCommon::Result;

namespace {
const char* const NotInstalledText = VtBusCommon::NotInstalledText;
const char* const NoMatchingChannelText = "No CAN channel matches the configured channel identifier!";
const char* const OwnerDyingText = "The component is shutting down; the replay buffer was not filled.";
const char* const NotInitializedText = "CAN Handle is not initialized";

// Byte offset of the payload inside a replay record; AppendReplayRecord subtracts it from the
// record size the library reports to get the room left for data.
constexpr std::size_t RecordDataOffset = offsetof(VTSCanReplayData, ui64StartOfMsgData);

// The table is either fully bound or fully null.
bool Bound() { return vtCanApi.VTCAN_GetErrorText != nullptr; }

// The one error returned whenever the table is unbound or loading the library fails; it always
// names LoadCanLibrary as the function.
VtBusError NotInstalled()
{
    return VtBusError(VtBusError::LibraryNotLoaded, "LoadCanLibrary", VtBusErrorSeverity::Error, NotInstalledText);
}

// Every channel search passes exactly one attribute, this IPv4 address, so only channels behind
// that address are counted or listed.
VTSCanChannelsSearchAttribute IpAttribute(const char* ip)
{
    return VtBusCommon::IpAttribute<VTSCanChannelsSearchAttribute>(ip, VTCAN_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS);
}

// Keeps a copy length inside [0, capacity]: a length of 70 against a capacity of 64 gives 64, and
// -1 gives 0, so memcpy never gets a negative or oversized count.
int ClampLength(int length, int capacity) { return std::clamp(length, 0, capacity); }

// The lengths above 8 bytes that CAN FD frames have.
bool DataLengthOfFd(int length)
{
    return length == 12 || length == 16 || length == 20 || length == 24 || length == 32 || length == 48 || length == 64;
}

// Events the library may still signal because unregistering failed; kept
// alive (and reachable) for the life of the process.
std::vector<std::unique_ptr<EventHandle>>& AbandonedEvents()
{
    // A function-local static: built on first use, destroyed only at process exit, and it owns
    // every event that ReleaseReceiveEvent hands over.
    static std::vector<std::unique_ptr<EventHandle>> events;
    return events;
}

// The library's flags for a record: an FD record always switches the bit
// rate, a universal one says what it does.
std::uint32_t TransmitFlags(const ORDACANFrame&) { return 0; }
std::uint32_t TransmitFlags(const ORDACANFDFrame&) { return VTCAN_MSG_FLAG_FD | VTCAN_MSG_FLAG_BRS; }
// The FD bit follows IsFD and the BRS bit follows the frame's BRS flag; each is set on its own.
std::uint32_t TransmitFlags(const ORDACANUniFrame& frame)
{
    return (frame.IsFD() ? VTCAN_MSG_FLAG_FD : 0u) |
           (frame.template GetFlag<ORDACANUniFrame::Flag_BRS>() ? VTCAN_MSG_FLAG_BRS : 0u);
}

VTECanIdentifierType IdentifierType(bool extended)
{
    return extended ? VTCAN_IDENTIFIER_TYPE_XTD : VTCAN_IDENTIFIER_TYPE_STD;
}

// A remote request travels as such: a record that says so is not sent as a
// data frame.
bool IsRemote(const ORDACANFrame& frame) { return frame.isRemote; }
bool IsRemote(const ORDACANFDFrame&) { return false; }
// Remote when the Remote flag is both present and set, or when the frame type itself is
// Type_Remote; either source is enough.
bool IsRemote(const ORDACANUniFrame& frame)
{
    return (frame.template HasFlag<ORDACANUniFrame::Flag_Remote>() &&
            frame.template GetFlag<ORDACANUniFrame::Flag_Remote>()) ||
           frame.GetFrameType() == ORDACANUniFrame::Type_Remote;
}

VTECanMessageType MessageType(bool remote) { return remote ? VTCAN_MESSAGE_TYPE_REMOTE : VTCAN_MESSAGE_TYPE_DATA; }

// Shared by the three CopyFrame overloads. dst is reset first so no data, flags or timestamp of an
// earlier message survive. An 8-byte classic frame gets DLC 8 and 8 copied bytes; a 12-byte FD
// frame gets DLC 9 and up to 12 bytes, bounded by both data arrays. A length with no DLC yields
// 0xFFFF after an error report.
template <class Frame>
void FillTransmitted(VTSCanMessage& dst, const Frame& src)
{
    const int length = static_cast<int>(src.GetDataLength());
    dst = VTSCanMessage{};
    dst.tMessageType = MessageType(IsRemote(src));
    dst.ui64Timestamp = 0;
    dst.usDLC = VtCanApiWrapper::DataLengthToFrameDlc(static_cast<std::int8_t>(length));
    // A remote request carries its length, not data.
    const int n = IsRemote(src) ? 0 : ClampLength(length, std::min<int>(sizeof src.data, sizeof dst.ucData));
    std::memcpy(dst.ucData, src.data, static_cast<std::size_t>(n));
    dst.ulCanIdentifier = src.GetId();
    dst.tCanIdentifierType = IdentifierType(src.HasExtendedId());
    dst.ulFlags = TransmitFlags(src);
}
}

// Tears down the library-side event state first, then frees the EventHandle that
// ConfigureReceiveMode allocated with new.
void VtCanApiWrapper::EventDeleter::operator()(EventHandle* event) const
{
    VTEventHandleDestroy(event);
    delete event;
}

// ---------------------------------------------------------------- life

template <class Frame>
ORDATimestamp VtCanApiWrapper::FillReceived(Frame& dst, const VTSCanMessage& src, ORDATimestamp tsOffset) const
{
    // Shared by the CopyFrameMon overloads: the identifier kind follows the message's identifier
    // type, and the return value is the timestamp as dst stores it.
    if (src.tCanIdentifierType == VTCAN_IDENTIFIER_TYPE_XTD) dst.SetExtendedId(src.ulCanIdentifier);
    else dst.SetStandardId(src.ulCanIdentifier);
    // The hardware ticks are converted with this channel's resolution and shifted by the caller's
    // offset.
    dst.SetTimestamp(tsOffset + static_cast<ORDATimestamp>(TicksToMicroseconds(src.ui64Timestamp)));
    // ReceivedDataLength already gives 0 for error messages and at most 8 for non-FD ones; the min
    // keeps a long FD length inside whatever dst.data holds.
    const int length = std::min<int>(ReceivedDataLength(src), sizeof dst.data);
    dst.SetDataLength(length);
    // A remote request and an error frame carry no data, whatever the buffer holds.
    if (src.tMessageType == VTCAN_MESSAGE_TYPE_DATA)
        std::memcpy(dst.data, src.ucData, static_cast<std::size_t>(std::min<int>(length, sizeof src.ucData)));
    return dst.GetTimestamp();
}

// Converts a signed microsecond value, such as a frame timestamp or a log offset, into ticks of
// this channel's clock.
std::uint64_t VtCanApiWrapper::SignedToTicks(std::int64_t microseconds) const
{
    return VtBusCommon::TimeBase(GetTimeResolution()).SignedToTicks(microseconds);
}

VtCanApiWrapper::VtCanApiWrapper(const VtCanApiWrapperSettings& settings)
    : m_settings(settings), m_canMsgBuffer(new VTSCanMessage[MessageBufferSize]())
{
    // Acquire must be paired with Release; a throwing constructor never runs the destructor, so
    // the catch below releases before rethrowing.
    vtCanBinding.Acquire();
    try {
        // When the table is unbound the count is 0 and no listing is requested.
        const std::uint32_t count = RetrieveChannelCount(m_settings.GetIp().c_str());
        if (count != 0) RetrieveAvailableChannelsPtr(count, m_settings.GetIp().c_str());
    } catch (...) {
        vtCanBinding.Release();
        throw;
    }
    // With no channel found, no replay buffer or log file is made; Initialize then fails in
    // RegisterCanChannel with NoMatchingCanChannel, if the library loads.
    if (m_canChannelCount == 0) return;
    // Only replay channels get the byte buffer and the size ring: InsertMessageHeader throws
    // without m_txBuffer, and RecordAppended and BytesAccepted do nothing without m_recordSizes.
    if (m_settings.GetIsReplayChannel()) {
        m_txBuffer.reset(new std::uint8_t[VtBufferSize]());
        m_recordSizes = std::make_unique<std::array<std::uint32_t, MaxRecords>>();
    }
    m_logFilename = m_settings.GetLogFilename();
    // Opened for writing, truncating any old file; if fopen fails the pointer stays null and
    // LogMessages writes nothing.
    if (m_settings.GetLogCan()) m_ascFile = std::fopen(m_logFilename.c_str(), "w");
}

VtCanApiWrapper::~VtCanApiWrapper()
{
    // Close runs first because it decides m_libraryLetGo, which the next line needs.
    if (!m_closed) Close();
    // If the library may still signal the receive event, the event is parked in AbandonedEvents
    // instead of being destroyed.
    ReleaseReceiveEvent(m_libraryLetGo);
    vtCanBinding.Release();
    if (m_ascFile) std::fclose(m_ascFile);
}

// m_closed is set before any library call, so a second Close returns no error even if the first
// one failed.
VtBusError VtCanApiWrapper::Close()
{
    if (m_closed) return VtBusError();
    m_closed = true;
    // Nothing was registered, or the library is gone: there is nothing to tell it.
    if (m_canChannelHandle == VTCAN_INVALID_HANDLE || !Bound()) return VtBusError();
    if (m_isInitialized) DeactivateChannel();
    // Copied first because a successful UnregisterCanInterface resets m_canChannelHandle.
    const VTTCanHandle handle = m_canChannelHandle;
    const VtBusError result = UnregisterCanInterface();
    // The library no longer knows the handle (a removed device): nothing
    // is left to release.
    if (result.errorCode == VTCAN_ERR_INVALID_HANDLE) {
        m_canChannelHandle = VTCAN_INVALID_HANDLE;
        return VtBusError();
    }
    // An inaccessible channel also yields code 0 from UnregisterCanInterface, so it too counts as
    // let go.
    m_libraryLetGo = result.errorCode == 0;
    // The handle is kept so that UnregisterLeftover can try again later.
    if (result.Failed()) m_leftoverHandle = handle;
    return result;
}

// Retries unregistering a handle that Close could not release. A failing accessibility check
// counts as nothing left to do, not as an error.
VtBusError VtCanApiWrapper::UnregisterLeftover(VTTCanHandle handle)
{
    if (handle == VTCAN_INVALID_HANDLE) return VtBusError();
    if (!Bound()) return NotInstalled();
    bool accessible = false;
    // Gone already (the library let it go after all): nothing to release.
    if (vtCanApi.VTCAN_IsChannelAccessible(handle, &accessible) != 0 || !accessible) return VtBusError();
    return Result(vtCanApi.VTCAN_UnregisterChannel(handle), "VTCAN_UnregisterChannel");
}

// With libraryLetGo the event is destroyed; otherwise ownership moves to AbandonedEvents so a late
// signal never reaches freed memory.
void VtCanApiWrapper::ReleaseReceiveEvent(bool libraryLetGo)
{
    if (!m_receiveEvent) return;
    if (libraryLetGo) {
        m_receiveEvent.reset();
        return;
    }
    EventHandle* event = m_receiveEvent.release();
    AbandonedEvents().emplace_back(event);
}

// ---------------------------------------------------------- class-wide

std::string VtCanApiWrapper::StringFormat(const char* format, ...)
{
    // printf-style formatting into a std::string; va_end follows va_start on the only path.
    va_list args;
    va_start(args, format);
    std::string text = VtBusCommon::VStringFormat(format, args);
    va_end(args);
    return text;
}

// Turns a nonzero library status into a runtime_error holding the function name and the library
// text; status 0 returns at once. For a vendor-specific error on a valid handle, the vendor code
// decides: the receive-queue overflow code is swallowed after flushing the queue, and any other
// code throws with the vendor text.
void VtCanApiWrapper::RetrieveErrMessage(const std::string& functionName, int code, int handle)
{
    if (code == 0) return;
    if (!Bound()) throw std::runtime_error(Join(functionName, NotInstalledText));
    char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
    vtCanApi.VTCAN_GetErrorText(code, text);
    // Forces termination in case the library filled the whole buffer.
    text[sizeof text - 1] = 0;
    if (code == VTBUSAPI_STATUS_SPECIFIC_ERROR && handle != VTCAN_INVALID_HANDLE) {
        std::int32_t vendorCode = 0;
        char vendorText[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
        vtCanApi.VTCAN_GetLastVendorSpecificError(handle, &vendorCode, vendorText);
        vendorText[sizeof vendorText - 1] = 0;
        if (vendorCode == RxQueueOverflowVendorCode) {
            vtCanApi.VTCAN_FlushReceiveQueue(handle);
            return;
        }
        throw std::runtime_error(Join(functionName, vendorText));
    }
    throw std::runtime_error(Join(functionName, text));
}

// The converter is built from the current resolution on each call, so it follows the value
// RegInitActivate stored.
std::uint64_t VtCanApiWrapper::TicksToMicroseconds(std::uint64_t ticks) const
{
    return VtBusCommon::TimeBase(GetTimeResolution()).TicksToMicroseconds(ticks);
}

std::uint64_t VtCanApiWrapper::MicrosecondsToTicks(std::uint64_t microseconds) const
{
    return VtBusCommon::TimeBase(GetTimeResolution()).MicrosecondsToTicks(microseconds);
}

// Returns 0 without asking when the table is unbound; a nonzero status throws through
// RetrieveErrMessage.
std::uint32_t VtCanApiWrapper::RetrieveChannelCount(const char* ip)
{
    if (!Bound()) return 0;
    const VTSCanChannelsSearchAttribute attribute = IpAttribute(ip);
    std::uint32_t count = 0;
    const int status = vtCanApi.VTCAN_GetAvailableChannelsCount(&count, 1, &attribute);
    RetrieveErrMessage("VTCAN_GetAvailableChannelsCount", status, VTCAN_INVALID_HANDLE);
    return count;
}

VtBusError VtCanApiWrapper::RetrieveAvailableChannelsVector(const char* ip, bool isSynchronized,
                                                            std::vector<VTSCanChannelInfo>* out)
{
    // Loads the library before searching, so this can be called before any channel was opened.
    if (LoadCanLibrary() != 0) return NotInstalled();
    const VTSCanChannelsSearchAttribute attribute = IpAttribute(ip);
    // ListEndpoints gets the count, lets the first lambda fill the infos, and applies the second
    // lambda as it decides from isSynchronized.
    return VtBusCommon::ListEndpoints(
        RetrieveChannelCount(ip), isSynchronized, out,
        [&](std::uint32_t* filled, VTSCanChannelInfo* infos) {
            return vtCanApi.VTCAN_GetAvailableChannels(filled, infos, 1, &attribute);
        },
        "VTCAN_GetAvailableChannels",
        // Replay needs the maker's own hardware clock.
        [](const VTSCanChannelInfo& info) {
            // True for any channel whose vendor name differs from the checked one, or whose
            // interface is named Virtual.
            return FieldText(info.szVendorName) != "Veltrac" || FieldText(info.szInterfaceName) == "Virtual";
        });
}

void VtCanApiWrapper::RetrieveAvailableChannelsPtr(std::uint32_t count, const char* ip)
{
    // The count is stored and the array value-initialized before the call, so entries the library
    // leaves unfilled stay zeroed.
    m_canChannelInfo.reset(new VTSCanChannelInfo[count]());
    m_canChannelCount = count;
    const VTSCanChannelsSearchAttribute attribute = IpAttribute(ip);
    std::uint32_t filled = count;
    const int status = vtCanApi.VTCAN_GetAvailableChannels(&filled, m_canChannelInfo.get(), 1, &attribute);
    // A nonzero status throws, and the caller, the constructor, releases the binding.
    RetrieveErrMessage("VTCAN_GetAvailableChannels", status, m_canChannelHandle);
}

ORDAStackedString<40> VtCanApiWrapper::GetChannelId(const VTSCanChannelInfo& info)
{
    return ORDAStackedString<40>(FieldText(info.szChannelIdentifier).c_str());
}

ORDAStackedString<40> VtCanApiWrapper::GetChannelDescription(const VTSCanChannelInfo& info,
                                                             ORDAStackedString<40> channelId)
{
    // Gives an empty string unless this info's identifier is channelId, so a caller can test each
    // listed info against one identifier.
    if (FieldText(info.szChannelIdentifier) != channelId.Beginning()) return ORDAStackedString<40>();
    return ORDAStackedString<40>(
        VtBusCommon::ChannelDescription(info.szVendorName, info.szInterfaceName, info.szInterfaceSerialNumber).c_str());
}

// ---------------------------------------------------------- conversions

std::int8_t VtCanApiWrapper::FrameDlcToDataLength(std::uint16_t dlc)
{
    // Maps a DLC of 0 to 15 to its byte count: DLC 8 gives 8, DLC 13 gives 32.
    static constexpr std::int8_t lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    if (dlc < 16) return lengths[dlc];
    ORDAStreamedString text;
    text << "Invalid DLC Value [dlc:" << dlc << "]";
    VtBusReport::Error(text);
    // 255 stored in an int8_t reads as -1, which ReceivedDataLength turns into 0.
    return static_cast<std::int8_t>(255);
}

// Inverse of FrameDlcToDataLength: 0 to 8 map to themselves and the seven FD lengths to 9 through
// 15, so 48 gives 14. Any other length, such as 10, reports an error and returns 0xFFFF.
std::uint16_t VtCanApiWrapper::DataLengthToFrameDlc(std::int8_t length)
{
    if (length >= 0 && length <= 8) return static_cast<std::uint16_t>(length);
    switch (length) {
    case 12: return 9;
    case 16: return 10;
    case 20: return 11;
    case 24: return 12;
    case 32: return 13;
    case 48: return 14;
    case 64: return 15;
    default: break;
    }
    ORDAStreamedString text;
    text << "Invalid Data Length [length:" << static_cast<int>(length) << "]";
    VtBusReport::Error(text);
    return 0xFFFF;
}

int VtCanApiWrapper::ReceivedDataLength(const VTSCanMessage& src)
{
    // An error message never has a payload, whatever its DLC says.
    if (src.tMessageType == VTCAN_MESSAGE_TYPE_ERROR) return 0;
    // An invalid DLC yields -1: no bytes at all.
    const int length = std::max<int>(FrameDlcToDataLength(src.usDLC), 0);
    // DLC 9 to 15 means 8 bytes on a classic frame, and a remote request is
    // always one; only FD frames use the longer lengths.
    const bool fd = src.tMessageType == VTCAN_MESSAGE_TYPE_DATA && (src.ulFlags & VTCAN_MSG_FLAG_RX_FD) != 0;
    // A classic data frame with DLC 12 has table length 24 and is cut to 8; the same DLC with the
    // FD flag gives 24.
    return fd ? length : std::min(length, 8);
}

// Held means the destination type can represent the message, NotHeld means a known message type it
// cannot represent, and NotAFrame means an unknown type. A classic frame holds data and remote
// messages.
VtCanApiWrapper::ReceivedFit VtCanApiWrapper::Fit(const ORDACANFrame&, const VTSCanMessage& src)
{
    switch (src.tMessageType) {
    case VTCAN_MESSAGE_TYPE_DATA:
    case VTCAN_MESSAGE_TYPE_REMOTE: return ReceivedFit::Held;
    case VTCAN_MESSAGE_TYPE_ERROR: return ReceivedFit::NotHeld;
    default: return ReceivedFit::NotAFrame;
    }
}

// An FD frame holds only data messages, since it has no remote or error form.
VtCanApiWrapper::ReceivedFit VtCanApiWrapper::Fit(const ORDACANFDFrame&, const VTSCanMessage& src)
{
    switch (src.tMessageType) {
    case VTCAN_MESSAGE_TYPE_DATA: return ReceivedFit::Held;
    case VTCAN_MESSAGE_TYPE_REMOTE:
    case VTCAN_MESSAGE_TYPE_ERROR: return ReceivedFit::NotHeld;
    default: return ReceivedFit::NotAFrame;
    }
}

// The universal frame holds data, remote and error messages alike.
VtCanApiWrapper::ReceivedFit VtCanApiWrapper::Fit(const ORDACANUniFrame&, const VTSCanMessage& src)
{
    switch (src.tMessageType) {
    case VTCAN_MESSAGE_TYPE_DATA:
    case VTCAN_MESSAGE_TYPE_REMOTE:
    case VTCAN_MESSAGE_TYPE_ERROR: return ReceivedFit::Held;
    default: return ReceivedFit::NotAFrame;
    }
}

ORDATimestamp VtCanApiWrapper::CopyFrameMon(ORDACANFrame& dst, const VTSCanMessage& src, ORDATimestamp tsOffset) const
{
    // Set before FillReceived, which does not touch isRemote.
    dst.isRemote = src.tMessageType == VTCAN_MESSAGE_TYPE_REMOTE;
    return FillReceived(dst, src, tsOffset);
}

ORDATimestamp VtCanApiWrapper::CopyFrameMon(ORDACANFDFrame& dst, const VTSCanMessage& src, ORDATimestamp tsOffset) const
{
    return FillReceived(dst, src, tsOffset);
}

ORDATimestamp VtCanApiWrapper::CopyFrameMon(ORDACANUniFrame& dst, const VTSCanMessage& src,
                                            ORDATimestamp tsOffset) const
{
    const ORDATimestamp ts = FillReceived(dst, src, tsOffset);
    // Marks the frame as received.
    dst.SetFlag<ORDACANUniFrame::Flag_RX>(true);
    dst.SetFlag<ORDACANUniFrame::Flag_BRS>((src.ulFlags & VTCAN_MSG_FLAG_RX_BRS) != 0);
    // Without these a received FD frame of up to eight bytes, or a remote
    // request, would read back as a classic data frame.
    dst.SetFlag<ORDACANUniFrame::Flag_FD>((src.ulFlags & VTCAN_MSG_FLAG_RX_FD) != 0);
    const bool remote = src.tMessageType == VTCAN_MESSAGE_TYPE_REMOTE;
    dst.SetFlag<ORDACANUniFrame::Flag_Remote>(remote);
    // An error message becomes an error frame; FillReceived already gave it length 0 and copied no
    // data.
    if (src.tMessageType == VTCAN_MESSAGE_TYPE_ERROR) dst.SetFrameType(ORDACANUniFrame::Type_Error);
    else dst.SetFrameType(remote ? ORDACANUniFrame::Type_Remote : ORDACANUniFrame::Type_Data);
    return ts;
}

namespace {
const char* const ClassicTooLong = "a classic frame carries at most 8 bytes";
const char* const NoSuchFdLength = "no CAN FD frame has this length";
const char* const StandardIdTooHigh = "a standard identifier is at most 0x7FF";

// A valid FD payload is 0 to 8 bytes or one of the seven longer lengths: 10 fails, 12 passes.
bool FdLength(int length) { return (length >= 0 && length <= 8) || DataLengthOfFd(length); }
}  // namespace

// Returns null when the frame can be sent, else a reason text with static lifetime. Only standard
// identifiers are bounded here.
const char* VtCanApiWrapper::InvalidForTransmission(const ORDACANFrame& frame)
{
    const int length = frame.GetDataLength();
    if (length < 0 || length > 8) return ClassicTooLong;
    if (frame.HasStandardId() && frame.GetId() > 0x7FF) return StandardIdTooHigh;
    return nullptr;
}

const char* VtCanApiWrapper::InvalidForTransmission(const ORDACANFDFrame& frame)
{
    if (!FdLength(frame.GetDataLength())) return NoSuchFdLength;
    if (frame.HasStandardId() && frame.GetId() > 0x7FF) return StandardIdTooHigh;
    return nullptr;
}

// Error and overload frames are refused first, then an FD remote request; an FD frame must have an
// FD length and a classic one at most 8 bytes.
const char* VtCanApiWrapper::InvalidForTransmission(const ORDACANUniFrame& frame)
{
    const ORDACANUniFrame::Type type = frame.GetFrameType();
    if (type == ORDACANUniFrame::Type_Error || type == ORDACANUniFrame::Type_Overload)
        return "an error or overload frame is not transmitted";
    const int length = static_cast<int>(frame.GetDataLength());
    if (frame.IsFD() && IsRemote(frame)) return "a CAN FD frame is never a remote request";
    if (frame.IsFD()) return FdLength(length) ? nullptr : NoSuchFdLength;
    return length <= 8 ? nullptr : ClassicTooLong;
}

// The three overloads differ only in the frame type that FillTransmitted is built for.
void VtCanApiWrapper::CopyFrame(VTSCanMessage& dst, const ORDACANFrame& src) { FillTransmitted(dst, src); }
void VtCanApiWrapper::CopyFrame(VTSCanMessage& dst, const ORDACANFDFrame& src) { FillTransmitted(dst, src); }
void VtCanApiWrapper::CopyFrame(VTSCanMessage& dst, const ORDACANUniFrame& src) { FillTransmitted(dst, src); }

// ------------------------------------------------------ initialisation

VtBusError VtCanApiWrapper::Initialize(bool* highSpeedCapability)
{
    // Returns no error at once when already initialized, so a second call does not register the
    // channel again.
    if (m_isInitialized) return VtBusError();
    if (LoadCanLibrary() != 0) return NotInstalled();
    VtBusError result = RegInitActivate(highSpeedCapability);
    // Whether the wrapper counts as initialized follows the returned error code, not only
    // Failed().
    m_isInitialized = result.errorCode != 1;
    return result;
}

// Steps run in a fixed order and the first failure is returned, so later steps are skipped:
// register, init, read the bit rate, acceptance, receive mode, activate, flush both queues, read
// the clock resolution, and set the bit rate last.
VtBusError VtCanApiWrapper::RegInitActivate(bool* highSpeedCapability)
{
    VtBusError r = RegisterCanChannel(highSpeedCapability);
    if (r.Failed()) return r;
    if ((r = InitializeInterface()).Failed()) return r;
    // The bit rate before any change is kept; on a virtual channel GetBaudRate leaves it
    // untouched.
    if ((r = GetBaudRate(&m_initialBaudRate)).Failed()) return r;
    if ((r = SetAcceptance(m_settings.GetStandardCanIdentifiersCode(), m_settings.GetStandardCanIdentifiersMask(),
                           m_settings.GetExtendedCanIdentifiersCode(), m_settings.GetExtendedCanIdentifiersMask()))
            .Failed())
        return r;
    if ((r = ConfigureReceiveMode()).Failed()) return r;
    if ((r = ActivateChannel()).Failed()) return r;
    // Flushing after activation drops anything queued before this wrapper started.
    if (int status = vtCanApi.VTCAN_FlushReceiveQueue(m_canChannelHandle))
        return Result(status, "VTCAN_FlushReceiveQueue");
    if (int status = vtCanApi.VTCAN_FlushTransmitQueue(m_canChannelHandle))
        return Result(status, "VTCAN_FlushTransmitQueue");
    std::uint64_t resolution = 0;
    if ((r = GetHardwareTimeResolution(&resolution)).Failed()) return r;
    // This channel's own: other channels may tick at another rate.
    m_timeConvCoefficient.store(VtBusCommon::TimeBase(resolution).Coefficient(), std::memory_order_relaxed);
    // Stored after the coefficient; both are atomics read by the tick conversions on other
    // threads.
    m_timeResolution.store(resolution, std::memory_order_relaxed);
    // The bit rate is set last, and its failure comes back with warning severity.
    return SetBaudRate();
}

const VTSCanChannelInfo* VtCanApiWrapper::FindConfiguredChannel() const
{
    // Linear search; the first info whose identifier equals the configured one wins, and null
    // means no match.
    for (std::uint32_t i = 0; i < m_canChannelCount; ++i)
        if (FieldText(m_canChannelInfo[i].szChannelIdentifier) == m_settings.GetChannelIdentifier())
            return &m_canChannelInfo[i];
    return nullptr;
}

bool VtCanApiWrapper::IsVirtualChannel() const
{
    const VTSCanChannelInfo* channel = FindConfiguredChannel();
    // No matching channel counts as not virtual.
    return channel && FieldText(channel->szInterfaceName) == "Virtual";
}

VtBusError VtCanApiWrapper::RegisterCanChannel(bool* highSpeedCapability)
{
    VTSCanChannelInfo channel{};
    if (const VTSCanChannelInfo* match = FindConfiguredChannel()) channel = *match;
    // Forces termination of each name field at index 255 before the fields go to the library.
    channel.szVendorName[255] = channel.szInterfaceName[255] = 0;
    channel.szInterfaceSerialNumber[255] = channel.szChannelIdentifier[255] = 0;
    // With no match the zeroed info has an empty identifier, which is reported as
    // NoMatchingCanChannel.
    if (channel.szChannelIdentifier[0] == 0)
        return VtBusError(VtBusError::NoMatchingCanChannel, "RegisterCanChannel", VtBusErrorSeverity::Error,
                          NoMatchingChannelText);
    if (m_settings.GetIsReplayChannel()) {
        // The capability bit is reported to the caller, and high-speed replay is requested only
        // when the settings ask for it and the channel has the bit.
        bool capable = (channel.ulChannelCapabilities & VTCAN_CHANNEL_CAPABILITY_HIGH_SPEED_REPLAY) != 0;
        if (highSpeedCapability) *highSpeedCapability = capable;
        const int status = vtCanApi.VTCAN_RegisterReplayChannel(
            channel.szVendorName, channel.szInterfaceName, channel.szInterfaceSerialNumber, channel.szChannelIdentifier,
            &m_canChannelHandle, m_settings.GetIsHighSpeedChannel() && capable, 0);
        return Result(status, "VTCAN_RegisterReplayChannel");
    }
    const int status =
        vtCanApi.VTCAN_RegisterChannel(channel.szVendorName, channel.szInterfaceName, channel.szInterfaceSerialNumber,
                                       channel.szChannelIdentifier, &m_canChannelHandle);
    return Result(status, "VTCAN_RegisterChannel");
}

VtBusError VtCanApiWrapper::InitializeInterface()
{
    bool access = false;
    // Accepts both standard and extended identifiers, sizes the library's queue to
    // MessageBufferSize, and enables FD as the settings say.
    const int status = vtCanApi.VTCAN_InitChannel(m_canChannelHandle, VTCAN_IDENTIFIER_TYPE_STD_XTD, MessageBufferSize,
                                                  m_settings.GetCanFd(), &access);
    return Result(status, "VTCAN_InitChannel");
}

VtBusError VtCanApiWrapper::GetBaudRate(std::uint32_t* baudRate)
{
    // Virtual channels skip the query and leave baudRate as it is.
    if (IsVirtualChannel()) return VtBusError();
    bool fd = false;
    VTSCanBitTimingParameters dataTiming{};
    // The clock frequency and nominal timing land in members; only the nominal timing is converted
    // into baudRate.
    int status =
        vtCanApi.VTCAN_GetBaudrate(m_canChannelHandle, &m_clockFrequency, &m_bitTimingParameters, &fd, &dataTiming);
    if (status != 0) return Result(status, "VTCAN_GetBaudrate");
    status = vtCanApi.VTCAN_ConvertBitTimingParametersToBaudrate(m_clockFrequency, &m_bitTimingParameters, baudRate);
    return Result(status, "VTCAN_ConvertBitTimingParametersToBaudrate");
}

VtBusError VtCanApiWrapper::SetBaudRate()
{
    // Virtual channels keep whatever bit rate they have.
    if (IsVirtualChannel()) return VtBusError();
    VTSCanBitTimingParameters nominal{};
    VTSCanBitTimingParameters data{};
    std::uint32_t clock = ClassicClockFrequency;
    int status = 0;
    // Classic mode converts the target rate at ClassicClockFrequency and leaves the data-phase
    // timing zeroed; FD mode uses FdClockFrequency, the arbitration rate for the nominal phase and
    // the target rate for the data phase.
    if (!m_settings.GetCanFd()) {
        status = vtCanApi.VTCAN_ConvertBaudrateToBitTimingParameters(clock, m_settings.GetTargetBaudrate(), &nominal);
    } else {
        clock = FdClockFrequency;
        status = vtCanApi.VTCAN_ConvertBaudrateToBitTimingParameters(clock, m_settings.GetTargetArbitrationBaudrate(),
                                                                     &nominal);
        if (status == 0)
            status = vtCanApi.VTCAN_ConvertBaudrateToBitTimingParameters(clock, m_settings.GetTargetBaudrate(), &data);
    }
    if (status != 0) return Result(status, "VTCAN_ConvertBaudrateToBitTimingParameters");
    status = vtCanApi.VTCAN_SetBaudrate(m_canChannelHandle, clock, &nominal, &data);
    // A rejected bit rate does not stop the component.
    return Result(status, "VTCAN_SetBaudrate", VtBusErrorSeverity::Warning);
}

VtBusError VtCanApiWrapper::SetAcceptance(std::uint32_t standardCode, std::uint32_t standardMask,
                                          std::uint32_t extendedCode, std::uint32_t extendedMask)
{
    const int status =
        vtCanApi.VTCAN_SetAcceptance(m_canChannelHandle, standardCode, standardMask, extendedCode, extendedMask);
    return Result(status, "VTCAN_CanSetAcceptance");
}

VtBusError VtCanApiWrapper::ConfigureReceiveMode()
{
    // Polling mode uses no event, so nothing is registered with the library.
    if (!m_settings.GetEventBasedReceive()) return VtBusError();
    // The existing event is reused rather than replaced, because the library may still hold it;
    // its flag is cleared under its own mutex so a stale signal cannot wake the first wait.
    if (m_receiveEvent) {
        // Already handed to the library by an earlier attempt.
        pthread_mutex_lock(&m_receiveEvent->m_mutex);
        m_receiveEvent->m_signalled = false;
        pthread_mutex_unlock(&m_receiveEvent->m_mutex);
    } else {
        m_receiveEvent.reset(new EventHandle);
        VTEventHandleInit(m_receiveEvent.get());
    }
    const int status = vtCanApi.VTCAN_SetEventNotification(m_canChannelHandle, m_receiveEvent.get(), 1);
    return Result(status, "VTCAN_SetEventNotification");
}

VtBusError VtCanApiWrapper::ActivateChannel()
{
    return Result(vtCanApi.VTCAN_ActivateChannel(m_canChannelHandle), "VTCAN_ActivateChannel");
}

// A channel the library no longer reaches counts as already deactivated.
VtBusError VtCanApiWrapper::DeactivateChannel()
{
    bool accessible = false;
    int status = vtCanApi.VTCAN_IsChannelAccessible(m_canChannelHandle, &accessible);
    if (status != 0) return Result(status, "VTCAN_IsChannelAccessible");
    if (!accessible) return VtBusError();
    return Result(vtCanApi.VTCAN_DeactivateChannel(m_canChannelHandle), "VTCAN_DeactivateChannel");
}

VtBusError VtCanApiWrapper::UnregisterCanInterface()
{
    bool accessible = false;
    int status = vtCanApi.VTCAN_IsChannelAccessible(m_canChannelHandle, &accessible);
    if (status != 0) return Result(status, "VTCAN_IsChannelAccessible");
    if (!accessible) return VtBusError();
    status = vtCanApi.VTCAN_UnregisterChannel(m_canChannelHandle);
    // The handle is dropped only on success, so Close can keep a failed one as leftover.
    if (status == 0) m_canChannelHandle = VTCAN_INVALID_HANDLE;
    return Result(status, "VTCAN_UnregisterChannel");
}

// ------------------------------------------------------------ receiving

std::uint32_t VtCanApiWrapper::ReadReceiveQueue()
{
    // Throws rather than returning an error, so a read before Initialize or after unbinding cannot
    // go unnoticed.
    if (!m_isInitialized || !Bound()) throw std::runtime_error(NotInitializedText);
    std::uint32_t count = MessageBufferSize;
    const int status = vtCanApi.VTCAN_ReadReceiveQueue(m_canChannelHandle, &count, m_canMsgBuffer.get());
    // Clamped in case the library reports more messages than the buffer holds.
    count = std::min(count, MessageBufferSize);
    // A receive-queue overflow is not fatal: the text is kept, the overflow counter grows, the
    // queue is flushed, and the messages read in this call are still returned. Any other vendor
    // code throws, and other statuses go through RetrieveErrMessage.
    if (status == VTBUSAPI_STATUS_SPECIFIC_ERROR && m_canChannelHandle != VTCAN_INVALID_HANDLE) {
        std::int32_t vendorCode = 0;
        char vendorText[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
        vtCanApi.VTCAN_GetLastVendorSpecificError(m_canChannelHandle, &vendorCode, vendorText);
        vendorText[sizeof vendorText - 1] = 0;
        if (vendorCode != RxQueueOverflowVendorCode)
            throw std::runtime_error(Join("VTCAN_ReadReceiveQueue", vendorText));
        // Counted, so that the loss reaches the user; the messages read
        // in this call are good.
        {
            std::lock_guard<std::mutex> lock(m_overflowTextMutex);
            m_lastOverflowText = vendorText;
        }
        m_rxOverflows.fetch_add(1, std::memory_order_relaxed);
        vtCanApi.VTCAN_FlushReceiveQueue(m_canChannelHandle);
    } else {
        RetrieveErrMessage("VTCAN_ReadReceiveQueue", status, m_canChannelHandle);
    }
    if (count > 0 && m_settings.GetLogCan()) LogMessages(count);
    return count;
}

std::string VtCanApiWrapper::GetLastOverflowText() const
{
    // Copied under m_overflowTextMutex because ReadReceiveQueue may overwrite the text on another
    // thread.
    std::lock_guard<std::mutex> lock(m_overflowTextMutex);
    return m_lastOverflowText;
}

// Writes one text line per message: microseconds, identifier, DLC and always the first eight data
// bytes, then flushes so the file is current after each batch.
void VtCanApiWrapper::LogMessages(std::uint32_t count)
{
    if (!m_ascFile) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        const VTSCanMessage& m = m_canMsgBuffer[i];
        const auto* d = m.ucData;
        std::fprintf(m_ascFile, "%llu 1  %03u Rx d 8 %u %02X %02X %02X %02X %02X %02X %02X %02X\n",
                     static_cast<unsigned long long>(TicksToMicroseconds(m.ui64Timestamp)), m.ulCanIdentifier,
                     static_cast<unsigned>(m.usDLC), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    }
    std::fflush(m_ascFile);
}

bool VtCanApiWrapper::WaitForReceiveEvent(std::uint32_t timeout, void* /*extraEvent*/)
{
    if (!m_receiveEvent) return false;
    // Tests and clears the flag under the event's mutex: a notification
    // between two waits is kept for the next one.
    return VTEventHandleWaitAndClear(m_receiveEvent.get(), timeout);
}

// ---------------------------------------------------------- transmitting

VtBusError VtCanApiWrapper::TransmitMessages(VTSCanMessage* messages, std::uint32_t count)
{
    // Throws when not initialized; zero messages is a no-op that makes no library call.
    if (!m_isInitialized || !Bound()) throw std::runtime_error(NotInitializedText);
    if (count == 0) return VtBusError();
    // The caller's array is changed in place: every timestamp becomes 0.
    for (std::uint32_t i = 0; i < count; ++i) messages[i].ui64Timestamp = 0;  // send now
    return Result(vtCanApi.VTCAN_TransmitMessages(m_canChannelHandle, count, messages), "VTCAN_TransmitMessages");
}

VtBusError VtCanApiWrapper::Transmit()
{
    // Callers must already hold m_mutex, as MakeRoom and TransmitMessagesPushing do; an empty
    // buffer or an uninitialized channel streams nothing.
    if (!m_isInitialized || m_txBufferSize == 0 || !Bound()) return VtBusError();
    // The library writes records through a VTSCanReplayData pointer: those
    // appended behind a partly taken one must start 8-aligned.
    const VtBusError result = VtBusCommon::StreamReplayBuffer(
        m_txBuffer.get(), m_txBufferStart, m_txBufferSize, m_txFramesAllowed,
        [&](std::uint32_t* sent, const std::uint8_t* data) {
            const int status = vtCanApi.VTCAN_ReplayStreamData(m_canChannelHandle, sent, data);
            // Only accepted bytes are credited to the record ring, capped at the bytes still
            // buffered.
            if (status == 0) BytesAccepted(std::min(*sent, m_txBufferSize));
            return status;
        },
        "VTCAN_ReplayStreamData", std::uint32_t{8});
    // Published with release order so a reader of m_txBufferBytes also sees the counters updated
    // above.
    m_txBufferBytes.store(m_txBufferSize, std::memory_order_release);
    return result;
}

void VtCanApiWrapper::RecordAppended(std::uint32_t size, bool endOfStream)
{
    // When the ring is full the record's size is not tracked and no counter moves.
    if (!m_recordSizes || m_recordCount == MaxRecords) return;
    (*m_recordSizes)[(m_recordHead + m_recordCount) % MaxRecords] = size | (endOfStream ? EndOfStreamMark : 0u);
    ++m_recordCount;
    if (!endOfStream) m_framesAppended.fetch_add(1, std::memory_order_relaxed);
    m_txBufferBytes.store(m_txBufferSize, std::memory_order_release);
}

// A record counts as handed over once all of its bytes were accepted.
void VtCanApiWrapper::BytesAccepted(std::uint32_t bytes)
{
    if (!m_recordSizes) return;
    std::uint64_t accepted = static_cast<std::uint64_t>(m_headRecordAccepted) + bytes;
    while (m_recordCount > 0) {
        const std::uint32_t entry = (*m_recordSizes)[m_recordHead];
        const std::uint32_t size = entry & ~EndOfStreamMark;
        if (accepted < size) break;
        accepted -= size;
        // The end-of-stream record sets a flag instead of counting as a frame.
        if (entry & EndOfStreamMark) m_endOfStreamStreamed.store(true, std::memory_order_release);
        else m_framesStreamed.fetch_add(1, std::memory_order_relaxed);
        m_recordHead = (m_recordHead + 1) % MaxRecords;
        --m_recordCount;
    }
    m_headRecordAccepted = m_recordCount > 0 ? static_cast<std::uint32_t>(accepted) : 0;
}

// Streams until needed more bytes fit behind the buffered ones. Progress resets the back-off; no
// progress sleeps 1, 2, 4, 8, then 16 ms per pass, with the lock released so other threads can use
// the buffer. Returns false, with the reason in m_lastInsertError, when the channel is not ready,
// a stream call fails, or the owner is shutting down.
bool VtCanApiWrapper::MakeRoom(std::unique_lock<std::mutex>& lock, std::uint32_t needed)
{
    using namespace std::chrono_literals;
    auto backoff = 0ms;
    while (m_txBufferStart + m_txBufferSize + needed > VtBufferSize) {
        if (!m_isInitialized || m_canChannelHandle == VTCAN_INVALID_HANDLE) {
            m_lastInsertError =
                VtBusError(VTCAN_ERR_CHANNEL_NOT_INITIALIZED, "InsertMessageHeader", VtBusErrorSeverity::Error);
            return false;
        }
        const std::uint32_t before = m_txBufferSize;
        const VtBusError streamed = Transmit();
        if (streamed.Failed()) {
            m_lastInsertError = streamed;
            return false;
        }
        if (m_txBufferSize < before) {
            backoff = 0ms;
            continue;
        }
        // The library took nothing: wait for its replay to drain, unless the
        // component is going away.
        if (m_isOwnerDying && m_isOwnerDying()) {
            m_lastInsertError =
                VtBusError(VtBusError::OwnerDying, "InsertMessageHeader", VtBusErrorSeverity::Info, OwnerDyingText);
            return false;
        }
        backoff = backoff == 0ms ? 1ms : std::min(backoff * 2, std::chrono::milliseconds(16));
        lock.unlock();
        std::this_thread::sleep_for(backoff);
        lock.lock();
    }
    return true;
}

// Reserves room for the head first so the library can write a header, then takes the record size
// the library reports. If that size does not fit, more room is made and the header is written
// again at the new end of the buffer. The caller fills the record while still holding the lock.
VTSCanReplayData* VtCanApiWrapper::InsertMessageHeader(std::unique_lock<std::mutex>& lock, bool isEndOfFrame,
                                                       std::uint16_t dlc)
{
    m_lastInsertError = VtBusError();
    if (!m_txBuffer) throw std::runtime_error("Destination buffer is null!");
    if (!Bound()) {
        m_lastInsertError = NotInstalled();
        return nullptr;
    }
    if (!MakeRoom(lock, ReplayRecordHeadSize)) return nullptr;
    for (;;) {
        auto* record = reinterpret_cast<VTSCanReplayData*>(m_txBuffer.get() + m_txBufferStart + m_txBufferSize);
        std::uint32_t size = 0;
        const int status = vtCanApi.VTCAN_ReplayInitHeader(record, isEndOfFrame, dlc, &size);
        // A nonzero status throws here instead of returning null.
        RetrieveErrMessage("VTCAN_ReplayInitHeader", status, m_canChannelHandle);
        // A size outside these bounds would overrun the buffer or never fit.
        if (size < sizeof(VTSCanReplayData) || size > VtBufferSize)
            throw std::runtime_error(StringFormat("VTCAN_ReplayInitHeader: invalid replay record size %u", size));
        if (m_txBufferStart + m_txBufferSize + size > VtBufferSize) {
            if (!MakeRoom(lock, size)) return nullptr;
            continue;
        }
        // The DLC is set here in every case, including the end-of-stream record with DLC 0.
        record->tMsgHeader.usDLC = dlc;
        m_lastRecordSize = size;
        m_txBufferSize += size;
        RecordAppended(size, isEndOfFrame);
        return record;
    }
}

// The overload for callers that do not already hold m_mutex.
VTSCanReplayData* VtCanApiWrapper::InsertMessageHeader(bool isEndOfFrame, std::uint16_t dlc)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return InsertMessageHeader(lock, isEndOfFrame, dlc);
}

template <class Frame>
VtBusError VtCanApiWrapper::AppendReplayRecord(const Frame& frame)
{
    const int length = static_cast<int>(frame.GetDataLength());
    // The DLC is computed before locking; a length with no DLC gives 0xFFFF after an error report.
    const std::uint16_t dlc = DataLengthToFrameDlc(static_cast<std::int8_t>(length));
    // The record is filled under the lock so that no stream call sees it half written.
    std::unique_lock<std::mutex> lock(m_mutex);
    VTSCanReplayData* record = InsertMessageHeader(lock, false, dlc);
    if (!record) return m_lastInsertError;
    record->tMsgHeader.tMessageType = MessageType(IsRemote(frame));
    // The frame's signed microseconds become ticks of this channel's clock.
    record->tHeader.ui64Timestamp = SignedToTicks(frame.GetTimestamp());
    record->tMsgHeader.ulCanId = frame.GetId();
    record->tMsgHeader.tMsgFormat = IdentifierType(frame.HasExtendedId());
    record->tMsgHeader.ulFlags = TransmitFlags(frame);
    // Room is the reported record size minus the payload offset: a 72-byte record with the data at
    // 8 would leave 64 bytes.
    const int room = static_cast<int>(m_lastRecordSize - RecordDataOffset);
    // Remote requests copy no data, and any copy is bounded by the frame's array and the room in
    // the record.
    const int n = IsRemote(frame) ? 0 : ClampLength(length, std::min<int>(sizeof frame.data, room));
    std::memcpy(reinterpret_cast<std::uint8_t*>(record) + RecordDataOffset, frame.data, static_cast<std::size_t>(n));
    return VtBusError();
}

// Each overload appends one replay record for its frame type.
VtBusError VtCanApiWrapper::CopyFrame2(const ORDACANFrame& frame) { return AppendReplayRecord(frame); }
VtBusError VtCanApiWrapper::CopyFrame2(const ORDACANFDFrame& frame) { return AppendReplayRecord(frame); }
VtBusError VtCanApiWrapper::CopyFrame2(const ORDACANUniFrame& frame) { return AppendReplayRecord(frame); }

VtBusError VtCanApiWrapper::TransmitMessagesPushing(bool endOfReplay)
{
    if (!m_isInitialized) return VtBusError();
    std::unique_lock<std::mutex> lock(m_mutex);
    // The end-of-stream record carries DLC 0 and timestamp 0 and is appended before streaming, so
    // it follows every frame already buffered.
    if (endOfReplay) {
        VTSCanReplayData* record = InsertMessageHeader(lock, true, 0);
        if (!record) return m_lastInsertError;
        record->tHeader.ui64Timestamp = 0;
    }
    return Transmit();
}

// --------------------------------------------------------------- timing

VtBusError VtCanApiWrapper::SetLogStartTime(std::int64_t offset)
{
    // The offset is kept even when the library is unbound and the call below never happens.
    m_logStartTime.store(offset, std::memory_order_relaxed);
    if (!Bound()) return NotInstalled();
    // Start time 0 with the offset-only option shifts the replay by the offset without setting an
    // absolute start; the severity depends on the status.
    const int status = vtCanApi.VTCAN_SetReplayStartTime(m_canChannelHandle, 0, SignedToTicks(offset),
                                                         VTCAN_REPLAY_OPTION_APPLY_OFFSET_ONLY, 0);
    return Result(status, "VTCAN_SetReplayStartTime", VtBusCommon::StartTimeSeverity(status));
}

VtBusError VtCanApiWrapper::SetReplayStartTime(std::uint64_t startTime, std::uint64_t offset)
{
    if (!Bound()) return NotInstalled();
    // Both values are microseconds and are converted with this channel's resolution.
    const int status = vtCanApi.VTCAN_SetReplayStartTime(m_canChannelHandle, MicrosecondsToTicks(startTime),
                                                         MicrosecondsToTicks(offset), VTCAN_REPLAY_OPTION_NONE, 0);
    return Result(status, "VTCAN_SetReplayStartTime");
}

VtBusError VtCanApiWrapper::SetReplayStopTime(std::uint64_t stopTime)
{
    if (!Bound()) return NotInstalled();
    const int status = vtCanApi.VTCAN_SetReplayStopTime(m_canChannelHandle, MicrosecondsToTicks(stopTime));
    return Result(status, "VTCAN_SetReplayStopTime");
}

VtBusError VtCanApiWrapper::GetHardwareTime(std::uint64_t* microseconds)
{
    if (!Bound()) return NotInstalled();
    std::uint64_t ticks = 0;
    const int status = vtCanApi.VTCAN_GetHardwareTime(m_canChannelHandle, &ticks);
    // The output is written only on success and only when a pointer is given.
    if (status == 0 && microseconds) *microseconds = TicksToMicroseconds(ticks);
    return Result(status, "VTCAN_GetHardwareTime");
}

VtBusError VtCanApiWrapper::GetHardwareTimeResolution(std::uint64_t* ticksPerSecond)
{
    if (!Bound()) return NotInstalled();
    const int status = vtCanApi.VTCAN_GetHardwareTimeResolution(m_canChannelHandle, ticksPerSecond);
    return Result(status, "VTCAN_GetHardwareTimeResolution");
}

VtBusError VtCanApiWrapper::GetReplayStateInfo(VtBusReplayStateInfo* info)
{
    if (!Bound()) return NotInstalled();
    VTSCanReplayStatusInfo status{};
    const int code = vtCanApi.VTCAN_GetReplayStateInfo(m_canChannelHandle, &status);
    // The library's replay state is copied together with the wrapper's own count of skipped
    // frames.
    if (code == 0 && info) VtBusCommon::CopyReplayState(info, status, m_skippedFrames.load(std::memory_order_relaxed));
    return Result(code, "VTCAN_GetReplayStateInfo");
}

// ---------------------------------------------------------------- texts

std::string VtCanApiWrapper::GetErrorMessage(const VtBusError& error)
{
    // Code 0 means no error and gives an empty text.
    if (error.errorCode == 0) return std::string();
    char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
    // For a vendor-specific error the vendor text is returned, except for the receive-queue
    // overflow code, which flushes the queue and falls through to the generic text.
    if (error.errorCode == VTBUSAPI_STATUS_SPECIFIC_ERROR && m_canChannelHandle != VTCAN_INVALID_HANDLE && Bound()) {
        std::int32_t vendorCode = 0;
        vtCanApi.VTCAN_GetLastVendorSpecificError(m_canChannelHandle, &vendorCode, text);
        text[sizeof text - 1] = 0;
        if (vendorCode != RxQueueOverflowVendorCode) return Join(error.functionName, text);
        vtCanApi.VTCAN_FlushReceiveQueue(m_canChannelHandle);
        text[0] = 0;
    }
    // The wrapper's own codes carry their text; the library knows only its own.
    if (error.errorCode == VtBusError::LibraryNotLoaded || (error.message && *error.message) || !Bound())
        return Join(error.functionName, error.message && *error.message ? error.message : NotInstalledText);
    vtCanApi.VTCAN_GetErrorText(error.errorCode, text);
    text[sizeof text - 1] = 0;
    return Join(error.functionName, text);
}

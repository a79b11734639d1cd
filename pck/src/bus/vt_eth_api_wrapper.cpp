/*
 * Drives one Ethernet interface through the bound bus library (vtEthApi) and, on replay channels,
 * a libPretrax instance (vtPtxApi) that orders packets before they are streamed. Initialize must
 * run first: it enumerates interfaces at the configured IP, then registers, initialises, activates
 * and flushes the matching one, and reads its tick resolution into m_timeBase, which every tick/µs
 * conversion here uses. Receiving checks a buffer of raw frames and turns each into a PCAP header
 * plus bytes; transmitting builds raw frames from PCAP packets. Replay runs CopyFrame2 (scratch
 * record -> PTX_InsertFrames), then TransmitLocked (PTX_GetFrames into m_txBuffer ->
 * VTETH_ReplayStreamData). m_mutex guards the instance, the buffer and the held, fetched and
 * end-of-stream counters that link these steps.
 */
#include "bus/vt_eth_api_wrapper.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "bus/vt_bus_libraries.h"
#include "bus/vt_bus_report.h"

using VtBusCommon::FieldText;
using VtBusCommon::Join;
using VtBusCommon::Result;

namespace {
const char* const PtxNotInstalledText = "Veltrac Bus API 2024-A (Pretrax library) is not installed!";
const char* const NoMatchingInterfaceText = "No Ethernet interface matches the configured interface identifier!";
const char* const ReadNotInitializedText = "Ethernet handle is not initialized";
const char* const TransmitNotInitializedText = "Ethernet Handle is not initialized";
const char* const NotReplayText = "The Ethernet interface is not initialized as a replay interface.";
const char* const InconsistentReadText =
    "The library returned more frames, or longer frames, than its read buffer holds; the read stops at the first "
    "frame that does not fit.";
const char* const FrameTooLongText = "An Ethernet frame longer than 65535 bytes cannot be replayed.";
const char* const BadRecordSizeText = "The replay record size does not hold the frame.";
const char* const PartialInsertText = "libPretrax took only part of a replay record; the record was dropped.";
const char* const UnhandledGetFramesText = "Unhandled exception in PTX_GetFrames";
const char* const OwnerDyingText = "The component is shutting down; the packet was not handed to the replay.";

constexpr std::uint64_t MicrosecondsPerSecond = VtBusCommon::TimeBase::MicrosecondsPerSecond;
// The largest frame a replay record holds (its length field is 16-bit) and
// room for what the library may round a record up to.
constexpr std::size_t RecordScratchSize = VTETH_REPLAY_FRAME_OFFSET + 0xFFFF + 64;

// The tables are either fully bound or fully null.
bool Bound() { return vtEthApi.VTETH_GetErrorText != nullptr; }
// Same all-or-nothing test for the libPretrax table, made on one of its entries.
bool PtxBound() { return vtPtxApi.PTX_GetFrames != nullptr; }

// The error every call returns when the bus library is not loaded or bound; it carries the shared
// not-installed text rather than a library text.
VtBusError NotInstalled()
{
    return VtBusError(VtBusError::LibraryNotLoaded, "LoadEthLibrary", VtBusErrorSeverity::Error,
                      VtBusCommon::NotInstalledText);
}

// Returned when a replay call reaches a channel that has no libPretrax instance, is not
// initialised or has no bound libPretrax; it is tagged with the caller's name.
VtBusError NotReplay(const char* function)
{
    return VtBusError(VTETH_ERR_NOT_A_REPLAY_INTERFACE, function, VtBusErrorSeverity::Error, NotReplayText);
}

// libPretrax has no error-text call: its statuses carry their text here,
// so that no other library's text for the same number is shown.
const char* PtxStatusText(int status)
{
    // Statuses not listed fall to the generic text in the default branch.
    switch (status) {
    case PRETRAX_NULL_POINTER_ERROR: return "libPretrax was given a null pointer, a zero size or no instance.";
    case PRETRAX_NOT_SUPPORTED_PROTOCOL: return "The protocol type is not supported by libPretrax.";
    case PRETRAX_INVALID_MIN_FILL_LEVEL: return "Invalid minimum fill level for libPretrax.";
    case PRETRAX_NOT_REACHED_MIN_FILL_LEVEL: return "Fewer records queued in libPretrax than its minimum fill level.";
    case PRETRAX_INVALID_MAX_BUFFER_DEPTH: return "Invalid maximum buffer depth for libPretrax.";
    case PRETRAX_BUFFER_FULL: return "The libPretrax instance is full.";
    case PRETRAX_MIN_FILL_LEVEL_EQUAL_MAX_BUFFER_DEPTH:
        return "The minimum fill level of libPretrax equals its maximum buffer depth.";
    case PRETRAX_CORRUPTED_DATA: return "The libPretrax instance is corrupted.";
    case PRETRAX_INCOMPLETE_FRAME:
        return "A replay record was cut short or held no usable content; libPretrax dropped it.";
    default: return "Unknown libPretrax status.";
    }
}

// A zero status gets empty text; GetErrorMessage returns an empty string for any zero code, so
// that text is never shown.
VtBusError PtxResult(int status, const char* function)
{
    return VtBusError(status, function, VtBusErrorSeverity::Error, status ? PtxStatusText(status) : "");
}

// Builds the single search attribute that limits enumeration to interfaces at this IPv4 address;
// each enumeration call passes it with a count of 1.
VTSEthInterfacesSearchAttribute IpAttribute(const char* ip)
{
    return VtBusCommon::IpAttribute<VTSEthInterfacesSearchAttribute>(ip, VTETH_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS);
}

VTSEthRawFrameHeader RawHeader(const VTSEthRawFrame* raw)
{
    // Raw frames lie back to back: their headers need not be aligned.
    VTSEthRawFrameHeader h;
    std::memcpy(&h, raw, sizeof h);
    return h;
}

// Payload bytes of a received raw frame. A frame without FCS counts its whole raw length;
// otherwise FcsLength is taken off, and a shorter frame counts as 0. With a 4-byte FCS, a raw
// length of 64 gives 60 and a raw length of 3 gives 0.
std::uint32_t FrameBytes(const VTSEthRawFrameHeader& h)
{
    if (h.tFrameType == VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS) return h.ulRawDataLength;
    return h.ulRawDataLength < VtEthApiWrapper::FcsLength ? 0 : h.ulRawDataLength - VtEthApiWrapper::FcsLength;
}

// The packet's time in µs; a time past the range saturates.
std::uint64_t PcapMicroseconds(const ORDApcap_packet_header_t& h)
{
    // The 128-bit product cannot wrap for any 64-bit seconds value. For example, 5 s and 250000 µs
    // give 5250000, and only a result above UINT64_MAX is clamped.
    const unsigned __int128 us =
        static_cast<unsigned __int128>(h.ts_seconds) * MicrosecondsPerSecond + h.ts_microseconds;
    return us > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(us);
}

// The record's length field is kept in reserved2 of the replay header; it is read with memcpy
// because records lie unaligned in the buffers.
std::uint32_t RecordLength(const std::uint8_t* record)
{
    std::uint32_t v;
    std::memcpy(&v, record + offsetof(VTSEthReplayHeader, reserved2), sizeof v);
    return v;
}

// Bit of the frame header flags that CountFetched reads as marking a following piece of a group.
constexpr std::uint32_t FollowingPieceFlag = 4;

// Reads ulFlags of the frame header nested in the replay record at its offset, again through
// memcpy.
std::uint32_t RecordFlags(const std::uint8_t* record)
{
    std::uint32_t v;
    std::memcpy(&v, record + offsetof(VTSEthReplayData, tMsgHeader) + offsetof(VTSEthReplayFrameHeader, ulFlags),
                sizeof v);
    return v;
}

// End-of-stream records are told apart by the record kind stored in reserved3.
bool IsEndOfStreamRecord(const std::uint8_t* record)
{
    std::uint32_t kind;
    std::memcpy(&kind, record + offsetof(VTSEthReplayHeader, reserved3), sizeof kind);
    return kind == VTBUSAPI_REPLAY_RECORD_KIND_END_OF_STREAM;
}

// The whole record is the length field plus 8 bytes; widening to 64 bits keeps the sum from
// wrapping for any field value.
std::uint64_t RecordSize(const std::uint8_t* record) { return static_cast<std::uint64_t>(RecordLength(record)) + 8; }

// each(record) for the records of a stretch of a replay buffer that starts
// at a record; a record reaching past the stretch ends the walk.
template <class Each>
void ForEachRecord(const std::uint8_t* records, std::uint64_t bytes, Each&& each)
{
    // The walk stops once fewer bytes than a replay header remain, so it never reads a partial
    // header. Because at never passes bytes, the unsigned differences cannot wrap.
    for (std::uint64_t at = 0; bytes - at >= sizeof(VTSEthReplayHeader);) {
        const std::uint64_t size = RecordSize(records + at);
        // A record that reaches past the stretch is not visited. Each size is at least 8, so the
        // walk always advances.
        if (size > bytes - at) return;
        each(records + at);
        at += size;
    }
}
}

// ---------------------------------------------------------------- life

VtEthApiWrapper::VtEthApiWrapper(const VtEthApiWrapperSettings& settings) : m_settings(settings)
{
    // Takes a reference on the bus library binding. The destructor releases it, and so does the
    // catch below, because a destructor never runs for a constructor that throws.
    vtEthBinding.Acquire();
    try {
        if (m_settings.GetIsReplayChannel()) {
            // Only replay channels get the zeroed transmit buffer and the scratch record, which is
            // sized for the largest frame a record holds.
            m_txBuffer.reset(new std::uint8_t[VtEthTxBufferSize]());
            m_record.resize(RecordScratchSize);
        }
    } catch (...) {
        vtEthBinding.Release();
        throw;
    }
    m_logFilename = m_settings.GetLogFilename();
    // The file is created and stays empty: nothing logs Ethernet traffic.
    if (m_settings.GetLogEthernet()) m_ascFile = std::fopen(m_logFilename.c_str(), "w");
}

// The interface is deactivated and unregistered while the binding is still held, and only then is
// the binding released. The libPretrax instance and binding are released only when Initialize took
// a libPretrax reference.
VtEthApiWrapper::~VtEthApiWrapper()
{
    // Skipped when the interface was never registered or the library tables are null.
    if (m_interfaceHandle != VTETH_INVALID_HANDLE && Bound()) {
        if (m_isInitialized) DeactivateInterface();
        UnregisterInterface();
    }
    vtEthBinding.Release();
    if (m_holdsPtxReference) {
        if (m_prepHandle && vtPtxApi.PTX_DestroyHandle) vtPtxApi.PTX_DestroyHandle(&m_prepHandle);
        vtPtxBinding.Release();
    }
    if (m_ascFile) std::fclose(m_ascFile);
}

// ---------------------------------------------------------- class-wide

std::string VtEthApiWrapper::StringFormat(const char* format, ...)
{
    va_list args;
    // The variable arguments are passed as a va_list to the shared formatter, and va_end follows
    // before returning.
    va_start(args, format);
    std::string text = VtBusCommon::VStringFormat(format, args);
    va_end(args);
    return text;
}

void VtEthApiWrapper::RetrieveErrMessage(const std::string& functionName, int code, int handle)
{
    // Returns for code 0; every other code ends in a std::runtime_error that holds the function
    // name and a text.
    if (code == 0) return;
    if (!Bound()) throw std::runtime_error(Join(functionName, VtBusCommon::NotInstalledText));
    char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
    // With the provider-specific status and a registered handle, the access provider's last error
    // text is used instead of the generic text for the code.
    if (code == VTBUSAPI_STATUS_SPECIFIC_ERROR && handle != VTETH_INVALID_HANDLE) {
        std::int32_t providerCode = 0;
        vtEthApi.VTETH_GetLastAccessProviderSpecificError(handle, &providerCode, text);
    } else {
        vtEthApi.VTETH_GetErrorText(code, text);
    }
    // Terminates the text in case the library filled the whole buffer.
    text[sizeof text - 1] = 0;
    throw std::runtime_error(Join(functionName, text));
}

std::uint32_t VtEthApiWrapper::RetrieveAvailableChannelCount(const char* ip)
{
    // Unlike the other calls, an unbound library gives a count of 0 here instead of a throw; a
    // failing count call still throws through RetrieveErrMessage.
    if (!Bound()) return 0;
    const VTSEthInterfacesSearchAttribute attribute = IpAttribute(ip);
    std::uint32_t count = 0;
    const int status = vtEthApi.VTETH_GetAvailableInterfacesCount(&count, 1, &attribute);
    RetrieveErrMessage("VTETH_GetAvailableInterfacesCount", status, VTETH_INVALID_HANDLE);
    return count;
}

VtBusError VtEthApiWrapper::RetrieveAvailableChannelsVector(const char* ip, bool isSynchronized,
                                                            std::vector<VTSEthInterfaceInfo>* out)
{
    // Loads the library before anything is counted; the count, a fill call and a filter on the
    // provider name are then handed to ListEndpoints.
    if (LoadEthLibrary() != 0) return NotInstalled();
    const VTSEthInterfacesSearchAttribute attribute = IpAttribute(ip);
    return VtBusCommon::ListEndpoints(
        RetrieveAvailableChannelCount(ip), isSynchronized, out,
        [&](std::uint32_t* filled, VTSEthInterfaceInfo* infos) {
            return vtEthApi.VTETH_GetAvailableInterfaces(filled, infos, 1, &attribute);
        },
        "VTETH_GetAvailableInterfaces",
        // Replay needs the maker's own hardware clock.
        [](const VTSEthInterfaceInfo& info) { return FieldText(info.szAccessProviderName) != "Veltrac"; });
}

void VtEthApiWrapper::RetrieveAvailableChannelsPtr(std::uint32_t count, const char* ip)
{
    // The entries start zeroed, and m_interfaceCount is set before the call, so if
    // RetrieveErrMessage throws, RegisterInterface later scans zeroed entries.
    m_interfaceInfos.reset(new VTSEthInterfaceInfo[count]());
    m_interfaceCount = count;
    const VTSEthInterfacesSearchAttribute attribute = IpAttribute(ip);
    std::uint32_t filled = count;
    const int status = vtEthApi.VTETH_GetAvailableInterfaces(&filled, m_interfaceInfos.get(), 1, &attribute);
    RetrieveErrMessage("VTETH_GetAvailableInterfaces", status, m_interfaceHandle);
    // filled is in/out. Clamping to count means a library that reports more interfaces than the
    // array holds never leads to reads past its end.
    m_interfaceCount = std::min(filled, count);
}

ORDAStackedString<40> VtEthApiWrapper::GetChannelId(const VTSEthInterfaceInfo& info)
{
    return ORDAStackedString<40>(FieldText(info.szInterfaceIdentifier).c_str());
}

ORDAStackedString<40> VtEthApiWrapper::GetChannelDescription(const VTSEthInterfaceInfo& info,
                                                             ORDAStackedString<40> channelId)
{
    // Gives an empty string when info is not the interface with this id; otherwise it gives the
    // provider, name and serial combined.
    if (FieldText(info.szInterfaceIdentifier) != channelId.Beginning()) return ORDAStackedString<40>();
    return ORDAStackedString<40>(
        VtBusCommon::ChannelDescription(info.szAccessProviderName, info.szInterfaceName, info.szInterfaceSerialNumber)
            .c_str());
}

// ------------------------------------------------------ initialisation

VtBusError VtEthApiWrapper::Initialize(bool* highSpeedCapability)
{
    // A second call on an initialised object does nothing.
    if (m_isInitialized) return VtBusError();
    if (LoadEthLibrary() != 0) return NotInstalled();
    if (m_settings.GetIsReplayChannel()) {
        // The flag keeps the libPretrax reference count at one per object across failed attempts;
        // the destructor releases it.
        if (!m_holdsPtxReference) {
            vtPtxBinding.Acquire();
            m_holdsPtxReference = true;
        }
        if (LoadPtxLibrary() != 0)
            return VtBusError(VtBusError::LibraryNotLoaded, "LoadPtxLibrary", VtBusErrorSeverity::Error,
                              PtxNotInstalledText);
        // The instance is created once, with PtxMinFillLevel, PtxMaxBufferDepth and the configured
        // protocol. On failure the handle is reset, so a later Initialize tries again.
        if (!m_prepHandle) {
            const int status = vtPtxApi.PTX_CreateHandle(&m_prepHandle, PtxMinFillLevel, PtxMaxBufferDepth,
                                                         static_cast<PTXProtocolType>(m_settings.GetProtocolType()));
            if (status != 0) {
                m_prepHandle = nullptr;
                return PtxResult(status, "PTX_CreateHandle");
            }
        }
    }
    // The interface list is refreshed on each attempt before registering.
    const std::uint32_t count = RetrieveAvailableChannelCount(m_settings.GetIp().c_str());
    RetrieveAvailableChannelsPtr(count, m_settings.GetIp().c_str());
    VtBusError result = RegInitActivate(highSpeedCapability);
    m_isInitialized = result.errorCode != 1;
    return result;
}

// The steps run in a fixed order: register, initialise, activate, flush both queues so nothing
// from before the run is read or sent, then read the resolution. The first failure returns and
// leaves the handle registered, which RegisterInterface reuses on the next attempt.
VtBusError VtEthApiWrapper::RegInitActivate(bool* highSpeedCapability)
{
    VtBusError r = RegisterInterface(highSpeedCapability);
    if (r.Failed()) return r;
    if ((r = InitializeInterface()).Failed()) return r;
    if ((r = ActivateInterface()).Failed()) return r;
    if (int status = vtEthApi.VTETH_FlushReceiveQueue(m_interfaceHandle))
        return Result(status, "VTETH_FlushReceiveQueue");
    if (int status = vtEthApi.VTETH_FlushTransmitQueue(m_interfaceHandle))
        return Result(status, "VTETH_FlushTransmitQueue");
    std::uint64_t resolution = 0;
    if ((r = GetHardwareTimeResolution(&resolution)).Failed()) return r;
    // Every later conversion (PacketTime, replay timestamps, start and stop times,
    // GetHardwareTime) goes through this TimeBase.
    m_timeBase = VtBusCommon::TimeBase(resolution);
    return r;
}

VtBusError VtEthApiWrapper::RegisterInterface(bool* highSpeedCapability)
{
    // When nothing matches, info stays zeroed, so the identifier check below sees an empty field.
    VTSEthInterfaceInfo info{};
    for (std::uint32_t i = 0; i < m_interfaceCount; ++i) {
        if (FieldText(m_interfaceInfos[i].szInterfaceIdentifier) == m_settings.GetInterfaceIdentifier()) {
            info = m_interfaceInfos[i];
            break;
        }
    }
    // Forces the last byte of each name field to 0 before the fields are compared and passed to
    // the library.
    info.szAccessProviderName[255] = info.szInterfaceName[255] = 0;
    info.szInterfaceSerialNumber[255] = info.szInterfaceIdentifier[255] = 0;
    if (info.szInterfaceIdentifier[0] == 0)
        return VtBusError(VtBusError::NoMatchingEthInterface, "RegisterInterface", VtBusErrorSeverity::Error,
                          NoMatchingInterfaceText);
    const bool replay = m_settings.GetIsReplayChannel();
    const char* const name = replay ? "VTETH_RegisterReplayInterface" : "VTETH_RegisterInterface";
    const bool capable = (info.ulInterfaceCapabilities & VTETH_INTERFACE_CAPABILITY_HIGH_SPEED) != 0;
    // The capability is reported only for replay channels, and it is written even when the
    // interface is already registered.
    if (replay && highSpeedCapability) *highSpeedCapability = capable;
    // Registered by an earlier attempt that failed further on.
    if (m_interfaceHandle != VTETH_INVALID_HANDLE) return Result(0, name);
    // High-speed replay is requested only when it is configured and the interface reports the
    // capability.
    const int status = replay ? vtEthApi.VTETH_RegisterReplayInterface(info.szAccessProviderName, info.szInterfaceName,
                                                                       info.szInterfaceSerialNumber,
                                                                       info.szInterfaceIdentifier, &m_interfaceHandle,
                                                                       m_settings.GetIsHighSpeedChannel() && capable, 0)
                              : vtEthApi.VTETH_RegisterInterface(info.szAccessProviderName, info.szInterfaceName,
                                                                 info.szInterfaceSerialNumber,
                                                                 info.szInterfaceIdentifier, &m_interfaceHandle);
    // A failed registration leaves the invalid handle, so the destructor and later attempts do not
    // treat it as registered.
    if (status != 0) m_interfaceHandle = VTETH_INVALID_HANDLE;
    return Result(status, name);
}

VtBusError VtEthApiWrapper::InitializeInterface()
{
    return Result(vtEthApi.VTETH_InitInterface(m_interfaceHandle), "VTETH_InitInterface");
}

VtBusError VtEthApiWrapper::ActivateInterface()
{
    return Result(vtEthApi.VTETH_ActivateInterface(m_interfaceHandle), "VTETH_ActivateInterface");
}

VtBusError VtEthApiWrapper::DeactivateInterface()
{
    // An interface the library reports as not accessible counts as done, and no deactivation call
    // is made for it.
    bool accessible = false;
    const int status = vtEthApi.VTETH_IsInterfaceAccessible(m_interfaceHandle, &accessible);
    if (status != 0) return Result(status, "VTETH_IsInterfaceAccessible");
    if (!accessible) return VtBusError();
    return Result(vtEthApi.VTETH_DeactivateInterface(m_interfaceHandle), "VTETH_DeactivateInterface");
}

VtBusError VtEthApiWrapper::UnregisterInterface()
{
    // The same accessibility check as in deactivation comes before unregistering.
    bool accessible = false;
    int status = vtEthApi.VTETH_IsInterfaceAccessible(m_interfaceHandle, &accessible);
    if (status != 0) return Result(status, "VTETH_IsInterfaceAccessible");
    if (!accessible) return VtBusError();
    status = vtEthApi.VTETH_UnregisterInterface(m_interfaceHandle);
    // The handle is cleared only on success, so a failed unregister can be retried by the
    // destructor.
    if (status == 0) m_interfaceHandle = VTETH_INVALID_HANDLE;
    return Result(status, "VTETH_UnregisterInterface");
}

// ------------------------------------------------------------ receiving

VtBusError VtEthApiWrapper::ReadFrames(std::uint32_t bufferSize, std::uint8_t* buffer, std::uint32_t* frameCount)
{
    // This read throws when the object is not ready, where most calls return an error.
    if (!m_isInitialized || !Bound()) throw std::runtime_error(ReadNotInitializedText);
    const int status = vtEthApi.VTETH_ReadFrames(m_interfaceHandle, bufferSize, buffer, frameCount);
    if (status != 0) {
        // On failure the count is zeroed, so a caller that walks the buffer sees no frames.
        if (frameCount) *frameCount = 0;
        return Result(status, "VTETH_ReadFrames");
    }
    if (!frameCount) return Result(0, "VTETH_ReadFrames");
    // The frames the library reported are checked against the buffer before the caller walks them.
    return CheckReadBuffer(bufferSize, buffer, frameCount);
}

// Frames lie back to back, each taking RawFrameHeaderSize plus its raw data length. *frameCount is
// cut to the frames that fit wholly, and InvalidData is returned at the first that does not. Say
// the header size were 32 and bufferSize 200: data lengths 60 and 100 end at 92 and 224, so the
// count becomes 1.
VtBusError VtEthApiWrapper::CheckReadBuffer(std::uint32_t bufferSize, const std::uint8_t* buffer,
                                            std::uint32_t* frameCount)
{
    std::uint64_t offset = 0;
    std::uint32_t shortFrames = 0;
    std::uint32_t shortLength = 0;
    for (std::uint32_t i = 0; i < *frameCount; ++i) {
        // offset never exceeds bufferSize (end is checked below), so this unsigned difference
        // cannot wrap.
        if (!buffer || bufferSize - offset < RawFrameHeaderSize) {
            *frameCount = i;
            return VtBusError(VtBusError::InvalidData, "VTETH_ReadFrames", VtBusErrorSeverity::Error,
                              InconsistentReadText);
        }
        const VTSEthRawFrameHeader h = RawHeader(reinterpret_cast<const VTSEthRawFrame*>(buffer + offset));
        // The 64-bit sum cannot wrap with a 32-bit data length.
        const std::uint64_t end = offset + RawFrameHeaderSize + h.ulRawDataLength;
        if (end > bufferSize) {
            *frameCount = i;
            return VtBusError(VtBusError::InvalidData, "VTETH_ReadFrames", VtBusErrorSeverity::Error,
                              InconsistentReadText);
        }
        // A frame with an FCS but shorter than the FCS becomes an empty packet through FrameBytes.
        if (h.tFrameType != VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS && h.ulRawDataLength < FcsLength) {
            ++shortFrames;
            shortLength = h.ulRawDataLength;
        }
        offset = end;
    }
    // fetch_add returns the earlier total, so the warning is given once per object, naming the
    // length of the last short frame in this read.
    if (shortFrames != 0 && m_shortFrames.fetch_add(shortFrames, std::memory_order_relaxed) == 0) {
        Warn(StringFormat("Received an Ethernet frame of %u bytes, shorter than its 4-byte frame check sequence: "
                          "such frames are passed on as empty packets.",
                          shortLength));
    }
    return Result(0, "VTETH_ReadFrames");
}

VtBusError VtEthApiWrapper::GetInterfaceBufferSize(std::uint32_t* size)
{
    if (!Bound()) return NotInstalled();
    return Result(vtEthApi.VTETH_GetInterfaceBufferSize(m_interfaceHandle, size), "VTETH_GetInterfaceBufferSize");
}

std::uint32_t VtEthApiWrapper::PacketLength(const VTSEthRawFrame* raw) { return FrameBytes(RawHeader(raw)); }

// The offset and the converted ticks are added in 128 bits. A negative sum stores 0 and a sum
// above the type's maximum is clamped. For example, an offset of -5000000 µs with 3000000 µs of
// ticks gives 0.
ORDATimestamp VtEthApiWrapper::PacketTime(std::uint64_t ticks, ORDATimestamp tsOffset) const
{
    // Before the epoch of the PCAP fields (a host offset at the start of a
    // run) there is nothing to store but 0.
    const __int128 t = static_cast<__int128>(tsOffset) + m_timeBase.TicksToMicroseconds(ticks);
    if (t < 0) return 0;
    return t > std::numeric_limits<ORDATimestamp>::max() ? std::numeric_limits<ORDATimestamp>::max()
                                                         : static_cast<ORDATimestamp>(t);
}

// The header gets the time split into seconds and microseconds, with caplen equal to len equal to
// the payload. bytes points just past the raw header, and offset steps by the whole raw frame (FCS
// included) so that the caller reaches the next frame. A time of 5250000 µs gives 5 s and 250000
// µs.
ORDATimestamp VtEthApiWrapper::PacketOf(const VTSEthRawFrame* raw, ORDApcap_packet_header_t* header,
                                        const std::uint8_t** bytes, std::uint32_t& offset, ORDATimestamp tsOffset) const
{
    const VTSEthRawFrameHeader h = RawHeader(raw);
    const ORDATimestamp t = PacketTime(h.ui64Timestamp, tsOffset);
    const std::uint32_t length = FrameBytes(h);
    // One store of the whole header: the caller reads it back at once, and
    // field by field stores would not forward to that read.
    ORDApcap_packet_header_t out;
    out.ts_seconds = static_cast<std::uint64_t>(t) / MicrosecondsPerSecond;
    out.ts_microseconds = static_cast<std::uint64_t>(t) % MicrosecondsPerSecond;
    out.caplen = length;
    out.len = length;
    std::memcpy(header, &out, sizeof out);
    *bytes = reinterpret_cast<const std::uint8_t*>(raw) + RawFrameHeaderSize;
    offset += h.ulRawDataLength + RawFrameHeaderSize;
    return t;
}

ORDATimestamp VtEthApiWrapper::CopyFrame(std::uint8_t* packet, ORDApcap_packet_header_t* header,
                                         const VTSEthRawFrame* raw, std::uint32_t& offset, ORDATimestamp tsOffset) const
{
    const std::uint8_t* bytes = nullptr;
    const ORDATimestamp t = PacketOf(raw, header, &bytes, offset, tsOffset);
    // packet must hold caplen bytes, the payload length of this frame.
    std::memcpy(packet, bytes, header->caplen);
    return t;
}

ORDATimestamp VtEthApiWrapper::CopyFrame(std::vector<std::uint8_t>& packet, ORDApcap_packet_header_t* header,
                                         const VTSEthRawFrame* raw, std::uint32_t& offset, ORDATimestamp tsOffset) const
{
    // The vector is sized to the payload before the copy writes into it.
    packet.resize(PacketLength(raw));
    return CopyFrame(packet.data(), header, raw, offset, tsOffset);
}

// ---------------------------------------------------------- transmitting

// The frame is the bytes the packet holds, never more than its wire length:
// a packet captured short goes out shortened, said once per stream.
std::uint32_t VtEthApiWrapper::FrameLengthToSend(const ORDApcap_packet_header_t& header,
                                                 std::atomic<bool>& warned) const
{
    // caplen 1514 with len 1514 sends 1514, while caplen 60 with len 1514 sends 60 and warns.
    const std::uint32_t caplen = header.caplen;
    const std::uint32_t len = header.len;
    if (caplen >= len) return len;
    // exchange returns the earlier flag, so one warning is given until the flag is cleared;
    // InsertEndOfStream clears the replay flag.
    if (!warned.exchange(true)) {
        Warn(StringFormat("An Ethernet packet holds %u of its %u bytes: packets captured shorter than their wire "
                          "length are sent with the bytes they hold.",
                          caplen, len));
    }
    return caplen;
}

void VtEthApiWrapper::Warn(const std::string& text) const
{
    // A report callback in the settings takes the warning; otherwise it goes to the global report.
    if (m_settings.GetWarningReport()) m_settings.GetWarningReport()(text.c_str());
    else VtBusReport::Warning(text.c_str());
}

void VtEthApiWrapper::CopyFrame(VTSEthRawFrame* raw, const std::uint8_t* packet, const ORDApcap_packet_header_t* header)
{
    ORDApcap_packet_header_t h;
    // The caller's header is read through a copy, since it may be unaligned.
    std::memcpy(&h, header, sizeof h);
    // Room for the frame check sequence must stay countable.
    const std::uint32_t length =
        std::min(FrameLengthToSend(h, m_transmitTruncationWarned), UINT32_MAX - RawFrameHeaderSize - FcsLength);
    VTSEthRawFrameHeader rh{};
    rh.tFrameType = VTETH_FRAME_TYPE_ETHERNET_FRAME;
    rh.ui64Timestamp = m_timeBase.MicrosecondsToTicks(PcapMicroseconds(h));
    rh.ulFlags = 0;
    // The raw length counts the FCS bytes. raw must hold RawFrameHeaderSize + length + FcsLength
    // bytes: the header, the payload, then the zeroed FCS.
    rh.ulRawDataLength = length + FcsLength;
    auto* out = reinterpret_cast<std::uint8_t*>(raw);
    std::memcpy(out, &rh, sizeof rh);
    std::memcpy(out + RawFrameHeaderSize, packet, length);
    // The controller writes the frame check sequence; no stale bytes go in.
    std::memset(out + RawFrameHeaderSize + length, 0, FcsLength);
}

VtBusError VtEthApiWrapper::TransmitFrames(std::uint8_t* buffer, std::uint32_t frameCount)
{
    // Throws when not ready; zero frames return success without a library call. The count the
    // library reports as sent is not passed back.
    if (!m_isInitialized || !Bound()) throw std::runtime_error(TransmitNotInitializedText);
    if (frameCount == 0) return VtBusError();
    std::uint32_t sent = 0;
    return Result(vtEthApi.VTETH_TransmitFrames(m_interfaceHandle, frameCount, buffer, &sent), "VTETH_TransmitFrames");
}

// -------------------------------------------------------------- replaying

VtBusError VtEthApiWrapper::InsertHeaderLocked(VTSEthReplayData* record, bool isEndOfFrame, std::uint16_t frameLength,
                                               std::uint32_t* resultingSize)
{
    if (!Bound()) return NotInstalled();
    // Callers of this variant hold m_mutex or need no lock; InsertEndOfStream uses it because it
    // runs under m_mutex, which is not recursive.
    const int status = vtEthApi.VTETH_ReplayInitHeader(record, isEndOfFrame, frameLength, resultingSize);
    if (status != 0) return Result(status, "VTETH_ReplayInitHeader");
    // Once the header is initialised, the record's raw length is set to the frame length.
    record->tMsgHeader.ulRawDataLength = frameLength;
    return Result(0, "VTETH_ReplayInitHeader");
}

VtBusError VtEthApiWrapper::InsertHeader(VTSEthReplayData* record, bool isEndOfFrame, std::uint16_t frameLength,
                                         std::uint32_t* resultingSize)
{
    // The locking form for callers that do not already hold m_mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    return InsertHeaderLocked(record, isEndOfFrame, frameLength, resultingSize);
}

VtBusError VtEthApiWrapper::CopyFrame2(const std::uint8_t* packet, const ORDApcap_packet_header_t* header,
                                       bool (*isDying)())
{
    // Replay records need an initialised channel with a libPretrax instance.
    if (!m_isInitialized || !m_prepHandle || !PtxBound()) return NotReplay("CopyFrame2");
    ORDApcap_packet_header_t h;
    std::memcpy(&h, header, sizeof h);
    const std::uint32_t length = FrameLengthToSend(h, m_replayTruncationWarned);
    // A replay record's length field is 16-bit.
    if (length > 0xFFFF)
        return VtBusError(VtBusError::InvalidData, "CopyFrame2", VtBusErrorSeverity::Error, FrameTooLongText);

    // m_recordMutex guards the one scratch record for the whole insertion. m_mutex is taken only
    // around library calls, so the wait below does not block TransmitLocked.
    std::lock_guard<std::mutex> recordLock(m_recordMutex);
    auto* record = reinterpret_cast<VTSEthReplayData*>(m_record.data());
    std::uint32_t size = 0;
    VtBusError e = InsertHeader(record, false, static_cast<std::uint16_t>(length), &size);
    if (e.Failed()) return e;
    // The size the library chose must hold the frame after ReplayFrameOffset and fit the scratch
    // record.
    if (size < ReplayFrameOffset + length || size > m_record.size())
        return VtBusError(VtBusError::InvalidData, "VTETH_ReplayInitHeader", VtBusErrorSeverity::Error,
                          BadRecordSizeText);
    // Replay frames carry no FCS, unlike CopyFrame's transmit frames.
    record->tMsgHeader.tFrameType = VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS;
    record->tHeader.ui64Timestamp = m_timeBase.MicrosecondsToTicks(PcapMicroseconds(h));
    std::memcpy(m_record.data() + ReplayFrameOffset, packet, length);
    // Bytes from the frame's end to the record size are zeroed, so nothing from an earlier packet
    // is inserted.
    std::memset(m_record.data() + ReplayFrameOffset + length, 0, size - ReplayFrameOffset - length);

    for (;;) {
        // Asked without the lock: a callback may well call this wrapper.
        if ((isDying && isDying()) || (m_isOwnerDying && m_isOwnerDying()))
            return VtBusError(VtBusError::OwnerDying, "CopyFrame2", VtBusErrorSeverity::Info, OwnerDyingText);
        // m_mutex is taken for each try and released before the next, including while waiting on
        // m_roomMade.
        std::unique_lock<std::mutex> lock(m_mutex);
        bool endOfStream = false;
        std::uint64_t inserted = 0;
        const int status = vtPtxApi.PTX_InsertFrames(m_prepHandle, m_record.data(), size, &endOfStream, &inserted);
        // With the instance full, the wait lasts until TransmitLocked bumps m_fetches or
        // InsertRetryInterval passes. The loop then asks isDying again and retries.
        if (status == PRETRAX_BUFFER_FULL) {
            // The stream makes room; wait for it without holding the lock it needs.
            const std::uint64_t fetches = m_fetches;
            m_roomMade.wait_for(lock, InsertRetryInterval, [&] { return m_fetches != fetches; });
            continue;
        }
        // A record after the end of a stream starts a new one: the instance
        // drops what it still held of the old.
        if (m_endOfStreamSent && (status == PRETRAX_NO_ERROR || status == PRETRAX_INCOMPLETE_FRAME))
            StartNewStreamIfEnded();
        if (status != 0) return PtxResult(status, "PTX_InsertFrames");
        // A partly inserted record is reported, and m_heldFrames counts only records taken whole.
        if (inserted != size)
            return VtBusError(VtBusError::InvalidData, "PTX_InsertFrames", VtBusErrorSeverity::Error,
                              PartialInsertText);
        // Frames now in the instance and not yet fetched; CountFetched lowers the count.
        ++m_heldFrames;
        return VtBusError();
    }
}

// Frames still counted as held in the instance are moved to m_discardedFrames. An end of stream
// already in the transmit buffer (InBuffer) stays pending until the buffer drains in
// TransmitLocked.
void VtEthApiWrapper::StartNewStreamIfEnded()
{
    if (!m_endOfStreamSent) return;
    m_discardedFrames += m_heldFrames;
    m_heldFrames = 0;
    if (m_endOfStream == EndOfStream::InInstance) m_endOfStream = EndOfStream::None;
    m_endOfStreamSent = false;
}

VtBusError VtEthApiWrapper::InsertEndOfStream()
{
    if (!m_prepHandle || !PtxBound()) return NotReplay("PTX_InsertFrames");
    // A second end of the same stream would make the instance drop what it
    // still holds of it.
    if (m_endOfStreamSent) return VtBusError();
    // The stack record is aligned for VTSEthReplayData and has slack past EndOfStreamRecordSize
    // for what the library may round up to.
    alignas(VTSEthReplayData) std::uint8_t bytes[EndOfStreamRecordSize + 64] = {};
    auto* record = reinterpret_cast<VTSEthReplayData*>(bytes);
    std::uint32_t size = 0;
    VtBusError e = InsertHeaderLocked(record, true, 0, &size);
    if (e.Failed()) return e;
    if (size < ReplayFrameOffset || size > sizeof bytes)
        return VtBusError(VtBusError::InvalidData, "VTETH_ReplayInitHeader", VtBusErrorSeverity::Error,
                          BadRecordSizeText);
    // The end-of-stream record carries a timestamp of 0.
    record->tHeader.ui64Timestamp = 0;
    bool endOfStream = true;
    std::uint64_t inserted = 0;
    const int status = vtPtxApi.PTX_InsertFrames(m_prepHandle, bytes, size, &endOfStream, &inserted);
    if (status != 0) return PtxResult(status, "PTX_InsertFrames");
    // From here the end of stream counts as in the instance; the next frame CopyFrame2 inserts
    // starts a new stream.
    m_endOfStreamSent = true;
    m_endOfStream = EndOfStream::InInstance;
    // A new stream warns again about truncated packets.
    m_replayTruncationWarned = false;
    return VtBusError();
}

// Walks freshly fetched records. The end-of-stream record marks InBuffer and is not a frame; each
// other record lowers m_heldFrames, clamped at 0. A group is counted when a following piece comes
// after a record that was not one: flags first, following, following, first give one group.
void VtEthApiWrapper::CountFetched(const std::uint8_t* records, std::uint64_t bytes)
{
    std::uint64_t frames = 0;
    ForEachRecord(records, bytes, [&](const std::uint8_t* record) {
        if (IsEndOfStreamRecord(record)) {
            m_endOfStream = EndOfStream::InBuffer;
            return;
        }
        ++frames;
        // libPretrax marks every piece of a completed group but the first,
        // and releases the pieces back to back.
        const bool following = (RecordFlags(record) & FollowingPieceFlag) != 0;
        if (following && !m_lastFetchedFollowingPiece) ++m_reassembledGroups;
        m_lastFetchedFollowingPiece = following;
    });
    m_heldFrames -= std::min(frames, m_heldFrames);
}

// The library may take a prefix that ends inside a record: what is left of
// that record stays at the front of the buffer and is offered first next
// time, and the walks over the buffer start after it.
void VtEthApiWrapper::BytesStreamed(std::uint32_t sent)
{
    // m_headTail is what remains at the front of the buffer of a record the library took only in
    // part. For example, with headTail 0, records of 100 and 200 bytes and 150 sent, the first is
    // taken and headTail becomes 100 + 200 - 150 = 150. A next send of 40 leaves 110.
    if (sent < m_headTail) {
        m_headTail -= sent;
        return;
    }
    std::uint64_t at = m_headTail;
    m_headTail = 0;
    while (at < sent) {
        const std::uint8_t* record = m_txBuffer.get() + at;
        // Every record in the buffer is whole and has its head: it came
        // from libPretrax as a whole.
        const std::uint64_t size = RecordSize(record);
        if (at + size > sent) {
            m_headTail = static_cast<std::uint32_t>(at + size - sent);
            // The partial record is counted as a frame in the backlog unless it is the
            // end-of-stream record.
            m_headTailIsFrame = !IsEndOfStreamRecord(record);
            return;
        }
        at += size;
    }
}

VtBusError VtEthApiWrapper::TransmitLocked()
{
    // An uninitialised channel streams nothing and reports success.
    if (!m_isInitialized) return VtBusError();
    if (!m_txBuffer || !m_prepHandle || !PtxBound()) return NotReplay("Transmit");
    if (!Bound()) return NotInstalled();
    // A full buffer fetches nothing: the stream below makes the room.
    const std::uint32_t room = VtEthTxBufferSize - m_txBufferSize;
    if (room > 0) {
        std::uint64_t written = 0;
        int status = 0;
        try {
            status = vtPtxApi.PTX_GetFrames(m_prepHandle, m_txBuffer.get() + m_txBufferSize, room, false, &written);
        } catch (...) {
            return VtBusError(VtBusError::UnhandledException, "PTX_GetFrames", VtBusErrorSeverity::Error,
                              UnhandledGetFramesText);
        }
        // A fill level not yet reached is not an error: it counts as nothing fetched, and
        // streaming carries on with what is buffered.
        if (status != 0 && status != PRETRAX_NOT_REACHED_MIN_FILL_LEVEL) return PtxResult(status, "PTX_GetFrames");
        // written is clamped to room, so m_txBufferSize never passes VtEthTxBufferSize.
        written = status == 0 ? std::min<std::uint64_t>(written, room) : 0;
        if (written > 0) {
            CountFetched(m_txBuffer.get() + m_txBufferSize, written);
            m_txBufferSize += static_cast<std::uint32_t>(written);
            // Bumping m_fetches and notifying wakes CopyFrame2 calls waiting for the instance to
            // have room.
            ++m_fetches;
            m_roomMade.notify_all();
        }
    }
    if (m_txBufferSize == 0) return Result(0, "VTETH_ReplayStreamData");
    // Records of any length follow each other unaligned: the tail goes to 0.
    std::uint32_t start = 0;
    const VtBusError streamed = VtBusCommon::StreamReplayBuffer(
        m_txBuffer.get(), start, m_txBufferSize, m_txFramesAllowed,
        [&](std::uint32_t* sent, const std::uint8_t* data) {
            const int status = vtEthApi.VTETH_ReplayStreamData(m_interfaceHandle, sent, data);
            // Accounting runs only on success, clamped to the buffered bytes.
            if (status == 0) BytesStreamed(std::min(*sent, m_txBufferSize));
            return status;
        },
        "VTETH_ReplayStreamData");
    // A drained buffer that held the end-of-stream record means the library has taken it, so
    // nothing is pending.
    if (m_txBufferSize == 0 && m_endOfStream == EndOfStream::InBuffer) m_endOfStream = EndOfStream::None;
    return streamed;
}

VtBusError VtEthApiWrapper::Transmit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return TransmitLocked();
}

VtBusError VtEthApiWrapper::TransmitFramesPushing(bool endOfReplay)
{
    // Uninitialised channels return success without taking the lock.
    if (!m_isInitialized) return VtBusError();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The end of stream goes into the instance before the fetch, so the same call can fetch and
    // stream it.
    if (endOfReplay) {
        const VtBusError e = InsertEndOfStream();
        if (e.Failed()) return e;
    }
    return TransmitLocked();
}

// A partial head record counts as one frame unless it is the end-of-stream record. The walk then
// starts after it and counts the whole records that are not end-of-stream. endOfStreamPending
// holds while the end of stream is in the instance or in the buffer.
VtEthReplayBacklog VtEthApiWrapper::GetReplayBacklog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    VtEthReplayBacklog backlog;
    backlog.bufferedBytes = m_txBufferSize;
    if (m_txBuffer) {
        if (m_headTail > 0 && m_headTailIsFrame) ++backlog.bufferedFrames;
        ForEachRecord(m_txBuffer.get() + m_headTail, m_txBufferSize - m_headTail, [&](const std::uint8_t* record) {
            if (!IsEndOfStreamRecord(record)) ++backlog.bufferedFrames;
        });
    }
    backlog.heldFrames = m_heldFrames;
    backlog.endOfStreamSent = m_endOfStreamSent;
    backlog.endOfStreamPending = m_endOfStream != EndOfStream::None;
    backlog.discardedFrames = m_discardedFrames;
    return backlog;
}

std::uint64_t VtEthApiWrapper::GetReassembledGroups()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reassembledGroups;
}

std::uint32_t VtEthApiWrapper::GetTxBufferSize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_txBufferSize;
}

// --------------------------------------------------------------- timing

VtBusError VtEthApiWrapper::SetLogStartTime(std::int64_t offset)
{
    // The offset is stored even when the library is not bound.
    m_logStartTime = offset;
    if (!Bound()) return NotInstalled();
    // An offset-only start time; the signed offset goes to ticks through SignedToTicks.
    // StartTimeSeverity picks the severity for the status.
    const int status = vtEthApi.VTETH_SetReplayStartTime(m_interfaceHandle, 0, m_timeBase.SignedToTicks(offset),
                                                         VTETH_REPLAY_OPTION_APPLY_OFFSET_ONLY, 0);
    return Result(status, "VTETH_SetReplayStartTime", VtBusCommon::StartTimeSeverity(status));
}

VtBusError VtEthApiWrapper::SetReplayStartTime(std::uint64_t startTime, std::uint64_t offset)
{
    if (!Bound()) return NotInstalled();
    // Start time and offset are both given in µs and sent in ticks.
    const int status =
        vtEthApi.VTETH_SetReplayStartTime(m_interfaceHandle, m_timeBase.MicrosecondsToTicks(startTime),
                                          m_timeBase.MicrosecondsToTicks(offset), VTETH_REPLAY_OPTION_NONE, 0);
    return Result(status, "VTETH_SetReplayStartTime");
}

VtBusError VtEthApiWrapper::SetReplayStopTime(std::uint64_t stopTime)
{
    if (!Bound()) return NotInstalled();
    const int status = vtEthApi.VTETH_SetReplayStopTime(m_interfaceHandle, m_timeBase.MicrosecondsToTicks(stopTime));
    return Result(status, "VTETH_SetReplayStopTime");
}

VtBusError VtEthApiWrapper::GetHardwareTime(std::uint64_t* microseconds)
{
    if (!Bound()) return NotInstalled();
    std::uint64_t ticks = 0;
    std::uint64_t controllerTicks = 0;
    const int status = vtEthApi.VTETH_GetTime(m_interfaceHandle, &ticks, &controllerTicks);
    // The time is written only on success and to a non-null pointer; the controller time is not
    // used.
    if (status == 0 && microseconds) *microseconds = m_timeBase.TicksToMicroseconds(ticks);
    return Result(status, "VTETH_GetTime");
}

VtBusError VtEthApiWrapper::GetHardwareTimeResolution(std::uint64_t* ticksPerSecond)
{
    if (!Bound()) return NotInstalled();
    std::uint64_t controllerResolution = 0;
    // The controller resolution is read and not used; callers get only the interface ticks per
    // second.
    const int status = vtEthApi.VTETH_GetTimeResolution(m_interfaceHandle, ticksPerSecond, &controllerResolution);
    return Result(status, "VTETH_GetTimeResolution");
}

VtBusError VtEthApiWrapper::GetReplayStateInfo(VtBusReplayStateInfo* info)
{
    if (!Bound()) return NotInstalled();
    VTSEthReplayStatusInfo status{};
    const int code = vtEthApi.VTETH_GetReplayStateInfo(m_interfaceHandle, &status);
    // The owner's skipped-frame count is added to the library's replay state.
    if (code == 0 && info) {
        VtBusCommon::CopyReplayState(info, status, m_skippedFrames.load(std::memory_order_relaxed));
    }
    return Result(code, "VTETH_GetReplayStateInfo");
}

// ---------------------------------------------------------------- texts

std::string VtEthApiWrapper::GetErrorMessage(const VtBusError& error)
{
    // A zero code has no message. A stored message is used first, which covers the wrapper's own
    // codes and libPretrax statuses; otherwise the library is asked, as in RetrieveErrMessage, but
    // returning the text instead of throwing.
    if (error.errorCode == 0) return std::string();
    // The wrapper's own codes and libPretrax's statuses carry their text;
    // the bus library knows only its own.
    if (error.message && *error.message) return Join(error.functionName, error.message);
    if (!Bound()) return Join(error.functionName, VtBusCommon::NotInstalledText);
    char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
    if (error.errorCode == VTBUSAPI_STATUS_SPECIFIC_ERROR && m_interfaceHandle != VTETH_INVALID_HANDLE) {
        std::int32_t providerCode = 0;
        vtEthApi.VTETH_GetLastAccessProviderSpecificError(m_interfaceHandle, &providerCode, text);
    } else {
        vtEthApi.VTETH_GetErrorText(error.errorCode, text);
    }
    // Terminates the text in case the library filled the whole buffer.
    text[sizeof text - 1] = 0;
    return Join(error.functionName, text);
}

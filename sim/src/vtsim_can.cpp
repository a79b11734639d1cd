// The simulated CAN / CAN FD bus access library: what CAN channels add to
// the simulated-bus core.

#include <algorithm>
#include <cstring>

#include "vtbusapi_can.h"
#include "vtsim_bit_timing.h"
#include "vtsim_bus.h"

namespace vtsim {
namespace {

// Controller clocks that InitChannel sets on non-virtual channels: the first for classic mode, the
// second when canFd is set. SetBaudrate can replace them.
constexpr uint32_t kClassicClockHz = 8000000;
constexpr uint32_t kFdClockHz = 80000000;

// Gives a DLC's payload length. Codes above 15 give 0, classic frames cap at 8 (DLC 12 gives 8),
// and FD frames use the table (DLC 12 gives 24, DLC 15 gives 64).
uint32_t DlcToLength(uint16_t dlc, bool fd)
{
    static constexpr uint8_t kFdLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    if (dlc > 15) return 0;
    if (!fd) return std::min<uint32_t>(dlc, 8);
    return kFdLengths[dlc];
}

// Admits only data and remote frames, an identifier within its format's width (11 bits standard,
// 29 extended) and a DLC of 0 to 15. The FD flag is allowed only on an FD channel and never on a
// remote frame. A classic DLC of 9 to 15 passes and counts as 8 bytes.
bool ValidMessage(const VTSCanMessage& m, bool channelFd)
{
    if (m.tMessageType != VTCAN_MESSAGE_TYPE_DATA && m.tMessageType != VTCAN_MESSAGE_TYPE_REMOTE) return false;
    if (m.tCanIdentifierType == VTCAN_IDENTIFIER_TYPE_STD) {
        if (m.ulCanIdentifier > 0x7FF) return false;
    } else if (m.tCanIdentifierType == VTCAN_IDENTIFIER_TYPE_XTD) {
        if (m.ulCanIdentifier > 0x1FFFFFFF) return false;
    } else {
        return false;
    }
    if (m.usDLC > 15) return false;
    if (m.ulFlags & VTCAN_MSG_FLAG_FD) {
        if (!channelFd || m.tMessageType == VTCAN_MESSAGE_TYPE_REMOTE) return false;
    }
    return true;
}

// Bundles the CAN types, constants and static hooks that BusSimulator<Can> is built from. Each
// hook works on a Port whose settings field holds a Settings.
struct Can {
    using Config = CanChannelConfig;
    using Item = VTSCanMessage;
    using View = const VTSCanMessage&;
    using Queue = RingBuffer<VTSCanMessage>;
    using Info = VTSCanChannelInfo;
    using SearchAttribute = VTSCanChannelsSearchAttribute;
    using Port = Endpoint<Can>;

    // What the controller is set to.
    struct Settings {
        // Set by InitChannel. It decides whether FD frames pass ValidMessage and Accepts and
        // whether data-phase timing is kept.
        bool canFd = false;
        // Which identifier formats Accepts lets through. Until InitChannel sets it, both formats
        // pass.
        VTECanIdentifierType idType = VTCAN_IDENTIFIER_TYPE_STD_XTD;
        // Controller clock in Hz. Zero means no bit timing, so Rate gives 0, which matches any
        // other rate.
        uint32_t clock = 0;
        VTSCanBitTimingParameters nominal{};
        // Data-phase timing, kept zero on classic and virtual channels.
        VTSCanBitTimingParameters data{};
        // Acceptance code and mask pairs. A mask of 0 lets every identifier of that format pass,
        // since only bits set in the mask are compared.
        uint32_t stdCode = 0, stdMask = 0, extCode = 0, extMask = 0;
    };

    static constexpr auto kSearchByIpv4 = VTCAN_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS;
    static constexpr uint32_t kHighSpeedCapability = VTCAN_CHANNEL_CAPABILITY_HIGH_SPEED_REPLAY;
    static constexpr std::size_t kTxLogLimit = 65536;
    static constexpr std::size_t kMinReplayRecord = sizeof(VTSCanReplayData);
    static constexpr bool kEthernet = false;
    // A capture and an inject component may share a channel.
    static constexpr bool kSharedRegistration = true;
    static constexpr const auto& kEntryPoints = VTCAN_ENTRY_POINT_NAMES;

    static const std::vector<Config>& Configs(const Topology& t) { return t.canChannels; }
    // The size comes with the channel's initialisation.
    static std::size_t ReceiveQueueBound(const Config&) { return 0; }

    // Copies the configured strings into the info's fixed-size fields through CopyField, and the
    // capability bits unchanged.
    static void FillInfo(Info& info, const Config& cfg)
    {
        CopyField(info.szVendorName, cfg.maker);
        CopyField(info.szInterfaceName, cfg.interfaceName);
        CopyField(info.szInterfaceSerialNumber, cfg.serialNumber);
        CopyField(info.szChannelIdentifier, cfg.identifier);
        info.ulChannelCapabilities = cfg.capabilities;
    }

    // Virtual only when the configured interface name is exactly "Virtual". Such a channel has no
    // clock or timing, and SetBaudrate and GetBaudrate refuse it.
    static bool IsVirtual(const Port& ch) { return ch.cfg.interfaceName == "Virtual"; }

    // As the controller's acceptance filter and mode decide.
    static bool Accepts(const Port& ch, View m)
    {
        const Settings& s = ch.settings;
        // Items other than data and remote frames, such as error items, skip the mode and filter
        // checks.
        if (m.tMessageType != VTCAN_MESSAGE_TYPE_DATA && m.tMessageType != VTCAN_MESSAGE_TYPE_REMOTE) return true;
        // A classic controller cannot take FD frames.
        if ((m.ulFlags & (VTCAN_MSG_FLAG_FD | VTCAN_MSG_FLAG_RX_FD)) && !s.canFd) return false;
        // Extended frames are refused by a standard-only controller. Otherwise they pass when
        // every mask bit matches the code: code 0x100 with mask 0x700 accepts 0x1FF but not 0x200.
        if (m.tCanIdentifierType == VTCAN_IDENTIFIER_TYPE_XTD) {
            if (s.idType == VTCAN_IDENTIFIER_TYPE_STD) return false;
            return ((m.ulCanIdentifier ^ s.extCode) & s.extMask) == 0;
        }
        // Any frame that is not extended is filtered as standard, and an extended-only controller
        // refuses it.
        if (s.idType == VTCAN_IDENTIFIER_TYPE_XTD) return false;
        return ((m.ulCanIdentifier ^ s.stdCode) & s.stdMask) == 0;
    }

    static Item Received(Port& ch, View m, int64_t stampNs)
    {
        Item queued = m;
        // A negative stamp keeps the timestamp the item already carries. Otherwise the stamp
        // becomes the channel's next receive tick count.
        if (stampNs >= 0) queued.ui64Timestamp = ch.NextRxTicks(stampNs);
        return queued;
    }

    // The loss is reported at the next read.
    static void Overflowed(Port&) {}

    static Item OnBus(const Port&, View m, int64_t)
    {
        // Receivers see no transmit flags. FD becomes RX_FD, and BRS becomes RX_BRS only together
        // with FD, so BRS on a classic frame disappears.
        Item onBus = m;
        onBus.ulFlags = 0;
        if (m.ulFlags & VTCAN_MSG_FLAG_FD) {
            onBus.ulFlags |= VTCAN_MSG_FLAG_RX_FD;
            if (m.ulFlags & VTCAN_MSG_FLAG_BRS) onBus.ulFlags |= VTCAN_MSG_FLAG_RX_BRS;
        }
        return onBus;
    }
    static bool LoopsBack(const Item&) { return false; }

    // The controller's bit rate of a phase, 0 when it has none (virtual).
    static uint32_t Rate(const Settings& s, const VTSCanBitTimingParameters& t)
    {
        uint32_t rate = 0;
        // A failed conversion also gives 0, which SameRate treats as matching anything.
        if (s.clock == 0 || ConvertBitTiming(s.clock, t, &rate, nullptr) != 0) return 0;
        return rate;
    }
    static bool SameRate(uint32_t a, uint32_t b)
    {
        if (a == 0 || b == 0) return true;
        // 500000 and 504000 differ by 4000, and 400000 <= 504000, so they match. 500000 and 510000
        // give 1000000 > 510000, so they do not.
        return (a > b ? a - b : b - a) * 100 <= std::max(a, b);  // within 1 %
    }
    // Nodes that disagree on a bit rate the frame uses cannot read each
    // other: the arbitration rate always, the data rate for an FD frame that
    // switches to it.
    static bool Garbles(const Port& sender, const Port& receiver, View m)
    {
        const Settings& a = sender.settings;
        const Settings& b = receiver.settings;
        if (!SameRate(Rate(a, a.nominal), Rate(b, b.nominal))) return true;
        // Tested on the frame as received, so the FD and BRS flags here are the RX ones set by
        // OnBus.
        const bool switches = (m.ulFlags & VTCAN_MSG_FLAG_RX_FD) && (m.ulFlags & VTCAN_MSG_FLAG_RX_BRS);
        return switches && a.canFd && b.canFd && !SameRate(Rate(a, a.data), Rate(b, b.data));
    }
    // What both sides read of a frame they disagree on.
    static Item Garbled(int64_t)
    {
        // All fields other than the type and identifier format stay zero, and the time argument is
        // ignored.
        Item error{};
        error.tMessageType = VTCAN_MESSAGE_TYPE_ERROR;
        error.tCanIdentifierType = VTCAN_IDENTIFIER_TYPE_STD;
        return error;
    }
    static View ViewOf(const Item& m) { return m; }
    // Exposes the message's own memory, so both ends must share the struct layout.
    static std::pair<const void*, uint32_t> Bytes(View m) { return {&m, sizeof m}; }
    template <class F>
    static bool FromBytes(const uint8_t* data, uint32_t size, F&& f)
    {
        // Any size other than sizeof(Item) is refused without calling f. memcpy avoids reading a
        // possibly unaligned buffer in place.
        if (size != sizeof(Item)) return false;
        Item m;
        std::memcpy(&m, data, sizeof m);
        f(m);
        return true;
    }

    // The message as the channel sent it, with the time it went on the bus.
    static Item Logged(const Port& sender, View sent, Item&&, int64_t stampNs)
    {
        // Keeps the application's own flags. The second argument is ignored, and the time is given
        // in the sender's ticks.
        Item logged = sent;
        logged.ui64Timestamp = NsToTicks(stampNs, sender.cfg.timeResolution);
        return logged;
    }

    static bool FromReplayRecord(const Port& ch, const ReplayRecord& r, Item* m)
    {
        // A record shorter than the struct leaves the missing header fields zero.
        VTSCanReplayData head{};
        std::memcpy(&head, r.bytes.data(), std::min(r.bytes.size(), sizeof head));
        const VTSCanReplayMsgHeader& mh = head.tMsgHeader;
        m->tMessageType = mh.tMessageType;
        m->ulCanIdentifier = mh.ulCanId;
        m->tCanIdentifierType = mh.tMsgFormat;
        // Only the FD and BRS bits survive from the record's flags.
        m->ulFlags = mh.ulFlags & (VTCAN_MSG_FLAG_FD | VTCAN_MSG_FLAG_BRS);
        m->usDLC = mh.usDLC;
        if (!ValidMessage(*m, ch.settings.canFd)) return false;
        // Remote frames carry no data. An FD record with DLC 13 needs 32 bytes after the data
        // offset.
        const uint32_t length = m->tMessageType == VTCAN_MESSAGE_TYPE_REMOTE
                                    ? 0
                                    : DlcToLength(m->usDLC, (m->ulFlags & VTCAN_MSG_FLAG_FD) != 0);
        const std::size_t dataOffset = offsetof(VTSCanReplayData, ui64StartOfMsgData);
        // A record too short for its payload is refused with *m already partly filled.
        if (r.bytes.size() < dataOffset + length) return false;
        std::memcpy(m->ucData, r.bytes.data() + dataOffset, length);
        return true;
    }
};

using CanChannel = Can::Port;
using CanSimulator = BusSimulator<Can>;

// Every entry point and control below goes through this one process-wide simulator.
CanSimulator& Sim() { return CanSimulator::Instance(); }

// A vendor-specific error tells the reader how many messages were lost.
int32_t ReportLoss(CanChannel& ch)
{
    // Without loss it reports nothing. Otherwise the count goes into the vendor text, such as
    // "Receive queue overflow: 3 messages lost", and is reset, so each loss is reported once.
    if (ch.lostSinceReport == 0) return kOk;
    ch.specificCode = VTCAN_VENDOR_ERROR_RX_QUEUE_OVERFLOW;
    ch.specificText = "Receive queue overflow: " + std::to_string(ch.lostSinceReport) + " messages lost";
    ch.lostSinceReport = 0;
    return VTBUSAPI_STATUS_SPECIFIC_ERROR;
}

}  // namespace
}  // namespace vtsim

using vtsim::CanChannel;
using vtsim::Sim;

extern "C" {

VTTCanError VTCAN_GetAvailableChannelsCount(uint32_t* count, uint32_t attributeCount,
                                            const VTSCanChannelsSearchAttribute* attributes)
{
    return Sim().AvailableCount(__func__, count, attributeCount, attributes);
}

VTTCanError VTCAN_GetAvailableChannels(uint32_t* count, VTSCanChannelInfo* channels, uint32_t attributeCount,
                                       const VTSCanChannelsSearchAttribute* attributes)
{
    return Sim().Available(__func__, count, channels, attributeCount, attributes);
}

VTTCanError VTCAN_RegisterChannel(const char* vendorName, const char* interfaceName, const char* serialNumber,
                                  const char* channelIdentifier, VTTCanHandle* handle)
{
    // The last two arguments are the ones VTCAN_RegisterReplayChannel passes as true and its
    // highSpeed flag.
    return Sim().Register(__func__, vendorName, interfaceName, serialNumber, channelIdentifier, handle, false, false);
}

VTTCanError VTCAN_UnregisterChannel(VTTCanHandle handle) { return Sim().Unregister(__func__, handle); }

VTTCanError VTCAN_IsChannelAccessible(VTTCanHandle handle, bool* accessible)
{
    return Sim().IsAccessible(__func__, handle, accessible);
}

VTTCanError VTCAN_InitChannel(VTTCanHandle handle, VTECanIdentifierType identifierType, uint32_t receiveQueueSize,
                              bool canFd, bool* access)
{
    return Sim().OnHandle(__func__, handle, [&](CanChannel& ch) -> int32_t {
        // An active channel cannot be initialised again.
        if (ch.active) return vtsim::kActive;
        if (identifierType < VTCAN_IDENTIFIER_TYPE_STD || identifierType > VTCAN_IDENTIFIER_TYPE_STD_XTD)
            return vtsim::kInvalidParameter;
        // The queue size must be 1 up to the configured maxReceiveQueueSize. The queue is reset to
        // that size and the loss count restarts.
        if (receiveQueueSize == 0 || receiveQueueSize > ch.cfg.maxReceiveQueueSize) return vtsim::kInvalidParameter;
        vtsim::Can::Settings& s = ch.settings;
        s.idType = identifierType;
        s.canFd = canFd;
        ch.rx.Reset(receiveQueueSize);
        ch.lostSinceReport = 0;
        // Virtual channels get no timing. Others get 500 kbit/s nominal from the default clock of
        // their mode, plus 2 Mbit/s data timing on FD.
        if (vtsim::Can::IsVirtual(ch)) {
            s.clock = 0;
            s.nominal = s.data = VTSCanBitTimingParameters{};
        } else if (canFd) {
            s.clock = vtsim::kFdClockHz;
            vtsim::ConvertBaudrate(s.clock, 500000, &s.nominal, nullptr);
            vtsim::ConvertBaudrate(s.clock, 2000000, &s.data, nullptr);
        } else {
            s.clock = vtsim::kClassicClockHz;
            vtsim::ConvertBaudrate(s.clock, 500000, &s.nominal, nullptr);
            s.data = VTSCanBitTimingParameters{};
        }
        // Acceptance filters are not touched. access is always set true on success.
        ch.initialized = true;
        if (access) *access = true;
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_SetBaudrate(VTTCanHandle handle, uint32_t clockFrequency, const VTSCanBitTimingParameters* nominal,
                              const VTSCanBitTimingParameters* data)
{
    return Sim().OnHandle(__func__, handle, [&](CanChannel& ch) -> int32_t {
        vtsim::Can::Settings& s = ch.settings;
        if (!ch.initialized) return vtsim::kNotInitialized;
        if (vtsim::Can::IsVirtual(ch)) return vtsim::kNotSupported;
        // An FD channel needs both phases. For a classic channel, data is not read.
        if (nominal == nullptr || (s.canFd && data == nullptr)) return vtsim::kInvalidParameter;
        // Each phase is checked against the given clock, and any nonzero status is returned
        // unchanged.
        if (int32_t status = vtsim::ValidateBitTiming(clockFrequency, *nominal, nullptr)) return status;
        if (s.canFd) {
            if (int32_t status = vtsim::ValidateBitTiming(clockFrequency, *data, nullptr)) return status;
            // Two phases that are valid on their own may still be refused together. The reason
            // becomes the vendor error text and the call returns SPECIFIC_ERROR.
            const std::string refused = vtsim::RefuseFdTiming(clockFrequency, *nominal, *data);
            if (!refused.empty()) {
                ch.specificCode = vtsim::kVendorFdTimingRefused;
                ch.specificText = refused;
                return VTBUSAPI_STATUS_SPECIFIC_ERROR;
            }
        }
        // Settings change only after every check passed, so a refused call keeps the old timing. A
        // classic channel has its data timing cleared.
        s.clock = clockFrequency;
        s.nominal = *nominal;
        s.data = s.canFd ? *data : VTSCanBitTimingParameters{};
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_GetBaudrate(VTTCanHandle handle, uint32_t* clockFrequency, VTSCanBitTimingParameters* nominal,
                              bool* canFd, VTSCanBitTimingParameters* data)
{
    return Sim().OnHandle(__func__, handle, [&](CanChannel& ch) -> int32_t {
        const vtsim::Can::Settings& s = ch.settings;
        if (!ch.initialized) return vtsim::kNotInitialized;
        if (vtsim::Can::IsVirtual(ch)) return vtsim::kNotSupported;
        // Each output pointer may be null and is then skipped.
        if (clockFrequency) *clockFrequency = s.clock;
        if (nominal) *nominal = s.nominal;
        if (canFd) *canFd = s.canFd;
        if (data) *data = s.data;
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_SetAcceptance(VTTCanHandle handle, uint32_t standardCode, uint32_t standardMask,
                                uint32_t extendedCode, uint32_t extendedMask)
{
    return Sim().OnHandle(__func__, handle, [&](CanChannel& ch) -> int32_t {
        // Code and mask must fit their identifier width, so a standard mask of 0x800 is refused.
        // No initialisation or activation is required.
        if ((standardCode | standardMask) > 0x7FF || (extendedCode | extendedMask) > 0x1FFFFFFF)
            return vtsim::kInvalidParameter;
        vtsim::Can::Settings& s = ch.settings;
        s.stdCode = standardCode;
        s.stdMask = standardMask;
        s.extCode = extendedCode;
        s.extMask = extendedMask;
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_SetEventNotification(VTTCanHandle handle, VTTEventHandle event, uint32_t count)
{
    return Sim().OnHandle(__func__, handle, [&](CanChannel& ch) {
        ch.event = event;
        // A count of 0 is treated as 1.
        ch.eventCount = std::max<uint32_t>(count, 1);
        // Messages already waiting are announced at once.
        ch.notifyPending = true;
        ch.Notify();
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_ActivateChannel(VTTCanHandle handle) { return Sim().Activate(__func__, handle); }

VTTCanError VTCAN_DeactivateChannel(VTTCanHandle handle) { return Sim().Deactivate(__func__, handle); }

VTTCanError VTCAN_GetHardwareTimeResolution(VTTCanHandle handle, uint64_t* ticksPerSecond)
{
    return Sim().OnHandle(__func__, handle, [&](CanChannel& ch) {
        if (ticksPerSecond == nullptr) return vtsim::kInvalidParameter;
        *ticksPerSecond = ch.cfg.timeResolution;
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_GetHardwareTime(VTTCanHandle handle, uint64_t* ticks)
{
    return Sim().OnHandle(__func__, handle, [&](CanChannel& ch) {
        // Hardware time is the host monotonic clock expressed in this channel's ticks per second.
        if (ticks == nullptr) return vtsim::kInvalidParameter;
        *ticks = vtsim::NsToTicks(vtsim::MonotonicNs(), ch.cfg.timeResolution);
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_ReadReceiveQueue(VTTCanHandle handle, uint32_t* count, VTSCanMessage* messages)
{
    return Sim().OnHandleInOut(__func__, handle, count, [&](CanChannel& ch, uint32_t capacity) -> int32_t {
        // The lambda gets a capacity and writes the number of messages taken into *count.
        if (!ch.initialized) return vtsim::kNotInitialized;
        // A zero capacity needs no buffer.
        if (capacity > 0 && messages == nullptr) return vtsim::kInvalidParameter;
        *count = vtsim::TakeItems(ch.rx, capacity, messages);
        // A pending loss turns the status into SPECIFIC_ERROR even though the messages were read
        // and counted.
        return vtsim::ReportLoss(ch);
    });
}

VTTCanError VTCAN_FlushReceiveQueue(VTTCanHandle handle) { return Sim().FlushReceiveQueue(__func__, handle); }

VTTCanError VTCAN_TransmitMessages(VTTCanHandle handle, uint32_t count, const VTSCanMessage* messages)
{
    auto& sim = Sim();
    return sim.OnHandle(__func__, handle, [&](CanChannel& ch) -> int32_t {
        if (!ch.initialized) return vtsim::kNotInitialized;
        if (!ch.active) return vtsim::kNotActivated;
        // An empty batch succeeds without a buffer.
        if (count == 0) return vtsim::kOk;
        if (messages == nullptr) return vtsim::kInvalidParameter;
        // All messages are checked before any is sent, so one bad message sends none of the batch.
        for (uint32_t i = 0; i < count; ++i)
            if (!vtsim::ValidMessage(messages[i], ch.settings.canFd)) return vtsim::kInvalidItem;
        // Every message of a batch gets the same send time.
        const int64_t now = vtsim::MonotonicNs();
        for (uint32_t i = 0; i < count; ++i) sim.Send(ch, messages[i], now);
        // NotifyAll runs once, after the whole batch.
        sim.NotifyAll();
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_FlushTransmitQueue(VTTCanHandle handle) { return Sim().FlushTransmitQueue(__func__, handle); }

VTTCanError VTCAN_RegisterReplayChannel(const char* vendorName, const char* interfaceName, const char* serialNumber,
                                        const char* channelIdentifier, VTTCanHandle* handle, bool highSpeed,
                                        uint64_t /*reserved*/)
{
    return Sim().Register(__func__, vendorName, interfaceName, serialNumber, channelIdentifier, handle, true,
                          highSpeed);
}

VTTCanError VTCAN_SetReplayStartTime(VTTCanHandle handle, uint64_t startTime, uint64_t firstTimestamp,
                                     VTECanReplayStartOptions option, uint64_t /*reserved*/)
{
    return Sim().SetReplayStartTime(__func__, handle, startTime, firstTimestamp, option);
}

VTTCanError VTCAN_SetReplayStopTime(VTTCanHandle handle, uint64_t stopTime)
{
    return Sim().SetReplayStopTime(__func__, handle, stopTime);
}

VTTCanError VTCAN_ReplayStreamData(VTTCanHandle handle, uint32_t* byteCount, const uint8_t* data)
{
    return Sim().ReplayStreamData(__func__, handle, byteCount, data);
}

VTTCanError VTCAN_ReplayInitHeader(VTSCanReplayData* destination, bool endOfStream, uint16_t dlc, uint32_t* recordSize)
{
    return Sim().Enter(__func__, [&] {
        if (destination == nullptr || recordSize == nullptr || dlc > 15) return vtsim::kInvalidParameter;
        // Only the head is written: the caller may not have room for the data yet.
        *recordSize = vtsim::InitReplayHead(destination, endOfStream, offsetof(VTSCanReplayData, ui64StartOfMsgData),
                                            vtsim::DlcToLength(dlc, true));
        // The data length passed to InitReplayHead is the FD length for the DLC (DLC 15 gives 64
        // bytes), whatever frame kind the caller then sets. The head starts as a standard data
        // frame.
        destination->tMsgHeader.tMessageType = VTCAN_MESSAGE_TYPE_DATA;
        destination->tMsgHeader.tMsgFormat = VTCAN_IDENTIFIER_TYPE_STD;
        destination->tMsgHeader.usDLC = dlc;
        return vtsim::kOk;
    });
}

VTTCanError VTCAN_GetReplayStateInfo(VTTCanHandle handle, VTSCanReplayStatusInfo* info)
{
    return Sim().ReplayStateInfo(__func__, handle, info);
}

VTTCanError VTCAN_GetLastVendorSpecificError(VTTCanHandle handle, int32_t* code, char* text)
{
    return Sim().LastSpecificError(__func__, handle, code, text);
}

VTTCanError VTCAN_ConvertBaudrateToBitTimingParameters(uint32_t clockFrequency, uint32_t baudrate,
                                                       VTSCanBitTimingParameters* timing)
{
    return Sim().Enter(__func__, [&] {
        // A pure conversion that needs no channel.
        if (timing == nullptr) return vtsim::kInvalidParameter;
        return vtsim::ConvertBaudrate(clockFrequency, baudrate, timing, nullptr);
    });
}

VTTCanError VTCAN_ConvertBitTimingParametersToBaudrate(uint32_t clockFrequency, const VTSCanBitTimingParameters* timing,
                                                       uint32_t* baudrate)
{
    return Sim().Enter(__func__, [&] {
        if (timing == nullptr || baudrate == nullptr) return vtsim::kInvalidParameter;
        return vtsim::ConvertBitTiming(clockFrequency, *timing, baudrate, nullptr);
    });
}

VTTCanError VTCAN_GetErrorText(VTTCanError status, char* text) { return Sim().ErrorText(__func__, status, text); }

// ------------------------------------------------------------ controls

int32_t VTSIM_CanReset(void) { return Sim().Reset(); }

int32_t VTSIM_CanGetConfigError(char* text) { return Sim().ConfigError(text); }

int32_t VTSIM_CanInjectReceived(const char* channelId, uint32_t count, const VTSCanMessage* messages)
{
    auto& sim = Sim();
    return sim.Inject(channelId, count, messages, [&](CanChannel& ch, int64_t now) {
        // A timestamp of 0 is replaced by the injection time. Any other value is kept, signalled
        // by a stamp of -1.
        for (uint32_t i = 0; i < count; ++i) sim.Receive(ch, messages[i], messages[i].ui64Timestamp == 0 ? now : -1);
        return vtsim::kOk;
    });
}

int32_t VTSIM_CanReadTransmitted(const char* channelId, uint32_t* count, VTSCanMessage* messages)
{
    return Sim().OnIdentifier(channelId, [&](CanChannel& ch) {
        // *count is read as the capacity and overwritten with the number of logged messages taken.
        // A zero capacity needs no buffer.
        if (count == nullptr || (*count > 0 && messages == nullptr)) return vtsim::kInvalidParameter;
        *count = vtsim::TakeItems(ch.txLog, *count, messages);
        return vtsim::kOk;
    });
}

int32_t VTSIM_CanForceFailure(const char* entryPoint, int32_t status, uint32_t times)
{
    return Sim().ForceFailure(entryPoint, status, times);
}

int32_t VTSIM_CanClearForcedFailures(void) { return Sim().ClearForcedFailures(); }

int32_t VTSIM_CanSetVendorError(const char* channelId, int32_t code, const char* text)
{
    return Sim().SetSpecificError(channelId, code, text);
}

int32_t VTSIM_CanGetChannelStats(const char* channelId, VTSIMChannelStats* stats)
{
    return Sim().Stats(channelId, stats);
}

int32_t VTSIM_CanGetReplayTiming(const char* channelId, VTSIMReplayTiming* timing)
{
    return Sim().ReplayTiming(channelId, timing);
}

int32_t VTSIM_CanGetDomainStats(VTSIMDomainStats* stats) { return Sim().DomainStats(stats); }

int32_t VTSIM_CanKillMidFrame(const char* channelId)
{
    // A full 8-byte standard data frame with the largest standard identifier and every data byte
    // set to one value is the item given to KillMidItem.
    VTSCanMessage m{};
    m.tMessageType = VTCAN_MESSAGE_TYPE_DATA;
    m.tCanIdentifierType = VTCAN_IDENTIFIER_TYPE_STD;
    m.ulCanIdentifier = 0x7FF;
    m.usDLC = 8;
    std::memset(m.ucData, 0xA5, sizeof m.ucData);
    return Sim().KillMidItem(channelId, m);
}

int32_t VTSIM_CanHoldInbox(uint32_t milliseconds) { return Sim().HoldInbox(milliseconds); }

int32_t VTSIM_CanRemoveChannel(const char* channelId) { return Sim().Remove(channelId); }

int32_t VTSIM_CanSetReplayAcceptance(const char* channelId, uint32_t mode, uint32_t bytes, uint32_t seed)
{
    return Sim().SetReplayAcceptance(channelId, mode, bytes, seed);
}

}  // extern "C"

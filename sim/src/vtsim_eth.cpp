// The simulated Ethernet bus access library: what Ethernet interfaces add to
// the simulated-bus core.

#include <algorithm>
#include <cstring>
#include <sstream>

#include "vtbusapi_eth.h"
#include "vtsim_bus.h"
#include "vtsim_crc32.h"

namespace vtsim {
namespace {

// Upper bound on ulRawDataLength for every frame type, checked on transmit, injection, raw blocks
// and replay records; a longer frame is refused, not truncated.
constexpr uint32_t kMaxFrameLength = 16384;
// Destination MAC, source MAC and EtherType, 6 + 6 + 2 bytes, so the EtherType sits at offset 12.
constexpr uint32_t kEthHeaderLength = 14;
// The frame check sequence at the end of a VTETH_FRAME_TYPE_ETHERNET_FRAME frame, which OnBus
// rewrites.
constexpr uint32_t kFcsLength = 4;
// Each raw frame in a buffer is this header followed by its bytes, so one frame takes kRawHeader +
// ulRawDataLength bytes.
constexpr std::size_t kRawHeader = sizeof(VTSEthRawFrameHeader);
// The longest standard frame: 1500 bytes of payload, a VLAN tag, header and FCS.
constexpr std::size_t kStandardFrameRoom = 1522;

using RawFrame = std::vector<uint8_t>;  // VTSEthRawFrameHeader followed by the frame bytes

// Network byte order: bytes 0x81, 0x00 give 0x8100.
uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Copies rather than casts, so the header may sit at any alignment, for example right after a
// previous frame of odd length.
VTSEthRawFrameHeader HeaderOf(const uint8_t* frame)
{
    VTSEthRawFrameHeader h;
    std::memcpy(&h, frame, sizeof h);
    return h;
}

// The result holds exactly header plus ulRawDataLength bytes, and bytes must point at that many
// frame bytes.
RawFrame MakeFrame(const VTSEthRawFrameHeader& h, const uint8_t* bytes)
{
    RawFrame frame(kRawHeader + h.ulRawDataLength);
    std::memcpy(frame.data(), &h, kRawHeader);
    std::memcpy(frame.data() + kRawHeader, bytes, h.ulRawDataLength);
    return frame;
}

// Length limits of a frame of the given type, FCS included where it has one.
bool ValidFrame(VTEEthFrameType type, uint32_t length)
{
    // Checked before the type, so no frame of any type exceeds kMaxFrameLength.
    if (length > kMaxFrameLength) return false;
    switch (type) {
    // A frame with FCS must hold the header and the FCS, so it needs at least 18 bytes.
    case VTETH_FRAME_TYPE_ETHERNET_FRAME: return length >= kEthHeaderLength + kFcsLength;
    case VTETH_FRAME_TYPE_LOOPBACK_FRAME:
    // Loopback frames and frames without FCS need only the 14-byte header.
    case VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS: return length >= kEthHeaderLength;
    }
    // Any other frame type value is refused.
    return false;
}

// Raw frames back to back: each(frame) for every one, up to the first
// malformed one.
template <class Each>
int32_t ForEachFrame(const uint8_t* buffer, uint32_t count, Each&& each)
{
    // Frames are packed with no padding, so each one starts where the previous frame's bytes end.
    std::size_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const VTSEthRawFrameHeader h = HeaderOf(buffer + offset);
        // Stops at the first malformed frame: frames before it have already gone to each, and
        // frames after it are never read.
        if (!ValidFrame(h.tFrameType, h.ulRawDataLength)) return kInvalidItem;
        each(buffer + offset);
        offset += kRawHeader + h.ulRawDataLength;
    }
    return kOk;
}

// A receive queue that allocates nothing per frame once warm: its slots
// grow with its deepest fill (up to its bound) and stay, and the byte vector
// of a frame taken off the front is kept as a spare for a later frame (it
// keeps its capacity).
class FrameQueue {
public:
    // Releases slots and spares, so the next Push allocates again; with capacity 0, Full is always
    // true and nothing can be pushed.
    void Reset(std::size_t capacity)
    {
        m_capacity = capacity;
        m_slots.clear();
        m_head = m_size = 0;
        m_spares.clear();
    }
    std::size_t Capacity() const { return m_capacity; }
    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    bool Full() const { return m_size >= m_capacity; }

    // An empty frame to fill, with the capacity of one received before.
    RawFrame TakeSpare()
    {
        // With no spare, the result has no capacity and the caller reserves room.
        if (m_spares.empty()) return RawFrame();
        RawFrame spare = std::move(m_spares.back());
        m_spares.pop_back();
        // clear keeps the capacity, so refilling needs no allocation while the new frame fits.
        spare.clear();
        return spare;
    }
    bool Push(RawFrame&& frame)
    {
        // The bound is m_capacity, not the slot count; on false the frame stays with the caller.
        if (Full()) return false;
        // Slots grow only when all of them hold frames; for capacity 1000 the slot count goes 64,
        // 128, 256, 512, then 1000.
        if (m_size == m_slots.size()) Grow();
        // The tail position, wrapping round the ring.
        m_slots[(m_head + m_size) % m_slots.size()] = std::move(frame);
        ++m_size;
        return true;
    }
    RawFrame& Front() { return m_slots[m_head]; }
    void Pop()
    {
        RawFrame& front = m_slots[m_head];
        // Keeps at most m_capacity spares, as many as the queue can hold; a frame beyond that has
        // its memory released.
        if (m_spares.size() < m_capacity) m_spares.push_back(std::move(front));
        // Leaves the slot empty, as m_slots requires outside the queued range.
        front = RawFrame();
        m_head = (m_head + 1) % m_slots.size();
        --m_size;
    }
    void Clear()
    {
        while (!Empty()) Pop();
    }

private:
    void Grow()
    {
        // Doubles from 64 but never past m_capacity; Push calls this only when m_size equals the
        // slot count and is below capacity, so the new ring is always larger.
        std::vector<RawFrame> bigger(std::min(m_capacity, std::max<std::size_t>(64, 2 * m_slots.size())));
        // Moves the queued frames to the start of the new ring, oldest first, so m_head can
        // restart at 0.
        for (std::size_t i = 0; i < m_size; ++i) bigger[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
        m_slots.swap(bigger);
        m_head = 0;
    }

    std::size_t m_capacity = 0;
    std::vector<RawFrame> m_slots;  // empty outside the queued range
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    // Cleared byte vectors of popped frames, handed out again by TakeSpare.
    std::vector<RawFrame> m_spares;
};

// Copies whole frames from the front of a queue into buffer, back to back,
// as many as fit; *lastAt: where the last one starts.
template <class Queue>
int32_t TakeFrames(Queue& queue, uint32_t bufferSize, uint8_t* buffer, uint32_t* frameCount, uint32_t* lastAt = nullptr)
{
    uint32_t used = 0;
    uint32_t n = 0;
    // Copies only whole frames; the first frame that does not fit ends the read and stays at the
    // front. used never exceeds bufferSize, so the subtraction cannot wrap.
    while (!queue.Empty() && queue.Front().size() <= bufferSize - used) {
        // Overwritten for each frame, so it ends as the offset of the last frame copied.
        if (lastAt) *lastAt = used;
        std::memcpy(buffer + used, queue.Front().data(), queue.Front().size());
        used += static_cast<uint32_t>(queue.Front().size());
        queue.Pop();
        ++n;
    }
    *frameCount = n;
    // The result is kBufferTooSmall only when not even the front frame fits. An empty queue or a
    // partial read gives kOk; for example, a 100-byte buffer and a 120-byte front frame give 0
    // frames and kBufferTooSmall.
    return (n == 0 && !queue.Empty()) ? kBufferTooSmall : kOk;
}

// Parses comma-separated hexadecimal EtherTypes such as "0800, 86DD"; empty items are skipped, so
// an empty text gives an empty list, and one bad item empties the list and returns
// kInvalidParameter.
int32_t ParseFilter(const char* text, std::vector<uint16_t>* types)
{
    types->clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Removes blanks and tabs anywhere in the item, so "08 00" reads as 0800.
        item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return c == ' ' || c == '\t'; }), item.end());
        if (item.empty()) continue;
        char* end = nullptr;
        // Base 16, so "800" gives 0x0800; strtoul also accepts a leading 0x.
        const unsigned long value = std::strtoul(item.c_str(), &end, 16);
        // Refuses an item with no digits, with trailing text such as "800x1", or with a value over
        // 16 bits.
        if (end == item.c_str() || *end != '\0' || value > 0xFFFF) {
            types->clear();
            return kInvalidParameter;
        }
        types->push_back(static_cast<uint16_t>(value));
    }
    return kOk;
}

// The Ethernet traits that BusSimulator<Eth> is built on: a frame is a byte vector holding a raw
// header and its bytes, queued in a FrameQueue.
struct Eth {
    using Config = EthInterfaceConfig;
    using Item = RawFrame;
    using View = const uint8_t*;  // a raw frame header followed by the frame bytes
    using Queue = FrameQueue;
    using Info = VTSEthInterfaceInfo;
    using SearchAttribute = VTSEthInterfacesSearchAttribute;
    using Port = Endpoint<Eth>;

    struct Settings {
        std::vector<uint16_t> etherTypes;  // empty: every frame
        // The receive status the next statusFrames frames arrive with.
        uint32_t statusFlags = 0;
        // ReceiveStatus counts this down once per received frame and adds statusFlags only while
        // it is above 0.
        uint32_t statusFrames = 0;
        // The next read reports extraFrames frames more than it wrote and, when
        // lastFrameLength is not 0, that length for the last frame it wrote.
        bool corruptRead = false;
        uint32_t extraFrames = 0;
        uint32_t lastFrameLength = 0;
    };

    static constexpr auto kSearchByIpv4 = VTETH_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS;
    static constexpr uint32_t kHighSpeedCapability = VTETH_INTERFACE_CAPABILITY_HIGH_SPEED;
    static constexpr std::size_t kTxLogLimit = 16384;
    static constexpr std::size_t kMinReplayRecord = VTETH_REPLAY_FRAME_OFFSET;
    static constexpr bool kEthernet = true;
    static constexpr bool kSharedRegistration = false;
    static constexpr const auto& kEntryPoints = VTETH_ENTRY_POINT_NAMES;

    static const std::vector<Config>& Configs(const Topology& t) { return t.ethInterfaces; }
    // The receive queue depth comes from the interface's configuration.
    static std::size_t ReceiveQueueBound(const Config& cfg) { return cfg.receiveQueueFrames; }

    static void FillInfo(Info& info, const Config& cfg)
    {
        CopyField(info.szAccessProviderName, cfg.maker);
        CopyField(info.szInterfaceName, cfg.interfaceName);
        CopyField(info.szInterfaceSerialNumber, cfg.serialNumber);
        CopyField(info.szInterfaceIdentifier, cfg.identifier);
        // Exactly 6 bytes are copied from cfg.mac.
        std::memcpy(info.ucInterfaceMacAddress, cfg.mac.data(), 6);
        info.ulInterfaceCapabilities = cfg.capabilities;
    }

    // The EtherType filter, also the one inside a VLAN tag.
    static bool Accepts(const Port& e, View frame)
    {
        const std::vector<uint16_t>& types = e.settings.etherTypes;
        // An empty list, the default or the result of an empty filter text, lets every frame
        // through.
        if (types.empty()) return true;
        const uint32_t length = HeaderOf(frame).ulRawDataLength;
        const uint8_t* data = frame + kRawHeader;
        // A frame shorter than a header has no EtherType to match, so it is rejected once a filter
        // is set.
        if (length < kEthHeaderLength) return false;
        const uint16_t outer = ReadBe16(data + 12);
        // In a tagged frame, 0x8100 at offset 12, of at least 18 bytes, the inner EtherType is at
        // offset 16; otherwise the inner type equals the outer one.
        const uint16_t inner = (outer == 0x8100 && length >= 18) ? ReadBe16(data + 16) : outer;
        // Either type may match: filter 0800 passes a tagged IPv4 frame through its inner type,
        // and filter 8100 passes every tagged frame.
        return std::any_of(types.begin(), types.end(), [&](uint16_t t) { return t == outer || t == inner; });
    }

    // Frames from the segment arrive with a clear status, injected ones with
    // the status they were given; the controller adds its own.
    static Item Received(Port& e, View frame, int64_t stampNs)
    {
        VTSEthRawFrameHeader h = HeaderOf(frame);
        // A negative stamp, which InjectReceived passes when the header already carries a
        // timestamp, leaves both header timestamps as given.
        if (stampNs >= 0) {
            h.ui64Timestamp = e.NextRxTicks(stampNs);
            h.ui64ControllerTimestamp = NsToTicks(stampNs, e.cfg.controllerTimeResolution);
        }
        // OR keeps any flags the injected header already carried.
        h.ulFlags |= ReceiveStatus(e);
        // Reuses the memory of a frame already read, when one is available.
        RawFrame received = e.rx.TakeSpare();
        // Room for any standard frame at once: a spare then fits whatever comes next.
        const std::size_t need = kRawHeader + h.ulRawDataLength;
        // Example: a 64-byte frame with no spare reserves header plus 1522 bytes, so that vector
        // can later take any standard frame; a jumbo frame reserves exactly its own size.
        if (received.capacity() < need) received.reserve(std::max<std::size_t>(need, kRawHeader + kStandardFrameRoom));
        const auto* head = reinterpret_cast<const uint8_t*>(&h);
        // The adjusted header comes first, then the frame bytes, the same layout a read buffer
        // uses.
        received.insert(received.end(), head, head + kRawHeader);
        received.insert(received.end(), frame + kRawHeader, frame + kRawHeader + h.ulRawDataLength);
        return received;
    }

    static uint32_t ReceiveStatus(Port& e)
    {
        uint32_t flags = 0;
        if (e.settings.statusFrames > 0) {
            --e.settings.statusFrames;
            flags |= e.settings.statusFlags;
        }
        // With no configured threshold, the warning starts at three quarters of the queue:
        // capacity 1000 gives 750 frames.
        const std::size_t warning =
            e.cfg.receiveWarningFrames ? e.cfg.receiveWarningFrames : e.rx.Capacity() - e.rx.Capacity() / 4;
        // Size counts the frames already queued, not the one arriving now.
        if (e.rx.Size() >= warning) flags |= VTETH_RX_FLAG_READ_TOO_SLOW;
        return flags;
    }

    static void Overflowed(Port& e)
    {
        e.specificCode = VTETH_PROVIDER_ERROR_RX_QUEUE_OVERFLOW;
        // The lost-frame count comes from rxOverflow, which this only reads.
        e.specificText = "Receive queue overflow: " + std::to_string(e.rxOverflow) + " frames lost";
    }

    static Item OnBus(const Port& sender, View frame, int64_t stampNs)
    {
        VTSEthRawFrameHeader h = HeaderOf(frame);
        // Flags set by the sender are dropped; Received sets what a receiver sees.
        h.ulFlags = 0;
        // Both timestamps come from the same send time, in the sender's two resolutions.
        h.ui64Timestamp = NsToTicks(stampNs, sender.cfg.timeResolution);
        h.ui64ControllerTimestamp = NsToTicks(stampNs, sender.cfg.controllerTimeResolution);
        RawFrame onWire = MakeFrame(h, frame + kRawHeader);
        // Loopback frames and frames without FCS go out unchanged.
        if (h.tFrameType == VTETH_FRAME_TYPE_ETHERNET_FRAME) {
            // The controller appends the frame check sequence (sent LSB first).
            uint8_t* data = onWire.data() + kRawHeader;
            // The CRC covers every byte except the last four, which it overwrites. For a 64-byte
            // frame, bytes 0 to 59 are summed and bytes 60 to 63 get the CRC, least significant
            // byte first, whatever the sender put there.
            const uint32_t fcs = Crc32(data, h.ulRawDataLength - kFcsLength);
            for (uint32_t i = 0; i < kFcsLength; ++i)
                data[h.ulRawDataLength - kFcsLength + i] = static_cast<uint8_t>(fcs >> (8 * i));
        }
        return onWire;
    }
    static bool LoopsBack(const Item& frame)
    {
        // Only loopback frames return true.
        return HeaderOf(frame.data()).tFrameType == VTETH_FRAME_TYPE_LOOPBACK_FRAME;
    }
    // A segment has no bit rates to disagree on.
    static bool Garbles(const Port&, const Port&, View) { return false; }
    static Item Garbled(int64_t) { return Item(); }
    static View ViewOf(const Item& frame) { return frame.data(); }
    static std::pair<const void*, uint32_t> Bytes(View frame)
    {
        // The header and the frame bytes as one contiguous block.
        return {frame, static_cast<uint32_t>(kRawHeader + HeaderOf(frame).ulRawDataLength)};
    }
    template <class F>
    static bool FromBytes(const uint8_t* data, uint32_t size, F&& f)
    {
        // Accepts only a block that is exactly one header plus the length that header declares, at
        // most kMaxFrameLength; the frame type is not checked here.
        if (size < kRawHeader || size - kRawHeader > kMaxFrameLength ||
            HeaderOf(data).ulRawDataLength != size - kRawHeader)
            return false;
        f(data);
        return true;
    }
    // The frame as it went on the wire.
    static Item Logged(const Port&, View, Item&& onBus, int64_t) { return std::move(onBus); }

    static bool FromReplayRecord(const Port&, const ReplayRecord& r, Item* frame)
    {
        VTSEthReplayData head{};
        // A record shorter than the replay head copies only what it has, and the rest stays zero.
        std::memcpy(&head, r.bytes.data(), std::min(r.bytes.size(), sizeof head));
        // Only the type and length come from the record; flags and timestamps start at zero.
        VTSEthRawFrameHeader h{};
        h.tFrameType = head.tMsgHeader.tFrameType;
        h.ulRawDataLength = head.tMsgHeader.ulRawDataLength;
        // Loopback frames are not replayed, and the record must hold all ulRawDataLength frame
        // bytes after VTETH_REPLAY_FRAME_OFFSET.
        if (h.tFrameType == VTETH_FRAME_TYPE_LOOPBACK_FRAME || !ValidFrame(h.tFrameType, h.ulRawDataLength) ||
            r.bytes.size() < VTETH_REPLAY_FRAME_OFFSET + h.ulRawDataLength)
            return false;
        *frame = MakeFrame(h, r.bytes.data() + VTETH_REPLAY_FRAME_OFFSET);
        return true;
    }
};

using EthInterface = Eth::Port;
using EthSimulator = BusSimulator<Eth>;

EthSimulator& Sim() { return EthSimulator::Instance(); }

}  // namespace
}  // namespace vtsim

using vtsim::EthInterface;
using vtsim::Sim;

extern "C" {

VTTEthError VTETH_GetAvailableInterfacesCount(uint32_t* count, uint32_t attributeCount,
                                              const VTSEthInterfacesSearchAttribute* attributes)
{
    return Sim().AvailableCount(__func__, count, attributeCount, attributes);
}

VTTEthError VTETH_GetAvailableInterfaces(uint32_t* count, VTSEthInterfaceInfo* interfaces, uint32_t attributeCount,
                                         const VTSEthInterfacesSearchAttribute* attributes)
{
    return Sim().Available(__func__, count, interfaces, attributeCount, attributes);
}

VTTEthError VTETH_RegisterInterface(const char* accessProviderName, const char* interfaceName, const char* serialNumber,
                                    const char* interfaceIdentifier, VTTEthHandle* handle)
{
    // The last two arguments mean not a replay interface and not high speed;
    // VTETH_RegisterReplayInterface passes true and its highSpeed.
    return Sim().Register(__func__, accessProviderName, interfaceName, serialNumber, interfaceIdentifier, handle, false,
                          false);
}

VTTEthError VTETH_UnregisterInterface(VTTEthHandle handle) { return Sim().Unregister(__func__, handle); }

VTTEthError VTETH_GetInterfaceBufferSize(VTTEthHandle handle, uint32_t* size)
{
    return Sim().OnHandle(__func__, handle, [&](EthInterface& e) {
        // A null size is refused before anything is written.
        if (size == nullptr) return vtsim::kInvalidParameter;
        *size = e.cfg.bufferSize;
        return vtsim::kOk;
    });
}

VTTEthError VTETH_IsInterfaceAccessible(VTTEthHandle handle, bool* accessible)
{
    return Sim().IsAccessible(__func__, handle, accessible);
}

VTTEthError VTETH_InitInterface(VTTEthHandle handle)
{
    return Sim().OnHandle(__func__, handle, [](EthInterface& e) {
        // An active interface is refused and keeps its queue.
        if (e.active) return vtsim::kActive;
        // Initialising discards frames still queued.
        e.rx.Clear();
        e.initialized = true;
        return vtsim::kOk;
    });
}

VTTEthError VTETH_ActivateInterface(VTTEthHandle handle) { return Sim().Activate(__func__, handle); }

VTTEthError VTETH_DeactivateInterface(VTTEthHandle handle) { return Sim().Deactivate(__func__, handle); }

VTTEthError VTETH_GetTimeResolution(VTTEthHandle handle, uint64_t* ticksPerSecond, uint64_t* controllerTicksPerSecond)
{
    return Sim().OnHandle(__func__, handle, [&](EthInterface& e) {
        if (ticksPerSecond == nullptr) return vtsim::kInvalidParameter;
        *ticksPerSecond = e.cfg.timeResolution;
        // The controller resolution is optional; a null pointer skips it.
        if (controllerTicksPerSecond) *controllerTicksPerSecond = e.cfg.controllerTimeResolution;
        return vtsim::kOk;
    });
}

VTTEthError VTETH_GetTime(VTTEthHandle handle, uint64_t* ticks, uint64_t* controllerTicks)
{
    return Sim().OnHandle(__func__, handle, [&](EthInterface& e) {
        if (ticks == nullptr) return vtsim::kInvalidParameter;
        // One clock reading serves both values, so they describe the same instant.
        const int64_t now = vtsim::MonotonicNs();
        *ticks = vtsim::NsToTicks(now, e.cfg.timeResolution);
        if (controllerTicks) *controllerTicks = vtsim::NsToTicks(now, e.cfg.controllerTimeResolution);
        return vtsim::kOk;
    });
}

VTTEthError VTETH_ReadFrames(VTTEthHandle handle, uint32_t bufferSize, uint8_t* buffer, uint32_t* frameCount)
{
    return Sim().OnHandleCounting(__func__, handle, frameCount, [&](EthInterface& e) -> int32_t {
        // Reading needs InitInterface but, unlike TransmitFrames, not activation.
        if (!e.initialized) return vtsim::kNotInitialized;
        // A zero-size buffer may be null; then a non-empty queue gives kBufferTooSmall.
        if (bufferSize > 0 && buffer == nullptr) return vtsim::kInvalidParameter;
        uint32_t lastAt = 0;
        const int32_t s = vtsim::TakeFrames(e.rx, bufferSize, buffer, frameCount, &lastAt);
        // A loss is flagged on the first frame of the next read, not on the
        // next frame to arrive: a full queue always has one to read, while
        // nothing may arrive after the frame that was lost.
        if (s == vtsim::kOk && *frameCount > 0 && e.lostSinceReport > 0) {
            // Cleared so that a loss is reported once, however many frames were lost.
            e.lostSinceReport = 0;
            uint32_t flags = 0;
            // The first frame starts at offset 0, so its ulFlags are read and written with memcpy
            // at the header's own offset, and only the overflow bit is added.
            std::memcpy(&flags, buffer + offsetof(VTSEthRawFrameHeader, ulFlags), sizeof flags);
            flags |= VTETH_RX_FLAG_BUFFER_OVERFLOW;
            std::memcpy(buffer + offsetof(VTSEthRawFrameHeader, ulFlags), &flags, sizeof flags);
        }
        auto& c = e.settings;
        // Only a successful read uses up the corruption, even one that copies no frame; a
        // kBufferTooSmall read leaves it armed.
        if (s == vtsim::kOk && c.corruptRead) {
            c.corruptRead = false;
            // Overwrites the length field of the last frame copied, at lastAt; with no frame
            // copied nothing is overwritten, but extraFrames still apply.
            if (c.lastFrameLength != 0 && *frameCount > 0)
                std::memcpy(buffer + lastAt + offsetof(VTSEthRawFrameHeader, ulRawDataLength), &c.lastFrameLength,
                            sizeof c.lastFrameLength);
            *frameCount += c.extraFrames;
        }
        return s;
    });
}

VTTEthError VTETH_FlushReceiveQueue(VTTEthHandle handle) { return Sim().FlushReceiveQueue(__func__, handle); }

VTTEthError VTETH_TransmitFrames(VTTEthHandle handle, uint32_t frameCount, const uint8_t* buffer, uint32_t* sentCount)
{
    auto& sim = Sim();
    return sim.OnHandleCounting(__func__, handle, sentCount, [&](EthInterface& e) -> int32_t {
        if (!e.initialized) return vtsim::kNotInitialized;
        if (!e.active) return vtsim::kNotActivated;
        // With zero frames the buffer may be null, and nothing is sent.
        if (frameCount > 0 && buffer == nullptr) return vtsim::kInvalidParameter;
        // Every frame of one call is sent with the same time.
        const int64_t now = vtsim::MonotonicNs();
        // Returns kInvalidItem at the first malformed frame; frames before it are already sent and
        // counted in sentCount.
        return vtsim::ForEachFrame(buffer, frameCount, [&](const uint8_t* frame) {
            sim.Send(e, frame, now);
            ++*sentCount;
        });
    });
}

VTTEthError VTETH_FlushTransmitQueue(VTTEthHandle handle) { return Sim().FlushTransmitQueue(__func__, handle); }

VTTEthError VTETH_GetErrorText(VTTEthError status, char* text) { return Sim().ErrorText(__func__, status, text); }

VTTEthError VTETH_GetLastAccessProviderSpecificError(VTTEthHandle handle, int32_t* code, char* text)
{
    return Sim().LastSpecificError(__func__, handle, code, text);
}

VTTEthError VTETH_SetFilter(VTTEthHandle handle, const char* filter)
{
    return Sim().OnHandle(__func__, handle, [&](EthInterface& e) {
        if (filter == nullptr) return vtsim::kInvalidParameter;
        // ParseFilter empties the list before parsing, so after a refused filter the list is empty
        // and every frame passes.
        return vtsim::ParseFilter(filter, &e.settings.etherTypes);
    });
}

VTTEthError VTETH_SetReplayStartTime(VTTEthHandle handle, uint64_t startTime, uint64_t firstTimestamp,
                                     VTEEthReplayStartOptions option, uint64_t /*reserved*/)
{
    return Sim().SetReplayStartTime(__func__, handle, startTime, firstTimestamp, option);
}

VTTEthError VTETH_SetReplayStopTime(VTTEthHandle handle, uint64_t stopTime)
{
    return Sim().SetReplayStopTime(__func__, handle, stopTime);
}

VTTEthError VTETH_ReplayStreamData(VTTEthHandle handle, uint32_t* byteCount, const uint8_t* data)
{
    return Sim().ReplayStreamData(__func__, handle, byteCount, data);
}

VTTEthError VTETH_ReplayInitHeader(VTSEthReplayData* destination, bool endOfStream, uint16_t frameLength,
                                   uint32_t* recordSize)
{
    return Sim().Enter(__func__, [&] {
        if (destination == nullptr || recordSize == nullptr) return vtsim::kInvalidParameter;
        // The head and the first 8 frame bytes (zero): the whole end-of-stream record.
        *recordSize = vtsim::InitReplayHead(destination, endOfStream, VTETH_REPLAY_FRAME_OFFSET, frameLength);
        // The record is typed as a frame without FCS of frameLength bytes.
        destination->tMsgHeader.tFrameType = VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS;
        destination->tMsgHeader.ulRawDataLength = frameLength;
        return vtsim::kOk;
    });
}

VTTEthError VTETH_GetReplayStateInfo(VTTEthHandle handle, VTSEthReplayStatusInfo* info)
{
    return Sim().ReplayStateInfo(__func__, handle, info);
}

VTTEthError VTETH_RegisterReplayInterface(const char* accessProviderName, const char* interfaceName,
                                          const char* serialNumber, const char* interfaceIdentifier,
                                          VTTEthHandle* handle, bool highSpeed, uint64_t /*reserved*/)
{
    return Sim().Register(__func__, accessProviderName, interfaceName, serialNumber, interfaceIdentifier, handle, true,
                          highSpeed);
}

// ------------------------------------------------------------ controls

int32_t VTSIM_EthReset(void) { return Sim().Reset(); }

int32_t VTSIM_EthGetConfigError(char* text) { return Sim().ConfigError(text); }

int32_t VTSIM_EthInjectReceived(const char* interfaceId, uint32_t frameCount, const uint8_t* frames)
{
    auto& sim = Sim();
    return sim.Inject(interfaceId, frameCount, frames, [&](EthInterface& e, int64_t now) {
        return vtsim::ForEachFrame(frames, frameCount, [&](const uint8_t* frame) {
            // A header timestamp of 0 means stamp the frame on arrival; any other value is kept by
            // passing -1.
            sim.Receive(e, frame, vtsim::HeaderOf(frame).ui64Timestamp == 0 ? now : -1);
        });
    });
}

int32_t VTSIM_EthReadTransmitted(const char* interfaceId, uint32_t bufferSize, uint8_t* buffer, uint32_t* frameCount)
{
    return Sim().OnIdentifier(interfaceId, [&](EthInterface& e) {
        if (frameCount == nullptr || (bufferSize > 0 && buffer == nullptr)) return vtsim::kInvalidParameter;
        // Drains the transmit log with the same whole-frame rule and kBufferTooSmall result as a
        // receive read.
        return vtsim::TakeFrames(e.txLog, bufferSize, buffer, frameCount);
    });
}

int32_t VTSIM_EthForceFailure(const char* entryPoint, int32_t status, uint32_t times)
{
    return Sim().ForceFailure(entryPoint, status, times);
}

int32_t VTSIM_EthClearForcedFailures(void) { return Sim().ClearForcedFailures(); }

int32_t VTSIM_EthSetAccessProviderError(const char* interfaceId, int32_t code, const char* text)
{
    return Sim().SetSpecificError(interfaceId, code, text);
}

int32_t VTSIM_EthGetInterfaceStats(const char* interfaceId, VTSIMChannelStats* stats)
{
    return Sim().Stats(interfaceId, stats);
}

int32_t VTSIM_EthGetReplayTiming(const char* interfaceId, VTSIMReplayTiming* timing)
{
    return Sim().ReplayTiming(interfaceId, timing);
}

int32_t VTSIM_EthGetDomainStats(VTSIMDomainStats* stats) { return Sim().DomainStats(stats); }

int32_t VTSIM_EthSetReceiveStatus(const char* interfaceId, uint32_t flags, uint32_t frameCount)
{
    return Sim().OnIdentifier(interfaceId, [&](EthInterface& e) {
        // Replaces any earlier setting; a frameCount of 0 turns the status off.
        e.settings.statusFlags = flags;
        e.settings.statusFrames = frameCount;
        return vtsim::kOk;
    });
}

int32_t VTSIM_EthCorruptNextRead(const char* interfaceId, uint32_t extraFrames, uint32_t lastFrameLength)
{
    return Sim().OnIdentifier(interfaceId, [&](EthInterface& e) {
        // A second call before the next successful read replaces these values.
        e.settings.corruptRead = true;
        e.settings.extraFrames = extraFrames;
        e.settings.lastFrameLength = lastFrameLength;
        return vtsim::kOk;
    });
}

int32_t VTSIM_EthSetReplayAcceptance(const char* interfaceId, uint32_t mode, uint32_t bytes, uint32_t seed)
{
    return Sim().SetReplayAcceptance(interfaceId, mode, bytes, seed);
}

int32_t VTSIM_EthRemoveInterface(const char* interfaceId) { return Sim().Remove(interfaceId); }

}  // extern "C"

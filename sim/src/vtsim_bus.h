// The simulated-bus core shared by the CAN and the Ethernet library: the
// endpoints of one library (CAN channels or Ethernet interfaces), the bus
// that joins the active endpoints of one bus or segment, receive queues,
// transmit logs, replay streams and their scheduler, forced failures, and the
// entry points and test controls that work alike on both.
//
// Kind describes what differs between the two (see vtsim_can.cpp and
// vtsim_eth.cpp):
//   Config, Item, View     topology record; an item as queued and logged; an
//                          item as handed over (a record, or raw bytes)
//   Queue, Settings        receive queue; per-endpoint settings of the kind
//   Info, SearchAttribute  enumeration records
//   kHighSpeedCapability, kTxLogLimit, kMinReplayRecord, kEthernet,
//   kSearchByIpv4, kEntryPoints
//   Configs(topology), ReceiveQueueBound(config), FillInfo(info, config)
//   Accepts(endpoint, view)              mode and filter of the receiver
//   Received(endpoint, view, stampNs)    the item as queued (stamped when stampNs >= 0)
//   Overflowed(endpoint)                 after a loss to a full receive queue
//   OnBus(sender, view, stampNs)         the item as it travels
//   LoopsBack(item), ViewOf(item)
//   Garbles(sender, receiver, view)      the receiver cannot read it (CAN: bit rates differ)
//   Garbled(stampNs)                     what both sides read then (CAN: an error frame)
//   Logged(sender, view, onBus, stampNs) the item kept in the transmit log
//   FromReplayRecord(endpoint, record, &item)  false: the record is malformed
//   Bytes(view)                          {data, size} of an item for another process
//   FromBytes(data, size, f)             f(view) of an item from another process;
//                                        false when the bytes are no such item
//
// Buses span the processes of one machine: see vtsim_domain.h for the
// domain rule (VTBUSAPI_SIM_DOMAIN) and how items travel between processes.
// Items from another process carry the time the sender put them on the bus
// and meet the same filters, queue bounds and overflow counts as local ones.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vtbusapi_event.h"
#include "vtbusapi_types.h"
#include "vtsim_clock.h"
#include "vtsim_controls.h"
#include "vtsim_domain.h"
#include "vtsim_faults.h"
#include "vtsim_lock.h"
#include "vtsim_queues.h"
#include "vtsim_replay.h"
#include "vtsim_scheduler.h"
#include "vtsim_text.h"
#include "vtsim_topology.h"

namespace vtsim {

// Status codes of the core; the CAN and the Ethernet library number them alike.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kInvalidHandle = VTCAN_ERR_INVALID_HANDLE;
inline constexpr int32_t kInvalidParameter = VTCAN_ERR_INVALID_PARAMETER;
inline constexpr int32_t kNotFound = VTCAN_ERR_CHANNEL_NOT_FOUND;
inline constexpr int32_t kAlreadyRegistered = VTCAN_ERR_CHANNEL_ALREADY_REGISTERED;
inline constexpr int32_t kNotInitialized = VTCAN_ERR_CHANNEL_NOT_INITIALIZED;
inline constexpr int32_t kNotActivated = VTCAN_ERR_CHANNEL_NOT_ACTIVATED;
inline constexpr int32_t kBufferTooSmall = VTCAN_ERR_BUFFER_TOO_SMALL;
inline constexpr int32_t kNotForReplay = VTCAN_ERR_NOT_A_REPLAY_CHANNEL;
inline constexpr int32_t kNotSupported = VTCAN_ERR_NOT_SUPPORTED;
inline constexpr int32_t kConfiguration = VTCAN_ERR_CONFIGURATION;
inline constexpr int32_t kInvalidItem = VTCAN_ERR_INVALID_MESSAGE;
inline constexpr int32_t kActive = VTCAN_ERR_CHANNEL_ACTIVE;
static_assert(kInvalidHandle == VTETH_ERR_INVALID_HANDLE && kInvalidParameter == VTETH_ERR_INVALID_PARAMETER &&
              kNotFound == VTETH_ERR_INTERFACE_NOT_FOUND &&
              kAlreadyRegistered == VTETH_ERR_INTERFACE_ALREADY_REGISTERED &&
              kNotInitialized == VTETH_ERR_INTERFACE_NOT_INITIALIZED &&
              kNotActivated == VTETH_ERR_INTERFACE_NOT_ACTIVATED && kBufferTooSmall == VTETH_ERR_BUFFER_TOO_SMALL &&
              kNotForReplay == VTETH_ERR_NOT_A_REPLAY_INTERFACE && kNotSupported == VTETH_ERR_NOT_SUPPORTED &&
              kConfiguration == VTETH_ERR_CONFIGURATION && kInvalidItem == VTETH_ERR_INVALID_FRAME &&
              kActive == VTETH_ERR_INTERFACE_ACTIVE);
inline constexpr int32_t kNoHandle = VTCAN_INVALID_HANDLE;
static_assert(kNoHandle == VTETH_INVALID_HANDLE);

// One CAN channel or Ethernet interface.
template <class Kind>
struct Endpoint {
    using Config = typename Kind::Config;
    using Item = typename Kind::Item;

    explicit Endpoint(const Config& config) : cfg(config) { rx.Reset(Kind::ReceiveQueueBound(cfg)); }

    Config cfg;
    int32_t handle = kNoHandle;
    bool replay = false;
    bool highSpeed = false;
    bool initialized = false;
    bool active = false;
    typename Kind::Settings settings{};
    typename Kind::Queue rx;
    uint64_t lastRxTicks = 0;
    uint64_t rxOverflow = 0;
    uint64_t lostSinceReport = 0;  // losses not yet reported to the reader
    uint64_t rxFiltered = 0;
    uint64_t txFrames = 0;
    BoundedDeque<Item> txLog{Kind::kTxLogLimit};
    EventHandle* event = nullptr;  // receive notification
    uint32_t eventCount = 1;
    bool notifyPending = false;
    int32_t specificCode = 0;  // last vendor- (CAN) or access-provider-specific (Ethernet) error
    std::string specificText;
    std::unique_ptr<ReplayStream> stream;
    int domainBus = -1;    // the bus's index in the process domain
    bool removed = false;  // gone as a pulled device: neither listed nor registrable until Reset
    bool extra = false;    // a further registration of a registered channel (not listed)

    bool Registered() const { return handle != kNoHandle; }
    void Unregister()
    {
        const int bus = domainBus;
        const bool gone = removed;
        const bool further = extra;
        // What went on the bus stays readable after the owner let go (or
        // the device vanished): a test judges a run that ended on an error.
        BoundedDeque<Item> sent = std::move(txLog);
        const uint64_t sentCount = txFrames;
        *this = Endpoint(cfg);
        domainBus = bus;
        removed = gone;
        extra = further;
        txLog = std::move(sent);
        txFrames = sentCount;
    }

    // Receive timestamps of one endpoint never go backwards.
    uint64_t NextRxTicks(int64_t stampNs)
    {
        lastRxTicks = std::max(NsToTicks(stampNs, cfg.timeResolution), lastRxTicks + 1);
        return lastRxTicks;
    }

    void Notify()
    {
        if (notifyPending && event != nullptr && rx.Size() >= eventCount) VTEventHandleSignal(event);
        notifyPending = false;
    }
};

template <class Kind>
class BusSimulator {
public:
    using Port = Endpoint<Kind>;
    using Item = typename Kind::Item;
    using View = typename Kind::View;
    using Info = typename Kind::Info;
    using SearchAttribute = typename Kind::SearchAttribute;

    static BusSimulator& Instance()
    {
        static BusSimulator simulator;
        return simulator;
    }

    BusSimulator()
    {
        std::lock_guard<SimMutex> lock(m_mutex);
        Load();
        JoinDomain(DomainFromEnvironment());
    }
    ~BusSimulator()
    {
        m_domain.StopReceiving();
        m_scheduler.Stop();
        std::lock_guard<SimMutex> lock(m_mutex);
        m_domain.Leave();
    }

    // ----------------------------------------------------- entry-point frames

    // Runs an entry point's body under the simulator's lock, unless a failure
    // is forced on it.
    template <class Body>
    int32_t Enter(const char* entryPoint, Body&& body)
    {
        std::lock_guard<SimMutex> lock(m_mutex);
        if (auto forced = m_faults.Take(entryPoint)) return *forced;
        const int32_t status = body();
        m_domain.Flush();  // what went on the bus, to the other processes
        return status;
    }

    // The same on the endpoint a handle names.
    template <class Body>
    int32_t OnHandle(const char* entryPoint, int32_t handle, Body&& body)
    {
        return Enter(entryPoint, [&]() -> int32_t {
            Port* p = ByHandle(handle);
            return p == nullptr ? kInvalidHandle : body(*p);
        });
    }

    // An entry point that writes a count: the counter is checked and zeroed
    // before anything else, a forced failure included.
    template <class Body>
    int32_t OnHandleCounting(const char* entryPoint, int32_t handle, uint32_t* counter, Body&& body)
    {
        if (counter == nullptr) return kInvalidParameter;
        *counter = 0;
        return OnHandle(entryPoint, handle, body);
    }

    // The same where the count is also an input (a capacity, an offer):
    // body(endpoint, what the caller gave).
    template <class Body>
    int32_t OnHandleInOut(const char* entryPoint, int32_t handle, uint32_t* counter, Body&& body)
    {
        if (counter == nullptr) return kInvalidParameter;
        const uint32_t given = *counter;
        return OnHandleCounting(entryPoint, handle, counter, [&](Port& p) { return body(p, given); });
    }

    // A test control on the endpoint an identifier names.
    template <class Body>
    int32_t OnIdentifier(const char* id, Body&& body)
    {
        std::lock_guard<SimMutex> lock(m_mutex);
        Port* p = ById(id);
        return p == nullptr ? kNotFound : body(*p);
    }

    // -------------------------------------------- entry points alike on both

    int32_t AvailableCount(const char* entryPoint, uint32_t* count, uint32_t nAttr, const SearchAttribute* attrs)
    {
        return Enter(entryPoint, [&]() -> int32_t {
            if (count == nullptr) return kInvalidParameter;
            std::vector<Port*> found;
            if (int32_t s = Match(nAttr, attrs, &found)) return s;
            *count = static_cast<uint32_t>(found.size());
            return kOk;
        });
    }

    int32_t Available(const char* entryPoint, uint32_t* count, Info* infos, uint32_t nAttr,
                      const SearchAttribute* attrs)
    {
        return Enter(entryPoint, [&]() -> int32_t {
            if (count == nullptr || (*count > 0 && infos == nullptr)) return kInvalidParameter;
            std::vector<Port*> found;
            if (int32_t s = Match(nAttr, attrs, &found)) return s;
            const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(found.size()));
            for (uint32_t i = 0; i < n; ++i) {
                infos[i] = Info{};
                Kind::FillInfo(infos[i], found[i]->cfg);
            }
            *count = n;
            return n < found.size() ? kBufferTooSmall : kOk;
        });
    }

    int32_t Register(const char* entryPoint, const char* maker, const char* iface, const char* serial, const char* id,
                     int32_t* handle, bool replay, bool highSpeed)
    {
        return Enter(entryPoint, [&]() -> int32_t {
            if (!maker || !iface || !serial || !id || !handle) return kInvalidParameter;
            Port* p = ById(id);
            if (!p || p->removed || p->cfg.maker != maker || p->cfg.interfaceName != iface ||
                p->cfg.serialNumber != serial)
                return kNotFound;
            if (replay && highSpeed && !(p->cfg.capabilities & Kind::kHighSpeedCapability)) return kNotSupported;
            if (p->Registered()) {
                // Another registration of the channel, with a receive queue of
                // its own; one replay at a time.
                if (!Kind::kSharedRegistration) return kAlreadyRegistered;
                for (const Port& other : m_ports)
                    if (other.cfg.identifier == p->cfg.identifier && other.Registered() && other.replay && replay)
                        return kAlreadyRegistered;
                const int bus = p->domainBus;
                m_ports.emplace_back(p->cfg);
                p = &m_ports.back();
                p->extra = true;
                p->domainBus = bus;
            } else if (!m_domain.Claim(p->cfg.identifier)) {
                return kAlreadyRegistered;  // by another process
            }
            p->handle = m_nextHandle++;
            p->replay = replay;
            p->highSpeed = replay && highSpeed;
            if (replay) {
                p->stream = std::make_unique<ReplayStream>(
                    p->cfg.timeResolution, highSpeed ? p->cfg.highSpeedReplayBufferSize : p->cfg.replayBufferSize,
                    Kind::kMinReplayRecord);
                p->stream->SetDelay(static_cast<int64_t>(p->cfg.replayDelayUs) * 1000);
                if (auto a = m_acceptance.find(p->cfg.identifier); a != m_acceptance.end())
                    p->stream->SetAcceptance(a->second);
                else if (p->cfg.replayAcceptanceMode == VTSIM_REPLAY_ACCEPT_BYTES)
                    p->stream->SetAcceptance({p->cfg.replayAcceptanceMode, p->cfg.replayAcceptanceValue, 0});
                else if (p->cfg.replayAcceptanceMode == VTSIM_REPLAY_ACCEPT_RANDOM)
                    p->stream->SetAcceptance({p->cfg.replayAcceptanceMode, 0, p->cfg.replayAcceptanceValue});
                m_scheduler.EnsureRunning();
            }
            *handle = p->handle;
            return kOk;
        });
    }

    int32_t Unregister(const char* entryPoint, int32_t handle)
    {
        return OnHandle(entryPoint, handle, [this](Port& p) {
            const std::string id = p.cfg.identifier;
            if (p.extra) m_ports.erase(m_ports.begin() + (&p - m_ports.data()));
            else p.Unregister();
            if (!AnyRegistration(id)) m_domain.Release(id);
            UpdateListening();
            return kOk;
        });
    }

    int32_t IsAccessible(const char* entryPoint, int32_t handle, bool* accessible)
    {
        return Enter(entryPoint, [&]() -> int32_t {
            if (accessible == nullptr) return kInvalidParameter;
            *accessible = ByHandle(handle) != nullptr;
            return *accessible ? kOk : kInvalidHandle;
        });
    }

    int32_t Activate(const char* entryPoint, int32_t handle)
    {
        return OnHandle(entryPoint, handle, [this](Port& p) {
            if (!p.initialized) return kNotInitialized;
            p.active = true;
            UpdateListening();
            return kOk;
        });
    }

    int32_t Deactivate(const char* entryPoint, int32_t handle)
    {
        return OnHandle(entryPoint, handle, [this](Port& p) {
            p.active = false;
            UpdateListening();
            return kOk;
        });
    }

    int32_t FlushReceiveQueue(const char* entryPoint, int32_t handle)
    {
        return OnHandle(entryPoint, handle, [](Port& p) {
            p.rx.Clear();
            p.lostSinceReport = 0;
            return kOk;
        });
    }

    int32_t FlushTransmitQueue(const char* entryPoint, int32_t handle)
    {
        return OnHandle(entryPoint, handle, [this](Port& p) {
            if (p.stream) {
                p.stream->Flush();
                m_scheduler.Wake();
            }
            return kOk;
        });
    }

    int32_t SetReplayStartTime(const char* entryPoint, int32_t handle, uint64_t startTime, uint64_t firstTimestamp,
                               uint32_t option)
    {
        return OnHandle(entryPoint, handle, [&](Port& p) {
            if (!p.stream) return kNotForReplay;
            const int32_t s = p.stream->SetStart(startTime, firstTimestamp, option, MonotonicNs());
            m_scheduler.Wake();
            return s;
        });
    }

    int32_t SetReplayStopTime(const char* entryPoint, int32_t handle, uint64_t stopTime)
    {
        return OnHandle(entryPoint, handle, [&](Port& p) {
            if (!p.stream) return kNotForReplay;
            p.stream->SetStop(stopTime);
            m_scheduler.Wake();
            return kOk;
        });
    }

    int32_t ReplayStreamData(const char* entryPoint, int32_t handle, uint32_t* byteCount, const uint8_t* data)
    {
        return OnHandleInOut(entryPoint, handle, byteCount, [&](Port& p, uint32_t offered) {
            if (!p.stream) return kNotForReplay;
            if (offered > 0 && data == nullptr) return kInvalidParameter;
            const int32_t s = p.stream->Stream(data, offered, byteCount, MonotonicNs());
            m_scheduler.Wake();
            return s;
        });
    }

    template <class StatusInfo>
    int32_t ReplayStateInfo(const char* entryPoint, int32_t handle, StatusInfo* info)
    {
        return OnHandle(entryPoint, handle, [&](Port& p) {
            if (!p.stream) return kNotForReplay;
            if (info == nullptr) return kInvalidParameter;
            const ReplayCounters& c = p.stream->Counters();
            *info = StatusInfo{};
            info->ulValidInfoFlags = VTBUSAPI_REPLAY_INFO_ALL | VTBUSAPI_REPLAY_INFO_TIMING;
            info->tReplayState = static_cast<decltype(info->tReplayState)>(c.state);
            info->ui64Timestamp = c.lastTimestamp;
            info->ui64SentFrames = c.sentFrames;
            info->ui64ErrorData = c.errorData;
            info->ui64SendFailed = c.sendFailed;
            info->ui64Dropped = c.dropped;
            // Timing, in the record's spare words (see vtsim_controls.h).
            info->Reserved[0] = Saturate32(c.lateDeliveries);
            info->Reserved[1] = Saturate32(c.lateArrivals);
            info->Reserved[2] = Saturate32(static_cast<uint64_t>(c.maxLatenessNs / 1000));
            return kOk;
        });
    }

    int32_t LastSpecificError(const char* entryPoint, int32_t handle, int32_t* code, char* text)
    {
        return OnHandle(entryPoint, handle, [&](Port& p) {
            if (code == nullptr || text == nullptr) return kInvalidParameter;
            *code = p.specificCode;
            WriteText(text, p.specificText);
            return kOk;
        });
    }

    int32_t ErrorText(const char* entryPoint, int32_t status, char* text)
    {
        return Enter(entryPoint, [&] {
            if (text == nullptr) return kInvalidParameter;
            std::string said = StatusText(status, Kind::kEthernet);
            // Says what to fix in the file, not only that it is broken.
            if (status == kConfiguration && !m_configError.empty()) said += ": " + m_configError;
            WriteText(text, said);
            return kOk;
        });
    }

    // -------------------------------------------------------------- data path

    // An item put on the sender's bus at stampNs.
    void Send(Port& sender, View sent, int64_t stampNs)
    {
        Item onBus = Kind::OnBus(sender, sent, stampNs);
        if (Kind::LoopsBack(onBus)) {
            Receive(sender, Kind::ViewOf(onBus), stampNs);  // looped back inside the controller
        } else {
            Broadcast(sender, Kind::ViewOf(onBus), stampNs);
        }
        // Counted and logged for the channel, whichever registration sent.
        Port& channel = ChannelOf(sender);
        ++channel.txFrames;
        channel.txLog.PushEvicting(Kind::Logged(sender, sent, std::move(onBus), stampNs));
    }

    // An item arriving at an endpoint; stampNs < 0 keeps the timestamps it carries.
    void Receive(Port& p, View item, int64_t stampNs)
    {
        if (!Kind::Accepts(p, item)) {
            ++p.rxFiltered;
            return;
        }
        if (p.rx.Full()) {
            ++p.rxOverflow;
            ++p.lostSinceReport;
            Kind::Overflowed(p);
            return;
        }
        p.rx.Push(Kind::Received(p, item, stampNs));
        p.notifyPending = true;
    }

    void NotifyAll()
    {
        for (auto& p : m_ports) p.Notify();
    }

    // ------------------------------------------------------- test controls

    // Also moves to the domain the environment names now.
    int32_t Reset()
    {
        std::lock_guard<std::mutex> resetting(m_resetMutex);
        const std::string domain = DomainFromEnvironment();
        const bool moving = domain != m_domain.Name();
        // Its thread takes the simulator's lock: stopped without holding it.
        if (moving) m_domain.StopReceiving();
        std::lock_guard<SimMutex> lock(m_mutex);
        m_faults.Clear();
        m_acceptance.clear();
        Load();
        if (moving) JoinDomain(domain);
        m_domain.ResetCounters();
        m_scheduler.Wake();
        return m_configOk ? kOk : kConfiguration;
    }

    int32_t ConfigError(char* text)
    {
        std::lock_guard<SimMutex> lock(m_mutex);
        if (text == nullptr) return kInvalidParameter;
        WriteText(text, m_configError);
        return kOk;
    }

    int32_t ForceFailure(const char* entryPoint, int32_t status, uint32_t times)
    {
        std::lock_guard<SimMutex> lock(m_mutex);
        if (entryPoint == nullptr || !m_faults.Force(entryPoint, status, times)) return kInvalidParameter;
        return kOk;
    }

    int32_t ClearForcedFailures()
    {
        std::lock_guard<SimMutex> lock(m_mutex);
        m_faults.Clear();
        return kOk;
    }

    int32_t SetSpecificError(const char* id, int32_t code, const char* text)
    {
        return OnIdentifier(id, [&](Port& p) {
            p.specificCode = code;
            p.specificText = text ? text : "";
            return kOk;
        });
    }

    // Items delivered to an endpoint as if another node had sent them;
    // deliver(endpoint, nowNs) hands them to Receive.
    template <class Deliver>
    int32_t Inject(const char* id, uint32_t count, const void* items, Deliver&& deliver)
    {
        return OnIdentifier(id, [&](Port& channel) -> int32_t {
            if (count > 0 && items == nullptr) return kInvalidParameter;
            // Every registration of the channel receives them.
            const std::string identifier = channel.cfg.identifier;
            int32_t s = kNotActivated;
            const int64_t now = MonotonicNs();
            for (Port& p : m_ports) {
                if (p.cfg.identifier != identifier || !p.active) continue;
                s = deliver(p, now);
                p.Notify();
                if (s != kOk) break;
            }
            return s;
        });
    }

    int32_t ReplayTiming(const char* id, VTSIMReplayTiming* timing)
    {
        return OnIdentifier(id, [&](Port& p) {
            if (timing == nullptr) return kInvalidParameter;
            if (!p.stream) return kNotForReplay;
            const ReplayCounters& c = p.stream->Counters();
            *timing = VTSIMReplayTiming{};
            timing->sentFrames = c.sentFrames;
            timing->lateDeliveries = c.lateDeliveries;
            timing->lateArrivals = c.lateArrivals;
            timing->maxLatenessNs = static_cast<uint64_t>(c.maxLatenessNs);
            timing->totalLatenessNs = c.totalLatenessNs;
            timing->lateToleranceNs = static_cast<uint64_t>(kLateDeliveryNs);
            return kOk;
        });
    }

    int32_t DomainStats(VTSIMDomainStats* stats)
    {
        if (stats == nullptr) return kInvalidParameter;
        std::lock_guard<SimMutex> lock(m_mutex);
        const BusDomain::Counters c = m_domain.Stats();
        *stats = VTSIMDomainStats{};
        CopyField(stats->name, m_domain.Name());
        CopyField(stats->error, m_domainError);
        stats->processes = m_domain.Joined() ? c.processes : 1;
        stats->itemsPosted = c.posted;
        stats->itemsReceived = c.received;
        stats->itemsLost = c.lost;
        return kOk;
    }

    // Puts half of an item on the endpoint's bus for the other processes and
    // dies with their inboxes locked.
    int32_t KillMidItem(const char* id, View item)
    {
        return OnIdentifier(id, [&](Port& p) -> int32_t {
            if (!p.active || !m_domain.Joined()) return kNotActivated;
            const auto [data, size] = Kind::Bytes(item);
            m_domain.DieMidItem(p.domainBus, data, size);
        });
    }

    // The endpoint disappears as a removed device does: its registration
    // ends without its owner's doing (every call on the handle fails with
    // an invalid handle), and it is no longer listed nor registrable until
    // the next Reset. Its receive notification is not signalled.
    int32_t Remove(const char* id)
    {
        return OnIdentifier(id, [&](Port& p) {
            const std::string identifier = p.cfg.identifier;
            if (AnyRegistration(identifier)) m_domain.Release(identifier);
            p.Unregister();
            p.removed = true;
            std::erase_if(m_ports, [&](const Port& q) { return q.extra && q.cfg.identifier == identifier; });
            UpdateListening();
            return kOk;
        });
    }

    int32_t SetReplayAcceptance(const char* id, uint32_t mode, uint32_t bytes, uint32_t seed)
    {
        return OnIdentifier(id, [&](Port& p) {
            if (mode > VTSIM_REPLAY_ACCEPT_RANDOM || (mode == VTSIM_REPLAY_ACCEPT_BYTES && bytes == 0))
                return kInvalidParameter;
            const ReplayAcceptance acceptance{mode, bytes, seed};
            m_acceptance[p.cfg.identifier] = acceptance;
            if (p.stream) p.stream->SetAcceptance(acceptance);
            return kOk;
        });
    }

    int32_t HoldInbox(uint32_t milliseconds)
    {
        if (!m_domain.Joined()) return kNotActivated;
        m_domain.HoldInbox(milliseconds);
        return kOk;
    }

    int32_t Stats(const char* id, VTSIMChannelStats* stats)
    {
        return OnIdentifier(id, [&](Port& p) {
            if (stats == nullptr) return kInvalidParameter;
            *stats = VTSIMChannelStats{};
            stats->handle = p.handle;
            stats->registered = p.Registered();
            stats->replay = p.replay;
            stats->initialized = p.initialized;
            stats->active = p.active;
            stats->rxQueued = p.rx.Size();
            stats->rxCapacity = p.rx.Capacity();
            stats->rxOverflow = p.rxOverflow;
            stats->rxFiltered = p.rxFiltered;
            stats->txFrames = p.txFrames;
            stats->replayPendingBytes = p.stream ? p.stream->PendingBytes() : 0;
            return kOk;
        });
    }

private:
    static constexpr uint32_t kInboxBytes = Kind::kEthernet ? 8u << 20 : 2u << 20;

    static uint32_t Saturate32(uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); }

    // With the lock held.
    void Load()
    {
        Topology topology;
        m_configError.clear();
        m_configOk = LoadTopology(&topology, &m_configError);
        m_ports.clear();
        if (m_configOk)
            for (const auto& c : Kind::Configs(topology)) m_ports.emplace_back(c);
        m_domain.ReleaseAll();
        MapBuses();
    }

    // With the lock held; the receive thread of the domain left before.
    void JoinDomain(const std::string& name)
    {
        m_domainError.clear();
        if (!m_domain.Join(
                name, [this](const BusDomain::Batch& batch) { OnRemote(batch); }, &m_domainError))
            std::fprintf(stderr, "simulated bus: the buses end at this process: %s\n", m_domainError.c_str());
        MapBuses();
    }

    void MapBuses()
    {
        for (auto& p : m_ports) p.domainBus = m_domain.BusIndex(p.cfg.bus);
        UpdateListening();
    }

    // The buses of this process's active endpoints, for the other processes.
    void UpdateListening()
    {
        uint64_t mask = 0;
        for (const auto& p : m_ports)
            if (p.active && p.domainBus >= 0) mask |= 1ull << p.domainBus;
        m_domain.SetListening(mask);
    }

    // Items another process put on a bus; on the domain's receive thread.
    void OnRemote(const BusDomain::Batch& batch)
    {
        std::lock_guard<SimMutex> lock(m_mutex);
        for (const auto& item : batch.items) {
            Kind::FromBytes(batch.bytes.data() + item.offset, item.size, [&](View view) {
                for (auto& r : m_ports)
                    if (r.active && r.domainBus == item.bus) Receive(r, view, item.stampNs);
            });
        }
        for (const auto& [bus, count] : batch.lost) {
            for (auto& r : m_ports) {
                if (!r.active || r.domainBus != bus) continue;
                r.rxOverflow += count;
                r.lostSinceReport += count;
                Kind::Overflowed(r);
            }
        }
        NotifyAll();
    }

    Port* ByHandle(int32_t handle)
    {
        if (handle == kNoHandle) return nullptr;
        for (auto& p : m_ports)
            if (p.handle == handle) return &p;
        return nullptr;
    }

    Port* ById(const char* id)
    {
        if (id == nullptr) return nullptr;
        for (auto& p : m_ports)
            if (!p.extra && p.cfg.identifier == id) return &p;
        return nullptr;
    }

    // The listed endpoint of a registration's channel.
    Port& ChannelOf(Port& p)
    {
        if (!p.extra) return p;
        Port* channel = ById(p.cfg.identifier.c_str());
        return channel ? *channel : p;
    }

    bool AnyRegistration(const std::string& id) const
    {
        for (const Port& p : m_ports)
            if (p.cfg.identifier == id && p.Registered()) return true;
        return false;
    }

    int32_t Match(uint32_t nAttr, const SearchAttribute* attrs, std::vector<Port*>* out)
    {
        if (!m_configOk) return kConfiguration;
        if (nAttr > 0 && attrs == nullptr) return kInvalidParameter;
        std::vector<std::string> hosts;
        if (!ReadSearchHosts(nAttr, attrs, Kind::kSearchByIpv4, &hosts)) return kInvalidParameter;
        for (auto& p : m_ports)
            if (!p.removed && !p.extra && MatchesHosts(hosts, p.cfg.host)) out->push_back(&p);
        return kOk;
    }

    // The one place where an item passes from an endpoint to the others: every
    // other active endpoint of the sender's bus receives it.
    void Broadcast(Port& sender, View item, int64_t stampNs)
    {
        // A receiver at another bit rate reads an error instead of the item,
        // and so does the sender, once per item (within this process: the
        // other processes of the domain are not told the sender's rates).
        bool garbled = false;
        for (auto& r : m_ports) {
            if (&r == &sender || !r.active || r.cfg.bus != sender.cfg.bus) continue;
            if (Kind::Garbles(sender, r, item)) {
                garbled = true;
                Receive(r, Kind::ViewOf(Kind::Garbled(stampNs)), stampNs);
            } else {
                Receive(r, item, stampNs);
            }
        }
        if (garbled) Receive(sender, Kind::ViewOf(Kind::Garbled(stampNs)), stampNs);
        if (m_domain.PeersListen(sender.domainBus)) {
            const auto [data, size] = Kind::Bytes(item);
            m_domain.Post(sender.domainBus, stampNs, data, size);
        }
    }

    // The record goes on the bus now: its receivers see when that was.
    Delivery DeliverRecord(Port& p, const ReplayRecord& record)
    {
        Item item{};
        if (!Kind::FromReplayRecord(p, record, &item)) return {DeliveryResult::ErrorData, 0};
        if (!p.active) return {DeliveryResult::SendFailed, 0};
        const int64_t now = MonotonicNs();
        Send(p, Kind::ViewOf(item), now);
        return {DeliveryResult::Sent, now};
    }

    // Called by the scheduler with the lock held; returns the next due time.
    int64_t RunDue(int64_t nowNs)
    {
        int64_t next = kNever;
        for (auto& p : m_ports) {
            if (!p.stream) continue;
            next = std::min(next, p.stream->RunDue(nowNs, [&](const ReplayRecord& r) { return DeliverRecord(p, r); }));
        }
        NotifyAll();
        m_domain.Flush();
        return next;
    }

    std::mutex m_resetMutex;
    SimMutex m_mutex;
    BusDomain m_domain{Kind::kEthernet ? "eth" : "can", kInboxBytes};
    std::string m_domainError;
    FaultInjector m_faults{Kind::kEntryPoints};
    std::map<std::string, ReplayAcceptance> m_acceptance;  // by endpoint identifier, until Reset
    std::vector<Port> m_ports;
    bool m_configOk = false;
    std::string m_configError;
    int32_t m_nextHandle = 1;
    ReplayScheduler m_scheduler{m_mutex, [this](int64_t now) { return RunDue(now); }};
};

// Writes the head every replay record starts with (the rest of the record's
// head zeroed) and returns the record's size: payloadOffset bytes, then the
// payload rounded up to 8 bytes, at least 8.
template <class Record>
uint32_t InitReplayHead(Record* destination, bool endOfStream, uint32_t payloadOffset, uint32_t payloadLength)
{
    const uint32_t size = payloadOffset + std::max<uint32_t>(8, (payloadLength + 7) & ~7u);
    *destination = Record{};
    destination->tHeader.reserved2 = size - 8;
    destination->tHeader.reserved3 =
        endOfStream ? VTBUSAPI_REPLAY_RECORD_KIND_END_OF_STREAM : VTBUSAPI_REPLAY_RECORD_KIND_FRAME;
    destination->tHeader.ulSize = payloadLength;
    return size;
}

// Takes up to capacity items from the front of a queue; returns how many.
template <class Queue, class Item>
uint32_t TakeItems(Queue& queue, uint32_t capacity, Item* out)
{
    uint32_t n = 0;
    while (n < capacity && !queue.Empty()) {
        out[n++] = queue.Front();
        queue.Pop();
    }
    return n;
}

}  // namespace vtsim

#pragma once
// The base of the bus components: hardware assignment (bus access host,
// channel list, custom channel, description), the channel map, the bus
// wrapper from Birth to Death, the data replay settings and replay time
// inputs of the inject components, the simulation time and replay state
// outputs and the meta-information thread that writes them.
//
// One template for the CAN and the Ethernet components; it needs only what
// both wrappers offer under the same names, so the Ethernet instance needs
// nothing but its wrapper and settings.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bus/vt_bus_error.h"
#include "bus/vt_channel_map.h"
#include "bus/vt_host_clock_history.h"
#include "orda_bus_cmn_definitions.h"
#include "orda_component.h"
#include "orda_io_elt.h"
#include "orda_property.h"
#include "orda_streamed_string.h"
#include "orda_time_state_listener.h"

// The first 48 bytes keep the library's figures; the timing fills the rest
// of the 56-byte sample.
static_assert(sizeof(VtBusReplayStateInfo) == 56, "a replay state sample holds one 56-byte record");
static_assert(offsetof(VtBusReplayStateInfo, tReplayState) == 40);
static_assert(offsetof(VtBusReplayStateInfo, ulSkippedFrames) == 44);
static_assert(offsetof(VtBusReplayStateInfo, ulLateFrames) == 48);
static_assert(offsetof(VtBusReplayStateInfo, ulMaxLatenessUs) == 52);

template <class TVtApiWrapper, class TVtApiSettings, class TVtInterfaceInfo>
class ORDABusCmnComponent : public virtual ORDAComponent, public ORDATimeStateListener {
public:
    using Wrapper = TVtApiWrapper;
    using Settings = TVtApiSettings;
    using InterfaceInfo = TVtInterfaceInfo;

    ORDABusCmnComponent(const char* name, ORDAComponentDefinition& definition, bool dataReplay);
    ~ORDABusCmnComponent() override;

    // Never block: they wake the threads that follow host time and return.
    void CallbackTimeJumped(ORDATimestamp newTime) override;
    void CallbackTimeSpeedChanged(int speed) override;
    void CallbackTimePaused(bool paused) override;

    // The channel map entry follows the block's name.
    void Rename(const char* oldName, const char* newName) override;
    void Dynamic() override;
    void Birth() override;
    void Core() override;
    void Death() override;
    void Set(ORDAProperty* property, bool value) override;
    void Set(ORDAProperty* property, long value) override;
    void Set(ORDAProperty* property, const ORDAEnumStruct& value) override;
    void Set(ORDAProperty* property, const ORDAStackedString<40>& value) override;
    using ORDAComponent::Set;

    void SetApiSettings(const TVtApiSettings& settings) { m_apiSettings = settings; }
    TVtApiWrapper* GetVtApiWrapper() { return m_pVtApiWrapper.get(); }
    // custom_channel when it is set (with a warning), else the text of channel.
    std::string GetChannelId();
    static ORDAEnumStruct RefreshChannels(ORDAModule* module, const char* ip);
    static void RefreshInterfacesAction(ORDAModule* module, int value);
    void SetChannelDescription(const char* ip, const char* channel);
    void CheckHighSpeedConnection(bool highSpeedCapability);
    void WriteReplayStateInfoToOutput(ORDATimestamp timestamp);
    void WriteSimTimeToOutput(ORDATimestamp timestamp);
    static void ReadThreadBusMetaInfoInit(void* self);
    void ReadThreadBusMetaInfo();

    bool IsSynchronized();
    bool IsDataReplayEnabled() const { return m_dataReplayEnabled; }

protected:
    // A thread of this component: `alive` tells the time callbacks whether
    // to hand over to it. Created alive; a failure to create it is an Error
    // naming `entry`.
    void StartComponentThread(ORDAThreadFreeFunction function, const char* entry, std::atomic<bool>& alive);
    // Runs a thread's body: an Error in it ends the whole component (its
    // report is made), and `alive` is cleared whatever the way out.
    template <class Body>
    void RunComponentThread(std::atomic<bool>& alive, Body body);
    // Error with the wrapper's text for a failed operation.
    [[noreturn]] void WrapperError(const VtBusError& error);
    // The same for a failure of the channel list, which has no wrapper yet:
    // a wrapper of no channel gives the text.
    [[noreturn]] void ListError(const VtBusError& error);
    // Runs a wrapper call that may raise a runtime error (enumeration, raw
    // receive and transmit) and turns that into an Error with its text.
    template <class Call>
    auto Guarded(Call call) -> decltype(call());
    // At stop, once the receive thread has ended: what the channel received
    // since the capture's last read. A run that ends by itself stops a
    // capture between two reads, and would lose it unsaid.
    template <class Read>
    void ReadLastFrames(Read read);
    // Host-time wait for a thread: false when `wakeUp` ended it (cleared
    // here, so a later change wakes again); throws ORDA::ModuleDied when
    // the component dies.
    bool WaitForWakeUp(ORDATimestamp t, ORDAEvent& wakeUp);
    // Moves this block's channel map registration to the current ip and
    // channel, whatever changed them.
    void SyncChannelRegistration();
    // Error when another block of this model has the same channel.
    void CheckChannelUsedOnce();
    std::string SelectedChannel();
    // The sample timestamp ts and the frame time offset tsOffset of one
    // read of a capture, by its ts_behavior index: 0 hardware time to be
    // moved to host time by HostTimeOfHardware (tsOffset 0), 1 hardware
    // time as it is, 2 the host time of the read for the sample. Error for
    // any other index.
    void ReadTimestamps(int behavior, ORDATimestamp& ts, ORDATimestamp& tsOffset);
    // A frame's hardware time (µs) as the host time when it was on the bus:
    // the host clock's history as of the last ReadTimestamps, anchored to
    // the hardware clock at that read.
    ORDATimestamp HostTimeOfHardware(ORDATimestamp hardwareTime) const
    {
        return m_clockView.HostTime(hardwareTime - m_hardwareAhead);
    }

    // --- synchronized replay, for the inject components ----------------------
    // The thread that streams the replay buffer to the library every
    // `period` µs of real time (the replay channel plays in bus time, not
    // in the engine's: at a slow speed, paused or after a jump the library
    // is fed as before), and sends the end of stream once the input is done:
    // empty, every frame up to the end-of-file time appended, and still
    // empty one period later.
    void StartReplayStreaming(ORDADelay period);
    // Core: the input had nothing to read.
    void ReplayInputEmpty() { m_replayInputEmpty = true; }
    // Core: the input had data; each frame then goes through ReplayFrameIn.
    void ReplayInputData() { m_replayInputEmpty = false; }
    // Core, for every frame of the input: false once the end of stream has
    // gone, when the frame cannot be replayed any more (counted and
    // reported here; the caller counts it lost).
    bool ReplayFrameIn(ORDATimestamp t);
    // A real-time pause of a Core loop; throws ORDA::ModuleDied when the
    // component dies.
    void RestRealTime(ORDADelay microseconds) { MsgWait4Events(0, nullptr, microseconds, true); }
    // Death: the replay stops at once. The end of the stream goes first,
    // so a replay that is complete ends as it should; then the stop time
    // is now, and the channel drops (and counts) what it has not sent. The
    // rest of the buffer goes to the channel to be counted the same way,
    // and the final state is published for the engine's statistics. The
    // states before and after; false when the library did not tell.
    bool StopReplay(VtBusReplayStateInfo& before, VtBusReplayStateInfo& after);
    // The warnings about frames the replay channel dropped: before the
    // stop, for its own reasons, and at the stop.
    void ReportReplayDrops(const VtBusReplayStateInfo& before, const VtBusReplayStateInfo& after);
    std::atomic<bool> m_endOfStreamPushed{false};
    ORDABusCmn::RepeatedReport m_afterEndReport;

    std::unique_ptr<TVtApiWrapper> m_pVtApiWrapper;
    bool m_isInitialized = false;
    TVtApiSettings m_apiSettings;
    bool m_isSimTimeProvider = false;
    ORDATimestamp m_logStartTime = -1;
    ORDATimestamp m_replayStartTime = -1;
    ORDATimestamp m_replayStopTime = -1;
    ORDATimestamp m_replayEofTime = -1;
    ORDADelay m_pollingPeriod = 0;
    const bool m_dataReplayEnabled;
    ORDAIOElt* m_ioEltIn = nullptr;
    std::atomic<int> m_timeSpeed{0};
    ORDAEvent m_timeJumped{false, nullptr};
    ORDAEvent m_timeJumpedHandled{false, nullptr};
    ORDATimestamp m_replayStateInfoPollingTimestamp = 0;

    // Set when the replay time input iReplayEofTime has given its value.
    std::atomic<bool> m_replayEofKnown{false};
    std::atomic<bool> m_metaThreadAlive{false};
    // Written by the time callbacks, read by the capture thread through
    // its own copy.
    VtHostClockHistory m_clockHistory;
    VtHostClockHistory::View m_clockView;
    // Hardware time minus monotonic time, at the last read.
    ORDATimestamp m_hardwareAhead = 0;

private:
    static void ReplayStreamingInit(void* self);
    void ReplayStreaming();
    bool ReplayInputDone(std::uint64_t& armedCount, bool& armed);
    VtBusError PushReplay(bool endOfStream);
    bool ReplayDrained();
    std::atomic<bool> m_replayInputEmpty{false};
    std::atomic<std::uint64_t> m_replayFramesIn{0};
    std::atomic<ORDATimestamp> m_lastReplayFrame{0};
    std::atomic<bool> m_replayFrameSeen{false};
    std::atomic<bool> m_replayThreadAlive{false};
    ORDADelay m_replayStreamPeriod = 0;

    void Listen();
    void StopListening();
    bool m_listening = false;
    void ReadReplayTimeInputs();
    bool ReadTimeInput(ORDAInput* input, ORDATimestamp& value);
    void StartReplayWithoutStartInput();
    ORDAInput* m_logStartInput = nullptr;
    ORDAInput* m_replayStartInput = nullptr;
    ORDAInput* m_replayStopInput = nullptr;
    ORDAInput* m_replayEofInput = nullptr;
    ORDAOutput* m_simTimeOutput = nullptr;
    ORDAOutput* m_replayStateOutput = nullptr;
    // The channel map key and block name this block is registered under.
    bool m_registered = false;
    std::string m_registeredName;
    // A channel handle the library kept after a failed release at stop.
    std::int32_t m_leftoverHandle = -1;
    std::string m_registeredIp;
    std::string m_registeredChannel;
};

// ---------------------------------------------------------------------------
// Implementation

template <class W, class S, class I>
ORDABusCmnComponent<W, S, I>::ORDABusCmnComponent(const char* name, ORDAComponentDefinition& definition,
                                                  bool dataReplay)
    : ORDAComponent(name, definition), ORDATimeStateListener(0), m_dataReplayEnabled(dataReplay)
{
    // Listening starts at Birth and ends at Death: the engine's clock thread
    // never calls into a half-built or half-destroyed component.
}

template <class W, class S, class I>
ORDABusCmnComponent<W, S, I>::~ORDABusCmnComponent()
{
    StopListening();
    if (m_registered)
        VtChannelMap::RemoveBlockName(m_registeredName.c_str(), ModelName(), m_registeredIp, m_registeredChannel);
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Rename(const char* oldName, const char* newName)
{
    ORDAComponent::Rename(oldName, newName);
    if (!m_registered || m_registeredName == Name()) return;
    VtChannelMap::RemoveBlockName(m_registeredName.c_str(), ModelName(), m_registeredIp, m_registeredChannel);
    m_registeredName = Name();
    VtChannelMap::InsertBlockName(m_registeredName.c_str(), ModelName(), m_registeredIp, m_registeredChannel);
}

// --- properties ---------------------------------------------------------------

template <class W, class S, class I>
bool ORDABusCmnComponent<W, S, I>::IsSynchronized()
{
    return HasProperty("replay_mode") && GetEnumProperty("replay_mode").m_selected != 0;
}

template <class W, class S, class I>
std::string ORDABusCmnComponent<W, S, I>::SelectedChannel()
{
    if (!HasProperty("channel")) return std::string();
    const ORDAEnumStruct channel = GetEnumProperty("channel");
    return channel.m_selected >= 0 ? std::string(channel.SelectedValue().Beginning()) : std::string();
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Dynamic()
{
    const ORDAComponentDefinition& d = *Definition();
    for (const ORDAActionDefinition* a = d.actions; a && a->name; ++a) NewAction(a->name);
    for (const ORDAPropertyDefinition* p = d.properties; p && p->name; ++p) {
        const std::string name = p->name;
        const bool replaySection =
            name == "beginDataReplayBehavior" || name == "replay_mode" || name == "endDataReplayBehavior";
        const bool replaySettings = name == "replay_period" || name == "high_speed";
        const bool common = replaySection || replaySettings || name == "beginHwAssignment" || name == "ip" ||
                            name == "channel" || name == "custom_channel" || name == "channel_description" ||
                            name == "endHwAssignment" || name == "beginSimTimeOutput" || name == "sim_time_output" ||
                            name == "polling_period" || name == "endSimTimeOutput";
        if (!common) continue;
        if (replaySection && !m_dataReplayEnabled) continue;
        // replay_mode is created just above, so the test sees the new value.
        if (replaySettings && !(m_dataReplayEnabled && IsSynchronized())) continue;
        NewProperty(p->name);
    }
    // replay_mode exists from here on, with the value just set.
    const bool synchronized = m_dataReplayEnabled && IsSynchronized();
    m_isSimTimeProvider = GetBoolProperty("sim_time_output");
    m_pollingPeriod = GetIntegerProperty("polling_period");
    if (synchronized)
        for (const ORDAInputDefinition* in = d.inputs; in && in->name; ++in) {
            const std::string name = in->name;
            if (name == "iLogStartTime" || name == "iReplayStartTime" || name == "iReplayStopTime" ||
                name == "iReplayEofTime")
                NewInput(in->name);
        }
    for (const ORDAOutputDefinition* o = d.outputs; o && o->name; ++o) {
        const std::string name = o->name;
        if (name == "oSimTime" && m_isSimTimeProvider) NewOutput(o->name);
        if (name == "oReplayStateInfo" && synchronized) NewOutput(o->name);
    }
    // A path that rewrote channel or ip without the overrides below still
    // moves the registration.
    SyncChannelRegistration();
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::SyncChannelRegistration()
{
    const std::string ip = HasProperty("ip") ? GetStringProperty("ip").Beginning() : "";
    const std::string channel = SelectedChannel();
    const bool wanted = !channel.empty();
    if (m_registered && wanted && ip == m_registeredIp && channel == m_registeredChannel && m_registeredName == Name())
        return;
    if (m_registered)
        VtChannelMap::RemoveBlockName(m_registeredName.c_str(), ModelName(), m_registeredIp, m_registeredChannel);
    m_registered = false;
    if (!wanted) return;
    VtChannelMap::InsertBlockName(Name(), ModelName(), ip, channel);
    m_registered = true;
    m_registeredName = Name();
    m_registeredIp = ip;
    m_registeredChannel = channel;
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::CheckChannelUsedOnce()
{
    const std::string ip = GetStringProperty("ip").Beginning();
    const std::string channel = SelectedChannel();
    const VtChannelMap::BlockNames names = VtChannelMap::GetBlockNames(ModelName(), ip.c_str(), channel.c_str());
    if (names.size() <= 1) return;
    ORDAStreamedString text;
    text << "Selected channel [" << channel.c_str() << "] is used several times in "
         << VtChannelMap::ToString(names).c_str() << "!";
    Error(text.Beginning(), 0);
}

template <class W, class S, class I>
ORDAEnumStruct ORDABusCmnComponent<W, S, I>::RefreshChannels(ORDAModule* module, const char* ip)
{
    auto* self = dynamic_cast<ORDABusCmnComponent*>(module);
    std::string remembered;
    if (module->HasProperty("channel")) {
        const ORDAEnumStruct current = module->GetEnumProperty("channel");
        if (current.m_selected >= 0) remembered = current.SelectedValue().Beginning();
    }
    std::vector<I> channels;
    VtBusError result;
    try {
        std::lock_guard<std::mutex> lock(ORDABusCmn::BusLayerMutex());
        result = W::RetrieveAvailableChannelsVector(ip, self && self->IsSynchronized(), &channels);
    } catch (const std::exception& e) {
        module->Error(e.what(), 0);
    }
    if (result.Failed()) {
        if (self) self->ListError(result);
        module->Error(result.functionName.c_str(), 0);
    }
    std::string values;
    for (const I& info : channels) values += std::string(W::GetChannelId(info).Beginning()) + "|";
    values += ORDABusCmn::CustomChannel;
    ORDAEnumStruct list(values.c_str(), 0);
    if (!remembered.empty()) {
        bool offered = false;
        for (int i = 0; i < list.Count(); ++i)
            if (remembered == list.m_values(i).Beginning()) {
                list.m_selected = i;
                offered = true;
            }
        // Falling back to the first channel must not go unnoticed: it may
        // be another block's, or not the bus the diagram was made for.
        if (!offered) {
            ORDAStreamedString text;
            text << "The selected channel [" << remembered.c_str() << "] is no longer available; channel ["
                 << list.SelectedValue() << "] is selected instead.";
            module->ReportWarning(text.Beginning(), 0);
        }
    }
    return list;
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::RefreshInterfacesAction(ORDAModule* module, int)
{
    ORDAProperty* ip = module->Property("ip");
    module->Set(ip, module->GetStringProperty("ip"));
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::SetChannelDescription(const char* ip, const char* channel)
{
    std::string description;
    bool virtualEcu = false;
    const std::string channelText = channel ? channel : "";
    if (ip && *ip && !channelText.empty() && channelText != ORDABusCmn::CustomChannel) {
        std::vector<I> channels;
        VtBusError result;
        try {
            std::lock_guard<std::mutex> lock(ORDABusCmn::BusLayerMutex());
            result = W::RetrieveAvailableChannelsVector(ip, IsSynchronized(), &channels);
        } catch (const std::exception& e) {
            Error(e.what(), 0);
        }
        if (result.Failed()) ListError(result);
        for (const I& info : channels) {
            const ORDAStackedString<40> text = W::GetChannelDescription(info, channelText.c_str());
            if (text.Length() > 0) {
                description = text.Beginning();
                break;
            }
        }
        virtualEcu = IsSynchronized() && description.find("KIVO") != std::string::npos;
    }
    if (HasProperty("channel_description")) ORDAModule::DirectSet(Property("channel_description"), description.c_str());
    if (!(m_dataReplayEnabled && IsSynchronized()) || !HasProperty("high_speed")) return;
    ORDAProperty* highSpeed = Property("high_speed");
    if (virtualEcu && highSpeed->IsMutable() && highSpeed->BoolValue()) {
        ORDAModule::DirectSet(highSpeed, false);
        ReportWarning("The Data Replay property \"high_speed\" is not supported with KIVO application and is "
                      "deselected!",
                      0);
    }
    highSpeed->SetMutable(!virtualEcu);
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Set(ORDAProperty* property, const ORDAStackedString<40>& value)
{
    const std::string name = property->ShortName().Beginning();
    const std::string selectedBefore = SelectedChannel();
    if (name == "ip") {
        const ORDAEnumStruct list = RefreshChannels(this, value.Beginning());
        ORDAComponent::Set(Property("channel"), list);
    } else if (name == "replay_mode" && HasProperty("replay_mode")) {
        ORDAComponent::Set(property, value);
        const ORDAEnumStruct list = RefreshChannels(this, GetStringProperty("ip").Beginning());
        ORDAComponent::Set(Property("channel"), list);
    } else if (name == "channel") {
        if (ORDAEnumStruct::IsEnumString(value.Beginning())) {
            ORDAEnumStruct parsed;
            parsed.FromString(value.Beginning(), false);
            Set(property, parsed);
            return;
        }
        // A diagram may name its channel before anything built the list:
        // build it from the current ip, as Refresh_Devices would.
        if (GetEnumProperty("channel").m_selected < 0) {
            const ORDAEnumStruct list = RefreshChannels(this, GetStringProperty("ip").Beginning());
            ORDAComponent::Set(property, list);
        }
        if (GetEnumProperty("channel").m_selected < 0) {
            ORDAStreamedString text;
            text << "Channel " << value << " is not valid enum value!";
            ReportError(text.Beginning(), 0);
        } else if (SelectedChannel() != value.Beginning()) {
            ORDAComponent::Set(property, value);
        }
        SyncChannelRegistration();
        CheckChannelUsedOnce();
        SetChannelDescription(GetStringProperty("ip").Beginning(), SelectedChannel().c_str());
        return;
    }
    if (property->IsMutable()) ORDAComponent::Set(property, value);
    if (name == "ip" || name == "replay_mode") {
        // The rebuilt list may have replaced the selection: the same guard
        // as a choice of the channel itself. (A block with no selection yet
        // takes the list's first entry unchecked, as it always did.)
        SyncChannelRegistration();
        if (!selectedBefore.empty() && SelectedChannel() != selectedBefore) CheckChannelUsedOnce();
        SetChannelDescription(GetStringProperty("ip").Beginning(), SelectedChannel().c_str());
    }
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Set(ORDAProperty* property, const ORDAEnumStruct& value)
{
    if (std::string(property->ShortName().Beginning()) != "channel") {
        if (property->IsMutable()) ORDAComponent::Set(property, value);
        return;
    }
    const ORDAEnumStruct current = GetEnumProperty("channel");
    if (std::string(value.ToString().Beginning()) != current.ToString().Beginning() || current.m_selected < 0)
        ORDAComponent::Set(property, value);
    SyncChannelRegistration();
    CheckChannelUsedOnce();
    SetChannelDescription(GetStringProperty("ip").Beginning(), SelectedChannel().c_str());
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Set(ORDAProperty* property, bool value)
{
    if (property->IsMutable()) ORDAComponent::Set(property, value);
}

// A channel given by its index takes the path of a selection.
template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Set(ORDAProperty* property, long value)
{
    if (std::string(property->ShortName().Beginning()) == "channel") {
        ORDAEnumStruct selection = GetEnumProperty("channel");
        if (selection.m_selected < 0 && selection.Count() == 0)
            selection = RefreshChannels(this, GetStringProperty("ip").Beginning());
        if (value < 0 || value >= selection.Count()) {
            ORDAStreamedString text;
            text << "Channel " << value << " is not valid enum value!";
            ReportError(text.Beginning(), 0);
            return;
        }
        selection.m_selected = static_cast<int>(value);
        Set(property, selection);
        return;
    }
    ORDAComponent::Set(property, value);
    SyncChannelRegistration();
}

template <class W, class S, class I>
std::string ORDABusCmnComponent<W, S, I>::GetChannelId()
{
    const std::string custom = GetStringProperty("custom_channel").Beginning();
    if (!custom.empty()) {
        ReportWarning("The channel identifier used is configured in the property \"custom_channel\"!", 0);
        return custom;
    }
    return SelectedChannel();
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::CheckHighSpeedConnection(bool capability)
{
    if (!HasProperty("high_speed")) return;
    const bool highSpeed = GetBoolProperty("high_speed");
    if (highSpeed && !capability)
        ReportWarning("The Data Replay property \"high_speed\" is selected, but the high-speed connection is not "
                      "supported by the selected channel!",
                      0);
    else if (!highSpeed && capability)
        ReportWarning("The Data Replay property \"high_speed\" is not selected, but the high-speed connection is "
                      "supported by the selected channel!",
                      0);
}

// --- threads ------------------------------------------------------------------

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::StartComponentThread(ORDAThreadFreeFunction function, const char* entry,
                                                        std::atomic<bool>& alive)
{
    alive = true;
    bool created = false;
    try {
        created = CreateThread(function, this).m_first;
    } catch (int e) {
        if (e != ORDA::ErrorException) {
            alive = false;
            throw;
        }
    }
    if (created) return;
    alive = false;
    ORDAStreamedString text;
    text << "Failed to create a thread for " << entry;
    Error(text.Beginning(), 0);
}

template <class W, class S, class I>
template <class Body>
void ORDABusCmnComponent<W, S, I>::RunComponentThread(std::atomic<bool>& alive, Body body)
{
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{alive};
    try {
        try {
            body();
        } catch (const std::exception& e) {
            Error(e.what(), 0);
        }
    } catch (int e) {
        // The report is made; the component cannot go on without this thread.
        if (e == ORDA::ErrorException) Die();
        throw;
    }
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::WrapperError(const VtBusError& error)
{
    const std::string text = m_pVtApiWrapper ? m_pVtApiWrapper->GetErrorMessage(error) : error.functionName;
    Error(text.c_str(), 0);
    // An override of Error might return.
    throw static_cast<int>(ORDA::ErrorException);
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::ListError(const VtBusError& error)
{
    std::string text;
    try {
        std::lock_guard<std::mutex> lock(ORDABusCmn::BusLayerMutex());
        W wrapper{m_apiSettings};
        text = wrapper.GetErrorMessage(error);
    } catch (const std::exception&) {
        // The library fails even to list channels: its code must do.
        text = error.functionName + ": error " + std::to_string(error.errorCode);
    }
    Error(text.c_str(), 0);
    throw static_cast<int>(ORDA::ErrorException);
}

template <class W, class S, class I>
template <class Call>
auto ORDABusCmnComponent<W, S, I>::Guarded(Call call) -> decltype(call())
{
    try {
        return call();
    } catch (const std::exception& e) {
        Error(e.what(), 0);
    }
    throw static_cast<int>(ORDA::ErrorException);
}

template <class W, class S, class I>
template <class Read>
void ORDABusCmnComponent<W, S, I>::ReadLastFrames(Read read)
{
    // A component stopped on an error has told why; its channel may be gone.
    if (!m_pVtApiWrapper || (State() & ORDA::ErrorState)) return;
    try {
        read();
    } catch (int) {
        // Guarded reported the failure.
    }
}

template <class W, class S, class I>
bool ORDABusCmnComponent<W, S, I>::WaitForWakeUp(ORDATimestamp t, ORDAEvent& wakeUp)
{
    if (WaitForTimestamp(t, &wakeUp, nullptr)) return true;
    wakeUp.Reset();
    return false;
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::ReadTimestamps(int behavior, ORDATimestamp& ts, ORDATimestamp& tsOffset)
{
    ts = 0;
    tsOffset = 0;
    switch (behavior) {
    case 0: {
        // The hardware clock and the monotonic one both run in real time;
        // measured at every read, so that a drift between them never adds up.
        const ORDATimestamp before = ORDABusCmn::MonotonicNow();
        std::uint64_t hardwareTime = 0;
        const VtBusError result = m_pVtApiWrapper->GetHardwareTime(&hardwareTime);
        if (result.Failed()) WrapperError(result);
        const ORDATimestamp after = ORDABusCmn::MonotonicNow();
        m_hardwareAhead = static_cast<ORDATimestamp>(hardwareTime) - (before + (after - before) / 2);
        m_clockHistory.CopyTo(m_clockView);
        break;
    }
    case 1: break;
    case 2: ts = ORDABusCmn::HostNow(); break;
    default: Error("Timestamps Behavior is not specified!", 0);
    }
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::ReadThreadBusMetaInfoInit(void* self)
{
    auto* component = static_cast<ORDABusCmnComponent*>(self);
    component->RunComponentThread(component->m_metaThreadAlive, [component] { component->ReadThreadBusMetaInfo(); });
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::ReadThreadBusMetaInfo()
{
    const bool replayState = m_dataReplayEnabled && IsSynchronized();
    for (;;) {
        const ORDATimestamp t = ORDABusCmn::HostNow();
        if (!WaitForWakeUp(m_replayStateInfoPollingTimestamp, m_timeJumped)) {
            m_replayStateInfoPollingTimestamp = ORDABusCmn::HostNow();
            m_timeJumpedHandled.Set();
        } else {
            if (replayState) WriteReplayStateInfoToOutput(t);
            if (m_isSimTimeProvider) WriteSimTimeToOutput(t);
        }
        m_replayStateInfoPollingTimestamp = ORDABusCmn::NextWakeUp(m_replayStateInfoPollingTimestamp, m_pollingPeriod);
    }
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::WriteReplayStateInfoToOutput(ORDATimestamp timestamp)
{
    if (!m_replayStateOutput || !m_pVtApiWrapper) return;
    ORDAIOElt* e = StartWriting(*m_replayStateOutput);
    auto* record = static_cast<VtBusReplayStateInfo*>(e->Data());
    *record = VtBusReplayStateInfo{};
    const VtBusError result = m_pVtApiWrapper->GetReplayStateInfo(record);
    if (result.Failed()) {
        // The slot goes back before the error unwinds.
        StopWriting(e, true);
        WrapperError(result);
    }
    e->Timestamp() = timestamp;
    StopWriting(e, false);
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::WriteSimTimeToOutput(ORDATimestamp timestamp)
{
    if (!m_isSimTimeProvider || !m_simTimeOutput || !m_pVtApiWrapper) return;
    ORDAIOElt* e = StartWriting(*m_simTimeOutput);
    std::uint64_t hardwareTime = 0;
    const VtBusError result = m_pVtApiWrapper->GetHardwareTime(&hardwareTime);
    if (result.Failed()) {
        StopWriting(e, true);
        WrapperError(result);
    }
    e->Integer64(0) = static_cast<std::int64_t>(hardwareTime);
    e->Timestamp() = timestamp;
    StopWriting(e, false);
}

// --- synchronized replay -------------------------------------------------------

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::StartReplayStreaming(ORDADelay period)
{
    m_replayStreamPeriod = period;
    m_replayInputEmpty = false;
    m_replayFramesIn = 0;
    m_replayFrameSeen = false;
    m_endOfStreamPushed = false;
    m_afterEndReport.Reset();
    StartComponentThread(&ReplayStreamingInit, "ReplayStreamingInit", m_replayThreadAlive);
}

template <class W, class S, class I>
bool ORDABusCmnComponent<W, S, I>::ReplayFrameIn(ORDATimestamp t)
{
    if (m_endOfStreamPushed) {
        ORDAStreamedString text;
        text << "A frame stamped " << static_cast<long long>(t)
             << " us came after the end of the replay stream was sent: it is not replayed.";
        m_afterEndReport.Occurred(*this, ORDA::Warning, text.Beginning());
        // Never handed over: counted where the engine's statistics look.
        if (m_pVtApiWrapper) m_pVtApiWrapper->CountSkipped(1);
        return false;
    }
    ORDATimestamp newest = m_lastReplayFrame.load();
    if (!m_replayFrameSeen.exchange(true)) m_lastReplayFrame = t;
    else
        while (t > newest && !m_lastReplayFrame.compare_exchange_weak(newest, t)) {}
    m_replayFramesIn.fetch_add(1, std::memory_order_release);
    return true;
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::ReplayStreamingInit(void* self)
{
    auto* component = static_cast<ORDABusCmnComponent*>(self);
    component->RunComponentThread(component->m_replayThreadAlive, [component] { component->ReplayStreaming(); });
}

// Done when the input is empty after a frame at (or past) the end-of-file
// time, and stayed so, with no frame in between, for one more period: a
// frame stamped like the last that comes in a later sample still goes.
template <class W, class S, class I>
bool ORDABusCmnComponent<W, S, I>::ReplayInputDone(std::uint64_t& armedCount, bool& armed)
{
    const std::uint64_t count = m_replayFramesIn.load(std::memory_order_acquire);
    const bool candidate =
        m_replayEofKnown && m_replayInputEmpty && m_replayFrameSeen && m_lastReplayFrame.load() >= m_replayEofTime;
    if (!candidate || (armed && count != armedCount)) {
        armed = false;
        return false;
    }
    if (!armed) {
        armed = true;
        armedCount = count;
        return false;
    }
    return true;
}

template <class W, class S, class I>
VtBusError ORDABusCmnComponent<W, S, I>::PushReplay(bool endOfStream)
{
    return Guarded([&] {
        if constexpr (requires(W & w) { w.TransmitMessagesPushing(true); })
            return m_pVtApiWrapper->TransmitMessagesPushing(endOfStream);
        else return m_pVtApiWrapper->TransmitFramesPushing(endOfStream);
    });
}

template <class W, class S, class I>
bool ORDABusCmnComponent<W, S, I>::ReplayDrained()
{
    if constexpr (requires(W & w) { w.GetTxBufferSize(); }) return m_pVtApiWrapper->GetTxBufferSize() == 0;
    else return m_pVtApiWrapper->GetReplayBacklog().Drained();
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::ReplayStreaming()
{
    bool armed = false;
    std::uint64_t armedCount = 0;
    for (;;) {
        VtBusError result;
        if (m_endOfStreamPushed) {
            // Streamed on until the library has taken everything, the end of
            // stream included.
            if (ReplayDrained()) return;
            result = PushReplay(false);
        } else if (ReplayInputDone(armedCount, armed)) {
            result = PushReplay(true);
            if (!result.Failed()) m_endOfStreamPushed = true;
        } else {
            result = PushReplay(false);
        }
        if (result.Failed()) {
            if (result.errorCode == VtBusError::OwnerDying) return;
            WrapperError(result);
        }
        RestRealTime(m_replayStreamPeriod);
    }
}

template <class W, class S, class I>
bool ORDABusCmnComponent<W, S, I>::StopReplay(VtBusReplayStateInfo& before, VtBusReplayStateInfo& after)
{
    W& wrapper = *m_pVtApiWrapper;
    // Bounded: a library that never lets go must not hold the stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto rest = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    const bool knownBefore = !wrapper.GetReplayStateInfo(&before).Failed();
    VtBusError result;
    // A push that raised an Error has been reported: the stop goes on.
    const auto push = [&](bool endOfStream) {
        try {
            result = PushReplay(endOfStream);
        } catch (int) {
            result = VtBusError(VtBusError::OwnerDying, "", VtBusErrorSeverity::Info, "");
        }
        return !result.Failed();
    };
    if (!m_endOfStreamPushed && push(true)) m_endOfStreamPushed = true;
    if (m_isInitialized && (!knownBefore || before.Playing())) {
        std::uint64_t now = 0;
        VtBusError stop = wrapper.GetHardwareTime(&now);
        if (!stop.Failed()) stop = wrapper.SetReplayStopTime(now);
        if (stop.Failed()) ReportWarning(wrapper.GetErrorMessage(stop).c_str(), 0);
    }
    while (!result.Failed() && !ReplayDrained() && std::chrono::steady_clock::now() < deadline)
        if (push(false) && !ReplayDrained()) rest();
    if (result.Failed() && result.errorCode != VtBusError::OwnerDying)
        ReportError(wrapper.GetErrorMessage(result).c_str(), 0);
    bool known = !wrapper.GetReplayStateInfo(&after).Failed();
    while (known && m_isInitialized && after.Playing() && std::chrono::steady_clock::now() < deadline) {
        rest();
        known = !wrapper.GetReplayStateInfo(&after).Failed();
    }
    try {
        WriteReplayStateInfoToOutput(ORDABusCmn::HostNow());
    } catch (int) {
        // A reader held the output back: the statistics keep the last one.
    }
    return known;
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::ReportReplayDrops(const VtBusReplayStateInfo& before,
                                                     const VtBusReplayStateInfo& after)
{
    const std::uint64_t early = std::min(before.ui64Dropped, after.ui64Dropped);
    if (early > 0) {
        ORDAStreamedString text;
        text << "The replay channel dropped " << static_cast<long long>(early)
             << " frames: stamped before the log's start time, due after the replay stop time, or after the end of "
                "the replay. They were not replayed.";
        ReportWarning(text.Beginning(), 0);
    }
    if (after.ui64Dropped > early) {
        ORDAStreamedString text;
        text << "The replay stopped with the component: the replay channel dropped the "
             << static_cast<long long>(after.ui64Dropped - early) << " frames it had not sent yet.";
        ReportWarning(text.Beginning(), 0);
    }
}

// --- life ---------------------------------------------------------------------

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Birth()
{
    m_isInitialized = false;
    m_logStartTime = m_replayStartTime = m_replayStopTime = m_replayEofTime = -1;
    m_replayEofKnown = false;
    const bool synchronized = m_dataReplayEnabled && IsSynchronized();
    m_logStartInput = synchronized ? Input("iLogStartTime") : nullptr;
    m_replayStartInput = synchronized ? Input("iReplayStartTime") : nullptr;
    m_replayStopInput = synchronized ? Input("iReplayStopTime") : nullptr;
    m_replayEofInput = synchronized ? Input("iReplayEofTime") : nullptr;
    m_simTimeOutput = HasOutput("oSimTime") ? Output("oSimTime") : nullptr;
    m_replayStateOutput = HasOutput("oReplayStateInfo") ? Output("oReplayStateInfo") : nullptr;

    // "Custom channel" chosen with no identifier typed names no channel either.
    const std::string selected = SelectedChannel();
    if ((selected.empty() || selected == ORDABusCmn::CustomChannel) &&
        std::string(GetStringProperty("custom_channel").Beginning()).empty())
        Error("No valid channel has been selected", 0);
    const bool metaThread = synchronized || m_isSimTimeProvider;
    if (metaThread) ORDABusCmn::CheckPeriod(*this, "polling_period", static_cast<long>(m_pollingPeriod));
    if (m_isSimTimeProvider) {
        ORDAStreamedString text;
        text << "\"" << ModelName() << "\" is the data replay time provider.";
        ReportInfo(text.Beginning(), 0);
    }

    bool capability = false;
    VtBusError result;
    std::string constructionError;
    {
        std::lock_guard<std::mutex> lock(ORDABusCmn::BusLayerMutex());
        try {
            // The wrapper finds its channel in the list it reads when it is
            // made, which needs the library bound; the last wrapper of the
            // previous run let it go, and a restart configures nothing.
            std::vector<I> channels;
            result = W::RetrieveAvailableChannelsVector(m_apiSettings.GetIp().c_str(), false, &channels);
            // The library kept the channel of an earlier run that it failed
            // to release: released first, or this registration is refused.
            if constexpr (requires { W::UnregisterLeftover(m_leftoverHandle); })
                if (!result.Failed() && m_leftoverHandle != -1 && !W::UnregisterLeftover(m_leftoverHandle).Failed())
                    m_leftoverHandle = -1;
            if (!result.Failed()) {
                m_pVtApiWrapper = std::make_unique<W>(m_apiSettings);
                if constexpr (requires(W & w) { w.SetOwnerDyingCallback([] { return false; }); })
                    m_pVtApiWrapper->SetOwnerDyingCallback([this] { return IsDying(); });
                result = m_pVtApiWrapper->Initialize(&capability);
            }
        } catch (const std::exception& e) {
            constructionError = e.what();
        }
    }
    if (!constructionError.empty()) Error(constructionError.c_str(), 0);
    if (result.Failed()) {
        if (!m_pVtApiWrapper) ListError(result);
        if (result.severity == VtBusErrorSeverity::Error) WrapperError(result);
        ReportWarning(m_pVtApiWrapper->GetErrorMessage(result).c_str(), 0);
    }
    if (m_dataReplayEnabled) CheckHighSpeedConnection(capability);

    m_replayStateInfoPollingTimestamp = ORDABusCmn::HostNow();
    m_timeJumped.Reset();
    m_timeJumpedHandled.Reset();
    m_timeSpeed = ORDABusCmn::HostSpeed();
    m_clockHistory.Start(ORDABusCmn::MonotonicNow(), ORDABusCmn::HostNow(), ORDABusCmn::HostRate());
    Listen();
    if (metaThread) StartComponentThread(&ReadThreadBusMetaInfoInit, "ReadThreadBusMetaInfoInit", m_metaThreadAlive);
}

template <class W, class S, class I>
bool ORDABusCmnComponent<W, S, I>::ReadTimeInput(ORDAInput* input, ORDATimestamp& value)
{
    m_ioEltIn = StartReading(*input);
    const bool got = m_ioEltIn != nullptr;
    if (got) value = m_ioEltIn->Integer64(0);
    StopReading(*input);
    m_ioEltIn = nullptr;
    return got;
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Core()
{
    if (!m_dataReplayEnabled || !m_logStartInput) return;
    ReadReplayTimeInputs();
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::ReadReplayTimeInputs()
{
    if (!m_logStartInput->IsConnected()) Error("The Input \"Logging Start Time\" must be connected!", 0);
    if (m_logStartTime == -1 && ReadTimeInput(m_logStartInput, m_logStartTime) && !m_replayStartInput->IsConnected())
        StartReplayWithoutStartInput();
    if (m_replayStartInput->IsConnected() && m_replayStartTime == -1)
        ReadTimeInput(m_replayStartInput, m_replayStartTime);
    if (m_replayStopInput->IsConnected() && m_replayStopTime == -1 &&
        ReadTimeInput(m_replayStopInput, m_replayStopTime)) {
        const VtBusError result = m_pVtApiWrapper->SetReplayStopTime(static_cast<std::uint64_t>(m_replayStopTime));
        if (result.Failed()) WrapperError(result);
    }
    if (m_replayEofInput->IsConnected() && m_replayEofTime == -1 && DataAvailableInFIFO(*m_replayEofInput) &&
        ReadTimeInput(m_replayEofInput, m_replayEofTime)) {
        m_pVtApiWrapper->SetReplayEofTime(static_cast<std::uint64_t>(m_replayEofTime));
        m_replayEofKnown = true;
    }
    if (!m_isInitialized && m_logStartTime != -1 && m_replayStartTime != -1) {
        const VtBusError result = m_pVtApiWrapper->SetReplayStartTime(static_cast<std::uint64_t>(m_replayStartTime),
                                                                      static_cast<std::uint64_t>(m_logStartTime));
        if (result.Failed()) WrapperError(result);
        m_isInitialized = true;
    }
}

// Without a replay start time the library would keep the offset and wait
// for ever, sending nothing: the replay starts at once instead, a little
// ahead so that the first records are streamed before they are due.
template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::StartReplayWithoutStartInput()
{
    VtBusError result = m_pVtApiWrapper->SetLogStartTime(m_logStartTime);
    if (result.Failed()) {
        if (result.severity == VtBusErrorSeverity::Error) WrapperError(result);
        Error("The input \"Replay Start Time\" must be connected!", 0);
    }
    std::uint64_t hardwareTime = 0;
    result = m_pVtApiWrapper->GetHardwareTime(&hardwareTime);
    if (result.Failed()) WrapperError(result);
    const long period = HasProperty("replay_period") ? GetIntegerProperty("replay_period") : 0;
    const ORDADelay lead = std::max<ORDADelay>(2 * static_cast<ORDADelay>(period), 100000);
    m_replayStartTime = static_cast<ORDATimestamp>(hardwareTime) + lead;
    result = m_pVtApiWrapper->SetReplayStartTime(static_cast<std::uint64_t>(m_replayStartTime),
                                                 static_cast<std::uint64_t>(m_logStartTime));
    if (result.Failed()) WrapperError(result);
    m_isInitialized = true;
    ORDAStreamedString text;
    text << "The input \"Replay Start Time\" is not connected: the replay starts " << static_cast<long long>(lead)
         << " us from now, at hardware time " << static_cast<long long>(m_replayStartTime) << " us.";
    ReportInfo(text.Beginning(), 0);
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Death()
{
    // Every thread of the component has ended: nothing uses the wrapper.
    StopListening();
    std::string closeFailure;
    {
        std::lock_guard<std::mutex> lock(ORDABusCmn::BusLayerMutex());
        if constexpr (requires(W & w) {
                          w.Close().Failed();
                          w.LeftoverHandle();
                      }) {
            if (m_pVtApiWrapper) {
                const VtBusError closed = m_pVtApiWrapper->Close();
                if (closed.Failed()) {
                    closeFailure = "The channel " + m_apiSettings.GetChannelIdentifier() +
                                   " was not released at stop (" + m_pVtApiWrapper->GetErrorMessage(closed) +
                                   "); the next start releases it first.";
                    m_leftoverHandle = m_pVtApiWrapper->LeftoverHandle();
                }
            }
        }
        m_pVtApiWrapper.reset();
    }
    if (!closeFailure.empty()) ReportWarning(closeFailure.c_str(), 0);
}

// --- time callbacks -------------------------------------------------------------

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::Listen()
{
    if (m_listening) return;
    Register();
    m_listening = true;
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::StopListening()
{
    if (!m_listening) return;
    Unregister();
    m_listening = false;
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::CallbackTimeJumped(ORDATimestamp newTime)
{
    m_clockHistory.Jumped(ORDABusCmn::MonotonicNow(), ORDABusCmn::HostNow(), ORDABusCmn::HostRate(), newTime);
    if (IsStarted() && m_metaThreadAlive) m_timeJumped.Set();
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::CallbackTimeSpeedChanged(int speed)
{
    m_clockHistory.Changed(ORDABusCmn::MonotonicNow(), ORDABusCmn::HostNow(), ORDABusCmn::HostRate());
    const int previous = m_timeSpeed.exchange(speed);
    // A reversal moves the next wake-up to the other side of now.
    if (IsStarted() && m_metaThreadAlive && (previous < 0) != (speed < 0)) m_timeJumped.Set();
}

template <class W, class S, class I>
void ORDABusCmnComponent<W, S, I>::CallbackTimePaused(bool)
{
    m_clockHistory.Changed(ORDABusCmn::MonotonicNow(), ORDABusCmn::HostNow(), ORDABusCmn::HostRate());
}

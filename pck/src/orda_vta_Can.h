#pragma once
// VtCanInject: puts the CAN frame samples of iCAN on a channel, at once
// (Unsynchronized) or, in synchronized replay, streamed with their
// timestamps to a replay channel whose start, stop and end-of-file times
// come from the replay time inputs.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "orda_can_bus_component.h"

class ORDAVtCanApi20 : public ORDACanBusCmnComponent {
public:
    static ORDAComponentDefinition definition;
    static ORDAComponent* Instantiate(const char* name, ORDAComponentDefinition& definition);

    ORDAVtCanApi20(const char* name, ORDAComponentDefinition& definition);
    ~ORDAVtCanApi20() override;

    void CallbackTimeJumped(ORDATimestamp newTime) override;
    void CallbackTimeSpeedChanged(int speed) override;
    void CallbackTimePaused(bool paused) override;
    void Dynamic() override;
    void Birth() override;
    void Core() override;
    void Death() override;
    void Set(ORDAProperty* property, const ORDAEnumStruct& value) override;
    void Set(ORDAProperty* property, const ORDAStackedString<40>& value) override;
    using ORDACanBusCmnComponent::Set;

    VtCanApiWrapperSettings RetrieveApiSettings();
    std::uint32_t GetBaudrateProperty();
    std::uint32_t GetArbitrationBaudrateProperty();
    // Direct transmission, in chunks of at most 256 messages.
    template <class Frame>
    void CopyFrames(VTSCanMessage* destination, const Frame* frames, int count);
    // Synchronized replay: appends the frames to the replay buffer.
    template <class Frame>
    void CopyFrames2(const Frame* frames, int count);

    std::uint64_t FramesRead() const { return m_framesRead.load(std::memory_order_relaxed); }

private:
    // The FD records a non-FD configuration cannot send.
    void CheckFd(ORDAIOElt& sample, ORDACanBus::RecordType type, int count);
    template <class Frame>
    void Inject(const Frame* frames, int count);
    // False, counted and warned about (once a while, with the count), for a
    // record that cannot go on the bus: it is skipped, the others go.
    template <class Frame>
    bool Transmittable(const Frame& frame);
    // Death in synchronized replay: the replay stops at once; reports what
    // was not replayed.
    void FinishReplay();
    void ReportSummary();

    std::unique_ptr<VTSCanMessage[]> m_pTransmitBuffer;
    std::atomic<bool> m_dataAvailableInFifo{true};

    ORDAInput* m_iCAN = nullptr;
    bool m_synchronized = false;
    bool m_canFd = false;
    ORDADelay m_replayPeriod = 0;
    std::string m_virtualWarned;

    std::atomic<std::uint64_t> m_framesRead{0};
    std::atomic<std::uint64_t> m_samplesRead{0};
    std::atomic<std::uint64_t> m_framesTransmitted{0};
    std::atomic<std::uint64_t> m_framesLost{0};
    std::atomic<std::uint64_t> m_framesInvalid{0};
    ORDABusCmn::RepeatedReport m_invalidReport;
    // The replay channel's state after the stop.
    VtBusReplayStateInfo m_finalState{};
    bool m_finalStateKnown = false;
};

#pragma once
// VtCanMonitoring: captures the traffic of one CAN / CAN FD channel into
// oCAN as classic, FD or universal frame samples, polling the receive
// queue or woken by the library's receive notification.
#include <atomic>
#include <cstdint>
#include <string>

#include "orda_can_bus_component.h"
#include "orda_dynamic_io_models.h"

class ORDAVtCanMonitoring : public ORDACanBusCmnComponent {
public:
    static ORDAComponentDefinition definition;
    static ORDAComponent* Instantiate(const char* name, ORDAComponentDefinition& definition);

    ORDAVtCanMonitoring(const char* name, ORDAComponentDefinition& definition);
    ~ORDAVtCanMonitoring() override;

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

    void ResetDynamicAttributes();
    ORDAOutput* NewDynamicOutput(const char* name, ORDATypeInfoValue typeCode, const char* typeName);
    VtCanApiWrapperSettings RetrieveApiSettings();
    void StartRxThreads();
    static void ReadThreadPollingInit(void* self);
    void ReadThreadPolling();
    static void ReadThreadEventBasedInit(void* self);
    void ReadThreadEventBased();
    // Drains the receive queue into oCAN. The timestamps of a read are
    // taken once its messages are in hand, so that a sample's host time
    // never predates the frames it carries. Returns the messages read.
    std::uint64_t WriteCanMassagesToOutput();
    // These return the number of frames written: a message the record
    // type cannot hold is skipped and counted.
    template <class Frame>
    std::uint32_t WriteFramesToOutput(const VTSCanMessage* messages, std::uint32_t count, ORDATimestamp ts,
                                      ORDATimestamp tsOffset);
    template <class Frame>
    std::uint32_t WriteVectorizedFramesToOutput(const VTSCanMessage* messages, std::uint32_t count, ORDATimestamp ts,
                                                ORDATimestamp tsOffset);
    template <class Frame>
    std::uint32_t WriteNonVectorizedFramesToOutput(const VTSCanMessage* messages, std::uint32_t count, ORDATimestamp ts,
                                                   ORDATimestamp tsOffset);
    std::uint32_t GetBaudRateProperty();
    std::uint32_t GetArbitrationBaudRateProperty();
    std::uint32_t GetStandardFilterCodeProperty();
    std::uint32_t GetStandardFilterMaskProperty();
    std::uint32_t GetExtendedFilterCodeProperty();
    std::uint32_t GetExtendedFilterMaskProperty();

    // What the run so far has captured.
    std::uint64_t FramesCaptured() const { return m_framesCaptured.load(std::memory_order_relaxed); }

private:
    template <class Frame>
    bool Recordable(const VTSCanMessage& message);
    // The record's time: with ts_behavior 0 its hardware time moved to
    // host time (set in the record too).
    template <class Frame>
    ORDATimestamp RecordTime(Frame& record, ORDATimestamp hardwareTime) const;
    // Receive queue and FIFO losses: reported once, then counted.
    void CheckLosses();
    void RunReceiveThread(void (ORDAVtCanMonitoring::*loop)());

    ORDA::DynamicInputModelSet m_dynamicInputModels;
    ORDA::DynamicOutputModelSet m_dynamicOutputModels;
    bool m_isFd = false;
    bool m_vectorizeFrames = false;
    std::atomic<int> m_timeSpeed{0};
    ORDAEvent m_timeJumped{false, nullptr};
    ORDAEvent m_timeJumpedHandled{false, nullptr};
    ORDATimestamp m_readTs = 0;

    ORDAOutput* m_oCAN = nullptr;
    int m_outputType = 0;
    int m_tsBehavior = 0;
    bool m_polling = false;
    ORDADelay m_samplingPeriod = 0;
    std::atomic<bool> m_rxThreadAlive{false};
    std::string m_virtualWarned;

    std::atomic<std::uint64_t> m_framesCaptured{0};
    std::atomic<std::uint64_t> m_samplesWritten{0};
    std::atomic<std::uint64_t> m_errorFramesSkipped{0};
    std::atomic<std::uint64_t> m_remoteFramesSkipped{0};
    std::atomic<std::uint64_t> m_busInfoSkipped{0};
    std::uint64_t m_overflowsSeen = 0;
    std::int64_t m_fifoOverflowsSeen = 0;
    ORDABusCmn::RepeatedReport m_overflowReport;
    ORDABusCmn::RepeatedReport m_fifoReport;
};

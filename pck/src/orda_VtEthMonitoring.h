#pragma once
// VtEthMonitoring: captures the frames one Ethernet interface receives
// into oEth as PCAP data, one sample per read (vectorised) or per frame,
// with the frames' status flags reported.
#include <atomic>
#include <cstdint>
#include <memory>

#include "orda_eth_bus_component.h"
#include "orda_pcap_component.h"

class ORDAVtEthMonitoring : public ORDAEthBusCmnComponent, public ORDApcap_component {
public:
    static ORDAComponentDefinition definition;
    static ORDAComponent* Instantiate(const char* name, ORDAComponentDefinition& definition);

    ORDAVtEthMonitoring(const char* name, ORDAComponentDefinition& definition);
    ~ORDAVtEthMonitoring() override;

    void CallbackTimeJumped(ORDATimestamp newTime) override;
    void CallbackTimeSpeedChanged(int speed) override;
    void CallbackTimePaused(bool paused) override;
    void Dynamic() override;
    void Birth() override;
    void Core() override;
    void Death() override;
    void FreeBuffers() override;
    using ORDAEthBusCmnComponent::Set;

    VtEthApiWrapperSettings RetrieveApiSettings();
    void StartRxThreads();
    static void ReceivePollingInit(void* self);
    void ReceivePolling();
    // Reads the interface until it has nothing more for now: a read that
    // filled the buffer is followed by another at once, so that one period
    // never caps the capture below the line's rate.
    void WriteEthFramesToOutput(ORDATimestamp ts, ORDATimestamp tsOffset, std::uint32_t receiveBufferSize,
                                std::uint8_t* receiveBuffer);
    void CheckForError(const VTSEthRawFrame* frame);
    // Both return the bytes of the read buffer they went through.
    std::uint32_t WriteVectorizedFramesToOutput(const std::uint8_t* buffer, std::uint32_t count, ORDATimestamp ts,
                                                ORDATimestamp tsOffset);
    std::uint32_t WriteNonVectorizedFramesToOutput(const std::uint8_t* buffer, std::uint32_t count, ORDATimestamp ts,
                                                   ORDATimestamp tsOffset);

    std::uint64_t FramesCaptured() const { return m_framesCaptured.load(std::memory_order_relaxed); }

private:
    // The packet's time: with ts_behavior 0 its hardware time moved to host
    // time (set in the header too).
    ORDATimestamp PacketTime(ORDApcap_packet_header_t& header, ORDATimestamp hardwareTime) const;
    // One sample of packets from frame `first` on, at most as many as a
    // descriptor counts; returns how many it took.
    std::uint32_t WriteVectorizedSample(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t first,
                                        std::uint32_t& offset, ORDATimestamp ts, ORDATimestamp tsOffset);
    void CheckFifoLosses();

    bool m_vectorizeFrames = false;
    bool m_receiveBufferOverflowOccurs = false;
    std::atomic<int> m_timeSpeed{0};
    ORDAEvent m_readTimeJumped{false, nullptr};
    ORDAEvent m_readTimeJumpedHandled{false, nullptr};
    ORDATimestamp m_readTs = 0;
    // The receive thread's, read once more at stop.
    std::unique_ptr<std::uint8_t[]> m_receiveBuffer;
    std::uint32_t m_receiveBufferSize = 0;

    ORDAOutput* m_oEth = nullptr;
    int m_tsBehavior = 0;
    std::atomic<bool> m_rxThreadAlive{false};

    std::atomic<std::uint64_t> m_framesCaptured{0};
    std::atomic<std::uint64_t> m_bytesCaptured{0};
    std::atomic<std::uint64_t> m_samplesWritten{0};
    std::atomic<std::uint64_t> m_reads{0};
    std::int64_t m_fifoOverflowsSeen = 0;
    ORDABusCmn::RepeatedReport m_physicalReport;
    ORDABusCmn::RepeatedReport m_lengthReport;
    ORDABusCmn::RepeatedReport m_fcsReport;
    ORDABusCmn::RepeatedReport m_slowReport;
    ORDABusCmn::RepeatedReport m_fifoReport;
    std::atomic<std::uint64_t> m_overflows{0};
};

#pragma once
// VtEthInject: puts the packets of the PCAP samples on iEth on an Ethernet
// interface, at once (Unsynchronized) or, in synchronized replay, through
// libPretrax, which keeps the fragments of a datagram (the segments of a
// SOME/IP-TP message) together, to a replay interface that sends each at
// its time.
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "orda_eth_bus_component.h"
#include "orda_pcap_component.h"

class ORDAVtEthApi10 : public ORDAEthBusCmnComponent, public ORDApcap_component {
public:
    static ORDAComponentDefinition definition;
    static ORDAComponent* Instantiate(const char* name, ORDAComponentDefinition& definition);

    ORDAVtEthApi10(const char* name, ORDAComponentDefinition& definition);
    ~ORDAVtEthApi10() override;

    void CallbackTimeJumped(ORDATimestamp newTime) override;
    void CallbackTimeSpeedChanged(int speed) override;
    void CallbackTimePaused(bool paused) override;
    void Dynamic() override;
    void Birth() override;
    void Core() override;
    void Death() override;
    using ORDAEthBusCmnComponent::Set;

    VtEthApiWrapperSettings RetrieveApiSettings();

    std::uint64_t PacketsRead() const { return m_packetsRead.load(std::memory_order_relaxed); }

private:
    // One packet: false when the sample's remaining packets are to be left.
    void Transmit(const std::uint8_t* data, const ORDApcap_packet_header_t& header);
    void Append(const std::uint8_t* data, const ORDApcap_packet_header_t& header);
    // Death in synchronized replay: the replay stops at once; reports what
    // was not replayed.
    void FinishReplay();
    void ReportSummary();

    std::atomic<bool> m_dataAvailableInFifo{true};

    ORDAInput* m_iEth = nullptr;
    bool m_synchronized = false;
    int m_protocolType = 0;
    ORDADelay m_replayPeriod = 0;
    std::vector<std::uint8_t> m_rawFrame;

    std::atomic<std::uint64_t> m_packetsRead{0};
    std::atomic<std::uint64_t> m_samplesRead{0};
    std::atomic<std::uint64_t> m_transmitted{0};
    std::atomic<std::uint64_t> m_appended{0};
    std::atomic<std::uint64_t> m_lost{0};
    std::atomic<std::uint64_t> m_otherLinkType{0};
    ORDABusCmn::RepeatedReport m_tooLongReport;
    ORDABusCmn::RepeatedReport m_incompleteReport;
    // Direct transmission: packets the library refused as invalid.
    ORDABusCmn::RepeatedReport m_refusedReport;
    // The replay channel's state after the stop.
    VtBusReplayStateInfo m_finalState{};
    bool m_finalStateKnown = false;
};

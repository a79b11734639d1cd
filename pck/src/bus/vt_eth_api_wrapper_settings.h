#pragma once
// Configuration of one Ethernet wrapper, copied into it at construction.
#include <cstdint>
#include <functional>
#include <string>

#include "pretrax.h"

class VtEthApiWrapperSettings {
public:
    VtEthApiWrapperSettings() = default;
    VtEthApiWrapperSettings(std::string ip, std::string interfaceIdentifier, bool logEthernet, bool isReplayChannel)
        : m_ip(std::move(ip)),
          m_logEthernet(logEthernet),
          m_interfaceIdentifier(std::move(interfaceIdentifier)),
          m_isReplayChannel(isReplayChannel)
    {
    }

    const std::string& GetIp() const { return m_ip; }
    bool GetLogEthernet() const { return m_logEthernet; }
    const std::string& GetInterfaceIdentifier() const { return m_interfaceIdentifier; }
    bool GetIsReplayChannel() const { return m_isReplayChannel; }
    bool GetIsHighSpeedChannel() const { return m_isHighSpeedChannel; }
    std::uint8_t GetProtocolType() const { return m_protocolType; }

    void SetIsHighSpeedChannel(bool value) { m_isHighSpeedChannel = value; }
    // A PTXProtocolType value.
    void SetProtocolType(std::uint8_t value) { m_protocolType = value; }
    std::string GetLogFilename() const { return m_interfaceIdentifier + ".asc"; }
    // Where the wrapper's own warnings go, so that they name the owning
    // component; without one, to the bus layer's reports.
    void SetWarningReport(std::function<void(const char*)> report) { m_warningReport = std::move(report); }
    const std::function<void(const char*)>& GetWarningReport() const { return m_warningReport; }

private:
    std::string m_ip;
    bool m_logEthernet = false;
    std::string m_interfaceIdentifier;
    bool m_isReplayChannel = false;
    bool m_isHighSpeedChannel = false;
    // The components always set it; without reassembly until then.
    std::uint8_t m_protocolType = PRETRAX_GENERIC;
    std::function<void(const char*)> m_warningReport;
};

// The simulated equipment: CAN channels on virtual buses and Ethernet
// interfaces on virtual segments, each reachable through a bus access host.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vtsim {

inline constexpr const char* kConfigVariable = "VTBUSAPI_SIM_CONFIG";

// What a CAN channel and an Ethernet interface have in common.
struct EndpointConfig {
  std::string host = "127.0.0.1";
  std::string maker = "Veltrac";  // vendor (CAN), access provider (Ethernet)
  std::string interfaceName;
  std::string serialNumber;
  std::string identifier;  // channel or interface identifier
  std::string bus;         // CAN bus or Ethernet segment
  uint32_t capabilities = 0;
  uint64_t timeResolution = 1000000000;  // ticks per second
  uint32_t replayBufferSize = 0;
  uint32_t highSpeedReplayBufferSize = 0;
};

struct CanChannelConfig : EndpointConfig {
  CanChannelConfig() {
    replayBufferSize = 256 * 1024;
    highSpeedReplayBufferSize = 1024 * 1024;
  }
  uint32_t maxReceiveQueueSize = 1u << 20;
};

struct EthInterfaceConfig : EndpointConfig {
  EthInterfaceConfig() {
    replayBufferSize = 2 * 1024 * 1024;
    highSpeedReplayBufferSize = 8 * 1024 * 1024;
  }
  std::array<uint8_t, 6> mac{};
  uint64_t controllerTimeResolution = 100000000;
  uint32_t bufferSize = 256 * 1024;  // read buffer the caller should provide
  uint32_t receiveQueueFrames = 16384;
  // A frame queued behind this many others is marked as read too slowly;
  // 0: three quarters of the queue.
  uint32_t receiveWarningFrames = 0;
};

struct Topology {
  std::vector<CanChannelConfig> canChannels;
  std::vector<EthInterfaceConfig> ethInterfaces;
};

Topology DefaultTopology();
// Parses the JSON text of a topology; false with *error on a fault.
bool ParseTopology(const std::string& jsonText, Topology* topology, std::string* error);
// The file named in VTBUSAPI_SIM_CONFIG, or the default topology when unset.
bool LoadTopology(Topology* topology, std::string* error);

}  // namespace vtsim

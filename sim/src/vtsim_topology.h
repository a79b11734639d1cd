// The simulated equipment: CAN channels on virtual buses and Ethernet
// interfaces on virtual segments, each reachable through a bus access host.
//
// The topology file (JSON) named in VTBUSAPI_SIM_CONFIG replaces the
// built-in default (DefaultTopology). Its top level is an object with two
// optional members; unknown members are ignored:
//   "can": {"channels": [CHANNEL, ...]}
//   "ethernet": {"interfaces": [INTERFACE, ...]}
// Every CHANNEL and INTERFACE has
//   "id"          required; unique among the channels (interfaces)
//   "interface"   required; the interface name ("Virtual": a virtual CAN channel)
//   "bus" (CAN) / "segment" (Ethernet)   required; endpoints of one name share a
//                 bus, also across the processes of a bus domain (vtsim_domain.h)
//   "host"        bus access host, default "127.0.0.1"
//   "vendor" (CAN) / "provider" (Ethernet)   default "Veltrac"
//   "serial"      default ""
//   "capabilities"   capability bits, default 0
//   "highSpeedReplay" (CAN) / "highSpeed" (Ethernet)   sets the high-speed bit
//   "timeResolution"   hardware ticks per second, default 1000000000
//   "replayBufferSize", "highSpeedReplayBufferSize"   replay buffer bytes
//                 (CAN 256 KiB / 1 MiB, Ethernet 2 MiB / 8 MiB)
//   "replayDelayUs"   a replay record goes on the bus this long after its
//                 due time, as from a slow device (default 0)
//   "replayAcceptance"   how much of an offered replay stream the channel
//                 takes: "whole" records (default), "bytes:N" (at most N
//                 bytes, wherever they end) or "random:SEED" (as the
//                 SetReplayAcceptance control, which overrides it)
// CHANNEL also: "maxReceiveQueueSize" (largest queue InitChannel takes, 2^20).
// INTERFACE also: "mac" ("02:56:54:00:01:NN" by position),
//   "controllerTimeResolution" (100000000), "bufferSize" (read buffer the
//   caller should provide, 256 KiB), "receiveQueueFrames" (16384).
// Texts are at most 255 characters. examples/sim/topology.json shows one.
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
    uint32_t replayDelayUs = 0;
    // VTSIM_REPLAY_ACCEPT_* and its argument (bytes or seed).
    uint32_t replayAcceptanceMode = 0;
    uint32_t replayAcceptanceValue = 0;
};

struct CanChannelConfig : EndpointConfig {
    CanChannelConfig()
    {
        replayBufferSize = 256 * 1024;
        highSpeedReplayBufferSize = 1024 * 1024;
    }
    uint32_t maxReceiveQueueSize = 1u << 20;
};

struct EthInterfaceConfig : EndpointConfig {
    EthInterfaceConfig()
    {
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

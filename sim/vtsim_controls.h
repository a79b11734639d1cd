// Test controls of the simulated Veltrac Bus API. Tests reach into the
// simulated equipment with them; the package never calls them. Channels
// and interfaces are named by their identifier (szChannelIdentifier /
// szInterfaceIdentifier). Every control returns 0 or a library status code.
#pragma once

#include <cstdint>

#include "vtbusapi_types.h"

struct VTSIMChannelStats {
    int32_t handle;       // -1 when not registered
    uint32_t registered;  // 1 when registered
    uint32_t replay;      // 1 when registered as a replay channel / interface
    uint32_t initialized;
    uint32_t active;
    uint32_t reserved;
    uint64_t rxQueued;    // messages (frames) waiting in the receive queue
    uint64_t rxCapacity;  // receive queue bound
    uint64_t rxOverflow;  // messages (frames) lost to a full receive queue
    uint64_t rxFiltered;  // messages (frames) rejected by acceptance filter or mode
    uint64_t txFrames;    // messages (frames) put on the bus, replay included, until Reset
    uint64_t replayPendingBytes;
};

// How a replay channel (interface) kept its times. A record's lateness is
// the time it went on the bus minus its due time (start time + its
// timestamp - first timestamp). The replay status record carries the same
// counts in its spare words: Reserved[0] late deliveries, Reserved[1] late
// arrivals, Reserved[2] the largest lateness in microseconds (each
// saturating at 2^32 - 1).
struct VTSIMReplayTiming {
    uint64_t sentFrames;
    uint64_t lateDeliveries;  // put on the bus more than lateToleranceNs after their due time
    uint64_t lateArrivals;    // streamed in after their due time (the caller was late)
    uint64_t maxLatenessNs;
    uint64_t totalLatenessNs;  // over the frames sent
    uint64_t lateToleranceNs;
};

// How much of the bytes offered to VTCAN_ReplayStreamData (VTETH_...) a
// replay channel takes, while it has room: whole records only (the
// default); at most `bytes` bytes, wherever they end; or a random prefix of
// at least one byte, from `seed`. A prefix that ends inside a record is
// kept, and the record completes with the bytes offered next.
inline constexpr uint32_t VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS = 0;
inline constexpr uint32_t VTSIM_REPLAY_ACCEPT_BYTES = 1;
inline constexpr uint32_t VTSIM_REPLAY_ACCEPT_RANDOM = 2;

// The bus domain of this process (see the domain rule in the simulator's
// vtsim_domain.h): the processes whose buses are joined with its own.
struct VTSIMDomainStats {
    char name[128];      // empty: the buses end at this process
    char error[256];     // why this process runs alone, when it cannot join
    uint32_t processes;  // in the domain, this one included
    uint32_t reserved;
    uint64_t itemsPosted;    // messages (frames) handed to other processes
    uint64_t itemsReceived;  // messages (frames) from other processes
    uint64_t itemsLost;      // lost to this process's full inbox, also counted as receive overflow
};

// The controls, one list per library: (name, parameters). The list declares
// them here and builds the tests' tables of them.
//
// CAN:
// - Reset: back to power-on: everything unregistered, queues empty, failures
//   and errors cleared, topology read again (VTBUSAPI_SIM_CONFIG or the default).
// - GetConfigError: why the last topology load failed (empty text when it did not).
// - InjectReceived: delivers messages to the channel as if another node had
//   sent them; the channel's mode and acceptance filter apply. A timestamp of
//   0 is replaced by the channel's hardware time.
// - ReadTransmitted: takes up to *count messages that the channel put on the
//   bus (oldest first, timestamps in the channel's ticks); *count becomes the
//   number taken.
// - ForceFailure: the named entry point fails with status, times times (0:
//   until cleared).
// - SetVendorError: sets the channel's last vendor-specific error (as
//   VTCAN_GetLastVendorSpecificError reports it).
// - GetChannelStats: the channel's state and counters.
// - GetReplayTiming: lateness counts of a replay channel.
// - GetDomainStats: the bus domain this process is in.
// - KillMidFrame: puts half a frame on the channel's bus for the other
//   processes of the domain and kills this process while it writes (a test
//   of a peer that dies mid-frame). CAN only.
// - HoldInbox: this process's inbox stays locked for milliseconds, as by a
//   receiver that is not running on a loaded machine; returns once it is
//   held. CAN only.
// - SetReplayAcceptance: how much of an offered stream the replay channel
//   takes, from now on until Reset (VTSIM_REPLAY_ACCEPT_*).
// - RemoveChannel: the channel vanishes while registered, as a removed
//   device or a pulled cable: every call on its handle fails with an
//   invalid handle, and it is neither listed nor registrable until Reset.
//   Its receive notification is not signalled. What it put on the bus stays
//   readable (ReadTransmitted), as after an unregistration.
// Ethernet: the same; frames are raw frames back to back
// (VTSEthRawFrameHeader + bytes each), and ReadTransmitted fills the buffer
// with as many frames as fit. Injected frames keep the receive status
// (ulFlags) they carry. Besides:
// - SetReceiveStatus: the next frameCount frames the interface receives
//   carry flags (VTETH_RX_FLAG_*) in their status. The interface itself
//   marks the first frame of the read after a loss to a full receive queue
//   with VTETH_RX_FLAG_BUFFER_OVERFLOW, and a frame queued behind
//   receiveWarningFrames others with VTETH_RX_FLAG_READ_TOO_SLOW.
// - CorruptNextRead: the next VTETH_ReadFrames reports extraFrames frames
//   more than it wrote and, when lastFrameLength is not 0, gives the last
//   frame it wrote that length; the bytes stay as they were.
#define VTSIM_CAN_CONTROLS(X)                                                                          \
    X(VTSIM_CanReset, (void))                                                                          \
    X(VTSIM_CanGetConfigError, (char* text))                                                           \
    X(VTSIM_CanInjectReceived, (const char* channelId, uint32_t count, const VTSCanMessage* messages)) \
    X(VTSIM_CanReadTransmitted, (const char* channelId, uint32_t* count, VTSCanMessage* messages))     \
    X(VTSIM_CanForceFailure, (const char* entryPoint, int32_t status, uint32_t times))                 \
    X(VTSIM_CanClearForcedFailures, (void))                                                            \
    X(VTSIM_CanSetVendorError, (const char* channelId, int32_t code, const char* text))                \
    X(VTSIM_CanGetChannelStats, (const char* channelId, VTSIMChannelStats* stats))                     \
    X(VTSIM_CanGetReplayTiming, (const char* channelId, VTSIMReplayTiming* timing))                    \
    X(VTSIM_CanGetDomainStats, (VTSIMDomainStats * stats))                                             \
    X(VTSIM_CanKillMidFrame, (const char* channelId))                                                  \
    X(VTSIM_CanHoldInbox, (uint32_t milliseconds))                                                     \
    X(VTSIM_CanRemoveChannel, (const char* channelId))                                                 \
    X(VTSIM_CanSetReplayAcceptance, (const char* channelId, uint32_t mode, uint32_t bytes, uint32_t seed))

#define VTSIM_ETH_CONTROLS(X)                                                                                          \
    X(VTSIM_EthReset, (void))                                                                                          \
    X(VTSIM_EthGetConfigError, (char* text))                                                                           \
    X(VTSIM_EthInjectReceived, (const char* interfaceId, uint32_t frameCount, const uint8_t* frames))                  \
    X(VTSIM_EthReadTransmitted, (const char* interfaceId, uint32_t bufferSize, uint8_t* buffer, uint32_t* frameCount)) \
    X(VTSIM_EthForceFailure, (const char* entryPoint, int32_t status, uint32_t times))                                 \
    X(VTSIM_EthClearForcedFailures, (void))                                                                            \
    X(VTSIM_EthSetAccessProviderError, (const char* interfaceId, int32_t code, const char* text))                      \
    X(VTSIM_EthGetInterfaceStats, (const char* interfaceId, VTSIMChannelStats* stats))                                 \
    X(VTSIM_EthGetReplayTiming, (const char* interfaceId, VTSIMReplayTiming* timing))                                  \
    X(VTSIM_EthGetDomainStats, (VTSIMDomainStats * stats))                                                             \
    X(VTSIM_EthSetReceiveStatus, (const char* interfaceId, uint32_t flags, uint32_t frameCount))                       \
    X(VTSIM_EthCorruptNextRead, (const char* interfaceId, uint32_t extraFrames, uint32_t lastFrameLength))             \
    X(VTSIM_EthSetReplayAcceptance, (const char* interfaceId, uint32_t mode, uint32_t bytes, uint32_t seed))           \
    X(VTSIM_EthRemoveInterface, (const char* interfaceId))

extern "C" {
#define VTSIM_DECLARE_CONTROL(name, params) VTBUSAPI_EXPORT int32_t name params;
VTSIM_CAN_CONTROLS(VTSIM_DECLARE_CONTROL)
VTSIM_ETH_CONTROLS(VTSIM_DECLARE_CONTROL)
#undef VTSIM_DECLARE_CONTROL
}  // extern "C"

#pragma once
// One Ethernet interface of the bus access library, owned on behalf of one
// component: registration, reading raw frames into PCAP packets, direct
// transmission, and for replay interfaces the way of every packet through a
// libPretrax instance into the replay stream.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/vt_bus_error.h"
#include "bus/vt_bus_wrapper_common.h"
#include "bus/vt_eth_api_wrapper_settings.h"
#include "orda_pcap_data.h"
#include "orda_string.h"
#include "orda_types.h"
#include "pretrax.h"
#include "vtbusapi.h"

// What a replay interface still holds on the way to the library.
struct VtEthReplayBacklog {
    std::uint32_t bufferedBytes = 0;    // in the transmit buffer, not yet taken by the library
    std::uint32_t bufferedFrames = 0;   // frame records among them
    std::uint64_t heldFrames = 0;       // frame records inside the pre-processing instance
    bool endOfStreamSent = false;       // the current stream's end went into the instance
    bool endOfStreamPending = false;    // ... and the library has not taken it yet
    std::uint64_t discardedFrames = 0;  // frame records a new stream dropped from the instance

    bool Drained() const { return bufferedBytes == 0 && heldFrames == 0 && !endOfStreamPending; }
    std::uint64_t PendingFrames() const { return bufferedFrames + heldFrames; }
};

class VtEthApiWrapper {
public:
    static constexpr std::uint32_t VtEthTxBufferSize = 2097152;
    static constexpr std::uint32_t RawFrameHeaderSize = sizeof(VTSEthRawFrameHeader);
    static constexpr std::uint32_t FcsLength = 4;
    static constexpr std::uint32_t ReplayFrameOffset = VTETH_REPLAY_FRAME_OFFSET;
    static constexpr std::uint32_t EndOfStreamRecordSize = sizeof(VTSEthReplayData);
    static constexpr std::uint64_t PtxMinFillLevel = 10;
    static constexpr std::uint64_t PtxMaxBufferDepth = 1000;
    static constexpr std::chrono::milliseconds InsertRetryInterval{100};

    explicit VtEthApiWrapper(const VtEthApiWrapperSettings& settings);
    VtEthApiWrapper(const VtEthApiWrapper&) = delete;
    VtEthApiWrapper& operator=(const VtEthApiWrapper&) = delete;
    ~VtEthApiWrapper();

    // --- class-wide -------------------------------------------------------
    static VtBusError RetrieveAvailableChannelsVector(const char* ip, bool isSynchronized,
                                                      std::vector<VTSEthInterfaceInfo>* out);
    static std::uint32_t RetrieveAvailableChannelCount(const char* ip);
    static ORDAStackedString<40> GetChannelId(const VTSEthInterfaceInfo& info);
    static ORDAStackedString<40> GetChannelDescription(const VTSEthInterfaceInfo& info,
                                                       ORDAStackedString<40> channelId);
    static std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Raises std::runtime_error unless code is 0.
    static void RetrieveErrMessage(const std::string& functionName, int code, int handle);

    // --- per interface ----------------------------------------------------
    VtBusError Initialize(bool* highSpeedCapability);
    bool GetIsInitialized() const { return m_isInitialized; }

    // Raw frames back to back into buffer. Every frame counted lies inside
    // the buffer: a count or a length that does not fit ends the read with
    // an error, *frameCount then counting the frames before the fault.
    VtBusError ReadFrames(std::uint32_t bufferSize, std::uint8_t* buffer, std::uint32_t* frameCount);
    VtBusError GetInterfaceBufferSize(std::uint32_t* size);
    // Received frames shorter than their frame check sequence (passed on as
    // empty packets).
    std::uint64_t GetShortFrameCount() const { return m_shortFrames.load(std::memory_order_relaxed); }

    // Receive conversion of the raw frame at buffer + offset (as ReadFrames
    // checked it): the PCAP header and packet bytes, offset moved to the next
    // frame; returns the packet's timestamp (µs, never negative).
    ORDATimestamp CopyFrame(std::vector<std::uint8_t>& packet, ORDApcap_packet_header_t* header,
                            const VTSEthRawFrame* raw, std::uint32_t& offset, ORDATimestamp tsOffset) const;
    // The same into packet, which has room for PacketLength(raw) bytes.
    ORDATimestamp CopyFrame(std::uint8_t* packet, ORDApcap_packet_header_t* header, const VTSEthRawFrame* raw,
                            std::uint32_t& offset, ORDATimestamp tsOffset) const;
    // The same without copying: *bytes points to the packet's bytes inside
    // the read buffer (the writer then copies them once).
    ORDATimestamp PacketOf(const VTSEthRawFrame* raw, ORDApcap_packet_header_t* header, const std::uint8_t** bytes,
                           std::uint32_t& offset, ORDATimestamp tsOffset) const;
    // Bytes of the packet a raw frame gives: without its frame check sequence.
    static std::uint32_t PacketLength(const VTSEthRawFrame* raw);

    // Transmit conversion into raw, which has room for 36 + the header's len
    // bytes. A packet holding fewer bytes than its wire length is sent with
    // the bytes it holds.
    void CopyFrame(VTSEthRawFrame* raw, const std::uint8_t* packet, const ORDApcap_packet_header_t* header);
    VtBusError TransmitFrames(std::uint8_t* buffer, std::uint32_t frameCount);

    // Replay: one packet into the pre-processing instance. While the instance
    // is full it waits for the stream to make room, giving up (code 0,
    // nothing inserted) when isDying() or the owner's callback says so.
    VtBusError CopyFrame2(const std::uint8_t* packet, const ORDApcap_packet_header_t* header, bool (*isDying)());
    // Asked beside isDying while an insertion waits for room: the owning
    // component's own dying state (set before its threads start).
    void SetOwnerDyingCallback(std::function<bool()> isOwnerDying) { m_isOwnerDying = std::move(isOwnerDying); }
    // Streams what the instance releases, after inserting the end of the
    // stream when endOfReplay.
    VtBusError TransmitFramesPushing(bool endOfReplay);
    VtBusError Transmit();
    VtBusError InsertHeader(VTSEthReplayData* record, bool isEndOfFrame, std::uint16_t frameLength,
                            std::uint32_t* resultingSize);
    bool GetTransmitFramesAllowed() const { return m_txFramesAllowed.load(std::memory_order_acquire); }
    // What the end of a replay still has to stream.
    VtEthReplayBacklog GetReplayBacklog();
    // Fragmented datagrams (SOME/IP-TP messages) libPretrax completed and
    // released, as fetched from it so far.
    std::uint64_t GetReassembledGroups();

    VtBusError SetLogStartTime(std::int64_t offset);
    VtBusError SetReplayStartTime(std::uint64_t startTime, std::uint64_t offset);
    VtBusError SetReplayStopTime(std::uint64_t stopTime);
    void SetReplayEofTime(std::int64_t time) { m_replayEofTime.store(time, std::memory_order_release); }
    std::int64_t GetReplayEofTime() const { return m_replayEofTime.load(std::memory_order_acquire); }
    std::int64_t GetLogStartTime() const { return m_logStartTime; }

    VtBusError GetHardwareTime(std::uint64_t* microseconds);
    VtBusError GetHardwareTimeResolution(std::uint64_t* ticksPerSecond);
    // The library's replay state, and the frames the owner counted as never
    // handed over (CountSkipped) in ulSkippedFrames.
    VtBusError GetReplayStateInfo(VtBusReplayStateInfo* info);
    void CountSkipped(std::uint64_t frames) { m_skippedFrames.fetch_add(frames, std::memory_order_relaxed); }

    std::string GetErrorMessage(const VtBusError& error);

    // This interface's clock, read at initialisation.
    const VtBusCommon::TimeBase& GetTimeBase() const { return m_timeBase; }
    std::uint64_t GetTimeConvCoefficient() const { return m_timeBase.Coefficient(); }
    VTTEthHandle GetHandle() const { return m_interfaceHandle; }
    const VtEthApiWrapperSettings& GetSettings() const { return m_settings; }
    std::uint32_t GetInterfaceCount() const { return m_interfaceCount; }
    std::uint32_t GetTxBufferSize();

    // Steps of initialisation and teardown.
    VtBusError RegInitActivate(bool* highSpeedCapability);
    VtBusError RegisterInterface(bool* highSpeedCapability);
    VtBusError InitializeInterface();
    VtBusError ActivateInterface();
    VtBusError DeactivateInterface();
    VtBusError UnregisterInterface();
    void RetrieveAvailableChannelsPtr(std::uint32_t count, const char* ip);

private:
    enum class EndOfStream { None, InInstance, InBuffer };

    VtBusError TransmitLocked();
    VtBusError InsertHeaderLocked(VTSEthReplayData* record, bool isEndOfFrame, std::uint16_t frameLength,
                                  std::uint32_t* resultingSize);
    VtBusError InsertEndOfStream();
    void StartNewStreamIfEnded();
    void CountFetched(const std::uint8_t* records, std::uint64_t bytes);
    void BytesStreamed(std::uint32_t sent);
    std::uint32_t FrameLengthToSend(const ORDApcap_packet_header_t& header, std::atomic<bool>& warned) const;
    void Warn(const std::string& text) const;
    ORDATimestamp PacketTime(std::uint64_t ticks, ORDATimestamp tsOffset) const;
    VtBusError CheckReadBuffer(std::uint32_t bufferSize, const std::uint8_t* buffer, std::uint32_t* frameCount);

    // Guards the transmit buffer, the pre-processing instance and the
    // replay bookkeeping.
    std::mutex m_mutex;
    // Signalled when a fetch made room in the pre-processing instance.
    std::condition_variable m_roomMade;
    std::uint64_t m_fetches = 0;
    // Serialises CopyFrame2 callers over the record scratch, without
    // holding m_mutex while one waits for room.
    std::mutex m_recordMutex;
    std::vector<std::uint8_t> m_record;

    VtEthApiWrapperSettings m_settings;
    bool m_isInitialized = false;
    PTXHandle m_prepHandle = nullptr;
    bool m_holdsPtxReference = false;
    std::unique_ptr<VTSEthInterfaceInfo[]> m_interfaceInfos;
    std::uint32_t m_interfaceCount = 0;
    VTTEthHandle m_interfaceHandle = VTETH_INVALID_HANDLE;
    std::FILE* m_ascFile = nullptr;
    std::string m_logFilename;
    std::int64_t m_logStartTime = 0;
    std::atomic<bool> m_txFramesAllowed{true};
    std::atomic<std::int64_t> m_replayEofTime{0};
    std::uint32_t m_txBufferSize = 0;
    std::unique_ptr<std::uint8_t[]> m_txBuffer;
    VtBusCommon::TimeBase m_timeBase;

    // Replay bookkeeping, under m_mutex.
    std::uint64_t m_heldFrames = 0;
    // Bytes at the front of the transmit buffer that end a record the
    // library took in part, and whether that record is a frame.
    std::uint32_t m_headTail = 0;
    bool m_headTailIsFrame = false;
    std::uint64_t m_reassembledGroups = 0;
    bool m_lastFetchedFollowingPiece = false;
    std::uint64_t m_discardedFrames = 0;
    EndOfStream m_endOfStream = EndOfStream::None;
    bool m_endOfStreamSent = false;
    std::atomic<bool> m_replayTruncationWarned{false};
    std::atomic<bool> m_transmitTruncationWarned{false};
    std::function<bool()> m_isOwnerDying;
    std::atomic<std::uint64_t> m_shortFrames{0};
    std::atomic<std::uint64_t> m_skippedFrames{0};
};

#pragma once
// One CAN / CAN FD channel of the bus access library, owned on behalf of one
// component: registration, configuration, receive queue, transmission and
// the replay transmit buffer.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/vt_bus_error.h"
#include "bus/vt_can_api_wrapper_settings.h"
#include "orda_can_frames.h"
#include "orda_string.h"
#include "vtbusapi.h"

class VtCanApiWrapper {
public:
    static constexpr std::uint32_t MessageBufferSize = 32768;
    static constexpr std::uint32_t VtBufferSize = 65536;
    static constexpr std::uint32_t ReplayRecordHeadSize = 64;
    static constexpr std::uint32_t ClassicClockFrequency = 8000000;
    static constexpr std::uint32_t FdClockFrequency = 80000000;
    static constexpr std::int32_t RxQueueOverflowVendorCode = 128;

    explicit VtCanApiWrapper(const VtCanApiWrapperSettings& settings);
    VtCanApiWrapper(const VtCanApiWrapper&) = delete;
    VtCanApiWrapper& operator=(const VtCanApiWrapper&) = delete;
    ~VtCanApiWrapper();

    // --- class-wide -------------------------------------------------------
    static VtBusError RetrieveAvailableChannelsVector(const char* ip, bool isSynchronized,
                                                      std::vector<VTSCanChannelInfo>* out);
    static std::uint32_t RetrieveChannelCount(const char* ip);
    static ORDAStackedString<40> GetChannelId(const VTSCanChannelInfo& info);
    static ORDAStackedString<40> GetChannelDescription(const VTSCanChannelInfo& info, ORDAStackedString<40> channelId);

    // Why a record cannot go on the bus as it is (a length no frame of its
    // kind has, a standard identifier above 0x7FF, an error or overload
    // frame); null when it can.
    static const char* InvalidForTransmission(const ORDACANFrame& frame);
    static const char* InvalidForTransmission(const ORDACANFDFrame& frame);
    static const char* InvalidForTransmission(const ORDACANUniFrame& frame);

    static void CopyFrame(VTSCanMessage& dst, const ORDACANFrame& src);
    static void CopyFrame(VTSCanMessage& dst, const ORDACANFDFrame& src);
    static void CopyFrame(VTSCanMessage& dst, const ORDACANUniFrame& src);

    static std::int8_t FrameDlcToDataLength(std::uint16_t dlc);
    static std::uint16_t DataLengthToFrameDlc(std::int8_t length);

    static std::string StringFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Raises std::runtime_error unless code is 0 or a receive queue overflow
    // (which is answered by flushing the queue).
    static void RetrieveErrMessage(const std::string& functionName, int code, int handle);

    // --- per channel ------------------------------------------------------
    // Hardware ticks <-> microseconds at this channel's own resolution, read
    // at its initialisation (exact for any resolution; ticks are taken as
    // microseconds before it). Channels of different resolutions convert
    // side by side.
    std::uint64_t TicksToMicroseconds(std::uint64_t ticks) const;
    std::uint64_t MicrosecondsToTicks(std::uint64_t microseconds) const;
    // Ticks per microsecond (integer part), 0 before initialisation.
    std::uint64_t GetTimeConvCoefficient() const { return m_timeConvCoefficient.load(std::memory_order_relaxed); }
    std::uint64_t GetTimeResolution() const { return m_timeResolution.load(std::memory_order_relaxed); }

    // Whether a record type holds a received message: error frames need the
    // universal record, remote frames one with a remote mark (not FD), and
    // bus-information and bus-statistics messages are never frames.
    enum class ReceivedFit { Held, NotHeld, NotAFrame };
    static ReceivedFit Fit(const ORDACANFrame&, const VTSCanMessage& src);
    static ReceivedFit Fit(const ORDACANFDFrame&, const VTSCanMessage& src);
    static ReceivedFit Fit(const ORDACANUniFrame&, const VTSCanMessage& src);
    // Bytes a received message carries: 0 for an error frame, at most 8
    // for a classic data frame or a remote request (its requested length).
    static int ReceivedDataLength(const VTSCanMessage& src);

    // Received message -> record, with this channel's time conversion;
    // returns the record's timestamp. Only for messages the record holds.
    ORDATimestamp CopyFrameMon(ORDACANFrame& dst, const VTSCanMessage& src, ORDATimestamp tsOffset) const;
    ORDATimestamp CopyFrameMon(ORDACANFDFrame& dst, const VTSCanMessage& src, ORDATimestamp tsOffset) const;
    ORDATimestamp CopyFrameMon(ORDACANUniFrame& dst, const VTSCanMessage& src, ORDATimestamp tsOffset) const;

    VtBusError Initialize(bool* highSpeedCapability);
    // Deactivates and unregisters the channel at the end of a run; the
    // result of unregistering. When that fails the library still holds the
    // channel under LeftoverHandle(), which a later run can release with
    // UnregisterLeftover before registering again.
    VtBusError Close();
    VTTCanHandle LeftoverHandle() const { return m_leftoverHandle; }
    static VtBusError UnregisterLeftover(VTTCanHandle handle);
    bool GetIsInitialized() const { return m_isInitialized; }

    std::uint32_t ReadReceiveQueue();
    // Receive queue overflows the library reported (vendor code 128) and the
    // text of the last one.
    std::uint64_t GetReceiveOverflows() const { return m_rxOverflows.load(std::memory_order_relaxed); }
    std::string GetLastOverflowText() const;
    VTSCanMessage* GetCanChannelMsgBuffer() { return m_canMsgBuffer.get(); }
    // timeout in microseconds; extraEvent is accepted and not used.
    bool WaitForReceiveEvent(std::uint32_t timeout, void* extraEvent);

    VtBusError TransmitMessages(VTSCanMessage* messages, std::uint32_t count);

    VtBusError CopyFrame2(const ORDACANFrame& frame);
    VtBusError CopyFrame2(const ORDACANFDFrame& frame);
    VtBusError CopyFrame2(const ORDACANUniFrame& frame);
    VtBusError TransmitMessagesPushing(bool endOfReplay);
    // Only with m_mutex held.
    VtBusError Transmit();
    // Takes m_mutex. Null when it gave up (stream failure, owner dying,
    // channel not initialised); the reason is then LastInsertError().
    VTSCanReplayData* InsertMessageHeader(bool isEndOfFrame, std::uint16_t dlc);
    const VtBusError& LastInsertError() const { return m_lastInsertError; }
    bool IsTransmitFramesAllowed() const { return m_txFramesAllowed.load(std::memory_order_acquire); }
    std::uint32_t GetTxBufferSize() const { return m_txBufferBytes.load(std::memory_order_acquire); }

    // Replay accounting: frames appended to the transmit buffer, frames the
    // library accepted, frames still waiting in the buffer, and whether the
    // end-of-stream record has been accepted.
    std::uint64_t GetFramesAppended() const { return m_framesAppended.load(std::memory_order_relaxed); }
    std::uint64_t GetFramesStreamed() const { return m_framesStreamed.load(std::memory_order_relaxed); }
    std::uint64_t GetFramesPending() const { return GetFramesAppended() - GetFramesStreamed(); }
    bool IsEndOfStreamStreamed() const { return m_endOfStreamStreamed.load(std::memory_order_acquire); }

    // Asked while the replay buffer waits for the library to take data.
    void SetOwnerDyingCallback(std::function<bool()> isOwnerDying) { m_isOwnerDying = std::move(isOwnerDying); }

    VtBusError SetLogStartTime(std::int64_t offset);
    VtBusError SetReplayStartTime(std::uint64_t startTime, std::uint64_t offset);
    VtBusError SetReplayStopTime(std::uint64_t stopTime);
    void SetReplayEofTime(std::uint64_t time) { m_replayEofTime.store(time, std::memory_order_release); }
    std::uint64_t GetReplayEofTime() const { return m_replayEofTime.load(std::memory_order_acquire); }
    std::int64_t GetLogStartTime() const { return m_logStartTime.load(std::memory_order_relaxed); }

    VtBusError GetHardwareTime(std::uint64_t* microseconds);
    VtBusError GetHardwareTimeResolution(std::uint64_t* ticksPerSecond);
    // The library's replay state, and the frames the owner counted as never
    // handed over (CountSkipped) in ulSkippedFrames.
    VtBusError GetReplayStateInfo(VtBusReplayStateInfo* info);
    void CountSkipped(std::uint64_t frames) { m_skippedFrames.fetch_add(frames, std::memory_order_relaxed); }

    std::string GetErrorMessage(const VtBusError& error);

    VTSCanChannelInfo* GetCanChannelInfo() { return m_canChannelCount ? m_canChannelInfo.get() : nullptr; }
    std::uint32_t GetCanChannelCount() const { return m_canChannelCount; }
    bool IsVirtualChannel() const;
    VTTCanHandle GetHandle() const { return m_canChannelHandle; }
    const VtCanApiWrapperSettings& GetSettings() const { return m_settings; }
    std::uint32_t GetInitialBaudRate() const { return m_initialBaudRate; }

    // Steps of initialisation and teardown.
    VtBusError RegInitActivate(bool* highSpeedCapability);
    VtBusError RegisterCanChannel(bool* highSpeedCapability);
    VtBusError InitializeInterface();
    VtBusError GetBaudRate(std::uint32_t* baudRate);
    VtBusError SetBaudRate();
    VtBusError SetAcceptance(std::uint32_t standardCode, std::uint32_t standardMask, std::uint32_t extendedCode,
                             std::uint32_t extendedMask);
    VtBusError ConfigureReceiveMode();
    VtBusError ActivateChannel();
    VtBusError DeactivateChannel();
    VtBusError UnregisterCanInterface();
    void RetrieveAvailableChannelsPtr(std::uint32_t count, const char* ip);

private:
    struct EventDeleter {
        void operator()(EventHandle* event) const;
    };

    const VTSCanChannelInfo* FindConfiguredChannel() const;
    VTSCanReplayData* InsertMessageHeader(std::unique_lock<std::mutex>& lock, bool isEndOfFrame, std::uint16_t dlc);
    // Streams until `needed` more bytes fit; false (with m_lastInsertError) when giving up.
    bool MakeRoom(std::unique_lock<std::mutex>& lock, std::uint32_t needed);
    template <class Frame>
    VtBusError AppendReplayRecord(const Frame& frame);
    template <class Frame>
    ORDATimestamp FillReceived(Frame& dst, const VTSCanMessage& src, ORDATimestamp tsOffset) const;
    std::uint64_t SignedToTicks(std::int64_t microseconds) const;
    void LogMessages(std::uint32_t count);
    void ReleaseReceiveEvent(bool libraryLetGo);
    // The records of the transmit buffer, oldest first, for the accounting
    // of what the library accepted. With m_mutex held.
    void RecordAppended(std::uint32_t size, bool endOfStream);
    void BytesAccepted(std::uint32_t bytes);

    // Set by this channel's initialisation; read by the threads that convert.
    std::atomic<std::uint64_t> m_timeConvCoefficient{0};
    std::atomic<std::uint64_t> m_timeResolution{0};

    std::mutex m_mutex;
    VtCanApiWrapperSettings m_settings;
    bool m_isInitialized = false;
    std::uint32_t m_initialBaudRate = 0;
    std::uint32_t m_clockFrequency = 0;
    VTSCanBitTimingParameters m_bitTimingParameters{};
    std::unique_ptr<VTSCanChannelInfo[]> m_canChannelInfo;
    std::uint32_t m_canChannelCount = 0;
    VTTCanHandle m_canChannelHandle = VTCAN_INVALID_HANDLE;
    VTTCanHandle m_leftoverHandle = VTCAN_INVALID_HANDLE;
    bool m_closed = false;
    bool m_libraryLetGo = true;
    std::unique_ptr<VTSCanMessage[]> m_canMsgBuffer;
    std::FILE* m_ascFile = nullptr;
    std::string m_logFilename;
    std::unique_ptr<EventHandle, EventDeleter> m_receiveEvent;
    std::unique_ptr<std::uint8_t[]> m_txBuffer;
    std::uint32_t m_txBufferSize = 0;
    // Where the unsent bytes begin (0 to 7: records start 8-aligned).
    std::uint32_t m_txBufferStart = 0;
    // m_txBufferSize for readers without the lock.
    std::atomic<std::uint32_t> m_txBufferBytes{0};
    std::atomic<bool> m_txFramesAllowed{true};
    std::uint32_t m_lastRecordSize = 0;
    VtBusError m_lastInsertError;
    std::function<bool()> m_isOwnerDying;
    std::atomic<std::int64_t> m_logStartTime{0};
    std::atomic<std::uint64_t> m_replayEofTime{0};

    // Sizes of the records in the transmit buffer (a record is at least the
    // head, so the buffer holds at most this many); the top bit marks the
    // end-of-stream record.
    static constexpr std::uint32_t MaxRecords = VtBufferSize / ReplayRecordHeadSize;
    static constexpr std::uint32_t EndOfStreamMark = 0x80000000u;
    std::unique_ptr<std::array<std::uint32_t, MaxRecords>> m_recordSizes;
    std::uint32_t m_recordHead = 0;
    std::uint32_t m_recordCount = 0;
    std::uint32_t m_headRecordAccepted = 0;
    std::atomic<std::uint64_t> m_framesAppended{0};
    std::atomic<std::uint64_t> m_framesStreamed{0};
    std::atomic<bool> m_endOfStreamStreamed{false};
    std::atomic<std::uint64_t> m_skippedFrames{0};

    std::atomic<std::uint64_t> m_rxOverflows{0};
    mutable std::mutex m_overflowTextMutex;
    std::string m_lastOverflowText;
};

// Initialisation, enumeration, direct transmission and teardown of the CAN
// wrapper against the simulated library.
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "bus/vt_can_api_wrapper.h"
#include "bus_test_support.h"

namespace {

// The defaults give a classic 500 kbit/s channel; the arguments map in order to FD, arbitration
// rate, bit rate, a fixed false, and replay.
VtCanApiWrapperSettings Settings(const char* channel, bool fd = false, std::uint32_t arbitration = 0,
                                 std::uint32_t baud = 500000, bool replay = false)
{
    return VtCanApiWrapperSettings("127.0.0.1", channel, fd, arbitration, baud, false, replay);
}

// Converts bit timing back to a rate with the library at the given clock; a failing conversion
// fails the test.
std::uint32_t BaudOf(const VTSCanBitTimingParameters& timing, std::uint32_t clock)
{
    std::uint32_t baud = 0;
    EXPECT_EQ(vtCanApi.VTCAN_ConvertBitTimingParametersToBaudrate(clock, &timing, &baud), 0);
    return baud;
}

class CanWrapper : public BusTest {};

TEST_F(CanWrapper, NoMatchingChannelRegistersNothing)
{
    VtCanApiWrapper w(Settings("NO-SUCH-CHANNEL"));
    // The channel count comes from enumeration and needs no Initialize, so it is nonzero even for
    // an unknown channel.
    ASSERT_GT(w.GetCanChannelCount(), 0u);
    bool hs = true;
    const VtBusError e = w.Initialize(&hs);
    EXPECT_EQ(e.errorCode, 10);
    EXPECT_EQ(e.functionName, "RegisterCanChannel");
    EXPECT_EQ(e.severity, VtBusErrorSeverity::Error);
    // No registration happens, so the handle stays invalid and none of the five simulated channels
    // is registered.
    EXPECT_EQ(w.GetHandle(), VTCAN_INVALID_HANDLE);
    for (const char* ch : {"CAN1", "CAN2", "CAN3", "CAN4", "VirtualCAN1"}) EXPECT_EQ(sim().CanStats(ch).registered, 0u);
    EXPECT_EQ(w.GetErrorMessage(e), "RegisterCanChannel: No CAN channel matches the configured channel identifier!");
}

TEST_F(CanWrapper, EnumerationListsTheHostsChannels)
{
    std::vector<VTSCanChannelInfo> all, synchronized;
    EXPECT_EQ(VtCanApiWrapper::RetrieveAvailableChannelsVector("127.0.0.1", false, &all).errorCode, 0);
    EXPECT_EQ(VtCanApiWrapper::RetrieveAvailableChannelsVector("127.0.0.1", true, &synchronized).errorCode, 0);
    // The simulated host offers five channels, with CAN1 first and the virtual one fifth.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(VtCanApiWrapper::GetChannelId(all[0]), "CAN1");
    // Synchronised replay drops the virtual channel and keeps the order.
    ASSERT_EQ(synchronized.size(), 4u);
    EXPECT_EQ(VtCanApiWrapper::GetChannelId(synchronized[3]), "CAN4");
    EXPECT_EQ(VtCanApiWrapper::GetChannelDescription(all[0], "CAN1"),
              "Vendor: Veltrac; Interface: VT6104A; Serial number: 104001");
    EXPECT_EQ(VtCanApiWrapper::GetChannelDescription(all[4], "VirtualCAN1"), "Vendor: Veltrac; Interface: Virtual");
    // An id that does not match the entry gives an empty description.
    EXPECT_EQ(VtCanApiWrapper::GetChannelDescription(all[0], "CAN2"), "");

    std::vector<VTSCanChannelInfo> none;
    // A host with no channels is not an error: the call succeeds and the list is empty.
    EXPECT_EQ(VtCanApiWrapper::RetrieveAvailableChannelsVector("192.0.2.1", false, &none).errorCode, 0);
    EXPECT_TRUE(none.empty());
}

TEST_F(CanWrapper, HighSpeedOnlyWhereTheChannelCanDoIt)
{
    struct Case {
        const char* channel;
        bool capable;
    };
    // CAN1 lacks high-speed capability and CAN3 has it; both are opened as replay channels with
    // high speed asked for.
    for (const Case c : {Case{"CAN1", false}, Case{"CAN3", true}}) {
        VtCanApiWrapperSettings s = Settings(c.channel, false, 0, 500000, true);
        s.SetIsHighSpeedChannel(true);
        ASSERT_EQ(LoadCanLibrary(), 0);  // as the component's enumeration does
        VtCanApiWrapper w(s);
        // hs starts opposite to the expected result, so the check proves Initialize writes it.
        bool hs = !c.capable;
        // The simulator refuses high speed on a channel without the capability.
        EXPECT_EQ(w.Initialize(&hs).errorCode, 0) << c.channel;
        EXPECT_EQ(hs, c.capable) << c.channel;
        // Both channels register as replay channels whether or not high speed was granted.
        EXPECT_EQ(sim().CanStats(c.channel).replay, 1u);
    }
}

TEST_F(CanWrapper, ClassicAndFdBitRates)
{
    {
        VtCanApiWrapper w(Settings("CAN1", false, 0, 250000));
        ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
        // The initial rate of 500000 differs from the 250000 asked for, showing it is read before
        // the new rate is set.
        EXPECT_EQ(w.GetInitialBaudRate(), 500000u);  // what the channel had before
        std::uint32_t clock = 0;
        bool fd = true;
        VTSCanBitTimingParameters nominal{}, data{};
        ASSERT_EQ(vtCanApi.VTCAN_GetBaudrate(w.GetHandle(), &clock, &nominal, &fd, &data), 0);
        // Classic channel at an 8 MHz clock: the FD flag is cleared and the data-phase timing is
        // left all zero.
        EXPECT_EQ(clock, 8000000u);
        EXPECT_FALSE(fd);
        EXPECT_EQ(BaudOf(nominal, clock), 250000u);
        // The OR of all five fields is zero only if each field is zero.
        EXPECT_EQ(data.ulBRP | data.ulSJW | data.ulSAM | data.ulTSEG1 | data.ulTSEG2, 0u);
    }
    {
        // The library is loaded again because the first wrapper let it go when it was destroyed.
        ASSERT_EQ(LoadCanLibrary(), 0);
        VtCanApiWrapper w(Settings("CAN2", true, 1000000, 4000000));
        ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
        std::uint32_t clock = 0;
        bool fd = false;
        VTSCanBitTimingParameters nominal{}, data{};
        ASSERT_EQ(vtCanApi.VTCAN_GetBaudrate(w.GetHandle(), &clock, &nominal, &fd, &data), 0);
        // FD channel: an 80 MHz clock, and the nominal and data timings convert back to exactly 1
        // and 4 Mbit/s.
        EXPECT_EQ(clock, 80000000u);
        EXPECT_TRUE(fd);
        EXPECT_EQ(BaudOf(nominal, clock), 1000000u);
        EXPECT_EQ(BaudOf(data, clock), 4000000u);
    }
}

TEST_F(CanWrapper, RejectedBitRateIsAWarningAndTheChannelRuns)
{
    ASSERT_EQ(sim().VTSIM_CanForceFailure("VTCAN_SetBaudrate", VTCAN_ERR_BAUDRATE_NOT_POSSIBLE, 1), 0);
    VtCanApiWrapper w(Settings("CAN1"));
    // A refused rate only warns: the channel is still initialised and activated at whatever rate
    // it had.
    const VtBusError e = w.Initialize(nullptr);
    EXPECT_EQ(e.errorCode, VTCAN_ERR_BAUDRATE_NOT_POSSIBLE);
    EXPECT_EQ(e.functionName, "VTCAN_SetBaudrate");
    EXPECT_EQ(e.severity, VtBusErrorSeverity::Warning);
    EXPECT_TRUE(w.GetIsInitialized());
    EXPECT_EQ(sim().CanStats("CAN1").active, 1u);
    // rfind(..., 0) == 0 tests that the message starts with the function name and a colon.
    EXPECT_EQ(w.GetErrorMessage(e).rfind("VTCAN_SetBaudrate: ", 0), 0u);
}

TEST_F(CanWrapper, ImpossibleBitRateStopsAtTheConversion)
{
    // A rate of 7 bit/s cannot be turned into bit timing, so Initialize stops at the conversion
    // with an error.
    VtCanApiWrapper w(Settings("CAN1", false, 0, 7));
    const VtBusError e = w.Initialize(nullptr);
    EXPECT_NE(e.errorCode, 0);
    EXPECT_EQ(e.functionName, "VTCAN_ConvertBaudrateToBitTimingParameters");
    EXPECT_EQ(e.severity, VtBusErrorSeverity::Error);
}

TEST_F(CanWrapper, VirtualChannelGetsNoBitRateCall)
{
    // All four bit-rate functions are set to fail, so any call to them would show as a nonzero
    // error below.
    for (const char* entry : {"VTCAN_SetBaudrate", "VTCAN_GetBaudrate", "VTCAN_ConvertBaudrateToBitTimingParameters",
                              "VTCAN_ConvertBitTimingParametersToBaudrate"})
        ASSERT_EQ(sim().VTSIM_CanForceFailure(entry, VTCAN_ERR_GENERAL, 0), 0);
    // The virtual channel is the last of the list: the test looks at the registered one.
    VtCanApiWrapper w(Settings("VirtualCAN1"));
    EXPECT_TRUE(w.IsVirtualChannel());
    const VtBusError e = w.Initialize(nullptr);
    // A zero code proves Initialize reached none of them for the virtual channel, yet the channel
    // is active.
    EXPECT_EQ(e.errorCode, 0) << e.functionName;
    EXPECT_EQ(sim().CanStats("VirtualCAN1").active, 1u);

    VtCanApiWrapper hardware(Settings("CAN1"));
    // IsVirtualChannel answers before Initialize, true only for the virtual entry.
    EXPECT_FALSE(hardware.IsVirtualChannel());
}

TEST_F(CanWrapper, TransmittedFramesReachTheOtherChannelOfTheBus)
{
    VtCanApiWrapper tx(Settings("CAN1", true, 500000, 2000000));
    VtCanApiWrapper rx(Settings("CAN2", true, 500000, 2000000));
    ASSERT_EQ(tx.Initialize(nullptr).errorCode, 0);
    ASSERT_EQ(rx.Initialize(nullptr).errorCode, 0);

    ORDACANFDFrame fd{};
    fd.SetExtendedId(0x1234567);
    fd.SetDataLength(12);
    for (int i = 0; i < 12; ++i) fd.data[i] = static_cast<std::uint8_t>(i + 1);
    ORDACANFrame classic{};
    classic.SetStandardId(0x7A);
    classic.SetDataLength(3);
    classic.data[0] = 0xAA;
    VTSCanMessage out[2];
    // CopyFrame fills library messages from an FD frame and a classic frame; both go out in one
    // transmit call.
    VtCanApiWrapper::CopyFrame(out[0], fd);
    VtCanApiWrapper::CopyFrame(out[1], classic);
    out[0].ui64Timestamp = 12345;  // sent now whatever it says
    ASSERT_EQ(tx.TransmitMessages(out, 2).errorCode, 0);

    // The simulated bus delivers during the transmit call.
    ASSERT_EQ(rx.ReadReceiveQueue(), 2u);
    const VTSCanMessage* in = rx.GetCanChannelMsgBuffer();
    ORDACANFDFrame gotFd{};
    ORDACANFrame gotClassic{};
    rx.CopyFrameMon(gotFd, in[0], 0);
    rx.CopyFrameMon(gotClassic, in[1], 0);
    // The extended flag is carried in arbitrationId next to the 29-bit id.
    EXPECT_EQ(gotFd.arbitrationId, 0x1234567u | ORDACANFDFrame::ExtendedId);
    ASSERT_EQ(gotFd.dataLength, 12);
    EXPECT_EQ(std::memcmp(gotFd.data, fd.data, 12), 0);
    EXPECT_EQ(gotClassic.arbitrationId, 0x7Au);
    EXPECT_EQ(gotClassic.dataLength, 3);
    EXPECT_EQ(gotClassic.data[0], 0xAA);
    // The classic frame was second in the call and is seen no earlier than the FD frame.
    EXPECT_GE(gotClassic.ts, gotFd.ts);
}

TEST_F(CanWrapper, TransmitNothingCallsNothing)
{
    VtCanApiWrapper w(Settings("CAN1"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    ASSERT_EQ(sim().VTSIM_CanForceFailure("VTCAN_TransmitMessages", VTCAN_ERR_GENERAL, 0), 0);
    // The transmit function is forced to fail, so success here shows that a zero count returns
    // before calling it.
    EXPECT_EQ(w.TransmitMessages(nullptr, 0).errorCode, 0);
}

TEST_F(CanWrapper, UninitialisedWrapperRaises)
{
    VtCanApiWrapper w(Settings("CAN1"));
    VTSCanMessage m = CanMessage(1).Bytes({1});
    EXPECT_THROW(
        {
            try {
                w.ReadReceiveQueue();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "CAN Handle is not initialized");
                throw;
            }
        },
        std::runtime_error);
    // Transmit checks the handle the same way as the read above.
    EXPECT_THROW(w.TransmitMessages(&m, 1), std::runtime_error);
    // Not a replay channel: no transmit buffer.
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    EXPECT_THROW(
        {
            try {
                // InsertMessageHeader throws rather than returning null when there is no buffer.
                w.InsertMessageHeader(false, 8);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Destination buffer is null!");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(CanWrapper, VendorCode128FlushesInsteadOfFailing)
{
    VtCanApiWrapper w(Settings("CAN1"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    VTSCanMessage m = CanMessage(0x10).Bytes({1, 2});
    // One message is queued, then a read fails with vendor error 128: the wrapper flushes the
    // queue and returns without throwing.
    ASSERT_EQ(sim().VTSIM_CanInjectReceived("CAN1", 1, &m), 0);
    ASSERT_EQ(sim().VTSIM_CanSetVendorError("CAN1", 128, "queue overflow"), 0);
    ASSERT_EQ(sim().VTSIM_CanForceFailure("VTCAN_ReadReceiveQueue", VTBUSAPI_STATUS_SPECIFIC_ERROR, 1), 0);
    EXPECT_NO_THROW(w.ReadReceiveQueue());
    EXPECT_EQ(sim().CanStats("CAN1").rxQueued, 0u);

    // Any other vendor code makes the failed read throw with the function name and the vendor
    // text.
    ASSERT_EQ(sim().VTSIM_CanSetVendorError("CAN1", 42, "cable unplugged"), 0);
    ASSERT_EQ(sim().VTSIM_CanForceFailure("VTCAN_ReadReceiveQueue", VTBUSAPI_STATUS_SPECIFIC_ERROR, 1), 0);
    try {
        w.ReadReceiveQueue();
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VTCAN_ReadReceiveQueue: cable unplugged");
    }
    // GetErrorMessage with code -1 also takes its text from the last vendor error.
    EXPECT_EQ(w.GetErrorMessage(VtBusError(-1, "VTCAN_TransmitMessages", VtBusErrorSeverity::Error)),
              "VTCAN_TransmitMessages: cable unplugged");
}

TEST_F(CanWrapper, RealOverflowIsFlushedWithoutError)
{
    UseTopology(R"({"can": {"channels": [
        {"id": "S1", "interface": "VT6104A", "serial": "1", "bus": "b", "maxReceiveQueueSize": 32768}]}})");
    VtCanApiWrapper w(Settings("S1"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    // The burst exceeds the wrapper's message buffer by ten, and the simulator reports an
    // overflow.
    std::vector<VTSCanMessage> burst(VtCanApiWrapper::MessageBufferSize + 10, CanMessage(0x1).Bytes({1}));
    ASSERT_EQ(sim().VTSIM_CanInjectReceived("S1", static_cast<std::uint32_t>(burst.size()), burst.data()), 0);
    ASSERT_GT(sim().CanStats("S1").rxOverflow, 0u);
    // The first read fills the whole buffer and the second finds nothing, so the surplus is gone
    // without an error.
    EXPECT_EQ(w.ReadReceiveQueue(), VtCanApiWrapper::MessageBufferSize);
    EXPECT_EQ(w.ReadReceiveQueue(), 0u);
}

TEST_F(CanWrapper, TeardownDeactivatesAndUnregisters)
{
    {
        VtCanApiWrapper w(Settings("CAN2"));
        ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
        // While alive, the wrapper keeps CAN2 registered and active; leaving the scope unregisters
        // it.
        EXPECT_EQ(sim().CanStats("CAN2").registered, 1u);
        EXPECT_EQ(sim().CanStats("CAN2").active, 1u);
    }
    EXPECT_EQ(sim().CanStats("CAN2").registered, 0u);
    // Registering it again works: nothing was left behind.
    ASSERT_EQ(LoadCanLibrary(), 0);
    VtCanApiWrapper again(Settings("CAN2"));
    EXPECT_EQ(again.Initialize(nullptr).errorCode, 0);
}

// Every entry point fails in turn: each failure surfaces as a VtBusError or
// a runtime error naming the step, never as a crash or a hang.
TEST_F(CanWrapper, EveryEntryPointFailingIsReported)
{
    // Failures that only lose a text or that teardown ignores by design.
    const std::set<std::string> silent = {"VTCAN_GetErrorText", "VTCAN_GetLastVendorSpecificError",
                                          "VTCAN_IsChannelAccessible", "VTCAN_DeactivateChannel",
                                          "VTCAN_UnregisterChannel"};
    // Each library entry point is made to fail on a freshly reset simulator, then enumeration and
    // both a classic and a replay wrapper are driven through their calls.
    for (const char* entry : VTCAN_ENTRY_POINT_NAMES) {
        SCOPED_TRACE(entry);
        ASSERT_EQ(sim().VTSIM_CanReset(), 0);
        ASSERT_EQ(sim().VTSIM_CanForceFailure(entry, VTCAN_ERR_GENERAL, 0), 0);
        std::vector<std::string> seen;
        // note records the function name of each nonzero error and checks that the wrapper's
        // message starts with it.
        auto note = [&](const VtBusError& e, VtCanApiWrapper* w) {
            if (e.errorCode == 0) return;
            seen.push_back(e.functionName);
            if (w) {
                EXPECT_EQ(w->GetErrorMessage(e).rfind(e.functionName + ": ", 0), 0u);
            }
        };
        // guarded catches runtime errors and records their text, so a throwing step does not end
        // the case.
        auto guarded = [&](const std::function<void()>& step) {
            try {
                step();
            } catch (const std::runtime_error& e) {
                seen.push_back(e.what());
            }
        };
        guarded([&] {
            std::vector<VTSCanChannelInfo> list;
            note(VtCanApiWrapper::RetrieveAvailableChannelsVector("127.0.0.1", false, &list), nullptr);
        });
        for (bool replay : {false, true}) {
            guarded([&] {
                VtCanApiWrapperSettings s = Settings(replay ? "CAN3" : "CAN1", false, 0, 500000, replay);
                // Event-based receive is set only on the classic wrapper, so event setup is
                // reached there.
                s.SetEventBasedReceive(!replay);
                // Its result is not checked, so a failing load still lets the wrapper steps run.
                LoadCanLibrary();
                VtCanApiWrapper w(s);
                int polls = 0;
                // After 50 polls the owner counts as dying, so a replay insert that waits for room
                // ends instead of hanging.
                w.SetOwnerDyingCallback([&] { return ++polls > 50; });
                bool hs = false;
                note(w.Initialize(&hs), &w);
                // Without a successful Initialize the remaining calls are skipped.
                if (!w.GetIsInitialized()) return;
                std::uint64_t value = 0;
                note(w.GetHardwareTime(&value), &w);
                if (replay) {
                    ORDACANFrame f{};
                    f.SetDataLength(8);
                    // One eight-byte frame runs the replay path: buffer insert, start and stop
                    // times, push and state query.
                    note(w.CopyFrame2(f), &w);
                    note(w.SetLogStartTime(0), &w);
                    note(w.SetReplayStartTime(1, 0), &w);
                    note(w.SetReplayStopTime(0), &w);
                    note(w.TransmitMessagesPushing(true), &w);
                    VtBusReplayStateInfo info;
                    note(w.GetReplayStateInfo(&info), &w);
                } else {
                    // Receive and transmit may throw rather than return an error, so both are
                    // guarded.
                    guarded([&] { w.ReadReceiveQueue(); });
                    VTSCanMessage m = CanMessage(0x5).Bytes({1});
                    guarded([&] { note(w.TransmitMessages(&m, 1), &w); });
                }
            });
        }
        // Entries in silent need not be named by any error.
        if (silent.count(entry)) continue;
        const std::string name = entry;
        // VTCAN_SetAcceptance is expected under the reported name VTCAN_CanSetAcceptance.
        const std::string alias = name == "VTCAN_SetAcceptance" ? "VTCAN_CanSetAcceptance" : name;
        bool named = false;
        // A prefix match covers both a bare function name and a runtime error text of the form
        // name plus message.
        for (const auto& s : seen) named = named || s.rfind(alias, 0) == 0;
        EXPECT_TRUE(named) << "seen: " << ::testing::PrintToString(seen);
    }
}

}

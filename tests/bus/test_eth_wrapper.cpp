// Enumeration, initialisation, receiving, direct transmission, error texts
// and use counting of the Ethernet wrapper against the simulated library.
#include <limits>
#include <memory>
#include <stdexcept>

#include "eth_test_support.h"

namespace {

using ordavix_test::EthernetFrame;
using ordavix_test::PackRawFrames;
using ordavix_test::RawFrame;

// Settings for a capture interface on the local host: the fourth argument is false, and the third,
// false here, is the flag that GetLogEthernet reports.
VtEthApiWrapperSettings Capture(const char* id) { return VtEthApiWrapperSettings("127.0.0.1", id, false, false); }
// The same settings with the fourth argument set, which makes GetIsReplayChannel true and the
// wrapper a replay interface.
VtEthApiWrapperSettings Replay(const char* id) { return VtEthApiWrapperSettings("127.0.0.1", id, false, true); }

std::string LibraryText(int code)
{
    // The buffer starts zeroed, so a code for which the library writes nothing gives an empty
    // string rather than stray bytes.
    char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
    vtEthApi.VTETH_GetErrorText(code, text);
    return text;
}

// The raw frames of one read, headers included.
std::vector<RawFrame> ReadRaw(VtEthApiWrapper& w)
{
    // 64 KiB holds every read these tests make; a failed read is recorded as a non-fatal
    // expectation, and whatever count came back is still unpacked.
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint32_t count = 0;
    EXPECT_EQ(w.ReadFrames(static_cast<std::uint32_t>(buffer.size()), buffer.data(), &count).errorCode, 0);
    return ordavix_test::UnpackRawFrames(buffer.data(), count);
}

// Adds nothing to EthBusTest; it only gives these tests their own suite name.
class EthWrapper : public EthBusTest {};

TEST_F(EthWrapper, SettingsAndDefaults)
{
    VtEthApiWrapperSettings s("10.0.0.1", "ETH7", true, true);
    EXPECT_EQ(s.GetIp(), "10.0.0.1");
    EXPECT_EQ(s.GetInterfaceIdentifier(), "ETH7");
    EXPECT_TRUE(s.GetLogEthernet());
    EXPECT_TRUE(s.GetIsReplayChannel());
    EXPECT_FALSE(s.GetIsHighSpeedChannel());
    // The log file name is derived from the interface identifier: "ETH7" gives "ETH7.asc".
    EXPECT_EQ(s.GetLogFilename(), "ETH7.asc");
    s.SetIsHighSpeedChannel(true);
    s.SetProtocolType(PRETRAX_SOMEIP);
    EXPECT_TRUE(s.GetIsHighSpeedChannel());
    EXPECT_EQ(s.GetProtocolType(), PRETRAX_SOMEIP);
    // A default-built settings object has an empty IP and every flag false.
    const VtEthApiWrapperSettings d;
    EXPECT_EQ(d.GetIp(), "");
    EXPECT_FALSE(d.GetIsReplayChannel() || d.GetLogEthernet() || d.GetIsHighSpeedChannel());
}

TEST_F(EthWrapper, EnumerationAndTheSynchronizedFilter)
{
    // Four interfaces on one segment: B has another provider, C a virtual interface, and D sits on
    // another host, so only A, B and C are seen from 127.0.0.1.
    UseTopology(R"({"ethernet": {"interfaces": [
        {"id": "A", "interface": "VT6306", "serial": "1", "segment": "s"},
        {"id": "B", "provider": "OtherVendor", "interface": "NIC", "segment": "s"},
        {"id": "C", "interface": "Virtual", "segment": "s"},
        {"id": "D", "host": "10.1.1.1", "interface": "VT6306", "segment": "s"}]}})");
    std::vector<VTSEthInterfaceInfo> all, synchronized, none;
    EXPECT_EQ(VtEthApiWrapper::RetrieveAvailableChannelsVector("127.0.0.1", false, &all).errorCode, 0);
    EXPECT_EQ(VtEthApiWrapper::RetrieveAvailableChannelsVector("127.0.0.1", true, &synchronized).errorCode, 0);
    // An address with no interfaces is not an error: the call succeeds and leaves the vector
    // empty.
    EXPECT_EQ(VtEthApiWrapper::RetrieveAvailableChannelsVector("192.0.2.1", false, &none).errorCode, 0);
    EXPECT_EQ(VtEthApiWrapper::RetrieveAvailableChannelCount("127.0.0.1"), 3u);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(none.empty());
    // Only the maker's own interfaces, in order; the interface name is not looked at.
    ASSERT_EQ(synchronized.size(), 2u);
    // B is dropped for its provider, while C stays although its interface name differs, so the
    // filter goes by provider alone.
    EXPECT_EQ(VtEthApiWrapper::GetChannelId(synchronized[0]), "A");
    EXPECT_EQ(VtEthApiWrapper::GetChannelId(synchronized[1]), "C");
    // The serial number is appended only when the interface has one, as B's shorter description
    // shows.
    EXPECT_EQ(VtEthApiWrapper::GetChannelDescription(all[0], "A"),
              "Vendor: Veltrac; Interface: VT6306; Serial number: 1");
    EXPECT_EQ(VtEthApiWrapper::GetChannelDescription(all[1], "B"), "Vendor: OtherVendor; Interface: NIC");
    // An identifier that does not match the given interface gives an empty description.
    EXPECT_EQ(VtEthApiWrapper::GetChannelDescription(all[0], "B"), "");

    // Enumeration failures arrive in two ways: the vector call returns the error with the library
    // function's name, while the count call, which returns a number, throws instead.
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_GetAvailableInterfaces", VTETH_ERR_GENERAL, 1), 0);
    const VtBusError e = VtEthApiWrapper::RetrieveAvailableChannelsVector("127.0.0.1", false, &all);
    EXPECT_EQ(e.errorCode, VTETH_ERR_GENERAL);
    EXPECT_EQ(e.functionName, "VTETH_GetAvailableInterfaces");
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_GetAvailableInterfacesCount", VTETH_ERR_CONFIGURATION, 1), 0);
    try {
        VtEthApiWrapper::RetrieveAvailableChannelCount("127.0.0.1");
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        // The thrown text has the form "function: library text", the same form GetErrorMessage
        // produces.
        EXPECT_EQ(std::string(error.what()),
                  "VTETH_GetAvailableInterfacesCount: " + LibraryText(VTETH_ERR_CONFIGURATION));
    }
}

TEST_F(EthWrapper, CaptureAndReplayRegistration)
{
    // capable is what the simulated interface should report; the flag passed to Initialize starts
    // as its opposite, so the test can see whether the wrapper overwrote it.
    struct Case {
        const char* id;
        bool replay;
        bool askHighSpeed;
        bool capable;
    };
    // ETH4 is asked for high speed once and not once; in both cases it must come back false
    // because it is not capable.
    for (const Case c : {Case{"ETH1", false, false, false}, Case{"ETH3", true, true, true},
                         Case{"ETH4", true, true, false}, Case{"ETH4", true, false, false}}) {
        SCOPED_TRACE(c.id);
        // The library is loaded again for each case, since the wrapper of the previous case was
        // destroyed at the end of its iteration.
        ASSERT_EQ(LoadEthLibrary(), 0);
        VtEthApiWrapperSettings s = c.replay ? Replay(c.id) : Capture(c.id);
        s.SetIsHighSpeedChannel(c.askHighSpeed);
        VtEthApiWrapper w(s);
        bool hs = !c.capable;
        const VtBusError e = w.Initialize(&hs);
        ASSERT_EQ(e.errorCode, 0) << w.GetErrorMessage(e);
        EXPECT_TRUE(w.GetIsInitialized());
        // A second Initialize on an initialised wrapper succeeds without registering or activating
        // again, which the counts of 1 below confirm.
        EXPECT_EQ(w.Initialize(&hs).errorCode, 0);  // once is enough
        const VTSIMChannelStats stats = sim().EthStats(c.id);
        EXPECT_EQ(stats.registered, 1u);
        EXPECT_EQ(stats.replay, c.replay ? 1u : 0u);
        EXPECT_EQ(stats.active, 1u);
        EXPECT_EQ(w.GetHandle(), stats.handle);
        // A capture interface leaves the caller's flag alone.
        EXPECT_EQ(hs, c.replay ? c.capable : !c.capable);
        // Only a replay wrapper takes a use of vtPtxBinding; a capture wrapper leaves it at 0.
        EXPECT_EQ(vtPtxBinding.useCount, c.replay ? 1 : 0);
    }
    // Every wrapper was destroyed inside the loop, so no registration may remain on any of the
    // three interfaces.
    for (const char* id : {"ETH1", "ETH3", "ETH4"}) EXPECT_EQ(sim().EthStats(id).registered, 0u) << id;
}

TEST_F(EthWrapper, NoMatchingInterfaceRegistersNothing)
{
    VtEthApiWrapper w(Replay("NO-SUCH-INTERFACE"));
    bool hs = true;
    const VtBusError e = w.Initialize(&hs);
    // The wrapper reports its own status 9 under the function name "RegisterInterface", not under
    // a library name, and keeps the invalid handle.
    EXPECT_EQ(e.errorCode, 9);
    EXPECT_EQ(e.functionName, "RegisterInterface");
    EXPECT_EQ(e.severity, VtBusErrorSeverity::Error);
    EXPECT_EQ(w.GetHandle(), VTETH_INVALID_HANDLE);
    // Enumeration itself worked, since interfaces were counted; the failure is only that none
    // matched the identifier.
    EXPECT_GT(w.GetInterfaceCount(), 0u);
    for (const char* id : {"ETH1", "ETH2", "ETH3", "ETH4", "ETH5", "ETH6"})
        EXPECT_EQ(sim().EthStats(id).registered, 0u) << id;
    // The wrapper's own text, not the library's text for its status 9.
    EXPECT_EQ(w.GetErrorMessage(e),
              "RegisterInterface: No Ethernet interface matches the configured interface identifier!");
}

// Each step of the chain failing: its name comes back, and once the failed
// wrapper is gone a new one takes the interface.
TEST_F(EthWrapper, EveryInitialisationStepReportsItsFailure)
{
    // The six library calls that Initialize makes, each forced to fail in its own iteration.
    for (const char* step : {"VTETH_RegisterInterface", "VTETH_InitInterface", "VTETH_ActivateInterface",
                             "VTETH_FlushReceiveQueue", "VTETH_FlushTransmitQueue", "VTETH_GetTimeResolution"}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(LoadEthLibrary(), 0);
        {
            VtEthApiWrapper w(Capture("ETH1"));
            ASSERT_EQ(sim().VTSIM_EthForceFailure(step, VTETH_ERR_CONFIGURATION, 1), 0);
            const VtBusError e = w.Initialize(nullptr);
            EXPECT_EQ(e.errorCode, VTETH_ERR_CONFIGURATION);
            EXPECT_EQ(e.functionName, step);
            EXPECT_EQ(w.GetErrorMessage(e), std::string(step) + ": " + LibraryText(VTETH_ERR_CONFIGURATION));
        }
        // Leaving the inner block destroyed the failed wrapper; with its registration gone, a
        // fresh wrapper for the same interface must initialise.
        EXPECT_EQ(sim().EthStats("ETH1").registered, 0u);
        VtEthApiWrapper again(Capture("ETH1"));
        EXPECT_EQ(again.Initialize(nullptr).errorCode, 0);
    }
}

TEST_F(EthWrapper, StatusOneLeavesTheWrapperToTryAgain)
{
    VtEthApiWrapper w(Capture("ETH1"));
    // Activation returns status 1 here, which Initialize passes back as the error code while the
    // wrapper stays uninitialised.
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_ActivateInterface", 1, 1), 0);
    EXPECT_EQ(w.Initialize(nullptr).errorCode, 1);
    EXPECT_FALSE(w.GetIsInitialized());
    // The registration of the first attempt is kept, not made twice.
    const VtBusError e = w.Initialize(nullptr);
    EXPECT_EQ(e.errorCode, 0) << w.GetErrorMessage(e);
    // After the retry the interface counts one activation, with no second registration.
    EXPECT_EQ(sim().EthStats("ETH1").active, 1u);
}

TEST_F(EthWrapper, EnumerationFailureInInitialiseRaises)
{
    VtEthApiWrapper w(Capture("ETH1"));
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_GetAvailableInterfaces", VTETH_ERR_GENERAL, 1), 0);
    // Unlike the other steps, an enumeration failure inside Initialize throws std::runtime_error;
    // the wrapper can still initialise on the next call.
    EXPECT_THROW(w.Initialize(nullptr), std::runtime_error);
    EXPECT_EQ(w.Initialize(nullptr).errorCode, 0);
}

TEST_F(EthWrapper, UninitialisedWrapperRaisesItsTexts)
{
    VtEthApiWrapper w(Capture("ETH1"));
    std::uint8_t buffer[64];
    std::uint32_t count = 0;
    // Turns a call into the text of the runtime_error it throws, or "no error raised" when it
    // returns normally.
    auto textOf = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error raised");
    };
    // Reading and transmitting on an uninitialised wrapper throw, and their two texts are pinned
    // exactly, including the case of "handle".
    EXPECT_EQ(textOf([&] { w.ReadFrames(sizeof buffer, buffer, &count); }), "Ethernet handle is not initialized");
    EXPECT_EQ(textOf([&] { w.TransmitFrames(buffer, 1); }), "Ethernet Handle is not initialized");
    // Replay calls on a wrapper that never started do nothing.
    EXPECT_EQ(w.TransmitFramesPushing(true).errorCode, 0);
    // Transmit, like TransmitFramesPushing, returns success without starting anything.
    EXPECT_EQ(w.Transmit().errorCode, 0);
}

// ---------------------------------------------------------------- receive

TEST_F(EthWrapper, ReceivedFramesBecomePacketsWithExactTimestamps)
{
    VtEthApiWrapper w(Capture("ETH1"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    // One frame carries a frame check sequence and one does not; both are 64 bytes on the wire.
    RawFrame withFcs = EthernetFrame(64, 0x0800, true, 1);
    withFcs.header.ui64Timestamp = 3500000000;  // 1 GHz
    RawFrame withoutFcs = EthernetFrame(64, 0x0800, false, 9);
    withoutFcs.header.ui64Timestamp = 3500001000;
    // The two frames are packed as the library would return them, and both are injected into
    // ETH1's receive queue in a single read.
    const auto raw = PackRawFrames({withFcs, withoutFcs});
    ASSERT_EQ(sim().VTSIM_EthInjectReceived("ETH1", 2, raw.data()), 0);

    std::vector<std::uint8_t> buffer(raw.size());
    std::uint32_t count = 0;
    ASSERT_EQ(w.ReadFrames(static_cast<std::uint32_t>(buffer.size()), buffer.data(), &count).errorCode, 0);
    ASSERT_EQ(count, 2u);
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> packet;
    ORDApcap_packet_header_t h{};
    const auto at = [&] { return reinterpret_cast<const VTSEthRawFrame*>(buffer.data() + offset); };
    // ETH1 counts at 1 GHz: 3500000000 ticks divided by 1000 give 3500000 µs, which is both the
    // return value and 3 s plus 500000 µs in the header.
    EXPECT_EQ(w.CopyFrame(packet, &h, at(), offset, 0), 3500000);
    // The offset moves by one raw frame: 32 header bytes plus 64 data bytes make 96.
    EXPECT_EQ(offset, 96u);
    // The four check-sequence bytes are dropped, so 64 on the wire become 60 in the packet.
    EXPECT_EQ(h.caplen, 60u);
    EXPECT_EQ(h.len, 60u);
    EXPECT_EQ(h.ts_seconds, 3u);
    EXPECT_EQ(h.ts_microseconds, 500000u);
    EXPECT_EQ(packet, std::vector<std::uint8_t>(withFcs.data.begin(), withFcs.data.begin() + 60));
    // The last argument is added in microseconds: 3500001000 ticks give 3500001 µs, and with 250
    // added 3500251, so ts_microseconds is 500251.
    EXPECT_EQ(w.CopyFrame(packet, &h, at(), offset, 250), 3500251);
    EXPECT_EQ(offset, 192u);
    // Without a check sequence nothing is cut, and all 64 bytes are kept.
    EXPECT_EQ(h.caplen, 64u);
    EXPECT_EQ(h.ts_microseconds, 500251u);
    EXPECT_EQ(packet, withoutFcs.data);

    // Before the epoch of the PCAP fields there is nothing but 0 to store.
    offset = 0;
    // 3500000 µs minus 3600000000 µs is negative; both the return value and the header fields are
    // clamped to 0.
    EXPECT_EQ(w.CopyFrame(packet, &h, at(), offset, -3600000000LL), 0);
    EXPECT_EQ(h.ts_seconds, 0u);
    EXPECT_EQ(h.ts_microseconds, 0u);
    offset = 0;
    // A shift that would overflow saturates at the largest int64 instead of wrapping around.
    EXPECT_EQ(w.CopyFrame(packet, &h, at(), offset, std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<std::int64_t>::max());
}

// Every interface converts with its own clock, exactly, whatever the
// resolution: below 1 MHz, and one that is no multiple of it.
TEST_F(EthWrapper, InterfacesOfDifferentResolutionConvertExactlyAtOnce)
{
    struct Case {
        const char* id;
        std::uint64_t resolution;
        std::uint64_t ticks;
        std::uint64_t microseconds;
    };
    // ETH5 at 800 kHz: 2800001 ticks times 1.25 µs make 3500001.25 µs, cut to 3500001. ETH6 at
    // 33333333 Hz: 233333331 ticks are exactly 7 s.
    const Case cases[] = {{"ETH1", 1000000000, 3500000000, 3500000},
                          {"ETH5", 800000, 2800001, 3500001},  // 1.25 µs a tick
                          {"ETH6", 33333333, 233333331, 7000000}};
    std::vector<std::unique_ptr<VtEthApiWrapper>> wrappers;
    for (const Case& c : cases) {
        // The wrappers live on the heap so that all three stay open at once while their frames are
        // read.
        wrappers.push_back(std::make_unique<VtEthApiWrapper>(Capture(c.id)));
        ASSERT_EQ(wrappers.back()->Initialize(nullptr).errorCode, 0) << c.id;
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(wrappers[i]->GetTimeBase().Resolution(), c.resolution) << c.id;
        RawFrame f = EthernetFrame(60, 0x0800, false);
        f.header.ui64Timestamp = c.ticks;
        const auto raw = PackRawFrames({f});
        ASSERT_EQ(sim().VTSIM_EthInjectReceived(c.id, 1, raw.data()), 0);
        const std::vector<Packet> got = ReadPackets(*wrappers[i]);
        ASSERT_EQ(got.size(), 1u) << c.id;
        EXPECT_EQ(Microseconds(got[0].header), c.microseconds) << c.id;
    }
    // One clock seen through three resolutions: readings taken one after
    // the other never go backwards by more than the coarsest tick.
    std::uint64_t before = 0, after = 0;
    ASSERT_EQ(wrappers[0]->GetHardwareTime(&before).errorCode, 0);
    std::vector<std::uint64_t> readings;
    for (auto& w : wrappers) {
        std::uint64_t t = 0;
        ASSERT_EQ(w->GetHardwareTime(&t).errorCode, 0);
        readings.push_back(t);
    }
    ASSERT_EQ(wrappers[0]->GetHardwareTime(&after).errorCode, 0);
    for (std::uint64_t t : readings) {
        // A slack of 2 µs covers the coarsest tick, ETH5's 1.25 µs.
        EXPECT_LE(before, t + 2);
        EXPECT_LE(t, after);
    }
}

TEST_F(EthWrapper, NothingToRead)
{
    VtEthApiWrapper w(Capture("ETH2"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    EXPECT_TRUE(ReadPackets(w).empty());
    // count starts at 7 so the test can see that an empty read writes 0 back, even with a
    // zero-sized, null buffer.
    std::uint32_t count = 7;
    EXPECT_EQ(w.ReadFrames(0, nullptr, &count).errorCode, 0);
    EXPECT_EQ(count, 0u);
}

// A library that counts more frames, or longer ones, than its buffer holds:
// the read stops at the first frame that does not fit and says so; a frame
// shorter than its frame check sequence gives an empty packet, reported once.
TEST_F(EthWrapper, InconsistentReadsStopAndShortFramesGiveEmptyPackets)
{
    // extraFrames and lastLength are what the simulator falsifies in the next read; code and count
    // are the expected result. Each frame below takes 96 bytes, 288 in all.
    struct Case {
        const char* what;
        std::uint32_t extraFrames;
        std::uint32_t lastLength;
        bool exactBuffer;
        std::int32_t code;
        std::uint32_t count;
    };
    // With an exact 288-byte buffer, a fourth frame cannot fit; a last frame of 65 bytes needs 97
    // bytes where 96 are left, so the read stops after two frames.
    const Case cases[] = {
        {"one frame more than written", 1, 0, true, VtBusError::InvalidData, 3},
        {"a count of billions", 0xFFFFFF00u, 0, false, VtBusError::InvalidData, 0},
        {"a length past the buffer", 0, 0x7FFFFFF0u, false, VtBusError::InvalidData, 2},
        {"a length one byte past the buffer", 0, 65, true, VtBusError::InvalidData, 2},
        {"a frame of 2 bytes", 0, 2, false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(LoadEthLibrary(), 0);
        // Reports from the previous case are cleared, so that only this case's warning is counted.
        CapturedReports().clear();
        VtEthApiWrapper w(Capture("ETH1"));
        ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
        const auto raw = PackRawFrames({EthernetFrame(64, 0x0800, true, 1), EthernetFrame(64, 0x0800, true, 2),
                                        EthernetFrame(64, 0x0800, true, 3)});
        ASSERT_EQ(sim().VTSIM_EthInjectReceived("ETH1", 3, raw.data()), 0);
        ASSERT_EQ(sim().VTSIM_EthCorruptNextRead("ETH1", c.extraFrames, c.lastLength), 0);
        // An exact buffer leaves no room past the three frames; the other cases use 64 KiB.
        std::vector<std::uint8_t> buffer(c.exactBuffer ? raw.size() : 65536);
        std::uint32_t count = 0;
        const VtBusError e = w.ReadFrames(static_cast<std::uint32_t>(buffer.size()), buffer.data(), &count);
        EXPECT_EQ(e.errorCode, c.code);
        if (c.extraFrames == 0xFFFFFF00u) {
            EXPECT_GT(count, 3u);  // zeros after the data read as empty frames
        } else {
            EXPECT_EQ(count, c.count);
        }
        if (c.code != 0) {
            EXPECT_EQ(e.functionName, "VTETH_ReadFrames");
            EXPECT_EQ(w.GetErrorMessage(e).rfind("VTETH_ReadFrames: The library returned more frames", 0), 0u);
            // After an inconsistent read the frames are not walked; only the error and its text
            // are checked.
            continue;
        }
        // The frames counted are walked without reading past what is there.
        std::uint32_t offset = 0;
        std::vector<std::uint8_t> packet;
        ORDApcap_packet_header_t h{};
        // Only the 2-byte case reaches here: three frames are walked and packet and h keep the
        // state of the last one.
        for (std::uint32_t i = 0; i < count; ++i)
            w.CopyFrame(packet, &h, reinterpret_cast<const VTSEthRawFrame*>(buffer.data() + offset), offset, 0);
        EXPECT_EQ(packet.size(), 0u);
        EXPECT_EQ(h.caplen, 0u);
        // Two frames of 96 bytes, then the short one at 32 plus 2 bytes.
        EXPECT_EQ(offset, 96u + 96u + 34u);
        // The short frame is counted and warned about once, and its packet comes out empty with
        // caplen 0.
        EXPECT_EQ(w.GetShortFrameCount(), 1u);
        EXPECT_EQ(Warnings().size(), 1u);
    }
}

// The wrapper's own warnings go to its owner when it has one (which names
// itself), the receive and the transmit ones alike; without one to the bus
// layer's reports.
TEST_F(EthWrapper, OwnWarningsGoToTheOwner)
{
    std::vector<std::string> owned;
    VtEthApiWrapperSettings settings = Capture("ETH1");
    // With a warning callback in the settings, the wrapper's warnings are collected here instead
    // of in the bus layer's reports.
    settings.SetWarningReport([&](const char* text) { owned.push_back(text); });
    VtEthApiWrapper w(settings);
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    const auto raw = PackRawFrames({EthernetFrame(64, 0x0800, true, 1)});
    ASSERT_EQ(sim().VTSIM_EthInjectReceived("ETH1", 1, raw.data()), 0);
    // The next read gives its one frame a length of 2 bytes, below the 4-byte check sequence, and
    // so raises the receive warning.
    ASSERT_EQ(sim().VTSIM_EthCorruptNextRead("ETH1", 0, 2), 0);
    std::vector<std::uint8_t> buffer(65536);
    std::uint32_t count = 0;
    ASSERT_EQ(w.ReadFrames(static_cast<std::uint32_t>(buffer.size()), buffer.data(), &count).errorCode, 0);
    ASSERT_EQ(count, 1u);
    std::vector<std::uint8_t> frame(100);
    ORDApcap_packet_header_t h{};
    // caplen 60 with len 100 raises the transmit warning; the frame buffer holds 100 bytes so the
    // copy stays within it.
    h.caplen = 60;
    h.len = 100;
    w.CopyFrame(reinterpret_cast<VTSEthRawFrame*>(frame.data()), NumberedFrame(60, 1).data(), &h);
    EXPECT_EQ(owned, (std::vector<std::string>{
                         "Received an Ethernet frame of 2 bytes, shorter than its 4-byte frame check sequence: such "
                         "frames are passed on as empty packets.",
                         "An Ethernet packet holds 60 of its 100 bytes: packets captured shorter than their wire "
                         "length are sent with the bytes they hold."}));
    // Nothing reaches the bus layer's reports while an owner callback is set.
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(EthWrapper, ReceiveStatusFlagsReachTheReader)
{
    // RX's receive queue holds only 4 frames, so sending more than that overflows it.
    UseTopology(R"({"ethernet": {"interfaces": [
        {"id": "TX", "interface": "VT6306", "segment": "s"},
        {"id": "RX", "interface": "VT6306", "segment": "s", "receiveQueueFrames": 4}]}})");
    VtEthApiWrapper tx(Capture("TX"));
    VtEthApiWrapper rx(Capture("RX"));
    ASSERT_EQ(tx.Initialize(nullptr).errorCode, 0);
    ASSERT_EQ(rx.Initialize(nullptr).errorCode, 0);

    // Injected frames keep the status they are given.
    const std::uint32_t flags[] = {VTETH_RX_FLAG_PHYSICAL_LAYER_ERROR, VTETH_RX_FLAG_INVALID_LENGTH,
                                   VTETH_RX_FLAG_INVALID_FCS,
                                   VTETH_RX_FLAG_BUFFER_OVERFLOW | VTETH_RX_FLAG_READ_TOO_SLOW};
    for (std::uint32_t f : flags) {
        RawFrame frame = EthernetFrame(60, 0x0800, true);
        frame.header.ulFlags = f;
        const auto raw = PackRawFrames({frame});
        ASSERT_EQ(sim().VTSIM_EthInjectReceived("RX", 1, raw.data()), 0);
        // Each flag value, including a combination of two, comes back unchanged in the raw header.
        const auto got = ReadRaw(rx);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].header.ulFlags, f);
    }

    // The interface marks what it sees itself: a queue filling up (the
    // fourth of four places), then a loss, on the first frame of the next
    // read.
    std::vector<std::uint8_t> buffer(36 + 60);
    // One 60-byte frame, sent repeatedly through the same 96-byte buffer: 36 bytes of room for the
    // header plus the frame.
    Packet p = MakePacket(EthernetFrame(60, 0x0800, false).data, 0);
    auto send = [&](int n) {
        for (int i = 0; i < n; ++i) {
            tx.CopyFrame(reinterpret_cast<VTSEthRawFrame*>(buffer.data()), p.bytes.data(), &p.header);
            ASSERT_EQ(tx.TransmitFrames(buffer.data(), 1).errorCode, 0);
        }
    };
    // Six frames into a queue of four: four are read, and the two lost ones show in rxOverflow.
    send(6);
    std::vector<RawFrame> got = ReadRaw(rx);
    ASSERT_EQ(got.size(), 4u);
    // The first frame read carries the overflow flag and the fourth the too-slow flag, while the
    // two between are clean.
    EXPECT_EQ(got[0].header.ulFlags, VTETH_RX_FLAG_BUFFER_OVERFLOW);
    EXPECT_EQ(got[1].header.ulFlags | got[2].header.ulFlags, 0u);
    EXPECT_EQ(got[3].header.ulFlags, VTETH_RX_FLAG_READ_TOO_SLOW);
    EXPECT_EQ(sim().EthStats("RX").rxOverflow, 2u);
    // Once the queue has been emptied, the next two frames arrive without flags.
    send(2);
    got = ReadRaw(rx);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.ulFlags | got[1].header.ulFlags, 0u);

    // A test control marks the next frames from the segment.
    ASSERT_EQ(sim().VTSIM_EthSetReceiveStatus("RX", VTETH_RX_FLAG_PHYSICAL_LAYER_ERROR, 1), 0);
    send(2);
    got = ReadRaw(rx);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.ulFlags, VTETH_RX_FLAG_PHYSICAL_LAYER_ERROR);
    EXPECT_EQ(got[1].header.ulFlags, 0u);
}

// ---------------------------------------------------------------- transmit

TEST_F(EthWrapper, DirectTransmissionCrossesTheSegment)
{
    VtEthApiWrapper tx(Capture("ETH1"));
    VtEthApiWrapper rx(Capture("ETH2"));
    ASSERT_EQ(tx.Initialize(nullptr).errorCode, 0);
    ASSERT_EQ(rx.Initialize(nullptr).errorCode, 0);
    const Packet p = MakePacket(EthernetFrame(60, 0x0800, false, 5).data, 1234567);
    // The buffer is filled with 0xEE beforehand, so anything CopyFrame fails to write would show
    // in the checks below.
    std::vector<std::uint8_t> raw(36 + p.header.len, 0xEE);
    tx.CopyFrame(reinterpret_cast<VTSEthRawFrame*>(raw.data()), p.bytes.data(), &p.header);
    VTSEthRawFrameHeader h;
    std::memcpy(&h, raw.data(), sizeof h);
    EXPECT_EQ(h.tFrameType, VTETH_FRAME_TYPE_ETHERNET_FRAME);
    // 60 packet bytes become a raw length of 64: the wrapper leaves room for a 4-byte check
    // sequence after the data.
    EXPECT_EQ(h.ulRawDataLength, 64u);
    EXPECT_EQ(h.ulFlags, 0u);
    // The timestamp 1234567 µs becomes 1234567000 ticks at ETH1's 1 GHz.
    EXPECT_EQ(h.ui64Timestamp, 1234567000u);
    // The packet bytes start right after the 32-byte header.
    EXPECT_EQ(std::memcmp(raw.data() + 32, p.bytes.data(), 60), 0);

    ASSERT_EQ(tx.TransmitFrames(raw.data(), 1).errorCode, 0);
    const std::vector<Packet> got = ReadPackets(rx);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, p.bytes);  // the controller's FCS was dropped again
    EXPECT_EQ(sim().EthStats("ETH1").txFrames, 1u);

    // A forced failure is armed for the next transmission; a call with a frame count of 0 returns
    // success before it reaches the library.
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_TransmitFrames", VTETH_ERR_GENERAL, 0), 0);
    EXPECT_EQ(tx.TransmitFrames(raw.data(), 0).errorCode, 0);  // nothing to send, nothing called
    const VtBusError e = tx.TransmitFrames(raw.data(), 1);
    EXPECT_EQ(e.errorCode, VTETH_ERR_GENERAL);
    EXPECT_EQ(e.functionName, "VTETH_TransmitFrames");
}

// A packet holding fewer bytes than its wire length goes out with the bytes
// it holds (never read past them), said once; one holding more goes out at
// its wire length.
TEST_F(EthWrapper, ShortCapturedPacketsAreSentShortened)
{
    VtEthApiWrapper tx(Capture("ETH1"));
    VtEthApiWrapper rx(Capture("ETH2"));
    ASSERT_EQ(tx.Initialize(nullptr).errorCode, 0);
    ASSERT_EQ(rx.Initialize(nullptr).errorCode, 0);
    struct Case {
        std::uint32_t caplen;
        std::uint32_t len;
        std::uint32_t sent;
    };
    for (const Case c : {Case{40, 60, 40}, Case{30, 1514, 30}, Case{70, 60, 60}}) {
        // Exactly the sizes the caller has: ASan sees any byte beyond.
        const Packet p = MakePacket(EthernetFrame(c.caplen, 0x0800, false).data, 0, c.len);
        // The raw buffer is sized by the wire length; MakePacket's third argument sets len apart
        // from the bytes held.
        std::vector<std::uint8_t> raw(36 + c.len);
        tx.CopyFrame(reinterpret_cast<VTSEthRawFrame*>(raw.data()), p.bytes.data(), &p.header);
        ASSERT_EQ(tx.TransmitFrames(raw.data(), 1).errorCode, 0);
        const std::vector<Packet> got = ReadPackets(rx);
        ASSERT_EQ(got.size(), 1u);
        // 40 of 60 and 30 of 1514 go out with the bytes held, while 70 held with a wire length of
        // 60 goes out as 60 bytes.
        EXPECT_EQ(got[0].bytes, std::vector<std::uint8_t>(p.bytes.begin(), p.bytes.begin() + c.sent));
    }
    // Only the first short packet is warned about; the 30-of-1514 case adds no second warning.
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_EQ(Warnings()[0], "An Ethernet packet holds 40 of its 60 bytes: packets captured shorter than their "
                             "wire length are sent with the bytes they hold.");
}

// ------------------------------------------------------------------ texts

TEST_F(EthWrapper, ErrorTexts)
{
    VtEthApiWrapper w(Capture("ETH1"));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    // The simulator gives ETH1's access provider error 77 with the text "Link down", which code -1
    // is expected to report.
    ASSERT_EQ(sim().VTSIM_EthSetAccessProviderError("ETH1", 77, "Link down"), 0);
    struct Case {
        VtBusError error;
        std::string text;
    };
    // A default error gives an empty text; -1 gives the access provider's text, a library code the
    // library's text, and an error carrying its own text gives that text.
    const Case cases[] = {
        {VtBusError(), ""},
        {VtBusError(-1, "VTETH_ReadFrames", VtBusErrorSeverity::Error), "VTETH_ReadFrames: Link down"},
        {VtBusError(VTETH_ERR_INVALID_FRAME, "VTETH_TransmitFrames", VtBusErrorSeverity::Error),
         "VTETH_TransmitFrames: " + LibraryText(VTETH_ERR_INVALID_FRAME)},
        {VtBusError(666, "LoadPtxLibrary", VtBusErrorSeverity::Error,
                    "Veltrac Bus API 2024-A (Pretrax library) is not installed!"),
         "LoadPtxLibrary: Veltrac Bus API 2024-A (Pretrax library) is not installed!"},
    };
    for (const Case& c : cases) EXPECT_EQ(w.GetErrorMessage(c.error), c.text);

    // A read failing on the access provider's side, through the real path.
    ASSERT_EQ(sim().VTSIM_EthForceFailure("VTETH_ReadFrames", -1, 1), 0);
    // The error is taken from the read itself and not built by hand, so the text comes through
    // ReadPackets.
    VtBusError e;
    ReadPackets(w, &e);
    EXPECT_EQ(w.GetErrorMessage(e), "VTETH_ReadFrames: Link down");

    // A code of 0 is not an error and raises nothing; -1 throws with the provider's text behind
    // the function name.
    EXPECT_NO_THROW(VtEthApiWrapper::RetrieveErrMessage("X", 0, w.GetHandle()));
    try {
        VtEthApiWrapper::RetrieveErrMessage("VTETH_GetAvailableInterfaces", -1, w.GetHandle());
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "VTETH_GetAvailableInterfaces: Link down");
    }
    // Formats like printf into a std::string.
    EXPECT_EQ(VtEthApiWrapper::StringFormat("%s=%d", "n", 5), "n=5");
}

// ------------------------------------------------------------ use counting

TEST_F(EthWrapper, WrappersCountTheirBindings)
{
    ASSERT_EQ(vtEthBinding.useCount, 0);
    {
        VtEthApiWrapper a(Capture("ETH1"));
        VtEthApiWrapper b(Capture("ETH2"));
        // Both wrappers count as soon as they are constructed, although only one is initialised.
        EXPECT_EQ(vtEthBinding.useCount, 2);
        ASSERT_EQ(a.Initialize(nullptr).errorCode, 0);
        EXPECT_EQ(vtPtxBinding.useCount, 0);  // capture needs no libPretrax
    }
    EXPECT_EQ(vtEthBinding.useCount, 0);
    // When the count falls to 0 the binding is released but the library stays loaded;
    // LoadEthLibrary below binds it again for the next wrappers.
    EXPECT_FALSE(vtEthBinding.IsBound());  // the last one lets go
    EXPECT_TRUE(vtEthBinding.IsLoaded());  // the library itself stays

    ASSERT_EQ(LoadEthLibrary(), 0);
    auto first = std::make_unique<VtEthApiWrapper>(Replay("ETH3"));
    VtEthApiWrapper second(Replay("ETH5"));
    ASSERT_EQ(first->Initialize(nullptr).errorCode, 0);
    ASSERT_EQ(second.Initialize(nullptr).errorCode, 0);
    // Each initialised replay wrapper takes one use of vtPtxBinding, and destroying one gives it
    // back and unregisters its interface.
    EXPECT_EQ(vtPtxBinding.useCount, 2);
    first.reset();
    EXPECT_EQ(vtPtxBinding.useCount, 1);
    EXPECT_TRUE(vtPtxBinding.IsBound());
    EXPECT_EQ(sim().EthStats("ETH3").registered, 0u);
    // The other keeps its own instance.
    const Packet p = MakePacket(NumberedFrame(100, 1), 10);
    // A null stop callback is accepted, and pushing with the end of stream leaves no frame held in
    // second's backlog.
    EXPECT_EQ(second.CopyFrame2(p.bytes.data(), &p.header, nullptr).errorCode, 0);
    EXPECT_EQ(second.TransmitFramesPushing(true).errorCode, 0);
    EXPECT_EQ(second.GetReplayBacklog().heldFrames, 0u);
}

TEST_F(EthWrapper, LastReplayWrapperUnloadsPretrax)
{
    {
        VtEthApiWrapper w(Replay("ETH3"));
        ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
        EXPECT_TRUE(vtPtxBinding.IsLoaded());
    }
    EXPECT_EQ(vtPtxBinding.useCount, 0);
    // When the last replay wrapper goes, vtPtxBinding is unloaded as well as unbound, which the
    // capture library does not do.
    EXPECT_FALSE(vtPtxBinding.IsLoaded());
    EXPECT_FALSE(vtPtxBinding.IsBound());
    // And loads again for the next one.
    ASSERT_EQ(LoadEthLibrary(), 0);
    // A new replay wrapper initialises after the unload, with the Ethernet library loaded again
    // first.
    VtEthApiWrapper again(Replay("ETH3"));
    EXPECT_EQ(again.Initialize(nullptr).errorCode, 0);
}

}

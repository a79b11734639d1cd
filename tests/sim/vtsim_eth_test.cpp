/*
 * Exercises the simulated Ethernet entry points through the EthSimTest fixture, whose SetUp and
 * TearDown reset the Ethernet side of the simulator around each test. Tests open interfaces with
 * Open, build frames with EthernetFrame and PackRawFrames, push them through VTETH_TransmitFrames
 * and take them back with Read. They then check what the receiver, the sender's transmit log and
 * the per-interface statistics recorded. ETH1 and ETH2 serve as sender and receiver on one
 * segment, and ETH3 shows that another segment gets nothing. Other tests drive forced failures,
 * filters and the replay record layout through the VTSIM_ test controls.
 */
#include <functional>
#include <set>
#include <utility>

#include "vtsim_test_support.h"

using namespace vtsim_test;

namespace {

using EthSim = EthSimTest;

// Bitwise CRC-32 of IEEE 802.3, independent of the simulator's table.
uint32_t ReferenceCrc(const uint8_t* data, std::size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST_F(EthSim, DefaultTopologyListsInterfacesOnThreeSegments)
{
    const auto list = EthInterfaces();
    // Six interfaces are expected under the local host address in the default topology.
    ASSERT_EQ(list.size(), 6u);
    std::set<std::string> ids;
    std::set<std::vector<uint8_t>> macs;
    for (const auto& e : list) {
        ids.insert(e.szInterfaceIdentifier);
        // MACs are collected as 6-byte vectors, so the set size checked below proves every
        // interface has a distinct address.
        macs.insert(std::vector<uint8_t>(e.ucInterfaceMacAddress, e.ucInterfaceMacAddress + 6));
        EXPECT_STREQ(e.szAccessProviderName, "Veltrac");
        // Only ETH3 may carry the high-speed capability bit; every other interface must lack it.
        EXPECT_EQ((e.ulInterfaceCapabilities & VTETH_INTERFACE_CAPABILITY_HIGH_SPEED) != 0,
                  std::string(e.szInterfaceIdentifier) == "ETH3");
    }
    EXPECT_EQ(ids, (std::set<std::string>{"ETH1", "ETH2", "ETH3", "ETH4", "ETH5", "ETH6"}));
    EXPECT_EQ(macs.size(), 6u);
    // A search by any other IPv4 address finds no interfaces.
    EXPECT_TRUE(EthInterfaces("192.168.0.1").empty());
}

TEST_F(EthSim, InterfaceIsRegisteredOnlyOnce)
{
    const VTSEthInterfaceInfo e = Info("ETH1");
    VTTEthHandle h = VTETH_INVALID_HANDLE;
    ASSERT_EQ(VTETH_RegisterInterface(e.szAccessProviderName, e.szInterfaceName, e.szInterfaceSerialNumber,
                                      e.szInterfaceIdentifier, &h),
              0);
    VTTEthHandle again = VTETH_INVALID_HANDLE;
    // A replay registration counts as a second registration of the same interface and is refused.
    EXPECT_EQ(VTETH_RegisterReplayInterface(e.szAccessProviderName, e.szInterfaceName, e.szInterfaceSerialNumber,
                                            e.szInterfaceIdentifier, &again, false, 0),
              VTETH_ERR_INTERFACE_ALREADY_REGISTERED);
    ASSERT_EQ(VTETH_UnregisterInterface(h), 0);
    // Once unregistered, the interface is free again and the replay registration succeeds; the
    // TearDown reset clears it.
    EXPECT_EQ(VTETH_RegisterReplayInterface(e.szAccessProviderName, e.szInterfaceName, e.szInterfaceSerialNumber,
                                            e.szInterfaceIdentifier, &again, false, 0),
              0);
}

TEST_F(EthSim, FramesReachTheSegmentWithTimestampsAndAFrameCheckSequence)
{
    const VTTEthHandle tx = Open("ETH1");
    const VTTEthHandle rx = Open("ETH2");
    const VTTEthHandle otherSegment = Open("ETH3");
    const auto buffer = PackRawFrames({EthernetFrame(64, 0x0800, true, 7), EthernetFrame(100, 0x86DD, false, 9)});
    // Readings of the receiver's clock taken before and after the transmission bracket the
    // timestamps checked below.
    const uint64_t before = Now(rx);
    uint32_t sent = 0;
    ASSERT_EQ(VTETH_TransmitFrames(tx, 2, buffer.data(), &sent), 0);
    EXPECT_EQ(sent, 2u);
    const uint64_t after = Now(rx);

    const auto got = Read(rx);
    ASSERT_EQ(got.size(), 2u);
    const RawFrame original = EthernetFrame(64, 0x0800, true, 7);
    EXPECT_EQ(got[0].header.tFrameType, VTETH_FRAME_TYPE_ETHERNET_FRAME);
    ASSERT_EQ(got[0].data.size(), 64u);
    // Only the first 60 bytes must match what was sent; the last four are checked separately
    // against a CRC computed here over those 60.
    EXPECT_TRUE(std::equal(original.data.begin(), original.data.begin() + 60, got[0].data.begin()));
    const uint32_t fcs = ReferenceCrc(got[0].data.data(), 60);
    // The FCS bytes are read least significant first; the last one is widened to uint32_t before
    // the shift by 24 so it is not shifted into the sign bit of an int.
    EXPECT_EQ(got[0].data[60] | got[0].data[61] << 8 | got[0].data[62] << 16 | uint32_t(got[0].data[63]) << 24, fcs);
    EXPECT_EQ(got[1].header.tFrameType, VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS);
    EXPECT_EQ(got[1].data, EthernetFrame(100, 0x86DD, false, 9).data);
    for (const auto& f : got) {
        EXPECT_GE(f.header.ui64Timestamp, before);
        // Up to two ticks past the second clock reading are allowed.
        EXPECT_LE(f.header.ui64Timestamp, after + 2);
        EXPECT_NE(f.header.ui64ControllerTimestamp, 0u);
    }
    // Frames sent in one call still get strictly increasing timestamps.
    EXPECT_GT(got[1].header.ui64Timestamp, got[0].header.ui64Timestamp);
    // ETH3 lies on another segment, and the sender does not receive its own ordinary frames.
    EXPECT_TRUE(Read(otherSegment).empty());
    EXPECT_TRUE(Read(tx).empty());

    std::vector<uint8_t> log(4096);
    uint32_t count = 0;
    // The simulator logs what ETH1 transmitted in the same packed header-plus-data layout that
    // ReadFrames uses, and the logged frame matches the received one, FCS included.
    ASSERT_EQ(VTSIM_EthReadTransmitted("ETH1", static_cast<uint32_t>(log.size()), log.data(), &count), 0);
    ASSERT_EQ(count, 2u);
    const auto logged = UnpackRawFrames(log.data(), count);
    EXPECT_EQ(logged[0].data, got[0].data);
}

TEST_F(EthSim, ReadFramesPacksWholeFramesBackToBack)
{
    const VTTEthHandle tx = Open("ETH1");
    const VTTEthHandle rx = Open("ETH2");
    const auto buffer = PackRawFrames(
        {EthernetFrame(60, 0x0800, false), EthernetFrame(70, 0x0800, false), EthernetFrame(80, 0x0800, false)});
    uint32_t sent = 0;
    ASSERT_EQ(VTETH_TransmitFrames(tx, 3, buffer.data(), &sent), 0);
    ASSERT_EQ(sent, 3u);

    // Room for two frames plus 10 spare bytes with 32-byte headers: 32 + 60 + 32 + 70 + 10 = 204,
    // while the third frame would need another 32 + 80 = 112.
    std::vector<uint8_t> small(32 + 60 + 32 + 70 + 10);
    uint32_t count = 0;
    ASSERT_EQ(VTETH_ReadFrames(rx, static_cast<uint32_t>(small.size()), small.data(), &count), 0);
    ASSERT_EQ(count, 2u);
    VTSEthRawFrameHeader second;
    // Headers are neither padded nor aligned: the second starts right after the first frame's 60
    // data bytes, at offset 92.
    std::memcpy(&second, small.data() + 32 + 60, sizeof second);
    EXPECT_EQ(second.ulRawDataLength, 70u) << "the second header follows the first frame's bytes";

    std::vector<uint8_t> tiny(50);
    // 50 bytes cannot hold the remaining 112-byte frame, so the call fails instead of returning
    // zero frames.
    EXPECT_EQ(VTETH_ReadFrames(rx, static_cast<uint32_t>(tiny.size()), tiny.data(), &count),
              VTETH_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 0u);
    // The frame that did not fit stays queued for the next read.
    EXPECT_EQ(Read(rx).size(), 1u);
}

TEST_F(EthSim, TransmitRefusesMalformedFramesAndReportsWhatWasSent)
{
    const VTTEthHandle tx = Open("ETH1");
    Open("ETH2");
    RawFrame shortFcs = EthernetFrame(16, 0x0800, true);  // shorter than header + FCS
    const auto buffer = PackRawFrames({EthernetFrame(60, 0x0800, false), shortFcs});
    // Starts nonzero so the check below proves the count is written even on failure.
    uint32_t sent = 99;
    EXPECT_EQ(VTETH_TransmitFrames(tx, 2, buffer.data(), &sent), VTETH_ERR_INVALID_FRAME);
    // The good frame ahead of the bad one is still sent, and the count reports only that one.
    EXPECT_EQ(sent, 1u);
    VTSIMChannelStats stats{};
    ASSERT_EQ(VTSIM_EthGetInterfaceStats("ETH2", &stats), 0);
    EXPECT_EQ(stats.rxQueued, 1u);
}

// A null out-pointer is refused before anything happens, a forced failure
// included, and nothing reaches the segment.
TEST_F(EthSim, EveryOutPointerIsRequired)
{
    const VTTEthHandle h = Open("ETH1");
    Open("ETH2");
    const VTTEthHandle replay = Open("ETH3", true);
    const auto frames = PackRawFrames({EthernetFrame(60, 0x0800, false)});
    const auto attr = EthIp(kHost);
    VTSEthReplayData record{};
    int32_t code = 0;
    // Each entry leaves at least one pointer argument null while the other arguments are valid;
    // RegisterInterface uses ETH4, which nothing has registered.
    const std::pair<const char*, std::function<VTTEthError()>> calls[] = {
        {"VTETH_GetAvailableInterfacesCount", [&] { return VTETH_GetAvailableInterfacesCount(nullptr, 1, &attr); }},
        {"VTETH_GetAvailableInterfaces", [&] { return VTETH_GetAvailableInterfaces(nullptr, nullptr, 1, &attr); }},
        {"VTETH_RegisterInterface",
         [&] { return VTETH_RegisterInterface("Veltrac", "VT6306", "306001", "ETH4", nullptr); }},
        {"VTETH_GetInterfaceBufferSize", [&] { return VTETH_GetInterfaceBufferSize(h, nullptr); }},
        {"VTETH_IsInterfaceAccessible", [&] { return VTETH_IsInterfaceAccessible(h, nullptr); }},
        {"VTETH_GetTimeResolution", [&] { return VTETH_GetTimeResolution(h, nullptr, nullptr); }},
        {"VTETH_GetTime", [&] { return VTETH_GetTime(h, nullptr, nullptr); }},
        {"VTETH_ReadFrames", [&] { return VTETH_ReadFrames(h, 0, nullptr, nullptr); }},
        {"VTETH_TransmitFrames", [&] { return VTETH_TransmitFrames(h, 1, frames.data(), nullptr); }},
        {"VTETH_GetErrorText", [&] { return VTETH_GetErrorText(0, nullptr); }},
        {"VTETH_GetLastAccessProviderSpecificError",
         [&] { return VTETH_GetLastAccessProviderSpecificError(h, &code, nullptr); }},
        {"VTETH_SetFilter", [&] { return VTETH_SetFilter(h, nullptr); }},
        {"VTETH_ReplayStreamData", [&] { return VTETH_ReplayStreamData(replay, nullptr, nullptr); }},
        {"VTETH_ReplayInitHeader", [&] { return VTETH_ReplayInitHeader(&record, false, 60, nullptr); }},
        {"VTETH_GetReplayStateInfo", [&] { return VTETH_GetReplayStateInfo(replay, nullptr); }},
    };
    // The name is streamed so a failure shows which entry point accepted the null.
    for (const auto& [name, call] : calls) EXPECT_EQ(call(), VTETH_ERR_INVALID_PARAMETER) << name;
    // Nothing reached ETH2 and ETH1 counted no transmit, so the null-count transmit was refused
    // before sending.
    EXPECT_EQ(SimControls::Linked().EthStats("ETH2").rxQueued, 0u);
    EXPECT_EQ(SimControls::Linked().EthStats("ETH1").txFrames, 0u);

    // Even with a forced failure armed for TransmitFrames, the null out-pointer is what gets
    // reported.
    ASSERT_EQ(VTSIM_EthForceFailure("VTETH_TransmitFrames", VTETH_ERR_GENERAL, 0), 0);
    EXPECT_EQ(VTETH_TransmitFrames(h, 1, frames.data(), nullptr), VTETH_ERR_INVALID_PARAMETER);
}

TEST_F(EthSim, LoopbackFramesReturnToTheSender)
{
    const VTTEthHandle tx = Open("ETH1");
    const VTTEthHandle rx = Open("ETH2");
    RawFrame f = EthernetFrame(60, 0x0800, false);
    f.header.tFrameType = VTETH_FRAME_TYPE_LOOPBACK_FRAME;
    const auto buffer = PackRawFrames({f});
    uint32_t sent = 0;
    ASSERT_EQ(VTETH_TransmitFrames(tx, 1, buffer.data(), &sent), 0);
    ASSERT_EQ(sent, 1u);
    // A loopback frame comes back to the sender's own queue with its type kept, and never reaches
    // the segment.
    EXPECT_TRUE(Read(rx).empty());
    const auto back = Read(tx);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].header.tFrameType, VTETH_FRAME_TYPE_LOOPBACK_FRAME);
}

TEST_F(EthSim, FilterKeepsTheListedEtherTypes)
{
    const VTTEthHandle tx = Open("ETH1");
    const VTTEthHandle rx = Open("ETH2");
    // A list with one entry that is not a hexadecimal number is refused as a whole.
    EXPECT_EQ(VTETH_SetFilter(rx, "0x0800, zz"), VTETH_ERR_INVALID_PARAMETER);
    // Entries are accepted with or without the 0x prefix; this filter keeps 0x86DD and 0x0800.
    ASSERT_EQ(VTETH_SetFilter(rx, "0x86DD,0800"), 0);
    // The type field of this frame holds 0x8100 and bytes 16 and 17 get 0x0800, so the filter is
    // expected to match on that inner type.
    RawFrame vlan = EthernetFrame(64, 0x8100, false);
    vlan.data[16] = 0x08;
    vlan.data[17] = 0x00;
    const auto buffer = PackRawFrames({EthernetFrame(60, 0x0806, false), EthernetFrame(60, 0x86DD, false), vlan});
    uint32_t sent = 0;
    ASSERT_EQ(VTETH_TransmitFrames(tx, 3, buffer.data(), &sent), 0);
    const auto got = Read(rx);
    // The 0x0806 frame is dropped: the 0x86DD frame (low type byte 0xDD at byte 13) arrives first,
    // and the 64-byte tagged frame second.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data[13], 0xDD);
    EXPECT_EQ(got[1].data.size(), 64u);
    // An empty filter string lets every frame through again.
    ASSERT_EQ(VTETH_SetFilter(rx, ""), 0);
    ASSERT_EQ(VTETH_TransmitFrames(tx, 3, buffer.data(), &sent), 0);
    EXPECT_EQ(Read(rx).size(), 3u);
}

TEST_F(EthSim, ReplayInitHeaderWritesWhatThePreProcessingLibraryReads)
{
    struct Case {
        bool endOfStream;
        uint16_t length;
        uint32_t size;
    };
    // Expected sizes are 48 plus the length rounded up to a multiple of 8 (60 and 64 both give
    // 112, 1514 gives 48 + 1520 = 1568); the empty end-of-stream record is 56.
    for (const Case c : {Case{true, 0, 56}, Case{false, 60, 112}, Case{false, 64, 112}, Case{false, 1514, 1568}}) {
        // Filled with 0xAA so the bytes the call writes as zero stand out from the ones it leaves
        // alone.
        std::vector<uint8_t> record(56 + c.length, 0xAA);
        uint32_t size = 0;
        ASSERT_EQ(
            VTETH_ReplayInitHeader(reinterpret_cast<VTSEthReplayData*>(record.data()), c.endOfStream, c.length, &size),
            0);
        EXPECT_EQ(size, c.size);
        uint32_t written = 0;
        uint32_t kind = 0;
        uint32_t length = 0;
        std::memcpy(&written, record.data() + 4, 4);
        std::memcpy(&kind, record.data() + 8, 4);
        std::memcpy(&length, record.data() + 36, 4);
        // The u32 at offset 4 holds the record size minus 8, for example 104 for a 112-byte
        // record.
        EXPECT_EQ(written, c.size - 8);
        // The u32 at offset 8 equals 0xF000 exactly when the record ends the stream.
        EXPECT_EQ(kind == 0xF000u, c.endOfStream);
        EXPECT_EQ(length, c.length);
        if (c.endOfStream) {
            EXPECT_TRUE(std::all_of(record.begin() + 48, record.begin() + 56, [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST_F(EthSim, ForcedFailuresAndAccessProviderErrors)
{
    const VTTEthHandle h = Open("ETH1");
    // Arms a failure for ReadFrames with the specific-error status; the provider error set below
    // supplies the code and text read back afterwards.
    ASSERT_EQ(VTSIM_EthForceFailure("VTETH_ReadFrames", VTBUSAPI_STATUS_SPECIFIC_ERROR, 1), 0);
    ASSERT_EQ(VTSIM_EthSetAccessProviderError("ETH1", 128, "Link down"), 0);
    std::vector<uint8_t> buffer(1024);
    uint32_t count = 7;
    EXPECT_EQ(VTETH_ReadFrames(h, 1024, buffer.data(), &count), VTBUSAPI_STATUS_SPECIFIC_ERROR);
    // count starts at 7 so the check proves a failed read writes zero.
    EXPECT_EQ(count, 0u);
    int32_t code = 0;
    char text[VTBUSAPI_TEXT_BUFFER_SIZE];
    ASSERT_EQ(VTETH_GetLastAccessProviderSpecificError(h, &code, text), 0);
    EXPECT_EQ(code, 128);
    EXPECT_STREQ(text, "Link down");
    // The forced failure does not outlast that one call: the next read succeeds.
    EXPECT_EQ(VTETH_ReadFrames(h, 1024, buffer.data(), &count), 0);
    // A CAN entry point name is refused by the Ethernet control.
    EXPECT_EQ(VTSIM_EthForceFailure("VTCAN_ReadReceiveQueue", 1, 1), VTETH_ERR_INVALID_PARAMETER);
}

TEST_F(EthSim, ReplayBufferAcceptsAPrefixWhenFull)
{
    const VTTEthHandle replay = Open("ETH1", true);
    std::vector<uint8_t> stream;
    // One record carrying 1514 data bytes: 48 plus 1520, which is 1514 rounded up to a multiple of
    // 8.
    const uint32_t recordSize = 48 + 1520;
    while (stream.size() < 3u * 1024 * 1024) {
        std::vector<uint8_t> record(56 + 1514);
        uint32_t size = 0;
        ASSERT_EQ(VTETH_ReplayInitHeader(reinterpret_cast<VTSEthReplayData*>(record.data()), false, 1514, &size), 0);
        ASSERT_EQ(size, recordSize);
        // Only size bytes of the 1570-byte scratch record are appended, so the records lie back to
        // back.
        stream.insert(stream.end(), record.begin(), record.begin() + size);
    }
    uint32_t bytes = static_cast<uint32_t>(stream.size());
    ASSERT_EQ(VTETH_ReplayStreamData(replay, &bytes, stream.data()), 0);
    // Only whole records are taken, up to 2 MiB: 2097152 / 1568 = 1337 records, so 2096416 bytes
    // are reported as accepted.
    EXPECT_EQ(bytes, (2u * 1024 * 1024 / recordSize) * recordSize);
}

}  // namespace

// A vanished interface refuses its handle and is gone from the list, yet
// what it sent stays readable, as after an unregistration.
TEST_F(EthSim, ARemovedInterfaceRefusesItsHandleAndKeepsItsLog)
{
    const VTTEthHandle tx = Open("ETH1");
    const auto buffer = PackRawFrames({EthernetFrame(64, 0x0800, false, 1)});
    uint32_t sent = 0;
    ASSERT_EQ(VTETH_TransmitFrames(tx, 1, buffer.data(), &sent), 0);
    ASSERT_EQ(VTSIM_EthRemoveInterface("ETH1"), 0);
    // After the removal, the handle opened earlier is refused.
    EXPECT_EQ(VTETH_TransmitFrames(tx, 1, buffer.data(), &sent), VTETH_ERR_INVALID_HANDLE);
    VTTEthHandle again = VTETH_INVALID_HANDLE;
    EXPECT_NE(VTETH_RegisterInterface("Veltrac", "VT6306", "", "ETH1", &again), 0);
    std::vector<uint8_t> log(4096);
    uint32_t count = 0;
    // The transmit log outlives the removal and still holds the one frame sent before it.
    ASSERT_EQ(VTSIM_EthReadTransmitted("ETH1", static_cast<uint32_t>(log.size()), log.data(), &count), 0);
    EXPECT_EQ(count, 1u);
    VTSIMChannelStats stats{};
    ASSERT_EQ(VTSIM_EthGetInterfaceStats("ETH1", &stats), 0);
    // The statistics stay readable: the interface is no longer registered, but the earlier
    // transmit is still counted.
    EXPECT_EQ(stats.registered, 0u);
    EXPECT_EQ(stats.txFrames, 1u);
}

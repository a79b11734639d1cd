// Topologies read from the file named in VTBUSAPI_SIM_CONFIG.
#include "vtsim_test_support.h"

using namespace vtsim_test;

namespace {

using ordavix_test::UseSimTopology;
using ordavix_test::WriteSimTopology;

class SimTopology : public ::testing::Test {
protected:
    // Restores the default topology and resets both bus kinds so the next test starts from the
    // default equipment; return values are ignored here.
    void TearDown() override
    {
        ordavix_test::UseDefaultSimTopology();
        VTSIM_CanReset();
        VTSIM_EthReset();
    }
};

TEST_F(SimTopology, ExampleFileDescribesBothBusKinds)
{
    UseSimTopology(VTSIM_EXAMPLE_TOPOLOGY);
    ASSERT_EQ(VTSIM_CanReset(), 0);
    ASSERT_EQ(VTSIM_EthReset(), 0);

    const auto local = CanChannels();
    // The example file lists four local CAN channels; one more is found only when listing with the
    // address given below.
    ASSERT_EQ(local.size(), 4u);
    EXPECT_STREQ(local[0].szChannelIdentifier, "BENCH-CAN1");
    EXPECT_STREQ(local[0].szVendorName, "Veltrac");
    // Capabilities come from the file: channel 1 is high-speed replay only.
    EXPECT_EQ(local[1].ulChannelCapabilities, VTCAN_CHANNEL_CAPABILITY_HIGH_SPEED_REPLAY);
    EXPECT_STREQ(local[3].szInterfaceName, "Virtual");
    // A virtual interface in the file has an empty serial number.
    EXPECT_STREQ(local[3].szInterfaceSerialNumber, "");
    const auto lab = CanChannels("192.168.10.20");
    ASSERT_EQ(lab.size(), 1u);
    EXPECT_STREQ(lab[0].szInterfaceSerialNumber, "77");

    const auto eth = EthInterfaces();
    ASSERT_EQ(eth.size(), 3u);
    EXPECT_EQ(eth[0].ucInterfaceMacAddress[3], 0x10);
    EXPECT_EQ(eth[1].ulInterfaceCapabilities, VTETH_INTERFACE_CAPABILITY_HIGH_SPEED);
    EXPECT_STREQ(eth[2].szAccessProviderName, "OtherVendor");
}

class SimTopologyCan : public SimTopology {};

TEST_F(SimTopologyCan, ChannelResolutionAndBusesComeFromTheFile)
{
    UseSimTopology(VTSIM_EXAMPLE_TOPOLOGY);
    ASSERT_EQ(VTSIM_CanReset(), 0);
    // Registers a channel by the four identifiers the listing returned, then initialises and
    // activates it.
    auto open = [](const VTSCanChannelInfo& c) {
        VTTCanHandle h = VTCAN_INVALID_HANDLE;
        EXPECT_EQ(VTCAN_RegisterChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber,
                                        c.szChannelIdentifier, &h),
                  0);
        bool access = false;
        EXPECT_EQ(VTCAN_InitChannel(h, VTCAN_IDENTIFIER_TYPE_STD_XTD, 16, false, &access), 0);
        EXPECT_EQ(VTCAN_ActivateChannel(h), 0);
        return h;
    };
    const auto list = CanChannels();
    const VTTCanHandle powertrain1 = open(list[0]);
    const VTTCanHandle powertrain2 = open(list[1]);
    const VTTCanHandle body = open(list[2]);
    uint64_t resolution = 0;
    ASSERT_EQ(VTCAN_GetHardwareTimeResolution(body, &resolution), 0);
    // The body channel's time resolution, 8,000,000, comes from the file instead of the 1 GHz
    // default.
    EXPECT_EQ(resolution, 8000000u);

    const VTSCanMessage m = CanMessage(0x55, 1);
    ASSERT_EQ(VTCAN_TransmitMessages(powertrain1, 1, &m), 0);
    VTSCanMessage out[4];
    uint32_t count = 4;
    // powertrain1 and powertrain2 share a bus, so the frame sent by one is read by the other.
    ASSERT_EQ(VTCAN_ReadReceiveQueue(powertrain2, &count, out), 0);
    EXPECT_EQ(count, 1u);
    // count is in/out, so it is reset to the capacity before each read.
    count = 4;
    ASSERT_EQ(VTCAN_ReadReceiveQueue(body, &count, out), 0);
    // The body channel is on a different bus and receives nothing.
    EXPECT_EQ(count, 0u);
}

// A replay channel of the file takes at most what its acceptance says, as
// the control would set it.
TEST_F(SimTopologyCan, ReplayAcceptanceComesFromTheFile)
{
    UseSimTopology(WriteSimTopology("vtsim_acceptance.json", R"({"can": {"channels": [
        {"id": "R", "interface": "X", "serial": "1", "bus": "b", "replayAcceptance": "bytes:100"},
        {"id": "S", "interface": "X", "serial": "1", "bus": "b", "replayAcceptance": "random:4294967295"}]}})"));
    ASSERT_EQ(VTSIM_CanReset(), 0);
    VTTCanHandle h = VTCAN_INVALID_HANDLE;
    ASSERT_EQ(VTCAN_RegisterReplayChannel("Veltrac", "X", "1", "R", &h, false, 0), 0);
    std::vector<uint8_t> stream;
    for (int i = 0; i < 3; ++i) {
        alignas(8) uint8_t record[64] = {};
        uint32_t size = 0;
        ASSERT_EQ(VTCAN_ReplayInitHeader(reinterpret_cast<VTSCanReplayData*>(record), false, 1, &size), 0);
        stream.insert(stream.end(), record, record + size);
    }
    uint32_t bytes = static_cast<uint32_t>(stream.size());
    ASSERT_EQ(VTCAN_ReplayStreamData(h, &bytes, stream.data()), 0);
    // bytes:100 caps the data taken in one call at 100 bytes, whatever the three records add up
    // to.
    EXPECT_EQ(bytes, 100u);
}

TEST_F(SimTopology, SmallEthernetQueueCountsOverflow)
{
    UseSimTopology(WriteSimTopology("vtsim_small_queue.json", R"({"ethernet": {"interfaces": [
      {"id": "A", "interface": "VT6306", "segment": "s"},
      {"id": "B", "interface": "VT6306", "segment": "s", "receiveQueueFrames": 2}]}})"));
    ASSERT_EQ(VTSIM_EthReset(), 0);
    ASSERT_EQ(VTSIM_CanReset(), 0);
    // The CAN reset with this file finds no CAN section and so lists no CAN channels.
    EXPECT_TRUE(CanChannels().empty()) << "no CAN section, no CAN channels";
    auto open = [](const char* id) {
        VTTEthHandle h = VTETH_INVALID_HANDLE;
        EXPECT_EQ(VTETH_RegisterInterface("Veltrac", "VT6306", "", id, &h), 0);
        EXPECT_EQ(VTETH_InitInterface(h), 0);
        EXPECT_EQ(VTETH_ActivateInterface(h), 0);
        return h;
    };
    const VTTEthHandle a = open("A");
    const VTTEthHandle b = open("B");
    std::vector<RawFrame> five;
    for (uint8_t i = 0; i < 5; ++i) five.push_back(EthernetFrame(60, 0x0800, false, i));
    const auto frames = PackRawFrames(five);
    uint32_t sent = 0;
    ASSERT_EQ(VTETH_TransmitFrames(a, 5, frames.data(), &sent), 0);
    EXPECT_EQ(sent, 5u);
    VTSIMChannelStats stats{};
    ASSERT_EQ(VTSIM_EthGetInterfaceStats("B", &stats), 0);
    EXPECT_EQ(stats.rxQueued, 2u);
    EXPECT_EQ(stats.rxOverflow, 3u);
    int32_t code = 0;
    char text[VTBUSAPI_TEXT_BUFFER_SIZE];
    ASSERT_EQ(VTETH_GetLastAccessProviderSpecificError(b, &code, text), 0);
    EXPECT_EQ(code, VTETH_PROVIDER_ERROR_RX_QUEUE_OVERFLOW);
    EXPECT_STREQ(text, "Receive queue overflow: 3 frames lost");
    // The last frames were the lost ones: the reader learns it from the
    // frames still queued, once.
    uint32_t size = 0;
    // The interface buffer size is queried so one read can take every queued frame.
    ASSERT_EQ(VTETH_GetInterfaceBufferSize(b, &size), 0);
    std::vector<uint8_t> buffer(size);
    uint32_t count = 0;
    ASSERT_EQ(VTETH_ReadFrames(b, size, buffer.data(), &count), 0);
    const auto got = ordavix_test::UnpackRawFrames(buffer.data(), count);
    ASSERT_EQ(got.size(), 2u);
    // The overflow is flagged on the first queued frame only, and a frame sent afterwards carries
    // no flag, so the loss is reported once.
    EXPECT_EQ(got[0].header.ulFlags & VTETH_RX_FLAG_BUFFER_OVERFLOW, VTETH_RX_FLAG_BUFFER_OVERFLOW);
    EXPECT_EQ(got[1].header.ulFlags & VTETH_RX_FLAG_BUFFER_OVERFLOW, 0u);
    ASSERT_EQ(VTETH_TransmitFrames(a, 1, frames.data(), &sent), 0);
    ASSERT_EQ(VTETH_ReadFrames(b, size, buffer.data(), &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ordavix_test::UnpackRawFrames(buffer.data(), count)[0].header.ulFlags & VTETH_RX_FLAG_BUFFER_OVERFLOW,
              0u);
}

// Each case's file must make the CAN reset fail with a configuration error, leave an error text
// containing the expected part, and make channel listing fail too.
TEST_F(SimTopology, BrokenFilesAreReportedAndLeaveNoEquipment)
{
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    for (const Case c : {Case{"syntax", "{\"can\": [", "parse error"},
                         Case{"no_id", R"({"can": {"channels": [{"interface": "X", "bus": "b"}]}})",
                              "a CAN channel needs a non-empty \"id\""},
                         Case{"twice", R"({"can": {"channels": [{"id": "A", "interface": "X", "bus": "b"},
                                                  {"id": "A", "interface": "X", "bus": "b"}]}})",
                              "duplicate CAN channel id \"A\""},
                         Case{"mac", R"({"ethernet": {"interfaces": [{"id": "E", "interface": "X", "segment": "s",
                                                  "mac": "02:00"}]}})",
                              "invalid MAC address"},
                         Case{"acceptance", R"({"can": {"channels": [{"id": "A", "interface": "X", "bus": "b",
                                                  "replayAcceptance": "most"}]}})",
                              R"("replayAcceptance" is "whole", "bytes:N" or "random:SEED", not "most")"},
                         Case{"no_bytes", R"({"can": {"channels": [{"id": "A", "interface": "X", "bus": "b",
                                                  "replayAcceptance": "bytes:0"}]}})",
                              "needs a byte count above 0"},
                         Case{"no_seed", R"({"can": {"channels": [{"id": "A", "interface": "X", "bus": "b",
                                                  "replayAcceptance": "random:x"}]}})",
                              "needs a seed (at most 4294967295) after the colon"},
                         Case{"big_seed", R"({"can": {"channels": [{"id": "A", "interface": "X", "bus": "b",
                                                  "replayAcceptance": "random:4294967296"}]}})",
                              "needs a seed (at most 4294967295)"}}) {
        UseSimTopology(WriteSimTopology(std::string("vtsim_") + c.name + ".json", c.text));
        EXPECT_EQ(VTSIM_CanReset(), VTCAN_ERR_CONFIGURATION) << c.name;
        char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
        ASSERT_EQ(VTSIM_CanGetConfigError(text), 0);
        EXPECT_NE(std::string(text).find(c.expected), std::string::npos) << c.name << ": " << text;
        const auto attr = CanIp(kHost);
        uint32_t count = 0;
        EXPECT_EQ(VTCAN_GetAvailableChannelsCount(&count, 1, &attr), VTCAN_ERR_CONFIGURATION);
    }
    // A file that does not exist makes the Ethernet reset fail with a configuration error as well.
    UseSimTopology(::testing::TempDir() + "vtsim_no_such_file.json");
    EXPECT_EQ(VTSIM_EthReset(), VTETH_ERR_CONFIGURATION);
}

}  // namespace

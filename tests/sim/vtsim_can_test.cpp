/*
 * Tests the simulated CAN interface through its VTCAN_ calls and through the VTSIM_ controls that
 * reset it, force failures, inject frames, set vendor errors and report per-channel statistics.
 * Every test takes its channels from the CanSimTest fixture. Handles from Open can send and
 * receive at once, while those from Register must still pass VTCAN_InitChannel and then
 * VTCAN_ActivateChannel, in that order. CAN1, CAN2 and VirtualCAN1 share one bus and CAN3 sits on
 * another. A frame sent on one channel reaches the other active channels of its bus only if their
 * acceptance filter, FD capability and bit timing allow it. Two parameterised suites cover
 * acceptance filtering and the conversion between bit rate and bit timing.
 */
#include <algorithm>
#include <set>
#include <string>

#include "vtsim_test_support.h"

using namespace vtsim_test;

namespace {

using CanSim = CanSimTest;

TEST_F(CanSim, DefaultTopologyListsChannelsOfTheHost)
{
    // Five channels are listed for the host; exactly one is virtual and exactly one, CAN3, has the
    // high-speed replay capability.
    const auto channels = CanChannels();
    ASSERT_EQ(channels.size(), 5u);
    std::set<std::string> ids;
    int virtualCount = 0;
    int highSpeedCount = 0;
    for (const auto& c : channels) {
        ids.insert(c.szChannelIdentifier);
        EXPECT_STREQ(c.szVendorName, "Veltrac");
        if (std::string(c.szInterfaceName) == "Virtual") ++virtualCount;
        if (c.ulChannelCapabilities & VTCAN_CHANNEL_CAPABILITY_HIGH_SPEED_REPLAY) {
            ++highSpeedCount;
            EXPECT_STREQ(c.szChannelIdentifier, "CAN3");
        }
    }
    EXPECT_EQ(ids, (std::set<std::string>{"CAN1", "CAN2", "CAN3", "CAN4", "VirtualCAN1"}));
    EXPECT_EQ(virtualCount, 1);
    EXPECT_EQ(highSpeedCount, 1);
}

TEST_F(CanSim, EnumerationFiltersByAddressAndChecksItsArguments)
{
    // An address other than the host's matches none of its channels.
    EXPECT_TRUE(CanChannels("10.1.2.3").empty());

    uint32_t count = 99;
    const auto bad = CanIp("not-an-address");
    // An address that does not parse is an invalid parameter, and so is an unknown attribute type.
    EXPECT_EQ(VTCAN_GetAvailableChannelsCount(&count, 1, &bad), VTCAN_ERR_INVALID_PARAMETER);
    VTSCanChannelsSearchAttribute wrongType = CanIp(kHost);
    wrongType.tSearchAttributeType = static_cast<VTECanChannelsSearchAttributeType>(7);
    EXPECT_EQ(VTCAN_GetAvailableChannelsCount(&count, 1, &wrongType), VTCAN_ERR_INVALID_PARAMETER);

    const auto attr = CanIp(kHost);
    VTSCanChannelInfo two[2];
    // Room for two of the five channels: the call fails with BUFFER_TOO_SMALL and leaves count at
    // 2, yet it fills the two slots it has, starting with CAN1.
    count = 2;
    EXPECT_EQ(VTCAN_GetAvailableChannels(&count, two, 1, &attr), VTCAN_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(two[0].szChannelIdentifier, "CAN1");
}

// A channel may be registered more than once (a capture and an inject
// component on one channel), one replay at a time. Each registration has a
// receive queue of its own; what one sends, the others of its channel
// receive as any node of the bus does.
TEST_F(CanSim, AChannelMayBeRegisteredMoreThanOnceEachWithItsOwnQueue)
{
    const VTSCanChannelInfo c = Info("CAN1");
    const VTTCanHandle first = Open("CAN1");
    const VTTCanHandle second = Open("CAN1");
    EXPECT_NE(first, second);
    const VTTCanHandle peer = Open("CAN2");
    // Registering CAN1 twice does not list it twice.
    EXPECT_EQ(CanChannels().size(), 5u) << "listed once";

    const VTSCanMessage fromPeer = CanMessage(0x10).Bytes({1});
    ASSERT_EQ(VTCAN_TransmitMessages(peer, 1, &fromPeer), 0);
    // A frame from another node on the bus reaches both registrations of CAN1.
    EXPECT_EQ(ReadIds(first), std::vector<uint32_t>{0x10});
    EXPECT_EQ(ReadIds(second), std::vector<uint32_t>{0x10});

    const VTSCanMessage fromFirst = CanMessage(0x20).Bytes({2});
    ASSERT_EQ(VTCAN_TransmitMessages(first, 1, &fromFirst), 0);
    EXPECT_EQ(ReadIds(peer), std::vector<uint32_t>{0x20});
    EXPECT_EQ(ReadIds(second), std::vector<uint32_t>{0x20}) << "the channel's other registration receives it";
    EXPECT_TRUE(ReadIds(first).empty()) << "a registration does not receive its own frames";
    // txFrames counts the channel's frames sent, here the one from `first`.
    EXPECT_EQ(Stats("CAN1").txFrames, 1u);

    // One replay registration at a time.
    VTTCanHandle replay = VTCAN_INVALID_HANDLE;
    VTTCanHandle another = VTCAN_INVALID_HANDLE;
    // A replay registration sits beside the two plain ones; only a second replay registration on
    // the channel is refused.
    ASSERT_EQ(VTCAN_RegisterReplayChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber,
                                          c.szChannelIdentifier, &replay, false, 0),
              0);
    EXPECT_EQ(VTCAN_RegisterReplayChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber,
                                          c.szChannelIdentifier, &another, false, 0),
              VTCAN_ERR_CHANNEL_ALREADY_REGISTERED);

    bool accessible = false;
    // After one registration is dropped its handle is invalid, while the other registration stays
    // accessible and keeps receiving.
    ASSERT_EQ(VTCAN_UnregisterChannel(second), 0);
    EXPECT_EQ(VTCAN_IsChannelAccessible(second, &accessible), VTCAN_ERR_INVALID_HANDLE);
    EXPECT_EQ(VTCAN_IsChannelAccessible(first, &accessible), 0);
    EXPECT_TRUE(accessible);
    ASSERT_EQ(VTCAN_TransmitMessages(peer, 1, &fromPeer), 0);
    EXPECT_EQ(ReadIds(first), std::vector<uint32_t>{0x10});
    ASSERT_EQ(VTCAN_UnregisterChannel(replay), 0);
    ASSERT_EQ(VTCAN_UnregisterChannel(first), 0);
    // registered reaches 0 only once the replay registration and both plain ones are gone.
    EXPECT_EQ(Stats("CAN1").registered, 0u);
}

TEST_F(CanSim, RegistrationRefusesUnknownChannelsAndMissingCapability)
{
    const VTSCanChannelInfo c = Info("CAN1");
    VTTCanHandle h = VTCAN_INVALID_HANDLE;
    // Both vendor and channel identifier must match a listed channel.
    EXPECT_EQ(VTCAN_RegisterChannel("Other", c.szInterfaceName, c.szInterfaceSerialNumber, "CAN1", &h),
              VTCAN_ERR_CHANNEL_NOT_FOUND);
    EXPECT_EQ(VTCAN_RegisterChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber, "CAN9", &h),
              VTCAN_ERR_CHANNEL_NOT_FOUND);
    // Asking for the high-speed replay variant (true) on CAN1, which lacks the capability, is not
    // supported; CAN3 has the capability and is accepted.
    EXPECT_EQ(
        VTCAN_RegisterReplayChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber, "CAN1", &h, true, 0),
        VTCAN_ERR_NOT_SUPPORTED);
    const VTSCanChannelInfo hs = Info("CAN3");
    EXPECT_EQ(VTCAN_RegisterReplayChannel(hs.szVendorName, hs.szInterfaceName, hs.szInterfaceSerialNumber, "CAN3", &h,
                                          true, 0),
              0);
}

TEST_F(CanSim, TransmittedFramesReachTheOtherActiveChannelsOfTheBusWithTimestamps)
{
    const VTTCanHandle tx = Open("CAN1");
    const VTTCanHandle sameBus = Open("CAN2");
    const VTTCanHandle virtualSameBus = Open("VirtualCAN1");
    const VTTCanHandle otherBus = Open("CAN3");
    // CAN4 is registered and initialised but never activated, so it must receive nothing.
    const VTTCanHandle inactive = Register("CAN4");
    bool access = false;
    ASSERT_EQ(VTCAN_InitChannel(inactive, VTCAN_IDENTIFIER_TYPE_STD_XTD, 16, false, &access), 0);

    const VTSCanMessage sent[3] = {CanMessage(0x123, 8), CanMessage(0x1ABCDEF, 4).Extended(), CanMessage(0x7FF, 0)};
    // Bounds for the receive stamps, taken from a receiving channel's clock around the transmit.
    const uint64_t before = Now(sameBus);
    ASSERT_EQ(VTCAN_TransmitMessages(tx, 3, sent), 0);
    const uint64_t after = Now(sameBus);

    // Both receivers on the first bus, the virtual one included, get all three frames in order
    // with their identifiers, types, DLCs and data.
    for (VTTCanHandle rx : {sameBus, virtualSameBus}) {
        const auto got = Read(rx);
        ASSERT_EQ(got.size(), 3u);
        uint64_t previous = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].ulCanIdentifier, sent[i].ulCanIdentifier);
            EXPECT_EQ(got[i].tCanIdentifierType, sent[i].tCanIdentifierType);
            EXPECT_EQ(got[i].usDLC, sent[i].usDLC);
            EXPECT_EQ(0, std::memcmp(got[i].ucData, sent[i].ucData, 8));
            EXPECT_GE(got[i].ui64Timestamp, before);
            // Each stamp lies between the clock before and three units past the clock after, and
            // stamps rise strictly from frame to frame.
            EXPECT_LE(got[i].ui64Timestamp, after + 3);
            EXPECT_GT(got[i].ui64Timestamp, previous);
            previous = got[i].ui64Timestamp;
        }
    }
    // CAN3 is on another bus, CAN4 is inactive, and the sender does not receive its own frames.
    EXPECT_TRUE(Read(otherBus).empty());
    EXPECT_TRUE(Read(inactive).empty());
    EXPECT_TRUE(Read(tx).empty()) << "a controller does not receive its own frames";

    VTSCanMessage log[8];
    uint32_t count = 8;
    // The simulator's log of CAN1's transmissions holds the three frames in order; a count of 8
    // going in comes back as 3.
    ASSERT_EQ(VTSIM_CanReadTransmitted("CAN1", &count, log), 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(log[1].ulCanIdentifier, 0x1ABCDEFu);
    EXPECT_GE(log[0].ui64Timestamp, before);
}

TEST_F(CanSim, TransmitChecksChannelStateAndMessages)
{
    const VTTCanHandle h = Register("CAN1");
    const VTSCanMessage m = CanMessage(0x100, 8);
    // Transmit needs InitChannel and then ActivateChannel; each missing step has its own error.
    EXPECT_EQ(VTCAN_TransmitMessages(h, 1, &m), VTCAN_ERR_CHANNEL_NOT_INITIALIZED);
    bool access = false;
    ASSERT_EQ(VTCAN_InitChannel(h, VTCAN_IDENTIFIER_TYPE_STD_XTD, 64, false, &access), 0);
    EXPECT_EQ(VTCAN_TransmitMessages(h, 1, &m), VTCAN_ERR_CHANNEL_NOT_ACTIVATED);
    ASSERT_EQ(VTCAN_ActivateChannel(h), 0);
    // Initialising an active channel is refused.
    EXPECT_EQ(VTCAN_InitChannel(h, VTCAN_IDENTIFIER_TYPE_STD_XTD, 64, false, &access), VTCAN_ERR_CHANNEL_ACTIVE);
    // Sending zero messages with a null array succeeds.
    EXPECT_EQ(VTCAN_TransmitMessages(h, 0, nullptr), 0);

    // 0x800 is past the 11-bit standard maximum 0x7FF, and 0x20000000 past the 29-bit extended
    // maximum 0x1FFFFFFF. DLC 16 does not fit the 4-bit DLC. The FD frame is refused on this
    // channel, while the FD test below sends the same frame from a channel opened for FD.
    const VTSCanMessage invalid[] = {CanMessage(0x800, 8), CanMessage(0x20000000, 8).Extended(),
                                     CanMessage(0x100, 15).Flags(VTCAN_MSG_FLAG_FD), CanMessage(0x100, 16)};
    for (const auto& bad : invalid) EXPECT_EQ(VTCAN_TransmitMessages(h, 1, &bad), VTCAN_ERR_INVALID_MESSAGE);
    // Refused frames are not counted as sent.
    EXPECT_EQ(Stats("CAN1").txFrames, 0u);
}

TEST_F(CanSim, FdFramesCarryTheirFlagsAndReachOnlyFdControllers)
{
    const VTTCanHandle tx = Open("CAN1", true);
    const VTTCanHandle fdRx = Open("CAN2", true);
    const VTTCanHandle classicRx = Open("VirtualCAN1", false);
    // In CAN FD, DLC 15 means 64 data bytes, all of which are compared below.
    const VTSCanMessage m = CanMessage(0x321, 15).Flags(VTCAN_MSG_FLAG_FD | VTCAN_MSG_FLAG_BRS);
    ASSERT_EQ(VTCAN_TransmitMessages(tx, 1, &m), 0);
    const auto got = Read(fdRx);
    ASSERT_EQ(got.size(), 1u);
    // The sender's FD and BRS flags arrive as their receive-side counterparts.
    EXPECT_EQ(got[0].ulFlags, VTCAN_MSG_FLAG_RX_FD | VTCAN_MSG_FLAG_RX_BRS);
    EXPECT_EQ(got[0].usDLC, 15);
    EXPECT_EQ(0, std::memcmp(got[0].ucData, m.ucData, 64));
    EXPECT_TRUE(Read(classicRx).empty());
    // The classic controller drops the FD frame and counts it as filtered.
    EXPECT_EQ(Stats("VirtualCAN1").rxFiltered, 1u);
}

TEST_F(CanSim, FullReceiveQueueCountsOverflowAndReportsVendorError128)
{
    const VTTCanHandle tx = Open("CAN1");
    // CAN2's receive queue holds 4 frames.
    const VTTCanHandle rx = Open("CAN2", false, 4);
    std::vector<VTSCanMessage> burst;
    for (uint32_t i = 0; i < 10; ++i) burst.push_back(CanMessage(i, 1));
    ASSERT_EQ(VTCAN_TransmitMessages(tx, 10, burst.data()), 0);
    // With 10 frames sent into a queue of 4, the first four are kept and the other six are counted
    // as lost.
    EXPECT_EQ(Stats("CAN2").rxOverflow, 6u);
    EXPECT_EQ(Stats("CAN2").rxQueued, 4u);

    VTSCanMessage out[16];
    uint32_t count = 16;
    // The read that meets the overflow returns the four queued frames together with
    // SPECIFIC_ERROR; the vendor error then tells how many were lost.
    EXPECT_EQ(VTCAN_ReadReceiveQueue(rx, &count, out), VTBUSAPI_STATUS_SPECIFIC_ERROR);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(out[0].ulCanIdentifier, 0u);
    EXPECT_EQ(out[3].ulCanIdentifier, 3u);
    int32_t code = 0;
    char text[VTBUSAPI_TEXT_BUFFER_SIZE];
    ASSERT_EQ(VTCAN_GetLastVendorSpecificError(rx, &code, text), 0);
    EXPECT_EQ(code, VTCAN_VENDOR_ERROR_RX_QUEUE_OVERFLOW);
    EXPECT_STREQ(text, "Receive queue overflow: 6 messages lost");

    count = 16;
    EXPECT_EQ(VTCAN_ReadReceiveQueue(rx, &count, out), 0) << "an overflow is reported once";
    EXPECT_EQ(count, 0u);
}

// A frame passes when the bits its mask selects equal the code's bits there; a mask of 0 accepts
// any id.
struct FilterCase {
    const char* name;
    VTECanIdentifierType mode;
    uint32_t stdCode, stdMask, extCode, extMask;
    uint32_t id;
    bool extended;
    bool accepted;
};

class CanSimFilter : public CanSimTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(CanSimFilter, ControllerAppliesCodeAndMask)
{
    const FilterCase& c = GetParam();
    const VTTCanHandle tx = Open("CAN1");
    const VTTCanHandle rx = Register("CAN2");
    bool access = false;
    ASSERT_EQ(VTCAN_InitChannel(rx, c.mode, 64, false, &access), 0);
    ASSERT_EQ(VTCAN_SetAcceptance(rx, c.stdCode, c.stdMask, c.extCode, c.extMask), 0);
    ASSERT_EQ(VTCAN_ActivateChannel(rx), 0);
    const VTSCanMessage m = CanMessage(c.id, 2).Extended(c.extended);
    ASSERT_EQ(VTCAN_TransmitMessages(tx, 1, &m), 0);
    EXPECT_EQ(Read(rx).size(), c.accepted ? 1u : 0u);
}

// StdMatch: 0x12F & 0x7F0 = 0x120 equals the code. StdMiss: 0x130 & 0x7F0 = 0x130 does not.
// Extended ids use the extended code and mask: 0x1000ABC & 0x1F000000 = 0x1000000 passes, while
// 0x2000ABC gives 0x2000000 and fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanSimFilter,
    ::testing::Values(FilterCase{"AllOpen", VTCAN_IDENTIFIER_TYPE_STD_XTD, 0, 0, 0, 0, 0x555, false, true},
                      FilterCase{"StdMatch", VTCAN_IDENTIFIER_TYPE_STD_XTD, 0x120, 0x7F0, 0, 0, 0x12F, false, true},
                      FilterCase{"StdMiss", VTCAN_IDENTIFIER_TYPE_STD_XTD, 0x120, 0x7F0, 0, 0, 0x130, false, false},
                      FilterCase{"ExtUsesItsOwnFilter", VTCAN_IDENTIFIER_TYPE_STD_XTD, 0x120, 0x7FF, 0x1000000,
                                 0x1F000000, 0x1000ABC, true, true},
                      FilterCase{"ExtMiss", VTCAN_IDENTIFIER_TYPE_STD_XTD, 0, 0, 0x1000000, 0x1F000000, 0x2000ABC, true,
                                 false},
                      FilterCase{"StdOnlyModeDropsExt", VTCAN_IDENTIFIER_TYPE_STD, 0, 0, 0, 0, 0x100, true, false},
                      FilterCase{"XtdOnlyModeDropsStd", VTCAN_IDENTIFIER_TYPE_XTD, 0, 0, 0, 0, 0x100, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// baudrate = clock / (brp × (1 + tseg1 + tseg2)), with one quantum for the sync segment; for
// example 8 MHz / (1 × 16) = 500 kbit/s and 80 MHz / (1 × 160) = 500 kbit/s.
struct BitTimingCase {
    uint32_t clock;
    uint32_t baudrate;
    uint32_t brp, tseg1, tseg2;
};

class CanSimBitTiming : public CanSimTest, public ::testing::WithParamInterface<BitTimingCase> {};

TEST_P(CanSimBitTiming, ConvertsBothWays)
{
    const BitTimingCase& c = GetParam();
    VTSCanBitTimingParameters t{};
    ASSERT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(c.clock, c.baudrate, &t), 0);
    EXPECT_EQ(t.ulBRP, c.brp);
    EXPECT_EQ(t.ulTSEG1, c.tseg1);
    EXPECT_EQ(t.ulTSEG2, c.tseg2);
    // SJW must lie between 1 and TSEG2.
    EXPECT_GE(t.ulSJW, 1u);
    EXPECT_LE(t.ulSJW, t.ulTSEG2);
    uint32_t back = 0;
    ASSERT_EQ(VTCAN_ConvertBitTimingParametersToBaudrate(c.clock, &t, &back), 0);
    // Converting back must give exactly the requested rate.
    EXPECT_EQ(back, c.baudrate);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, CanSimBitTiming,
    ::testing::Values(BitTimingCase{8000000, 500000, 1, 13, 2}, BitTimingCase{8000000, 1000000, 1, 5, 2},
                      BitTimingCase{8000000, 125000, 1, 55, 8}, BitTimingCase{80000000, 500000, 1, 139, 20},
                      BitTimingCase{80000000, 2000000, 1, 31, 8}, BitTimingCase{80000000, 5000000, 1, 12, 3}),
    [](const auto& info) { return std::to_string(info.param.clock) + "Hz_" + std::to_string(info.param.baudrate); });

TEST_F(CanSim, ImpossibleBitRatesAndTimingsAreRefusedWithText)
{
    VTSCanBitTimingParameters t{};
    // At 8 MHz, 2 Mbit/s leaves only 4 quanta per bit with BRP 1 and is refused.
    EXPECT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(8000000, 2000000, &t), VTCAN_ERR_BAUDRATE_NOT_POSSIBLE);
    EXPECT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(8000000, 0, &t), VTCAN_ERR_BAUDRATE_NOT_POSSIBLE);
    EXPECT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(0, 500000, &t), VTCAN_ERR_BAUDRATE_NOT_POSSIBLE);
    // 8000000 is not a whole multiple of 7 or of 900000, so neither rate can be reached exactly.
    EXPECT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(8000000, 7, &t), VTCAN_ERR_BAUDRATE_NOT_POSSIBLE);
    EXPECT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(8000000, 900000, &t), VTCAN_ERR_BAUDRATE_NOT_POSSIBLE);

    uint32_t rate = 0;
    const VTSCanBitTimingParameters zeroBrp{1, 0, 0, 13, 2};
    const VTSCanBitTimingParameters sjwAboveTseg2{3, 1, 0, 13, 2};
    const VTSCanBitTimingParameters tooFewQuanta{1, 1, 0, 3, 2};
    // Each set breaks one timing rule, and every one of them gives INVALID_BIT_TIMING.
    for (const auto& bad : {zeroBrp, sjwAboveTseg2, tooFewQuanta})
        EXPECT_EQ(VTCAN_ConvertBitTimingParametersToBaudrate(8000000, &bad, &rate), VTCAN_ERR_INVALID_BIT_TIMING);

    char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
    ASSERT_EQ(VTCAN_GetErrorText(VTCAN_ERR_BAUDRATE_NOT_POSSIBLE, text), 0);
    EXPECT_STREQ(text, "Bit rate cannot be reached with the given controller clock");
    // An unknown code still succeeds, with a text that names the number.
    ASSERT_EQ(VTCAN_GetErrorText(12345, text), 0);
    EXPECT_STREQ(text, "Unknown error code 12345");
}

TEST_F(CanSim, ChannelKeepsTheBitTimingItIsGiven)
{
    const VTTCanHandle h = Open("CAN1");
    uint32_t clock = 0;
    VTSCanBitTimingParameters nominal{};
    VTSCanBitTimingParameters data{};
    bool fd = true;
    ASSERT_EQ(VTCAN_GetBaudrate(h, &clock, &nominal, &fd, &data), 0);
    // CAN1 starts classic, at 8 MHz and 500 kbit/s.
    EXPECT_EQ(clock, 8000000u);
    EXPECT_FALSE(fd);
    uint32_t rate = 0;
    ASSERT_EQ(VTCAN_ConvertBitTimingParametersToBaudrate(clock, &nominal, &rate), 0);
    EXPECT_EQ(rate, 500000u);

    VTSCanBitTimingParameters t250{};
    ASSERT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(8000000, 250000, &t250), 0);
    const VTSCanBitTimingParameters none{};
    // A classic channel accepts an all-zero data timing.
    ASSERT_EQ(VTCAN_SetBaudrate(h, 8000000, &t250, &none), 0);
    ASSERT_EQ(VTCAN_GetBaudrate(h, &clock, &nominal, &fd, &data), 0);
    ASSERT_EQ(VTCAN_ConvertBitTimingParametersToBaudrate(clock, &nominal, &rate), 0);
    EXPECT_EQ(rate, 250000u);
    const VTSCanBitTimingParameters bad{1, 0, 0, 13, 2};
    // Invalid timing is refused by SetBaudrate just as by the conversion.
    EXPECT_EQ(VTCAN_SetBaudrate(h, 8000000, &bad, &none), VTCAN_ERR_INVALID_BIT_TIMING);

    const VTTCanHandle fdChannel = Open("CAN2", true);
    ASSERT_EQ(VTCAN_GetBaudrate(fdChannel, &clock, &nominal, &fd, &data), 0);
    // An FD channel starts at 80 MHz with a 2 Mbit/s data phase.
    EXPECT_EQ(clock, 80000000u);
    EXPECT_TRUE(fd);
    ASSERT_EQ(VTCAN_ConvertBitTimingParametersToBaudrate(clock, &data, &rate), 0);
    EXPECT_EQ(rate, 2000000u);
    EXPECT_EQ(VTCAN_SetBaudrate(fdChannel, 80000000, &nominal, &none), VTCAN_ERR_INVALID_BIT_TIMING)
        << "an FD channel needs a data-phase timing";

    const VTTCanHandle virt = Open("VirtualCAN1");
    // The virtual channel has no bit timing to read or set.
    EXPECT_EQ(VTCAN_GetBaudrate(virt, &clock, &nominal, &fd, &data), VTCAN_ERR_NOT_SUPPORTED);
    EXPECT_EQ(VTCAN_SetBaudrate(virt, 8000000, &t250, &none), VTCAN_ERR_NOT_SUPPORTED);
}

// CAN FD timing a controller cannot run is refused with a vendor-specific
// error that says why; the timing in force stays.
TEST_F(CanSim, FdTimingAControllerCannotRunIsRefused)
{
    // Builds a timing for a rate at 80 MHz and records a failed conversion against that rate.
    auto timing = [](std::uint32_t rate) {
        VTSCanBitTimingParameters t{};
        EXPECT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(80000000, rate, &t), 0) << rate;
        return t;
    };
    // The same bit length, sampled at a third of the bit.
    VTSCanBitTimingParameters earlySample = timing(500000);
    // At 80 MHz and 500 kbit/s the timing has 1 + 139 + 20 = 160 quanta. TSEG1 becomes 160/3 − 1 =
    // 52 and TSEG2 becomes 160 − 1 − 52 = 107, so the bit stays 160 quanta long and is sampled
    // after 53 of them.
    const std::uint32_t quanta = 1 + earlySample.ulTSEG1 + earlySample.ulTSEG2;
    earlySample.ulTSEG1 = quanta / 3 - 1;
    earlySample.ulTSEG2 = quanta - 1 - earlySample.ulTSEG1;
    struct Case {
        const char* name;
        VTSCanBitTimingParameters nominal, data;
        const char* why;  // empty: accepted
    };
    // Equal rates and a faster data phase are accepted; an arbitration phase at 2 Mbit/s, a slower
    // data phase and the early sample point are refused.
    const Case cases[] = {
        {"500k / 2M", timing(500000), timing(2000000), ""},
        {"1M / 1M", timing(1000000), timing(1000000), ""},
        {"1M / 8M", timing(1000000), timing(8000000), ""},
        {"arbitration at 2M", timing(2000000), timing(4000000), "arbitration phase at 2000000 bit/s"},
        {"data slower", timing(1000000), timing(500000), "data phase at 500000 bit/s is slower"},
        {"early sample point", earlySample, timing(2000000), "arbitration phase sample point"},
    };
    const VTTCanHandle h = Open("CAN2", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VTTCanError status = VTCAN_SetBaudrate(h, 80000000, &c.nominal, &c.data);
        // An empty `why` marks a pair that must be accepted.
        if (*c.why == 0) {
            EXPECT_EQ(status, 0);
            continue;
        }
        // A refusal comes as SPECIFIC_ERROR, and its reason is read from the channel's vendor
        // error.
        ASSERT_EQ(status, VTBUSAPI_STATUS_SPECIFIC_ERROR);
        std::int32_t code = 0;
        char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
        ASSERT_EQ(VTCAN_GetLastVendorSpecificError(h, &code, text), 0);
        EXPECT_NE(std::string(text).find(c.why), std::string::npos) << text;
    }
}

// Nodes at different bit rates cannot read each other: the receiver reads
// an error frame instead of the frame, and so does the sender. The data
// rate counts only for FD frames that switch to it.
TEST_F(CanSim, NodesAtDifferentBitRatesReadErrorFrames)
{
    struct Case {
        const char* name;
        bool fd;
        std::uint32_t senderRate, senderData, receiverRate, receiverData;
        std::uint32_t flags;
        bool garbled;
    };
    // Only a mismatch in the phase a frame actually uses garbles it: the arbitration rate always
    // counts, and the data rate counts only when BRS is set.
    const Case cases[] = {
        {"same rate", false, 500000, 0, 500000, 0, 0, false},
        {"other rate", false, 500000, 0, 250000, 0, 0, true},
        {"FD, same rates", true, 500000, 2000000, 500000, 2000000, VTCAN_MSG_FLAG_FD | VTCAN_MSG_FLAG_BRS, false},
        {"FD, other data rate", true, 500000, 2000000, 500000, 4000000, VTCAN_MSG_FLAG_FD | VTCAN_MSG_FLAG_BRS, true},
        {"FD without switch, other data rate", true, 500000, 2000000, 500000, 4000000, VTCAN_MSG_FLAG_FD, false},
        {"classic frame, other data rate", true, 500000, 2000000, 500000, 4000000, 0, false},
        {"FD, other arbitration rate", true, 1000000, 2000000, 500000, 2000000, VTCAN_MSG_FLAG_FD, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset simulator, so both channels are registered again with its
        // rates.
        ASSERT_EQ(VTSIM_CanReset(), 0);
        // FD cases use 80 MHz and classic ones 8 MHz, the clocks the channels report by default.
        const std::uint32_t clock = c.fd ? 80000000 : 8000000;
        auto open = [&](const char* id, std::uint32_t rate, std::uint32_t data) {
            const VTTCanHandle h = Open(id, c.fd);
            // dataTiming stays all zero for classic channels.
            VTSCanBitTimingParameters nominal{}, dataTiming{};
            EXPECT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(clock, rate, &nominal), 0);
            if (c.fd) {
                EXPECT_EQ(VTCAN_ConvertBaudrateToBitTimingParameters(clock, data, &dataTiming), 0);
            }
            EXPECT_EQ(VTCAN_SetBaudrate(h, clock, &nominal, &dataTiming), 0);
            return h;
        };
        const VTTCanHandle sender = open("CAN1", c.senderRate, c.senderData);
        const VTTCanHandle receiver = open("CAN2", c.receiverRate, c.receiverData);
        const VTSCanMessage m = CanMessage(0x123, 8).Flags(c.flags);
        ASSERT_EQ(VTCAN_TransmitMessages(sender, 1, &m), 0);
        // Both sides are read: on a mismatch each holds one error frame, otherwise only the
        // receiver holds the data frame.
        const std::vector<VTSCanMessage> got = Read(receiver);
        const std::vector<VTSCanMessage> own = Read(sender);
        ASSERT_EQ(got.size(), 1u);
        if (c.garbled) {
            EXPECT_EQ(got[0].tMessageType, VTCAN_MESSAGE_TYPE_ERROR);
            ASSERT_EQ(own.size(), 1u) << "the sender sees the error too";
            EXPECT_EQ(own[0].tMessageType, VTCAN_MESSAGE_TYPE_ERROR);
        } else {
            EXPECT_EQ(got[0].tMessageType, VTCAN_MESSAGE_TYPE_DATA);
            EXPECT_EQ(got[0].ulCanIdentifier, 0x123u);
            EXPECT_TRUE(own.empty());
        }
    }
}

TEST_F(CanSim, HardwareClockFollowsTheMonotonicClockAtTheChannelResolution)
{
    const VTTCanHandle h = Register("CAN1");
    uint64_t resolution = 0;
    ASSERT_EQ(VTCAN_GetHardwareTimeResolution(h, &resolution), 0);
    // The clock counts 10^9 per second, matching the nanoseconds computed from CLOCK_MONOTONIC
    // below.
    EXPECT_EQ(resolution, 1000000000u);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t mono = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    const uint64_t hw = Now(h);
    // mono is read first, so the hardware time must be no earlier than it and less than a second
    // later.
    EXPECT_GE(hw, mono);
    EXPECT_LT(hw - mono, 1000000000u);
}

TEST_F(CanSim, ForcedFailuresHitTheNamedEntryPoint)
{
    const VTTCanHandle h = Register("CAN1");
    bool access = false;
    ASSERT_EQ(VTCAN_InitChannel(h, VTCAN_IDENTIFIER_TYPE_STD_XTD, 64, false, &access), 0);

    // Last argument 1 makes the failure hit one call; 0, below, keeps it until the failures are
    // cleared.
    ASSERT_EQ(VTSIM_CanForceFailure("VTCAN_ActivateChannel", VTCAN_ERR_GENERAL, 1), 0);
    EXPECT_EQ(VTCAN_ActivateChannel(h), VTCAN_ERR_GENERAL);
    EXPECT_EQ(VTCAN_ActivateChannel(h), 0) << "forced once";
    // The second, successful activation leaves the channel active.
    EXPECT_EQ(Stats("CAN1").active, 1u);

    ASSERT_EQ(VTSIM_CanForceFailure("VTCAN_GetHardwareTime", 42, 0), 0);
    uint64_t t = 0;
    EXPECT_EQ(VTCAN_GetHardwareTime(h, &t), 42);
    EXPECT_EQ(VTCAN_GetHardwareTime(h, &t), 42);
    ASSERT_EQ(VTSIM_CanClearForcedFailures(), 0);
    EXPECT_EQ(VTCAN_GetHardwareTime(h, &t), 0);

    ASSERT_EQ(VTSIM_CanForceFailure("VTCAN_GetAvailableChannelsCount", 3, 1), 0);
    uint32_t count = 0;
    const auto attr = CanIp(kHost);
    // Any status can be forced, even one that is not among the VTCAN error codes.
    EXPECT_EQ(VTCAN_GetAvailableChannelsCount(&count, 1, &attr), 3);

    // An entry-point name that matches no call is refused.
    EXPECT_EQ(VTSIM_CanForceFailure("VTCAN_NoSuchCall", 1, 1), VTCAN_ERR_INVALID_PARAMETER);
}

TEST_F(CanSim, VendorError128ComesWithAForcedSpecificStatus)
{
    const VTTCanHandle h = Open("CAN1");
    // The vendor error is set on the channel and the specific status is forced for one read.
    ASSERT_EQ(VTSIM_CanSetVendorError("CAN1", 128, "Receive queue overrun"), 0);
    ASSERT_EQ(VTSIM_CanForceFailure("VTCAN_ReadReceiveQueue", VTBUSAPI_STATUS_SPECIFIC_ERROR, 1), 0);
    VTSCanMessage out[4];
    uint32_t count = 4;
    EXPECT_EQ(VTCAN_ReadReceiveQueue(h, &count, out), VTBUSAPI_STATUS_SPECIFIC_ERROR);
    EXPECT_EQ(count, 0u) << "a failed read reads nothing";
    int32_t code = 0;
    char text[VTBUSAPI_TEXT_BUFFER_SIZE];
    ASSERT_EQ(VTCAN_GetLastVendorSpecificError(h, &code, text), 0);
    EXPECT_EQ(code, 128);
    EXPECT_STREQ(text, "Receive queue overrun");
}

TEST_F(CanSim, InjectedFramesPassTheFilterAndAreStamped)
{
    const VTTCanHandle rx = Register("CAN2");
    bool access = false;
    ASSERT_EQ(VTCAN_InitChannel(rx, VTCAN_IDENTIFIER_TYPE_STD_XTD, 64, false, &access), 0);
    // Injection needs an active channel; acceptance code 0x10 with mask 0x7FF then lets only 0x10
    // of the two frames in.
    const VTSCanMessage in[2] = {CanMessage(0x10, 8), CanMessage(0x20, 8)};
    EXPECT_EQ(VTSIM_CanInjectReceived("CAN2", 2, in), VTCAN_ERR_CHANNEL_NOT_ACTIVATED);
    ASSERT_EQ(VTCAN_SetAcceptance(rx, 0x10, 0x7FF, 0, 0), 0);
    ASSERT_EQ(VTCAN_ActivateChannel(rx), 0);
    const uint64_t before = Now(rx);
    ASSERT_EQ(VTSIM_CanInjectReceived("CAN2", 2, in), 0);
    const auto got = Read(rx);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ulCanIdentifier, 0x10u);
    EXPECT_GE(got[0].ui64Timestamp, before);
    // An unknown channel name is refused.
    EXPECT_EQ(VTSIM_CanInjectReceived("NoSuchChannel", 2, in), VTCAN_ERR_CHANNEL_NOT_FOUND);
}

TEST_F(CanSim, ReplayInitHeaderWritesTheRecordHead)
{
    struct Case {
        bool endOfStream;
        uint16_t dlc;
        uint32_t size;
    };
    for (const Case c :
         {Case{false, 0, 64}, Case{false, 8, 64}, Case{false, 9, 72}, Case{false, 15, 120}, Case{true, 0, 64}}) {
        alignas(8) uint8_t buffer[128];
        // Filling with 0xAA shows which bytes the call leaves untouched.
        std::memset(buffer, 0xAA, sizeof buffer);
        uint32_t size = 0;
        ASSERT_EQ(VTCAN_ReplayInitHeader(reinterpret_cast<VTSCanReplayData*>(buffer), c.endOfStream, c.dlc, &size), 0);
        EXPECT_EQ(size, c.size);
        VTSCanReplayData r;
        std::memcpy(&r, buffer, sizeof r);
        // reserved2 holds the record size less 8.
        EXPECT_EQ(r.tHeader.reserved2, c.size - 8);
        // An end-of-stream record carries its own kind value instead of the frame kind.
        EXPECT_EQ(r.tHeader.reserved3, c.endOfStream ? 0xF000u : VTBUSAPI_REPLAY_RECORD_KIND_FRAME);
        EXPECT_EQ(r.tMsgHeader.usDLC, c.dlc);
        EXPECT_EQ(buffer[64], 0xAA) << "nothing is written past the 64-byte head";
    }
    uint32_t size = 0;
    VTSCanReplayData r;
    // DLC 16 is out of range.
    EXPECT_EQ(VTCAN_ReplayInitHeader(&r, false, 16, &size), VTCAN_ERR_INVALID_PARAMETER);
}

TEST_F(CanSim, ReplayCallsNeedAReplayChannel)
{
    const VTTCanHandle h = Open("CAN1");
    VTSCanReplayStatusInfo info{};
    // A channel from a plain registration refuses every replay call.
    EXPECT_EQ(VTCAN_GetReplayStateInfo(h, &info), VTCAN_ERR_NOT_A_REPLAY_CHANNEL);
    uint32_t bytes = 0;
    EXPECT_EQ(VTCAN_ReplayStreamData(h, &bytes, nullptr), VTCAN_ERR_NOT_A_REPLAY_CHANNEL);
    EXPECT_EQ(VTCAN_SetReplayStartTime(h, 0, 0, VTCAN_REPLAY_OPTION_NONE, 0), VTCAN_ERR_NOT_A_REPLAY_CHANNEL);
    EXPECT_EQ(VTCAN_SetReplayStopTime(h, 1), VTCAN_ERR_NOT_A_REPLAY_CHANNEL);
}

TEST_F(CanSim, ResetForgetsRegistrationsAndQueues)
{
    const VTTCanHandle tx = Open("CAN1");
    Open("CAN2");
    const VTSCanMessage m = CanMessage(1, 1);
    ASSERT_EQ(VTCAN_TransmitMessages(tx, 1, &m), 0);
    // The reset drops registrations and queued frames alike.
    ASSERT_EQ(VTSIM_CanReset(), 0);
    EXPECT_EQ(Stats("CAN1").registered, 0u);
    EXPECT_EQ(Stats("CAN2").rxQueued, 0u);
    uint64_t t = 0;
    // Handles from before the reset are no longer valid.
    EXPECT_EQ(VTCAN_GetHardwareTime(tx, &t), VTCAN_ERR_INVALID_HANDLE);
}

}  // namespace

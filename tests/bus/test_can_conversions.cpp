// Conversions between the library's messages and the CAN sample records,
// the DLC tables, hardware time and the receive log.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

#include "bus/vt_can_api_wrapper.h"
#include "bus_test_support.h"

namespace {

// Before its initialisation a wrapper takes ticks as microseconds.
class CanConversions : public BusTest {
protected:
    // Builds a CAN1 wrapper on first use and never initialises it, so CopyFrameMon reads
    // timestamps as microseconds; later calls in the same test reuse that wrapper.
    const VtCanApiWrapper& Unconverted()
    {
        if (!m_unconverted)
            m_unconverted = std::make_unique<VtCanApiWrapper>(
                VtCanApiWrapperSettings("127.0.0.1", "CAN1", false, 0, 500000, false, false));
        return *m_unconverted;
    }

private:
    // Null until Unconverted is first called; the fixture owns it, so each test gets its own.
    std::unique_ptr<VtCanApiWrapper> m_unconverted;
};

TEST_F(CanConversions, DlcTables)
{
    // Each pair is checked in both directions, so each length must map back to exactly its DLC;
    // DLC 9 to 15 step through 12, 16, 20, 24, 32, 48 and 64 bytes.
    const std::pair<std::uint16_t, int> table[] = {{0, 0},   {1, 1},   {8, 8},   {9, 12},  {10, 16},
                                                   {11, 20}, {12, 24}, {13, 32}, {14, 48}, {15, 64}};
    for (const auto& [dlc, length] : table) {
        EXPECT_EQ(VtCanApiWrapper::FrameDlcToDataLength(dlc), length);
        EXPECT_EQ(VtCanApiWrapper::DataLengthToFrameDlc(static_cast<std::int8_t>(length)), dlc);
    }
    // Valid conversions must add no report.
    EXPECT_TRUE(CapturedReports().empty());

    // DLC 16 lies past the table: the result is -1 and the report names the value.
    EXPECT_EQ(VtCanApiWrapper::FrameDlcToDataLength(16), -1);
    EXPECT_TRUE(ReportedError("Invalid DLC Value [dlc:16]"));
    // Lengths that fall between table steps (9, 10, 11, 63) and negative lengths have no DLC, so
    // each gives 0xFFFF and its own report.
    for (int length : {10, 9, 11, 63, -1}) {
        EXPECT_EQ(VtCanApiWrapper::DataLengthToFrameDlc(static_cast<std::int8_t>(length)), 0xFFFF);
        EXPECT_TRUE(ReportedError("Invalid Data Length [length:" + std::to_string(length) + "]")) << length;
    }
}

TEST_F(CanConversions, ReceivedExtendedFrameKeepsBit29)
{
    VTSCanMessage m = CanMessage(0x1ABCDEF).Bytes({1, 2, 3}).Extended();
    ORDACANFrame f;
    // Filling the record with 0xEE makes any field the copy leaves alone show up as a wrong value.
    std::memset(&f, 0xEE, sizeof f);
    Unconverted().CopyFrameMon(f, m, 100);
    // The extended identifier is stored with bit 29 (0x20000000) set, so 0x1ABCDEF becomes
    // 0x21ABCDEF.
    EXPECT_EQ(f.arbitrationId, 0x1ABCDEFu | 0x20000000u);
    EXPECT_TRUE(f.HasExtendedId());
    EXPECT_FALSE(f.isRemote);
    EXPECT_EQ(f.dataLength, 3);
    EXPECT_EQ(f.data[2], 3);
}

TEST_F(CanConversions, ReceivedBitRateSwitchMarksTheUniversalFrame)
{
    // DLC 15 stands for 64 data bytes, so all 64 are filled for the later checks.
    VTSCanMessage m = CanMessage(0x123, 15);
    m.ulFlags = 0x200 | 0x100;
    for (int i = 0; i < 64; ++i) m.ucData[i] = static_cast<std::uint8_t>(i);
    ORDACANUniFrame f;
    std::memset(&f, 0, sizeof f);
    Unconverted().CopyFrameMon(f, m, 0);
    EXPECT_TRUE(f.HasFlag<ORDACANUniFrame::Flag_BRS>() && f.GetFlag<ORDACANUniFrame::Flag_BRS>());
    EXPECT_TRUE(f.HasFlag<ORDACANUniFrame::Flag_RX>() && f.GetFlag<ORDACANUniFrame::Flag_RX>());
    EXPECT_EQ(f.GetId(), 0x123u);
    EXPECT_FALSE(f.HasExtendedId());
    EXPECT_EQ(f.GetDataLength(), 64u);
    EXPECT_EQ(f.data[63], 63);

    // With the flags cleared, BRS is still marked as present but reads false, so the record says
    // there was no bit rate switch instead of leaving it unknown.
    m.ulFlags = 0;
    Unconverted().CopyFrameMon(f, m, 0);
    EXPECT_TRUE(f.HasFlag<ORDACANUniFrame::Flag_BRS>());
    EXPECT_FALSE(f.GetFlag<ORDACANUniFrame::Flag_BRS>());
}

// A DLC beyond the table is reported, and the frame gets no bytes at all;
// an FD length on a classic record is cut to the record's eight bytes.
TEST_F(CanConversions, ReceivedLengthNeverExceedsTheRecord)
{
    VTSCanMessage bad = CanMessage(0x1, 99);
    ORDACANFDFrame fd;
    // The 0x5A fill shows whether the bad DLC left a stale length behind: the length must come out
    // 0.
    std::memset(&fd, 0x5A, sizeof fd);
    Unconverted().CopyFrameMon(fd, bad, 0);
    EXPECT_EQ(fd.dataLength, 0);
    EXPECT_TRUE(ReportedError("Invalid DLC Value [dlc:99]"));

    VTSCanMessage longer = CanMessage(0x2, 15);
    ORDACANFrame classic;
    std::memset(&classic, 0x5A, sizeof classic);
    // DLC 15 means 64 bytes, but the classic record holds 8, so the length is capped at 8 with no
    // report.
    Unconverted().CopyFrameMon(classic, longer, 0);
    EXPECT_EQ(classic.dataLength, 8);
}

// What each record type makes of each kind of received message: error
// frames only in the universal record, remote requests with their length
// and no data, never in the FD record; classic DLC 9-15 is 8 bytes; bus
// information is never a frame.
TEST_F(CanConversions, EachRecordTypeHoldsOnlyWhatItCanTell)
{
    using Fit = VtCanApiWrapper::ReceivedFit;
    auto message = [](VTECanMessageType type, std::uint16_t dlc, std::uint32_t flags) {
        VTSCanMessage m = CanMessage(0x2A5, dlc).Flags(flags);
        m.tMessageType = type;
        return m;
    };
    struct Case {
        const char* name;
        VTSCanMessage message;
        Fit classic, fd, universal;
        int length;  // bytes the record gets; data only for data frames
        ORDACANUniFrame::Type type;
    };
    const Case cases[] = {
        {"classic data", message(VTCAN_MESSAGE_TYPE_DATA, 8, 0), Fit::Held, Fit::Held, Fit::Held, 8,
         ORDACANUniFrame::Type_Data},
        {"classic data DLC 12", message(VTCAN_MESSAGE_TYPE_DATA, 12, 0), Fit::Held, Fit::Held, Fit::Held, 8,
         ORDACANUniFrame::Type_Data},
        {"classic data DLC 15", message(VTCAN_MESSAGE_TYPE_DATA, 15, VTCAN_MSG_FLAG_RX_BRS), Fit::Held, Fit::Held,
         Fit::Held, 8, ORDACANUniFrame::Type_Data},
        {"fd data DLC 12", message(VTCAN_MESSAGE_TYPE_DATA, 12, VTCAN_MSG_FLAG_RX_FD), Fit::Held, Fit::Held, Fit::Held,
         24, ORDACANUniFrame::Type_Data},
        {"remote DLC 4", message(VTCAN_MESSAGE_TYPE_REMOTE, 4, 0), Fit::Held, Fit::NotHeld, Fit::Held, 4,
         ORDACANUniFrame::Type_Remote},
        {"remote DLC 13", message(VTCAN_MESSAGE_TYPE_REMOTE, 13, 0), Fit::Held, Fit::NotHeld, Fit::Held, 8,
         ORDACANUniFrame::Type_Remote},
        {"error frame", message(VTCAN_MESSAGE_TYPE_ERROR, 0, 0), Fit::NotHeld, Fit::NotHeld, Fit::Held, 0,
         ORDACANUniFrame::Type_Error},
        {"error frame with a DLC", message(VTCAN_MESSAGE_TYPE_ERROR, 8, 0), Fit::NotHeld, Fit::NotHeld, Fit::Held, 0,
         ORDACANUniFrame::Type_Error},
        {"bus information", message(VTCAN_MESSAGE_TYPE_BUS_INFO, 0, 0), Fit::NotAFrame, Fit::NotAFrame, Fit::NotAFrame,
         0, ORDACANUniFrame::Type_Data},
        {"bus statistics", message(VTCAN_MESSAGE_TYPE_BUS_STATISTICS, 8, 0), Fit::NotAFrame, Fit::NotAFrame,
         Fit::NotAFrame, 0, ORDACANUniFrame::Type_Data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VTSCanMessage& m = c.message;
        // Expected bytes are copied only for data frames; remote and error cases keep all zeros,
        // so any data copied into their records fails the memcmp.
        const bool data = m.tMessageType == VTCAN_MESSAGE_TYPE_DATA;
        const bool remote = m.tMessageType == VTCAN_MESSAGE_TYPE_REMOTE;
        std::uint8_t expected[64] = {};
        if (data) std::memcpy(expected, m.ucData, static_cast<std::size_t>(c.length));

        ORDACANFrame classic;
        // Zeroing first lets the comparison over the whole data array see untouched bytes past the
        // length as zeros.
        std::memset(&classic, 0, sizeof classic);
        EXPECT_EQ(VtCanApiWrapper::Fit(classic, m), c.classic);
        // Only records that hold the message are converted; NotHeld and NotAFrame cases are only
        // classified by Fit.
        if (c.classic == Fit::Held) {
            // An FD frame is cut to the record's eight bytes.
            Unconverted().CopyFrameMon(classic, m, 0);
            // For "fd data DLC 12" the case length is 24, but the classic record gets min(24, 8) =
            // 8 bytes.
            EXPECT_EQ(classic.dataLength, std::min(c.length, 8));
            EXPECT_EQ(classic.isRemote, remote);
            EXPECT_EQ(std::memcmp(classic.data, expected, sizeof classic.data), 0);
        }

        ORDACANFDFrame fd;
        std::memset(&fd, 0, sizeof fd);
        EXPECT_EQ(VtCanApiWrapper::Fit(fd, m), c.fd);
        if (c.fd == Fit::Held) {
            Unconverted().CopyFrameMon(fd, m, 0);
            EXPECT_EQ(fd.dataLength, c.length);
            EXPECT_EQ(std::memcmp(fd.data, expected, sizeof fd.data), 0);
        }

        ORDACANUniFrame uni;
        std::memset(&uni, 0, sizeof uni);
        EXPECT_EQ(VtCanApiWrapper::Fit(uni, m), c.universal);
        if (c.universal == Fit::Held) {
            Unconverted().CopyFrameMon(uni, m, 0);
            EXPECT_EQ(uni.GetDataLength(), static_cast<std::uint32_t>(c.length));
            EXPECT_EQ(uni.GetFrameType(), c.type);
            EXPECT_EQ(uni.HasFlag<ORDACANUniFrame::Flag_Remote>() && uni.GetFlag<ORDACANUniFrame::Flag_Remote>(),
                      remote);
            // FD is decided by the receive FD flag alone: "classic data DLC 12" has no flag and
            // stays classic, even with a DLC above 8.
            EXPECT_EQ(uni.IsFD(), (m.ulFlags & VTCAN_MSG_FLAG_RX_FD) != 0);
            EXPECT_EQ(std::memcmp(uni.data, expected, sizeof uni.data), 0);
        }
    }
    // No case may report an error, not even the classic DLC 12 and 15 cases, which are cut to 8
    // bytes without a report.
    EXPECT_TRUE(CapturedReports().empty());
}

// A remote request goes out with its requested length and no data, as a
// message and as a replay record.
TEST_F(CanConversions, TransmittedRemoteFramesCarryNoData)
{
    ORDACANFrame classic{};
    classic.SetStandardId(0x55);
    classic.isRemote = true;
    classic.SetDataLength(6);
    // The 0xAB and 0xCD fills would show up in the message if CopyFrame copied data for a remote
    // frame.
    std::memset(classic.data, 0xAB, sizeof classic.data);
    ORDACANUniFrame uni;
    uni.Reset();
    uni.SetStandardId(0x56);
    uni.SetFrameType(ORDACANUniFrame::Type_Remote);
    uni.SetDataLength(3);
    std::memset(uni.data, 0xCD, sizeof uni.data);

    const std::uint8_t none[64] = {};
    // The message starts uninitialised, so the zero comparison shows that CopyFrame clears all 64
    // data bytes of a remote frame.
    VTSCanMessage m;
    VtCanApiWrapper::CopyFrame(m, classic);
    EXPECT_EQ(m.tMessageType, VTCAN_MESSAGE_TYPE_REMOTE);
    EXPECT_EQ(m.usDLC, 6);
    EXPECT_EQ(std::memcmp(m.ucData, none, sizeof none), 0);
    // Converting into the same message again must replace the classic frame's DLC 6 with the
    // requested 3 and still leave no data.
    VtCanApiWrapper::CopyFrame(m, uni);
    EXPECT_EQ(m.tMessageType, VTCAN_MESSAGE_TYPE_REMOTE);
    EXPECT_EQ(m.usDLC, 3);
    EXPECT_EQ(std::memcmp(m.ucData, none, sizeof none), 0);
}

TEST_F(CanConversions, TransmitConversion)
{
    // The maximum 29-bit identifier must come through unchanged, with the type set to extended.
    ORDACANFDFrame fd{};
    fd.SetExtendedId(0x1FFFFFFF);
    fd.SetDataLength(48);
    fd.data[47] = 0x99;
    VTSCanMessage m;
    VtCanApiWrapper::CopyFrame(m, fd);
    EXPECT_EQ(m.tMessageType, VTCAN_MESSAGE_TYPE_DATA);
    EXPECT_EQ(m.ulCanIdentifier, 0x1FFFFFFFu);
    EXPECT_EQ(m.tCanIdentifierType, VTCAN_IDENTIFIER_TYPE_XTD);
    EXPECT_EQ(m.ulFlags, 3u);
    // 48 bytes map to DLC 14 through the same table as DlcTables.
    EXPECT_EQ(m.usDLC, 14);
    EXPECT_EQ(m.ucData[47], 0x99);
    // No timestamp is set on a transmitted message.
    EXPECT_EQ(m.ui64Timestamp, 0u);

    ORDACANUniFrame uni;
    uni.Reset();
    uni.SetStandardId(0x321);
    uni.SetFD(true);
    uni.SetFlag<ORDACANUniFrame::Flag_BRS>(false);
    uni.SetDataLength(2);
    VtCanApiWrapper::CopyFrame(m, uni);
    // Clearing BRS on an FD frame takes the flags from 3 to 1, and setting it again brings back 3.
    EXPECT_EQ(m.ulFlags, 1u);
    EXPECT_EQ(m.tCanIdentifierType, VTCAN_IDENTIFIER_TYPE_STD);
    EXPECT_EQ(m.ulCanIdentifier, 0x321u);
    uni.SetFlag<ORDACANUniFrame::Flag_BRS>(true);
    uni.SetExtendedId(0x10000);
    VtCanApiWrapper::CopyFrame(m, uni);
    EXPECT_EQ(m.ulFlags, 3u);
    EXPECT_EQ(m.tCanIdentifierType, VTCAN_IDENTIFIER_TYPE_XTD);

    ORDACANFrame classic{};
    classic.SetStandardId(0x7);
    classic.SetDataLength(100);  // out of range: reported, and no more than 8 bytes copied
    VtCanApiWrapper::CopyFrame(m, classic);
    EXPECT_EQ(m.ulFlags, 0u);
    // A length with no DLC gives 0xFFFF, and a classic frame carries no flags.
    EXPECT_EQ(m.usDLC, 0xFFFF);
    EXPECT_TRUE(ReportedError("Invalid Data Length [length:100]"));
}

TEST_F(CanConversions, LogLineFormat)
{
    // The log file goes to the working directory, so the test moves into the temporary directory
    // and returns at the end; TempDir ends in a separator, so dir + "CAN1.asc" names a file inside
    // it.
    const std::string dir = ::testing::TempDir();
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    {
        // The sixth setting is true only here, and this is the wrapper whose receive log CAN1.asc
        // is checked below.
        VtCanApiWrapper w(VtCanApiWrapperSettings("127.0.0.1", "CAN1", false, 0, 500000, true, false));
        ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
        VTSCanMessage m[2] = {CanMessage(0x12).Bytes({0xAB, 0xCD}), CanMessage(0x456).Bytes({1, 2, 3, 4, 5, 6, 7, 8})};
        m[0].ucData[5] = 0x77;         // beyond the DLC, logged all the same
        m[0].ui64Timestamp = 5000000;  // 1 GHz ticks: 5000 us
        m[1].ui64Timestamp = 6000999;
        ASSERT_EQ(sim().VTSIM_CanInjectReceived("CAN1", 2, m), 0);
        // ReadReceiveQueue returns how many messages it read, here both injected ones.
        ASSERT_EQ(w.ReadReceiveQueue(), 2u);
    }
    // The wrapper's scope has closed, so it is destroyed before its log file is read.
    std::ifstream log(dir + "CAN1.asc");
    std::stringstream text;
    text << log.rdbuf();
    // Timestamps go from ticks to whole microseconds: 5000000 gives 5000 and 6000999 gives 6000,
    // with the fraction dropped. Identifiers are written in decimal, so 0x12 is 018 and 0x456 is
    // 1110. Eight data bytes are always written, so the first line carries the 0x77 beyond its
    // two-byte length.
    EXPECT_EQ(text.str(), "5000 1  018 Rx d 8 2 AB CD 00 00 00 77 00 00\n"
                          "6000 1  1110 Rx d 8 8 01 02 03 04 05 06 07 08\n");
    ASSERT_EQ(chdir(previous), 0);
}

// Below one tick per microsecond the integer coefficient would be 0; the
// conversion stays exact, and matches the coefficient where there is one.
TEST_F(CanConversions, AnyTimeResolutionConverts)
{
    // SLOW counts 32768 ticks a second and MHZ8 8,000,000; both sit on the same bus.
    UseTopology(R"({"can": {"channels": [
        {"id": "SLOW", "interface": "VT6104A", "serial": "1", "bus": "b", "timeResolution": 32768},
        {"id": "MHZ8", "interface": "VT6104A", "serial": "1", "bus": "b", "timeResolution": 8000000}]}})");
    {
        VtCanApiWrapper w(VtCanApiWrapperSettings("127.0.0.1", "SLOW", false, 0, 500000, false, false));
        ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
        // 32768 ticks a second is 0.032768 ticks per microsecond, which truncates to an integer
        // coefficient of 0.
        EXPECT_EQ(w.GetTimeConvCoefficient(), 0u);
        // The conversion is still exact: 32768 ticks are one second, 1,000,000 µs, and 2,000,000
        // µs are 65536 ticks.
        EXPECT_EQ(w.TicksToMicroseconds(32768), 1000000u);
        EXPECT_EQ(w.TicksToMicroseconds(16384), 500000u);
        EXPECT_EQ(w.MicrosecondsToTicks(2000000), 65536u);
        std::uint64_t us = 0;
        // Hardware time is still read and converted when the coefficient is 0.
        EXPECT_EQ(w.GetHardwareTime(&us).errorCode, 0);
        EXPECT_GT(us, 0u);
    }
    // Destroying the SLOW wrapper brought the use count to zero, which clears the table, so it is
    // loaded again before the next wrapper.
    ASSERT_EQ(LoadCanLibrary(), 0);
    VtCanApiWrapper w(VtCanApiWrapperSettings("127.0.0.1", "MHZ8", false, 0, 500000, false, false));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    // 8,000,000 ticks a second divided by 1,000,000 gives 8 ticks per microsecond.
    EXPECT_EQ(w.GetTimeConvCoefficient(), 8u);
    // The largest 64-bit count is included, so the conversion must divide without any step that
    // overflows.
    for (std::uint64_t ticks : {0ull, 7ull, 8ull, 123456789ull, 0xFFFFFFFFFFFFFFFFull})
        EXPECT_EQ(w.TicksToMicroseconds(ticks), ticks / 8);
    // 1000 µs at 8 ticks each gives 8000 ticks.
    EXPECT_EQ(w.MicrosecondsToTicks(1000), 8000u);
}

}

// The candump text format: every frame kind the format has, the lines it
// must refuse with their line numbers, and the records it maps to.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "can_log_frame.h"
#include "can_pcap_format.h"
#include "candump_format.h"
#include "orda_can_frames.h"

namespace {

using ordavix_host::CanDirection;
using ordavix_host::CanLogFrame;

// Parses one line that must be a frame. A refusal is recorded as a non-fatal failure showing the
// line and the parser's reason, and the frame is returned anyway. The channel is thrown away.
CanLogFrame Parse(const std::string& line)
{
    CanLogFrame f;
    std::string channel;
    std::string error;
    EXPECT_TRUE(ordavix_host::ParseCandumpLine(line, f, channel, error)) << line << ": " << error;
    return f;
}

// Each case is checked twice: field by field after parsing, and then as an exact round trip. That
// means the writer must reproduce ten-digit seconds, six fraction digits, upper-case hex, the
// channel name, and the direction letter only when one was given.
TEST(CandumpFormat, EveryFrameKindParsesAndWritesBackAsItWas)
{
    // 128 hex digits are 64 bytes of 0xFF, the largest FD payload.
    const std::string data64(128, 'F');
    struct Case {
        std::string line;
        std::uint32_t id;
        bool extended, remote, fd, brs, esi;
        int length;
        CanDirection direction;
    } cases[] = {
        {"(0000000001.000001) can0 123#1122", 0x123, false, false, false, false, false, 2, CanDirection::Unknown},
        {"(1436509052.249713) vcan1 1FFFFFFF#1122334455667788 T", 0x1FFFFFFF, true, false, false, false, false, 8,
         CanDirection::Transmitted},
        {"(0000000002.000000) can0 000#", 0, false, false, false, false, false, 0, CanDirection::Unknown},
        {"(0000000003.000000) can0 7FF#R R", 0x7FF, false, true, false, false, false, 0, CanDirection::Received},
        {"(0000000003.000000) can0 7FF#R8", 0x7FF, false, true, false, false, false, 8, CanDirection::Unknown},
        {"(0000000004.000000) can0 456##0", 0x456, false, false, true, false, false, 0, CanDirection::Unknown},
        {"(0000000004.000000) can0 456##1AA", 0x456, false, false, true, true, false, 1, CanDirection::Unknown},
        {"(0000000004.000000) can0 456##2AA", 0x456, false, false, true, false, true, 1, CanDirection::Unknown},
        {"(0000000004.000000) can0 00000456##3" + data64 + " R", 0x456, true, false, true, true, true, 64,
         CanDirection::Received},
        {"(-0000000001.500000) can0 123#11", 0x123, false, false, false, false, false, 1, CanDirection::Unknown},
    };
    // The flags digit after "##" sets brs with 1, esi with 2 and both with 3, as the FD cases
    // show.
    for (const Case& c : cases) {
        // Names the failing line in each assertion message of this iteration.
        SCOPED_TRACE(c.line);
        const CanLogFrame f = Parse(c.line);
        EXPECT_EQ(f.id, c.id);
        EXPECT_EQ(f.extended, c.extended);
        EXPECT_EQ(f.remote, c.remote);
        EXPECT_EQ(f.fd, c.fd);
        EXPECT_EQ(f.brs, c.brs);
        EXPECT_EQ(f.esi, c.esi);
        EXPECT_EQ(f.length, c.length);
        EXPECT_EQ(f.direction, c.direction);
        // Parse drops the channel, so the line is parsed a second time to get the channel name the
        // writer has to repeat, such as vcan1.
        std::string channel;
        std::string error;
        CanLogFrame again;
        ASSERT_TRUE(ordavix_host::ParseCandumpLine(c.line, again, channel, error));
        EXPECT_EQ(ordavix_host::FormatCandumpLine(f, channel), c.line);
    }
    // Timestamps are signed microseconds: -1.5 s gives -1500000, and the case above writes it back
    // with the minus sign kept.
    EXPECT_EQ(Parse("(-0000000001.500000) can0 123#11").timestamp, -1500000);
    // 1436509052 s and 249713 µs make 1436509052249713, which needs a 64-bit value.
    EXPECT_EQ(Parse("(1436509052.249713) can0 123#11").timestamp, 1436509052249713LL);
    // More than six fraction digits: the microseconds are kept, the rest dropped.
    EXPECT_EQ(Parse("(1.1234569) can0 123#11").timestamp, 1123456);
    // Fewer than six fraction digits are scaled up, so ".5" gives 500000 µs. The case above shows
    // the opposite: "1.1234569" gives 1123456, truncated rather than rounded up.
    EXPECT_EQ(Parse("(1.5) can0 123#11").timestamp, 1500000);
    // Lower case, byte separators and surrounding blanks, as other tools write them.
    const CanLogFrame dotted = Parse("  (1.0)\tcan0  1ab#de.ad.be.ef  t\r");
    // "1ab" is read case-insensitively as 0x1AB. The dots between bytes are skipped, so
    // "de.ad.be.ef" gives 4 bytes. A lower-case "t" reads as Transmitted, and the leading blanks
    // and the trailing carriage return are ignored.
    EXPECT_EQ(dotted.id, 0x1ABu);
    EXPECT_EQ(dotted.length, 4);
    EXPECT_EQ(dotted.data[3], 0xEF);
    EXPECT_EQ(dotted.direction, CanDirection::Transmitted);
    // Bit 29 of an extended identifier marks an error frame.
    const CanLogFrame error = Parse("(1.0) can0 20000080#0000000000000000");
    // 0x20000080 has bit 29 (0x20000000) set, and its low bits 0x80 stay in the identifier.
    EXPECT_TRUE(error.error);
    // The writer puts bit 29 back into the eight-digit identifier and keeps all eight zero data
    // bytes.
    EXPECT_EQ(ordavix_host::FormatCandumpLine(error, "can0"), "(0000000001.000000) can0 20000080#0000000000000000");
}

// The raw DLC a classic frame of 8 bytes was sent with: the frame is read
// as 8 bytes (data, or a remote request for 8) and written back without
// it, as no record keeps it.
TEST(CandumpFormat, ARawDlcAfterEightBytesIsReadAsEightBytes)
{
    // "written" is the expected output: the "_X" suffix is gone, but any direction letter stays.
    const struct {
        const char* line;
        bool remote;
        const char* written;
    } cases[] = {
        {"(1.000000) can0 123#1122334455667788_9", false, "(0000000001.000000) can0 123#1122334455667788"},
        {"(1.000000) can0 123#1122334455667788_C R", false, "(0000000001.000000) can0 123#1122334455667788 R"},
        {"(1.000000) can0 1FFFFFFF#11.22.33.44.55.66.77.88_f", false,
         "(0000000001.000000) can0 1FFFFFFF#1122334455667788"},
        {"(1.000000) can0 7FF#R8_F T", true, "(0000000001.000000) can0 7FF#R8 T"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CanLogFrame f = Parse(c.line);
        // A raw DLC never makes a frame FD, even with values 9 to F.
        EXPECT_FALSE(f.fd);
        EXPECT_EQ(f.remote, c.remote);
        EXPECT_EQ(f.length, 8);
        // A remote request carries no data bytes, so only data frames have their bytes checked.
        if (!c.remote) {
            EXPECT_EQ(f.data[0], 0x11);
            EXPECT_EQ(f.data[7], 0x88);
        }
        EXPECT_EQ(ordavix_host::FormatCandumpLine(f, "can0"), c.written);
        // Every record type that holds a classic frame holds it as 8 bytes.
        ORDACANFrame classic;
        // ToRecord reports through its result whether the record type can hold the frame. A
        // classic 8-byte frame fits both types tried here.
        ASSERT_TRUE(ordavix_host::ToRecord(f, classic));
        EXPECT_EQ(classic.dataLength, 8);
        ORDACANUniFrame universal;
        ASSERT_TRUE(ordavix_host::ToRecord(f, universal));
        EXPECT_EQ(universal.GetDataLength(), 8u);
        EXPECT_FALSE(universal.IsFD());
    }
}

// Each line must be refused. The test checks only that the error contains the given words, so
// messages may say more without breaking it.
TEST(CandumpFormat, BadLinesAreRefusedWithWhatIsWrong)
{
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"1.0 can0 123#11", "timestamp in parentheses"},
        {"(1.x) can0 123#11", "not a number of seconds"},
        {"(1234567890123.0) can0 123#11", "1 to 12 digits"},
        {"(1.0) can0", "expected (TIME) CHANNEL FRAME"},
        {"(1.0) can0 123#11 R extra", "expected (TIME) CHANNEL FRAME"},
        {"(1.0) can0 123#11 X", "direction must be R or T"},
        {"(1.0) can0 12311", "expected ID#DATA"},
        {"(1.0) can0 12#11", "3 hex digits"},
        {"(1.0) can0 0123#11", "3 hex digits"},
        {"(1.0) can0 800#11", "above 7FF"},
        {"(1.0) can0 12G#11", "3 hex digits"},
        {"(1.0) can0 123#112", "pairs of hex digits"},
        {"(1.0) can0 123#1G", "pairs of hex digits"},
        {"(1.0) can0 123#112233445566778899", "more than 8 data bytes"},
        {"(1.0) can0 123##", "flags digit"},
        {"(1.0) can0 123##X11", "flags digit"},
        {"(1.0) can0 123#R9", "remote frame"},
        {"(1.0) can0 123#R12", "remote frame"},
        // Bits 30 and 31 are no identifier bits; masked, they sent another frame.
        {"(1.0) can0 40000123#11", "above 1FFFFFFF"},
        {"(1.0) can0 80000123#11", "above 1FFFFFFF"},
        {"(1.0) can0 FFFFFFFF#11", "above 1FFFFFFF"},
        {"(1.0) can0 3FFFFFFF#11", "error class bits"},
        {"(1.0) can0 123##0112233445566778899", "not 9"},
        {"(1.0) can0 123##0"
         "11223344556677889900112233",
         "not 13"},
        {"(1.0) can0 123##0"
         "112233445566778899001122334455667788990011223344556677889900112233",
         "not 33"},
        // A raw DLC only after the 8 bytes of a classic frame, and only 9 to F.
        {"(1.0) can0 123#11223344556677_C", "follows 8 data bytes only, not 7"},
        {"(1.0) can0 123#_9", "follows 8 data bytes only, not 0"},
        {"(1.0) can0 123#1122334455667788_8", "one hex digit 9 to F"},
        {"(1.0) can0 123#1122334455667788_G", "one hex digit 9 to F"},
        {"(1.0) can0 123#1122334455667788_", "one hex digit 9 to F"},
        {"(1.0) can0 123#1122334455667788_CC", "one hex digit 9 to F"},
        {"(1.0) can0 123#1122334455667788_C_C", "one hex digit 9 to F"},
        {"(1.0) can0 123##01122334455667788_C", "an FD frame has no raw DLC"},
        {"(1.0) can0 123##1_9", "an FD frame has no raw DLC"},
        {"(1.0) can0 123#R7_C", "only after R8"},
        {"(1.0) can0 123#R_C", "only after R8"},
        {"(1.0) can0 123#R8_7", "one hex digit 9 to F"},
    };
    // "not 9", "not 13" and "not 33" are FD payload sizes between the allowed lengths. For
    // example, "##0" followed by 18 hex digits is 9 bytes.
    for (const auto& c : cases) {
        CanLogFrame f;
        std::string channel;
        std::string error;
        EXPECT_FALSE(ordavix_host::ParseCandumpLine(c.line, f, channel, error)) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
    // 130 hex digits after the flags are 65 bytes, one more than an FD frame holds.
    const std::string tooLong = "(1.0) can0 123##0" + std::string(130, 'A');
    CanLogFrame f;
    std::string channel;
    std::string error;
    EXPECT_FALSE(ordavix_host::ParseCandumpLine(tooLong, f, channel, error));
    EXPECT_NE(error.find("more than 64 data bytes"), std::string::npos) << error;
    // 24 and 96 hex digits are 12 and 48 bytes, both allowed FD lengths, unlike the 9, 13 and 33
    // refused above.
    for (const std::string& fd :
         {"(1.0) can0 123##0" + std::string(24, 'A'), "(1.0) can0 123##0" + std::string(96, 'A')})
        EXPECT_TRUE(ordavix_host::ParseCandumpLine(fd, f, channel, error)) << fd << ": " << error;
    // Empty lines and comments are no frames and no errors.
    for (const char* line : {"", "   ", "# a comment"}) {
        // Skipped lines return false with an empty error, so a caller tells "no frame here" from
        // "bad frame" only by the error text.
        EXPECT_FALSE(ordavix_host::ParseCandumpLine(line, f, channel, error));
        EXPECT_TRUE(error.empty()) << error;
    }
}

TEST(CandumpFormat, TheReaderNamesTheLineOfABadFrameAndRewinds)
{
    auto reader = ordavix_host::CandumpReader::FromText("(1.0) can0 123#11;# note;;(2.0) can0 12#11", "frames");
    CanLogFrame f;
    ASSERT_TRUE(reader.Next(f));
    try {
        // The reader reports a bad line by throwing std::runtime_error, not by returning false.
        reader.Next(f);
        FAIL() << "a bad line must throw";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 matches only at the start, so this is a prefix check.
        EXPECT_EQ(std::string(e.what()).rfind("frames:4: identifier must be", 0), 0u) << e.what();
    }
    auto rawDlc = ordavix_host::CandumpReader::FromText("(1.0) can0 123#1122334455667788_A;(2.0) can0 123#11_A", "dlc");
    ASSERT_TRUE(rawDlc.Next(f));
    EXPECT_EQ(f.length, 8);
    try {
        rawDlc.Next(f);
        FAIL() << "a raw DLC after fewer than 8 bytes must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "dlc:2: a raw DLC (_X) follows 8 data bytes only, not 1: \"(2.0) can0 123#11_A\"");
    }
    // Rewind works after a throw and starts again from the first line, so the next frame is 0x123
    // again.
    reader.Rewind();
    ASSERT_TRUE(reader.Next(f));
    EXPECT_EQ(f.id, 0x123u);

    // mkstemp replaces the X's to create a unique file. The descriptor is closed because the file
    // is rewritten through stdio.
    char path[] = "candump_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::FILE* file = std::fopen(path, "w");
    std::fputs("(1.0) can0 123#11\n(2.0) can0 124#22", file);  // no final line end
    std::fclose(file);
    auto fromFile = ordavix_host::CandumpReader::OpenFile(path);
    int n = 0;
    while (fromFile.Next(f)) ++n;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(f.id, 0x124u);
    std::remove(path);
    // A missing file is reported when it is opened, not on the first Next.
    EXPECT_THROW(ordavix_host::CandumpReader::OpenFile("no/such/file.log"), std::runtime_error);
    // Empty text gives no frame and no exception.
    auto empty = ordavix_host::CandumpReader::FromText("", "frames");
    EXPECT_FALSE(empty.Next(f));
}

TEST(CandumpFormat, MessagesQuoteAShortEscapedExcerptAndNameForeignFormats)
{
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        // A bad frame line: the reason and the line, escaped.
        {"(1.0) can0 12#\x1b[2J", "frames:1: identifier must be 3 hex digits (standard) or 8 (extended): "
                                  "\"(1.0) can0 12#\\x1B[2J\""},
        // A line far too long is cut to its start and its length.
        {"(1.0) can0 123#" + std::string(5000, '1'), "frames:1: a line longer than 4096 bytes"},
        {"{\"frames\": []}", "frames:1: not a candump log, SocketCAN pcap or pcapng: it looks like JSON"},
        {"  can0  123   [2]  11 22", "it looks like candump screen output"},
        {"time,id,data", "it looks like comma-separated values"},
        {std::string("\x1f\x8b\x08\x00", 4), "it looks like gzip-compressed data"},
        {std::string("ab\0cd", 5), "it looks like binary data: \"ab\\x00cd\""},
    };
    // Every case is given as the first line of a log, where foreign formats are recognised: JSON,
    // candump screen output, CSV, the gzip magic bytes, and a NUL byte for binary data.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        auto reader = ordavix_host::CandumpReader::FromText(c.text, "frames");
        CanLogFrame f;
        try {
            reader.Next(f);
            // ADD_FAILURE, not FAIL: FAIL would return from the test and skip the remaining cases.
            ADD_FAILURE() << "must throw";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.expected), std::string::npos) << what;
            // Messages stay short even for the 5015-byte line, because a long line is cut instead
            // of quoted whole.
            EXPECT_LT(what.size(), 300u) << what;
            // Control bytes are written as \xHH, as in "\\x1B" above, so a terminal escape from
            // the log never reaches the message.
            EXPECT_EQ(what.find('\x1b'), std::string::npos);
        }
    }
    // After a frame, an unknown line is a bad line of this log, not another format.
    auto reader = ordavix_host::CandumpReader::FromText("(1.0) can0 123#11;hello", "frames");
    CanLogFrame f;
    ASSERT_TRUE(reader.Next(f));
    // The inner catch checks the text and rethrows, so EXPECT_THROW still sees the exception type.
    EXPECT_THROW(
        try { reader.Next(f); } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("frames:2: expected (TIME) CHANNEL FRAME"), std::string::npos)
                << e.what();
            throw;
        },
        std::runtime_error);
}

TEST(CandumpFormat, AFileWithoutLineEndsIsRefusedAfterAFewKiB)
{
    char path[] = "candump_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::FILE* file = std::fopen(path, "w");
    std::fputs("(1.0) can0 123#11\n", file);
    // 64 MiB without a line end: reading it whole would take that much memory.
    const std::string block(1 << 20, '7');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
    auto reader = ordavix_host::CandumpReader::OpenFile(path);
    CanLogFrame f;
    ASSERT_TRUE(reader.Next(f));
    try {
        reader.Next(f);
        ADD_FAILURE() << "must throw";
    } catch (const std::runtime_error& e) {
        // The message starts with the temporary path, which differs on each run, so only the part
        // from the line number on is matched.
        EXPECT_NE(std::string(e.what()).find(":2: a line longer than 4096 bytes"), std::string::npos) << e.what();
    }
    std::remove(path);
}

TEST(CanRecords, EachRecordTypeKeepsWhatItCanHoldAndRefusesTheRest)
{
    // 128 hex digits are 64 bytes of 0x55. The eight-digit identifier makes the frame extended,
    // and flags 3 set both brs and esi.
    const CanLogFrame fd = Parse("(1.0) can0 1ABCDEF0##3" + std::string(128, '5') + " T");
    const CanLogFrame remote = Parse("(1.0) can0 7FF#R3 R");
    const CanLogFrame classic = Parse("(1.0) can0 123#0102030405060708 R");

    ORDACANUniFrame uni;
    // The universal record holds FD, remote and direction, so the line written from its round trip
    // equals the original.
    ASSERT_TRUE(ordavix_host::ToRecord(fd, uni));
    const CanLogFrame back = ordavix_host::FromRecord(uni);
    EXPECT_EQ(ordavix_host::FormatCandumpLine(back, "can0"), ordavix_host::FormatCandumpLine(fd, "can0"));
    EXPECT_EQ(uni.GetDataLength(), 64u);
    EXPECT_TRUE(uni.GetFlag<ORDACANUniFrame::Flag_TX>() && uni.HasFlag<ORDACANUniFrame::Flag_RX>());
    ASSERT_TRUE(ordavix_host::ToRecord(remote, uni));
    EXPECT_EQ(ordavix_host::FormatCandumpLine(ordavix_host::FromRecord(uni), "can0"),
              ordavix_host::FormatCandumpLine(remote, "can0"));

    ORDACANFrame c;
    // The classic record has no room for a 64-byte FD frame and refuses it.
    EXPECT_FALSE(ordavix_host::ToRecord(fd, c));
    ASSERT_TRUE(ordavix_host::ToRecord(remote, c));
    EXPECT_TRUE(c.isRemote);
    // A remote request for 3 keeps 3 as its data length.
    EXPECT_EQ(c.dataLength, 3);
    ASSERT_TRUE(ordavix_host::ToRecord(classic, c));
    // The bytes 01 to 08 come back in order, so the last one is 8.
    EXPECT_EQ(ordavix_host::FromRecord(c).data[7], 8);
    EXPECT_EQ(ordavix_host::FromRecord(c).direction, CanDirection::Unknown) << "a classic record has no direction";

    ORDACANFDFrame f;
    // The FD record takes no remote frames, as CAN FD has none.
    EXPECT_FALSE(ordavix_host::ToRecord(remote, f));
    ASSERT_TRUE(ordavix_host::ToRecord(fd, f));
    EXPECT_TRUE(f.HasExtendedId());
    EXPECT_EQ(f.GetId(), 0x1ABCDEF0u);
    EXPECT_EQ(ordavix_host::FromRecord(f).length, 64);

    // Lengths a foreign writer put beyond the record are clamped on reading.
    c.dataLength = 100;
    // 100 is clamped to the classic maximum of 8, and -1 is clamped to 0.
    EXPECT_EQ(ordavix_host::FromRecord(c).length, 8);
    f.dataLength = -1;
    EXPECT_EQ(ordavix_host::FromRecord(f).length, 0);
}

// A universal record of an error frame, as a capture writes it, is written
// as an error frame (a bus error, all the record tells), whatever its
// identifier and data fields hold; never as a data frame.
TEST(CanRecords, AnErrorRecordIsWrittenAsAnErrorFrame)
{
    // Reset comes first, so every field not set below starts from the record's reset state.
    ORDACANUniFrame r;
    r.Reset();
    r.SetStandardId(0x123);
    r.SetFrameType(ORDACANUniFrame::Type_Error);
    r.SetDataLength(2);
    r.data[0] = 0xAB;
    r.SetTimestamp(2500000);
    r.SetFlag<ORDACANUniFrame::Flag_RX>(true);
    const CanLogFrame f = ordavix_host::FromRecord(r);
    EXPECT_TRUE(f.error);
    // 2500000 µs is written as 2.500000, Flag_RX as " R". The identifier becomes 0x20000080 with
    // no data, even though the record held 0x123 and two bytes.
    EXPECT_EQ(ordavix_host::FormatCandumpLine(f, "can0"), "(0000000002.500000) can0 20000080# R");
    // 72 bytes fit the larger SocketCAN FD frame. An error frame is encoded in the 16-byte classic
    // layout.
    std::uint8_t packet[72];
    ASSERT_EQ(ordavix_host::EncodeSocketCan(f, packet), 16u);
    // The identifier bytes come most significant first: 0x20 holds bit 29 and 0x80 the class. The
    // fifth byte is the data length, 0.
    EXPECT_EQ(std::vector<std::uint8_t>(packet, packet + 5), (std::vector<std::uint8_t>{0x20, 0, 0, 0x80, 0}))
        << "error flag and class, no extended flag, no data";
    CanLogFrame back;
    std::string error;
    ASSERT_TRUE(ordavix_host::DecodeSocketCan(packet, 16, back, error)) << error;
    EXPECT_TRUE(back.error);
}

}

// The example diagram as a user runs it: ordavix-run replays the example
// CAN log through VtCanInject onto the simulated bus, VtCanMonitoring
// captures it on another channel and the recorder writes it; the recorded
// log holds every frame of the input, in order and unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "candump_format.h"

namespace {

std::vector<ordavix_host::CanLogFrame> ReadLog(const std::string& path)
{
    std::vector<ordavix_host::CanLogFrame> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        ordavix_host::CanLogFrame f;
        std::string channel;
        std::string error;
        if (ordavix_host::ParseCandumpLine(line, f, channel, error)) frames.push_back(f);
        else EXPECT_TRUE(error.empty()) << path << ": " << error;
    }
    return frames;
}

TEST(CanExample, ReplayAndRecordKeepsEveryFrame)
{
    const std::string source = ORDAVIX_SOURCE_DIR;
    const std::string build = std::getenv("ORDAVIX_BUILD_DIR");
    const std::string input = source + "/examples/data/can_replay_input.log";
    const std::string output = ::testing::TempDir() + "can_replay_recorded.log";
    const std::string command = build + "/host/ordavix-run run --quiet " + source +
                                "/examples/diagrams/can_replay_and_record.json --set player.file=" + input +
                                " --set recorder.file=" + output + " --summary-json " + output + ".json 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ASSERT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("result: end of data"), std::string::npos) << out;
    EXPECT_NE(out.find("replay sent 200 pending 0"), std::string::npos) << out;

    const auto sent = ReadLog(input);
    const auto recorded = ReadLog(output);
    ASSERT_EQ(sent.size(), 200u);
    ASSERT_EQ(recorded.size(), sent.size()) << out;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& a = sent[i];
        const auto& b = recorded[i];
        EXPECT_EQ(b.id, a.id);
        EXPECT_EQ(b.extended, a.extended);
        EXPECT_EQ(b.remote, a.remote);
        EXPECT_EQ(b.fd, a.fd);
        EXPECT_EQ(b.brs, a.brs);
        EXPECT_EQ(b.length, a.length);
        if (!a.remote) {
            EXPECT_EQ(std::string(b.data, b.data + b.length), std::string(a.data, a.data + a.length));
        }
        EXPECT_EQ(b.direction, ordavix_host::CanDirection::Received);
        // In the log's order; the span of the log kept, give or take how
        // late the first one was.
        if (i > 0) {
            EXPECT_GE(b.timestamp - recorded[i - 1].timestamp, 0);
        }
    }
    EXPECT_GE(recorded.back().timestamp - recorded.front().timestamp,
              sent.back().timestamp - sent.front().timestamp - 20000);
    {
    }
}

}  // namespace

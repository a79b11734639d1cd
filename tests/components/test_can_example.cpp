// The example diagram as a user runs it: ordavix-run replays the example
// CAN log through VtCanInject onto the simulated bus, VtCanMonitoring
// captures it on another channel and the recorder writes it; the recorded
// log holds every frame of the input, in order and unchanged.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

// Runs the example diagram on `input`; the recorded frames.
std::vector<ordavix_host::CanLogFrame> RunExample(const std::string& input, std::string& out, int exitCode = 0)
{
    const std::string source = ORDAVIX_SOURCE_DIR;
    const std::string build = std::getenv("ORDAVIX_BUILD_DIR");
    const std::string output = ::testing::TempDir() + "can_replay_recorded.log";
    std::remove(output.c_str());
    const std::string command = build + "/host/ordavix-run run --quiet " + source +
                                "/examples/diagrams/can_replay_and_record.json --set player.file=" + input +
                                " --set recorder.file=" + output + " --summary-json " + output + ".json 2>&1";
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), exitCode) << out;
    return ReadLog(output);
}

// The frames of a log a replay puts on the bus: all but the error frames,
// which no controller transmits (the player skips and counts them).
std::vector<ordavix_host::CanLogFrame> Replayable(const std::vector<ordavix_host::CanLogFrame>& frames)
{
    std::vector<ordavix_host::CanLogFrame> kept;
    for (const auto& f : frames)
        if (!f.error) kept.push_back(f);
    return kept;
}

void ExpectRecorded(const std::vector<ordavix_host::CanLogFrame>& sent,
                    const std::vector<ordavix_host::CanLogFrame>& recorded, const std::string& out)
{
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
}

TEST(CanExample, ReplayAndRecordKeepsEveryFrame)
{
    const std::string input = std::string(ORDAVIX_SOURCE_DIR) + "/examples/data/can_replay_input.log";
    std::string out;
    const auto recorded = RunExample(input, out);
    EXPECT_NE(out.find("result: end of data"), std::string::npos) << out;
    EXPECT_NE(out.find("replay sent 200 pending 0"), std::string::npos) << out;
    const auto sent = ReadLog(input);
    ASSERT_EQ(sent.size(), 200u);
    ExpectRecorded(sent, recorded, out);
    ASSERT_FALSE(recorded.empty());
    EXPECT_GE(recorded.back().timestamp - recorded.front().timestamp,
              sent.back().timestamp - sent.front().timestamp - 20000);
}

// A log with error frames, remote frames, FD frames and timestamps that go
// backwards, one before the log's first: every frame a bus can carry is
// recorded as it was sent, in the log's order; the run says it skipped the
// error frames and exits 2, as a run that did not play everything does.
TEST(CanExample, AnAwkwardLogIsRecordedAsTheBusCarriedIt)
{
    const std::string input = std::string(ORDAVIX_SOURCE_DIR) + "/examples/data/can_replay_awkward.log";
    const auto all = ReadLog(input);
    const auto sent = Replayable(all);
    int errors = 0, remotes = 0, backwards = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        errors += all[i].error;
        remotes += all[i].remote;
        backwards += i > 0 && all[i].timestamp < all[i - 1].timestamp;
    }
    ASSERT_EQ(errors, 2);
    ASSERT_GT(remotes, 0);
    ASSERT_EQ(backwards, 2);
    ASSERT_EQ(sent.size(), all.size() - 2);
    std::string out;
    const auto recorded = RunExample(input, out, 2);
    EXPECT_NE(out.find("incomplete: 2 frames skipped"), std::string::npos) << out;
    EXPECT_NE(out.find("replay sent " + std::to_string(sent.size()) + " pending 0"), std::string::npos) << out;
    ExpectRecorded(sent, recorded, out);
}

}  // namespace

// The example diagram as a user runs it: ordavix-run replays the example
// CAN log through VtCanInject onto the simulated bus, VtCanMonitoring
// captures it on another channel and the recorder writes it; the recorded
// log holds every frame of the input, in order and unchanged, and reads
// the same in python-can.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "candump_format.h"

namespace {

using ordavix_host::CanLogFrame;

std::vector<CanLogFrame> ReadLog(const std::string& path)
{
    std::vector<CanLogFrame> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        CanLogFrame f;
        std::string channel;
        std::string error;
        if (ordavix_host::ParseCandumpLine(line, f, channel, error)) frames.push_back(f);
        else EXPECT_TRUE(error.empty()) << path << ": " << error;
    }
    return frames;
}

std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr) << command;
    if (!p) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << out;
    return out;
}

struct ExampleRun {
    int exitCode = -1;
    std::string out;  // standard output and error
    std::string recording;
    std::vector<CanLogFrame> recorded;
    nlohmann::json summary;
    const nlohmann::json& Component(const std::string& name) const
    {
        static const nlohmann::json none;
        for (const auto& c : summary["components"])
            if (c["name"] == name) return c;
        ADD_FAILURE() << "no component " << name << " in the summary";
        return none;
    }
};

// Runs the example diagram on `input`, with more --set options.
ExampleRun RunExample(const std::string& input, const std::string& more = "")
{
    const std::string source = ORDAVIX_SOURCE_DIR;
    const std::string build = std::getenv("ORDAVIX_BUILD_DIR");
    ExampleRun run;
    run.recording = ::testing::TempDir() + "can_replay_recorded.log";
    std::remove(run.recording.c_str());
    const std::string json = run.recording + ".json";
    const std::string command = build + "/host/ordavix-run run --quiet " + source +
                                "/examples/diagrams/can_replay_and_record.json --set player.file=" + input +
                                " --set recorder.file=" + run.recording + " " + more + " --summary-json " + json +
                                " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) run.out += buffer;
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status)) << run.out;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.recorded = ReadLog(run.recording);
    std::ifstream summary(json);
    run.summary = nlohmann::json::parse(summary, nullptr, false);
    EXPECT_FALSE(run.summary.is_discarded()) << json;
    return run;
}

// One line per frame, as python-can and this test each read a log: kind,
// identifier, extended, remote, FD, bit-rate switch, length, data, received;
// and the timestamp in microseconds.
struct Seen {
    std::string frame;
    long long us = 0;
};

std::vector<Seen> ReadWithPythonCan(const std::string& path)
{
    const std::string script = ::testing::TempDir() + "read_with_python_can.py";
    std::ofstream(script) << "import sys, can\n"
                             "for m in can.CanutilsLogReader(sys.argv[1]):\n"
                             "    if m.is_error_frame:\n"
                             "        print('%d E' % round(m.timestamp * 1e6))\n"
                             "        continue\n"
                             "    print('%d F %X %d %d %d %d %d %s %d' % (round(m.timestamp * 1e6), m.arbitration_id,\n"
                             "          m.is_extended_id, m.is_remote_frame, m.is_fd, m.bitrate_switch, m.dlc,\n"
                             "          bytes(m.data or b'').hex().upper() or '-', m.is_rx))\n";
    std::vector<Seen> seen;
    std::istringstream lines(Output("/usr/bin/python3 " + script + " " + path + " 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        seen.push_back({line.substr(space + 1), std::atoll(line.substr(0, space).c_str())});
    }
    return seen;
}

Seen AsSeen(const CanLogFrame& f)
{
    if (f.error) return {"E", f.timestamp};
    std::string data;
    char hex[4];
    for (int i = 0; !f.remote && i < f.length; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", f.data[i]);
        data += hex;
    }
    char line[256];
    std::snprintf(line, sizeof line, "F %X %d %d %d %d %d %s %d", f.id, f.extended, f.remote, f.fd, f.brs, f.length,
                  data.empty() ? "-" : data.c_str(), f.direction != ordavix_host::CanDirection::Transmitted);
    return {line, f.timestamp};
}

// The recording reads the same in python-can, to the microsecond (python-can
// keeps times as floating-point seconds).
void ExpectPythonCanReadsTheSame(const ExampleRun& run)
{
    const std::vector<Seen> seen = ReadWithPythonCan(run.recording);
    ASSERT_EQ(seen.size(), run.recorded.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const Seen expected = AsSeen(run.recorded[i]);
        EXPECT_EQ(seen[i].frame, expected.frame);
        EXPECT_LE(std::llabs(seen[i].us - expected.us), 1);
    }
}

// The frames of a log a replay puts on the bus: all but the error frames,
// which no controller transmits (the player skips and counts them).
std::vector<CanLogFrame> Replayable(const std::vector<CanLogFrame>& frames)
{
    std::vector<CanLogFrame> kept;
    for (const auto& f : frames)
        if (!f.error) kept.push_back(f);
    return kept;
}

void ExpectRecorded(const std::vector<CanLogFrame>& sent, const std::vector<CanLogFrame>& recorded,
                    const std::string& out)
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
    const ExampleRun run = RunExample(input);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("result: end of data"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("replay sent 200 pending 0"), std::string::npos) << run.out;
    const auto sent = ReadLog(input);
    ASSERT_EQ(sent.size(), 200u);
    ExpectRecorded(sent, run.recorded, run.out);
    ASSERT_FALSE(run.recorded.empty());
    EXPECT_GE(run.recorded.back().timestamp - run.recorded.front().timestamp,
              sent.back().timestamp - sent.front().timestamp - 20000);
    ExpectPythonCanReadsTheSame(run);
}

// A log with error frames, remote frames, FD frames, classic frames sent
// with a DLC of 9 to 15, and timestamps that go backwards, one before the
// log's first: every frame a bus can carry is recorded as it was sent, in
// the log's order (a raw DLC as 8 bytes: no record keeps it); the player
// says it skipped the error frames, and the run exits 2 saying so, as a run
// that did not play everything does.
TEST(CanExample, AnAwkwardLogIsRecordedAsTheBusCarriedIt)
{
    const std::string input = std::string(ORDAVIX_SOURCE_DIR) + "/examples/data/can_replay_awkward.log";
    const auto all = ReadLog(input);
    const auto sent = Replayable(all);
    int errors = 0, remotes = 0, fds = 0, backwards = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        errors += all[i].error;
        remotes += all[i].remote;
        fds += all[i].fd;
        backwards += i > 0 && all[i].timestamp < all[i - 1].timestamp;
    }
    int rawDlcs = 0;
    std::ifstream log(input);
    for (std::string line; std::getline(log, line);) rawDlcs += line.find('_') != std::string::npos;
    ASSERT_EQ(errors, 2);
    ASSERT_GT(remotes, 0);
    ASSERT_GT(fds, 0);
    ASSERT_EQ(backwards, 2);
    ASSERT_EQ(rawDlcs, 4);
    ASSERT_EQ(sent.size(), all.size() - 2);

    const ExampleRun run = RunExample(input);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("incomplete: 2 frames skipped"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("warning: component player: 2 frames skipped: an error frame (no controller sends one"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.summary["exit_code"], 2);
    const nlohmann::json& player = run.Component("player");
    EXPECT_EQ(player["frames"], sent.size());
    EXPECT_EQ(player["frames_skipped"], 2);
    EXPECT_EQ(player["end_of_data"], true);
    const nlohmann::json& replay = run.Component("inject")["replay"];
    EXPECT_EQ(replay["sent"], sent.size());
    EXPECT_EQ(replay["pending"], 0);
    EXPECT_EQ(replay["dropped"], 0);
    EXPECT_EQ(run.Component("recorder")["frames"], sent.size());
    ExpectRecorded(sent, run.recorded, run.out);
    ExpectPythonCanReadsTheSame(run);
}

// Nodes at different bit rates cannot read each other: the capture sees an
// error frame for each frame replayed, and the recording holds error frames,
// as python-can reads them, never data frames.
TEST(CanExample, ErrorFramesOnTheBusAreRecordedAsErrorFrames)
{
    const std::string input = ::testing::TempDir() + "can_at_another_rate.log";
    std::ofstream(input) << "(1.000) can0 123#11\n(1.010) can0 12345678#2233\n(1.020) can0 124#R2\n"
                            "(1.030) can0 125##1445566\n";
    const ExampleRun run = RunExample(input, "--set 'inject.arbitration_baudrate=\"250\"'");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.Component("inject")["replay"]["sent"], 4);
    ASSERT_EQ(run.recorded.size(), 4u) << run.out;
    for (const CanLogFrame& f : run.recorded) {
        EXPECT_TRUE(f.error);
        EXPECT_EQ(ordavix_host::FormatCandumpLine(f, "can0").substr(20), "can0 20000080# R");
    }
    const std::vector<Seen> seen = ReadWithPythonCan(run.recording);
    ASSERT_EQ(seen.size(), 4u);
    for (const Seen& s : seen) EXPECT_EQ(s.frame, "E");
}

}  // namespace

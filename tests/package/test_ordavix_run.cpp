// The engine's command line, run as a user would.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "package_fixture.h"

namespace {

// Outcome of one CLI run: status is the exit code, or -1 when popen fails or the child did not
// exit normally; out holds stdout and stderr interleaved.
struct Result {
    int status;
    std::string out;
};

// Runs the ordavix-run binary under the build directory through the shell, with the arguments
// appended unquoted, so callers pass them already split as a shell would read them.
Result RunCli(const std::string& arguments)
{
    Result r{-1, {}};
    // 2>&1 folds stderr into the pipe, so the error messages the tests look for also land in out.
    FILE* p = popen((test_support::BuildDir() + "/host/ordavix-run " + arguments + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    const int status = pclose(p);
    // A child killed by a signal gives -1 rather than a WEXITSTATUS value, so a crash can never
    // pass as exit code 0 or 1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(OrdavixRun, ListsEveryModelWithItsVersion)
{
    const Result r = RunCli("list");
    EXPECT_EQ(r.status, 0);
    // Exact comparison: order, spacing and the final newline all count; the four package models
    // come first, then the four engine models marked (engine).
    EXPECT_EQ(r.out, "VtCanMonitoring 1.3.3\nVtEthMonitoring 2.1.6\nVtCanInject 1.2.6\nVtEthInject 2.3.5\n"
                     "(engine) CanLogPlayer 1.0\n(engine) CanLogRecorder 1.0\n(engine) PcapPlayer 1.0\n"
                     "(engine) PcapRecorder 1.0\n");
}

TEST(OrdavixRun, InspectShowsTheStaticTables)
{
    const Result r = RunCli("inspect VtEthMonitoring");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("model VtEthMonitoring version 2.1.6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("priority 128, threading threaded"), std::string::npos) << r.out;
    // The first number is the count stored in the model record, the second how many entries the
    // outputs table holds.
    EXPECT_NE(r.out.find("outputs (record count 1: 1 of 2 created at construction)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("oEth  type DynamicStructure  name \"ORDApcap_data_t\"  unit \"\"  size 49  fifo 16  "
                         "subsampling 1  shareable yes"),
              std::string::npos)
        << r.out;
}

// Each table's count as stored in the record, and what a host makes of it.
TEST(OrdavixRun, InspectShowsTheRecordCounts)
{
    struct Case {
        const char* model;
        const char* lines[4];
    };
    // VtCanMonitoring's stored inputs count is all ones, which the tool prints as every entry; its
    // table holds only the terminator, so that is still 0 of 0.
    const Case cases[] = {
        {"VtCanMonitoring",
         {"inputs (record count 0xFFFFFFFF, every entry: 0 of 0 created at construction)",
          "outputs (record count 0: 0 of 1 created at construction)",
          "properties (record count 0: 0 of 26 created at construction)",
          "actions (record count 0: 0 of 1 created at construction)"}},
        {"VtEthMonitoring",
         {"inputs (record count 0: 0 of 0 created at construction)",
          "outputs (record count 1: 1 of 2 created at construction)",
          "properties (record count 0: 0 of 15 created at construction)",
          "actions (record count 0: 0 of 1 created at construction)"}},
        {"VtCanInject",
         {"inputs (record count 0: 0 of 5 created at construction)",
          "outputs (record count 0: 0 of 2 created at construction)",
          "properties (record count 0: 0 of 20 created at construction)",
          "actions (record count 0: 0 of 1 created at construction)"}},
        {"VtEthInject",
         {"inputs (record count 0: 0 of 5 created at construction)",
          "outputs (record count 0: 0 of 2 created at construction)",
          "properties (record count 0: 0 of 18 created at construction)",
          "actions (record count 0: 0 of 1 created at construction)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const Result r = RunCli(std::string("inspect ") + c.model);
        EXPECT_EQ(r.status, 0) << r.out;
        // Each line is searched for on its own anywhere in the output, so their order is not
        // checked; on failure the missing line and the full output are printed.
        for (const char* line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
}

TEST(OrdavixRun, ExplainsWhatToFix)
{
    // An unknown model exits with status 1, and the message also names a real model, checked here
    // through VtEthInject.
    Result r = RunCli("inspect NoSuchModel");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("no model named NoSuchModel"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VtEthInject"), std::string::npos) << r.out;

    // --package comes before the subcommand; a missing file also exits with 1 and its path appears
    // in the message.
    r = RunCli("--package /nonexistent/x.pck list");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("package not found: /nonexistent/x.pck"), std::string::npos) << r.out;
}

}

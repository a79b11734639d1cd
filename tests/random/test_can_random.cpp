// Generated CAN traffic replayed by VtCanInject (synchronized or not) and
// captured by VtCanMonitoring on the peer channel, in one process on the
// simulated bus, while the bus misbehaves lawfully (partial acceptance of
// the replay stream, a failing stream call, a late device) and the
// engine's clock pauses, changes speed, jumps or plays in reverse. Every
// frame given is on the bus byte for byte or counted as lost, in order;
// captured timestamps keep their promises; nothing hangs.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <support/bus_component_harness.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sstream>
#include <thread>

#include "can_traffic.h"
#include "random_run.h"
#include "run_statistics.h"

namespace {

using namespace ordavix_test;

// How one run is set up: the components' settings and the misbehaviour.
struct CanRun {
    // Picks the channel pair (CAN3/CAN4 when true, CAN1/CAN2 when false), the summary wording
    // ParseSummary expects, and whether the acceptance, late-device, replay-time and replay-state
    // parts of the run apply at all.
    bool synchronized = true;
    // Indexes both the `records` names in operator<< and `recordTypes` in RunCanTraffic, so it
    // must stay within 0..2; GenCanRun only ever yields 0 or 2.
    int recordType = 2;  // player: classic, FD, universal
    bool playerVectorized = true;
    bool injectFd = true;
    // 1 is printed as polling and adds a sampling_period property; 0 is printed as event based.
    int samplingMode = 0;
    bool monitorVectorized = false;
    // Any nonzero value makes the test require each captured timestamp to equal the bus timestamp
    // and to stay ordered even when the clock went back.
    int tsBehavior = 0;
    // 1 means remote frames are expected in the capture and CapturedAs also compares the remote,
    // FD and BRS flags.
    int outputType = 1;
    // Handed to the simulator only when synchronized and different from this default.
    std::uint32_t acceptance = VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS;
    std::uint32_t acceptBytes = 0;
    std::uint32_t acceptSeed = 0;
    bool forcedFailure = false;
    // Above 0, the run switches to a LATE/PEER topology whose sender carries this value as
    // replayDelayUs.
    std::int64_t lateDeviceUs = 0;
    ClockChange clock = ClockChange::None;
    Vanish vanish = Vanish::None;
    // Clamped in VanishMidRun to at most one less than the number of frames given, so the vanish
    // happens before the last frame.
    std::uint32_t vanishAfter = 0;  // frames on the bus
};

// Logged at the start of each run, so a shrunk failure shows the setup that produced it.
std::ostream& operator<<(std::ostream& os, const CanRun& r)
{
    static const char* records[] = {"classic", "FD", "universal"};
    return os << (r.synchronized ? "Synchronized" : "Unsynchronized") << ", player " << records[r.recordType]
              << (r.playerVectorized ? " vectorized" : " per frame") << ", inject can_fd " << r.injectFd << "; monitor "
              << (r.samplingMode ? "polling" : "event based") << (r.monitorVectorized ? " vectorized" : " per frame")
              << " ts_behavior " << r.tsBehavior << " output_type " << r.outputType << "; acceptance " << r.acceptance
              << " bytes " << r.acceptBytes << " seed " << r.acceptSeed << ", forced failure " << r.forcedFailure
              << ", late device " << r.lateDeviceUs << " us, clock " << Name(r.clock) << ", " << Name(r.vanish)
              << " vanishes after " << r.vanishAfter << " frames";
}

// `anyFd` comes from the generated traffic, so the setup fits the frames. Unsynchronized runs keep
// the defaults for acceptance, bytes, seed and late device: whole records, 0, 0 and 0.
rc::Gen<CanRun> GenCanRun(bool anyFd)
{
    return rc::gen::exec([anyFd] {
        CanRun r;
        r.synchronized = *rc::gen::arbitrary<bool>();
        // FD records cannot hold remote frames: universal whenever FD frames come.
        r.recordType = anyFd ? 2 : *rc::gen::element(0, 2);
        r.playerVectorized = *rc::gen::arbitrary<bool>();
        // True whenever FD frames come; otherwise either value.
        r.injectFd = anyFd || *rc::gen::arbitrary<bool>();
        r.samplingMode = *rc::gen::element(0, 1);
        r.monitorVectorized = *rc::gen::arbitrary<bool>();
        r.tsBehavior = *rc::gen::element(0, 1, 2);
        r.outputType = *rc::gen::element(0, 1);
        if (r.synchronized) {
            r.acceptance = *rc::gen::element(VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS, VTSIM_REPLAY_ACCEPT_BYTES,
                                             VTSIM_REPLAY_ACCEPT_RANDOM);
            // Drawn even under whole-record acceptance, where RunCanTraffic never passes it to the
            // simulator.
            r.acceptBytes = *rc::gen::element<std::uint32_t>(1, 7, 40, 64, 100, 300);
            r.acceptSeed = *rc::gen::arbitrary<std::uint32_t>();
            // No delay in two runs of three; otherwise a delay of 1 to 20 ms.
            r.lateDeviceUs = *rc::gen::weightedOneOf<std::int64_t>(
                {{2, rc::gen::just<std::int64_t>(0)}, {1, rc::gen::inRange<std::int64_t>(1000, 20000)}});
        }
        // About one run in five forces a failure.
        r.forcedFailure = *rc::gen::weightedElement<bool>({{1, true}, {4, false}});
        r.clock = *rc::gen::element(ClockChange::None, ClockChange::Pause, ClockChange::Faster, ClockChange::Slower,
                                    ClockChange::JumpForward, ClockChange::JumpBack, ClockChange::Reverse);
        r.vanish = *GenVanish();
        // rapidcheck's upper bound is exclusive, so this yields 0..29 frames.
        r.vanishAfter = *rc::gen::inRange<std::uint32_t>(0, 30);
        return r;
    });
}

// Maps a DLC code to its byte count; `& 15` keeps any input inside the table. For example, 9 gives
// 12 and 15 gives 64.
int LengthOfDlc(std::uint16_t dlc)
{
    static constexpr int lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return lengths[dlc & 15];
}

// The frame as the bus carries it.
bool OnBusAs(const VTSCanMessage& m, const GenCanFrame& f)
{
    // The kind of a generated frame must match the remote and FD markers on the bus; a classic
    // frame carries neither marker.
    const bool remote = m.tMessageType == VTCAN_MESSAGE_TYPE_REMOTE;
    const bool fd = (m.ulFlags & VTCAN_MSG_FLAG_FD) != 0;
    if (m.ulCanIdentifier != f.id || (m.tCanIdentifierType == VTCAN_IDENTIFIER_TYPE_XTD) != f.extended ||
        remote != (f.kind == GenCanFrame::Remote) || fd != (f.kind == GenCanFrame::Fd))
        return false;
    // BRS is compared only for FD frames; ESI is never compared.
    if (fd && ((m.ulFlags & VTCAN_MSG_FLAG_BRS) != 0) != f.brs) return false;
    // A remote frame has no data, and its DLC holds the length directly, just as CandumpText
    // writes it after 'R'.
    if (remote) return m.usDLC == f.length;
    // The memcmp is skipped for length 0, where `f.data` is empty.
    return LengthOfDlc(m.usDLC) == f.length &&
           (f.length == 0 || std::memcmp(m.ucData, f.data.data(), static_cast<std::size_t>(f.length)) == 0);
}

// The captured record tells the frame the bus carried.
bool CapturedAs(const CanFrame& c, const VTSCanMessage& m, bool universal)
{
    const bool remote = m.tMessageType == VTCAN_MESSAGE_TYPE_REMOTE;
    // Remote frames take their length straight from the DLC, and all other frames decode it
    // through the table.
    const int length = remote ? m.usDLC : LengthOfDlc(m.usDLC);
    if (c.id != m.ulCanIdentifier || c.extended != (m.tCanIdentifierType == VTCAN_IDENTIFIER_TYPE_XTD) ||
        c.length != length)
        return false;
    // The remote, FD and BRS flags are checked only for universal output (output_type 1).
    if (universal) {
        if (c.remote != remote || c.fd != ((m.ulFlags & VTCAN_MSG_FLAG_FD) != 0)) return false;
        if (c.fd && c.brs != ((m.ulFlags & VTCAN_MSG_FLAG_BRS) != 0)) return false;
    }
    // Remote frames carry no data to compare.
    return remote || std::memcmp(c.data, m.ucData, static_cast<std::size_t>(length)) == 0;
}

// The inject component's summary, in numbers.
struct InjectSummary {
    std::uint64_t read = 0, handed = 0, lost = 0, invalid = 0;
    // These are set only when the synchronized summary carries the "the replay sent …" clause, and
    // left empty otherwise.
    std::optional<std::uint64_t> sent, dropped, sendFailed;
};

// The numbers of the one report that starts with `head`, scanned in turn
// after their texts; std::nullopt when no report or more than one says so.
std::optional<InjectSummary> ParseSummary(const BusRig& rig, bool synchronized)
{
    // `found` keeps the last match and `count` counts all matches, so any duplicate summary makes
    // the result empty.
    std::optional<InjectSummary> found;
    int count = 0;
    for (const auto& r : rig.Reports()) {
        const std::size_t at = r.text.find("Summary: ");
        // Only reports that contain both markers are parsed; the parse starts at "Summary: ", so
        // text before it is ignored.
        if (at == std::string::npos || r.text.find(" frames read in ") == std::string::npos) continue;
        const char* text = r.text.c_str() + at;
        InjectSummary s;
        unsigned long long read = 0, samples = 0, handed = 0, lost = 0, sent = 0, dropped = 0, failed = 0, invalid = 0;
        int used = 0;
        // sscanf does not count %n among its conversions, so four fields mean a full match; `used`
        // then advances `text` past the consumed part.
        if (synchronized) {
            if (std::sscanf(text,
                            "Summary: %llu frames read in %llu samples; %llu handed to the replay channel, %llu lost%n",
                            &read, &samples, &handed, &lost, &used) != 4)
                continue;
            text += used;
            if (std::sscanf(text, "; the replay sent %llu, dropped %llu, failed to send %llu%n", &sent, &dropped,
                            &failed, &used) == 3) {
                s.sent = sent;
                s.dropped = dropped;
                s.sendFailed = failed;
                text += used;
            }
        } else {
            // For example, "Summary: 5 frames read in 2 samples; 5 transmitted, 0 lost." yields
            // read 5, handed 5 and lost 0.
            if (std::sscanf(text, "Summary: %llu frames read in %llu samples; %llu transmitted, %llu lost%n", &read,
                            &samples, &handed, &lost, &used) != 4)
                continue;
            text += used;
        }
        // The numbers must be followed by a period; an empty rest also fails, because its
        // substring is empty.
        if (std::string_view(text).substr(0, 1) != ".") continue;
        ++text;
        // After the period, either nothing remains (invalid stays 0) or the rest must be the
        // invalid-records sentence, or the whole report is skipped.
        if (*text && std::sscanf(text, " %llu invalid records were skipped.", &invalid) != 1) continue;
        s.read = read;
        s.handed = handed;
        s.lost = lost;
        s.invalid = invalid;
        ++count;
        found = s;
    }
    if (count != 1) return std::nullopt;
    return found;
}

// The numbers of the monitoring component's summary that say it lost frames.
std::uint64_t CaptureLosses(const BusRig& rig)
{
    // The first monitoring summary that parses decides the result; when none parses, the result is
    // 0.
    for (const auto& r : rig.Reports()) {
        const std::size_t at = r.text.find(" samples; ");
        if (at == std::string::npos || r.text.find("frames captured in") == std::string::npos) continue;
        unsigned long long overflows = 0, fifo = 0;
        if (std::sscanf(r.text.c_str() + at, " samples; %llu receive queue overflows; %llu samples lost", &overflows,
                        &fifo) == 2)
            return overflows + fifo;
    }
    return 0;
}

void RunCanTraffic(const std::vector<GenCanFrame>& frames, const CanRun& run)
{
    // Logged first, so the setup is printed even when an early assertion fails.
    RC_LOG() << run << "\n";
    // The session's destructor ends the rig even when an RC_ASSERT throws.
    RigSession session;
    BusRig& rig = session.rig;
    RC_ASSERT(static_cast<bool>(rig.Begin()));

    std::string txChannel = run.synchronized ? "CAN3" : "CAN1";
    std::string rxChannel = run.synchronized ? "CAN4" : "CAN2";
    // Both channels sit on bus "a" with the same serial, so the PEER channel receives what LATE
    // sends.
    if (run.lateDeviceUs > 0) {
        txChannel = "LATE";
        rxChannel = "PEER";
        const std::string topology = R"({"can": {"channels": [
            {"id": "LATE", "interface": "VT6104A", "serial": "1", "bus": "a", "replayDelayUs": )" +
                                     std::to_string(run.lateDeviceUs) + R"(},
            {"id": "PEER", "interface": "VT6104A", "serial": "1", "bus": "a"}]}})";
        RC_ASSERT(static_cast<bool>(rig.UseTopology(topology)));
    }
    // Whole-record acceptance is the default, so only the other modes are configured.
    if (run.synchronized && run.acceptance != VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS)
        RC_ASSERT(CanSim().VTSIM_CanSetReplayAcceptance(txChannel.c_str(), run.acceptance, run.acceptBytes,
                                                        run.acceptSeed) == 0);
    // The failure is aimed at the stream call in synchronized mode and at the transmit call
    // otherwise, matching the path the inject component uses.
    if (run.forcedFailure) {
        const char* entry = run.synchronized ? "VTCAN_ReplayStreamData" : "VTCAN_TransmitMessages";
        RC_ASSERT(CanSim().VTSIM_CanForceFailure(entry, VTCAN_ERR_GENERAL, 1) == 0);
    }

    static const char* recordTypes[] = {"classic", "FD", "universal"};
    // The frames carry timestamps from 10 s onward, taken from each frame's deltaUs.
    std::vector<PropertySetting> playerProperties = {{"frames", CandumpText(frames)},
                                                     {"record_type", recordTypes[run.recordType]},
                                                     {"vectorized", run.playerVectorized},
                                                     {"replay_lead", 200000}};
    ORDAComponent* player = rig.Make("CanLogPlayer", "player", playerProperties);
    std::vector<PropertySetting> injectProperties = {{"channel", txChannel}, {"can_fd", run.injectFd}};
    if (run.synchronized) {
        injectProperties.push_back({"sim_time_output", true});
        injectProperties.push_back({"replay_period", 5000});
    } else {
        // The replay mode is inserted at the front of the property list, not appended.
        injectProperties.insert(injectProperties.begin(), {"replay_mode", "Unsynchronized"});
    }
    ORDAComponent* inject = rig.Make("VtCanInject", "inject", injectProperties);
    RC_ASSERT(rig.Connect(player, "oCAN", inject, "iCAN"));
    // Replay times link the player to the inject component only in synchronized runs.
    if (run.synchronized) RC_ASSERT(rig.ConnectReplayTimes(player, inject));
    std::vector<PropertySetting> monitorProperties = {
        {"channel", rxChannel}, {"output_type", run.outputType}, {"can_fd", true}, {"sampling_mode", run.samplingMode}};
    if (run.samplingMode == 1) monitorProperties.push_back({"sampling_period", 2000});
    monitorProperties.push_back({"vectorize_frames", run.monitorVectorized});
    monitorProperties.push_back({"ts_behavior", run.tsBehavior});
    ORDAComponent* mon = rig.Make("VtCanMonitoring", "mon", monitorProperties);
    CanCollector* got = rig.Collector("got");
    RC_ASSERT(rig.Connect(mon, "oCAN", got, "iCAN"));

    // Captures start before replays, so the first frame sent can already be captured.
    StartChains(rig, got, mon, inject, player, run.clock);
    // The sent count is the simulator's transmit count on the sending channel, so the vanish is
    // timed by frames actually on the bus.
    VanishMidRun(
        run.vanish, run.vanishAfter, frames.size(), [&] { return CanSim().CanStats(txChannel.c_str()).txFrames; },
        [&](const char* id) { return CanSim().VTSIM_CanRemoveChannel(id); }, txChannel, rxChannel);

    const std::size_t given = frames.size();
    // A synchronized run ends when the replay state reaches END or STOP; an unsynchronized run
    // ends once the channel has transmitted as many frames as were given.
    const bool failed = AwaitRunEnd(rig, inject, mon, run.vanish, [&] {
        if (run.synchronized) {
            const auto s = StateOf(inject);
            return s.state == VTCAN_REPLAY_STATE_END || s.state == VTCAN_REPLAY_STATE_STOP;
        }
        return CanSim().CanStats(txChannel.c_str()).txFrames >= given;
    });
    std::optional<ordavix_host::ReplayState> replayState;
    // The settled replay state is read only when the replay exists and did not fail.
    if (run.synchronized && !failed) replayState = SettledReplayState(inject);
    const std::vector<VTSCanMessage> onBus = Transmitted(txChannel);
    // FD records hold no remote frame: the capture skips those.
    std::vector<VTSCanMessage> expectCaptured;
    for (const VTSCanMessage& m : onBus)
        if (run.outputType == 1 || m.tMessageType != VTCAN_MESSAGE_TYPE_REMOTE) expectCaptured.push_back(m);
    // This wait does not assert: a short capture is judged below, where reported losses and a
    // vanished listener are taken into account.
    got->WaitForFrames(expectCaptured.size(), std::chrono::seconds(5));
    const std::vector<CanFrame> captured = got->Frames();

    const auto stopping = std::chrono::steady_clock::now();
    rig.Stop();
    // Stopping must finish within 15 s; this guards against a hang.
    RC_ASSERT(std::chrono::steady_clock::now() - stopping < std::chrono::seconds(15));
    RC_LOG() << rig.AllReports();
    // Tags the outcome so rapidcheck reports how the runs were distributed.
    RC_TAG(run.synchronized, failed, onBus.size() == frames.size(), captured.size() == expectCaptured.size(),
           std::string(Name(run.clock)), std::string(Name(run.vanish)));

    // Every frame on the bus is one given, in the order given, byte for byte.
    std::size_t next = 0;
    for (std::size_t i = 0; i < onBus.size(); ++i) {
        while (next < given && !OnBusAs(onBus[i], frames[next])) ++next;
        RC_ASSERT(next < given);
        ++next;
    }
    // ... and leaves in order on the bus's clock.
    for (std::size_t i = 1; i < onBus.size(); ++i) RC_ASSERT(onBus[i].ui64Timestamp >= onBus[i - 1].ui64Timestamp);

    // Each frame read is on the bus or counted lost, once.
    const std::optional<InjectSummary> summary = ParseSummary(rig, run.synchronized);
    RC_ASSERT(summary.has_value());
    RC_ASSERT(summary->read <= given);
    // A run without failure must have read every frame given.
    if (!failed) RC_ASSERT(summary->read == given);
    RC_ASSERT(onBus.size() <= summary->read);
    if (!failed && run.synchronized) {
        // With the replay's own counts present, every frame read is accounted for exactly once;
        // without them, only an upper bound holds.
        if (summary->sent) {
            RC_ASSERT(*summary->sent == onBus.size());
            RC_ASSERT(onBus.size() + summary->lost + *summary->sendFailed + summary->invalid == summary->read);
        } else {
            RC_ASSERT(onBus.size() + summary->lost + summary->invalid <= summary->read);
        }
    } else if (!failed) {
        // Unsynchronized, "transmitted" is parsed into `handed` and must equal the frames on the
        // bus.
        RC_ASSERT(summary->handed == onBus.size());
        RC_ASSERT(onBus.size() + summary->lost + summary->invalid == summary->read);
    }
    if (replayState) {
        RC_ASSERT(replayState->sent == onBus.size());
        // Every frame given must be settled in the replay state, whether sent or not.
        RC_ASSERT(ordavix_host::Settled(*replayState) == given);
    }
    // A failure is allowed only when one was forced or the sender vanished.
    if (!run.forcedFailure && run.vanish != Vanish::Sender) RC_ASSERT(!failed);

    // The capture holds what the bus carried, unless it said it lost some
    // or its channel vanished.
    const bool captureLost = CaptureLosses(rig) > 0 || run.vanish == Vanish::Listener;
    {
        // The exact count is required only when the capture reported no loss and its channel
        // stayed.
        if (!captureLost) RC_ASSERT(captured.size() == expectCaptured.size());
        std::size_t at = 0;
        for (const CanFrame& c : captured) {
            while (at < expectCaptured.size() && !CapturedAs(c, expectCaptured[at], run.outputType == 1)) ++at;
            RC_ASSERT(at < expectCaptured.size());
            if (run.tsBehavior != 0 && !captureLost) {
                // The bus timestamp divided by 1000 must equal the captured value; for example,
                // 12345678 gives 12345.
                const auto busUs = static_cast<std::int64_t>(expectCaptured[at].ui64Timestamp / 1000);
                RC_ASSERT(c.ts == busUs);
            }
            ++at;
        }
    }
    const bool clockWentBack = run.clock == ClockChange::JumpBack || run.clock == ClockChange::Reverse;
    // With ts_behavior 0 and a clock that jumped back or reversed, captured timestamps may
    // decrease, so order is checked only in the other cases.
    if (run.tsBehavior != 0 || !clockWentBack)
        for (std::size_t i = 1; i < captured.size(); ++i) RC_ASSERT(captured[i].ts >= captured[i - 1].ts);
}

RC_GTEST_PROP(CanRandom, EveryGivenFrameIsOnTheBusOrCountedAndCapturedInOrder, ())
{
    const std::vector<GenCanFrame> frames = *GenCanTraffic();
    bool anyFd = false;
    // When any FD frame is present, GenCanRun chooses universal records and FD injection.
    for (const GenCanFrame& f : frames) anyFd = anyFd || f.kind == GenCanFrame::Fd;
    const CanRun run = *GenCanRun(anyFd);
    RunCanTraffic(frames, run);
}

// Shrunk from CanRandom under AddressSanitizer + UBSan (seed
// 17883377057658725760): the replay channel takes the stream 7 bytes at a
// time, so a take ends inside a record; the records appended behind the
// kept rest must still start 8-aligned, as the library writes them through
// a VTSCanReplayData pointer (UndefinedBehaviorSanitizer stopped the
// process: "store to misaligned address"). Shows in the asan stage.
class CanRandomRegression : public BusComponentTest {};

TEST_F(CanRandomRegression, AReplayTakenInOddBytesWritesEveryRecordAligned)
{
    // Set before the components exist, so the replay is taken 7 bytes at a time from the start.
    ASSERT_EQ(CanSim().VTSIM_CanSetReplayAcceptance("CAN3", VTSIM_REPLAY_ACCEPT_BYTES, 7, 0), 0);
    ORDAComponent* player =
        Make("CanLogPlayer", "player", {{"frames", CandumpFrames(20, 1000)}, {"replay_lead", 200000}});
    ORDAComponent* inject =
        Make("VtCanInject", "inject", {{"channel", "CAN3"}, {"sim_time_output", true}, {"replay_period", 5000}});
    ASSERT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
    ASSERT_TRUE(ConnectReplayTimes(player, inject));
    Start();
    // The wait succeeds only when the replay ends with all 20 frames sent; otherwise all reports
    // are printed.
    ASSERT_TRUE(WaitUntil([&] {
        const auto s = StateOf(inject);
        return s.state == VTCAN_REPLAY_STATE_END && s.sent == 20;
    })) << AllReports();
    EXPECT_EQ(Transmitted("CAN3").size(), 20u);
    Stop();
}

}  // namespace

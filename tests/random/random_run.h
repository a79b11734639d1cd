#pragma once
// What the randomized runs share: a short pass by default, the clock
// changes a run may make, and a rig that ends with the run.
#include <support/bus_component_harness.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <rapidcheck.h>

#include "run_statistics.h"

namespace ordavix_test {

// A short pass unless RC_PARAMS asks otherwise; read before the first
// property runs.
[[maybe_unused]] static const bool s_shortPass = [] {
    const char* given = std::getenv("RC_PARAMS");
    std::string params = given ? given : "";
    if (params.find("max_success") == std::string::npos) params += " max_success=10";
    if (params.find("max_size") == std::string::npos) params += " max_size=40";
    setenv("RC_PARAMS", params.c_str(), 1);
    return true;
}();

enum class ClockChange { None, Pause, Faster, Slower, JumpForward, JumpBack, Reverse };

inline const char* Name(ClockChange c)
{
    static const char* names[] = {"none", "pause", "faster", "slower", "jump forward", "jump back", "reverse"};
    return names[static_cast<int>(c)];
}

// Which channel of a run vanishes (a pulled cable or a removed device).
enum class Vanish { None, Sender, Listener };

inline const char* Name(Vanish v)
{
    static const char* names[] = {"nothing", "the sender", "the listener"};
    return names[static_cast<int>(v)];
}

inline rc::Gen<Vanish> GenVanish()
{
    return rc::gen::weightedElement<Vanish>({{6, Vanish::None}, {1, Vanish::Sender}, {1, Vanish::Listener}});
}

inline void ApplyClockChange(ordavix_host::Engine& e, ClockChange change)
{
    const std::int64_t now = e.CurrentTime(false, false);
    switch (change) {
    case ClockChange::None: break;
    case ClockChange::Pause: e.Pause(); break;
    case ClockChange::Faster: e.SetSpeed(4000); break;
    case ClockChange::Slower: e.SetSpeed(100); break;
    case ClockChange::JumpForward: e.Jump(now + 3600000000LL); break;
    case ClockChange::JumpBack: e.Jump(now - 10000000); break;
    case ClockChange::Reverse: e.SetSpeed(-1000); break;
    }
}

inline void UndoClockChange(ordavix_host::Engine& e, ClockChange change)
{
    if (change == ClockChange::Pause) e.Resume();
    e.SetSpeed(1000);
}

// Starts a capture chain before a replay chain (the capture listens before
// the first frame can go out), then changes the clock for a while they run;
// how long is of no consequence to the outcome.
inline void StartChains(BusRig& rig, ORDAComponent* collector, ORDAComponent* monitor, ORDAComponent* inject,
                        ORDAComponent* player, ClockChange clock)
{
    collector->Start();
    monitor->Start();
    RC_ASSERT(rig.WaitForBirth(monitor));
    RC_ASSERT(!(monitor->State() & ORDA::ErrorState));
    inject->Start();
    RC_ASSERT(rig.WaitForBirth(inject));
    player->Start();
    if (clock == ClockChange::None) return;
    ApplyClockChange(*rig.engine, clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    UndoClockChange(*rig.engine, clock);
}

// The channel that vanishes, once `sent` reports `after` frames on the bus
// (at most all but the last given: mid-run).
inline void VanishMidRun(Vanish vanish, std::uint64_t after, std::size_t given,
                         const std::function<std::uint64_t()>& sent, const std::function<int32_t(const char*)>& remove,
                         const std::string& sender, const std::string& listener)
{
    if (vanish == Vanish::None) return;
    after = std::min<std::uint64_t>(after, given == 0 ? 0 : given - 1);
    WaitUntil([&] { return sent() >= after; }, std::chrono::seconds(10));
    RC_ASSERT(remove((vanish == Vanish::Sender ? sender : listener).c_str()) == 0);
}

inline ordavix_host::ReplayState StateOf(ORDAComponent* inject)
{
    unsigned char record[64] = {};
    if (!ordavix_host::PeekNewestSample(inject->Output("oReplayStateInfo"), record,
                                        ordavix_host::ReplayStateRecordBytes))
        return {};
    return ordavix_host::DecodeReplayState(record, ordavix_host::ReplayStateRecordBytes);
}

// Waits for the inject component to be done (`ended`) or to fail, and for a
// capture whose channel vanished to stop on the library's error; true when
// the inject component failed.
inline bool AwaitRunEnd(BusRig& rig, ORDAComponent* inject, ORDAComponent* monitor, Vanish vanish,
                        const std::function<bool()>& ended)
{
    const bool done =
        WaitUntil([&] { return (inject->State() & ORDA::ErrorState) != 0 || ended(); }, std::chrono::seconds(40));
    if (!done) RC_LOG() << rig.AllReports();
    RC_ASSERT(done);
    const bool failed = (inject->State() & ORDA::ErrorState) != 0;
    if (vanish == Vanish::Listener)
        RC_ASSERT(WaitUntil([&] { return (monitor->State() & ORDA::ErrorState) != 0; }, std::chrono::seconds(20)));
    return failed;
}

// The replay state once its frames are settled after the replay ended.
// (Limits after the end are short: a shrinking failure runs often.)
inline std::optional<ordavix_host::ReplayState> SettledReplayState(ORDAComponent* inject)
{
    WaitUntil(
        [&] {
            const auto s = ordavix_host::CollectStats(inject, false);
            return s.replay && s.replay->published && s.replay->pending == 0;
        },
        std::chrono::seconds(5));
    return ordavix_host::CollectStats(inject, false).replay;
}

// The rig ends with the run, also when an assertion throws.
struct RigSession {
    BusRig rig;
    ~RigSession() { rig.End(); }
};

}  // namespace ordavix_test

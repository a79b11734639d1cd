// Waits in host time while the engine's clock runs backwards, pauses,
// stands at speed 0, changes speed and jumps: a time-out or a rest lasts
// the host time it was given, played in either direction, whatever jumps
// happen meanwhile; none ends early, none waits for ever.
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "events_fixture.h"
#include "orda_condition.h"
#include "orda_module.h"
#include "orda_time.h"
#include "played_clock.h"

namespace {
// Host µs a wait may end before its duration: the 1 µs of real time under
// which a delay counts as reached, at the speeds used here, and rounding.
constexpr long long kTolerance = 50;
constexpr long long kMs = 1000;
constexpr long long kSecond = 1000000;

enum class Kind { Rest, Wait4Event, Wait4Events };
const char* Name(Kind kind)
{
    switch (kind) {
    case Kind::Rest: return "Rest";
    case Kind::Wait4Event: return "Wait4Event";
    case Kind::Wait4Events: return "Wait4Events";
    }
    return "?";
}

// Runs one wait of a host-time duration; true when it ended as a duration
// ends (elapsed rest, time-out), false on anything else.
bool WaitFor(Kind kind, ORDAModule& module, ORDAEvent& event, long long duration)
{
    switch (kind) {
    case Kind::Rest: return module.Rest(duration, &event);
    case Kind::Wait4Event: return !module.Wait4Event(event, duration);
    case Kind::Wait4Events: {
        ORDAEvent* events[1] = {&event};
        return module.Wait4Events(1, events, duration, true) == ORDA::TimeOut;
    }
    }
    return false;
}

// One wait on a thread of its own, with what it saw.
struct RunningWait {
    Kind kind;
    std::unique_ptr<ORDAModule> module;
    ORDAEvent event;
    std::atomic<bool> done{false};
    std::atomic<bool> asDuration{false};
    std::atomic<int> thrown{0};
    std::atomic<long long> realStart{0};
    std::atomic<long long> realEnd{0};
    std::thread thread;
};
}

class HostTimeWaits : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        clock = std::make_unique<PlayedClock>(*engine);
    }

    // Waiters registered on the time-state condition, and how many of them
    // were signalled and have not yet come back.
    std::pair<int, int> ConditionWaiters()
    {
        engine->EnterTimeStateLock();
        int busy = 0;
        int signalled = 0;
        ORDACondition* condition = engine->Clock().Condition();
        for (auto* it = condition->m_pool.First(); it && !it->value->free; it = it->Next()) {
            ++busy;
            if (it->value->event.State()) ++signalled;
        }
        engine->LeaveTimeStateLock();
        return {busy, signalled};
    }

    struct Step {
        long long atPlayed;  // host µs played since the waits began
        std::function<void(PlayedClock&)> change;
    };
    struct Case {
        const char* name;
        int speed;
        bool paused;
        long long duration;
        std::vector<Step> steps;
    };

    // The three duration waits at once, through the case's clock changes.
    // Each must end as a duration ends, after at least its host time was
    // played and at most `lateness` of real time after that.
    void Run(const Case& c, long long lateness)
    {
        SCOPED_TRACE(c.name);
        clock->SetSpeed(c.speed);
        if (c.paused) clock->Pause();
        else clock->Resume();

        std::array<RunningWait, 3> waits;
        const Kind kinds[3] = {Kind::Rest, Kind::Wait4Event, Kind::Wait4Events};
        const long long start = PlayedClock::Now();
        for (int i = 0; i < 3; ++i) {
            RunningWait& w = waits[i];
            w.kind = kinds[i];
            w.module = std::make_unique<ORDAModule>(("W" + std::to_string(i)).c_str(), false, false);
            w.thread = std::thread([&w, &c] {
                w.realStart = PlayedClock::Now();
                w.thrown = ThrownCode([&] { w.asDuration = WaitFor(w.kind, *w.module, w.event, c.duration); });
                w.realEnd = PlayedClock::Now();
                w.done = true;
            });
        }
        auto anyDone = [&] {
            for (RunningWait& w : waits)
                if (w.done) return true;
            return false;
        };
        EXPECT_TRUE(WaitUntil([&] { return ConditionWaiters().first == 3 || anyDone(); }));
        for (const Step& step : c.steps) {
            const bool standing = clock->Paused() || clock->Speed() == 0;
            if (!standing)
                EXPECT_TRUE(WaitUntil([&] { return PlayedClock::Now() >= clock->PlayedBy(start, step.atPlayed); }));
            else {
                // Far more real time than any duration here passes: no host
                // time is played, so nothing may end.
                ORDAEvent().Wait(100000);
                EXPECT_FALSE(anyDone()) << "a wait ended while the clock stood still";
            }
            step.change(*clock);
        }
        const bool allDone = WaitUntil(
            [&] {
                for (RunningWait& w : waits)
                    if (!w.done) return false;
                return true;
            },
            std::chrono::seconds(20));
        if (!allDone) {
            for (RunningWait& w : waits) {
                EXPECT_TRUE(w.done.load()) << Name(w.kind) << " still waits after 20 s";
                w.module->Die();
            }
        }
        for (RunningWait& w : waits) {
            w.thread.join();
            if (!allDone) continue;
            SCOPED_TRACE(Name(w.kind));
            EXPECT_EQ(w.thrown.load(), 0);
            EXPECT_TRUE(w.asDuration.load());
            const long long played = clock->Played(w.realStart, w.realEnd);
            EXPECT_GE(played, c.duration - kTolerance) << "ended early";
            const long long due = clock->PlayedBy(w.realStart, c.duration);
            EXPECT_LE(w.realEnd - due, lateness) << "played " << played << " µs of host time for " << c.duration;
        }
        EXPECT_EQ(ConditionWaiters().first, 0) << "time-state registration left behind";
        EXPECT_EQ(engine->Events().PendingTimers(), 0u) << "trigger left armed";
    }

    std::unique_ptr<PlayedClock> clock;
};

// A time-out counts host time played backwards as it counts it forwards;
// while paused or at speed 0 nothing is counted.
TEST_F(HostTimeWaits, DurationsCountHostTimeInEitherDirection)
{
    auto resume = [](PlayedClock& c) { c.Resume(); };
    auto speed = [](int s) { return [s](PlayedClock& c) { c.SetSpeed(s); }; };
    const Case cases[] = {
        {"forward", 1000, false, 200 * kMs, {}},
        {"slow forward", 500, false, 100 * kMs, {}},
        {"reverse", -1000, false, 200 * kMs, {}},
        {"fast reverse", -4000, false, 800 * kMs, {}},
        {"paused, then forward", 1000, true, 200 * kMs, {{0, resume}}},
        {"paused, then reverse", -1000, true, 200 * kMs, {{0, resume}}},
        {"speed 0, then reverse", 0, false, 200 * kMs, {{0, speed(-1000)}}},
        {"reverse, then speed 0, then forward", -1000, false, 200 * kMs, {{80 * kMs, speed(0)}, {0, speed(1000)}}},
        {"reverse turns forward", -1000, false, 400 * kMs, {{200 * kMs, speed(1000)}}},
        {"forward turns fast reverse", 1000, false, 400 * kMs, {{200 * kMs, speed(-2000)}}},
    };
    for (const Case& c : cases) Run(c, 500 * kMs);
}

// A jump in either direction leaves the remaining duration as it was:
// what was played before the jump counts, the jump itself does not.
TEST_F(HostTimeWaits, JumpsKeepTheRemainingDuration)
{
    auto jump = [](long long by) { return [by](PlayedClock& c) { c.JumpBy(by); }; };
    auto pause = [](PlayedClock& c) { c.Pause(); };
    auto resume = [](PlayedClock& c) { c.Resume(); };
    // Against the direction of play after 600 ms of a 1 s duration: starting
    // again would play 1.6 s.
    const Case cases[] = {
        {"back, playing forward", 1000, false, kSecond, {{600 * kMs, jump(-10 * kSecond)}, {800 * kMs, jump(-kMs)}}},
        {"forward, playing forward", 1000, false, kSecond, {{300 * kMs, jump(10 * kSecond)}}},
        {"forward, playing backwards",
         -1000,
         false,
         kSecond,
         {{600 * kMs, jump(10 * kSecond)}, {800 * kMs, jump(kMs)}}},
        {"back, playing backwards", -1000, false, kSecond, {{300 * kMs, jump(-10 * kSecond)}}},
        {"back while paused",
         1000,
         false,
         kSecond,
         {{400 * kMs, pause}, {400 * kMs, jump(-10 * kSecond)}, {400 * kMs, resume}}},
    };
    for (const Case& c : cases) Run(c, 450 * kMs);
}

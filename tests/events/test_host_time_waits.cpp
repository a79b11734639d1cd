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

namespace {
// Seeded from ORDAVIX_SEED when set, to replay a failure.
unsigned RandomSeed()
{
    if (const char* text = std::getenv("ORDAVIX_SEED")) return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    return std::random_device()();
}

// A few seconds in the normal run; a minute with ORDAVIX_SOAK=1.
std::chrono::milliseconds RandomRunLength()
{
    const char* soak = std::getenv("ORDAVIX_SOAK");
    if (soak && *soak && std::string(soak) != "0") return std::chrono::seconds(60);
    return std::chrono::seconds(3);
}

enum class AnyWait { Rest, Wait4Event, Wait4Events, Wait, WaitForTimestamp };
const char* Name(AnyWait kind)
{
    switch (kind) {
    case AnyWait::Rest: return "Rest";
    case AnyWait::Wait4Event: return "Wait4Event";
    case AnyWait::Wait4Events: return "Wait4Events";
    case AnyWait::Wait: return "Wait";
    case AnyWait::WaitForTimestamp: return "WaitForTimestamp";
    }
    return "?";
}
}

// Waits of every kind while the clock pauses, stops, changes speed, runs
// backwards and jumps at random. A change comes once every waiter has
// taken the previous one into account. Invariants: a duration (rest,
// time-out) never ends before its host time was played, whatever the
// jumps, nor long after it; a wait for a point of host time that saw no
// change ends only with the point reached in the direction of play; once
// the clock runs forward past every target, every wait ends.
TEST_F(HostTimeWaits, RandomClockChangesDuringWaits)
{
    const unsigned seed = RandomSeed();
    const auto runLength = RandomRunLength();
    constexpr int kWaiters = 3;
    // Generous: a loaded machine must not fail the test.
    constexpr long long kLateness = 3 * kSecond;

    std::mutex failuresMutex;
    std::vector<std::string> failures;
    auto fail = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(failuresMutex);
        if (failures.size() < 20) failures.push_back(text);
    };

    std::atomic<bool> stop{false};
    std::atomic<int> inWait{0};
    // Odd while the clock changes.
    std::atomic<long long> epoch{0};
    std::atomic<long long> farthestTarget{0};
    std::atomic<long long> waitsDone{0};
    std::array<std::unique_ptr<ORDAModule>, kWaiters> modules;
    std::array<std::atomic<bool>, kWaiters> finished{};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        modules[i] = std::make_unique<ORDAModule>(("R" + std::to_string(i)).c_str(), false, false);
        waiters.emplace_back([&, i] {
            std::mt19937_64 rng(seed + 1 + i);
            ORDAModule& module = *modules[i];
            ORDAEvent never;
            ORDAEvent alsoNever;
            while (!stop) {
                const AnyWait kind = static_cast<AnyWait>(rng() % 5);
                const long long duration = rng() % 8 == 0 ? 0 : static_cast<long long>(rng() % (60 * kMs));
                const long long offset = static_cast<long long>(rng() % (80 * kMs)) - 20 * kMs;
                ++inWait;
                const long long epochBefore = epoch;
                const ORDATimestamp target = engine->CurrentTime(false, false) + offset;
                for (long long far = farthestTarget;
                     target > far && !farthestTarget.compare_exchange_weak(far, target);) {}
                const long long realStart = PlayedClock::Now();
                bool ended = false;
                const int thrown = ThrownCode([&] {
                    switch (kind) {
                    case AnyWait::Rest: ended = module.Rest(duration, &never); break;
                    case AnyWait::Wait4Event: ended = !module.Wait4Event(never, duration); break;
                    case AnyWait::Wait4Events: {
                        ORDAEvent* events[2] = {&never, &alsoNever};
                        ended = module.Wait4Events(2, events, duration, rng() % 2 == 0) == ORDA::TimeOut;
                        break;
                    }
                    case AnyWait::Wait: ended = module.Wait(target, &never); break;
                    case AnyWait::WaitForTimestamp: ended = module.WaitForTimestamp(target, &never, nullptr); break;
                    }
                });
                const long long realEnd = PlayedClock::Now();
                const ORDATimestamp hostEnd = engine->CurrentTime(false, false);
                const int speed = clock->Speed();
                const bool paused = clock->Paused();
                const bool unchanged = epoch == epochBefore && epochBefore % 2 == 0;
                --inWait;
                ++waitsDone;
                std::string what = std::string(Name(kind)) + " of waiter " + std::to_string(i);
                if (thrown || !ended) {
                    fail(what + " ended otherwise than by its host time (thrown " + std::to_string(thrown) + ")");
                    continue;
                }
                if (kind == AnyWait::Wait || kind == AnyWait::WaitForTimestamp) {
                    // Without a change meanwhile, the clock now is where it
                    // was when the wait found its target reached, or beyond.
                    if (!unchanged) continue;
                    const bool forward = !paused && speed > 0;
                    const bool backward = !paused && speed < 0 && kind == AnyWait::WaitForTimestamp;
                    const bool reached =
                        (forward && hostEnd >= target - kTolerance) || (backward && hostEnd <= target + kTolerance);
                    if (!reached)
                        fail(what + " ended early: host time " + std::to_string(hostEnd) + " for target " +
                             std::to_string(target) + " at speed " + std::to_string(speed) + (paused ? " paused" : ""));
                    continue;
                }
                const long long played = clock->Played(realStart, realEnd);
                if (played < duration - kTolerance)
                    fail(what + " ended early: " + std::to_string(played) + " µs of host time played for " +
                         std::to_string(duration));
                const long long late = realEnd - clock->PlayedBy(realStart, duration);
                if (late > kLateness)
                    fail(what + " ended " + std::to_string(late) + " µs after " + std::to_string(duration) +
                         " µs of host time were played");
            }
            finished[i] = true;
        });
    }

    // Every waiter in a wait is back on the time-state condition, none
    // still to take a signal into account.
    auto settled = [&] {
        const int waiting = inWait;
        const auto [busy, signalled] = ConditionWaiters();
        return signalled == 0 && busy == waiting && inWait == waiting;
    };
    std::mt19937_64 rng(seed);
    const int speeds[] = {1000, 2000, 4000, 500, 250, -1000, -2000, -4000, -500, 0};
    int standing = 0;
    long long changes = 0;
    const auto end = std::chrono::steady_clock::now() + runLength;
    while (std::chrono::steady_clock::now() < end) {
        if (!WaitUntil(settled)) {
            fail("a waiter did not come back to the time-state condition after a change");
            break;
        }
        // Pacing only: how long the clock keeps one state.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 15000));
        ++epoch;
        const int pick = static_cast<int>(rng() % 10);
        if (standing >= 3 || pick >= 8) {
            clock->Resume();
            if (clock->Speed() == 0) clock->SetSpeed(1000);
        } else if (pick < 4) {
            clock->SetSpeed(speeds[rng() % std::size(speeds)]);
        } else if (pick == 4) {
            if (clock->Paused()) clock->Resume();
            else clock->Pause();
        } else {
            const long long size = rng() % 2 ? 10 * kSecond : 50 * kMs;
            clock->JumpBy(static_cast<long long>(rng() % (2 * size + 1)) - size);
        }
        ++epoch;
        ++changes;
        standing = clock->Paused() || clock->Speed() == 0 ? standing + 1 : 0;
    }

    // Forward past every target: every wait must end.
    stop = true;
    ++epoch;
    clock->Resume();
    clock->SetSpeed(1000);
    engine->Jump(std::max<long long>(farthestTarget, engine->CurrentTime(false, false)) + kSecond);
    ++epoch;
    const bool allEnded = WaitUntil(
        [&] {
            for (auto& f : finished)
                if (!f) return false;
            return true;
        },
        std::chrono::seconds(30));
    if (!allEnded) {
        fail("a wait still waits 30 s after the clock ran forward past every target");
        for (auto& m : modules) m->Die();
    }
    for (std::thread& t : waiters) t.join();

    for (const std::string& f : failures) ADD_FAILURE() << f << " (seed " << seed << ", ORDAVIX_SEED to replay)";
    EXPECT_GT(waitsDone.load(), 0);
    EXPECT_GT(changes, 0);
    EXPECT_EQ(engine->Events().PendingTimers(), 0u);
    if (HasFailure() || runLength > std::chrono::seconds(10))
        std::fprintf(stderr, "seed %u, %lld changes, %lld waits\n", seed, changes, waitsDone.load());
}

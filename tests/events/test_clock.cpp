/*
 * Exercises the engine's host-time clock through the kernel interface and the test harness:
 * running, pausing, jumping and reversed speed, the state bits with shutdown, the time-state
 * condition and its listeners, base clocks, timestamp waits and the accumulating timer. Changes go
 * through engine calls and are observed through the kernel, the ORDA free functions or recording
 * listeners. Listener callbacks arrive on a thread other than the test's, so each check of what a
 * listener heard comes after FlushNotifications. Time-state registrations take the time-state lock
 * first, then pair WaitX with AchieveWaitX on the shared condition before the lock is left.
 */
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "events_fixture.h"
#include "orda_base_clock.h"
#include "orda_condition.h"
#include "orda_event.h"
#include "orda_time.h"
#include "orda_time_state_listener.h"

class Clock : public EngineTest {};

// Speed 1000 advances host time at least as fast as real time, since a 2 ms real wait moves it by
// at least 2000 µs; a paused clock stays frozen yet still accepts a jump.
TEST_F(Clock, RunsPausesJumpsAndRunsBackwards)
{
    ORDAKernelInterface* k = engine.get();
    EXPECT_EQ(k->TimeSpeed(), 1000);
    EXPECT_EQ(k->TimeState(), ORDA::Running);
    const ORDATimestamp t0 = k->CurrentTime(false, false);
    EXPECT_GE(t0, 0);
    // A timed wait on an event nobody sets serves as a plain real-time sleep of 2 ms.
    ORDAEvent().Wait(2000);
    EXPECT_GE(k->CurrentTime(false, false), t0 + 2000);

    engine->Pause();
    EXPECT_TRUE(k->IsPaused());
    EXPECT_EQ(k->TimeState(), ORDA::Paused);
    const ORDATimestamp frozen = k->CurrentTime(false, false);
    ORDAEvent().Wait(2000);
    // Even when read with both flags set, the paused clock must still show the value taken before
    // the sleep.
    EXPECT_EQ(k->CurrentTime(true, true), frozen);
    engine->Jump(5000000);
    EXPECT_EQ(k->CurrentTime(false, false), 5000000);
    engine->Resume();
    EXPECT_FALSE(k->IsPaused());

    // At -2000 host time runs backwards at twice the rate seen above, so 2000 µs of real time must
    // take it back by at least 4000 µs.
    engine->SetSpeed(-2000);
    EXPECT_EQ(k->TimeSpeed(), -2000);
    const ORDATimestamp before = k->CurrentTime(false, false);
    ORDAEvent().Wait(2000);
    EXPECT_LE(k->CurrentTime(false, false), before - 4000);
}

TEST_F(Clock, StateBitsAndShuttingDown)
{
    // GetState ORs the time state with the shutting-down bit, while the engine's TimeState keeps
    // reporting only Paused; IsDying follows the shutting-down flag in both directions.
    EXPECT_EQ(ORDA::GetState(), ORDA::Running);
    EXPECT_FALSE(ORDA::IsDying());
    engine->Pause();
    engine->SetShuttingDown(true);
    EXPECT_EQ(ORDA::GetState(), ORDA::Paused | ORDA::ShuttingDown);
    EXPECT_TRUE(ORDA::IsDying());
    EXPECT_EQ(engine->TimeState(), ORDA::Paused);
    engine->SetShuttingDown(false);
    EXPECT_FALSE(ORDA::IsDying());
}

TEST_F(Clock, EveryChangeSignalsTheTimeStateCondition)
{
    // Speed, pause, resume and jump each must signal a waiter registered before the change; the
    // jump target 123 is arbitrary.
    const std::vector<std::function<void()>> changes = {[&] { engine->SetSpeed(3000); }, [&] { engine->Pause(); },
                                                        [&] { engine->Resume(); }, [&] { engine->Jump(123); }};
    ORDACondition* condition = engine->TimeStateCondition();
    for (size_t i = 0; i < changes.size(); ++i) {
        // WaitX runs with the time-state lock held and releases it, which lets the change take the
        // lock; it hands back the waiter's event, clear at first, and a token that AchieveWaitX
        // uses to end the registration and retake the lock before it is left.
        engine->EnterTimeStateLock();
        ORDAEvent* event = nullptr;
        void* token = condition->WaitX(&event);
        EXPECT_FALSE(event->State());
        changes[i]();
        EXPECT_TRUE(event->State()) << "change " << i;
        condition->AchieveWaitX(token);
        engine->LeaveTimeStateLock();
    }
}

namespace {
// Records each callback as text together with the id of the calling thread, under its own mutex
// because callbacks come from another thread while the test reads.
class RecordingListener : public ORDATimeStateListener {
public:
    using ORDATimeStateListener::ORDATimeStateListener;
    void CallbackTimeJumped(ORDATimestamp t) override { Note("jump " + std::to_string(t)); }
    void CallbackTimeSpeedChanged(int s) override { Note("speed " + std::to_string(s)); }
    void CallbackTimePaused(bool p) override { Note(p ? "pause" : "resume"); }
    void Note(const std::string& what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy taken under the lock, so the caller never reads the vector while a callback
    // appends to it.
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
};
}

TEST_F(Clock, ListenersHearSpeedPauseAndJumpOnAHostThread)
{
    RecordingListener registered;  // registers itself
    RecordingListener silent(0);   // does not
    engine->SetSpeed(2000);
    engine->Pause();
    engine->Resume();
    engine->Jump(42);
    // Delivery happens off the test thread; after the flush all four notes must be present, in the
    // order the changes were made.
    engine->Clock().FlushNotifications();
    const std::vector<std::string> expected = {"speed 2000", "pause", "resume", "jump 42"};
    EXPECT_EQ(registered.Seen(), expected);
    for (auto id : registered.threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_TRUE(silent.Seen().empty());

    // After swapping registrations, the unregistered listener keeps its earlier four notes and the
    // newly registered one hears only the next change.
    silent.Register();
    registered.Unregister();
    engine->SetSpeed(1000);
    engine->Clock().FlushNotifications();
    EXPECT_EQ(registered.Seen().size(), expected.size());
    EXPECT_EQ(silent.Seen(), std::vector<std::string>{"speed 1000"});
}

namespace {
// A component that follows the clock, as the bus components do: callbacks
// touch members built after the listener part.
class ListeningComponent : public ordavix_test::TestComponent, public ORDATimeStateListener {
public:
    using TestComponent::TestComponent;
    void CallbackTimeJumped(ORDATimestamp) override { Note(); }
    void CallbackTimeSpeedChanged(int) override { Note(); }
    void CallbackTimePaused(bool) override { Note(); }
    // Stores, for each callback, whether the component was started at that moment, so the test can
    // prove that no callback came outside its life.
    void Note()
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(IsStarted());
    }
    size_t Heard()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard.size();
    }
    std::mutex mutex;
    std::vector<bool> heard;
};
}

// A component's listener hears the clock from its start until it is told to
// die: never while it is built, stopped, or being destroyed.
TEST_F(Clock, AComponentHearsTheClockOnlyWhileItLives)
{
    // A model built from a default spec; it serves only to construct components.
    ordavix_test::ModelTables models;
    ordavix_test::ModelSpec shape;
    ORDAComponentDefinition& model = models.Make(shape);
    // Changes all along, also while components are built and destroyed.
    std::atomic<bool> done{false};
    // Keeps setting speeds 1000 to 1006 (1000 + speed % 7) with no pause, so callbacks race
    // against each component's construction, start, shutdown and destruction.
    std::thread changer([&] {
        for (int speed = 1; !done; ++speed) engine->SetSpeed(1000 + speed % 7);
    });
    // Thirty components are built and destroyed; every third one (i = 0, 3 … 27, ten in all) is
    // also started and shut down in between.
    for (int i = 0; i < 30; ++i) {
        ListeningComponent c("L", model);
        if (i % 3 == 0) {
            c.Start();
            c.Shutdown();
        }
    }
    done = true;
    changer.join();
    engine->Clock().FlushNotifications();

    ListeningComponent c("L", model);
    // Jumping to the current time is a change that moves nothing; the flush makes its notification
    // arrive before anything is counted.
    auto change = [&] {
        engine->Jump(engine->CurrentTime(false, false));
        engine->Clock().FlushNotifications();
    };
    change();
    EXPECT_EQ(c.Heard(), 0u) << "heard before its start";
    // Two lives in a row: each start adds exactly one heard change and each shutdown stops further
    // ones, so the count goes to 1 and then to 2.
    for (int life = 1; life <= 2; ++life) {
        c.Start();
        change();
        EXPECT_EQ(c.Heard(), static_cast<size_t>(life));
        c.Shutdown();
        change();
        EXPECT_EQ(c.Heard(), static_cast<size_t>(life)) << "heard after its death";
    }
    for (bool started : c.heard) EXPECT_TRUE(started);
    // A listener of its own still registers as it is built.
    RecordingListener own;
    change();
    EXPECT_EQ(own.Seen().size(), 1u);
}

namespace {
// Blocks in its callback until released.
class SlowListener : public ORDATimeStateListener {
public:
    // Sets entered, then blocks on release with no time-out (-1), which holds the callback open
    // until the test lets it go.
    void CallbackTimeJumped(ORDATimestamp) override
    {
        entered.Set();
        release.Wait(-1);
        finished = true;
    }
    void CallbackTimeSpeedChanged(int) override {}
    void CallbackTimePaused(bool) override {}
    ORDAEvent entered, release;
    std::atomic<bool> finished{false};
};
}

TEST_F(Clock, UnregisterWaitsForARunningCallback)
{
    SlowListener listener;
    engine->Jump(7);
    // Allows up to 60 s for the jump callback to be delivered; a Wait that returns 0 means the
    // event was set.
    ASSERT_EQ(listener.entered.Wait(60000000), 0);
    std::atomic<bool> unregistered{false};
    std::thread leaver([&] {
        listener.Unregister();
        unregistered = true;
    });
    // 20 ms of real time pass while Unregister is blocked; TimeOut shows that the sleep ran its
    // full length.
    EXPECT_EQ(ORDAEvent().Wait(20000), ORDA::TimeOut);
    EXPECT_FALSE(unregistered.load()) << "Unregister returned while the callback ran";
    listener.release.Set();
    leaver.join();
    // The leaver was joined only after release, and finished is set at the callback's end, so
    // Unregister returned only after the callback completed.
    EXPECT_TRUE(listener.finished.load());
}

namespace {
// The time, set, start and stop overrides do nothing, so only the base class's registration,
// naming and speed forwarding are exercised.
class TestClock : public ORDABaseClock {
public:
    using ORDABaseClock::ORDABaseClock;
    ORDATimestamp ClockTime() override { return 0; }
    void SetClockTime(ORDATimestamp) override {}
    void StartClock() override {}
    void StopClock() override {}
};
}

// Ids are positive and distinct, and a rename assigns a new id. Setting the absolute speed on one
// clock changes the engine's speed, which another clock then reads. Unregistering sets the id to
// -1.
TEST_F(Clock, BaseClockRegistersRenamesAndForwardsItsSpeed)
{
    TestClock a("a");
    TestClock b("b");
    EXPECT_GT(a.GetClockID(), 0);
    EXPECT_NE(a.GetClockID(), b.GetClockID());
    EXPECT_STREQ(a.GetClockName().Beginning(), "a");
    EXPECT_FALSE(a.IsSynchronizable());
    EXPECT_FALSE(a.IsReplayable());
    const int before = a.GetClockID();
    a.RenameClock("renamed");
    EXPECT_STREQ(a.GetClockName().Beginning(), "renamed");
    EXPECT_NE(a.GetClockID(), before);
    a.SetAbsoluteTimeSpeed(4000);
    EXPECT_EQ(engine->TimeSpeed(), 4000);
    EXPECT_EQ(b.GetAbsoluteTimeSpeed(), 4000);
    b.Unregister();
    EXPECT_EQ(b.GetClockID(), -1);
}

class WaitForTimestamp : public EngineTest {};

TEST_F(WaitForTimestamp, PastTargetReturnsAtOnce)
{
    bool changed = true;
    // A target 1000 µs in the past returns true at once; changed starts true, so reading false
    // shows that the call wrote it.
    EXPECT_TRUE(ORDA::WaitForTimestamp(engine->CurrentTime(false, false) - 1000, nullptr, &changed));
    EXPECT_FALSE(changed);
}

TEST_F(WaitForTimestamp, ReachesTheTargetInHostTime)
{
    // 1 s of host time at ten times the speed: 100 ms of real time; a full
    // second would mean real time, however loaded the machine.
    engine->SetSpeed(10000);
    const ORDATimestamp target = engine->CurrentTime(false, false) + 1000000;
    const long long start = RealMicroseconds();
    bool changed = true;
    EXPECT_TRUE(ORDA::WaitForTimestamp(target, nullptr, &changed));
    // Allows one µs of rounding in the host time reached.
    EXPECT_GE(engine->CurrentTime(false, false), target - 1);
    // 99000 rather than 100000 leaves 1 ms of real-time slack below the ideal 100 ms.
    EXPECT_GE(RealMicroseconds() - start, 99000);
    EXPECT_LT(RealMicroseconds() - start, 1000000) << "waited in real time, not host time";
    EXPECT_FALSE(changed);
}

TEST_F(WaitForTimestamp, SecondCancelEventSetFirst)
{
    ORDAEvent first, second;
    ORDAEvent* cancels[2] = {&first, &second};
    int which = -5;
    bool changed = true;
    std::thread canceller([&] {
        // The canceller waits until a thread is registered on second before setting it, so the set
        // cannot come before the wait.
        ASSERT_TRUE(WaitUntil([&] { return second.NbWaitingThreads() == 1; }));
        second.Set();
    });
    // With the target 600 s ahead, only a cancel can end the wait: the call returns false, which
    // receives the index of the set event (1), and which starts at -5 to show it gets written.
    EXPECT_FALSE(ORDA::WaitForTimestamp(engine->CurrentTime(false, false) + 600000000, 2, cancels, &which, &changed));
    canceller.join();
    EXPECT_EQ(which, 1);
    EXPECT_FALSE(changed);
    EXPECT_EQ(engine->Events().PendingTimers(), 0u) << "trigger left armed";
}

TEST_F(WaitForTimestamp, PausedWaitsUntilAJumpReachesTheTarget)
{
    // While paused a 600 s target cannot be reached by time passing; the waiter counts as waiting
    // once the clock condition, read under the time-state lock, holds one waiter, and only then
    // come the resume and the jump.
    engine->Pause();
    const ORDATimestamp target = engine->CurrentTime(false, false) + 600000000;
    bool changed = false;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_TRUE(ORDA::WaitForTimestamp(target, nullptr, &changed));
        done = true;
    });
    ASSERT_TRUE(WaitUntil([&] {
        engine->EnterTimeStateLock();
        const int n = engine->Clock().Condition()->NbWaiters();
        engine->LeaveTimeStateLock();
        return n == 1;
    }));
    engine->Resume();
    engine->Jump(target);
    waiter.join();
    EXPECT_TRUE(done.load());
    // The time state changed while the wait was in progress, so changed must come back true.
    EXPECT_TRUE(changed);
}

TEST_F(WaitForTimestamp, NegativeCountIsReportedAndThrown)
{
    // A count of -2 throws ModuleDied and files an Error report naming the function and the
    // negative count.
    EXPECT_EQ(ThrownCode([] { ORDA::WaitForTimestamp(0, -2, nullptr, nullptr, nullptr); }), ORDA::ModuleDied);
    EXPECT_TRUE(HasReport("ORDA::WaitForTimestamp [line:751] [nbCancelEvents:-2] < 0", ORDA::Error));
}

TEST_F(Clock, TimerAddsUpItsRunningSpans)
{
    // Time accumulates only between Start and Stop: at least 3 ms counted, the stopped 3 ms
    // ignored, at least 1 ms more after restarting; Reset zeroes the total and clears running.
    ORDATimer timer;
    EXPECT_EQ(timer.Time(), 0);
    timer.Start();
    ORDAEvent().Wait(3000);
    timer.Stop();
    const ORDATimestamp first = timer.Time();
    EXPECT_GE(first, 3000);
    ORDAEvent().Wait(3000);
    EXPECT_EQ(timer.Time(), first) << "stopped timers do not count";
    timer.Start();
    ORDAEvent().Wait(1000);
    EXPECT_GE(timer.Time(), first + 1000);
    timer.Reset();
    EXPECT_EQ(timer.Time(), 0);
    EXPECT_FALSE(timer.running);
}

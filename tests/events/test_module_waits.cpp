/*
 * Tests how an ORDAModule's blocking waits end: when the module dies, when the target lies far in
 * the future, under engine speed changes and pauses, at the event-count limits, and in reporting
 * which event ended a multi-event wait. The ModuleWaits fixture builds a module on top of
 * EngineTest and adds two helpers. KilledDuring runs a wait on a thread, polls until that thread
 * is blocked on the module's dying event, calls Die and joins. ConditionWaiters reads the clock
 * condition's waiter count under the time-state lock. Most tests follow the same order: start a
 * waiter thread, poll with WaitUntil until it is registered, then set the event or change engine
 * state, and join.
 */
#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "events_fixture.h"
#include "orda_condition.h"
#include "orda_module.h"
#include "orda_time.h"

class ModuleWaits : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Each test starts with its own module, so a module killed in one test is never reused in
        // the next.
        module = std::make_unique<ORDAModule>("M", false, false);
    }
    void TearDown() override
    {
        // The module is destroyed first, while the engine set up by the base class still exists.
        module.reset();
        EngineTest::TearDown();
    }

    // Runs the wait on a thread; once it blocks on the dying event, kills
    // the module. The wait must leave with ORDA::ModuleDied.
    int KilledDuring(const std::function<void()>& wait)
    {
        std::atomic<int> thrown{0};
        // The waiter thread stores the code that ThrownCode reports for the wait; this thread
        // reads it only after join.
        std::thread waiter([&] { thrown = ThrownCode(wait); });
        // Die is called only once a thread is counted on the dying event, so the test covers a
        // wait that is already blocked, not one that finds the module dead on entry. If polling
        // gives up, Die still runs so the join cannot hang, and the EXPECT below records the
        // failure.
        const bool blocked = WaitUntil([&] { return module->DyingEvent().NbWaitingThreads() > 0; });
        module->Die();
        waiter.join();
        EXPECT_TRUE(blocked);
        return thrown.load();
    }

    int ConditionWaiters()
    {
        // The count is read under the time-state lock, so it is not taken while a waiting thread
        // is registering or leaving.
        engine->EnterTimeStateLock();
        const int n = engine->Clock().Condition()->NbWaiters();
        engine->LeaveTimeStateLock();
        return n;
    }

    std::unique_ptr<ORDAModule> module;
    ORDAEvent event;
};

namespace {
struct NamedWait {
    const char* name;
    std::function<void(ORDAModule&, ORDAEvent&, ORDATimestamp now)> wait;
};

std::vector<NamedWait> AllWaits()
{
    // Timeouts here are in microseconds (400000 is called 400 ms below), so kLong is 600 s, long
    // enough that no wait in these tests ends by time.
    constexpr ORDADelay kLong = 600000000;
    // Each lambda receives the module, the fixture's event and a time read before the wait. Only
    // Wait and WaitForTimestamp use that time, as now + kLong for an absolute target. Wait4Event
    // is called through both its reference form with Infinite and its pointer form with a timeout.
    return {
        {"Wait4Event", [](ORDAModule& m, ORDAEvent& e, ORDATimestamp) { m.Wait4Event(e, ORDA::Infinite); }},
        {"Wait4Event timed", [](ORDAModule& m, ORDAEvent& e, ORDATimestamp) { m.Wait4Event(&e, kLong); }},
        {"Wait4Events",
         [](ORDAModule& m, ORDAEvent& e, ORDATimestamp) {
             ORDAEvent* events[1] = {&e};
             m.Wait4Events(1, events, kLong, true);
         }},
        {"Wait4Events no limit",
         [](ORDAModule& m, ORDAEvent& e, ORDATimestamp) {
             ORDAEvent* events[1] = {&e};
             m.Wait4Events(1, events, ORDA::Infinite, true);
         }},
        {"MsgWait4Event", [](ORDAModule& m, ORDAEvent& e, ORDATimestamp) { m.MsgWait4Event(&e, kLong); }},
        {"MsgWait4Events",
         [](ORDAModule& m, ORDAEvent& e, ORDATimestamp) {
             ORDAEvent* events[1] = {&e};
             m.MsgWait4Events(1, events, ORDA::Infinite, true);
         }},
        {"Wait", [](ORDAModule& m, ORDAEvent& e, ORDATimestamp now) { m.Wait(now + kLong, &e); }},
        {"Rest", [](ORDAModule& m, ORDAEvent&, ORDATimestamp) { m.Rest(kLong, nullptr); }},
        {"WaitForTimestamp",
         [](ORDAModule& m, ORDAEvent& e, ORDATimestamp now) { m.WaitForTimestamp(now + kLong, &e, nullptr); }},
        {"WaitForTimestamp many",
         [](ORDAModule& m, ORDAEvent& e, ORDATimestamp now) {
             ORDAEvent* events[1] = {&e};
             // which receives the index of the event that ended the wait; this case does not read
             // it.
             int which = 0;
             m.WaitForTimestamp(now + kLong, 1, events, &which, nullptr);
         }},
    };
}
}

TEST_F(ModuleWaits, EveryWaitEndsWhenTheModuleDies)
{
    // Every wait form runs once with the engine running and once paused, because a paused clock
    // must not keep a dying module's wait blocked.
    for (bool paused : {false, true}) {
        for (const NamedWait& w : AllWaits()) {
            // A fresh module is needed in each pass, since the previous one was killed.
            module = std::make_unique<ORDAModule>("M", false, false);
            // Pause or Resume is set explicitly each time because the engine keeps the state left
            // by the previous pass.
            if (paused) engine->Pause();
            else engine->Resume();
            const ORDATimestamp now = engine->CurrentTime(false, false);
            EXPECT_EQ(KilledDuring([&] { w.wait(*module, event, now); }), ORDA::ModuleDied)
                << w.name << (paused ? " paused" : "");
            // After death the wait must have removed its registration from the clock condition and
            // disarmed any timer it armed.
            EXPECT_EQ(ConditionWaiters(), 0) << w.name << ": time-state registration left behind";
            EXPECT_EQ(engine->Events().PendingTimers(), 0u) << w.name << ": trigger left armed";
            // Dead already: the next wait throws at once.
            EXPECT_EQ(ThrownCode([&] { w.wait(*module, event, now); }), ORDA::ModuleDied) << w.name << " after death";
        }
    }
}

// A target far beyond the clock is "never": the wait lasts until its
// event, at any speed, instead of ending at once on a wrapped time.
TEST_F(ModuleWaits, FarFutureWaitsLastUntilTheirEvent)
{
    // Both kMax and kMax / 2 lie far beyond any clock reading, so every case must behave like an
    // unbounded wait.
    constexpr ORDATimestamp kMax = std::numeric_limits<ORDATimestamp>::max();
    struct Case {
        const char* name;
        std::function<bool(ORDAModule&, ORDAEvent&)> wait;  // true: ended by the event
    };
    const Case cases[] = {
        {"Wait max", [&](ORDAModule& m, ORDAEvent& e) { return !m.Wait(kMax, &e); }},
        {"Wait half", [&](ORDAModule& m, ORDAEvent& e) { return !m.Wait(kMax / 2, &e); }},
        {"Rest max", [&](ORDAModule& m, ORDAEvent& e) { return !m.Rest(kMax, &e); }},
        {"Rest half", [&](ORDAModule& m, ORDAEvent& e) { return !m.Rest(kMax / 2, &e); }},
        {"Wait4Event half", [&](ORDAModule& m, ORDAEvent& e) { return m.Wait4Event(e, kMax / 2); }},
        {"Wait4Event max", [&](ORDAModule& m, ORDAEvent& e) { return m.Wait4Event(e, kMax); }},
        {"Wait4Events half",
         [&](ORDAModule& m, ORDAEvent& e) {
             ORDAEvent* events[1] = {&e};
             return m.Wait4Events(1, events, kMax / 2, true) == 0;
         }},
        {"WaitForTimestamp max", [&](ORDAModule& m, ORDAEvent& e) { return !m.WaitForTimestamp(kMax, &e, nullptr); }},
        {"ORDA::WaitForTimestamp half",
         [&](ORDAModule&, ORDAEvent& e) { return !ORDA::WaitForTimestamp(kMax / 2, &e, nullptr); }},
    };
    // Speed 2000 is called double speed below, so these passes run at a thousandth of normal
    // speed, at normal speed and at a thousand times normal speed.
    for (int speed : {1, 1000, 1000000}) {
        engine->SetSpeed(speed);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at speed " + std::to_string(speed));
            // The previous case left the event set.
            event.Reset();
            std::atomic<bool> returned{false};
            std::atomic<bool> byEvent{false};
            std::thread waiter([&] {
                byEvent = c.wait(*module, event);
                returned = true;
            });
            // The poll stops either when the wait has already returned or when it is blocked on
            // the event. The first outcome is the failure that the next line reports.
            ASSERT_TRUE(WaitUntil([&] { return returned || event.NbWaitingThreads() > 0; }));
            EXPECT_FALSE(returned.load()) << "ended at once";
            event.Set();
            waiter.join();
            EXPECT_TRUE(byEvent.load());
            // A wait ended by its event must leave no timer armed.
            EXPECT_EQ(engine->Events().PendingTimers(), 0u);
        }
    }
    // The loop leaves the engine at speed 1000, normal speed.
    engine->SetSpeed(1000);
}

TEST_F(ModuleWaits, Wait4EventFollowsTheSpeed)
{
    // A set event ends the wait at once with true, without using up the 1000 timeout.
    event.Set();
    EXPECT_TRUE(module->Wait4Event(event, 1000));
    event.Reset();
    // 400 ms of host time at double speed: about 200 ms of real time.
    engine->SetSpeed(2000);
    long long start = RealMicroseconds();
    ORDATimestamp hostStart = engine->CurrentTime(true, true);
    EXPECT_FALSE(module->Wait4Event(event, 400000));
    // One microsecond of slack is allowed below the 400000 timeout in host time.
    EXPECT_GE(engine->CurrentTime(true, true) - hostStart, 400000 - 1);
    // At double speed, 400 ms of host time is 200 ms of real time; 1 ms of slack is allowed.
    EXPECT_GE(RealMicroseconds() - start, 199000);
    // Ten times faster, 2 s of host time: far less than 2 s of real time,
    // however loaded the machine.
    engine->SetSpeed(10000);
    start = RealMicroseconds();
    hostStart = engine->CurrentTime(true, true);
    EXPECT_FALSE(module->Wait4Event(event, 2000000));
    EXPECT_GE(engine->CurrentTime(true, true) - hostStart, 2000000 - 1);
    // At ten times speed, 2 s of host time is about 200 ms of real time, so the 1.5 s bound only
    // fails if the wait counted real time.
    EXPECT_LT(RealMicroseconds() - start, 1500000) << "waited in real time";
}

TEST_F(ModuleWaits, Wait4EventReturnsWhenSetFromAnotherThread)
{
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = module->Wait4Event(event, 600000000); });
    // Set is called only once the thread is blocked, so the wait is woken rather than finding the
    // event already set.
    ASSERT_TRUE(WaitUntil([&] { return event.NbWaitingThreads() == 1; }));
    event.Set();
    waiter.join();
    EXPECT_TRUE(result.load());
}

TEST_F(ModuleWaits, TimedWait4EventsWithoutDyingEventKeepsWaitingAcrossAPause)
{
    engine->Pause();
    // -100 is a value the wait never returns, so seeing it still there below shows the wait is
    // still blocked.
    std::atomic<int> result{-100};
    std::thread waiter([&] {
        ORDAEvent* events[1] = {&event};
        result = module->Wait4Events(1, events, 20000, false);
    });
    // The paused wait registers on the clock condition.
    ASSERT_TRUE(WaitUntil([&] { return ConditionWaiters() == 1; }));
    // Far more real time than the timeout passes while paused.
    EXPECT_EQ(ORDAEvent().Wait(100000), ORDA::TimeOut);
    EXPECT_EQ(result.load(), -100);
    event.Set();
    waiter.join();
    // 0 is the index of the event in the single-entry array.
    EXPECT_EQ(result.load(), 0);
}

TEST_F(ModuleWaits, Wait4EventsTimesOutInHostTime)
{
    ORDAEvent other;
    ORDAEvent* events[2] = {&other, &event};
    // Neither event is set, so the call times out after 5000 µs of host time. Once event, at index
    // 1, is set, the same call returns 1.
    EXPECT_EQ(module->Wait4Events(2, events, 5000, true), ORDA::TimeOut);
    event.Set();
    EXPECT_EQ(module->Wait4Events(2, events, 5000, true), 1);
}

TEST_F(ModuleWaits, EventCountLimits)
{
    std::vector<ORDAEvent> storage(256);
    std::vector<ORDAEvent*> events;
    for (auto& e : storage) events.push_back(&e);
    // Index 254 is the last index MsgWait4Events accepts and one past the last that Wait4Events
    // accepts.
    storage[254].Set();

    EXPECT_EQ(ThrownCode([&] { module->Wait4Events(255, events.data(), 0, false); }), ORDA::ErrorException);
    EXPECT_TRUE(HasReport("Wait4Events can't wait for more than 254 events simultaneously.", ORDA::Error));
    // 255 events is within the MsgWait4Events limit, so it finds the set event at index 254.
    EXPECT_EQ(module->MsgWait4Events(255, events.data(), 0, true), 254);

    EXPECT_EQ(ThrownCode([&] { module->MsgWait4Events(256, events.data(), 0, false); }), ORDA::ErrorException);
    EXPECT_TRUE(HasReport("MsgWait4Events can't wait for more than 255 events simultaneously.", ORDA::Error));
    storage[254].Reset();
    storage[253].Set();
    // 254 events is the Wait4Events maximum; index 253, the last entry, is found.
    EXPECT_EQ(module->Wait4Events(254, events.data(), 0, true), 253);
}

TEST_F(ModuleWaits, WaitWithAPastTargetOrCancelled)
{
    const ORDATimestamp now = engine->CurrentTime(false, false);
    // A target one second in the past ends the wait at once with true.
    EXPECT_TRUE(module->Wait(now - 1000000, nullptr));
    EXPECT_TRUE(module->Wait(now + 2000, nullptr));
    // The 2000 µs target is reached in host time, less one microsecond of slack.
    EXPECT_GE(engine->CurrentTime(false, false), now + 2000 - 1);
    event.Set();
    // The event is already set, so both calls end at once with false and leave no timer armed.
    EXPECT_FALSE(module->Wait(now + 600000000, &event));
    EXPECT_FALSE(module->Rest(600000000, &event));
    EXPECT_EQ(engine->Events().PendingTimers(), 0u);
}

TEST_F(ModuleWaits, RestAcrossAPauseResumesWithTheRemainingTime)
{
    constexpr ORDADelay kRest = 3000000;
    std::atomic<bool> done{false};
    std::atomic<ORDATimestamp> started{0}, ended{0};
    std::thread rester([&] {
        started = engine->CurrentTime(false, false);
        EXPECT_TRUE(module->Rest(kRest, nullptr));
        ended = engine->CurrentTime(false, false);
        done = true;
    });
    // The rest is underway once it is registered on the clock condition.
    ASSERT_TRUE(WaitUntil([&] { return ConditionWaiters() == 1; }));
    // Let a third of the rest pass, then pause for a while.
    ORDAEvent().Wait(1000000);
    engine->Pause();
    const ORDATimestamp pausedAt = engine->CurrentTime(false, false);
    EXPECT_EQ(ORDAEvent().Wait(300000), ORDA::TimeOut);
    EXPECT_FALSE(done.load()) << "Rest ended while paused";
    engine->Resume();
    rester.join();
    const ORDADelay total = ended.load() - started.load();
    // The total is measured in host time. About 1 s passes before the pause, host time stands
    // still for 0.3 s, and about 2 s passes after Resume, so 3 s is expected. The 3.5 s bound
    // rules out restarting the full rest at the resume, which would give about 4 s.
    EXPECT_GE(total, kRest - 1);
    // Host time stands still while paused; starting the full rest again at
    // the resume would rest a second longer.
    EXPECT_LT(total, kRest + 500000) << "paused at " << pausedAt - started.load();
}

TEST_F(ModuleWaits, ModuleWaitForTimestampNamesTheCallersEvent)
{
    ORDAEvent first, second;
    ORDAEvent* cancels[2] = {&first, &second};
    second.Set();
    int which = -5;
    bool changed = true;
    // The target is 600 s away and second, at index 1, is already set. The wait returns false,
    // writes 1 to which and sets changed to false, overwriting its initial true.
    EXPECT_FALSE(module->WaitForTimestamp(engine->CurrentTime(false, false) + 600000000, 2, cancels, &which, &changed));
    EXPECT_EQ(which, 1);
    EXPECT_FALSE(changed);
    // A target 5 µs in the past is reached at once, so the wait returns true.
    EXPECT_TRUE(module->WaitForTimestamp(engine->CurrentTime(false, false) - 5, &first, &changed));
    // More caller events than the inline array holds.
    std::vector<ORDAEvent> many(40);
    std::vector<ORDAEvent*> pointers;
    for (auto& e : many) pointers.push_back(&e);
    many[37].Set();
    EXPECT_FALSE(
        module->WaitForTimestamp(engine->CurrentTime(false, false) + 600000000, 40, pointers.data(), &which, nullptr));
    // Index 37 of the 40 events is the one that ended the wait.
    EXPECT_EQ(which, 37);
}

// A component's life as the engine drives it: start, Core loop, shutdown,
// death, and the failure texts on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "module_fixture.h"

namespace {

// Returns the definition by value, so the caller must keep a copy that outlives any component
// built from it. The version "7.1", the all-ones instance budget and priority 128 are the values
// ConstructionCreatesTheSpecialProperties reads back. The empty tables are static, so every model
// made here shares them.
ORDAComponentDefinition MakeModel(const char* name, unsigned kind, bool threaded, ORDAPropertyDefinition* properties)
{
    static ORDAInputDefinition noInputs[] = {{nullptr, 0, nullptr, 0, 0}};
    static ORDAOutputDefinition noOutputs[] = {{nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0}};
    static ORDAActionDefinition noActions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
    return ORDAComponentDefinition{name,      "7.1",       nullptr,    nullptr, nullptr,   0,   0,    noInputs, 0,
                                   noOutputs, 0xFFFFFFFFu, properties, 0,       noActions, 128, kind, threaded, 0};
}

// Holds only the terminator row, so the component gets just the special properties it creates
// itself.
ORDAPropertyDefinition g_noProperties[] = {{{nullptr, nullptr, nullptr, false, false, false, false, 0}}};
// Although "address" has a default value, its definition makes Start fail until the property is
// set, as UninitialisedPropertyStopsTheStart checks.
ORDAPropertyDefinition g_needsInit[] = {
    {{"address", new ORDAPropertyValue("127.0.0.1"), nullptr, true, false, false, true, 0}},
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};

// Chooses how Probe::Death ends in each case of DeathBarrierTexts.
enum class DeathFailure { None, ErrorException, Integer, StdException, Other };

// Core counts its calls and waits 1 ms on an event, which a dying
// component leaves at once; everything else is configurable.
class Probe : public ORDAComponent {
public:
    Probe(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}
    void Birth() override { ++births; }
    // coreSeen tells a waiting test that at least one Core has run. With ignoreDying set, Core
    // polls release every 5 ms instead of waiting on the event, so it keeps running through a
    // shutdown until the test sets release.
    void Core() override
    {
        ++cores;
        coreSeen.Set();
        if (ignoreDying) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        Wait4Event(idle, 1000);
    }
    // Death is counted first, so deaths rises even in the cases that then report or throw.
    void Death() override
    {
        ++deaths;
        switch (deathFailure) {
        case DeathFailure::None: return;
        case DeathFailure::ErrorException: Error("cannot close", 3); return;
        case DeathFailure::Integer: throw 42;
        case DeathFailure::StdException: throw std::runtime_error("disk gone");
        case DeathFailure::Other: throw 1.5;
        }
    }
    // Runs as an extra component thread that pays no attention to dying and ends only once release
    // is set. This keeps a shutdown waiting until its time-out.
    void Lingering()
    {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // These are atomic because component threads write them while the test thread reads them.
    std::atomic<int> births{0}, cores{0}, deaths{0};
    std::atomic<bool> release{false};
    // This plain bool is set before Start and only read afterwards.
    bool ignoreDying = false;
    DeathFailure deathFailure = DeathFailure::None;
    ORDAEvent idle{false, nullptr};
    ORDAEvent coreSeen{false, nullptr};
};

class Lifecycle : public test_support::ModuleTest {
protected:
    void TearDown() override
    {
        // release is set before Shutdown so a polling Core or a Lingering thread can end, which
        // lets the shutdown finish. A probe that is already dead is deleted without a second
        // Shutdown.
        if (probe) {
            probe->release = true;
            if (!(probe->State() & ORDA::DeadState)) probe->Shutdown();
            delete probe;
        }
        ModuleTest::TearDown();
    }

    // The component keeps a reference to its definition, so the definition is stored in the
    // fixture's model. Make must only run again once the previous probe is gone.
    Probe* Make(unsigned kind = ORDA::Threaded, bool threaded = true,
                ORDAPropertyDefinition* properties = g_noProperties)
    {
        model = MakeModel("Probe", kind, threaded, properties);
        probe = new Probe("P", model);
        return probe;
    }

    ORDAComponentDefinition model{};
    Probe* probe = nullptr;
};

TEST_F(Lifecycle, ConstructionCreatesTheSpecialProperties)
{
    Make();
    // A component that has only been constructed is in DeadState until it is started.
    EXPECT_EQ(probe->State(), ORDA::DeadState);
    const char* names[] = {"processor",      "counter",   "nbPeriods",       "averagePeriod",
                           "minPeriod",      "maxPeriod", "contextSwitches", "CPULoad",
                           "threaded",       "priority",  "autoStart",       "componentModelVersion",
                           "primaryThreadID"};
    int i = 0;
    for (auto* p = probe->m_properties.First(); p; p = p->Next(), ++i) {
        // Stops the loop from reading past the end of names if more properties than expected
        // exist.
        ASSERT_LT(i, 13);
        EXPECT_STREQ(p->value->ShortName().Beginning(), names[i]);
    }
    EXPECT_EQ(i, 13);
    EXPECT_STREQ(probe->Property("componentModelVersion")->StringValue().Beginning(), "7.1");
    EXPECT_EQ(probe->Property("priority")->IntegerValue(), 128);
    EXPECT_TRUE(probe->Property("threaded")->BoolValue());
    EXPECT_EQ(probe->Property("processor")->IntegerValue(), -1);
    EXPECT_EQ(probe->Property("nbPeriods")->IntegerValue(), 10);
    EXPECT_STREQ(probe->m_registeredNames.First()->value.Beginning(), "P");
}

// The values 0 and 255 are kept as given. The value 256 is reported and the property falls back to
// 128, not to the 255 that was set before it.
TEST_F(Lifecycle, PriorityOutsideAByteFallsBackTo128)
{
    Make();
    ORDAProperty* priority = probe->Property("priority");
    priority->Set(0L);
    EXPECT_EQ(priority->IntegerValue(), 0);
    priority->Set(255L);
    EXPECT_EQ(priority->IntegerValue(), 255);
    ExpectError([&] { priority->Set(256L); },
                "component P: Invalid priority value. Component's priority should be set between 0 and 255.");
    EXPECT_EQ(priority->IntegerValue(), 128);
}

// One thread sets "priority" in and out of range while another reads the
// component's properties: the failing set hook must not hold the property
// lock while it takes the state lock that a reader holds first.
TEST_F(Lifecycle, SettingAndReadingPropertiesFromTwoThreadsAtOnce)
{
    Make();
    ORDAProperty* priority = probe->Property("priority");
    ordavix_test::RunTogether({
        [&] {
            for (long i = 0; i < 3000; ++i) {
                // The value 300 is out of range every time, so every set of it must throw
                // ErrorException.
                EXPECT_EQ(ordavix_test::ThrownCode([&] { priority->Set(300L); }), ORDA::ErrorException);
                // i % 256 always lies in range, so this set succeeds.
                priority->Set(i % 256);
            }
        },
        [&] {
            for (int i = 0; i < 30000; ++i) {
                long v = 0;
                probe->Property("nbPeriods")->Get(v);
                EXPECT_EQ(v, 10);
                // Even while a failing set is falling back to 128, a reader must never see a
                // negative priority.
                EXPECT_GE(probe->GetIntegerProperty("priority"), 0);
            }
        },
    });
    // The last loop pass sets 300, which fails, and then sets 2999 % 256 = 183. So 183 is the
    // value that remains.
    EXPECT_EQ(priority->IntegerValue(), 2999 % 256);
}

TEST_F(Lifecycle, ThreadedComponentRunsCoreUntilShutdown)
{
    Make();
    probe->Start();
    EXPECT_TRUE(probe->State() & ORDA::LivingState);
    // Returns 0 once Core has signalled; the assertion stops the test if no Core ran in time.
    ASSERT_EQ(probe->coreSeen.Wait(10000000), 0);
    probe->Start();  // already living: only signals
    probe->Shutdown();
    EXPECT_TRUE(probe->State() & ORDA::DeadState);
    EXPECT_EQ(probe->births.load(), 1);
    EXPECT_EQ(probe->deaths.load(), 1);
    EXPECT_GE(probe->cores.load(), 1);
    EXPECT_TRUE(HasReport("Component P is dead."));
    // After the death the test expects the "counter" property back at 0.
    EXPECT_EQ(probe->Property("counter")->IntegerValue(), 0);
    EXPECT_EQ(engine->LastSignalledState("P") & ORDA::DeadState, static_cast<int>(ORDA::DeadState));

    // A second life.
    probe->coreSeen.Reset();
    probe->Start();
    ASSERT_EQ(probe->coreSeen.Wait(10000000), 0);
    probe->Shutdown();
    EXPECT_EQ(probe->births.load(), 2);
}

// A sequential component without inputs gets no samples, so Start runs Birth and Core never runs.
// primaryThreadID reads 0 while it lives and -1 after the shutdown.
TEST_F(Lifecycle, SequentialComponentLivesWithoutAThread)
{
    Make(ORDA::Threaded | ORDA::Sequential, false);
    probe->Start();
    EXPECT_EQ(probe->births.load(), 1);
    EXPECT_EQ(probe->Property("primaryThreadID")->IntegerValue(), 0);
    EXPECT_FALSE(probe->State() & ORDA::DeadState);
    probe->Shutdown();
    EXPECT_EQ(probe->deaths.load(), 1);
    EXPECT_EQ(probe->cores.load(), 0);
    EXPECT_EQ(probe->Property("primaryThreadID")->IntegerValue(), -1);
    EXPECT_TRUE(probe->State() & ORDA::DeadState);
}

// The model allows only Sequential while the instance asks to be threaded. Start reports this and
// clears "threaded" rather than failing.
TEST_F(Lifecycle, ThreadingModeFollowsTheModel)
{
    Make(ORDA::Sequential, true);
    probe->Start();
    EXPECT_TRUE(HasReport("component P: Threaded behaviour is not allowed anymore for this component (its threading "
                          "model may have changed since last save operation)."));
    EXPECT_FALSE(probe->Property("threaded")->BoolValue());
    probe->Shutdown();
}

TEST_F(Lifecycle, UninitialisedPropertyStopsTheStart)
{
    Make(ORDA::Threaded, true, g_needsInit);
    ExpectKernelError([&] { probe->Start(); },
                      "Unable to start component P. Its property address needs to be initialized.");
    // The failed start leaves ErrorState set without LivingState. Once the property is set, the
    // next Start still succeeds.
    EXPECT_TRUE(probe->State() & ORDA::ErrorState);
    EXPECT_FALSE(probe->State() & ORDA::LivingState);
    probe->Property("address")->Set("10.0.0.1");
    probe->Start();
    EXPECT_TRUE(probe->State() & ORDA::LivingState);
    probe->Shutdown();
}

TEST_F(Lifecycle, DeathBarrierTexts)
{
    struct Case {
        DeathFailure failure;
        const char* text;
        int code;
    };
    const Case cases[] = {
        {DeathFailure::ErrorException,
         "P: ORDA::ErrorException thrown from Death(). Trying to catch up. The component might crash later.", 0},
        {DeathFailure::Integer,
         "P: unhandled integer exception thrown from Death(). Trying to catch up. The component might crash later.", 2},
        {DeathFailure::StdException,
         "P: unhandled std::exception thrown from Death() (disk gone). Trying to catch up. The component might crash "
         "later.",
         2},
        {DeathFailure::Other,
         "P: unhandled exception thrown from Death(). Trying to catch up. The component might "
         "crash later.",
         2},
    };
    // Death is called directly on a probe that was never started. Clearing the reports first makes
    // the last report belong to the current case.
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        reports.Clear();
        probe->deathFailure = c.failure;
        probe->CallDeath();
        const auto r = reports.Reports();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back().text, c.text);
        // An ErrorException from Death is reported with code 0, and every other kind of throw with
        // code 2.
        EXPECT_EQ(r.back().code, c.code);
        EXPECT_EQ(r.back().level, ORDA::Error);
        EXPECT_TRUE(r.back().flag);
    }
}

TEST_F(Lifecycle, Wait4DeathTimeOutTexts)
{
    struct Case {
        int timeout;
        const char* unit;
    };
    // A time-out of 500000 is reported in microseconds, while 2500000 is reported as "2
    // second(s)", a whole number of seconds.
    const Case cases[] = {{500000, "500000 microsecond(s)"}, {2500000, "2 second(s)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        engine->SetEngineProperty("Engine.shutdownTimeout", c.timeout);
        Make();
        probe->Start();
        // The Lingering thread holds one life of the component that will not end, so Shutdown
        // waits until the time-out and reports.
        probe->CreateThread(static_cast<ORDAComponent::ComponentThreadFunction>(&Probe::Lingering));
        reports.Clear();
        probe->Shutdown();
        EXPECT_TRUE(HasReport(std::string("component P: Some threads are still running after ") + c.unit +
                              ". The model must be bugged. If this is considered as normal however, consider increase "
                              "the value of the Engine.shutdownTimeout property. I destroy the component anyway. This "
                              "might result in a system crash."));
        probe->release = true;
        // The probe may only be deleted once the lingering thread has ended, and this event
        // signals that. Setting probe to nullptr afterwards keeps TearDown from deleting it again.
        ASSERT_EQ(probe->m_allLivesLostEvent.Wait(30000000), 0);
        delete probe;
        probe = nullptr;
    }
}

TEST_F(Lifecycle, ARefusingComponentIsReportedAfterTenSeconds)
{
    // Even with this short time-out, the expected text names 10 seconds.
    engine->SetEngineProperty("Engine.shutdownTimeout", 100000);
    Make();
    probe->ignoreDying = true;
    probe->Start();
    ASSERT_EQ(probe->coreSeen.Wait(10000000), 0);
    probe->Shutdown();
    EXPECT_TRUE(HasReport("Component P refuses to die after 10 seconds. The component model Probe must be bugged."));
    // Lets the polling Core return so the engine thread can finish the death.
    probe->release = true;
    // The engine thread ends its life once Core returns.
    ASSERT_TRUE(engine->WaitForState(
        "P", [](int s) { return (s & ORDA::DeadState) != 0; }, 30000));
}

TEST_F(Lifecycle, DestroyingAComponentGivesItsInstanceBack)
{
    Make();
    // The budget is overwritten after construction, so each delete starts from a known value. Each
    // delete then adds one, giving 1 and then 2.
    model.maxNumberOfInstances = 0xFFFFFFFFu;
    delete probe;
    EXPECT_EQ(model.maxNumberOfInstances, 1u);
    probe = new Probe("P", model);
    delete probe;
    EXPECT_EQ(model.maxNumberOfInstances, 2u);
    probe = nullptr;
}

TEST_F(Lifecycle, DestroyingALivingComponentIsReported)
{
    Make();
    probe->Start();
    // Stop the thread first so the object may go; then pretend it lives.
    probe->Shutdown();
    // Shutdown has already stopped the thread, so the object may be deleted. Forcing LivingState
    // makes the destructor see a living component and report it.
    probe->m_state = ORDA::LivingState;
    delete probe;
    probe = nullptr;
    EXPECT_TRUE(HasReport("The destructor of component P was called though P is still alive."));
}

// A component's own threads, member or plain function, threaded or
// sequential component: each holds a life of it, so its shutdown returns
// only once they ended.
class Spawner : public ordavix_test::TestComponent {
public:
    using TestComponent::TestComponent;
    // Entry point for a member-function thread.
    void Extra() { Run(); }
    // Adapter for a plain-function thread; the void* it receives is the Spawner passed to
    // CreateThread.
    static void Plain(void* self) { static_cast<Spawner*>(self)->Run(); }
    // Waits for good. Only an int thrown out of the wait, as the shutdown causes, ends the wait.
    // That throw is counted and rethrown, so the thread still ends through the runtime.
    void Run()
    {
        ++running;
        try {
            Wait4Event(never, ORDA::Infinite);
        } catch (int) {
            ++finished;
            throw;
        }
    }
    ORDAEvent never{false, nullptr};
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
};

TEST(ComponentThreads, EndBeforeTheShutdownReturns)
{
    for (bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "sequential");
        ordavix_test::EngineHarness harness;
        ordavix_test::ModelTables models;
        ordavix_test::ModelSpec shape;
        shape.threaded = threaded;
        Spawner c("S", models.Make(shape));
        ORDACouple<bool, unsigned long> plain{false, 0};
        std::atomic<bool> born{false};
        c.birth = [&](ordavix_test::TestComponent&) {
            c.CreateThread(static_cast<ORDAComponent::ComponentThreadFunction>(&Spawner::Extra));
            // For a plain-function thread CreateThread returns a success flag and a thread id,
            // which the test checks afterwards.
            plain = c.CreateThread(&Spawner::Plain, &c);
            born = true;
        };
        c.Start();
        // Both threads must be inside Run before the shutdown, or finished could not reach 2.
        ASSERT_TRUE(ordavix_test::WaitUntil([&] { return born && c.running.load() == 2; }));
        EXPECT_TRUE(plain.m_first);
        EXPECT_NE(plain.m_second, 0u);
        c.Shutdown();
        // finished is already 2 when Shutdown returns, which shows the shutdown waited for both
        // threads to end.
        EXPECT_EQ(c.finished.load(), 2);
        EXPECT_TRUE(c.State() & ORDA::DeadState);
        EXPECT_FALSE(harness.HasReport("component S: Some threads are still running after 10 second(s). The model "
                                       "must be bugged. If this is considered as normal however, consider increase "
                                       "the value of the Engine.shutdownTimeout property. I destroy the component "
                                       "anyway. This might result in a system crash."));
    }
}

// An engine older than plain-function component threads does not know
// "Engine.version".
class EngineWithoutVersion : public ordavix_host::Engine {
public:
    using Engine::Engine;
    ORDAProperty* Property(const char* fullName) override
    {
        // Checking fullName for null first keeps a null pointer away from the std::string
        // constructor. Every other name is passed to the base engine.
        return fullName && std::string(fullName) == "Engine.version" ? nullptr : Engine::Property(fullName);
    }
};

TEST(ComponentThreads, APlainFunctionThreadNeedsAnEngineThatKnowsItsVersion)
{
    ordavix_test::BasicEngineHarness<EngineWithoutVersion> harness;
    ordavix_test::ModelTables models;
    Spawner c("S", models.Make({}));
    // Without "Engine.version", creating a plain-function thread fails with ErrorException. The
    // report explains why, and running staying at 0 shows no thread was started.
    EXPECT_EQ(ordavix_test::ThrownCode([&] { c.CreateThread(&Spawner::Plain, &c); }), ORDA::ErrorException);
    EXPECT_EQ(harness.reports.Last(),
              "component S: This component needs to create a component thread that runs a non-member function. Your "
              "engine version does NOT support creating component threads that run non-member functions. Either "
              "update your engine to Ordavix >= 4.7.0 or change this component's code to use "
              "ORDAComponent::CreateThread(ORDAThreadFunction) instead of "
              "ORDAComponent::CreateThread(ORDAThreadFreeFunction, void*)");
    EXPECT_EQ(c.running.load(), 0);
}

// A clock the test moves by hand.
class ManualClockEngine : public ordavix_host::Engine {
public:
    using Engine::Engine;
    // Ignores both flags and returns whatever time the test last stored.
    ORDATimestamp CurrentTime(bool, bool) override { return now.load(); }
    std::atomic<ORDATimestamp> now{0};
};

// The five calls at 0, 10, 30, 60 and 100 give the periods 10, 20, 30 and 40. With a window of
// three periods only 20, 30 and 40 count, which gives an average of 30, a minimum of 20 and a
// maximum of 40, while "counter" counts all five calls.
TEST(PerformanceMonitoring, WindowOfThreePeriods)
{
    ordavix_test::BasicEngineHarness<ManualClockEngine> harness;
    ManualClockEngine& engine = *harness.engine;
    ORDAComponentDefinition model = MakeModel("Probe", ORDA::Threaded, true, g_noProperties);
    Probe probe("P", model);
    probe.Property("nbPeriods")->Set(3L);
    for (ORDATimestamp t : {0, 10, 30, 60, 100}) {
        engine.now = t;
        probe.PerformanceMonitoring();
    }
    EXPECT_EQ(probe.Property("counter")->IntegerValue(), 5);
    EXPECT_EQ(probe.Property("averagePeriod")->IntegerValue(), 30);
    EXPECT_EQ(probe.Property("minPeriod")->IntegerValue(), 20);
    EXPECT_EQ(probe.Property("maxPeriod")->IntegerValue(), 40);
}

}

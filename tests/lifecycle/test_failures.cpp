// What a component throws, or how it ends its own life, on every path the
// engine drives: the exception barrier of a sequential start and of
// sequential processing, suicide, and the start after each of them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/engine_harness.h"

namespace {

using ordavix_test::EngineTest;
using ordavix_test::ModelSpec;
using ordavix_test::TestComponent;

// What a test component's Birth or Core throws.
enum class Throw { Error, Died, TimeOut, Integer, Text, StdException, Other };

void ThrowAs(TestComponent& c, Throw what)
{
    switch (what) {
    case Throw::Error: c.Error("broken", 3); return;
    case Throw::Died: throw static_cast<int>(ORDA::ModuleDied);
    case Throw::TimeOut: throw static_cast<int>(ORDA::TimeOut);
    case Throw::Integer: throw 42;
    case Throw::Text: throw "boom";
    case Throw::StdException: throw std::runtime_error("disk gone");
    case Throw::Other: throw 1.5;
    }
}

const std::string kFatal = " : Fatal error : ";
const std::string kCatchUp = " Trying to catch up but the component might crash later.";

struct Failure {
    Throw what;
    std::string text;  // the report it leads to ("" for none)
    int level;
    bool dies;  // the barrier runs the death
};

class Failures : public EngineTest {
protected:
    void TearDown() override
    {
        for (TestComponent* c : {reader, writer})
            if (c && !(c->State() & ORDA::DeadState)) c->Shutdown();
        delete reader;
        delete writer;
        reader = writer = nullptr;
    }
    // A sequential component "P" without inputs.
    TestComponent* Sequential()
    {
        ModelSpec shape;
        shape.threaded = false;
        reader = new TestComponent("P", models.Make(shape));
        return reader;
    }
    // A sequential writer "W" feeding the sequential reader "R".
    void Pair()
    {
        ModelSpec w;
        w.threaded = false;
        w.outputs.push_back({});
        writer = new TestComponent("W", models.Make(w));
        ModelSpec r;
        r.threaded = false;
        r.inputs.push_back({});
        reader = new TestComponent("R", models.Make(r));
        ASSERT_TRUE(engine->Attach(writer->Output(0), reader->Input(0)));
        writer->Start();
    }
    int Write(ORDATimestamp t)
    {
        return ordavix_test::ThrownCode([&] {
            ORDAIOElt* e = writer->StartWriting(*writer->Output(0), t);
            writer->StopWriting(e, false);
        });
    }
    // The component shuts down at once and starts again with a healthy Birth.
    void ExpectShutdownAndRestart(TestComponent* c)
    {
        c->Shutdown();
        EXPECT_TRUE(c->State() & ORDA::DeadState);
        EXPECT_FALSE(HasReport("Component " + std::string(c->Name()) +
                               " refuses to die after 10 seconds. The component model TestModel must be bugged."));
        c->birth = nullptr;
        c->body = nullptr;
        c->Start();
        EXPECT_TRUE(c->IsStarted());
        c->Shutdown();
        EXPECT_TRUE(c->State() & ORDA::DeadState);
    }

    ordavix_test::ModelTables models;
    TestComponent* writer = nullptr;
    TestComponent* reader = nullptr;
};

TEST_F(Failures, SequentialStartBarrier)
{
    const std::string p = "component P";
    const Failure cases[] = {
        {Throw::Error, p + " (sequential) died due to an error.", ORDA::Warning, true},
        {Throw::Died, "", 0, false},
        {Throw::TimeOut, "Component P : Time out (deadlock?) on an input", ORDA::Error, true},
        {Throw::Integer, p + kFatal + "Unhandled integer exception thrown." + kCatchUp, ORDA::Error, true},
        {Throw::Text, p + kFatal + "Unhandled string thrown: boom" + kCatchUp, ORDA::Error, true},
        {Throw::StdException, p + kFatal + "Unhandled std::exception thrown: disk gone" + kCatchUp, ORDA::Error, true},
        {Throw::Other, p + kFatal + "Unhandled exception thrown." + kCatchUp, ORDA::Error, true},
    };
    for (const Failure& f : cases) {
        SCOPED_TRACE(static_cast<int>(f.what));
        TestComponent* c = Sequential();
        c->birth = [&f](TestComponent& t) { ThrowAs(t, f.what); };
        const int thrown = ordavix_test::ThrownCode([&] { c->Start(); });
        // Only the time-out leaves Start, as a kernel error.
        EXPECT_EQ(thrown, f.what == Throw::TimeOut ? ORDA::ErrorException : 0);
        if (!f.text.empty()) {
            EXPECT_TRUE(HasReport(f.text, f.level));
        }
        EXPECT_EQ(c->deaths.load(), f.dies ? 1 : 0);
        EXPECT_EQ((c->State() & ORDA::DeadState) != 0, f.dies);
        // Nothing of the start is held: another thread takes its locks.
        ordavix_test::RunTogether({[&] {
            ORDAMutexGuard<ORDAMutex2> core(c->m_coreMutex);
            c->Property("priority")->Set(7L);
        }});
        ExpectShutdownAndRestart(c);
        TearDown();
        NewEngine();
    }
}

TEST_F(Failures, SequentialProcessingBarrier)
{
    const std::string p = "component R";
    struct Case {
        Failure failure;
        int writerGets;  // what the writer's StopWriting throws
    };
    const Case cases[] = {
        {{Throw::Error, p + " (sequential) died due to an error.", ORDA::Warning, true}, 0},
        {{Throw::Died, "", 0, false}, 0},
        {{Throw::TimeOut, "Component R : Time out (deadlock?) on an input", ORDA::Error, false}, ORDA::ErrorException},
        {{Throw::Integer, "", 0, false}, 42},
        {{Throw::Text, p + kFatal + "Unhandled string thrown: boom" + kCatchUp, ORDA::Error, true}, 0},
        {{Throw::StdException, p + kFatal + "Unhandled std::exception thrown: disk gone" + kCatchUp, ORDA::Error, true},
         0},
        {{Throw::Other, p + kFatal + "Unhandled exception thrown." + kCatchUp, ORDA::Error, true}, 0},
    };
    for (const Case& c : cases) {
        const Failure& f = c.failure;
        SCOPED_TRACE(static_cast<int>(f.what));
        Pair();
        reader->body = [&f](TestComponent& t) {
            t.StartReading(*t.Input(0));
            ThrowAs(t, f.what);
        };
        reader->Start();
        EXPECT_EQ(Write(1), c.writerGets);
        if (!f.text.empty()) {
            EXPECT_TRUE(HasReport(f.text, f.level));
        }
        EXPECT_EQ(reader->deaths.load(), f.dies ? 1 : 0);
        EXPECT_EQ((reader->State() & ORDA::DeadState) != 0, f.dies);
        // Errors but the time-out and a plain death leave ErrorState.
        EXPECT_EQ((reader->State() & ORDA::ErrorState) != 0, f.what != Throw::Died);
        EXPECT_EQ(reader->In().heldCount, 0);
        ExpectShutdownAndRestart(reader);
        TearDown();
        NewEngine();
    }
}

// CommitSuicide in a sequential Birth or Core: the death runs at once, no
// Core follows on the dead component, and a shutdown finds it dead.
TEST_F(Failures, SuicideInASequentialBirthOrCore)
{
    for (bool inBirth : {true, false}) {
        SCOPED_TRACE(inBirth ? "Birth" : "Core");
        Pair();
        TestComponent::Body suicide = [](TestComponent& t) { t.CommitSuicide(); };
        if (inBirth) reader->birth = suicide;
        else reader->body = suicide;
        // Samples wait for the start: Core would run once per sample.
        for (ORDATimestamp t = 1; t <= 3; ++t) ASSERT_EQ(Write(t), 0);
        reader->Start();
        EXPECT_TRUE(reader->State() & ORDA::DeadState);
        EXPECT_FALSE(reader->IsStarted());
        EXPECT_EQ(reader->deaths.load(), 1);
        EXPECT_EQ(reader->cores.load(), inBirth ? 0 : 1);
        EXPECT_EQ(Write(4), 0);
        EXPECT_EQ(reader->cores.load(), inBirth ? 0 : 1);
        EXPECT_EQ(reader->deaths.load(), 1);
        EXPECT_TRUE(HasReport("Component R is dead."));
        ExpectShutdownAndRestart(reader);
        TearDown();
        NewEngine();
    }
}

// A start that fails after allocating frees what it allocated: the next
// start, its cause mended, works.
TEST_F(Failures, AStartFailingOnItsSecondOutputFreesTheFirst)
{
    ModelSpec shape;
    shape.outputs = {{4}, {4, 1, ORDA::Float64 | ORDA::VectorFlag, 300000000}};
    reader = new TestComponent("P", models.Make(shape));
    EXPECT_EQ(ordavix_test::ThrownCode([&] { reader->Start(); }), ORDA::ErrorException);
    EXPECT_EQ(reader->State() & (ORDA::DeadState | ORDA::LivingState | ORDA::ErrorState),
              ORDA::DeadState | ORDA::ErrorState);
    EXPECT_EQ(reader->Out(0).bufferItems, 0);
    reader->Out(1).definition.size = 1;
    reader->Start();
    EXPECT_TRUE(reader->IsStarted());
    EXPECT_FALSE(HasReport("Output buffer already initialized. Can't initialize an output buffer twice."));
}

// "Engine.sequentialStart" makes Start wait for Birth, at most 3 s of real
// time: a paused engine does not stretch it.
TEST_F(Failures, TheWaitForBirthEndsInRealTimeWhileTheEngineIsPaused)
{
    engine->SetEngineProperty("Engine.sequentialStart", true);
    engine->Pause();
    ModelSpec shape;
    reader = new TestComponent("P", models.Make(shape));
    ORDAEvent release(false, nullptr);
    reader->birth = [&](TestComponent& t) { t.Wait4Event(release, ORDA::Infinite); };
    ordavix_test::RunTogether({[&] { reader->Start(); }});
    EXPECT_TRUE(HasReport("component P: Couldn't start. Birth didn't occur correctly (3s timeout).", ORDA::Info));
    release.Set();
    engine->Resume();
    // Birth still waits on `release`: it must have left that wait before
    // the event goes out of scope.
    EXPECT_TRUE(ordavix_test::WaitUntil([&] { return reader->m_birthEvent.State(); }));
}

}

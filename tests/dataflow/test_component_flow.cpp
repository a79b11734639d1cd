// Samples from a writer component to reader components of every kind, with
// the host attaching and detaching them, and components dying in any wait.
#include "flow_fixture.h"

namespace {

using flow_test::Flow;
using flow_test::InputSpec;
using flow_test::IsWaiting;
using flow_test::Node;
using flow_test::WaitUntil;

typedef std::vector<ORDATimestamp> Stamps;

// Core: one StartReading per `go`, recorded; the slot stays held until the next read.
void GatedRead(Node& n)
{
    n.Wait4Event(n.go, ORDA::Infinite);
    n.go.Reset();
    ORDAIOElt* e = n.StartReading(*n.Input(0));
    n.Record(e ? e->Timestamp() : -1);
}

void ReadAll(Node& n)
{
    ORDAIOElt* e = n.StartReading(*n.Input(0));
    n.Record(e ? e->Timestamp() : -1);
}

struct TypeCase {
    int type;
    Stamps before;  // reads served from samples 1 and 2
    bool blocks;    // the next read waits for sample 3
};

TEST_F(Flow, EveryReaderTypeGetsItsSampleThroughComponents)
{
    const TypeCase cases[] = {
        {ORDA::FifoReader, {1, 2}, true},      {ORDA::NeverSkippingReader, {1, 2}, true},
        {ORDA::LastOrNextReader, {2}, true},   {ORDA::Wait4NextReader, {}, true},
        {ORDA::SamplingReader, {2, 2}, false},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type);
        auto [w, r] = StartedPair(true, {c.type, 1}, GatedRead);
        Write(w, 1);
        Write(w, 2);
        for (size_t k = 0; k < c.before.size(); ++k) {
            r->go.Set();
            ASSERT_TRUE(r->WaitSeen(k + 1));
        }
        EXPECT_EQ(r->Seen(), c.before);
        r->go.Set();
        if (c.blocks) {
            ASSERT_TRUE(WaitUntil([&] { return IsWaiting(r->In()); }));
            EXPECT_EQ(r->Seen().size(), c.before.size());
            Write(w, 3);
            ASSERT_TRUE(r->WaitSeen(c.before.size() + 1));
            EXPECT_EQ(r->Seen().back(), 3);
        } else {
            ASSERT_TRUE(r->WaitSeen(c.before.size() + 1));
            EXPECT_EQ(r->Seen().back(), 2);
        }
        r->Shutdown();
        w->Shutdown();
        EXPECT_TRUE(r->State() & ORDA::DeadState);
        TearDown();
        SetUp();
    }
}

TEST_F(Flow, SequentialReaderWithInputSubsamplingThreeRunsCoreOnEveryThirdSample)
{
    auto [w, r] = StartedPair(false, {ORDA::FifoReader, 3}, ReadAll);
    for (ORDATimestamp t = 1; t <= 7; ++t) Write(w, t);
    EXPECT_EQ(r->Seen(), (Stamps{3, 6}));
    EXPECT_EQ(r->sequentialCalls.load(), 7);
    // Nothing is left held between calls: the writer never runs out of slots.
    EXPECT_EQ(r->In().heldCount, 0);
}

TEST_F(Flow, ThreadedReaderWithInputSubsamplingThreeTakesTheThirdThenWaitsForTheSixth)
{
    auto [w, r] = StartedPair(true, {ORDA::FifoReader, 3}, GatedRead, 8);
    for (ORDATimestamp t = 1; t <= 5; ++t) Write(w, t);
    r->go.Set();
    ASSERT_TRUE(r->WaitSeen(1));
    EXPECT_EQ(r->Seen(), (Stamps{3}));
    r->go.Set();
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(r->In()); }));
    EXPECT_EQ(r->Seen().size(), 1u);
    Write(w, 6);
    ASSERT_TRUE(r->WaitSeen(2));
    EXPECT_EQ(r->Seen(), (Stamps{3, 6}));
}

TEST_F(Flow, OutputSubsamplingPublishesEveryThirdWriteAndStillCallsSequentialReaders)
{
    auto [w, r] = StartedPair(false, {ORDA::FifoReader, 1}, ReadAll, 4, 3);
    for (ORDATimestamp t = 1; t <= 7; ++t) Write(w, t);
    EXPECT_EQ(r->Seen(), (Stamps{3, 6}));
    EXPECT_EQ(r->sequentialCalls.load(), 7);
    // A discarded sample reaches nobody.
    ORDAIOElt* e = w->StartWriting(*w->Output(0), 8);
    w->StopWriting(e, true);
    EXPECT_EQ(r->sequentialCalls.load(), 7);
}

TEST_F(Flow, SubsamplingPropertyTakesEffectAtTheNextPublication)
{
    auto [w, r] = StartedPair(false, {ORDA::FifoReader, 1}, ReadAll);
    Write(w, 1);
    Prop("W.out.subsampling")->Set(2L);
    for (ORDATimestamp t = 2; t <= 6; ++t) Write(w, t);
    EXPECT_EQ(r->Seen(), (Stamps{1, 2, 4, 6}));
    EXPECT_EQ(w->Out().definition.subsampling, 2);
}

TEST_F(Flow, PeriodicOutputRegularisesTimestamps)
{
    Node* w = Writer(4);
    Node* r = Make("R", false, {{ORDA::FifoReader, 1}});
    r->body = ReadAll;
    Connect(w, r);
    Prop("W.out.periodic")->Set(true);
    w->Start();
    r->Start();
    // A step back before the line exists: the time of issue is used.
    ORDAIOElt* e = w->StartWriting(*w->Output(0), 5000);
    e->TimeOfIssue() = 5100;
    w->StopWriting(e, false);
    e = w->StartWriting(*w->Output(0), 4000);
    e->TimeOfIssue() = 5200;
    w->StopWriting(e, false);
    EXPECT_EQ(r->Seen(), (Stamps{5000, 5200}));
    // 30 jittered samples on a 1000 µs period: from the 30th on the
    // published stamp lies on the fitted line, not on the raw value.
    std::vector<double> raw;
    for (int k = 0; k < 40; ++k) {
        const ORDATimestamp t = 10000 + 1000 * k + (k % 2 ? 300 : -300);
        raw.push_back(static_cast<double>(t));
        e = w->StartWriting(*w->Output(0), t);
        e->TimeOfIssue() = t;
        w->StopWriting(e, false);
    }
    const Stamps seen = r->Seen();
    ASSERT_EQ(seen.size(), 42u);
    for (int k = 0; k < 27; ++k) EXPECT_EQ(seen[2 + k], static_cast<ORDATimestamp>(raw[k])) << k;
    for (int k = 29; k < 40; ++k) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int x = 0; x < 30; ++x) {
            const double y = raw[k - 29 + x];
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const double slope = (30 * sxy - sx * sy) / (30 * sxx - sx * sx);
        const double fitted = sy / 30 + slope * (29 - sx / 30);
        EXPECT_NEAR(static_cast<double>(seen[2 + k]), fitted, 1.0) << k;
        EXPECT_NE(seen[2 + k], static_cast<ORDATimestamp>(raw[k])) << k;
    }
}

TEST_F(Flow, BlockedReaderDetachedWaitsForAConnectionAndReadsAfterReattach)
{
    auto [w, r] = StartedPair(true, {ORDA::FifoReader, 1}, ReadAll);
    Write(w, 1);
    ASSERT_TRUE(r->WaitSeen(1));
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(r->In()); }));
    engine->DetachInput(r->Input(0));
    EXPECT_FALSE(r->Input(0)->IsConnected());
    EXPECT_EQ(r->In().heldCount, 0);
    Write(w, 2);  // nobody reads it
    Connect(w, r);
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(r->In()); }));
    // Attached again, it joins the live stream: what was published while it
    // was away is not owed to it.
    EXPECT_EQ(r->Seen(), (Stamps{1}));
    Write(w, 3);
    ASSERT_TRUE(r->WaitSeen(2));
    EXPECT_EQ(r->Seen(), (Stamps{1, 3}));
    // Killed while waiting for a connection.
    engine->DetachInput(r->Input(0));
    r->Shutdown();
    EXPECT_EQ(r->thrown.load(), ORDA::ModuleDied);
    EXPECT_TRUE(r->State() & ORDA::DeadState);
}

TEST_F(Flow, WriterShutdownWhileReadersHoldSlotsEndsWithoutHang)
{
    Node* w = Make("W", true, {}, 8);
    std::atomic<ORDATimestamp> next{1};
    w->body = [&](Node& n) {
        n.StopWriting(n.StartWriting(*n.Output(0), next++), false);
        n.Rest(100, nullptr);
    };
    std::vector<Node*> readers;
    const int types[] = {ORDA::FifoReader, ORDA::NeverSkippingReader, ORDA::LastOrNextReader, ORDA::Wait4NextReader,
                         ORDA::SamplingReader};
    int k = 0;
    for (int type : types) {
        const std::string name = "R" + std::to_string(k++);
        Node* r = Make(name.c_str(), true, {{type, 1}});
        // Holds each sample a while, then reads the next.
        r->body = [](Node& n) {
            ORDAIOElt* e = n.StartReading(*n.Input(0));
            n.Record(e->Timestamp());
            n.Rest(2000, nullptr);
        };
        Connect(w, r);
        readers.push_back(r);
    }
    for (Node* r : readers) r->Start();
    w->Start();
    for (Node* r : readers) ASSERT_TRUE(r->WaitSeen(3));
    w->Shutdown();
    EXPECT_TRUE(w->State() & ORDA::DeadState);
    for (Node* r : readers) {
        EXPECT_TRUE(r->Input(0)->IsConnected());
        r->Shutdown();
        EXPECT_TRUE(r->State() & ORDA::DeadState);
    }
}

TEST_F(Flow, ElementPropertiesReachTheFifoOrAreRefused)
{
    Node* w = Writer(4);
    Node* r = Make("R", false, {{ORDA::FifoReader, 1}, {ORDA::SamplingReader, 1}});
    Connect(w, r, 0);
    Connect(w, r, 1);
    ORDAIOMonitorImplementation& fifo = *w->Out().monitor;
    const int fifoIndex = r->In(0).readerIndex;

    Prop("W.out.fifosize")->Set(8L);
    EXPECT_EQ(fifo.Count(), 8);
    Prop("R.in0.readerType")->Set(static_cast<long>(ORDA::NeverSkippingReader));
    EXPECT_EQ(r->In(0).definition.readerType, ORDA::NeverSkippingReader);
    EXPECT_TRUE(fifo.neverSkippingReaders & (1u << fifoIndex));
    Prop("R.in0.subsampling")->Set(3L);
    EXPECT_EQ(fifo.readerBytes[fifoIndex], 2);

    struct Refusal {
        const char* property;
        long wanted;
        long shown;
        const char* text;
    };
    const Refusal refusals[] = {
        {"R.in0.readerType", ORDA::Wait4NextReader, ORDA::NeverSkippingReader,
         "component R: Bad parameter: The input R.in0 cannot be switched to SamplingReader or Wait4NextReader."},
        {"R.in1.readerType", ORDA::Wait4NextReader, ORDA::SamplingReader,
         "component R: Bad parameter: The input R.in1 is a SamplingReader or Wait4NextReader and cannot be switched to "
         "FifoReader, NeverSkippingReader or LastOrNextReader"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.property);
        reports.Clear();
        Prop(c.property)->Set(c.wanted);
        EXPECT_EQ(Prop(c.property)->IntegerValue(), c.shown);
        EXPECT_TRUE(HasReport(c.text));
    }
    EXPECT_EQ(r->In(1).definition.readerType, ORDA::SamplingReader);

    w->Start();
    r->Start();
    reports.Clear();
    Prop("W.out.fifosize")->Set(2L);
    EXPECT_TRUE(HasReport("component W: Cannot change the output fifo sizes while module is running."));
    EXPECT_EQ(fifo.Count(), 8);
    EXPECT_EQ(Prop("W.out.fifosize")->IntegerValue(), 8);
    EXPECT_EQ(w->Out().definition.fifoSize, 8);
}

}

namespace {

// A sequential reader's passes, its start's among them, give back what they
// read: nothing is held between passes, so a detach and the writer's
// shutdown end at once.
TEST_F(Flow, ASequentialReaderHoldsNoSlotBetweenItsPasses)
{
    Node* w = Writer(4);
    Node* r = Make("R", false, {{ORDA::FifoReader, 1}});
    r->body = ReadAll;
    Connect(w, r);
    w->Start();
    Write(w, 1);
    r->Start();  // its start pass reads the waiting sample
    EXPECT_EQ(r->Seen(), (Stamps{1}));
    EXPECT_EQ(r->In().heldCount, 0);
    ordavix_test::RunTogether({[&] { engine->DetachInput(r->Input(0)); }});
    EXPECT_FALSE(r->Input(0)->IsConnected());
    Connect(w, r);
    Write(w, 2);
    EXPECT_EQ(r->Seen().back(), 2);
    ordavix_test::RunTogether({[&] { w->Shutdown(); }});
    EXPECT_TRUE(w->State() & ORDA::DeadState);
}

// A sequential reader's sliding window fills across its passes and slides;
// a detach or the writer's shutdown gives it back on the reader's behalf.
TEST_F(Flow, ASequentialReaderKeepsItsSlidingWindowAcrossPasses)
{
    for (bool byShutdown : {false, true}) {
        SCOPED_TRACE(byShutdown ? "writer shutdown" : "detach");
        auto [w, r] = StartedPair(false, {ORDA::FifoReader, 1}, [](Node& n) {
            ORDAIOElt* e[3] = {};
            ORDATimestamp packed = 0;
            if (n.NLastStartReading(*n.Input(0), 3, e))
                for (ORDAIOElt* x : e) packed = packed * 100 + x->Timestamp();
            n.Record(packed ? packed : -1);
        });
        for (ORDATimestamp t = 1; t <= 4; ++t) Write(w, t);
        EXPECT_EQ(r->Seen(), (Stamps{-1, -1, 10203, 20304}));
        EXPECT_EQ(r->In().heldCount, 3);
        if (byShutdown) ordavix_test::RunTogether({[&] { w->Shutdown(); }});
        else ordavix_test::RunTogether({[&] { engine->DetachInput(r->Input(0)); }});
        EXPECT_EQ(r->In().heldCount, 0);
        TearDown();
        SetUp();
    }
}

// Between the writer's death on its own and its shutdown, a reader may
// still hold its samples: the FIFO keeps its slots until nobody does.
TEST_F(Flow, FifoSizeChangeIsRefusedWhileAReaderHoldsOrWaitsAndChangesNothing)
{
    for (bool holding : {true, false}) {
        SCOPED_TRACE(holding ? "holds a slot" : "waits inside a read");
        Node* w = Make("W", true, {}, 4);
        w->body = [](Node& n) {
            n.StopWriting(n.StartWriting(*n.Output(0), 1), false);
            n.Error("gave up", 0);
        };
        Node* r = Make("R", true, {{ORDA::FifoReader, 1}});
        r->body = GatedRead;
        Connect(w, r);
        r->Start();
        w->Start();
        ASSERT_TRUE(WaitUntil([&] { return (w->State() & ORDA::DeadState) != 0; }));
        r->go.Set();
        ASSERT_TRUE(r->WaitSeen(1));
        if (!holding) {
            r->go.Set();  // reads again: gives sample 1 back, then waits
            ASSERT_TRUE(WaitUntil([&] { return IsWaiting(r->In()); }));
        }
        reports.Clear();
        Prop("W.out.fifosize")->Set(8L);
        EXPECT_TRUE(HasReport("component W: Cannot change the fifo size of output W.out while its reader R.in0 reads "
                              "from it.",
                              ORDA::Warning));
        EXPECT_EQ(Prop("W.out.fifosize")->IntegerValue(), 4);
        EXPECT_EQ(w->Out().monitor->Count(), 4);
        EXPECT_EQ(w->Out().definition.fifoSize, 4);
        r->Shutdown();
        // Nobody reads now: the change goes through.
        Prop("W.out.fifosize")->Set(8L);
        EXPECT_EQ(w->Out().monitor->Count(), 8);
        TearDown();
        SetUp();
    }
}

// A reader that holds a slot through a wait nothing ends: the detach still
// ends, after the engine's shutdown time-out, with a warning.
TEST_F(Flow, ADetachEndsThoughTheReaderNeverLetsGo)
{
    engine->SetEngineProperty("Engine.shutdownTimeout", 200000);
    auto [w, r] = StartedPair(true, {ORDA::FifoReader, 1}, [](Node& n) {
        ORDAIOElt* e = n.StartReading(*n.Input(0));
        n.Record(e->Timestamp());
        n.Wait4Event(n.go, ORDA::Infinite);
    });
    Write(w, 1);
    ASSERT_TRUE(r->WaitSeen(1));
    ordavix_test::RunTogether({[&] { engine->DetachInput(r->Input(0)); }});
    EXPECT_TRUE(HasReport("Input R.in0 did not give back the samples it holds within 200000 microsecond(s). It is "
                          "detached anyway; the samples it still reads may change.",
                          ORDA::Warning));
    EXPECT_FALSE(r->Input(0)->IsConnected());
    EXPECT_EQ(r->In().heldCount, 0);
    for (ORDATimestamp t = 2; t <= 9; ++t) Write(w, t);  // the writer goes on
    r->Shutdown();
    EXPECT_TRUE(r->State() & ORDA::DeadState);
}

// A sequential pass that consumes nothing of the input ends the call: a
// sampling or wait-for-next reader's sample stays available, and a Core
// may ignore the input that called it.
TEST_F(Flow, ASequentialCallRunsCoreOncePerSampleThoughNothingIsConsumed)
{
    struct Case {
        int type;
        bool reads;
    };
    const Case cases[] = {{ORDA::SamplingReader, true}, {ORDA::Wait4NextReader, true}, {ORDA::FifoReader, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto [w, r] = StartedPair(false, {c.type, 1}, c.reads ? Node::Body(ReadAll) : Node::Body([](Node&) {}));
        ordavix_test::RunTogether({[&, w = w] {
            Write(w, 1);
            Write(w, 2);
        }});
        EXPECT_EQ(r->cores.load(), 2);
        TearDown();
        SetUp();
    }
}

// A clean-up gives back what the inputs hold: the writer's one slot is
// free again.
TEST_F(Flow, CleanUpGivesTheHeldSlotsBack)
{
    Node* w = Writer(1);
    Node* r = Make("R", true, {{ORDA::FifoReader, 1}});
    Connect(w, r);
    w->Start();
    Write(w, 1);
    ASSERT_NE(r->StartReading(*r->Input(0)), nullptr);
    EXPECT_EQ(r->In().heldCount, 1);
    r->CleanUp();
    EXPECT_EQ(r->In().heldCount, 0);
    EXPECT_EQ(w->Out().NbFreeSlotsInFIFO(), 1);
    Write(w, 2);
    EXPECT_EQ(reports.ErrorTexts(), std::vector<std::string>{});
}

// The writer's handshake: it returns once every FIFO-type reader consumed
// and gave back a sample, at once from then on, and not for a dying writer.
TEST_F(Flow, Wait4HandshakeWaitsUntilEveryReaderGaveASampleBack)
{
    auto [w, r] = StartedPair(true, {ORDA::FifoReader, 1}, GatedRead);
    Write(w, 1);
    std::atomic<bool> done{false};
    std::thread handshake([&, w = w] {
        w->Wait4Handshake(*w->Output(0));
        done = true;
    });
    ORDAEvent& space = w->Out().monitor->spaceEvent;
    ASSERT_TRUE(WaitUntil([&] { return space.NbWaitingThreads() > 0; }));
    r->go.Set();  // takes sample 1 and holds it
    ASSERT_TRUE(r->WaitSeen(1));
    EXPECT_FALSE(done.load()) << "returned while the reader holds the sample";
    r->go.Set();  // gives it back, waits for the next
    handshake.join();
    EXPECT_TRUE(done.load());
    w->Wait4Handshake(*w->Output(0));  // at once
    w->Die();
    EXPECT_EQ(ordavix_test::ThrownCode([&, w = w] { w->Wait4Handshake(*w->Output(0)); }), ORDA::ModuleDied);
}

}

// Death may write a last sample (a final state): it is published while the
// outputs live, and a writer held back by a reader gives up at once.
TEST_F(Flow, DeathWritesALastSampleOrGivesUpAtOnce)
{
    for (const bool heldBack : {false, true}) {
        SCOPED_TRACE(heldBack ? "a never-skipping reader holds the FIFO" : "nothing holds the FIFO");
        Node* w = Make(heldBack ? "WH" : "WF", true, {}, 2);
        Node* r = heldBack ? Make("R", true, {{ORDA::NeverSkippingReader, 1}}) : nullptr;
        if (r) Connect(w, r);
        std::atomic<int> written{0};
        std::atomic<int> refused{0};
        w->body = [&](Node& n) {
            // Fills the FIFO once, then idles.
            if (written < 2) n.StopWriting(n.StartWriting(*n.Output(0), ++written), false);
            else n.Wait4Event(n.idle, ORDA::Infinite);
        };
        w->death = [&](Node& n) {
            try {
                n.StopWriting(n.StartWriting(*n.Output(0), 99), false);
                ++written;
            } catch (int e) {
                if (e == ORDA::ModuleDied) ++refused;
            }
        };
        if (r) r->body = [](Node& n) { n.Wait4Event(n.idle, ORDA::Infinite); };
        if (r) r->Start();
        w->Start();
        ASSERT_TRUE(WaitUntil([&] { return written.load() == 2; }));
        w->Die();
        w->idle.Set();
        ASSERT_TRUE(WaitUntil([&] { return (w->State() & ORDA::DeadState) != 0; }));
        EXPECT_EQ(written.load(), heldBack ? 2 : 3);
        EXPECT_EQ(refused.load(), heldBack ? 1 : 0);
        EXPECT_EQ(w->Out().monitor->publishedSamples.load(), heldBack ? 2 : 3);
        w->Shutdown();
        if (r) {
            r->idle.Set();
            r->Shutdown();
        }
    }
}

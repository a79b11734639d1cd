// Reading several inputs at once, sliding windows, synchronised sets, and
// components dying in each kind of wait.
#include "flow_fixture.h"

namespace {

using flow_test::Flow;
using flow_test::InputSpec;
using flow_test::IsWaiting;
using flow_test::Node;
using flow_test::WaitUntil;
using ordavix_test::RunTogether;

typedef std::vector<ORDATimestamp> Stamps;

// Writers W0..W(n-1), each feeding input i of one threaded reader.
struct Multi : Flow {
    // Set by Build to the one reader that every writer feeds; it stays null until Build runs.
    Node* reader = nullptr;
    std::vector<Node*> writers;
    ORDAEvent callerEvent{false, nullptr};

    // Build appends to writers and names without clearing them, so tests that loop over cases
    // clear both between TearDown and SetUp. Writers are started here, but the reader is not: each
    // test sets its body first and then calls Start itself.
    void Build(std::vector<InputSpec> inputs, bool threaded = true)
    {
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Names are kept in a deque, so later push_backs never move earlier strings, and the
            // c_str() pointers passed to Make stay valid.
            names.push_back("W" + std::to_string(i));
        }
        for (size_t i = 0; i < inputs.size(); ++i) writers.push_back(Make(names[i].c_str(), false, {}, 8));
        reader = Make("R", threaded, inputs);
        // Writer i feeds reader input i, so an index returned in `which` also names the writer
        // that delivered.
        for (size_t i = 0; i < inputs.size(); ++i) Connect(writers[i], reader, static_cast<int>(i));
        for (Node* w : writers) w->Start();
    }
    std::vector<ORDAInput*> Inputs()
    {
        std::vector<ORDAInput*> v;
        // Inputs are listed in input order, so position i in a multi-input read is input i.
        for (int i = 0; i < reader->NbInputs(); ++i) v.push_back(reader->Input(i));
        return v;
    }
    // One multi-input read per `go`: records which, then the stamp or -1.
    void MultiReadBody()
    {
        // Each Set of go allows exactly one read. Resetting go before reading means a test must
        // Set it again for the next call.
        reader->body = [this](Node& n) {
            n.Wait4Event(n.go, ORDA::Infinite);
            n.go.Reset();
            std::vector<ORDAInput*> in = Inputs();
            ORDAEvent* events[1] = {&callerEvent};
            // -9 is never a valid index, so recording it would show that the read left `which`
            // untouched.
            int which = -9;
            // On a caller event the element is null and the stamp is recorded as -1.
            ORDAIOElt* e = n.StartReading(static_cast<int>(in.size()), in.data(), &which, 1, events);
            n.Record(which);
            n.Record(e ? e->Timestamp() : -1);
        };
    }
    std::deque<std::string> names;
};

TEST_F(Multi, TheFirstInputToDeliverIsReturnedAndNoOtherStaysWaiting)
{
    Build({{0, 1}, {0, 1}, {0, 1}});
    MultiReadBody();
    reader->Start();
    reader->go.Set();
    // The test waits until the last input is marked waiting, so the write lands while the read is
    // blocked, not before it starts.
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(reader->In(2)); }));
    Write(writers[1], 42);
    ASSERT_TRUE(reader->WaitSeen(2));
    EXPECT_EQ(reader->Seen(), (Stamps{1, 42}));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(IsWaiting(reader->In(i))) << i;
    // The returned sample stays held by input 1 after the read; the other inputs hold nothing and
    // none is still inside StartReading.
    EXPECT_EQ(reader->In(1).heldCount, 1);
    EXPECT_EQ(reader->In(0).insideStartReading, 0);
}

TEST_F(Multi, ACallerEventEndsTheReadWithItsIndexAfterTheInputs)
{
    Build({{0, 1}, {0, 1}, {0, 1}});
    MultiReadBody();
    reader->Start();
    reader->go.Set();
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(reader->In(2)); }));
    callerEvent.Set();
    ASSERT_TRUE(reader->WaitSeen(2));
    // Index 3 is one past the three inputs, and the null element is recorded as -1.
    EXPECT_EQ(reader->Seen(), (Stamps{3, -1}));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(IsWaiting(reader->In(i))) << i;
}

TEST_F(Multi, InputSubsamplingGivesTheFirstSampleBackAndReturnsTheSecond)
{
    // Input 1 has subsampling 2: the first sample, 7, only raises subsamplingCount to 1 and is
    // given back; the second, 8, is returned and the count drops to 0.
    Build({{0, 1}, {0, 2}});
    MultiReadBody();
    reader->Start();
    // Written before go, so the read finds it already queued when it starts.
    Write(writers[1], 7);
    reader->go.Set();
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(reader->In(1)) && IsWaiting(reader->In(0)); }));
    EXPECT_TRUE(reader->Seen().empty());
    EXPECT_EQ(reader->In(1).subsamplingCount, 1);
    Write(writers[1], 8);
    ASSERT_TRUE(reader->WaitSeen(2));
    EXPECT_EQ(reader->Seen(), (Stamps{1, 8}));
    EXPECT_EQ(reader->In(1).subsamplingCount, 0);
}

TEST_F(Multi, ACarriedCountAtOrAboveALoweredSubsamplingIsResetSoTheInputKeepsDelivering)
{
    // With subsampling 3, two writes leave a carried count of 2 while the read waits.
    Build({{0, 3}});
    std::atomic<int> phase{0};
    reader->body = [&](Node& n) {
        n.Wait4Event(n.go, ORDA::Infinite);
        n.go.Reset();
        std::vector<ORDAInput*> in = Inputs();
        ORDAEvent* events[1] = {&callerEvent};
        int which = -9;
        ORDAIOElt* e = nullptr;
        // Phase 0 is a one-input read with the caller event, phase 1 a plain read, and phase 2 a
        // one-input read without events.
        if (phase == 0) e = n.StartReading(1, in.data(), &which, 1, events);
        else if (phase == 1) e = n.StartReading(*in[0]);
        else e = n.StartReading(1, in.data(), &which, 0, nullptr);
        // When the caller event ends the one-input read, `which` is 1, so -1 is recorded.
        n.Record(e ? e->Timestamp() : -which);
    };
    reader->Start();
    Write(writers[0], 1);
    Write(writers[0], 2);
    reader->go.Set();
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(reader->In()) && reader->In().subsamplingCount == 2; }));
    callerEvent.Set();
    ASSERT_TRUE(reader->WaitSeen(1));
    EXPECT_EQ(reader->Seen().back(), -1);
    // The count of 2 survives the aborted read.
    EXPECT_EQ(reader->In().subsamplingCount, 2);
    // Reset so the next phase-0 read is not ended the moment it starts.
    callerEvent.Reset();

    // Lowered to the carried count: the single read delivers the next sample.
    Prop("R.in0.subsampling")->Set(2L);
    // The body reads phase only after go, so setting it before go.Set is enough.
    phase = 1;
    Write(writers[0], 3);
    Write(writers[0], 4);
    reader->go.Set();
    ASSERT_TRUE(reader->WaitSeen(2));
    EXPECT_EQ(reader->Seen().back(), 4);

    // Lowered below a count the multi-input read carries.
    phase = 0;
    Prop("R.in0.subsampling")->Set(3L);
    Write(writers[0], 5);
    Write(writers[0], 6);
    reader->go.Set();
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(reader->In()) && reader->In().subsamplingCount == 2; }));
    callerEvent.Set();
    ASSERT_TRUE(reader->WaitSeen(3));
    callerEvent.Reset();
    // Lowered to 1, below the carried 2; the phase-2 read must still deliver sample 7 instead of
    // blocking.
    Prop("R.in0.subsampling")->Set(1L);
    phase = 2;
    Write(writers[0], 7);
    reader->go.Set();
    ASSERT_TRUE(reader->WaitSeen(4));
    EXPECT_EQ(reader->Seen().back(), 7);
}

TEST_F(Multi, NLastWaitsForAFullWindowThenSlidesAndShrinks)
{
    Build({{0, 1}});
    // The window shrinks from 3 to 2 mid-test.
    std::atomic<int> window{3};
    reader->body = [&](Node& n) {
        n.Wait4Event(n.go, ORDA::Infinite);
        n.go.Reset();
        ORDAIOElt* e[3] = {};
        // Read once, so the NLast call and the packing loop use the same size even if the test
        // thread changes window.
        const int k = window;
        EXPECT_TRUE(n.NLastStartReading(*n.Input(0), k, e));
        ORDATimestamp packed = 0;
        // Stamps are packed in base 100: 1, 2, 3 gives ((1×100)+2)×100+3 = 10203. This only works
        // while every stamp stays below 100.
        for (int i = 0; i < k; ++i) packed = packed * 100 + e[i]->Timestamp();
        n.Record(packed);
    };
    reader->Start();
    reader->go.Set();
    for (ORDATimestamp t = 1; t <= 3; ++t) {
        // Each sample arrives while the first NLast read is blocked waiting for a full window.
        ASSERT_TRUE(WaitUntil([&] { return IsWaiting(reader->In()); }));
        Write(writers[0], t);
    }
    ASSERT_TRUE(reader->WaitSeen(1));
    EXPECT_EQ(reader->Seen().back(), 10203);
    Write(writers[0], 4);
    reader->go.Set();
    ASSERT_TRUE(reader->WaitSeen(2));
    EXPECT_EQ(reader->Seen().back(), 20304);
    EXPECT_EQ(reader->In().heldCount, 3);
    window = 2;
    Write(writers[0], 5);
    reader->go.Set();
    ASSERT_TRUE(reader->WaitSeen(3));
    EXPECT_EQ(reader->Seen().back(), 405);
    EXPECT_EQ(reader->In().heldCount, 2);
}

// One synchronised-read case: the samples each input's writer publishes, the stamp the read should
// return, and the expected element per input.
struct SynchroCase {
    const char* name;
    ORDADelay tolerance;
    std::vector<std::vector<ORDATimestamp>> published;  // per input, in order
    ORDATimestamp result;
    Stamps elements;
};

TEST_F(Multi, SynchroReturnsTheSmallestStampOfASetWithinTheTolerance)
{
    // For example, with tolerance 5, the queues {10,18}, {13,19} and {20} give the set 18, 19, 20,
    // whose smallest stamp, 18, is returned.
    const SynchroCase cases[] = {
        {"tolerance 0, later sample opens a new window", 0, {{10, 20}, {20}}, 20, {20, 20}},
        {"tolerance 5, new window forgets both", 5, {{10, 18}, {13, 19}, {20}}, 18, {18, 19, 20}},
        {"tolerance 5, two within", 5, {{10}, {13}}, 10, {10, 13}},
        {"tolerance 0, older sample dropped", 0, {{30}, {20, 30}}, 30, {30, 30}},
    };
    for (const SynchroCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every input gets the same spec, with subsampling 1.
        std::vector<InputSpec> inputs(c.published.size(), InputSpec{0, 1});
        Build(inputs);
        // The body captures elements and c by reference; both live until TearDown at the end of
        // the iteration.
        std::vector<ORDAIOElt*> elements(c.published.size());
        reader->body = [&](Node& n) {
            n.Wait4Event(n.go, ORDA::Infinite);
            n.go.Reset();
            std::vector<ORDAInput*> in = Inputs();
            const ORDATimestamp t =
                n.SynchroStartReading(static_cast<int>(in.size()), in.data(), elements.data(), c.tolerance, nullptr);
            n.Record(t);
        };
        // Everything is published before the reader starts, so the read sees all queued samples at
        // once.
        for (size_t i = 0; i < c.published.size(); ++i)
            for (ORDATimestamp t : c.published[i]) Write(writers[i], t);
        reader->Start();
        reader->go.Set();
        ASSERT_TRUE(reader->WaitSeen(1));
        EXPECT_EQ(reader->Seen()[0], c.result);
        for (size_t i = 0; i < elements.size(); ++i) {
            ASSERT_NE(elements[i], nullptr) << i;
            EXPECT_EQ(elements[i]->Timestamp(), c.elements[i]) << i;
        }
        TearDown();
        writers.clear();
        names.clear();
        SetUp();
    }
}

TEST_F(Multi, SynchroAbortedReturnsMinusOneWithNoElements)
{
    Build({{0, 1}, {0, 1}});
    // Stays null unless the read fills it; the abort must leave both slots empty even though input
    // 0 had sample 10.
    ORDAIOElt* elements[2] = {};
    reader->body = [&](Node& n) {
        n.Wait4Event(n.go, ORDA::Infinite);
        n.go.Reset();
        std::vector<ORDAInput*> in = Inputs();
        n.Record(n.SynchroStartReading(2, in.data(), elements, 0, &callerEvent));
    };
    Write(writers[0], 10);
    reader->Start();
    reader->go.Set();
    // Input 1 has nothing, so the read blocks there while input 0's sample is already available.
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(reader->In(1)); }));
    callerEvent.Set();
    ASSERT_TRUE(reader->WaitSeen(1));
    EXPECT_EQ(reader->Seen()[0], -1);
    EXPECT_EQ(elements[0], nullptr);
    EXPECT_EQ(elements[1], nullptr);
}

// The read keeps input 1's sample while it waits for input 0; the writers
// stop one after the other, as an engine may stop them. Each shutdown ends
// at once: the waiting read gives the kept sample back when its writer goes.
TEST_F(Multi, WritersStopAtOnceWhileASynchronisedReadKeepsOneOfTheirSamples)
{
    // A very long time-out, so a shutdown that ends at once cannot be explained by the time-out
    // expiring.
    engine->SetEngineProperty("Engine.shutdownTimeout", 600000000);
    Build({{0, 1}, {0, 1}});
    ORDAIOElt* elements[2] = {};
    // No go gate: the synchronised read starts as soon as the reader runs.
    reader->body = [&](Node& n) {
        std::vector<ORDAInput*> in = Inputs();
        n.Record(n.SynchroStartReading(2, in.data(), elements, 0, nullptr));
    };
    reader->Start();
    Write(writers[1], 5);
    ORDAInputImplementation& kept = reader->In(1);
    // heldCount is read under inputLock, the lock the reader's input uses for it.
    ASSERT_TRUE(WaitUntil([&] {
        ORDAMutexGuard<ORDAMutex> guard(kept.inputLock);
        return kept.heldCount == 1;
    }));
    ASSERT_TRUE(WaitUntil([&] { return IsWaiting(reader->In(0)); }));
    RunTogether({[&] {
                    // W0 stops first while the read waits on its input; then W1 stops, whose
                    // sample the read keeps.
                    writers[0]->Shutdown();
                    writers[1]->Shutdown();
                }},
                std::chrono::seconds(60));
    EXPECT_TRUE(writers[1]->State() & ORDA::DeadState);
    // The kept sample has been given back, so W1 had nothing to wait for.
    EXPECT_EQ(kept.heldCount, 0);
    EXPECT_FALSE(HasReport("Component W1 waits for its reader R.in1 to give back the samples it holds."));
    // Both start again and the read completes a set of their new samples.
    for (Node* w : writers) w->Start();
    // Equal stamps on both inputs form a set at tolerance 0, so the read returns 9.
    Write(writers[0], 9);
    Write(writers[1], 9);
    ASSERT_TRUE(reader->WaitSeen(1));
    EXPECT_EQ(reader->Seen()[0], 9);
    EXPECT_TRUE(ErrorTexts().empty());
}

TEST_F(Multi, ASlidingWindowThatCannotFitTheFifoIsRefused)
{
    Build({{0, 1}});
    reader->body = [](Node& n) {
        ORDAIOElt* e[8] = {};
        // A window of 8 on an 8-slot FIFO leaves the writer no slot, so the call is expected to
        // throw.
        n.NLastStartReading(*n.Input(0), 8, e);
    };
    reader->Start();
    ASSERT_TRUE(reader->thrownEvent.Wait(20000000) == 0);
    EXPECT_TRUE(HasReport(
        "component R: NLastStartReading cannot hold a window of 8 samples on R.in0: the FIFO of its output has 8 "
        "slot(s) and its writer needs one of them. Give the output a .fifosize of at least 9, or "
        "ask for fewer samples.",
        ORDA::Error));
}

TEST_F(Multi, LimitsOfTheMultiInputReadsAreReported)
{
    Build({{0, 1}});
    // Marks the reader threaded before the test thread calls its reads directly.
    reader->m_threaded = true;
    reports.Clear();
    // Null arrays are passed because each limit must be reported before any element is read.
    EXPECT_THROW(reader->SynchroStartReading(257, nullptr, nullptr, 0, nullptr), int);
    EXPECT_NE(
        reports.Reports().back().text.find("Can't SynchroStartRead on more than 256 inputs simultaneously. Sorry."),
        std::string::npos);
    EXPECT_THROW(reader->SynchroStartReading(1, nullptr, nullptr, -1, nullptr), int);
    EXPECT_NE(reports.Reports().back().text.find("synchroTolerance cannot be negative"), std::string::npos);
    // The same input repeated 33 times; only the count matters here.
    std::vector<ORDAInput*> many(33, reader->Input(0));
    int which = 0;
    EXPECT_THROW(reader->StartReading(33, many.data(), &which, 0, nullptr), int);
    EXPECT_EQ(reports.Reports().back().text, "StartReading can't wait for more than 32 inputs simultaneously.");
    std::vector<ORDAEvent*> events(33, &callerEvent);
    EXPECT_THROW(reader->MsgStartReading(1, many.data(), &which, 33, events.data()), int);
    EXPECT_EQ(reports.Reports().back().text, "MsgStartReading can't wait on more than 32 events simultaneously.");
}

TEST_F(Multi, SamplingReaderInputsAreRefusedInAMultiInputRead)
{
    Build({{0, 1}, {ORDA::SamplingReader, 1}});
    reader->m_threaded = true;
    std::vector<ORDAInput*> in = Inputs();
    int which = 0;
    reports.Clear();
    EXPECT_THROW(reader->StartReading(2, in.data(), &which, 0, nullptr), int);
    EXPECT_NE(reports.Reports().back().text.find("StartReading on multiple inputs is not possible with SamplingReader "
                                                 "inputs. R.in1 is a SamplingReader input."),
              std::string::npos);
    // The refusal comes before any input is entered or marked waiting.
    EXPECT_EQ(reader->In(0).insideStartReading, 0);
    EXPECT_FALSE(IsWaiting(reader->In(0)));

    // The newest slot again and again: a window would hold one slot twice.
    Write(writers[1], 1);
    ORDAIOElt* e[2] = {};
    reports.Clear();
    EXPECT_THROW(reader->NLastStartReading(*in[1], 2, e), int);
    EXPECT_NE(reports.Reports().back().text.find(
                  "NLastStartReading is not possible with SamplingReader inputs. R.in1 is a SamplingReader input."),
              std::string::npos);
    // The refused window holds no sample and leaves the input outside StartReading.
    EXPECT_EQ(reader->In(1).heldCount, 0);
    EXPECT_EQ(reader->In(1).insideStartReading, 0);
}

TEST_F(Multi, SynchroOnASequentialComponentReturnsWhatOneCallCanGather)
{
    Build({{0, 1}, {0, 1}}, false);
    // First call: both inputs; later calls: the first input alone.
    reader->body = [this](Node& n) {
        std::vector<ORDAInput*> in = Inputs();
        ORDAIOElt* e[2] = {};
        // The first call reads both inputs; once anything is recorded, later calls read input 0
        // alone.
        const int count = n.Seen().empty() ? 2 : 1;
        // The first call gets -1 and a null e[0], because input 1 cannot deliver within that call.
        // The second call returns 20, giving {-1, -1, 20, 20}.
        n.Record(n.SynchroStartReading(count, in.data(), e, 0, nullptr));
        n.Record(e[0] ? e[0]->Timestamp() : -1);
    };
    reader->Start();
    // The second input cannot deliver within the call its writer did not
    // trigger: no set, and no endless retry.
    Write(writers[0], 10);
    ASSERT_TRUE(reader->WaitSeen(2));
    Write(writers[0], 20);
    ASSERT_TRUE(reader->WaitSeen(4));
    EXPECT_EQ(reader->Seen(), (Stamps{-1, -1, 20, 20}));
}

// Called for the first input's sample, a sequential component reads the
// second input too, which has nothing: every kind of read returns at once,
// no reader stays marked as waiting, and the writer's next sample gets
// through.
TEST_F(Multi, SequentialReadsOfAnInputWithNothingNewReturnAtOnce)
{
    struct Case {
        const char* what;
        Node::Body body;
    };
    // Maps a null element to -1 so that an empty read shows up in Seen.
    auto stamp = [](ORDAIOElt* e) { return e ? e->Timestamp() : -1; };
    const Case cases[] = {
        {"single input",
         [&](Node& n) {
             n.Record(stamp(n.StartReading(*n.Input(0))));
             n.Record(stamp(n.StartReading(*n.Input(1))));
         }},
        {"several inputs",
         [&](Node& n) {
             ORDAInput* in[2] = {n.Input(0), n.Input(1)};
             int which = -9;
             n.Record(stamp(n.StartReading(2, in, &which)));
             n.Record(stamp(n.StartReading(2, in, &which)));
         }},
        {"sliding window",
         [&](Node& n) {
             ORDAIOElt* e[1] = {};
             n.Record(n.NLastStartReading(*n.Input(0), 1, e) ? e[0]->Timestamp() : -1);
             n.Record(n.NLastStartReading(*n.Input(1), 1, e) ? e[0]->Timestamp() : -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each call reads input 0, which gets the new sample, then input 1, which has nothing, so
        // two writes give {5, -1, 6, -1}.
        Build({{0, 1}, {0, 1}}, false);
        reader->body = c.body;
        reader->Start();
        Write(writers[0], 5);
        Write(writers[0], 6);
        // Checked without WaitSeen, because the sequential body is expected to have run by the
        // time Write returns.
        EXPECT_EQ(reader->Seen(), (Stamps{5, -1, 6, -1}));
        for (int i = 0; i < 2; ++i) EXPECT_FALSE(IsWaiting(reader->In(i))) << i;
        EXPECT_EQ(reader->In(1).insideStartReading, 0);
        TearDown();
        writers.clear();
        names.clear();
        SetUp();
    }
}

// --- dying in every kind of wait -------------------------------------------
enum class WaitKind { Data, Connection, MultiInput, NLast, Synchro, BlockedWriter };

TEST_F(Multi, DyingEndsEveryKindOfWaitWithModuleDied)
{
    const WaitKind kinds[] = {WaitKind::Data,  WaitKind::Connection, WaitKind::MultiInput,
                              WaitKind::NLast, WaitKind::Synchro,    WaitKind::BlockedWriter};
    for (WaitKind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        Node* waiter;
        // Outlives the writer's last use of it: the writer may still be between
        // Record and StartWriting when the test goes on.
        std::atomic<ORDATimestamp> next{1};
        if (kind == WaitKind::BlockedWriter) {
            // The waiter is a threaded writer with a 2-slot FIFO, feeding a never-skipping reader
            // S that is given no body.
            waiter = Make("T", true, {}, 2);
            Node* slow = Make("S", true, {{ORDA::NeverSkippingReader, 1}});
            Connect(waiter, slow);
            waiter->body = [&next](Node& n) {
                // Records before writing, so WaitSeen(3) means at least three writes were started.
                n.Record(next);
                n.StopWriting(n.StartWriting(*n.Output(0), next++), false);
            };
            slow->Start();
            waiter->Start();
            ASSERT_TRUE(waiter->WaitSeen(3));
            // A reset progressEvent on the output's monitor is taken as the writer being blocked.
            ASSERT_TRUE(WaitUntil([&] { return !waiter->Out().monitor->progressEvent.State(); }));
        } else {
            Build({{0, 1}, {0, 1}});
            waiter = reader;
            // With input 0 detached, StartReading waits for a connection instead of data.
            if (kind == WaitKind::Connection) engine->DetachInput(reader->Input(0));
            reader->body = [this, kind](Node& n) {
                std::vector<ORDAInput*> in = Inputs();
                ORDAIOElt* e[2] = {};
                int which = 0;
                // Recorded before the wait, so a Seen size of 1 proves the body entered the wait
                // and went no further.
                n.Record(0);
                switch (kind) {
                case WaitKind::Data:
                case WaitKind::Connection: n.StartReading(*in[0]); break;
                case WaitKind::MultiInput: n.StartReading(2, in.data(), &which, 0, nullptr); break;
                case WaitKind::NLast: n.NLastStartReading(*in[0], 2, e); break;
                case WaitKind::Synchro: n.SynchroStartReading(2, in.data(), e, 0, nullptr); break;
                default: break;
                }
                n.Record(1);  // never reached
            };
            reader->Start();
            ASSERT_TRUE(reader->WaitSeen(1));
            ASSERT_TRUE(WaitUntil([&] {
                // The multi-input read is checked on input 1, the others on input 0. A connection
                // wait sets no waiting flag, so insideStartReading is read under inputLock
                // instead.
                if (kind != WaitKind::Connection) return IsWaiting(reader->In(kind == WaitKind::MultiInput ? 1 : 0));
                ORDAInputImplementation& in = reader->In(0);
                ORDAMutexGuard<ORDAMutex> guard(in.inputLock);
                return in.insideStartReading != 0;
            }));
        }
        // Shutdown during the wait must throw ModuleDied out of the body, leave the waiter dead
        // and leave no input marked waiting.
        waiter->Shutdown();
        EXPECT_EQ(waiter->thrown.load(), ORDA::ModuleDied);
        EXPECT_TRUE(waiter->State() & ORDA::DeadState);
        if (kind != WaitKind::BlockedWriter) {
            EXPECT_EQ(reader->Seen().size(), 1u);
            for (int i = 0; i < 2; ++i) EXPECT_FALSE(IsWaiting(reader->In(i)));
        }
        TearDown();
        // Build appends, so writers and names are cleared before the next kind builds again.
        writers.clear();
        names.clear();
        SetUp();
    }
}

}

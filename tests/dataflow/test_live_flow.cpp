// Data flow while the diagram changes under it: readers that join a running
// writer, sequential readers of every type, writers that stop while their
// readers keep samples.
#include "flow_fixture.h"

namespace {

using flow_test::Flow;
using flow_test::Node;
using flow_test::WaitUntil;
using ordavix_test::RunTogether;

typedef std::vector<ORDATimestamp> Stamps;

void ReadAll(Node& n)
{
    ORDAIOElt* e = n.StartReading(*n.Input(0));
    n.Record(e ? e->Timestamp() : -1);
}

TEST_F(Flow, SequentialReadersOfEveryTypeGetEachPublication)
{
    for (int type : {ORDA::FifoReader, ORDA::NeverSkippingReader, ORDA::LastOrNextReader, ORDA::Wait4NextReader,
                     ORDA::SamplingReader}) {
        SCOPED_TRACE(type);
        auto [w, r] = StartedPair(false, {type, 1}, ReadAll);
        for (ORDATimestamp t = 1; t <= 3; ++t) Write(w, t);
        EXPECT_EQ(r->Seen(), (Stamps{1, 2, 3}));
        TearDown();
        SetUp();
    }
}

// The writer's FIFO is full of samples nobody read when the reader comes:
// they are not owed to it, so they never hold the writer back, and the
// reader sees every sample from then on.
TEST_F(Flow, ANeverSkippingReaderAttachedToARunningWriterJoinsTheLiveStream)
{
    for (bool threaded : {false, true}) {
        SCOPED_TRACE(threaded);
        Node* w = Writer(2);
        w->Start();
        for (ORDATimestamp t = 1; t <= 3; ++t) Write(w, t);
        Node* r = Make("R", threaded, {{ORDA::NeverSkippingReader, 1}});
        r->body = ReadAll;
        Connect(w, r);
        r->Start();
        RunTogether({[&] {
            for (ORDATimestamp t = 4; t <= 6; ++t) {
                // A threaded reader takes each sample before the next is due.
                if (threaded) r->WaitSeen(static_cast<size_t>(t - 4));
                Write(w, t);
            }
        }});
        ASSERT_TRUE(r->WaitSeen(3));
        EXPECT_EQ(r->Seen(), (Stamps{4, 5, 6}));
        TearDown();
        SetUp();
    }
}

// A reader keeps a sample while it waits for something its writer cannot
// interrupt: the writer's shutdown ends at the engine's time-out, and the
// sample stays readable (not freed) until the reader lets go of it.
TEST_F(Flow, AWriterStopsAtTheTimeOutThoughAReaderKeepsItsSampleAndTheSampleStaysReadable)
{
    engine->SetEngineProperty("Engine.shutdownTimeout", 200000);
    Node* w = Writer(2);
    Node* r = Make("R", true, {{ORDA::FifoReader, 1}});
    r->body = [](Node& n) {
        ORDAIOElt* e = n.StartReading(*n.Input(0));
        n.Record(e->Timestamp());
        n.Wait4Event(n.go, ORDA::Infinite);
        n.go.Reset();
        n.Record(e->Timestamp());
        n.Record(static_cast<const std::int64_t*>(e->Data())[0]);
    };
    Connect(w, r);
    w->Start();
    r->Start();
    ORDAIOElt* e = w->StartWriting(*w->Output(0), 7);
    static_cast<std::int64_t*>(e->Data())[0] = 77;
    w->StopWriting(e, false);
    ASSERT_TRUE(r->WaitSeen(1));
    RunTogether({[&] { w->Shutdown(); }});
    EXPECT_TRUE(w->State() & ORDA::DeadState);
    EXPECT_TRUE(HasReport("Component W stops without waiting any longer for its reader R.in0 to give back the samples "
                          "it holds; that reader may see them change.",
                          ORDA::Warning));
    r->go.Set();
    ASSERT_TRUE(r->WaitSeen(3));
    EXPECT_EQ(r->Seen(), (Stamps{7, 7, 77}));
    // Giving back what the shutdown took from it is no error.
    ASSERT_TRUE(WaitUntil([&] { return flow_test::IsWaiting(r->In()) || !r->In().IsConnected(); }));
    EXPECT_TRUE(ErrorTexts().empty());
    // The writer starts again on a fresh buffer and the reader follows it.
    w->Start();
    Write(w, 8);
    r->go.Set();
    ASSERT_TRUE(r->WaitSeen(4));
    EXPECT_EQ(r->Seen()[3], 8);
}

}

// Steady-state writing and reading allocate nothing: every operator new of
// the process is counted while readers of every kind, threaded and
// sequential, take what a writer publishes.
#include <atomic>
#include <thread>

#include "flow_fixture.h"
#include "orda_time.h"
#include "support/counting_new.h"

namespace {

using ordavix_test::allocations;
using ordavix_test::counting;
int* volatile escaped = nullptr;
using flow_test::Flow;
using flow_test::Node;

// No std::function and no clock object: waiting must not allocate either.
bool WaitForCount(const std::atomic<long>& count, long target)
{
    for (int ms = 0; ms < 20000; ++ms) {
        if (count.load() >= target) return true;
        ORDA::Wait4AWhile(1000);
    }
    return count.load() >= target;
}

TEST_F(Flow, SteadyStateWritingAndReadingAllocateNothing)
{
    const int types[] = {ORDA::FifoReader, ORDA::NeverSkippingReader, ORDA::LastOrNextReader, ORDA::Wait4NextReader,
                         ORDA::SamplingReader};
    const char* names[] = {"R0", "R1", "R2", "R3", "R4"};
    std::atomic<long> reads[6] = {};
    // The never-skipping reader holds back at first, so that the writer's
    // wait for it is among the first waits too, however the threads run.
    std::atomic<bool> holdBack{true};
    Node* heldBack = nullptr;
    const ShutdownOnExit shutdown{*this};
    Node* w = Writer(16);
    for (int k = 0; k < 5; ++k) {
        Node* r = Make(names[k], true, {{types[k], 1}});
        std::atomic<long>* count = &reads[k];
        std::atomic<bool>* gate = nullptr;
        if (types[k] == ORDA::NeverSkippingReader) {
            gate = &holdBack;
            heldBack = r;
        }
        r->body = [count, gate](Node& n) {
            if (n.StartReading(*n.Input(0))) count->fetch_add(1);
            // Holds its sample back: the writer fills the FIFO and waits.
            if (gate && gate->load()) n.Wait4Event(n.go, ORDA::Infinite);
            // A sampling reader never waits: let the writer run. (Rest would
            // arm a trigger event of its own, new on every call.)
            if (n.In().definition.readerType == ORDA::SamplingReader) n.Wait4Event(n.idle, 200);
        };
        Connect(w, r);
    }
    Node* s = Make("S", false, {{ORDA::FifoReader, 1}});
    std::atomic<long>* sequentialCount = &reads[5];
    s->body = [sequentialCount](Node& n) {
        if (n.StartReading(*n.Input(0))) sequentialCount->fetch_add(1);
    };
    Connect(w, s);
    w->Start();
    for (Node* n : nodes)
        if (n != w) n->Start();

    // Warm-up: the first waits and reads set up what they keep for later.
    // The writer (this thread) fills the FIFO and waits for the held-back
    // reader, which another thread lets go once it sees the writer wait.
    std::thread release([&] {
        ordavix_test::WaitUntil([&] { return w->Out().monitor->progressEvent.NbWaitingThreads() > 0; });
        holdBack = false;
        heldBack->go.Set();
    });
    const long warmUp = 200, measured = 2000;
    for (long t = 1; t <= warmUp; ++t) Write(w, t);
    release.join();
    ASSERT_TRUE(WaitForCount(reads[1], warmUp));
    // And every reader of the FIFO has waited for it once it had read all.
    for (Node* n : nodes) {
        if (n != w && n->IsThreaded() && n->In().definition.readerType != ORDA::SamplingReader) {
            ASSERT_TRUE(ordavix_test::WaitUntil([n] { return flow_test::IsWaiting(n->In()); })) << n->Name();
        }
    }

    allocations = 0;
    counting = true;
    for (long t = warmUp + 1; t <= warmUp + measured; ++t) {
        ORDAIOElt* e = w->StartWriting(*w->Output(0), t);
        w->StopWriting(e, false);
    }
    // The never-skipping reader gets every sample, so it ends last.
    const bool done = WaitForCount(reads[1], warmUp + measured);
    counting = false;
    ASSERT_TRUE(done);
    EXPECT_EQ(allocations.load(), 0);
    // The count itself works.
    counting = true;
    escaped = new int(1);
    counting = false;
    delete escaped;
    EXPECT_EQ(allocations.load(), 1);
    EXPECT_EQ(reads[5].load(), warmUp + measured);
    for (int k = 0; k < 5; ++k) EXPECT_GT(reads[k].load(), 0) << names[k];
}

}

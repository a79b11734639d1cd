// A diagram started and stopped as a whole while the clock changes under it.
#include "diagram.h"
#include "flow_fixture.h"

namespace {

using flow_test::Flow;
using flow_test::Node;

// Reads one sample and keeps it through a rest far longer than any test,
// and than the clock's jumps in it (a rest a jump ends would let the reader
// leave Core between two passes instead of being stopped inside it).
void HoldAndRest(Node& n)
{
    ORDAIOElt* e = n.StartReading(*n.Input(0));
    n.Record(e->Timestamp());
    n.Rest(1000LL * 3600000000LL, nullptr);
}

TEST_F(Flow, ADiagramFollowsAJumpAndStopsThoughReadersRestOnTheWritersSlots)
{
    ordavix_host::Diagram diagram(*engine);
    Node* holder = Make("H", true, {{ORDA::FifoReader, 1}});
    holder->body = HoldAndRest;
    // Fails on its own after its first sample, which it still holds then.
    Node* failing = Make("F", true, {{ORDA::FifoReader, 1}});
    failing->body = [](Node& n) {
        ORDAIOElt* e = n.StartReading(*n.Input(0));
        n.Record(e->Timestamp());
        n.Error("gave up", 0);
    };
    Node* w = Make("W", true, {}, 8);
    w->body = [](Node& n) {
        n.StopWriting(n.StartWriting(*n.Output(0), ORDAPrivate::kernel->CurrentTime(false, false)), false);
        n.Rest(1000, nullptr);
    };
    Node* s = Make("S", false, {{ORDA::FifoReader, 1}});
    s->body = [](Node& n) {
        ORDAIOElt* e = n.StartReading(*n.Input(0));
        n.Record(e ? e->Timestamp() : -1);
    };
    // The writer is shut down before the readers that hold its slots.
    diagram.Add(holder);
    diagram.Add(failing);
    ASSERT_TRUE(diagram.Connect(w, 0, holder, 0));
    ASSERT_TRUE(diagram.Connect(w, 0, failing, 0));
    ASSERT_TRUE(diagram.Connect(w, 0, s, 0));
    EXPECT_FALSE(diagram.Connect(w, 1, s, 0));
    EXPECT_EQ(diagram.Components(), (std::vector<ORDAComponent*>{holder, failing, w, s}));

    diagram.StartAll();
    ASSERT_TRUE(s->WaitSeen(3));
    ASSERT_TRUE(holder->WaitSeen(1));
    ASSERT_TRUE(failing->WaitSeen(1));
    ASSERT_TRUE(flow_test::WaitUntil([&] { return (failing->State() & ORDA::DeadState) != 0; }));
    EXPECT_EQ(failing->In().heldCount, 0) << "a dead reader holds no slot of its writer";

    const ORDATimestamp target = engine->CurrentTime(false, false) + 3600000000LL;
    engine->Jump(target);
    const size_t before = s->Seen().size();
    ASSERT_TRUE(s->WaitSeen(before + 2));
    EXPECT_GE(s->Seen().back(), target);

    diagram.StopAll();
    for (Node* n : {holder, failing, w, s}) EXPECT_TRUE(n->State() & ORDA::DeadState) << n->Name();
    EXPECT_EQ(holder->thrown.load(), ORDA::ModuleDied);
    EXPECT_EQ(failing->thrown.load(), ORDA::ErrorException);
}

}

namespace {

// A component that died on its own is stopped with the others: its buffers
// are freed and its readers released, and the diagram starts again.
TEST_F(Flow, ADiagramStartsAgainAfterAComponentDiedOnItsOwn)
{
    ordavix_host::Diagram diagram(*engine);
    Node* w = Make("W", true, {}, 8);
    w->body = [](Node& n) {
        n.StopWriting(n.StartWriting(*n.Output(0), ORDAPrivate::kernel->CurrentTime(false, false)), false);
        n.Rest(1000, nullptr);
    };
    // Passes its first sample on, then fails while its reader holds it.
    Node* failing = Make("F", true, {{ORDA::FifoReader, 1}}, 4);
    failing->body = [](Node& n) {
        ORDAIOElt* in = n.StartReading(*n.Input(0));
        n.StopWriting(n.StartWriting(*n.Output(0), in->Timestamp()), false);
        n.Error("gave up", 0);
    };
    Node* holder = Make("H", true, {{ORDA::FifoReader, 1}});
    holder->body = HoldAndRest;
    ASSERT_TRUE(diagram.Connect(w, 0, failing, 0));
    ASSERT_TRUE(diagram.Connect(failing, 0, holder, 0));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        diagram.StartAll();
        ASSERT_TRUE(holder->WaitSeen(static_cast<size_t>(round + 1)));
        ASSERT_TRUE(flow_test::WaitUntil([&] { return (failing->State() & ORDA::DeadState) != 0; }));
        diagram.StopAll();
        for (Node* n : {w, failing, holder}) {
            EXPECT_TRUE(n->State() & ORDA::DeadState) << n->Name();
            if (n->NbOutputs()) {
                EXPECT_EQ(n->Out(0).bufferItems, 0) << n->Name() << ": buffers freed";
            }
        }
    }
    EXPECT_FALSE(HasReport("Output buffer already initialized. Can't initialize an output buffer twice."));
}

}

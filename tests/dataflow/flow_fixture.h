#pragma once
// Writer and reader components on the host engine, joined with
// Engine::Attach. The writer is sequential and written to from the test
// thread (or threaded, writing in its own Core); readers run a body the
// test supplies and record what they receive.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_harness.h"

namespace flow_test {

using Node = ordavix_test::TestComponent;
using ordavix_test::InputSpec;
using ordavix_test::IsWaiting;
using ordavix_test::WaitUntil;

class Flow : public ordavix_test::EngineTest {
protected:
    void SetUp() override { NewEngine(); }
    void TearDown() override
    {
        ShutdownAll();
        for (Node* n : nodes) delete n;
        nodes.clear();
        DropEngine();
    }

    // Readers first: a writer's shutdown waits for readers holding its slots.
    void ShutdownAll()
    {
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            (*it)->idle.Set();
            if (!((*it)->State() & ORDA::DeadState)) (*it)->Shutdown();
        }
    }

    // Shuts every component down as it leaves scope: a test whose component
    // bodies use its locals declares one after them, so that no body runs on
    // once they are gone.
    struct ShutdownOnExit {
        Flow& flow;
        ~ShutdownOnExit() { flow.ShutdownAll(); }
    };

    // A component with the given inputs and, if fifoSize > 0, one 64-bit output.
    Node* Make(const char* name, bool threaded, std::vector<InputSpec> inputs, int fifoSize = 0, int outSub = 1)
    {
        ordavix_test::ModelSpec shape;
        shape.name = "FlowNode";
        shape.kind = threaded ? ORDA::Threaded : (ORDA::Threaded | ORDA::Sequential);
        shape.threaded = threaded;
        shape.inputs = std::move(inputs);
        if (fifoSize > 0) shape.outputs.push_back({fifoSize, outSub});
        Node* n = new Node(name, models.Make(shape));
        nodes.push_back(n);
        return n;
    }
    Node* Writer(int fifoSize = 4, int outSub = 1) { return Make("W", false, {}, fifoSize, outSub); }
    // A sequential writer and one reader "R" running `body`, connected and started.
    std::pair<Node*, Node*> StartedPair(bool threadedReader, InputSpec input, Node::Body body, int fifoSize = 4,
                                        int outSub = 1)
    {
        Node* w = Writer(fifoSize, outSub);
        Node* r = Make("R", threadedReader, {input});
        r->body = std::move(body);
        Connect(w, r);
        w->Start();
        r->Start();
        return {w, r};
    }

    void Connect(Node* writer, Node* reader, int input = 0)
    {
        ASSERT_TRUE(engine->Attach(writer->Output(0), reader->Input(input)));
    }
    // One sample from the test thread through a sequential writer.
    void Write(Node* writer, ORDATimestamp t)
    {
        ORDAIOElt* e = writer->StartWriting(*writer->Output(0), t);
        ASSERT_NE(e, nullptr);
        writer->StopWriting(e, false);
    }

    std::vector<Node*> nodes;
    ordavix_test::ModelTables models;
};

}

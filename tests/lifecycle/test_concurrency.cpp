// Two threads on one model or one component: what the runtime shares
// between them is read and written safely (the ThreadSanitizer stage runs
// these).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/engine_harness.h"

namespace {

using ordavix_test::EngineTest;
using ordavix_test::ModelSpec;
using ordavix_test::TestComponent;

class Concurrency : public EngineTest {
protected:
    ordavix_test::ModelTables models;
};

// Components of one model built and destroyed on two threads at once: the
// model's record (its all-ones counts, its instance budget) is shared.
TEST_F(Concurrency, ComponentsOfOneModelOnTwoThreads)
{
    ModelSpec shape;
    shape.inputs.push_back({});
    ORDAComponentDefinition& model = models.Make(shape);
    model.nbInputs = ORDA::AllEntries;
    model.maxNumberOfInstances = 100;
    auto buildAndDestroy = [&](char prefix) {
        for (int i = 0; i < 50; ++i) {
            const std::string name = prefix + std::to_string(i);
            TestComponent c(name.c_str(), model);
            EXPECT_EQ(c.NbInputs(), 1);
        }
    };
    ordavix_test::RunTogether({[&] { buildAndDestroy('A'); }, [&] { buildAndDestroy('B'); }});
    EXPECT_EQ(model.nbInputs, ORDA::AllEntries) << "the shared record is only read";
    EXPECT_EQ(model.maxNumberOfInstances, 200u);
}

// A writer's thread asks its sequential reader whether it is threaded on
// every sample while the reader starts (where its threading mode is checked
// against its model) and stops on another thread.
TEST_F(Concurrency, AWriterAsksItsReadersModeWhileTheReaderStartsAndStops)
{
    ModelSpec w;
    w.threaded = false;
    w.outputs.push_back({16});
    TestComponent writer("W", models.Make(w));
    ModelSpec r;
    r.kind = ORDA::Threaded;  // a sequential start turns it threaded
    r.threaded = false;
    r.inputs.push_back({});
    TestComponent reader("R", models.Make(r));
    ASSERT_TRUE(engine->Attach(writer.Output(0), reader.Input(0)));
    writer.Start();
    std::atomic<bool> done{false};
    ordavix_test::RunTogether({
        [&] {
            for (ORDATimestamp t = 1; !done; ++t) writer.StopWriting(writer.StartWriting(*writer.Output(0), t), false);
        },
        [&] {
            for (int i = 0; i < 20; ++i) {
                reader.Start();
                reader.Shutdown();
                reader.Property("threaded")->Set(false);
            }
            done = true;
        },
    });
    writer.Shutdown();
    EXPECT_TRUE(reader.State() & ORDA::DeadState);
}

// A writer's shutdown releases the readers connected to it while the
// engine attaches and detaches them on another thread.
TEST_F(Concurrency, AWriterShutsDownWhileTheEngineAttachesAndDetachesItsReaders)
{
    ModelSpec w;
    w.outputs.push_back({8});
    TestComponent writer("W", models.Make(w));
    writer.body = [](TestComponent& t) {
        t.StopWriting(t.StartWriting(*t.Output(0)), false);
        t.Rest(100, nullptr);
    };
    ModelSpec r;
    r.inputs.push_back({});
    std::vector<std::unique_ptr<TestComponent>> readers;
    for (const char* name : {"R0", "R1", "R2", "R3"})
        readers.push_back(std::make_unique<TestComponent>(name, models.Make(r)));
    std::atomic<bool> done{false};
    ordavix_test::RunTogether({
        [&] {
            for (int i = 0; i < 20; ++i) {
                writer.Start();
                writer.Shutdown();
            }
            done = true;
        },
        [&] {
            for (unsigned i = 0; !done; ++i) {
                ORDAInput* in = readers[i % readers.size()]->Input(0);
                if (in->IsConnected()) engine->DetachInput(in);
                else engine->Attach(writer.Output(0), in);
            }
        },
    });
    EXPECT_TRUE(writer.State() & ORDA::DeadState);
}

}

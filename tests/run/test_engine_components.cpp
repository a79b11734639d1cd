// The engine's CAN log player and recorder on the engine, as a diagram
// uses them: the replay time outputs, a restart after a failed start.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <support/wait_until.h>

#include "diagram.h"
#include "engine_components.h"
#include "engine_figures.h"
#include "orda_component.h"
#include "ordavix_host.h"
#include "run_statistics.h"
#include "support/engine_harness.h"

namespace {

class EngineComponents : public ordavix_test::EngineTest {
protected:
    void SetUp() override { ordavix_host::RegisterEngineComponents(); }
    // The diagram is destroyed before the components it connects, and the components go in reverse
    // order of creation. The engine is dropped last.
    void TearDown() override
    {
        diagram.reset();
        for (auto it = components.rbegin(); it != components.rend(); ++it) delete *it;
        DropEngine();
    }
    // Dereferences the model lookup, so the model must be registered, which SetUp does. Each
    // instance is kept for TearDown to delete.
    ORDAComponent* Make(const char* model, const char* name)
    {
        ORDAComponent* c = engine->Instantiate(*ordavix_host::FindEngineModel(model), name);
        c->CallDynamic();
        components.push_back(c);
        return c;
    }
    static void Set(ORDAComponent* c, const char* property, const char* value)
    {
        // The text value is passed as an ORDAStackedString<40>.
        c->Set(c->Property(property), ORDAStackedString<40>(value));
    }
    static void Set(ORDAComponent* c, const char* property, long value) { c->Set(c->Property(property), value); }
    // Reads the newest sample's raw bytes into a long long. It returns -1 when the output has no
    // sample yet.
    static long long Newest(ORDAComponent* c, const char* output)
    {
        long long value = -1;
        if (!ordavix_host::PeekNewestSample(c->Output(output), &value, sizeof value)) return -1;
        return value;
    }
    // Matches the full "component.output" name and returns -1 when no output has it.
    static int OutputIndex(ORDAComponent* c, const std::string& fullName)
    {
        for (int i = 0; i < c->NbOutputs(); ++i)
            if (fullName == c->Output(i)->Name().Beginning()) return i;
        return -1;
    }
    // Casts to the figures interface, so only components that implement it may be passed.
    static bool AtEnd(ORDAComponent* c)
    {
        return dynamic_cast<ordavix_host::EngineComponentFigures*>(c)->Figures().endOfData;
    }
    static std::int64_t Frames(ORDAComponent* c)
    {
        return dynamic_cast<ordavix_host::EngineComponentFigures*>(c)->Figures().frames;
    }

    std::unique_ptr<ordavix_host::Diagram> diagram;
    std::vector<ORDAComponent*> components;
};

// The bus player's single frame at 5 s gives the player's bus time input 5000000 µs through
// oLogStartTime.
TEST_F(EngineComponents, ReplayTimesComeFromTheLogAndTheBusTimeInput)
{
    // The bus time: another player's log start time, 5 s.
    ORDAComponent* bus = Make("CanLogPlayer", "bus");
    Set(bus, "frames", "(5.000000) can0 001#");
    ORDAComponent* player = Make("CanLogPlayer", "player");
    Set(player, "frames", "(10.000000) can0 123#11;(10.250000) can0 124#22;(10.500000) can0 125#33");
    Set(player, "loop_count", 2L);
    Set(player, "replay_lead", 750L);
    // oReplayStopTime appears only when replay_stop_time is set, so the output list depends on the
    // order properties are set.
    EXPECT_FALSE(player->HasOutput("oReplayStopTime")) << "present only when a stop time is set";
    Set(player, "replay_stop_time", 12000000L);
    ASSERT_TRUE(player->HasOutput("oReplayStopTime"));
    diagram = std::make_unique<ordavix_host::Diagram>(*engine);
    // Input 0 of the player is its bus time input.
    ASSERT_TRUE(diagram->Connect(bus, OutputIndex(bus, "bus.oLogStartTime"), player, 0));
    diagram->StartAll();
    ASSERT_TRUE(ordavix_test::WaitUntil([&] { return AtEnd(player) && AtEnd(bus); }));
    EXPECT_EQ(Newest(player, "oLogStartTime"), 10000000);
    // Two passes, the second one mean interval (250 ms) after the first.
    EXPECT_EQ(Newest(player, "oReplayEofTime"), 10500000 + 750000);
    // The replay start is the bus time 5000000 plus replay_lead 750.
    EXPECT_EQ(Newest(player, "oReplayStartTime"), 5000000 + 750);
    EXPECT_EQ(Newest(player, "oReplayStopTime"), 12000000);
    // Three frames in each of the two passes give 6.
    EXPECT_EQ(Frames(player), 6);
    diagram->StopAll();
}

TEST_F(EngineComponents, AFailedStartIsReportedAndASecondStartWorks)
{
    char path[] = "recorded_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    ORDAComponent* player = Make("CanLogPlayer", "player");
    ORDAComponent* recorder = Make("CanLogRecorder", "recorder");
    Set(recorder, "file", path);
    Set(player, "frames", "(1.0) can0 123#11;(2.0) can0 12#11");
    diagram = std::make_unique<ordavix_host::Diagram>(*engine);
    ASSERT_TRUE(diagram->Connect(player, 0, recorder, 0));
    diagram->StartAll();
    // The bad line does not throw out of StartAll. The player enters ErrorState and keeps the
    // reader's message as LastError.
    ASSERT_TRUE(ordavix_test::WaitUntil([&] { return (player->State() & ORDA::ErrorState) != 0; }));
    EXPECT_EQ(std::string(player->LastError().Beginning()),
              "frames:2: identifier must be 3 hex digits (standard) or 8 (extended): \"(2.0) can0 12#11\"");
    diagram->StopAll();

    Set(player, "frames", "(1.0) can0 123#11;(2.0) can0 124#22 T");
    diagram->StartAll();
    // Waits until both frames have reached the recorder, and only then stops, so the file is
    // complete.
    ASSERT_TRUE(ordavix_test::WaitUntil([&] { return AtEnd(player) && Frames(recorder) == 2; }));
    diagram->StopAll();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // The file holds only the two frames of the second start, one line each with a line end, and
    // the "T" is kept.
    EXPECT_EQ(text.str(), "(0000000001.000000) can0 123#11\n(0000000002.000000) can0 124#22 T\n");
    std::remove(path);
}

}

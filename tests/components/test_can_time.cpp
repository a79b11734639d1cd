// The host's clock changing under running CAN components: jumps, pauses,
// speed changes and reverse play. No callback of the engine's clock thread
// waits on a component; capture and replay go on; timestamps follow the
// host's time across a jump; the meta-information thread neither falls
// silent nor bursts.
#include <support/bus_component_harness.h>

#include <random>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

#include "orda_io_monitor.h"
#include "run_statistics.h"

namespace {

using namespace ordavix_test;

struct Change {
    const char* name;
    std::function<void(ordavix_host::Engine&)> before;  // applied while frames flow
    std::function<void(ordavix_host::Engine&)> after;   // back to normal
    bool jump;
};

std::vector<Change> Changes()
{
    auto now = [](ordavix_host::Engine& e) { return e.CurrentTime(false, false); };
    return {
        {"jump forward an hour", [now](ordavix_host::Engine& e) { e.Jump(now(e) + 3600000000LL); }, nullptr, true},
        {"jump back ten seconds", [now](ordavix_host::Engine& e) { e.Jump(now(e) - 10000000); }, nullptr, true},
        {"pause", [](ordavix_host::Engine& e) { e.Pause(); }, [](ordavix_host::Engine& e) { e.Resume(); }, false},
        {"four times faster", [](ordavix_host::Engine& e) { e.SetSpeed(4000); },
         [](ordavix_host::Engine& e) { e.SetSpeed(1000); }, false},
        {"reverse play", [](ordavix_host::Engine& e) { e.SetSpeed(-1000); },
         [](ordavix_host::Engine& e) { e.SetSpeed(1000); }, false},
    };
}

class CanHostTime : public BusComponentTest {
protected:
    // Every change so far reached every listener: no callback is blocked.
    // Waits on a thread of its own, so that a blocked callback fails the
    // test instead of hanging it.
    bool ClockDelivered()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        ordavix_host::Engine* e = engine;
        std::thread([e, done] {
            e->Clock().FlushNotifications();
            *done = true;
        }).detach();
        return WaitUntil([&] { return done->load(); }, std::chrono::seconds(10));
    }
};

// Capture in both sampling modes and with the hardware-to-host offset:
// each change reaches the component at once, frames sent during and after
// it arrive, and after a jump their timestamps are on the new host time.
TEST_F(CanHostTime, CaptureGoesOnThroughEveryChangeOfTheClock)
{
    for (const Change& change : Changes())
        for (int sampling : {0, 1}) {
            SCOPED_TRACE(std::string(change.name) + (sampling ? " polling" : " event based"));
            DropDiagram();
            ORDAComponent* mon = Make("VtCanMonitoring", "mon",
                                      {{"channel", "CAN2"},
                                       {"sampling_mode", sampling},
                                       {"sim_time_output", true},
                                       {"polling_period", 2000}});
            CanCollector* got = Collector("got");
            ASSERT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
            Start();
            ASSERT_TRUE(WaitForBirth(mon));
            SimCanNode node("CAN1");
            ASSERT_EQ(node.Send({CanMessage(0x1).Bytes({1})}), 0);
            ASSERT_TRUE(got->WaitForFrames(1));

            change.before(*engine);
            ASSERT_TRUE(ClockDelivered()) << "a time callback blocked";
            const std::int64_t hostAtSend = engine->CurrentTime(false, false);
            ASSERT_EQ(node.Send({CanMessage(0x2).Bytes({2})}), 0);
            // Paused, a polling capture reads only after the resume.
            const bool readsNow = std::string(change.name) != "pause" || sampling == 0;
            if (readsNow) {
                ASSERT_TRUE(got->WaitForFrames(2));
            }
            if (change.after) {
                change.after(*engine);
                ASSERT_TRUE(ClockDelivered()) << "a time callback blocked";
                ASSERT_TRUE(got->WaitForFrames(2));
            }
            ASSERT_EQ(node.Send({CanMessage(0x3).Bytes({3})}), 0);
            ASSERT_TRUE(got->WaitForFrames(3));
            const std::vector<CanFrame> frames = got->Frames();
            EXPECT_EQ(frames[1].id, 2u);
            EXPECT_EQ(frames[2].id, 3u);
            if (change.jump) {
                // The offset is measured again after a jump: a frame's time is
                // the host's time of its arrival, not a jump away from it.
                EXPECT_LT(std::llabs(frames[1].ts - hostAtSend), 2000000) << frames[1].ts << " " << hostAtSend;
            }
            Stop();
        }
}

// Synchronized replay runs in hardware time: whatever the host's clock
// does meanwhile, the replay completes, and the transmit thread keeps
// pushing after reverse play turns forward again.
TEST_F(CanHostTime, ReplayCompletesThroughEveryChangeOfTheClock)
{
    for (const Change& change : Changes()) {
        SCOPED_TRACE(change.name);
        DropDiagram();
        ClearReports();
        ORDAComponent* player =
            Make("CanLogPlayer", "player", {{"frames", CandumpFrames(30, 10000)}, {"replay_lead", 200000}});
        ORDAComponent* inject =
            Make("VtCanInject", "inject", {{"channel", "CAN3"}, {"sim_time_output", true}, {"replay_period", 5000}});
        ASSERT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
        ASSERT_TRUE(Connect(player, "oLogStartTime", inject, "iLogStartTime"));
        ASSERT_TRUE(Connect(player, "oReplayStartTime", inject, "iReplayStartTime"));
        ASSERT_TRUE(Connect(player, "oReplayEofTime", inject, "iReplayEofTime"));
        ASSERT_TRUE(Connect(inject, "oSimTime", player, "iSimTime"));
        Start();
        ASSERT_TRUE(WaitForBirth(inject));
        change.before(*engine);
        ASSERT_TRUE(ClockDelivered()) << "a time callback blocked";
        if (change.after) {
            // The stream to the library follows host time: paused, it waits
            // (the frames then go late); otherwise the replay runs meanwhile.
            if (std::string(change.name) != "pause") {
                ASSERT_TRUE(WaitUntil([&] { return CanSim().CanStats("CAN3").txFrames > 0; })) << AllReports();
            }
            change.after(*engine);
            ASSERT_TRUE(ClockDelivered()) << "a time callback blocked";
        }
        ASSERT_TRUE(WaitUntil([&] {
            unsigned char record[64] = {};
            if (!ordavix_host::PeekNewestSample(inject->Output("oReplayStateInfo"), record,
                                                ordavix_host::ReplayStateRecordBytes))
                return false;
            const auto s = ordavix_host::DecodeReplayState(record, ordavix_host::ReplayStateRecordBytes);
            return s.state == VTCAN_REPLAY_STATE_END && s.sent == 30;
        })) << AllReports();
        // The transmit thread has ended at the end of data; the clock's
        // callbacks do not wait for it.
        for (int i = 0; i < 5; ++i) {
            engine->Jump(engine->CurrentTime(false, false) + 1000);
            engine->SetSpeed(i % 2 ? 1000 : -1000);
            ASSERT_TRUE(ClockDelivered()) << "a callback waited for a thread that has ended";
        }
        engine->SetSpeed(1000);
        Stop();
        EXPECT_EQ(CountReports("not replayed"), 0) << AllReports();
    }
}

// The meta-information thread follows jumps: after a jump back it goes on
// publishing every polling_period, after a jump forward it does not make
// up the hour in a burst.
TEST_F(CanHostTime, TheSimulationTimeOutputNeitherFallsSilentNorBursts)
{
    ORDAComponent* mon =
        Make("VtCanMonitoring", "mon", {{"channel", "CAN2"}, {"sim_time_output", true}, {"polling_period", 10000}});
    Start();
    ASSERT_TRUE(WaitForBirth(mon));
    auto* out = static_cast<ORDAOutputImplementation*>(mon->Output("oSimTime"));
    auto published = [&] { return out->monitor->publishedSamples.load(); };
    ASSERT_TRUE(WaitUntil([&] { return published() >= 3; }));

    engine->Jump(engine->CurrentTime(false, false) - 3600000000LL);
    ASSERT_TRUE(ClockDelivered());
    const std::int64_t afterBack = published();
    EXPECT_TRUE(WaitUntil([&] { return published() >= afterBack + 5; }, std::chrono::seconds(10)))
        << "silent after a jump back";

    const std::int64_t beforeForward = published();
    const auto since = std::chrono::steady_clock::now();
    engine->Jump(engine->CurrentTime(false, false) + 3600000000LL);
    ASSERT_TRUE(ClockDelivered());
    ASSERT_TRUE(WaitUntil([&] { return published() >= beforeForward + 5; }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    // At most one sample per 10 ms of real time, with room for a late start.
    EXPECT_LE(published() - beforeForward, static_cast<std::int64_t>(seconds * 100) + 20) << "a burst";
}

// The replay channel plays in bus time: whatever the engine's clock does
// (a slow speed, a pause, a jump), the library is fed before the frames
// are due. A small replay buffer on the channel (about 200 ms of the 600 ms
// replay) makes a feed that stops with the engine's clock show, while a
// sanitizer build on a loaded machine may still stall a push now and then.
TEST_F(CanHostTime, TheReplayChannelIsFedAheadOfBusTimeWhateverTheEngineSpeed)
{
    struct Case {
        const char* name;
        std::function<void(ordavix_host::Engine&)> change;
    };
    const Case cases[] = {
        {"a hundred times slower", [](ordavix_host::Engine& e) { e.SetSpeed(10); }},
        {"paused", [](ordavix_host::Engine& e) { e.Pause(); }},
        {"reverse play", [](ordavix_host::Engine& e) { e.SetSpeed(-1000); }},
    };
    constexpr int Count = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        engine->SetSpeed(1000);
        engine->Resume();
        UseTopology(R"({"can": {"channels": [
            {"id": "R1", "interface": "VT6104A", "serial": "1", "bus": "b", "replayBufferSize": 8192},
            {"id": "R2", "interface": "VT6104A", "serial": "1", "bus": "b"}]}})");
        ORDAComponent* player =
            Make("CanLogPlayer", "player", {{"frames", CandumpFrames(Count, 2000)}, {"replay_lead", 300000}});
        ORDAComponent* inject =
            Make("VtCanInject", "inject", {{"channel", "R1"}, {"sim_time_output", true}, {"replay_period", 5000}});
        ASSERT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
        ASSERT_TRUE(Connect(player, "oLogStartTime", inject, "iLogStartTime"));
        ASSERT_TRUE(Connect(player, "oReplayStartTime", inject, "iReplayStartTime"));
        ASSERT_TRUE(Connect(player, "oReplayEofTime", inject, "iReplayEofTime"));
        ASSERT_TRUE(Connect(inject, "oSimTime", player, "iSimTime"));
        Start();
        ASSERT_TRUE(WaitForBirth(inject));
        // Once the replay is scheduled, before its first frame is due.
        ASSERT_TRUE(WaitUntil([&] { return CanSim().CanStats("R1").replayPendingBytes > 0; })) << AllReports();
        c.change(*engine);
        ASSERT_TRUE(ClockDelivered());
        ASSERT_TRUE(WaitUntil([&] { return CanSim().CanStats("R1").txFrames == Count; }, std::chrono::seconds(30)))
            << AllReports();
        VTSIMReplayTiming timing{};
        ASSERT_EQ(CanSim().VTSIM_CanGetReplayTiming("R1", &timing), 0);
        EXPECT_EQ(timing.lateArrivals, 0u) << "frames streamed to the library after they were due";
        engine->SetSpeed(1000);
        engine->Resume();
        ASSERT_TRUE(ClockDelivered());
        Stop();
    }
}

// The longest periods a property takes mean "hardly ever", not "at once":
// after the first sample the thread sleeps, also in reverse play.
TEST_F(CanHostTime, TheLongestPollingPeriodsDoNotWrapAround)
{
    for (long period : {std::numeric_limits<long>::max(), std::numeric_limits<long>::max() - 1,
                        std::numeric_limits<long>::max() / 2 + 1})
        for (int speed : {1000, -1000}) {
            SCOPED_TRACE(std::to_string(period) + " at speed " + std::to_string(speed));
            DropDiagram();
            engine->SetSpeed(speed);
            ORDAComponent* mon = Make("VtCanMonitoring", "mon",
                                      {{"channel", "CAN2"},
                                       {"sampling_mode", 1},
                                       {"sampling_period", period},
                                       {"sim_time_output", true},
                                       {"polling_period", period}});
            CanCollector* got = Collector("got");
            ASSERT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
            Start();
            ASSERT_TRUE(WaitForBirth(mon));
            auto* out = static_cast<ORDAOutputImplementation*>(mon->Output("oSimTime"));
            ASSERT_TRUE(WaitUntil([&] { return out->monitor->publishedSamples.load() >= 1; }));
            // A wrapped wake-up time comes round thousands of times a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(out->monitor->publishedSamples.load(), 1);
            Stop();
            EXPECT_FALSE(mon->State() & ORDA::ErrorState) << AllReports();
        }
    engine->SetSpeed(1000);
}

// The property of converted timestamps (ts_behavior 0): a frame is stamped
// with the host time at which it was on the bus, whatever the clock did
// before it was read; consecutive stamps never decrease except across a
// jump back or in reverse play. Random pauses, jumps, speed changes and
// reverse play while frames wait in the queue (polling) or are read at
// once (event based). Seeded: ORDAVIX_TEST_SEED repeats a run.
TEST_F(CanHostTime, ConvertedTimestampsFollowTheHostClockThroughRandomChanges)
{
    std::uint32_t seed = std::random_device{}();
    if (const char* s = std::getenv("ORDAVIX_TEST_SEED"))
        seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORDAVIX_TEST_SEED repeats it)");
    std::mt19937 random(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    for (int sampling : {1, 0}) {
        SCOPED_TRACE(sampling ? "polling" : "event based");
        DropDiagram();
        engine->SetSpeed(1000);
        engine->Resume();
        ASSERT_TRUE(ClockDelivered());
        std::vector<PropertySetting> properties = {{"channel", "CAN2"}, {"sampling_mode", sampling}};
        if (sampling) properties.push_back({"sampling_period", 40000});
        ORDAComponent* mon = Make("VtCanMonitoring", "mon", properties);
        CanCollector* got = Collector("got");
        ASSERT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
        Start();
        ASSERT_TRUE(WaitForBirth(mon));
        SimCanNode node("CAN1");
        ASSERT_TRUE(node.Ready());

        // What the test saw of the host clock around each frame, and
        // whether a change that may turn time back came before it.
        struct Sent {
            std::int64_t hostBefore, hostAfter;
            int rate;
            bool mayGoBack;
        };
        std::vector<Sent> sent;
        bool mayGoBack = false;
        int speed = 1000;
        bool paused = false;
        for (int step = 0; step < 40; ++step) {
            for (int n = uniform(1, 3); n > 0; --n) {
                const std::int64_t before = engine->CurrentTime(false, false);
                const auto id = static_cast<std::uint32_t>(sent.size());
                ASSERT_EQ(node.Send({CanMessage(id).Bytes({1})}), 0);
                const std::int64_t after = engine->CurrentTime(false, false);
                sent.push_back({before, after, paused ? 0 : speed, mayGoBack || speed < 0});
                mayGoBack = false;
                std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 3000)));
            }
            // Time may have run back before the next frame if it runs in
            // reverse on either side of this change.
            mayGoBack = mayGoBack || speed < 0;
            switch (uniform(0, 5)) {
            case 0:
                paused = !paused;
                if (paused) engine->Pause();
                else engine->Resume();
                break;
            case 1:
                speed = uniform(100, 4000);
                engine->SetSpeed(speed);
                break;
            case 2:
                speed = -uniform(100, 2000);
                mayGoBack = true;
                engine->SetSpeed(speed);
                break;
            case 3: {
                const std::int64_t by = uniform(-5000000, 5000000);
                mayGoBack = mayGoBack || by < 0;
                engine->Jump(engine->CurrentTime(false, false) + by);
                break;
            }
            case 4:
                speed = 1000;
                engine->SetSpeed(speed);
                break;
            default: break;  // no change: the frames may be read meanwhile
            }
            ASSERT_TRUE(ClockDelivered());
        }
        engine->SetSpeed(1000);
        engine->Resume();
        ASSERT_TRUE(ClockDelivered());
        ASSERT_TRUE(got->WaitForFrames(sent.size())) << AllReports();
        Stop();
        const std::vector<CanFrame> frames = got->Frames();
        ASSERT_EQ(frames.size(), sent.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            ASSERT_EQ(frames[i].id, i);
            const Sent& s = sent[i];
            // The host clock moved at most this much while one read of the
            // hardware clock is taken; a little more at high speeds.
            const std::int64_t tolerance = 200 + std::abs(s.rate) / 10;
            EXPECT_GE(frames[i].ts, std::min(s.hostBefore, s.hostAfter) - tolerance)
                << "before the host time of its sending " << s.hostBefore << ".." << s.hostAfter << " at rate "
                << s.rate;
            EXPECT_LE(frames[i].ts, std::max(s.hostBefore, s.hostAfter) + tolerance)
                << "after the host time of its sending " << s.hostBefore << ".." << s.hostAfter << " at rate "
                << s.rate;
            if (i > 0 && !s.mayGoBack) {
                EXPECT_GE(frames[i].ts, frames[i - 1].ts) << "a step back with no jump back and no reverse play";
            }
        }
    }
}

}  // namespace

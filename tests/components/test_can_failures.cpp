// Every CAN entry point of the simulated library forced to fail in turn,
// for each component and mode: the failure is an error that names the
// function (a warning for the bit rate, which does not stop a component),
// or, where the mode does not call it, nothing at all; never a crash or a
// hang, and the diagram stops within its shutdown time.
#include <support/bus_component_harness.h>

#include <set>

namespace {

using namespace ordavix_test;

enum class Outcome { Error, Warning, Works };

struct Mode {
    const char* name;
    // Entry points whose failure stops the component (the rest work on).
    std::set<std::string> stopping;
};

class CanFailures : public BusComponentTest {
protected:
    // Builds the mode's diagram; returns the component under test.
    ORDAComponent* Build(const std::string& mode)
    {
        if (mode == "capture event based" || mode == "capture polling") {
            std::vector<PropertySetting> properties = {{"channel", "CAN2"}};
            if (mode == "capture polling") {
                properties.push_back({"sampling_mode", "Polling"});
                properties.push_back({"sampling_period", 1000});
            }
            ORDAComponent* mon = Make("VtCanMonitoring", "mon", properties);
            m_collector = Collector("got");
            EXPECT_TRUE(Connect(mon, "oCAN", m_collector, "iCAN"));
            return mon;
        }
        ORDAComponent* player =
            Make("CanLogPlayer", "player",
                 {{"frames", CandumpFrames(3, 1000)}, {"replay_lead", 50000}, {"replay_stop_after", 10000000}});
        if (mode == "inject unsynchronized") {
            ORDAComponent* inject =
                Make("VtCanInject", "inject", {{"channel", "CAN1"}, {"replay_mode", "Unsynchronized"}});
            EXPECT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
            return inject;
        }
        ORDAComponent* inject =
            Make("VtCanInject", "inject",
                 {{"channel", "CAN3"}, {"sim_time_output", true}, {"replay_period", 2000}, {"polling_period", 2000}});
        EXPECT_TRUE(Connect(player, "oCAN", inject, "iCAN"));
        for (const char* time : {"LogStartTime", "ReplayStartTime", "ReplayEofTime", "ReplayStopTime"})
            EXPECT_TRUE(Connect(player, (std::string("o") + time).c_str(), inject, (std::string("i") + time).c_str()));
        EXPECT_TRUE(Connect(inject, "oSimTime", player, "iSimTime"));
        return inject;
    }

    // Frames for a capture to read, once its channel is up.
    void Traffic(ORDAComponent* component, const std::string& mode)
    {
        if (mode != "capture event based" && mode != "capture polling") return;
        if (!WaitForBirth(component)) return;
        std::vector<VTSCanMessage> frames(3, CanMessage(0x55).Bytes({5}));
        CanSim().VTSIM_CanInjectReceived("CAN2", 3, frames.data());
    }

    // The mode's traffic has gone through.
    bool Worked(const std::string& mode)
    {
        if (mode == "capture event based" || mode == "capture polling")
            return m_collector->WaitForFrames(3, std::chrono::seconds(10));
        const char* channel = mode == "inject unsynchronized" ? "CAN1" : "CAN3";
        return WaitUntil([&] { return CanSim().CanStats(channel).txFrames == 3; }, std::chrono::seconds(10));
    }

private:
    CanCollector* m_collector = nullptr;
};

TEST_F(CanFailures, EveryEntryPointFailingIsAClearErrorNeverACrashOrAHang)
{
    // Used on every start: Birth and the wrapper's initialisation.
    const std::set<std::string> birth = {"VTCAN_GetAvailableChannelsCount",
                                         "VTCAN_GetAvailableChannels",
                                         "VTCAN_InitChannel",
                                         "VTCAN_GetBaudrate",
                                         "VTCAN_SetAcceptance",
                                         "VTCAN_ActivateChannel",
                                         "VTCAN_GetHardwareTimeResolution",
                                         "VTCAN_FlushReceiveQueue",
                                         "VTCAN_FlushTransmitQueue",
                                         "VTCAN_ConvertBaudrateToBitTimingParameters",
                                         "VTCAN_ConvertBitTimingParametersToBaudrate"};
    auto with = [&](std::initializer_list<const char*> more) {
        std::set<std::string> s = birth;
        s.insert(more.begin(), more.end());
        return s;
    };
    const Mode modes[] = {
        {"capture event based", with({"VTCAN_RegisterChannel", "VTCAN_SetEventNotification", "VTCAN_ReadReceiveQueue",
                                      "VTCAN_GetHardwareTime"})},
        {"capture polling", with({"VTCAN_RegisterChannel", "VTCAN_ReadReceiveQueue", "VTCAN_GetHardwareTime"})},
        {"inject unsynchronized", with({"VTCAN_RegisterChannel", "VTCAN_TransmitMessages"})},
        {"inject synchronized", with({"VTCAN_RegisterReplayChannel", "VTCAN_SetReplayStartTime",
                                      "VTCAN_SetReplayStopTime", "VTCAN_ReplayStreamData", "VTCAN_ReplayInitHeader",
                                      "VTCAN_GetReplayStateInfo", "VTCAN_GetHardwareTime"})},
    };
    // The names errors carry where they differ from the entry point's.
    const std::map<std::string, std::string> reportedAs = {{"VTCAN_SetAcceptance", "VTCAN_CanSetAcceptance"}};
    engine->SetEngineProperty("Engine.shutdownTimeout", 5000000);

    for (const Mode& mode : modes)
        for (const char* entryPoint : VTCAN_ENTRY_POINT_NAMES) {
            const std::string name = entryPoint;
            const Outcome expected = mode.stopping.count(name)     ? Outcome::Error
                                     : name == "VTCAN_SetBaudrate" ? Outcome::Warning
                                                                   : Outcome::Works;
            SCOPED_TRACE(std::string(mode.name) + ", " + name);
            DropDiagram();
            ClearReports();
            ASSERT_TRUE(CanSim().ResetCan());
            ORDAComponent* component = Build(mode.name);
            ASSERT_EQ(CanSim().VTSIM_CanForceFailure(entryPoint, VTCAN_ERR_NOT_SUPPORTED, 0), 0);
            Start();
            Traffic(component, mode.name);
            const std::string function = reportedAs.count(name) ? reportedAs.at(name) : name;
            const std::string text = function + ": ";
            if (expected == Outcome::Error) {
                EXPECT_TRUE(WaitForReport(text, ORDA::Error)) << AllReports();
                EXPECT_TRUE(WaitForState(component, ORDA::DeadState)) << "it stops on its own";
            } else {
                EXPECT_TRUE(Worked(mode.name)) << AllReports();
                EXPECT_FALSE(component->State() & ORDA::ErrorState) << AllReports();
                if (expected == Outcome::Warning) {
                    EXPECT_EQ(CountReports(text, ORDA::Warning), 1) << AllReports();
                }
            }
            const auto stopping = std::chrono::steady_clock::now();
            Stop();
            EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(8));
            EXPECT_EQ(CountReports("refuses to die"), 0) << AllReports();
            EXPECT_EQ(CountReports("still running"), 0) << AllReports();
            EXPECT_EQ(CountReports("Fatal error"), 0) << AllReports();
            CanSim().VTSIM_CanClearForcedFailures();
        }
}

// The library fails to release a channel at stop: a warning with its text,
// and the next start of the same component releases the channel before it
// registers it again, instead of failing for good.
TEST_F(CanFailures, AChannelNotReleasedAtStopIsReleasedByTheNextStart)
{
    for (const char* mode : {"capture event based", "inject unsynchronized", "inject synchronized"}) {
        SCOPED_TRACE(mode);
        DropDiagram();
        ClearReports();
        ASSERT_TRUE(CanSim().ResetCan());
        ORDAComponent* component = Build(mode);
        const std::string channel = std::string(mode).rfind("capture", 0) == 0   ? "CAN2"
                                    : std::string(mode) == "inject synchronized" ? "CAN3"
                                                                                 : "CAN1";
        ASSERT_EQ(CanSim().VTSIM_CanForceFailure("VTCAN_UnregisterChannel", VTCAN_ERR_NOT_SUPPORTED, 1), 0);
        Start();
        ASSERT_TRUE(WaitForBirth(component));
        Stop();
        EXPECT_EQ(CountReports("The channel " + channel + " was not released at stop (VTCAN_UnregisterChannel: ",
                               ORDA::Warning),
                  1)
            << AllReports();
        EXPECT_EQ(CanSim().CanStats(channel.c_str()).registered, 1u) << "the library still holds it";

        ClearReports();
        Start();
        Traffic(component, mode);
        EXPECT_TRUE(Worked(mode)) << AllReports();
        EXPECT_FALSE(component->State() & ORDA::ErrorState) << AllReports();
        EXPECT_EQ(CountReports("already registered"), 0) << AllReports();
        Stop();
        EXPECT_EQ(CountReports("was not released"), 0) << AllReports();
        EXPECT_EQ(CanSim().CanStats(channel.c_str()).registered, 0u);
    }
}

// The channel vanishes under a running capture (a removed device): polling
// and event-based reading alike stop with the library's error, the latter
// within its wait time-out, instead of running on capturing nothing; the
// stop has nothing left to release.
TEST_F(CanFailures, ACaptureWhoseChannelVanishesStopsWithTheLibrarysError)
{
    for (const char* mode : {"capture event based", "capture polling"}) {
        SCOPED_TRACE(mode);
        DropDiagram();
        ClearReports();
        ASSERT_TRUE(CanSim().ResetCan());
        ORDAComponent* component = Build(mode);
        Start();
        Traffic(component, mode);
        ASSERT_TRUE(Worked(mode)) << AllReports();
        ASSERT_EQ(CanSim().VTSIM_CanRemoveChannel("CAN2"), 0);
        EXPECT_TRUE(WaitForReport("VTCAN_ReadReceiveQueue: Invalid handle", ORDA::Error)) << AllReports();
        EXPECT_TRUE(WaitForState(component, ORDA::DeadState)) << "it stops on its own";
        Stop();
        EXPECT_EQ(CountReports("was not released"), 0) << AllReports();
    }
}

}  // namespace

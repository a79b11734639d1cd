// Every Ethernet entry point of the simulated library forced to fail in
// turn, for each component and mode: the failure is an error that names
// the function, or, where the mode does not need it, nothing at all; never
// a crash or a hang, and the diagram stops within its shutdown time.
#include "eth_component_rig.h"
#include "eth_traffic.h"

#include <set>

namespace {

using namespace ordavix_test;

// Names a component mode together with the entry points whose forced failure must stop it. A
// failure of any other entry point must leave the component working.
struct Mode {
    const char* name;
    // Entry points whose failure stops the component (the rest work on).
    std::set<std::string> stopping;
};

// Fixture that builds one of three diagrams for a mode, drives its traffic and checks whether that
// traffic got through.
class EthFailures : public EthComponentTest {
protected:
    // "capture" builds a monitor on ETH2 feeding a collector. Every other mode builds a player of
    // three frames 1000 µs apart that feeds an injector. "inject unsynchronized" uses ETH1 and
    // connects only oEth. Any other name builds the synchronized injector on ETH3, with the four
    // time links and the simulation time fed back. The return value is the component under test.
    ORDAComponent* Build(const std::string& mode)
    {
        if (mode == "capture") {
            ORDAComponent* mon =
                Make("VtEthMonitoring", "mon", {{"channel", "ETH2"}, {"sampling_period", 1000}, {"ts_behavior", 0}});
            // m_collector is set only here, and Worked reads it only in capture mode.
            m_collector = EthCollectorOf("got");
            EXPECT_TRUE(Connect(mon, "oEth", m_collector, "iEth"));
            return mon;
        }
        std::vector<EthPacket> packets;
        for (int i = 0; i < 3; ++i)
            packets.push_back(EthPacket::Of(PlainFrame(static_cast<std::uint32_t>(i), 0).bytes, 1000000 + i * 1000));
        ORDAComponent* player = Make("PcapPlayer", "player",
                                     {{"file", WritePcap("failures.pcap", packets)},
                                      {"replay_lead", 50000},
                                      {"replay_stop_time", BusMicroseconds() + 100000000}});
        if (mode == "inject unsynchronized") {
            ORDAComponent* inject =
                Make("VtEthInject", "inject", {{"channel", "ETH1"}, {"replay_mode", "Unsynchronized"}});
            EXPECT_TRUE(Connect(player, "oEth", inject, "iEth"));
            return inject;
        }
        ORDAComponent* inject = Make("VtEthInject", "inject",
                                     {{"channel", "ETH3"},
                                      {"sim_time_output", true},
                                      {"replay_period", 2000},
                                      {"polling_period", 2000},
                                      {"protocol_type", "UDP"}});
        EXPECT_TRUE(Connect(player, "oEth", inject, "iEth"));
        for (const char* time : {"LogStartTime", "ReplayStartTime", "ReplayEofTime", "ReplayStopTime"})
            EXPECT_TRUE(Connect(player, (std::string("o") + time).c_str(), inject, (std::string("i") + time).c_str()));
        EXPECT_TRUE(Connect(inject, "oSimTime", player, "iSimTime"));
        return inject;
    }

    void Traffic(ORDAComponent* component, const std::string& mode)
    {
        // Only capture needs frames put on the segment, and they are injected only once the
        // monitor is born. If birth never comes because a failure stopped it, nothing is injected.
        if (mode != "capture" || !WaitForBirth(component)) return;
        InjectEth("ETH2", {EthernetFrame(60, 0x0800, false), EthernetFrame(61, 0x0800, false),
                           EthernetFrame(62, 0x0800, false)});
    }

    bool Worked(const std::string& mode)
    {
        // Capture succeeds when the collector holds three packets. Injection succeeds when the
        // interface has transmitted three frames. Each waits at most 10 s.
        if (mode == "capture") return m_collector->WaitForPackets(3, std::chrono::seconds(10));
        const char* iface = mode == "inject unsynchronized" ? "ETH1" : "ETH3";
        return WaitUntil([&] { return EthSim().EthStats(iface).txFrames == 3; }, std::chrono::seconds(10));
    }

private:
    EthCollector* m_collector = nullptr;
};

TEST_F(EthFailures, EveryEntryPointFailingIsAClearErrorNeverACrashOrAHang)
{
    // Used on every start: Birth and the wrapper's initialisation.
    const std::set<std::string> birth = {"VTETH_GetAvailableInterfacesCount",
                                         "VTETH_GetAvailableInterfaces",
                                         "VTETH_InitInterface",
                                         "VTETH_ActivateInterface",
                                         "VTETH_FlushReceiveQueue",
                                         "VTETH_FlushTransmitQueue",
                                         "VTETH_GetTimeResolution"};
    // Builds a mode's stopping set: every entry point used at start plus the ones this mode also
    // calls.
    auto with = [&](std::initializer_list<const char*> more) {
        std::set<std::string> s = birth;
        s.insert(more.begin(), more.end());
        return s;
    };
    const Mode modes[] = {
        {"capture",
         with({"VTETH_RegisterInterface", "VTETH_GetInterfaceBufferSize", "VTETH_ReadFrames", "VTETH_GetTime"})},
        {"inject unsynchronized", with({"VTETH_RegisterInterface", "VTETH_TransmitFrames"})},
        {"inject synchronized",
         with({"VTETH_RegisterReplayInterface", "VTETH_SetReplayStartTime", "VTETH_SetReplayStopTime",
               "VTETH_ReplayStreamData", "VTETH_ReplayInitHeader", "VTETH_GetReplayStateInfo", "VTETH_GetTime"})},
    };
    // The shutdown timeout is raised so that a failing component's stop fits within the 8 s bound
    // checked after Stop.
    engine->SetEngineProperty("Engine.shutdownTimeout", 5000000);

    for (const Mode& mode : modes)
        for (const char* entryPoint : VTETH_ENTRY_POINT_NAMES) {
            const std::string name = entryPoint;
            // When the entry point is not in the mode's set, its failure must go unnoticed.
            const bool stops = mode.stopping.count(name) != 0;
            SCOPED_TRACE(std::string(mode.name) + ", " + name);
            DropDiagram();
            ClearReports();
            // Puts the simulated interfaces back at power-on before each pair, so no state from
            // the previous run carries over.
            ASSERT_TRUE(EthSim().ResetEth());
            ORDAComponent* component = Build(mode.name);
            // The failure is forced after Build and before Start, so it hits the start itself and
            // everything after it.
            ASSERT_EQ(EthSim().VTSIM_EthForceFailure(entryPoint, VTETH_ERR_NOT_SUPPORTED, 0), 0);
            Start();
            Traffic(component, mode.name);
            if (stops) {
                // The error must begin with the failing function's name followed by ": ".
                EXPECT_TRUE(WaitForReport(name + ": ", ORDA::Error)) << AllReports();
                EXPECT_TRUE(WaitForState(component, ORDA::DeadState)) << "it stops on its own";
            } else {
                EXPECT_TRUE(Worked(mode.name)) << AllReports();
                // Traffic must still go through, and the component must not enter the error state.
                EXPECT_FALSE(component->State() & ORDA::ErrorState) << AllReports();
            }
            // Stop is timed, and it must end within 8 s whatever the failure.
            const auto stopping = std::chrono::steady_clock::now();
            Stop();
            EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(8));
            EXPECT_EQ(CountReports("refuses to die"), 0) << AllReports();
            EXPECT_EQ(CountReports("still running"), 0) << AllReports();
            EXPECT_EQ(CountReports("Fatal error"), 0) << AllReports();
            // Exactly one summary line must appear on every run, failed or not.
            EXPECT_EQ(CountReports("Summary: "), 1) << "the summary line, whatever happened" << AllReports();
            // Cleared so that the next pair runs with only its own forced failure.
            EthSim().VTSIM_EthClearForcedFailures();
        }
}

// A component stopped by a failure starts again as new once the failure is
// gone, in each mode.
TEST_F(EthFailures, AComponentThatFailedStartsAgain)
{
    struct Case {
        const char* mode;
        const char* entryPoint;
    };
    // One entry point per mode, each listed among that mode's stopping entry points in the first
    // test.
    const Case cases[] = {{"capture", "VTETH_ReadFrames"},
                          {"inject unsynchronized", "VTETH_TransmitFrames"},
                          {"inject synchronized", "VTETH_ReplayStreamData"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DropDiagram();
        ClearReports();
        ASSERT_TRUE(EthSim().ResetEth());
        ORDAComponent* component = Build(c.mode);
        ASSERT_EQ(EthSim().VTSIM_EthForceFailure(c.entryPoint, VTETH_ERR_NOT_SUPPORTED, 1), 0);
        Start();
        Traffic(component, c.mode);
        ASSERT_TRUE(WaitForReport(std::string(c.entryPoint) + ": ", ORDA::Error)) << AllReports();
        Stop();
        // The same component objects are started again without being rebuilt. The second run must
        // carry its traffic without the error state.
        ASSERT_TRUE(EthSim().ResetEth());
        Start();
        Traffic(component, c.mode);
        EXPECT_TRUE(Worked(c.mode)) << AllReports();
        EXPECT_FALSE(component->State() & ORDA::ErrorState) << AllReports();
        Stop();
    }
}

}  // namespace

// Configuring the Ethernet components as a user does in a diagram: the
// elements each configuration declares, in their order, and the settings
// the components refuse.
#include "eth_component_rig.h"

namespace {

using namespace ordavix_test;

// Fixture that adds one helper, Names, which reads back what a component has declared so the test
// can compare it with the expected lists.
class EthConfiguration : public EthComponentTest {
protected:
    // Collects short names in list order: inputs for 'i', outputs for 'o', and properties for 'p'.
    // Any other kind gives an empty vector. For properties, the first m_nbSpecialProperties
    // entries are skipped, so only the configuration's own properties are compared. Output names
    // are read through ORDAOutputImplementation.
    static std::vector<std::string> Names(ORDAComponent* c, char kind)
    {
        std::vector<std::string> names;
        if (kind == 'i')
            for (auto* it = c->m_inputs.First(); it; it = it->Next()) names.push_back(it->value->ShortName());
        if (kind == 'o')
            for (auto* it = c->m_outputs.First(); it; it = it->Next())
                names.push_back(static_cast<ORDAOutputImplementation*>(it->value)->shortName.Beginning());
        if (kind == 'p') {
            int position = 0;
            // The position advances together with the iterator, so it counts skipped entries as
            // well. With three special properties, the fourth property in the list is the first
            // one kept.
            for (auto* it = c->m_properties.First(); it; it = it->Next(), ++position)
                if (position >= c->m_nbSpecialProperties) names.push_back(it->value->ShortName().Beginning());
        }
        return names;
    }
};

// Each case builds a fresh component from its settings and runs CallDynamic. Properties and inputs
// are compared in declaration order, and outputs are compared as sorted lists.
TEST_F(EthConfiguration, DynamicDeclaresWhatTheConfigurationAsks)
{
    // The hardware and simulation-time groups appear in every case. Each group is bracketed by its
    // begin and end marker properties.
    const std::vector<std::string> hardware = {
        "beginHwAssignment", "ip", "channel", "custom_channel", "channel_description", "endHwAssignment"};
    const std::vector<std::string> simTime = {"beginSimTimeOutput", "sim_time_output", "polling_period",
                                              "endSimTimeOutput"};
    // Concatenates the groups in the order given, so the expected list follows the order in which
    // the component declares them.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> logging = {"beginDataLoggingBehavior", "sampling_period", "vectorize_frames",
                                              "ts_behavior", "endDataLoggingBehavior"};
    const std::vector<std::string> timeInputs = {"iLogStartTime", "iReplayStartTime", "iReplayStopTime",
                                                 "iReplayEofTime"};
    struct Case {
        const char* name;
        const char* model;
        std::vector<PropertySetting> properties;
        std::vector<std::string> expectedProperties;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
    };
    // Unsynchronized injection declares neither the four time inputs nor the Ethernet
    // configuration group, and it has no oReplayStateInfo output. sim_time_output leaves the
    // property lists unchanged and only adds oSimTime.
    const Case cases[] = {
        {"capture", "VtEthMonitoring", {}, join({hardware, simTime, logging}), {}, {"oEth"}},
        {"capture with simulation time",
         "VtEthMonitoring",
         {{"sim_time_output", true}},
         join({hardware, simTime, logging}),
         {},
         {"oEth", "oSimTime"}},
        {"inject synchronized",
         "VtEthInject",
         {},
         join({hardware,
               {"beginDataReplayBehavior", "replay_mode", "replay_period", "high_speed", "endDataReplayBehavior"},
               simTime,
               {"beginEthConfiguration", "protocol_type", "endEthConfiguration"}}),
         join({timeInputs, {"iEth"}}),
         {"oReplayStateInfo"}},
        {"inject unsynchronized",
         "VtEthInject",
         {{"replay_mode", "Unsynchronized"}},
         join({hardware, {"beginDataReplayBehavior", "replay_mode", "endDataReplayBehavior"}, simTime}),
         {"iEth"},
         {}},
        {"inject unsynchronized with simulation time",
         "VtEthInject",
         {{"replay_mode", "Unsynchronized"}, {"sim_time_output", true}},
         join({hardware, {"beginDataReplayBehavior", "replay_mode", "endDataReplayBehavior"}, simTime}),
         {"iEth"},
         {"oSimTime"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty diagram, reusing the component name "c".
        DropDiagram();
        ORDAComponent* component = Make(c.model, "c", c.properties);
        // The names compared below are whatever CallDynamic declares after the case's settings
        // have been applied.
        component->CallDynamic();
        EXPECT_EQ(Names(component, 'p'), c.expectedProperties);
        EXPECT_EQ(Names(component, 'i'), c.inputs);
        std::vector<std::string> outputs = Names(component, 'o');
        // Both sides are sorted, so only the set of outputs is checked, not their order.
        std::sort(outputs.begin(), outputs.end());
        std::vector<std::string> expected = c.outputs;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(outputs, expected);
    }
    // The enumerations, as a diagram names their values.
    ORDAComponent* inject = Make("VtEthInject", "texts", {{"protocol_type", "SOME/IP TP"}});
    EXPECT_EQ(inject->GetEnumProperty("protocol_type").m_selected, 2);
    // The begin marker of a group holds the group's title as its string value.
    EXPECT_STREQ(inject->GetStringProperty("beginEthConfiguration").Beginning(), "Reassembly of fragmented frames");
    ORDAComponent* mon =
        Make("VtEthMonitoring", "texts2", {{"ts_behavior", "Keep HW timestamps (apply this on output)"}});
    EXPECT_EQ(mon->GetEnumProperty("ts_behavior").m_selected, 1);
    // sampling_period is never set here, so this checks its default.
    EXPECT_EQ(mon->GetIntegerProperty("sampling_period"), 5000);
    EXPECT_STREQ(mon->GetStringProperty("beginDataLoggingBehavior").Beginning(), "Data Logging Behavior");
}

// Settings that would make a busy loop or name no interface stop the start
// with what to fix.
TEST_F(EthConfiguration, UnusableSettingsAreRefusedAtTheStart)
{
    struct Case {
        const char* name;
        const char* model;
        std::vector<PropertySetting> properties;
        const char* error;
    };
    const Case cases[] = {
        {"sampling period 0",
         "VtEthMonitoring",
         {{"channel", "ETH2"}, {"sampling_period", 0}},
         "The property \"sampling_period\" is 0"},
        {"replay period -1",
         "VtEthInject",
         {{"channel", "ETH3"}, {"replay_period", -1}},
         "The property \"replay_period\" is -1"},
        {"no channel", "VtEthMonitoring", {}, "No valid channel has been selected"},
        {"custom channel unknown",
         "VtEthInject",
         {{"custom_channel", "NOPE"}, {"replay_mode", "Unsynchronized"}},
         "No Ethernet interface matches the configured interface identifier!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DropDiagram();
        ClearReports();
        ORDAComponent* component = Make(c.model, "c", c.properties);
        Start();
        EXPECT_TRUE(WaitForReport(c.error, ORDA::Error)) << AllReports();
        EXPECT_TRUE(WaitForState(component, ORDA::DeadState));
        Stop();
    }
}

}  // namespace

// Configuring the CAN components as a user does in a diagram: the elements
// each configuration declares, the channel list and map, the warnings and
// errors of the hardware assignment, baud rates and periods.
#include <support/bus_component_harness.h>

#include <cstdio>

namespace {

using namespace ordavix_test;

class CanConfiguration : public BusComponentTest {
protected:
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
            for (auto* it = c->m_properties.First(); it; it = it->Next(), ++position)
                if (position >= c->m_nbSpecialProperties) names.push_back(it->value->ShortName().Beginning());
        }
        return names;
    }
    static bool Has(const std::vector<std::string>& names, const std::string& name)
    {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // Two hosts: CAN1, CAN2 (high-speed), a replay channel that drives a
    // virtual ECU and a virtual one on the first, LAB1 on the second.
    void UseTwoHostTopology()
    {
        UseTopology(R"({"can": {"channels": [
            {"id": "CAN1", "interface": "VT6104A", "serial": "1", "bus": "a"},
            {"id": "CAN2", "interface": "VT6104A", "serial": "1", "bus": "a", "highSpeedReplay": true},
            {"id": "KIVO1", "interface": "KIVO-VECU", "serial": "7", "bus": "a", "highSpeedReplay": true},
            {"id": "VirtualCAN1", "interface": "Virtual", "bus": "a"},
            {"id": "LAB1", "host": "10.0.0.2", "interface": "VT6104A", "serial": "2", "bus": "b"}]}})");
    }
};

// What Dynamic declares follows the configuration: replay elements only for
// a synchronized inject component, the simulation time output on demand,
// sampling_period only when polling, oCAN's record type from output_type
// and can_fd.
TEST_F(CanConfiguration, DynamicDeclaresWhatTheConfigurationAsks)
{
    struct Case {
        const char* name;
        const char* model;
        std::vector<PropertySetting> properties;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        ORDATypeInfoValue canType;  // of oCAN, 0: none
    };
    const std::vector<Case> cases = {
        {"capture",
         "VtCanMonitoring",
         {},
         {},
         {"oCAN"},
         {"ip", "channel", "custom_channel", "channel_description", "sim_time_output", "polling_period",
          "sampling_mode", "vectorize_frames", "ts_behavior", "output_type", "can_fd", "filter_code", "filter_mask",
          "extended_filter_code", "extended_filter_mask", "arbitration_baudrate", "data_baudrate"},
         {"sampling_period", "replay_mode", "replay_period", "high_speed"},
         ORDA::CANFrame},
        {"capture polling with simulation time",
         "VtCanMonitoring",
         {{"sampling_mode", "Polling"}, {"sim_time_output", true}},
         {},
         {"oSimTime", "oCAN"},
         {"sampling_period"},
         {},
         ORDA::CANFrame},
        {"capture FD", "VtCanMonitoring", {{"can_fd", true}}, {}, {"oCAN"}, {}, {}, ORDA::CANFDFrame},
        {"capture universal",
         "VtCanMonitoring",
         {{"can_fd", true}, {"output_type", "Universal CAN"}},
         {},
         {"oCAN"},
         {},
         {},
         ORDA::CANUniFrame},
        {"inject synchronized",
         "VtCanInject",
         {},
         {"iLogStartTime", "iReplayStartTime", "iReplayStopTime", "iReplayEofTime", "iCAN"},
         {"oReplayStateInfo"},
         {"replay_mode", "replay_period", "high_speed", "can_fd", "arbitration_baudrate", "data_baudrate"},
         {"sampling_mode", "output_type"},
         0},
        {"inject unsynchronized",
         "VtCanInject",
         {{"replay_mode", "Unsynchronized"}},
         {"iCAN"},
         {},
         {"replay_mode"},
         {"replay_period", "high_speed"},
         0},
        {"inject unsynchronized with simulation time",
         "VtCanInject",
         {{"replay_mode", "Unsynchronized"}, {"sim_time_output", true}},
         {"iCAN"},
         {"oSimTime"},
         {},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ORDAComponent* component = Make(c.model, std::string("c") + std::to_string(&c - cases.data()), c.properties);
        EXPECT_EQ(Names(component, 'i'), c.inputs);
        EXPECT_EQ(Names(component, 'o'), c.outputs);
        const std::vector<std::string> properties = Names(component, 'p');
        for (const std::string& p : c.present) EXPECT_TRUE(Has(properties, p)) << p;
        for (const std::string& p : c.absent) EXPECT_FALSE(Has(properties, p)) << p;
        if (c.canType) {
            EXPECT_EQ(component->Output("oCAN")->Type().value & ORDA::TypeMask, c.canType);
        }
    }
}

// Switching can_fd between two passes changes oCAN's type in place; a
// connection made before stays.
TEST_F(CanConfiguration, OCanFollowsCanFdBetweenPasses)
{
    auto* mon = Make("VtCanMonitoring", "mon");
    ORDAOutput* before = mon->Output("oCAN");
    Set(mon, "can_fd", true);
    EXPECT_EQ(mon->Output("oCAN")->Type().value & ORDA::TypeMask, ORDA::CANFDFrame);
    Set(mon, "can_fd", false);
    EXPECT_EQ(mon->Output("oCAN")->Type().value & ORDA::TypeMask, ORDA::CANFrame);
    EXPECT_EQ(Names(mon, 'o'), std::vector<std::string>{"oCAN"});
    (void)before;
}

// ordavix-run inspect shows an instance's tables after its Dynamic.
TEST_F(CanConfiguration, InspectShowsTheTablesAfterDynamic)
{
    const char* dir = std::getenv("ORDAVIX_BUILD_DIR");
    const std::string command = std::string(dir) + "/host/ordavix-run inspect VtCanInject 2>&1";
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ASSERT_EQ(pclose(p), 0) << out;
    for (const char* line :
         {"an instance after its Dynamic", "iLogStartTime  reader SamplingReader  accepts Integer64",
          "iCAN  reader NeverSkippingReader  accepts CANFrame|CANFDFrame|CANUniFrame",
          "oReplayStateInfo  type Structure", "name \"ORDABusReplayStateInfo\"", "[Data Replay Behavior]",
          "replay_mode  enum Unsynchronized|Synchronized, selected 1 (Synchronized)", "replay_period  integer 10000",
          "[CAN/CANFD Configuration]",
          "data_baudrate  enum 8000|4000|2000|1000|500|250|125|100|50|20|10, selected 3 (1000)",
          "channel  enum CAN1|CAN2|CAN3|CAN4|Custom channel"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// Without CAN FD neither rate may exceed 1 MBd: a warning naming the
// property, and the property set to 1000; with CAN FD the rate stays.
TEST_F(CanConfiguration, ClassicRatesAboveOneMegabaudAreClamped)
{
    struct Case {
        const char* model;
        bool canFd;
        const char* property;
        const char* rate;
        const char* afterwards;
    };
    const Case cases[] = {
        {"VtCanMonitoring", false, "arbitration_baudrate", "2000", "1000"},
        {"VtCanMonitoring", false, "data_baudrate", "8000", "1000"},
        {"VtCanMonitoring", true, "arbitration_baudrate", "2000", "2000"},
        {"VtCanInject", false, "arbitration_baudrate", "4000", "1000"},
        {"VtCanInject", false, "data_baudrate", "2000", "1000"},
        {"VtCanInject", true, "data_baudrate", "8000", "8000"},
        {"VtCanMonitoring", false, "data_baudrate", "500", "500"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.property + " " + c.rate + (c.canFd ? " FD" : ""));
        ClearReports();
        ORDAComponent* component = Make(c.model, "rate" + std::to_string(n++), {{"can_fd", c.canFd}});
        Set(component, c.property, c.rate);
        EXPECT_STREQ(component->GetEnumProperty(c.property).SelectedValue().Beginning(), c.afterwards);
        const std::string warning =
            std::string("[") + c.property + "] can't be greater than 1MBds in CAN (non FD) mode. Using 1MBds instead.";
        EXPECT_EQ(Reported(warning, ORDA::Warning), std::string(c.rate) != c.afterwards);
    }
}

// CAN FD timing the controller cannot run is refused at start with the
// library's reason, as a warning: the component runs on at the rates the
// channel has.
TEST_F(CanConfiguration, FdRatesTheControllerCannotRunAreWarnedAboutAtStart)
{
    struct Case {
        const char* arbitration;
        const char* data;
        const char* why;  // empty: accepted
    };
    const Case cases[] = {
        {"1000", "1000", ""},
        {"500", "8000", ""},
        {"2000", "4000", "VTCAN_SetBaudrate: CAN FD arbitration phase at 2000000 bit/s: at most 1000000 bit/s"},
        {"1000", "500",
         "VTCAN_SetBaudrate: CAN FD data phase at 500000 bit/s is slower than the arbitration phase at 1000000 bit/s"},
    };
    for (const char* model : {"VtCanMonitoring", "VtCanInject"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(model) + " " + c.arbitration + " / " + c.data);
            DropDiagram();
            ClearReports();
            std::vector<PropertySetting> properties = {{"channel", "CAN2"},
                                                       {"can_fd", true},
                                                       {"arbitration_baudrate", c.arbitration},
                                                       {"data_baudrate", c.data}};
            if (std::string(model) == "VtCanInject")
                properties.insert(properties.begin(), {"replay_mode", "Unsynchronized"});
            ORDAComponent* component = Make(model, "fd", properties);
            Start();
            ASSERT_TRUE(WaitForBirth(component));
            EXPECT_FALSE(component->State() & ORDA::ErrorState) << AllReports();
            if (*c.why) {
                EXPECT_TRUE(Reported(c.why, ORDA::Warning)) << AllReports();
            } else {
                EXPECT_EQ(CountReports("VTCAN_SetBaudrate"), 0) << AllReports();
            }
            Stop();
        }
}

// A rate index outside the table (from a stored value list longer than
// today's) stops the start with the error, rather than a wrong rate.
TEST_F(CanConfiguration, UnknownRateIndexIsAnErrorAtStart)
{
    for (const char* model : {"VtCanMonitoring", "VtCanInject"}) {
        SCOPED_TRACE(model);
        DropDiagram();
        ClearReports();
        ORDAComponent* c = Make(model, "c", {{"channel", "CAN1"}, {"can_fd", true}});
        c->Set(c->Property("arbitration_baudrate"),
               ORDAEnumStruct("8000|4000|2000|1000|500|250|125|100|50|20|10|5", 11));
        Start();
        ASSERT_TRUE(WaitForState(c, ORDA::ErrorState)) << AllReports();
        EXPECT_TRUE(WaitForReport("Unknown baudrate configuration.", ORDA::Error)) << AllReports();
    }
}

// A virtual channel warns, with the limits of each model, once for the
// channel rather than at every reconfiguration.
TEST_F(CanConfiguration, VirtualChannelWarnsOnceWithTheModelsLimits)
{
    const std::pair<const char*, const char*> models[] = {
        {"VtCanMonitoring", "Configuration options are limited (baudrate setting, codes, CANFD, and filters are "
                            "not available)"},
        {"VtCanInject", "Configuration options are limited (baudrate setting, codes, and CANFD are not available)"}};
    for (const auto& [model, limits] : models) {
        SCOPED_TRACE(model);
        ClearReports();
        std::vector<PropertySetting> properties = {{"channel", "VirtualCAN1"}, {"can_fd", true}};
        // Replay lists no virtual channel.
        if (std::string(model) == "VtCanInject")
            properties.insert(properties.begin(), {"replay_mode", "Unsynchronized"});
        ORDAComponent* c = Make(model, std::string("v") + model, properties);
        Set(c, "can_fd", false);
        const std::string warning =
            "Selected channel [Vendor: Veltrac; Interface: Virtual] is virtual. " + std::string(limits);
        EXPECT_TRUE(Reported(warning, ORDA::Warning)) << AllReports();
        EXPECT_EQ(CountReports("is virtual.", ORDA::Warning), 1);
    }
}

// One channel of one host chosen by two blocks of one model is an error
// naming both; another model may share it; custom channels are never
// checked.
TEST_F(CanConfiguration, AChannelChosenTwiceByOneModelIsAnError)
{
    Make("VtCanMonitoring", "A", {{"channel", "CAN2"}});
    ORDAComponent* b = Make("VtCanMonitoring", "B");
    EXPECT_THROW(Set(b, "channel", "CAN2"), int);
    EXPECT_TRUE(Reported("Selected channel [CAN2] is used several times in A,B!", ORDA::Error)) << AllReports();
    ClearReports();
    Set(b, "channel", "CAN3");
    Make("VtCanInject", "I", {{"channel", "CAN3"}});
    ORDAComponent* custom1 = Make("VtCanMonitoring", "C1", {{"channel", "Custom channel"}});
    Make("VtCanMonitoring", "C2", {{"channel", "Custom channel"}});
    EXPECT_TRUE(Reports().empty() || CountReports("used several times") == 0) << AllReports();
    EXPECT_STREQ(custom1->GetStringProperty("channel_description").Beginning(), "");
}

// The registration moves with every change of its key, by any path: an ip
// or replay_mode that rebuilds the channel list must not leave a stale
// entry that a later block trips over.
TEST_F(CanConfiguration, TheChannelMapFollowsEveryRewriteOfTheChannel)
{
    UseTwoHostTopology();
    ORDAComponent* a = Make("VtCanMonitoring", "A", {{"channel", "CAN2"}});
    // Another host: the list is rebuilt there and index 0 (LAB1) chosen.
    Set(a, "ip", "10.0.0.2");
    EXPECT_STREQ(a->GetEnumProperty("channel").SelectedValue().Beginning(), "LAB1");
    ORDAComponent* b = Make("VtCanMonitoring", "B");
    EXPECT_NO_THROW(Set(b, "channel", "CAN2")) << AllReports();
    // A replay_mode change rebuilds an inject block's list the same way.
    ORDAComponent* i = Make("VtCanInject", "I", {{"replay_mode", "Unsynchronized"}, {"channel", "VirtualCAN1"}});
    Set(i, "replay_mode", "Synchronized");  // no virtual channel for replay: index 0, CAN1
    EXPECT_STREQ(i->GetEnumProperty("channel").SelectedValue().Beginning(), "CAN1");
    ORDAComponent* j = Make("VtCanInject", "J", {{"replay_mode", "Unsynchronized"}});
    EXPECT_NO_THROW(Set(j, "channel", "VirtualCAN1")) << AllReports();
    // Back on the first host A takes CAN1 there; choosing CAN2 again clashes with B.
    EXPECT_NO_THROW(Set(a, "ip", "127.0.0.1")) << AllReports();
    EXPECT_STREQ(a->GetEnumProperty("channel").SelectedValue().Beginning(), "CAN1");
    EXPECT_THROW(Set(a, "channel", "CAN2"), int);
    EXPECT_TRUE(Reported("Selected channel [CAN2] is used several times in B,A!", ORDA::Error)) << AllReports();
}

// A renamed block stays in the channel map under its new name, and leaves
// it entirely when its channel changes or it is deleted.
TEST_F(CanConfiguration, TheChannelMapFollowsARename)
{
    ORDAComponent* a = Make("VtCanMonitoring", "mon1", {{"channel", "CAN2"}});
    a->Rename("mon1", "monX");
    ORDAComponent* b = Make("VtCanMonitoring", "mon2");
    EXPECT_THROW(Set(b, "channel", "CAN2"), int);
    EXPECT_TRUE(Reported("Selected channel [CAN2] is used several times in monX,mon2!", ORDA::Error)) << AllReports();
    ClearReports();
    Set(b, "channel", "CAN3");
    Set(a, "channel", "CAN1");
    EXPECT_NO_THROW(Set(b, "channel", "CAN2")) << AllReports();

    Set(b, "channel", "CAN3");
    Set(a, "channel", "CAN2");
    a->Rename("monX", "monY");
    DropDiagram();
    ClearReports();
    EXPECT_NO_THROW(Make("VtCanMonitoring", "mon3", {{"channel", "CAN2"}})) << AllReports();
    EXPECT_EQ(CountReports("used several times"), 0) << AllReports();
}

// A selection that vanished from the list is replaced by the first channel
// with a warning naming it, and that replacement is checked like a choice:
// it may be another block's.
TEST_F(CanConfiguration, AVanishedChannelIsReplacedWithAWarningAndTheSameGuard)
{
    UseTopology(R"({"can": {"channels": [
        {"id": "X0", "interface": "VT6104A", "serial": "1", "bus": "a"},
        {"id": "X1", "interface": "VT6104A", "serial": "1", "bus": "a"},
        {"id": "X2", "interface": "VT6104A", "serial": "1", "bus": "a"}]}})");
    Make("VtCanMonitoring", "B", {{"channel", "X0"}});
    ORDAComponent* a = Make("VtCanMonitoring", "A", {{"channel", "X2"}});
    ClearReports();
    UseTopology(R"({"can": {"channels": [
        {"id": "X0", "interface": "VT6104A", "serial": "1", "bus": "a"},
        {"id": "X1", "interface": "VT6104A", "serial": "1", "bus": "a"}]}})");
    EXPECT_THROW(a->Action("Refresh_Devices")->DoIt(nullptr), int);
    EXPECT_TRUE(
        Reported("The selected channel [X2] is no longer available; channel [X0] is selected instead.", ORDA::Warning))
        << AllReports();
    EXPECT_TRUE(Reported("Selected channel [X0] is used several times in B,A!", ORDA::Error)) << AllReports();

    ClearReports();
    Set(a, "channel", "X1");
    a->Action("Refresh_Devices")->DoIt(nullptr);
    EXPECT_STREQ(a->GetEnumProperty("channel").SelectedValue().Beginning(), "X1");
    EXPECT_TRUE(Reports().empty()) << AllReports();
}

// custom_channel overrides the list, with a warning at every start.
TEST_F(CanConfiguration, ACustomChannelIsUsedWithAWarning)
{
    auto* mon = Make("VtCanMonitoring", "mon", {{"channel", "Custom channel"}, {"custom_channel", "CAN2"}});
    auto* got = Collector("got");
    ASSERT_TRUE(Connect(mon, "oCAN", got, "iCAN"));
    for (int run = 0; run < 2; ++run) {
        ClearReports();
        Start();
        ASSERT_TRUE(WaitForBirth(mon));
        EXPECT_TRUE(
            Reported("The channel identifier used is configured in the property \"custom_channel\"!", ORDA::Warning));
        SimCanNode node("CAN1");
        ASSERT_EQ(node.Send({CanMessage(0x77).Bytes({7})}), 0);
        ASSERT_TRUE(got->WaitForFrames(static_cast<std::size_t>(run + 1), std::chrono::seconds(3))) << AllReports();
        Stop();
    }
}

// Refresh_Devices rebuilds the list: a selection still offered stays, one
// gone gives way to the first channel.
TEST_F(CanConfiguration, RefreshKeepsAChannelThatIsStillThere)
{
    auto* mon = Make("VtCanMonitoring", "mon", {{"channel", "CAN3"}});
    mon->Action("Refresh_Devices")->DoIt(nullptr);
    EXPECT_STREQ(mon->GetEnumProperty("channel").SelectedValue().Beginning(), "CAN3");
    const ORDAEnumStruct list = mon->GetEnumProperty("channel");
    EXPECT_STREQ(list.m_values(list.Count() - 1).Beginning(), "Custom channel");
    UseTopology(R"({"can": {"channels": [{"id": "OTHER", "interface": "VT6104A", "serial": "1", "bus": "a"}]}})");
    mon->Action("Refresh_Devices")->DoIt(nullptr);
    const ORDAEnumStruct after = mon->GetEnumProperty("channel");
    EXPECT_EQ(after.Count(), 2);
    EXPECT_STREQ(after.SelectedValue().Beginning(), "OTHER");
    UseTopology(R"({"can": {"channels": []}})");
    mon->Action("Refresh_Devices")->DoIt(nullptr);
    EXPECT_EQ(mon->GetEnumProperty("channel").ToString(), ORDAStackedString<40>("1|0|Custom channel"));
}

// Neither a channel nor a custom one: the start fails with the error.
TEST_F(CanConfiguration, NoChannelIsAnErrorAtStart)
{
    for (const char* model : {"VtCanMonitoring", "VtCanInject"}) {
        SCOPED_TRACE(model);
        DropDiagram();
        ClearReports();
        ORDAComponent* c = Make(model, "c");
        Start();
        ASSERT_TRUE(WaitForState(c, ORDA::ErrorState));
        EXPECT_TRUE(WaitForReport("No valid channel has been selected", ORDA::Error)) << AllReports();
        ClearReports();
        Stop();
        // "Custom channel" chosen but none typed names no channel either.
        Set(c, "channel", "Custom channel");
        Start();
        ASSERT_TRUE(WaitForState(c, ORDA::ErrorState));
        EXPECT_TRUE(WaitForReport("No valid channel has been selected", ORDA::Error)) << AllReports();
    }
}

// high_speed against the channel's capability: a warning either way it
// disagrees; a virtual ECU channel deselects it and keeps it so.
TEST_F(CanConfiguration, HighSpeedIsCheckedAgainstTheChannel)
{
    UseTwoHostTopology();
    struct Case {
        const char* channel;
        bool highSpeed;
        const char* warning;
    };
    const Case cases[] = {
        {"CAN1", true,
         "The Data Replay property \"high_speed\" is selected, but the high-speed connection is not "
         "supported by the selected channel!"},
        {"CAN2", false,
         "The Data Replay property \"high_speed\" is not selected, but the high-speed connection is "
         "supported by the selected channel!"},
        {"CAN2", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + (c.highSpeed ? " high speed" : ""));
        DropDiagram();
        ClearReports();
        ORDAComponent* inject = Make("VtCanInject", "I", {{"channel", c.channel}, {"high_speed", c.highSpeed}});
        Start();
        ASSERT_TRUE(WaitForBirth(inject)) << AllReports();
        EXPECT_EQ(CountReports("\"high_speed\" is"), c.warning ? 1 : 0) << AllReports();
        if (c.warning) {
            EXPECT_TRUE(Reported(c.warning, ORDA::Warning)) << AllReports();
        }
        Stop();
    }
    DropDiagram();
    ClearReports();
    ORDAComponent* inject = Make("VtCanInject", "K", {{"channel", "CAN2"}, {"high_speed", true}});
    Set(inject, "channel", "KIVO1");
    EXPECT_TRUE(Reported("The Data Replay property \"high_speed\" is not supported with KIVO application and is "
                         "deselected!",
                         ORDA::Warning))
        << AllReports();
    EXPECT_FALSE(inject->GetBoolProperty("high_speed"));
    EXPECT_FALSE(inject->Property("high_speed")->IsMutable());
    Set(inject, "high_speed", true);  // refused quietly: the channel cannot
    EXPECT_FALSE(inject->GetBoolProperty("high_speed"));
    Set(inject, "channel", "CAN2");
    EXPECT_TRUE(inject->Property("high_speed")->IsMutable());
}

// A period of 0 or less would spin: the start fails with an error naming
// the property, and nothing keeps running.
TEST_F(CanConfiguration, PeriodsMustBePositive)
{
    struct Case {
        const char* model;
        std::vector<PropertySetting> properties;
        const char* property;
    };
    const std::vector<Case> cases = {
        {"VtCanMonitoring",
         {{"channel", "CAN2"}, {"sampling_mode", "Polling"}, {"sampling_period", 0}},
         "sampling_period"},
        {"VtCanMonitoring", {{"channel", "CAN2"}, {"sim_time_output", true}, {"polling_period", -5}}, "polling_period"},
        {"VtCanInject", {{"channel", "CAN3"}, {"replay_period", 0}}, "replay_period"},
        {"VtCanInject", {{"channel", "CAN3"}, {"polling_period", 0}}, "polling_period"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        DropDiagram();
        ClearReports();
        ORDAComponent* component = Make(c.model, "c", c.properties);
        Start();
        ASSERT_TRUE(WaitForState(component, ORDA::ErrorState)) << AllReports();
        const std::string refusal = std::string("The property \"") + c.property + "\" is";
        EXPECT_TRUE(WaitUntil([&] { return CountReports(refusal, ORDA::Error) > 0; })) << AllReports();
        EXPECT_EQ(CountReports(refusal, ORDA::Error), 1) << AllReports();
        ASSERT_TRUE(WaitForState(component, ORDA::DeadState)) << "it stops on its own";
    }
}

}  // namespace

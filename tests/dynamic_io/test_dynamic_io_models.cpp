// Dynamic output and input models through a real component: what each
// Dynamic pass hands the runtime, what survives between passes, and the
// assertion texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orda_component.h"
#include "orda_dynamic_io_models.h"
#include "orda_filters.h"
#include "orda_output.h"
#include "ordavix_host.h"
#include "support/engine_harness.h"

namespace {

// A component whose outputs and inputs come only from `declare`. It counts every output creation.
class DynamicNode : public ORDAComponent {
public:
    DynamicNode(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}
    // The sets are Reset before `declare` runs. Across passes, a model left undeclared becomes
    // unused, and an unused one is dropped at the following Reset.
    void Dynamic() override
    {
        outputs.Reset();
        inputs.Reset();
        if (declare) declare(*this);
    }
    void Core() override {}
    // Counts creations made through the model set as well. An identical second pass raises the
    // count, although the earlier output instance is the one that remains.
    ORDAOutput* NewOutput(const ORDAOutputDefinition& d, const char* name = nullptr) override
    {
        ++outputCreations;
        return ORDAComponent::NewOutput(d, name);
    }
    using ORDAComponent::NewOutput;

    ORDA::DynamicOutputModelSet outputs;
    ORDA::DynamicInputModelSet inputs;
    // May be empty, in which case the pass declares nothing.
    std::function<void(DynamicNode&)> declare;
    int outputCreations = 0;
};

// A source with one output of a fixed type, for the dynamic inputs.
class Source : public ORDAComponent {
public:
    Source(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}
    void Core() override {}
};

class DynamicModels : public ordavix_test::EngineTest {
protected:
    // Node "D" has no static outputs. It joins `components`, so TearDown deletes it.
    void SetUp() override
    {
        node = new DynamicNode("D", Model({}));
        components.push_back(node);
    }
    void TearDown() override
    {
        // Deletes the components in reverse order of creation.
        for (auto it = components.rbegin(); it != components.rend(); ++it) delete *it;
    }

    // Appends the terminating row with a null name, so the output count passed on is `size() - 1`.
    // Deques keep every table and definition at a fixed address while more are added. The empty
    // input, property and action tables are shared statics.
    ORDAComponentDefinition& Model(std::vector<ORDAOutputDefinition> outputs)
    {
        outputs.push_back({nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0});
        auto& outs = outputTables.emplace_back(std::move(outputs));
        static ORDAInputDefinition noInputs[] = {{nullptr, 0, nullptr, 0, 0}};
        static ORDAPropertyDefinition noProperties[] = {{{nullptr, nullptr, nullptr, false, false, false, false, 0}}};
        static ORDAActionDefinition noActions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
        return definitions.emplace_back(
            ORDAComponentDefinition{"DynamicNode", "1.0", nullptr, nullptr, nullptr, 0xFFFFFFFFu, 0, noInputs,
                                    static_cast<std::uint32_t>(outs.size() - 1), outs.data(), 0, noProperties, 0,
                                    noActions, 128, ORDA::Threaded | ORDA::Sequential, false, 0});
    }
    // A component with one output "out" of the given code and type name.
    Source* MakeSource(const char* name, ORDATypeInfoValue type, const char* typeName)
    {
        auto* s = new Source(name, Model({{"out", 0, ORDATypeInfo(type, typeName, nullptr), 1, 4, 1, 0}}));
        components.push_back(s);
        return s;
    }

    // One Dynamic pass declaring each (name, type code, type name).
    struct Declared {
        std::string name;
        ORDATypeInfoValue type;
        std::string typeName;
    };
    // The list is captured by value, so `declare` remains usable after this call returns.
    void Pass(std::vector<Declared> declared)
    {
        node->declare = [declared](DynamicNode& n) {
            for (const Declared& d : declared) n.outputs.NewOutput(n, d.name, d.type, d.typeName);
        };
        node->CallDynamic();
    }

    DynamicNode* node = nullptr;
    std::vector<ORDAComponent*> components;
    std::deque<std::vector<ORDAOutputDefinition>> outputTables;
    std::deque<ORDAComponentDefinition> definitions;
};

TEST_F(DynamicModels, TheSameDeclarationKeepsItsRecordAndItsOutput)
{
    Pass({{"oCAN", ORDA::CANFrame, ""}});
    ASSERT_EQ(node->outputs.Size(), 1u);
    ORDA::DynamicOutputModel& model = node->outputs.Model("oCAN");
    // The state and record addresses are kept so the second pass can be shown to reuse them.
    const auto* state = model.state();
    const ORDAOutputDefinition* record = &model.Definition();
    ORDAOutput* output = node->Output("oCAN");
    EXPECT_EQ(model.Output(), output);
    EXPECT_EQ(node->outputCreations, 1);

    // The record as the runtime got it.
    EXPECT_EQ(record->name, state->m_name.c_str());
    EXPECT_EQ(record->reserved, 0);
    EXPECT_EQ(record->type.value, ORDA::CANFrame);
    EXPECT_STREQ(record->type.Name(), "");
    EXPECT_EQ(record->type.Unit(), nullptr);
    EXPECT_EQ(record->size, 0);
    // The FIFO size of 16 comes from the model set, since the declaration gives none.
    EXPECT_EQ(record->fifoSize, 16);
    EXPECT_EQ(record->subsampling, 1);
    EXPECT_EQ(record->shareable, 1);
    EXPECT_EQ(static_cast<ORDAOutputImplementation*>(output)->definition.fifoSize, 16);

    // Connected before the second pass, still connected after it.
    auto* in = new Source("S", Model({}));
    components.push_back(in);
    // Static so the definition outlives the input built from it.
    static ORDAInputDefinition inputDefinition{"in", 0, &ORDA::FilterAnyCANFrame, 0, 1};
    ORDAInput* input = in->NewInput(inputDefinition);
    ASSERT_TRUE(engine->Attach(output, input));

    Pass({{"oCAN", ORDA::CANFrame, ""}});
    // A second creation happened, yet the state, record, output and connection all remain the ones
    // from the first pass.
    EXPECT_EQ(node->outputCreations, 2);
    ASSERT_EQ(node->outputs.Size(), 1u);
    EXPECT_EQ(node->outputs.Model("oCAN").state(), state);
    EXPECT_EQ(&node->outputs.Model("oCAN").Definition(), record);
    EXPECT_EQ(node->Output("oCAN"), output);
    EXPECT_EQ(node->NbOutputs(), 1);
    EXPECT_EQ(input->ConnectedOutput(), output);
    EXPECT_FALSE(node->State() & ORDA::ErrorState);
}

TEST_F(DynamicModels, ANewTypeOrTypeNameGivesAFreshRecord)
{
    struct Step {
        ORDATypeInfoValue type;
        const char* typeName;
        bool fresh;
    };
    // Changing either the type code or the type name produces a new state, while repeating the
    // previous step keeps it. For example, the second `{CANFDFrame, ""}` keeps the state, and
    // `{CANFDFrame, "fd"}` gets a new one.
    const Step steps[] = {
        {ORDA::CANFrame, "", true},     {ORDA::CANFDFrame, "", true},    {ORDA::CANFDFrame, "", false},
        {ORDA::CANFDFrame, "fd", true}, {ORDA::CANFDFrame, "fd", false}, {ORDA::CANUniFrame, "fd", true},
    };
    const void* previous = nullptr;
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.type) + " " + s.typeName);
        Pass({{"oCAN", s.type, s.typeName}});
        ASSERT_EQ(node->outputs.Size(), 1u);
        ORDA::DynamicOutputModel& model = node->outputs.Model("oCAN");
        EXPECT_EQ(model.state() != previous, s.fresh);
        previous = model.state();
        EXPECT_EQ(model.TypeInfoValue(), s.type);
        EXPECT_EQ(model.TypeName(), s.typeName);
        EXPECT_EQ(model.ShortName(), "oCAN");
        ASSERT_EQ(node->NbOutputs(), 1);
        EXPECT_EQ(node->Output(0), model.Output());
        // TypeMask strips flag bits before the comparison with the bare code.
        EXPECT_EQ(node->Output(0)->Type().value & ORDA::TypeMask, s.type);
        EXPECT_STREQ(node->Output(0)->TypeName(), s.typeName);
    }
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(DynamicModels, AnUndeclaredOutputGoesAndItsModelFollowsAtTheNextReset)
{
    Pass({{"a", ORDA::Integer32, ""}, {"b", ORDA::Float64, ""}});
    EXPECT_EQ(node->NbOutputs(), 2);
    EXPECT_EQ(node->outputs.usedModelCount(), 2u);

    // Only b: a stays as a model, unused and after b; its output is gone.
    Pass({{"b", ORDA::Float64, ""}});
    ASSERT_EQ(node->outputs.Size(), 2u);
    // Used models come first: "b" moves to index 0 ahead of the unused "a".
    EXPECT_EQ(node->outputs.Model(std::size_t{0}).ShortName(), "b");
    EXPECT_EQ(node->outputs.Model(std::size_t{1}).ShortName(), "a");
    EXPECT_TRUE(node->outputs.Model("a").isUnused());
    EXPECT_FALSE(node->outputs.Model("b").isUnused());
    EXPECT_EQ(node->outputs.usedModelCount(), 1u);
    EXPECT_EQ(node->outputs.Instances(), std::vector<ORDAOutput*>{node->Output("b")});
    EXPECT_EQ(node->NbOutputs(), 1);
    EXPECT_FALSE(node->HasOutput("a"));

    // Nothing declared: b's model stays, unused; a's is dropped.
    Pass({});
    ASSERT_EQ(node->outputs.Size(), 1u);
    EXPECT_TRUE(node->outputs.Model("b").isUnused());
    EXPECT_EQ(node->NbOutputs(), 0);
    EXPECT_TRUE(node->outputs.Instances().empty());
    Pass({});
    EXPECT_EQ(node->outputs.Size(), 0u);

    // Declared again later: a new output from a new record.
    Pass({{"a", ORDA::Integer32, ""}});
    EXPECT_EQ(node->NbOutputs(), 1);
    EXPECT_EQ(node->outputs.Instance("a"), node->Output("a"));
    EXPECT_EQ(&node->outputs.Model(node->Output("a")), &node->outputs.Model("a"));
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(DynamicModels, AFailedDeclarationLeavesNoHalfModel)
{
    // A static output takes the name: the engine refuses a second one, the
    // pass fails and the set keeps no model of that name.
    node = new DynamicNode("E", Model({{"fixed", 0, ORDATypeInfo(ORDA::Integer32), 1, 4, 1, 0}}));
    components.push_back(node);
    reports.Clear();
    Pass({{"ok", ORDA::Integer32, ""}, {"fixed", ORDA::Float64, ""}});
    EXPECT_TRUE(node->State() & ORDA::ErrorState);
    bool refused = false;
    for (const auto& r : reports.Reports())
        refused |= r.text == "component E: Can't create output E.fixed. The symbol already exists.";
    EXPECT_TRUE(refused);
    EXPECT_FALSE(node->outputs.HasModel("fixed"));
    // "ok" keeps its model, and the static output keeps its Integer32 type.
    EXPECT_EQ(node->outputs.usedModelCount(), 1u);
    EXPECT_EQ(node->Output("fixed")->Type().value & ORDA::TypeMask, ORDA::Integer32);

    // A clean pass clears the error state. The component then has two outputs: the static one plus
    // "ok".
    Pass({{"ok", ORDA::Integer32, ""}});
    EXPECT_FALSE(node->State() & ORDA::ErrorState);
    EXPECT_EQ(node->outputs.Size(), 1u);
    EXPECT_EQ(node->NbOutputs(), 2);
}

TEST_F(DynamicModels, ResetOnAnEmptySetDoesNothing)
{
    ORDA::DynamicOutputModelSet outputs;
    ORDA::DynamicInputModelSet inputs;
    outputs.Reset();
    inputs.Reset();
    EXPECT_EQ(outputs.Size(), 0u);
    EXPECT_EQ(inputs.Size(), 0u);
    EXPECT_TRUE(reports.Reports().empty());
}

TEST_F(DynamicModels, AssertionsReportTwoMessagesAndThrow)
{
    ORDA::DynamicOutputModel empty;
    ORDA::DynamicOutputModelSet set;
    ORDA::DynamicOutputModel::State state("x", ORDA::CANFrame, "");
    struct Case {
        std::function<void()> call;
        int line;
        const char* function;
        const char* expression;
    };
    // Each case pairs a call on an invalid model, or a lookup of an absent name, with the expected
    // header position, function and expression. The lookup by name goes through Model, so it
    // reports Model.
    const std::vector<Case> cases = {
        {[&] { empty.setUnused(true); }, 149, "setUnused", "IsValid()"},
        {[&] { empty.isUnused(); }, 158, "isUnused", "IsValid()"},
        {[&] { empty.Instance(); }, 170, "Instance", "IsValid()"},
        {[&] { empty.TypeName(); }, 187, "TypeName", "IsValid()"},
        {[&] { empty.ShortName(); }, 193, "ShortName", "IsValid()"},
        {[&] { state.Instance(); }, 315, "Instance", "m_output != nullptr"},
        {[&] { empty.Output(); }, 352, "Output", "IsValid()"},
        {[&] { set.Model("x"); }, 418, "Model", "it != m_models.end()"},
        {[&] { set.Model(std::size_t{0}); }, 418, "Model", "it != m_models.end()"},
        {[&] { set.Instance("x"); }, 418, "Model", "it != m_models.end()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        reports.Clear();
        try {
            c.call();
            ADD_FAILURE() << "no assertion";
        } catch (int e) {
            EXPECT_EQ(e, ORDA::ErrorException);
        }
        const auto seen = reports.Reports();
        ASSERT_EQ(seen.size(), 2u);
        // "[pid.tid] file:line/function" : the thread id is the one part
        // the test cannot know in advance.
        const std::string& first = seen[0].text;
        // The report starts with "[pid." followed by a numeric thread id, which is checked for
        // digits only.
        const std::string head = "[" + std::to_string(getpid()) + ".";
        ASSERT_EQ(first.compare(0, head.size(), head), 0) << first;
        const std::size_t close = first.find("] ");
        ASSERT_NE(close, std::string::npos) << first;
        const std::string tid = first.substr(head.size(), close - head.size());
        EXPECT_FALSE(tid.empty());
        EXPECT_EQ(tid.find_first_not_of("0123456789"), std::string::npos) << first;
        const std::string prefix =
            head + tid + "] orda_dynamic_io_models.h:" + std::to_string(c.line) + "/" + c.function;
        EXPECT_EQ(first, prefix + " : Assertion Failed: " + c.expression);
        // The second report repeats the position prefix twice and ends with the code shown.
        EXPECT_EQ(seen[1].text, prefix + " : " + prefix + ": -5");
        EXPECT_EQ(seen[0].level, ORDA::Error);
        EXPECT_EQ(seen[1].level, ORDA::Error);
    }
}

TEST_F(DynamicModels, InputModelsMirrorTheOutputs)
{
    Source* pcap = MakeSource("P", ORDA::DynamicStructure, "ORDApcap_data_t");
    // The type name differs only by a trailing character, so the input's filter must refuse it.
    Source* other = MakeSource("O", ORDA::DynamicStructure, "ORDApcap_data_tX");
    Source* ints = MakeSource("I", ORDA::Integer32, "");
    auto declareInput = [](DynamicNode& n) { n.inputs.NewInput(n, "iEth", ORDA::DynamicStructure, "ORDApcap_data_t"); };
    node->declare = declareInput;
    node->CallDynamic();
    ASSERT_EQ(node->NbInputs(), 1);
    ORDAInput* input = node->inputs.Model("iEth").Input();
    EXPECT_EQ(input, node->Input("iEth"));
    // The filter wants the code and exactly the name.
    EXPECT_FALSE(engine->Attach(other->Output(0), input));
    EXPECT_FALSE(engine->Attach(ints->Output(0), input));
    ASSERT_TRUE(engine->Attach(pcap->Output(0), input));

    // A repeated identical declaration keeps the input and its connection.
    node->CallDynamic();
    EXPECT_EQ(node->Input("iEth"), input);
    EXPECT_EQ(input->ConnectedOutput(), pcap->Output(0));

    // With nothing declared, the input goes while its model stays unused. The next pass drops the
    // model.
    node->declare = nullptr;
    node->CallDynamic();
    EXPECT_EQ(node->NbInputs(), 0);
    EXPECT_EQ(node->inputs.Size(), 1u);
    node->CallDynamic();
    EXPECT_EQ(node->inputs.Size(), 0u);

    ORDA::DynamicInputModel empty;
    reports.Clear();
    // An empty input model asserts the same way: two reports, then a throw.
    EXPECT_THROW(empty.Input(), int);
    ASSERT_EQ(reports.Reports().size(), 2u);
    EXPECT_NE(reports.Reports()[0].text.find("/Input : Assertion Failed: IsValid()"), std::string::npos);
}

}  // namespace

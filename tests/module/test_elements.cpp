// Creating, finding, reconfiguring and removing a module's elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "orda_filters.h"

namespace {

using test_support::ModuleTest;

// Declares in Dynamic() the dynamic inputs its `declare` list names, each
// from the definition entry its `entry` list gives.
class Reconfigurable : public ORDAComponent {
public:
    // Hands the name and model straight to ORDAComponent; every Reconfigurable in these tests is
    // built from g_model.
    Reconfigurable(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}
    void Core() override {}
    // Runs on each CallDynamic. It first records whether "dyn" is visible, then declares the
    // inputs that pair declare[i] with entry[i] (so entry must be at least as long as declare),
    // then the property, and throws last. Everything this pass declares therefore exists before
    // any failure.
    void Dynamic() override
    {
        // Read before this pass declares anything; the tests expect false even when an earlier
        // pass declared dyn.
        seenBeforeRedeclare = HasProperty("dyn");
        // entry[i] indexes the model's input table. For example, 0 gives a FIFO reader from "in",
        // and 1 gives a sampling reader from "other".
        for (std::size_t i = 0; i < declare.size(); ++i) NewInput(entry[i], declare[i].c_str());
        if (declareProperty) NewProperty("dyn");
        // Error reports at error level and throws ORDA::ErrorException, so nothing after it in
        // this method runs.
        if (throwInDynamic) Error("broken configuration", 1);
    }
    // Names to declare as inputs in the next pass, parallel to entry.
    std::vector<std::string> declare;
    std::vector<int> entry;
    bool declareProperty = true;
    // Starts true, so a false value after CallDynamic proves that Dynamic ran and saw no dyn.
    bool seenBeforeRedeclare = true;
    bool throwInDynamic = false;
};

// The last field is the subsampling that the input's special property reports (2 for "other").
// g_inputs[2] is the all-null terminator, which NewInput refuses as a bad definition.
ORDAInputDefinition g_inputs[] = {
    {"in", 0, &ORDA::FilterAny, ORDA::FifoReader, 1},
    {"other", 0, &ORDA::FilterAny, ORDA::SamplingReader, 2},
    {nullptr, 0, nullptr, 0, 0},
};
// The tests read fifosize 16 and subsampling 1 back from the special properties this entry
// creates, with periodic false.
ORDAOutputDefinition g_outputs[] = {
    {"out", 0, ORDATypeInfo(0x2), 1, 16, 1, 1},
    {nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0},
};
// "dyn" has no value of its own; the second row ends the table.
ORDAPropertyDefinition g_properties[] = {
    {{"dyn", nullptr, nullptr, false, true, false, true, 0}},
    {{nullptr, nullptr, nullptr, false, false, false, false, 0}},
};
// "poke" has no function attached; NewAction(0) creates it under the component's name.
ORDAActionDefinition g_actions[] = {
    {{"poke", nullptr, false, {0, 0, 0}}},
    {{nullptr, nullptr, false, {0, 0, 0}}},
};
// Ties the three tables into the model "Reconfigurable" that Make and the stack component in
// TheEngineFollowsARename share.
ORDAComponentDefinition g_model{
    "Reconfigurable", "1.0", nullptr,   nullptr, nullptr,        0,    0, g_inputs, 0, g_outputs, 0,
    g_properties,     0,     g_actions, 128,     ORDA::Threaded, true, 0};

// Walks the module's input list from First through Next and collects the short names, so
// comparisons check both membership and list order.
std::vector<std::string> InputNames(ORDAModule* m)
{
    std::vector<std::string> names;
    for (auto* it = m->m_inputs.First(); it; it = it->Next()) names.emplace_back(it->value->ShortName());
    return names;
}

// Owns at most one component at a time. TearDown deletes it before the base deletes the module and
// drops the engine, so the component leaves the engine while it still exists.
class Elements : public ModuleTest {
protected:
    void TearDown() override
    {
        delete component;
        ModuleTest::TearDown();
    }
    Reconfigurable* Make(const char* name = "C")
    {
        component = new Reconfigurable(name, g_model);
        return component;
    }
    Reconfigurable* component = nullptr;
};

// Module names may contain dots and colons, but the same dotted name is refused on a component. A
// leading digit or dash and a space are refused on both.
TEST_F(Elements, ExplicitNamesAreValidated)
{
    ExpectError([&] { module->NewInput(g_inputs[0], "2in"); },
                "module M: Trying to create an input with an invalid name: 2in");
    EXPECT_STREQ(module->NewInput(g_inputs[0], "in_2")->Name().Beginning(), "M.in_2");
    EXPECT_STREQ(module->NewOutput(g_outputs[0], "a.b:c")->Name().Beginning(), "M.a.b:c");
    Make();
    ExpectError([&] { component->NewOutput(g_outputs[0], "a.b:c"); },
                "component C: Trying to create an output with an invalid name: a.b:c");
    ExpectError([&] { module->NewProperty(g_properties[0], "bad name"); },
                "module M: Trying to create a property with an invalid name: bad name");
    ExpectError([&] { module->NewAction(g_actions[0], "-x"); },
                "module M: Trying to create an action with an invalid name: -x");
    // The null terminator counts as a bad definition, not as an invalid name.
    ExpectError([&] { module->NewInput(g_inputs[2]); }, "module M: Call to NewInput failed. Bad input definition.");
}

TEST_F(Elements, SpecialPropertiesComeWithInputsAndOutputs)
{
    // Each input brings subsampling and readerType properties, and each output brings fifosize,
    // subsampling and periodic. All are registered with the engine under the full name.
    ORDAInput* in = module->NewInput(g_inputs[1]);
    module->NewOutput(g_outputs[0]);
    EXPECT_EQ(module->Property("other.subsampling")->IntegerValue(), 2);
    EXPECT_EQ(module->Property("other.readerType")->IntegerValue(), ORDA::SamplingReader);
    EXPECT_EQ(module->Property("out.fifosize")->IntegerValue(), 16);
    EXPECT_EQ(module->Property("out.subsampling")->IntegerValue(), 1);
    EXPECT_FALSE(module->Property("out.periodic")->BoolValue());
    EXPECT_NE(engine->Property("M.out.fifosize"), nullptr);
    // They never count as the module's own properties.
    EXPECT_EQ(module->NbProperties(), 0);
    // Removing the input also removes its special properties from the module and the engine, and
    // the input from the engine's element table.
    module->RemoveInput(in);
    EXPECT_EQ(engine->Property("M.other.subsampling"), nullptr);
    EXPECT_FALSE(module->HasProperty("other.readerType"));
    EXPECT_EQ(engine->Elements().InputNamed("M.other"), nullptr);
}

TEST_F(Elements, TakenNamesAreRefused)
{
    // A second NewProperty with the same definition collides with M.dyn, is refused, and leaves
    // the count at one.
    module->NewProperty(g_properties[0]);
    ExpectError([&] { module->NewProperty(g_properties[0]); },
                "module M: Can't create property M.dyn. The symbol already exists.");
    EXPECT_EQ(module->NbProperties(), 1);
}

TEST_F(Elements, LookupFailuresAreKernelErrors)
{
    // X has not run Dynamic, so it has no properties yet; Property(0) misses even though the model
    // lists dyn. Inputs 0 and 1 exist, so index 5 misses. Lookup misses go through KernelError,
    // while creating from an unknown model name goes through Error.
    Make("X");
    component->NewInput(0);
    component->NewInput(1);
    ExpectKernelError([&] { component->Input(5); }, "Trying to access unknown input #5 of component X");
    ExpectKernelError([&] { component->Output("nope"); }, "Trying to access unknown output nope of component X");
    ExpectKernelError([&] { component->Property(0); }, "Trying to access unknown property #0 of component X");
    ExpectKernelError([&] { module->Action("a"); }, "Trying to access unknown action a of module M");
    ExpectError([&] { component->NewInput("missing", "n"); },
                "component X: Call to NewInput(missing, n) failed. The given model (missing) does not exist.");
    ExpectError([&] { component->NewProperty("missing"); },
                "component X: Call to NewProperty(missing, ) failed. The given model (missing) does not exist.");
}

// Inputs declared again with the same entry stay the same objects across passes. B, absent from
// the second pass, is removed together with its special properties.
TEST_F(Elements, ReconfigurationKeepsWhatIsDeclaredAgain)
{
    Make();
    component->declare = {"A", "B", "C"};
    component->entry = {0, 0, 0};
    component->CallDynamic();
    ASSERT_EQ(InputNames(component), (std::vector<std::string>{"A", "B", "C"}));
    ORDAInput* a = component->Input("A");
    ORDAInput* c = component->Input("C");

    component->declare = {"A", "C"};
    component->entry = {0, 0};
    component->CallDynamic();
    EXPECT_EQ(InputNames(component), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(component->Input("A"), a);
    EXPECT_EQ(component->Input("C"), c);
    EXPECT_FALSE(engine->Elements().Has("C.B"));
    EXPECT_FALSE(engine->Elements().Has("C.B.subsampling"));

    // The same name from another definition entry replaces the input.
    component->declare = {"A", "C"};
    // Entry 1 is the sampling reader, so C is rebuilt as a new object and its readerType changes.
    component->entry = {0, 1};
    component->CallDynamic();
    EXPECT_EQ(InputNames(component), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(component->Input("A"), a);
    EXPECT_NE(component->Input("C"), c);
    EXPECT_EQ(component->Property("C.readerType")->IntegerValue(), ORDA::SamplingReader);
}

// dyn is hidden during each pass until it is declared again, yet the redeclared property is the
// same object and still index 0. When it is not declared, it is gone after the pass.
TEST_F(Elements, AnUndeclaredPropertyIsNotThereDuringDynamic)
{
    Make();
    component->CallDynamic();
    ORDAProperty* dyn = component->Property("dyn");
    EXPECT_FALSE(component->seenBeforeRedeclare);
    component->CallDynamic();
    EXPECT_FALSE(component->seenBeforeRedeclare);
    EXPECT_EQ(component->Property("dyn"), dyn);
    EXPECT_EQ(component->Property(0), dyn);
    component->declareProperty = false;
    component->CallDynamic();
    EXPECT_FALSE(component->HasProperty("dyn"));
}

// Dynamic throws after declaring A and leaving out dyn. The pass still drops B and dyn, and the
// component ends in ErrorState.
TEST_F(Elements, AFailingDynamicStillDropsUndeclaredElements)
{
    Make();
    component->declare = {"A", "B"};
    component->entry = {0, 0};
    component->CallDynamic();
    component->declare = {"A"};
    component->entry = {0};
    component->declareProperty = false;
    component->throwInDynamic = true;
    component->CallDynamic();
    EXPECT_TRUE(component->State() & ORDA::ErrorState);
    EXPECT_EQ(InputNames(component), (std::vector<std::string>{"A"}));
    EXPECT_FALSE(component->HasProperty("dyn"));
}

// Rename changes the module name and the prefix of every full name, including the special
// properties of inputs.
TEST_F(Elements, RenameRewritesEveryFullName)
{
    module->NewInput(g_inputs[0]);
    module->NewProperty(g_properties[0]);
    module->Rename("M", "N");
    EXPECT_STREQ(module->Name(), "N");
    EXPECT_STREQ(module->Input("in")->Name().Beginning(), "N.in");
    EXPECT_STREQ(module->Property("dyn")->Name().Beginning(), "N.dyn");
    EXPECT_STREQ(module->Property("in.subsampling")->Name().Beginning(), "N.in.subsampling");
}

// The engine finds a renamed component's elements under the new names
// only, forgets them with the component, and refuses a name taken by
// another component without changing anything.
TEST_F(Elements, TheEngineFollowsARename)
{
    Make("A");
    component->declare = {"X"};
    component->entry = {0};
    component->CallDynamic();
    component->NewOutput(0);
    component->NewAction(0);
    component->Rename("A", "B");
    // "priority" is not in g_properties, yet it follows the rename as well.
    for (const char* element : {"priority", "dyn", "X.subsampling", "out.fifosize"}) {
        SCOPED_TRACE(element);
        EXPECT_NE(engine->Property((std::string("B.") + element).c_str()), nullptr);
        EXPECT_EQ(engine->Property((std::string("A.") + element).c_str()), nullptr);
    }
    for (const char* element : {"X", "out", "poke"}) {
        SCOPED_TRACE(element);
        EXPECT_EQ(engine->FindElement((std::string("B.") + element).c_str()), component);
        EXPECT_EQ(engine->FindElement((std::string("A.") + element).c_str()), nullptr);
    }

    // other holds the name C, so renaming B to C collides with C.processor, an element that
    // g_model does not declare. The failed rename changes nothing.
    Reconfigurable other("C", g_model);
    ExpectError([&] { component->Rename("B", "C"); },
                "component B: Can't rename B to C. The symbol C.processor already exists.");
    EXPECT_STREQ(component->Name(), "B");
    EXPECT_EQ(engine->FindElement("B.priority"), component);

    // Deleting the component removes every B name from the engine, so a new component can take A
    // again.
    delete component;
    component = nullptr;
    EXPECT_EQ(engine->Property("B.priority"), nullptr);
    Make("A");
    EXPECT_EQ(engine->FindElement("A.priority"), component);
}

// Each PlainAction call adds 1 plus the index, so a call with a nonzero index would show in the
// count.
int g_actionCalls;
std::string g_actionArgument;
void PlainAction(ORDAModule*, int index) { g_actionCalls += 1 + index; }
// A null argument is stored as the empty string.
void ArgumentAction(ORDAModule*, int, const char* argument) { g_actionArgument = argument ? argument : ""; }

TEST_F(Elements, ActionsRunOnlyWhenAllowed)
{
    g_actionCalls = 0;
    // The third field allows first to run while the module is dead. first has no argument
    // function, so DoIt("ignored") calls PlainAction once.
    ORDAActionDefinition first{{"first", new ORDAActionFunction{PlainAction, nullptr}, true, {0, 0, 0}}};
    ORDAActionDefinition second{{"second", new ORDAActionFunction{PlainAction, ArgumentAction}, false, {0, 0, 0}}};
    ORDAAction* a = module->NewAction(first);
    ORDAAction* b = module->NewAction(second);
    a->DoIt("ignored");
    EXPECT_EQ(g_actionCalls, 1);
    // second is refused while the module is dead: DoIt reports and calls neither function.
    b->DoIt("arg");
    EXPECT_EQ(g_actionArgument, "");
    EXPECT_EQ(LastReport(), "module M: This action is not allowed when the component is not running.");
    module->m_state = ORDA::LivingState;
    // Once living, DoIt with an argument calls ArgumentAction instead of PlainAction, so the count
    // stays 1.
    b->DoIt("arg");
    EXPECT_EQ(g_actionArgument, "arg");
    EXPECT_EQ(g_actionCalls, 1);
}

}

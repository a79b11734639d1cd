/*
 * Exercises the process-wide module registry through ORDAModuleManagement and the definition
 * constructors, which register themselves as they are built. The fixture empties the registry
 * before and after each test, so counts start from zero. The tests cover duplicate names and their
 * error text, group replacement and parent links, lookup depth against recursive counts and
 * enumeration, cycle refusal, removal, instantiation through a factory, and sorting. Standalone
 * tests check ORDAModuleBase::Rename and ORDA::ResolveCounts without the registry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orda_definitions.h"
#include "orda_module_management.h"
#include "orda_string.h"

namespace {

// The registry is process-wide; every test starts from an empty one.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { ORDAModuleManagement::Uninitialize(); }
    void TearDown() override { ORDAModuleManagement::Uninitialize(); }

    // Reads back the names of the first n entries, where n is the count an enumeration call
    // returned, so the result shows both order and how many entries were written.
    static std::vector<std::string> Names(ORDAModuleDefinition** table, int n)
    {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.emplace_back(table[i]->name);
        return names;
    }
};

// Bumped by CountRegistering, the registering function given to definitions, so a test can see how
// often and when the registry runs it.
int g_registered = 0;
void CountRegistering(void*) { ++g_registered; }

// Factory that ignores its user data and builds a plain base module carrying the instance name.
ORDAModuleBase* MakeModule(const char* name, void*) { return new ORDAModuleBase(name); }

// A second definition with the same name and group throws an ORDAStackedString<40> and leaves the
// group's count at 1; the same name under group H is accepted, and a null group counts across all
// groups, giving 2.
TEST_F(Registry, DuplicateNameInAGroupThrowsTheFormattedMessage)
{
    new ORDAModuleDefinition("X", "G", nullptr, nullptr, nullptr, nullptr);
    try {
        new ORDAModuleDefinition("X", "G", nullptr, nullptr, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const ORDAStackedString<40>& e) {
        EXPECT_STREQ(e.Beginning(), "Module X already referenced in the category G\n");
    }
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules("G", false), 1);
    // The same name in another group is fine.
    new ORDAModuleDefinition("X", "H", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules(nullptr, false), 2);
}

// The message is cut to 99 characters, so the text plus its terminator fills 100 bytes: "Module "
// takes 7 and the name fills the other 92, so the 150-character name and the rest of the sentence
// are lost.
TEST_F(Registry, DuplicateMessageIsCutAtOneHundredBytes)
{
    const std::string longName(150, 'm');
    new ORDAModuleDefinition(longName.c_str(), "G", nullptr, nullptr, nullptr, nullptr);
    try {
        new ORDAModuleDefinition(longName.c_str(), "G", nullptr, nullptr, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const ORDAStackedString<40>& e) {
        EXPECT_EQ(e.Length(), 99);
        EXPECT_EQ(std::string(e.Beginning()), "Module " + longName.substr(0, 92));
    }
}

// The group constructor throws a plain C string, not the stacked string type, and nothing is left
// in the registry afterwards.
TEST_F(Registry, NullGroupNameThrowsAndRegistersNothing)
{
    try {
        new ORDAModuleGroupDefinition(nullptr, nullptr, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "ORDAModuleGroupDefinition construction : the group name can't be NULL\n");
    }
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedGroups(nullptr), 0);
}

TEST_F(Registry, ModulesListInRegistrationOrderAndPointAtTheirGroupName)
{
    auto* a = new ORDAModuleDefinition("A", "G", nullptr, nullptr, nullptr, nullptr);
    auto* b = new ORDAModuleDefinition("B", "G", nullptr, nullptr, nullptr, nullptr);
    ORDAModuleGroupDefinition* g = ORDAModuleManagement::FindGroup("G");
    ASSERT_NE(g, nullptr);
    // Pointer equality: each module holds its group's own name string rather than a copy of the
    // text.
    EXPECT_EQ(a->groupName, g->name);
    EXPECT_EQ(b->groupName, g->name);
    ORDAModuleDefinition* table[4];
    EXPECT_EQ(Names(table, ORDAModuleManagement::EnumerateAvailableModules(table, 4, "G", true)),
              (std::vector<std::string>{"A", "B"}));
    // Deleting a definition takes it out of its group, so the group count drops from 2 to 1.
    delete a;
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules("G", false), 1);
}

// Before Initialize, constructing a definition does not call its registering function; Initialize
// calls it for the definitions already present, and after that each new definition's function runs
// at construction.
TEST_F(Registry, RegisteringFunctionsRunOnceEitherAtInitializeOrAtConstruction)
{
    g_registered = 0;
    new ORDAModuleDefinition("Early", "G", nullptr, nullptr, CountRegistering, nullptr);
    EXPECT_EQ(g_registered, 0);
    ORDAModuleManagement::Initialize(nullptr);
    EXPECT_TRUE(ORDAModuleManagement::initialized);
    EXPECT_EQ(g_registered, 1);
    new ORDAModuleDefinition("Late", "G", nullptr, nullptr, CountRegistering, nullptr);
    EXPECT_EQ(g_registered, 2);
}

TEST_F(Registry, ANewGroupOfTheSameNameTakesOverModulesAndChildren)
{
    auto* a = new ORDAModuleDefinition("A", "G", nullptr, nullptr, nullptr, nullptr);
    // ReferenceChildGroup creates groups that do not exist yet, which is why Child and Parent
    // count toward the total of 3 below without being defined.
    ORDAModuleManagement::ReferenceChildGroup("G", "Child");
    ORDAModuleManagement::ReferenceChildGroup("Parent", "G");
    ORDAModuleGroupDefinition* old = ORDAModuleManagement::FindGroup("G");

    // Defining G again builds a new group object, and the registry points to the new one for
    // lookups, module group names, the module list and child links.
    auto* replacement = new ORDAModuleGroupDefinition("G", nullptr, nullptr, nullptr);
    EXPECT_NE(replacement, old);
    EXPECT_EQ(ORDAModuleManagement::FindGroup("G"), replacement);
    EXPECT_EQ(a->groupName, replacement->name);
    EXPECT_EQ(replacement->modules.Length(), 1);
    ASSERT_EQ(replacement->children.Length(), 1);
    EXPECT_STREQ(replacement->children.First()->value->name, "Child");
    // The parent's link follows the replacement instead of dangling.
    ORDAModuleGroupDefinition* parent = ORDAModuleManagement::FindGroup("Parent");
    ASSERT_EQ(parent->children.Length(), 1);
    EXPECT_EQ(parent->children.First()->value, replacement);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedGroups(nullptr), 3);
}

// However a child comes to be linked under a parent again (a group rebuilt
// with the same parent, a repeated reference), the parent lists it once.
TEST_F(Registry, AChildIsLinkedToItsParentOnce)
{
    // Each case links Child under Parent a second time in its own way; the checks after it are the
    // same for all three.
    struct Case {
        const char* what;
        void (*relink)();
    };
    const Case cases[] = {
        {"rebuilt under the same parent", [] { new ORDAModuleGroupDefinition("Child", nullptr, nullptr, "Parent"); }},
        {"referenced again", [] { ORDAModuleManagement::ReferenceChildGroup("Parent", "Child"); }},
        {"rebuilt without a parent, then referenced again",
         [] {
             new ORDAModuleGroupDefinition("Child", nullptr, nullptr, nullptr);
             ORDAModuleManagement::ReferenceChildGroup("Parent", "Child");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture clears the registry once per test, so each case clears it again to start
        // from nothing.
        ORDAModuleManagement::Uninitialize();
        new ORDAModuleDefinition("Own", "Parent", nullptr, nullptr, nullptr, nullptr);
        new ORDAModuleGroupDefinition("Child", nullptr, nullptr, "Parent");
        new ORDAModuleDefinition("A", "Child", nullptr, nullptr, nullptr, nullptr);
        new ORDAModuleDefinition("B", "Child", nullptr, nullptr, nullptr, nullptr);
        c.relink();

        ORDAModuleGroupDefinition* parent = ORDAModuleManagement::FindGroup("Parent");
        ASSERT_NE(parent, nullptr);
        ASSERT_EQ(parent->children.Length(), 1);
        EXPECT_EQ(parent->children.First()->value, ORDAModuleManagement::FindGroup("Child"));
        ORDAModuleDefinition* table[8];
        // Enumeration with recursion lists the parent's own modules first, then the child's, in
        // registration order.
        EXPECT_EQ(Names(table, ORDAModuleManagement::EnumerateAvailableModules(table, 8, "Parent", true)),
                  (std::vector<std::string>{"Own", "A", "B"}));
        EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules("Parent", true), 3);
        // The group count includes the named group itself: Parent plus Child gives 2.
        EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedGroups("Parent"), 2);
        ORDAModuleGroupDefinition* groups[8];
        EXPECT_EQ(ORDAModuleManagement::EnumerateAvailableGroups(groups, 8, "Parent", true), 2);
    }
}

TEST_F(Registry, FindModuleLooksOneChildLevelDeep)
{
    new ORDAModuleDefinition("Top", "G", nullptr, nullptr, nullptr, nullptr);
    new ORDAModuleDefinition("Mid", "C1", nullptr, nullptr, nullptr, nullptr);
    new ORDAModuleDefinition("Deep", "C2", nullptr, nullptr, nullptr, nullptr);
    ORDAModuleManagement::ReferenceChildGroup("G", "C1");
    ORDAModuleManagement::ReferenceChildGroup("C1", "C2");

    // With recursion on, FindModule finds Mid in C1, a direct child of G, but not Deep in C2, two
    // levels down; a null group searches every group.
    EXPECT_NE(ORDAModuleManagement::FindModule("Mid", "G", true), nullptr);
    EXPECT_EQ(ORDAModuleManagement::FindModule("Mid", "G", false), nullptr);
    EXPECT_EQ(ORDAModuleManagement::FindModule("Deep", "G", true), nullptr);
    EXPECT_NE(ORDAModuleManagement::FindModule("Deep", nullptr, false), nullptr);
    EXPECT_EQ(ORDAModuleManagement::FindModule("Top", "Nope", true), nullptr);

    // Counts and enumeration do recurse all the way.
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules("G", true), 3);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules("G", false), 1);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules(nullptr, true), 3);
    // An unknown group yields -1 from both counting calls, unlike an empty group, which yields 0.
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules("Nope", true), -1);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedGroups("G"), 3);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedGroups("Nope"), -1);

    ORDAModuleDefinition* table[8];
    EXPECT_EQ(Names(table, ORDAModuleManagement::EnumerateAvailableModules(table, 8, "G", true)),
              (std::vector<std::string>{"Top", "Mid", "Deep"}));
    // A capacity of 2 keeps the first two names in enumeration order; a capacity of 0 writes
    // nothing and returns 0.
    EXPECT_EQ(Names(table, ORDAModuleManagement::EnumerateAvailableModules(table, 2, "G", true)),
              (std::vector<std::string>{"Top", "Mid"}));
    EXPECT_EQ(ORDAModuleManagement::EnumerateAvailableModules(table, 8, "Nope", true), 0);
    EXPECT_EQ(ORDAModuleManagement::EnumerateAvailableModules(table, 0, "G", true), 0);
    // With a null table and zero capacity the call returns the total count, 3, rather than 0.
    EXPECT_EQ(ORDAModuleManagement::EnumerateAvailableModules(nullptr, 0, "G", true), 3);

    ORDAModuleGroupDefinition* groups[8];
    ASSERT_EQ(ORDAModuleManagement::EnumerateAvailableGroups(groups, 8, "G", true), 3);
    // Groups come out as G, C1, C2: the named group first, then deeper ones.
    EXPECT_STREQ(groups[2]->name, "C2");
    EXPECT_EQ(ORDAModuleManagement::EnumerateAvailableGroups(groups, 8, "G", false), 1);
}

TEST_F(Registry, GroupCyclesAreRefused)
{
    // B to A is refused because A already contains B, and A to A is refused outright; so A counts
    // itself and B, and B counts only itself.
    ORDAModuleManagement::ReferenceChildGroup("A", "B");
    ORDAModuleManagement::ReferenceChildGroup("B", "A");
    ORDAModuleManagement::ReferenceChildGroup("A", "A");
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedGroups("A"), 2);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedGroups("B"), 1);
}

TEST_F(Registry, RemovingAGroupDeletesItsDefinitionsAndParentLinks)
{
    new ORDAModuleDefinition("A", "Child", nullptr, nullptr, nullptr, nullptr);
    ORDAModuleManagement::ReferenceChildGroup("Parent", "Child");
    // Removing Child with true deletes its module and drops it from Parent's children, leaving
    // Parent with no modules and a group count of 1, itself.
    ORDAModuleManagement::RemoveGroup("Child", true);
    EXPECT_EQ(ORDAModuleManagement::FindGroup("Child"), nullptr);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedModules("Parent", true), 0);
    EXPECT_EQ(ORDAModuleManagement::NumberOfReferencedGroups("Parent"), 1);
}

TEST_F(Registry, InstantiateRecordsTheDefinition)
{
    int userData = 0;
    auto* d = new ORDAModuleDefinition("M", "G", MakeModule, &userData, nullptr, nullptr);
    new ORDAModuleDefinition("NoFactory", "G", nullptr, &userData, nullptr, nullptr);
    // Instantiate calls the definition's factory with the instance name and records the definition
    // in m_definition; a definition without a factory or an unknown name gives nullptr.
    ORDAModuleBase* m = ORDAModuleManagement::Instantiate("instance1", "M", "G");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->Name(), "instance1");
    EXPECT_EQ(m->m_definition, d);
    delete m;
    EXPECT_EQ(ORDAModuleManagement::Instantiate("i", "NoFactory", "G"), nullptr);
    EXPECT_EQ(ORDAModuleManagement::Instantiate("i", "Missing", "G"), nullptr);
    // GetModuleDefinition returns the user data pointer given at registration, and nullptr for an
    // unknown module.
    EXPECT_EQ(ORDAModuleManagement::GetModuleDefinition("NoFactory", "G"), &userData);
    EXPECT_EQ(ORDAModuleManagement::GetModuleDefinition("Missing", "G"), nullptr);
}

// Comparator for SortModuleDefinitionTable: returns 1 when a's name sorts before b's.
int ByName(ORDAModuleDefinition* a, ORDAModuleDefinition* b) { return std::strcmp(a->name, b->name) < 0; }

TEST_F(Registry, SortExchangesEntriesAgainstTheOrderFlag)
{
    auto* c = new ORDAModuleDefinition("c", "G", nullptr, nullptr, nullptr, nullptr);
    auto* a = new ORDAModuleDefinition("a", "G", nullptr, nullptr, nullptr, nullptr);
    auto* b = new ORDAModuleDefinition("b", "G", nullptr, nullptr, nullptr, nullptr);
    ORDAModuleDefinition* table[] = {c, a, b};
    // With order flag 1 the comparator's order is kept, giving a, b, c; with flag 0 it is
    // reversed, giving c, b, a.
    EXPECT_TRUE(ORDAModuleManagement::SortModuleDefinitionTable(table, 3, ByName, 1));
    EXPECT_EQ(Names(table, 3), (std::vector<std::string>{"a", "b", "c"}));
    ORDAModuleManagement::SortModuleDefinitionTable(table, 3, ByName, 0);
    EXPECT_EQ(Names(table, 3), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ModuleBase, Rename)
{
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* expected;
    };
    // Rename replaces a leading prefix only when it matches whole dot-separated parts: "a" in
    // "a.b" becomes "z.b", while "a" in "ab.c" is left alone, and a null target leaves the name
    // null.
    const Case cases[] = {
        {"a.b", "a", "z", "z.b"},   {"a.b", "a.b", "c", "c"},       {"a.b", "x", "a", "a.b"},     {"a", "a", "b", "b"},
        {"ab.c", "a", "z", "ab.c"}, {"a.b.c", "a", "zz", "zz.b.c"}, {"a", "a", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ORDAModuleBase m(c.name);
        m.Rename(c.from, c.to);
        if (c.expected) EXPECT_STREQ(m.Name(), c.expected) << c.name << " " << c.from;
        else EXPECT_EQ(m.Name(), nullptr);
    }
}

TEST(ComponentDefinition, AllOnesCountsResolveToTheEntriesBeforeTheTerminator)
{
    // Each list ends with an entry whose name is null; AllEntries asks ResolveCounts to count the
    // entries before it, here 2 inputs and 0 outputs.
    ORDAInputDefinition inputs[] = {{"i1", 0, nullptr, 0, 1}, {"i2", 0, nullptr, 0, 1}, {nullptr, 0, nullptr, 0, 0}};
    ORDAOutputDefinition outputs[] = {{nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0}};
    ORDAComponentDefinition d{};
    d.inputs = inputs;
    d.nbInputs = ORDA::AllEntries;
    d.outputs = outputs;
    d.nbOutputs = ORDA::AllEntries;
    // An explicit count such as 3 properties is taken as it stands, and a count left at zero by
    // d{} stays zero.
    d.nbProperties = 3;
    const ORDA::ResolvedCounts counts = ORDA::ResolveCounts(d);
    EXPECT_EQ(counts.inputs, 2u);
    EXPECT_EQ(counts.outputs, 0u);
    EXPECT_EQ(counts.properties, 3u);
    EXPECT_EQ(counts.actions, 0u);
    // The record itself is shared by the model's components: only read.
    EXPECT_EQ(d.nbInputs, ORDA::AllEntries);
}

}

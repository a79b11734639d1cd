// The package as the engine sees it: loaded with dlopen, bound, listed.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "orda_definitions.h"
#include "orda_type_codes.h"
#include "ordavix_host.h"
#include "package_fixture.h"

namespace {

// Opens the package as the engine would and looks up its two entry points; RTLD_NOW makes an
// unresolved symbol fail dlopen itself, RTLD_LOCAL keeps its symbols out of the global scope, and
// RTLD_NODELETE keeps the library mapped after dlclose.
class LoadedPackage {
public:
    explicit LoadedPackage(const std::string& path)
    {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // On failure both function pointers stay null and dlerror still holds the reason, which
        // SetUp prints.
        if (!handle) return;
        init = reinterpret_cast<int (*)(ORDAKernelInterface*, int)>(dlsym(handle, "ORDAPckInit"));
        modules = reinterpret_cast<int (*)(const char*, void**, int)>(dlsym(handle, "ORDAGetModulesDefStruct"));
    }
    ~LoadedPackage()
    {
        if (handle) dlclose(handle);
    }
    void* handle = nullptr;
    int (*init)(ORDAKernelInterface*, int) = nullptr;
    int (*modules)(const char*, void**, int) = nullptr;
};

// Members are built in declaration order, so copy exists before pck opens copy.Path(); putting pck
// above copy would read copy before it is constructed.
class PackageExports : public ::testing::Test {
protected:
    test_support::FreshPackageCopy copy;
    LoadedPackage pck{copy.Path()};
    ordavix_host::Engine engine;

    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, so no body calls through a null pointer.
        ASSERT_NE(pck.handle, nullptr) << dlerror();
        ASSERT_NE(pck.init, nullptr);
        ASSERT_NE(pck.modules, nullptr);
    }
};

TEST_F(PackageExports, InitAcceptsOnlyItsInterfaceVersion)
{
    // Versions 0 and 525623 return 0; 525624 returns 4, the number of models, and a second engine
    // gets the same answer.
    EXPECT_EQ(pck.init(&engine, 0), 0);
    EXPECT_EQ(pck.init(&engine, 525623), 0);
    EXPECT_EQ(pck.init(&engine, 525624), 4);
    ordavix_host::Engine second;
    EXPECT_EQ(pck.init(&second, 525624), 4);
}

TEST_F(PackageExports, ModelCountsByGroup)
{
    // With no table the call returns the model count whatever the size, even a negative one; an
    // unknown group returns -1 then, but 0 once a table is passed.
    EXPECT_EQ(pck.modules(nullptr, nullptr, 0), 4);
    EXPECT_EQ(pck.modules("ORDAComponent", nullptr, 0), 4);
    EXPECT_EQ(pck.modules("ORDAComponent", nullptr, -7), 4);
    EXPECT_EQ(pck.modules("NoSuchGroup", nullptr, 0), -1);
    std::array<void*, 4> table{};
    EXPECT_EQ(pck.modules("NoSuchGroup", table.data(), 4), 0);
}

TEST_F(PackageExports, SmallTablesGetTheModelsInRegistrationOrder)
{
    ASSERT_EQ(pck.init(&engine, 525624), 4);
    // Slots that still hold the sentinel afterwards were not written: a size of 2 fills exactly
    // the first two slots, in registration order.
    void* sentinel = reinterpret_cast<void*>(0x1);
    std::array<void*, 3> table{sentinel, sentinel, sentinel};
    ASSERT_EQ(pck.modules(nullptr, table.data(), 2), 2);
    EXPECT_STREQ(static_cast<ORDAComponentDefinition*>(table[0])->name, "VtCanMonitoring");
    EXPECT_STREQ(static_cast<ORDAComponentDefinition*>(table[1])->name, "VtEthMonitoring");
    EXPECT_EQ(table[2], sentinel);

    std::array<void*, 2> untouched{sentinel, sentinel};
    // Sizes 0 and -1 with a real table return 0 and write nothing.
    EXPECT_EQ(pck.modules(nullptr, untouched.data(), 0), 0);
    EXPECT_EQ(pck.modules(nullptr, untouched.data(), -1), 0);
    EXPECT_EQ(untouched[0], sentinel);
}

// The counts as the host reads them from the records: all ones only for the
// CAN capture's inputs (its table holds just the terminator); the Ethernet
// capture creates its one static output, oEth, and none of the others
// (oSimTime, further in the same table, only when its property asks).
TEST_F(PackageExports, RecordCounts)
{
    std::array<void*, 8> table{};
    // The table has room for 8, but only the 4 models are written and counted.
    ASSERT_EQ(pck.modules("ORDAComponent", table.data(), 8), 4);
    struct Expected {
        const char* name;
        std::uint32_t inputs, outputs, properties, actions;
    };
    // AllEntries is the all-ones count; only VtCanMonitoring's inputs use it, and every other
    // stored count is 0 except the Ethernet capture's one output.
    const Expected expected[] = {
        {"VtCanMonitoring", ORDA::AllEntries, 0, 0, 0},
        {"VtEthMonitoring", 0, 1, 0, 0},
        {"VtCanInject", 0, 0, 0, 0},
        {"VtEthInject", 0, 0, 0, 0},
    };
    for (int i = 0; i < 4; ++i) {
        const auto& d = *static_cast<ORDAComponentDefinition*>(table[i]);
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        ASSERT_STREQ(d.name, e.name);
        EXPECT_EQ(d.nbInputs, e.inputs);
        EXPECT_EQ(d.nbOutputs, e.outputs);
        EXPECT_EQ(d.nbProperties, e.properties);
        EXPECT_EQ(d.nbActions, e.actions);
        // A count is all ones or within its table.
        auto within = [](std::uint32_t count, std::uint32_t entries) {
            return count == ORDA::AllEntries || count <= entries;
        };
        // Each count is checked against its own table: all ones passes regardless, any other value
        // may not exceed EntriesBeforeTerminator of that table.
        EXPECT_TRUE(within(d.nbInputs, ORDA::EntriesBeforeTerminator(d.inputs)));
        EXPECT_TRUE(within(d.nbOutputs, ORDA::EntriesBeforeTerminator(d.outputs)));
        EXPECT_TRUE(within(d.nbProperties, ORDA::EntriesBeforeTerminator(d.properties)));
        EXPECT_TRUE(within(d.nbActions, ORDA::EntriesBeforeTerminator(d.actions)));
    }
    // The CAN capture's inputs table has no entries before its terminator, so its all-ones count
    // covers zero inputs.
    EXPECT_EQ(ORDA::EntriesBeforeTerminator(static_cast<ORDAComponentDefinition*>(table[0])->inputs), 0u);
}

TEST_F(PackageExports, TheFourModelDefinitions)
{
    std::array<void*, 8> table{};
    ASSERT_EQ(pck.modules("ORDAComponent", table.data(), 8), 4);
    struct Expected {
        const char* name;
        const char* version;
    };
    const Expected expected[] = {
        {"VtCanMonitoring", "1.3.3"}, {"VtEthMonitoring", "2.1.6"}, {"VtCanInject", "1.2.6"}, {"VtEthInject", "2.3.5"}};
    for (int i = 0; i < 4; ++i) {
        const auto* d = static_cast<ORDAComponentDefinition*>(table[i]);
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(d->name, expected[i].name);
        EXPECT_STREQ(d->version, expected[i].version);
        // Fields every model shares: priority 128, threaded kind, maxNumberOfInstances 0, no
        // register or unregister callbacks, reserved 0, and four non-null tables.
        EXPECT_EQ(d->priority, 128);
        EXPECT_EQ(d->kind, ORDA::Threaded);
        EXPECT_TRUE(d->threaded);
        EXPECT_EQ(d->maxNumberOfInstances, 0u);
        EXPECT_EQ(d->regFunct, nullptr);
        EXPECT_EQ(d->unregFunct, nullptr);
        EXPECT_EQ(d->reserved, 0);
        ASSERT_NE(d->inputs, nullptr);
        ASSERT_NE(d->outputs, nullptr);
        ASSERT_NE(d->properties, nullptr);
        ASSERT_NE(d->actions, nullptr);
    }
    const auto* canMonitoring = static_cast<ORDAComponentDefinition*>(table[0]);
    EXPECT_EQ(canMonitoring->nbInputs, ORDA::AllEntries);
    // The first inputs entry has a null name, which makes it the terminator.
    EXPECT_EQ(canMonitoring->inputs[0].name, nullptr);

    const auto* ethMonitoring = static_cast<ORDAComponentDefinition*>(table[1]);
    // oEth is made at construction; oSimTime only when its property asks.
    EXPECT_EQ(ethMonitoring->nbOutputs, 1u);
    const ORDAOutputDefinition& oEth = ethMonitoring->outputs[0];
    EXPECT_STREQ(oEth.name, "oEth");
    EXPECT_EQ(oEth.type.value, ORDA::DynamicStructure);
    EXPECT_STREQ(oEth.type.Name(), "ORDApcap_data_t");
    EXPECT_EQ(oEth.type.unit, nullptr);
    // 49 bytes matches the sizeOfElement typed access reports for ORDApcap_data_t, so the buffer
    // holds exactly one descriptor.
    EXPECT_EQ(oEth.size, 49);
    EXPECT_EQ(oEth.fifoSize, 16);
    EXPECT_EQ(oEth.subsampling, 1);
    EXPECT_EQ(oEth.shareable, 1);
    // oSimTime sits at index 1 and the terminator at 2: the table has two entries while the stored
    // count is 1.
    EXPECT_STREQ(ethMonitoring->outputs[1].name, "oSimTime");
    EXPECT_EQ(ethMonitoring->outputs[2].name, nullptr);
}

// Like RunCli but without an exit status: returns what was read, or an empty string when popen
// fails.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

TEST(PackageFile, ExportsExactlyTheTwoEntryPoints)
{
    // nm -D --defined-only lists only the dynamic symbols the file defines, one per line with the
    // name as the last field.
    const std::string out = RunCommand("nm -D --defined-only '" + test_support::PackagePath() + "'");
    std::set<std::string> symbols;
    std::size_t start = 0;
    // Splits on newlines; a last line without one ends at out.size(), after which start = end + 1
    // passes the end and stops the loop.
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        const std::size_t space = line.rfind(' ');
        // The text after the last space is taken as the symbol name; lines with no space are
        // skipped.
        if (space != std::string::npos) symbols.insert(line.substr(space + 1));
        start = end + 1;
    }
    // Set equality fails on any extra exported symbol, not only on a missing one.
    EXPECT_EQ(symbols, (std::set<std::string>{"ORDAGetModulesDefStruct", "ORDAPckInit"})) << out;
}

TEST(PackageFile, CarriesTheFourModelMarkers)
{
    std::ifstream in(test_support::PackagePath(), std::ios::binary);
    ASSERT_TRUE(in);
    // The whole file is read as raw bytes, so embedded null bytes stay in the string and the
    // terminated markers can be matched.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* marker :
         {"$!ORDA_MODULE!ORDAComponent!VtCanMonitoring!$!1.3.3!$",
          "$!ORDA_MODULE!ORDAComponent!VtEthMonitoring!$!2.1.6!$", "$!ORDA_MODULE!ORDAComponent!VtCanInject!$!1.2.6!$",
          "$!ORDA_MODULE!ORDAComponent!VtEthInject!$!2.3.5!$"}) {
        // Null-terminated, as a C string in read-only data.
        EXPECT_NE(bytes.find(std::string(marker) + '\0'), std::string::npos) << marker;
    }
}

}

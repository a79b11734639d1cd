// The runtime's binding to the engine: init, reports, kernel errors, exit,
// message box, forwarding the binding to another library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "orda_dynamic_loader.h"
#include "orda_module_management.h"
#include "orda_pck_entry.h"
#include "orda_private.h"
#include "package_fixture.h"
#include "support/engine_harness.h"

namespace {

// Counts calls of the registration function given to the module definition below.
int g_registerCalls = 0;
void CountRegister(void*) { ++g_registerCalls; }

class Binding : public ::testing::Test {
protected:
    // Clears the global binding so one test's engine does not reach the next.
    void TearDown() override { ORDAPrivate::kernel = nullptr; }
    ordavix_test::EngineHarness harness;
    ordavix_host::Engine& engine = *harness.engine;
    ordavix_test::ReportRecorder& reports = harness.reports;
};

TEST_F(Binding, InitStoresTheFirstKernelOnlyAndInitialisesTheRegistryOnce)
{
    // Starts unbound and uninitialised; the counted definition shows when the registry
    // initialises.
    ORDAModuleManagement::Uninitialize();
    ORDAPrivate::kernel = nullptr;
    g_registerCalls = 0;
    new ORDAModuleDefinition("Counted", "G", nullptr, nullptr, CountRegister, nullptr);

    // This init value is refused: it returns 0, binds nothing and leaves the registry alone.
    EXPECT_EQ(ORDAPrivate::PckInit(&engine, 1), 0);
    EXPECT_EQ(ORDAPrivate::kernel, nullptr);
    EXPECT_FALSE(ORDAModuleManagement::initialized);
    EXPECT_EQ(g_registerCalls, 0);

    // Accepted: it returns 4, binds this engine and runs the registration once.
    EXPECT_EQ(ORDAPrivate::PckInit(&engine, 525624), 4);
    EXPECT_EQ(ORDAPrivate::kernel, &engine);
    EXPECT_EQ(g_registerCalls, 1);

    ordavix_host::Engine other;
    ORDAPrivate::kernel = &engine;  // the second engine's own init went first
    // A later init keeps the first binding and does not register again.
    EXPECT_EQ(ORDAPrivate::PckInit(&other, 525624), 4);
    EXPECT_EQ(ORDAPrivate::kernel, &engine);
    EXPECT_EQ(g_registerCalls, 1);
    ORDAModuleManagement::Uninitialize();
}

TEST_F(Binding, ReportsPassTheirLevelCodeAndFlag)
{
    // Levels map as info 0, warning 1, error 2 and parser echo 3, with the code passed through.
    // Only the private Report here sets the flag.
    ORDA::ReportInfo("i", 1);
    ORDA::ReportWarning("w", 2);
    ORDA::ReportError("e", 3);
    ORDA::Report("p", ORDA::ParserEcho, 4);
    ORDAPrivate::Report("raw", 2, 5, true);
    const auto r = reports.Reports();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].text, "i");
    EXPECT_EQ(r[0].level, 0);
    EXPECT_EQ(r[1].level, 1);
    EXPECT_EQ(r[2].level, 2);
    EXPECT_EQ(r[3].level, 3);
    EXPECT_EQ(r[3].code, 4);
    EXPECT_FALSE(r[2].flag);
    EXPECT_TRUE(r[4].flag);
}

TEST_F(Binding, KernelErrorReportsThenThrowsErrorException)
{
    try {
        // KernelError reports at error level with the flag and the code, then throws; it never
        // returns.
        ORDAPrivate::KernelError("broken", 7);
        FAIL() << "returned";
    } catch (int e) {
        EXPECT_EQ(e, ORDA::ErrorException);
    }
    const auto r = reports.Reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "broken");
    EXPECT_EQ(r[0].level, ORDA::Error);
    EXPECT_EQ(r[0].code, 7);
    EXPECT_TRUE(r[0].flag);
}

TEST_F(Binding, ExitCallsExitThenReleaseOnceAndClearsTheBinding)
{
    // Exit unbinds; with nothing bound, the second Exit calls neither exit nor release again.
    ORDA::Exit();
    EXPECT_EQ(ORDAPrivate::kernel, nullptr);
    ORDA::Exit();
    EXPECT_EQ(reports.ExitCalls(), 1);
    EXPECT_EQ(reports.ReleaseCalls(), 1);
}

TEST_F(Binding, ForwardingNeedsALoadedLibraryWithAnAcceptingInit)
{
    ORDADynamicLoader loader;
    int result = 0;
    // A failure before the library's init runs reports and leaves result at 0x7FFFFFFF. A refusing
    // init leaves its own return, 0, in result.
    EXPECT_FALSE(ORDA::ForwardPckInitToLibrary(loader, &result));
    EXPECT_EQ(result, 0x7FFFFFFF);

    ASSERT_TRUE(loader.Load((test_support::BuildDir() + "/tests/no_binding_library.so").c_str())) << loader.LastError();
    EXPECT_FALSE(ORDA::ForwardPckInitToLibrary(loader, &result));
    EXPECT_EQ(result, 0x7FFFFFFF);

    ASSERT_TRUE(loader.Load((test_support::BuildDir() + "/tests/refusing_package.so").c_str())) << loader.LastError();
    EXPECT_FALSE(ORDA::ForwardPckInitToLibrary(loader, &result));
    EXPECT_EQ(result, 0);

    // A bound package stays loaded for the rest of the process, as an
    // engine keeps it: its registry lives until the end.
    test_support::FreshPackageCopy copy;
    static ORDADynamicLoader* bound = new ORDADynamicLoader();
    ASSERT_TRUE(bound->Load(copy.Path().c_str())) << bound->LastError();
    EXPECT_TRUE(ORDA::ForwardPckInitToLibrary(*bound, &result));
    EXPECT_EQ(result, 4);
    // The result pointer is optional.
    EXPECT_TRUE(ORDA::ForwardPckInitToLibrary(*bound));

    const auto r = reports.Reports();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].text, "ORDA::ForwardPckInitToLibrary: Dynamic library is not loaded");
    EXPECT_EQ(r[1].text, "ORDA::ForwardPckInitToLibrary: Failed to load 'ORDAPckInit' from the dynamic library");
    EXPECT_EQ(r[2].text, "ORDA::ForwardPckInitToLibrary: ORDAPckInit call failed");
    for (const auto& report : r) {
        EXPECT_EQ(report.level, ORDA::Error);
        EXPECT_EQ(report.code, 0);
    }
}

TEST(DynamicLoader, ExplainsAFailedLoad)
{
    ORDADynamicLoader loader;
    // A failed load leaves the loader unloaded with an explanation, and Symbol returns null.
    EXPECT_FALSE(loader.Load("/nonexistent/libnothing.so"));
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_FALSE(loader.LastError().empty());
    EXPECT_EQ(loader.Symbol("anything"), nullptr);
}

TEST(MessageBox, SilentModePrintsOnlyTheConsoleLine)
{
    ASSERT_NE(std::getenv("ORDAVIX_SILENT"), nullptr) << "tests run with ORDAVIX_SILENT set";
    // In silent mode only the console line is printed, with a prefix by level. Level 2 goes to
    // stderr and the others to stdout; the private call with true uses the engine prefix.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ORDA::MessageBox("careful", 1, 0);
    ORDA::MessageBox("just so", 0, 0);
    ORDAPrivate::MessageBox("two\nlines", 3, 0, true);
    ORDA::MessageBox("broken", 2, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Ordavix: careful\nOrdavix: just so\nOrdavix Engine: two\nlines\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Ordavix: broken\n");
}

TEST(MessageBox, WithoutADisplayItReturnsAfterTheConsoleLine)
{
    // Skipped when a display socket for :0 exists. Otherwise DISPLAY names another display with
    // silence off, and MessageBox must still return after the console line; ORDAVIX_SILENT is
    // restored for later tests.
    if (std::filesystem::exists("/tmp/.X11-unix/X0")) GTEST_SKIP() << "an X server runs on :0";
    const std::string silent = std::getenv("ORDAVIX_SILENT") ? std::getenv("ORDAVIX_SILENT") : "";
    unsetenv("ORDAVIX_SILENT");
    unsetenv("SILENT");
    setenv("DISPLAY", ":97", 1);
    testing::internal::CaptureStdout();
    ORDA::MessageBox("nobody sees this", 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ordavix: nobody sees this\n");
    setenv("ORDAVIX_SILENT", silent.empty() ? "1" : silent.c_str(), 1);
}

}

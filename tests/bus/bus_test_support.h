#pragma once
// Shared by the bus tests: the simulator's test controls, reached through
// the very library file the package binds, and captured error reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <support/sim_harness.h>
#include <support/wait_until.h>

#include "bus/vt_bus_libraries.h"
#include "bus/vt_bus_report.h"

using ordavix_test::CanMessage;
using ordavix_test::WaitUntil;

// Reports of the bus layer, kept for the test.
struct ReportRecord {
    std::string text;
    int code;
    bool warning = false;
};
inline std::vector<ReportRecord>& CapturedReports()
{
    static std::vector<ReportRecord> reports;
    return reports;
}

// Reports captured, simulator at power-on, CAN binding loaded.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CapturedReports().clear();
        VtBusReport::error = [](const char* text, int code) { CapturedReports().push_back({text, code}); };
        VtBusReport::warning = [](const char* text, int code) { CapturedReports().push_back({text, code, true}); };
        unsetenv("VTBUSAPI_SIM_CONFIG");
        ASSERT_TRUE(sim().ResetCan());
        ASSERT_EQ(LoadCanLibrary(), 0);
    }
    void TearDown() override
    {
        sim().VTSIM_CanClearForcedFailures();
        ordavix_test::UseDefaultSimTopology();
    }

    static const ordavix_test::SimControls& sim() { return ordavix_test::SimControls::Of(CanLibraryPath()); }

    // Replaces the simulated topology for this test.
    void UseTopology(const std::string& json)
    {
        ordavix_test::UseSimTopology(ordavix_test::WriteSimTopology("vt_bus_topology.json", json));
        ASSERT_TRUE(sim().ResetCan());
    }

    bool ReportedError(const std::string& text) const
    {
        for (const auto& r : CapturedReports())
            if (r.text == text && !r.warning) return true;
        return false;
    }
    static std::vector<std::string> Warnings()
    {
        std::vector<std::string> texts;
        for (const auto& r : CapturedReports())
            if (r.warning) texts.push_back(r.text);
        return texts;
    }
};

// The same for the Ethernet library: reports captured, simulator at
// power-on, Ethernet binding loaded.
class EthBusTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        ASSERT_TRUE(sim().ResetEth());
        ASSERT_EQ(LoadEthLibrary(), 0);
    }
    void TearDown() override
    {
        sim().VTSIM_EthClearForcedFailures();
        BusTest::TearDown();
    }

    static const ordavix_test::SimControls& sim() { return ordavix_test::SimControls::Of(EthLibraryPath()); }

    // Replaces the simulated topology for this test.
    void UseTopology(const std::string& json)
    {
        ordavix_test::UseSimTopology(ordavix_test::WriteSimTopology("vt_eth_topology.json", json));
        ASSERT_TRUE(sim().ResetEth());
    }
};

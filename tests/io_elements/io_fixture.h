#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_harness.h"

// An engine bound as the runtime's kernel, quiet, with its reports kept.
class WithEngine : public ::testing::Test {
protected:
    std::vector<std::string> ErrorTexts() const { return harness.ErrorTexts(); }
    std::vector<std::string> AllTexts() const { return harness.reports.Texts(); }

    ordavix_test::EngineHarness harness;
    ordavix_host::Engine& engine = *harness.engine;
    ordavix_test::ReportRecorder& reports = harness.reports;
};

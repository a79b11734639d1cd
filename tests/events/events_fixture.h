/*
 * Shared by the event tests: brings in the engine harness helpers and reads real monotonic time in
 * microseconds.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>

#include "support/engine_harness.h"

using ordavix_test::EngineTest;
using ordavix_test::ThrownCode;
using ordavix_test::WaitUntil;

inline long long RealMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

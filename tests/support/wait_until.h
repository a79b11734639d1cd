#pragma once
// Waiting in tests: poll a condition another thread makes true, with a
// generous limit so a loaded machine never fails a test; never a fixed sleep.
#include <chrono>
#include <functional>
#include <thread>

namespace ordavix_test {

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}

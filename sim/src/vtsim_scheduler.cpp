/*
 * Runs the thread that releases replay records: Run holds the simulator mutex while it calls the
 * callback with the current monotonic time, then picks a wait from how far off the returned
 * deadline is. EnsureRunning starts the thread at most once but applies the priority on every
 * call. Stop sets the flag, wakes the thread and joins it.
 */
#include "vtsim_scheduler.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "vtsim_clock.h"
#include "vtsim_replay.h"

namespace vtsim {
namespace {

constexpr const char* kPriorityVariable = "VTBUSAPI_SIM_REPLAY_PRIORITY";

void SleepUntil(int64_t deadlineNs)
{
    timespec due{};
    due.tv_sec = static_cast<time_t>(deadlineNs / kNsPerSecond);
    due.tv_nsec = static_cast<long>(deadlineNs % kNsPerSecond);
    // The deadline is absolute, so retrying after a signal keeps the same wake-up time; any other
    // result ends the sleep at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {}
}

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

ReplayScheduler::ReplayScheduler(SimMutex& mutex, std::function<int64_t(int64_t)> runDue)
    : m_mutex(mutex), m_runDue(std::move(runDue))
{
}

ReplayScheduler::~ReplayScheduler() { Stop(); }

void ReplayScheduler::EnsureRunning()
{
    if (m_stop) return;
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
    const char* text = std::getenv(kPriorityVariable);
    const int priority = text != nullptr ? std::atoi(text) : 0;
    sched_param param{};
    // atoi gives 0 for text that is not a number, which selects SCHED_OTHER; values outside 0..99
    // are pinned to the nearest bound.
    param.sched_priority = std::clamp(priority, 0, 99);
    // Refused without the right to it: the thread keeps the normal policy.
    pthread_setschedparam(m_thread.native_handle(), param.sched_priority > 0 ? SCHED_FIFO : SCHED_OTHER, &param);
}

void ReplayScheduler::Stop()
{
    {
        std::lock_guard<SimMutex> lock(m_mutex);
        // Setting the flag under the mutex means Run either sees it before it waits or is already
        // waiting when the notify comes, so the wake-up cannot be lost.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void ReplayScheduler::Run()
{
    // The default slack (50 us) would make every timed wake-up that late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock<SimMutex> lock(m_mutex);
    while (!m_stop) {
        const int64_t next = m_runDue(MonotonicNs());
        // The callback can take a while; checking again keeps a Stop made meanwhile from costing
        // one more wait.
        if (m_stop) break;
        if (next == kNever) {
            // Nothing is due, so only Wake or Stop ends this wait.
            m_wake.wait(lock);
            continue;
        }
        const int64_t remaining = next - MonotonicNs();
        // Example: with 5 ms left, the condition variable waits until 1 ms before the deadline,
        // and a Wake in that time makes the loop ask the callback again.
        if (remaining > kNanosleepWindowNs) {
            // steady_clock is CLOCK_MONOTONIC, the clock of the due times; the wait
            // is to an absolute time on it.
            m_wake.wait_until(
                lock, std::chrono::steady_clock::time_point{std::chrono::nanoseconds(next - kNanosleepWindowNs)});
        } else if (remaining > kSpinWindowNs) {
            // The lock is released so that streams and starts can proceed, but a Wake cannot cut
            // this sleep short.
            lock.unlock();
            SleepUntil(next - kSpinWindowNs);
            lock.lock();
        } else if (remaining > 0) {
            // The flag is polled without the lock; once the spin ends, the next pass calls the
            // callback at or after the deadline. A deadline already past falls through every
            // branch and is run at once.
            lock.unlock();
            while (MonotonicNs() < next && !m_stop.load(std::memory_order_relaxed)) CpuRelax();
            lock.lock();
        }
    }
}

}  // namespace vtsim

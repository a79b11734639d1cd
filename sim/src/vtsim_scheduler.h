// The thread that releases replay records at their due times. It runs the
// simulator's callback under the simulator's mutex, which returns the next
// due time, and waits for it in three steps, all on CLOCK_MONOTONIC with
// absolute deadlines:
// - far from the deadline, on a condition variable, so that new work (a
//   stream, a start time) wakes it: no polling;
// - in the last kNanosleepWindowNs, in clock_nanosleep(TIMER_ABSTIME) with
//   the thread's timer slack at its minimum;
// - in the last kSpinWindowNs, spinning on the clock without the lock.
// A deadline that appears during the nanosleep step (another stream due
// earlier) waits at most that step; the status reports it if it is late.
// On a busy machine other processes may hold the CPU when a record is due;
// VTBUSAPI_SIM_REPLAY_PRIORITY=N (1..99) runs the thread under SCHED_FIFO at
// priority N when the process may (read at every replay registration).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "vtsim_lock.h"
#include <thread>

namespace vtsim {

class ReplayScheduler {
public:
    static constexpr int64_t kNanosleepWindowNs = 1000000;
    static constexpr int64_t kSpinWindowNs = 60000;

    // runDue(nowNs) is called with the mutex held; it returns the next due time.
    ReplayScheduler(SimMutex& mutex, std::function<int64_t(int64_t)> runDue);
    ~ReplayScheduler();
    ReplayScheduler(const ReplayScheduler&) = delete;
    ReplayScheduler& operator=(const ReplayScheduler&) = delete;

    // Both with the mutex held.
    void EnsureRunning();  // also applies VTBUSAPI_SIM_REPLAY_PRIORITY
    void Wake() { m_wake.notify_all(); }

    // Without the mutex held.
    void Stop();

private:
    void Run();

    SimMutex& m_mutex;
    std::function<int64_t(int64_t)> m_runDue;
    std::condition_variable_any m_wake;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

}  // namespace vtsim

/*
 * Waits on host time, reads the engine's state bits and measures elapsed accurate time.
 * WaitForTimestamp loops under the kernel's time-state lock. On each pass it reads speed, state
 * and current host time and returns once the target is close enough. Otherwise it waits on the
 * time-state event together with the caller's cancel events, and starts over whenever the time
 * state changes. Once the kernel is bound, the timer reads time through it; before that it uses
 * the monotonic clock.
 */
#include "orda_time.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "orda_condition.h"
#include "orda_event.h"
#include "orda_private.h"
#include "orda_streamed_string.h"

namespace ORDAPrivate {
ORDATimestamp AccurateTime()
{
    if (kernel) return kernel->GetSystemAccurateTiming();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds become µs: 2 s and 500000 ns give 2000500.
    return static_cast<ORDATimestamp>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}

namespace ORDA {

int GetState() { return ORDAPrivate::kernel ? ORDAPrivate::kernel->GetState() : 0; }
bool IsDying() { return (GetState() & ShuttingDown) != 0; }

namespace {
[[noreturn]] void UnknownProblem(int line, int result)
{
    ORDAStreamedString text;
    text << "ORDA::WaitForTimestamp [line:" << line << "] Failed due to an unknown problem [result:" << result << "]";
    ReportError(text.Beginning(), 0);
    throw static_cast<int>(ModuleDied);
}
}

bool WaitForTimestamp(ORDATimestamp t, int nbCancelEvents, ORDAEvent** cancels, int* which, bool* timeStateChanged)
{
    const int n = nbCancelEvents;
    if (n < 0) {
        ORDAStreamedString text;
        text << "ORDA::WaitForTimestamp [line:" << 751 << "] [nbCancelEvents:" << n << "] < 0";
        ReportError(text.Beginning(), 0);
        throw static_cast<int>(ModuleDied);
    }
    if (which) *which = -1;
    if (timeStateChanged) *timeStateChanged = false;

    ORDAKernelInterface* kernel = ORDAPrivate::kernel;
    ORDACondition* condition = kernel->TimeStateCondition();
    // {time-state event, cancels...}.
    ORDAEvent* inlineEvents[32];
    std::unique_ptr<ORDAEvent*[]> heapEvents;
    ORDAEvent** events = inlineEvents;
    // The 32 inline slots cover the time-state event plus up to 31 cancels. More than that go on
    // the heap, which is freed on every return or throw.
    if (n + 1 > 32) {
        heapEvents.reset(new ORDAEvent*[n + 1]);
        events = heapEvents.get();
    }

    for (;;) {
        kernel->EnterTimeStateLock();
        const int speed = kernel->TimeSpeed();
        const int state = kernel->TimeState();
        const ORDATimestamp now = kernel->CurrentTime(false, false);
        if (speed != 0 && state != Paused) {
            // This is the host delay to the target scaled by speed: 2000 µs of host time at speed
            // 500 is 4000 µs of real time.
            const ORDADelay d = ORDAPrivate::RealDelay(ORDAPrivate::TimeBetween(now, t), speed);
            if (d <= ORDAPrivate::MinimumWaitTime) {
                kernel->LeaveTimeStateLock();
                return true;
            }
            void* token = condition->WaitX(&events[0]);
            for (int i = 0; i < n; ++i) events[1 + i] = cancels[i];
            // A real-time limit of d rather than an armed trigger: the host's
            // timer thread would wake to end each wait, doubling the cost of
            // a periodic reader's wake-up.
            const int result = ORDAEvent::Wait(n + 1, events, d);
            condition->AchieveWaitX(token);
            kernel->LeaveTimeStateLock();
            // Result 0 is slot 0, the time-state event, and k in 1..n names cancels[k-1]. A
            // time-state change does not end the call: the loop rereads speed, state and time
            // against the same target.
            if (result == 0) {
                if (timeStateChanged) *timeStateChanged = true;
            } else if (result == TimeOut) {
                // The next pass finds the target reached or waits the rest.
            } else if (result >= 1 && result < n + 1) {
                if (which) *which = result - 1;
                return false;
            } else {
                UnknownProblem(result < 0 ? 874 : 910, result);
            }
        } else {
            // At speed 0 or while paused, no real delay reaches the target, so only a time-state
            // change or a cancel ends this wait.
            void* token = condition->WaitX(&events[0]);
            for (int i = 0; i < n; ++i) events[1 + i] = cancels[i];
            const int result = ORDAEvent::Wait(n + 1, events, -1);
            condition->AchieveWaitX(token);
            kernel->LeaveTimeStateLock();
            if (result == 0) {
                if (timeStateChanged) *timeStateChanged = true;
            } else if (result >= 1 && result < n + 1) {
                if (which) *which = result - 1;
                return false;
            } else {
                UnknownProblem(result < 0 ? 806 : 824, result);
            }
        }
    }
}

bool WaitForTimestamp(ORDATimestamp t, ORDAEvent* cancel, bool* timeStateChanged)
{
    ORDAEvent* cancels[1] = {cancel};
    return WaitForTimestamp(t, cancel ? 1 : 0, cancels, nullptr, timeStateChanged);
}

void Memcpy(void* dst, const void* src, std::size_t length, ORDAEvent* done)
{
    if (length) std::memcpy(dst, src, length);
    if (done) done->Set();
}

void Wait4AWhile(ORDADelay delay)
{
    if (delay <= 0) return;
    // The µs are split into seconds and nanoseconds: 1500000 gives 1 s and 500000000 ns.
    timespec rest{static_cast<time_t>(delay / 1000000), static_cast<long>(delay % 1000000) * 1000};
    // nanosleep leaves the unslept remainder in rest, so an interrupted sleep resumes with what is
    // left, and any other error ends it.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {}
}

}

void ORDATimer::Start()
{
    start = ORDAPrivate::AccurateTime();
    running = true;
}

void ORDATimer::Stop()
{
    if (!running) return;
    // Stop returns early when the timer is not running, so no span is added twice.
    total += ORDAPrivate::AccurateTime() - start;
    running = false;
}

void ORDATimer::Reset()
{
    total = 0;
    running = false;
}

// While the timer runs, the span in progress is added to the stopped total.
ORDATimestamp ORDATimer::Time() const { return running ? total + ORDAPrivate::AccurateTime() - start : total; }

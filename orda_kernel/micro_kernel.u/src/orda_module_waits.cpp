// The waits of a module. Every one also watches the dying event and leaves
// by throwing ORDA::ModuleDied, with no trigger armed and no time-state
// registration left behind.
#include <sched.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "orda_condition.h"
#include "orda_module.h"
#include "orda_private.h"
#include "orda_streamed_string.h"
#include "orda_time.h"

namespace {
[[noreturn]] void Died() { throw static_cast<int>(ORDA::ModuleDied); }

// Holds the time-state lock for one pass of a host-time wait. No time-state
// change happens while it is held, so what it reads belongs together.
class TimeStatePass {
public:
    // `bothFlags`: the host time queried with both of its flags set.
    explicit TimeStatePass(bool bothFlags = false)
        : m_kernel(ORDAPrivate::kernel), m_condition(m_kernel->TimeStateCondition())
    {
        m_kernel->EnterTimeStateLock();
        speed = m_kernel->TimeSpeed();
        timeState = m_kernel->TimeState();
        paused = m_kernel->IsPaused();
        // Read the host time between two readings of the real clock; retry
        // a few times when the thread was held up in between.
        for (int tries = 0;; ++tries) {
            real = m_kernel->GetSystemAccurateTiming();
            now = m_kernel->CurrentTime(bothFlags, bothFlags);
            realSpread = m_kernel->GetSystemAccurateTiming() - real;
            if (realSpread <= 20 || tries == 3) break;
        }
        if (realSpread < 0) realSpread = 0;
    }
    TimeStatePass(const TimeStatePass&) = delete;
    TimeStatePass& operator=(const TimeStatePass&) = delete;
    ~TimeStatePass()
    {
        if (m_token) m_condition->AchieveWaitX(m_token);
        m_kernel->LeaveTimeStateLock();
    }

    // Registers on the time-state condition (which releases the lock) and
    // returns the event its next signal sets.
    ORDAEvent* Register()
    {
        ORDAEvent* event = nullptr;
        m_token = m_condition->WaitX(&event);
        return event;
    }
    // Takes the lock back and drops the registration.
    void Achieve()
    {
        if (!m_token) return;
        m_condition->AchieveWaitX(m_token);
        m_token = nullptr;
    }

    int speed;
    int timeState;
    bool paused;
    ORDATimestamp now;
    // Accurate system time just before `now` was read, and how much later
    // `now` may have been read.
    ORDATimestamp real;
    ORDADelay realSpread;

private:
    ORDAKernelInterface* m_kernel;
    ORDACondition* m_condition;
    void* m_token = nullptr;
};

// Host time played between the passes of one wait, forwards or backwards
// alike: a duration (rest, time-out) runs out while the clock plays in
// either direction, stands still while it is paused or at speed 0, and is
// neither used up nor given back by a jump.
//
// Host time runs at the speed in force between two changes of the time
// state, and no change happens while a pass holds the lock. With the same
// speed at both passes, what was played is that speed times the real time
// between them, whatever jumps happened. With different speeds, the host
// time that passed places the one change between them; when it cannot
// (a jump came too), the slower of the two speeds is assumed, so that the
// wait never ends early. Several changes between two passes of a wait are
// rare: a waiter comes back to the condition as soon as one is signalled.
class PlayedHostTime {
public:
    // Host µs played since the previous pass (0 at the first).
    ORDADelay Since(const TimeStatePass& pass, bool running)
    {
        const Reading current{pass.real, pass.realSpread, pass.now, running ? pass.speed : 0};
        if (!m_started) {
            m_started = true;
            m_last = current;
            return 0;
        }
        const Reading previous = m_last;
        m_last = current;
        return Played(previous, current);
    }

private:
    struct Reading {
        ORDATimestamp real;
        ORDADelay realSpread;
        ORDATimestamp host;
        int rate;  // speed while running, 0 while stopped
    };

    static __int128 Abs(__int128 v) { return v < 0 ? -v : v; }

    // Host µs played over `realSpan` real µs, `before` µs of it at the first
    // rate and the rest at the second.
    static __int128 Thousandths(__int128 before, __int128 realSpan, int rate1, int rate2)
    {
        return Abs(rate1) * before + Abs(rate2) * (realSpan - before);
    }

    static ORDADelay Played(const Reading& a, const Reading& b)
    {
        const __int128 span = b.real > a.real ? static_cast<__int128>(b.real) - a.real : 0;
        __int128 thousandths;
        if (Abs(a.rate) == Abs(b.rate)) {
            thousandths = Abs(a.rate) * span;
        } else {
            // host(b) - host(a) = (rate1 * x + rate2 * (span - x)) / 1000,
            // x the real µs before the change. Each host reading may lag its
            // real reading by its spread, and each rounds to the µs.
            const __int128 hostSpan = static_cast<__int128>(b.host) - a.host;
            const __int128 slack = (Abs(a.rate) * a.realSpread + Abs(b.rate) * b.realSpread) / 1000 + 2;
            const __int128 divisor = static_cast<__int128>(a.rate) - b.rate;
            __int128 x1 = ((hostSpan - slack) * 1000 - b.rate * span) / divisor;
            __int128 x2 = ((hostSpan + slack) * 1000 - b.rate * span) / divisor;
            if (x1 > x2) std::swap(x1, x2);
            if (x2 < -1 || x1 > span + 1) {
                thousandths = std::min(Abs(a.rate), Abs(b.rate)) * span;
            } else {
                x1 = std::clamp<__int128>(x1, 0, span);
                x2 = std::clamp<__int128>(x2, 0, span);
                thousandths = std::min(Thousandths(x1, span, a.rate, b.rate), Thousandths(x2, span, a.rate, b.rate));
            }
        }
        return ORDAPrivate::Saturate(thousandths / 1000);
    }

    bool m_started = false;
    Reading m_last{};
};

// What is left of `remaining` once `played` more host µs went by.
ORDADelay Remaining(ORDADelay remaining, ORDADelay played)
{
    if (played <= 0) return remaining;
    return remaining <= played ? 0 : remaining - played;
}

// Real µs that `hostDelay` host µs take at `speed`, in either direction.
ORDADelay RealDelayEitherWay(ORDADelay hostDelay, int speed)
{
    return ORDAPrivate::RealDelay(hostDelay, speed < 0 ? -static_cast<long long>(speed) : speed);
}

// Disarms the trigger on every way out.
class ArmedTrigger {
public:
    explicit ArmedTrigger(ORDAEvent& trigger, ORDADelay delay) : m_trigger(trigger) { m_trigger.SetTrigger(delay); }
    ArmedTrigger(const ArmedTrigger&) = delete;
    ArmedTrigger& operator=(const ArmedTrigger&) = delete;
    ~ArmedTrigger() { m_trigger.ResetTrigger(); }

private:
    ORDAEvent& m_trigger;
};

// What ended one wait of Wait or Rest; any other value is the host's
// failing result.
enum PassResult { ByTimeState = 0, ByTrigger = 2, ByCancel = 3 };

// One wait of a pass on the time-state event, the dying event (throws
// ORDA::ModuleDied), the trigger armed for `delay` when there is one, and
// the caller's cancel event.
int WaitInPass(TimeStatePass& pass, ORDAEvent& dying, ORDAEvent* trigger, ORDADelay delay, ORDAEvent* cancel)
{
    ORDAEvent* events[4] = {pass.Register(), &dying};
    int n = 2;
    if (trigger) events[n++] = trigger;
    const int cancelIndex = n;
    if (cancel) events[n++] = cancel;
    std::optional<ArmedTrigger> armed;
    if (trigger) armed.emplace(*trigger, delay);
    const int result = ORDAEvent::Wait(n, events, ORDA::Infinite);
    armed.reset();
    pass.Achieve();
    if (result == 1) Died();
    if (result == 0) return ByTimeState;
    if (trigger && result == 2) return ByTrigger;
    if (cancel && result == cancelIndex) return ByCancel;
    return result;
}

// Host-time wait of Wait4Event and Wait4Events. events[0..n) are watched;
// slot n is filled with the time-state event. Index in [0, n), or
// ORDA::TimeOut once `timeout` host µs were played.
int TimedHostWait(int n, ORDAEvent** events, ORDADelay timeout)
{
    ORDADelay remaining = timeout;
    PlayedHostTime played;
    for (;;) {
        TimeStatePass pass(true);
        const bool running = pass.speed != 0 && !pass.paused;
        remaining = Remaining(remaining, played.Since(pass, running));
        ORDADelay limit = -1;
        if (running) {
            limit = RealDelayEitherWay(remaining, pass.speed);
            // Reached: a last look, so that an event already set is not
            // reported as a timeout (a zero timeout polls).
            if (limit <= ORDAPrivate::MinimumWaitTime) return ORDAEvent::Wait(n, events, 0);
        }
        events[n] = pass.Register();
        const int result = ORDAEvent::Wait(n + 1, events, limit);
        pass.Achieve();
        // The time-state changed, or the limit passed: the next pass counts
        // what was played.
        if (result == n || result == ORDA::TimeOut) continue;
        return result;
    }
}
}

bool ORDAModule::Wait4Event(ORDAEvent& event, ORDADelay timeout)
{
    if (IsDying()) Died();
    ORDAEvent* events[3] = {&m_dyingEvent, &event, nullptr};
    const int n = &event == &m_dyingEvent ? 1 : 2;
    if (timeout == ORDA::Infinite) {
        const int result = ORDAEvent::Wait(n, events, ORDA::Infinite);
        if (result == 0 || IsDying()) Died();
        return true;
    }
    const int result = TimedHostWait(n, events, timeout);
    if (result == 0) Died();
    if (result == 1) return true;
    return false;
}

// No event: only the dying event and the timeout end the wait.
bool ORDAModule::Wait4Event(ORDAEvent* event, ORDADelay timeout)
{
    return Wait4Event(event ? *event : m_dyingEvent, timeout);
}

int ORDAModule::Wait4Events(int n, ORDAEvent** events, ORDADelay timeout, bool withDyingEvent)
{
    if (n > 254) ORDAPrivate::KernelError("Wait4Events can't wait for more than 254 events simultaneously.", 0);
    if (n < 0) ORDAPrivate::KernelError("Wait4Events can't wait for a negative number of events.", 0);
    if (IsDying()) Died();
    // The events, the dying event, the time-state event.
    ORDAEvent* all[256];
    for (int i = 0; i < n; ++i) all[i] = events[i];
    int count = n;
    if (withDyingEvent) all[count++] = &m_dyingEvent;
    if (timeout == ORDA::Infinite) {
        const int result = ORDAEvent::Wait(count, all, ORDA::Infinite);
        if ((withDyingEvent && result == n) || IsDying()) Died();
        return result;
    }
    const int result = TimedHostWait(count, all, timeout);
    if (withDyingEvent && result == n) Died();
    return result;
}

int ORDAModule::MsgWait4Event(ORDAEvent* event, ORDADelay timeout)
{
    if (IsDying()) Died();
    ORDAEvent* events[2] = {event, &m_dyingEvent};
    const int result = ORDAEvent::MsgWait(2, events, timeout);
    if (result == 1 || IsDying()) Died();
    return result;
}

int ORDAModule::MsgWait4Events(int n, ORDAEvent** events, ORDADelay timeout, bool withDyingEvent)
{
    if (n >= 256) ORDAPrivate::KernelError("MsgWait4Events can't wait for more than 255 events simultaneously.", 0);
    if (n < 0) ORDAPrivate::KernelError("MsgWait4Events can't wait for a negative number of events.", 0);
    if (IsDying()) Died();
    ORDAEvent* all[256];
    for (int i = 0; i < n; ++i) all[i] = events[i];
    int count = n;
    if (withDyingEvent) all[count++] = &m_dyingEvent;
    const int result = ORDAEvent::MsgWait(count, all, timeout);
    if ((withDyingEvent && result == n) || IsDying()) Died();
    return result;
}

bool ORDAModule::Wait(ORDATimestamp until, ORDAEvent* cancel)
{
    if (IsDying()) Died();
    ORDAKernelInterface* kernel = ORDAPrivate::kernel;
    ORDAEvent trigger(false, nullptr);
    auto failed = [this](int line, int result) {
        ORDAStreamedString text;
        text << "ORDAEvent::Wait [line:" << line << "] Failed [result: " << result << "]";
        Report(text.Beginning(), ORDA::Error, 0);
        return true;
    };
    for (;;) {
        TimeStatePass pass;
        if (pass.speed > 0 && pass.timeState != ORDA::Paused) {
            const ORDADelay d = ORDAPrivate::RealDelay(ORDAPrivate::TimeBetween(pass.now, until), pass.speed);
            if (d <= ORDAPrivate::MinimumWaitTime) return true;
            const int result = WaitInPass(pass, m_dyingEvent, &trigger, d, cancel);
            switch (result) {
            case ByTimeState: continue;
            case ByTrigger:
                if (ORDAPrivate::TimeBetween(kernel->CurrentTime(false, false), until) <= ORDAPrivate::MinimumWaitTime)
                    return true;
                continue;
            case ByCancel: return false;
            default: return failed(2063, result);
            }
        }
        const int result = WaitInPass(pass, m_dyingEvent, nullptr, 0, cancel);
        switch (result) {
        case ByTimeState: continue;
        case ByCancel: return false;
        default: return failed(2020, result);
        }
    }
}

bool ORDAModule::Rest(ORDADelay duration, ORDAEvent* cancel)
{
    if (IsDying()) Died();
    ORDAEvent trigger(false, nullptr);
    ORDADelay remaining = duration;
    PlayedHostTime played;
    for (;;) {
        TimeStatePass pass;
        const bool running = pass.speed != 0 && pass.timeState != ORDA::Paused;
        remaining = Remaining(remaining, played.Since(pass, running));
        if (running) {
            const ORDADelay d = RealDelayEitherWay(remaining, pass.speed);
            if (d <= ORDAPrivate::MinimumWaitTime) {
                sched_yield();
                return true;
            }
            switch (WaitInPass(pass, m_dyingEvent, &trigger, d, cancel)) {
            // The next pass counts what was played and waits the rest.
            case ByTimeState:
            case ByTrigger: continue;
            case ByCancel: return false;
            default: return true;
            }
        }
        switch (WaitInPass(pass, m_dyingEvent, nullptr, 0, cancel)) {
        case ByTimeState: continue;
        case ByCancel: return false;
        default: return true;
        }
    }
}

bool ORDAModule::WaitForTimestamp(ORDATimestamp t, ORDAEvent* cancel, bool* timeStateChanged)
{
    if (IsDying()) Died();
    ORDAEvent* cancels[2] = {&m_dyingEvent, cancel};
    int which = -1;
    if (ORDA::WaitForTimestamp(t, cancel ? 2 : 1, cancels, &which, timeStateChanged)) return true;
    if (which == 0) Died();
    if (which == 1) return false;
    ORDAStreamedString text;
    text << "ORDAModule::WaitForTimestamp [line:" << 2096 << "] Failed";
    Error(text.Beginning(), 0);
    // An override of Error might return.
    throw static_cast<int>(ORDA::ErrorException);
}

bool ORDAModule::WaitForTimestamp(ORDATimestamp t, int n, ORDAEvent** cancels, int* which, bool* timeStateChanged)
{
    if (which) *which = -1;
    if (IsDying()) Died();
    // Reported and thrown there.
    if (n < 0) return ORDA::WaitForTimestamp(t, n, cancels, which, timeStateChanged);
    ORDAEvent* inlineEvents[30];
    std::unique_ptr<ORDAEvent*[]> heapEvents;
    ORDAEvent** all = inlineEvents;
    const int count = n + 1;
    if (count > 30) {
        heapEvents.reset(new ORDAEvent*[count]);
        all = heapEvents.get();
    }
    all[0] = &m_dyingEvent;
    for (int i = 1; i < count; ++i) all[i] = cancels[i - 1];
    int index = -1;
    if (ORDA::WaitForTimestamp(t, count, all, &index, timeStateChanged)) return true;
    if (index == 0) Died();
    if (index >= 1 && index < count) {
        if (which) *which = index - 1;
        return false;
    }
    ORDAStreamedString text;
    text << "ORDAModule::WaitForTimestamp [line:" << 2153 << "] Failed";
    Error(text.Beginning(), 0);
    // An override of Error might return.
    throw static_cast<int>(ORDA::ErrorException);
}

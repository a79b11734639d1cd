/*
 * Implements a manual-reset event on a pthread mutex and condition variable, timed on the
 * monotonic clock when the system allows it. Wait blocks on the condition until the state is set.
 * A multi-event wait instead registers its waiting thread in the event's ring through
 * AddWaitingThread, and Set wakes both kinds of waiter. Waits on several events and timed triggers
 * are handed to the kernel's event service, and the state stays set until Reset.
 */
#include "orda_event.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "orda_private.h"
#include "orda_time.h"
#include "orda_waiting_thread.h"

namespace {
// Set once the system refused the monotonic clock; every condition made
// afterwards, and their deadlines, use the default clock.
std::atomic<bool> g_defaultClockOnly{false};

// Reports a kernel error when there is no kernel or it offers no event service, then returns
// whatever it found.
ORDAEventService* Service()
{
    ORDAEventService* service = ORDAPrivate::kernel ? ORDAPrivate::kernel->EventService() : nullptr;
    if (!service) ORDAPrivate::KernelError("The engine offers no event service.", 0);
    return service;
}
}

// Returns false when the condition fell back to the default clock; the shared flag also makes
// DeadlineFromNow read CLOCK_REALTIME, so deadlines match the clock the conditions use.
bool ORDAEvent::InitMonotonicCondition(pthread_cond_t* condvar)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    const int rc = g_defaultClockOnly.load() ? EINVAL : pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc != 0) {
        g_defaultClockOnly.store(true);
        pthread_condattr_destroy(&attr);
        pthread_cond_init(condvar, nullptr);
        return false;
    }
    pthread_cond_init(condvar, &attr);
    pthread_condattr_destroy(&attr);
    return true;
}

// Timeouts are in microseconds by this arithmetic: the quotient by 1000000 gives seconds and the
// remainder times 1000 gives nanoseconds. One carry suffices because both parts are under a
// second: now {5 s, 900000000 ns} plus 250000 gives 1150000000 ns, carried to {6 s, 150000000 ns}.
timespec ORDAEvent::Deadline(const timespec& now, ORDADelay timeout)
{
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeout / 1000000);
    deadline.tv_nsec = now.tv_nsec + static_cast<long>(timeout % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return deadline;
}

timespec ORDAEvent::DeadlineFromNow(ORDADelay timeout)
{
    timespec now;
    clock_gettime(g_defaultClockOnly.load() ? CLOCK_REALTIME : CLOCK_MONOTONIC, &now);
    // A negative timeout is clamped to 0, giving a deadline of now.
    return Deadline(now, timeout < 0 ? 0 : timeout);
}

ORDAEvent::ORDAEvent(bool initialState, const char*) : m_state(initialState)
{
    pthread_mutex_init(&m_mutex, nullptr);
    // Without a kernel the fallback is silent.
    if (!InitMonotonicCondition(&m_condvar) && ORDAPrivate::kernel)
        ORDAPrivate::Report(
            "Could not initialize event with monotonic clock. Please contact the Ordavix technical support team.",
            ORDA::Error, 0, true);
}

ORDAEvent::~ORDAEvent()
{
    // A pending timer is cancelled so that the event service keeps no entry for an event being
    // destroyed.
    if (IsInTimerList() && ORDAPrivate::kernel && ORDAPrivate::kernel->EventService())
        ORDAPrivate::kernel->EventService()->CancelTimer(this);
    // The ring's storage is freed only when the ring allocated it itself in AddWaitingThread.
    if (m_waitingThreads.ownsStorage) delete[] m_waitingThreads.storage;
    pthread_cond_destroy(&m_condvar);
    pthread_mutex_destroy(&m_mutex);
}

void ORDAEvent::Set()
{
    pthread_mutex_lock(&m_mutex);
    // Setting an already set event changes nothing and wakes no one.
    if (!m_state) {
        ORDAWaitingThreadRing& ring = m_waitingThreads;
        // Indexing by mask relies on the capacity being a power of two; growth in AddWaitingThread
        // goes 4, 8, 16 and so on.
        const int mask = ring.capacity - 1;
        // Every registered waiter is held while the state changes, so none
        // can test the state and miss the wake-up.
        for (int i = 0; i < ring.count; ++i) ring.storage[(ring.first + i) & mask]->Lock();
        m_state = true;
        pthread_cond_broadcast(&m_condvar);
        for (int i = 0; i < ring.count; ++i) {
            ORDAPosixWaitingThread* waiter = ring.storage[(ring.first + i) & mask];
            waiter->Wake();
            waiter->Unlock();
        }
    }
    pthread_mutex_unlock(&m_mutex);
}

void ORDAEvent::Reset()
{
    pthread_mutex_lock(&m_mutex);
    m_state = false;
    pthread_mutex_unlock(&m_mutex);
}

bool ORDAEvent::State()
{
    pthread_mutex_lock(&m_mutex);
    const bool state = m_state;
    pthread_mutex_unlock(&m_mutex);
    return state;
}

int ORDAEvent::Wait(ORDADelay timeout)
{
    pthread_mutex_lock(&m_mutex);
    // A negative timeout waits without limit; the loop absorbs spurious wake-ups.
    if (timeout < 0) {
        while (!m_state) pthread_cond_wait(&m_condvar, &m_mutex);
        pthread_mutex_unlock(&m_mutex);
        return 0;
    }
    const timespec deadline = DeadlineFromNow(timeout);
    while (!m_state) {
        // A timeout counts only if the state is still unset, since Set may have landed just as the
        // wait expired. Success returns 0 and a timeout returns ORDA::TimeOut.
        if (pthread_cond_timedwait(&m_condvar, &m_mutex, &deadline) == ETIMEDOUT && !m_state) {
            pthread_mutex_unlock(&m_mutex);
            return ORDA::TimeOut;
        }
    }
    pthread_mutex_unlock(&m_mutex);
    return 0;
}

int ORDAEvent::Wait(int n, ORDAEvent** events, ORDADelay timeout)
{
    return Service()->WaitForEvents(n, events, timeout);
}

int ORDAEvent::MsgWait(int n, ORDAEvent** events, ORDADelay timeout)
{
    return Service()->WaitForEvents(n, events, timeout);
}

bool ORDAEvent::SetTrigger(ORDADelay delay)
{
    // The event is reset first, then the service is asked for a timer at the kernel's current
    // accurate time plus delay. The call always returns true.
    Reset();
    Service()->SetTimer(this, ORDAPrivate::AddTime(ORDAPrivate::kernel->GetSystemAccurateTiming(), delay));
    return true;
}

void ORDAEvent::ResetTrigger() { Service()->CancelTimer(this); }

bool ORDAEvent::AddWaitingThread(ORDAPosixWaitingThread* waiter)
{
    // Registration and the state test happen under one lock, so the returned state tells the
    // caller whether the event was already set, and any Set after this call finds the waiter in
    // the ring. When the ring is full it doubles (0 becomes 4), and its entries are copied in
    // order to start at index 0.
    pthread_mutex_lock(&m_mutex);
    ORDAWaitingThreadRing& ring = m_waitingThreads;
    if (ring.count == ring.capacity) {
        const int capacity = ring.capacity ? ring.capacity * 2 : 4;
        auto** storage = new ORDAPosixWaitingThread*[capacity];
        for (int i = 0; i < ring.count; ++i) storage[i] = ring.storage[(ring.first + i) & (ring.capacity - 1)];
        if (ring.ownsStorage) delete[] ring.storage;
        ring.storage = storage;
        ring.capacity = capacity;
        ring.first = 0;
        ring.ownsStorage = true;
    }
    ring.storage[(ring.first + ring.count) & (ring.capacity - 1)] = waiter;
    ++ring.count;
    const bool state = m_state;
    pthread_mutex_unlock(&m_mutex);
    return state;
}

void ORDAEvent::RemoveWaitingThread(ORDAPosixWaitingThread* waiter)
{
    // Only the first matching entry is removed; an unregistered waiter changes nothing. The head
    // is dropped by moving first forward, and a later entry by shifting the entries after it down
    // one place.
    pthread_mutex_lock(&m_mutex);
    ORDAWaitingThreadRing& ring = m_waitingThreads;
    const int mask = ring.capacity - 1;
    for (int i = 0; i < ring.count; ++i) {
        if (ring.storage[(ring.first + i) & mask] != waiter) continue;
        if (i == 0) {
            ring.first = (ring.first + 1) & mask;
        } else {
            for (int j = i; j + 1 < ring.count; ++j)
                ring.storage[(ring.first + j) & mask] = ring.storage[(ring.first + j + 1) & mask];
        }
        --ring.count;
        break;
    }
    pthread_mutex_unlock(&m_mutex);
}

int ORDAEvent::NbWaitingThreads()
{
    pthread_mutex_lock(&m_mutex);
    const int count = m_waitingThreads.count;
    pthread_mutex_unlock(&m_mutex);
    return count;
}

void ORDAEvent::SetInTimerList(bool inList)
{
    pthread_mutex_lock(&m_mutex);
    m_isInTimerList = inList;
    pthread_mutex_unlock(&m_mutex);
}

bool ORDAEvent::IsInTimerList()
{
    pthread_mutex_lock(&m_mutex);
    const bool inList = m_isInTimerList;
    pthread_mutex_unlock(&m_mutex);
    return inList;
}

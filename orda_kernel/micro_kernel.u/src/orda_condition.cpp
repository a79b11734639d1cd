/*
 * Implements the condition's default operations with a pool of events, one per waiter. Busy items
 * are kept at the front of the list and free ones at the back, so any scan for waiters can stop at
 * the first free item. A waiter takes an item while holding the mutex, releases the mutex and
 * blocks on the item's event. Signal sets the event of every busy item. Each woken waiter takes
 * the mutex again and moves its item to the back of the pool for reuse.
 */
#include "orda_condition.h"

ORDACondition::ORDACondition(ORDAMutex* mutex, ORDAEvent* abortEvent, ORDADelay timeout)
    : ORDACondition(mutex, abortEvent, timeout, &ORDACondition::DoWait, &ORDACondition::DoWaitX,
                    &ORDACondition::DoAchieveWaitX, &ORDACondition::DoSignal, &ORDACondition::DoAbort)
{
}

ORDACondition::ORDACondition(ORDAMutex* mutex, ORDAEvent* abortEvent, ORDADelay timeout, WaitOperation wait,
                             WaitXOperation waitX, AchieveWaitXOperation achieveWaitX, SignalOperation signal,
                             AbortOperation abort)
    : m_mutex(mutex),
      m_abortEvent(abortEvent),
      m_timeout(timeout),
      m_wait(wait),
      m_waitX(waitX),
      m_achieveWaitX(achieveWaitX),
      m_signal(signal),
      m_abort(abort)
{
}

ORDACondition::~ORDACondition()
{
    // Deletes the record of every item, busy or free.
    for (Pool::Item* it = m_pool.First(); it; it = it->Next()) delete it->value;
}

int ORDACondition::NbWaiters() const
{
    int n = 0;
    // Counts only the leading busy items; stopping at the first free one is correct because
    // FreeItem always moves freed items to the back.
    for (Pool::Item* it = m_pool.First(); it && !it->value->free; it = it->Next()) ++n;
    return n;
}

ORDACondition::Pool::Item* ORDACondition::TakeItem()
{
    // If any item is free, the last one is. It is moved to the front among the busy items, and its
    // event is reset so that a Set left over from an earlier Signal cannot wake the new waiter at
    // once. When the pool has no free item, a new record is prepended.
    Pool::Item* item = m_pool.Last();
    if (item && item->value->free) {
        m_pool.UnlinkItem(item);
        m_pool.InsertItemBefore(item, m_pool.First());
        item->value->event.Reset();
    } else {
        item = m_pool.Prepend(new ORDAEventInPool);
    }
    item->value->free = false;
    return item;
}

void ORDACondition::FreeItem(Pool::Item* item)
{
    item->value->free = true;
    m_pool.UnlinkItem(item);
    m_pool.AppendItem(item);
}

void* ORDACondition::DoWaitX(ORDAEvent** out)
{
    Pool::Item* item = TakeItem();
    m_mutex->Release();
    // The event is handed out only after the mutex is released. The caller waits on it alongside
    // its own events, then passes the item back as the token to AchieveWaitX.
    if (out) *out = &item->value->event;
    return item;
}

void ORDACondition::DoAchieveWaitX(void* token)
{
    m_mutex->Lock();
    FreeItem(static_cast<Pool::Item*>(token));
}

void ORDACondition::DoWait()
{
    Pool::Item* item = TakeItem();
    m_mutex->Release();
    ORDAEvent* events[2] = {&item->value->event, m_abortEvent};
    // Index 0 is the waiter's own event and index 1 is the abort event, which is watched only when
    // one exists.
    const int result = ORDAEvent::Wait(m_abortEvent ? 2 : 1, events, m_timeout);
    m_mutex->Lock();
    // The item goes back to the pool on every outcome: a busy item left
    // behind would be signalled for ever and never reused.
    FreeItem(item);
    // When signalled, the wait returns with the mutex held; every other outcome releases the mutex
    // again before throwing.
    if (result == 0) return;
    m_mutex->Release();
    if (result == 1) throw static_cast<int>(ORDA::ModuleDied);
    if (result == ORDA::TimeOut) throw static_cast<int>(ORDA::TimeOut);
    throw static_cast<int>(-4);
}

void ORDACondition::DoSignal()
{
    // Wakes every current waiter, not just one; the scan ends at the first free item.
    for (Pool::Item* it = m_pool.First(); it && !it->value->free; it = it->Next()) it->value->event.Set();
}

void ORDACondition::DoAbort()
{
    if (m_abortEvent) m_abortEvent->Set();
}

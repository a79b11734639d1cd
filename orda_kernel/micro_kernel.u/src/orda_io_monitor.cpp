/*
 * Runs a fixed set of sample slots shared by one writer and several readers, each reader being one
 * bit of 32-bit masks. Slots form a doubly linked list: Publish moves a written slot to the head,
 * so the list runs from newest to oldest, and StartWriting takes space from the tail end. Readers
 * go through StartReadingX, then AchieveStartReadingX or AbortStartReadingX if they had to wait,
 * and finally StopReading. Everything is guarded by `lock`: each slot's state, its readingMask
 * (readers holding it now) and readMask (readers done with it), and the masks that sort readers
 * into FIFO, never-skipping and last-or-next kinds. Fatal errors report the problem and throw an
 * int code.
 */
#include "orda_io_monitor.h"

#include "orda_condition2.h"
#include "orda_input.h"
#include "orda_output.h"
#include "orda_private.h"
#include "orda_streamed_string.h"
#include "orda_types.h"

namespace {
// Appended after the number that Fatal prints.
constexpr const char* kContactSupport = "). Please contact the technical support team.";

// The reader index is taken modulo 32, so reader 3 gives 8.
inline std::uint32_t Bit(int reader) { return 1u << (static_cast<unsigned>(reader) & 31u); }
// Masks are stored as int32; reading them unsigned keeps bit 31 as a plain bit, so -1 becomes
// 0xFFFFFFFF.
inline std::uint32_t Mask(std::int32_t v) { return static_cast<std::uint32_t>(v); }
}

template <typename T>
ORDAFastIO<T>::ORDAFastIO(ORDAEvent* dying, int fifoSize, int subsampling)
    : readers(nullptr),
      spaceEvent(false, nullptr),
      progressEvent(false, nullptr),
      abortEvent(false, nullptr),
      dyingEvent(dying),
      subsamplingReload(subsampling),
      subsamplingCounter(subsampling)
{
    // The reader condition is built on this object's own lock and on the dying event.
    readers = new ORDACondition2(&lock, dying, -1);
    // Called after the condition exists; ResetFifoSize takes the lock itself.
    ResetFifoSize(fifoSize);
}

template <typename T>
ORDAFastIO<T>::~ORDAFastIO()
{
    Slot* s = head;
    while (s) {
        Slot* n = s->next;
        delete s;
        s = n;
    }
    delete readers;
}

// Fixes head or tail when s sits at an end, then clears s's links so a later PushFront starts
// clean.
template <typename T>
void ORDAFastIO<T>::Unlink(Slot* s)
{
    if (s->previous) s->previous->next = s->next;
    else head = s->next;
    if (s->next) s->next->previous = s->previous;
    else tail = s->previous;
    s->previous = s->next = nullptr;
}

// Makes s the newest slot; on an empty list it also becomes the tail.
template <typename T>
void ORDAFastIO<T>::PushFront(Slot* s)
{
    s->previous = nullptr;
    s->next = head;
    if (head) head->previous = s;
    else tail = s;
    head = s;
}

// Refuses with false while any slot is being read or written, because those slot pointers are held
// outside the lock. Otherwise it frees every slot and appends n new ones; n of 0 or less leaves
// the list empty.
template <typename T>
bool ORDAFastIO<T>::ResetFifoSize(int n)
{
    ORDAMutexGuard<ORDAMutex> guard(lock);
    for (Slot* s = head; s; s = s->next)
        if (s->state == ORDA::SlotReading || s->state == ORDA::SlotWriting) return false;
    Slot* s = head;
    while (s) {
        Slot* next = s->next;
        delete s;
        s = next;
    }
    head = tail = nullptr;
    count = 0;
    for (int i = 0; i < n; ++i) {
        Slot* slot = new Slot();
        slot->previous = tail;
        if (tail) tail->next = slot;
        else head = slot;
        tail = slot;
        ++count;
    }
    return true;
}

template <typename T>
void ORDAFastIO<T>::Fatal(const char* text)
{
    // The caller must hold the lock, which is dropped before reporting so that the throw leaves it
    // free.
    lock.Release();
    ORDAPrivate::Report(text, ORDA::Error, 0, false);
    throw static_cast<int>(ORDA::ErrorException);
}

template <typename T>
void ORDAFastIO<T>::Fatal(const char* text, std::uint32_t m)
{
    ORDAStreamedString message;
    // The mask is printed as a number: reader 2 prints 4.
    message << text << static_cast<long>(m) << kContactSupport;
    Fatal(message.Beginning());
}

// --- writer ------------------------------------------------------------------

template <typename T>
typename ORDAFastIO<T>::Slot* ORDAFastIO<T>::StartWriting(ORDAMutex* toRelease)
{
    // The caller's mutex is released only after this lock is held, so no writer can slip in
    // between.
    lock.Lock();
    if (toRelease) toRelease->Release();
    for (;;) {
        Slot* taken = nullptr;
        Slot* blocker = nullptr;
        // Scans from the oldest end. A slot is taken if it is empty, or published and read by
        // every FIFO reader, or published and unread only by readers that may skip. The scan stops
        // at the first slot taken or the first blocker. Example: with fifoReaders 0b011 and
        // never-skipping 0b001, readMask 0b001 is taken with an overflow, while readMask 0b010
        // blocks.
        for (Slot* s = tail; s && !taken && !blocker; s = s->previous) {
            if (s->state == ORDA::SlotEmpty) {
                taken = s;
            } else if (s->state == ORDA::SlotPublished) {
                const std::uint32_t read = Mask(s->readMask);
                if (read == fifoReaders) {
                    taken = s;
                } else if ((read & neverSkippingReaders) == neverSkippingReaders) {
                    // A FIFO reader will miss this sample.
                    if (overflowCallback) overflowCallback(overflowArgument);
                    taken = s;
                } else {
                    blocker = s;
                }
            }
        }
        // A never-skipping reader still needs the blocker. Event 0 means progress, so the scan
        // runs again; 1 means the module died; 2 means an abort, which returns null.
        if (blocker) {
            progressEvent.Reset();
            abortEvent.Reset();
            lock.Release();
            ORDAEvent* events[3] = {&progressEvent, dyingEvent, &abortEvent};
            const int result = ORDAEvent::Wait(3, events, writeTimeout);
            lock.Lock();
            if (result == 0) continue;
            if (result == 1) {
                lock.Release();
                throw static_cast<int>(ORDA::ModuleDied);
            }
            if (result == 2) {
                lock.Release();
                return nullptr;
            }
            if (result == ORDA::TimeOut) {
                lock.Release();
                throw static_cast<int>(ORDA::TimeOut);
            }
            // On any other wait result the blocker is overwritten if it is still published.
            if (blocker->state != ORDA::SlotPublished) continue;
            taken = blocker;
        }
        // NoSpaceToWrite always throws, so taken is never null below.
        if (!taken) {
            if (overflowCallback) overflowCallback(overflowArgument);
            NoSpaceToWrite();
        }
        // Clearing both masks makes the reused slot look unread to every reader.
        taken->state = ORDA::SlotWriting;
        taken->readingMask = 0;
        taken->readMask = 0;
        lock.Release();
        return taken;
    }
}

// Either the writer forgot a StopWriting or its readers hold every slot:
// the text says which, since the cure differs.
template <typename T>
void ORDAFastIO<T>::NoSpaceToWrite()
{
    // Runs with the lock held. A slot still in writing state points to a missing StopWriting;
    // otherwise the union of the readers holding slots is collected.
    std::uint32_t holders = 0;
    int held = 0;
    for (Slot* s = head; s; s = s->next) {
        if (s->state == ORDA::SlotWriting) {
            Fatal("Output buffer fatal error : StartWriting has no space where to write. Check that each call to "
                  "StartWriting has its corresponding call to StopWriting.");
        }
        if (s->state == ORDA::SlotReading) {
            holders |= Mask(s->readingMask);
            ++held;
        }
    }
    ORDAStreamedString message;
    message << "Output buffer fatal error : StartWriting has no space where to write: its readers hold all " << held
            << " slot(s) of the FIFO (";
    bool first = true;
    // The overflow argument is the output given to the constructor.
    auto* output = static_cast<ORDAOutputImplementation*>(overflowArgument);
    // The host changes the connected inputs under this lock too.
    for (auto* c = output ? output->connectedInputs.First() : nullptr; c; c = c->Next()) {
        auto* in = static_cast<ORDAInputImplementation*>(c->value);
        // Skips inputs whose index lies outside 0–31 or that hold no slot.
        if (in->readerIndex < 0 || in->readerIndex > 31 || !(holders & Bit(in->readerIndex))) continue;
        int count = 0;
        for (Slot* s = head; s; s = s->next)
            if (s->state == ORDA::SlotReading && (Mask(s->readingMask) & Bit(in->readerIndex))) ++count;
        message << (first ? "" : ", ") << in->fullName << " holds " << count;
        first = false;
    }
    // When no connected input matches, the raw holder mask is printed instead.
    if (first) message << "readers " << static_cast<long>(holders);
    message << "). Give the output a larger .fifosize, or let its readers hold fewer samples at once (a smaller "
               "NLastStartReading window, StopReading before waiting on another input).";
    Fatal(message.Beginning());
}

template <typename T>
void ORDAFastIO<T>::Discard(Slot* slot)
{
    ORDAMutexGuard<ORDAMutex> guard(lock);
    // Drops a written sample without publishing it or counting it.
    slot->state = ORDA::SlotEmpty;
}

template <typename T>
bool ORDAFastIO<T>::Publish(Slot* slot)
{
    ORDAMutexGuard<ORDAMutex> guard(lock);
    // A rate below 1 publishes every sample rather than counting down for ever.
    if (--subsamplingCounter > 0) {
        slot->state = ORDA::SlotEmpty;
        return false;
    }
    // Moves the slot to the head so the list stays newest first. Publication numbers start at 1
    // and are never reused.
    if (count > 1 && head != slot) {
        Unlink(slot);
        PushFront(slot);
    }
    slot->state = ORDA::SlotPublished;
    slot->readingMask = 0;
    slot->readMask = 0;
    // Sequences let non-FIFO readers tell new samples from ones already seen.
    slot->sequence = ++publications;
    readers->Signal();
    // With a reload of 3, two samples are dropped (the counter goes 2, then 1) and the third is
    // published before the counter returns to 3.
    subsamplingCounter = subsamplingReload;
    publishedSamples.fetch_add(1, std::memory_order_relaxed);
    publishedItems.fetch_add(Items(slot->element), std::memory_order_relaxed);
    return true;
}

// --- readers -----------------------------------------------------------------

template <typename T>
void ORDAFastIO<T>::MarkConsumed(std::uint32_t m, Slot* slot)
{
    // Once all never-skipping readers have read the slot, a writer blocked on it is woken to scan
    // again.
    slot->readMask = static_cast<std::int32_t>(Mask(slot->readMask) | m);
    if (neverSkippingReaders && (Mask(slot->readMask) & neverSkippingReaders) == neverSkippingReaders)
        progressEvent.Set();
}

template <typename T>
void ORDAFastIO<T>::Take(int reader, Slot* slot)
{
    // FIFO readers mark the slot read as soon as they take it, so Select moves past it next time.
    // Other readers raise seenUpTo so the same sample is not handed out twice.
    const std::uint32_t m = Bit(reader);
    slot->readingMask = static_cast<std::int32_t>(Mask(slot->readingMask) | m);
    if (fifoReaders & m) slot->readMask = static_cast<std::int32_t>(Mask(slot->readMask) | m);
    slot->state = ORDA::SlotReading;
    if (!(fifoReaders & m) && slot->sequence > seenUpTo[reader]) seenUpTo[reader] = slot->sequence;
    takenByReader[reader].fetch_add(1, std::memory_order_relaxed);
    takenItemsByReader[reader].fetch_add(Items(slot->element), std::memory_order_relaxed);
}

template <typename T>
void ORDAFastIO<T>::JoinLiveStream(int reader)
{
    // Run when a reader connects. It clears its hold on every slot, and seenUpTo jumps to the
    // latest publication so that only later samples count as new.
    const std::uint32_t m = Bit(reader);
    const bool fifoType = (fifoReaders & m) != 0;
    for (Slot* s = head; s; s = s->next) {
        s->readingMask = static_cast<std::int32_t>(Mask(s->readingMask) & ~m);
        // Marked read, a sample published before the reader came never holds
        // the writer back for it.
        if (fifoType && HoldsData(s)) s->readMask = static_cast<std::int32_t>(Mask(s->readMask) | m);
        else s->readMask = static_cast<std::int32_t>(Mask(s->readMask) & ~m);
    }
    seenUpTo[reader] = publications;
}

template <typename T>
typename ORDAFastIO<T>::Slot* ORDAFastIO<T>::Select(int reader, bool woken, bool sequential)
{
    // newest is the first slot from the head that HoldsData accepts.
    const std::uint32_t m = Bit(reader);
    Slot* newest = nullptr;
    for (Slot* s = head; s; s = s->next)
        if (HoldsData(s)) {
            newest = s;
            break;
        }
    if (fifoReaders & m) {
        if (!newest) return nullptr;
        // seen is the newest sample this FIFO reader has already read; if that is newest itself,
        // nothing is new.
        Slot* seen = nullptr;
        for (Slot* s = newest; s; s = s->next)
            if (HoldsData(s) && (Mask(s->readMask) & m)) {
                seen = s;
                break;
            }
        const bool lastOrNext = (lastOrNextReaders & m) != 0;
        if (seen == newest) return nullptr;
        // A last-or-next reader jumps to the newest sample, marking the unread ones it skips as
        // consumed so they stop holding back the writer.
        if (lastOrNext) {
            for (Slot* s = newest->next; s && s != seen; s = s->next)
                if (HoldsData(s) && !(Mask(s->readMask) & m)) MarkConsumed(m, s);
            return newest;
        }
        // Otherwise the reader gets the sample just after seen, walking toward the head. Example:
        // head A(5), B(4), C(3), with C read, returns B. A reader that has read nothing gets the
        // oldest sample.
        if (seen) {
            for (Slot* s = seen->previous; s; s = s->previous)
                if (HoldsData(s)) return s;
            return nullptr;
        }
        Slot* oldest = nullptr;
        for (Slot* s = newest; s; s = s->next)
            if (HoldsData(s)) oldest = s;
        return oldest;
    }
    // A sampling reader always gets the newest sample, even one it has already seen.
    if (readerBytes[reader] == ORDA::SamplingReader) return newest;
    // A Wait4NextReader takes only a sample published after its wait began;
    // a sequential one is called by the publication it is owed.
    if ((woken || sequential) && newest && newest->sequence > seenUpTo[reader]) return newest;
    return nullptr;
}

template <typename T>
void ORDAFastIO<T>::WaitAgain(int reader, ORDAEvent** readerEvent, ORDAEvent** dying)
{
    readers->WaitX(reader, readerEvent, dying);
}

template <typename T>
bool ORDAFastIO<T>::StartReadingX(int reader, ORDAEvent** readerEvent, ORDAEvent** dying, Slot** slot)
{
    // Success returns true with the lock released.
    lock.Lock();
    // Without events to hand back the caller only tries (a sequential
    // reader): it is not registered as waiting.
    const bool sequential = !readerEvent || !dying;
    if (Slot* s = Select(reader, false, sequential)) {
        Take(reader, s);
        *slot = s;
        lock.Release();
        return true;
    }
    if (sequential) {
        lock.Release();
        return false;
    }
    // A waiting non-FIFO reader is owed only samples published from now on.
    if (!(fifoReaders & Bit(reader))) seenUpTo[reader] = publications;
    // Registers the wait and returns false; the caller then waits on the events it was given and
    // calls AchieveStartReadingX or AbortStartReadingX.
    WaitAgain(reader, readerEvent, dying);
    return false;
}

template <typename T>
typename ORDAFastIO<T>::Slot* ORDAFastIO<T>::AchieveStartReadingX(int reader, int waitResult, ORDAEvent** readerEvent,
                                                                  ORDAEvent** dying)
{
    // Expects the lock held on entry; every path out releases it, through success, WaitAgain or
    // Fatal.
    readers->AchieveWaitX(reader, waitResult);
    const std::uint32_t m = Bit(reader);
    if (Slot* s = Select(reader, true)) {
        Take(reader, s);
        lock.Release();
        return s;
    }
    if (readerEvent && dying) {
        // The writer took the sample back before this reader came: an
        // overflow it has counted. Wait for the next one.
        WaitAgain(reader, readerEvent, dying);
        return nullptr;
    }
    // Fatal throws, so control never falls off the end; the message depends on the kind of reader.
    if (fifoReaders & m) Fatal("ORDAFastIO fatal error : Trouble with a FIFO reader. Couldn't find its data (X", m);
    if (readerBytes[reader] == ORDA::SamplingReader)
        Fatal("ORDAFastIO fatal error : Trouble with a sampling reader. Couldn't find its data (X", m);
    Fatal("ORDAFastIO fatal error : ORDAFastIO monitor has no space where to read (X", m);
}

template <typename T>
void ORDAFastIO<T>::AbortStartReadingX(int reader)
{
    // Cancels the registered wait and frees the lock.
    readers->AbortWaitX(reader);
    lock.Release();
}

template <typename T>
void ORDAFastIO<T>::StopReading(int reader, Slot* slot)
{
    const std::uint32_t m = Bit(reader);
    ORDAMutexGuard<ORDAMutex> guard(lock);
    // The guard is unlocked before the report because the throw leaves the scope.
    if (!slot || !(Mask(slot->readingMask) & m)) {
        guard.unlock_mtx();
        ORDAStreamedString message;
        message << "ORDAFastIO fatal error : Stop reading without starting (X" << static_cast<long>(m) << ")";
        ORDAPrivate::Report(message.Beginning(), ORDA::Error, 0, false);
        throw static_cast<int>(ORDA::ErrorException);
    }
    slot->readingMask = static_cast<std::int32_t>(Mask(slot->readingMask) & ~m);
    const std::uint32_t read = Mask(slot->readMask);
    // When a FIFO reader's release completes reading by every FIFO reader, the space event is set.
    if ((fifoReaders & m) && read == fifoReaders) spaceEvent.Set();
    // The last holder puts the slot back to published, where StartWriting may reuse it.
    if (slot->readingMask == 0) {
        slot->state = ORDA::SlotPublished;
        // Wake a writer held back by never-skipping readers as soon as they
        // all let go of this sample.
        if (neverSkippingReaders && (read & neverSkippingReaders) == neverSkippingReaders) progressEvent.Set();
    }
}

// Finds the newest slot this reader holds, then releases the lock before delegating, because the
// two-argument StopReading locks again. Finding none leads to its fatal error.
template <typename T>
void ORDAFastIO<T>::StopReading(int reader)
{
    const std::uint32_t m = Bit(reader);
    Slot* held = nullptr;
    {
        ORDAMutexGuard<ORDAMutex> guard(lock);
        for (Slot* s = head; s && !held; s = s->next)
            if (s->state == ORDA::SlotReading && (Mask(s->readingMask) & m)) held = s;
    }
    StopReading(reader, held);
}

template <typename T>
bool ORDAFastIO<T>::DataAvailableInFIFO(int reader)
{
    const std::uint32_t m = Bit(reader);
    ORDAMutexGuard<ORDAMutex> guard(lock);
    Slot* newest = nullptr;
    // A non-FIFO reader has data whenever any slot holds data. A FIFO reader has data only if the
    // first slot it has read is not the newest, or if it has read none of them.
    for (Slot* s = head; s; s = s->next) {
        if (!HoldsData(s)) continue;
        if (!newest) newest = s;
        if (!(fifoReaders & m)) return true;
        if (Mask(s->readMask) & m) return s != newest;
    }
    return newest != nullptr;
}

template <typename T>
int ORDAFastIO<T>::NbDataAvailableInFIFO(int reader)
{
    const std::uint32_t m = Bit(reader);
    ORDAMutexGuard<ORDAMutex> guard(lock);
    int n = 0;
    for (Slot* s = head; s; s = s->next)
        if (HoldsData(s) && (!(fifoReaders & m) || !(Mask(s->readMask) & m))) ++n;
    return n;
}

template <typename T>
void ORDAFastIO<T>::SetReaderType(int reader, int type)
{
    const std::uint32_t m = Bit(reader);
    lock.Lock();
    if (!(registeredReaders & m))
        Fatal("ORDAFastIO fatal error : trying to set the reader type for a reader that has never been registered "
              "before.");
    if (!(fifoReaders & m)) Fatal("ORDAFastIO fatal error : SetReaderType works only with FIFO readers.");
    // Both bits are cleared first, so any other type value leaves a plain FIFO reader.
    neverSkippingReaders &= ~m;
    lastOrNextReaders &= ~m;
    if (type == ORDA::NeverSkippingReader) neverSkippingReaders |= m;
    else if (type == ORDA::LastOrNextReader) lastOrNextReaders |= m;
    // Called with the lock held.
    NeverSkippingChanged();
    lock.Release();
}

template <typename T>
void ORDAFastIO<T>::SetSubsamplingRate(int reader, int rate)
{
    const std::uint32_t m = Bit(reader);
    lock.Lock();
    if (!(registeredReaders & m))
        Fatal("ORDAFastIO fatal error : trying to set the subsampling rate for a reader that has never been "
              "registered before.");
    if (!(fifoReaders & m)) Fatal("ORDAFastIO fatal error : SetSubsamplingRate works only with FIFO readers.");
    if (rate < 1 || rate > 256)
        Fatal("ORDAFastIO fatal error: Output subsampling rate must be an integer in the range between 1 and 256 "
              "included.");
    // Stored minus one so that rates 1–256 fit a byte as 0–255.
    readerBytes[reader] = static_cast<std::uint8_t>(rate - 1);
    lock.Release();
}

// --- queries -----------------------------------------------------------------

template <typename T>
bool ORDAFastIO<T>::IsEmpty()
{
    // Empty means no slot is held and every published slot has been read by all FIFO readers. With
    // no FIFO readers, a published slot with readMask 0 already counts as consumed.
    ORDAMutexGuard<ORDAMutex> guard(lock);
    for (Slot* s = head; s; s = s->next) {
        if (s->state == ORDA::SlotReading) return false;
        if (s->state == ORDA::SlotPublished && Mask(s->readMask) != fifoReaders) return false;
    }
    return true;
}

template <typename T>
bool ORDAFastIO<T>::IsFull()
{
    ORDAMutexGuard<ORDAMutex> guard(lock);
    // Scans from the oldest end: the first empty slot means not full, and the first published slot
    // decides. Slots that are only being read or written count as full.
    for (Slot* s = tail; s; s = s->previous) {
        if (s->state == ORDA::SlotEmpty) return false;
        if (s->state == ORDA::SlotPublished) return Mask(s->readMask) != fifoReaders;
    }
    return true;
}

template <typename T>
int ORDAFastIO<T>::NbFreeSlots()
{
    ORDAMutexGuard<ORDAMutex> guard(lock);
    int n = 0;
    // Uses the same test StartWriting uses to take a slot without overflow.
    for (Slot* s = head; s; s = s->next)
        if (s->state == ORDA::SlotEmpty || (s->state == ORDA::SlotPublished && Mask(s->readMask) == fifoReaders)) ++n;
    return n;
}

template <typename T>
void ORDAFastIO<T>::EmptySlots()
{
    // Resets every slot, even those held by readers or the writer.
    ORDAMutexGuard<ORDAMutex> guard(lock);
    for (Slot* s = head; s; s = s->next) {
        s->state = ORDA::SlotEmpty;
        s->readingMask = 0;
        s->readMask = 0;
    }
    spaceEvent.Reset();
}

template class ORDAFastIO<ORDAIOEltImplementation>;

ORDAIOMonitorImplementation::ORDAIOMonitorImplementation(ORDAOutput* output, ORDAEvent* dying, int fifoSize,
                                                         int subsampling)
    : ORDAFastIO<ORDAIOEltImplementation>(dying, fifoSize, subsampling)
{
    // Passed to overflowCallback, and cast back to the output's implementation in NoSpaceToWrite.
    overflowArgument = output;
}

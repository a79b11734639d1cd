// Reading several inputs at once, a sliding window over one input, and
// sets of samples whose timestamps agree.
#include <algorithm>

#include "orda_component.h"
#include "orda_io_monitor.h"
#include "orda_module.h"
#include "orda_multi_reading.h"
#include "orda_private.h"
#include "orda_streamed_string.h"

namespace {
using In = ORDAInputImplementation;

In* Impl(ORDAInput* input) { return static_cast<In*>(input); }

constexpr int MaxInputs = 32;
constexpr int MaxEvents = 32;

// One input of a multi-input read.
struct Entry {
    In* in = nullptr;
    ORDAIOMonitorImplementation* fifo = nullptr;
    int reader = -1;
    bool inside = false;      // this call set insideStartReading
    bool registered = false;  // a FIFO wait is registered, the FIFO lock released
    ORDAEvent* readerEvent = nullptr;
};

// Every way out of a multi-input read leaves no input marked as waiting and
// no read open.
struct MultiRead {
    MultiRead(int n, ORDAInput** inputs) : n(n)
    {
        for (int j = 0; j < n; ++j) entries[j].in = Impl(inputs[j]);
    }
    ~MultiRead() { CancelAll(); }

    void Cancel(int j)
    {
        Entry& e = entries[j];
        if (e.registered) e.fifo->AbortStartReadingX(e.reader);
        e.registered = false;
        if (e.inside) e.in->ExitStartReading();
        e.inside = false;
    }
    void CancelAll()
    {
        for (int j = 0; j < n; ++j) Cancel(j);
    }
    void CancelOthers(int keep)
    {
        for (int j = 0; j < n; ++j)
            if (j != keep) Cancel(j);
    }

    int n;
    Entry entries[MaxInputs];
};

enum class Kind { Dying, Connection, Reader, Interrupt, Caller };

// Gives back what the input holds from an earlier read; the FIFO lock is
// not held by the caller.
void GiveBackHeld(In* in)
{
    ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
    in->GiveBackHeldLocked();
}

// A multi-input read of a threaded component. Each round registers the
// inputs' FIFO waits into one wait array, waits, and either takes the sample
// that came (input subsampling may send it back and start another round),
// restarts, or ends the read.
class ThreadedMultiRead {
public:
    ThreadedMultiRead(ORDAModule* module, int n, ORDAInput** inputs, int* which, int nEvents, ORDAEvent** events,
                      bool messages, bool& refused)
        : m_module(module),
          m_read(n, inputs),
          m_n(n),
          m_which(which),
          m_nEvents(nEvents),
          m_events(events),
          m_messages(messages),
          m_refused(refused)
    {
    }

    ORDAIOElt* Run()
    {
        for (;;) {
            if (m_module->IsDying()) throw static_cast<int>(ORDA::ModuleDied);
            m_count = 0;
            Add(&m_module->DyingEvent(), Kind::Dying, -1);
            Round round = Register();
            if (round.outcome == Outcome::Wait) round = WaitForAny();
            if (round.outcome == Outcome::End) return nullptr;
            if (round.outcome == Outcome::Take)
                if (ORDAIOElt* element = Deliver(round.input, round.slot)) return element;
        }
    }

private:
    enum class Outcome { Wait, Take, Again, End };
    struct Round {
        Outcome outcome;
        int input = -1;
        ORDAFifoSlot* slot = nullptr;
    };
    static constexpr int Capacity = 1 + 2 * MaxInputs + MaxEvents;

    void Add(ORDAEvent* event, Kind kind, int owner)
    {
        m_all[m_count] = event;
        m_kinds[m_count] = kind;
        m_owners[m_count] = owner;
        ++m_count;
    }

    // Visits the inputs in order: an unconnected one (or one being detached
    // that holds nothing) waits for its connection; one being detached that
    // holds slots ends the read; any other registers a FIFO wait, or has a
    // sample at once.
    Round Register()
    {
        for (int j = 0; j < m_n; ++j) {
            Entry& e = m_read.entries[j];
            In* in = e.in;
            bool connected;
            bool detach;
            bool holds;
            {
                ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
                connected = in->fifo != nullptr;
                detach = in->detachRequested != 0;
                holds = in->heldCount != 0;
                if (connected && !detach) {
                    in->insideStartReading = 1;
                    e.inside = true;
                    e.fifo = in->fifo;
                    e.reader = in->readerIndex;
                }
            }
            if (connected && detach && holds) return EndOnDetach(j);
            if (!connected || detach) {
                Add(&in->connectionEvent, Kind::Connection, j);
                continue;
            }
            if (in->definition.readerType == ORDA::SamplingReader) RefuseSamplingReader(in);
            ORDAEvent* dying = nullptr;
            ORDAFifoSlot* slot = nullptr;
            if (e.fifo->StartReadingX(e.reader, &e.readerEvent, &dying, &slot)) {
                m_read.CancelOthers(j);
                return {Outcome::Take, j, slot};
            }
            e.registered = true;
            Add(e.readerEvent, Kind::Reader, j);
            Add(&in->interruptEvent, Kind::Interrupt, j);
        }
        return {Outcome::Wait};
    }

    // Input j is being detached while it holds slots from an earlier read.
    Round EndOnDetach(int j)
    {
        m_module->StopReading(*m_read.entries[j].in);
        m_read.CancelAll();
        *m_which = j;
        return {Outcome::End};
    }

    [[noreturn]] void RefuseSamplingReader(In* in)
    {
        m_read.CancelAll();
        m_refused = true;
        ORDAStreamedString message;
        message << "StartReading on multiple inputs is not possible with SamplingReader inputs. " << in->fullName
                << " is a SamplingReader input.";
        m_module->Error(message.Beginning(), 0);
        throw static_cast<int>(ORDA::ErrorException);
    }

    // The caller's events join the array; what ends the wait decides the round.
    Round WaitForAny()
    {
        for (int k = 0; k < m_nEvents; ++k)
            if (m_events[k] != &m_module->DyingEvent()) Add(m_events[k], Kind::Caller, k);
        for (;;) {
            const int result = m_messages ? ORDAEvent::MsgWait(m_count, m_all, ORDA::Infinite)
                                          : ORDAEvent::Wait(m_count, m_all, ORDA::Infinite);
            if (m_messages && result == ORDA::GotAMessage) return EndWith(-2);
            if (result < 0 || result >= m_count) {
                m_read.CancelAll();
                throw static_cast<int>(ORDA::FatalKernelError);
            }
            const int j = m_owners[result];
            switch (m_kinds[result]) {
            case Kind::Dying: m_read.CancelAll(); throw static_cast<int>(ORDA::ModuleDied);
            case Kind::Caller: return EndWith(m_n + j);
            case Kind::Connection:
                m_read.entries[j].in->connectionEvent.Reset();
                m_read.CancelAll();
                return {Outcome::Again};
            case Kind::Interrupt: return Interrupted(j);
            case Kind::Reader: {
                const Round round = Woken(j);
                // Its wait is registered again on the same event.
                if (round.outcome == Outcome::Wait) continue;
                return round;
            }
            }
            return {Outcome::Again};
        }
    }

    Round EndWith(int which)
    {
        m_read.CancelAll();
        *m_which = which;
        return {Outcome::End};
    }

    // The host interrupts input j to detach it: the read ends if the input
    // holds slots, otherwise it acknowledges and starts again.
    Round Interrupted(int j)
    {
        In* in = m_read.entries[j].in;
        in->interruptEvent.Reset();
        m_read.CancelAll();
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        if (!in->detachRequested) return {Outcome::Again};
        if (in->heldCount == 0) {
            in->AcknowledgeDetachLocked();
            return {Outcome::Again};
        }
        guard.unlock_mtx();
        m_module->StopReading(*in);
        *m_which = j;
        return {Outcome::End};
    }

    // Input j's reader event came: its sample, unless the writer took it back
    // before this reader came (then the input waits again).
    Round Woken(int j)
    {
        Entry& e = m_read.entries[j];
        ORDAEvent* dying = nullptr;
        ORDAFifoSlot* slot = e.fifo->AchieveStartReadingX(e.reader, 0, &e.readerEvent, &dying);
        if (!slot) return {Outcome::Wait};
        e.registered = false;
        m_read.CancelOthers(j);
        return {Outcome::Take, j, slot};
    }

    // Input subsampling: the element to return, or null when the sample was
    // one to give back unseen.
    ORDAIOElt* Deliver(int j, ORDAFifoSlot* slot)
    {
        Entry& e = m_read.entries[j];
        In* in = e.in;
        const int rate = std::max(1, in->definition.subsampling);
        // At or above the rate, not only at it: a lowered rate must not stop
        // the input for good.
        if (++in->subsamplingCount < rate) {
            e.fifo->StopReading(e.reader, slot);
            m_read.Cancel(j);
            return nullptr;
        }
        in->subsamplingCount = 0;
        *m_which = j;
        GiveBackHeld(in);
        {
            ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
            in->heldSlots[0] = slot;
            in->heldCount = 1;
        }
        m_read.Cancel(j);
        return &slot->element;
    }

    ORDAModule* m_module;
    MultiRead m_read;
    int m_n;
    int* m_which;
    int m_nEvents;
    ORDAEvent** m_events;
    bool m_messages;
    bool& m_refused;
    ORDAEvent* m_all[Capacity];
    Kind m_kinds[Capacity];
    int m_owners[Capacity];
    int m_count = 0;
};

ORDAIOElt* SequentialMultiRead(ORDAModule* module, int n, ORDAInput** inputs, int* which)
{
    if (n < 1) {
        *which = -1;
        return nullptr;
    }
    for (int j = 0; j < n; ++j) {
        In* in = Impl(inputs[j]);
        bool detachWhileHolding;
        {
            ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
            detachWhileHolding = in->detachRequested && in->heldCount != 0;
        }
        if (detachWhileHolding) {
            module->StopReading(*in);
            *which = j;
            return nullptr;
        }
    }
    *which = -1;
    for (int j = 0; j < n && *which < 0; ++j)
        if (inputs[j] == module->m_currentInput) *which = j;
    if (*which < 0) return nullptr;
    In* in = Impl(inputs[*which]);
    if (!in->IsConnected()) return nullptr;
    module->StopReading(*in);
    in->EnterStartReading();
    ORDAFifoSlot* slot = nullptr;
    bool found = false;
    {
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        if (in->fifo) found = in->fifo->StartReadingX(in->readerIndex, nullptr, nullptr, &slot);
        if (found) {
            in->heldSlots[0] = slot;
            in->heldCount = 1;
        }
    }
    in->ExitStartReading();
    return found ? &slot->element : nullptr;
}

ORDAIOElt* ReadMany(ORDAModule* module, int n, ORDAInput** inputs, int* which, int nEvents, ORDAEvent** events,
                    bool messages)
{
    if (module->IsDying()) throw static_cast<int>(ORDA::ModuleDied);
    if (messages) {
        if (nEvents > MaxEvents || n > MaxInputs)
            ORDAPrivate::KernelError("MsgStartReading can't wait on more than 32 events simultaneously.", 0);
    } else {
        if (nEvents > MaxEvents)
            ORDAPrivate::KernelError("StartReading can't wait on more than 32 events simultaneously.", 0);
        if (n > MaxInputs)
            ORDAPrivate::KernelError("StartReading can't wait for more than 32 inputs simultaneously.", 0);
    }
    if (n < 0) n = 0;
    if (nEvents < 0) nEvents = 0;
    bool refused = false;
    try {
        return ThreadedMultiRead(module, n, inputs, which, nEvents, events, messages, refused).Run();
    } catch (int e) {
        if (e != ORDA::ErrorException || refused) throw;
        module->Error("Failed to start reading on multiple inputs", 0);
    }
    return nullptr;
}
}

ORDAIOElt* ORDAModule::StartReading(int n, ORDAInput** inputs, int* which, int nEvents, ORDAEvent** events)
{
    if (!m_threaded) {
        if (IsDying()) throw static_cast<int>(ORDA::ModuleDied);
        return SequentialMultiRead(this, n, inputs, which);
    }
    return ReadMany(this, n, inputs, which, nEvents, events, false);
}

ORDAIOElt* ORDAModule::MsgStartReading(int n, ORDAInput** inputs, int* which, int nEvents, ORDAEvent** events)
{
    if (!m_threaded) return nullptr;
    return ReadMany(this, n, inputs, which, nEvents, events, true);
}

// ---------------------------------------------------------------------------
namespace {
// The window's slots and the one the writer fills must fit in the FIFO, or
// writer and reader wait for each other for ever.
void RefuseWindowLargerThanFifo(ORDAModule* module, In* in, int n)
{
    int slots = 0;
    {
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        if (!in->fifo) return;
        ORDAMutexGuard<ORDAMutex> fifo(in->fifo->lock);
        slots = in->fifo->count;
    }
    if (n < slots) return;
    ORDAStreamedString message;
    message << "NLastStartReading cannot hold a window of " << static_cast<long>(n) << " samples on " << in->fullName
            << ": the FIFO of its output has " << static_cast<long>(slots)
            << " slot(s) and its writer needs one of them. Give the output a .fifosize of at least "
            << static_cast<long>(n + 1) << ", or ask for fewer samples.";
    module->Error(message.Beginning(), 0);
}
}

bool ORDAModule::NLastStartReading(ORDAInput& input, int n, ORDAIOElt** elements)
{
    In* in = Impl(&input);
    if (IsDying()) throw static_cast<int>(ORDA::ModuleDied);
    if (n < 1) return false;
    if (in->definition.readerType == ORDA::SamplingReader) {
        // It is served the newest slot again and again: the window would
        // hold one slot twice and give it back while still reading it.
        ORDAStreamedString message;
        message << "NLastStartReading is not possible with SamplingReader inputs. " << in->fullName
                << " is a SamplingReader input.";
        Error(message.Beginning(), 0);
    }
    {
        // Acknowledging returns once the detach is over.
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        if (in->detachRequested && in->heldCount != 0) ORDAPrivate::ReleaseHeldAndAcknowledgeLocked(in);
    }
    RefuseWindowLargerThanFifo(this, in, n);
    in->EnterStartReading();
    struct End {
        In* in;
        ~End() { in->ExitStartReading(); }
    } end{in};
    bool refused = false;
    try {
        for (;;) {
            ORDAFifoSlot* slot = nullptr;
            if (!m_threaded) {
                ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
                if (in->detachRequested) {
                    ORDAPrivate::ReleaseHeldAndAcknowledgeLocked(in);
                    return false;
                }
                if (!in->fifo) return false;
                if (in->definition.subsampling > 1) {
                    guard.unlock_mtx();
                    refused = true;
                    Error("NLastStartReading is not supported for sequential components with an input subsampling.", 0);
                }
                if (!in->fifo->StartReadingX(in->readerIndex, nullptr, nullptr, &slot)) return false;
            } else {
                slot = ORDAPrivate::TakeNextSlot(this, in, false);
            }
            ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
            in->ReserveHeld(n);
            // Held between the passes of a sequential component.
            in->window = n;
            int k = in->heldCount;
            if (k > n) {
                const int extra = k - n;
                for (int i = 0; i < extra; ++i) in->fifo->StopReading(in->readerIndex, in->heldSlots[i]);
                std::copy(in->heldSlots + extra, in->heldSlots + k, in->heldSlots);
                k = n;
                in->heldCount = k;
            }
            if (k == n) {
                in->fifo->StopReading(in->readerIndex, in->heldSlots[0]);
                std::copy(in->heldSlots + 1, in->heldSlots + n, in->heldSlots);
                in->heldSlots[n - 1] = slot;
            } else {
                in->heldSlots[k] = slot;
                in->heldCount = k + 1;
                if (k + 1 < n) {
                    if (!m_threaded) return false;
                    continue;
                }
            }
            for (int i = 0; i < n; ++i) elements[i] = &in->heldSlots[i]->element;
            return true;
        }
    } catch (int e) {
        if (e != ORDA::ErrorException || refused) throw;
        ORDAStreamedString message;
        message << "Failed to start reading " << static_cast<long>(n) << " last samples on " << in->fullName;
        Error(message.Beginning(), 0);
    }
    return false;
}

// ---------------------------------------------------------------------------
namespace {
// The writer of an input whose sample a synchronised read keeps asks for it
// back; true when it was given back and the detach acknowledged.
bool GiveBackKeptSample(ORDAModule* module, ORDAInput* input)
{
    In* in = Impl(input);
    {
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        in->interruptEvent.Reset();
        if (!in->detachRequested) return false;
    }
    module->StopReading(*input);
    return true;
}
}

ORDATimestamp ORDAModule::SynchroStartReading2(int n, ORDAInput** inputs, ORDAIOElt** elements,
                                               ORDADelay synchroTolerance, ORDAEvent* abortEvent)
{
    if (n < 1) Error("The number of inputs cannot be negative.", 0);
    if (n > 256) Error("Can't SynchroStartRead on more than 256 inputs simultaneously. Sorry.", 0);
    if (synchroTolerance < 0) Error("synchroTolerance cannot be negative", 0);
    const ORDADelay tolerance = synchroTolerance;
    bool pending[256];
    for (int i = 0; i < n; ++i) {
        pending[i] = true;
        elements[i] = nullptr;
    }
    bool windowOpen = false;
    ORDATimestamp low = 0;   // R: the smallest timestamp of the set
    ORDATimestamp high = 0;  // L: the largest
    auto nothingPending = [&] {
        for (int i = 0; i < n; ++i)
            if (pending[i]) return false;
        return true;
    };
    for (;;) {
        ORDAInput* list[256];
        int index[256];
        int m = 0;
        for (int i = 0; i < n; ++i)
            if (pending[i]) {
                list[m] = inputs[i];
                index[m++] = i;
            }
        // While it waits for the others, an input whose sample is kept
        // watches for its writer taking the sample back (a detach or a stop).
        int which = -1;
        ORDAEvent* events[MaxEvents];
        int kept[MaxEvents];
        int nEvents = 0;
        if (abortEvent) events[nEvents++] = abortEvent;
        const int firstKept = nEvents;
        for (int i = 0; i < n && nEvents < MaxEvents; ++i)
            if (!pending[i] && elements[i]) {
                kept[nEvents] = i;
                events[nEvents++] = &Impl(inputs[i])->interruptEvent;
            }
        ORDAIOElt* element = StartReading(m, list, &which, nEvents, events);
        if (!element && !m_threaded) {
            // A sequential read never waits: asking again would spin for ever.
            for (int i = 0; i < n; ++i) elements[i] = nullptr;
            return -1;
        }
        if (!element) {
            if (abortEvent && which == m) return -1;
            if (which >= m + firstKept && which < m + nEvents) {
                const int k = kept[which - m];
                if (GiveBackKeptSample(this, inputs[k])) {
                    elements[k] = nullptr;
                    pending[k] = true;
                    windowOpen = false;
                    for (int i = 0; i < n; ++i) {
                        if (!elements[i] || pending[i]) continue;
                        const ORDATimestamp ti = elements[i]->Timestamp();
                        low = windowOpen ? std::min(low, ti) : ti;
                        high = windowOpen ? std::max(high, ti) : ti;
                        windowOpen = true;
                    }
                }
            }
            continue;
        }
        const int j = index[which];
        const ORDATimestamp t = element->Timestamp();
        const bool forward = ORDAPrivate::kernel->TimeSpeed() >= 0;
        elements[j] = element;
        if (!windowOpen) {
            windowOpen = true;
            low = high = t;
            pending[j] = false;
            if (n == 1) return t;
            continue;
        }
        bool accepted = false;
        bool dropped = false;
        if (tolerance == 0) {
            if (t == low) accepted = true;
            else if (forward ? t < low : t > low) dropped = true;
        } else {
            const ORDATimestamp lo = std::min(t, low);
            const ORDATimestamp hi = std::max(t, high);
            if (hi - lo <= tolerance) {
                accepted = true;
                low = lo;
                high = hi;
            } else if (forward ? t < low : t > high) {
                dropped = true;
            }
        }
        if (dropped) {
            elements[j] = nullptr;
            continue;
        }
        if (!accepted) {
            // A new window from t: earlier samples within reach of it stay.
            low = high = t;
            for (int k = 0; k < n; ++k) {
                if (k == j) continue;
                bool keep = false;
                if (tolerance > 0 && elements[k]) {
                    const ORDATimestamp tk = elements[k]->Timestamp();
                    keep = forward ? t - tk <= tolerance : tk - t <= tolerance;
                    if (keep) {
                        if (forward) low = std::min(low, tk);
                        else high = std::max(high, tk);
                    }
                }
                if (!keep) elements[k] = nullptr;
                pending[k] = !keep;
            }
        }
        pending[j] = false;
        if (nothingPending()) return low;
    }
}

ORDATimestamp ORDAModule::SynchroStartReading(int n, ORDAInput** inputs, ORDAIOElt** elements,
                                              ORDADelay synchroTolerance, ORDAEvent* abortEvent)
{
    const ORDATimestamp t = SynchroStartReading2(n, inputs, elements, synchroTolerance, abortEvent);
    if (t == -1)
        for (int i = 0; i < n; ++i) elements[i] = nullptr;
    return t;
}

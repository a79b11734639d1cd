// The reader's side of an input, as a module sees it.
#include "orda_component.h"
#include "orda_io_monitor.h"
#include "orda_module.h"
#include "orda_multi_reading.h"
#include "orda_private.h"
#include "orda_streamed_string.h"

namespace ORDAPrivate {
// Defined with the writing side: it returns the owner's input whose full name equals the
// property's name up to its last dot, or null when the property has no owner, no dot or no such
// input.
ORDAInput* InputOfProperty(ORDAProperty* property);
}

namespace {
ORDAInputImplementation* Impl(ORDAInput& input) { return static_cast<ORDAInputImplementation*>(&input); }

// Reader types from FifoReader to LastOrNextReader inclusive count as FIFO readers.
// SetInputReaderTypeProperty allows a switch only within this range, or a value that stays the
// same outside it.
bool IsFifoType(int readerType) { return readerType >= ORDA::FifoReader && readerType <= ORDA::LastOrNextReader; }

// Ends the read operation on every way out, exceptions included.
struct ReadScope {
    ORDAInputImplementation* input;
    bool ended = false;
    // End may run twice: once explicitly before the element is handed out, and again from the
    // destructor. The flag makes sure ExitStartReading runs only once.
    void End()
    {
        if (!ended) input->ExitStartReading();
        ended = true;
    }
    ~ReadScope() { End(); }
};

enum class Connection { Connected, NotConnected, DetachPending };

// What the reader may touch now; with a pending detach the host is
// acknowledged and the call returns once it has finished.
Connection Look(ORDAInputImplementation* in, ORDAIOMonitorImplementation*& fifo, int& reader)
{
    // The detach flag, the FIFO and the reader index are read together under the input's lock, so
    // a detach cannot clear the connection between these reads.
    ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
    if (in->detachRequested) {
        // The held slots are given back and the detach is acknowledged while the lock is still
        // held. ReadInput then returns with no element, and TakeNextSlot looks again.
        ORDAPrivate::ReleaseHeldAndAcknowledgeLocked(in);
        return Connection::DetachPending;
    }
    fifo = in->fifo;
    reader = in->readerIndex;
    return fifo ? Connection::Connected : Connection::NotConnected;
}

// StartReading and MsgStartReading (messages: a host message ends the wait).
void ReadInput(ORDAModule* module, ORDAInput& input, bool messages, ORDAIOElt*& result)
{
    ORDAInputImplementation* in = Impl(input);
    // A dying module is refused before anything it holds is given back.
    if (module->IsDying()) throw static_cast<int>(ORDA::ModuleDied);
    // What the previous read took goes back first; the count is the host's
    // to clear too (a detach), so it is looked at under the input's lock.
    module->StopReading(input);
    // From here on, the scope pairs this call with ExitStartReading on every exit: a return with
    // no element, a ModuleDied throw, or a rethrown error.
    in->EnterStartReading();
    ReadScope scope{in};
    try {
        ORDAIOMonitorImplementation* fifo = nullptr;
        int reader = -1;
        ORDAFifoSlot* slot = nullptr;
        // A module that is not threaded makes one attempt without waiting. With no connection or
        // no ready sample, the result stays null.
        if (!module->IsThreaded()) {
            if (Look(in, fifo, reader) != Connection::Connected) return;
            if (!fifo->StartReadingX(reader, nullptr, nullptr, &slot)) return;
        } else {
            // A threaded module blocks here. A null slot only comes back when a host message ended
            // a message wait.
            slot = ORDAPrivate::TakeNextSlot(module, in, messages);
            if (!slot) return;
        }
        {
            // The taken slot is recorded as held under the lock, so the next StopReading, or a
            // detach, gives it back.
            ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
            in->heldSlots[0] = slot;
            in->heldCount = 1;
        }
        scope.End();
        result = &slot->element;
    } catch (int e) {
        // Only ORDA::ErrorException becomes a reported error. ModuleDied and every other int
        // propagate, and the scope still ends the read operation.
        if (e != ORDA::ErrorException) throw;
        scope.End();
        ORDAStreamedString message;
        message << "Failed to start reading on " << in->fullName;
        module->Error(message.Beginning(), 0);
    }
}

}

namespace ORDAPrivate {

void ReleaseHeldAndAcknowledgeLocked(ORDAInputImplementation* in)
{
    in->GiveBackHeldLocked();
    in->AcknowledgeDetachLocked();
}

ORDAFifoSlot* TakeNextSlot(ORDAModule* module, ORDAInputImplementation* in, bool messages)
{
    ORDAIOMonitorImplementation* fifo = nullptr;
    int reader = -1;
    ORDAFifoSlot* slot = nullptr;
    // A rate below 1 is read as 1, so every sample is kept.
    int rate = in->definition.subsampling;
    if (rate < 1) rate = 1;
    // A count carried from a multi-input read with a higher rate would never
    // match the lowered one again.
    if (in->subsamplingCount >= rate) in->subsamplingCount = 0;
    // i counts the samples already consumed toward the rate, and only the last one is returned.
    // For example, with rate 3 and count 0, samples 0 and 1 are given back at once and sample 2 is
    // returned.
    int i = in->subsamplingCount;
    while (i < rate) {
        const Connection c = Look(in, fifo, reader);
        // Look has already given back the held slots and acknowledged the detach, so the loop
        // looks again without advancing i.
        if (c == Connection::DetachPending) continue;
        if (c == Connection::NotConnected) {
            ORDAEvent* events[2] = {&in->connectionEvent, &module->DyingEvent()};
            // This is an unbounded wait for a connection or for the module's dying event. The
            // event is reset after the dying check, and the next Look decides whether the input is
            // connected.
            ORDAEvent::Wait(2, events, -1);
            if (module->IsDying()) throw static_cast<int>(ORDA::ModuleDied);
            in->connectionEvent.Reset();
            continue;
        }
        // The FIFO hands back its writer's dying event; the reader waits on its own.
        ORDAEvent* writerDying = nullptr;
        // StartReadingX fills slot 0 with the FIFO's event. Slot 1 is the dying event and slot 2
        // is the interrupt event.
        ORDAEvent* events[3] = {nullptr, &module->DyingEvent(), &in->interruptEvent};
        bool interrupted = false;
        if (!fifo->StartReadingX(reader, &events[0], &writerDying, &slot)) {
            slot = nullptr;
            while (!slot) {
                const int r = messages ? ORDAEvent::MsgWait(3, events, -1) : ORDAEvent::Wait(3, events, -1);
                if (r == 0) {
                    // AchieveStartReadingX may still yield no slot; in that case the inner loop
                    // waits again.
                    slot = fifo->AchieveStartReadingX(reader, 0, &events[0], &writerDying);
                } else if (r == 1) {
                    // The pending start is aborted before throwing, so the reader does not stay
                    // registered on the FIFO.
                    fifo->AbortStartReadingX(reader);
                    throw static_cast<int>(ORDA::ModuleDied);
                } else if (r == ORDA::GotAMessage) {
                    fifo->AbortStartReadingX(reader);
                    return nullptr;
                } else {
                    fifo->AbortStartReadingX(reader);
                    in->interruptEvent.Reset();
                    interrupted = true;
                    break;
                }
            }
        }
        // An interrupt does not count as a sample. A detach requested meanwhile is acknowledged,
        // and the next Look sees the new connection state.
        if (interrupted) {
            ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
            if (in->detachRequested) ReleaseHeldAndAcknowledgeLocked(in);
            continue;
        }
        // Skipped samples go straight back to the FIFO; only the sample at i == rate - 1 is kept.
        if (i != rate - 1) fifo->StopReading(reader, slot);
        ++i;
    }
    in->subsamplingCount = 0;
    return slot;
}

}

ORDAIOElt* ORDAModule::StartReading(ORDAInput& input)
{
    ORDAIOElt* element = nullptr;
    ReadInput(this, input, false, element);
    return element;
}

ORDAIOElt* ORDAModule::MsgStartReading(ORDAInput& input)
{
    // A module that is not threaded never waits for host messages: it gets null, unless it is
    // dying, in which case ModuleDied is thrown.
    if (!m_threaded) {
        if (IsDying()) throw static_cast<int>(ORDA::ModuleDied);
        return nullptr;
    }
    ORDAIOElt* element = nullptr;
    ReadInput(this, input, true, element);
    return element;
}

void ORDAModule::StopReading(ORDAInput& input)
{
    ORDAInputImplementation* in = Impl(input);
    // Under the lock: a detach may clear the slots and the connection at
    // any time.
    ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
    in->GiveBackHeldLocked();
    // Inside StartReading the detach is left to ReadInput's own Look, so it is acknowledged here
    // only outside it.
    if (!in->insideStartReading && in->detachRequested) in->AcknowledgeDetachLocked();
}

bool ORDAModule::DataAvailableInFIFO(ORDAInput& input) { return input.DataAvailableInFIFO(); }

// This returns the address of the input's own reader index, read without the input's lock, so the
// caller sees later changes to it.
std::int32_t* ORDAModule::ReaderHandle(int i) { return &Impl(*Input(i))->readerIndex; }

void ORDAModule::SetInputReaderTypeProperty(ORDAProperty* property)
{
    auto* in = static_cast<ORDAInputImplementation*>(ORDAPrivate::InputOfProperty(property));
    ORDAModule* owner = property->Owner();
    if (!in || !owner) return;
    const int current = in->definition.readerType;
    const int wanted = static_cast<int>(property->IntegerValue());
    if (IsFifoType(current)) {
        if (IsFifoType(wanted)) {
            // The definition changes outside the lock. The connected FIFO, if any, is updated
            // under it.
            in->definition.readerType = wanted;
            ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
            if (in->fifo) in->fifo->SetReaderType(in->readerIndex, wanted);
        } else {
            // A rejected switch puts the property back to the current type before the error is
            // reported.
            owner->DirectSet(property, static_cast<long>(current));
            ORDAStreamedString message;
            message << "Bad parameter: The input " << in->fullName
                    << " cannot be switched to SamplingReader or Wait4NextReader.";
            owner->ReportError(message.Beginning(), 0);
        }
    } else if (wanted != current) {
        owner->DirectSet(property, static_cast<long>(current));
        ORDAStreamedString message;
        message << "Bad parameter: The input " << in->fullName
                << " is a SamplingReader or Wait4NextReader and cannot be switched to FifoReader, "
                   "NeverSkippingReader or LastOrNextReader";
        owner->ReportError(message.Beginning(), 0);
    }
    // This runs whether or not the switch was accepted: if the "Engine.time" element exists and
    // has the action, it is given the input's full name.
    if (ORDAModule* engine = ORDAPrivate::kernel->FindElement("Engine.time"))
        if (engine->HasAction("refreshInputProperties"))
            engine->Action("refreshInputProperties")->DoIt(in->fullName.Beginning());
}

void ORDAModule::SetInputSubsamplingProperty(ORDAProperty* property)
{
    auto* in = static_cast<ORDAInputImplementation*>(ORDAPrivate::InputOfProperty(property));
    if (!in) return;
    // The rate is stored without clamping; TakeNextSlot reads values below 1 as 1. The FIFO is
    // told only for FIFO reader types that are connected.
    const int rate = static_cast<int>(property->IntegerValue());
    in->definition.subsampling = rate;
    if (!IsFifoType(in->definition.readerType)) return;
    ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
    if (in->fifo) in->fifo->SetSubsamplingRate(in->readerIndex, rate);
}

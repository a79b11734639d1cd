#include "connections.h"

#include "engine_clock.h"
#include "ordavix_host.h"
#include "orda_engine_properties.h"
#include "orda_input.h"
#include "orda_io_monitor.h"
#include "orda_output.h"
#include "orda_private.h"
#include "orda_streamed_string.h"
#include "orda_type_filter.h"

namespace ordavix_host {
namespace {

bool IsFifoType(int readerType) { return readerType >= ORDA::FifoReader && readerType <= ORDA::LastOrNextReader; }

// How long a detach waits for the reader to let go: the engine's shutdown
// time-out, 10 s when it has none.
ORDADelay AcknowledgementLimit()
{
    bool found = false;
    const long limit = ORDA::GetIntegerProperty("Engine.shutdownTimeout", &found);
    return found && limit >= 0 ? limit : 10000000;
}

// The handshake: the reader stops touching the FIFO and lets go of its
// slots before the connection changes. Returns with detachRequested set.
// A reader that holds its slots through a wait that nothing ends (it does
// not watch the interrupt) is detached anyway after the limit, with a
// warning: the samples it holds stay readable, the writer may reuse them.
void RequestDetach(ORDAInputImplementation* in)
{
    // A sequential reader cannot answer: its window is given back for it.
    in->GiveBackWindowBetweenPasses();
    in->inputLock.Lock();
    in->detachAckEvent.Reset();
    in->detachRequested = 1;
    const bool busy = in->heldCount != 0 || in->insideStartReading;
    if (busy) in->interruptEvent.Set();
    in->inputLock.Release();
    if (!busy) return;
    const ORDADelay limit = AcknowledgementLimit();
    const ORDATimestamp start = AccurateSystemMicroseconds();
    for (;;) {
        if (in->detachAckEvent.Wait(10000) == 0) break;
        // A reader that ended its read without seeing the request is idle too.
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        if (in->heldCount == 0 && !in->insideStartReading) break;
        if (AccurateSystemMicroseconds() - start < limit) continue;
        ORDAStreamedString message;
        message << "Input " << in->fullName << " did not give back the samples it holds within " << limit
                << " microsecond(s). It is detached anyway; the samples it still reads may change.";
        ORDA::ReportWarning(message.Beginning(), 1);
        break;
    }
    in->detachAckEvent.Reset();
}

void FinishDetach(ORDAInputImplementation* in)
{
    ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
    in->detachRequested = 0;
}

// Caller holds the output mutex, the input lock and the FIFO lock.
void Unregister(ORDAOutputImplementation* out, ORDAInputImplementation* in)
{
    ORDAIOMonitorImplementation* fifo = out->monitor;
    const int r = in->readerIndex;
    if (r >= 0 && r < 32) {
        const std::uint32_t m = 1u << r;
        fifo->registeredReaders &= ~m;
        fifo->fifoReaders &= ~m;
        fifo->neverSkippingReaders &= ~m;
        fifo->lastOrNextReaders &= ~m;
        fifo->readerBytes[r] = 0;
        for (ORDAFifoSlot* s = fifo->Newest(); s; s = s->next) {
            s->readMask = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->readMask) & ~m);
            s->readingMask = static_cast<std::int32_t>(static_cast<std::uint32_t>(s->readingMask) & ~m);
            if (s->state == ORDA::SlotReading && s->readingMask == 0) s->state = ORDA::SlotPublished;
        }
        if (r < fifo->readers->count) fifo->readers->waiting[r] = 0;
        // A writer held back by this reader may go on.
        fifo->progressEvent.Set();
    }
    out->connectedInputs.RemoveValue(in);
    in->fifo = nullptr;
    in->connectedOutput = nullptr;
    in->readerIndex = -1;
    // A reader detached without its acknowledgement holds nothing of a
    // FIFO it may be attached to next.
    in->heldCount = 0;
    in->window = 0;
    in->connectionEvent.Reset();
}

}

bool AttachInput(ORDAOutput* output, ORDAInput* input)
{
    auto* out = static_cast<ORDAOutputImplementation*>(output);
    auto* in = static_cast<ORDAInputImplementation*>(input);
    if (!out || !in) return false;
    if (in->definition.typeFilter && !in->definition.typeFilter->Match(out->Type())) return false;
    DetachInput(input);

    // An unconnected reader touches no FIFO: no handshake is needed.
    ORDAMutexGuard<ORDAMutex> outputGuard(out->outputMutex);
    bool attached = false;
    {
        ORDAMutexGuard<ORDAMutex> inputGuard(in->inputLock);
        ORDAIOMonitorImplementation* fifo = out->monitor;
        ORDAMutexGuard<ORDAMutex> fifoGuard(fifo->lock);
        int r = 0;
        while (r < 32 && (fifo->registeredReaders & (1u << r))) ++r;
        if (r < 32) {
            const std::uint32_t m = 1u << r;
            const int type = in->definition.readerType;
            fifo->registeredReaders |= m;
            if (IsFifoType(type)) {
                fifo->fifoReaders |= m;
                if (type == ORDA::NeverSkippingReader) fifo->neverSkippingReaders |= m;
                if (type == ORDA::LastOrNextReader) fifo->lastOrNextReaders |= m;
                int rate = in->definition.subsampling;
                rate = rate < 1 ? 1 : rate > 256 ? 256 : rate;
                fifo->readerBytes[r] = static_cast<std::uint8_t>(rate - 1);
            } else {
                fifo->readerBytes[r] = static_cast<std::uint8_t>(type);
            }
            // The reader joins the live stream: it sees what is published from
            // now on, and nothing older holds the writer back for it.
            fifo->JoinLiveStream(r);
            fifo->takenByReader[r].store(0, std::memory_order_relaxed);
            fifo->takenItemsByReader[r].store(0, std::memory_order_relaxed);
            fifo->readers->Subscribe(r);
            out->connectedInputs.Append(in);
            in->fifo = fifo;
            in->connectedOutput = out;
            in->readerIndex = r;
            attached = true;
        }
    }
    if (attached) in->connectionEvent.Set();
    return attached;
}

void DetachInput(ORDAInput* input)
{
    auto* in = static_cast<ORDAInputImplementation*>(input);
    if (!in) return;
    ORDAOutputImplementation* out = nullptr;
    {
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        out = static_cast<ORDAOutputImplementation*>(in->connectedOutput);
    }
    if (!out) return;
    ORDAMutexGuard<ORDAMutex> outputGuard(out->outputMutex);
    RequestDetach(in);
    {
        ORDAMutexGuard<ORDAMutex> inputGuard(in->inputLock);
        if (in->connectedOutput == out) {
            ORDAMutexGuard<ORDAMutex> fifoGuard(out->monitor->lock);
            Unregister(out, in);
        }
    }
    FinishDetach(in);
}

bool Engine::Attach(ORDAOutput* output, ORDAInput* input) { return AttachInput(output, input); }

void Engine::DetachInput(ORDAInput* input) { ordavix_host::DetachInput(input); }

void Engine::Detach(ORDAOutput* output, ORDAInput* input)
{
    if (!input) return;
    if (output && input->ConnectedOutput() != output) return;
    ordavix_host::DetachInput(input);
}

void Engine::SignalFifoOverflow(ORDAOutput* output)
{
    if (output) static_cast<ORDAOutputImplementation*>(output)->CountFifoOverflow();
    m_fifoOverflows.fetch_add(1, std::memory_order_relaxed);
}

long long Engine::FifoOverflows() const { return m_fifoOverflows.load(std::memory_order_relaxed); }

}

/*
 * Implements a component input as one reader of a connected output's FIFO, with every connection
 * field read and changed under inputLock. A read runs between EnterStartReading and
 * ExitStartReading, which take part in the host's detach handshake. While detachRequested is set
 * no new read starts, and the reader acknowledges through detachAckEvent once it holds no FIFO
 * slots.
 */
#include "orda_input.h"

#include <optional>

#include "orda_component.h"
#include "orda_element_names.h"
#include "orda_io_monitor.h"
#include "orda_output.h"
#include "orda_private.h"
#include "orda_time.h"

namespace {
// The runtime polls the host's detach flag in these steps.
void SleepTenMilliseconds() { ORDA::Wait4AWhile(10000); }
}

ORDAInputImplementation::ORDAInputImplementation(const ORDAInputDefinition& d, ORDAComponent* o, const char* full,
                                                 const char* shortN)
    : fullName(full), shortName(shortN), owner(o), definition(d)
{
    // heldSlots starts with room for one slot, matching heldCapacity; ReserveHeld grows it for
    // reads of several slots.
    heldSlots = new ORDAFifoSlot*[1]();
    heldCapacity = 1;
}

ORDAInputImplementation::~ORDAInputImplementation()
{
    ORDAOutput* output = ConnectedOutput();
    // An input that is still connected asks the kernel to detach it from its output before its
    // slot array is freed.
    if (output && ORDAPrivate::kernel) ORDAPrivate::kernel->Detach(output, this);
    delete[] heldSlots;
}

bool ORDAInputImplementation::IsConnected() { return ConnectedOutput() != nullptr; }

ORDAOutput* ORDAInputImplementation::ConnectedOutput()
{
    ORDAMutexGuard<ORDAMutex> guard(inputLock);
    return connectedOutput;
}

const ORDATypeInfo& ORDAInputImplementation::Type()
{
    // An unconnected input reports a default-constructed type that is shared by all calls.
    static const ORDATypeInfo none;
    ORDAOutput* output = ConnectedOutput();
    return output ? output->Type() : none;
}

bool ORDAInputImplementation::DataAvailableInFIFO()
{
    ORDAMutexGuard<ORDAMutex> guard(inputLock);
    return fifo ? fifo->DataAvailableInFIFO(readerIndex) : false;
}

int ORDAInputImplementation::NbDataAvailableInFIFO()
{
    ORDAMutexGuard<ORDAMutex> guard(inputLock);
    return fifo ? fifo->NbDataAvailableInFIFO(readerIndex) : 0;
}

void ORDAInputImplementation::Rename(const char* oldName, const char* newName)
{
    ORDAPrivate::RenameModulePart(fullName, oldName, newName);
}

void ORDAInputImplementation::AcknowledgeDetachLocked()
{
    // Precondition: inputLock is held. The lock is released during each 10 ms sleep so that the
    // host can change the connection fields meanwhile.
    interruptEvent.Reset();
    detachAckEvent.Set();
    while (detachRequested) {
        inputLock.Release();
        SleepTenMilliseconds();
        inputLock.Lock();
        // The host may have finished and begun the next detach during the
        // sleep; that request needs its own acknowledgement.
        detachAckEvent.Set();
    }
}

void ORDAInputImplementation::EnterStartReading()
{
    ORDAMutexGuard<ORDAMutex> guard(inputLock);
    // A pending detach is waited out in 10 ms steps with the lock released.
    while (detachRequested) {
        guard.unlock_mtx();
        SleepTenMilliseconds();
        guard.relock_mtx();
    }
    insideStartReading = 1;
}

void ORDAInputImplementation::ExitStartReading()
{
    ORDAMutexGuard<ORDAMutex> guard(inputLock);
    // While slots are still held, no acknowledgement is given here.
    if (detachRequested && heldCount == 0) AcknowledgeDetachLocked();
    insideStartReading = 0;
}

void ORDAInputImplementation::ForgetConnection()
{
    ORDAMutexGuard<ORDAMutex> guard(inputLock);
    fifo = nullptr;
    connectedOutput = nullptr;
    readerIndex = -1;
    heldCount = 0;
    connectionEvent.Reset();
}

void ORDAInputImplementation::GiveBackHeldLocked()
{
    if (fifo)
        for (int k = 0; k < heldCount; ++k) fifo->StopReading(readerIndex, heldSlots[k]);
    heldCount = 0;
    window = 0;
}

void ORDAInputImplementation::GiveBackWindowBetweenPasses()
{
    // Threaded components are skipped; the first check under the lock avoids taking any further
    // lock when nothing is held.
    if (!owner || owner->IsThreaded()) return;
    {
        ORDAMutexGuard<ORDAMutex> guard(inputLock);
        if (heldCount == 0) return;
    }
    // The caller may hold the writer's locks: the reader's come after them,
    // as in a sequential call.
    const ORDALockOrder::NewLevel readerLevel;
    std::optional<ORDAMutexGuard<ORDAMutex>> betweenPasses;
    // The life mutex is taken unless a pass runs on this very thread, which covers giving the
    // window back inside the component's own pass.
    if (!owner->RunsAPassOnThisThread()) betweenPasses.emplace(owner->m_lifeMutex);
    ORDAMutexGuard<ORDAMutex> guard(inputLock);
    GiveBackHeldLocked();
}

void ORDAInputImplementation::ReserveHeld(int n)
{
    // The array never shrinks; the first heldCount entries are kept and the rest are
    // zero-initialised.
    if (n <= heldCapacity) return;
    auto* grown = new ORDAFifoSlot*[n]();
    for (int i = 0; i < heldCount; ++i) grown[i] = heldSlots[i];
    delete[] heldSlots;
    heldSlots = grown;
    heldCapacity = n;
}

#include "orda_component.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "orda_engine_properties.h"
#include "orda_private.h"
#include "orda_builtin_properties.h"
#include "orda_streamed_string.h"
#include "orda_time.h"
#include "orda_time_state_listener.h"

namespace {

void OnThreadedSet(ORDAProperty* property) { property->Owner()->m_threaded = property->BoolValue(); }

void OnPrioritySet(ORDAProperty* property)
{
    ORDAModule* m = property->Owner();
    const long priority = property->IntegerValue();
    if (priority < 0 || priority > 255) {
        m->DirectSet(property, 128L);
        m->Error("Invalid priority value. Component's priority should be set between 0 and 255.", 1);
    }
    for (auto* t = m->m_threads.First(); t; t = t->Next()) t->value->SetPriority(static_cast<int>(priority));
}

void OnAutoStartSet(ORDAProperty* property)
{
    ORDAModule* m = property->Owner();
    if (property->BoolValue()) m->m_state |= ORDA::StartAutomaticallyState;
    else m->m_state &= ~ORDA::StartAutomaticallyState;
    m->SignalState();
}

// The component whose constructor ran last on this thread, until a
// listener part of it is built or it is used.
thread_local ORDAComponent* t_componentBeingBuilt = nullptr;

void* MainThreadEntry(void* argument)
{
    ORDAPrivate::kernel->ComponentMainThread(static_cast<ORDAComponent*>(argument));
    return nullptr;
}

// The life mutex held by one of a component's sequential passes, known to
// the thread that runs it (a writer's thread may run several, nested).
class PassScope {
public:
    explicit PassScope(ORDAComponent& c) : m_component(c), m_outer(t_innermost)
    {
        m_component.m_lifeMutex.Lock();
        t_innermost = this;
    }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;
    ~PassScope()
    {
        t_innermost = m_outer;
        m_component.m_lifeMutex.Release();
    }
    static bool Runs(const ORDAComponent* c)
    {
        for (const PassScope* p = t_innermost; p; p = p->m_outer)
            if (&p->m_component == c) return true;
        return false;
    }

private:
    ORDAComponent& m_component;
    const PassScope* m_outer;
    static thread_local const PassScope* t_innermost;
};
thread_local const PassScope* PassScope::t_innermost = nullptr;

template <typename T>
typename ORDAList<T*>::Item* ItemAt(ORDAList<T*>& list, long index)
{
    long i = 0;
    for (auto* it = list.First(); it; it = it->Next(), ++i)
        if (i == index) return it;
    return nullptr;
}

}

// ---------------------------------------------------------------------------
ORDAComponent::ORDAComponent(const char* name, ORDAComponentDefinition& definition)
    : ORDAModule(name, true, true),
      m_definition(&definition),
      m_birthEvent(false, nullptr),
      m_counts(ORDA::ResolveCounts(definition))
{
    m_component = this;
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        m_state = ORDA::DeadState;
        m_deathDone = true;
        m_registeredNames.Prepend(ORDAStackedString<40>(name));
    }
    const auto& defs = ORDAPrivate::SpecialProperties();
    m_threadedProperty = NewProperty(defs.threaded);
    DirectSet(m_threadedProperty, definition.threaded);
    m_threaded = definition.threaded;
    m_threadedProperty->SetSetCallback(OnThreadedSet);
    m_priorityProperty = NewProperty(defs.priority);
    DirectSet(m_priorityProperty, static_cast<long>(definition.priority));
    m_priorityProperty->SetSetCallback(OnPrioritySet);
    m_autoStartProperty = NewProperty(defs.autoStart);
    m_autoStartProperty->SetSetCallback(OnAutoStartSet);
    m_versionProperty = NewProperty(defs.componentModelVersion);
    DirectSet(m_versionProperty, definition.version);
    m_primaryThreadIdProperty = NewProperty(defs.primaryThreadID);

    MarkSpecialPropertyBoundary();

    // The counts are loop bounds from here on.
    for (std::uint32_t i = 0; i < m_counts.properties; ++i) ORDAModule::NewProperty(definition.properties[i]);
    for (std::uint32_t i = 0; i < m_counts.inputs; ++i) NewInput(definition.inputs[i]);
    for (std::uint32_t i = 0; i < m_counts.outputs; ++i) NewOutput(definition.outputs[i]);
    for (std::uint32_t i = 0; i < m_counts.actions; ++i) ORDAModule::NewAction(definition.actions[i]);
    t_componentBeingBuilt = this;
}

ORDAComponent::~ORDAComponent()
{
    if (t_componentBeingBuilt == this) t_componentBeingBuilt = nullptr;
    // Components of one model may go on several threads at once.
    std::atomic_ref<std::uint32_t> budget(m_definition->maxNumberOfInstances);
    std::uint32_t old = budget.load();
    while (old != 0 && !budget.compare_exchange_weak(old, old == 0xFFFFFFFFu ? 1 : old + 1)) {}
    if (!(State() & ORDA::DeadState)) {
        ORDAStreamedString message;
        message << "The destructor of component " << Name() << " was called though " << Name() << " is still alive.";
        ORDAPrivate::Report(message.Beginning(), ORDA::Error, 1, true);
    }
}

const char* ORDAComponent::Kind() { return "component"; }

void ORDAComponent::Rename(const char* oldName, const char* newName) { ORDAModule::Rename(oldName, newName); }

void ORDAComponent::Dynamic() { DynamicConfirm(); }
void ORDAComponent::Birth() {}
void ORDAComponent::Banzai() {}
void ORDAComponent::Death() {}

void ORDAComponent::FreeBuffers()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    for (auto* o = m_outputs.First(); o; o = o->Next()) static_cast<ORDAOutputImplementation*>(o->value)->FreeBuffers();
}

ORDAPoint ORDAComponent::GetLocation() { return m_location; }
void ORDAComponent::SetLocation(const ORDAPoint& location) { m_location = location; }

// Every property write of a component reconfigures it.
void ORDAComponent::Set(ORDAProperty* p, bool v)
{
    ORDAModule::Set(p, v);
    CallDynamic();
}

void ORDAComponent::Set(ORDAProperty* p, long v)
{
    ORDAModule::Set(p, v);
    CallDynamic();
}

void ORDAComponent::Set(ORDAProperty* p, double v)
{
    ORDAModule::Set(p, v);
    CallDynamic();
}

void ORDAComponent::Set(ORDAProperty* p, const ORDAStackedString<40>& v)
{
    ORDAModule::Set(p, v);
    CallDynamic();
}

void ORDAComponent::Set(ORDAProperty* p, const ORDAEnumStruct& v)
{
    ORDAModule::Set(p, v);
    CallDynamic();
}

void ORDAModule::ReconfigureAfterSet()
{
    if (m_component) m_component->CallDynamic();
}

// ---------------------------------------------------------------------------
void ORDAComponent::CallDynamic()
{
    // A living component is not reconfigured. Its own code lands here
    // through property sets, holding its life mutex (sequential Birth, Core
    // and Death) or its core mutex (Start): neither may take the diagram
    // lock and the core mutex, which come before them.
    if ((State() & ORDA::LivingState) || m_coreMutex.IsOwnedByCaller()) {
        SignalState();
        return;
    }
    ORDAPrivate::kernel->LockDiagram("Calling Dynamic");
    m_coreMutex.Lock();
    bool run = false;
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        if (!(m_state & ORDA::LivingState) && !m_inReconfiguration) {
            run = true;
            m_inReconfiguration = true;
            m_inputCursor = ItemAt(m_inputs, m_counts.inputs);
            m_outputCursor = ItemAt(m_outputs, m_counts.outputs);
            m_propertyCursor = ItemAt(m_properties, static_cast<long>(m_nbSpecialProperties) + m_counts.properties);
            m_actionCursor = ItemAt(m_actions, m_counts.actions);
            m_state &= ~ORDA::ErrorState;
        }
    }
    if (run) {
        try {
            Dynamic();
        } catch (...) {
            ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
            m_state |= ORDA::ErrorState;
        }
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        // What the new configuration did not declare again goes.
        while (m_inputCursor) RemoveInputLocked(m_inputCursor->value);
        while (m_outputCursor) RemoveOutputLocked(m_outputCursor->value);
        while (m_propertyCursor) RemovePropertyLocked(m_propertyCursor->value);
        while (m_actionCursor) RemoveActionLocked(m_actionCursor->value);
        m_inReconfiguration = false;
    }
    m_coreMutex.Release();
    SignalState();
    ORDAPrivate::kernel->UnlockDiagram();
}

// ---------------------------------------------------------------------------
void ORDAPrivate::ReportFatalException(const char* prefix)
{
    ORDAStreamedString fatal;
    try {
        throw;
    } catch (int) {
        fatal << prefix
              << " : Fatal error : Unhandled integer exception thrown. Trying to catch up but the component "
                 "might crash later.";
    } catch (const char* s) {
        fatal << prefix << " : Fatal error : Unhandled string thrown: " << (s ? s : "")
              << " Trying to catch up but the component might crash later.";
    } catch (const std::exception& e) {
        fatal << prefix << " : Fatal error : Unhandled std::exception thrown: " << e.what()
              << " Trying to catch up but the component might crash later.";
    } catch (...) {
        fatal << prefix
              << " : Fatal error : Unhandled exception thrown. Trying to catch up but the component might "
                 "crash later.";
    }
    ORDAPrivate::MessageBox(fatal.Beginning(), 2, 0, true);
    ORDA::ReportError(fatal.Beginning(), 0);
}

template <typename Body>
void ORDAComponent::SequentialBarrier(bool start, Body body)
{
    ORDAStreamedString prefix;
    prefix << Kind() << " " << Name();
    // Failures at start only add DyingState; during processing ErrorState too.
    const unsigned failed = start ? ORDA::DyingState : (ORDA::ErrorState | ORDA::DyingState);
    try {
        body();
        return;
    } catch (int e) {
        if (e == ORDA::ErrorException) {
            ORDAStreamedString message;
            message << prefix << " (sequential) died due to an error.";
            ORDA::ReportWarning(message.Beginning(), 1);
            SequentialDeathAfterFailure(failed);
            return;
        }
        if (e == ORDA::ModuleDied) return;
        if (e == ORDA::TimeOut) {
            {
                ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
                m_state |= ORDA::ErrorState;
            }
            // A start that times out leaves nothing running: the component
            // dies before the failure reaches the caller of Start.
            if (start) SequentialDeathAfterFailure(failed);
            ORDAStreamedString message;
            message << "Component " << Name() << " : Time out (deadlock?) on an input";
            ORDAPrivate::KernelError(message.Beginning(), 1);
        }
        if (!start) {
            {
                ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
                m_state |= ORDA::ErrorState;
            }
            throw;
        }
        ORDAPrivate::ReportFatalException(prefix.Beginning());
    } catch (...) {
        ORDAPrivate::ReportFatalException(prefix.Beginning());
    }
    SequentialDeathAfterFailure(failed);
}

// ---------------------------------------------------------------------------
namespace {
// Runs `undo` when the scope is left before Dismiss.
template <typename Undo>
class ScopeExit {
public:
    explicit ScopeExit(Undo undo) : m_undo(undo) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit()
    {
        if (m_armed) m_undo();
    }
    void Dismiss() { m_armed = false; }

private:
    Undo m_undo;
    bool m_armed = true;
};
}

void ORDAComponent::Start()
{
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        if (m_state & ORDA::LivingState) {
            guard.unlock_mtx();
            SignalState();
            return;
        }
        m_state &= ~ORDA::ErrorState;
        m_state |= ORDA::LivingState;
    }
    // Built for sure now.
    if (t_componentBeingBuilt == this) t_componentBeingBuilt = nullptr;
    ORDAMutexGuard<ORDAMutex2> core(m_coreMutex);
    // Until the start is through, any way out leaves the component as a
    // shutdown would: dead, with ErrorState, its buffers freed; `core` then
    // releases the core mutex.
    ScopeExit failed([this] { AbandonStart(); });
    CheckPropertiesInitialised();
    AllocateOutputBuffers();
    PrepareForLife();
    CheckThreadingMode();
    ListenToTime();
    if (m_threaded) {
        StartMainThread();
        // From here the main thread owns the life: a shutdown ends it.
        failed.Dismiss();
        WaitForBirth();
    } else {
        StartSequentially();
        failed.Dismiss();
    }
    SignalState();
}

void ORDAComponent::AbandonStart()
{
    StopListeningToTime();
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        m_state &= ~(ORDA::LivingState | ORDA::DyingState);
        m_state |= ORDA::DeadState | ORDA::ErrorState;
    }
    FreeBuffers();
    SignalState();
}

void ORDAComponent::CheckPropertiesInitialised()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    int position = 0;
    for (auto* p = m_properties.First(); p; p = p->Next(), ++position) {
        if (position < m_nbSpecialProperties) continue;
        auto* impl = static_cast<ORDAPropertyImplementation*>(p->value);
        bool needed = false;
        {
            ORDAMutexGuard<ORDAMutex2> value(m_propertyMutex);
            needed = impl->definition.needs2BeInitialized;
        }
        if (!needed) continue;
        m_state |= ORDA::ErrorState;
        ORDAStreamedString message;
        message << "Unable to start component " << Name() << ". Its property " << impl->shortName
                << " needs to be initialized.";
        guard.unlock_mtx();
        ORDAPrivate::KernelError(message.Beginning(), 1);
    }
}

void ORDAComponent::AllocateOutputBuffers()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    for (auto* o = m_outputs.First(); o; o = o->Next()) {
        auto* out = static_cast<ORDAOutputImplementation*>(o->value);
        out->fifoOverflows = 0;
        if (out->definition.size != 0) out->AllocOutputBuffer(out->definition.size, true);
    }
}

void ORDAComponent::PrepareForLife()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    m_perfStarted = false;
    m_periodSum = 0;
    m_state &= ~ORDA::DyingState;
    m_dyingEvent.Reset();
    m_allLivesLostEvent.Reset();
    m_state &= ~ORDA::DeadState;
}

void ORDAComponent::CheckThreadingMode()
{
    if (m_threaded && !(m_definition->kind & ORDA::Threaded)) {
        ReportWarning("Threaded behaviour is not allowed anymore for this component (its threading model may have "
                      "changed since last save operation).",
                      0);
        m_threaded = false;
        ORDAModule::DirectSet(m_threadedProperty, false);
    } else if (!m_threaded && !(m_definition->kind & ORDA::Sequential)) {
        ReportWarning("Sequential behaviour is not allowed anymore for this component (its threading model may "
                      "have changed since last save operation).",
                      0);
        m_threaded = true;
        ORDAModule::DirectSet(m_threadedProperty, true);
    }
}

void ORDAComponent::StartMainThread()
{
    // The main thread's life exists before the thread does, so that a
    // quick shutdown still waits for it.
    OneMoreLife();
    pthread_t thread;
    if (ORDAPrivate::StartDetachedThread(MainThreadEntry, this, &thread)) return;
    LoseOneLife();
    Error("Failed to start component main thread", 1);
}

// With "Engine.sequentialStart", Start returns once Birth ran. The limit is
// real time: a paused engine must not hold the start for ever.
void ORDAComponent::WaitForBirth()
{
    bool found = false;
    if (!ORDA::GetBoolProperty("Engine.sequentialStart", &found) || !found) return;
    ORDAEvent* events[2] = {&m_dyingEvent, &m_birthEvent};
    const int result = ORDAEvent::Wait(2, events, 3000000);
    if (result == 0) Report("Couldn't start. Birth didn't occur correctly (died at birth).", ORDA::Info, 0);
    else if (result != 1) Report("Couldn't start. Birth didn't occur correctly (3s timeout).", ORDA::Info, 0);
}

void ORDAComponent::StartSequentially()
{
    if (m_primaryThreadIdProperty) ORDAModule::DirectSet(m_primaryThreadIdProperty, 0L);
    const PassScope pass(*this);
    m_deathDone = false;
    OneMoreLife();
    SequentialBarrier(true, [&] {
        Birth();
        // Birth may have ended the component's life (CommitSuicide).
        if (m_deathDone) return;
        {
            ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
            m_state &= ~ORDA::DeadState;
        }
        SignalState();
        for (auto* i = m_inputs.First(); i && !m_deathDone; i = i->Next()) {
            m_currentInput = i->value;
            ProcessAvailableData(i->value);
        }
    });
}

// While the input has data and the component lives: input subsampling
// (a skipped sample is consumed unseen by the FIFO-type readers), then
// Core, then every slot the pass took is given back, so that no slot is
// held between passes but a sliding window's. A pass that consumed nothing
// of the input ends the loop: a sampling or wait-for-next reader's sample
// stays available, and a Core need not read the input that called it.
void ORDAComponent::ProcessAvailableData(ORDAInput* input)
{
    auto* in = static_cast<ORDAInputImplementation*>(input);
    int available = 0;
    while (!m_deathDone && input->DataAvailableInFIFO()) {
        const int before = input->NbDataAvailableInFIFO();
        if (available != 0 && before >= available) return;
        available = before;
        if (in->subsamplingCount >= in->definition.subsampling - 1) {
            in->subsamplingCount = 0;
        } else if (in->definition.readerType == ORDA::FifoReader ||
                   in->definition.readerType == ORDA::NeverSkippingReader ||
                   in->definition.readerType == ORDA::LastOrNextReader) {
            StartReading(*input);
            StopReading(*input);
            ++in->subsamplingCount;
            continue;
        }
        ScopeExit endOfPass([this] { GiveBackPassSlots(); });
        PerformanceMonitoring();
        Core();
    }
}

// On every way out of a pass, the failing ones included.
void ORDAComponent::GiveBackPassSlots() noexcept
{
    try {
        for (auto* i = m_inputs.First(); i; i = i->Next())
            if (!static_cast<ORDAInputImplementation*>(i->value)->window) StopReading(*i->value);
    } catch (...) {
        // Reported where it failed; a pass that fails must not end the process.
    }
}

void ORDAComponent::SequentialCore(ORDAInput* input)
{
    const PassScope pass(*this);
    if (m_deathDone || (State() & ORDA::DyingState)) return;
    m_currentInput = input;
    SequentialBarrier(false, [&] { ProcessAvailableData(input); });
}

bool ORDAComponent::RunsAPassOnThisThread() const { return PassScope::Runs(this); }

// ---------------------------------------------------------------------------
ORDAComponent* ORDAComponent::AdoptTimeStateListener(ORDATimeStateListener* listener)
{
    ORDAComponent* c = t_componentBeingBuilt;
    if (!c) return nullptr;
    t_componentBeingBuilt = nullptr;
    c->m_timeStateListener = listener;
    return c;
}

void ORDAComponent::ListenToTime()
{
    ORDAMutexGuard<ORDAMutex> guard(m_listeningMutex);
    if (!m_timeStateListener || m_listening) return;
    m_timeStateListener->Register();
    m_listening = true;
}

void ORDAComponent::StopListeningToTime()
{
    ORDAMutexGuard<ORDAMutex> guard(m_listeningMutex);
    if (!m_listening) return;
    m_listening = false;
    m_timeStateListener->Unregister();
}

void ORDAComponent::SequentialDeathAfterFailure(unsigned addedState)
{
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        m_state |= addedState;
    }
    m_dyingEvent.Set();
    DieInThisThread();
}

// The death of a component without a thread of its own, on the caller's.
void ORDAComponent::DieInThisThread()
{
    m_deathDone = true;
    LoseOneLife();
    Banzai();
    Wait4Death();
    CallDeath();
    Die4Good();
}

// ---------------------------------------------------------------------------
void ORDAComponent::CallDeath()
{
    ORDAStreamedString message;
    message << Name();
    int code = 2;
    struct InDeath {
        std::atomic<bool>& flag;
        explicit InDeath(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~InDeath() { flag = false; }
    } inDeath(m_inDeath);
    try {
        Death();
        return;
    } catch (int e) {
        if (e == ORDA::ErrorException) {
            message
                << ": ORDA::ErrorException thrown from Death(). Trying to catch up. The component might crash later.";
            code = 0;
        } else {
            message
                << ": unhandled integer exception thrown from Death(). Trying to catch up. The component might crash "
                   "later.";
        }
    } catch (const std::exception& e) {
        message << ": unhandled std::exception thrown from Death() (" << e.what()
                << "). Trying to catch up. The component might crash later.";
    } catch (...) {
        message << ": unhandled exception thrown from Death(). Trying to catch up. The component might crash later.";
    }
    ORDAPrivate::Report(message.Beginning(), ORDA::Error, code, true);
}

void ORDAComponent::Die4Good()
{
    for (auto* i = m_inputs.First(); i; i = i->Next()) StopReading(*i->value);
    ORDAStreamedString message;
    message << "Component " << Name() << " is dead.";
    ORDAPrivate::Report(message.Beginning(), ORDA::Info, 0, true);
    if (m_counter) ORDAModule::DirectSet(m_counter, 0L);
    if (m_averagePeriod) ORDAModule::DirectSet(m_averagePeriod, 0L);
    if (m_maxPeriod) ORDAModule::DirectSet(m_maxPeriod, 0L);
    if (m_minPeriod) ORDAModule::DirectSet(m_minPeriod, 0L);
    m_birthEvent.Reset();
    StopListeningToTime();
    // Once DeadState shows, Shutdown may return and the engine destroy the
    // component: nothing of it is touched after that.
    const ORDAStackedString<40> name(Name());
    unsigned state = 0;
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        m_perfStarted = false;
        m_periodSum = 0;
        m_state &= ORDA::ErrorState | ORDA::StartAutomaticallyState;
        state = (m_state |= ORDA::DeadState);
    }
    ORDAPrivate::kernel->ModuleStateChanged(name.Beginning(), static_cast<int>(state));
}

namespace {
long ShutdownTimeout()
{
    bool found = false;
    const long timeout = ORDA::GetIntegerProperty("Engine.shutdownTimeout", &found);
    return !found || timeout < 0 ? 10000000 : timeout;
}
}

bool ORDAComponent::Wait4Death()
{
    const long timeout = ShutdownTimeout();
    if (m_allLivesLostEvent.Wait(timeout) == 0) return true;
    ORDAStreamedString message;
    message << "Some threads are still running after ";
    if (timeout > 999999) message << timeout / 1000000 << " second(s)";
    else message << timeout << " microsecond(s)";
    message << ". The model must be bugged. If this is considered as normal however, consider increase the value of "
               "the Engine.shutdownTimeout property. I destroy the component anyway. This might result in a system "
               "crash.";
    Report(message.Beginning(), ORDA::Warning, 2);
    return false;
}

void ORDAComponent::CommitSuicide()
{
    if (!m_threaded) {
        SequentialDeathAfterFailure(ORDA::DyingState);
        return;
    }
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        m_state |= ORDA::DyingState;
    }
    m_dyingEvent.Set();
    throw static_cast<int>(ORDA::ModuleDied);
}

void ORDAComponent::SequentialDeath()
{
    if (m_primaryThreadIdProperty) ORDAModule::DirectSet(m_primaryThreadIdProperty, -1L);
    const PassScope pass(*this);
    if (m_deathDone) return;
    DieInThisThread();
}

// ---------------------------------------------------------------------------
namespace {
// Gives readers of this component's outputs their detach handshake, so
// none keeps a slot of a FIFO that is about to be emptied. The request
// stays up (LetReaderGo ends it): a reader that let go may not take a new
// slot before the FIFO is emptied and its buffer freed. A reader that keeps
// its slots past the deadline (it waits for something else and does not
// watch the interrupt) is let go of: false, and its samples' memory must
// outlive the shutdown.
bool HoldReader(const char* writer, ORDAInputImplementation* reader, ORDATimestamp deadline)
{
    // A sequential reader cannot answer: its window is given back for it.
    reader->GiveBackWindowBetweenPasses();
    reader->inputLock.Lock();
    reader->detachAckEvent.Reset();
    reader->detachRequested = 1;
    if (reader->heldCount == 0 && !reader->insideStartReading) {
        reader->inputLock.Release();
        return true;
    }
    reader->interruptEvent.Set();
    reader->inputLock.Release();
    bool gaveBack = false;
    for (;;) {
        const ORDATimestamp left = deadline - ORDAPrivate::kernel->GetSystemAccurateTiming();
        if (reader->detachAckEvent.Wait(std::clamp<ORDATimestamp>(left, 0, 100000)) == 0) {
            gaveBack = true;
            break;
        }
        ORDAMutexGuard<ORDAMutex> guard(reader->inputLock);
        // A reader that let go without acknowledging (it died meanwhile).
        if (reader->heldCount == 0 && !reader->insideStartReading) {
            gaveBack = true;
            break;
        }
        if (left > 0) continue;
        if (reader->heldCount == 0) {
            // Inside a read that takes nothing of this FIFO while it is held off.
            gaveBack = true;
            break;
        }
        // What it holds is no longer its to give back: the slots are emptied.
        reader->heldCount = 0;
        reader->window = 0;
        break;
    }
    reader->detachAckEvent.Reset();
    if (!gaveBack) {
        ORDAStreamedString message;
        message << "Component " << writer << " stops without waiting any longer for its reader " << reader->fullName
                << " to give back the samples it holds; that reader may see them change.";
        ORDAPrivate::Report(message.Beginning(), ORDA::Warning, 1, true);
    }
    return gaveBack;
}

void LetReaderGo(ORDAInputImplementation* reader)
{
    ORDAMutexGuard<ORDAMutex> guard(reader->inputLock);
    reader->detachRequested = 0;
}
}

void ORDAComponent::ResetInputsAndOutputs()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    for (auto* i = m_inputs.First(); i; i = i->Next()) {
        auto* in = static_cast<ORDAInputImplementation*>(i->value);
        ORDAMutexGuard<ORDAMutex> input(in->inputLock);
        // Slots still held belong to a writer that goes on: they go back.
        in->GiveBackHeldLocked();
        in->insideStartReading = 0;
        in->subsamplingCount = 0;
    }
    for (auto* o = m_outputs.First(); o; o = o->Next()) static_cast<ORDAOutputImplementation*>(o->value)->EmptySlots();
    m_state &= ~ORDA::DyingState;
}

void ORDAComponent::CleanUp() { ResetInputsAndOutputs(); }

void ORDAComponent::Shutdown()
{
    Die();
    if (!m_threaded) SequentialDeath();

    const ORDATimestamp start = ORDAPrivate::kernel->GetSystemAccurateTiming();
    while (!(State() & ORDA::DeadState)) {
        if (ORDAPrivate::kernel->GetSystemAccurateTiming() - start >= 10000000) {
            ORDAStreamedString message;
            message << "Component " << Name() << " refuses to die after 10 seconds. The component model " << ModelName()
                    << " must be bugged.";
            ORDAPrivate::Report(message.Beginning(), ORDA::Warning, 1, true);
            break;
        }
        ORDA::Wait4AWhile(10000);
    }

    {
        // The engine attaches and detaches under the output mutex: the
        // readers held off stay the ones let go.
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        const ORDATimestamp deadline = ORDAPrivate::kernel->GetSystemAccurateTiming() + ShutdownTimeout();
        for (auto* o = m_outputs.First(); o; o = o->Next()) {
            auto* out = static_cast<ORDAOutputImplementation*>(o->value);
            ORDAMutexGuard<ORDAMutex> connections(out->outputMutex);
            bool allGaveBack = true;
            for (auto* c = out->connectedInputs.First(); c; c = c->Next())
                allGaveBack &= HoldReader(Name(), static_cast<ORDAInputImplementation*>(c->value), deadline);
            out->EmptySlots();
            if (!allGaveBack) out->KeepBlockForStrayReaders();
            out->FreeBuffers();
            for (auto* c = out->connectedInputs.First(); c; c = c->Next())
                LetReaderGo(static_cast<ORDAInputImplementation*>(c->value));
        }
    }
    ResetInputsAndOutputs();
    FreeBuffers();
    SignalState();
}

// ---------------------------------------------------------------------------
template <typename Entry>
const Entry& ORDAComponent::DefinitionEntry(Entry* table, int index, const char* what, const char* kind)
{
    if (index < 0 || static_cast<std::uint32_t>(index) >= ORDA::EntriesBeforeTerminator(table)) {
        // Past the table is as bad as its terminating entry.
        ORDAStreamedString message;
        message << "Call to " << what << " failed. Bad " << kind << " definition.";
        Error(message.Beginning(), 2);
    }
    return table[index];
}

template <typename Entry>
const Entry& ORDAComponent::DefinitionByModel(Entry* table, const char* model, const char* name, const char* what)
{
    for (int i = 0; table && table[i].name; ++i)
        if (model && std::strcmp(table[i].name, model) == 0) return table[i];
    ORDAStreamedString message;
    message << "Call to " << what << "(" << (model ? model : "") << ", " << (name ? name : "") << ") failed. "
            << "The given model (" << (model ? model : "") << ") does not exist.";
    Error(message.Beginning(), 2);
    // Error never returns, but an override might forget to throw.
    throw static_cast<int>(ORDA::ErrorException);
}

ORDAInput* ORDAComponent::NewInput(const ORDAInputDefinition& d, const char* name) { return MakeInput(d, name); }

ORDAOutput* ORDAComponent::NewOutput(const ORDAOutputDefinition& d, const char* name)
{
    return MakeOutput(d, name, true, false);
}

ORDAInput* ORDAComponent::NewInput(int index, const char* name)
{
    return NewInput(DefinitionEntry(m_definition->inputs, index, "NewInput", "input"), name);
}

ORDAOutput* ORDAComponent::NewOutput(int index, const char* name)
{
    return NewOutput(DefinitionEntry(m_definition->outputs, index, "NewOutput", "output"), name);
}

ORDAProperty* ORDAComponent::NewProperty(int index, const char* name)
{
    return ORDAModule::NewProperty(DefinitionEntry(m_definition->properties, index, "NewProperty", "property"), name);
}

ORDAAction* ORDAComponent::NewAction(int index, const char* name)
{
    return ORDAModule::NewAction(DefinitionEntry(m_definition->actions, index, "NewAction", "action"), name);
}

ORDAInput* ORDAComponent::NewInput(const char* model, const char* name)
{
    return NewInput(DefinitionByModel(m_definition->inputs, model, name, "NewInput"), name);
}

ORDAOutput* ORDAComponent::NewOutput(const char* model, const char* name)
{
    return NewOutput(DefinitionByModel(m_definition->outputs, model, name, "NewOutput"), name);
}

ORDAProperty* ORDAComponent::NewProperty(const char* model, const char* name)
{
    return ORDAModule::NewProperty(DefinitionByModel(m_definition->properties, model, name, "NewProperty"), name);
}

ORDAAction* ORDAComponent::NewAction(const char* model, const char* name)
{
    return ORDAModule::NewAction(DefinitionByModel(m_definition->actions, model, name, "NewAction"), name);
}

// ---------------------------------------------------------------------------
void ORDAComponent::CreateThread(ComponentThreadFunction function)
{
    ORDAModule::CreateThread(static_cast<ORDAThreadFunction>(function));
}

namespace {
struct FreeThreadStart {
    ORDAThreadFreeRecord* record;
};

void* FreeThreadEntry(void* argument)
{
    ORDAPrivate::UseCNumericLocale();
    ORDAThreadFreeRecord* record = static_cast<ORDAThreadFreeRecord*>(argument);
    ORDAPrivate::kernel->ComponentThread(record);
    return nullptr;
}
}

ORDACouple<bool, unsigned long> ORDAComponent::CreateThread(ORDAThreadFreeFunction function, void* argument)
{
    bool found = false;
    ORDA::GetStringProperty("Engine.version", &found);
    if (!found)
        Error("This component needs to create a component thread that runs a non-member function. Your engine "
              "version does NOT support creating component threads that run non-member functions. Either update "
              "your engine to Ordavix >= 4.7.0 or change this component's code to use "
              "ORDAComponent::CreateThread(ORDAThreadFunction) instead of "
              "ORDAComponent::CreateThread(ORDAThreadFreeFunction, void*)",
              1);
    std::atomic<bool> started{false};
    bool created = false;
    unsigned long threadId = 0;
    ORDAThreadFreeRecord record{nullptr, 1, &started, &created, &threadId, this, function, argument};
    pthread_t thread;
    if (!ORDAPrivate::StartDetachedThread(FreeThreadEntry, &record, &thread))
        Error("Failed to create a component thread that runs a non-member function", 1);
    while (!started.load(std::memory_order_acquire)) ORDA::Wait4AWhile(10000);
    return ORDACouple<bool, unsigned long>(created, threadId);
}

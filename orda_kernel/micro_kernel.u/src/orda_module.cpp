/*
 * Builds a module's special properties at construction, frees its elements at destruction, keeps
 * its state bits and life count, starts its engine threads, formats its reports and keeps its
 * performance counters. State bits change under m_stateMutex but State() reads them without a
 * lock. Error records the failure, signals the new state, reports it and throws, so it never
 * returns to its caller. A thread starts through StartDetachedThread into ModuleThreadEntry, which
 * switches to the "C" numeric locale and hands a record on the creator's stack to the engine;
 * CreateThread polls until the engine sets the record's started flag. PerformanceMonitoring
 * measures the time between its calls and keeps a ring of periods whose size the nbPeriods
 * property sets.
 */
#include "orda_module.h"

#include <pthread.h>

#include <clocale>
#include <locale.h>

#include "orda_component.h"
#include "orda_private.h"
#include "orda_builtin_properties.h"
#include "orda_streamed_string.h"
#include "orda_time.h"

namespace {

// Set hook of the processor property: the new value is passed to each engine thread of the owning
// module.
void OnProcessorSet(ORDAProperty* property)
{
    ORDAModule* m = property->Owner();
    const int processor = static_cast<int>(property->IntegerValue());
    for (auto* t = m->m_threads.First(); t; t = t->Next()) t->value->SetProcessor(processor);
}

// Adds up one per-thread counter, chosen by member pointer, over all of the module's threads; it
// is 0 when the module has no threads.
long SumOverThreads(ORDAModule* m, int (ORDAThread::*counter)())
{
    long sum = 0;
    for (auto* t = m->m_threads.First(); t; t = t->Next()) sum += (t->value->*counter)();
    return sum;
}

void OnContextSwitchesGet(ORDAProperty* property, ORDAPropertyValue* value)
{
    // Rounds the sum to the nearest hundred and divides by 100: a sum of 149 gives 1 and a sum of
    // 150 gives 2.
    value->SetInteger((SumOverThreads(property->Owner(), &ORDAThread::GetContextSwitches) + 50) / 100);
}

void OnCpuLoadGet(ORDAProperty* property, ORDAPropertyValue* value)
{
    value->SetInteger((SumOverThreads(property->Owner(), &ORDAThread::GetCPULoad) + 50) / 100);
}

// Start block passed to the new thread; `component` selects the engine's component entry over its
// plain module entry.
struct ThreadStart {
    ORDAModule* module;
    void* record;
    bool component;
};

void* ModuleThreadEntry(void* argument)
{
    ORDAPrivate::UseCNumericLocale();
    // The block is copied before the engine is entered, so the creator's stack copy may vanish
    // once the engine has set the record's started flag.
    ThreadStart start = *static_cast<ThreadStart*>(argument);
    if (start.component) ORDAPrivate::kernel->ComponentThread(start.record);
    else ORDAPrivate::kernel->ModuleThread(start.record);
    return nullptr;
}

}

// The engine thread's first act: numbers are formatted the "C" way in it.
// A per-thread locale keeps the other threads' locale untouched.
void ORDAPrivate::UseCNumericLocale()
{
    // Built once, on the first call from any thread: the global locale's categories with
    // LC_NUMERIC taken from "C".
    static locale_t cNumeric = newlocale(LC_NUMERIC_MASK, "C", duplocale(LC_GLOBAL_LOCALE));
    // If the locale could not be built, the thread keeps its current locale.
    if (cNumeric) uselocale(cNumeric);
}

bool ORDAPrivate::StartDetachedThread(void* (*entry)(void*), void* argument, pthread_t* thread)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached: no one joins the thread, and its resources go back to the system when it returns.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The new thread takes the creator's scheduling policy and priority rather than the attribute
    // defaults.
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    const int rc = pthread_create(thread, &attr, entry, argument);
    pthread_attr_destroy(&attr);
    // Any nonzero pthread_create result means no thread exists and nothing was handed to the
    // entry.
    return rc == 0;
}

// ---------------------------------------------------------------------------
ORDAModule::ORDAModule(const char* name, bool performance, bool processor)
    : ORDAModuleBase(name), m_dyingEvent(false, nullptr), m_allLivesLostEvent(false, nullptr)
{
    const auto& defs = ORDAPrivate::SpecialProperties();
    // The processor property comes before the performance properties, and all of them precede any
    // element's special properties.
    if (processor) {
        m_processor = NewProperty(defs.processor);
        m_processor->SetSetCallback(OnProcessorSet);
    }
    if (performance) CreatePerformanceProperties();
    // Must come after the constructor's properties: from here on Property(int) and NbProperties
    // skip them.
    MarkSpecialPropertyBoundary();
}

void ORDAModule::CreatePerformanceProperties()
{
    const auto& defs = ORDAPrivate::SpecialProperties();
    m_counter = NewProperty(defs.counter);
    m_nbPeriods = NewProperty(defs.nbPeriods);
    m_averagePeriod = NewProperty(defs.averagePeriod);
    m_minPeriod = NewProperty(defs.minPeriod);
    m_maxPeriod = NewProperty(defs.maxPeriod);
    m_contextSwitches = NewProperty(defs.contextSwitches);
    m_contextSwitches->SetGetCallback(OnContextSwitchesGet);
    m_cpuLoad = NewProperty(defs.cpuLoad);
    m_cpuLoad->SetGetCallback(OnCpuLoadGet);
}

void ORDAModule::MarkSpecialPropertyBoundary()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    // The count assumes that every property in the list at this point is one of the constructor's
    // own.
    m_nbSpecialProperties = m_properties.Length();
    m_specialBoundary = m_properties.Last();
}

ORDAModule::~ORDAModule()
{
    // Each name the module registered is withdrawn from the engine before the elements that carry
    // those names are deleted; with no kernel, the names are left as they are.
    if (ORDAPrivate::kernel)
        for (auto* n = m_registeredNames.First(); n; n = n->Next())
            ORDAPrivate::kernel->ForgetName(n->value.Beginning());
    for (auto* a = m_actions.First(); a; a = a->Next()) delete a->value;
    for (auto* i = m_inputs.First(); i; i = i->Next()) delete i->value;
    for (auto* o = m_outputs.First(); o; o = o->Next()) delete o->value;
    for (auto* p = m_properties.First(); p; p = p->Next()) delete p->value;
    for (auto* t = m_threads.First(); t; t = t->Next()) delete t->value;
}

// ---------------------------------------------------------------------------
const char* ORDAModule::Kind() { return "module"; }

// The base core does nothing with its triggering input.
void ORDAModule::SequentialCore(ORDAInput*) {}

void ORDAModule::Report(const char* text, int level, int code)
{
    ORDAStreamedString message;
    // The text reads "<kind> <name>: <text>", where a null name or text becomes empty.
    message << Kind() << " " << (Name() ? Name() : "") << ": " << (text ? text : "");
    ORDAPrivate::Report(message.Beginning(), level, code, false);
}

void ORDAModule::ReportInfo(const char* text, int code) { Report(text, ORDA::Info, code); }
void ORDAModule::ReportWarning(const char* text, int code) { Report(text, ORDA::Warning, code); }
void ORDAModule::ReportError(const char* text, int code) { Report(text, ORDA::Error, code); }

void ORDAModule::Error(const char* text, int code, ErrorCode errorCode)
{
    {
        // Error state is recorded under the mutex, and the scope ends before SignalState and
        // Report, so neither runs with the state mutex held.
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        m_lastError = text;
        m_lastErrorCode = errorCode;
        m_state |= ORDA::ErrorState;
    }
    SignalState();
    Report(text, ORDA::Error, code);
    // Callers unwind by catching this int; code after a call to Error never runs.
    throw static_cast<int>(ORDA::ErrorException);
}

void ORDAModule::SignalState() { ORDAPrivate::kernel->ModuleStateChanged(Name(), static_cast<int>(State())); }

// Without the state mutex: writers of the FIFO ask a reader's state on
// every sequential call.
unsigned ORDAModule::State() { return m_state.load(); }

bool ORDAModule::IsDying() { return (State() & ORDA::DyingState) != 0; }
bool ORDAModule::IsStarted() { return (State() & ORDA::LivingState) != 0; }

void ORDAModule::Die()
{
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        // Other bits are kept: a dying module may also be in error.
        m_state |= ORDA::DyingState;
    }
    // Setting the event wakes every wait that also watches the dying event.
    m_dyingEvent.Set();
    // After the dying event: a callback in flight that waits for the
    // component's threads wakes on it.
    if (m_component) m_component->StopListeningToTime();
}

void ORDAModule::OneMoreLife()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    // Each call must be matched by one LoseOneLife; only the decrement that reaches exactly zero
    // sets the event.
    ++m_lives;
}

void ORDAModule::LoseOneLife()
{
    bool last = false;
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        // The decision is made under the lock and the event is set after it, so two threads cannot
        // both see the last life.
        last = --m_lives == 0;
    }
    // Whoever waits for the last life may destroy the module at once: the
    // event is the last thing a finished thread touches.
    if (last) m_allLivesLostEvent.Set();
}

void ORDAModule::CreateThread(ORDAThreadFunction function)
{
    std::atomic<bool> started{false};
    // The engine receives this record, whose started flag it sets once it has taken the record
    // over.
    ORDAThreadRecord record{this, function, &started};
    ThreadStart start{this, &record, m_component != nullptr};

    pthread_t thread;
    // If no thread starts, Error throws before the wait below, so the loop never waits on a thread
    // that does not exist.
    if (!ORDAPrivate::StartDetachedThread(ModuleThreadEntry, &start, &thread))
        Error(m_component ? "Failed to create a component thread that runs a member function"
                          : "Failed to create module thread",
              1, ErrorGeneric);
    // The record lives on this stack: wait until the engine has taken it over.
    while (!started.load(std::memory_order_acquire)) ORDA::Wait4AWhile(10000);
}

// ---------------------------------------------------------------------------
void ORDAModule::PerformanceMonitoring()
{
    // A module built without performance properties keeps no statistics.
    if (!m_counter || !m_nbPeriods) return;
    // The call counter grows on every call, including the first one, which measures no period.
    DirectSet(m_counter, m_counter->IntegerValue() + 1);
    const ORDATimestamp now = ORDAPrivate::kernel->CurrentTime(false, false);

    // A new window size restarts everything. For example, nbPeriods 3 builds three slots holding
    // -1 and stores the current time, and the next call yields the first period.
    if (m_nbPeriods->PropertyChanged()) {
        // A window below one period has no average; keep one.
        int size = static_cast<int>(m_nbPeriods->IntegerValue());
        if (size < 1) size = 1;
        m_periods = ORDAArray<long>();
        for (int i = 0; i < size; ++i) m_periods(i) = -1;
        m_nbPeriods->AcknowledgePropertyChanged();
        m_nbPeriodsSeen = 0;
        m_periodIndex = 0;
        m_periodSum = 0;
        m_previousCoreTime = now;
        m_perfStarted = true;
        return;
    }
    // The first call without a size change only takes the reference time.
    if (!m_perfStarted) {
        m_previousCoreTime = now;
        m_perfStarted = true;
        return;
    }
    const int size = m_periods.Size();
    // With no window built yet, there is nothing to record until nbPeriods changes.
    if (size == 0) return;
    // Period is the time since the previous call, in ORDATimestamp units.
    const long period = static_cast<long>(now - m_previousCoreTime);
    m_previousCoreTime = now;
    const long replaced = m_periods(m_periodIndex);
    m_periods(m_periodIndex) = period;
    m_periodSum += period;
    // Once the ring has wrapped, the sum drops the value just overwritten. With size 3 and periods
    // p1..p4, the fourth call writes p4 over p1 at slot 0, so the sum goes from p1+p2+p3 to
    // p2+p3+p4.
    if (m_nbPeriodsSeen >= size) m_periodSum -= replaced;
    // The number of valid slots goes 1, 2, 3 and then stays at size, so the average divides by the
    // periods actually held.
    const int inHistory = m_nbPeriodsSeen + 1 < size ? m_nbPeriodsSeen + 1 : size;
    // The window fills from index 0, so its first inHistory entries hold periods.
    long minimum = period, maximum = period;
    // Only the filled slots are scanned, so the -1 placeholders never become the minimum.
    for (int i = 0; i < inHistory; ++i) {
        const long p = m_periods(i);
        if (p < minimum) minimum = p;
        if (p > maximum) maximum = p;
    }
    DirectSet(m_averagePeriod, m_periodSum / inHistory);
    DirectSet(m_maxPeriod, maximum);
    DirectSet(m_minPeriod, minimum);
    ++m_nbPeriodsSeen;
    // The write index wraps to 0 after the last slot, making the array a ring.
    if (++m_periodIndex >= size) m_periodIndex = 0;
}

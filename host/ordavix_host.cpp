/*
 * Implements the host engine that packages bind to as their kernel. Registrations of inputs,
 * outputs, properties and actions go into a name registry. Clock and time queries are passed to
 * the engine clock, and reports, exit and release go to the sink. Module state signals are kept
 * per module name for waiters. Construction binds the runtime to this engine and, only when it
 * became the kernel, creates an engine module that carries string properties. Threads that enter
 * through the engine are counted so that destruction waits for them to leave.
 */
#include "ordavix_host.h"

#include <ctime>

#include "component_life.h"
#include "orda_component.h"
#include "orda_pck_entry.h"
#include "orda_property_value.h"
#include "orda_private.h"
#include "orda_version.h"

namespace ordavix_host {

namespace {
// Uses CLOCK_MONOTONIC, so changes to the wall clock never move it: 2 s and 500000 ns give 2 *
// 1000000 + 500 = 2000500 µs.
ORDATimestamp MonotonicMicroseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ORDATimestamp>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}

// A null sink falls back to the standard-error sink. The reference is bound once here, so any sink
// given must outlive the engine.
Engine::Engine(EngineSink* sink) : m_sink(sink ? *sink : StandardErrorSink()), m_start(MonotonicMicroseconds())
{
    // The engine runs the same runtime as the packages it hosts; its own
    // copy of the binding points at itself.
    ORDAPrivate::PckInit(this, ORDA::PackageInterfaceVersion);
    // The engine module is made only when the binding took this engine as kernel. In any other
    // engine m_engineModule stays null, and SetEngineStringProperty then does nothing.
    if (ORDAPrivate::kernel == this) {
        m_engineModule = new ORDAModule("Engine", false, false);
        SetEngineStringProperty("version", "4.10");
    }
}

Engine::~Engine()
{
    // A component's last act on its engine thread is to tell the engine it
    // is dead; the engine goes only once every such thread has left it.
    {
        std::unique_lock<std::mutex> lock(m_threadsMutex);
        // Waits at most 30 seconds for the count kept by ThreadInside to reach zero. The predicate
        // is checked first, so with no thread inside it returns at once. Destruction goes on after
        // the wait whatever the count is.
        m_threadsDone.wait_for(lock, std::chrono::seconds(30), [this] { return m_threadsInside == 0; });
    }
    delete m_engineModule;
    // Clears the kernel pointer only while it still names this engine.
    if (ORDAPrivate::kernel == this) ORDAPrivate::kernel = nullptr;
}

// Both locks are recursive, so a thread that already holds one may take it again, but each lock
// needs a matching unlock. The reason text is ignored.
void Engine::LockDiagram(const char*) { m_diagramLock.lock(); }
void Engine::UnlockDiagram() { m_diagramLock.unlock(); }
// A null name finds nothing and never reaches the registry.
ORDAModule* Engine::FindElement(const char* fullName) { return fullName ? m_elements.OwnerOf(fullName) : nullptr; }

void Engine::ForgetName(const char* fullName)
{
    if (fullName) m_elements.Forget(fullName);
}

void Engine::LockPropertyTable() { m_propertyTableLock.lock(); }
void Engine::UnlockPropertyTable() { m_propertyTableLock.unlock(); }
bool Engine::RegisterInput(ORDAInput* input)
{
    // Inputs, outputs and actions give their owner only through their implementation type, so each
    // pointer passed here is taken to be that type; properties expose Owner() directly. Each
    // method returns the registry's Add result for the element's full name.
    auto* impl = static_cast<ORDAInputImplementation*>(input);
    return m_elements.Add(input->Name().Beginning(), ElementRegistry::Kind::Input, input, impl->owner);
}

bool Engine::RegisterOutput(ORDAOutput* output)
{
    auto* impl = static_cast<ORDAOutputImplementation*>(output);
    return m_elements.Add(output->Name().Beginning(), ElementRegistry::Kind::Output, output, impl->owner);
}

bool Engine::RegisterProperty(ORDAProperty* property)
{
    return m_elements.Add(property->Name().Beginning(), ElementRegistry::Kind::Property, property, property->Owner());
}

bool Engine::RegisterAction(ORDAAction* action)
{
    auto* impl = static_cast<ORDAActionImplementation*>(action);
    return m_elements.Add(action->Name().Beginning(), ElementRegistry::Kind::Action, action, impl->owner);
}
// Announced outputs are not recorded, and releasing an input or output only drops its name from
// the registry.
void Engine::AnnounceOutput(const char*, const char*, void*, int) {}
void Engine::ReleaseInput(const char* fullName) { ForgetName(fullName); }
void Engine::ReleaseOutput(const char* fullName) { ForgetName(fullName); }

void Engine::ModuleStateChanged(const char* moduleName, int state)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A null module name is kept under the empty string. Each signal overwrites the previous
        // one, so waiters see only the latest state. The notification is sent after the lock is
        // released.
        m_states[moduleName ? moduleName : ""] = state;
    }
    m_stateChanged.notify_all();
}

int Engine::LastSignalledState(const std::string& moduleName) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_states.find(moduleName);
    return it == m_states.end() ? -1 : it->second;
}

// The predicate is checked before any wait, so a module that has already signalled an accepted
// state returns true at once; false means the timeout passed first. accept runs while m_mutex is
// held, so it must not call engine methods that take that mutex.
bool Engine::WaitForState(const std::string& moduleName, const std::function<bool(int)>& accept, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = m_states.find(moduleName);
        return it != m_states.end() && accept(it->second);
    });
}
void Engine::RegisterTimeStateListener(ORDATimeStateListener* listener) { m_clock.RegisterListener(listener); }
void Engine::UnregisterTimeStateListener(ORDATimeStateListener* listener) { m_clock.UnregisterListener(listener); }
// Counts the engine threads that run inside the engine's code.
class Engine::ThreadInside {
public:
    // The count rises here and falls in the destructor, which wakes the engine's destructor at
    // zero. A thread therefore counts as inside for exactly the scope of this object, including
    // when the wrapped call throws.
    explicit ThreadInside(Engine& e) : m_engine(e)
    {
        std::lock_guard<std::mutex> lock(m_engine.m_threadsMutex);
        ++m_engine.m_threadsInside;
    }
    ~ThreadInside()
    {
        std::lock_guard<std::mutex> lock(m_engine.m_threadsMutex);
        if (--m_engine.m_threadsInside == 0) m_engine.m_threadsDone.notify_all();
    }

private:
    Engine& m_engine;
};

void Engine::ComponentMainThread(ORDAComponent* component)
{
    ThreadInside inside(*this);
    RunComponentLife(component);
}

void Engine::ModuleThread(void* record)
{
    ThreadInside inside(*this);
    RunModuleThread(record);
}

void Engine::ComponentThread(void* record)
{
    ThreadInside inside(*this);
    // Component threads run the same routine as module threads.
    RunModuleThread(record);
}

ORDAProperty* Engine::Property(const char* fullName) { return fullName ? m_elements.PropertyNamed(fullName) : nullptr; }

void Engine::Exit() { m_sink.Exited(); }

void Engine::Release() { m_sink.Released(); }

void Engine::Report(const char* text, int level, int code, bool flag)
{
    // A null text is reported as an empty string.
    m_sink.Report(ReportRecord{text ? text : "", level, code, flag});
}

int Engine::GetState() { return m_clock.GetState(); }
bool Engine::IsPaused() { return m_clock.IsPaused(); }
int Engine::TimeSpeed() { return m_clock.TimeSpeed(); }
int Engine::TimeState() { return m_clock.TimeState(); }

// The relaxed load returns the current level without ordering any other memory.
int Engine::CheckLevel() { return m_checkLevel.load(std::memory_order_relaxed); }

void Engine::RegisterClock(ORDABaseClock* clock, int* identifier) { m_clock.RegisterClock(clock, identifier); }
void Engine::UnregisterClock(ORDABaseClock* clock, int* identifier) { m_clock.UnregisterClock(clock, identifier); }
ORDATimestamp Engine::GetSystemAccurateTiming() { return AccurateSystemMicroseconds(); }
// Both flags are ignored; the time always comes from the engine clock.
ORDATimestamp Engine::CurrentTime(bool, bool) { return m_clock.CurrentTime(); }
ORDACondition* Engine::TimeStateCondition() { return m_clock.Condition(); }
void Engine::EnterTimeStateLock() { m_clock.EnterTimeStateLock(); }
void Engine::LeaveTimeStateLock() { m_clock.LeaveTimeStateLock(); }

bool Engine::GetBoolProperty(const char* name, bool* found)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null name or a missing entry sets found to false and returns the zero value, and found may
    // itself be null. These maps share m_mutex with the module states.
    auto it = name ? m_boolProperties.find(name) : m_boolProperties.end();
    if (found) *found = it != m_boolProperties.end();
    return it != m_boolProperties.end() ? it->second : false;
}

int Engine::GetIntegerProperty(const char* name, bool* found)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = name ? m_intProperties.find(name) : m_intProperties.end();
    if (found) *found = it != m_intProperties.end();
    return it != m_intProperties.end() ? it->second : 0;
}

double Engine::GetFloatProperty(const char* name, bool* found)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = name ? m_floatProperties.find(name) : m_floatProperties.end();
    if (found) *found = it != m_floatProperties.end();
    return it != m_floatProperties.end() ? it->second : 0.0;
}

ORDAEventService* Engine::EventService() { return &m_events; }
int Engine::ClockTimeSpeed(int clockIdentifier) { return m_clock.ClockTimeSpeed(clockIdentifier); }
void Engine::SetClockTimeSpeed(int clockIdentifier, int speed) { m_clock.SetClockTimeSpeed(clockIdentifier, speed); }

// Keys are full names as given, and setting an existing name replaces its value.
void Engine::SetEngineProperty(const std::string& name, bool value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boolProperties[name] = value;
}

void Engine::SetEngineProperty(const std::string& name, int value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_intProperties[name] = value;
}

void Engine::SetEngineProperty(const std::string& name, double value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_floatProperties[name] = value;
}

void Engine::SetEngineStringProperty(const std::string& shortName, const std::string& value)
{
    // Does nothing unless this engine created its module at construction.
    if (!m_engineModule) return;
    const std::string fullName = std::string("Engine.") + shortName;
    // A property that is already registered is updated in place: "version" is looked up as
    // "Engine.version" and its value is set directly, with no second definition.
    if (ORDAProperty* existing = m_elements.PropertyNamed(fullName)) {
        m_engineModule->DirectSet(existing, ORDAStackedString<40>(value.c_str()));
        return;
    }
    // The definition's name points into the stored short name. A deque's push_back keeps earlier
    // elements at their addresses, so those pointers stay valid while the engine lives. The
    // definitions are kept alive beside them.
    m_engineStrings.push_back(shortName);
    auto definition = std::make_unique<ORDAPropertyDefinition>();
    definition->name = m_engineStrings.back().c_str();
    definition->value = new ORDAPropertyValue(value.c_str());
    definition->readOnly = true;
    definition->locked = true;
    m_engineModule->NewProperty(*definition);
    m_engineDefinitions.push_back(std::move(definition));
}

ORDAComponent* Engine::Instantiate(ORDAComponentDefinition& model, const std::string& name)
{
    // A model without an instance function yields null, which callers must check.
    if (!model.instFunct) return nullptr;
    return model.instFunct(name.c_str(), model);
}

void Engine::SetCheckLevel(int level) { m_checkLevel.store(level, std::memory_order_relaxed); }

}

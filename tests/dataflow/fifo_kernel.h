/*
 * Stands in for the host kernel in FIFO tests: the constructor installs the object as
 * ORDAPrivate::kernel and the destructor stops its event service, then clears that pointer again.
 * Most interface calls do nothing or return fixed values. Report keeps only error-level texts,
 * SignalFifoOverflow counts overflows, and both times come from the host's accurate microsecond
 * clock. A second instance would overwrite the global pointer, and destroying either one sets it
 * to null.
 */
#pragma once
// A bare kernel for FIFO tests that need no components: the host's event
// service for waits, captured reports and overflow counts.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "connections.h"
#include "engine_clock.h"
#include "event_service.h"
#include "orda_input.h"
#include "orda_output.h"
#include "orda_private.h"

namespace dataflow_test {

class FifoKernel : public ORDAKernelInterface {
public:
    FifoKernel() { ORDAPrivate::kernel = this; }
    ~FifoKernel()
    {
        m_events.Shutdown();
        ORDAPrivate::kernel = nullptr;
    }

    // Returns a copy taken under the lock, so reports arriving from other threads cannot change it
    // while a test inspects it.
    std::vector<std::string> Errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }
    void ClearReports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.clear();
    }
    int overflows() const { return m_overflows.load(); }
    // The errors and the overflow count are cleared one after the other, not as one atomic step.
    void Reset()
    {
        ClearReports();
        m_overflows = 0;
    }

    void LockDiagram(const char*) override {}
    void UnlockDiagram() override {}
    ORDAModule* FindElement(const char*) override { return nullptr; }
    void ForgetName(const char*) override {}
    void LockPropertyTable() override {}
    void UnlockPropertyTable() override {}
    bool RegisterInput(ORDAInput*) override { return true; }
    bool RegisterOutput(ORDAOutput*) override { return true; }
    bool RegisterProperty(ORDAProperty*) override { return true; }
    bool RegisterAction(ORDAAction*) override { return true; }
    void AnnounceOutput(const char*, const char*, void*, int) override {}
    void ReleaseInput(const char*) override {}
    void ReleaseOutput(const char*) override {}
    void ModuleStateChanged(const char*, int) override {}
    void RegisterTimeStateListener(ORDATimeStateListener*) override {}
    void UnregisterTimeStateListener(ORDATimeStateListener*) override {}
    void Detach(ORDAOutput* output, ORDAInput* input) override
    {
        // Acts only when the input is really connected to this output; a null input or any other
        // pairing is ignored.
        if (input && input->ConnectedOutput() == output) ordavix_host::DetachInput(input);
    }
    void ComponentMainThread(ORDAComponent*) override {}
    void ModuleThread(void*) override {}
    void ComponentThread(void*) override {}
    ORDAProperty* Property(const char*) override { return nullptr; }
    void Exit() override {}
    void Release() override {}
    void Report(const char* text, int level, int, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only level 2 is kept, and a null text is stored as an empty string so later comparisons
        // never meet a null pointer.
        if (level == 2) m_errors.push_back(text ? text : "");
    }
    int GetState() override { return 1; }
    bool IsPaused() override { return false; }
    int TimeSpeed() override { return 1000; }
    int TimeState() override { return 1; }
    void SignalFifoOverflow(ORDAOutput* output) override
    {
        // Counts on the output's own counter as well; a null output still raises the kernel-wide
        // count.
        if (output) static_cast<ORDAOutputImplementation*>(output)->CountFifoOverflow();
        ++m_overflows;
    }
    int CheckLevel() override { return 0; }
    void RegisterClock(ORDABaseClock*, int*) override {}
    void UnregisterClock(ORDABaseClock*, int*) override {}
    ORDATimestamp GetSystemAccurateTiming() override { return ordavix_host::AccurateSystemMicroseconds(); }
    ORDATimestamp CurrentTime(bool, bool) override { return ordavix_host::AccurateSystemMicroseconds(); }
    ORDACondition* TimeStateCondition() override { return nullptr; }
    void EnterTimeStateLock() override {}
    void LeaveTimeStateLock() override {}
    // Every property lookup reports "not found" by setting *found to false and returning a zero
    // value.
    bool GetBoolProperty(const char*, bool* found) override { return found ? (*found = false) : false; }
    int GetIntegerProperty(const char*, bool* found) override { return found ? (*found = false) : 0; }
    double GetFloatProperty(const char*, bool* found) override { return found ? (*found = false) : 0; }
    ORDAEventService* EventService() override { return &m_events; }
    int ClockTimeSpeed(int) override { return 1000; }
    void SetClockTimeSpeed(int, int) override {}

private:
    ordavix_host::EventService m_events;
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
    // Atomic because overflows may be signalled from writer threads while the test reads the count
    // without the mutex.
    std::atomic<int> m_overflows{0};
};

}

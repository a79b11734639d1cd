#pragma once
// The engine as tests use it: bound as the runtime's kernel, quiet, its
// reports recorded; component models built from small tables; a component
// whose Birth, Core and Death a test supplies and which records what it
// reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orda_component.h"
#include "orda_input.h"
#include "orda_io_monitor.h"
#include "orda_output.h"
#include "orda_private.h"
#include "ordavix_host.h"
#include "support/wait_until.h"

namespace ordavix_test {

using ordavix_host::ReportRecord;

// Keeps every report the engine receives, and its exit and release calls.
class ReportRecorder : public ordavix_host::EngineSink {
public:
    void Report(const ReportRecord& report) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(report);
    }
    void Exited() override { ++m_exitCalls; }
    void Released() override { ++m_releaseCalls; }

    // Oldest first.
    std::vector<ReportRecord> Reports() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }
    // A report with exactly this text (at this level, when one is given).
    bool Has(const std::string& text, int level = -1) const
    {
        for (const ReportRecord& r : Reports())
            if (r.text == text && (level < 0 || r.level == level)) return true;
        return false;
    }
    std::vector<std::string> Texts(int level = -1) const
    {
        std::vector<std::string> texts;
        for (const ReportRecord& r : Reports())
            if (level < 0 || r.level == level) texts.push_back(r.text);
        return texts;
    }
    std::vector<std::string> ErrorTexts() const { return Texts(ORDA::Error); }
    std::string Last() const
    {
        const std::vector<ReportRecord> r = Reports();
        return r.empty() ? std::string() : r.back().text;
    }
    int ExitCalls() const { return m_exitCalls.load(); }
    int ReleaseCalls() const { return m_releaseCalls.load(); }

private:
    mutable std::mutex m_mutex;
    std::vector<ReportRecord> m_reports;
    std::atomic<int> m_exitCalls{0};
    std::atomic<int> m_releaseCalls{0};
};

// An engine of type E bound as the runtime's kernel, its reports recorded.
template <typename E = ordavix_host::Engine>
class BasicEngineHarness {
public:
    BasicEngineHarness() { NewEngine(); }
    ~BasicEngineHarness() { DropEngine(); }
    BasicEngineHarness(const BasicEngineHarness&) = delete;
    BasicEngineHarness& operator=(const BasicEngineHarness&) = delete;

    // A fresh engine; the reports of the previous one are dropped.
    void NewEngine()
    {
        DropEngine();
        reports.Clear();
        engine = std::make_unique<E>(&reports);
        ORDAPrivate::kernel = engine.get();
    }
    void DropEngine()
    {
        engine.reset();
        ORDAPrivate::kernel = nullptr;
    }

    bool HasReport(const std::string& text, int level = -1) const { return reports.Has(text, level); }
    std::vector<std::string> ErrorTexts() const { return reports.ErrorTexts(); }
    ORDAProperty* Prop(const std::string& fullName) { return engine->Property(fullName.c_str()); }

    // Declared first: the engine reports until it is gone.
    ReportRecorder reports;
    std::unique_ptr<E> engine;
};
using EngineHarness = BasicEngineHarness<>;

// The harness as a GoogleTest fixture.
class EngineTest : public ::testing::Test, public EngineHarness {};

// --- component models ---------------------------------------------------------

struct InputSpec {
    int readerType = ORDA::FifoReader;
    int subsampling = 1;
};

struct OutputSpec {
    int fifoSize = 4;
    int subsampling = 1;
    ORDATypeInfoValue type = ORDA::Integer64;
    int size = 1;
};

struct ModelSpec {
    const char* name = "TestModel";
    unsigned kind = ORDA::Threaded | ORDA::Sequential;
    bool threaded = true;
    std::vector<InputSpec> inputs;
    std::vector<OutputSpec> outputs;
    // Null-name terminated; none when null.
    ORDAPropertyDefinition* properties = nullptr;
    std::uint32_t nbProperties = 0xFFFFFFFFu;
};

// Definition records and their tables, kept as long as the owner: a
// component points at its model for its whole life.
class ModelTables {
public:
    ORDAComponentDefinition& Make(const ModelSpec& shape)
    {
        std::vector<std::string>& names = m_names.emplace_back();
        for (size_t i = 0; i < shape.inputs.size(); ++i) names.push_back("in" + std::to_string(i));
        for (size_t i = 0; i < shape.outputs.size(); ++i) names.push_back(i == 0 ? "out" : "out" + std::to_string(i));
        std::vector<ORDAInputDefinition>& ins = m_inputs.emplace_back();
        for (size_t i = 0; i < shape.inputs.size(); ++i)
            ins.push_back({names[i].c_str(), 0, nullptr, shape.inputs[i].readerType, shape.inputs[i].subsampling});
        ins.push_back({nullptr, 0, nullptr, 0, 0});
        std::vector<ORDAOutputDefinition>& outs = m_outputs.emplace_back();
        for (size_t i = 0; i < shape.outputs.size(); ++i) {
            const OutputSpec& o = shape.outputs[i];
            outs.push_back({names[shape.inputs.size() + i].c_str(), 0, ORDATypeInfo(o.type), o.size, o.fifoSize,
                            o.subsampling, 0});
        }
        outs.push_back({nullptr, 0, ORDATypeInfo(), 0, 0, 0, 0});
        static ORDAPropertyDefinition noProperties[] = {{{nullptr, nullptr, nullptr, false, false, false, false, 0}}};
        static ORDAActionDefinition noActions[] = {{{nullptr, nullptr, false, {0, 0, 0}}}};
        ORDAPropertyDefinition* properties = shape.properties ? shape.properties : noProperties;
        return m_models.emplace_back(ORDAComponentDefinition{
            shape.name, "7.1", nullptr, nullptr, nullptr, 0, static_cast<std::uint32_t>(shape.inputs.size()),
            ins.data(), static_cast<std::uint32_t>(shape.outputs.size()), outs.data(), shape.nbProperties, properties,
            0, noActions, 128, shape.kind, shape.threaded, 0});
    }

private:
    std::deque<std::vector<std::string>> m_names;
    std::deque<std::vector<ORDAInputDefinition>> m_inputs;
    std::deque<std::vector<ORDAOutputDefinition>> m_outputs;
    std::deque<ORDAComponentDefinition> m_models;
};

// --- a component the test drives --------------------------------------------

// Birth, Core and Death run what the test supplies. Without a Core body a
// threaded one waits on `idle` (or until it dies), a sequential one returns. What leaves Core by an exception is
// kept in `thrown`. Record/Seen keep the timestamps a body read.
class TestComponent : public ORDAComponent {
public:
    using Body = std::function<void(TestComponent&)>;

    TestComponent(const char* name, ORDAComponentDefinition& d) : ORDAComponent(name, d) {}

    void Birth() override
    {
        ++births;
        if (birth) birth(*this);
    }
    void Core() override
    {
        ++cores;
        try {
            if (body) body(*this);
            else if (IsThreaded()) Wait4Event(idle, ORDA::Infinite);
        } catch (int e) {
            thrown = e;
            thrownEvent.Set();
            throw;
        }
    }
    void Death() override
    {
        ++deaths;
        if (death) death(*this);
    }
    void SequentialCore(ORDAInput* input) override
    {
        ++sequentialCalls;
        ORDAComponent::SequentialCore(input);
    }

    void Record(ORDATimestamp t)
    {
        std::lock_guard<std::mutex> lock(m_seenMutex);
        m_seen.push_back(t);
    }
    std::vector<ORDATimestamp> Seen()
    {
        std::lock_guard<std::mutex> lock(m_seenMutex);
        return m_seen;
    }
    // Generous limit: a slow machine must not fail the test.
    bool WaitSeen(size_t count, int ms = 20000)
    {
        return WaitUntil([&] { return Seen().size() >= count; }, std::chrono::milliseconds(ms));
    }
    ORDAInputImplementation& In(int i = 0) { return *static_cast<ORDAInputImplementation*>(Input(i)); }
    ORDAOutputImplementation& Out(int i = 0) { return *static_cast<ORDAOutputImplementation*>(Output(i)); }

    Body birth, body, death;
    std::atomic<int> births{0};
    std::atomic<int> cores{0};
    std::atomic<int> deaths{0};
    std::atomic<int> thrown{0};
    std::atomic<int> sequentialCalls{0};
    ORDAEvent thrownEvent{false, nullptr};
    ORDAEvent idle{false, nullptr};
    ORDAEvent go{false, nullptr};

private:
    std::mutex m_seenMutex;
    std::vector<ORDATimestamp> m_seen;
};

// True while the input's reader is registered as waiting in its FIFO.
inline bool IsWaiting(ORDAInputImplementation& in)
{
    ORDAMutexGuard<ORDAMutex> guard(in.inputLock);
    if (!in.fifo) return false;
    ORDAMutexGuard<ORDAMutex> fifoGuard(in.fifo->lock);
    return in.fifo->readers->IsWaiting(in.readerIndex);
}

// Runs the bodies on threads of their own at once and joins them. Threads
// that do not finish within the limit are deadlocked: nothing can free
// them, so the process ends with a message instead of hanging.
inline void RunTogether(const std::vector<std::function<void()>>& bodies,
                        std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    std::atomic<size_t> finished{0};
    std::vector<std::thread> threads;
    for (const auto& body : bodies)
        threads.emplace_back([&finished, &body] {
            body();
            ++finished;
        });
    if (!WaitUntil([&] { return finished.load() == bodies.size(); }, limit)) {
        std::fprintf(stderr, "%zu of %zu threads still running after the limit: deadlock\n",
                     bodies.size() - finished.load(), bodies.size());
        std::_Exit(3);
    }
    for (std::thread& t : threads) t.join();
}

// The integer code a call throws (the runtime's way out), 0 if none.
inline int ThrownCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

}

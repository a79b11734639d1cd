#pragma once
// `ordavix-run run`: builds a diagram from its description on the engine,
// runs it with live statistics until its duration, the end of its data or
// an interruption, stops it cleanly and sums it up.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagram_file.h"
#include "ordavix_host.h"
#include "run_statistics.h"

class ORDAComponent;
struct ORDAComponentDefinition;

namespace ordavix_host {

class Package;

struct RunOptions {
    std::string packagePath;
    std::optional<double> duration;
    std::optional<double> speed;
    double statsInterval = 1.0;
    bool quiet = false;
    std::string summaryJsonPath;
};

// Exit codes of `ordavix-run run`.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitConfiguration = 1;
inline constexpr int ExitComponentFailed = 2;
// 128 + the signal: 130 for SIGINT (Ctrl-C), 143 for SIGTERM.
inline constexpr int ExitInterrupted = 130;
inline constexpr int ExitSignalBase = 128;

// The engine of a run: reports go to standard error between the live
// lines, and are counted per component.
class RunEngine : public Engine {
public:
    void Report(const char* text, int level, int code, bool flag) override;
    void SetVerbosity(bool quiet) { m_runQuiet = quiet; }
    // Called with the report mutex held, before a report is printed.
    void SetBeforePrint(std::function<void()> hook) { m_beforePrint = std::move(hook); }
    // Errors and warnings counted for the component of that name.
    std::pair<std::int64_t, std::int64_t> Tally(const std::string& component);
    // Error reports so far (any source).
    std::int64_t ErrorCount();
    std::string LastErrorText();
    std::mutex& OutputMutex() { return m_outputMutex; }

private:
    std::mutex m_outputMutex;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> m_tally;
    std::int64_t m_errors = 0;
    std::string m_lastError;
    bool m_runQuiet = false;
    std::function<void()> m_beforePrint;
};

// "; did you mean \"x\"?" for the candidate closest to `wrong` (letter case
// aside), when one is close; "." otherwise.
std::string CloseMatch(const std::string& wrong, const std::vector<std::string>& candidates);

class DiagramRun {
public:
    explicit DiagramRun(RunOptions options);
    ~DiagramRun();
    // Builds, runs and stops the diagram; returns the exit code. `interrupted`
    // is polled while it runs: the number of the signal that stops it (set
    // by a signal handler), 0 while none did.
    int Run(DiagramSpec diagram, const std::atomic<int>& interrupted);

private:
    struct Instance {
        ComponentSpec entry;
        ORDAComponent* component = nullptr;
        bool engineComponent = false;
    };
    ORDAComponentDefinition* FindModel(const std::string& name, bool& engineComponent);
    void Build(const DiagramSpec& diagram);
    void ApplyProperty(Instance& instance, const PropertySetting& setting);
    void Connect(const ConnectionSpec& connection);
    Instance& Named(const std::string& name, const std::string& where);
    std::vector<ComponentStats> Collect();
    bool Drained();
    static bool IsSource(const Instance& instance);
    // What a run that ended by itself lost or failed to play; empty when nothing.
    static std::string Loss(const std::vector<ComponentStats>& stats);
    // False, with the reason on standard error, when the file was not written.
    bool WriteSummaryJson(const std::string& result, int code, double seconds,
                          const std::vector<ComponentStats>& stats);
    // Every FIFO input that still runs has taken all it was sent.
    bool InputsEmpty();
    // Stops the components nothing feeds and waits, a bounded time, until
    // the others have taken what those wrote.
    void StopSourcesAndDrain();
    void PrintLive(const std::string& line);
    void EndLive();
    void StopAll();

    RunOptions m_options;
    RunEngine m_engine;
    std::unique_ptr<Package> m_package;
    std::string m_packageError;
    std::vector<Instance> m_instances;
    std::vector<ORDAInput*> m_connectedInputs;
    // The last replay state each component published: the summary after the
    // stop, when the outputs' buffers are gone, still tells it.
    std::map<std::string, ReplayState> m_lastReplay;
    bool m_liveOnTty = false;
    bool m_liveShown = false;
    bool m_started = false;
};

}

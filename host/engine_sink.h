#pragma once
// Where the engine sends what the runtime tells it besides the kernel
// calls that act: reports, and the exit and release at the end of a
// binding. The command line prints reports; tests record them.
#include <string>

namespace ordavix_host {

struct ReportRecord {
    std::string text;
    int level;
    int code;
    bool flag;
};

class EngineSink {
public:
    virtual ~EngineSink() = default;
    // Called from any thread; an implementation guards itself.
    virtual void Report(const ReportRecord& report) = 0;
    // The runtime asked the engine to exit, then released its binding.
    virtual void Exited() {}
    virtual void Released() {}
};

// Prints each report to standard error: the engine's default.
EngineSink& StandardErrorSink();
// Drops every report (benchmarks).
EngineSink& DiscardingSink();

}

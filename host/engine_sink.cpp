/*
 * Provides two process-wide sinks: one prints each report as a line of level name, code and text
 * on standard error, and the other drops every report. Each is a function-local static built on
 * first use.
 */
#include "engine_sink.h"

#include <cstdio>

#include "orda_definitions.h"

namespace ordavix_host {

namespace {
const char* LevelName(int level)
{
    switch (level) {
    case ORDA::Info: return "info";
    case ORDA::Warning: return "warning";
    case ORDA::Error: return "error";
    case ORDA::ParserEcho: return "echo";
    // Any other level prints as "report".
    default: return "report";
    }
}

class StandardError : public EngineSink {
public:
    // One fprintf per report: stdio locks the stream, lines stay whole.
    void Report(const ReportRecord& r) override
    {
        std::fprintf(stderr, "[%s %d] %s\n", LevelName(r.level), r.code, r.text.c_str());
    }
};

class Discarding : public EngineSink {
public:
    void Report(const ReportRecord&) override {}
};
}

EngineSink& StandardErrorSink()
{
    static StandardError sink;
    return sink;
}

EngineSink& DiscardingSink()
{
    static Discarding sink;
    return sink;
}

}

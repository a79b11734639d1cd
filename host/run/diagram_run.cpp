/*
 * Builds a parsed diagram on the engine and runs it until its sources are drained, the duration
 * passes, a component fails or a signal arrives, then reports the outcome. Run checks the options
 * and calls Build, which creates each component, applies its properties in order and then makes
 * the connections. Run then starts every component and polls every 20 ms, printing a live
 * statistics line. Shutdown has two steps: StopSourcesAndDrain lets readers empty their FIFOs,
 * then StopAll stops everything after each component's last replay state has been taken. RunEngine
 * counts errors and warnings per component from the report text and shares its output mutex with
 * the live line.
 */
#include "diagram_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "diagram.h"
#include "engine_components.h"
#include "engine_figures.h"
#include "model_printer.h"
#include "orda_component.h"
#include "orda_input.h"
#include "orda_output.h"
#include "orda_property.h"
#include "orda_type_filter.h"
#include "package.h"

namespace ordavix_host {

namespace {

using Json = nlohmann::ordered_json;

// Maps an engine report level to the word printed before the message; any other level prints
// "report".
const char* LevelName(int level)
{
    switch (level) {
    case ORDA::Info: return "info";
    case ORDA::Warning: return "warning";
    case ORDA::Error: return "error";
    default: return "report";
    }
}

// Case-insensitive edit distance kept in a single row. row holds the previous row, and diagonal
// carries that row's value at j-1. "oCan" against "oCAN" gives 0; "player" against "plyer" gives
// 1.
std::size_t Distance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The three terms are deletion, insertion and substitution.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string Join(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : ", ") + s;
    // An empty list reads as "(none)" so messages never end with a blank list.
    return text.empty() ? "(none)" : text;
}

std::string TypeText(const ORDATypeInfo& type)
{
    std::string text = TypeWordText(type.value);
    // The type's name is added only when it is non-null and non-empty.
    if (type.Name() && *type.Name()) text += " \"" + std::string(type.Name()) + "\"";
    return text;
}

std::string FilterText(const ORDATypeFilterBase& f)
{
    std::vector<std::string> kinds;
    // Adds a type word for each of the 32 low bits set in maskX; with no bits set the filter reads
    // "any type".
    for (int bit = 0; bit < 32; ++bit) {
        const ORDATypeInfoValue v = ORDATypeInfoValue(1) << bit;
        if (f.maskX & v) kinds.push_back(TypeWordText(v));
    }
    std::string text = kinds.empty() ? "any type" : Join(kinds);
    if (f.nameFilter) text += " named like " + std::string(f.nameFilter);
    return text;
}

// Relies on the reader types from FifoReader to LastOrNextReader being numbered contiguously.
bool IsFifoReader(int type) { return type >= ORDA::FifoReader && type <= ORDA::LastOrNextReader; }

// Strings come out without quotes and everything else as JSON, so "abc" gives abc and 12 gives 12.
std::string ValueText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}

// " (did you mean \"x\"?)" for the closest candidate, when one is close.
std::string CloseMatch(const std::string& wrong, const std::vector<std::string>& candidates)
{
    // A candidate must be strictly below max(2, length/3) + 1. For "player" (6 characters) that
    // limit is 3, so distances up to 2 match; for a 12-character word distances up to 4 match. On
    // a tie the earlier candidate wins.
    std::string best;
    std::size_t bestDistance = std::max<std::size_t>(2, wrong.size() / 3) + 1;
    for (const std::string& c : candidates) {
        const std::size_t d = Distance(wrong, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // Returns "." when nothing is close, so the caller's message still ends a sentence.
    return best.empty() ? "." : "; did you mean \"" + best + "\"?";
}

// ---------------------------------------------------------------------------
void RunEngine::Report(const char* text, int level, int, bool)
{
    // The lock orders messages with PrintLive and with readers of the counts.
    std::lock_guard<std::mutex> lock(m_outputMutex);
    const std::string t = text ? text : "";
    static const std::string prefix = "component ";
    // Only text shaped "component NAME: ..." is tallied, under the NAME before the first ": ".
    // "component player: bad frame" counts for player.
    if (t.rfind(prefix, 0) == 0) {
        const std::size_t colon = t.find(": ", prefix.size());
        if (colon != std::string::npos) {
            auto& counts = m_tally[t.substr(prefix.size(), colon - prefix.size())];
            // first counts errors and second counts warnings; other levels still create a zero
            // entry.
            if (level == ORDA::Error) ++counts.first;
            if (level == ORDA::Warning) ++counts.second;
        }
    }
    if (level == ORDA::Error) {
        ++m_errors;
        // Every error is counted, tallied or not. The last error text is what Build, ApplyProperty
        // and Run report after catching an engine exception.
        m_lastError = t;
    }
    // Quiet mode hides only Info; warnings and errors always print.
    if (m_runQuiet && level == ORDA::Info) return;
    // The hook clears the live statistics line so the message does not land on top of it.
    if (m_beforePrint) m_beforePrint();
    std::fprintf(stderr, "%s: %s\n", LevelName(level), t.c_str());
}

std::pair<std::int64_t, std::int64_t> RunEngine::Tally(const std::string& component)
{
    std::lock_guard<std::mutex> lock(m_outputMutex);
    auto it = m_tally.find(component);
    // A component with no reports gives {0, 0}.
    return it == m_tally.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
}

std::int64_t RunEngine::ErrorCount()
{
    std::lock_guard<std::mutex> lock(m_outputMutex);
    return m_errors;
}

std::string RunEngine::LastErrorText()
{
    std::lock_guard<std::mutex> lock(m_outputMutex);
    return m_lastError;
}

// ---------------------------------------------------------------------------
DiagramRun::DiagramRun(RunOptions options) : m_options(std::move(options))
{
    m_engine.SetVerbosity(m_options.quiet);
    // The live line is rewritten in place only when stderr is a terminal.
    m_liveOnTty = isatty(STDERR_FILENO) != 0;
    // Runs inside Report under the output mutex. "\r\033[K" returns to the line start and erases
    // the line, and resetting m_liveShown keeps EndLive from adding an empty line.
    m_engine.SetBeforePrint([this] {
        if (m_liveOnTty && m_liveShown) std::fputs("\r\033[K", stderr);
        m_liveShown = false;
    });
}

DiagramRun::~DiagramRun()
{
    // StopAll does nothing unless a run started. Components are deleted in reverse order of
    // creation, and the hook capturing this is removed last.
    StopAll();
    for (auto it = m_instances.rbegin(); it != m_instances.rend(); ++it) delete it->component;
    m_instances.clear();
    m_engine.SetBeforePrint(nullptr);
}

ORDAComponentDefinition* DiagramRun::FindModel(const std::string& name, bool& engineComponent)
{
    // Engine models are looked up first and shadow package models of the same name.
    engineComponent = true;
    if (ORDAComponentDefinition* m = FindEngineModel(name)) return m;
    engineComponent = false;
    // The package is loaded on the first miss, and only once: a failed load keeps its message, is
    // not retried, and leaves later lookups returning null.
    if (!m_package && m_packageError.empty()) {
        try {
            m_package = std::make_unique<Package>(m_options.packagePath, &m_engine);
        } catch (const PackageError& e) {
            m_packageError = e.what();
        }
    }
    return m_package ? m_package->FindModel(name) : nullptr;
}

void DiagramRun::Build(const DiagramSpec& diagram)
{
    // Components are created and configured in file order; connections come only after all exist,
    // because Connect looks names up in m_instances.
    for (const ComponentSpec& entry : diagram.components) {
        bool engineComponent = false;
        ORDAComponentDefinition* model = FindModel(entry.model, engineComponent);
        if (!model) {
            std::vector<std::string> names;
            // The message lists every engine and package model name, with a suggestion.
            for (ORDAComponentDefinition* m : EngineComponentModels()) names.push_back(m->name);
            if (m_package)
                for (ORDAComponentDefinition* m : m_package->ComponentModels()) names.push_back(m->name);
            std::string text = "component \"" + entry.name + "\": unknown model \"" + entry.model + "\"" +
                               CloseMatch(entry.model, names) + " Models: " + Join(names);
            if (!m_packageError.empty()) text += " (the package did not load: " + m_packageError + ")";
            throw ConfigError(text);
        }
        ORDAComponent* c = nullptr;
        try {
            c = m_engine.Instantiate(*model, entry.name);
        } catch (...) {
            throw ConfigError("component \"" + entry.name + "\": model " + entry.model +
                              " could not be created: " + m_engine.LastErrorText());
        }
        if (!c)
            throw ConfigError("component \"" + entry.name + "\": model " + entry.model +
                              " cannot be instantiated (it has no instantiation function)");
        // Stored before its properties are applied, so the destructor deletes the component even
        // when a property is refused.
        m_instances.push_back(Instance{entry, c, engineComponent});
        c->CallDynamic();
        // Applied in file order, because a property may only appear once another has been set.
        for (const PropertySetting& p : entry.properties) ApplyProperty(m_instances.back(), p);
    }
    for (const ConnectionSpec& c : diagram.connections) Connect(c);
}

void DiagramRun::ApplyProperty(Instance& instance, const PropertySetting& setting)
{
    ORDAComponent* c = instance.component;
    const std::string who = "component \"" + instance.entry.name + "\" (" + instance.entry.model + ")";
    if (!c->HasProperty(setting.name.c_str())) {
        std::vector<std::string> own;
        std::vector<std::string> all;
        int position = 0;
        // Suggestions draw on every property, but the listing skips the first
        // m_nbSpecialProperties and shows only the component's own.
        for (auto* it = c->m_properties.First(); it; it = it->Next(), ++position) {
            const std::string name = it->value->ShortName().Beginning();
            all.push_back(name);
            if (position >= c->m_nbSpecialProperties) own.push_back(name);
        }
        throw ConfigError(who + ": no property \"" + setting.name + "\"" + CloseMatch(setting.name, all) +
                          " Its properties: " + Join(own) +
                          " (a property that depends on another appears once that one is set before it)");
    }
    ORDAProperty* p = c->Property(setting.name.c_str());
    // setting.json always parses, since the diagram reader and ApplyOverride produce it with dump.
    const Json v = Json::parse(setting.json);
    // Snapshot of the error count: a Set that reports an error without throwing is caught by the
    // comparison at the end.
    const std::int64_t errorsBefore = m_engine.ErrorCount();
    // Always throws a ConfigError naming the value; for enum properties it also lists the accepted
    // values.
    auto refuse = [&](const std::string& why) {
        std::string text = who + ": property \"" + setting.name + "\" refused " + v.dump() + ": " + why;
        if (p->Type() == ORDA::EnumProperty && p->EnumValues()) {
            std::vector<std::string> values;
            const ORDAEnumStruct& e = *p->EnumValues();
            for (int i = 0; i < e.Count(); ++i) values.push_back(e.m_values(i).Beginning());
            text += " (values: " + Join(values) + ")";
        }
        throw ConfigError(text);
    };
    // The runtime says a directory "does not exist".
    if ((p->SubType() & ORDA::PropertySubTypeFile) && v.is_string() && IsDirectory(v.get<std::string>()))
        refuse("\"" + v.get<std::string>() + "\" is a directory, not a file");
    try {
        switch (p->Type()) {
        case ORDA::BoolProperty: {
            bool b = false;
            const std::string s = ValueText(v);
            // Accepts JSON true or false, or the texts true, 1, yes, false, 0, no; matching is
            // case-sensitive, so "True" is refused.
            if (v.is_boolean()) b = v.get<bool>();
            else if (s == "true" || s == "1" || s == "yes") b = true;
            else if (s == "false" || s == "0" || s == "no") b = false;
            else refuse("expects true or false");
            c->Set(p, b);
            break;
        }
        case ORDA::IntegerProperty: {
            long value = 0;
            if (v.is_number_integer()) {
                value = v.get<long>();
            } else {
                const std::string s = ValueText(v);
                char* end = nullptr;
                errno = 0;
                // Base 0 reads "0x10" as 16 and "010" as 8. Empty text, trailing characters or an
                // out-of-range value are refused; 1.5 stops at the dot and is refused.
                value = std::strtol(s.c_str(), &end, 0);
                if (s.empty() || *end || errno == ERANGE) refuse("expects a whole number");
            }
            c->Set(p, value);
            break;
        }
        case ORDA::FloatProperty: {
            double value = 0;
            if (v.is_number()) {
                value = v.get<double>();
            } else {
                const std::string s = ValueText(v);
                char* end = nullptr;
                // "1e3" gives 1000; text with trailing characters, such as "abc", is refused.
                value = std::strtod(s.c_str(), &end);
                if (s.empty() || *end) refuse("expects a number");
            }
            c->Set(p, value);
            break;
        }
        case ORDA::EnumProperty:
            // A JSON integer is passed as a number; anything else is passed as its text.
            if (v.is_number_integer()) c->Set(p, v.get<long>());
            else c->Set(p, ORDAStackedString<40>(ValueText(v).c_str()));
            break;
        default: c->Set(p, ORDAStackedString<40>(ValueText(v).c_str())); break;
        }
    } catch (const ConfigError&) {
        throw;
    } catch (...) {
        refuse(m_engine.LastErrorText());
    }
    if (m_engine.ErrorCount() > errorsBefore) refuse(m_engine.LastErrorText());
}

DiagramRun::Instance& DiagramRun::Named(const std::string& name, const std::string& where)
{
    // Names are unique after parsing, so the first match is the only one.
    for (Instance& i : m_instances)
        if (i.entry.name == name) return i;
    std::vector<std::string> names;
    for (const Instance& i : m_instances) names.push_back(i.entry.name);
    throw ConfigError(where + ": no component named \"" + name + "\"" + CloseMatch(name, names) +
                      " Components: " + Join(names));
}

void DiagramRun::Connect(const ConnectionSpec& conn)
{
    const std::string where = "connection " + conn.writer + "." + conn.output + " -> " + conn.reader + "." + conn.input;
    Instance& w = Named(conn.writer, where);
    Instance& r = Named(conn.reader, where);
    // Output and input names are checked before they are fetched, so a wrong name gets a
    // suggestion and a list.
    if (!w.component->HasOutput(conn.output.c_str())) {
        std::vector<std::string> names;
        for (auto* it = w.component->m_outputs.First(); it; it = it->Next())
            names.push_back(static_cast<ORDAOutputImplementation*>(it->value)->shortName.Beginning());
        throw ConfigError(where + ": " + conn.writer + " has no output \"" + conn.output + "\"" +
                          CloseMatch(conn.output, names) + " Its outputs: " + Join(names));
    }
    if (!r.component->HasInput(conn.input.c_str())) {
        std::vector<std::string> names;
        for (auto* it = r.component->m_inputs.First(); it; it = it->Next()) names.push_back(it->value->ShortName());
        throw ConfigError(where + ": " + conn.reader + " has no input \"" + conn.input + "\"" +
                          CloseMatch(conn.input, names) + " Its inputs: " + Join(names));
    }
    ORDAOutput* out = w.component->Output(conn.output.c_str());
    auto* in = static_cast<ORDAInputImplementation*>(r.component->Input(conn.input.c_str()));
    const ORDATypeFilterBase* filter = in->definition.typeFilter;
    // A null filter accepts any type.
    if (filter && !filter->Match(out->Type()))
        throw ConfigError(where + ": types do not match: the output carries " + TypeText(out->Type()) +
                          ", the input accepts " + FilterText(*filter));
    // An input takes one writer only, while an output may feed several readers.
    if (in->IsConnected()) throw ConfigError(where + ": " + conn.reader + "." + conn.input + " is already connected");
    if (!m_engine.Attach(out, in))
        throw ConfigError(where + ": the engine refused the connection (an output takes at most 32 readers)");
    // Kept for InputsEmpty and for deciding which components are fed.
    m_connectedInputs.push_back(in);
}

std::vector<ComponentStats> DiagramRun::Collect()
{
    std::vector<ComponentStats> stats;
    for (const Instance& i : m_instances) {
        ComponentStats s = CollectStats(i.component, i.engineComponent);
        // A published replay state is remembered. Once it is no longer published, the last one is
        // used, and pending becomes the fresh count minus what had settled, floored at 0: 100 fed
        // and 80 settled gives 20.
        if (s.replay && s.replay->published) {
            m_lastReplay[s.name] = *s.replay;
        } else if (s.replay && m_lastReplay.count(s.name)) {
            const std::int64_t fed = s.replay->pending;
            s.replay = m_lastReplay[s.name];
            const std::int64_t done = static_cast<std::int64_t>(Settled(*s.replay));
            s.replay->pending = fed > done ? fed - done : 0;
        }
        // An inject component's frames are those its replay channel put on the bus.
        if (s.replay && s.replay->published) s.frames = static_cast<std::int64_t>(s.replay->sent);
        // The counts come from RunEngine's tally under the instance name.
        std::tie(s.errors, s.warnings) = m_engine.Tally(i.entry.name);
        stats.push_back(std::move(s));
    }
    return stats;
}

std::string DiagramRun::Loss(const std::vector<ComponentStats>& stats)
{
    std::int64_t played = 0;
    std::int64_t skipped = 0;
    std::int64_t replayLost = 0;
    std::int64_t replaySent = 0;
    bool anySource = false;
    bool anyReplay = false;
    for (const ComponentStats& s : stats) {
        skipped += s.skipped;
        if (s.isSource) {
            anySource = true;
            played += s.frames;
        }
        if (s.replay && s.replay->published) {
            anyReplay = true;
            replaySent += static_cast<std::int64_t>(s.replay->sent);
            replayLost += static_cast<std::int64_t>(Lost(*s.replay));
        }
    }
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    // Sources existed but together produced no frame.
    if (anySource && played == 0) add("played nothing: no source had a frame to give");
    if (skipped > 0) add(std::to_string(skipped) + " frames skipped (see the warnings)");
    if (replayLost > 0)
        add(std::to_string(replayLost) + " frames skipped, refused, dropped or not sent by the replay channel");
    // Frames were played and a replay channel existed, yet it neither sent nor lost any of them.
    if (anyReplay && played > 0 && replaySent == 0 && replayLost == 0)
        add("the replay channel sent none of the " + std::to_string(played) + " frames played");
    // An empty string means nothing was lost; Run turns any text into an incomplete result.
    return text;
}

bool DiagramRun::WriteSummaryJson(const std::string& result, int code, double seconds,
                                  const std::vector<ComponentStats>& stats)
{
    const std::string& path = m_options.summaryJsonPath;
    std::ofstream json(path);
    // Each step runs only while the stream is good; close flushes, so a failed write shows in
    // fail() afterwards.
    if (json) json << SummaryJson(result, code, seconds, stats);
    if (json) json.close();
    if (json && !json.fail()) return true;
    std::fprintf(stderr, "ordavix-run: cannot write the summary to %s: %s\n", path.c_str(),
                 IsDirectory(path) ? "it is a directory"
                 : errno           ? std::strerror(errno)
                                   : "write failed");
    return false;
}

bool DiagramRun::IsSource(const Instance& instance)
{
    // Only components that expose EngineComponentFigures can count as sources.
    auto* f = dynamic_cast<EngineComponentFigures*>(instance.component);
    return f && f->Figures().isSource;
}

bool DiagramRun::Drained()
{
    // Each source must be at end of data or in error state. With no source at all the diagram
    // never counts as drained, so it runs until duration, failure or signal.
    bool anySource = false;
    for (const Instance& i : m_instances)
        if (auto* f = dynamic_cast<EngineComponentFigures*>(i.component)) {
            const EngineFigures figures = f->Figures();
            if (!figures.isSource) continue;
            anySource = true;
            // A player that failed on damage has played what came before it.
            if (!figures.endOfData && !(i.component->State() & ORDA::ErrorState)) return false;
        }
    if (!anySource) return false;
    // After the sources, the connected FIFOs must be empty and no replay channel may have frames
    // pending.
    if (!InputsEmpty()) return false;
    for (const ComponentStats& s : Collect())
        if (s.replay && s.replay->pending > 0) return false;
    return true;
}

void DiagramRun::PrintLive(const std::string& line)
{
    // Takes the same mutex as Report, so a message and the live line never interleave. Off a
    // terminal each update is a separate line.
    std::lock_guard<std::mutex> lock(m_engine.OutputMutex());
    if (m_liveOnTty) {
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        m_liveShown = true;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void DiagramRun::EndLive()
{
    std::lock_guard<std::mutex> lock(m_engine.OutputMutex());
    // Ends a live line in progress, so later output starts on its own line.
    if (m_liveOnTty && m_liveShown) std::fputs("\n", stderr);
    m_liveShown = false;
}

bool DiagramRun::InputsEmpty()
{
    for (ORDAInput* input : m_connectedInputs) {
        auto* in = static_cast<ORDAInputImplementation*>(input);
        // Only FIFO readers whose owner is not dead are checked, since a dead owner will never
        // take its data. Both queued and held samples count, the latter read under the input lock.
        if (!IsFifoReader(in->definition.readerType) || (in->owner->State() & ORDA::DeadState)) continue;
        if (in->NbDataAvailableInFIFO() > 0) return false;
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        if (in->heldCount != 0) return false;
    }
    return true;
}

void DiagramRun::StopSourcesAndDrain()
{
    // The components nothing feeds stop first; what they wrote is then
    // taken by their readers before those stop too. The bus components
    // stop at once as well: an inject component fed on would go on sending.
    for (const Instance& i : m_instances) {
        bool fed = false;
        // A component is fed when one of the connected inputs belongs to it.
        for (ORDAInput* in : m_connectedInputs)
            fed = fed || static_cast<ORDAInputImplementation*>(in)->owner == i.component;
        // Only engine components with a connected input keep running; every other component is
        // told to die now.
        if (!fed || !i.engineComponent) i.component->Die();
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int emptyPolls = 0;
    // Waits until the inputs are empty on two polls in a row, 10 ms apart, or until 10 s have
    // passed.
    while (emptyPolls < 2 && std::chrono::steady_clock::now() < limit) {
        emptyPolls = InputsEmpty() ? emptyPolls + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void DiagramRun::StopAll()
{
    // Cleared first, so the destructor's later call does nothing after Run has stopped.
    if (!m_started) return;
    m_started = false;
    // A component's last replay state is published in its Death, and its
    // output is freed at the shutdown: taken in between.
    for (const Instance& i : m_instances) i.component->Die();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // One deadline covers all components: together they wait at most 10 s for threaded components
    // with an oReplayStateInfo output to reach DeadState.
    for (const Instance& i : m_instances)
        while (i.component->IsThreaded() && i.component->HasOutput("oReplayStateInfo") &&
               !(i.component->State() & ORDA::DeadState) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The result is discarded; the call stores each component's last replay state in m_lastReplay.
    Collect();
    Diagram diagram(m_engine);
    for (const Instance& i : m_instances) diagram.Add(i.component);
    diagram.StopAll();
}

int DiagramRun::Run(DiagramSpec diagram, const std::atomic<int>& interrupted)
{
    // Command-line speed and duration take precedence over the file's values.
    const std::optional<double> speed = m_options.speed ? m_options.speed : diagram.speed;
    const std::optional<double> duration = m_options.duration ? m_options.duration : diagram.duration;
    try {
        // Speed must lie in (0, 1000000]; the negated test also refuses NaN.
        if (speed && (!(*speed > 0) || *speed > 1000000))
            throw ConfigError("speed must be above 0 (1 is real time), not " + std::to_string(*speed));
        if (duration && !(*duration > 0)) throw ConfigError("duration must be above 0 seconds");
        if (!(m_options.statsInterval > 0)) throw ConfigError("--stats-interval must be above 0 seconds");
        Build(diagram);
    } catch (const ConfigError& e) {
        std::fprintf(stderr, "ordavix-run: %s\n", e.what());
        return ExitConfiguration;
    }
    // The engine takes speed in thousandths with a minimum of 1: 1.0 gives 1000, and 0.0004 rounds
    // to 0 and becomes 1.
    if (speed) m_engine.SetSpeed(std::max(1, static_cast<int>(std::lround(*speed * 1000))));

    for (const Instance& i : m_instances) CountPcapPackets(i.component);
    const ORDATimestamp start = m_engine.CurrentTime(false, false);
    // Set before starting, so a start failure's StopAll also stops the components already started.
    m_started = true;
    for (Instance& i : m_instances) {
        try {
            i.component->Start();
        } catch (...) {
            std::fprintf(stderr, "ordavix-run: component \"%s\" cannot start: %s\n", i.entry.name.c_str(),
                         m_engine.LastErrorText().c_str());
            StopAll();
            return ExitConfiguration;
        }
    }

    std::string result = "end of data";
    int code = ExitSuccess;
    const auto wallStart = std::chrono::steady_clock::now();
    auto nextStats = wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(m_options.statsInterval));
    int drainedPolls = 0;
    bool sourceFailed = false;
    for (;;) {
        if (const int signal = interrupted.load()) {
            result = "interrupted";
            // The exit code carries the signal number on top of ExitSignalBase.
            code = ExitSignalBase + signal;
            break;
        }
        // A source that failed (a file damaged part way) leaves what it wrote
        // to be played to the end; any other failure ends the run at once.
        bool failed = false;
        for (const Instance& i : m_instances)
            if (i.component->State() & ORDA::ErrorState) {
                if (IsSource(i)) sourceFailed = true;
                else failed = true;
            }
        if (failed) {
            result = "failed";
            code = ExitComponentFailed;
            break;
        }
        // The engine-clock difference divided by 1e6 gives seconds of diagram time.
        const double elapsed = (m_engine.CurrentTime(false, false) - start) / 1e6;
        if (duration && elapsed >= *duration) {
            result = "duration reached";
            break;
        }
        // Twice in a row: a sample in flight between two FIFOs shows in neither for a moment.
        drainedPolls = Drained() ? drainedPolls + 1 : 0;
        if (drainedPolls >= 2) {
            // Drained, but a source failed on the way, so the run still counts as failed.
            if (sourceFailed) {
                result = "failed";
                code = ExitComponentFailed;
            }
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!m_options.quiet && now >= nextStats) {
            PrintLive(FormatStatsLine(elapsed, Collect()));
            // Skips whole intervals already past, so a stall prints one line instead of a burst:
            // with a 1 s interval, a 3.5 s stall prints once.
            while (nextStats <= now)
                nextStats += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(m_options.statsInterval));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Measured before shutdown, so the time spent stopping is not counted.
    const double seconds = (m_engine.CurrentTime(false, false) - start) / 1e6;
    // Also after a failure: what a player sent before its file turned out
    // damaged, or before another component failed, is still recorded.
    StopSourcesAndDrain();
    StopAll();

    std::vector<ComponentStats> stats = Collect();
    // A component found failed after stopping turns the result into failure, except that an
    // interrupted run keeps its signal exit code.
    for (const ComponentStats& s : stats)
        if (s.failed && result != "interrupted") {
            code = ExitComponentFailed;
            result = "failed";
        }
    // Closes the live line before the failure messages are printed.
    EndLive();
    for (const ComponentStats& s : stats)
        if (s.failed)
            std::fprintf(stderr, "ordavix-run: component \"%s\" failed: %s\n", s.name.c_str(), s.errorText.c_str());
    // A run that ended by itself but lost or played nothing did not succeed.
    if (code == ExitSuccess) {
        // Loss is consulted only for runs that would otherwise succeed.
        const std::string loss = Loss(stats);
        if (!loss.empty()) {
            std::fprintf(stderr, "ordavix-run: %s\n", loss.c_str());
            result = "incomplete: " + loss;
            code = ExitComponentFailed;
        }
    }
    std::fprintf(stdout, "%s", FormatSummaryTable(stats).c_str());
    // A failed summary write only downgrades a success, and the file, if any part was written,
    // holds the result from before this check.
    if (!m_options.summaryJsonPath.empty() && !WriteSummaryJson(result, code, seconds, stats) && code == ExitSuccess) {
        result = "incomplete: the summary was not written";
        code = ExitComponentFailed;
    }
    // The final result line goes to stdout after the summary table.
    std::fprintf(stdout, "result: %s after %.1f s (exit code %d)\n", result.c_str(), seconds, code);
    std::fflush(stdout);
    return code;
}

}

// ordavix-run: the stand-in engine's command line.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "diagram_file.h"
#include "diagram_run.h"
#include "engine_components.h"
#include "model_printer.h"
#include "orda_component.h"
#include "orda_definitions.h"
#include "orda_input.h"
#include "orda_output.h"
#include "ordavix_host.h"
#include "package.h"
#include "send_eth_frame.h"
#include "shortcut_diagrams.h"

namespace {

// The signal that asked the run to stop; 0 while none did.
std::atomic<int> g_interrupted{0};

// Standard error until the tables are printed: what an inspected instance
// reports with default properties is no news to the reader.
class InspectSink : public ordavix_host::EngineSink {
public:
    // Reports pass to standard error only while quiet is false. Both inspect paths set quiet to
    // true and nothing here resets it, so once an instance is made every later report of the
    // command is dropped.
    void Report(const ordavix_host::ReportRecord& report) override
    {
        if (!quiet.load()) ordavix_host::StandardErrorSink().Report(report);
    }
    std::atomic<bool> quiet{false};
};
// A global, so it outlives the engine built with it in main, as the engine's sink must.
InspectSink g_inspectSink;

// The elements an instance has with its default properties, after its
// Dynamic: the names a diagram connects and sets.
void PrintDefaultInstance(ordavix_host::Engine& engine, ORDAComponentDefinition& model)
{
    // Reports are silenced before the instance exists, because creating it and running its Dynamic
    // may already report.
    g_inspectSink.quiet = true;
    // The name "inspected" is used only for this temporary instance. The unique_ptr deletes the
    // instance when the function returns.
    std::unique_ptr<ORDAComponent> c(engine.Instantiate(model, "inspected"));
    // Null when the model has no instance function or its function makes no instance; nothing is
    // printed then.
    if (!c) return;
    c->CallDynamic();
    std::cout << "  with default properties, an instance has\n    inputs:";
    // Walks the input list from First through Next. Each value is cast to the implementation type
    // to reach its short name and reader type.
    for (auto* it = c->m_inputs.First(); it; it = it->Next()) {
        auto* in = static_cast<ORDAInputImplementation*>(it->value);
        std::cout << " " << in->ShortName() << " (" << ordavix_host::ReaderTypeText(in->definition.readerType) << ")";
    }
    std::cout << "\n    outputs:";
    for (auto* it = c->m_outputs.First(); it; it = it->Next()) {
        auto* out = static_cast<ORDAOutputImplementation*>(it->value);
        std::cout << " " << out->shortName.Beginning() << " (" << ordavix_host::TypeWordText(out->Type().value) << ")";
    }
    std::cout << "\n    properties:";
    // position counts every property, including the special ones. Only entries from index
    // m_nbSpecialProperties on are printed: with 3 special properties among 5, only the fourth and
    // fifth names appear.
    int position = 0;
    for (auto* it = c->m_properties.First(); it; it = it->Next(), ++position)
        if (position >= c->m_nbSpecialProperties) std::cout << " " << it->value->ShortName().Beginning();
    std::cout << "\n";
}

// A package model's instance after its Dynamic, in full: its tables depend
// on its properties.
void PrintPackageInstance(ordavix_host::Engine& engine, ORDAComponentDefinition& model)
{
    g_inspectSink.quiet = true;
    std::unique_ptr<ORDAComponent> c(engine.Instantiate(model, "inspected"));
    if (!c) return;
    c->CallDynamic();
    // As an engine's property editor does: the channels the bus library lists.
    // Without a bus library there are none: the tables show that.
    if (c->HasAction("Refresh_Devices")) {
        // A failing refresh is ignored so the tables are still printed, then showing the channels
        // as they stood before the action.
        try {
            c->Action("Refresh_Devices")->DoIt("");
        } catch (...) {
        }
    }
    ordavix_host::PrintInstanceTables(std::cout, *c);
}

// The first Ctrl-C stops the diagram cleanly, a second one leaves at once.
void OnInterrupt(int signal)
{
    // exchange records the new signal and returns the previous one. The first signal finds 0 and
    // is only recorded for the run to notice. A second one exits at once with 128 plus the signal
    // number (SIGINT, 2, gives 130). _exit skips destructors, so a temporary file is not removed
    // on that path.
    if (g_interrupted.exchange(signal) != 0) _exit(128 + signal);
}

void CatchInterrupts()
{
    // Value-initialisation leaves the flags zero, so SA_RESTART is not set and a blocking system
    // call interrupted by these signals can fail with EINTR.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A file of this process's own, removed when the command ends.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        // An empty path means Create never succeeded, so there is nothing to remove.
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    // Throws ConfigError when no file can be made.
    const std::string& Create(const std::string& suffix)
    {
        const char* dir = std::getenv("TMPDIR");
        // An unset or empty TMPDIR means /tmp. With suffix ".pcap" the pattern is
        // "/tmp/ordavix-send-XXXXXX.pcap", and mkstemps is told that the last 5 characters are
        // kept, so it replaces only the six X's.
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/ordavix-send-XXXXXX" + suffix;
        const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
        // The message names only the directory: the pattern up to its last slash.
        if (fd < 0)
            throw ordavix_host::ConfigError("cannot create a temporary file in " +
                                            pattern.substr(0, pattern.rfind('/')) + ": " + std::strerror(errno));
        // The descriptor is closed because the frame is later written by path. The file itself
        // stays until this object is destroyed.
        close(fd);
        m_path = pattern;
        return m_path;
    }

private:
    std::string m_path;
};

// CAN: the frame text; Ethernet: the hex frame or the first packet of a
// capture, checked, in a one-packet pcap the player reads.
ordavix_host::DiagramSpec SendDiagram(CLI::App& send, const std::string& bus, const std::string& channel,
                                      const std::string& frameText, const std::string& pcapFile, TemporaryFile& file)
{
    // count tells whether FRAME and --pcap were given at all, even with empty values.
    const bool framed = send.count("FRAME") > 0;
    const bool fromPcap = send.count("--pcap") > 0;
    if (ordavix_host::ParseBusKind(bus) == ordavix_host::BusKind::Can) {
        if (fromPcap) throw ordavix_host::ConfigError("send --pcap applies to --bus eth only");
        if (!framed) throw ordavix_host::ConfigError("send needs the frame to send, e.g. 123#DEADBEEF");
        return ordavix_host::SendCanDiagram(channel, frameText);
    }
    // Any bus other than CAN takes this path. Equal flags catch both cases at once: both sources
    // given, or neither given.
    if (framed == fromPcap)
        throw ordavix_host::ConfigError(framed ? "send takes either a frame or --pcap FILE, not both"
                                               : "send needs the frame to send: its bytes in hex, or --pcap FILE");
    // Only this path rejects an empty channel; the CAN diagram receives the channel as given.
    if (channel.empty()) throw ordavix_host::ConfigError("--channel needs a channel identifier, such as CAN4 or ETH4");
    const std::vector<std::uint8_t> frame =
        fromPcap ? ordavix_host::FirstEthPacket(pcapFile) : ordavix_host::ParseEthFrameHex(frameText);
    // The frame's length is checked before the temporary file is made, so a rejected frame leaves
    // no file behind.
    ordavix_host::CheckEthFrameLength(frame);
    const std::string& path = file.Create(".pcap");
    ordavix_host::WriteEthFramePcap(path, frame);
    return ordavix_host::SendEthDiagram(channel, path);
}

}

int main(int argc, char** argv)
{
    CLI::App app{"Stand-in host engine for Ordavix packages"};
    // Exactly one subcommand is required, so only one of the command objects below is ever true
    // after parsing.
    app.require_subcommand(1);
    std::string packagePath = ordavix_host::DefaultPackagePath();
    // --package is accepted both before the subcommand and after it. Both options write the same
    // variable, and for the running commands the later one parsed wins.
    app.add_option("--package", packagePath, "Package to load")->capture_default_str();

    CLI::App* list = app.add_subcommand("list", "List the component models with their versions");
    CLI::App* inspect =
        app.add_subcommand("inspect", "Show a model's static input, output, property and action tables");
    std::string modelName;
    inspect->add_option("MODEL", modelName, "Model name, e.g. VtEthMonitoring or CanLogPlayer")->required();

    // What `run`, `record`, `replay` and `send` share: how the diagram runs.
    std::vector<std::string> overrides;
    ordavix_host::RunOptions options;
    double duration = 0;
    double speed = 0;
    // Every running command binds these options to the same variables, which is sound only because
    // a single subcommand is parsed.
    auto addRunOptions = [&](CLI::App* command) {
        command->add_option("--set", overrides, "NAME.PROPERTY=VALUE, applied over the diagram's value (repeatable)");
        command->add_option("--duration", duration, "Stop after this many seconds of diagram time");
        command->add_option("--speed", speed, "Engine speed factor (1 = real time)");
        command->add_option("--stats-interval", options.statsInterval, "Seconds between two live statistics lines")
            ->capture_default_str();
        command->add_flag("--quiet", options.quiet, "No live statistics and no information reports");
        command->add_option("--summary-json", options.summaryJsonPath, "Write the final summary as JSON to this file");
        command->add_option("--package", packagePath, "Package to load")->capture_default_str();
    };

    CLI::App* run = app.add_subcommand("run", "Run a diagram file until its end of data, its duration or Ctrl-C");
    std::string diagramPath;
    run->add_option("DIAGRAM", diagramPath, "Diagram file (JSON)")->required();
    addRunOptions(run);

    std::string bus;
    std::string channel;
    std::string file;
    std::string reassemble;
    CLI::App* record = app.add_subcommand(
        "record", "Record a bus channel into a file until the duration or Ctrl-C (components capture, recorder)");
    record->add_option("--bus", bus, "can or eth")->required();
    record->add_option("--channel", channel, "Channel (CAN) or interface (Ethernet) identifier, e.g. CAN4")->required();
    record->add_option("OUT_FILE", file, "candump .log or .pcap (CAN), .pcap (Ethernet)")->required();
    addRunOptions(record);
    CLI::App* replay =
        app.add_subcommand("replay", "Replay a file onto a bus channel at its own pace (components player, inject)");
    replay->add_option("IN_FILE", file, "candump .log or SocketCAN .pcap (CAN), .pcap or .pcapng (Ethernet)")
        ->required();
    replay->add_option("--bus", bus, "can or eth")->required();
    replay->add_option("--channel", channel, "Channel (CAN) or interface (Ethernet) identifier, e.g. CAN3")->required();
    replay->add_option("--reassemble", reassemble,
                       "Ethernet: keep fragmented datagrams together: generic (default), udp or someip");
    double rate = 1.0;
    long loops = 1;
    replay->add_option("--rate", rate, "Scale the file's time: 2 plays it twice as fast, 0.5 at half its pace")
        ->capture_default_str();
    replay->add_option("--loop", loops, "Play the file this many times (0: until stopped)")->capture_default_str();
    addRunOptions(replay);
    std::string frameText;
    CLI::App* send = app.add_subcommand(
        "send", "Put one frame on a bus channel and exit once it is on the bus (components player, inject)");
    std::string sendPcap;
    send->add_option("--bus", bus, "can or eth")->required();
    send->add_option("--channel", channel, "Channel (CAN) or interface (Ethernet) identifier, e.g. CAN3")->required();
    send->add_option("FRAME", frameText,
                     "CAN: ID#DATA, ID#R[len] or ID##<flags><data>, e.g. 123#DEADBEEF; Ethernet: the frame's bytes "
                     "in hex, blanks or colons allowed between bytes");
    send->add_option("--pcap", sendPcap, "Ethernet: send the first packet of this pcap or pcapng file");
    addRunOptions(send);

    // Usage mistakes are configuration errors too: exit code 1.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error and returns its code. A help request returns 0 and
        // keeps it, and any other parse failure exits with the configuration code.
        return app.exit(e) == 0 ? 0 : ordavix_host::ExitConfiguration;
    }

    if (*run || *record || *replay || *send) {
        // Picks the one running command that was given, so the option counts below refer to it.
        CLI::App* command = *run ? run : *record ? record : *replay ? replay : send;
        options.packagePath = packagePath;
        // duration and speed reach the options only when given on the command line, so otherwise
        // the options keep their own defaults.
        if (command->count("--duration")) options.duration = duration;
        // The bus keeps real time whatever the engine's clock does.
        if (command->count("--speed") && command != run) {
            std::cerr << "ordavix-run: " << command->get_name()
                      << " takes no --speed: the bus runs in real time; replay --rate FACTOR plays a file faster or "
                         "slower\n";
            return ordavix_host::ExitConfiguration;
        }
        if (command->count("--speed")) options.speed = speed;
        ordavix_host::DiagramSpec diagram;
        // Declared in the scope of the run, so the pcap written for send stays until runner.Run
        // returns and is removed when main leaves, and also on the configuration-error return.
        TemporaryFile sendFile;
        try {
            if (*run) {
                diagram = ordavix_host::LoadDiagramFile(diagramPath);
            } else if (*record) {
                diagram = ordavix_host::RecordDiagram(ordavix_host::ParseBusKind(bus), channel, file);
            } else if (*send) {
                diagram = SendDiagram(*send, bus, channel, frameText, sendPcap, sendFile);
            } else {
                diagram = ordavix_host::ReplayDiagram(ordavix_host::ParseBusKind(bus), file, channel, reassemble, rate,
                                                      loops);
            }
            // Overrides are applied in command-line order after the diagram is built, inside the
            // try, so a malformed one exits with the configuration code.
            for (const std::string& o : overrides) ordavix_host::ApplyOverride(diagram, o);
        } catch (const ordavix_host::ConfigError& e) {
            std::cerr << "ordavix-run: " << e.what() << "\n";
            return ordavix_host::ExitConfiguration;
        }
        // Components are registered and signal handlers installed only after the configuration has
        // been accepted. Before that, Ctrl-C keeps its default effect.
        ordavix_host::RegisterEngineComponents();
        CatchInterrupts();
        ordavix_host::DiagramRun runner(options);
        return runner.Run(std::move(diagram), g_interrupted);
    }

    try {
        // This engine serves only list and inspect. Its reports go through g_inspectSink, and an
        // exception escaping the package load ends the command with code 1.
        ordavix_host::Engine engine(&g_inspectSink);
        ordavix_host::RegisterEngineComponents();
        const auto engineModels = ordavix_host::EngineComponentModels();
        // Engine models are searched before the package is loaded. An engine model therefore needs
        // no loadable package, and it shadows a package model of the same name.
        if (*inspect) {
            if (ORDAComponentDefinition* m = ordavix_host::FindEngineModel(modelName)) {
                std::cout << "engine component (built into ordavix-run)\n";
                ordavix_host::PrintModelTables(std::cout, *m);
                PrintDefaultInstance(engine, *m);
                return 0;
            }
        }
        ordavix_host::Package package(packagePath, &engine);
        const auto models = package.ComponentModels();
        if (*list) {
            // Package models are listed first, then engine models marked "(engine) ".
            for (const ORDAComponentDefinition* m : models) ordavix_host::PrintModelLine(std::cout, *m);
            for (const ORDAComponentDefinition* m : engineModels) {
                std::cout << "(engine) ";
                ordavix_host::PrintModelLine(std::cout, *m);
            }
        } else if (*inspect) {
            ORDAComponentDefinition* m = package.FindModel(modelName);
            if (!m) {
                // The names offered are those of package models followed by engine models.
                // CloseMatch's text is placed right after the failed name.
                std::vector<std::string> names;
                for (const ORDAComponentDefinition* d : models) names.push_back(d->name);
                for (const ORDAComponentDefinition* d : engineModels) names.push_back(d->name);
                std::cerr << "ordavix-run: no model named " << modelName << " in " << packagePath << " or in the engine"
                          << ordavix_host::CloseMatch(modelName, names) << " Models are:";
                for (const std::string& n : names) std::cerr << " " << n;
                std::cerr << "\n";
                return ordavix_host::ExitConfiguration;
            }
            ordavix_host::PrintModelTables(std::cout, *m);
            PrintPackageInstance(engine, *m);
        }
    } catch (const ordavix_host::PackageError& e) {
        std::cerr << "ordavix-run: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

#include "shortcut_diagrams.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "candump_format.h"

namespace ordavix_host {

namespace {

using Json = nlohmann::ordered_json;

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

PropertySetting Prop(const std::string& name, const Json& value) { return {name, value.dump()}; }

ConnectionSpec Wire(const std::string& writer, const std::string& output, const std::string& reader,
                    const std::string& input)
{
    return {writer, output, reader, input};
}

void CheckChannel(const std::string& channel)
{
    if (channel.empty()) throw ConfigError("--channel needs a channel identifier, such as CAN4 or ETH4");
}

// Both ends of a CAN link run FD at the same bit rates, so that every frame
// a log can hold goes on the bus and is taken off it as it was.
void AddCanBitRates(ComponentSpec& c)
{
    c.properties.push_back(Prop("can_fd", true));
    c.properties.push_back(Prop("arbitration_baudrate", "500"));
    c.properties.push_back(Prop("data_baudrate", "2000"));
}

}

BusKind ParseBusKind(const std::string& text)
{
    if (text == "can") return BusKind::Can;
    if (text == "eth") return BusKind::Eth;
    throw ConfigError("--bus must be can or eth, not \"" + text + "\"");
}

DiagramSpec RecordDiagram(BusKind bus, const std::string& channel, const std::string& outFile)
{
    CheckChannel(channel);
    if (outFile.empty()) throw ConfigError("record needs the file to write");
    if (IsDirectory(outFile)) throw ConfigError("record: \"" + outFile + "\" is a directory: name a file to write");
    if (EndsWith(outFile, ".pcapng"))
        throw ConfigError("record writes pcap, not pcapng: name the file " + outFile.substr(0, outFile.size() - 2));
    // The name's extension says what the file holds; record writes no other format under it.
    const std::size_t slash = outFile.rfind('/');
    const std::size_t dot = outFile.rfind('.');
    if (dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1)) {
        const std::string extension = outFile.substr(dot);
        const std::string stem = outFile.substr(0, dot);
        if (bus == BusKind::Can && extension != ".log" && extension != ".pcap")
            throw ConfigError("record --bus can writes a candump log (.log) or a SocketCAN pcap (.pcap), not " +
                              extension + ": name the file " + stem + ".log or " + stem + ".pcap");
        if (bus == BusKind::Eth && extension != ".pcap")
            throw ConfigError("record --bus eth writes a pcap, not " + extension + ": name the file " + stem + ".pcap");
    }
    DiagramSpec d;
    ComponentSpec capture;
    capture.name = "capture";
    capture.properties.push_back(Prop("channel", channel));
    capture.properties.push_back(Prop("vectorize_frames", true));
    ComponentSpec recorder;
    recorder.name = "recorder";
    recorder.properties.push_back(Prop("file", outFile));
    if (bus == BusKind::Can) {
        capture.model = "VtCanMonitoring";
        capture.properties.push_back(Prop("output_type", "Universal CAN"));
        AddCanBitRates(capture);
        recorder.model = "CanLogRecorder";
        d.connections.push_back(Wire("capture", "oCAN", "recorder", "iCAN"));
    } else {
        capture.model = "VtEthMonitoring";
        recorder.model = "PcapRecorder";
        d.connections.push_back(Wire("capture", "oEth", "recorder", "iEth"));
    }
    d.components = {capture, recorder};
    return d;
}

DiagramSpec ReplayDiagram(BusKind bus, const std::string& inFile, const std::string& channel,
                          const std::string& reassemble, double rate, long loops)
{
    if (!(rate > 0) || rate > 1e6) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", rate);
        throw ConfigError(std::string("--rate must be above 0 (1: the file's own pace, 2: twice as fast), not ") +
                          text);
    }
    if (loops < 0) throw ConfigError("--loop must be a number of passes, or 0 to repeat until stopped");
    CheckChannel(channel);
    if (IsDirectory(inFile)) throw ConfigError("replay: \"" + inFile + "\" is a directory, not a file to replay");
    if (access(inFile.c_str(), R_OK) != 0)
        throw ConfigError("replay: cannot read \"" + inFile + "\": " + std::strerror(errno));
    std::string protocol = "Generic";
    if (bus == BusKind::Can) {
        if (!reassemble.empty()) throw ConfigError("--reassemble applies to --bus eth only");
    } else if (reassemble == "udp") {
        protocol = "UDP";
    } else if (reassemble == "someip") {
        protocol = "SOME/IP TP";
    } else if (!reassemble.empty() && reassemble != "generic") {
        throw ConfigError("--reassemble must be generic, udp or someip, not \"" + reassemble + "\"");
    }

    const bool can = bus == BusKind::Can;
    const std::string data = can ? "CAN" : "Eth";
    DiagramSpec d;
    ComponentSpec player;
    player.name = "player";
    player.model = can ? "CanLogPlayer" : "PcapPlayer";
    player.properties.push_back(Prop("file", inFile));
    if (can) player.properties.push_back(Prop("record_type", "universal"));
    player.properties.push_back(Prop("vectorized", true));
    player.properties.push_back(Prop("batch_size", 64));
    // The replay channel takes the file's time differences, whatever its origin.
    player.properties.push_back(Prop("zero_based_time", true));
    if (rate != 1.0) player.properties.push_back(Prop("rate", rate));
    if (loops != 1) player.properties.push_back(Prop("loop_count", loops));
    // Time for the first batches to reach the bus before the first is due.
    player.properties.push_back(Prop("replay_lead", 500000));

    ComponentSpec inject;
    inject.name = "inject";
    inject.model = can ? "VtCanInject" : "VtEthInject";
    inject.properties.push_back(Prop("channel", channel));
    inject.properties.push_back(Prop("replay_mode", "Synchronized"));
    // The replay channels of the simulated bus are high-speed ones; another
    // channel warns, and --set inject.high_speed=false quiets it.
    inject.properties.push_back(Prop("high_speed", true));
    if (can) AddCanBitRates(inject);
    else inject.properties.push_back(Prop("protocol_type", protocol));
    inject.properties.push_back(Prop("sim_time_output", true));

    d.components = {player, inject};
    d.connections = {
        Wire("player", "o" + data, "inject", "i" + data),
        Wire("player", "oLogStartTime", "inject", "iLogStartTime"),
        Wire("player", "oReplayStartTime", "inject", "iReplayStartTime"),
        Wire("player", "oReplayEofTime", "inject", "iReplayEofTime"),
        // The replay start is set on the bus's own clock.
        Wire("inject", "oSimTime", "player", "iSimTime"),
    };
    return d;
}

const char* const SendCanSyntax =
    "expected ID#DATA (3 hex digits: standard identifier, 8: extended; DATA: 0 to 8 bytes in hex), ID#R or "
    "ID#R<len> (remote), ID##<flags><data> (FD, flags one hex digit: BRS 1, ESI 2), e.g. 123#DEADBEEF";

DiagramSpec SendCanDiagram(const std::string& channel, const std::string& frameText)
{
    CheckChannel(channel);
    auto refuse = [&frameText](const std::string& what) {
        return ConfigError("send: bad frame " + Excerpt(frameText) + ": " + what + "; " + SendCanSyntax);
    };
    if (frameText.empty()) throw refuse("no frame given");
    // The player reads lines split at ';' and fields at blanks: only the frame may be given.
    if (frameText.find_first_of(" \t\r\n;") != std::string::npos) throw refuse("one frame, without blanks");
    const std::string line = "(0.000000) can0 " + frameText;
    CanLogFrame frame;
    std::string iface;
    std::string error;
    if (!ParseCandumpLine(line, frame, iface, error)) throw refuse(error.empty() ? "not a frame" : error);
    // A logged error frame tells what the bus saw; no channel transmits one.
    if (frame.error) throw refuse("an error frame (identifier with 20000000) is not sent");
    // The channel's controller sets ESI from its own error state: the frame
    // on the bus would not be the one asked for.
    if (frame.esi) throw refuse("the bus library transmits no ESI flag (2): give FD flags 0 or 1");

    DiagramSpec d;
    ComponentSpec player;
    player.name = "player";
    player.model = "CanLogPlayer";
    player.properties.push_back(Prop("frames", line));
    player.properties.push_back(Prop("record_type", "universal"));
    ComponentSpec inject;
    inject.name = "inject";
    inject.model = "VtCanInject";
    inject.properties.push_back(Prop("channel", channel));
    inject.properties.push_back(Prop("replay_mode", "Unsynchronized"));
    AddCanBitRates(inject);
    d.components = {player, inject};
    d.connections = {Wire("player", "oCAN", "inject", "iCAN")};
    return d;
}

DiagramSpec SendEthDiagram(const std::string& channel, const std::string& pcapFile)
{
    CheckChannel(channel);
    DiagramSpec d;
    ComponentSpec player;
    player.name = "player";
    player.model = "PcapPlayer";
    player.properties.push_back(Prop("file", pcapFile));
    ComponentSpec inject;
    inject.name = "inject";
    inject.model = "VtEthInject";
    inject.properties.push_back(Prop("channel", channel));
    inject.properties.push_back(Prop("replay_mode", "Unsynchronized"));
    d.components = {player, inject};
    d.connections = {Wire("player", "oEth", "inject", "iEth")};
    return d;
}

}

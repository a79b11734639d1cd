/*
 * Builds the simulated topology, either the built-in set of CAN channels and Ethernet interfaces
 * or one parsed from the JSON file named by the configuration variable. ParseEndpoint reads the
 * fields that both kinds share through a table of key names for each kind, and ParseTopology adds
 * the fields specific to each kind. Every fault is raised as an exception inside ParseTopology and
 * caught there, which turns it into false plus a message. The output topology is replaced only
 * when the whole file parses.
 */
#include "vtsim_topology.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vtbusapi_types.h"
#include "vtsim_controls.h"

namespace vtsim {
namespace {

using nlohmann::json;

// Sets only the identity fields; every other field keeps the default of the config type, buffer
// sizes included.
template <class Config>
Config Endpoint(const std::string& iface, const std::string& serial, const std::string& id, const std::string& bus,
                uint32_t capabilities)
{
    Config c;
    c.interfaceName = iface;
    c.serialNumber = serial;
    c.identifier = id;
    c.bus = bus;
    c.capabilities = capabilities;
    return c;
}

CanChannelConfig Can(const std::string& iface, const std::string& serial, const std::string& id, const std::string& bus,
                     uint32_t capabilities)
{
    return Endpoint<CanChannelConfig>(iface, serial, id, bus, capabilities);
}

EthInterfaceConfig Eth(const std::string& iface, const std::string& serial, const std::string& id,
                       const std::string& segment, uint8_t macTail, uint32_t capabilities)
{
    EthInterfaceConfig e = Endpoint<EthInterfaceConfig>(iface, serial, id, segment, capabilities);
    // The interfaces differ only in the last byte, which the caller passes.
    e.mac = {0x02, 0x56, 0x54, 0x00, 0x00, macTail};
    return e;
}

template <typename T>
T Get(const json& object, const char* key, const T& fallback)
{
    auto it = object.find(key);
    // A key that is present but of the wrong JSON type makes get throw, and ParseTopology reports
    // that as a parse error.
    return it == object.end() ? fallback : it->get<T>();
}

std::string Required(const json& object, const char* key, const char* what)
{
    auto it = object.find(key);
    // A missing key, a value that is not a string and an empty string are all rejected with the
    // same message.
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
        throw std::runtime_error(std::string(what) + " needs a non-empty \"" + key + "\"");
    return it->get<std::string>();
}

void CheckText(const std::string& text, const char* key)
{
    // 256 characters is the first length rejected, so at most 255 pass.
    if (text.size() >= 256) throw std::runtime_error(std::string("\"") + key + "\" longer than 255 characters");
}

std::array<uint8_t, 6> ParseMac(const std::string& text)
{
    std::array<unsigned, 6> b{};
    char tail = 0;
    // The trailing %c fills a seventh field when anything follows the sixth byte, so only an exact
    // match returns 6. %2x also takes a single hex digit, so "2:56:54:0:1:a" is accepted.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        throw std::runtime_error("invalid MAC address \"" + text + "\"");
    std::array<uint8_t, 6> mac{};
    // Each value came from at most two hex digits, so it is at most 0xff and the cast loses
    // nothing.
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return mac;
}

uint64_t Resolution(const json& object, const char* key, uint64_t fallback)
{
    const auto value = Get<uint64_t>(object, key, fallback);
    // An absent key takes the fallback; only an explicit zero is refused.
    if (value == 0) throw std::runtime_error(std::string("\"") + key + "\" must be positive");
    return value;
}

// The words of one kind of endpoint in a topology file.
struct EndpointKeys {
    const char* what;      // in messages about a missing field
    const char* kind;      // in messages about a duplicate identifier
    const char* idPrefix;  // identifiers are unique per kind
    const char* maker;
    const char* bus;
    const char* highSpeed;  // a flag that sets the high-speed capability bit
    uint32_t highSpeedBit;
};

constexpr EndpointKeys kCanKeys{"a CAN channel",
                                "CAN channel",
                                "can:",
                                "vendor",
                                "bus",
                                "highSpeedReplay",
                                VTCAN_CHANNEL_CAPABILITY_HIGH_SPEED_REPLAY};
constexpr EndpointKeys kEthKeys{"an Ethernet interface",
                                "Ethernet interface",
                                "eth:",
                                "provider",
                                "segment",
                                "highSpeed",
                                VTETH_INTERFACE_CAPABILITY_HIGH_SPEED};

void ParseAcceptance(const std::string& text, EndpointConfig* cfg)
{
    const std::size_t colon = text.find(':');
    // Without a colon, substr(0, npos) is the whole text, so "bytes" alone reaches the bytes
    // branch and then fails in value because it has no digits.
    const std::string mode = text.substr(0, colon);
    auto value = [&](const char* what) -> uint32_t {
        const std::string digits = colon == std::string::npos ? "" : text.substr(colon + 1);
        // The 10-digit limit keeps stoull from overflowing; "4294967296" passes that check but is
        // then refused for exceeding UINT32_MAX.
        if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(digits) > UINT32_MAX)
            throw std::runtime_error("\"replayAcceptance\" \"" + text + "\" needs " + what +
                                     " (at most 4294967295) after the colon");
        return static_cast<uint32_t>(std::stoull(digits));
    };
    // Only the exact text "whole" counts, so "whole:5" is rejected as an unknown mode.
    if (text == "whole") {
        cfg->replayAcceptanceMode = VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS;
    } else if (mode == "bytes") {
        cfg->replayAcceptanceMode = VTSIM_REPLAY_ACCEPT_BYTES;
        cfg->replayAcceptanceValue = value("a byte count above 0");
        // "bytes:0" passes the digit check and is refused here, while "random:0" is a valid seed.
        if (cfg->replayAcceptanceValue == 0)
            throw std::runtime_error("\"replayAcceptance\" \"" + text + "\" needs a byte count above 0");
    } else if (mode == "random") {
        cfg->replayAcceptanceMode = VTSIM_REPLAY_ACCEPT_RANDOM;
        cfg->replayAcceptanceValue = value("a seed");
    } else {
        throw std::runtime_error("\"replayAcceptance\" is \"whole\", \"bytes:N\" or \"random:SEED\", not \"" + text +
                                 "\"");
    }
}

// The fields every endpoint has.
void ParseEndpoint(const json& j, const EndpointKeys& keys, std::set<std::string>* ids, EndpointConfig* cfg)
{
    // An absent host or maker keeps the default that the config struct starts with.
    cfg->host = Get<std::string>(j, "host", cfg->host);
    cfg->maker = Get<std::string>(j, keys.maker, cfg->maker);
    cfg->interfaceName = Required(j, "interface", keys.what);
    cfg->serialNumber = Get<std::string>(j, "serial", "");
    cfg->identifier = Required(j, "id", keys.what);
    cfg->bus = Required(j, keys.bus, keys.what);
    cfg->capabilities = Get<uint32_t>(j, "capabilities", 0);
    // The flag is ORed in, so it adds to explicit capability bits and never clears them.
    if (Get<bool>(j, keys.highSpeed, false)) cfg->capabilities |= keys.highSpeedBit;
    cfg->timeResolution = Resolution(j, "timeResolution", cfg->timeResolution);
    cfg->replayBufferSize = Get<uint32_t>(j, "replayBufferSize", cfg->replayBufferSize);
    cfg->highSpeedReplayBufferSize = Get<uint32_t>(j, "highSpeedReplayBufferSize", cfg->highSpeedReplayBufferSize);
    cfg->replayDelayUs = Get<uint32_t>(j, "replayDelayUs", 0);
    ParseAcceptance(Get<std::string>(j, "replayAcceptance", "whole"), cfg);
    // The message names the key as "text", not the field that is too long.
    for (const auto* text : {&cfg->host, &cfg->maker, &cfg->interfaceName, &cfg->serialNumber, &cfg->identifier})
        CheckText(*text, "text");
    // The prefix lets a CAN channel and an Ethernet interface share an identifier: "X" is stored
    // as "can:X" and "eth:X". A second "X" of the same kind throws.
    if (!ids->insert(keys.idPrefix + cfg->identifier).second)
        throw std::runtime_error(std::string("duplicate ") + keys.kind + " id \"" + cfg->identifier + "\"");
}

}  // namespace

Topology DefaultTopology()
{
    Topology t;
    const uint32_t hs = VTCAN_CHANNEL_CAPABILITY_HIGH_SPEED_REPLAY;
    // Only CAN3 carries the high-speed replay bit.
    t.canChannels = {
        Can("VT6104A", "104001", "CAN1", "can-bus-1", 0),  Can("VT6104A", "104001", "CAN2", "can-bus-1", 0),
        Can("VT6104A", "104001", "CAN3", "can-bus-2", hs), Can("VT6104A", "104001", "CAN4", "can-bus-2", 0),
        Can("Virtual", "", "VirtualCAN1", "can-bus-1", 0),
    };
    t.ethInterfaces = {
        Eth("VT6306", "306001", "ETH1", "eth-segment-1", 0x01, 0),
        Eth("VT6306", "306001", "ETH2", "eth-segment-1", 0x02, 0),
        Eth("VT6306", "306001", "ETH3", "eth-segment-2", 0x03, VTETH_INTERFACE_CAPABILITY_HIGH_SPEED),
        Eth("VT6306", "306001", "ETH4", "eth-segment-2", 0x04, 0),
        // Two clocks that an integer ticks-per-microsecond cannot describe.
        Eth("VT6306", "306002", "ETH5", "eth-segment-3", 0x05, 0),
        Eth("VT6306", "306002", "ETH6", "eth-segment-3", 0x06, 0),
    };
    // Indices 4 and 5 are ETH5 and ETH6: 800000 ticks per second is 0.8 per microsecond, and
    // 33333333 is 33.333333 per microsecond.
    t.ethInterfaces[4].timeResolution = 800000;
    t.ethInterfaces[5].timeResolution = 33333333;
    return t;
}

bool ParseTopology(const std::string& jsonText, Topology* topology, std::string* error)
{
    try {
        const json root = json::parse(jsonText);
        if (!root.is_object()) throw std::runtime_error("the top level must be an object");
        Topology t;
        std::set<std::string> ids;
        if (auto can = root.find("can"); can != root.end()) {
            // at throws when "can" has no "channels" member; iterating a value that is not an
            // array does not fail here.
            for (const json& c : can->at("channels")) {
                CanChannelConfig cfg;
                ParseEndpoint(c, kCanKeys, &ids, &cfg);
                cfg.maxReceiveQueueSize = Get<uint32_t>(c, "maxReceiveQueueSize", cfg.maxReceiveQueueSize);
                t.canChannels.push_back(cfg);
            }
        }
        if (auto eth = root.find("ethernet"); eth != root.end()) {
            // The counter advances for every interface, even one with its own "mac", so the third
            // interface gets 02:56:54:00:01:03. As a uint8_t it wraps to 0 at the 256th interface.
            uint8_t macTail = 0;
            for (const json& e : eth->at("interfaces")) {
                EthInterfaceConfig cfg;
                ParseEndpoint(e, kEthKeys, &ids, &cfg);
                cfg.mac = {0x02, 0x56, 0x54, 0x00, 0x01, ++macTail};
                // A "mac" value that is not a string throws in get; this replaces the positional
                // address.
                if (e.contains("mac")) cfg.mac = ParseMac(e.at("mac").get<std::string>());
                cfg.controllerTimeResolution = Resolution(e, "controllerTimeResolution", cfg.controllerTimeResolution);
                cfg.bufferSize = Get<uint32_t>(e, "bufferSize", cfg.bufferSize);
                cfg.receiveQueueFrames = Get<uint32_t>(e, "receiveQueueFrames", cfg.receiveQueueFrames);
                if (cfg.receiveQueueFrames == 0) throw std::runtime_error("\"receiveQueueFrames\" must be positive");
                cfg.receiveWarningFrames = Get<uint32_t>(e, "receiveWarningFrames", cfg.receiveWarningFrames);
                t.ethInterfaces.push_back(cfg);
            }
        }
        *topology = std::move(t);
        return true;
    } catch (const std::exception& e) {
        // The error pointer may be null; the failure is then reported only through the false
        // return value.
        if (error) *error = e.what();
        return false;
    }
}

bool LoadTopology(Topology* topology, std::string* error)
{
    const char* path = std::getenv(kConfigVariable);
    // An unset or empty variable selects the built-in topology, and that path never fails.
    if (path == nullptr || *path == '\0') {
        *topology = DefaultTopology();
        return true;
    }
    std::ifstream in(path);
    if (!in) {
        if (error) *error = std::string("cannot read ") + kConfigVariable + " file \"" + path + "\"";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!ParseTopology(text.str(), topology, error)) {
        // This prefixes the message from ParseTopology with the path of the file.
        if (error) *error = std::string(path) + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace vtsim

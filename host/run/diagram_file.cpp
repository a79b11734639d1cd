/*
 * Turns a diagram's JSON text into a DiagramSpec and checks it along the way, so that each
 * ConfigError names the file and the element at fault. LoadDiagramFile reads the whole file and
 * passes its text to ParseDiagramText. ParseDiagramText checks the top-level keys, then each
 * component (model, a valid and unique name, and properties kept as JSON text in the order given),
 * then each connection, which it splits into writer.output and reader.input. ApplyOverride later
 * edits an already parsed spec in place from one command-line assignment. The helpers in the
 * anonymous namespace do the shared checks and prefix every error with its location.
 */
#include "diagram_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace ordavix_host {

namespace {

using Json = nlohmann::ordered_json;

// What the engine accepts as an element name: a letter, then letters, digits and _.
bool ValidName(const std::string& s)
{
    // Only ASCII letters count, whatever the locale, so a name such as "Ä1" is refused.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // An empty name, or one starting with a digit or underscore such as "2x" or "_a", is refused
    // here.
    if (s.empty() || !letter(s[0])) return false;
    for (char c : s)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

// Any key outside the allowed set is an error, so a misspelt key such as "propertys" fails instead
// of being silently ignored.
void CheckKeys(const Json& object, const std::set<std::string>& allowed, const std::string& where)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!allowed.count(it.key())) {
            std::string list;
            // std::set iterates in sorted order, so the allowed keys are listed alphabetically.
            for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
            throw ConfigError(where + ": unknown key \"" + it.key() + "\" (allowed: " + list + ")");
        }
}

// The key must exist and hold a JSON string; a number is not converted to text.
std::string Str(const Json& j, const char* key, const std::string& where)
{
    if (!j.contains(key)) throw ConfigError(where + ": missing \"" + key + "\"");
    if (!j.at(key).is_string()) throw ConfigError(where + ": \"" + key + "\" must be a string");
    return j.at(key).get<std::string>();
}

// Splits at the first dot, so "a.b.c" gives component "a" and endpoint "b.c"; ".x", "a." and "ab"
// are all refused.
std::pair<std::string, std::string> SplitEndpoint(const std::string& text, const std::string& where, const char* kind)
{
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        throw ConfigError(where + ": \"" + text + "\" must be COMPONENT." + kind);
    return {text.substr(0, dot), text.substr(dot + 1)};
}

double PositiveNumber(const Json& j, const char* key, const std::string& where)
{
    // Only JSON numbers are taken; the string "1.5" is refused.
    if (!j.is_number()) throw ConfigError(where + ": \"" + key + "\" must be a number");
    const double v = j.get<double>();
    // The negated test also refuses zero and negative values.
    if (!(v > 0)) throw ConfigError(where + ": \"" + key + "\" must be above 0");
    return v;
}

}

DiagramSpec ParseDiagramText(const std::string& text, const std::string& fileName)
{
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // Line and column of the byte where parsing stopped.
        const std::size_t at = e.byte == 0 ? 0 : std::min<std::size_t>(e.byte - 1, text.size());
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < at; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        std::string what = e.what();
        // Cuts the library's prefix up to the first ": " after "parse_error" and keeps only the
        // reason, because line and column are computed above; without such a prefix the whole text
        // is kept.
        const std::size_t colon = what.find(": ", what.find("parse_error"));
        if (colon != std::string::npos) what = what.substr(colon + 2);
        throw ConfigError(fileName + ":" + std::to_string(line) + ":" + std::to_string(column) +
                          ": not valid JSON: " + what);
    }
    if (!root.is_object()) throw ConfigError(fileName + ": the diagram must be a JSON object");
    // "comment" is accepted at every level, so a file can carry notes that the parser ignores.
    CheckKeys(root, {"components", "connections", "speed", "duration", "comment"}, fileName);

    DiagramSpec d;
    // When speed or duration is absent it stays unset, and the run falls back to other settings.
    if (root.contains("speed")) d.speed = PositiveNumber(root["speed"], "speed", fileName);
    if (root.contains("duration")) d.duration = PositiveNumber(root["duration"], "duration", fileName);
    // Components are required and must not be empty, while connections are optional.
    if (!root.contains("components") || !root["components"].is_array() || root["components"].empty())
        throw ConfigError(fileName + ": \"components\" must be a non-empty array");

    std::set<std::string> names;
    int index = 0;
    for (const Json& c : root["components"]) {
        // The index in messages is the 0-based position within the array.
        const std::string where = fileName + ": components[" + std::to_string(index++) + "]";
        if (!c.is_object()) throw ConfigError(where + ": must be an object with \"model\" and \"name\"");
        CheckKeys(c, {"model", "name", "properties", "comment"}, where);
        ComponentSpec entry;
        entry.model = Str(c, "model", where);
        entry.name = Str(c, "name", where);
        if (!ValidName(entry.name))
            throw ConfigError(where + ": name \"" + entry.name +
                              "\" must start with a letter and hold only letters, digits and _");
        // The second member of insert's result is false for a repeated name; names are compared
        // case-sensitively.
        if (!names.insert(entry.name).second)
            throw ConfigError(where + ": a component named \"" + entry.name + "\" already exists");
        if (c.contains("properties")) {
            const Json& p = c["properties"];
            if (p.is_object()) {
                for (auto it = p.begin(); it != p.end(); ++it)
                    entry.properties.push_back({it.key(), it.value().dump()});
            } else if (p.is_array()) {
                for (const Json& pair : p) {
                    // In the array form each entry must be [name, value], and the value may be any
                    // JSON. A repeated name is kept twice and applied twice.
                    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string())
                        throw ConfigError(where + ": each property must be [\"name\", value]");
                    entry.properties.push_back({pair[0].get<std::string>(), pair[1].dump()});
                }
            } else {
                throw ConfigError(where + ": \"properties\" must be an object (in the order to apply)");
            }
        }
        d.components.push_back(std::move(entry));
    }

    if (root.contains("connections")) {
        if (!root["connections"].is_array()) throw ConfigError(fileName + ": \"connections\" must be an array");
        index = 0;
        for (const Json& c : root["connections"]) {
            const std::string where = fileName + ": connections[" + std::to_string(index++) + "]";
            std::string from;
            std::string to;
            // The short form needs exactly two strings; any other array falls through to the error
            // below.
            if (c.is_array() && c.size() == 2 && c[0].is_string() && c[1].is_string()) {
                from = c[0].get<std::string>();
                to = c[1].get<std::string>();
            } else if (c.is_object()) {
                CheckKeys(c, {"from", "to", "comment"}, where);
                from = Str(c, "from", where);
                to = Str(c, "to", where);
            } else {
                throw ConfigError(where + ": must be {\"from\": \"writer.output\", \"to\": \"reader.input\"}");
            }
            ConnectionSpec entry;
            // "player.oCAN" gives writer "player" and output "oCAN". Whether those components
            // exist is checked only when the connection is made.
            std::tie(entry.writer, entry.output) = SplitEndpoint(from, where, "OUTPUT");
            std::tie(entry.reader, entry.input) = SplitEndpoint(to, where, "INPUT");
            d.connections.push_back(std::move(entry));
        }
    }
    return d;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    // A failing stat, for example on a missing path, gives false.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DiagramSpec LoadDiagramFile(const std::string& path)
{
    // Checked first, so a directory gets its own message instead of surfacing as a read or parse
    // failure.
    if (IsDirectory(path)) throw ConfigError("diagram " + path + " is a directory, not a diagram file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError("cannot read diagram " + path + ": " + std::strerror(errno));
    std::ostringstream text;
    // Reads the whole file unchanged in binary mode, so the parser's byte offsets match the text
    // used for line counting.
    text << in.rdbuf();
    return ParseDiagramText(text.str(), path);
}

void ApplyOverride(DiagramSpec& diagram, const std::string& assignment)
{
    const std::size_t eq = assignment.find('=');
    const std::size_t dot = assignment.find('.');
    // Needs a dot before the first '=', with a non-empty component and property on either side of
    // it. "a.b=1.5" passes; "a=b.c" and ".b=1" fail. "a.b.c=1" names property "b.c".
    if (eq == std::string::npos || dot == std::string::npos || dot > eq || dot == 0 || dot + 1 == eq)
        throw ConfigError("--set " + assignment + ": expected NAME.PROPERTY=VALUE");
    const std::string component = assignment.substr(0, dot);
    const std::string property = assignment.substr(dot + 1, eq - dot - 1);
    const std::string value = assignment.substr(eq + 1);
    std::string json;
    try {
        const Json parsed = Json::parse(value);
        // Numbers, booleans, null and quoted strings are kept as typed, so "12" stays 12. An
        // object or array is stored as its raw text made into a string, so [1,2] becomes
        // "\"[1,2]\"".
        json = parsed.is_string() || parsed.is_primitive() ? parsed.dump() : Json(value).dump();
    } catch (const Json::parse_error&) {
        // Text that is not JSON, such as in.log, becomes the JSON string "\"in.log\"".
        json = Json(value).dump();
    }
    // Names are unique after parsing, so at most one component matches.
    for (ComponentSpec& c : diagram.components) {
        if (c.name != component) continue;
        for (PropertySetting& p : c.properties)
            if (p.name == property) {
                // The value is replaced at its existing position, so the order in which properties
                // are applied stays as in the file; only the first entry of a repeated name
                // changes.
                p.json = json;
                return;
            }
        // A new property is appended and so is applied after all of the file's ones.
        c.properties.push_back({property, json});
        return;
    }
    std::string names;
    // Lists the component names in diagram order for the error message.
    for (const ComponentSpec& c : diagram.components) names += (names.empty() ? "" : ", ") + c.name;
    throw ConfigError("--set " + assignment + ": the diagram has no component \"" + component +
                      "\" (components: " + names + ")");
}

}

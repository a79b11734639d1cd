#pragma once
// The diagram file `ordavix-run run` reads (JSON):
//   {
//     "speed": 1.0,                      optional engine speed factor
//     "duration": 10,                    optional, seconds of diagram time
//     "components": [
//       {"model": "CanLogPlayer", "name": "player",
//        "properties": {"file": "in.log", "vectorized": true, "batch_size": 64}}
//     ],
//     "connections": [{"from": "player.oCAN", "to": "recorder.iCAN"}]
//   }
// Properties are applied in file order (an array of [name, value] pairs
// is taken too); a connection may also be written ["writer.output", "reader.input"].
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ordavix_host {

// A mistake in the diagram or the command line; the text says what to fix.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PropertySetting {
    std::string name;
    // The value as JSON text ("true", "12", "\"text\"").
    std::string json;
};

struct ComponentSpec {
    std::string model;
    std::string name;
    std::vector<PropertySetting> properties;
};

struct ConnectionSpec {
    std::string writer;
    std::string output;
    std::string reader;
    std::string input;
};

struct DiagramSpec {
    std::vector<ComponentSpec> components;
    std::vector<ConnectionSpec> connections;
    std::optional<double> speed;
    std::optional<double> duration;
};

// Throws ConfigError naming the file and, for bad JSON, the line and column.
DiagramSpec ParseDiagramText(const std::string& text, const std::string& fileName);
DiagramSpec LoadDiagramFile(const std::string& path);
// True when the path names a directory.
bool IsDirectory(const std::string& path);
// "NAME.PROPERTY=VALUE": replaces the file's value in place, or adds it
// after the component's other properties. VALUE is text unless it is
// valid JSON of another kind (true, 12, 1.5).
void ApplyOverride(DiagramSpec& diagram, const std::string& assignment);

}

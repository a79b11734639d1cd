// The diagram file: order kept, both spellings of properties and
// connections, overrides from the command line.
#include <gtest/gtest.h>

#include "diagram_file.h"

namespace {

using ordavix_host::ConfigError;

// Properties given as an object keep their order in the file, not key order. The array-of-pairs
// form does the same. Every value is kept as raw JSON text.
TEST(DiagramFile, PropertiesKeepTheirFileOrderAndOverridesReplaceInPlace)
{
    auto d = ordavix_host::ParseDiagramText(R"({
        "speed": 2.5, "duration": 3,
        "components": [
          {"model": "M", "name": "a", "properties": {"zeta": 1, "alpha": "x", "mid": true}},
          {"model": "M", "name": "b", "properties": [["z", 1.5], ["a", null]]}
        ],
        "connections": [["a.o", "b.i"], {"from": "b.out", "to": "a.in"}]
    })",
                                            "d.json");
    ASSERT_EQ(d.components.size(), 2u);
    EXPECT_EQ(d.components[0].properties[0].name, "zeta");
    // A string value keeps its JSON quotes.
    EXPECT_EQ(d.components[0].properties[1].json, "\"x\"");
    EXPECT_EQ(d.components[0].properties[2].name, "mid");
    EXPECT_EQ(d.components[1].properties[0].json, "1.5");
    // speed and duration are optional, and are dereferenced only because this file sets them.
    EXPECT_EQ(*d.speed, 2.5);
    EXPECT_EQ(*d.duration, 3.0);
    ASSERT_EQ(d.connections.size(), 2u);
    // "b.out" is split at its dot into writer and output. The object form {"from", "to"} gives the
    // same fields as the pair form.
    EXPECT_EQ(d.connections[1].writer, "b");
    EXPECT_EQ(d.connections[1].output, "out");
    EXPECT_EQ(d.connections[1].input, "in");

    // Only the first '=' splits name from value, so the value is "y=z". Since it is not JSON, it
    // is stored as a JSON string.
    ordavix_host::ApplyOverride(d, "a.alpha=y=z");
    // An unknown property is appended after the existing three, at index 3, instead of being
    // refused.
    ordavix_host::ApplyOverride(d, "a.new=12");
    // Only the first dot separates the component, so "oCAN.fifosize" is one property name, and
    // "true" stays a JSON literal.
    ordavix_host::ApplyOverride(d, "b.oCAN.fifosize=true");
    EXPECT_EQ(d.components[0].properties[1].json, "\"y=z\"");
    EXPECT_EQ(d.components[0].properties[3].name, "new");
    EXPECT_EQ(d.components[0].properties[3].json, "12");
    EXPECT_EQ(d.components[1].properties[2].name, "oCAN.fifosize");
    EXPECT_EQ(d.components[1].properties[2].json, "true");
    // These are refused: an unknown component, a missing property name, and an empty component
    // name.
    EXPECT_THROW(ordavix_host::ApplyOverride(d, "c.x=1"), ConfigError);
    EXPECT_THROW(ordavix_host::ApplyOverride(d, "a=1"), ConfigError);
    EXPECT_THROW(ordavix_host::ApplyOverride(d, ".x=1"), ConfigError);
}

TEST(DiagramFile, ABadFileNamesTheLineAndColumn)
{
    try {
        // The missing comma on the third line of the text is reported as "d.json:3:".
        ordavix_host::ParseDiagramText("{\n  \"components\": [\n    {\"model\": \"M\" \"name\": \"a\"}\n]}", "d.json");
        FAIL();
    } catch (const ConfigError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("d.json:3:", 0), 0u) << e.what();
    }
    // Well-formed JSON with a wrong value or type, or a missing field, is refused as well.
    for (const char* text : {R"({"components": [{"model": "M", "name": "a"}], "duration": -1})",
                             R"({"components": [{"model": "M", "name": "a"}], "speed": "fast"})",
                             R"({"components": [{"model": 3, "name": "a"}]})", R"({"components": [{"name": "a"}]})",
                             R"({"components": [{"model": "M", "name": "a", "properties": 3}]})",
                             R"({"components": [{"model": "M", "name": "a"}], "connections": [["a"]]})"})
        EXPECT_THROW(ordavix_host::ParseDiagramText(text, "d.json"), ConfigError) << text;
    EXPECT_THROW(ordavix_host::LoadDiagramFile("no/such/diagram.json"), ConfigError);
}

}

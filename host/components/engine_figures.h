#pragma once
// What the engine's own components tell a run besides what the runtime
// counts: frames moved, frames they could not carry, whether a source has
// reached the end of its data.
#include <atomic>
#include <cstdint>

namespace ordavix_host {

struct EngineFigures {
    std::int64_t frames = 0;
    std::int64_t skipped = 0;
    bool isSource = false;
    bool endOfData = false;
};

class EngineComponentFigures {
public:
    virtual ~EngineComponentFigures() = default;
    virtual EngineFigures Figures() const = 0;
};

}

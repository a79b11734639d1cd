#pragma once
// Generated CAN traffic for the randomized runs: frames of every kind and
// valid length with bursts, gaps, equal and backwards timestamps, written
// as the engine's log player reads them.
#include <rapidcheck.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace ordavix_test {

struct GenCanFrame {
    enum Kind { Classic, Remote, Fd };
    Kind kind = Classic;
    std::uint32_t id = 0;
    bool extended = false;
    int length = 0;
    bool brs = false;
    bool esi = false;
    std::vector<std::uint8_t> data;
    // From the frame before (the first: from the log's start).
    std::int64_t deltaUs = 0;
};

inline std::ostream& operator<<(std::ostream& os, const GenCanFrame& f)
{
    static const char* kinds[] = {"classic", "remote", "fd"};
    os << "{" << kinds[f.kind] << " id 0x" << std::hex << f.id << std::dec << (f.extended ? " ext" : "") << " len "
       << f.length << (f.brs ? " brs" : "") << (f.esi ? " esi" : "") << " +" << f.deltaUs << "us}";
    return os;
}

inline rc::Gen<GenCanFrame> GenCanFrames()
{
    return rc::gen::exec([] {
        GenCanFrame f;
        f.kind = *rc::gen::element(GenCanFrame::Classic, GenCanFrame::Remote, GenCanFrame::Fd);
        f.extended = *rc::gen::arbitrary<bool>();
        f.id =
            f.extended ? *rc::gen::inRange<std::uint32_t>(0, 0x20000000) : *rc::gen::inRange<std::uint32_t>(0, 0x800);
        if (f.kind == GenCanFrame::Fd) {
            f.length = *rc::gen::element(0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64);
            f.brs = *rc::gen::arbitrary<bool>();
            f.esi = *rc::gen::arbitrary<bool>();
        } else {
            f.length = *rc::gen::element(0, 1, 2, 3, 4, 5, 6, 7, 8);
        }
        if (f.kind != GenCanFrame::Remote)
            f.data = *rc::gen::container<std::vector<std::uint8_t>>(static_cast<std::size_t>(f.length),
                                                                    rc::gen::arbitrary<std::uint8_t>());
        // Bursts, equal stamps, gaps and a step back now and then; at most
        // 10 ms a frame keeps a run of 40 frames within 400 ms.
        f.deltaUs = *rc::gen::weightedOneOf<std::int64_t>({{3, rc::gen::inRange<std::int64_t>(0, 200)},
                                                           {2, rc::gen::just<std::int64_t>(0)},
                                                           {3, rc::gen::inRange<std::int64_t>(1000, 10000)},
                                                           {1, rc::gen::inRange<std::int64_t>(-3000, 0)}});
        return f;
    });
}

inline rc::Gen<std::vector<GenCanFrame>> GenCanTraffic()
{
    return rc::gen::withSize([](int size) {
        return rc::gen::mapcat(rc::gen::inRange(1, 2 + std::min(size, 38)), [](int n) {
            return rc::gen::container<std::vector<GenCanFrame>>(static_cast<std::size_t>(n), GenCanFrames());
        });
    });
}

// Each frame's timestamp in µs: from 10 s on.
inline std::vector<std::int64_t> Timestamps(const std::vector<GenCanFrame>& frames)
{
    std::vector<std::int64_t> ts;
    std::int64_t t = 10000000;
    for (const GenCanFrame& f : frames) {
        if (!ts.empty()) t += f.deltaUs;
        ts.push_back(t);
    }
    return ts;
}

// The frames as candump lines for the player's "frames" property.
inline std::string CandumpText(const std::vector<GenCanFrame>& frames)
{
    const std::vector<std::int64_t> ts = Timestamps(frames);
    std::string text;
    char buffer[32];
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const GenCanFrame& f = frames[i];
        std::snprintf(buffer, sizeof buffer, "(%lld.%06lld) can0 ", static_cast<long long>(ts[i] / 1000000),
                      static_cast<long long>(ts[i] % 1000000));
        text += buffer;
        std::snprintf(buffer, sizeof buffer, f.extended ? "%08X" : "%03X", static_cast<unsigned>(f.id));
        text += buffer;
        text += '#';
        if (f.kind == GenCanFrame::Remote) {
            text += 'R';
            text += static_cast<char>('0' + f.length);
        } else {
            if (f.kind == GenCanFrame::Fd) {
                text += '#';
                text += "0123456789ABCDEF"[(f.brs ? 1 : 0) | (f.esi ? 2 : 0)];
            }
            for (std::uint8_t b : f.data) {
                std::snprintf(buffer, sizeof buffer, "%02X", b);
                text += buffer;
            }
        }
        text += ';';
    }
    return text;
}

}  // namespace ordavix_test

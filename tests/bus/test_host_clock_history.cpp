// The host clock's history against a model clock that changes at random:
// every time is converted as the clock read then, the moment of a
// continuous change is found without being told, and converted times never
// go backwards except across a jump back or in reverse play.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "bus/vt_host_clock_history.h"

namespace {

// The engine's clock: piecewise linear in monotonic time.
struct ModelClock {
    std::int64_t baseMono = 0;
    std::int64_t baseHost = 0;
    std::int32_t speed = 1000;
    bool paused = false;

    std::int32_t Rate() const { return paused ? 0 : speed; }
    std::int64_t At(std::int64_t mono) const { return paused ? baseHost : baseHost + (mono - baseMono) * speed / 1000; }
    void Rebase(std::int64_t mono)
    {
        baseHost = At(mono);
        baseMono = mono;
    }
};

std::uint32_t Seed()
{
    if (const char* s = std::getenv("ORDAVIX_TEST_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

TEST(HostClockHistory, ConvertsEveryTimeAsTheClockReadThen)
{
    const std::uint32_t seed = Seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (ORDAVIX_TEST_SEED repeats it)");
    std::mt19937 random(seed);
    auto uniform = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    for (int run = 0; run < 200; ++run) {
        ModelClock clock;
        clock.baseMono = uniform(0, 1000000000);
        clock.baseHost = uniform(-1000000, 1000000000);
        VtHostClockHistory history;
        history.Start(clock.baseMono, clock.At(clock.baseMono), clock.Rate());
        struct Segment {
            std::int64_t from;  // monotonic time of the change
            std::int64_t seen;  // when the history was told
            ModelClock clock;
            bool jump;
        };
        std::vector<Segment> truth = {{clock.baseMono, clock.baseMono, clock, false}};
        std::int64_t now = clock.baseMono;
        for (int change = 0; change < 12; ++change) {
            now += uniform(1, 2000000);
            clock.Rebase(now);
            bool jump = false;
            switch (uniform(0, 4)) {
            case 0: clock.paused = !clock.paused; break;
            case 1: clock.speed = static_cast<std::int32_t>(uniform(1, 8000)); break;
            case 2: clock.speed = -static_cast<std::int32_t>(uniform(1, 4000)); break;
            case 3: clock.speed = 1000; break;
            default:
                clock.baseHost = uniform(-1000000, 2000000000);
                jump = true;
                break;
            }
            // Seen a little later, before the next change.
            const std::int64_t seen = now + uniform(0, 500);
            truth.push_back({now, seen, clock, jump});
            if (jump) history.Jumped(seen, clock.At(seen), clock.Rate(), clock.baseHost);
            else history.Changed(seen, clock.At(seen), clock.Rate());
            now = seen;
        }
        VtHostClockHistory::View view;
        history.CopyTo(view);
        auto segmentOf = [&](std::int64_t mono) {
            std::size_t s = truth.size() - 1;
            while (s > 0 && truth[s].from > mono) --s;
            return s;
        };
        std::int64_t previousMono = truth.front().from;
        std::int64_t previousHost = view.HostTime(previousMono);
        for (std::int64_t mono = truth.front().from; mono <= now + 1000; mono += uniform(1, 50000)) {
            const std::size_t s = segmentOf(mono);
            const Segment& segment = truth[s];
            const std::int64_t got = view.HostTime(mono);
            // Integer division places a change within a microsecond.
            const std::int64_t tolerance =
                2 + (std::abs(segment.clock.Rate()) + (s > 0 ? std::abs(truth[s - 1].clock.Rate()) : 0)) / 1000;
            const bool near = std::abs(got - segment.clock.At(mono)) <= tolerance;
            // A jump of a paused clock cannot be placed before it is seen;
            // one of a clock slower than real time only to within the
            // microseconds its clock takes to tick once.
            const std::int64_t tick = segment.clock.Rate() == 0 ? 0
                                                                : (1000 + std::abs(segment.clock.Rate()) - 1) /
                                                                      std::abs(segment.clock.Rate());
            const bool unseenJump =
                segment.jump && ((segment.clock.Rate() == 0 && mono < segment.seen) || mono < segment.from + tick) &&
                std::abs(got - truth[s - 1].clock.At(mono)) <= tolerance;
            ASSERT_TRUE(near || unseenJump)
                << "run " << run << " at " << mono << ": " << got << " instead of " << segment.clock.At(mono);
            bool mayGoBack = false;
            for (std::size_t k = segmentOf(previousMono); k <= s; ++k)
                mayGoBack = mayGoBack || truth[k].clock.Rate() < 0 ||
                            (truth[k].jump && (k > segmentOf(previousMono) || truth[k].seen > previousMono));
            if (!mayGoBack) {
                ASSERT_GE(got, previousHost) << "run " << run << " at " << mono;
            }
            previousMono = mono;
            previousHost = got;
        }
    }
}

// Older changes than the history holds fall to its oldest anchor; the
// newest stay exact.
TEST(HostClockHistory, KeepsTheNewestChanges)
{
    VtHostClockHistory history;
    history.Start(0, 0, 1000);
    std::int64_t mono = 0;
    for (int i = 0; i < 200; ++i) {
        mono += 1000;
        history.Jumped(mono, mono * 2, 1000, mono * 2);
    }
    VtHostClockHistory::View view;
    history.CopyTo(view);
    EXPECT_EQ(view.Size(), VtHostClockHistory::Capacity);
    EXPECT_EQ(view.HostTime(mono + 10), mono * 2 + 10);
    EXPECT_EQ(view.HostTime(mono - 990), mono * 2 - 2000 + 10);
}

}  // namespace

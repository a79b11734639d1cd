// One threaded writer, readers of every type; the host detaches and
// re-attaches them and components stop and start at random. Bounded
// iterations with a fixed seed: every run ends, clean under the sanitizers.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>

#include "flow_fixture.h"

namespace {

using flow_test::Flow;
using flow_test::Node;

TEST_F(Flow, RandomDetachAttachAndStopsNeverHangOrCorrupt)
{
    // A threaded writer with no inputs and 6 slots.
    Node* w = Make("W", true, {}, 6);
    // Stamps start at 1, which leaves 0 free to mark a detach in a reader's record.
    std::atomic<ORDATimestamp> next{1};
    // Each pass writes one sample stamped with the next counter value, then rests.
    w->body = [&](Node& n) {
        n.StopWriting(n.StartWriting(*n.Output(0), next++), false);
        n.Rest(50, nullptr);
    };
    // Six readers, one of each type plus a second FifoReader. The last reader's input pair carries
    // 2 instead of 1.
    const int types[] = {ORDA::FifoReader,      ORDA::NeverSkippingReader, ORDA::LastOrNextReader,
                         ORDA::Wait4NextReader, ORDA::SamplingReader,      ORDA::FifoReader};
    std::vector<Node*> readers;
    std::vector<std::string> names;
    // All names are built before any reader is made, so the vector never grows again and the
    // `c_str()` pointers handed to Make stay valid.
    for (size_t i = 0; i < std::size(types); ++i) names.push_back("R" + std::to_string(i));
    for (size_t i = 0; i < std::size(types); ++i) {
        Node* r = Make(names[i].c_str(), true, {{types[i], i == 5 ? 2 : 1}});
        r->body = [](Node& n) {
            ORDAIOElt* e = n.StartReading(*n.Input(0));
            // A FIFO-type reader never sees a stamp go back while it stays
            // attached (0 marks a detach: a new reader reads the backlog).
            const ORDATimestamp t = e->Timestamp();
            const auto seen = n.Seen();
            // Only reader types up to LastOrNextReader are checked, and only when the previous
            // record is not a detach marker. The marker resets the check, because a re-attached
            // reader may start from older samples.
            if (!seen.empty() && seen.back() != 0 && n.In().definition.readerType <= ORDA::LastOrNextReader) {
                EXPECT_GT(t, seen.back());
            }
            n.Record(t);
        };
        Connect(w, r);
        readers.push_back(r);
    }
    for (Node* r : readers) r->Start();
    w->Start();

    // A fixed seed makes the 300 random actions the same on every run.
    std::mt19937 rng(20240611u);
    for (int step = 0; step < 300; ++step) {
        Node* r = readers[rng() % readers.size()];
        // Four equally likely actions: detach and record the marker, re-attach if detached, stop
        // or start the reader, or sleep briefly.
        switch (rng() % 4) {
        case 0:
            engine->DetachInput(r->Input(0));
            r->Record(0);
            break;
        case 1:
            if (!r->Input(0)->IsConnected()) {
                EXPECT_TRUE(engine->Attach(w->Output(0), r->Input(0)));
            }
            break;
        case 2:
            if (r->State() & ORDA::LivingState) {
                r->Shutdown();
                EXPECT_TRUE(r->State() & ORDA::DeadState);
            } else {
                r->Start();
            }
            break;
        default: std::this_thread::sleep_for(std::chrono::microseconds(200)); break;
        }
    }
    // Every reader is re-attached and restarted before the final checks.
    for (Node* r : readers) {
        if (!r->Input(0)->IsConnected()) engine->Attach(w->Output(0), r->Input(0));
        if (!(r->State() & ORDA::LivingState)) r->Start();
    }
    // Every reader is still served after all that.
    for (Node* r : readers) {
        const size_t before = r->Seen().size();
        // Each reader must record at least two more stamps from now on.
        EXPECT_TRUE(r->WaitSeen(before + 2)) << r->Name();
    }
    // The writer stops first, then every reader, and each reader must end in the dead state.
    w->Shutdown();
    for (Node* r : readers) r->Shutdown();
    for (Node* r : readers) EXPECT_TRUE(r->State() & ORDA::DeadState);
}

}

namespace {

using flow_test::Flow;
using flow_test::Node;
using ordavix_test::RunTogether;

// Seeds: a fixed few, or ORDAVIX_STRESS_SEED; ORDAVIX_SOAK=1 runs longer.
std::vector<unsigned> StressSeeds()
{
    // Runs only the given seed when the variable is set. `strtoul` with base 10 turns a
    // non-numeric value into 0.
    if (const char* s = std::getenv("ORDAVIX_STRESS_SEED"))
        return {static_cast<unsigned>(std::strtoul(s, nullptr, 10))};
    return {1u, 2u, 3u};
}
// Setting ORDAVIX_SOAK to any value raises the sample count from 4000 to 200000.
int StressSamples() { return std::getenv("ORDAVIX_SOAK") ? 200000 : 4000; }

struct Reader {
    Node* node;
    int type;
    bool stays;  // attached, started and of one type throughout
};

// One writer; readers of every type, threaded and sequential, some that stay
// and some that the test changes, detaches, re-attaches, stops and starts at
// random; at the end everything stops in random order.
TEST_F(Flow, RandomChangesWhileRunningKeepEveryReaderInOrderAndNothingHangs)
{
    // Each seed runs the whole scenario. TearDown and SetUp at the end of the loop give the next
    // seed a fresh fixture.
    for (unsigned seed : StressSeeds()) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (ORDAVIX_STRESS_SEED=" + std::to_string(seed) + " repeats it)");
        const int total = StressSamples();
        std::atomic<ORDATimestamp> next{1};
        // Each threaded reader may hold a slot while it rests: more slots than readers.
        Node* w = Make("W", true, {}, 16);
        // Once `total` samples have been written, the writer parks on `idle` with no timeout.
        // Shutdown must therefore Set `idle` first, as the ordered stop below does.
        w->body = [&, rng = std::mt19937(seed)](Node& n) mutable {
            if (next > total) {
                n.Wait4Event(n.idle, ORDA::Infinite);
                return;
            }
            // The writer is the only code that increments `next`. It writes the current value and
            // then increments it, so the stamps run 1, 2, … total without gaps.
            ORDAIOElt* e = n.StartWriting(*n.Output(0), next);
            ++next;
            n.StopWriting(e, false);
            if (rng() % 8 == 0) n.Rest(static_cast<ORDADelay>(rng() % 300), nullptr);
        };
        std::vector<Reader> readers;
        // A deque keeps existing strings in place when a name is pushed, so the `c_str()` given to
        // each earlier reader stays valid.
        std::deque<std::string> names;
        auto add = [&](int type, bool threaded, bool stays) {
            names.push_back("R" + std::to_string(names.size()));
            Node* r = Make(names.back().c_str(), threaded, {{type, 1}});
            // Gives each reader its own seed. For seed 1 the first reader gets 1 × 31 + 1 = 32.
            const unsigned readerSeed = seed * 31u + static_cast<unsigned>(names.size());
            // A sampling reader stays one: its type is not read while the test changes others'.
            const bool sampling = type == ORDA::SamplingReader;
            r->body = [rng = std::mt19937(readerSeed), sampling](Node& n) mutable {
                ORDAIOElt* e = n.StartReading(*n.Input(0));
                // StartReading may return null, and only a non-null element is recorded.
                if (e) n.Record(e->Timestamp());
                // A threaded sampling reader would otherwise spin on the newest sample.
                if (n.IsThreaded() && (sampling || rng() % 4 == 0))
                    n.Rest(static_cast<ORDADelay>(100 + rng() % 500), nullptr);
            };
            Connect(w, r);
            readers.push_back({r, type, stays});
        };
        // The first three readers never change, and their positions matter later: 0 is the
        // threaded never-skipping reader, 1 the sequential one, and 2 the plain FIFO reader whose
        // gaps are counted.
        add(ORDA::NeverSkippingReader, true, true);
        add(ORDA::NeverSkippingReader, false, true);
        add(ORDA::FifoReader, true, true);
        // Ten changeable readers follow: each of the five types, threaded and sequential.
        for (bool threaded : {true, false})
            for (int type : {ORDA::FifoReader, ORDA::NeverSkippingReader, ORDA::LastOrNextReader, ORDA::Wait4NextReader,
                             ORDA::SamplingReader})
                add(type, threaded, false);
        for (Reader& r : readers) r.node->Start();
        w->Start();

        std::mt19937 rng(seed);
        // RunTogether runs the driver with a five-minute limit.
        RunTogether({[&] {
                        // Keeps applying random changes while the writer is still producing.
                        // Readers that stay are never touched.
                        while (next <= total) {
                            Reader& r = readers[rng() % readers.size()];
                            if (r.stays) continue;
                            ORDAInput* in = r.node->Input(0);
                            switch (rng() % 5) {
                            case 0: engine->DetachInput(in); break;
                            case 1:
                                if (!in->IsConnected()) {
                                    EXPECT_TRUE(engine->Attach(w->Output(0), in));
                                }
                                break;
                            case 2:
                                if (r.node->State() & ORDA::LivingState) r.node->Shutdown();
                                else r.node->Start();
                                break;
                            case 3:
                                // The reader type is changed only on readers created with a type
                                // up to LastOrNextReader: a random value from 0 to 2 is written to
                                // the input's `readerType` property.
                                if (r.type <= ORDA::LastOrNextReader) {
                                    const std::string property = r.node->Name() + std::string(".in0.readerType");
                                    Prop(property)->Set(static_cast<long>(rng() % 3));
                                }
                                break;
                            default: std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300)); break;
                            }
                        }
                        // Restores every changeable reader to attached and running before the end
                        // checks.
                        for (Reader& r : readers) {
                            if (!r.node->Input(0)->IsConnected()) {
                                EXPECT_TRUE(engine->Attach(w->Output(0), r.node->Input(0)));
                            }
                            if (!(r.node->State() & ORDA::LivingState)) r.node->Start();
                        }
                        // Both never-skipping readers must have recorded all `total` samples
                        // within the 120000 limit.
                        EXPECT_TRUE(readers[0].node->WaitSeen(static_cast<size_t>(total), 120000));
                        EXPECT_TRUE(readers[1].node->WaitSeen(static_cast<size_t>(total), 120000));
                        // The writer and all readers stop in shuffled order. `idle` is Set before
                        // each Shutdown so a writer waiting in Wait4Event returns.
                        std::vector<Node*> order{w};
                        for (Reader& r : readers) order.push_back(r.node);
                        std::shuffle(order.begin(), order.end(), rng);
                        for (Node* n : order) {
                            n->idle.Set();
                            n->Shutdown();
                            EXPECT_TRUE(n->State() & ORDA::DeadState) << n->Name();
                        }
                    }},
                    std::chrono::minutes(5));

        // The exact sequence 1 … total expected from the never-skipping readers, for example 1 …
        // 4000 by default.
        std::vector<ORDATimestamp> all(static_cast<size_t>(total));
        for (int i = 0; i < total; ++i) all[static_cast<size_t>(i)] = i + 1;
        EXPECT_EQ(readers[0].node->Seen(), all) << "threaded never-skipping reader";
        EXPECT_EQ(readers[1].node->Seen(), all) << "sequential never-skipping reader";
        long long gaps = 0;
        for (Reader& r : readers) {
            const std::vector<ORDATimestamp> seen = r.node->Seen();
            for (size_t i = 1; i < seen.size(); ++i) {
                // Samples never go back; only a sampling reader sees one twice.
                if (r.type == ORDA::SamplingReader) {
                    EXPECT_GE(seen[i], seen[i - 1]) << r.node->Name();
                } else {
                    EXPECT_GT(seen[i], seen[i - 1]) << r.node->Name();
                }
                // Only reader 2's skipped stamps are summed. A step from 5 to 8, for example, adds
                // 2.
                if (&r == &readers[2]) gaps += seen[i] - seen[i - 1] - 1;
            }
        }
        // Every sample the plain FIFO reader missed was an overflow, counted.
        EXPECT_LE(gaps, w->Out().NbFIFOOverflows());
        EXPECT_TRUE(ErrorTexts().empty()) << (ErrorTexts().empty() ? "" : ErrorTexts()[0]);
        TearDown();
        SetUp();
    }
}

}

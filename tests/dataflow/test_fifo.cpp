// The output FIFO on its own: slot choice, reader types, blocking, overflow,
// subsampling, buffer layouts and the exact texts of its failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connections.h"
#include "fifo_kernel.h"
#include "orda_filters.h"
#include "orda_input.h"
#include "orda_io_monitor.h"
#include "orda_output.h"
#include "orda_type_codes.h"

namespace {

using dataflow_test::FifoKernel;

// Each test gets one kernel, at most one output and the inputs attached to it. Output replaces the
// previous output, so tests that loop detach and clear their inputs before they build the next
// one.
struct Fixture : ::testing::Test {
    // Records the errors and overflows that tests check. ExpectFailure clears its reports first,
    // and looping tests call Reset so that each round counts its own overflows.
    FifoKernel kernel;
    std::vector<std::unique_ptr<ORDAInputImplementation>> inputs;
    // The output under test; Fifo() reaches its monitor, where all slot and reader bookkeeping is
    // done.
    std::unique_ptr<ORDAOutputImplementation> out;

    // Builds an output with fifoSize slots and the given output subsampling, destroying any
    // earlier one. For example, Output(4) gives four one-element Integer64 slots that publish
    // every write.
    ORDAOutputImplementation& Output(int fifoSize, int subsampling = 1, ORDATypeInfoValue type = ORDA::Integer64,
                                     int size = 1)
    {
        ORDAOutputDefinition d{"o", 0, ORDATypeInfo(type), size, fifoSize, subsampling, 0};
        out = std::make_unique<ORDAOutputImplementation>(d, nullptr, "C.o", "o");
        return *out;
    }
    // Attaches a new input of that reader type; its reader index.
    int Reader(int type, int subsampling = 1)
    {
        ORDAInputDefinition d{"i", 0, nullptr, type, subsampling};
        // Inputs are named by attach order: the first is "a", the second "b". With the "D." prefix
        // they appear as D.a and D.b in the no-space failure text.
        const std::string name(1, static_cast<char>('a' + inputs.size()));
        inputs.push_back(std::make_unique<ORDAInputImplementation>(d, nullptr, ("D." + name).c_str(), name.c_str()));
        // The attach must succeed, because the index returned below is the reader number that
        // every FIFO call takes.
        EXPECT_TRUE(ordavix_host::AttachInput(out.get(), inputs.back().get()));
        // Indices are bits in the FIFO's reader masks; AttachRegistersTheReaderByType shows three
        // readers giving registeredReaders 7 and a freed index being reused.
        return inputs.back()->readerIndex;
    }
    ORDAIOMonitorImplementation& Fifo() { return *out->monitor; }
    void Write(ORDATimestamp ts)
    {
        ORDAFifoSlot* s = Fifo().StartWriting(nullptr);
        // An ASSERT inside this void helper returns only from Write, not from the test, so a null
        // slot still lets the test go on to fail elsewhere.
        ASSERT_NE(s, nullptr);
        s->element.timestamp = ts;
        // Only published slots reach readers. Under output subsampling, Publish lets through only
        // every nth write (see OutputSubsamplingPublishesEveryThirdWrite).
        Fifo().Publish(s);
    }
    // Takes and gives back at once; -1 when the reader would wait.
    ORDATimestamp Read(int r)
    {
        ORDAEvent* ev = nullptr;
        ORDAEvent* dying = nullptr;
        ORDAFifoSlot* s = nullptr;
        // A false return leaves a started wait with its data and dying events filled in. Other
        // tests end such a wait with AchieveStartReadingX, while Read ends it with
        // AbortStartReadingX so the reader stays usable for the next call.
        if (!Fifo().StartReadingX(r, &ev, &dying, &s)) {
            Fifo().AbortStartReadingX(r);
            return -1;
        }
        const ORDATimestamp ts = s->element.timestamp;
        // Giving the slot back is what lets NbFreeSlots count it again once no reader still owes
        // or holds it.
        Fifo().StopReading(r, s);
        return ts;
    }
    void TearDown() override
    {
        // Also called by hand in looping tests before inputs.clear(); gtest then calls it again
        // over whatever inputs remain.
        for (auto& i : inputs) ordavix_host::DetachInput(i.get());
    }
    void ExpectFailure(const std::function<void()>& call, const std::string& text)
    {
        // Reports from earlier calls are cleared, so the last error can only come from this call.
        kernel.ClearReports();
        try {
            call();
            ADD_FAILURE() << "no failure: " << text;
        } catch (int e) {
            EXPECT_EQ(e, ORDA::ErrorException);
        }
        const auto errors = kernel.Errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), text);
    }
};

struct DeliveryCase {
    int readerType;
    std::vector<ORDATimestamp> reads;  // three reads after samples 1 and 2
};

TEST_F(Fixture, EveryReaderTypeGetsItsSample)
{
    // After samples 1 and 2 are written, FifoReader and NeverSkippingReader get 1, then 2, then
    // must wait. LastOrNextReader jumps straight to 2. Wait4NextReader gets nothing, since both
    // samples came before its read started. SamplingReader returns the latest sample, 2, on every
    // read without consuming it.
    const DeliveryCase cases[] = {
        {ORDA::FifoReader, {1, 2, -1}},        {ORDA::NeverSkippingReader, {1, 2, -1}},
        {ORDA::LastOrNextReader, {2, -1, -1}}, {ORDA::Wait4NextReader, {-1, -1, -1}},
        {ORDA::SamplingReader, {2, 2, 2}},
    };
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.readerType);
        Output(4);
        const int r = Reader(c.readerType);
        Write(1);
        Write(2);
        for (ORDATimestamp expected : c.reads) EXPECT_EQ(Read(r), expected);
        // The input is detached and cleared here because the next round's Output destroys this
        // output.
        ordavix_host::DetachInput(inputs.back().get());
        inputs.clear();
    }
}

TEST_F(Fixture, LastOrNextSkipsOlderSamplesAsConsumed)
{
    Output(4);
    const int r = Reader(ORDA::LastOrNextReader);
    Write(1);
    Write(2);
    Write(3);
    // All three samples count as available, yet one read takes the newest, 3, and marks 1 and 2 as
    // consumed too. That leaves nothing available and all 4 slots free.
    EXPECT_EQ(Fifo().NbDataAvailableInFIFO(r), 3);
    EXPECT_EQ(Read(r), 3);
    EXPECT_EQ(Fifo().NbDataAvailableInFIFO(r), 0);
    EXPECT_FALSE(Fifo().DataAvailableInFIFO(r));
    EXPECT_EQ(Fifo().NbFreeSlots(), 4);
}

TEST_F(Fixture, Wait4NextReaderWakesOnTheNextPublication)
{
    Output(4);
    const int r = Reader(ORDA::Wait4NextReader);
    Write(1);
    ORDAEvent* events[2] = {};
    ORDAFifoSlot* s = nullptr;
    // Sample 1 predates the wait, so the start fails. events[0] is the data event and events[1]
    // the dying event.
    ASSERT_FALSE(Fifo().StartReadingX(r, &events[0], &events[1], &s));
    std::thread writer([&] { Write(2); });
    // Wait returns the index of the event that was set: 0 for data here, and 1 for dying in the
    // next test.
    ASSERT_EQ(ORDAEvent::Wait(2, events, 10000000), 0);
    writer.join();
    // The index that Wait returned is passed on so the start can complete; the slot it yields must
    // hold sample 2.
    s = Fifo().AchieveStartReadingX(r, 0, &events[0], &events[1]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->element.timestamp, 2);
    Fifo().StopReading(r, s);
}

TEST_F(Fixture, DyingEndsAReaderWaitWithModuleDied)
{
    Output(2);
    const int r = Reader(ORDA::FifoReader);
    ORDAEvent* events[2] = {};
    ORDAFifoSlot* s = nullptr;
    ASSERT_FALSE(Fifo().StartReadingX(r, &events[0], &events[1], &s));
    // Cutting the readers' connection sets the dying event, so the waiting reader wakes at index 1
    // instead of 0.
    std::thread killer([&] { Fifo().readers->CutConnection(); });
    const int result = ORDAEvent::Wait(2, events, 10000000);
    killer.join();
    ASSERT_EQ(result, 1);
    EXPECT_THROW(
        {
            try {
                // Completing the start with the dying index throws int ModuleDied. The inner catch
                // checks the value and rethrows it for EXPECT_THROW.
                Fifo().AchieveStartReadingX(r, result);
            } catch (int e) {
                EXPECT_EQ(e, ORDA::ModuleDied);
                throw;
            }
        },
        int);
}

// With both slots full of samples the never-skipping reader has not consumed, the writer blocks
// rather than overwriting, so no overflow is counted.
TEST_F(Fixture, NeverSkippingReaderHoldsTheWriterBack)
{
    Output(2);
    const int r = Reader(ORDA::NeverSkippingReader);
    Write(1);
    Write(2);
    std::atomic<bool> written{false};
    ORDAEvent done;
    std::thread writer([&] {
        Write(3);
        written = true;
        done.Set();
    });
    // The writer cannot take slot 1 before the reader has consumed it.
    EXPECT_EQ(done.Wait(50000), ORDA::TimeOut);
    EXPECT_FALSE(written.load());
    EXPECT_EQ(Read(r), 1);
    EXPECT_EQ(done.Wait(10000000), 0);
    writer.join();
    EXPECT_EQ(Read(r), 2);
    EXPECT_EQ(Read(r), 3);
    EXPECT_EQ(kernel.overflows(), 0);
}

TEST_F(Fixture, DyingWriterLeavesItsBlockWithModuleDied)
{
    Output(1);
    Reader(ORDA::NeverSkippingReader);
    Write(1);
    std::atomic<int> thrown{0};
    std::thread writer([&] {
        try {
            Fifo().StartWriting(nullptr);
        } catch (int e) {
            thrown = e;
        }
    });
    // Setting the dying event ends the blocked StartWriting with int ModuleDied.
    Fifo().dyingEvent->Set();
    writer.join();
    EXPECT_EQ(thrown.load(), ORDA::ModuleDied);
}

TEST_F(Fixture, DetachingANeverSkippingReaderReleasesTheWriter)
{
    Output(1);
    Reader(ORDA::NeverSkippingReader);
    Write(1);
    std::thread writer([&] { Write(2); });
    // Detaching the only never-skipping reader unblocks the writer and clears its bit from both
    // reader masks.
    ordavix_host::DetachInput(inputs.back().get());
    writer.join();
    EXPECT_EQ(Fifo().registeredReaders, 0u);
    EXPECT_EQ(Fifo().neverSkippingReaders, 0u);
}

TEST_F(Fixture, OverwritingUnreadSamplesCountsOneOverflowEach)
{
    Output(2);
    const int r = Reader(ORDA::FifoReader);
    // Two slots and a reader that never reads: writes 3, 4 and 5 each overwrite the oldest unread
    // sample, so three overflows are counted and only 4 and 5 remain.
    for (int ts = 1; ts <= 5; ++ts) Write(ts);
    EXPECT_EQ(kernel.overflows(), 3);
    EXPECT_EQ(out->NbFIFOOverflows(), 3);
    EXPECT_EQ(Read(r), 4);
    EXPECT_EQ(Read(r), 5);
    EXPECT_EQ(Read(r), -1);
}

TEST_F(Fixture, OutputSubsamplingPublishesEveryThirdWrite)
{
    Output(8, 3);
    const int r = Reader(ORDA::FifoReader);
    // With a rate of 3, writes 1 to 7 publish 3 and 6. Write 7 is the first of the next group of
    // three and stays unpublished; all 8 slots are free once 3 and 6 are read.
    for (int ts = 1; ts <= 7; ++ts) Write(ts);
    EXPECT_EQ(Read(r), 3);
    EXPECT_EQ(Read(r), 6);
    EXPECT_EQ(Read(r), -1);
    EXPECT_EQ(Fifo().NbFreeSlots(), 8);
}

TEST_F(Fixture, OutputSubsamplingBelowOnePublishesEverySample)
{
    // A rate of 0 behaves as a rate of 1.
    Output(4, 0);
    const int r = Reader(ORDA::FifoReader);
    Write(1);
    Write(2);
    EXPECT_EQ(Read(r), 1);
    EXPECT_EQ(Read(r), 2);
}

TEST_F(Fixture, AReaderWokenForAnOverwrittenSampleWaitsForTheNext)
{
    Output(1);
    const int r = Reader(ORDA::FifoReader);
    ORDAEvent* events[2] = {};
    ORDAFifoSlot* s = nullptr;
    ASSERT_FALSE(Fifo().StartReadingX(r, &events[0], &events[1], &s));
    Write(1);
    ASSERT_TRUE(events[0]->State());
    // The writer takes the only slot back before the reader comes.
    ORDAFifoSlot* writing = Fifo().StartWriting(nullptr);
    EXPECT_EQ(kernel.overflows(), 1);
    // The woken reader finds its sample gone, gets no slot and no error, and its data event is
    // reset so it waits for sample 2.
    EXPECT_EQ(Fifo().AchieveStartReadingX(r, 0, &events[0], &events[1]), nullptr);
    EXPECT_FALSE(events[0]->State());
    writing->element.timestamp = 2;
    Fifo().Publish(writing);
    ASSERT_TRUE(events[0]->State());
    s = Fifo().AchieveStartReadingX(r, 0, &events[0], &events[1]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->element.timestamp, 2);
    Fifo().StopReading(r, s);
    EXPECT_TRUE(kernel.Errors().empty());
}

// Writes on a thread of its own; false when the writer is still blocked
// after a generous limit (it is then let go through the abort event).
bool WriteFreely(Fixture& f, ORDATimestamp ts)
{
    // The done event and the captured fixture outlive the thread, because the thread is always
    // joined before return.
    ORDAEvent done;
    std::thread writer([&] {
        // After an abort, StartWriting returns no slot, so nothing is published and done stays
        // unset.
        if (ORDAFifoSlot* s = f.Fifo().StartWriting(nullptr)) {
            s->element.timestamp = ts;
            f.Fifo().Publish(s);
            done.Set();
        }
    });
    const bool written = done.Wait(10000000) == 0;
    // Setting the abort event releases the blocked writer so that the join cannot hang.
    if (!written) f.Fifo().abortEvent.Set();
    writer.join();
    return written;
}

TEST_F(Fixture, AWriterHeldByANeverSkippingReaderGoesOnOnceItIsNoLongerOne)
{
    // A reader that starts as never-skipping holds the writer back on a full two-slot FIFO.
    // Switching its type to FifoReader or LastOrNextReader lets the writer overwrite unread sample
    // 1, which is one overflow.
    for (int type : {ORDA::FifoReader, ORDA::LastOrNextReader}) {
        SCOPED_TRACE(type);
        Output(2);
        const int r = Reader(ORDA::NeverSkippingReader);
        Write(1);
        Write(2);
        ORDAEvent done;
        std::thread writer([&] {
            if (ORDAFifoSlot* s = Fifo().StartWriting(nullptr)) {
                s->element.timestamp = 3;
                Fifo().Publish(s);
                done.Set();
            }
        });
        EXPECT_EQ(done.Wait(20000), ORDA::TimeOut);
        Fifo().SetReaderType(r, type);
        const bool written = done.Wait(10000000) == 0;
        if (!written) Fifo().abortEvent.Set();
        writer.join();
        EXPECT_TRUE(written);
        EXPECT_EQ(kernel.overflows(), 1);
        // The input is detached before the next round's Output replaces this one, and the kernel
        // is reset so that each round's overflow count starts from zero.
        TearDown();
        inputs.clear();
        kernel.Reset();
    }
}

struct JoinCase {
    int type;
    std::vector<ORDATimestamp> reads;  // after sample 3, the first published since the attach
};

TEST_F(Fixture, AReaderAttachedToAFullFifoJoinsTheLiveStream)
{
    // The reader joins after samples 1 and 2 have filled both slots. Most types then read sample 3
    // and wait. Wait4NextReader reads nothing, since 3 was published before its read started, and
    // SamplingReader keeps returning 3.
    const JoinCase cases[] = {
        {ORDA::FifoReader, {3, -1}},       {ORDA::NeverSkippingReader, {3, -1}}, {ORDA::LastOrNextReader, {3, -1}},
        {ORDA::Wait4NextReader, {-1, -1}}, {ORDA::SamplingReader, {3, 3}},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.type);
        Output(2);
        Write(1);
        Write(2);
        const int r = Reader(c.type);
        // What was published before the attach is not owed to the reader.
        EXPECT_EQ(Fifo().NbFreeSlots(), 2);
        // Only types whose code is at most ORDA::LastOrNextReader are held to having no data
        // available; the other types are not checked here.
        EXPECT_FALSE(Fifo().DataAvailableInFIFO(r) && c.type <= ORDA::LastOrNextReader);
        ASSERT_TRUE(WriteFreely(*this, 3));
        for (ORDATimestamp expected : c.reads) EXPECT_EQ(Read(r), expected);
        // Nor does it hold the writer back later on.
        ASSERT_TRUE(WriteFreely(*this, 4));
        TearDown();
        inputs.clear();
    }
}

// A reader is woken for a sample that the writer takes back before the
// reader comes, its other slot held by a second reader: an overflow, never a
// fatal error, and never a sample published before the wait.
TEST_F(Fixture, AReaderWokenForASampleTakenBackWaitsForTheNextOneAndSurvives)
{
    for (int type : {ORDA::FifoReader, ORDA::LastOrNextReader, ORDA::Wait4NextReader}) {
        SCOPED_TRACE(type);
        Output(2);
        const int r = Reader(type);
        // The second reader will keep sample 1's slot, so the writer's next StartWriting can only
        // take back the slot of sample 2.
        const int holder = Reader(ORDA::FifoReader);
        Write(1);
        if (type != ORDA::Wait4NextReader) {
            // A Wait4NextReader is not read here, since sample 1 came before it waited and it
            // would only wait.
            EXPECT_EQ(Read(r), 1);
        }
        ORDAEvent* ev = nullptr;
        ORDAEvent* dying = nullptr;
        ORDAFifoSlot* held = nullptr;
        ASSERT_TRUE(Fifo().StartReadingX(holder, &ev, &dying, &held));
        ORDAEvent* events[2] = {};
        ORDAFifoSlot* s = nullptr;
        ASSERT_FALSE(Fifo().StartReadingX(r, &events[0], &events[1], &s));
        Write(2);
        ASSERT_TRUE(events[0]->State());
        ORDAFifoSlot* writing = Fifo().StartWriting(nullptr);
        ASSERT_NE(writing, nullptr);
        // The wake for sample 2 finds the slot retaken; the reader gets nothing and no error,
        // never the older sample 1.
        EXPECT_EQ(Fifo().AchieveStartReadingX(r, 0, &events[0], &events[1]), nullptr);
        EXPECT_TRUE(kernel.Errors().empty());
        writing->element.timestamp = 3;
        Fifo().Publish(writing);
        ASSERT_TRUE(events[0]->State());
        s = Fifo().AchieveStartReadingX(r, 0, &events[0], &events[1]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->element.timestamp, 3);
        Fifo().StopReading(r, s);
        Fifo().StopReading(holder, held);
        TearDown();
        inputs.clear();
        kernel.Reset();
    }
}

TEST_F(Fixture, NoSpaceToWriteBlamesTheReadersThatHoldEverySlot)
{
    Output(2);
    const int a = Reader(ORDA::FifoReader);
    const int b = Reader(ORDA::FifoReader);
    Write(1);
    Write(2);
    ORDAEvent* ev = nullptr;
    ORDAEvent* dying = nullptr;
    ORDAFifoSlot* s = nullptr;
    // D.a holds sample 1, and D.b holds samples 1 and 2 through two starts with no StopReading in
    // between. Every slot is held, so StartWriting fails with per-reader counts.
    ASSERT_TRUE(Fifo().StartReadingX(a, &ev, &dying, &s));
    ASSERT_TRUE(Fifo().StartReadingX(b, &ev, &dying, &s));
    ASSERT_TRUE(Fifo().StartReadingX(b, &ev, &dying, &s));
    ExpectFailure([&] { Fifo().StartWriting(nullptr); },
                  "Output buffer fatal error : StartWriting has no space where to write: its readers hold all 2 "
                  "slot(s) of the FIFO (D.a holds 1, D.b holds 2). Give the output a larger .fifosize, or let its "
                  "readers hold fewer samples at once (a smaller NLastStartReading window, StopReading before "
                  "waiting on another input).");
}

TEST_F(Fixture, QueriesFollowTheSlotStates)
{
    Output(2);
    const int r = Reader(ORDA::FifoReader);
    EXPECT_TRUE(Fifo().IsEmpty());
    EXPECT_FALSE(Fifo().IsFull());
    Write(1);
    EXPECT_FALSE(Fifo().IsEmpty());
    EXPECT_FALSE(Fifo().IsFull());
    EXPECT_EQ(Fifo().NbFreeSlots(), 1);
    Write(2);
    EXPECT_TRUE(Fifo().IsFull());
    EXPECT_EQ(Fifo().NbFreeSlots(), 0);
    Read(r);
    Read(r);
    EXPECT_TRUE(Fifo().IsEmpty());
    EXPECT_FALSE(Fifo().IsFull());
    // The space event is set while a slot is free. EmptySlots leaves it unset, as the next check
    // shows.
    EXPECT_TRUE(Fifo().spaceEvent.State());
    Fifo().EmptySlots();
    EXPECT_FALSE(Fifo().spaceEvent.State());
}

TEST_F(Fixture, FailuresOfTheFifoHaveTheirTexts)
{
    Output(1);
    // Three readers on one slot get indices 0, 1 and 2, with reader 1 a sampling reader.
    Reader(ORDA::FifoReader);
    Reader(ORDA::SamplingReader);
    const int third = Reader(ORDA::FifoReader);
    ASSERT_EQ(third, 2);
    ORDAFifoSlot* s = Fifo().StartWriting(nullptr);
    Fifo().Publish(s);
    // Reader 2 never started a read, so stopping with or without a slot fails with the same X4
    // text.
    ExpectFailure([&] { Fifo().StopReading(third, s); }, "ORDAFastIO fatal error : Stop reading without starting (X4)");
    ExpectFailure([&] { Fifo().StopReading(third); }, "ORDAFastIO fatal error : Stop reading without starting (X4)");
    ExpectFailure([&] { Fifo().SetReaderType(7, 1); },
                  "ORDAFastIO fatal error : trying to set the reader type for a reader that has never been "
                  "registered before.");
    ExpectFailure([&] { Fifo().SetReaderType(1, 1); },
                  "ORDAFastIO fatal error : SetReaderType works only with FIFO readers.");
    ExpectFailure([&] { Fifo().SetSubsamplingRate(7, 2); },
                  "ORDAFastIO fatal error : trying to set the subsampling rate for a reader that has never been "
                  "registered before.");
    ExpectFailure([&] { Fifo().SetSubsamplingRate(1, 2); },
                  "ORDAFastIO fatal error : SetSubsamplingRate works only with FIFO readers.");
    ExpectFailure([&] { Fifo().SetSubsamplingRate(0, 257); },
                  "ORDAFastIO fatal error: Output subsampling rate must be an integer in the range between 1 and "
                  "256 included.");
    Fifo().SetSubsamplingRate(0, 256);
    // FIFO readers store their rate minus one: 256 becomes 255 here, and rate 3 becomes 2 in
    // AttachRegistersTheReaderByType.
    EXPECT_EQ(Fifo().readerBytes[0], 255);
    Fifo().SetReaderType(2, ORDA::LastOrNextReader);
    // Reader 2's bit, 1 << 2 = 4, moves from the last-or-next mask to the never-skipping mask on
    // the next change.
    EXPECT_EQ(Fifo().lastOrNextReaders, 4u);
    Fifo().SetReaderType(2, ORDA::NeverSkippingReader);
    EXPECT_EQ(Fifo().lastOrNextReaders, 0u);
    EXPECT_EQ(Fifo().neverSkippingReaders, 4u);
    // The fifo lock is free again after every failure.
    EXPECT_EQ(Read(1), 0);
}

TEST_F(Fixture, WritingWithoutStoppingRunsOutOfSlots)
{
    Output(1);
    ASSERT_NE(Fifo().StartWriting(nullptr), nullptr);
    // With no readers, the first slot was never published, so the second StartWriting has nowhere
    // to write and counts an overflow before it fails.
    ExpectFailure([&] { Fifo().StartWriting(nullptr); },
                  "Output buffer fatal error : StartWriting has no space where to write. Check that each call to "
                  "StartWriting has its corresponding call to StopWriting.");
    EXPECT_EQ(kernel.overflows(), 1);
}

TEST_F(Fixture, AttachRegistersTheReaderByType)
{
    Output(2);
    const int a = Reader(ORDA::NeverSkippingReader);
    const int b = Reader(ORDA::LastOrNextReader, 3);
    const int c = Reader(ORDA::SamplingReader);
    EXPECT_EQ(Fifo().registeredReaders, 7u);
    // Only a and b are FIFO readers, giving bits 0 and 1 = 3. The sampling reader c stores
    // ORDA::SamplingReader in its byte instead of a rate.
    EXPECT_EQ(Fifo().fifoReaders, 3u);
    EXPECT_EQ(Fifo().neverSkippingReaders, 1u << a);
    EXPECT_EQ(Fifo().lastOrNextReaders, 1u << b);
    EXPECT_EQ(Fifo().readerBytes[b], 2);
    EXPECT_EQ(Fifo().readerBytes[c], ORDA::SamplingReader);
    EXPECT_EQ(out->connectedInputs.Length(), 3);
    EXPECT_TRUE(inputs[0]->connectionEvent.State());
    ordavix_host::DetachInput(inputs[0].get());
    EXPECT_FALSE(inputs[0]->IsConnected());
    EXPECT_EQ(out->connectedInputs.Length(), 2);
    // Detaching a clears bit 0, leaving 6 for b and c.
    EXPECT_EQ(Fifo().registeredReaders, 6u);
    // The freed index is used again.
    EXPECT_EQ(Reader(ORDA::FifoReader), a);
}

TEST_F(Fixture, AttachRefusesATypeTheFilterRejects)
{
    Output(2, 1, ORDA::Float64);
    ORDAInputDefinition d{"i", 0, &ORDA::FilterIntegers32, 0, 1};
    ORDAInputImplementation in(d, nullptr, "D.i", "i");
    // A Float64 output is refused by an input whose filter is ORDA::FilterIntegers32, and the
    // input stays unconnected.
    EXPECT_FALSE(ordavix_host::AttachInput(out.get(), &in));
    EXPECT_FALSE(in.IsConnected());
}

}

/*
 * Drives a file replay in three phases through the derived player's hooks. Birth opens the source,
 * reads it once to find the earliest and latest timestamps and the frame count, then rewinds. Core
 * writes the replay time outputs on its first call, then fills one sample per call with pending
 * items, paced and looped as configured. Death reports skips and closes the source. A reader
 * exception during play is kept and raised only after the items read before it are published.
 */
#include "file_player_base.h"

#include <cmath>
#include <exception>
#include <string>

#include "engine_clock.h"
#include "orda_io_elt.h"
#include "orda_private.h"

namespace ordavix_host {

namespace {
ORDATimestamp Now() { return ORDAPrivate::kernel->CurrentTime(false, false); }
}

void FilePlayerBase::DeclareTimeOutputs(int firstTimeOutputIndex, int stopOutputIndex)
{
    // The three time outputs take consecutive indexes. The stop output exists only when a stop
    // time or delay is set, which WriteTimeOutputs checks with HasOutput.
    for (int i = 0; i < 3; ++i) NewOutput(firstTimeOutputIndex + i);
    if (GetIntegerProperty(StopProperty) != 0 ||
        (HasProperty(StopAfterProperty) && GetIntegerProperty(StopAfterProperty) != 0))
        NewOutput(stopOutputIndex);
}

int FilePlayerBase::BatchSize()
{
    if (!GetBoolProperty(VectorizedProperty) || !HasProperty(BatchProperty)) return 1;
    const long n = GetIntegerProperty(BatchProperty);
    // Clamped to 1..65536; for example 0 gives 1 and 100000 gives 65536. Without vectorized, every
    // sample carries one item.
    return n < 1 ? 1 : n > 65536 ? 65536 : static_cast<int>(n);
}

void FilePlayerBase::Birth()
{
    m_frames = 0;
    m_skipped = 0;
    m_endOfData = false;
    m_timesWritten = false;
    m_havePending = false;
    m_failure.clear();
    m_loop = 0;
    m_count = 0;
    m_loops = GetIntegerProperty(LoopProperty);
    if (m_loops < 0) Error("loop_count must be 0 (endless) or a number of passes", 0);
    m_paced = GetEnumProperty(PacingProperty).m_selected == 1;
    m_rate = Property(RateProperty)->FloatValue();
    // The negated test also rejects a rate that is NaN.
    if (!(m_rate > 0) || m_rate > 1e6) Error("rate must be above 0 (1: the file's own pace, 2: twice as fast)", 0);
    m_zeroBased = GetBoolProperty(ZeroBasedProperty);
    if (HasProperty(BatchProperty) && GetIntegerProperty(BatchProperty) < 1) Error("batch_size must be at least 1", 0);
    try {
        OpenSource();
    } catch (const std::exception& e) {
        Error(e.what(), 0);
    }
    bool damaged = false;
    // The earliest and latest timestamps, wherever they are: a frame stamped
    // before the first one is played in time, not left before the log start.
    m_first = m_last = 0;
    try {
        while (ReadItem()) {
            const ORDATimestamp t = ItemTimestamp();
            if (m_count == 0 || t < m_first) m_first = t;
            if (m_count == 0 || t > m_last) m_last = t;
            ++m_count;
        }
    } catch (const std::exception& e) {
        // Marking the damage keeps the "holds no frames" warning below from also firing when the
        // very first line was bad.
        damaged = true;
        // Damage before the first frame is the error itself, once played.
        if (m_count > 0) {
            const std::string text = std::string(e.what()) + ": the " + std::to_string(m_count) +
                                     " frames before it are played, then the player stops with this error";
            ReportWarning(text.c_str(), 0);
        }
    }
    try {
        RewindSource();
    } catch (const std::exception& e) {
        Error(e.what(), 0);
    }
    // The next pass starts one mean frame interval after the last frame.
    const ORDATimestamp span = m_last - m_first;
    // Example: 10 frames spanning 9000 µs give a mean interval of 1000, so the period is 10000. A
    // single frame gives 0 + 1000.
    m_loopPeriod = span + (m_count > 1 ? span / (m_count - 1) : 1000);
    // Frames that all share one timestamp give a period of 0, which is raised to 1 so later passes
    // still move forward in time.
    if (m_loopPeriod <= 0) m_loopPeriod = 1;
    if (m_count == 0 && !damaged) ReportWarning("holds no frames: nothing to play", 0);
}

ORDAIOElt* FilePlayerBase::BeginSample() { return StartWriting(*DataOutput()); }

int FilePlayerBase::SampleCapacity(ORDAIOElt& sample) { return sample.BufferSize(); }

void FilePlayerBase::EndSample(ORDAIOElt* sample, int count, bool publish)
{
    sample->VectorSize() = count;
    // An empty sample, or one not to be published, is passed to StopWriting with its discard flag
    // set.
    StopWriting(sample, !publish || count == 0);
}

void FilePlayerBase::WriteTime(const char* output, ORDATimestamp value)
{
    ORDAOutput* out = Output(output);
    ORDAIOElt* e = StartWriting(*out, Now());
    e->Integer64(0) = value;
    StopWriting(e, false);
}

ORDATimestamp FilePlayerBase::HandedOn(ORDATimestamp fileTime) const
{
    const ORDATimestamp base = m_zeroBased ? 0 : m_first;
    // At rate 1 the subtraction stays in integers, because very large µs values would lose
    // precision in a double.
    if (m_rate == 1.0) return base + (fileTime - m_first);
    // Example: m_first 1000, fileTime 3000, rate 2 give 1000 zero-based, or 2000 from the file's
    // own origin.
    return base + static_cast<ORDATimestamp>(std::llround(static_cast<double>(fileTime - m_first) / m_rate));
}

void FilePlayerBase::WriteTimeOutputs()
{
    if (m_count == 0) return;
    WriteTime("oLogStartTime", HandedOn(m_first));
    // The last timestamp of the last pass. For example, 3 loops with a period of 10000 give
    // HandedOn(m_last + 20000). Endless replays (0) write no end time.
    if (m_loops > 0) WriteTime("oReplayEofTime", HandedOn(m_last + (m_loops - 1) * m_loopPeriod));
    // The monotonic clock is the simulated bus's hardware time.
    ORDATimestamp busTime = AccurateSystemMicroseconds();
    ORDAInput* simTime = Input("iSimTime");
    if (simTime->IsConnected()) {
        ORDAIOElt* e = StartReading(*simTime);
        // With no sample to read, the host clock value already taken stays in use.
        if (e) busTime = e->Integer64(0);
        StopReading(*simTime);
    }
    const ORDATimestamp replayStart = busTime + GetIntegerProperty(LeadProperty);
    if (HasOutput("oReplayStopTime")) {
        const long after = HasProperty(StopAfterProperty) ? GetIntegerProperty(StopAfterProperty) : 0;
        // A delay relative to the replay start takes precedence over the absolute stop time.
        WriteTime("oReplayStopTime", after != 0 ? replayStart + after : GetIntegerProperty(StopProperty));
    }
    WriteTime("oReplayStartTime", replayStart);
}

bool FilePlayerBase::NextItem()
{
    try {
        for (;;) {
            if (ReadItem()) return true;
            // m_loops 0 means endless. An empty file ends at once instead of rewinding forever.
            // With 2 loops, the end of the first pass (m_loop 0) rewinds, and the end of the
            // second (m_loop 1) stops.
            if (m_count == 0 || (m_loops != 0 && m_loop + 1 >= m_loops)) return false;
            ++m_loop;
            RewindSource();
        }
    } catch (const std::exception& e) {
        // The error is kept, not thrown, so the items already read still go out. EndOfData raises
        // it later.
        m_failure = e.what();
    }
    return false;
}

void FilePlayerBase::EndOfData()
{
    if (!m_failure.empty()) Error(m_failure.c_str(), 0);
    m_endOfData = true;
}

void FilePlayerBase::Core()
{
    if (!m_timesWritten) {
        WriteTimeOutputs();
        m_timesWritten = true;
        // Pacing is measured from the first Core call, not from Birth.
        m_pacingStart = Now();
    }
    if (!m_endOfData && !m_havePending) {
        m_havePending = NextItem();
        if (!m_havePending) EndOfData();
    }
    if (m_endOfData) {
        // Once at the end, the component parks on m_idle with an infinite wait instead of spinning
        // through Core.
        Wait4Event(m_idle, ORDA::Infinite);
        return;
    }
    // What the item's time becomes: the loop's offset, the rate, the origin.
    auto shift = [this] {
        const ORDATimestamp t = ItemTimestamp();
        return HandedOn(t + m_loop * m_loopPeriod) - t;
    };
    // The wall time an item is due at: the pacing start plus its handed-on offset from the log
    // start. The example above gives start + 10500.
    auto due = [this, &shift] { return m_pacingStart + (ItemTimestamp() + shift() - HandedOn(m_first)); };
    if (m_paced) Wait(due(), nullptr);

    ORDAIOElt* e = BeginSample();
    const int capacity = SampleCapacity(*e);
    int n = 0;
    try {
        while (m_havePending && n < capacity && SampleHasRoom()) {
            // The first item has already been waited for. A later item not yet due ends this
            // sample and waits for the next Core call.
            if (m_paced && n > 0 && due() > Now()) break;
            if (AppendItem(*e, n, shift())) {
                ++n;
            } else if (m_skipped++ == 0) {
                ReportWarning(SkipText(), 0);
            }
            m_havePending = NextItem();
        }
    } catch (...) {
        EndSample(e, n, false);
        throw;
    }
    EndSample(e, n, true);
    m_frames += n;
    // Only once the last sample is out: the run ends when every source is
    // at its end and its readers have taken everything.
    if (!m_havePending) EndOfData();
}

void FilePlayerBase::Death()
{
    if (m_skipped > 0) {
        // The skipped count is reported once, at the end of the run.
        const std::string text = std::to_string(m_skipped.load()) + " frames skipped: " + SkipText();
        ReportWarning(text.c_str(), 0);
    }
    CloseSource();
}

EngineFigures FilePlayerBase::Figures() const
{
    EngineFigures f;
    f.frames = m_frames.load();
    f.skipped = m_skipped.load();
    f.isSource = true;
    f.endOfData = m_endOfData.load();
    return f;
}

}

#pragma once
// What every file player of the engine shares: the file found at Birth and
// its first and last timestamps, the replay time outputs a replay diagram
// needs, pacing, looping and the end of data. A derived player reads its
// format and fills its data samples.
//
// A file damaged or cut short part way is played up to the damage; the
// player then fails with the reader's error, so nothing before it is lost.
//
// Replay time outputs (64-bit, µs): oLogStartTime (first timestamp of the
// file), oReplayEofTime (last timestamp of the last loop), oReplayStartTime
// (the bus's time plus `replay_lead`: from the optional input iSimTime,
// which a bus component's oSimTime feeds; without it the host's monotonic
// clock, which the simulated bus uses as its hardware time), and
// oReplayStopTime, present only when `replay_stop_time` (an absolute bus
// time) or `replay_stop_after` (µs after the replay start) is set.
//
// Times handed on (items, replay times, pacing) are the file's, divided by
// `rate` from the earliest one, and start at 0 with `zero_based_time`: a
// replay then takes logs of any origin, negative included.
#include <atomic>
#include <string>

#include "engine_figures.h"
#include "orda_component.h"

namespace ordavix_host {

// ORDAComponent is a virtual base, so that a player can also be a
// component mix-in of the package (the PCAP writer): the most derived
// class constructs it.
class FilePlayerBase : public virtual ORDAComponent, public EngineComponentFigures {
public:
    void Birth() override;
    void Core() override;
    void Death() override;
    EngineFigures Figures() const override;

    // Property names shared by the players' tables.
    static constexpr const char* FileProperty = "file";
    static constexpr const char* LoopProperty = "loop_count";
    static constexpr const char* PacingProperty = "pacing";
    static constexpr const char* VectorizedProperty = "vectorized";
    static constexpr const char* BatchProperty = "batch_size";
    static constexpr const char* LeadProperty = "replay_lead";
    static constexpr const char* StopProperty = "replay_stop_time";
    static constexpr const char* StopAfterProperty = "replay_stop_after";
    static constexpr const char* RateProperty = "rate";
    static constexpr const char* ZeroBasedProperty = "zero_based_time";

protected:
    // --- the format's part ---------------------------------------------------
    // Open / reopen the source; throw std::runtime_error with what to fix.
    virtual void OpenSource() = 0;
    virtual void RewindSource() = 0;
    virtual void CloseSource() = 0;
    // Reads the next item into the player's pending item; false at the end.
    virtual bool ReadItem() = 0;
    virtual ORDATimestamp ItemTimestamp() const = 0;
    virtual ORDAOutput* DataOutput() = 0;
    // Adds the pending item, its time moved by `shift`, as record `index`
    // of the sample; false when the sample's type cannot hold it.
    virtual bool AppendItem(ORDAIOElt& sample, int index, ORDATimestamp shift) = 0;
    // Reported once when an item is skipped.
    virtual const char* SkipText() const = 0;

    // The sample the next items go into and how many it takes; by default
    // a vector of records of the data output, as many as its buffer holds.
    virtual ORDAIOElt* BeginSample();
    virtual int SampleCapacity(ORDAIOElt& sample);
    // False once the sample can take no more, whatever its capacity says.
    virtual bool SampleHasRoom() { return true; }
    // Publishes the sample with its `count` items; one without items, or
    // one not to be published, is handed back.
    virtual void EndSample(ORDAIOElt* sample, int count, bool publish);

    // Declares the replay time outputs after the data output (Dynamic).
    void DeclareTimeOutputs(int firstTimeOutputIndex, int stopOutputIndex);
    int BatchSize();

    std::atomic<std::int64_t> m_frames{0};
    std::atomic<std::int64_t> m_skipped{0};
    std::atomic<bool> m_endOfData{false};

private:
    void WriteTime(const char* output, ORDATimestamp value);
    // The time handed on for a time of the file (a later pass's included).
    ORDATimestamp HandedOn(ORDATimestamp fileTime) const;
    void WriteTimeOutputs();
    // False when the source is exhausted (all loops done) or failed.
    bool NextItem();
    // At the end of the data: fails with the reader's error if it had one.
    void EndOfData();

    ORDATimestamp m_first = 0;
    ORDATimestamp m_last = 0;
    std::int64_t m_count = 0;
    long m_loops = 1;
    long m_loop = 0;
    ORDATimestamp m_loopPeriod = 0;
    bool m_paced = false;
    double m_rate = 1.0;
    bool m_zeroBased = false;
    bool m_timesWritten = false;
    bool m_havePending = false;
    ORDATimestamp m_pacingStart = 0;
    // The reader's error that ended the data early; empty when none.
    std::string m_failure;
    ORDAEvent m_idle{false, nullptr};
};

}

#pragma once
// What every file recorder of the engine shares: one data input read with
// the chosen reader type (never-skipping by default, so nothing is
// dropped), the file opened at Birth, flushed whenever the input has
// nothing more waiting, flushed and closed at Death.
//
// The file is written under a hidden name beside the one asked for and
// takes that name when the first sample comes, or at Death: a recording
// whose source failed before it gave anything leaves a file of that name
// as it was.
#include <atomic>
#include <string>

#include "engine_figures.h"
#include "orda_component.h"

namespace ordavix_host {

class FileRecorderBase : public ORDAComponent, public EngineComponentFigures {
public:
    FileRecorderBase(const char* name, ORDAComponentDefinition& definition);

    void Birth() override;
    void Core() override;
    void Death() override;
    EngineFigures Figures() const override;

    static constexpr const char* FileProperty = "file";
    static constexpr const char* ReaderTypeProperty = "reader_type";
    // The values of "reader_type", in reader type order.
    static constexpr const char* ReaderTypeValues =
        "FifoReader|NeverSkippingReader|LastOrNextReader|Wait4NextReader|SamplingReader";

protected:
    // --- the format's part ---------------------------------------------------
    // Throw std::runtime_error with what to fix.
    virtual void OpenFile() = 0;
    // Writes every record of the sample; returns the records written.
    virtual int WriteSample(ORDAIOElt& sample) = 0;
    virtual void FlushFile() = 0;
    virtual void CloseFile() = 0;
    virtual ORDAInput* DataInput() = 0;

    // The name asked for, and the one to create or re-create the file under
    // (the hidden one until the file takes the name asked for).
    const std::string& TargetPath() const { return m_target; }
    const std::string& FilePath() const { return m_published ? m_target : m_hidden; }

    // Declares the data input (Dynamic) from the three variants that start
    // at `firstVariant` (fifo types, Wait4NextReader, SamplingReader) under
    // `name`, with the reader type chosen in "reader_type".
    void DeclareDataInput(int firstVariant, const char* name);

    std::atomic<std::int64_t> m_frames{0};
    std::atomic<std::int64_t> m_skipped{0};

private:
    void Flush();
    // Gives the written file the name asked for.
    void Publish();
    // The component writing the data input failed.
    bool SourceFailed();
    struct Seen {
        const ORDAIOElt* element = nullptr;
        ORDATimestamp timeOfIssue = 0;
        ORDATimestamp timestamp = 0;
    };
    Seen m_last;
    bool m_open = false;
    bool m_published = false;
    std::string m_target;
    std::string m_hidden;
};

}

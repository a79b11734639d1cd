/*
 * Records a data input into a file by way of a hidden sibling name. Birth builds that name beside
 * the target and has the derived recorder open its file. Core renames the hidden file onto the
 * target before the first write, then writes each sample not seen before. Death flushes and
 * closes. If nothing was written, it publishes the empty file, or removes it and leaves the target
 * untouched when the source component has failed.
 */
#include "file_recorder_base.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "orda_input.h"
#include "orda_io_elt.h"
#include "orda_output.h"

namespace ordavix_host {

FileRecorderBase::FileRecorderBase(const char* name, ORDAComponentDefinition& definition)
    : ORDAComponent(name, definition)
{
}

void FileRecorderBase::DeclareDataInput(int firstVariant, const char* name)
{
    int type = GetEnumProperty(ReaderTypeProperty).m_selected;
    // An out-of-range selection falls back to the never-skipping reader.
    if (type < ORDA::FifoReader || type > ORDA::SamplingReader) type = ORDA::NeverSkippingReader;
    // Wait4Next and Sampling readers get their own input variants, 1 and 2. Every other FIFO type
    // shares variant 0.
    const int variant = type == ORDA::Wait4NextReader ? 1 : type == ORDA::SamplingReader ? 2 : 0;
    auto* in = static_cast<ORDAInputImplementation*>(NewInput(firstVariant + variant, name));
    // Only a variant-0 input whose declared reader type differs from the selection needs its
    // readerType property set.
    if (variant != 0 || in->definition.readerType == type) return;
    // Between the FIFO reader types the runtime switches a connected input too.
    std::string special(name);
    special += ".readerType";
    ORDAProperty* readerType = Property(special.c_str());
    DirectSet(readerType, static_cast<long>(type));
    ORDAModule::SetInputReaderTypeProperty(readerType);
}

void FileRecorderBase::Birth()
{
    m_frames = 0;
    m_skipped = 0;
    m_last = Seen{};
    m_published = false;
    m_target = GetStringProperty(FileProperty).Beginning();
    static std::atomic<unsigned> s_serial{0};
    const std::size_t slash = m_target.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    // Example: target "logs/a.log", pid 42, serial 0 give "logs/.a.log.recording-42-0". The
    // process-wide serial keeps recorders within one process from sharing a name.
    m_hidden = m_target.substr(0, nameAt) + "." + m_target.substr(nameAt) + ".recording-" + std::to_string(getpid()) +
               "-" + std::to_string(s_serial++);
    try {
        OpenFile();
        m_open = true;
    } catch (const std::exception& e) {
        std::remove(m_hidden.c_str());
        // The reason names the file asked for, not the hidden one.
        std::string text = e.what();
        // Every occurrence of the hidden name is replaced, so the message points to the file the
        // user asked for.
        for (std::size_t at; (at = text.find(m_hidden)) != std::string::npos;)
            text.replace(at, m_hidden.size(), m_target);
        Error(text.c_str(), 0);
    }
}

void FileRecorderBase::Publish()
{
    if (m_published) return;
    // The target is replaced only when the first sample arrives, so a run that records nothing
    // leaves it alone until Death decides.
    if (std::rename(m_hidden.c_str(), m_target.c_str()) != 0) {
        const std::string text = "cannot create " + m_target + ": " + std::strerror(errno);
        Error(text.c_str(), 0);
    }
    m_published = true;
}

bool FileRecorderBase::SourceFailed()
{
    auto* in = static_cast<ORDAInputImplementation*>(DataInput());
    auto* writer = in ? static_cast<ORDAOutputImplementation*>(in->connectedOutput) : nullptr;
    // The writer counts as failed when the component owning the connected output is in the error
    // state.
    return writer && writer->owner && (writer->owner->State() & ORDA::ErrorState);
}

void FileRecorderBase::Flush()
{
    try {
        FlushFile();
    } catch (const std::exception& e) {
        Error(e.what(), 0);
    }
}

void FileRecorderBase::Core()
{
    ORDAInput* input = DataInput();
    ORDAIOElt* e = StartReading(*input);
    if (!e) return;
    // A sampling reader hands the newest sample out again and again: it is
    // recorded once.
    const Seen seen{e, e->TimeOfIssue(), e->Timestamp()};
    // All three values must match for a sample to be a repeat; a reused element with new times
    // still counts as new.
    if (seen.element == m_last.element && seen.timeOfIssue == m_last.timeOfIssue &&
        seen.timestamp == m_last.timestamp) {
        StopReading(*input);
        Rest(1000, nullptr);
        return;
    }
    m_last = seen;
    // Written before anything that could unwind a dying component: a sample
    // taken is a sample recorded.
    int written = 0;
    try {
        Publish();
        written = WriteSample(*e);
    } catch (const std::exception& ex) {
        Error(ex.what(), 0);
    }
    m_frames += written;
    // Flushing only when the FIFO is drained lets a burst of samples share a single flush.
    if (!input->DataAvailableInFIFO()) Flush();
    StopReading(*input);
}

void FileRecorderBase::Death()
{
    if (!m_open) return;
    m_open = false;
    try {
        FlushFile();
        CloseFile();
    } catch (const std::exception& e) {
        ReportError(e.what(), 0);
    }
    if (!m_published) {
        // A failed source with nothing recorded removes the hidden file instead of replacing the
        // target with an empty one.
        if (SourceFailed()) {
            std::remove(m_hidden.c_str());
            const std::string text = "nothing recorded (its source failed): " + m_target + " is left as it was";
            ReportWarning(text.c_str(), 0);
        } else if (std::rename(m_hidden.c_str(), m_target.c_str()) == 0) {
            m_published = true;
        } else {
            const std::string text = "cannot create " + m_target + ": " + std::strerror(errno);
            std::remove(m_hidden.c_str());
            ReportError(text.c_str(), 0);
        }
    }
    if (m_skipped > 0) {
        const std::string text = std::to_string(m_skipped.load()) + " records could not be written";
        ReportWarning(text.c_str(), 0);
    }
}

EngineFigures FileRecorderBase::Figures() const
{
    EngineFigures f;
    f.frames = m_frames.load();
    f.skipped = m_skipped.load();
    return f;
}

}

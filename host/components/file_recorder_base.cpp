#include "file_recorder_base.h"

#include <exception>
#include <string>

#include "orda_input.h"
#include "orda_io_elt.h"

namespace ordavix_host {

FileRecorderBase::FileRecorderBase(const char* name, ORDAComponentDefinition& definition)
    : ORDAComponent(name, definition)
{
}

void FileRecorderBase::DeclareDataInput(int firstVariant, const char* name)
{
    int type = GetEnumProperty(ReaderTypeProperty).m_selected;
    if (type < ORDA::FifoReader || type > ORDA::SamplingReader) type = ORDA::NeverSkippingReader;
    const int variant = type == ORDA::Wait4NextReader ? 1 : type == ORDA::SamplingReader ? 2 : 0;
    auto* in = static_cast<ORDAInputImplementation*>(NewInput(firstVariant + variant, name));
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
    try {
        OpenFile();
        m_open = true;
    } catch (const std::exception& e) {
        Error(e.what(), 0);
    }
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
        written = WriteSample(*e);
    } catch (const std::exception& ex) {
        Error(ex.what(), 0);
    }
    m_frames += written;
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

// The writer's side of an output FIFO, as a module sees it.
#include <cstring>

#include "orda_component.h"
#include "orda_io_monitor.h"
#include "orda_module.h"
#include "orda_private.h"
#include "orda_streamed_string.h"

namespace {
ORDAOutputImplementation* Impl(ORDAOutput& output) { return static_cast<ORDAOutputImplementation*>(&output); }

// The element part of a special property's full name: "module.element.suffix".
template <typename Element>
Element* ElementOfProperty(ORDAProperty* property, ORDAList<Element*>& elements)
{
    // The element is found by the property's name up to its last dot. For "mod.in.fifoSize" the
    // dot is at index 6, which matches the element whose full name is exactly "mod.in".
    const ORDAStackedString<40>& name = property->Name();
    int dot = -1;
    for (int i = name.Length() - 1; i >= 0; --i)
        if (name.Beginning()[i] == '.') {
            dot = i;
            break;
        }
    if (dot < 0) return nullptr;
    for (auto* it = elements.First(); it; it = it->Next()) {
        const ORDAStackedString<40>& full = it->value->Name();
        // Requiring an equal length stops "mod.in" from matching "mod.inX".
        if (full.Length() == dot && std::memcmp(full.Beginning(), name.Beginning(), static_cast<size_t>(dot)) == 0)
            return it->value;
    }
    return nullptr;
}

// Least-squares line through the 30 raw timestamps, at the newest one.
ORDATimestamp FittedTimestamp(const ORDATimestamp* history, int newest)
{
    // The ring holds 30 entries with the oldest at newest + 1, so x runs 0 (oldest) to 29 (newest)
    // and has a mean of 14.5. The fit's value at x = 29 is meanY + slope * 14.5, with sxx =
    // 2247.5. Perfectly evenly spaced stamps give back the newest one unchanged.
    double meanY = 0;
    for (int x = 0; x < 30; ++x) meanY += static_cast<double>(history[(newest + 1 + x) % 30]);
    meanY /= 30.0;
    double sxy = 0;
    double sxx = 0;
    for (int x = 0; x < 30; ++x) {
        const double dx = x - 14.5;
        sxy += dx * (static_cast<double>(history[(newest + 1 + x) % 30]) - meanY);
        sxx += dx * dx;
    }
    return static_cast<ORDATimestamp>(meanY + sxy / sxx * (29 - 14.5));
}
}

namespace ORDAPrivate {
ORDAInput* InputOfProperty(ORDAProperty* property)
{
    ORDAModule* owner = property->Owner();
    return owner ? ElementOfProperty(property, owner->m_inputs) : nullptr;
}
ORDAOutput* OutputOfProperty(ORDAProperty* property)
{
    ORDAModule* owner = property->Owner();
    return owner ? ElementOfProperty(property, owner->m_outputs) : nullptr;
}
}

ORDAIOElt* ORDAModule::StartWriting(ORDAOutput& output)
{
    // A last sample written in Death (a final state, say) never waits for a
    // reader: the FIFO gives up at once on a dying writer.
    if (IsDying() && !m_inDeath.load()) throw static_cast<int>(ORDA::ModuleDied);
    ORDAOutputImplementation* out = Impl(output);
    ORDAFifoSlot* slot = nullptr;
    try {
        // Exceptions other than ModuleDied are swallowed and handled as "no slot", which is then
        // reported through Error.
        slot = out->monitor->StartWriting(nullptr);
    } catch (int e) {
        if (e == ORDA::ModuleDied) throw;
    } catch (...) {
    }
    if (!slot) {
        ORDAStreamedString message;
        message << "Failed to start writing on " << out->fullName;
        Error(message.Beginning(), 0);
    }
    ORDAIOEltImplementation& e = slot->element;
    // Zero means "not set" for both times; StopWriting fills them in.
    e.timestamp = 0;
    e.owner = out;
    e.slot = slot;
    e.timeOfIssue = 0;
    return &e;
}

ORDAIOElt* ORDAModule::StartWriting(ORDAOutput& output, ORDATimestamp timestamp)
{
    ORDAIOElt* e = StartWriting(output);
    static_cast<ORDAIOEltImplementation*>(e)->timestamp = timestamp;
    return e;
}

void ORDAModule::StopWriting(ORDAIOElt* element, bool discard)
{
    auto* e = static_cast<ORDAIOEltImplementation*>(element);
    auto* out = static_cast<ORDAOutputImplementation*>(e->owner);
    if (e->vectorSize > e->bufferSize) {
        ORDAStreamedString message;
        message << "Buffer overflow detected: VectorSize(" << e->vectorSize << ") > BufferSize(" << e->bufferSize
                << ")";
        Error(message.Beginning(), 0);
    }
    // The time of issue defaults to the current host time, and the timestamp defaults to the time
    // of issue.
    if (e->timeOfIssue == 0) e->timeOfIssue = ORDAPrivate::kernel->CurrentTime(false, false);
    if (e->timestamp == 0) e->timestamp = e->timeOfIssue;

    // Entries 0 to 29 form a ring of raw timestamps; entry 30 holds the last published timestamp.
    ORDATimestamp* history = out->history;
    const int index = out->historyIndex;
    history[index] = e->timestamp;
    if (out->periodic) {
        bool full = true;
        // Fitting starts only when none of the 30 ring entries is zero.
        for (int i = 0; i < 30 && full; ++i) full = history[i] != 0;
        if (full) e->timestamp = FittedTimestamp(history, index);
        // A timestamp earlier than the last published one, fitted or not, falls back to the time
        // of issue.
        if (e->timestamp < history[30]) e->timestamp = e->timeOfIssue;
    }
    history[30] = e->timestamp;
    out->historyIndex = (index + 1) % 30;

    ORDAFifoSlot* slot = e->slot;
    // A discarded slot goes back without waking any reader.
    if (discard) {
        out->monitor->Discard(slot);
        return;
    }
    out->monitor->Publish(slot);

    ORDAMutexGuard<ORDAMutex> guard(out->outputMutex);
    const ORDALockOrder::NewLevel readersLevel;
    // The output mutex guards the connected-input list. The new lock level lets the readers' own
    // locks be taken inside SequentialCore.
    for (auto* it = out->connectedInputs.First(); it; it = it->Next()) {
        auto* input = static_cast<ORDAInputImplementation*>(it->value);
        ORDAComponent* reader = input->owner;
        // Threaded readers take samples from the FIFO on their own. Each reader that is not
        // threaded runs its SequentialCore in the writer's thread.
        if (!reader || reader->IsThreaded()) continue;
        const unsigned before = reader->State();
        reader->SequentialCore(input);
        if (reader->State() != before) reader->SignalState();
    }
}

void ORDAModule::Wait4Handshake(ORDAOutput& output)
{
    ORDAEvent* events[2] = {&Impl(output)->monitor->spaceEvent, &m_dyingEvent};
    // This waits without limit for the FIFO's space event or the dying event. It returns without
    // checking how much space is free.
    ORDAEvent::Wait(2, events, -1);
    if (IsDying()) throw static_cast<int>(ORDA::ModuleDied);
}

bool ORDAModule::IsFIFOEmpty(ORDAOutput& output) { return Impl(output)->monitor->IsEmpty(); }

bool ORDAModule::IsFIFOFull(ORDAOutput& output) { return Impl(output)->monitor->IsFull(); }

// New slots replace the old ones, whose samples readers may still hold or be
// about to take: refused then, and the property shows the size kept.
void ORDAModule::SetOutputFifoSizeProperty(ORDAProperty* property)
{
    ORDAModule* owner = property->Owner();
    auto* out = static_cast<ORDAOutputImplementation*>(ORDAPrivate::OutputOfProperty(property));
    if (!owner || !out) return;
    const int size = static_cast<int>(property->IntegerValue());
    // A living module keeps its size, and the property is set back.
    if (owner->State() & ORDA::LivingState) {
        owner->DirectSet(property, static_cast<long>(out->definition.fifoSize));
        owner->ReportError("Cannot change the output fifo sizes while module is running.", 0);
        return;
    }
    ORDAStreamedString message;
    long kept = 0;
    {
        ORDAMutexGuard<ORDAMutex> connections(out->outputMutex);
        const ORDAInputImplementation* reader = out->ReaderInside();
        // The FIFO has the last word: a reader may take a slot meanwhile.
        if (!reader && out->ResetFifoSize(size)) {
            out->definition.fifoSize = size;
            return;
        }
        kept = out->definition.fifoSize;
        message << "Cannot change the fifo size of output " << out->fullName << " while ";
        if (reader) message << "its reader " << reader->fullName << " reads from it.";
        else message << "a reader holds one of its samples.";
    }
    // The property mutex comes before the output mutex.
    owner->DirectSet(property, kept);
    owner->ReportWarning(message.Beginning(), 0);
}

void ORDAModule::SetOutputSubsamplingProperty(ORDAProperty* property)
{
    auto* out = static_cast<ORDAOutputImplementation*>(ORDAPrivate::OutputOfProperty(property));
    if (!out) return;
    // The rate is stored unclamped and becomes the monitor's reload value under the monitor's
    // lock.
    const int rate = static_cast<int>(property->IntegerValue());
    out->definition.subsampling = rate;
    ORDAMutexGuard<ORDAMutex> guard(out->monitor->lock);
    out->monitor->subsamplingReload = rate;
}

void ORDAModule::SetOutputPeriodicProperty(ORDAProperty* property)
{
    auto* out = static_cast<ORDAOutputImplementation*>(ORDAPrivate::OutputOfProperty(property));
    // This switches on or off the line fitting of timestamps in StopWriting.
    if (out) out->periodic = property->BoolValue();
}

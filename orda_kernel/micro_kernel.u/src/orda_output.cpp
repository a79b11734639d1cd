/*
 * Builds and tears down an output's FIFO storage: one block of fifoSize slots, each slot's element
 * pointing at its own piece of it. For composite types the piece also starts with a header whose
 * inner pointers lead into that same piece. ChooseLayout maps the declared type to a layout and an
 * item width. The AllocOutputBuffer variants use it to size a slot, check that the size fits 32
 * bits, get the block from AllocateSharedMemory and walk the slots from monitor->Newest() along
 * next. Once bufferItems is nonzero, a second allocation is a kernel error until FreeBuffers
 * resets it. The destructor frees live and parked blocks after detaching inputs.
 */
#include "orda_output.h"

#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "orda_element_names.h"
#include "orda_filters.h"
#include "orda_input.h"
#include "orda_io_monitor.h"
#include "orda_module.h"
#include "orda_private.h"
#include "orda_streamed_string.h"
#include "orda_type_codes.h"

namespace {
// Installed as the monitor's overflow callback; the void pointer is this output, and nothing
// happens while no kernel exists.
void SignalOverflow(void* output)
{
    if (ORDAPrivate::kernel) ORDAPrivate::kernel->SignalFifoOverflow(static_cast<ORDAOutput*>(output));
}

// Reports "function:line: what [value] < 0" as a kernel error with code 1; declared noreturn, so
// callers do not handle a return.
[[noreturn]] void NegativeArgument(const char* function, int line, const char* what, long value)
{
    ORDAStreamedString message;
    message << function << ":" << line << ": " << what << " [" << value << "] < 0";
    ORDAPrivate::KernelError(message.Beginning(), 1);
}

enum class Layout { Array, Text, Matrix, IplImage, ORDAImage, Triangles, Audio, Bytes };

struct LayoutChoice {
    Layout layout;
    int itemBytes;
};

// The first filter in table order that matches the type decides; a type no filter matches is laid
// out as plain bytes of width 1.
LayoutChoice ChooseLayout(const ORDATypeInfo& type)
{
    struct Entry {
        const ORDATypeFilterBase& filter;
        Layout layout;
        int itemBytes;
    };
    const Entry table[] = {
        {ORDA::FilterIntegers8, Layout::Array, 1},
        {ORDA::FilterIntegers16, Layout::Array, 2},
        {ORDA::FilterIntegers32, Layout::Array, 4},
        {ORDA::FilterIntegers64, Layout::Array, 8},
        {ORDA::FilterUnsignedIntegers8, Layout::Array, 1},
        {ORDA::FilterUnsignedIntegers16, Layout::Array, 2},
        {ORDA::FilterUnsignedIntegers32, Layout::Array, 4},
        {ORDA::FilterUnsignedIntegers64, Layout::Array, 8},
        {ORDA::FilterFloat32, Layout::Array, 4},
        {ORDA::FilterFloat64, Layout::Array, 8},
        {ORDA::FilterTextAscii, Layout::Text, 1},
        {ORDA::FilterTextUnicode, Layout::Text, 2},
        {ORDA::FilterCANFrame, Layout::Array, 24},
        {ORDA::FilterCANFDFrame, Layout::Array, 80},
        {ORDA::FilterCANUniFrame, Layout::Array, 96},
        {ORDA::FilterMatrix, Layout::Matrix, 16},
        {ORDA::FilterIplImage, Layout::IplImage, 1},
        {ORDA::FilterORDAImage, Layout::ORDAImage, 1},
        {ORDA::FilterRealObjects, Layout::Array, 320},
        {ORDA::FilterDrawingObjects, Layout::Array, 96},
        {ORDA::FilterTriangles3D, Layout::Triangles, 56},
        // A stream of B items holds B items of its width, as its accessors
        // and size rules read it.
        {ORDA::FilterStream8, Layout::Bytes, 1},
        {ORDA::FilterStream16, Layout::Bytes, 2},
        {ORDA::FilterStream32, Layout::Bytes, 4},
        {ORDA::FilterAudioSignal, Layout::Audio, 1},
    };
    for (const Entry& e : table)
        if (e.filter.Match(type)) return {e.layout, e.itemBytes};
    return {Layout::Bytes, 1};
}

// Bytes per slot must fit the 32-bit slot size the host reads.
void CheckSlotBytes(long long bytes, const ORDAStackedString<40>& output)
{
    // Example: 200 million items of 16 bytes exceed INT_MAX and end in a kernel error naming the
    // output.
    if (bytes <= INT_MAX) return;
    ORDAStreamedString message;
    message << "AllocOutputBuffer: requested buffer size [" << bytes << "] of output [" << output << "] exceeds "
            << INT_MAX << " bytes per slot.";
    ORDAPrivate::KernelError(message.Beginning(), 1);
}

// Slots holding a header start on its alignment, whatever the payload size.
long long Stride(long long bytes) { return (bytes + 7) & ~7LL; }

// Fills the four-character field with question marks and no terminator.
void FillUnknown(char (&field)[4]) { std::memcpy(field, "????", 4); }
}

ORDAOutputImplementation::ORDAOutputImplementation(const ORDAOutputDefinition& d, ORDAModule* o, const char* full,
                                                   const char* shortN)
    : fullName(full), shortName(shortN), definition(d), owner(o)
{
    // Any declared size other than 1 sets the vector flag in the stored type, so the slots copy a
    // vector type.
    if (definition.size != 1 && !(definition.type.value & ORDA::VectorFlag)) definition.type.value |= ORDA::VectorFlag;
    // Without an owner, the monitor waits on the output's own dying event.
    monitor = new ORDAIOMonitorImplementation(this, owner ? &owner->DyingEvent() : &m_ownDyingEvent,
                                              definition.fifoSize, definition.subsampling);
    monitor->overflowCallback = &SignalOverflow;
}

ORDAOutputImplementation::~ORDAOutputImplementation()
{
    // Inputs must not keep pointing at a FIFO that goes away.
    while (auto* c = connectedInputs.First()) {
        ORDAInput* input = c->value;
        if (ORDAPrivate::kernel) ORDAPrivate::kernel->Detach(this, input);
        // Detach may already remove the connection itself; only a connection still at the front is
        // removed here, so the loop cannot stall on it.
        if (connectedInputs.First() == c) {
            connectedInputs.Remove(c);
            static_cast<ORDAInputImplementation*>(input)->ForgetConnection();
        }
    }
    FreeBuffers();
    while (auto* b = m_strayBlocks.First()) {
        delete[] b->value;
        m_strayBlocks.Remove(b);
    }
    delete monitor;
}

ORDAIOMonitor& ORDAOutputImplementation::Monitor() { return *monitor; }

int ORDAOutputImplementation::NbFreeSlotsInFIFO() { return monitor->NbFreeSlots(); }

int ORDAOutputImplementation::NbFIFOOverflows() { return __atomic_load_n(&fifoOverflows, __ATOMIC_RELAXED); }

void ORDAOutputImplementation::CountFifoOverflow() { __atomic_fetch_add(&fifoOverflows, 1, __ATOMIC_RELAXED); }

void ORDAOutputImplementation::Rename(const char* oldName, const char* newName)
{
    ORDAPrivate::RenameModulePart(fullName, oldName, newName);
}

void ORDAOutputImplementation::FreeBuffers()
{
    // The timestamp history is cleared along with the block.
    for (ORDATimestamp& h : history) h = 0;
    delete[] static_cast<char*>(buffer);
    buffer = nullptr;
    bufferItems = 0;
    slotBytes = 0;
}

void ORDAOutputImplementation::KeepBlockForStrayReaders()
{
    // The parked block is deleted only in the destructor; nulling buffer keeps FreeBuffers from
    // deleting it.
    if (buffer) m_strayBlocks.Append(static_cast<char*>(buffer));
    buffer = nullptr;
}

void ORDAOutputImplementation::EmptySlots() { monitor->EmptySlots(); }

const ORDAInputImplementation* ORDAOutputImplementation::ReaderInside()
{
    for (auto* c = connectedInputs.First(); c; c = c->Next()) {
        auto* in = static_cast<ORDAInputImplementation*>(c->value);
        // Takes each input's Input-rank lock in turn under outputMutex, which is Output rank and
        // so earlier in the order.
        ORDAMutexGuard<ORDAMutex> guard(in->inputLock);
        if (in->heldCount != 0 || in->insideStartReading) return in;
    }
    return nullptr;
}

bool ORDAOutputImplementation::ResetFifoSize(int count)
{
    // The monitor refuses while a reader holds a slot, and then the block is left as it is.
    if (!monitor->ResetFifoSize(count)) return false;
    // The block was cut for the old slots, which are gone.
    FreeBuffers();
    return true;
}

void* ORDAOutputImplementation::AllocateSharedMemory(int bytesPerSlot)
{
    // A negative int becomes a large unsigned value through the 32-bit cast, e.g. -1 gives
    // 4294967295, rather than sign-extending.
    const unsigned long long perSlot = static_cast<unsigned long long>(static_cast<unsigned>(bytesPerSlot));
    // A negative FIFO size counts as zero slots, giving a zero-byte request.
    const long long fifoSize = definition.fifoSize < 0 ? 0 : definition.fifoSize;
    const unsigned long long slots = static_cast<unsigned long long>(fifoSize);
    unsigned long long total = 0;
    // The product is checked for wrap-around before any allocation.
    if (__builtin_mul_overflow(perSlot, slots, &total)) {
        ORDAStreamedString message;
        message << "AllocateSharedMemory:63: Requested buffer size [" << perSlot << "] is too big"
                << " given the current FIFO size [" << definition.fifoSize << "]"
                << " of output [" << fullName << "]."
                << " Please reduce the requested output buffer size and/or the output FIFO size"
                << " such that (buffer_size * fifo_size) <= " << std::numeric_limits<unsigned long long>::max()
                << " (i.e. std::numeric_limits<size_t>::max)";
        ORDAPrivate::KernelError(message.Beginning(), 1);
    }
    // Starts the message shared by the failure paths; each handler adds its cause, and the number
    // tags the path.
    auto failed = [&](int line) {
        ORDAStreamedString message;
        message << "AllocateSharedMemory:" << line << ": Failed to allocate [buffer_size:" << perSlot
                << " x fifo_size:" << definition.fifoSize << " = " << total << "] bytes for output [" << fullName;
        return message;
    };
    char* block = nullptr;
    // Every kind of thrown value is caught and turned into a kernel error that names the sizes and
    // the output.
    try {
        block = new char[total];
    } catch (const std::bad_alloc& e) {
        ORDAStreamedString message = failed(80);
        message << "] due to: std::bad_alloc: " << e.what()
                << ". Please reduce the requested output buffer size and/or the output FIFO size";
        ORDAPrivate::KernelError(message.Beginning(), 1);
    } catch (const std::exception& e) {
        ORDAStreamedString message = failed(86);
        message << "] due to: std::exception: " << e.what();
        ORDAPrivate::KernelError(message.Beginning(), 1);
    } catch (const char* text) {
        ORDAStreamedString message = failed(91);
        message << "] due to: const char*: " << (text ? text : "NULL");
        ORDAPrivate::KernelError(message.Beginning(), 1);
    } catch (int value) {
        ORDAStreamedString message = failed(96);
        message << "] due to: int: " << value;
        ORDAPrivate::KernelError(message.Beginning(), 1);
    } catch (...) {
        ORDAStreamedString message = failed(101);
        message << "] due to: an unknown error";
        ORDAPrivate::KernelError(message.Beginning(), 1);
    }
    // A null block after the handlers is reported as well.
    if (!block) {
        ORDAStreamedString message = failed(107);
        message << "]";
        ORDAPrivate::KernelError(message.Beginning(), 1);
    }
    return block;
}

void ORDAOutputImplementation::AlreadyInitialised()
{
    if (bufferItems != 0)
        ORDAPrivate::KernelError("Output buffer already initialized. Can't initialize an output buffer twice.", 1);
}

void ORDAOutputImplementation::AllocOutputBuffer(int size, bool allocate)
{
    if (size < 0) NegativeArgument("AllocOutputBuffer", 150, "isize", size);
    AlreadyInitialised();
    // Every slot is reset and typed first, so even a zero-size call leaves empty slots of the
    // declared type.
    for (ORDAFifoSlot* s = monitor->Newest(); s; s = s->next) {
        ORDAIOEltImplementation& e = s->element;
        e.bufferSize = 0;
        e.frequency = 0;
        e.quality = 0;
        e.misc1 = e.misc2 = e.misc3 = 0;
        e.type = definition.type;
        e.data = nullptr;
        e.bufferBytes = 0;
    }
    const LayoutChoice choice = ChooseLayout(definition.type);
    const bool composite =
        choice.layout == Layout::IplImage || choice.layout == Layout::ORDAImage || choice.layout == Layout::Audio;
    // Returning here leaves bufferItems at zero, so a later allocation of this output is still
    // allowed.
    if (size == 0 || (composite && size < 2)) return;
    // Only reported; the allocation goes on as a vector of size items.
    if (choice.layout == Layout::Array && size != 1 && !(definition.type.value & ORDA::VectorFlag)) {
        ORDAStreamedString message;
        message << "Output " << definition.name << " is a vector but its vector flag is not set.";
        ORDAPrivate::Report(message.Beginning(), ORDA::Error, 0, false);
    }
    long long items = size;
    long long bytes = 0;
    switch (choice.layout) {
    case Layout::Array:
    case Layout::Text:
    case Layout::Bytes: bytes = static_cast<long long>(size) * choice.itemBytes; break;
    // Example size 10: a 40-byte header and two arrays of 10 doubles, 16*10+40 = 200 bytes.
    case Layout::Matrix: bytes = 16LL * size + 40; break;
    // Example size 10: a 48-byte header, points of 24 bytes, then triangles and objects of 16
    // bytes each, 56*10+48 = 608 bytes.
    case Layout::Triangles: bytes = 56LL * size + 48; break;
    case Layout::IplImage:
        // Composite layouts record -1 items; size counts payload bytes after the header.
        items = -1;
        bytes = size + 164LL;
        break;
    case Layout::ORDAImage:
        items = -1;
        bytes = size + 48LL;
        break;
    case Layout::Audio:
        items = -1;
        bytes = size + 24LL;
        break;
    }
    CheckSlotBytes(bytes, fullName);
    // Records sizes only: no block, and every slot's data stays null.
    if (!allocate) {
        bufferItems = static_cast<std::int32_t>(items);
        slotBytes = static_cast<std::int32_t>(bytes);
        for (ORDAFifoSlot* s = monitor->Newest(); s; s = s->next) s->element.bufferSize = size;
        return;
    }
    // Packed layouts use the exact size; header layouts round to 8, e.g. an IplImage of size 10
    // needs 174 bytes and takes a 176-byte stride.
    const long long stride =
        choice.layout == Layout::Array || choice.layout == Layout::Text || choice.layout == Layout::Bytes
            ? bytes
            : Stride(bytes);
    // The rounded stride is checked again, since rounding can cross INT_MAX.
    CheckSlotBytes(stride, fullName);
    // The block holds stride times fifoSize bytes, and slot k starts at k*stride, counted from the
    // newest.
    char* block = static_cast<char*>(AllocateSharedMemory(static_cast<int>(stride)));
    buffer = block;
    bufferItems = static_cast<std::int32_t>(items);
    slotBytes = static_cast<std::int32_t>(bytes);
    long long k = 0;
    for (ORDAFifoSlot* s = monitor->Newest(); s; s = s->next, ++k) {
        ORDAIOEltImplementation& e = s->element;
        char* data = block + k * stride;
        e.data = data;
        e.bufferBytes = static_cast<std::uint32_t>(stride);
        e.bufferSize = size;
        // Text slots keep their earlier vectorSize.
        if (choice.layout != Layout::Text) e.vectorSize = size;
        // Only the payload bytes are zeroed, not the rounding padding.
        std::memset(data, 0, static_cast<size_t>(bytes));
        switch (choice.layout) {
        case Layout::Matrix: {
            auto* m = reinterpret_cast<ORDAMatrix*>(data);
            m->firstArray = reinterpret_cast<double*>(data + 40);
            // The second array starts after size doubles of the first.
            m->secondArray = reinterpret_cast<double*>(data + 40 + 8LL * size);
            break;
        }
        case Layout::IplImage: {
            auto* image = reinterpret_cast<IplImage*>(data);
            FillUnknown(image->colorModel);
            FillUnknown(image->channelSeq);
            // The ROI sits at byte 144 of the header and the pixels at 164.
            image->roi = reinterpret_cast<IplROI*>(data + 144);
            image->imageData = data + 164;
            image->imageDataOrigin = data + 164;
            break;
        }
        case Layout::ORDAImage: {
            auto* image = reinterpret_cast<ORDAImage*>(data);
            image->bufferSize = size;
            image->imageData = data + 48;
            FillUnknown(image->imageCoding);
            break;
        }
        case Layout::Audio: {
            auto* audio = reinterpret_cast<ORDAAudioSignal*>(data);
            audio->streamSizeInBytes = static_cast<std::uint32_t>(size);
            audio->streamData = data + 24;
            break;
        }
        case Layout::Triangles: {
            auto* t = reinterpret_cast<ORDATriangles3D*>(data);
            t->points = reinterpret_cast<ORDA3DPoint*>(data + 48);
            // Offsets follow the 24 bytes per point and 16 per triangle that precede each array.
            t->triangles = reinterpret_cast<ORDA3DTriangle*>(data + 48 + 24LL * size);
            t->objects = reinterpret_cast<ORDA3DObject*>(data + 48 + 40LL * size);
            break;
        }
        default: break;
        }
    }
}

void ORDAOutputImplementation::AllocOutputBufferMatrix(int rows, int cols)
{
    const long long product = static_cast<long long>(rows) * cols;
    // A product past INT_MAX always fails this check, since the bytes exceed INT_MAX too.
    if (product > INT_MAX) CheckSlotBytes(16 * product + 40, fullName);
    // A product below INT_MIN becomes INT_MIN, so a negative product reaches AllocOutputBuffer's
    // negative size error instead of wrapping.
    const int size = static_cast<int>(product < INT_MIN ? INT_MIN : product);
    AllocOutputBuffer(size, true);
    // Rows and columns are written only when a matrix block was actually allocated.
    if (ChooseLayout(definition.type).layout != Layout::Matrix || !buffer) return;
    for (ORDAFifoSlot* s = monitor->Newest(); s; s = s->next) {
        auto* m = static_cast<ORDAMatrix*>(s->element.data);
        m->rows = rows;
        m->cols = cols;
    }
}

void ORDAOutputImplementation::CopyTypeToSlots()
{
    for (ORDAFifoSlot* s = monitor->Newest(); s; s = s->next) s->element.type = definition.type;
}

void ORDAOutputImplementation::AllocOutputBufferImage(int size, int width, int height, std::uint32_t coding,
                                                      std::uint32_t type, bool headersOnly)
{
    AlreadyInitialised();
    if (size < 0) NegativeArgument("AllocOutputBufferImage", 582, "isize", size);
    if (width < 0) NegativeArgument("AllocOutputBufferImage", 584, "w", width);
    if (height < 0) NegativeArgument("AllocOutputBufferImage", 585, "h", height);
    // The full size is checked even when only headers are allocated.
    CheckSlotBytes(Stride(size + 48LL), fullName);
    CopyTypeToSlots();
    // Example size 100: Stride(148) gives 152 bytes per slot; headers only gives 48.
    const int bytes = static_cast<int>(Stride(headersOnly ? 48 : size + 48LL));
    char* block = static_cast<char*>(AllocateSharedMemory(bytes));
    buffer = block;
    long long k = 0;
    for (ORDAFifoSlot* s = monitor->Newest(); s; s = s->next, ++k) {
        char* data = block + k * bytes;
        s->element.data = data;
        s->element.bufferBytes = static_cast<std::uint32_t>(bytes);
        s->element.bufferSize = size;
        auto* image = reinterpret_cast<ORDAImage*>(data);
        image->width = width;
        image->height = height;
        image->imageSize = size;
        image->bufferSize = size;
        // Each header's imageId is its slot index.
        image->imageId = reinterpret_cast<void*>(k);
        image->imageId2 = reinterpret_cast<void*>(static_cast<std::intptr_t>(0xDEAD));
        image->imageData = headersOnly ? nullptr : data + 48;
        // Coding and type are copied as four raw bytes each.
        std::memcpy(image->imageCoding, &coding, 4);
        std::memcpy(image->imageType, &type, 4);
    }
    bufferItems = -1;
    // slotBytes is the unrounded header-plus-pixel size, even when only headers were allocated.
    slotBytes = size + 48;
}

void ORDAOutputImplementation::AllocOutputBufferORDAImage(int size, int width, int height, std::uint32_t coding,
                                                          std::uint32_t type, bool headersOnly)
{
    AllocOutputBufferImage(size, width, height, coding, type, headersOnly);
}

void ORDAOutputImplementation::AllocOutputBufferIplImage(const IplImage& model, bool headersOnly)
{
    AlreadyInitialised();
    if (!headersOnly) {
        if (model.imageSize < 0) NegativeArgument("AllocOutputBufferIplImage", 546, "model.imageSize", model.imageSize);
        // Pixels are placed on a multiple of align.
        if (model.align <= 0) {
            ORDAStreamedString message;
            message << "AllocOutputBufferIplImage:546: model.align [" << model.align << "] <= 0";
            ORDAPrivate::KernelError(message.Beginning(), 1);
        }
    }
    // The extra align bytes leave room for moving the pixel start up to an aligned address.
    const long long full = static_cast<long long>(model.align) + model.imageSize + 164;
    CheckSlotBytes(full, fullName);
    CopyTypeToSlots();
    CheckSlotBytes(Stride(full), fullName);
    const int bytes = static_cast<int>(Stride(headersOnly ? 164 : full));
    char* block = static_cast<char*>(AllocateSharedMemory(bytes));
    buffer = block;
    long long k = 0;
    for (ORDAFifoSlot* s = monitor->Newest(); s; s = s->next, ++k) {
        char* data = block + k * bytes;
        s->element.data = data;
        s->element.bufferBytes = static_cast<std::uint32_t>(bytes);
        auto* image = reinterpret_cast<IplImage*>(data);
        // The whole model is copied, then the pointers are replaced by ones into this slot.
        std::memcpy(image, &model, sizeof(IplImage));
        if (!headersOnly) {
            image->imageDataOrigin = data + 164;
            const std::uintptr_t origin = reinterpret_cast<std::uintptr_t>(image->imageDataOrigin);
            const std::uintptr_t align = static_cast<std::uintptr_t>(model.align);
            // The start always moves forward by 1 to align bytes, e.g. align 8: a remainder of 4
            // adds 4, and a remainder of 0 adds 8.
            image->imageData = image->imageDataOrigin + (align - origin % align);
        } else {
            image->imageData = nullptr;
        }
        image->roi = reinterpret_cast<IplROI*>(data + 144);
        // The ROI covers the whole image with no channel of interest.
        image->roi->coi = 0;
        image->roi->xOffset = 0;
        image->roi->yOffset = 0;
        image->roi->width = model.width;
        image->roi->height = model.height;
        s->element.bufferSize = model.imageSize;
    }
    bufferItems = -1;
    // A negative total is recorded as zero.
    slotBytes = static_cast<std::int32_t>(full < 0 ? 0 : full);
}

void ORDAOutputImplementation::AllocOutputBufferAudioSignal(const ORDAAudioSignal& model)
{
    AlreadyInitialised();
    // A 24-byte header, then streamSizeInBytes bytes of stream.
    const long long bytes = static_cast<long long>(model.streamSizeInBytes) + 24;
    CheckSlotBytes(Stride(bytes), fullName);
    CopyTypeToSlots();
    const long long stride = Stride(bytes);
    char* block = static_cast<char*>(AllocateSharedMemory(static_cast<int>(stride)));
    buffer = block;
    long long k = 0;
    for (ORDAFifoSlot* s = monitor->Newest(); s; s = s->next, ++k) {
        char* data = block + k * stride;
        s->element.data = data;
        s->element.bufferBytes = static_cast<std::uint32_t>(stride);
        auto* audio = reinterpret_cast<ORDAAudioSignal*>(data);
        // Only the first 16 bytes of the model are copied; streamData is then set to this slot's
        // stream.
        std::memcpy(audio, &model, 16);
        audio->streamData = data + 24;
        s->element.bufferSize = static_cast<std::int32_t>(model.streamSizeInBytes);
    }
    bufferItems = -1;
    slotBytes = static_cast<std::int32_t>(bytes);
}

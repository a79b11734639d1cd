/*
 * Gives typed access to an I/O element's data buffer, with type and index checks when the kernel's
 * check level is above zero. It computes the bytes a type needs for its capacity or uses for its
 * contents, and converts an element to and from a packed native-order block. Every size function,
 * Serialize and Deserialize look up a size rule by the type bits and switch on its kind. Composite
 * kinds are a header whose pointers lead to separate arrays. Serialize appends those arrays after
 * the header and repoints the copy at them, while Deserialize validates the whole block and plans
 * each array's place before changing the element.
 */
#include "orda_io_elt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "orda_filters.h"
#include "orda_private.h"
#include "orda_streamed_string.h"

namespace {
// Marks a size that is unknown or does not fit in 32 bits; every size function saturates to it.
constexpr unsigned Unknown = 0xFFFFFFFFu;

const char* const TypingError = "Check error : Incorrect typing during I/O element access.";
const char* const IndexError = "Check error : Bad vector index during I/O element access.";
const char* const NullElementError = "Check error : A NULL I/O Element was disregarded by a component (probably due a "
                                     "detachment not taken into account).";

// Without a kernel the level is 0 and all checks are off.
int CheckLevel() { return ORDAPrivate::kernel ? ORDAPrivate::kernel->CheckLevel() : 0; }

void CheckType(const ORDATypeInfo& type, const ORDATypeFilterBase& filter)
{
    if (!filter.Match(type)) ORDAPrivate::KernelError(TypingError, 2);
}

void CheckIndex(int index, int bufferSize)
{
    if (index < 0 || index >= bufferSize) ORDAPrivate::KernelError(IndexError, 2);
}

void ReportError(const char* text) { ORDA::ReportError(text, 0); }

// How the size rules and the serialised data part treat a type.
enum class Kind { Items, Text, Matrix, IplImage, ORDAImage, AudioSignal, Triangles3D, Structure, Custom, Other };

// Maps type bits to a kind and the bytes one item takes; itemBytes is 0 for custom types.
struct SizeRule {
    ORDATypeInfoValue codes;  // the code bits of the predefined filter
    Kind kind;
    unsigned itemBytes;
};

// First match wins; the order is that of the predefined filters tested by
// the size functions.
constexpr SizeRule sizeRules[] = {
    {ORDA::Integer8, Kind::Items, 1},
    {ORDA::Integer16, Kind::Items, 2},
    {ORDA::Integer32, Kind::Items, 4},
    {ORDA::Integer64, Kind::Items, 8},
    {ORDA::UnsignedInteger8, Kind::Items, 1},
    {ORDA::UnsignedInteger16, Kind::Items, 2},
    {ORDA::UnsignedInteger32, Kind::Items, 4},
    {ORDA::UnsignedInteger64, Kind::Items, 8},
    {ORDA::Float32, Kind::Items, 4},
    {ORDA::Float64, Kind::Items, 8},
    {ORDA::TextAscii, Kind::Text, 1},
    {ORDA::TextUnicode, Kind::Items, 2},
    {ORDA::CANFrame, Kind::Items, 24},
    {ORDA::CANFDFrame, Kind::Items, 80},
    {ORDA::CANUniFrame, Kind::Items, 96},
    {ORDA::Matrix, Kind::Matrix, 16},
    {ORDA::IplImage, Kind::IplImage, 1},
    {ORDA::ORDAImage, Kind::ORDAImage, 1},
    {ORDA::RealObject, Kind::Items, 320},
    {ORDA::DrawingObject, Kind::Items, 96},
    {ORDA::Stream8, Kind::Items, 1},
    {ORDA::Stream16, Kind::Items, 2},
    {ORDA::Stream32, Kind::Items, 4},
    {ORDA::AudioSignal, Kind::AudioSignal, 1},
    {ORDA::Triangles3D, Kind::Triangles3D, 56},
    {ORDA::Structure, Kind::Structure, 1},
    {ORDA::CustomType, Kind::Custom, 0},
};

// Returns the first rule whose code bits overlap the value. A value that shares no bit with any
// rule gets the Other rule, with no codes and 0 item bytes.
const SizeRule& RuleOf(ORDATypeInfoValue value)
{
    static constexpr SizeRule other{0, Kind::Other, 0};
    for (const SizeRule& rule : sizeRules)
        if (value & rule.codes) return rule;
    return other;
}

constexpr unsigned MatrixHeader = sizeof(ORDAMatrix);
constexpr unsigned IplHeader = sizeof(IplImage);
constexpr unsigned RoiBytes = sizeof(IplROI);
constexpr unsigned ImageHeader = sizeof(ORDAImage);
constexpr unsigned AudioHeader = sizeof(ORDAAudioSignal);
constexpr unsigned TrianglesHeader = sizeof(ORDATriangles3D);

// Sizes are computed wide and saturate to Unknown: a count that does not
// fit is as unusable as an unknown one. Negative counts hold nothing.
unsigned Saturate(std::uint64_t bytes) { return bytes >= Unknown ? Unknown : static_cast<unsigned>(bytes); }
// Count treats a negative count as 0, so a vector size of -3 holds nothing; Saturate maps
// 5000000000 bytes to Unknown.
std::uint64_t Count(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }
// Wide sums and products stop at the top instead of wrapping: two arrays of
// 2^30 x 2^30 doubles must not add up to a few bytes.
std::uint64_t Times(std::uint64_t a, std::uint64_t b)
{
    // On overflow the result pins at UINT64_MAX, which Saturate then turns into Unknown.
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
std::uint64_t Plus(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Each array of a matrix holds rows * cols doubles, with negative dimensions counting as zero.
std::uint64_t MatrixItems(const ORDAMatrix& m) { return Count(m.rows) * Count(m.cols); }

// Gives the bytes the current contents occupy, from the vector size V, the capacity B and, for
// composite kinds, the header that data points at. Contiguous kinds report true through the
// optional flag and composite kinds false. Items take itemBytes * V, so 10 Integer32 use 40 bytes.
// Text adds a terminating zero when there is room, so V = 5 and B = 8 use 6 bytes while V = B = 8
// use 8. A structure counts its whole capacity B.
unsigned UsedBytes(const SizeRule& rule, const void* data, std::int32_t V, std::int32_t B, bool* contiguous)
{
    auto setContiguous = [contiguous](bool value) {
        if (contiguous) *contiguous = value;
    };
    switch (rule.kind) {
    case Kind::Items: setContiguous(true); return Saturate(rule.itemBytes * Count(V));
    case Kind::Text: setContiguous(true); return Saturate(V < B ? Count(V) + 1 : Count(B));
    case Kind::Structure: setContiguous(true); return Saturate(Count(B));
    // The header plus 8 bytes per item for each array present: a 3 x 4 matrix with both arrays
    // uses the header plus 192 bytes.
    case Kind::Matrix: {
        setContiguous(false);
        std::uint64_t bytes = MatrixHeader;
        if (data) {
            const auto& m = *static_cast<const ORDAMatrix*>(data);
            if (m.firstArray) bytes = Plus(bytes, Times(8, MatrixItems(m)));
            if (m.secondArray) bytes = Plus(bytes, Times(8, MatrixItems(m)));
        }
        return Saturate(bytes);
    }
    // The header, the ROI block when the roi pointer is set, and imageSize pixel bytes when there
    // are pixels.
    case Kind::IplImage: {
        setContiguous(false);
        std::uint64_t bytes = IplHeader;
        if (data) {
            const auto& h = *static_cast<const IplImage*>(data);
            if (h.roi) bytes += RoiBytes;
            if (h.imageData) bytes += Count(h.imageSize);
        }
        return Saturate(bytes);
    }
    case Kind::ORDAImage: {
        setContiguous(false);
        std::uint64_t bytes = ImageHeader;
        if (data) {
            const auto& h = *static_cast<const ORDAImage*>(data);
            if (h.imageData) bytes += Count(h.imageSize);
        }
        return Saturate(bytes);
    }
    case Kind::AudioSignal: {
        setContiguous(false);
        std::uint64_t bytes = AudioHeader;
        if (data) bytes += static_cast<const ORDAAudioSignal*>(data)->streamSizeInBytes;
        return Saturate(bytes);
    }
    // Each present array counts V items of its own element type.
    case Kind::Triangles3D: {
        setContiguous(false);
        std::uint64_t bytes = TrianglesHeader;
        if (data) {
            const auto& h = *static_cast<const ORDATriangles3D*>(data);
            if (h.objects) bytes += sizeof(ORDA3DObject) * Count(V);
            if (h.points) bytes += sizeof(ORDA3DPoint) * Count(V);
            if (h.triangles) bytes += sizeof(ORDA3DTriangle) * Count(V);
        }
        return Saturate(bytes);
    }
    // Custom types have no computable size; Other leaves the flag untouched and also returns
    // Unknown.
    case Kind::Custom: setContiguous(false); return Unknown;
    case Kind::Other: break;
    }
    return Unknown;
}

// Gives the bytes a buffer needs to hold B items. Items, text and structures take itemBytes * B. A
// matrix takes its header and two arrays of B doubles, 16 bytes per item, so B = 100 gives the
// header + 1600. Images and audio take their header plus B bytes, and the IplImage also a ROI.
// Triangles take the header plus 56 bytes per item, matching the arrays PlanComposite starts at 0,
// 16 * B and 40 * B after the header. Other types take B bytes and leave the flag unset.
unsigned NeededBytes(const SizeRule& rule, std::int32_t B, bool* contiguous)
{
    auto set = [contiguous](bool value) {
        if (contiguous) *contiguous = value;
    };
    const std::uint64_t b = Count(B);
    switch (rule.kind) {
    case Kind::Items:
    case Kind::Text:
    case Kind::Structure: set(true); return Saturate(rule.itemBytes * b);
    case Kind::Matrix: set(false); return Saturate(MatrixHeader + 16 * b);
    case Kind::IplImage: set(false); return Saturate(b + IplHeader + RoiBytes);
    case Kind::ORDAImage: set(false); return Saturate(b + ImageHeader);
    case Kind::AudioSignal: set(false); return Saturate(b + AudioHeader);
    case Kind::Triangles3D: set(false); return Saturate(TrianglesHeader + 56 * b);
    case Kind::Custom: set(false); return Unknown;
    case Kind::Other: break;
    }
    return Saturate(b);
}

// The kinds serialised as a header followed by separately copied arrays.
bool IsComposite(Kind kind)
{
    return kind == Kind::Matrix || kind == Kind::IplImage || kind == Kind::ORDAImage || kind == Kind::AudioSignal ||
           kind == Kind::Triangles3D;
}

// A null string has length 0.
unsigned StringLength(const ORDAStackedString<40>* s) { return s ? static_cast<unsigned>(s->Length()) : 0; }

// Sequential writer and reader of the packed native-order block.
class Writer {
public:
    // Writes without bounds checks: the caller sizes the destination first, as Serialize does
    // against its computed total.
    explicit Writer(std::uint8_t* destination) : m_start(destination), m_at(destination) {}
    template <class T>
    void Put(T value)
    {
        std::memcpy(m_at, &value, sizeof(T));
        m_at += sizeof(T);
    }
    // Returns where the bytes now lie in the block.
    std::uint8_t* PutBytes(const void* bytes, std::size_t n)
    {
        std::uint8_t* at = m_at;
        if (n) std::memcpy(m_at, bytes, n);
        m_at += n;
        return at;
    }
    // Writes a 4-byte length, then for a non-empty string its characters and a zero: "mV" takes 7
    // bytes, and a null or empty string only the 4-byte length.
    void PutString(const ORDAStackedString<40>* s)
    {
        const unsigned n = StringLength(s);
        Put<std::int32_t>(static_cast<std::int32_t>(n));
        if (n == 0) return;
        PutBytes(s->Beginning(), n);
        Put<std::uint8_t>(0);
    }
    std::uint8_t* At() const { return m_at; }
    int Written() const { return static_cast<int>(m_at - m_start); }

private:
    std::uint8_t* m_start;
    std::uint8_t* m_at;
};

class Reader {
public:
    // Reads without bounds checks: the block must hold every byte that the fields it announces
    // need.
    explicit Reader(const std::uint8_t* source) : m_at(source) {}
    template <class T>
    T Get()
    {
        T value;
        std::memcpy(&value, m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    const std::uint8_t* Take(std::size_t n)
    {
        const std::uint8_t* at = m_at;
        m_at += n;
        return at;
    }
    void Skip(std::size_t n) { m_at += n; }
    const std::uint8_t* At() const { return m_at; }
    // A length and, when positive, that many characters and a zero byte. The
    // text ends at the first zero but never beyond the stored length.
    struct Text {
        const char* text = nullptr;
        std::size_t length = 0;
    };
    Text GetString()
    {
        // Length 2 followed by "mV" and a zero consumes 7 bytes and yields length 2. A length of
        // zero or less yields an empty text and consumes only the length.
        const std::int32_t n = Get<std::int32_t>();
        if (n <= 0) return {};
        const char* text = reinterpret_cast<const char*>(Take(static_cast<std::size_t>(n) + 1));
        return {text, strnlen(text, static_cast<std::size_t>(n))};
    }

private:
    const std::uint8_t* m_at;
};
}

// ---- checked typed access ---------------------------------------------------

template <class T>
T* ORDAIOEltImplementation::Items(const ORDATypeFilterBase& filter)
{
    // The type is checked only when checks are on; the pointer is returned either way.
    if (CheckLevel() > 0) CheckType(type, filter);
    return static_cast<T*>(data);
}

// Item i lies i * itemBytes bytes into the buffer. With checks on, the type must match the filter
// and i must be below bufferSize, the capacity rather than the vector size.
template <class T>
T& ORDAIOEltImplementation::Item(const ORDATypeFilterBase& filter, int i, int itemBytes)
{
    if (CheckLevel() > 0) {
        CheckType(type, filter);
        CheckIndex(i, bufferSize);
    }
    return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(i) * itemBytes);
}

std::int32_t& ORDAIOEltImplementation::Integer(int i) { return Item<std::int32_t>(ORDA::FilterIntegers32, i); }
std::int32_t& ORDAIOEltImplementation::Integer32(int i) { return Item<std::int32_t>(ORDA::FilterIntegers32, i); }
std::int64_t& ORDAIOEltImplementation::Integer64(int i) { return Item<std::int64_t>(ORDA::FilterIntegers64, i); }
double& ORDAIOEltImplementation::Float64(int i) { return Item<double>(ORDA::FilterFloats64, i); }
float& ORDAIOEltImplementation::Float32(int i) { return Item<float>(ORDA::FilterFloats32, i); }
char* ORDAIOEltImplementation::Text() { return Items<char>(ORDA::FilterTextAscii); }
char* ORDAIOEltImplementation::TextAscii() { return Items<char>(ORDA::FilterTextAscii); }
std::uint16_t* ORDAIOEltImplementation::TextUnicode() { return Items<std::uint16_t>(ORDA::FilterTextUnicode); }
::IplImage& ORDAIOEltImplementation::IplImage() { return *Items<::IplImage>(ORDA::FilterIplImage); }
::ORDAImage& ORDAIOEltImplementation::ORDAImage() { return *Items<::ORDAImage>(ORDA::FilterORDAImage); }
ORDACANFrame& ORDAIOEltImplementation::CANFrame(int i)
{
    // CAN frames are stepped by ORDA::CANFrameBytes.
    return Item<ORDACANFrame>(ORDA::FilterCANFrame, i, ORDA::CANFrameBytes);
}
ORDAMatrix& ORDAIOEltImplementation::Matrix() { return *Items<ORDAMatrix>(ORDA::FilterMatrix); }
ORDARealObject& ORDAIOEltImplementation::RealObject(int i) { return Item<ORDARealObject>(ORDA::FilterRealObjects, i); }
ORDADrawingObject& ORDAIOEltImplementation::DrawingObject(int i)
{
    return Item<ORDADrawingObject>(ORDA::FilterDrawingObjects, i);
}
ORDATriangles3D& ORDAIOEltImplementation::Triangles3D() { return *Items<ORDATriangles3D>(ORDA::FilterTriangles3D); }
std::uint8_t* ORDAIOEltImplementation::Stream8() { return Items<std::uint8_t>(ORDA::FilterStream8); }
std::uint16_t* ORDAIOEltImplementation::Stream16() { return Items<std::uint16_t>(ORDA::FilterStream16); }
std::uint32_t* ORDAIOEltImplementation::Stream32() { return Items<std::uint32_t>(ORDA::FilterStream32); }
ORDAAudioSignal& ORDAIOEltImplementation::AudioSignal() { return *Items<ORDAAudioSignal>(ORDA::FilterAudioSignal); }

// Checks an element reached through a pointer: a null element is reported as one left behind by a
// detach. Then its type is checked, and in the overload with an index, that index against its
// capacity.
void ORDAIOEltImplementation::Check(ORDAIOElt* element, const ORDATypeFilterBase& filter)
{
    if (CheckLevel() <= 0) return;
    if (!element) ORDAPrivate::KernelError(NullElementError, 2);
    CheckType(element->Type(), filter);
}

void ORDAIOEltImplementation::Check(ORDAIOElt* element, const ORDATypeFilterBase& filter, int index)
{
    if (CheckLevel() <= 0) return;
    if (!element) ORDAPrivate::KernelError(NullElementError, 2);
    CheckType(element->Type(), filter);
    CheckIndex(index, element->BufferSize());
}

// ---- sizes ------------------------------------------------------------------

unsigned ORDAIOEltImplementation::IOEltNeededBufferSizeInBytes(bool* contiguous)
{
    return NeededBytes(RuleOf(type.value), bufferSize, contiguous);
}

unsigned ORDAIOEltImplementation::IOEltUsedSizeInBytesUnchecked(bool* contiguous)
{
    return UsedBytes(RuleOf(type.value), data, vectorSize, bufferSize, contiguous);
}

unsigned ORDAIOEltImplementation::RealBufferSizeInBytes()
{
    // bufferBytes is set when Deserialize allocated the buffer itself; otherwise the size follows
    // from the type and capacity.
    return bufferBytes ? bufferBytes : IOEltNeededBufferSizeInBytes(nullptr);
}

unsigned ORDAIOEltImplementation::IOEltBufferSizeInBytes(bool* contiguous)
{
    // Both sizes are 0 for an element without a buffer.
    return data ? IOEltNeededBufferSizeInBytes(contiguous) : 0;
}

unsigned ORDAIOEltImplementation::IOEltUsedSizeInBytes(bool* contiguous)
{
    return data ? IOEltUsedSizeInBytesUnchecked(contiguous) : 0;
}

int ORDAIOElt::SerializedIOEltSizeInBytes(void* element)
{
    // Gives the size of the data part alone, as a signed count. Text counts V characters without a
    // terminating zero. Real and drawing objects, as well as structures, audio and other types,
    // count the capacity B. Other items and the composite kinds count what they use. A null
    // element, a custom type or a size above 0x7FFFFFFF, Unknown included, gives -1.
    if (!element) return -1;
    ORDAIOElt& e = *static_cast<ORDAIOElt*>(element);
    const SizeRule& rule = RuleOf(e.Type().value);
    const std::int32_t V = e.VectorSize();
    const std::int32_t B = e.BufferSize();
    unsigned bytes;
    switch (rule.kind) {
    case Kind::Items:
        // Real and drawing objects count their capacity.
        bytes = (rule.codes == ORDA::RealObject || rule.codes == ORDA::DrawingObject)
                    ? Saturate(rule.itemBytes * Count(B))
                    : UsedBytes(rule, e.Data(), V, B, nullptr);
        break;
    case Kind::Text: bytes = Saturate(Count(V)); break;
    case Kind::Custom: return -1;
    case Kind::Matrix:
    case Kind::IplImage:
    case Kind::ORDAImage:
    case Kind::Triangles3D: bytes = UsedBytes(rule, e.Data(), V, B, nullptr); break;
    default: bytes = Saturate(Count(B)); break;
    }
    return bytes > 0x7FFFFFFFu ? -1 : static_cast<int>(bytes);
}

bool ORDAIOElt::IsDeserializable(void*)
{
    ORDA::ReportError("ORDAIOElt::IsDeserializable not implemented yet. Returns always true.", 0);
    return true;
}

// ---- serialisation ----------------------------------------------------------

int ORDAIOEltImplementation::Serialize(void* destination, unsigned capacity)
{
    // The total is the fixed part, plus the characters and a zero for each non-empty string, plus
    // the used data size. For example, unit "mV", no name and 40 data bytes give the fixed size +
    // 3 + 40.
    const unsigned unitLength = StringLength(type.unit);
    const unsigned nameLength = StringLength(type.name);
    bool contiguous = false;
    const unsigned used = data ? IOEltUsedSizeInBytesUnchecked(&contiguous) : 0;
    // A data part of unknown size (dynamic structures, custom types) counts
    // nothing here; writing it fails below, after the header.
    // Summed wide: a used size near the top must not wrap to a small total.
    const std::uint64_t total = std::uint64_t{ORDA::IOEltFixedSerializedBytes} + (unitLength ? unitLength + 1 : 0) +
                                (nameLength ? nameLength + 1 : 0) + (used == Unknown ? 0 : used);
    if (!destination) return total > 0x7FFFFFFF ? -1 : static_cast<int>(total);
    // A destination smaller than the total is refused before anything is written.
    if (capacity < total) return -1;

    auto* const block = static_cast<std::uint8_t*>(destination);
    Writer out(block);
    out.Put<std::int32_t>(ORDA::IOEltFormatVersion);
    out.Put<std::int32_t>(bufferSize);
    out.Put<std::int32_t>(vectorSize);
    out.Put<std::int64_t>(timestamp);
    out.Put<std::int64_t>(timeOfIssue);
    out.Put<std::int64_t>(type.value);
    out.PutString(type.unit);
    out.PutString(type.name);
    out.Put<std::int64_t>(frequency);
    out.Put<std::int32_t>(quality);
    out.Put<std::int32_t>(misc1);
    out.Put<std::int32_t>(misc2);
    out.Put<std::int32_t>(misc3);
    // An element without a buffer serialises as its fields alone.
    if (!data) return out.Written();

    const unsigned room = capacity - static_cast<unsigned>(out.Written());
    if (used == Unknown || room < used) {
        ReportError("ORDAIOElt serialization is not possible : destination memory is too small.");
        return -1;
    }
    // Contiguous kinds copy their used bytes exactly as they lie.
    if (contiguous) {
        out.PutBytes(data, used);
        return out.Written();
    }

    // An audio header may announce samples it does not carry: the block is
    // still as long as announced, so that readers of a sequence of blocks
    // advance correctly.
    auto Finish = [](Writer& w, std::uint64_t announced) {
        // Pads with zeros from the write position to the announced total, and returns that total
        // as the block's length.
        const std::uint64_t written = static_cast<std::uint64_t>(w.Written());
        if (written < announced) std::memset(w.At(), 0, announced - written);
        return static_cast<int>(announced);
    };
    const SizeRule& rule = RuleOf(type.value);
    switch (rule.kind) {
    case Kind::Matrix: {
        const auto& m = *static_cast<const ORDAMatrix*>(data);
        // The header is copied as is; its pointers still name the element's arrays until each
        // present array is appended and the copy is repointed at that array's place in the block.
        // Absent arrays keep their null pointers.
        auto* copy = reinterpret_cast<ORDAMatrix*>(out.PutBytes(&m, sizeof m));
        const std::size_t arrayBytes = 8 * MatrixItems(m);
        // The copied header is unaligned inside the block: patch by memcpy.
        if (m.firstArray) {
            double* at = reinterpret_cast<double*>(out.PutBytes(m.firstArray, arrayBytes));
            std::memcpy(reinterpret_cast<std::uint8_t*>(copy) + offsetof(ORDAMatrix, firstArray), &at, sizeof at);
        }
        if (m.secondArray) {
            double* at = reinterpret_cast<double*>(out.PutBytes(m.secondArray, arrayBytes));
            std::memcpy(reinterpret_cast<std::uint8_t*>(copy) + offsetof(ORDAMatrix, secondArray), &at, sizeof at);
        }
        return Finish(out, total);
    }
    case Kind::IplImage: {
        const auto& h = *static_cast<const ::IplImage*>(data);
        std::uint8_t* copy = out.PutBytes(&h, sizeof h);
        if (h.roi) {
            std::uint8_t* at = out.PutBytes(h.roi, RoiBytes);
            std::memcpy(copy + offsetof(::IplImage, roi), &at, sizeof at);
        }
        if (h.imageData) {
            std::uint8_t* at = out.PutBytes(h.imageData, Count(h.imageSize));
            std::memcpy(copy + offsetof(::IplImage, imageData), &at, sizeof at);
        }
        return Finish(out, total);
    }
    case Kind::ORDAImage: {
        const auto& h = *static_cast<const ::ORDAImage*>(data);
        std::uint8_t* copy = out.PutBytes(&h, sizeof h);
        if (h.imageData) {
            std::uint8_t* at = out.PutBytes(h.imageData, Count(h.imageSize));
            std::memcpy(copy + offsetof(::ORDAImage, imageData), &at, sizeof at);
        }
        return Finish(out, total);
    }
    case Kind::AudioSignal: {
        const auto& h = *static_cast<const ORDAAudioSignal*>(data);
        std::uint8_t* copy = out.PutBytes(&h, sizeof h);
        if (h.streamData) {
            std::uint8_t* at = out.PutBytes(h.streamData, h.streamSizeInBytes);
            std::memcpy(copy + offsetof(ORDAAudioSignal, streamData), &at, sizeof at);
        }
        return Finish(out, total);
    }
    case Kind::Triangles3D: {
        const auto& h = *static_cast<const ORDATriangles3D*>(data);
        std::uint8_t* copy = out.PutBytes(&h, sizeof h);
        // Each triangle array holds V items: the vector size, not the capacity.
        const std::uint64_t V = Count(vectorSize);
        if (h.objects) {
            std::uint8_t* at = out.PutBytes(h.objects, sizeof(ORDA3DObject) * V);
            std::memcpy(copy + offsetof(ORDATriangles3D, objects), &at, sizeof at);
        }
        if (h.points) {
            std::uint8_t* at = out.PutBytes(h.points, sizeof(ORDA3DPoint) * V);
            std::memcpy(copy + offsetof(ORDATriangles3D, points), &at, sizeof at);
        }
        if (h.triangles) {
            std::uint8_t* at = out.PutBytes(h.triangles, sizeof(ORDA3DTriangle) * V);
            std::memcpy(copy + offsetof(ORDATriangles3D, triangles), &at, sizeof at);
        }
        return Finish(out, total);
    }
    case Kind::Custom: ReportError("ORDAIOElt serialization not supported for custom types."); return -1;
    default: ReportError("ORDAIOElt serialization impossible : unknown type for ORDAIOElt."); return -1;
    }
}

namespace {
// "deserialized buffer (or vector) size is bigger than allocated buffer size."
void ReportSizes(const char* which)
{
    ORDAStreamedString text;
    text << "ORDAIOElt deserialization impossible : deserialized " << which
         << " size is bigger than allocated buffer size.";
    ReportError(text.Beginning());
}

// The fields of a block before its data part, read without touching the
// element: a block is refused before anything of it is taken.
struct BlockFields {
    // The string fields point into the block and stay valid only as long as the block does.
    std::int32_t bufferSize = 0;
    std::int32_t vectorSize = 0;
    ORDATimestamp timestamp = 0;
    ORDATypeInfoValue type = 0;
    Reader::Text unit;
    Reader::Text name;
    std::int64_t frequency = 0;
    std::int32_t quality = 0;
    std::int32_t misc1 = 0;
    std::int32_t misc2 = 0;
    std::int32_t misc3 = 0;
};

BlockFields ReadFields(Reader& in, std::int32_t version)
{
    // Blocks with a version above 100 carry a second 8-byte time after the timestamp, which is
    // skipped; blocks of earlier versions go straight to the type.
    BlockFields f;
    f.bufferSize = in.Get<std::int32_t>();
    f.vectorSize = in.Get<std::int32_t>();
    f.timestamp = in.Get<std::int64_t>();
    if (version > 100) in.Skip(sizeof(ORDATimestamp));
    f.type = in.Get<std::int64_t>();
    f.unit = in.GetString();
    f.name = in.GetString();
    f.frequency = in.Get<std::int64_t>();
    f.quality = in.Get<std::int32_t>();
    f.misc1 = in.Get<std::int32_t>();
    f.misc2 = in.Get<std::int32_t>();
    f.misc3 = in.Get<std::int32_t>();
    return f;
}

// A zero length empties an existing string and creates none.
void SetString(ORDAStackedString<40>*& target, const Reader::Text& t)
{
    // A non-empty text creates the string if needed and copies exactly length characters, so the
    // zero stored after them is not relied upon.
    if (t.length == 0) {
        if (target) *target = "";
        return;
    }
    if (!target) target = new ORDAStackedString<40>();
    ORDAStackedString<40> value(static_cast<int>(t.length), true);
    for (std::size_t k = 0; k < t.length; ++k) value[static_cast<int>(k)] = t.text[k];
    *target = value;
}

// One optional array of a composite block: the header field that points at
// it, its length, and where it goes: at `offset` in the element's buffer
// (`inBuffer`), at `elsewhere` (an array the element keeps outside its
// buffer, such as a component's own pixels), or nowhere.
struct Piece {
    // field is the byte offset of the pointer within the header; present says whether the block
    // carries that array.
    std::size_t field = 0;
    bool present = false;
    std::uint64_t bytes = 0;
    bool inBuffer = false;
    std::uint64_t offset = 0;
    std::uint8_t* elsewhere = nullptr;

    bool HasPlace() const { return inBuffer || elsewhere; }
};

// A composite block's header and arrays, and where each array goes.
struct CompositePlan {
    Kind kind = Kind::Other;
    std::size_t headerBytes = 0;
    Piece pieces[3] = {};
    int count = 0;
    // Pointer fields that carry no array in the block: they keep the
    // element's own value (null in a buffer laid out afresh).
    std::size_t others[3] = {};
    int otherCount = 0;

    // The pieces copied: in block order, up to the first the element has no
    // place for.
    template <class F>
    void ForEachCopied(F f) const
    {
        // Absent arrays are passed over. At the first present array with no place the walk stops,
        // because its bytes lie before those of any later array and are never taken, so the later
        // arrays are dropped too.
        for (int k = 0; k < count; ++k) {
            if (!pieces[k].present) continue;
            if (!pieces[k].HasPlace()) return;
            f(pieces[k]);
        }
    }
};

template <class T>
T* PointerAt(const std::uint8_t* header, std::size_t field)
{
    // Read by memcpy because a header inside a block need not be aligned.
    T* p;
    std::memcpy(&p, header + field, sizeof p);
    return p;
}

void SetPointer(std::uint8_t* header, std::size_t field, const void* p) { std::memcpy(header + field, &p, sizeof p); }

// Arrays the block announces beyond the element's capacity of B items.
bool ArraysBeyond(Kind kind, const std::uint8_t* received, std::uint64_t B)
{
    // Matrices and images compare items or pixel bytes with B, and audio its stream bytes: a 20 x
    // 10 matrix of 200 items sent to an element with B = 100 is refused.
    switch (kind) {
    case Kind::Matrix: {
        ORDAMatrix m;
        std::memcpy(&m, received, sizeof m);
        return (m.firstArray || m.secondArray) && MatrixItems(m) > B;
    }
    case Kind::IplImage: {
        ::IplImage h;
        std::memcpy(&h, received, sizeof h);
        return h.imageData && Count(h.imageSize) > B;
    }
    case Kind::ORDAImage: {
        ::ORDAImage h;
        std::memcpy(&h, received, sizeof h);
        return h.imageData && Count(h.imageSize) > B;
    }
    case Kind::AudioSignal: {
        ORDAAudioSignal h;
        std::memcpy(&h, received, sizeof h);
        return h.streamData && h.streamSizeInBytes > B;
    }
    default: return false;  // triangle arrays count V items, V <= B
    }
}

// Where each array of the block goes in `own`, a buffer of `capacity` bytes
// whose header holds the element's own arrays unless `fresh`, when they go
// right after the header. B: the element's capacity in items; V: the
// block's vector size. The block's arrays are within B (ArraysBeyond).
CompositePlan PlanComposite(Kind kind, const std::uint8_t* received, const std::uint8_t* own, std::uint64_t capacity,
                            bool fresh, bool hadBuffer, std::uint64_t B, std::uint64_t V)
{
    CompositePlan plan;
    plan.kind = kind;
    // A piece at a fixed place, or any piece of a fresh layout, gets the offset given. Otherwise
    // the element's own pointer decides. One inside [own, own + capacity] becomes an offset, and
    // one outside becomes an elsewhere target. A null pointer leaves the piece with no place, so
    // neither it nor the arrays after it are copied.
    auto add = [&](std::size_t field, const void* present, std::uint64_t bytes, bool fixed, std::uint64_t offset) {
        Piece p;
        p.field = field;
        p.present = present != nullptr;
        p.bytes = bytes;
        if (fixed || fresh) {
            p.inBuffer = true;
            p.offset = offset;
        } else if (std::uint8_t* at = PointerAt<std::uint8_t>(own, field)) {
            const auto address = reinterpret_cast<std::uintptr_t>(at);
            const auto start = reinterpret_cast<std::uintptr_t>(own);
            if (address >= start && address - start <= capacity) {
                p.inBuffer = true;
                p.offset = address - start;
            } else {
                p.elsewhere = at;
            }
        }
        plan.pieces[plan.count++] = p;
    };
    switch (kind) {
    case Kind::Matrix: {
        ORDAMatrix m;
        std::memcpy(&m, received, sizeof m);
        const std::uint64_t items = MatrixItems(m);
        plan.headerBytes = MatrixHeader;
        // A matrix buffer always has its arrays at fixed places.
        add(offsetof(ORDAMatrix, firstArray), m.firstArray, 8 * items, true, MatrixHeader);
        // In an existing buffer the second array follows B doubles, as NeededBytes sizes two
        // arrays of B. In a buffer made for this block it follows the matrix's own items. With B =
        // 100 and a 3 x 4 matrix, that is 800 or 96 bytes after the header.
        add(offsetof(ORDAMatrix, secondArray), m.secondArray, 8 * items, true,
            MatrixHeader + 8 * (hadBuffer ? B : items));
        break;
    }
    case Kind::IplImage: {
        ::IplImage h;
        std::memcpy(&h, received, sizeof h);
        plan.headerBytes = IplHeader;
        add(offsetof(::IplImage, roi), h.roi, RoiBytes, false, IplHeader);
        // In a fresh layout the pixels follow the ROI when the block carries one, and the header
        // otherwise.
        add(offsetof(::IplImage, imageData), h.imageData, Count(h.imageSize), false,
            IplHeader + (h.roi ? RoiBytes : 0));
        // These pointers carry no array in the block; ApplyComposite restores the element's
        // values, or null for a fresh layout.
        plan.others[plan.otherCount++] = offsetof(::IplImage, maskROI);
        plan.others[plan.otherCount++] = offsetof(::IplImage, tileInfo);
        plan.others[plan.otherCount++] = offsetof(::IplImage, imageDataOrigin);
        break;
    }
    case Kind::ORDAImage: {
        ::ORDAImage h;
        std::memcpy(&h, received, sizeof h);
        plan.headerBytes = ImageHeader;
        add(offsetof(::ORDAImage, imageData), h.imageData, Count(h.imageSize), false, ImageHeader);
        break;
    }
    case Kind::AudioSignal: {
        ORDAAudioSignal h;
        std::memcpy(&h, received, sizeof h);
        plan.headerBytes = AudioHeader;
        add(offsetof(ORDAAudioSignal, streamData), h.streamData, h.streamSizeInBytes, false, AudioHeader);
        break;
    }
    case Kind::Triangles3D: {
        ORDATriangles3D h;
        std::memcpy(&h, received, sizeof h);
        plan.headerBytes = TrianglesHeader;
        // Fresh arrays start at 0, 16 * B and 40 * B after the header: they are spaced for
        // capacity B while each holds only V items.
        add(offsetof(ORDATriangles3D, objects), h.objects, sizeof(ORDA3DObject) * V, false, TrianglesHeader);
        add(offsetof(ORDATriangles3D, points), h.points, sizeof(ORDA3DPoint) * V, false, TrianglesHeader + 16 * B);
        add(offsetof(ORDATriangles3D, triangles), h.triangles, sizeof(ORDA3DTriangle) * V, false,
            TrianglesHeader + 40 * B);
        break;
    }
    default: break;
    }
    return plan;
}

// Whether every byte the plan writes into the buffer lies inside it. Arrays
// the element keeps elsewhere are bounded by the capacity in items alone.
bool FitsIn(const CompositePlan& plan, std::uint64_t capacity)
{
    // Example: capacity 1000 and header 100, with a piece at offset 100 of 950 bytes, gives 1050
    // and does not fit. Pieces placed elsewhere or not copied are not counted.
    if (plan.headerBytes > capacity) return false;
    bool fits = true;
    plan.ForEachCopied([&](const Piece& p) {
        if (p.inBuffer && Plus(p.offset, p.bytes) > capacity) fits = false;
    });
    return fits;
}

// Header copied over the buffer; each array pointer is then the element's
// own, or null where the element holds no copy of that array: nothing of
// the block (which its owner frees) is left behind.
void ApplyComposite(const CompositePlan& plan, Reader& in, std::uint8_t* buffer, bool fresh)
{
    // The element's own pointers that the block does not carry are saved before the header is
    // overwritten. Every array pointer is then cleared, so an array that is absent or not copied
    // reads as null. Each copied piece is taken from the block in order and pointed at its place.
    const std::uint8_t* received = in.Take(plan.headerBytes);
    void* kept[3] = {};
    for (int k = 0; k < plan.otherCount; ++k) kept[k] = fresh ? nullptr : PointerAt<void>(buffer, plan.others[k]);
    std::memmove(buffer, received, plan.headerBytes);
    for (int k = 0; k < plan.count; ++k) SetPointer(buffer, plan.pieces[k].field, nullptr);
    for (int k = 0; k < plan.otherCount; ++k) SetPointer(buffer, plan.others[k], kept[k]);
    plan.ForEachCopied([&](const Piece& p) {
        std::uint8_t* place = p.inBuffer ? buffer + p.offset : p.elsewhere;
        const std::uint8_t* from = in.Take(p.bytes);
        if (p.bytes) std::memcpy(place, from, p.bytes);
        SetPointer(buffer, p.field, place);
    });
    // A fresh image's pixels start where its pixel area does.
    if (fresh && plan.kind == Kind::IplImage)
        SetPointer(buffer, offsetof(::IplImage, imageDataOrigin),
                   PointerAt<void>(buffer, offsetof(::IplImage, imageData)));
}
}

int ORDAIOEltImplementation::Deserialize(void* source, bool allocate)
{
    // Returns 0 on success and -1 on refusal, mostly with a report. Every refusal happens before
    // any field of the element changes; only after that are the fields set and the data part
    // copied.
    if (!source) {
        ReportError("ORDAIOElt deserialization impossible : source pointer is NULL");
        return -1;
    }
    Reader in(static_cast<const std::uint8_t*>(source));
    const std::int32_t version = in.Get<std::int32_t>();
    // Blocks of the current or an older version are accepted; a newer one is refused.
    if (version > ORDA::IOEltFormatVersion) {
        ORDAStreamedString text;
        text << "Wrong binary format version for ORDAIOElt, "
             << "received = " << version << ", current = " << ORDA::IOEltFormatVersion;
        ReportError(text.Beginning());
        return -1;
    }
    // Without a buffer, the element may allocate one only when allocate is true.
    if (!data && !allocate) {
        ReportError("ORDAIOElt deserialization impossible : destination is not allocated properly.");
        return -1;
    }
    const bool hadBuffer = data != nullptr;
    const BlockFields f = ReadFields(in, version);
    // A buffer already held must be at least as large, in items, as the block's.
    if (f.bufferSize < 0 || (hadBuffer && bufferSize < f.bufferSize)) {
        ReportSizes("buffer");
        return -1;
    }
    // B is the element's capacity when it has a buffer and the block's otherwise; the vector size
    // must lie within it.
    const std::int32_t B = hadBuffer ? bufferSize : f.bufferSize;
    if (f.vectorSize < 0 || f.vectorSize > B) {
        ReportSizes("vector");
        return -1;
    }
    const SizeRule& rule = RuleOf(f.type);
    if (rule.kind == Kind::Custom) {
        ReportError("ORDAIOElt deserialization not supported for custom types.");
        return -1;
    }
    bool contiguous = false;
    const unsigned needed = NeededBytes(rule, B, &contiguous);
    // A kind that is neither contiguous nor composite (Other) is refused here without a report.
    if (!contiguous && !IsComposite(rule.kind)) return -1;

    // What the buffer really holds, and whether the block keeps the layout
    // the buffer was made for. A new layout must fit as a whole, or the
    // element would announce room its buffer lacks; within the same layout
    // only the bytes written count (an image header slot has no pixels).
    const std::uint64_t capacity = hadBuffer ? RealBufferSizeInBytes() : needed;
    // The layout is laid out afresh when there is no buffer, or when the element's type shares no
    // bit with the block's rule or maps to another kind. sameType compares only the ORDA::TypeMask
    // bits.
    const bool fresh = !hadBuffer || (type.value & rule.codes) == 0 || RuleOf(type.value).kind != rule.kind;
    const bool sameType = hadBuffer && ((type.value ^ f.type) & ORDA::TypeMask) == 0;
    const bool layoutFits = needed != Unknown && needed <= capacity;
    const std::uint64_t V = Count(f.vectorSize);
    // A buffer whose size cannot be known is refused, since no write into it could be bounded.
    if (hadBuffer && capacity == Unknown) {
        ReportSizes("buffer");
        return -1;
    }
    if (!contiguous && ArraysBeyond(rule.kind, in.At(), Count(B))) {
        ReportSizes("vector");
        return -1;
    }
    if (hadBuffer) {
        bool fits;
        if (contiguous) {
            // Contiguous data fits by the bytes the block carries, plus one for the zero a text
            // gets when V < B. Block V = 5 and B = 5 carry 5 text bytes, so an element with B = 8
            // needs 6.
            const std::uint64_t used = UsedBytes(rule, nullptr, f.vectorSize, f.bufferSize, nullptr);
            const bool terminated = rule.kind == Kind::Text && f.vectorSize < B;
            fits = (terminated ? std::max(used, V + 1) : used) <= capacity;
        } else {
            fits = FitsIn(
                PlanComposite(rule.kind, in.At(), static_cast<std::uint8_t*>(data), capacity, fresh, true, Count(B), V),
                capacity);
        }
        if (!fits || !(layoutFits || sameType)) {
            ReportSizes("buffer");
            return -1;
        }
    } else {
        // The new buffer is zeroed and at least one byte long, and bufferBytes records its size
        // for RealBufferSizeInBytes.
        data = needed == Unknown ? nullptr : std::calloc(needed ? needed : 1, 1);
        if (!data) {
            ReportError("ORDAIOelt deserialization impossible : not enough memory.");
            return -1;
        }
        bufferBytes = needed ? needed : 1;
    }
    auto* const buffer = static_cast<std::uint8_t*>(data);

    bufferSize = B;
    vectorSize = f.vectorSize;
    timestamp = f.timestamp;
    type.value = f.type;
    SetString(type.unit, f.unit);
    SetString(type.name, f.name);
    frequency = f.frequency;
    quality = f.quality;
    misc1 = f.misc1;
    misc2 = f.misc2;
    misc3 = f.misc3;
    if (contiguous) {
        // The block's own buffer size says how much it carries; the element's
        // may be larger.
        const unsigned used = UsedBytes(rule, buffer, vectorSize, f.bufferSize, nullptr);
        std::memcpy(buffer, in.Take(used), used);
        // The zero is written only when the element has room past the vector: V = 5 in B = 8 sets
        // buffer[5].
        if (rule.kind == Kind::Text && vectorSize < bufferSize) buffer[vectorSize] = 0;
        return 0;
    }
    const CompositePlan plan =
        PlanComposite(rule.kind, in.At(), buffer, hadBuffer ? capacity : needed, fresh, hadBuffer, Count(B), V);
    ApplyComposite(plan, in, buffer, fresh);
    return 0;
}

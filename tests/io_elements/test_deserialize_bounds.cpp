// Deserialize against the buffer an element really has: whatever the block
// says, nothing is written outside that buffer, and nothing of the block is
// left pointed at once the call returns.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io_fixture.h"
#include "orda_io_elt.h"
#include "orda_io_monitor.h"
#include "orda_output.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string BufferText =
    "ORDAIOElt deserialization impossible : deserialized buffer size is bigger than allocated buffer size.";
const std::string VectorText =
    "ORDAIOElt deserialization impossible : deserialized vector size is bigger than allocated buffer size.";

struct TypeCase {
    const char* name;
    ORDATypeInfoValue type;
};

// Every type code, and a dynamic structure.
const TypeCase everyType[] = {
    {"Structure", ORDA::Structure},
    {"Integer32", ORDA::Integer32},
    {"Float64", ORDA::Float64},
    {"TextAscii", ORDA::TextAscii},
    {"TextUnicode", ORDA::TextUnicode},
    {"IplImage", ORDA::IplImage},
    {"ORDAImage", ORDA::ORDAImage},
    {"CANFrame", ORDA::CANFrame},
    {"Matrix", ORDA::Matrix},
    {"RealObject", ORDA::RealObject},
    {"DrawingObject", ORDA::DrawingObject},
    {"Triangles3D", ORDA::Triangles3D},
    {"Stream8", ORDA::Stream8},
    {"Stream16", ORDA::Stream16},
    {"Stream32", ORDA::Stream32},
    {"Integer64", ORDA::Integer64},
    {"Float32", ORDA::Float32},
    {"AudioSignal", ORDA::AudioSignal},
    {"DynamicStructure", ORDA::DynamicStructure},
    {"CANFDFrame", ORDA::CANFDFrame},
    {"Integer8", ORDA::Integer8},
    {"Integer16", ORDA::Integer16},
    {"UnsignedInteger64", ORDA::UnsignedInteger64},
    {"CustomType", ORDA::CustomType},
    {"CANUniFrame", ORDA::CANUniFrame},
};

// The largest block of a type that a buffer of B items may take: every
// optional array present and as long as B allows.
struct SourceBlock {
    SourceBlock(ORDATypeInfoValue type, int B) : arrays(64 * B + 4096, 0x5C), header(256)
    {
        e.type.value = type;
        e.bufferSize = e.vectorSize = B;
        std::uint8_t* a = arrays.data();
        switch (type) {
        case ORDA::Matrix: {
            auto& m = *reinterpret_cast<ORDAMatrix*>(header.data());
            m.rows = 2;
            m.cols = B / 2;
            m.firstArray = reinterpret_cast<double*>(a);
            m.secondArray = reinterpret_cast<double*>(a + 8 * B);
            e.data = header.data();
            break;
        }
        case ORDA::IplImage: {
            auto& h = *reinterpret_cast<IplImage*>(header.data());
            h.roi = reinterpret_cast<IplROI*>(a);
            h.imageSize = B;
            h.imageData = reinterpret_cast<char*>(a + 32);
            h.maskROI = reinterpret_cast<IplImage*>(a + 64);
            h.tileInfo = a + 72;
            h.imageDataOrigin = reinterpret_cast<char*>(a + 32);
            e.data = header.data();
            break;
        }
        case ORDA::ORDAImage: {
            auto& h = *reinterpret_cast<ORDAImage*>(header.data());
            h.imageSize = B;
            h.imageData = reinterpret_cast<char*>(a);
            e.data = header.data();
            break;
        }
        case ORDA::AudioSignal: {
            auto& h = *reinterpret_cast<ORDAAudioSignal*>(header.data());
            h.streamSizeInBytes = static_cast<std::uint32_t>(B);
            h.streamData = a;
            e.data = header.data();
            break;
        }
        case ORDA::Triangles3D: {
            auto& h = *reinterpret_cast<ORDATriangles3D*>(header.data());
            h.objects = reinterpret_cast<ORDA3DObject*>(a);
            h.points = reinterpret_cast<ORDA3DPoint*>(a + 16 * B);
            h.triangles = reinterpret_cast<ORDA3DTriangle*>(a + 40 * B);
            e.data = header.data();
            break;
        }
        default: e.data = a; break;
        }
        const int n = e.Serialize(nullptr, 0);
        block.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        // Types the writer refuses (custom, dynamic) get their fixed part,
        // which is all Deserialize needs to refuse them.
        if (e.Serialize(block.data(), static_cast<unsigned>(block.size())) < 0) {
            e.data = nullptr;
            block.resize(static_cast<std::size_t>(e.Serialize(nullptr, 0)));
            e.Serialize(block.data(), static_cast<unsigned>(block.size()));
        }
    }
    ~SourceBlock() { e.data = nullptr; }

    Bytes arrays;
    Bytes header;
    ORDAIOEltImplementation e;
    Bytes block;
};

class DeserializeBounds : public WithEngine {
protected:
    // A FIFO of two slots cut from one block: slot 0 first, slot 1 after it.
    ORDAOutputImplementation& Output(ORDATypeInfoValue type)
    {
        ORDAOutputDefinition d{"o", 0, ORDATypeInfo(type), 8, 2, 1, 0};
        output = std::make_unique<ORDAOutputImplementation>(d, nullptr, "C.o", "o");
        return *output;
    }
    ORDAIOEltImplementation& Slot(int k)
    {
        ORDAFifoSlot* s = output->monitor->Newest();
        return k == 0 ? s->element : s->next->element;
    }

    std::unique_ptr<ORDAOutputImplementation> output;
};

// How an output gives its slots their buffers.
struct Allocation {
    const char* what;
    void (*allocate)(ORDAOutputImplementation&);
};

const int B = 8;

const Allocation allocations[] = {
    {"AllocOutputBuffer", [](ORDAOutputImplementation& o) { o.AllocOutputBuffer(B, true); }},
    {"ORDAImage headers only", [](ORDAOutputImplementation& o) { o.AllocOutputBufferImage(B, 2, 2, 0, 0, true); }},
    {"IplImage headers only",
     [](ORDAOutputImplementation& o) {
         IplImage model{};
         model.imageSize = B;
         model.align = 4;
         o.AllocOutputBufferIplImage(model, true);
     }},
    {"AudioSignal",
     [](ORDAOutputImplementation& o) {
         ORDAAudioSignal model{};
         model.streamSizeInBytes = B;
         o.AllocOutputBufferAudioSignal(model);
     }},
};

// Into the first slot of every kind of output, the largest block of every
// type: the second slot, right after the first in the output's block,
// never changes, and a block of the slot's own type is taken.
TEST_F(DeserializeBounds, NoTypeWritesPastTheSlot)
{
    for (const Allocation& allocation : allocations) {
        for (const TypeCase& slotType : everyType) {
            const bool special = std::string(allocation.what) != "AllocOutputBuffer";
            if (special && !std::string(allocation.what).starts_with(slotType.name)) continue;
            for (const TypeCase& blockType : everyType) {
                SCOPED_TRACE(testing::Message()
                             << allocation.what << ", slot " << slotType.name << ", block " << blockType.name);
                Output(slotType.type);
                allocation.allocate(*output);
                auto* first = static_cast<std::uint8_t*>(Slot(0).data);
                auto* second = static_cast<std::uint8_t*>(Slot(1).data);
                ASSERT_NE(first, nullptr);
                ASSERT_GT(second, first);
                const std::size_t guardBytes = static_cast<std::size_t>(second - first);
                std::memset(second, 0xA5, guardBytes);

                SourceBlock source(blockType.type, B);
                reports.Clear();
                const int result = Slot(0).Deserialize(source.block.data(), false);
                EXPECT_EQ(Bytes(second, second + guardBytes), Bytes(guardBytes, 0xA5)) << "written past the slot";
                if (result != 0) {
                    ASSERT_EQ(ErrorTexts().size(), blockType.type == ORDA::DynamicStructure ? 0u : 1u);
                } else {
                    EXPECT_TRUE(ErrorTexts().empty());
                }
                const bool serializable =
                    blockType.type != ORDA::CustomType && blockType.type != ORDA::DynamicStructure;
                if (blockType.type == slotType.type && serializable && !special) {
                    EXPECT_EQ(result, 0) << (ErrorTexts().empty() ? "" : ErrorTexts()[0]);
                }
            }
        }
    }
}

// A buffer the element allocated itself is as big as the block's type
// needed; later blocks are measured against it, not against the type the
// element took meanwhile (a refused custom block leaves the type alone).
TEST_F(DeserializeBounds, AnAllocatedBufferKeepsItsSize)
{
    SourceBlock bytes(ORDA::Integer8, B);
    SourceBlock custom(ORDA::CustomType, B);
    SourceBlock wide(ORDA::Integer64, B);
    ORDAIOEltImplementation e;
    ASSERT_EQ(e.Deserialize(bytes.block.data(), true), 0);
    EXPECT_EQ(e.Deserialize(custom.block.data(), false), -1);
    EXPECT_EQ(e.type.value, ORDA::Integer8) << "a refused block changes nothing";
    reports.Clear();
    EXPECT_EQ(e.Deserialize(wide.block.data(), false), -1);
    EXPECT_EQ(ErrorTexts(), std::vector<std::string>{BufferText});
    std::free(e.data);
    e.data = nullptr;
}

// ---- composite headers: every array pointer is the element's own ---------

struct PointerFields {
    ORDATypeInfoValue type;
    std::vector<std::size_t> fields;
};

const PointerFields pointerFields[] = {
    {ORDA::Matrix, {offsetof(ORDAMatrix, firstArray), offsetof(ORDAMatrix, secondArray)}},
    {ORDA::IplImage,
     {offsetof(IplImage, roi), offsetof(IplImage, maskROI), offsetof(IplImage, tileInfo), offsetof(IplImage, imageData),
      offsetof(IplImage, imageDataOrigin)}},
    {ORDA::ORDAImage, {offsetof(ORDAImage, imageData)}},
    {ORDA::AudioSignal, {offsetof(ORDAAudioSignal, streamData)}},
    {ORDA::Triangles3D,
     {offsetof(ORDATriangles3D, objects), offsetof(ORDATriangles3D, points), offsetof(ORDATriangles3D, triangles)}},
};

const std::vector<std::size_t>& FieldsOf(ORDATypeInfoValue type)
{
    for (const PointerFields& p : pointerFields)
        if (p.type == type) return p.fields;
    static const std::vector<std::size_t> none;
    return none;
}

void* PointerAt(const void* header, std::size_t field)
{
    void* p;
    std::memcpy(&p, static_cast<const std::uint8_t*>(header) + field, sizeof p);
    return p;
}

// An element with a buffer of its own, its header's arrays inside it, and
// optionally one array kept outside (as a component may) or missing.
struct OwnElement {
    OwnElement(ORDATypeInfoValue type, int B) : buffer(64 * B + 256), outside(64 * B)
    {
        e.type.value = type;
        e.bufferSize = B;
        e.data = buffer.data();
        std::uint8_t* d = buffer.data();
        switch (type) {
        case ORDA::Matrix: {
            auto& m = *reinterpret_cast<ORDAMatrix*>(d);
            m.firstArray = reinterpret_cast<double*>(d + 40);
            m.secondArray = reinterpret_cast<double*>(d + 40 + 8 * B);
            break;
        }
        case ORDA::IplImage: {
            auto& h = *reinterpret_cast<IplImage*>(d);
            h.roi = reinterpret_cast<IplROI*>(d + 144);
            h.imageData = reinterpret_cast<char*>(d + 164);
            h.imageDataOrigin = h.imageData;
            break;
        }
        case ORDA::ORDAImage: reinterpret_cast<ORDAImage*>(d)->imageData = reinterpret_cast<char*>(d + 48); break;
        case ORDA::AudioSignal: reinterpret_cast<ORDAAudioSignal*>(d)->streamData = d + 24; break;
        case ORDA::Triangles3D: {
            auto& t = *reinterpret_cast<ORDATriangles3D*>(d);
            t.objects = reinterpret_cast<ORDA3DObject*>(d + 48);
            t.points = reinterpret_cast<ORDA3DPoint*>(d + 48 + 16 * B);
            t.triangles = reinterpret_cast<ORDA3DTriangle*>(d + 48 + 40 * B);
            break;
        }
        default: break;
        }
    }
    ~OwnElement()
    {
        if (e.data != buffer.data()) std::free(e.data);
        e.data = nullptr;
    }
    void Set(std::size_t field, void* p) { std::memcpy(buffer.data() + field, &p, sizeof p); }
    // Where the element's pointers may lead after any call.
    std::set<void*> Own() const
    {
        std::set<void*> own{nullptr};
        for (std::size_t f : FieldsOf(e.type.value)) own.insert(PointerAt(buffer.data(), f));
        return own;
    }
    bool InBuffer(const void* p) const
    {
        auto* b = static_cast<const std::uint8_t*>(p);
        // A buffer the call allocated is as big as its type needs.
        const std::size_t bytes = e.data == buffer.data() ? buffer.size() : e.IOEltBufferSizeInBytes(nullptr);
        return b >= static_cast<const std::uint8_t*>(e.data) && b < static_cast<const std::uint8_t*>(e.data) + bytes;
    }

    Bytes buffer;
    Bytes outside;
    mutable ORDAIOEltImplementation e;
};

struct PointerCase {
    const char* what;
    ORDATypeInfoValue elementType;  // 0: no buffer, allocated by the call
    ORDATypeInfoValue blockType;
    std::size_t missing;  // an array field the element lacks (or ~0)
    std::size_t outside;  // an array field the element keeps outside its buffer (or ~0)
    int blockB;           // the block's buffer size (the element has B)
};

constexpr std::size_t None = ~std::size_t{0};

const PointerCase pointerCases[] = {
    {"matrix into a new buffer", 0, ORDA::Matrix, None, None, B},
    {"matrix into its own", ORDA::Matrix, ORDA::Matrix, None, None, B},
    {"matrix larger than the buffer", ORDA::Matrix, ORDA::Matrix, None, None, 4 * B},
    {"image into a new buffer", 0, ORDA::IplImage, None, None, B},
    {"image into its own", ORDA::IplImage, ORDA::IplImage, None, None, B},
    {"image without a ROI record", ORDA::IplImage, ORDA::IplImage, offsetof(IplImage, roi), None, B},
    {"image without pixels", ORDA::IplImage, ORDA::IplImage, offsetof(IplImage, imageData), None, B},
    {"image with pixels elsewhere", ORDA::IplImage, ORDA::IplImage, None, offsetof(IplImage, imageData), B},
    {"image larger than the buffer", ORDA::IplImage, ORDA::IplImage, None, None, 4 * B},
    {"ORDAImage into a new buffer", 0, ORDA::ORDAImage, None, None, B},
    {"ORDAImage without pixels", ORDA::ORDAImage, ORDA::ORDAImage, offsetof(ORDAImage, imageData), None, B},
    {"ORDAImage with pixels elsewhere", ORDA::ORDAImage, ORDA::ORDAImage, None, offsetof(ORDAImage, imageData), B},
    {"ORDAImage larger than the buffer", ORDA::ORDAImage, ORDA::ORDAImage, None, None, 4 * B},
    {"audio without samples", ORDA::AudioSignal, ORDA::AudioSignal, offsetof(ORDAAudioSignal, streamData), None, B},
    {"audio into its own", ORDA::AudioSignal, ORDA::AudioSignal, None, None, B},
    {"triangles into a new buffer", 0, ORDA::Triangles3D, None, None, B},
    {"triangles into their own", ORDA::Triangles3D, ORDA::Triangles3D, None, None, B},
    {"triangles without objects", ORDA::Triangles3D, ORDA::Triangles3D, offsetof(ORDATriangles3D, objects), None, B},
    {"triangles without points", ORDA::Triangles3D, ORDA::Triangles3D, offsetof(ORDATriangles3D, points), None, B},
    {"triangles without triangles", ORDA::Triangles3D, ORDA::Triangles3D, offsetof(ORDATriangles3D, triangles), None,
     B},
    {"triangles with points elsewhere", ORDA::Triangles3D, ORDA::Triangles3D, None, offsetof(ORDATriangles3D, points),
     B},
    {"triangles larger than the buffer", ORDA::Triangles3D, ORDA::Triangles3D, None, None, 4 * B},
    {"image into a matrix buffer", ORDA::Matrix, ORDA::IplImage, None, None, B},
    {"triangles into an image buffer", ORDA::IplImage, ORDA::Triangles3D, None, None, B},
    {"matrix into a triangles buffer", ORDA::Triangles3D, ORDA::Matrix, None, None, B},
    {"audio into an ORDAImage buffer", ORDA::ORDAImage, ORDA::AudioSignal, None, None, B},
};

// After every return, success or refusal, each pointer of the element's
// header is null, inside its buffer, or one of its own arrays; the block
// (freed right after, so the address sanitizer sees any later use) is
// never pointed at.
TEST_F(DeserializeBounds, ArrayPointersAreTheElementsOwnAfterEveryReturn)
{
    for (const PointerCase& c : pointerCases) {
        SCOPED_TRACE(c.what);
        OwnElement own(c.elementType ? c.elementType : ORDA::Integer8, B);
        if (!c.elementType) own.e.data = nullptr;
        if (c.missing != None) own.Set(c.missing, nullptr);
        if (c.outside != None) own.Set(c.outside, own.outside.data());
        const std::set<void*> before = own.Own();
        int result;
        const std::uint8_t* blockStart;
        std::size_t blockBytes;
        {
            SourceBlock source(c.blockType, c.blockB);
            blockStart = source.block.data();
            blockBytes = source.block.size();
            result = own.e.Deserialize(source.block.data(), !c.elementType);
        }
        if (c.blockB > B) {
            EXPECT_EQ(result, -1);
        }
        ASSERT_NE(own.e.data, nullptr);
        const ORDATypeInfoValue seen = own.e.type.value & ORDA::TypeMask;
        for (std::size_t field : FieldsOf(seen)) {
            void* p = PointerAt(own.e.data, field);
            SCOPED_TRACE(testing::Message() << "field at " << field << ", result " << result);
            EXPECT_FALSE(p >= static_cast<const void*>(blockStart) &&
                         p < static_cast<const void*>(blockStart + blockBytes))
                << "points into the block";
            EXPECT_TRUE(p == nullptr || own.InBuffer(p) || before.count(p)) << p;
        }
        if (result == 0 && c.missing != None) {
            // The copy stopped at the missing array: later arrays carry
            // nothing of the block either.
            EXPECT_EQ(PointerAt(own.e.data, c.missing), nullptr);
        }
    }
}

// ---- sizes that do not fit 32 bits ------------------------------------------

// A matrix whose arrays add up to more than 32 bits announces the unknown
// size, which the writer refuses with its text; a block announcing such
// arrays is refused by the reader with its own.
TEST_F(DeserializeBounds, SaturatedMatrixSizesAreRefused)
{
    struct Case {
        std::int32_t rows, cols;
        unsigned used;
    };
    const Case cases[] = {
        {1 << 30, 1 << 30, 0xFFFFFFFFu},
        {0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFFu},
        {1 << 16, 1 << 16, 0xFFFFFFFFu},
        {1 << 13, 1 << 13, 40u + 2 * 8 * (1u << 26)},
        {-1, 5, 40u},
    };
    double values[4] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
        Bytes header(40);
        auto& m = *reinterpret_cast<ORDAMatrix*>(header.data());
        m.rows = c.rows;
        m.cols = c.cols;
        m.firstArray = values;
        m.secondArray = values;
        ORDAIOEltImplementation e;
        e.type.value = ORDA::Matrix;
        e.bufferSize = e.vectorSize = 4;
        e.data = header.data();
        EXPECT_EQ(e.IOEltUsedSizeInBytes(nullptr), c.used);
        if (c.used == 0xFFFFFFFFu) {
            reports.Clear();
            Bytes block(4096, 0xEE);
            EXPECT_EQ(e.Serialize(block.data(), static_cast<unsigned>(block.size())), -1);
            EXPECT_EQ(ErrorTexts(), std::vector<std::string>{"ORDAIOElt serialization is not possible : "
                                                             "destination memory is too small."});

            // The same header in a block (its fixed part written without data).
            e.data = nullptr;
            Bytes announced(static_cast<std::size_t>(e.Serialize(nullptr, 0)));
            ASSERT_EQ(e.Serialize(announced.data(), static_cast<unsigned>(announced.size())), 68);
            announced.insert(announced.end(), header.begin(), header.end());
            for (bool allocate : {true, false}) {
                reports.Clear();
                OwnElement target(ORDA::Matrix, 4);
                if (allocate) target.e.data = nullptr;
                EXPECT_EQ(target.e.Deserialize(announced.data(), allocate), -1);
                EXPECT_EQ(ErrorTexts(), std::vector<std::string>{VectorText});
            }
        }
        e.data = nullptr;
    }
}

// A used size just below the unknown one: the total of the block is larger
// than any capacity, never a wrapped small number.
TEST_F(DeserializeBounds, TotalsNearTheTopDoNotWrap)
{
    Bytes header(24);
    auto& audio = *reinterpret_cast<ORDAAudioSignal*>(header.data());
    audio.streamSizeInBytes = 0xFFFFFFE1u;
    ORDAIOEltImplementation e;
    e.type.value = ORDA::AudioSignal;
    e.bufferSize = 12;
    e.data = header.data();
    EXPECT_EQ(e.IOEltUsedSizeInBytes(nullptr), 0xFFFFFFF9u);
    EXPECT_EQ(e.Serialize(nullptr, 0), -1);
    Bytes block(4096, 0xEE);
    EXPECT_EQ(e.Serialize(block.data(), 40), -1);
    EXPECT_EQ(block[0], 0xEE) << "nothing written";
    e.data = nullptr;
}

}

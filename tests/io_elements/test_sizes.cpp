/*
 * Checks, through parameterized and fixture tests, how an I/O element reports its used byte count,
 * its buffer byte count and its serialized data size for each type code. Each case sets the type,
 * bufferSize, vectorSize and data of an ORDAIOEltImplementation directly and compares the results
 * with hand-computed sizes. For header-free types the sizes come from an element size times
 * vectorSize or bufferSize. The fixture cases lay a header over a zeroed buffer and attach arrays
 * one at a time, so each step shows what one attachment adds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "orda_io_elt.h"

namespace {

// Expected result where the size functions cannot give a size; a custom type returns it from both
// calls.
constexpr unsigned Unknown = 0xFFFFFFFFu;

// One table row: the type and the bufferSize and vectorSize to set, the expected results of both
// size calls, and the expected contiguous flag afterwards.
struct SizeCase {
    const char* what;
    ORDATypeInfoValue type;
    int B, V;
    // Worked from the rows: int16 with V=3 uses 3*2=6 and needs 10*2=20. A CAN frame takes 24
    // bytes, so V=3 gives 72 and B=10 gives 240. ASCII text with V=4 reports 5 used, but with V=10
    // it stays at B=10.
    unsigned used, needed;
    int contiguous;  // 1 yes, 0 no, -1 left untouched
};

// Header-free types, in the order the rules are tried.
const SizeCase sizeCases[] = {
    {"int8", ORDA::Integer8, 10, 3, 3, 10, 1},
    {"int16", ORDA::Integer16, 10, 3, 6, 20, 1},
    {"int32", ORDA::Integer32, 10, 3, 12, 40, 1},
    {"int64", ORDA::Integer64, 10, 3, 24, 80, 1},
    {"uint8", ORDA::UnsignedInteger8, 10, 3, 3, 10, 1},
    {"uint16", ORDA::UnsignedInteger16, 10, 3, 6, 20, 1},
    {"uint32", ORDA::UnsignedInteger32, 10, 3, 12, 40, 1},
    {"uint64", ORDA::UnsignedInteger64, 10, 3, 24, 80, 1},
    {"float32", ORDA::Float32, 10, 3, 12, 40, 1},
    {"float64", ORDA::Float64, 10, 3, 24, 80, 1},
    {"text short", ORDA::TextAscii, 10, 4, 5, 10, 1},
    {"text full", ORDA::TextAscii, 10, 10, 10, 10, 1},
    {"unicode", ORDA::TextUnicode, 10, 3, 6, 20, 1},
    {"can", ORDA::CANFrame, 10, 3, 72, 240, 1},
    {"can fd", ORDA::CANFDFrame, 10, 3, 240, 800, 1},
    {"can uni", ORDA::CANUniFrame, 10, 3, 288, 960, 1},
    {"real objects", ORDA::RealObject, 2, 1, 320, 640, 1},
    {"drawing objects", ORDA::DrawingObject, 2, 1, 96, 192, 1},
    {"structure", ORDA::Structure, 10, 3, 10, 10, 1},
    {"custom", ORDA::CustomType, 10, 3, Unknown, Unknown, 0},
    {"dynamic structure", ORDA::DynamicStructure, 10, 3, Unknown, 10, -1},
    {"no code", ORDA::VectorFlag, 10, 3, Unknown, 10, -1},
    // The first rule that matches decides.
    {"int8 before structure", ORDA::Integer8 | ORDA::Structure, 10, 3, 3, 10, 1},
    {"float64 before text", ORDA::Float64 | ORDA::TextAscii, 10, 3, 24, 80, 1},
    {"flags do not matter", ORDA::VectorFlag | ORDA::QualityFlag | ORDA::Integer16, 10, 3, 6, 20, 1},
    {"negative vector size holds nothing", ORDA::Integer32, 10, -2, 0, 40, 1},
};

class SizeRules : public ::testing::TestWithParam<SizeCase> {};

// Both calls must return 0 while data is still null, whatever the type. The loop then runs each
// call with the flag starting false and then true, so a row marked -1 proves the flag is left as
// it was rather than set to a fixed value.
TEST_P(SizeRules, UsedAndNeededBytes)
{
    const SizeCase& c = GetParam();
    std::vector<std::uint8_t> buffer(4096);
    ORDAIOEltImplementation e;
    e.type.value = c.type;
    e.bufferSize = c.B;
    e.vectorSize = c.V;
    EXPECT_EQ(e.IOEltUsedSizeInBytes(nullptr), 0u) << "no buffer";
    EXPECT_EQ(e.IOEltBufferSizeInBytes(nullptr), 0u) << "no buffer";
    e.data = buffer.data();

    for (bool initial : {false, true}) {
        bool contiguous = initial;
        EXPECT_EQ(e.IOEltUsedSizeInBytes(&contiguous), c.used);
        EXPECT_EQ(contiguous, c.contiguous < 0 ? initial : c.contiguous == 1);
        contiguous = initial;
        EXPECT_EQ(e.IOEltBufferSizeInBytes(&contiguous), c.needed);
        EXPECT_EQ(contiguous, c.contiguous < 0 ? initial : c.contiguous == 1);
    }
    // Passing no flag pointer must not change the used count.
    EXPECT_EQ(e.IOEltUsedSizeInBytes(nullptr), c.used);
}
INSTANTIATE_TEST_SUITE_P(Types, SizeRules, ::testing::ValuesIn(sizeCases));

// Lays a composite header at the start of a 4096-byte buffer and reads sizes back as the test
// attaches pointed-to arrays to it.
class CompositeSizes : public ::testing::Test {
protected:
    template <class H>
    H& Header(ORDATypeInfoValue type, int B, int V)
    {
        e.type.value = type;
        e.bufferSize = B;
        e.vectorSize = V;
        e.data = buffer.data();
        // Zeroing leaves every pointer in the header null, so only what a test attaches is
        // counted; it also matters because one test reuses the buffer for three headers.
        std::fill(buffer.begin(), buffer.end(), 0);
        return *reinterpret_cast<H*>(buffer.data());
    }
    unsigned Used()
    {
        bool contiguous = true;
        unsigned n = e.IOEltUsedSizeInBytes(&contiguous);
        // Every composite type must clear the contiguous flag.
        EXPECT_FALSE(contiguous);
        return n;
    }
    unsigned Needed() { return e.IOEltBufferSizeInBytes(nullptr); }

    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(4096);
    ORDAIOEltImplementation e;
    double values[12] = {};
};

TEST_F(CompositeSizes, Matrix)
{
    auto& m = Header<ORDAMatrix>(ORDA::Matrix, 12, 12);
    m.rows = 3;
    m.cols = 4;
    // The header alone is 40 bytes, and each attached array adds rows*cols doubles, 12*8=96. The
    // buffer size counts 16 bytes for each of the 12 slots.
    EXPECT_EQ(Used(), 40u);
    m.firstArray = values;
    EXPECT_EQ(Used(), 40u + 96);
    m.secondArray = values;
    EXPECT_EQ(Used(), 40u + 192);
    EXPECT_EQ(Needed(), 40u + 16 * 12);
}

TEST_F(CompositeSizes, IplImage)
{
    // IplImage: a 144-byte header, plus 20 once roi is set, plus imageSize 600 once imageData is
    // set, gives 764; needed is 164 plus bufferSize 1000.
    auto& h = Header<IplImage>(ORDA::IplImage, 1000, 1);
    h.imageSize = 600;
    EXPECT_EQ(Used(), 144u);
    IplROI roi{};
    h.roi = &roi;
    EXPECT_EQ(Used(), 164u);
    h.imageData = reinterpret_cast<char*>(buffer.data() + 164);
    EXPECT_EQ(Used(), 764u);
    EXPECT_EQ(Needed(), 1164u);
}

TEST_F(CompositeSizes, ORDAImageAudioAndTriangles)
{
    auto& image = Header<ORDAImage>(ORDA::ORDAImage, 100, 1);
    image.imageSize = 50;
    // The header is 48 bytes; imageSize 50 is added once imageData is set, and 48 plus bufferSize
    // 100 are needed.
    EXPECT_EQ(Used(), 48u);
    image.imageData = reinterpret_cast<char*>(buffer.data() + 48);
    EXPECT_EQ(Used(), 98u);
    EXPECT_EQ(Needed(), 148u);

    auto& audio = Header<ORDAAudioSignal>(ORDA::AudioSignal, 100, 1);
    // 88-64 and 124-100 both leave a 24-byte header, so used adds streamSizeInBytes and needed
    // adds bufferSize.
    audio.streamSizeInBytes = 64;
    EXPECT_EQ(Used(), 88u);  // counted whether or not samples are attached
    EXPECT_EQ(Needed(), 124u);

    auto& t = Header<ORDATriangles3D>(ORDA::Triangles3D, 10, 3);
    EXPECT_EQ(Used(), 48u);
    ORDA3DPoint points[3];
    t.points = points;
    // Three points add 3*24=72; needed is 48 plus 56 bytes for each of the 10 buffer slots.
    EXPECT_EQ(Used(), 48u + 72);
    ORDA3DObject objects[3];
    ORDA3DTriangle triangles[3];
    t.objects = objects;
    t.triangles = triangles;
    EXPECT_EQ(Used(), 48u + 48 + 72 + 48);
    EXPECT_EQ(Needed(), 48u + 560);
}

TEST(SerializedDataSize, CountsTheDataPart)
{
    // A null element gives -1, and so does a custom type below. Text, numbers, frames and streams
    // count vectorSize elements: text with V=4 counts 4, not the 5 used, and 2 FD frames of 80
    // bytes give 160. Objects, structures and audio count the whole bufferSize: 3 real objects of
    // 320 bytes give 960.
    EXPECT_EQ(ORDAIOElt::SerializedIOEltSizeInBytes(nullptr), -1);
    std::vector<std::uint8_t> buffer(4096);
    struct Case {
        ORDATypeInfoValue type;
        int B, V, bytes;
    } cases[] = {
        {ORDA::Integer32, 10, 3, 12},   {ORDA::Float64, 10, 3, 24},          {ORDA::TextAscii, 10, 4, 4},
        {ORDA::TextAscii, 10, 10, 10},  {ORDA::CANFDFrame, 4, 2, 160},       {ORDA::Stream16, 8, 3, 6},
        {ORDA::RealObject, 3, 1, 960},  {ORDA::DrawingObject, 3, 1, 288},    {ORDA::Structure, 10, 3, 10},
        {ORDA::AudioSignal, 50, 1, 50}, {ORDA::DynamicStructure, 70, 3, 70}, {ORDA::CustomType, 10, 3, -1},
    };
    for (const Case& c : cases) {
        ORDAIOEltImplementation e;
        e.type.value = c.type;
        e.bufferSize = c.B;
        e.vectorSize = c.V;
        e.data = buffer.data();
        EXPECT_EQ(ORDAIOElt::SerializedIOEltSizeInBytes(&e), c.bytes) << std::hex << c.type;
    }
}

}

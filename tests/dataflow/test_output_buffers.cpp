// Output buffer allocation: the layout of every payload kind and the exact
// kernel-error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fifo_kernel.h"
#include "orda_io_monitor.h"
#include "orda_output.h"
#include "orda_payload_headers.h"
#include "orda_type_codes.h"

namespace {

using dataflow_test::FifoKernel;

// Fixture shared by the buffer tests. The kernel collects error reports. `out` holds the output
// under test, and each call to Output replaces it.
struct Buffers : ::testing::Test {
    FifoKernel kernel;
    std::unique_ptr<ORDAOutputImplementation> out;

    // Builds an output named "o" with the given type code, item count and FIFO size. The previous
    // output is destroyed, so references returned earlier must not be used after the next call.
    ORDAOutputImplementation& Output(ORDATypeInfoValue type, int size, int fifoSize = 3)
    {
        ORDAOutputDefinition d{"o", 0, ORDATypeInfo(type), size, fifoSize, 1, 0};
        out = std::make_unique<ORDAOutputImplementation>(d, nullptr, "C.o", "o");
        return *out;
    }
    // Starts at the monitor's newest slot and follows `next` k times. The tests keep k at 0 to 2,
    // below the default FIFO size of 3.
    ORDAIOEltImplementation& Element(int k)
    {
        ORDAFifoSlot* s = out->monitor->Newest();
        while (k-- > 0) s = s->next;
        return s->element;
    }
    // Returns the element's data as `char*` so the tests can compare positions byte by byte
    // against `out->buffer`.
    char* Data(int k) { return static_cast<char*>(Element(k).data); }
    // Passes only if `call` throws the int `ORDA::ErrorException` and the last report made after
    // clearing equals `text` exactly. Exceptions of any other type are not caught and fail the
    // test.
    void ExpectKernelError(const std::function<void()>& call, const std::string& text)
    {
        kernel.ClearReports();
        try {
            call();
            ADD_FAILURE() << "no kernel error: " << text;
        } catch (int e) {
            EXPECT_EQ(e, ORDA::ErrorException);
        }
        const auto errors = kernel.Errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), text);
    }
};

TEST_F(Buffers, VectorOutputsCarryTheVectorFlag)
{
    // An item count of 10 sets the vector flag in the type and a count of 1 does not. The default
    // FIFO size gives the 3 slots counted below.
    EXPECT_TRUE(Output(ORDA::Integer32, 10).Type().value & ORDA::VectorFlag);
    EXPECT_FALSE(Output(ORDA::Integer32, 1).Type().value & ORDA::VectorFlag);
    EXPECT_EQ(out->monitor->Count(), 3);
}

// `items` is the expected `bufferItems`, -1 for the image and audio kinds. `slotBytes` is the
// expected `IOEltSizeBytes`: for example, 10 Integer32 give 40, and 10 CANFrame give 240, which is
// 24 bytes a frame.
struct LayoutCase {
    ORDATypeInfoValue type;
    int size;
    int items;
    int slotBytes;
};

TEST_F(Buffers, EachTypeGetsItsSlotSize)
{
    const LayoutCase cases[] = {
        {ORDA::Integer8, 10, 10, 10},          {ORDA::Integer16, 10, 10, 20},        {ORDA::Integer32, 10, 10, 40},
        {ORDA::Integer64, 10, 10, 80},         {ORDA::Float32, 10, 10, 40},          {ORDA::Float64, 10, 10, 80},
        {ORDA::UnsignedInteger16, 10, 10, 20}, {ORDA::TextAscii, 10, 10, 10},        {ORDA::TextUnicode, 10, 10, 20},
        {ORDA::CANFrame, 10, 10, 240},         {ORDA::CANFDFrame, 10, 10, 800},      {ORDA::CANUniFrame, 10, 10, 960},
        {ORDA::Matrix, 10, 10, 200},           {ORDA::RealObject, 2, 2, 640},        {ORDA::DrawingObject, 2, 2, 192},
        {ORDA::Triangles3D, 10, 10, 608},      {ORDA::IplImage, 100, -1, 264},       {ORDA::ORDAImage, 100, -1, 148},
        {ORDA::AudioSignal, 100, -1, 124},     {ORDA::DynamicStructure, 10, 10, 10}, {ORDA::Structure, 10, 10, 10},
    };
    for (const LayoutCase& c : cases) {
        // Prints the type code in hex so a failing case can be found in the trace.
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        Output(c.type, c.size);
        out->AllocOutputBuffer(c.size, true);
        EXPECT_EQ(out->bufferItems, c.items);
        EXPECT_EQ(out->IOEltSizeBytes(), c.slotBytes);
        for (int k = 0; k < 3; ++k) {
            // Slots of the kinds with a header, and of Matrix and Triangles3D, start on multiples
            // of 8. For example, ORDAImage's 148 bytes round up to a 152-byte stride, so slot 2
            // starts at buffer + 304. Other kinds are packed: Integer8 with 10 items puts slot k
            // at buffer + 10k.
            const bool header = c.items < 0 || c.type == ORDA::Matrix || c.type == ORDA::Triangles3D;
            const int stride = header ? (c.slotBytes + 7) / 8 * 8 : c.slotBytes;
            EXPECT_EQ(Data(k), static_cast<char*>(out->buffer) + k * stride);
            // Every slot records the requested item count and the output's full type value,
            // including its vector flag.
            EXPECT_EQ(Element(k).bufferSize, c.size);
            EXPECT_EQ(Element(k).type.value, out->Type().value);
        }
    }
    // None of the cases may leave a report, including the two-item object kinds.
    EXPECT_TRUE(kernel.Errors().empty());
}

TEST_F(Buffers, CompositeHeadersPointIntoTheirSlot)
{
    Output(ORDA::Matrix, 6);
    // For a 2 × 3 matrix, a 40-byte header comes first. The second array follows the first after
    // 48 bytes, which is 8 bytes for each of the 6 items.
    out->AllocOutputBufferMatrix(2, 3);
    auto* m = reinterpret_cast<ORDAMatrix*>(Data(1));
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->cols, 3);
    EXPECT_EQ(reinterpret_cast<char*>(m->firstArray), Data(1) + 40);
    EXPECT_EQ(reinterpret_cast<char*>(m->secondArray), Data(1) + 40 + 48);

    Output(ORDA::ORDAImage, 64);
    // The pixels start 48 bytes into the slot. `imageId` holds the slot index (2 here), and the
    // coding integer lands in `imageCoding` as the four bytes compared below. The slot size, 112,
    // is 48 + 64.
    out->AllocOutputBufferImage(64, 8, 8, 0x31323334, 0x41424344, false);
    auto* image = reinterpret_cast<ORDAImage*>(Data(2));
    EXPECT_EQ(image->imageData, Data(2) + 48);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(image->imageId), 2);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(image->imageId2), 0xDEAD);
    EXPECT_EQ(std::memcmp(image->imageCoding, "4321", 4), 0);
    EXPECT_EQ(out->IOEltSizeBytes(), 112);

    Output(ORDA::IplImage, 1);
    IplImage model{};
    model.align = 8;
    model.imageSize = 100;
    model.width = 10;
    model.height = 10;
    // The ROI structure sits at +144 and the origin of the pixels at +164. `imageData` is moved
    // past the origin to an 8-aligned address, and the slot is 272 = 164 + 100 + 8 bytes.
    out->AllocOutputBufferIplImage(model, false);
    auto* ipl = reinterpret_cast<IplImage*>(Data(1));
    EXPECT_EQ(ipl->imageDataOrigin, Data(1) + 164);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ipl->imageData) % 8, 0u);
    EXPECT_GT(ipl->imageData, ipl->imageDataOrigin);
    EXPECT_EQ(ipl->roi->width, 10);
    EXPECT_EQ(reinterpret_cast<char*>(ipl->roi), Data(1) + 144);
    EXPECT_EQ(out->IOEltSizeBytes(), 272);

    Output(ORDA::AudioSignal, 1);
    // Initialised in field order. The slot's `bufferSize` takes the 96 given here rather than the
    // output's size of 1, and the stream data follows a 24-byte header.
    ORDAAudioSignal audio{1, 2, 16, 48000, 96, nullptr};
    out->AllocOutputBufferAudioSignal(audio);
    auto* a = reinterpret_cast<ORDAAudioSignal*>(Data(0));
    EXPECT_EQ(a->samplesPerSecond, 48000u);
    EXPECT_EQ(static_cast<char*>(a->streamData), Data(0) + 24);
    EXPECT_EQ(Element(0).bufferSize, 96);
}

TEST_F(Buffers, WithoutAllocationOnlySizesAreSet)
{
    Output(ORDA::Integer32, 4);
    // Passing false sets the sizes without allocating a buffer, so `data` stays null while the
    // slot size is already 16 = 4 items × 4 bytes.
    out->AllocOutputBuffer(4, false);
    EXPECT_EQ(out->buffer, nullptr);
    EXPECT_EQ(Element(0).bufferSize, 4);
    EXPECT_EQ(Element(0).data, nullptr);
    EXPECT_EQ(out->IOEltSizeBytes(), 16);
}

TEST_F(Buffers, SizeZeroAllocatesNothingAndMayBeRepeated)
{
    Output(ORDA::Integer32, 0);
    // A size of 0 leaves no buffer. The output therefore does not count as initialised, and the
    // allocation with 5 items that follows is accepted.
    out->AllocOutputBuffer(0, true);
    EXPECT_EQ(out->bufferItems, 0);
    EXPECT_EQ(out->buffer, nullptr);
    out->AllocOutputBuffer(5, true);
    EXPECT_EQ(out->bufferItems, 5);
    // FreeBuffers sets both the item count and the slot size back to 0.
    out->FreeBuffers();
    EXPECT_EQ(out->bufferItems, 0);
    EXPECT_EQ(out->IOEltSizeBytes(), 0);
}

TEST_F(Buffers, AllocationFailuresHaveTheirTexts)
{
    Output(ORDA::Integer32, 4);
    // A negative size is refused with its own text. A second allocation after a successful one is
    // refused as well.
    ExpectKernelError([&] { out->AllocOutputBuffer(-3, true); }, "AllocOutputBuffer:150: isize [-3] < 0");
    out->AllocOutputBuffer(4, true);
    ExpectKernelError([&] { out->AllocOutputBuffer(4, true); },
                      "Output buffer already initialized. Can't initialize an output buffer twice.");

    Output(ORDA::ORDAImage, 1);
    // For images, the size, the width and the height are each checked for a negative value, in
    // that order, and each has its own text.
    ExpectKernelError([&] { out->AllocOutputBufferImage(-1, 2, 2, 0, 0, false); },
                      "AllocOutputBufferImage:582: isize [-1] < 0");
    ExpectKernelError([&] { out->AllocOutputBufferImage(4, -2, 2, 0, 0, false); },
                      "AllocOutputBufferImage:584: w [-2] < 0");
    ExpectKernelError([&] { out->AllocOutputBufferImage(4, 2, -5, 0, 0, false); },
                      "AllocOutputBufferImage:585: h [-5] < 0");

    Output(ORDA::IplImage, 1);
    IplImage model{};
    model.imageSize = -7;
    model.align = 4;
    // A negative `imageSize` is reported before the align check is reached.
    ExpectKernelError([&] { out->AllocOutputBufferIplImage(model, false); },
                      "AllocOutputBufferIplImage:546: model.imageSize [-7] < 0");
    // Pixels are placed on a multiple of align: zero cannot be honoured.
    model.imageSize = 16;
    model.align = 0;
    ExpectKernelError([&] { out->AllocOutputBufferIplImage(model, false); },
                      "AllocOutputBufferIplImage:546: model.align [0] <= 0");
    // A refused call leaves `bufferItems` at 0.
    EXPECT_EQ(out->bufferItems, 0);
    out->AllocOutputBufferIplImage(model, true);
    EXPECT_EQ(out->IOEltSizeBytes(), 180);
}

TEST_F(Buffers, AVectorWithoutItsFlagIsReportedNotThrown)
{
    // The definition has size 1, so it lacks the vector flag, yet 8 items are allocated. The
    // mismatch is reported once without a throw, and the allocation still takes effect.
    Output(ORDA::Integer32, 1);
    out->AllocOutputBuffer(8, true);
    const auto errors = kernel.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Output o is a vector but its vector flag is not set.");
    EXPECT_EQ(out->bufferItems, 8);
}

TEST_F(Buffers, AnUnobtainableBlockNamesSizesAndOutput)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the impossible allocation aborts the process instead of throwing
    // `std::bad_alloc`, so the test is skipped.
    GTEST_SKIP() << "the sanitizer's allocator aborts instead of throwing";
#else
    Output(ORDA::Integer8, 1);
    // The block size follows the FIFO size of the definition.
    out->definition.fifoSize = 1 << 30;
    kernel.ClearReports();
    // Requests 2^30 bytes for each of 2^30 FIFO slots, which is 2^60 bytes in total, so the
    // allocation must fail.
    EXPECT_THROW(out->AllocateSharedMemory(1 << 30), int);
    const auto errors = kernel.Errors();
    ASSERT_EQ(errors.size(), 1u);
    // `rfind` from position 0 returning 0 checks only the start of the text. The reason that
    // follows `std::bad_alloc: ` depends on the library.
    EXPECT_EQ(errors[0].rfind("AllocateSharedMemory:80: Failed to allocate [buffer_size:1073741824 x "
                              "fifo_size:1073741824 = 1152921504606846976] bytes for output [C.o] due to: "
                              "std::bad_alloc: ",
                              0),
              0u)
        << errors[0];
#endif
}

}

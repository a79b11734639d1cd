/*
 * Tests the typed accessors of ORDAIOEltImplementation and its static Check under the engine's
 * check level, as well as the order of the element's virtual operations and its default state.
 * CheckedAccess points an element at a 4096-byte buffer with Make. Failure runs one accessor and
 * turns the thrown kernel error into the text of its single report, or returns "" and expects no
 * report at all. Accessors lists each typed accessor with a type code it accepts and whether it
 * takes an index, and ItemBytes gives the byte stride the tests expect for the indexed ones. At
 * check level 1 a wrong type or an out-of-range index throws ErrorException with a fixed report.
 * At level 0 the tests expect the same calls to return plain addresses without any check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io_fixture.h"
#include "orda_filters.h"
#include "orda_io_elt.h"

namespace {

// Reports are compared to these texts exactly, so every character must match what the kernel
// issues.
const char* const TypingError = "Check error : Incorrect typing during I/O element access.";
const char* const IndexError = "Check error : Bad vector index during I/O element access.";
const char* const NullError =
    "Check error : A NULL I/O Element was disregarded by a component (probably due a detachment not taken into "
    "account).";

struct Accessor {
    const char* name;
    ORDATypeInfoValue code;  // a type the accessor accepts
    // Accessors without an index ignore the int argument and return the start of the data, either
    // as the pointer they give back or as the address of the reference they give back.
    bool indexed;
    std::function<const void*(ORDAIOElt&, int)> call;
};

const std::vector<Accessor>& Accessors()
{
    // The table is built once. LevelZeroIsPlainPointerArithmetic picks Integer32 by its position,
    // index 1, so the order matters.
    static const std::vector<Accessor> table = {
        {"Integer", ORDA::Integer32, true, [](ORDAIOElt& e, int i) { return (const void*)&e.Integer(i); }},
        {"Integer32", ORDA::Integer32, true, [](ORDAIOElt& e, int i) { return (const void*)&e.Integer32(i); }},
        {"Integer64", ORDA::Integer64, true, [](ORDAIOElt& e, int i) { return (const void*)&e.Integer64(i); }},
        {"Float64", ORDA::Float64, true, [](ORDAIOElt& e, int i) { return (const void*)&e.Float64(i); }},
        {"Double", ORDA::Float64, true, [](ORDAIOElt& e, int i) { return (const void*)&e.Double(i); }},
        {"Float32", ORDA::Float32, true, [](ORDAIOElt& e, int i) { return (const void*)&e.Float32(i); }},
        {"CANFrame", ORDA::CANFrame, true, [](ORDAIOElt& e, int i) { return (const void*)&e.CANFrame(i); }},
        {"RealObject", ORDA::RealObject, true, [](ORDAIOElt& e, int i) { return (const void*)&e.RealObject(i); }},
        {"DrawingObject", ORDA::DrawingObject, true,
         [](ORDAIOElt& e, int i) { return (const void*)&e.DrawingObject(i); }},
        {"Text", ORDA::TextAscii, false, [](ORDAIOElt& e, int) { return (const void*)e.Text(); }},
        {"TextAscii", ORDA::TextAscii, false, [](ORDAIOElt& e, int) { return (const void*)e.TextAscii(); }},
        {"TextUnicode", ORDA::TextUnicode, false, [](ORDAIOElt& e, int) { return (const void*)e.TextUnicode(); }},
        {"IplImage", ORDA::IplImage, false, [](ORDAIOElt& e, int) { return (const void*)&e.IplImage(); }},
        {"ORDAImage", ORDA::ORDAImage, false, [](ORDAIOElt& e, int) { return (const void*)&e.ORDAImage(); }},
        {"Matrix", ORDA::Matrix, false, [](ORDAIOElt& e, int) { return (const void*)&e.Matrix(); }},
        {"Triangles3D", ORDA::Triangles3D, false, [](ORDAIOElt& e, int) { return (const void*)&e.Triangles3D(); }},
        {"Stream8", ORDA::Stream8, false, [](ORDAIOElt& e, int) { return (const void*)e.Stream8(); }},
        {"Stream16", ORDA::Stream16, false, [](ORDAIOElt& e, int) { return (const void*)e.Stream16(); }},
        {"Stream32", ORDA::Stream32, false, [](ORDAIOElt& e, int) { return (const void*)e.Stream32(); }},
        {"AudioSignal", ORDA::AudioSignal, false, [](ORDAIOElt& e, int) { return (const void*)&e.AudioSignal(); }},
    };
    return table;
}

// Indexed types only; the others return 0 and are only ever used at index 0. For example, Float64
// at index 3 is expected at byte 3 * 8 = 24.
int ItemBytes(ORDATypeInfoValue code)
{
    switch (code) {
    case ORDA::Integer32:
    case ORDA::Float32: return 4;
    case ORDA::Integer64:
    case ORDA::Float64: return 8;
    case ORDA::CANFrame: return 24;
    case ORDA::RealObject: return 320;
    case ORDA::DrawingObject: return 96;
    default: return 0;
    }
}

class CheckedAccess : public WithEngine {
protected:
    // Buffer and vector sizes are both set to items. Five RealObjects need 1600 bytes, which fits
    // in the 4096-byte buffer.
    void Make(ORDATypeInfoValue type, int items)
    {
        element.type.value = type;
        element.bufferSize = items;
        element.vectorSize = items;
        element.data = buffer.data();
    }
    // Runs the accessor; the text of the kernel error it raised, or "".
    std::string Failure(const Accessor& a, int index, const void** result = nullptr)
    {
        // Reports from earlier calls are cleared so that only this call's reports are counted.
        reports.Clear();
        try {
            const void* p = a.call(element, index);
            if (result) *result = p;
        } catch (int code) {
            EXPECT_EQ(code, ORDA::ErrorException);
            auto texts = ErrorTexts();
            EXPECT_EQ(texts.size(), 1u);
            // A throw with no report yields a text that never equals an expected message, so the
            // caller's comparison fails.
            return texts.empty() ? "thrown without report" : texts.front();
        }
        EXPECT_TRUE(reports.Reports().empty());
        return "";
    }

    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(4096);
    ORDAIOEltImplementation element;
};

TEST_F(CheckedAccess, RightTypeReturnsTheItemInPlace)
{
    engine.SetCheckLevel(1);
    for (const Accessor& a : Accessors()) {
        // The vector flag is added to the type, and every accessor must accept its code with that
        // flag set. Indexed ones are read at index 3, so CANFrame is expected at 3 * 24 = 72 bytes
        // in.
        Make(a.code | ORDA::VectorFlag, 5);
        const void* p = nullptr;
        EXPECT_EQ(Failure(a, a.indexed ? 3 : 0, &p), "") << a.name;
        EXPECT_EQ(p, buffer.data() + (a.indexed ? 3 * ItemBytes(a.code) : 0)) << a.name;
    }
}

TEST_F(CheckedAccess, WrongTypeIsAKernelError)
{
    engine.SetCheckLevel(1);
    for (const Accessor& a : Accessors()) {
        // Another code, and the type word without any code at all.
        for (ORDATypeInfoValue wrong : {a.code == ORDA::Structure ? ORDA::Float32 : ORDA::Structure, ORDA::NoType}) {
            Make(wrong, 5);
            EXPECT_EQ(Failure(a, 0), TypingError) << a.name;
        }
    }
}

TEST_F(CheckedAccess, IndexOutsideTheBufferIsAKernelError)
{
    engine.SetCheckLevel(1);
    for (const Accessor& a : Accessors()) {
        if (!a.indexed) continue;
        // With 5 items, index 4 is the last valid one, and both 5 and -1 are outside the buffer.
        Make(a.code, 5);
        EXPECT_EQ(Failure(a, 4), "") << a.name;
        EXPECT_EQ(Failure(a, 5), IndexError) << a.name;
        EXPECT_EQ(Failure(a, -1), IndexError) << a.name;
    }
}

TEST_F(CheckedAccess, LevelZeroIsPlainPointerArithmetic)
{
    engine.SetCheckLevel(0);
    Make(ORDA::Integer32, 5);
    const Accessor& integer32 = Accessors()[1];
    const void* p = nullptr;
    // With checks off, index 5 past the 5 items is still returned, at 5 * 4 = 20 bytes.
    EXPECT_EQ(Failure(integer32, 5, &p), "");
    EXPECT_EQ(p, buffer.data() + 20);
    Make(ORDA::TextAscii, 5);
    // A TextAscii element read through Integer32 gives no typing error and simply returns 2 * 4 =
    // 8 bytes in.
    EXPECT_EQ(Failure(integer32, 2, &p), "");
    EXPECT_EQ(p, buffer.data() + 8);
}

TEST_F(CheckedAccess, WritesThroughTheReference)
{
    engine.SetCheckLevel(1);
    Make(ORDA::Float64, 4);
    // Index 2 of a Float64 element lands at byte 16, and the value is read back from the raw
    // buffer.
    element.Float64(2) = 2.5;
    double stored;
    std::memcpy(&stored, buffer.data() + 16, sizeof stored);
    EXPECT_EQ(stored, 2.5);
    // Float and Float64 return the same item.
    EXPECT_EQ(&element.Float(2), &element.Float64(2));
}

TEST_F(CheckedAccess, StaticCheckOnElements)
{
    engine.SetCheckLevel(1);
    Make(ORDA::Integer32, 5);
    // This works like Failure but takes any call and does not check how many reports were issued.
    auto failure = [&](const std::function<void()>& f) -> std::string {
        reports.Clear();
        try {
            f();
        } catch (int code) {
            EXPECT_EQ(code, ORDA::ErrorException);
            auto texts = ErrorTexts();
            return texts.empty() ? "thrown without report" : texts.front();
        }
        return "";
    };
    ORDAIOElt* none = nullptr;
    // A null element gives NullError with or without an index.
    EXPECT_EQ(failure([&] { ORDAIOEltImplementation::Check(none, ORDA::FilterIntegers); }), NullError);
    EXPECT_EQ(failure([&] { ORDAIOEltImplementation::Check(none, ORDA::FilterIntegers, 0); }), NullError);
    EXPECT_EQ(failure([&] { ORDAIOEltImplementation::Check(&element, ORDA::FilterIntegers); }), "");
    EXPECT_EQ(failure([&] { ORDAIOEltImplementation::Check(&element, ORDA::FilterFloats); }), TypingError);
    EXPECT_EQ(failure([&] { ORDAIOEltImplementation::Check(&element, ORDA::FilterIntegers, 4); }), "");
    // As with the accessors, index 4 of 5 passes and index 5 fails.
    EXPECT_EQ(failure([&] { ORDAIOEltImplementation::Check(&element, ORDA::FilterIntegers, 5); }), IndexError);

    engine.SetCheckLevel(0);
    // At level 0 even a null element and an out-of-range index pass without a report.
    EXPECT_EQ(failure([&] { ORDAIOEltImplementation::Check(none, ORDA::FilterIntegers, 9); }), "");
    EXPECT_EQ(failure([&] { ORDAIOEltImplementation::Check(&element, ORDA::FilterFloats, 9); }), "");
}

// The host calls elements through the virtual table: slot order is binary.
template <class F>
std::ptrdiff_t Slot(F f)
{
    // The member-function pointer is copied into a code-pointer word and an adjustment word, and
    // the static_assert makes sure it has exactly that size. For a virtual function, the Itanium
    // C++ ABI stores 1 plus the byte offset in the virtual table. On a 64-bit build, slot 2 is
    // stored as 17, and (17 - 1) / 8 gives back 2.
    struct {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof raw == sizeof f);
    std::memcpy(&raw, &f, sizeof raw);
    return static_cast<std::ptrdiff_t>((raw.pointer - 1) / sizeof(void*));
}

TEST(ElementInterface, VirtualOperationsInSlotOrder)
{
    using E = ORDAIOElt;
    // The list is in the expected table order. Each entry must sit at its own position, so
    // inserting a virtual operation before the last listed one, or reordering them, fails the
    // test.
    const std::vector<std::ptrdiff_t> slots = {Slot(&E::Data),
                                               Slot(&E::TimeOfIssue),
                                               Slot(&E::Timestamp),
                                               Slot(&E::VectorSize),
                                               Slot(&E::BufferSize),
                                               Slot(&E::Frequency),
                                               Slot(&E::Quality),
                                               Slot(&E::Type),
                                               Slot(&E::BufferItemSize),
                                               Slot(&E::Integer),
                                               Slot(&E::Integer32),
                                               Slot(&E::Integer64),
                                               Slot(&E::Float64),
                                               Slot(&E::Float32),
                                               Slot(&E::Text),
                                               Slot(&E::TextAscii),
                                               Slot(&E::TextUnicode),
                                               Slot(&E::IplImage),
                                               Slot(&E::ORDAImage),
                                               Slot(&E::CANFrame),
                                               Slot(&E::Matrix),
                                               Slot(&E::RealObject),
                                               Slot(&E::DrawingObject),
                                               Slot(&E::Triangles3D),
                                               Slot(&E::Stream8),
                                               Slot(&E::Stream16),
                                               Slot(&E::Stream32),
                                               Slot(&E::AudioSignal),
                                               Slot(&E::Misc1),
                                               Slot(&E::Misc2),
                                               Slot(&E::Misc3),
                                               Slot(&E::IOEltBufferSizeInBytes),
                                               Slot(&E::IOEltUsedSizeInBytes),
                                               Slot(&E::Serialize),
                                               Slot(&E::Deserialize)};
    for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], static_cast<std::ptrdiff_t>(i)) << i;
}

TEST(ElementInterface, StartsZeroedWithoutBuffer)
{
    // A default-constructed element has no buffer and every field zero, including the owner and
    // slot pointers.
    ORDAIOEltImplementation e;
    EXPECT_EQ(e.Data(), nullptr);
    EXPECT_EQ(e.BufferSize(), 0);
    EXPECT_EQ(e.VectorSize(), 0);
    EXPECT_EQ(e.Timestamp(), 0);
    EXPECT_EQ(e.TimeOfIssue(), 0);
    EXPECT_EQ(e.Type().value, 0);
    EXPECT_EQ(e.BufferItemSize(), 0);
    EXPECT_EQ(e.Misc1() | e.Misc2() | e.Misc3() | e.Quality(), 0);
    EXPECT_EQ(e.owner, nullptr);
    EXPECT_EQ(e.slot, nullptr);
}

}

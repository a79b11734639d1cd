// Typed access to a sample's records: the checks, their order and their
// texts, and the input guard on real inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orda_can_frames.h"
#include "orda_filters.h"
#include "orda_io_access.h"
#include "orda_io_elt.h"
#include "orda_pcap_data.h"
#include "pcap_fixture.h"

namespace {
// A 12-byte record mapped to CustomType below; the access has no size for that type, so it serves
// the I/O type not supported case.
struct CustomRecord {
    std::uint8_t bytes[12];
};
}  // namespace

// Declaring the type code lets GetIOElementPointer accept CustomRecord at compile time and pass
// the type comparison against a CustomType element, so the sizing check is what fails.
template <>
struct ORDA::IOAccessHelper::ElementTypeCode<CustomRecord> {
    static constexpr bool defined = true;
    static constexpr ORDATypeInfoValue value = ORDA::CustomType;
};

namespace {

using pcap_test::PcapFlow;

// Appended to the detail of each capacity failure and compared verbatim, spelling included.
const std::string CapacityText =
    "\n    This might happen if:"
    "\n    * The structure used in the upstream component is different from the one that is used in the downstream "
    "component (event if they both appear to have the same name)"
    "\n    * And/or the upstream component has not set the buffer size to be equal to [sizeof(structure) * "
    "elementCount]";

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
// The size check comes first so compare never starts before the beginning of s.
bool EndsWith(const std::string& s, const std::string& e)
{
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

class IOAccess : public ordavix_test::EngineTest {
protected:
    // One element over `bytes` bytes of storage.
    ORDAIOEltImplementation& Element(ORDATypeInfoValue value, std::int32_t bufferSize, const char* name = nullptr,
                                     bool withData = true)
    {
        // One element and one storage vector are reused, so each call rewrites type, size and data
        // pointer and invalidates pointers from the previous call.
        element.type = ORDATypeInfo(value, name, nullptr);
        element.bufferSize = bufferSize;
        // Storage is 96 times the buffer size; zero or negative sizes give an empty vector.
        storage.assign(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) * 96 : 0, 0);
        // withData false leaves data null, for the null-pointer assertion cases.
        element.data = withData ? storage.data() : nullptr;
        return element;
    }
    // The call fails with "orda_io_access.h:<line> <signature>: <detail>"
    // reported once as an error, then ORDA::ErrorException.
    void ExpectFailure(const std::function<void()>& call, int line, const std::string& detail, const char* function)
    {
        // Clearing first means only reports raised by call itself are counted.
        reports.Clear();
        try {
            call();
            // A call that returns normally is recorded as a failure, but the report checks below
            // still run.
            ADD_FAILURE() << "no failure for line " << line;
        } catch (int e) {
            EXPECT_EQ(e, ORDA::ErrorException);
        }
        const auto seen = reports.Reports();
        // This ASSERT leaves only ExpectFailure, so the caller's loop goes on with the next case.
        ASSERT_EQ(seen.size(), 1u) << line;
        const std::string& text = seen[0].text;
        EXPECT_EQ(seen[0].level, ORDA::Error);
        // The message starts with the header name and the position that raised it, ends with the
        // detail after a colon, and contains the function signature in between.
        EXPECT_TRUE(StartsWith(text, "orda_io_access.h:" + std::to_string(line) + " ")) << text;
        EXPECT_TRUE(EndsWith(text, ": " + detail)) << text;
        EXPECT_NE(text.find(function), std::string::npos) << text;
    }

    ORDAIOEltImplementation element;
    std::vector<std::uint8_t> storage;
};

TEST_F(IOAccess, ChecksComeInOrderWithTheirTexts)
{
    using ORDA::GetIOElementPointer;
    const ORDATypeInfoValue pcap = ORDA::DynamicStructure;
    const char* name = "ORDApcap_data_t";
    const char* get = "GetIOElementPointer";
    struct Case {
        const char* what;
        std::function<void()> call;
        int line;
        std::string detail;
    };
    // With validation off, null data fails before any type check; with it on, the same element
    // first passes type and capacity. A -49-byte buffer is reported with capacity 0, like a
    // 48-byte one that is one byte short of a 49-byte descriptor. A CAN element with bufferSize 4
    // has capacity 4, so index 4 is the first out of bounds.
    const std::vector<Case> cases = {
        {"no element", [] { GetIOElementPointer<ORDApcap_data_t>(nullptr, 0, true); }, 227, "[ioElt == NULL]"},
        {"no element, unvalidated", [] { GetIOElementPointer<ORDApcap_data_t>(nullptr, 0, false); }, 227,
         "[ioElt == NULL]"},
        {"index above INT_MAX",
         [&] { GetIOElementPointer<ORDApcap_data_t>(&Element(pcap, 49, name), 2147483648u, true); }, 232,
         "[elementIndex:2147483648] > [INT_MAX:2147483647]"},
        {"no data, unvalidated",
         [&] { GetIOElementPointer<ORDApcap_data_t>(&Element(pcap, 49, name, false), 0, false); }, 249,
         "Assertion Failed: typedElementPtr != NULL"},
        {"integers read as PCAP", [&] { GetIOElementPointer<ORDApcap_data_t>(&Element(ORDA::Integer32, 49), 0, true); },
         257,
         "[ElementType != ioElt.Type] The requested ElementType is different from actual data type of the I/O "
         "element"},
        {"two type codes", [&] { GetIOElementPointer<ORDApcap_data_t>(&Element(pcap | ORDA::Structure, 49), 0, true); },
         257,
         "[ElementType != ioElt.Type] The requested ElementType is different from actual data type of the I/O "
         "element"},
        {"buffer smaller than one record",
         [&] { GetIOElementPointer<ORDApcap_data_t>(&Element(pcap, 48, name), 0, true); }, 276,
         "[bufferElementCapacity:0] == [bufferSize:48] / [sizeOfElement:49]" + CapacityText},
        {"negative buffer size", [&] { GetIOElementPointer<ORDApcap_data_t>(&Element(pcap, -49, name), 0, true); }, 276,
         "[bufferElementCapacity:0] == [bufferSize:-49] / [sizeOfElement:49]" + CapacityText},
        {"type the access cannot size",
         [&] { GetIOElementPointer<CustomRecord>(&Element(ORDA::CustomType, 4), 0, true); }, 294,
         "I/O type not supported"},
        {"no data, validated", [&] { GetIOElementPointer<ORDApcap_data_t>(&Element(pcap, 49, name, false), 0, true); },
         299, "Assertion Failed: typedElementPtr != NULL"},
        {"index 1 of one descriptor", [&] { GetIOElementPointer<ORDApcap_data_t>(&Element(pcap, 49, name), 1, true); },
         304, "Element index is out of bounds. [elementIndex:1] >= [bufferElementCapacity:1]"},
        {"index 4 of four CAN frames", [&] { GetIOElementPointer<ORDACANFrame>(&Element(ORDA::CANFrame, 4), 4, true); },
         304, "Element index is out of bounds. [elementIndex:4] >= [bufferElementCapacity:4]"},
        {"PCAP read as CAN frames", [&] { GetIOElementPointer<ORDACANFrame>(&Element(pcap, 49, name), 0, true); }, 257,
         "[ElementType != ioElt.Type] The requested ElementType is different from actual data type of the I/O "
         "element"},
    };
    // Each case runs through its own ExpectFailure, labelled with its description.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectFailure(c.call, c.line, c.detail, get);
    }
}

TEST_F(IOAccess, RecordsAreFoundAtTheirOffsets)
{
    using ORDA::GetIOElementPointer;
    // A vector flag does not make a PCAP sample less of a single type.
    ORDAIOEltImplementation& e = Element(ORDA::DynamicStructure | ORDA::VectorFlag, 98, "ORDApcap_data_t");
    // Offsets are index times record size: 49 bytes per descriptor, so index 1 of a 98-byte vector
    // sample is at byte 49.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(GetIOElementPointer<ORDApcap_data_t>(&e, 1, true)), storage.data() + 49);
    // GetInputElementPointer with index 0 points at the start of the same storage.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(ORDA::GetInputElementPointer<ORDApcap_data_t>(&e, 0, true)),
              storage.data());
    // Unvalidated, neither type nor bounds are looked at.
    ORDAIOEltImplementation& ints = Element(ORDA::Integer32, 1);
    // Index 3 times 49 gives byte 147; the element's one-byte size and Integer32 type are not
    // consulted.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(GetIOElementPointer<ORDApcap_data_t>(&ints, 3, false)),
              storage.data() + 147);
    ORDAIOEltImplementation& can = Element(ORDA::CANFrame | ORDA::VectorFlag, 4);
    // Index 3 is at byte 72, three 24-byte frames in, though bufferSize is only 4: for CAN frames
    // the buffer size counts frames, not bytes.
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(GetIOElementPointer<ORDACANFrame>(&can, 3, true)), storage.data() + 72);
    // None of the lookups above raises a report.
    EXPECT_TRUE(reports.Reports().empty());
}

// The table puts each listed type into at most one class: plain values and CAN frames are trivial,
// the two structure codes are structures, image, matrix, audio and mesh types are
// non-vectorizable, and the UTF texts are text.
TEST_F(IOAccess, TypePredicates)
{
    using Check = ORDA::IOAccessHelper::CheckType;
    struct Case {
        ORDATypeInfoValue value;
        bool trivial, structure, nonVectorizable, text;
    };
    // Float64 with the vector flag stays trivial; CustomType and NoType fall into no class.
    const Case cases[] = {
        {ORDA::Integer32, true, false, false, false},
        {ORDA::Float64 | ORDA::VectorFlag, true, false, false, false},
        {ORDA::UnsignedInteger64, true, false, false, false},
        {ORDA::Stream16, true, false, false, false},
        {ORDA::CANFrame, true, false, false, false},
        {ORDA::CANFDFrame, true, false, false, false},
        {ORDA::CANUniFrame, true, false, false, false},
        {ORDA::DrawingObject, true, false, false, false},
        {ORDA::RealObject, true, false, false, false},
        {ORDA::Structure, false, true, false, false},
        {ORDA::DynamicStructure, false, true, false, false},
        {ORDA::IplImage, false, false, true, false},
        {ORDA::ORDAImage, false, false, true, false},
        {ORDA::Matrix, false, false, true, false},
        {ORDA::AudioSignal, false, false, true, false},
        {ORDA::Triangles3D, false, false, true, false},
        {ORDA::TextUTF8, false, false, false, true},
        {ORDA::TextUTF16, false, false, false, true},
        {ORDA::CustomType, false, false, false, false},
        {ORDA::NoType, false, false, false, false},
        // Not a single type: nothing holds.
        {ORDA::AnyText, false, false, false, false},
        {ORDA::Integer32 | ORDA::Float64, false, false, false, false},
        {ORDA::Structure | ORDA::DynamicStructure, false, false, false, false},
    };
    for (const Case& c : cases) {
        const ORDATypeInfo t(c.value);
        EXPECT_EQ(Check::IsTrivial(t), c.trivial) << std::hex << c.value;
        EXPECT_EQ(Check::IsStruct(t), c.structure) << std::hex << c.value;
        EXPECT_EQ(Check::IsNonVectorizable(t), c.nonVectorizable) << std::hex << c.value;
        EXPECT_EQ(Check::IsText(t), c.text) << std::hex << c.value;
    }
    // IsPowerOf2 rejects 0 and all ones and accepts 1 and the top bit of a 64-bit value.
    const std::pair<std::uint64_t, bool> powers[] = {{0, false},
                                                     {1, true},
                                                     {2, true},
                                                     {3, false},
                                                     {0x40000, true},
                                                     {0x8000000000000000ull, true},
                                                     {0xFFFFFFFFFFFFFFFFull, false}};
    for (const auto& [v, expected] : powers) EXPECT_EQ(Check::IsPowerOf2(v), expected) << std::hex << v;
}

// --- the guard on real inputs ------------------------------------------------

TEST_F(PcapFlow, InputGuardRefusesASampleOfAnotherType)
{
    // FilterAny lets the 64-bit integer output attach to a reader whose guard expects a PCAP
    // descriptor, so the mismatch is left for InputGuard to find.
    pcap_test::IntWriter* w = Ints();
    pcap_test::PcapReader* r = Reader("R", false, ORDA::FifoReader, &ORDA::FilterAny);
    Connect(w, r);
    w->Start();
    r->Start();
    // The error texts are read right after StopWriting, without waiting.
    ORDAIOElt* e = w->StartWriting(*w->Output(0), 5);
    w->StopWriting(e, false);

    bool found = false;
    for (const std::string& text : ErrorTexts()) {
        // Only errors from component R raised at the guard's type check are examined; any others
        // are skipped.
        if (!StartsWith(text, "component R: orda_io_access.h:392 ")) continue;
        found = true;
        EXPECT_TRUE(EndsWith(text, ": The ElementType of the InputGuard of [input_name:iEth] doesn't match the actual "
                                   "type of the input"))
            << text;
        EXPECT_NE(text.find("InputGuard"), std::string::npos) << text;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(r->Count(), 0u);
    // The refused sample was handed back: the reader holds no slot.
    EXPECT_EQ(static_cast<ORDAInputImplementation*>(r->Input(0))->heldCount, 0);
    EXPECT_TRUE(r->State() & ORDA::ErrorState);
}

TEST_F(PcapFlow, InputGuardWithoutAComponentAndOutOfBoundsRecords)
{
    pcap_test::PcapWriter* w = Writer();
    pcap_test::PcapReader* r = Reader();
    Connect(w, r);
    w->Start();
    r->Start();
    Write(w, {pcap_test::MakePacket(60, 1)});
    // The sample has been recorded by the time Write returns, with no wait.
    ASSERT_EQ(r->Count(), 1u);

    reports.Clear();
    // A null component fails the guard's own assertion, giving one report and an int thrown.
    EXPECT_THROW((ORDA::InputGuard<ORDApcap_data_t>(nullptr, *r->Input(0), true)), int);
    ASSERT_EQ(reports.Reports().size(), 1u);
    const std::string text = reports.Reports()[0].text;
    EXPECT_TRUE(StartsWith(text, "orda_io_access.h:386 ")) << text;
    EXPECT_TRUE(EndsWith(text, ": Assertion Failed: m_component != NULL")) << text;

    // A published PCAP sample holds one descriptor: index 1 is out of bounds.
    ORDAIOMonitor& m = w->Output(0)->Monitor();
    // InitBegin gives the newest slot, as in the fixture's Newest.
    ORDAIOElt& sample = m[m.InitBegin()];
    // 49 bytes over a 49-byte descriptor gives capacity 1, so index 0 is valid and index 1 is the
    // first out of bounds.
    EXPECT_EQ(sample.BufferSize(), 49);
    EXPECT_NE(ORDA::GetIOElementPointer<ORDApcap_data_t>(&sample, 0, true), nullptr);
    reports.Clear();
    EXPECT_THROW(ORDA::GetIOElementPointer<ORDApcap_data_t>(&sample, 1, true), int);
    ASSERT_EQ(reports.Reports().size(), 1u);
    EXPECT_TRUE(EndsWith(reports.Reports()[0].text,
                         ": Element index is out of bounds. [elementIndex:1] >= [bufferElementCapacity:1]"));
}

}  // namespace

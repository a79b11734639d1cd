/*
 * Builds the located error text for I/O access failures and classifies type infos. Fail reports
 * the text and then throws the error-exception code as an int, so the caller's code after Fail
 * never runs. Each CheckType predicate first requires the type to have exactly one bit set under
 * TypeMask, and only then matches it against the shared filters.
 */
#include "orda_io_access.h"

#include "orda_filters.h"
#include "orda_private.h"

namespace ORDA {
namespace IOAccessHelper {

// Produces the prefix "file:line signature: " that Fail puts before the detail.
std::string Location(int line, const char* signature)
{
    return std::string(FileName) + ":" + std::to_string(line) + " " + signature + ": ";
}

void Fail(int line, const char* signature, const std::string& detail)
{
    ORDA::ReportError((Location(line, signature) + detail).c_str(), 0);
    // The report is made before the throw, so the message is out even if a caller swallows the
    // int.
    throw static_cast<int>(ORDA::ErrorException);
}

// The text shows the division behind the capacity and the usual causes of a mismatch, e.g.
// bufferSize 100 and sizeOfElement 24 would read capacity 4.
std::string CapacityDetail(std::int64_t capacity, std::int32_t bufferSize, std::size_t elementSize)
{
    return "[bufferElementCapacity:" + std::to_string(capacity) + "] == [bufferSize:" + std::to_string(bufferSize) +
           "] / [sizeOfElement:" + std::to_string(elementSize) + "]" + "\n    This might happen if:" +
           "\n    * The structure used in the upstream component is different from the one that is used in the "
           "downstream component (event if they both appear to have the same name)" +
           "\n    * And/or the upstream component has not set the buffer size to be equal to [sizeof(structure) * "
           "elementCount]";
}

bool CheckType::IsSingleType(const ORDATypeInfo& type)
{
    // A type with several bits set under TypeMask is not single, so every predicate below rejects
    // it.
    return IsPowerOf2(static_cast<std::uint64_t>(type.value) & static_cast<std::uint64_t>(TypeMask));
}

bool CheckType::IsTrivial(const ORDATypeInfo& type)
{
    return IsSingleType(type) && (FilterNumber.Match(type) || FilterAnyCANFrame.Match(type) ||
                                  FilterDrawingObjects.Match(type) || FilterRealObjects.Match(type));
}

bool CheckType::IsStruct(const ORDATypeInfo& type)
{
    return IsSingleType(type) && (FilterStructure.Match(type) || FilterDynamicStructure.Match(type));
}

bool CheckType::IsNonVectorizable(const ORDATypeInfo& type)
{
    return IsSingleType(type) && (FilterImage.Match(type) || FilterMatrix.Match(type) ||
                                  FilterAudioSignal.Match(type) || FilterTriangles3D.Match(type));
}

bool CheckType::IsText(const ORDATypeInfo& type)
{
    return IsSingleType(type) && (FilterTextUTF8.Match(type) || FilterTextUTF16.Match(type));
}

}  // namespace IOAccessHelper
}  // namespace ORDA

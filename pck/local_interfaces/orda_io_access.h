#pragma once
// Typed access to the records in a sample's buffer, with the checks that
// keep a component from reading a sample as a type it is not or past the
// records it holds. A failed check reports "<file>:<line> <function>:
// <detail>" and throws ORDA::ErrorException.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orda_component.h"
#include "orda_io_elt.h"
#include "orda_type_codes.h"
#include "orda_type_info.h"

struct ORDACANFrame;
struct ORDACANFDFrame;
struct ORDACANUniFrame;

namespace ORDA {
namespace IOAccessHelper {

inline constexpr const char* FileName = "orda_io_access.h";

// Lines of the checks, part of their messages.
enum CheckLine : int {
    LineNullElement = 227,
    LineIndexAboveIntMax = 232,
    LineNullPointer = 249,
    LineTypeMismatch = 257,
    LineCapacity = 276,
    LineUnsupportedType = 294,
    LineNullValidatedPointer = 299,
    LineOutOfBounds = 304,
    LineNullComponent = 386,
    LineGuardTypeMismatch = 392,
};

// "<file>:<line> <signature>: "
std::string Location(int line, const char* signature);
// Reports the location and the detail as an error, then throws
// ORDA::ErrorException.
[[noreturn]] void Fail(int line, const char* signature, const std::string& detail);

// Type tests on a type descriptor; each requires a single type first (the
// low 32 bits a power of two).
struct CheckType {
    static bool IsPowerOf2(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
    static bool IsSingleType(const ORDATypeInfo& type);
    // Numbers, any CAN frame, drawing objects, real objects.
    static bool IsTrivial(const ORDATypeInfo& type);
    // Structure or dynamic structure.
    static bool IsStruct(const ORDATypeInfo& type);
    // Image, matrix, audio signal, 3D triangles.
    static bool IsNonVectorizable(const ORDATypeInfo& type);
    // UTF-8 or UTF-16 text.
    static bool IsText(const ORDATypeInfo& type);
};

// The type code an element type stands for, when it has one of its own.
template <class Element>
struct ElementTypeCode {
    static constexpr bool defined = false;
    static constexpr ORDATypeInfoValue value = NoType;
};
template <>
struct ElementTypeCode<ORDACANFrame> {
    static constexpr bool defined = true;
    static constexpr ORDATypeInfoValue value = CANFrame;
};
template <>
struct ElementTypeCode<ORDACANFDFrame> {
    static constexpr bool defined = true;
    static constexpr ORDATypeInfoValue value = CANFDFrame;
};
template <>
struct ElementTypeCode<ORDACANUniFrame> {
    static constexpr bool defined = true;
    static constexpr ORDATypeInfoValue value = CANUniFrame;
};

// Whether a sample of this type can be read as Element records.
template <class Element>
bool IsValidType(const ORDATypeInfo& type)
{
    if constexpr (ElementTypeCode<Element>::defined) return (type.value & TypeMask) == ElementTypeCode<Element>::value;
    else return CheckType::IsSingleType(type) && CheckType::IsStruct(type);
}

std::string CapacityDetail(std::int64_t capacity, std::int32_t bufferSize, std::size_t elementSize);

}  // namespace IOAccessHelper

// Record i of the sample: its data address + sizeof(Element) x i, after the
// checks (with `validate`: type, capacity and bounds as well).
template <class Element>
Element* GetIOElementPointer(ORDAIOElt* ioElt, std::size_t elementIndex, bool validate)
{
    using namespace IOAccessHelper;
    if (!ioElt) Fail(LineNullElement, __PRETTY_FUNCTION__, "[ioElt == NULL]");
    if (elementIndex > 2147483647u)
        Fail(LineIndexAboveIntMax, __PRETTY_FUNCTION__,
             "[elementIndex:" + std::to_string(elementIndex) + "] > [INT_MAX:" + std::to_string(2147483647) + "]");
    auto* base = static_cast<unsigned char*>(ioElt->Data());
    if (!validate) {
        if (!base) Fail(LineNullPointer, __PRETTY_FUNCTION__, "Assertion Failed: typedElementPtr != NULL");
        return reinterpret_cast<Element*>(base + sizeof(Element) * elementIndex);
    }
    const ORDATypeInfo& type = ioElt->Type();
    if (!IsValidType<Element>(type))
        Fail(LineTypeMismatch, __PRETTY_FUNCTION__,
             "[ElementType != ioElt.Type] The requested ElementType is different from actual data type of the I/O "
             "element");
    const std::int32_t bufferSize = ioElt->BufferSize();
    std::int64_t capacity;
    if (CheckType::IsStruct(type)) {
        capacity = bufferSize < 0 ? 0 : bufferSize / static_cast<std::int64_t>(sizeof(Element));
        if (capacity < 1)
            Fail(LineCapacity, __PRETTY_FUNCTION__, CapacityDetail(capacity, bufferSize, sizeof(Element)));
    } else if (CheckType::IsTrivial(type) || CheckType::IsText(type)) {
        capacity = bufferSize;
    } else if (CheckType::IsNonVectorizable(type)) {
        capacity = 1;
    } else {
        Fail(LineUnsupportedType, __PRETTY_FUNCTION__, "I/O type not supported");
    }
    if (static_cast<std::int64_t>(elementIndex) >= capacity)
        Fail(LineOutOfBounds, __PRETTY_FUNCTION__,
             "Element index is out of bounds. [elementIndex:" + std::to_string(elementIndex) +
                 "] >= [bufferElementCapacity:" + std::to_string(capacity) + "]");
    if (!base) Fail(LineNullValidatedPointer, __PRETTY_FUNCTION__, "Assertion Failed: typedElementPtr != NULL");
    return reinterpret_cast<Element*>(base + sizeof(Element) * elementIndex);
}

template <class Element>
Element* GetInputElementPointer(ORDAIOElt* ioElt, std::size_t elementIndex, bool validate)
{
    return GetIOElementPointer<Element>(ioElt, elementIndex, validate);
}

// Reads one sample of an input for the life of the guard, refusing a
// sample whose type cannot be read as Element records.
template <class Element>
class InputGuard {
public:
    InputGuard(ORDAComponent* component, ORDAInput& input, bool stopReadingOnScopeExit)
        : m_component(component), m_input(&input), m_stopReadingOnScopeExit(stopReadingOnScopeExit)
    {
        using namespace IOAccessHelper;
        if (!m_component) Fail(LineNullComponent, __PRETTY_FUNCTION__, "Assertion Failed: m_component != NULL");
        m_ioElt = m_component->StartReading(input);
        if (m_ioElt && !IsValidType<Element>(m_ioElt->Type())) {
            // Nobody will destroy this guard: give the sample back first.
            if (m_stopReadingOnScopeExit) m_component->StopReading(input);
            const std::string message = Location(LineGuardTypeMismatch, __PRETTY_FUNCTION__) +
                                        "The ElementType of the InputGuard of [input_name:" + input.ShortName() +
                                        "] doesn't match the actual type of the input";
            m_component->Error(message.c_str(), 0);
        }
    }
    InputGuard(const InputGuard&) = delete;
    InputGuard& operator=(const InputGuard&) = delete;
    ~InputGuard()
    {
        if (m_stopReadingOnScopeExit && m_ioElt) m_component->StopReading(*m_input);
    }

    // The sample read; null when the read found none.
    ORDAIOElt* IOElt() const { return m_ioElt; }
    explicit operator bool() const { return m_ioElt != nullptr; }
    Element* DataPointer(std::size_t i) const { return GetInputElementPointer<Element>(m_ioElt, i, true); }

private:
    ORDAComponent* m_component;
    ORDAInput* m_input;
    ORDAIOElt* m_ioElt = nullptr;
    bool m_stopReadingOnScopeExit;
};

}  // namespace ORDA

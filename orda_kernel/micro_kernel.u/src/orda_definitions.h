/*
 * Declares the fixed-layout records that describe a component model: its input, output, property
 * and action tables, and the model record that ties them together. Helpers work out how many table
 * entries a component uses. The static_asserts pin each record's size and field offsets, so a
 * change in a field's type or order fails to compile instead of shifting what the engine reads.
 * Each table is an array ended by an entry whose name is null. A count of all ones in the model
 * record means every entry up to that terminator.
 */
#pragma once
// Static definition records of component models. The host engine reads them
// directly, so field order and widths are fixed.
#include <cstddef>
#include <cstdint>

#include "orda_type_info.h"

class ORDAComponent;
class ORDAModule;
class ORDAPropertyValue;
class ORDATypeFilterBase;
struct ORDAComponentDefinition;

typedef ORDAComponent* (*ORDAComponentInstantiationFunction)(const char* name, ORDAComponentDefinition& definition);
typedef void (*ORDARegisteringFunction)(void* userData);
typedef void (*ORDAUnregisteringFunction)(void* userData);

// The int after the 8-byte name is followed by four bytes of padding, which puts typeFilter at
// offset 16 as asserted.
struct ORDAInputDefinition {
    const char* name;
    int reserved;
    const ORDATypeFilterBase* typeFilter;
    int readerType;
    int subsampling;
};
static_assert(sizeof(ORDAInputDefinition) == 32);
static_assert(offsetof(ORDAInputDefinition, typeFilter) == 16);
static_assert(offsetof(ORDAInputDefinition, readerType) == 24);
static_assert(offsetof(ORDAInputDefinition, subsampling) == 28);

// The asserts on type and size imply that ORDATypeInfo occupies the 24 bytes from offset 16 to 40.
struct ORDAOutputDefinition {
    const char* name;
    int reserved;
    ORDATypeInfo type;
    int size;
    int fifoSize;
    int subsampling;
    int shareable;
};
static_assert(sizeof(ORDAOutputDefinition) == 56);
static_assert(offsetof(ORDAOutputDefinition, type) == 16);
static_assert(offsetof(ORDAOutputDefinition, size) == 40);
static_assert(offsetof(ORDAOutputDefinition, fifoSize) == 44);
static_assert(offsetof(ORDAOutputDefinition, subsampling) == 48);
static_assert(offsetof(ORDAOutputDefinition, shareable) == 52);

namespace ORDA {
// The values are distinct bits, so a subtype field can combine several of them; for example, File
// with MustExist is 16 + 64 = 80.
enum PropertySubType : int {
    PropertySubTypeNone = 0,
    PropertySubTypeTime = 1,
    PropertySubTypeCode = 2,
    PropertySubTypeColor = 4,
    PropertySubTypeHexa = 8,
    PropertySubTypeFile = 16,
    PropertySubTypePath = 32,
    PropertySubTypeMustExist = 64,
    PropertySubTypeHidden = 128,
    PropertySubTypeBeginSubSection = 256,
    PropertySubTypeEndSubSection = 512,
};
}

// The fields of a property definition. Properties keep a copy of these;
// only the definition itself owns the default value.
struct ORDAPropertyDefinitionFields {
    const char* name;
    ORDAPropertyValue* value;
    const char* unit;
    bool needs2BeInitialized;
    bool canBeModifiedAfterStart;
    bool readOnly;
    bool locked;
    int subtype;
};

struct ORDAPropertyDefinition : ORDAPropertyDefinitionFields {
    ~ORDAPropertyDefinition();
};
// The four bools pack into offsets 24 to 27 and subtype follows at 28, giving 32 bytes with no
// padding.
static_assert(sizeof(ORDAPropertyDefinition) == 32);
static_assert(offsetof(ORDAPropertyDefinition, unit) == 16);
static_assert(offsetof(ORDAPropertyDefinition, needs2BeInitialized) == 24);
static_assert(offsetof(ORDAPropertyDefinition, locked) == 27);
static_assert(offsetof(ORDAPropertyDefinition, subtype) == 28);

typedef void (*ORDAActionFunctionPtr)(ORDAModule* module, int index);
typedef void (*ORDAActionArgFunctionPtr)(ORDAModule* module, int index, const char* argument);

// An action's callable: built from a plain action it leaves action_arg null.
struct ORDAActionFunction {
    ORDAActionFunctionPtr action = nullptr;
    ORDAActionArgFunctionPtr action_arg = nullptr;
};
static_assert(sizeof(ORDAActionFunction) == 16);

// The name and action pointers take 16 bytes; the bool and three reserved bytes bring this to 20,
// which pointer alignment rounds up to the asserted 24.
struct ORDAActionDefinitionFields {
    const char* name;
    ORDAActionFunction* action;
    bool allowedWhenComponentDead;
    char reserved[3];
};

// Owns its function object.
struct ORDAActionDefinition : ORDAActionDefinitionFields {
    ~ORDAActionDefinition() { delete action; }
};
static_assert(sizeof(ORDAActionDefinition) == 24);
static_assert(offsetof(ORDAActionDefinition, allowedWhenComponentDead) == 16);

// Each nbX count is the number of leading entries of the matching table a component creates, or
// AllEntries. Each count sits in a 4-byte slot before its 8-byte-aligned pointer; for example,
// nbInputs is at 44 and inputs at 48, while nbOutputs at 56 leaves padding before outputs at 64.
struct ORDAComponentDefinition {
    const char* name;
    const char* version;
    ORDAComponentInstantiationFunction instFunct;
    ORDARegisteringFunction regFunct;
    ORDAUnregisteringFunction unregFunct;
    std::uint32_t maxNumberOfInstances;
    std::uint32_t nbInputs;
    ORDAInputDefinition* inputs;
    std::uint32_t nbOutputs;
    ORDAOutputDefinition* outputs;
    std::uint32_t nbProperties;
    ORDAPropertyDefinition* properties;
    std::uint32_t nbActions;
    ORDAActionDefinition* actions;
    // The 2-byte priority at 104 is followed by two bytes of padding, which puts kind at 108.
    std::uint16_t priority;
    std::uint32_t kind;
    // threaded is at 112, and three bytes of padding put reserved at 116, for a total of 120.
    bool threaded;
    std::int32_t reserved;
};
static_assert(offsetof(ORDAComponentDefinition, instFunct) == 16);
static_assert(offsetof(ORDAComponentDefinition, maxNumberOfInstances) == 40);
static_assert(offsetof(ORDAComponentDefinition, nbInputs) == 44);
static_assert(offsetof(ORDAComponentDefinition, inputs) == 48);
static_assert(offsetof(ORDAComponentDefinition, nbOutputs) == 56);
static_assert(offsetof(ORDAComponentDefinition, outputs) == 64);
static_assert(offsetof(ORDAComponentDefinition, nbProperties) == 72);
static_assert(offsetof(ORDAComponentDefinition, properties) == 80);
static_assert(offsetof(ORDAComponentDefinition, nbActions) == 88);
static_assert(offsetof(ORDAComponentDefinition, actions) == 96);
static_assert(offsetof(ORDAComponentDefinition, priority) == 104);
static_assert(offsetof(ORDAComponentDefinition, kind) == 108);
static_assert(offsetof(ORDAComponentDefinition, threaded) == 112);
static_assert(offsetof(ORDAComponentDefinition, reserved) == 116);
static_assert(sizeof(ORDAComponentDefinition) == 120);

namespace ORDA {
// A count of all ones means every entry before the terminating entry.
inline constexpr std::uint32_t AllEntries = 0xFFFFFFFFu;

// Counts entries up to the first one with a null name; a null table gives 0. For example, a table
// holding a, b and then a null-named entry gives 2.
template <typename Definition>
std::uint32_t EntriesBeforeTerminator(const Definition* table)
{
    std::uint32_t n = 0;
    if (table)
        while (table[n].name) ++n;
    return n;
}

// The leading entries a component creates of each table, an all-ones count
// resolved to the entry count. The shared record itself is only read: the
// components of one model may be built on several threads at once.
struct ResolvedCounts {
    std::uint32_t inputs;
    std::uint32_t outputs;
    std::uint32_t properties;
    std::uint32_t actions;
};

// Any other count is kept as given, even if it exceeds the table. For example, 3 stays 3, while
// AllEntries over the two-entry table above gives 2.
template <typename Definition>
std::uint32_t ResolvedCount(std::uint32_t count, const Definition* table)
{
    return count == AllEntries ? EntriesBeforeTerminator(table) : count;
}

// Resolves the four tables independently; a null table pointer paired with AllEntries resolves to
// 0 for that table.
inline ResolvedCounts ResolveCounts(const ORDAComponentDefinition& d)
{
    return {ResolvedCount(d.nbInputs, d.inputs), ResolvedCount(d.nbOutputs, d.outputs),
            ResolvedCount(d.nbProperties, d.properties), ResolvedCount(d.nbActions, d.actions)};
}
}

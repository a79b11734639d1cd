/*
 * Holds one property's names, definition, current value and change flag. Every Set and Get is
 * passed to the owning module, which does the work with this object as its target.
 */
#include "orda_property.h"

#include "orda_element_names.h"
#include "orda_module.h"

ORDAPropertyImplementation::ORDAPropertyImplementation(const ORDAPropertyDefinition& def, ORDAModule* module,
                                                       const char* full, const char* shortText)
    : fullName(full), shortName(shortText), definition(def), changedEvent(false, nullptr), owner(module)
{
    // A definition without a value leaves value default-constructed.
    if (def.value) value = *def.value;
}

long ORDAPropertyImplementation::IntegerValue()
{
    // For an enum property the integer is the selected index, or -1 when no enum is stored.
    if (value.Type() == ORDA::EnumProperty) return value.Enum() ? value.Enum()->m_selected : -1;
    return value.Integer();
}

ORDAStackedString<40> ORDAPropertyImplementation::StringValue()
{
    // An enum yields its selected entry's text, and a missing enum or string yields an empty
    // string.
    if (value.Type() == ORDA::EnumProperty)
        return value.Enum() ? value.Enum()->SelectedValue() : ORDAStackedString<40>();
    return value.String() ? *value.String() : ORDAStackedString<40>();
}

void ORDAPropertyImplementation::AcknowledgePropertyChanged()
{
    changed = false;
    changedEvent.Reset();
}

void ORDAPropertyImplementation::Set(bool v) { owner->Set(this, v); }
void ORDAPropertyImplementation::Set(long v) { owner->Set(this, v); }
void ORDAPropertyImplementation::Set(double v) { owner->Set(this, v); }
void ORDAPropertyImplementation::Set(const ORDAStackedString<40>& v) { owner->Set(this, v); }
void ORDAPropertyImplementation::Set(ORDAEnumStruct v) { owner->Set(this, v); }
void ORDAPropertyImplementation::Set(const ORDAStackedString<40>& v, int selectionOnly)
{
    owner->Set(this, v, selectionOnly);
}

void ORDAPropertyImplementation::Get(bool& v) { owner->Get(this, v); }
void ORDAPropertyImplementation::Get(long& v) { owner->Get(this, v); }

void ORDAPropertyImplementation::Get(int& v)
{
    // The module reads into a long, which static_cast then narrows to int, so a value outside
    // int's range does not come through intact.
    long l = 0;
    owner->Get(this, l);
    v = static_cast<int>(l);
}

void ORDAPropertyImplementation::Get(double& v) { owner->Get(this, v); }
void ORDAPropertyImplementation::Get(ORDAStackedString<40>& v) { owner->Get(this, v); }
void ORDAPropertyImplementation::Get(ORDAEnumStruct& v) { owner->Get(this, v); }

void ORDAPropertyImplementation::Get(ORDAArray<ORDAStackedString<40>>& values, int& selected)
{
    // The module fills a whole enum struct, and only its entries and selected index are handed
    // back.
    ORDAEnumStruct e;
    owner->Get(this, e);
    values = e.m_values;
    selected = e.m_selected;
}

void ORDAPropertyImplementation::Rename(const char* oldName, const char* newName)
{
    // Only fullName goes to the rename, so shortName is left as it is.
    ORDAPrivate::RenameModulePart(fullName, oldName, newName);
}

// Reading and writing a module's properties, with their checks.
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "orda_module.h"
#include "orda_private.h"
#include "orda_streamed_string.h"

namespace {

// Each value indexes kSetTypeErrors, so the order here and in that array must stay the same.
// KindTextSelection is text used to choose among an enumeration's values, not text stored as a
// value.
enum ValueKind { KindBool, KindLong, KindDouble, KindText, KindEnum, KindTextSelection };

const char* const kSetTypeErrors[] = {
    "Can't set boolean value for property ", "Can't set integer value for property ",
    "Can't set float value for property ",   "Can't set string value for property ",
    "Can't set enum values for property ",   "Can't set enum values for property ",
};

// An enum property accepts a long (an index) and text (a value name or a whole list), as well as
// KindEnum and KindTextSelection through the default branch. For example, Accepts(EnumProperty,
// KindLong) and Accepts(StringProperty, KindText) are true, but Accepts(IntegerProperty, KindText)
// is false.
bool Accepts(int type, int kind)
{
    switch (kind) {
    case KindBool: return type == ORDA::BoolProperty;
    case KindLong: return type == ORDA::IntegerProperty || type == ORDA::EnumProperty;
    case KindDouble: return type == ORDA::FloatProperty;
    case KindText: return type == ORDA::StringProperty || type == ORDA::EnumProperty;
    default: return type == ORDA::EnumProperty;
    }
}

ORDAPropertyImplementation* Impl(ORDAProperty* property) { return static_cast<ORDAPropertyImplementation*>(property); }

// Runs only for a property whose subtype has the must-exist bit and whose text is non-empty. If
// both the file and path bits are set, only the file check runs. The error_code overloads make a
// missing path test false instead of throwing.
void CheckPathExists(const ORDAPropertyImplementation* p, const ORDAStackedString<40>& text)
{
    const int subtype = p->definition.subtype;
    if (!(subtype & ORDA::PropertySubTypeMustExist) || text.Length() == 0) return;
    boost::system::error_code ec;
    const boost::filesystem::path path(text.Beginning());
    if (subtype & ORDA::PropertySubTypeFile) {
        // A file must be a regular file and also readable by this process, so an existing but
        // unreadable file is still reported.
        if (!boost::filesystem::is_regular_file(path, ec) || access(text.Beginning(), R_OK) != 0) {
            ORDAStreamedString message;
            message << text << " does not exist or is not readable.";
            ORDA::ReportError(message.Beginning(), 0);
        }
    } else if (subtype & ORDA::PropertySubTypePath) {
        if (!boost::filesystem::is_directory(path, ec)) {
            ORDAStreamedString message;
            message << text << " is not a directory.";
            ORDA::ReportError(message.Beginning(), 0);
        }
    }
}

}

// Kind must be a valid ValueKind, since it indexes kSetTypeErrors directly.
void ORDAModule::CheckAcceptedType(ORDAPropertyImplementation* p, int kind)
{
    if (Accepts(p->value.Type(), kind)) return;
    ORDAStreamedString message;
    message << kSetTypeErrors[kind] << p->fullName;
    Error(message.Beginning(), 1, ErrorGeneric);
}

// The typed value that reaches StoreValue; selectionOnly only for text on an enumeration.
template <typename V>
void ORDAModule::StoreValue(ORDAPropertyImplementation* p, const V& value, int selectionOnly)
{
    ORDAPropertyValue& stored = p->value;
    if constexpr (std::is_same_v<V, bool>) {
        stored.SetBool(value);
    } else if constexpr (std::is_same_v<V, long>) {
        // A long on a non-enum property is stored as an integer; on an enum property it is a
        // selection index, checked against the number of values.
        if (stored.Type() != ORDA::EnumProperty) {
            stored.SetInteger(value);
            return;
        }
        ORDAEnumStruct* e = stored.Enum();
        const int n = e->Count();
        // With no possible values, -1 is the only index that passes without a report, and this
        // branch always writes -1 as the selection.
        if (n == 0) {
            if (value != -1) {
                ORDAStreamedString message;
                message << "Index " << value << " not among possible values for enum property " << p->fullName
                        << " [-1]";
                Report(message.Beginning(), ORDA::Error, 0);
            }
            e->m_selected = -1;
        } else if (value < 0 || value >= n) {
            ORDAStreamedString message;
            message << "Index " << value << " not among possible values for enum property " << p->fullName << " [0";
            if (n > 1) message << ".." << (n - 1);
            message << "]";
            Report(message.Beginning(), ORDA::Error, 0);
        } else {
            e->m_selected = static_cast<int>(value);
        }
    } else if constexpr (std::is_same_v<V, double>) {
        stored.SetFloat(value);
    } else if constexpr (std::is_same_v<V, ORDAEnumStruct>) {
        stored.SetEnum(value);
    } else {
        // SelectionOnly is 0 or 1 only when it comes from the KindTextSelection overloads, and -1
        // from all the others. Its truth is passed on as the second argument of FromString.
        if (selectionOnly >= 0) {
            stored.Enum()->FromString(value.Beginning(), selectionOnly != 0);
        } else if (stored.Type() == ORDA::StringProperty) {
            // The path check runs before the string is stored.
            CheckPathExists(p, value);
            stored.SetString(value);
        } else {
            ORDAEnumStruct* e = stored.Enum();
            // Text on an enum is either a whole enum string, which rebuilds the list under the
            // property's locked flag, or the name of one value to select.
            if (ORDAEnumStruct::IsEnumString(value.Beginning())) {
                e->FromString(value.Beginning(), p->definition.locked);
            } else if (e->Count() == 0) {
                ORDAStreamedString message;
                message << "No possible value for property " << p->fullName;
                Report(message.Beginning(), ORDA::Error, 0);
            } else if (!e->Select(value.Beginning())) {
                ORDAStreamedString message;
                message << value << " does not match any of the possible values for property " << p->fullName;
                Report(message.Beginning(), ORDA::Error, 0);
            }
        }
    }
}

// The checks and the set hook run under the state mutex, the stored value
// alone under the property mutex: a hook may fail through Error, look
// elements up or reach the FIFO, all of which come after the state mutex
// and some before the property mutex.
template <typename V>
void ORDAModule::SetChecked(ORDAProperty* property, const V& value, int kind, int selectionOnly)
{
    ORDAPropertyImplementation* p = Impl(property);
    // The state mutex is held for the whole call: through the checks, the store and the hook.
    ORDAMutexGuard<ORDAMutex2> state(m_stateMutex);
    if (!p->definition.canBeModifiedAfterStart && (State() & ORDA::LivingState)) {
        ORDAStreamedString message;
        message << "Failure while trying to set value of property " << p->fullName
                << ". This property can't be modified after start.";
        Error(message.Beginning(), 1, ErrorGeneric);
    }
    if (p->definition.readOnly) {
        ORDAStreamedString message;
        message << "Failure while trying to set value of property " << p->fullName << ". This property is read only.";
        Error(message.Beginning(), 1, ErrorGeneric);
    }
    if (!p->IsMutable()) {
        ORDAStreamedString message;
        message << "Failure while trying to set value of property " << p->fullName << ". This property is not mutable.";
        Error(message.Beginning(), 1, ErrorGeneric);
    }
    CheckAcceptedType(p, kind);
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_propertyMutex);
        StoreValue(p, value, selectionOnly);
        // Only the checked path clears this flag; SetDirect stores a value and leaves it as it
        // was.
        p->definition.needs2BeInitialized = false;
    }
    // The property mutex is released before the hook runs and taken again afterwards. So changed
    // and changedEvent are set only after the hook has returned.
    if (p->setHook) p->setHook(p);
    ORDAMutexGuard<ORDAMutex2> guard(m_propertyMutex);
    p->changed = true;
    p->changedEvent.Set();
}

// SetDirect checks only the type. It skips the state mutex, the start, read-only and mutability
// checks, and the set hook.
template <typename V>
void ORDAModule::SetDirect(ORDAProperty* property, const V& value, int kind, int selectionOnly)
{
    ORDAPropertyImplementation* p = Impl(property);
    CheckAcceptedType(p, kind);
    ORDAMutexGuard<ORDAMutex2> guard(m_propertyMutex);
    StoreValue(p, value, selectionOnly);
    p->changed = true;
    p->changedEvent.Set();
}

void ORDAModule::Set(ORDAProperty* p, bool v) { SetChecked(p, v, KindBool, -1); }
void ORDAModule::Set(ORDAProperty* p, long v) { SetChecked(p, v, KindLong, -1); }
void ORDAModule::Set(ORDAProperty* p, double v) { SetChecked(p, v, KindDouble, -1); }
void ORDAModule::Set(ORDAProperty* p, const ORDAStackedString<40>& v) { SetChecked(p, v, KindText, -1); }
void ORDAModule::Set(ORDAProperty* p, const ORDAEnumStruct& v) { SetChecked(p, v, KindEnum, -1); }

void ORDAModule::Set(ORDAProperty* p, const ORDAStackedString<40>& v, int selectionOnly)
{
    // Mapping selectionOnly to 1 or 0 makes it non-negative, so StoreValue takes its
    // selection-only branch. This overload is the only setter that follows with
    // ReconfigureAfterSet.
    SetChecked(p, v, KindTextSelection, selectionOnly ? 1 : 0);
    ReconfigureAfterSet();
}

void ORDAModule::DirectSet(ORDAProperty* p, bool v) { SetDirect(p, v, KindBool, -1); }
void ORDAModule::DirectSet(ORDAProperty* p, long v) { SetDirect(p, v, KindLong, -1); }
void ORDAModule::DirectSet(ORDAProperty* p, double v) { SetDirect(p, v, KindDouble, -1); }
void ORDAModule::DirectSet(ORDAProperty* p, const ORDAStackedString<40>& v) { SetDirect(p, v, KindText, -1); }
void ORDAModule::DirectSet(ORDAProperty* p, const ORDAEnumStruct& v) { SetDirect(p, v, KindEnum, -1); }

void ORDAModule::DirectSet(ORDAProperty* p, const ORDAStackedString<40>& v, int selectionOnly)
{
    // Same normalisation as the checked form, but without ReconfigureAfterSet.
    SetDirect(p, v, KindTextSelection, selectionOnly ? 1 : 0);
}

// ---------------------------------------------------------------------------
namespace {
// Each value indexes kGetErrors, so the order of the two must match.
enum GetKind { GetBool, GetLong, GetDouble, GetText, GetEnum };
const char* const kGetErrors[] = {
    "Can't get boolean value from property ",        "Can't get integer value from property ",
    "Can't get floating point value from property ", "Can't get string value from property ",
    "Can't get enum values from property ",
};
// Uses the same table as Accepts. An enum property can be read as its index (GetLong) or its
// selected name (GetText).
bool Readable(int type, int kind)
{
    switch (kind) {
    case GetBool: return type == ORDA::BoolProperty;
    case GetLong: return type == ORDA::IntegerProperty || type == ORDA::EnumProperty;
    case GetDouble: return type == ORDA::FloatProperty;
    case GetText: return type == ORDA::StringProperty || type == ORDA::EnumProperty;
    default: return type == ORDA::EnumProperty;
    }
}
}

// Reads the stored value (through the get hook) into a copy of the
// property's own type; Error when that type cannot give the kind asked for.
ORDAPropertyValue ORDAModule::ReadValue(ORDAProperty* property, int kind)
{
    ORDAPropertyImplementation* p = Impl(property);
    ORDAMutexGuard<ORDAMutex2> guard(m_propertyMutex);
    // The property mutex is released before Error, so error handling runs without it.
    if (!Readable(p->value.Type(), kind)) {
        guard.unlock_mtx();
        ORDAStreamedString message;
        message << kGetErrors[kind] << p->fullName;
        Error(message.Beginning(), 1, ErrorGeneric);
    }
    // The copy is taken under the property mutex. The get hook, which still runs under that mutex,
    // changes only the copy, never the stored value.
    ORDAPropertyValue copy(p->value);
    if (p->getHook) p->getHook(p, &copy);
    return copy;
}

void ORDAModule::Get(ORDAProperty* p, bool& v) { v = ReadValue(p, GetBool).Bool(); }

void ORDAModule::Get(ORDAProperty* p, long& v)
{
    const ORDAPropertyValue value = ReadValue(p, GetLong);
    // For an enum, the result is the selected index, or -1 when the value holds no enum structure.
    if (value.Type() == ORDA::EnumProperty) v = value.Enum() ? value.Enum()->m_selected : -1;
    else v = value.Integer();
}

void ORDAModule::Get(ORDAProperty* p, double& v) { v = ReadValue(p, GetDouble).Float(); }

void ORDAModule::Get(ORDAProperty* p, ORDAStackedString<40>& v)
{
    const ORDAPropertyValue value = ReadValue(p, GetText);
    // For an enum, the result is the selected value's name. A missing enum or missing string gives
    // an empty string.
    if (value.Type() == ORDA::EnumProperty) v = value.Enum() ? value.Enum()->SelectedValue() : ORDAStackedString<40>();
    else v = value.String() ? *value.String() : ORDAStackedString<40>();
}

void ORDAModule::Get(ORDAProperty* p, ORDAEnumStruct& v)
{
    const ORDAPropertyValue value = ReadValue(p, GetEnum);
    v = value.Enum() ? *value.Enum() : ORDAEnumStruct();
}

// ---------------------------------------------------------------------------
void ORDAModule::GetProperty(const char* name, bool& v)
{
    // The state mutex is taken before Get takes the property mutex, the same order SetChecked
    // uses.
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    Get(Property(name), v);
}

void ORDAModule::GetProperty(const char* name, long& v)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    Get(Property(name), v);
}

void ORDAModule::GetProperty(const char* name, ORDAStackedString<40>& v)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    Get(Property(name), v);
}

void ORDAModule::GetProperty(const char* name, ORDAEnumStruct& v)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    Get(Property(name), v);
}

// Each Get*Property wrapper starts from a default value and passes it to GetProperty, which does
// the locking and the type check.
bool ORDAModule::GetBoolProperty(const char* name)
{
    bool v = false;
    GetProperty(name, v);
    return v;
}

long ORDAModule::GetIntegerProperty(const char* name)
{
    long v = 0;
    GetProperty(name, v);
    return v;
}

ORDAStackedString<40> ORDAModule::GetStringProperty(const char* name)
{
    ORDAStackedString<40> v;
    GetProperty(name, v);
    return v;
}

ORDAEnumStruct ORDAModule::GetEnumProperty(const char* name)
{
    ORDAEnumStruct v;
    GetProperty(name, v);
    return v;
}

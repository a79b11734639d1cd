// Creating, finding, renaming and removing a module's inputs, outputs,
// properties and actions, with the find-or-make of reconfiguration.
#include <cstring>

#include "orda_element_names.h"
#include "orda_module.h"
#include "orda_private.h"
#include "orda_regexp.h"
#include "orda_builtin_properties.h"
#include "orda_streamed_string.h"

namespace {

// Strict names: a letter, then letters, digits or underscores. "in_1" passes, while "in.1" and
// "1in" fail.
const char* const kStrictNamePattern = "^[a-zA-Z][a-zA-Z_0-9]*$";
// Module outputs may also use '.' and ':' after the first letter, so "cam.left" passes here but
// fails the strict pattern.
const char* const kModuleOutputNamePattern = "^[a-zA-Z][a-zA-Z_0-9\\.:]*$";

bool NameMatches(const char* pattern, const char* name)
{
    // The expression is compiled anew on every check.
    ORDARegExp re(pattern);
    return re.exec(name, static_cast<int>(std::strlen(name)));
}

// Identity of the definition entry an element was made from.
const char* DefinitionName(ORDAInput* e) { return static_cast<ORDAInputImplementation*>(e)->definition.name; }
// DefinitionName returns the definition's name pointer; FindOrMake compares these pointers, not
// their text.
const char* DefinitionName(ORDAOutput* e) { return static_cast<ORDAOutputImplementation*>(e)->definition.name; }
const char* DefinitionName(ORDAProperty* e) { return static_cast<ORDAPropertyImplementation*>(e)->definition.name; }
const char* DefinitionName(ORDAAction* e) { return static_cast<ORDAActionImplementation*>(e)->definition.name; }

// FullNameOf gives the name the engine registers, which is what FindOrMake matches on.
const ORDAStackedString<40>& FullNameOf(ORDAInput* e) { return e->Name(); }
const ORDAStackedString<40>& FullNameOf(ORDAOutput* e) { return e->Name(); }
const ORDAStackedString<40>& FullNameOf(ORDAProperty* e) { return e->Name(); }
const ORDAStackedString<40>& FullNameOf(ORDAAction* e) { return e->Name(); }

const char* ShortNameOf(ORDAInput* e) { return e->ShortName(); }
// An output's short name is read from its implementation's own field.
const char* ShortNameOf(ORDAOutput* e) { return static_cast<ORDAOutputImplementation*>(e)->shortName.Beginning(); }
const char* ShortNameOf(ORDAProperty* e) { return e->ShortName().Beginning(); }
const char* ShortNameOf(ORDAAction* e) { return e->ShortName().Beginning(); }

// Position of a list item counted from 0, or -1 if the item is not in the list.
template <typename T>
int IndexOf(const ORDAList<T*>& list, typename ORDAList<T*>::Item* item)
{
    int i = 0;
    for (auto* it = list.First(); it; it = it->Next(), ++i)
        if (it == item) return i;
    return -1;
}

}

// Find-or-make of one kind of element. `make` builds the element (not yet
// linked); `remove` unlinks, deletes and tells the engine.
template <typename T, typename Make, typename Remove>
static T* FindOrMake(ORDAList<T*>& list, typename ORDAList<T*>::Item*& cursor, const ORDAStackedString<40>& fullName,
                     const char* definitionName, bool& isNew, Make make, Remove remove)
{
    // isNew stays true both for a brand-new element and for one that replaces an element made from
    // another definition; only a reused element returns false.
    isNew = true;
    // A non-null cursor means a redeclaration pass: items from the cursor on are the old elements
    // not yet declared again.
    if (cursor) {
        typename ORDAList<T*>::Item* found = nullptr;
        for (auto* it = cursor; it; it = it->Next())
            if (FullNameOf(it->value) == fullName) {
                found = it;
                break;
            }
        // Example: the list holds [a, b, c], the cursor is at a, and c is declared again. Then a
        // and b are removed, c is reused, and the cursor moves past c.
        if (found) {
            // Elements skipped over were not declared again.
            while (cursor != found) {
                auto* next = cursor->Next();
                // The remove callback also moves the module's cursor (the same variable) when that
                // cursor points at the removed item; `next` was saved first, so both end up at the
                // same item.
                remove(cursor->value);
                cursor = next;
            }
            // Pointer comparison: the element is reused only when it was made from the same
            // definition entry.
            if (DefinitionName(found->value) == definitionName) {
                isNew = false;
                cursor = found->Next();
                return found->value;
            }
            // The replacement goes in right after the old element, which keeps the order. Removing
            // the old element moves the cursor to the replacement, so the next line puts the
            // cursor past it.
            T* fresh = make();
            auto* item = list.InsertAfter(found, fresh);
            remove(found->value);
            cursor = item->Next();
            return fresh;
        }
        // The name is not among the remaining old elements, so the new element goes before the
        // cursor and the cursor stays on the elements still waiting to be matched.
        T* fresh = make();
        list.InsertBefore(cursor, fresh);
        return fresh;
    }
    T* fresh = make();
    // Outside a redeclaration pass, elements are appended in the order they are declared.
    list.Append(fresh);
    return fresh;
}

// ---------------------------------------------------------------------------
ORDAInput* ORDAModule::NewInput(const ORDAInputDefinition& definition, const char* name)
{
    return MakeInput(definition, name);
}

ORDAOutput* ORDAModule::NewOutput(const ORDAOutputDefinition& definition, const char* name)
{
    // Plain module outputs use the looser output pattern and are announced to the engine.
    return MakeOutput(definition, name, false, true);
}

namespace {
// Releases the caller's state lock before throwing, so the ModuleDied exception does not leave the
// mutex held.
void RefuseWhileDying(ORDAModule* m, ORDAMutexGuard<ORDAMutex2>& guard)
{
    if (m->m_state & ORDA::DyingState) {
        guard.unlock_mtx();
        throw static_cast<int>(ORDA::ModuleDied);
    }
}
}

void ORDAModule::ValidateExplicitName(const char* name, const char* pattern, const char* what)
{
    // A null name means the definition's own name is used, and that name is not checked against
    // the pattern.
    if (!name || NameMatches(pattern, name)) return;
    ORDAStreamedString message;
    message << "Trying to create " << what << " with an invalid name: " << name;
    Error(message.Beginning(), 1, ErrorGeneric);
}

void ORDAModule::RefuseTakenName(const char* kind, const ORDAStackedString<40>& fullName)
{
    ORDAStreamedString message;
    message << "Can't create " << kind << " " << fullName << ". The symbol already exists.";
    Error(message.Beginning(), 1, ErrorGeneric);
    // Error never returns, but an override might forget to throw.
    throw static_cast<int>(ORDA::ErrorException);
}

ORDAInput* ORDAModule::MakeInput(const ORDAInputDefinition& definition, const char* name)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    // No element may be created once Die has marked the module.
    RefuseWhileDying(this, guard);
    if (!definition.name) Error("Call to NewInput failed. Bad input definition.", 2, ErrorGeneric);
    ValidateExplicitName(name, kStrictNamePattern, "an input");
    // Without an explicit name, the element takes its short name from its definition.
    const char* shortName = name ? name : definition.name;
    const ORDAStackedString<40> fullName = ORDAPrivate::FullName(Name(), shortName);

    bool isNew = false;
    ORDAInput* input = FindOrMake<ORDAInput>(
        m_inputs, m_inputCursor, fullName, definition.name, isNew,
        [&] { return new ORDAInputImplementation(definition, m_component, fullName.Beginning(), shortName); },
        [&](ORDAInput* old) { RemoveInputLocked(old); });
    // A reused element is already registered and already has its special properties.
    if (!isNew) return input;

    // A name the engine refuses is taken out of the list and deleted before the throw, so the
    // module keeps no unregistered element.
    if (!ORDAPrivate::kernel->RegisterInput(input)) {
        m_inputs.RemoveValue(input);
        delete input;
        RefuseTakenName("input", fullName);
    }
    // The destructor withdraws every name on this list from the engine.
    m_registeredNames.Append(fullName);
    const auto& defs = ORDAPrivate::SpecialProperties();
    ORDAStackedString<40> special(shortName);
    special += ".subsampling";
    // The input's special properties are named "<short name>.subsampling" and "<short
    // name>.readerType". They are put at the front of the property list and start from the
    // definition's values, which DirectSet writes without the set hook.
    ORDAProperty* subsampling = NewSpecialProperty(defs.inputSubsampling, special.Beginning());
    DirectSet(subsampling, static_cast<long>(definition.subsampling));
    subsampling->SetSetCallback(&ORDAModule::SetInputSubsamplingProperty);
    special = shortName;
    special += ".readerType";
    ORDAProperty* readerType = NewSpecialProperty(defs.inputReaderType, special.Beginning());
    DirectSet(readerType, static_cast<long>(definition.readerType));
    readerType->SetSetCallback(&ORDAModule::SetInputReaderTypeProperty);
    return input;
}

ORDAOutput* ORDAModule::MakeOutput(const ORDAOutputDefinition& definition, const char* name, bool strictName,
                                   bool announce)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    RefuseWhileDying(this, guard);
    if (!definition.name) Error("Call to NewOutput failed. Bad output definition.", 2, ErrorGeneric);
    // strictName selects the strict pattern; NewOutput passes false.
    ValidateExplicitName(name, strictName ? kStrictNamePattern : kModuleOutputNamePattern, "an output");
    const char* shortName = name ? name : definition.name;
    const ORDAStackedString<40> fullName = ORDAPrivate::FullName(Name(), shortName);

    bool isNew = false;
    ORDAOutput* output = FindOrMake<ORDAOutput>(
        m_outputs, m_outputCursor, fullName, definition.name, isNew,
        [&] { return new ORDAOutputImplementation(definition, this, fullName.Beginning(), shortName); },
        [&](ORDAOutput* old) { RemoveOutputLocked(old); });
    if (!isNew) return output;

    // As for inputs: a refused name is unlinked and deleted, then the call throws.
    if (!ORDAPrivate::kernel->RegisterOutput(output)) {
        m_outputs.RemoveValue(output);
        delete output;
        RefuseTakenName("output", fullName);
    }
    m_registeredNames.Append(fullName);
    const auto& defs = ORDAPrivate::SpecialProperties();
    struct Special {
        const ORDAPropertyDefinition& definition;
        const char* suffix;
        ORDAPropertySetCallback callback;
    };
    // Three special properties per output, each with the set hook that passes its changes on to
    // the output.
    const Special specials[] = {
        {defs.outputSubsampling, ".subsampling", &ORDAModule::SetOutputSubsamplingProperty},
        {defs.outputFifoSize, ".fifosize", &ORDAModule::SetOutputFifoSizeProperty},
        {defs.outputPeriodic, ".periodic", &ORDAModule::SetOutputPeriodicProperty},
    };
    for (const Special& s : specials) {
        ORDAStackedString<40> special(shortName);
        special += s.suffix;
        ORDAProperty* p = NewSpecialProperty(s.definition, special.Beginning());
        // The hook's identity picks the starting value: subsampling and FIFO size come from the
        // definition, while .periodic gets no DirectSet here.
        if (s.callback == &ORDAModule::SetOutputSubsamplingProperty)
            DirectSet(p, static_cast<long>(definition.subsampling));
        else if (s.callback == &ORDAModule::SetOutputFifoSizeProperty)
            DirectSet(p, static_cast<long>(definition.fifoSize));
        p->SetSetCallback(s.callback);
    }
    // Announcing happens last, once the output and all of its special properties exist.
    if (announce) ORDAPrivate::kernel->AnnounceOutput(fullName.Beginning(), Name(), output, 0);
    return output;
}

ORDAProperty* ORDAModule::NewProperty(const ORDAPropertyDefinition& definition, const char* name)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    RefuseWhileDying(this, guard);
    if (!definition.name) Error("Call to NewProperty failed. Bad property definition.", 2, ErrorGeneric);
    ValidateExplicitName(name, kStrictNamePattern, "a property");
    const char* shortName = name ? name : definition.name;
    const ORDAStackedString<40> fullName = ORDAPrivate::FullName(Name(), shortName);

    bool isNew = false;
    ORDAProperty* property = FindOrMake<ORDAProperty>(
        m_properties, m_propertyCursor, fullName, definition.name, isNew,
        [&] { return new ORDAPropertyImplementation(definition, this, fullName.Beginning(), shortName); },
        [&](ORDAProperty* old) { RemovePropertyLocked(old); });
    if (!isNew) return property;

    // Registration runs only for new or replaced properties, since reused ones returned above.
    if (!ORDAPrivate::kernel->RegisterProperty(property)) {
        m_properties.RemoveValue(property);
        delete property;
        RefuseTakenName("property", fullName);
    }
    m_registeredNames.Append(fullName);
    return property;
}

ORDAAction* ORDAModule::NewAction(const ORDAActionDefinition& definition, const char* name)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    RefuseWhileDying(this, guard);
    if (!definition.name) Error("Call to NewAction failed. Bad action definition.", 2, ErrorGeneric);
    ValidateExplicitName(name, kStrictNamePattern, "an action");
    const char* shortName = name ? name : definition.name;
    const ORDAStackedString<40> fullName = ORDAPrivate::FullName(Name(), shortName);

    bool isNew = false;
    // Keeps the concrete pointer from the make lambda so that its index can be set below.
    ORDAActionImplementation* made = nullptr;
    ORDAAction* action = FindOrMake<ORDAAction>(
        m_actions, m_actionCursor, fullName, definition.name, isNew,
        [&] {
            made = new ORDAActionImplementation(definition, this, fullName.Beginning(), shortName, 0);
            return made;
        },
        [&](ORDAAction* old) { RemoveActionLocked(old); });
    if (!isNew) return action;
    // The index is the action's position after insertion: an action appended to a list of two
    // actions gets index 2.
    made->index = IndexOf(m_actions, m_actions.Find(action));

    if (!ORDAPrivate::kernel->RegisterAction(action)) {
        m_actions.RemoveValue(action);
        delete action;
        RefuseTakenName("action", fullName);
    }
    m_registeredNames.Append(fullName);
    return action;
}

ORDAProperty* ORDAModule::NewSpecialProperty(const ORDAPropertyDefinition& definition, const char* name)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    // Special properties skip the dying check, name validation and cursor matching; they are
    // always created anew.
    const char* shortName = name ? name : definition.name;
    ORDAStackedString<40> fullName;
    // A leading backslash means the name is taken as the full name without the module prefix:
    // "\\Clock" registers as "Clock".
    if (shortName && shortName[0] == '\\') fullName = shortName + 1;
    else fullName = ORDAPrivate::FullName(Name(), shortName);
    auto* property = new ORDAPropertyImplementation(definition, this, fullName.Beginning(), shortName);
    if (!ORDAPrivate::kernel->RegisterProperty(property)) {
        delete property;
        RefuseTakenName("property", fullName);
    }
    // Prepending keeps all special properties ahead of ordinary ones, which is what Property(int)
    // relies on.
    m_properties.Prepend(property);
    ++m_nbSpecialProperties;
    m_registeredNames.Append(fullName);
    return property;
}

// ---------------------------------------------------------------------------
namespace {
template <typename T>
T* FindByShortName(const ORDAList<T*>& list, const char* shortName)
{
    // A null name finds nothing, so the public lookup reports it as unknown.
    if (!shortName) return nullptr;
    for (auto* it = list.First(); it; it = it->Next())
        if (std::strcmp(ShortNameOf(it->value), shortName) == 0) return it->value;
    return nullptr;
}

template <typename T>
T* FindByIndex(const ORDAList<T*>& list, int index)
{
    // Negative indexes and indexes past the end both give null.
    if (index < 0) return nullptr;
    int i = 0;
    for (auto* it = list.First(); it; it = it->Next(), ++i)
        if (i == index) return it->value;
    return nullptr;
}

template <typename T>
bool ExistsBeforeCursor(const ORDAList<T*>& list, typename ORDAList<T*>::Item* cursor, const char* shortName)
{
    if (!shortName) return false;
    // Only items before the cursor count, which are those declared again or made in the current
    // pass; with a null cursor the whole list is searched.
    for (auto* it = list.First(); it && it != cursor; it = it->Next())
        if (std::strcmp(ShortNameOf(it->value), shortName) == 0) return true;
    return false;
}
}

[[noreturn]] void ORDAModule::UnknownElement(const char* kind, const char* name)
{
    ORDAStreamedString message;
    message << "Trying to access unknown " << kind << " " << (name ? name : "") << " of " << Kind() << " " << Name();
    // KernelError does not return, so the lookups below need no return after calling
    // UnknownElement.
    ORDAPrivate::KernelError(message.Beginning(), 1);
}

[[noreturn]] void ORDAModule::UnknownElement(const char* kind, int index)
{
    ORDAStreamedString message;
    message << "Trying to access unknown " << kind << " #" << index << " of " << Kind() << " " << Name();
    ORDAPrivate::KernelError(message.Beginning(), 1);
}

ORDAInput* ORDAModule::Input(const char* shortName)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    if (ORDAInput* e = FindByShortName(m_inputs, shortName)) return e;
    // The mutex is released before the error path, which builds and reports a message.
    guard.unlock_mtx();
    UnknownElement("input", shortName);
}

ORDAInput* ORDAModule::Input(int index)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    if (ORDAInput* e = FindByIndex(m_inputs, index)) return e;
    guard.unlock_mtx();
    UnknownElement("input", index);
}

ORDAOutput* ORDAModule::Output(const char* shortName)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    if (ORDAOutput* e = FindByShortName(m_outputs, shortName)) return e;
    guard.unlock_mtx();
    UnknownElement("output", shortName);
}

ORDAOutput* ORDAModule::Output(int index)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    if (ORDAOutput* e = FindByIndex(m_outputs, index)) return e;
    guard.unlock_mtx();
    UnknownElement("output", index);
}

ORDAProperty* ORDAModule::Property(const char* shortName)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    if (ORDAProperty* e = FindByShortName(m_properties, shortName)) return e;
    guard.unlock_mtx();
    UnknownElement("property", shortName);
}

ORDAProperty* ORDAModule::Property(int index)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    // The index counts past the special properties. With 3 special and 2 ordinary properties,
    // index 1 is list position 4, and index 2 is out of range.
    if (index >= 0 && index < m_properties.Length() - m_nbSpecialProperties)
        if (ORDAProperty* e = FindByIndex(m_properties, m_nbSpecialProperties + index)) return e;
    guard.unlock_mtx();
    UnknownElement("property", index);
}

ORDAAction* ORDAModule::Action(const char* shortName)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    if (ORDAAction* e = FindByShortName(m_actions, shortName)) return e;
    guard.unlock_mtx();
    UnknownElement("action", shortName);
}

ORDAAction* ORDAModule::Action(int index)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    if (ORDAAction* e = FindByIndex(m_actions, index)) return e;
    guard.unlock_mtx();
    UnknownElement("action", index);
}

bool ORDAModule::HasInput(const char* n)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    return ExistsBeforeCursor(m_inputs, m_inputCursor, n);
}

bool ORDAModule::HasOutput(const char* n)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    return ExistsBeforeCursor(m_outputs, m_outputCursor, n);
}

bool ORDAModule::HasProperty(const char* n)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    return ExistsBeforeCursor(m_properties, m_propertyCursor, n);
}

bool ORDAModule::HasAction(const char* n)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    return ExistsBeforeCursor(m_actions, m_actionCursor, n);
}

int ORDAModule::NbInputs()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    return m_inputs.Length();
}

int ORDAModule::NbOutputs()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    return m_outputs.Length();
}

int ORDAModule::NbProperties()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    // Special properties are left out of the count, so it matches the range of Property(int).
    return m_properties.Length() - m_nbSpecialProperties;
}

int ORDAModule::NbActions()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    return m_actions.Length();
}

// ---------------------------------------------------------------------------
void ORDAModule::ForgetRegisteredName(const ORDAStackedString<40>& fullName)
{
    // Only the first entry equal to the name is dropped; the engine is told to forget the name
    // whether or not the entry was found.
    for (auto* n = m_registeredNames.First(); n; n = n->Next())
        if (n->value == fullName) {
            m_registeredNames.Remove(n);
            break;
        }
    ORDAPrivate::kernel->ForgetName(fullName.Beginning());
}

void ORDAModule::RemoveSpecialPropertiesOf(const ORDAStackedString<40>& elementFullName)
{
    // An element's special properties sit among the first m_nbSpecialProperties.
    ORDAStackedString<40> prefix(elementFullName);
    prefix += ".";
    int position = 0;
    // Kept items advance the position and removed ones lower the count, so the loop covers exactly
    // the special properties present at the start.
    for (auto* it = m_properties.First(); it && position < m_nbSpecialProperties;) {
        auto* next = it->Next();
        const ORDAStackedString<40>& name = it->value->Name();
        // The name must start with the element's full name and a dot, with no further dot. For an
        // element E, "E.subsampling" matches, while "E.a.b" and "Ex.subsampling" do not.
        if (name.Length() > prefix.Length() && name.FindStr(prefix.Beginning(), 0) == 0 &&
            std::strchr(name.Beginning() + prefix.Length(), '.') == nullptr) {
            ORDAProperty* p = it->value;
            m_properties.Remove(it);
            --m_nbSpecialProperties;
            ForgetRegisteredName(p->Name());
            delete p;
        } else {
            ++position;
        }
        it = next;
    }
}

void ORDAModule::RemoveInputLocked(ORDAInput* input)
{
    auto* impl = static_cast<ORDAInputImplementation*>(input);
    // The input is detached first, so the engine never delivers to an input that is being deleted.
    if (impl->connectedOutput) ORDAPrivate::kernel->Detach(impl->connectedOutput, input);
    RemoveSpecialPropertiesOf(impl->fullName);
    // The name is copied because it lives inside the implementation deleted below, yet it is
    // needed afterwards to forget and release the input.
    const ORDAStackedString<40> fullName(impl->fullName);
    // If a redeclaration pass is pointing at this input, the cursor moves past it first so that it
    // never refers to a freed item.
    if (m_inputCursor && m_inputCursor->value == input) m_inputCursor = m_inputCursor->Next();
    m_inputs.RemoveValue(input);
    // A deleted input must not stay the current input.
    if (m_currentInput == input) m_currentInput = nullptr;
    delete input;
    ForgetRegisteredName(fullName);
    ORDAPrivate::kernel->ReleaseInput(fullName.Beginning());
}

void ORDAModule::RemoveOutputLocked(ORDAOutput* output)
{
    auto* impl = static_cast<ORDAOutputImplementation*>(output);
    // Each reader is detached in turn until the output has no connections left.
    while (auto* c = impl->connectedInputs.First()) {
        ORDAInput* reader = c->value;
        ORDAPrivate::kernel->Detach(output, reader);
        // An engine that did not unlink the reader must not make this loop endless.
        if (impl->connectedInputs.First() == c) impl->connectedInputs.Remove(c);
    }
    RemoveSpecialPropertiesOf(impl->fullName);
    const ORDAStackedString<40> fullName(impl->fullName);
    // The cursor moves past this output before it is unlinked, as for inputs.
    if (m_outputCursor && m_outputCursor->value == output) m_outputCursor = m_outputCursor->Next();
    m_outputs.RemoveValue(output);
    delete output;
    ForgetRegisteredName(fullName);
    ORDAPrivate::kernel->ReleaseOutput(fullName.Beginning());
}

void ORDAModule::RemovePropertyLocked(ORDAProperty* property)
{
    const ORDAStackedString<40> fullName(property->Name());
    if (m_propertyCursor && m_propertyCursor->value == property) m_propertyCursor = m_propertyCursor->Next();
    m_properties.RemoveValue(property);
    delete property;
    ForgetRegisteredName(fullName);
}

void ORDAModule::RemoveActionLocked(ORDAAction* action)
{
    const ORDAStackedString<40> fullName(action->Name());
    if (m_actionCursor && m_actionCursor->value == action) m_actionCursor = m_actionCursor->Next();
    m_actions.RemoveValue(action);
    delete action;
    ForgetRegisteredName(fullName);
}

void ORDAModule::RemoveInput(ORDAInput* input)
{
    // The diagram lock is taken before the state mutex and released after it, so connections
    // cannot change while the element is detached.
    ORDAPrivate::kernel->LockDiagram("Removing an input");
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        // An input that does not belong to this module is ignored.
        if (m_inputs.Find(input)) RemoveInputLocked(input);
    }
    ORDAPrivate::kernel->UnlockDiagram();
}

void ORDAModule::RemoveOutput(ORDAOutput* output)
{
    ORDAPrivate::kernel->LockDiagram("Removing an output");
    {
        ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
        if (m_outputs.Find(output)) RemoveOutputLocked(output);
    }
    ORDAPrivate::kernel->UnlockDiagram();
}

void ORDAModule::RemoveProperty(ORDAProperty* property)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    // Properties and actions carry no connections, so the state mutex alone is taken here.
    if (m_properties.Find(property)) RemovePropertyLocked(property);
}

void ORDAModule::RemoveAction(ORDAAction* action)
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    if (m_actions.Find(action)) RemoveActionLocked(action);
}

// Ends a redeclaration pass. Afterwards New* calls append and Has* searches whole lists, and
// elements still past a cursor stay in their lists.
void ORDAModule::DynamicConfirm()
{
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    m_inputCursor = nullptr;
    m_outputCursor = nullptr;
    m_propertyCursor = nullptr;
    m_actionCursor = nullptr;
}

namespace {
// An element whose full name the rename changes, with both names.
template <typename T>
struct Moved {
    // An element whose full name the rename changes, with its old name and its new one.
    T* element;
    ORDAStackedString<40> from;
    ORDAStackedString<40> to;
};

template <typename T>
void CollectMoved(const ORDAList<T*>& list, const char* oldName, const char* newName, ORDAArray<Moved<T>>& moved)
{
    for (auto* it = list.First(); it; it = it->Next()) {
        ORDAStackedString<40> to(FullNameOf(it->value));
        ORDAPrivate::RenameModulePart(to, oldName, newName);
        // Elements whose full name does not change are left out, so the engine only has to forget
        // and re-register the names that move.
        if (to == FullNameOf(it->value)) continue;
        moved.Append() = Moved<T>{it->value, FullNameOf(it->value), to};
    }
}

bool Register(ORDAInput* e) { return ORDAPrivate::kernel->RegisterInput(e); }
bool Register(ORDAOutput* e) { return ORDAPrivate::kernel->RegisterOutput(e); }
bool Register(ORDAProperty* e) { return ORDAPrivate::kernel->RegisterProperty(e); }
bool Register(ORDAAction* e) { return ORDAPrivate::kernel->RegisterAction(e); }

template <typename T>
void Forget(const ORDAArray<Moved<T>>& moved)
{
    for (int i = 0; i < moved.Size(); ++i) ORDAPrivate::kernel->ForgetName(moved(i).from.Beginning());
}

template <typename T>
void RegisterAgain(const ORDAArray<Moved<T>>& moved)
{
    for (int i = 0; i < moved.Size(); ++i) {
        // A name that cannot be registered again is reported instead of thrown, so the remaining
        // elements still get registered.
        if (Register(moved(i).element)) continue;
        ORDAStreamedString message;
        message << "Can't register " << moved(i).to << " after a rename. The symbol already exists.";
        ORDAPrivate::Report(message.Beginning(), ORDA::Error, 1, true);
    }
}
}

// The engine knows the elements by their full names: those the rename
// changes leave under the old names and come back under the new ones. A
// new name another module holds refuses the rename, which changes nothing.
void ORDAModule::Rename(const char* oldName, const char* newName)
{
    // Nothing is changed until every new name has been checked against the engine.
    ORDAMutexGuard<ORDAMutex2> guard(m_stateMutex);
    ORDAArray<Moved<ORDAInput>> inputs;
    ORDAArray<Moved<ORDAOutput>> outputs;
    ORDAArray<Moved<ORDAProperty>> properties;
    ORDAArray<Moved<ORDAAction>> actions;
    CollectMoved(m_inputs, oldName, newName, inputs);
    CollectMoved(m_outputs, oldName, newName, outputs);
    CollectMoved(m_properties, oldName, newName, properties);
    CollectMoved(m_actions, oldName, newName, actions);
    auto refuseTaken = [&](const auto& moved) {
        for (int i = 0; i < moved.Size(); ++i) {
            ORDAModule* holder = ORDAPrivate::kernel->FindElement(moved(i).to.Beginning());
            // A new name that is free, or already held by this module, does not block the rename.
            if (!holder || holder == this) continue;
            ORDAStreamedString message;
            message << "Can't rename " << (oldName ? oldName : "") << " to " << (newName ? newName : "")
                    << ". The symbol " << moved(i).to << " already exists.";
            // The lock is released before Error throws, and nothing has been renamed at that
            // point.
            guard.unlock_mtx();
            Error(message.Beginning(), 1, ErrorGeneric);
        }
    };
    refuseTaken(inputs);
    refuseTaken(outputs);
    refuseTaken(properties);
    refuseTaken(actions);

    // Old names leave the engine before any element is renamed, so an element is never registered
    // under both names.
    Forget(inputs);
    Forget(outputs);
    Forget(properties);
    Forget(actions);
    for (auto* it = m_inputs.First(); it; it = it->Next())
        static_cast<ORDAInputImplementation*>(it->value)->Rename(oldName, newName);
    for (auto* it = m_outputs.First(); it; it = it->Next())
        static_cast<ORDAOutputImplementation*>(it->value)->Rename(oldName, newName);
    for (auto* it = m_properties.First(); it; it = it->Next())
        static_cast<ORDAPropertyImplementation*>(it->value)->Rename(oldName, newName);
    for (auto* it = m_actions.First(); it; it = it->Next())
        static_cast<ORDAActionImplementation*>(it->value)->Rename(oldName, newName);
    // The module's own name changes only after its elements have been renamed.
    ORDAModuleBase::Rename(oldName, newName);
    // With a null old name the registered-name list is left unchanged.
    if (oldName)
        for (auto* n = m_registeredNames.First(); n; n = n->Next()) {
            // An entry equal to the module name is replaced whole, while element names have only
            // their module part rewritten.
            if (n->value == oldName) n->value = newName;
            else ORDAPrivate::RenameModulePart(n->value, oldName, newName);
        }
    // Registration comes after every rename, under the new full names.
    RegisterAgain(inputs);
    RegisterAgain(outputs);
    RegisterAgain(properties);
    RegisterAgain(actions);
}

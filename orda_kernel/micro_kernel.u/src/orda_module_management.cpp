/*
 * Keeps a process-wide registry of named module groups, each holding module definitions and links
 * to child groups, and creates module instances through the factory stored in a definition.
 * Defining a module files it under its group, creating the group on demand. Defining a group whose
 * name is taken replaces the old group: its modules and children move over and its parents' links
 * are redirected. The static group list is created lazily, so every lookup accepts it being null.
 * Module registering callbacks run in Initialize for existing definitions and at once for later
 * ones; Uninitialize deletes every group together with its modules.
 */
#include "orda_module_management.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orda_string.h"

// Stays null until AllocationDone first runs, and again after Uninitialize.
ORDAList<ORDAModuleGroupDefinition*>* ORDAModuleManagement::groups = nullptr;
// While false, a new module definition postpones its registering callback to Initialize; while
// true, the callback runs at once.
bool ORDAModuleManagement::initialized = false;

namespace {

char* CopyText(const char* text)
{
    // A null text gives a null copy, so a null name stays null rather than becoming an empty
    // string.
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

bool SameText(const char* a, const char* b)
{
    // Two nulls count as equal, so a null name can still be looked up.
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

bool Reaches(ORDAModuleGroupDefinition* from, ORDAModuleGroupDefinition* target, int depth = 0)
{
    // A group reaches itself, so ReferenceChildGroup refuses a group as its own child.
    if (from == target) return true;
    // The registry is tiny; the depth bound only guards against a cycle
    // that slipped in before this check existed.
    if (depth > 1000) return true;
    for (auto* it = from->children.First(); it; it = it->Next())
        if (Reaches(it->value, target, depth + 1)) return true;
    return false;
}

bool IsChild(ORDAModuleGroupDefinition* parent, ORDAModuleGroupDefinition* child)
{
    for (auto* it = parent->children.First(); it; it = it->Next())
        if (it->value == child) return true;
    return false;
}

// Drops every child reference to `group`, or points it at `replacement`.
void ReplaceChildReferences(ORDAModuleGroupDefinition* group, ORDAModuleGroupDefinition* replacement)
{
    if (!ORDAModuleManagement::groups) return;
    for (auto* g = ORDAModuleManagement::groups->First(); g; g = g->Next()) {
        // The next node is read before the current one may be removed, because removal invalidates
        // the current node.
        for (auto* c = g->value->children.First(); c;) {
            auto* next = c->Next();
            if (c->value == group) {
                // If the replacement is the parent itself, the link is dropped instead, so that no
                // group lists itself as a child.
                if (replacement && replacement != g->value) c->value = replacement;
                else g->value->children.Remove(c);
            }
            c = next;
        }
    }
}

ORDAModuleDefinition* FindOwnModule(ORDAModuleGroupDefinition* group, const char* moduleName)
{
    for (auto* it = group->modules.First(); it; it = it->Next())
        if (SameText(it->value->name, moduleName)) return it->value;
    return nullptr;
}

}

// ---------------------------------------------------------------------------
ORDAModuleBase::ORDAModuleBase(const char* name) : m_name(CopyText(name)) {}

ORDAModuleBase::~ORDAModuleBase() { std::free(m_name); }

void ORDAModuleBase::Rename(const char* oldName, const char* newName)
{
    // An exact match takes the new name whole. Otherwise only a name whose part before the first
    // dot equals oldName is changed, keeping the dot and the rest: Rename("net", "io") turns
    // "net.tcp" into "io.tcp" but leaves "network.tcp" alone.
    if (SameText(m_name, oldName)) {
        std::free(m_name);
        m_name = CopyText(newName);
        return;
    }
    if (!m_name || !oldName) return;
    const char* dot = std::strchr(m_name, '.');
    if (!dot) return;
    const std::size_t head = static_cast<std::size_t>(dot - m_name);
    if (std::strlen(oldName) != head || std::strncmp(m_name, oldName, head) != 0) return;
    // A null newName removes the prefix but keeps the dot, so "net.tcp" becomes ".tcp".
    const char* prefix = newName ? newName : "";
    const std::size_t prefixLen = std::strlen(prefix), restLen = std::strlen(dot);
    char* renamed = static_cast<char*>(std::malloc(prefixLen + restLen + 1));
    std::memcpy(renamed, prefix, prefixLen);
    std::memcpy(renamed + prefixLen, dot, restLen + 1);
    std::free(m_name);
    m_name = renamed;
}

// ---------------------------------------------------------------------------
ORDAModuleDefinition::ORDAModuleDefinition(const char* moduleName, const char* group,
                                           ORDAModuleInstantiationFunction instantiateFn, void* data,
                                           ORDAModuleRegisteringFunction registerFn,
                                           ORDAModuleUnregisteringFunction unregisterFn)
{
    ORDAModuleGroupDefinition* owner = ORDAModuleManagement::FindGroup(group);
    // Only the target group is checked, so the same module name may appear in different groups.
    if (owner && FindOwnModule(owner, moduleName)) {
        char text[100];
        // The message is cut to fit the 100-byte buffer before it is thrown.
        std::snprintf(text, sizeof text, "Module %s already referenced in the category %s\n",
                      moduleName ? moduleName : "(null)", group ? group : "(null)");
        throw ORDAStackedString<40>(text);
    }
    // The new group registers itself through its constructor, so FindGroup sees it from here on.
    if (!owner) owner = new ORDAModuleGroupDefinition(group, nullptr, nullptr, nullptr);

    name = CopyText(moduleName);
    instantiate = instantiateFn;
    registering = registerFn;
    unregistering = unregisterFn;
    userData = data;
    // The group's name string is shared, not copied; the group constructor updates this pointer
    // when the group is rebuilt under the same name.
    groupName = owner->name;
    owner->modules.Append(this);

    if (ORDAModuleManagement::initialized && registering) registering(userData);
}

ORDAModuleDefinition::~ORDAModuleDefinition()
{
    // When the owning group is being destroyed it has already unlinked this definition and left
    // the registry, so nothing is removed twice.
    if (ORDAModuleGroupDefinition* owner = ORDAModuleManagement::FindGroup(groupName)) owner->modules.RemoveValue(this);
    std::free(name);
    name = nullptr;
    // The unregistering callback runs after the name has been freed, and whether or not Initialize
    // ever ran.
    if (unregistering) unregistering(userData);
}

// ---------------------------------------------------------------------------
ORDAModuleGroupDefinition::ORDAModuleGroupDefinition(const char* groupName, ORDAGroupRegisteringFunction registerFn,
                                                     ORDAGroupUnregisteringFunction unregisterFn,
                                                     const char* parentName)
{
    if (!groupName) throw "ORDAModuleGroupDefinition construction : the group name can't be NULL\n";
    name = CopyText(groupName);

    // Rebuilding an existing group: its children and modules move to this group, the modules are
    // repointed at this group's name, and the emptied old group is unlisted without being
    // destroyed, so its modules survive.
    if (ORDAModuleGroupDefinition* old = ORDAModuleManagement::FindGroup(groupName)) {
        for (auto* it = old->children.First(); it; it = it->Next()) children.Append(it->value);
        old->children.Clear();
        for (auto* it = old->modules.First(); it; it = it->Next()) {
            it->value->groupName = name;
            modules.Append(it->value);
        }
        old->modules.Clear();
        ORDAModuleManagement::RemoveGroup(old, false);
        // Parents of the old group keep their link, now to this one.
        ReplaceChildReferences(old, this);
        // The old group now has no modules, so deleting it only frees its name and fires its own
        // unregistering callback.
        delete old;
    }

    ORDAModuleManagement::ReferenceNewGroup(this);
    // The parent is created empty if it does not exist yet.
    if (parentName) ORDAModuleManagement::ReferenceChildGroup(parentName, name);

    registering = registerFn;
    unregistering = unregisterFn;
    // Unlike module callbacks, the group callback runs at once, whether or not Initialize has run.
    if (registering) registering();
}

ORDAModuleGroupDefinition::~ORDAModuleGroupDefinition()
{
    // Unlink each definition before deleting it, so that its destructor
    // never edits the list being walked.
    while (auto* it = modules.First()) {
        ORDAModuleDefinition* definition = it->value;
        modules.Remove(it);
        // Deleting the definition runs its unregistering callback.
        delete definition;
    }
    std::free(name);
    name = nullptr;
    if (unregistering) unregistering();
}

// ---------------------------------------------------------------------------
void ORDAModuleManagement::Initialize(const char*)
{
    if (groups) {
        // Only definitions made before this call are registered here; later ones register in their
        // own constructor because the flag is set below.
        for (auto* g = groups->First(); g; g = g->Next())
            for (auto* m = g->value->modules.First(); m; m = m->Next())
                if (m->value->registering) m->value->registering(m->value->userData);
    }
    AllocationDone();
    initialized = true;
}

void ORDAModuleManagement::AllocationDone()
{
    // Lazy creation lets definitions in static initializers register before Initialize.
    if (!groups) groups = new ORDAList<ORDAModuleGroupDefinition*>();
}

ORDAModuleGroupDefinition* ORDAModuleManagement::FindGroup(const char* name)
{
    if (!groups) return nullptr;
    for (auto* g = groups->First(); g; g = g->Next())
        if (SameText(g->value->name, name)) return g->value;
    return nullptr;
}

ORDAModuleGroupDefinition* ORDAModuleManagement::CreateNewGroup(const char* name)
{
    return new ORDAModuleGroupDefinition(name, nullptr, nullptr, nullptr);
}

void ORDAModuleManagement::ReferenceNewGroup(ORDAModuleGroupDefinition* group)
{
    AllocationDone();
    groups->Append(group);
}

int ORDAModuleManagement::ReferenceChildGroup(const char* parentName, const char* childName)
{
    ORDAModuleGroupDefinition* parent = FindGroup(parentName);
    // Missing groups on either side are created empty, and the call reports 1 even when the link
    // is refused.
    if (!parent) parent = CreateNewGroup(parentName);
    ORDAModuleGroupDefinition* child = FindGroup(childName);
    if (!child) child = CreateNewGroup(childName);
    // A cycle would make every recursive count and enumeration endless; a
    // second link would list the child's modules twice. A group rebuilt
    // under its parent already got the old group's link.
    if (!Reaches(child, parent) && !IsChild(parent, child)) parent->children.Append(child);
    return 1;
}

void ORDAModuleManagement::AddModule(ORDAModuleGroupDefinition* group, ORDAModuleDefinition* definition)
{
    group->modules.Append(definition);
    // Mirrors the constructor: before Initialize the callback is left for Initialize to run.
    if (initialized && definition->registering) definition->registering(definition->userData);
}

ORDAModuleDefinition* ORDAModuleManagement::FindModule(const char* moduleName, const char* groupName, bool recursive)
{
    if (!groups) return nullptr;
    if (!groupName) {
        // Without a group name the first match in registry order wins.
        for (auto* g = groups->First(); g; g = g->Next())
            if (ORDAModuleDefinition* d = FindOwnModule(g->value, moduleName)) return d;
        return nullptr;
    }
    ORDAModuleGroupDefinition* group = FindGroup(groupName);
    if (!group) return nullptr;
    if (ORDAModuleDefinition* d = FindOwnModule(group, moduleName)) return d;
    // The recursive search looks only at the direct children's own modules, in link order.
    if (recursive)
        for (auto* c = group->children.First(); c; c = c->Next())
            if (ORDAModuleDefinition* d = FindOwnModule(c->value, moduleName)) return d;
    return nullptr;
}

void* ORDAModuleManagement::GetModuleDefinition(const char* moduleName, const char* groupName)
{
    ORDAModuleDefinition* d = FindModule(moduleName, groupName, true);
    // A missing module and a module whose data is null both give null.
    return d ? d->userData : nullptr;
}

ORDAModuleBase* ORDAModuleManagement::Instantiate(const char* instanceName, const char* moduleName,
                                                  const char* groupName)
{
    ORDAModuleDefinition* d = FindModule(moduleName, groupName, true);
    if (!d || !d->instantiate) return nullptr;
    ORDAModuleBase* module = d->instantiate(instanceName, d->userData);
    // The instance records its definition only when the factory returned one.
    if (module) module->m_definition = d;
    return module;
}

namespace {
int CountModules(ORDAModuleGroupDefinition* group, bool recursive)
{
    int n = group->modules.Length();
    if (recursive)
        for (auto* c = group->children.First(); c; c = c->Next()) n += CountModules(c->value, true);
    return n;
}

int CountGroups(ORDAModuleGroupDefinition* group)
{
    // Counts the group itself plus every descendant, with the same repeat counting as
    // CountModules.
    int n = 1;
    for (auto* c = group->children.First(); c; c = c->Next()) n += CountGroups(c->value);
    return n;
}

int FillModules(ORDAModuleGroupDefinition* group, ORDAModuleDefinition** table, int capacity, bool recursive)
{
    int n = 0;
    // Writes at most capacity entries and returns how many were written, so a recursive call
    // writes after the parent's entries in the remaining space.
    for (auto* m = group->modules.First(); m && n < capacity; m = m->Next()) table[n++] = m->value;
    if (recursive)
        for (auto* c = group->children.First(); c && n < capacity; c = c->Next())
            n += FillModules(c->value, table + n, capacity - n, true);
    return n;
}

int FillGroups(ORDAModuleGroupDefinition* group, ORDAModuleGroupDefinition** table, int capacity, bool recursive)
{
    if (capacity <= 0) return 0;
    int n = 0;
    // The group itself comes first, followed by its descendants depth-first.
    table[n++] = group;
    if (recursive)
        for (auto* c = group->children.First(); c && n < capacity; c = c->Next())
            n += FillGroups(c->value, table + n, capacity - n, true);
    return n;
}
}

int ORDAModuleManagement::NumberOfReferencedModules(const char* groupName, bool recursive)
{
    if (!groupName) {
        int n = 0;
        if (groups)
            for (auto* g = groups->First(); g; g = g->Next()) n += g->value->modules.Length();
        return n;
    }
    ORDAModuleGroupDefinition* group = FindGroup(groupName);
    // An unknown group gives -1, unlike the 0 that an empty registry gives.
    return group ? CountModules(group, recursive) : -1;
}

int ORDAModuleManagement::NumberOfReferencedGroups(const char* groupName)
{
    if (!groupName) return groups ? groups->Length() : 0;
    ORDAModuleGroupDefinition* group = FindGroup(groupName);
    return group ? CountGroups(group) : -1;
}

int ORDAModuleManagement::EnumerateAvailableModules(ORDAModuleDefinition** table, int capacity, const char* groupName,
                                                    bool recursive)
{
    // A null table turns the call into a count query, which ignores capacity and gives -1 for an
    // unknown group.
    if (!table) return NumberOfReferencedModules(groupName, recursive);
    if (capacity <= 0) return 0;
    if (!groupName) {
        int n = 0;
        if (groups)
            for (auto* g = groups->First(); g && n < capacity; g = g->Next())
                n += FillModules(g->value, table + n, capacity - n, false);
        return n;
    }
    ORDAModuleGroupDefinition* group = FindGroup(groupName);
    return group ? FillModules(group, table, capacity, recursive) : 0;
}

int ORDAModuleManagement::EnumerateAvailableGroups(ORDAModuleGroupDefinition** table, int capacity,
                                                   const char* groupName, bool recursive)
{
    // The count covers every descendant, whatever recursive says.
    if (!table) return NumberOfReferencedGroups(groupName);
    if (capacity <= 0) return 0;
    if (!groupName) {
        int n = 0;
        if (groups)
            for (auto* g = groups->First(); g && n < capacity; g = g->Next()) table[n++] = g->value;
        return n;
    }
    ORDAModuleGroupDefinition* group = FindGroup(groupName);
    return group ? FillGroups(group, table, capacity, recursive) : 0;
}

bool ORDAModuleManagement::SortModuleDefinitionTable(ORDAModuleDefinition** table, int n, CompareFunction compare,
                                                     int order)
{
    // Swaps whenever compare differs from order, so order is the result expected for a pair
    // already in place. With compare giving -1 for a<b and order -1, sorting {3,1,2} yields
    // {1,2,3}.
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j)
            if (compare(table[i], table[j]) != order) {
                ORDAModuleDefinition* t = table[i];
                table[i] = table[j];
                table[j] = t;
            }
    return true;
}

void ORDAModuleManagement::RemoveGroup(const char* name, bool destroy)
{
    if (!groups) return;
    for (auto* g = groups->First(); g; g = g->Next())
        if (SameText(g->value->name, name)) {
            // Only the first group with that name is handled.
            RemoveGroup(g->value, destroy);
            return;
        }
}

void ORDAModuleManagement::RemoveGroup(ORDAModuleGroupDefinition* group, bool destroy)
{
    if (!groups || !group) return;
    // A group that is not in the registry is left untouched. Without destroy, the group and its
    // modules stay alive and any parent links to it remain.
    if (!groups->RemoveValue(group)) return;
    if (destroy) {
        // No parent may keep a link to a deleted group.
        ReplaceChildReferences(group, nullptr);
        delete group;
    }
}

void ORDAModuleManagement::ClearAll()
{
    if (!groups) return;
    // Always takes the current head, since deleting a group changes the list.
    while (auto* g = groups->First()) {
        ORDAModuleGroupDefinition* group = g->value;
        groups->Remove(g);
        // The links are dropped before deletion, so no remaining group points at freed memory.
        ReplaceChildReferences(group, nullptr);
        delete group;
    }
}

void ORDAModuleManagement::Uninitialize()
{
    ClearAll();
    // After this the registry is empty and uninitialized; a later definition recreates the list
    // through AllocationDone.
    delete groups;
    groups = nullptr;
    initialized = false;
}

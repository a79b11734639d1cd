#pragma once
// Process-wide bindings of the bus access libraries and of libPretrax: one
// shared-object handle, one table of entry points and one use counter each.
// No lock: only the component lifecycle paths and channel enumeration touch
// them.
#include <cstdint>
#include <memory>
#include <string>

#include "pretrax.h"
#include "vtbusapi.h"

namespace boost::dll {
class shared_library;
}

#define VT_PTX_ENTRY_POINTS(X) \
    X(PTX_CreateHandle)        \
    X(PTX_DestroyHandle)       \
    X(PTX_InsertFrames)        \
    X(PTX_GetFrames)           \
    X(PTX_FlushBuffers)        \
    X(PTX_GetStatistics)

// A table: one pointer per entry point of a list, and a walk over them in
// the list's order (the lookup order).
#define VT_BUS_TABLE_POINTER(name, ...) decltype(&::name) name = nullptr;
#define VT_BUS_TABLE_VISIT(name, ...) visit(#name, table.name);
#define VT_BUS_TABLE(Table, ENTRY_POINTS)               \
    struct Table {                                      \
        ENTRY_POINTS(VT_BUS_TABLE_POINTER)              \
        template <class Self, class Visit>              \
        static void ForEach(Self& table, Visit&& visit) \
        {                                               \
            ENTRY_POINTS(VT_BUS_TABLE_VISIT)            \
        }                                               \
    };
VT_BUS_TABLE(VtCanApiTable, VTCAN_ENTRY_POINTS)
VT_BUS_TABLE(VtEthApiTable, VTETH_ENTRY_POINTS)
VT_BUS_TABLE(VtPtxApiTable, VT_PTX_ENTRY_POINTS)
#undef VT_BUS_TABLE
#undef VT_BUS_TABLE_VISIT
#undef VT_BUS_TABLE_POINTER

// One binding. The bus access libraries stay loaded once bound and only
// lose their table when the last wrapper lets go; libPretrax is unloaded.
template <class Table>
class VtLibraryBinding {
public:
    constexpr VtLibraryBinding(std::string (*path)(), bool unloadsLibrary)
        : m_path(path), m_unloadsLibrary(unloadsLibrary)
    {
    }
    ~VtLibraryBinding();
    VtLibraryBinding(const VtLibraryBinding&) = delete;
    VtLibraryBinding& operator=(const VtLibraryBinding&) = delete;

    std::string Path() const { return m_path(); }
    // 0: the table is fully bound; 1: not bound (no file at the path, or a
    // null entry point). A file that cannot be loaded, or that lacks an entry
    // point, raises the loader's error.
    std::uint8_t Load();
    void Unload();
    void ClearTable() { table = Table{}; }
    bool IsLoaded() const;
    bool IsBound() const;
    // Use counting of the wrappers: the last release unloads, then decrements.
    void Acquire() { ++useCount; }
    void Release();

    Table table;                // fully bound or fully null
    std::uint8_t useCount = 0;  // live wrappers holding the binding (at most 255)

private:
    std::string (*m_path)();
    bool m_unloadsLibrary;
    std::unique_ptr<boost::dll::shared_library> m_library;  // created on the first load
};

inline constexpr const char* VtBusApiInstallDirectory = "/opt/veltrac/common/busapi/2024-A/Deliverables/bin";
// Names a directory that replaces the install directory (tests, the demo).
inline constexpr const char* VtBusApiDirectoryVariable = "ORDAVIX_VTBUSAPI_DIR";

std::string CanLibraryPath();
std::string EthLibraryPath();
// Beside the package's own shared object, not the engine's executable.
std::string PtxLibraryPath();

extern VtLibraryBinding<VtCanApiTable> vtCanBinding;
extern VtLibraryBinding<VtEthApiTable> vtEthBinding;
extern VtLibraryBinding<VtPtxApiTable> vtPtxBinding;

// The tables as the wrappers call them.
inline VtCanApiTable& vtCanApi = vtCanBinding.table;
inline VtEthApiTable& vtEthApi = vtEthBinding.table;
inline VtPtxApiTable& vtPtxApi = vtPtxBinding.table;

// The loaders by the names the wrappers report.
inline std::uint8_t LoadCanLibrary() { return vtCanBinding.Load(); }
inline std::uint8_t LoadEthLibrary() { return vtEthBinding.Load(); }
inline std::uint8_t LoadPtxLibrary() { return vtPtxBinding.Load(); }
inline void UnloadCanLibrary() { vtCanBinding.Unload(); }
inline void UnloadEthLibrary() { vtEthBinding.Unload(); }
inline void UnloadPtxLibrary() { vtPtxBinding.Unload(); }
inline void InitCanFunctionPointers() { vtCanBinding.ClearTable(); }
inline void InitEthFunctionPointers() { vtEthBinding.ClearTable(); }
inline void InitPtxFunctionPointers() { vtPtxBinding.ClearTable(); }

#include "bus/vt_bus_libraries.h"

#include <cstdlib>
#include <exception>

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem/operations.hpp>

#include "orda_dynamic_loader.h"

namespace {
std::string BusApiPath(const char* fileName)
{
    const char* dir = std::getenv(VtBusApiDirectoryVariable);
    std::string path = dir && *dir ? dir : VtBusApiInstallDirectory;
    return path + "/" + fileName;
}

bool FileExists(const std::string& path)
{
    boost::system::error_code ec;
    return boost::filesystem::is_regular_file(path, ec);
}
}

std::string CanLibraryPath() { return BusApiPath("libVTBusApiCan.so"); }
std::string EthLibraryPath() { return BusApiPath("libVTBusApiEthernet.so"); }
std::string PtxLibraryPath()
{
    // The loader may report the directory relative to the working directory.
    boost::system::error_code ec;
    const auto dir = boost::filesystem::absolute(ORDADynamicLoader::ThisLibraryDirectory(), ec);
    return (ec ? ORDADynamicLoader::ThisLibraryDirectory() : dir.lexically_normal().string()) + "/" +
           "bin/libPretrax.so";
}

template <class Table>
VtLibraryBinding<Table>::~VtLibraryBinding() = default;

// A library that cannot be bound is dropped from the handle so that a later
// attempt reads the file again.
template <class Table>
std::uint8_t VtLibraryBinding<Table>::Load()
{
    // Bound already: other threads call through the table without a lock,
    // so it is written only while nobody can be using it.
    if (IsLoaded() && IsBound()) return 0;
    const std::string path = Path();
    if (!FileExists(path)) return 1;
    if (!m_library) m_library = std::make_unique<boost::dll::shared_library>();
    if (!m_library->is_loaded()) m_library->load(boost::dll::fs::path(path), boost::dll::load_mode::default_mode);
    if (!m_library->is_loaded()) return 1;
    bool complete = true;
    try {
        Table::ForEach(table, [&](const char* name, auto& pointer) {
            // get<> raises when the symbol is missing.
            pointer = &m_library->get<std::remove_pointer_t<std::remove_reference_t<decltype(pointer)>>>(name);
            complete = complete && pointer != nullptr;
        });
    } catch (...) {
        Unload();
        m_library->unload();
        throw;
    }
    if (complete) return 0;
    Unload();
    return 1;
}

template <class Table>
void VtLibraryBinding<Table>::Unload()
{
    if (!IsLoaded()) return;
    if (m_unloadsLibrary) m_library->unload();
    ClearTable();
}

template <class Table>
bool VtLibraryBinding<Table>::IsLoaded() const
{
    return m_library && m_library->is_loaded();
}

template <class Table>
bool VtLibraryBinding<Table>::IsBound() const
{
    bool bound = true;
    Table::ForEach(table, [&](const char*, const auto& pointer) { bound = bound && pointer != nullptr; });
    return bound;
}

template <class Table>
void VtLibraryBinding<Table>::Release()
{
    if (useCount == 0) return;
    if (useCount == 1) Unload();
    --useCount;
}

template class VtLibraryBinding<VtCanApiTable>;
template class VtLibraryBinding<VtEthApiTable>;
template class VtLibraryBinding<VtPtxApiTable>;

VtLibraryBinding<VtCanApiTable> vtCanBinding(CanLibraryPath, false);
VtLibraryBinding<VtEthApiTable> vtEthBinding(EthLibraryPath, false);
VtLibraryBinding<VtPtxApiTable> vtPtxBinding(PtxLibraryPath, true);

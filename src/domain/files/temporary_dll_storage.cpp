// The DLL storage behind the delay-load hooks.
#include <atomic>
#include <mutex>

#include "app/services/specification.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/installation_file_errors.h"
#include "domain/temporary_directory.h"

WI_SOURCE_FILE("enterprise/installer/resource_temp_dir/temporary_dll_storage");

namespace EnterpriseInstaller {

namespace {

// The registered storage, from the end of its construction to the start of
// its destruction. The hooks read the table, which does not change while
// registered; loaded modules are appended under g_modulesLock.
std::atomic<TemporaryDllStorage*> g_registered{nullptr};
std::mutex g_modulesLock;

std::u16string Lower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

const bool g_hooksInstalled = [] {
    __pfnDliNotifyHook2 = &TemporaryDllStorage::NotifyHook;
    __pfnDliFailureHook2 = &TemporaryDllStorage::FailureHook;
    return true;
}();

}  // namespace

TemporaryDllStorage::TemporaryDllStorage(const DllTable& table)
    : resources_(std::make_unique<TemporaryResources>(true)), table_(table) {
    if (g_registered.load())
        throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::TemporaryDllStorage", __LINE__));
    for (const auto& [entry, file] : table_) {
        const std::u16string name = file.empty() ? entry : file;
        if (!IsPlainFileName(name))
            throw FilesError(WI_LOCATION_AT("EnterpriseInstaller::TemporaryDllStorage", __LINE__),
                             kFileNotCreated, 5129, {name, resources_->GetPath()});
        resources_->Extract(entry, name);
    }
    TemporaryDllStorage* none = nullptr;
    if (!g_registered.compare_exchange_strong(none, this))
        throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::TemporaryDllStorage", __LINE__));
    (void)g_hooksInstalled;
}

TemporaryDllStorage::~TemporaryDllStorage() {
    g_registered.store(nullptr);
    std::lock_guard<std::mutex> guard(g_modulesLock);
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) FreeLibrary(*it);
    modules_.clear();
    ResetDelayLoadImports();
    table_.clear();
    resources_.reset();
}

std::u16string TemporaryDllStorage::GetPath() const {
    return resources_->GetPath();
}

FARPROC WINAPI TemporaryDllStorage::NotifyHook(unsigned notification, DelayLoadInfo* info) {
    TemporaryDllStorage* storage = g_registered.load();
    if (notification != dliNotePreLoadLibrary || !storage || !info || !info->szDll) return nullptr;
    const std::u16string requested = Lower(Core::WidenUtf8String(info->szDll));
    for (const auto& [entry, file] : storage->table_) {
        if (Lower(file.empty() ? entry : file) != requested) continue;
        const std::u16string path = storage->GetPath() + requested;
        HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module) {
            info->dwLastError = GetLastError();
            FailureHook(dliFailLoadLib, info);
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(g_modulesLock);
        storage->modules_.push_back(module);
        return reinterpret_cast<FARPROC>(module);
    }
    return nullptr;
}

FARPROC WINAPI TemporaryDllStorage::FailureHook(unsigned notification, DelayLoadInfo* info) {
    if (!info) return nullptr;
    const std::u16string dll = Core::WidenUtf8String(info->szDll ? info->szDll : "");
    Common::Error e;
    const auto at =
        WI_LOCATION_AT("EnterpriseInstaller::TemporaryDllStorage::FailureHook", __LINE__);
    if (notification == dliFailLoadLib) {
        e = FilesError(at, kLibraryNotLoaded, 5136, {dll});
    } else if (notification == dliFailGetProc && info->dlp.fImportByName) {
        e = FilesError(
            at, kProcedureByNameNotLoaded, 5137,
            {Core::WidenUtf8String(info->dlp.szProcName ? info->dlp.szProcName : ""), dll});
    } else if (notification == dliFailGetProc) {
        e = FilesError(at, kProcedureByOrdinalNotLoaded, 5138,
                       {Core::WidenUtf8String(std::to_string(info->dlp.dwOrdinal)), dll});
    } else {
        return nullptr;
    }
    e.AddWindowsError(static_cast<std::int32_t>(info->dwLastError));
    throw e;
}

}  // namespace EnterpriseInstaller

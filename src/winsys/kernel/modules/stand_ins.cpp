// The stand-in's own libraries: which one stands in for which Windows
// module (the table of src/winsys/README.md, compiled in), and the mapping
// of those that programs map at first use, through their forwarding stubs,
// LoadLibraryW or GetProcAddress.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/modules.h"

namespace winsys {
namespace {

struct StandIn {
    const char* file;
    bool delayed;
    const char* modules;  // lower-case names, one space between
};

constexpr StandIn kStandIns[] = {
#include "stand_ins.inc"
};

bool Names(const StandIn& s, const std::string& module) {
    const char* p = s.modules;
    while (*p) {
        const char* end = std::strchr(p, ' ');
        const std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (module.size() == n && module.compare(0, n, p, n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

// The folder that holds libwinsys-kernel.so, with its slash: the stand-in's
// libraries lie side by side. It lives to the end of the process: a thread
// may bind a stub while the process exits.
const std::string& LibraryFolder() {
    static const std::string* folder = [] {
        Dl_info info{};
        if (!::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname)
            return new std::string();
        const std::string path = info.dli_fname;
        const std::size_t cut = path.rfind('/');
        return new std::string(cut == std::string::npos ? std::string() : path.substr(0, cut + 1));
    }();
    return *folder;
}

// The handle of a library mapped through here, or null.
void* Map(const char* file) {
    // dlopen is its own lock; the static initialisers of the library run
    // inside it and register their exports under the module table's lock,
    // so no lock of this file is held around it.
    void* handle = ::dlopen((LibraryFolder() + file).c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) handle = ::dlopen(file, RTLD_NOW | RTLD_GLOBAL);
    return handle;
}

}  // namespace

bool MapStandInsOf(const std::string& module, bool evenBesideStartLibrary) {
    if (!evenBesideStartLibrary)
        for (const StandIn& s : kStandIns)
            if (!s.delayed && Names(s, module)) return false;
    bool mapped = false;
    for (const StandIn& s : kStandIns) {
        if (!s.delayed || !Names(s, module) || StandInMapped(s.file)) continue;
        if (Map(s.file)) mapped = true;
    }
    return mapped;
}

bool StandInMapped(const char* file) {
    void* handle = ::dlopen((LibraryFolder() + file).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) handle = ::dlopen(file, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    ::dlclose(handle);
    return true;
}

bool MapStandIn(const char* file) {
    return StandInMapped(file) || Map(file) != nullptr;
}

}  // namespace winsys

// The binder of the forwarding stubs (see cmake/delay_stubs.cmake): maps the
// library, looks the function up and stores it in its slot, so the stubs of
// later calls jump straight to it. Two threads that bind one slot at once
// store the same address. A library or function that cannot be had ends the
// program, as a failed delay-load does.
extern "C" void* winsys_BindDelayedImport(const char* library, unsigned index,
                                          const char* const* names, void** slots) {
    void* handle = winsys::Map(library);
    if (!handle) {
        std::fprintf(stderr, "winsys: %s cannot be mapped: %s\n", library, ::dlerror());
        std::abort();
    }
    void* function = ::dlsym(handle, names[index]);
    if (!function) {
        std::fprintf(stderr, "winsys: %s has no function %s\n", library, names[index]);
        std::abort();
    }
    std::atomic_ref<void*>(slots[index]).store(function, std::memory_order_release);
    return function;
}

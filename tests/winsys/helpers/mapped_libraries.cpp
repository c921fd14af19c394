// Does one thing (its argument) that may map a library of the stand-in,
// then prints, one a line, which of the libraries the stand-in maps at first
// use, and of those they bring, the process has mapped.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "winsys/gdi.h"
#include "winsys/module.h"
#include "winsys/msi.h"
#include "winsys/window.h"

namespace {

const char* const kWatched[] = {
    "libwinsys-user.so", "libwinsys-msi.so", "libcairo.so", "libpango-1.0.so", "libharfbuzz.so",
    "libfontconfig.so",  "libX11.so",        "libxcb.so",   "libglib-2.0.so",  "libgio-2.0.so",
    "libicuuc.so",       "libmsi.so",        "libgsf-1.so", "libgcab-1.0.so"};

void PrintMapped() {
    std::set<std::string> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash + 1);
        for (const char* watched : kWatched)
            if (file.compare(0, std::strlen(watched), watched) == 0) found.insert(watched);
    }
    for (const std::string& f : found) std::printf("%s\n", f.c_str());
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    const std::u16string what = argc > 1 ? argv[1] : u"";
    if (what == u"hidden-window") {
        // What a console program makes for its messages: a window of its own
        // class that is never shown.
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"MappedLibrariesHidden";
        if (!RegisterClassExW(&wc)) return 2;
        HWND window = CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr);
        if (!window || !DestroyWindow(window)) return 2;
    } else if (what == u"drawing") {
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = dc ? CreateCompatibleBitmap(dc, 64, 16) : nullptr;
        if (!bitmap) return 2;
        SelectObject(dc, bitmap);
        if (!TextOutW(dc, 0, 0, u"text", 4)) return 2;
        DeleteDC(dc);
        DeleteObject(bitmap);
    } else if (what == u"open-database") {
        MSIHANDLE database = 0;
        if (argc < 3 || MsiOpenDatabaseW(argv[2], MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS)
            return 2;
        MsiCloseHandle(database);
    } else if (what == u"load-msi") {
        if (!LoadLibraryW(u"msi.dll")) return 2;
    } else if (what == u"load-kernel32") {
        if (!LoadLibraryW(u"kernel32.dll")) return 2;
    } else if (what == u"export-of-user") {
        // A kernel32 function that the window library holds.
        HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
        if (!kernel || !GetProcAddress(kernel, "SetThreadExecutionState")) return 2;
    } else if (what == u"installer-call") {
        DWORD size = 0;
        if (MsiGetProductInfoW(u"{00000000-0000-0000-0000-000000000000}", u"VersionString", nullptr,
                               &size) != ERROR_UNKNOWN_PRODUCT)
            return 2;
    } else if (what != u"nothing") {
        return 3;
    }
    PrintMapped();
    return 0;
}

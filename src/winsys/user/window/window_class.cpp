// Window classes (the program's and the system's) and the cursors and
// icons that classes name.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "internal/modules.h"
#include "internal/system_classes.h"
#include "window_state.h"
#include "winsys/window.h"

using namespace winsys;
using namespace winsys::wnd;

namespace winsys::wnd {
namespace {

ATOM Register(UINT size, WNDPROC proc, HINSTANCE instance, std::u16string name, int wndExtra,
              HBRUSH background) {
    if ((size != sizeof(WNDCLASSEXW) && size != 48) || !proc || name.empty() || wndExtra < 0 ||
        wndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    std::u16string key = Upper(name);
    if (S().classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    if (S().nextAtom == 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto cls = std::make_shared<WindowClass>();
    cls->name = std::move(name);
    cls->proc = proc;
    cls->instance = instance;
    cls->atom = S().nextAtom++;
    cls->wndExtra = wndExtra;
    cls->background = background;
    S().classes[key] = cls;
    return cls->atom;
}

}  // namespace
}  // namespace winsys::wnd

namespace winsys::wnd {

// A class given by name or by atom (MAKEINTATOM).
std::shared_ptr<WindowClass> FindClass(const std::u16string* name, ATOM atom) {
    if (name) {
        auto it = S().classes.find(Upper(*name));
        return it == S().classes.end() ? nullptr : it->second;
    }
    for (auto& [key, cls] : S().classes)
        if (cls->atom == atom) return cls;
    return nullptr;
}

}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

// The shared handles of the system's own cursors and icons.
struct SystemImage {
    WORD id;
};
const SystemImage kSystemCursors[] = {{32512}, {32513}, {32514}, {32515}, {32516}, {32640},
                                      {32641}, {32642}, {32643}, {32644}, {32645}, {32646},
                                      {32648}, {32649}, {32650}, {32651}};
const SystemImage kSystemIcons[] = {{32512}, {32513}, {32514}, {32515}, {32516}, {32517}, {32518}};

template <size_t N>
HANDLE SystemHandle(const SystemImage (&table)[N], LPCWSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    for (const SystemImage& image : table)
        if (image.id == id) return const_cast<SystemImage*>(&image);
    return nullptr;
}

// A cursor or an icon: the system's own (null instance), or a module's
// group resource of that name. The module's resource has nothing to draw
// here, so its handle is the resource's own.
HANDLE LoadImageResource(HINSTANCE instance, LPCWSTR name, bool cursor) {
    if (!instance) {
        HANDLE h = cursor ? SystemHandle(kSystemCursors, name) : SystemHandle(kSystemIcons, name);
        if (!h) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return h;
    }
    HRSRC found = FindResourceExW(instance, cursor ? RT_GROUP_CURSOR : RT_GROUP_ICON, name, 0);
    return reinterpret_cast<HANDLE>(found);
}

}  // namespace
}  // namespace winsys::wnd

namespace winsys::wnd {
namespace {

struct SystemClasses {
    std::mutex lock;
    std::vector<SystemClassRegistrar> registrars;
    std::once_flag once;
};
SystemClasses& Classes() {
    static auto* c = new SystemClasses;
    return *c;
}

}  // namespace
}  // namespace winsys::wnd

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* c) {
    WINSYS_FAIL_POINT("RegisterClassExW", 0);
    if (!c || !c->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Register(c->cbSize, c->lpfnWndProc, c->hInstance, c->lpszClassName, c->cbWndExtra,
                    c->hbrBackground);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* c) {
    WINSYS_FAIL_POINT("RegisterClassExA", 0);
    if (!c || !c->lpszClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT size = c->cbSize == sizeof(WNDCLASSEXA) ? sizeof(WNDCLASSEXW) : c->cbSize;
    return Register(size, c->lpfnWndProc, c->hInstance, AnsiToWide(c->lpszClassName), c->cbWndExtra,
                    c->hbrBackground);
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    if (!lpClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(S().lock);
    bool byAtom = (reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0;
    std::u16string name = byAtom ? std::u16string() : std::u16string(lpClassName);
    auto cls = FindClass(byAtom ? nullptr : &name,
                         static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpClassName)));
    if (!cls) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (cls->windows != 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    S().classes.erase(Upper(cls->name));
    return TRUE;
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
    if (lpClassName && (reinterpret_cast<ULONG_PTR>(lpClassName) >> 16) == 0)
        return UnregisterClassW(reinterpret_cast<LPCWSTR>(lpClassName), hInstance);
    if (!lpClassName) return UnregisterClassW(nullptr, hInstance);
    std::u16string wide = AnsiToWide(lpClassName);
    return UnregisterClassW(wide.c_str(), hInstance);
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::u16string& name = w->cls->name;
    const size_t n = std::min(name.size(), static_cast<size_t>(nMaxCount) - 1);
    name.copy(lpClassName, n);
    lpClassName[n] = 0;
    return static_cast<int>(n);
}

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    return reinterpret_cast<HCURSOR>(LoadImageResource(hInstance, lpCursorName, true));
}

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    return reinterpret_cast<HICON>(LoadImageResource(hInstance, lpIconName, false));
}

HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int, int, UINT) {
    switch (type) {
        case IMAGE_ICON:
            return LoadImageResource(hInst, name, false);
        case IMAGE_CURSOR:
            return LoadImageResource(hInst, name, true);
        case IMAGE_BITMAP:
            if (!hInst) {
                SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
                return nullptr;
            }
            return reinterpret_cast<HANDLE>(FindResourceExW(hInst, RT_BITMAP, name, 0));
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
}

BOOL WINAPI DestroyIcon(HICON) {
    return TRUE;
}

BOOL WINAPI DestroyCursor(HCURSOR) {
    return TRUE;
}

namespace winsys {

bool AddSystemClass(SystemClassRegistrar registrar) {
    std::lock_guard<std::mutex> guard(Classes().lock);
    Classes().registrars.push_back(registrar);
    return true;
}

void EnsureSystemClasses() {
    std::call_once(Classes().once, [] {
        std::vector<SystemClassRegistrar> list;
        {
            std::lock_guard<std::mutex> guard(Classes().lock);
            list = Classes().registrars;
        }
        for (SystemClassRegistrar r : list) r();
    });
}

}  // namespace winsys

// The clipboard: formats and their bytes, the thread that has it open and
// the blocks handed out by GetClipboardData.
#include "winsys/clipboard.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/ansi.h"
#include "internal/hooks.h"
#include "winsys/testing_ui.h"

namespace winsys {
namespace {

struct Clipboard {
    std::mutex lock;
    DWORD openThread = 0;
    HWND openWindow = nullptr;
    HWND owner = nullptr;
    bool emptiedByOpener = false;
    std::map<UINT, std::vector<BYTE>> formats;
    std::vector<HGLOBAL> handedOut;
};
Clipboard& C() {
    static auto* c = new Clipboard;
    return *c;
}

void FreeHandedOut(Clipboard& c) {
    for (HGLOBAL h : c.handedOut) GlobalFree(h);
    c.handedOut.clear();
}

std::u16string UnicodeOf(const std::vector<BYTE>& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text.substr(0, text.find(u'\0'));
}

std::string AnsiOf(const std::vector<BYTE>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\0'));
}

// The bytes of a format, made from the other text format when needed.
bool BytesOf(const Clipboard& c, UINT format, std::vector<BYTE>* out) {
    auto it = c.formats.find(format);
    if (it != c.formats.end()) {
        *out = it->second;
        return true;
    }
    if (format == CF_UNICODETEXT) {
        auto text = c.formats.find(CF_TEXT);
        if (text == c.formats.end()) return false;
        std::u16string wide = AnsiToWide(AnsiOf(text->second));
        out->resize((wide.size() + 1) * 2, 0);
        std::memcpy(out->data(), wide.data(), wide.size() * 2);
        return true;
    }
    if (format == CF_TEXT) {
        auto text = c.formats.find(CF_UNICODETEXT);
        if (text == c.formats.end()) return false;
        std::string ansi = WideToAnsi(UnicodeOf(text->second));
        out->assign(ansi.begin(), ansi.end());
        out->push_back(0);
        return true;
    }
    return false;
}

void ResetClipboard() {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    c.formats.clear();
    FreeHandedOut(c);
    c.openThread = 0;
    c.openWindow = nullptr;
    c.owner = nullptr;
    c.emptiedByOpener = false;
}
const bool g_reset = (AddResetHook(&ResetClipboard), true);

}  // namespace
}  // namespace winsys

using namespace winsys;

BOOL WINAPI OpenClipboard(HWND hWndNewOwner) {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    const DWORD me = GetCurrentThreadId();
    if (c.openThread && c.openThread != me) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.openThread = me;
    c.openWindow = hWndNewOwner;
    c.emptiedByOpener = false;
    return TRUE;
}

BOOL WINAPI CloseClipboard() {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.openThread != GetCurrentThreadId()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    c.openThread = 0;
    c.openWindow = nullptr;
    return TRUE;
}

BOOL WINAPI EmptyClipboard() {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.openThread != GetCurrentThreadId()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    c.formats.clear();
    FreeHandedOut(c);
    c.owner = c.openWindow;
    c.emptiedByOpener = true;
    return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem) {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.openThread != GetCurrentThreadId() || !c.emptiedByOpener) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (!hMem || uFormat == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto* p = static_cast<const BYTE*>(GlobalLock(hMem));
    c.formats[uFormat].assign(p, p + GlobalSize(hMem));
    GlobalUnlock(hMem);
    GlobalFree(hMem);
    return hMem;
}

HANDLE WINAPI GetClipboardData(UINT uFormat) {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.openThread != GetCurrentThreadId()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    std::vector<BYTE> bytes;
    if (!BytesOf(c, uFormat, &bytes)) {
        SetLastError(ERROR_NOT_FOUND);
        return nullptr;
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!h) return nullptr;
    if (!bytes.empty()) std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    c.handedOut.push_back(h);
    return h;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    std::vector<BYTE> bytes;
    return BytesOf(c, format, &bytes) ? TRUE : FALSE;
}

UINT WINAPI RegisterClipboardFormatW(LPCWSTR lpszFormat) {
    return RegisterWindowMessageW(lpszFormat);
}

HWND WINAPI GetClipboardOwner() {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.owner;
}

namespace winsys::testing {

std::u16string ClipboardText() {
    Clipboard& c = C();
    std::lock_guard<std::mutex> guard(c.lock);
    std::vector<BYTE> bytes;
    return BytesOf(c, CF_UNICODETEXT, &bytes) ? UnicodeOf(bytes) : std::u16string();
}

}  // namespace winsys::testing

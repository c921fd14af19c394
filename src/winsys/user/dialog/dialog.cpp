// Dialogs: the "#32770" class, templates made into windows, the modal loop
// and the dialog keyboard.
#include "winsys/dialog.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/dialog_template.h"
#include "internal/machine.h"
#include "internal/res_file.h"
#include "internal/system_classes.h"
#include "winsys/module.h"

namespace winsys {
namespace {

struct DialogState {
    DLGPROC proc = nullptr;
    INT_PTR result = 0;
    bool ended = false;
    bool modal = false;
    HWND owner = nullptr;
    bool ownerDisabledByUs = false;
    HWND savedFocus = nullptr;
    WORD defaultId = IDOK;
    int baseX = 8, baseY = 16;
};

struct Dialogs {
    std::mutex lock;
    std::map<HWND, std::shared_ptr<DialogState>> states;
};
Dialogs& D() {
    static auto* d = new Dialogs;
    return *d;
}

// v * m / d, rounded as MulDiv rounds.
int MulDivFloor(int v, int m, int d) {
    const long long p = static_cast<long long>(v) * m;
    return static_cast<int>(p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d));
}

std::shared_ptr<DialogState> StateOf(HWND hwnd) {
    std::lock_guard<std::mutex> guard(D().lock);
    auto it = D().states.find(hwnd);
    return it == D().states.end() ? nullptr : it->second;
}

void RegisterDialogClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefDlgProcW;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = u"#32770";
    RegisterClassExW(&wc);
}
const bool g_class = AddSystemClass(&RegisterDialogClass);

// Base units of a template's font (see winsys/dialog.h).
void BaseUnits(const DialogTemplate& t, int* x, int* y) {
    const int dpi = static_cast<int>(DisplayDpi());
    if (!t.hasFont || t.pointSize == 0) {
        *x = (8 * dpi + 48) / 96;
        *y = (16 * dpi + 48) / 96;
        return;
    }
    *y = (t.pointSize * dpi * 5 + 144) / 288;
    *x = (*y * 6 + 6) / 13;
}

const char16_t* ControlClass(const TemplateName& name, std::u16string* holder) {
    if (!name.isId) {
        *holder = name.text;
        return holder->c_str();
    }
    switch (name.id) {
        case 0x80:
            return u"BUTTON";
        case 0x81:
            return u"EDIT";
        case 0x82:
            return u"STATIC";
        case 0x83:
            return u"LISTBOX";
        case 0x84:
            return u"SCROLLBAR";
        case 0x85:
            return u"COMBOBOX";
        default:
            return reinterpret_cast<const char16_t*>(static_cast<ULONG_PTR>(name.id));
    }
}

void FocusControl(HWND control) {
    if (!control) return;
    SetFocus(control);
    if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessageW(control, 0x00B1 /*EM_SETSEL*/, 0, -1);
}

HWND FirstTabStop(HWND dlg) {
    return GetNextDlgTabItem(dlg, nullptr, FALSE);
}

HWND Build(HINSTANCE instance, const DialogTemplate& t, HWND owner, DLGPROC proc, LPARAM param,
           bool modal) {
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    int bx, by;
    BaseUnits(t, &bx, &by);
    auto px = [bx](int v) { return MulDivFloor(v, bx, 4); };
    auto py = [by](int v) { return MulDivFloor(v, by, 8); };
    int x = px(t.x), y = py(t.y);
    const int w = px(t.cx), h = py(t.cy);
    if (t.style & DS_CENTER) {
        x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    } else if (owner && !(t.style & DS_ABSALIGN)) {
        RECT r{};
        GetWindowRect(owner, &r);
        x += r.left;
        y += r.top;
    }
    std::u16string clsHolder;
    const char16_t* cls = u"#32770";
    if (t.className.isId || !t.className.text.empty()) cls = ControlClass(t.className, &clsHolder);
    auto state = std::make_shared<DialogState>();
    state->proc = proc;
    state->modal = modal;
    state->owner = owner;
    state->baseX = bx;
    state->baseY = by;
    const DWORD style = t.style & ~static_cast<DWORD>(WS_VISIBLE);
    HWND dlg = CreateWindowExW(t.exStyle, cls, t.title.c_str(), style, x, y, w, h, owner, nullptr,
                               instance, nullptr);
    if (!dlg) return nullptr;
    {
        std::lock_guard<std::mutex> guard(D().lock);
        D().states[dlg] = state;
    }
    SetWindowLongPtrW(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    for (const DialogItemTemplate& item : t.items) {
        std::u16string holder;
        const char16_t* itemClass = ControlClass(item.className, &holder);
        std::u16string title = item.title.isId ? std::u16string() : item.title.text;
        HWND control = CreateWindowExW(
            item.exStyle, itemClass, title.c_str(), item.style | WS_CHILD, px(item.x), py(item.y),
            px(item.cx), py(item.cy), dlg, reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id)),
            instance,
            item.creationData.empty() ? nullptr : const_cast<BYTE*>(item.creationData.data()));
        if (!control && !(t.style & DS_NOFAILCREATE)) {
            const DWORD error = GetLastError();
            DestroyWindow(dlg);
            SetLastError(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
    }
    HWND first = FirstTabStop(dlg);
    const INT_PTR focus =
        proc ? proc(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) : TRUE;
    if (!IsWindow(dlg)) return nullptr;
    if ((t.style & WS_VISIBLE) || modal) ShowWindow(dlg, SW_SHOWNORMAL);
    if (focus && IsWindow(dlg)) FocusControl(FirstTabStop(dlg));
    return dlg;
}

bool FromTemplate(const void* data, size_t size, DialogTemplate* t) {
    if (!ParseDialogTemplate(data, size, t)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

// The bytes a template given by pointer may take.
size_t TemplateBound(const void* p) {
    const size_t inResource = ResourceBytesFrom(p);
    return inResource ? inResource : static_cast<size_t>(INT_MAX);
}

bool LoadTemplate(HINSTANCE instance, LPCWSTR name, DialogTemplate* t) {
    HRSRC info = FindResourceW(instance, name, RT_DIALOG);
    if (!info) return false;
    const void* data = LockResource(LoadResource(instance, info));
    return FromTemplate(data, SizeofResource(instance, info), t);
}

INT_PTR RunModal(HWND dlg) {
    auto state = StateOf(dlg);
    if (!state) return -1;
    HWND owner = state->owner;
    if (owner && IsWindowEnabled(owner) && !state->ended) {
        EnableWindow(owner, FALSE);
        state->ownerDisabledByUs = true;
    }
    MSG m;
    while (!state->ended && IsWindow(dlg)) {
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT ends the dialog and stays for the caller's loop.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (got < 0) break;
        if (!IsDialogMessageW(dlg, &m)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    const INT_PTR result = state->result;
    if (state->ownerDisabledByUs) {
        state->ownerDisabledByUs = false;
        EnableWindow(owner, TRUE);
    }
    if (IsWindow(dlg)) DestroyWindow(dlg);
    return result;
}

void CollectTabStops(HWND parent, std::vector<HWND>* out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const LONG_PTR style = GetWindowLongPtrW(c, GWL_STYLE);
        if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) continue;
        if (GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
            CollectTabStops(c, out);
            if (!(style & WS_TABSTOP)) continue;
        }
        if (style & WS_TABSTOP) out->push_back(c);
    }
}

void SendCommand(HWND dlg, WORD id) {
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, 0), reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

}  // namespace
}  // namespace winsys

using namespace winsys;

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate,
                                       HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    DialogTemplate t;
    if (!FromTemplate(lpTemplate, TemplateBound(lpTemplate), &t)) return nullptr;
    return Build(hInstance, t, hWndParent, lpDialogFunc, dwInitParam, false);
}

HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    DialogTemplate t;
    if (!LoadTemplate(hInstance, lpTemplateName, &t)) return nullptr;
    return Build(hInstance, t, hWndParent, lpDialogFunc, dwInitParam, false);
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate,
                                       HWND hWndParent, DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    DialogTemplate t;
    if (!FromTemplate(hDialogTemplate, TemplateBound(hDialogTemplate), &t)) return -1;
    HWND dlg = Build(hInstance, t, hWndParent, lpDialogFunc, dwInitParam, true);
    return dlg ? RunModal(dlg) : -1;
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    DialogTemplate t;
    if (!LoadTemplate(hInstance, lpTemplateName, &t)) return -1;
    HWND dlg = Build(hInstance, t, hWndParent, lpDialogFunc, dwInitParam, true);
    return dlg ? RunModal(dlg) : -1;
}

BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
    auto state = StateOf(hDlg);
    if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    state->result = nResult;
    state->ended = true;
    // The owner comes back before the dialog hides, so that it takes the
    // activation.
    if (state->ownerDisabledByUs) {
        state->ownerDisabledByUs = false;
        EnableWindow(state->owner, TRUE);
    }
    ShowWindow(hDlg, SW_HIDE);
    PostMessageW(hDlg, WM_NULL, 0, 0);  // wakes the modal loop
    return TRUE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    if (!IsWindow(hDlg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND c = GetWindow(hDlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgCtrlID(c) == nIDDlgItem) return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                   LPARAM lParam) {
    HWND c = GetDlgItem(hDlg, nIDDlgItem);
    return c ? SendMessageW(c, Msg, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND c = GetDlgItem(hDlg, nIDDlgItem);
    return c ? SetWindowTextW(c, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    HWND c = GetDlgItem(hDlg, nIDDlgItem);
    if (!c) {
        if (lpString && cchMax > 0) lpString[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, lpString, cchMax));
}

LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto state = StateOf(hDlg);
    if (state && state->proc) {
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, 0);
        const INT_PTR r = state->proc(hDlg, Msg, wParam, lParam);
        if (r) {
            switch (Msg) {
                case WM_INITDIALOG:
                case WM_CTLCOLOREDIT:
                case WM_CTLCOLORSTATIC:
                    return r;
                default:
                    return GetWindowLongPtrW(hDlg, DWLP_MSGRESULT);
            }
        }
    }
    switch (Msg) {
        case WM_CLOSE:
            PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0),
                         reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
            return 0;
        case WM_NEXTDLGCTL: {
            HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                         : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
            FocusControl(target);
            return 0;
        }
        case WM_ACTIVATE:
            if (!state) break;
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hDlg, focus)) state->savedFocus = focus;
            } else {
                HWND focus = GetFocus();
                if (focus && (focus == hDlg || IsChild(hDlg, focus))) return 0;
                HWND to = state->savedFocus && IsChild(hDlg, state->savedFocus)
                              ? state->savedFocus
                              : FirstTabStop(hDlg);
                if (to)
                    SetFocus(to);
                else
                    SetFocus(hDlg);
            }
            return 0;
        case DM_GETDEFID:
            return state ? static_cast<LRESULT>(MAKELPARAM(state->defaultId, DC_HASDEFID)) : 0;
        case DM_SETDEFID:
            if (state) state->defaultId = static_cast<WORD>(wParam);
            return TRUE;
        case WM_NCDESTROY: {
            std::lock_guard<std::mutex> guard(D().lock);
            D().states.erase(hDlg);
            break;
        }
        default:
            break;
    }
    if (Msg == WM_ACTIVATE) return 0;
    return DefWindowProcW(hDlg, Msg, wParam, lParam);
}

HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    std::vector<HWND> stops;
    CollectTabStops(hDlg, &stops);
    if (stops.empty()) return hCtl;
    size_t at = stops.size();
    for (size_t i = 0; i < stops.size(); ++i)
        if (stops[i] == hCtl || (hCtl && IsChild(stops[i], hCtl))) at = i;
    if (at == stops.size()) return bPrevious ? stops.back() : stops.front();
    const size_t n = stops.size();
    return stops[bPrevious ? (at + n - 1) % n : (at + 1) % n];
}

BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    if (!lpMsg || !hDlg || !IsWindow(hDlg)) return FALSE;
    if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
    if (lpMsg->message == WM_KEYDOWN) {
        const LRESULT code = SendMessageW(lpMsg->hwnd, WM_GETDLGCODE, lpMsg->wParam,
                                          reinterpret_cast<LPARAM>(lpMsg));
        if (!(code & DLGC_WANTMESSAGE)) {
            switch (lpMsg->wParam) {
                case VK_TAB:
                    if (code & DLGC_WANTTAB) break;
                    FocusControl(GetNextDlgTabItem(hDlg, GetFocus(), GetKeyState(VK_SHIFT) < 0));
                    return TRUE;
                case VK_RETURN: {
                    const LRESULT def = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
                    SendCommand(hDlg, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
                    return TRUE;
                }
                case VK_ESCAPE:
                    SendCommand(hDlg, IDCANCEL);
                    return TRUE;
                default:
                    break;
            }
        }
    }
    TranslateMessage(lpMsg);
    DispatchMessageW(lpMsg);
    return TRUE;
}

BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
    auto state = StateOf(hDlg);
    if (!state || !lpRect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    lpRect->left = MulDivFloor(lpRect->left, state->baseX, 4);
    lpRect->right = MulDivFloor(lpRect->right, state->baseX, 4);
    lpRect->top = MulDivFloor(lpRect->top, state->baseY, 8);
    lpRect->bottom = MulDivFloor(lpRect->bottom, state->baseY, 8);
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits() {
    const int dpi = static_cast<int>(DisplayDpi());
    return static_cast<LONG>(MAKELPARAM((8 * dpi + 48) / 96, (16 * dpi + 48) / 96));
}

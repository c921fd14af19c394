// Message boxes, the process's window station and the session calls.
#include "winsys/ui.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/modules.h"
#include "internal/ui_driver.h"
#include "winsys/testing_ui.h"

namespace winsys {
namespace {

struct UiState {
    std::mutex lock;
    std::deque<int> answers;
    std::vector<testing::MessageBoxRequest> requests;
    // Set by tests; without it the station is visible when somebody can
    // see the program's windows.
    std::optional<bool> stationVisible;
    DWORD consoleSession = 1;
};

UiState& State() {
    static auto* s = new UiState;
    return *s;
}

void Reset() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.answers.clear();
    s.requests.clear();
    s.stationVisible = false;
    s.consoleSession = 1;
}

const bool g_resetRegistered = (AddResetHook(&Reset), true);

// The buttons of a box style, in the order the box shows them.
std::vector<int> Buttons(UINT style) {
    switch (style & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        case MB_CANCELTRYCONTINUE:
            return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        default:
            return {IDOK};
    }
}

// The button that Enter presses: the one MB_DEFBUTTONn names, or the first
// when the style names a button the box does not have.
int DefaultButton(UINT style) {
    auto buttons = Buttons(style);
    size_t index = (style & MB_DEFMASK) >> 8;
    return index < buttons.size() ? buttons[index] : buttons.front();
}

// Records `request` and gives its answer: the next scripted one, or the
// default button.
int Show(testing::MessageBoxRequest request) {
    (void)g_resetRegistered;
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.answers.empty()) {
        request.answer = s.answers.front();
        s.answers.pop_front();
    } else {
        request.answer = DefaultButton(request.style);
    }
    s.requests.push_back(request);
    return request.answer;
}

// Text of at most `bytes` bytes of UTF-16 (a length of 0 means none).
std::string Utf16Prefix(const WCHAR* s, DWORD bytes) {
    if (!s) return std::string();
    std::u16string text(s, bytes / sizeof(WCHAR));
    return Utf16ToUtf8Lossy(text.c_str());
}

struct WindowStation {
    int unused = 0;
};
WindowStation g_station;

HWINSTA StationHandle() {
    return reinterpret_cast<HWINSTA>(&g_station);
}

BOOL GetFlags(HANDLE hObj, int nIndex, PVOID pvInfo, DWORD nLength, LPDWORD lpnLengthNeeded) {
    if (hObj != static_cast<HANDLE>(StationHandle())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (nIndex != UOI_FLAGS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpnLengthNeeded) *lpnLengthNeeded = sizeof(USEROBJECTFLAGS);
    if (!pvInfo || nLength < sizeof(USEROBJECTFLAGS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::optional<bool> visible;
    {
        auto& s = State();
        std::lock_guard<std::mutex> g(s.lock);
        visible = s.stationVisible;
    }
    USEROBJECTFLAGS flags{};
    flags.dwFlags = visible.value_or(WindowsCanBeSeen()) ? WSF_VISIBLE : 0;
    std::memcpy(pvInfo, &flags, sizeof(flags));
    return TRUE;
}

const bool g_exports =
    RegisterExport("user32.dll", "MessageBoxA", reinterpret_cast<void*>(&MessageBoxA)) &&
    RegisterExport("user32.dll", "MessageBoxW", reinterpret_cast<void*>(&MessageBoxW)) &&
    RegisterExport("user32.dll", "MessageBoxExW", reinterpret_cast<void*>(&MessageBoxExW)) &&
    RegisterExport("user32.dll", "GetProcessWindowStation",
                   reinterpret_cast<void*>(&GetProcessWindowStation)) &&
    RegisterExport("user32.dll", "GetUserObjectInformationA",
                   reinterpret_cast<void*>(&GetUserObjectInformationA)) &&
    RegisterExport("user32.dll", "GetUserObjectInformationW",
                   reinterpret_cast<void*>(&GetUserObjectInformationW)) &&
    RegisterExport("kernel32.dll", "WTSGetActiveConsoleSessionId",
                   reinterpret_cast<void*>(&WTSGetActiveConsoleSessionId)) &&
    RegisterExport("wtsapi32.dll", "WTSSendMessageW", reinterpret_cast<void*>(&WTSSendMessageW));

}  // namespace

namespace testing {

void ScriptMessageBoxAnswers(const std::vector<int>& answers) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.answers.assign(answers.begin(), answers.end());
}

std::vector<MessageBoxRequest> MessageBoxRequests() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.requests;
}

void ClearMessageBoxRequests() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.requests.clear();
}

void SetWindowStationVisible(bool visible) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.stationVisible = visible;
}

void SeeWindowStationFromDisplay() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.stationVisible.reset();
}

void SetActiveConsoleSession(DWORD sessionId) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.consoleSession = sessionId;
}

}  // namespace testing
}  // namespace winsys

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    (void)winsys::g_exports;
    WINSYS_FAIL_POINT("MessageBoxA", 0);
    winsys::testing::MessageBoxRequest request;
    request.text = lpText ? lpText : "";
    // A box without a caption is titled "Error", as on Windows.
    request.caption = lpCaption ? lpCaption : "Error";
    request.style = uType;
    return winsys::Show(request);
}

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    WINSYS_FAIL_POINT("MessageBoxW", 0);
    winsys::testing::MessageBoxRequest request;
    request.wide = true;
    request.owner = hWnd;
    request.text = winsys::Utf16ToUtf8Lossy(lpText);
    request.caption = lpCaption ? winsys::Utf16ToUtf8Lossy(lpCaption) : "Error";
    request.style = uType;
    return winsys::Show(request);
}

int WINAPI MessageBoxExW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType,
                         WORD wLanguageId) {
    WINSYS_FAIL_POINT("MessageBoxExW", 0);
    winsys::testing::MessageBoxRequest request;
    request.wide = true;
    request.owner = hWnd;
    request.language = wLanguageId;
    request.text = winsys::Utf16ToUtf8Lossy(lpText);
    request.caption = lpCaption ? winsys::Utf16ToUtf8Lossy(lpCaption) : "Error";
    request.style = uType;
    return winsys::Show(request);
}

HWINSTA WINAPI GetProcessWindowStation() {
    return winsys::StationHandle();
}

BOOL WINAPI GetUserObjectInformationA(HANDLE hObj, int nIndex, PVOID pvInfo, DWORD nLength,
                                      LPDWORD lpnLengthNeeded) {
    WINSYS_FAIL_POINT("GetUserObjectInformationA", FALSE);
    return winsys::GetFlags(hObj, nIndex, pvInfo, nLength, lpnLengthNeeded);
}

BOOL WINAPI GetUserObjectInformationW(HANDLE hObj, int nIndex, PVOID pvInfo, DWORD nLength,
                                      LPDWORD lpnLengthNeeded) {
    WINSYS_FAIL_POINT("GetUserObjectInformationW", FALSE);
    return winsys::GetFlags(hObj, nIndex, pvInfo, nLength, lpnLengthNeeded);
}

DWORD WINAPI WTSGetActiveConsoleSessionId() {
    auto& s = winsys::State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.consoleSession;
}

BOOL WINAPI WTSSendMessageW(HANDLE hServer, DWORD SessionId, LPWSTR pTitle, DWORD TitleLength,
                            LPWSTR pMessage, DWORD MessageLength, DWORD Style, DWORD Timeout,
                            DWORD* pResponse, BOOL bWait) {
    WINSYS_FAIL_POINT("WTSSendMessageW", FALSE);
    if (hServer != WTS_CURRENT_SERVER_HANDLE || !pResponse) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (SessionId == WTS_CURRENT_SESSION) SessionId = 0;
    if (SessionId == 0xFFFFFFFFu || SessionId != WTSGetActiveConsoleSessionId()) {
        // Only the console session has a desktop that can show the box.
        SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
        return FALSE;
    }
    winsys::testing::MessageBoxRequest request;
    request.route = winsys::testing::MessageBoxRequest::Route::SessionMessage;
    request.wide = true;
    request.text = winsys::Utf16Prefix(pMessage, MessageLength);
    request.caption = winsys::Utf16Prefix(pTitle, TitleLength);
    request.style = Style;
    request.sessionId = SessionId;
    request.timeout = Timeout;
    request.wait = bWait != FALSE;
    int answer = winsys::Show(request);
    // Without waiting the sender learns nothing of the answer.
    *pResponse = bWait ? static_cast<DWORD>(answer) : static_cast<DWORD>(IDASYNC);
    return TRUE;
}

// Shutdown-block reasons of windows and the end of the session as windows
// hear of it.
#include <mutex>
#include <string>
#include <vector>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/modules.h"
#include "internal/window_tasks.h"
#include "window_state.h"
#include "winsys/testing_ui.h"
#include "winsys/window.h"

using namespace winsys;
using namespace winsys::wnd;

namespace winsys::wnd {
namespace {

// The recorder of shutdown-block reasons.
struct BlockRecorder {
    std::mutex lock;
    std::vector<testing::ShutdownBlockCall> calls;
};
BlockRecorder& Blocks() {
    static BlockRecorder* recorder = new BlockRecorder;
    return *recorder;
}

BOOL RecordBlock(testing::ShutdownBlockCall call) {
    call.thread = GetCurrentThreadId();
    if (!call.result) call.error = GetLastError();
    const BOOL result = call.result;
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().calls.push_back(std::move(call));
    return result;
}

void ResetBlockCalls() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().calls.clear();
}
const bool g_registered = (AddResetHook(&ResetBlockCalls), true);

}  // namespace
}  // namespace winsys::wnd

BOOL WINAPI ShutdownBlockReasonCreate(HWND hWnd, LPCWSTR pwszReason) {
    testing::ShutdownBlockCall call;
    call.kind = testing::ShutdownBlockCall::Kind::Create;
    call.window = hWnd;
    call.reason = pwszReason ? Utf16ToUtf8Lossy(pwszReason) : std::string();
    if (InjectedFailure("ShutdownBlockReasonCreate")) return RecordBlock(std::move(call));
    auto w = OwnWindow(hWnd);
    if (w && !pwszReason) SetLastError(ERROR_INVALID_PARAMETER);
    if (w && pwszReason) {
        std::lock_guard<std::mutex> guard(S().lock);
        w->blockReasonSet = true;
        w->blockReason = pwszReason;
        call.result = TRUE;
    }
    return RecordBlock(std::move(call));
}

BOOL WINAPI ShutdownBlockReasonDestroy(HWND hWnd) {
    testing::ShutdownBlockCall call;
    call.kind = testing::ShutdownBlockCall::Kind::Destroy;
    call.window = hWnd;
    if (InjectedFailure("ShutdownBlockReasonDestroy")) return RecordBlock(std::move(call));
    if (auto w = OwnWindow(hWnd)) {
        std::lock_guard<std::mutex> guard(S().lock);
        w->blockReasonSet = false;
        w->blockReason.clear();
        call.result = TRUE;
    }
    return RecordBlock(std::move(call));
}

BOOL WINAPI ShutdownBlockReasonQuery(HWND hWnd, LPWSTR pwszBuff, DWORD* pcchBuff) {
    auto w = LookupWindow(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!pcchBuff) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string reason;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        if (!w->blockReasonSet) {
            SetLastError(ERROR_NOT_FOUND);
            return FALSE;
        }
        reason = w->blockReason;
    }
    const DWORD need = static_cast<DWORD>(reason.size() + 1);
    if (!pwszBuff) {
        *pcchBuff = need;
        return TRUE;
    }
    if (*pcchBuff < need) {
        *pcchBuff = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    reason.copy(pwszBuff, reason.size());
    pwszBuff[reason.size()] = 0;
    *pcchBuff = need;
    return TRUE;
}

namespace {
#define WINSYS_WINDOW_EXPORT(fn) RegisterExport("user32.dll", #fn, reinterpret_cast<void*>(&fn))
[[maybe_unused]] const bool g_exports = WINSYS_WINDOW_EXPORT(ShutdownBlockReasonCreate) &&
                                        WINSYS_WINDOW_EXPORT(ShutdownBlockReasonDestroy) &&
                                        WINSYS_WINDOW_EXPORT(ShutdownBlockReasonQuery);
#undef WINSYS_WINDOW_EXPORT
}  // namespace

namespace winsys {

testing::EndSessionResult EndSession(LPARAM lParam) {
    // Top-level windows in the order they were made (handles grow).
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> guard(S().lock);
        for (const auto& [hwnd, w] : S().windows)
            if (!w->parent && !w->destroying && !w->desktop) windows.push_back(hwnd);
    }
    testing::EndSessionResult result;
    bool allAllowed = true;
    for (HWND hwnd : windows) {
        if (!IsWindow(hwnd)) continue;
        testing::EndSessionAnswer answer;
        answer.window = hwnd;
        answer.allowed = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, lParam) ? TRUE : FALSE;
        allAllowed = allAllowed && answer.allowed;
        result.answers.push_back(answer);
    }
    result.ending = allAllowed || (static_cast<ULONG_PTR>(lParam) & ENDSESSION_CRITICAL) != 0;
    for (const testing::EndSessionAnswer& answer : result.answers)
        SendMessageW(answer.window, WM_ENDSESSION, result.ending ? TRUE : FALSE, lParam);
    return result;
}

}  // namespace winsys

namespace winsys::testing {

EndSessionResult QueryEndSession(LPARAM lParam) {
    return EndSession(lParam);
}

std::vector<ShutdownBlockCall> ShutdownBlockCalls() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    return Blocks().calls;
}

void ClearShutdownBlockCalls() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().calls.clear();
}

}  // namespace winsys::testing

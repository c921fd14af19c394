// Debug output: kept for tests, and written to standard error when
// WINSYS_DEBUG_OUTPUT is set (there is no debugger to read it).
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "internal/hooks.h"
#include "winsys/base.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

std::mutex& Lock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<std::string>& Captured() {
    static auto* v = new std::vector<std::string>;
    return *v;
}

const bool g_registered = (AddResetHook(&testing::ClearDebugOutput), true);

void Emit(std::string text) {
    (void)g_registered;
    if (std::getenv("WINSYS_DEBUG_OUTPUT")) std::fprintf(stderr, "%s", text.c_str());
    std::lock_guard<std::mutex> g(Lock());
    Captured().push_back(std::move(text));
}

}  // namespace

namespace testing {

std::vector<std::string> DebugOutput() {
    std::lock_guard<std::mutex> g(Lock());
    return Captured();
}

void ClearDebugOutput() {
    std::lock_guard<std::mutex> g(Lock());
    Captured().clear();
}

}  // namespace testing
}  // namespace winsys

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    winsys::Emit(lpOutputString ? lpOutputString : "");
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
    winsys::Emit(winsys::Utf16ToUtf8Lossy(lpOutputString));
}

BOOL WINAPI IsDebuggerPresent() {
    return FALSE;
}

void WINAPI DebugBreak() {
    std::abort();
}

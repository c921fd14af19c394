#include "internal/hooks.h"

#include <mutex>
#include <vector>

#include "text/text_internal.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

std::mutex& HookLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<void (*)()>& Hooks() {
    static auto* v = new std::vector<void (*)()>;
    return *v;
}

}  // namespace

void AddResetHook(void (*fn)()) {
    std::lock_guard<std::mutex> g(HookLock());
    Hooks().push_back(fn);
}

std::string Utf16ToUtf8Lossy(const char16_t* s) {
    return s ? Utf16ToUtf8(std::u16string_view(s)) : std::string();
}

namespace testing {

void ResetHooks() {
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> g(HookLock());
        hooks = Hooks();
    }
    for (auto fn : hooks) fn();
}

}  // namespace testing
}  // namespace winsys

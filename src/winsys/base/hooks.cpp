/*
 * Keeps a process-wide list of reset functions and converts UTF-16 text to UTF-8. AddResetHook
 * appends under the lock, and ResetHooks runs the list in the order of registration. Lock and list
 * are created on first use and never freed, so neither static initialisation nor teardown order
 * matters.
 */
#include "internal/hooks.h"

#include <mutex>
#include <vector>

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
    std::string out;
    if (!s) return out;
    while (*s) {
        char32_t c = *s++;
        // A valid pair is joined: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. At the
        // end of the text *s is the terminator, so a lone high half becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && *s >= 0xDC00 && *s <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (*s++ - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace testing {

void ResetHooks() {
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> g(HookLock());
        // Run from a copy, outside the lock, so a hook may itself call AddResetHook without
        // deadlock.
        hooks = Hooks();
    }
    for (auto fn : hooks) fn();
}

}  // namespace testing
}  // namespace winsys

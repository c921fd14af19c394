// The process-wide current message catalogue and Common::GetMessageText.
#include <winsys/windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/messages.h"

namespace Common {
namespace Detail {
extern const std::size_t kBuiltinCatalogueSize;
extern const unsigned char kBuiltinCatalogue[];
}  // namespace Detail

namespace {

struct Catalogue {
    const unsigned char* data;
    std::size_t size;
};

// Assembles the value byte by byte, lowest byte first, so the result doesn't depend on the
// alignment of p: bytes 01 02 00 00 give 0x0201, or 513.
std::uint32_t Read32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

const Catalogue kBuiltin{Detail::kBuiltinCatalogue, Detail::kBuiltinCatalogueSize};

std::atomic<const Catalogue*> g_current{nullptr};
std::atomic<bool> g_loaded{false};
std::atomic<CatalogueInitializer> g_initializer{nullptr};
std::mutex g_initLock;
// Guards the retained list only, so that the initialisation (which runs
// under g_initLock) can install a language catalogue.
std::mutex g_retainLock;

// Every catalogue ever made current stays allocated: error records and
// callers keep pointers into its texts.
std::vector<Catalogue*>& Retained() {
    static auto* v = new std::vector<Catalogue*>;
    return *v;
}

const char16_t kEmpty[] = u"";

// Checks the flag twice: once without the lock for the common case, and again under it so that
// threads arriving together run the initialisation once. The initializer must not call
// GetMessageText on this thread, because g_loaded is still false then and g_initLock can't be
// taken twice.
void EnsureLoaded() {
    if (g_loaded.load(std::memory_order_acquire)) return;
    // The initializer may open files and change the thread's last error, so a caller that looks up
    // a text while reporting a failure gets its own code back.
    DWORD saved = GetLastError();
    {
        std::lock_guard<std::mutex> g(g_initLock);
        if (!g_loaded.load(std::memory_order_relaxed)) {
            // The built-in catalogue goes in before the initializer runs, so one is current even
            // if the initializer installs nothing. A catalogue installed earlier is left in place.
            if (!g_current.load()) g_current.store(&kBuiltin);
            if (CatalogueInitializer init = g_initializer.load()) init();
            g_loaded.store(true, std::memory_order_release);
        }
    }
    SetLastError(saved);
}

}  // namespace

bool IsValidCatalogue(const void* data, std::size_t size) {
    if (!data || size < kCatalogueTextsOffset || size > 0xFFFFFFFFu) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    if (Read32(p) != size || Read32(p + 4) != kCatalogueTag) return false;
    for (std::uint32_t n = kFirstMessage; n <= kLastMessage; ++n) {
        // Each slot holds an offset counted from the slot itself, not from the start: message 100
        // has its slot at 400, so a stored 30000 leads to byte 30400.
        std::size_t slot = 4u * n;
        std::size_t at = slot + Read32(p + slot);  // at most 2^32 + 21788: no overflow
        if (at < kCatalogueTextsOffset || at % 2 != 0 || at + 2 > size) return false;
        bool terminated = false;
        for (std::size_t i = at; i + 1 < size; i += 2) {
            if (p[i] == 0 && p[i + 1] == 0) {
                terminated = true;
                break;
            }
        }
        if (!terminated) return false;
    }
    return true;
}

const char16_t* GetMessageText(std::uint32_t number) {
    EnsureLoaded();
    const Catalogue* c = g_current.load(std::memory_order_acquire);
    if (!c) return nullptr;
    if (number < kFirstMessage || number > kLastMessage) return kEmpty;
    // No range check is needed for an installed catalogue, since InstallCatalogue accepts only
    // data whose every slot passed IsValidCatalogue.
    const unsigned char* slot = c->data + 4u * number;
    return reinterpret_cast<const char16_t*>(slot + Read32(slot));
}

// Doesn't trigger the first load: before any lookup or installation it returns null and a size of
// 0.
const unsigned char* CurrentCatalogue(std::size_t* size) {
    const Catalogue* c = g_current.load(std::memory_order_acquire);
    if (size) *size = c ? c->size : 0;
    return c ? c->data : nullptr;
}

bool IsInCurrentCatalogue(const void* p) {
    const Catalogue* c = g_current.load(std::memory_order_acquire);
    if (!c || !p) return false;
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto s = reinterpret_cast<std::uintptr_t>(c->data);
    return a >= s && a < s + c->size;
}

const unsigned char* BuiltinCatalogue(std::size_t* size) {
    if (size) *size = kBuiltin.size;
    return kBuiltin.data;
}

bool InstallCatalogue(const void* data, std::size_t size) {
    if (!IsValidCatalogue(data, size)) return false;
    // Texts are read as char16_t: keep the copy suitably aligned.
    auto* copy = static_cast<unsigned char*>(std::malloc(size));
    if (!copy) return false;
    std::memcpy(copy, data, size);
    auto* c = new Catalogue{copy, size};
    {
        // The catalogue is retained before it is published.
        std::lock_guard<std::mutex> g(g_retainLock);
        Retained().push_back(c);
    }
    g_current.store(c, std::memory_order_release);
    return true;
}

void InstallBuiltinCatalogue() {
    g_current.store(&kBuiltin, std::memory_order_release);
}

void SetCatalogueInitializer(CatalogueInitializer init) {
    g_initializer.store(init);
}

namespace Detail {
// Keeps the initializer and the retained catalogues, so the next GetMessageText loads afresh while
// older text pointers stay valid.
void ResetMessageCatalogueState() {
    std::lock_guard<std::mutex> g(g_initLock);
    g_loaded.store(false);
    g_current.store(nullptr);
}
}  // namespace Detail

}  // namespace Common

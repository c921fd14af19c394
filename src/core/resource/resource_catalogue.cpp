// The shared resource directory over the program's archive, the message
// catalogue of the current language, the available locales and the named
// strings of "resource.xml".
#include <winsys/module.h>
#include <winsys/windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/assert.h"
#include "core/error.h"
#include "core/language.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "zip/message_text.h"

WI_SOURCE_FILE("core/common/resource/resource");

namespace Common {

namespace {

// Holds one reference to the shared directory, which is released at exit or when
// SetResourceDirectory replaces it.
std::atomic<archive_dir*> g_directory{nullptr};
std::atomic<bool> g_releaseRegistered{false};

void ReleaseDirectoryAtExit() {
    if (archive_dir* dir = g_directory.exchange(nullptr)) dir->Release();
}

std::uint32_t Read32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string CatalogueName() {
    return std::string(ModuleName()) + ".msg";
}

// The acceptance test of a language catalogue: the size field, the tag,
// and every slot leading to a terminated text inside the file.
bool Acceptable(const unsigned char* data, std::size_t size) {
    // The size test comes first because the two header reads need 8 bytes.
    return data && size >= 8 && Read32(data) == size && Read32(data + 4) == kCatalogueTag &&
           IsValidCatalogue(data, size);
}

// The buffers come from std::malloc in ReadWholeFile, so they must go back through std::free and
// not delete.
struct free_deleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using buffer_ptr = std::unique_ptr<unsigned char, free_deleter>;

// The first lookup of the process runs this while it holds the catalogue's
// own lock: registering the catalogue initialisation as a language observer
// runs it at once (and again after each change of the language).
// A catalogue installed explicitly before the first lookup stays current
// when no language catalogue replaces it.
thread_local bool t_firstLoad = false;

void FirstCatalogueLoad() {
    // Must be set up before the load starts. OpenDirectory(nullptr) skips its message lookup while
    // the catalogue is loading on this thread; without that, the lookup would wait for the
    // initialisation lock this thread already holds.
    Detail::CatalogueLoadingScope loading;
    t_firstLoad = true;
    struct Done {
        ~Done() { t_firstLoad = false; }
    } done;
    // Add returns false without a call when the observer is already registered, as after
    // ResetMessageCatalogueState, so the load is then run directly.
    if (!LanguageSettings::Instance().Add(&InitMessageCatalogueOnce)) InitMessageCatalogueOnce();
}

// Only the side effect matters: initialising this variable registers the loader at start-up, with
// no explicit set-up call.
[[maybe_unused]] const bool g_initializerSet = [] {
    SetCatalogueInitializer(&FirstCatalogueLoad);
    return true;
}();

// The shared loader of "resource.xml".
std::mutex g_loaderLock;
Resource::XmlResource* g_loader = nullptr;
// Remembers a failed load, so later lookups neither read the archive again nor repeat the
// assertion. SetResourceDirectory clears it.
bool g_loaderFailed = false;

Resource::XmlResource* Loader() {
    std::lock_guard<std::mutex> g(g_loaderLock);
    if (!g_loader && !g_loaderFailed) {
        g_loader = Resource::LoadXmlResource(GetResourceDirectory(), "resource.xml");
        if (!g_loader) {
            g_loaderFailed = true;
            COMMON_ASSERT_TEXT(false, "ResourceLoader");
        }
    }
    return g_loader;
}

}  // namespace

std::u16string GetModuleFileName() {
    // One character more than Windows is told about, and zeroed, so the path is terminated even
    // when it was cut. A result of 260 means cut, and the first 259 characters are returned; a
    // failure gives an empty string.
    char16_t path[260 + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 260);
    if (n == 0 || n >= 260) return std::u16string(path, n == 0 ? 0 : 259);
    return std::u16string(path, n);
}

archive_dir* GetResourceDirectory() {
    if (archive_dir* dir = g_directory.load(std::memory_order_acquire)) return dir;
    // Loading the catalogue opens the directory through this same function.
    Resource::OpenDirectory(nullptr);
    // Checked again because loading the catalogue may have opened and published the directory in
    // the meantime.
    if (archive_dir* dir = g_directory.load(std::memory_order_acquire)) return dir;
    std::u16string path = GetModuleFileName();
    archive_dir* mine = path.empty() ? nullptr : Resource::OpenDirectory(path.c_str());
    if (!mine) return nullptr;
    archive_dir* expected = nullptr;
    // Two threads can both get here with an open directory. The exchange lets one win; the other
    // releases its own and returns the winner's, which the failed exchange has stored in expected.
    if (!g_directory.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
        mine->Release();
        return expected;
    }
    // The exit handler is registered once, even if the directory is later replaced and opened
    // again.
    if (!g_releaseRegistered.exchange(true)) std::atexit(&ReleaseDirectoryAtExit);
    return mine;
}

// Searches by the interface-language list. The caller frees the result with std::free.
unsigned char* ReadResourceFile(const char* name, std::size_t* size) {
    return Resource::ReadWholeFile(GetResourceDirectory(), name, nullptr, size);
}

namespace {

// A readable file over one member of the resource archive. Its failures
// carry the member's error as their cause.
class SIFileWrapper final : public sized_input {
public:
    explicit SIFileWrapper(sized_input* member) : Member_(member) {}

    void Read(void* buffer, std::size_t size, std::size_t* count) override {
        *count = 0;
        // Once the wrapper has failed, the member is no longer touched and the count stays 0.
        if (!IsOk()) return;
        if (!Resource::ReadFile(Member_.get(), buffer, size, count))
            Fail(WI_LOCATION_AT("`anonymous-namespace'::SIFileWrapper::Read", 74),
                 kErrorReadFailed);
    }
    // A size of 0 can also mean failure, so the caller has to check IsOk to tell them apart.
    std::uint64_t GetSize() override {
        if (!IsOk()) return 0;
        std::uint64_t size = 0;
        if (!Resource::GetFileSize(Member_.get(), &size)) {
            Fail(WI_LOCATION_AT("`anonymous-namespace'::SIFileWrapper::Size", 66),
                 kErrorReadFailed);
            return 0;
        }
        return size;
    }
    bool Rewind() override {
        if (!IsOk()) return false;
        if (!Resource::RewindFile(Member_.get())) {
            Fail(WI_LOCATION_AT("`anonymous-namespace'::SIFileWrapper::Rewind", 59),
                 kErrorSeekFailed);
            return false;
        }
        return true;
    }

private:
    // Builds an error for the wrapper's own operation and hangs the member's error beneath it,
    // passed as serialized bytes that are freed here. SetLastError is the stream's own method
    // taking an Error, not the Windows function.
    void Fail(const ErrorLocation& location, std::uint32_t code) {
        Error e = Detail::FileError(location, code);
        std::size_t size = 0;
        unsigned char* bytes = Resource::TakeFileError(Member_.get(), &size);
        if (bytes) {
            e.AddCause(Error::Deserialize(bytes, size));
            std::free(bytes);
        }
        SetLastError(std::move(e));
    }

    ref_ptr<sized_input> Member_;
};

}  // namespace

sized_input* OpenResourceFile(const char16_t* name) {
    if (!name) return nullptr;
    std::string narrow = Core::TryConvertToUtf8(name);
    sized_input* member = Resource::OpenFile(GetResourceDirectory(), narrow.c_str(), nullptr);
    return member ? new SIFileWrapper(member) : nullptr;
}

// Leaves the vector as it was when the file is missing or not acceptable.
bool ReadMessageCatalogueFile(std::vector<unsigned char>& catalogue) {
    std::size_t size = 0;
    buffer_ptr data(ReadResourceFile(CatalogueName().c_str(), &size));
    if (!Acceptable(data.get(), size)) return false;
    catalogue.assign(data.get(), data.get() + size);
    return true;
}

void LoadMessageCatalogue() {
    std::vector<unsigned char> catalogue;
    if (ReadMessageCatalogueFile(catalogue) && InstallCatalogue(catalogue.data(), catalogue.size()))
        return;
    // After a language change with no usable catalogue, the built-in texts return, so those of the
    // previous language don't linger.
    if (!t_firstLoad) InstallBuiltinCatalogue();
}

// Loads anew on every call. Language changes call it again, so nothing here may rely on a single
// run.
void InitMessageCatalogueOnce() {
    LoadMessageCatalogue();
}

// The preset "en" remains when there is no directory, because the search then returns without
// writing a code.
std::string GetMessageCatalogueLanguage() {
    char code[16] = "en";
    Resource::FindFileLanguage(GetResourceDirectory(), CatalogueName().c_str(), code, sizeof code);
    return code;
}

// Reads one text without changing the current catalogue. True means it came from the locale's own
// file. On false, out may still hold the built-in text; it is empty when the number is out of
// range.
bool ReadMessageFromCatalogue(std::u16string& out, std::uint32_t message, const char* locale) {
    out.clear();
    if (message < kFirstMessage || message > kLastMessage) return false;
    std::size_t size = 0;
    buffer_ptr data(Resource::ReadWholeFile(GetResourceDirectory(), CatalogueName().c_str(),
                                            locale && *locale ? locale : "en", &size));
    const unsigned char* catalogue = data.get();
    bool own = Acceptable(catalogue, size);
    if (!own) catalogue = BuiltinCatalogue(&size);
    const unsigned char* slot = catalogue + 4u * message;
    const unsigned char* text = slot + Read32(slot);
    // Texts are UTF-16LE, terminated inside the catalogue (checked above).
    for (; text[0] != 0 || text[1] != 0; text += 2)
        out.push_back(static_cast<char16_t>(text[0] | (text[1] << 8)));
    return own;
}

// Ignores the result on purpose of the fallback: a built-in text is as good as the locale's own
// here.
std::u16string GetMessageTextIn(std::uint32_t message, const char* locale) {
    std::u16string text;
    ReadMessageFromCatalogue(text, message, locale);
    return text;
}

std::vector<std::string> GetAvailableLocales() {
    std::vector<std::string> locales;
    std::size_t size = 0;
    // Asking for "en" reads the entry at the archive's root, whatever the interface language is.
    buffer_ptr data(Resource::ReadWholeFile(GetResourceDirectory(), "locales", "en", &size));
    if (!data) return locales;
    // The buffer has no NUL at its end, so the length must be passed. "en,de" followed by a line
    // break loses the break before it is split at the comma, or the last locale would carry it.
    std::string text(reinterpret_cast<const char*>(data.get()), size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    Split(text, ',', locales);
    return locales;
}

// Returns null both for an unknown name and when "resource.xml" couldn't be loaded. The text
// belongs to the loader and is gone after SetResourceDirectory.
const char16_t* FindStringResource(const char* name) {
    Resource::XmlResource* loader = Loader();
    return loader ? Resource::GetXmlText(loader, name) : nullptr;
}

// Returns a copy, and unlike FindStringResource throws when there is no text.
std::u16string GetStringResource(const char* name) {
    if (const char16_t* text = FindStringResource(name)) return text;
    throw Error::ErrorWithToken(WI_LOCATION_AT("Common::GetStringResource", 21), 25,
                                GetMessageText(387), name ? name : "");
}

namespace Detail {

// Takes over the caller's reference to dir. The string loader is dropped too, since it keeps a
// pointer to the old directory and documents read from it; the next lookup builds a new one.
void SetResourceDirectory(archive_dir* dir) {
    if (archive_dir* old = g_directory.exchange(dir)) old->Release();
    std::lock_guard<std::mutex> g(g_loaderLock);
    Resource::FreeXmlResource(g_loader);
    g_loader = nullptr;
    g_loaderFailed = false;
}

}  // namespace Detail

}  // namespace Common

// The process's interface language list and its observers, the stored
// language in the registry and the hardening of the DLL search path.
#include "core/language.h"

#include <winsys/module.h>
#include <winsys/nls.h>
#include <winsys/registry.h>
#include <winsys/windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/resource.h"
#include "core/text.h"

namespace Common {

// All fields are guarded by the lock. It is recursive because observers run while it is held and
// may call back into Languages, Add or Remove on the same thread.
struct LanguageSettings::State {
    std::recursive_mutex lock;
    bool built = false;
    std::vector<std::string> languages;
    std::vector<LanguageObserver> observers;
    std::size_t nesting = 0;  // first calls of new observers now running
};

LanguageSettings::LanguageSettings() : S_(new State) {}

LanguageSettings& LanguageSettings::Instance() {
    // Kept to the very end of the process: observers and lookups may run
    // from other objects' destructors.
    static LanguageSettings* settings = new LanguageSettings;
    return *settings;
}

// Lets a caller hold the settings still across several calls. Each Lock needs an Unlock on the
// same thread.
void LanguageSettings::Lock() {
    S_->lock.lock();
}
void LanguageSettings::Unlock() {
    S_->lock.unlock();
}

// The caller must hold the lock. Windows is asked only on first use, or on the first use after
// Reset.
void LanguageSettings::EnsureList() {
    if (S_->built) return;
    S_->languages = Detail::BuildLanguageList(Detail::WindowsUserLanguages());
    S_->built = true;
}

std::vector<std::string> LanguageSettings::Languages() {
    std::lock_guard<std::recursive_mutex> g(S_->lock);
    EnsureList();
    return S_->languages;
}

// The current list is built first so there is something to compare with: if Windows already gave
// only "de", setting "de" notifies nobody. A list of "zh_TW" and "zh" does change when "zh_TW" is
// set, because it shrinks to one entry.
void LanguageSettings::SetSingle(const std::string& normalized) {
    std::lock_guard<std::recursive_mutex> g(S_->lock);
    EnsureList();
    if (S_->languages.size() == 1 && S_->languages[0] == normalized) return;
    // The new list is stored before the observers run, so one that calls Languages sees the new
    // language.
    S_->languages.assign(1, normalized);
    // A copy: an observer may add or remove observers.
    std::vector<LanguageObserver> observers = S_->observers;
    for (LanguageObserver o : observers) o();
}

void LanguageSettings::SetList(const std::vector<std::string>& languages) {
    std::lock_guard<std::recursive_mutex> g(S_->lock);
    EnsureList();
    // Order counts in this comparison: "de", "en" and "en", "de" are different lists, and
    // switching between them notifies the observers.
    if (S_->languages == languages) return;
    S_->languages = languages;
    std::vector<LanguageObserver> observers = S_->observers;
    for (LanguageObserver o : observers) o();
}

// Registers the observer and calls it at once, so it can do its first set-up here. A duplicate
// gives false and is not called again.
bool LanguageSettings::Add(LanguageObserver observer) {
    std::lock_guard<std::recursive_mutex> g(S_->lock);
    auto& list = S_->observers;
    if (std::find(list.begin(), list.end(), observer) != list.end()) return false;
    // An observer added from inside another one's first call goes ahead of it.
    std::size_t ahead = std::min(S_->nesting, list.size());
    // With A registered, adding B gives A, B. If B's first call adds C, nesting is 1 and C goes
    // one place before the end: A, C, B. Later changes then reach C before B. The minimum above
    // keeps the position inside the list if observers were removed meanwhile.
    list.insert(list.end() - static_cast<std::ptrdiff_t>(ahead), observer);
    // Counts the first calls in progress. The destructor lowers the count even when the observer
    // throws, otherwise later observers would be inserted too far forward.
    struct Nesting {
        std::size_t& n;
        explicit Nesting(std::size_t& count) : n(count) { ++n; }
        ~Nesting() { --n; }
    } nesting(S_->nesting);
    observer();
    return true;
}

// An unknown observer is ignored. Since SetSingle and SetList walk a copy, an observer removed
// during a round may still be called in that round.
void LanguageSettings::Remove(LanguageObserver observer) {
    std::lock_guard<std::recursive_mutex> g(S_->lock);
    auto& list = S_->observers;
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

// Forgets the observers without calling them. The next use builds the list from Windows again.
void LanguageSettings::Reset() {
    std::lock_guard<std::recursive_mutex> g(S_->lock);
    S_->built = false;
    S_->languages.clear();
    S_->observers.clear();
    S_->nesting = 0;
}

// Table rows match as case-sensitive prefixes, so "zh_Hant_HK" gives "zh_TW". Anything else is cut
// to two characters: "de_AT" gives "de" and "zh_CN" gives "zh". Null or a shorter code gives an
// empty string, which callers treat as no language.
std::string NormalizeLanguageCode(const char* code) {
    if (!code || std::strlen(code) < 2) return std::string();
    static const struct {
        const char* prefix;
        const char* result;
    } kTable[] = {{"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
                  {"en_UK", "en_GB"}, {"es_MX", "es_MX"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"}};
    for (const auto& row : kTable) {
        if (std::strncmp(code, row.prefix, std::strlen(row.prefix)) == 0) return row.result;
    }
    return std::string(code, 2);
}

// Fails only for null or a code under two characters. Whether the archive has files for the
// language is not checked here.
bool SetInterfaceLanguage(const char* code) {
    std::string normalized = NormalizeLanguageCode(code);
    if (normalized.empty()) return false;
    LanguageSettings::Instance().SetSingle(normalized);
    return true;
}

void AddLanguageObserver(LanguageObserver observer) {
    if (observer) LanguageSettings::Instance().Add(observer);
}

void RemoveLanguageObserver(LanguageObserver observer) {
    LanguageSettings::Instance().Remove(observer);
}

std::vector<std::string> GetLanguageList() {
    return LanguageSettings::Instance().Languages();
}

// Writes to the buffer only on success, so on false the caller must not read it.
bool ReadRegistryLanguage(char* buffer, std::size_t size) {
    if (!buffer || size == 0) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Global", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD bytes = 0;
    // This first query passes no buffer and only learns the type and byte count, so that a value
    // of another type or above 4096 bytes is turned down before anything is allocated.
    bool ok =
        RegQueryValueExW(key, u"language", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= 4096;
    std::u16string value;
    if (ok) {
        // The extra character makes room for an odd byte count: 5 bytes give 3 characters, or 6
        // bytes. The resize below then drops the incomplete last character.
        value.assign(bytes / 2 + 1, u'\0');
        DWORD got = bytes;
        ok = RegQueryValueExW(key, u"language", nullptr, &type,
                              reinterpret_cast<BYTE*>(value.data()), &got) == ERROR_SUCCESS &&
             (type == REG_SZ || type == REG_EXPAND_SZ);
        if (ok) value.resize(std::min<std::size_t>(got / 2, value.size()));
    }
    RegCloseKey(key);
    if (!ok) return false;
    // The stored text may or may not carry its NUL.
    std::size_t end = value.find(u'\0');
    if (end != std::u16string::npos) value.resize(end);
    std::string utf8 = Core::TryConvertToUtf8(value);
    if (utf8.empty()) return false;
    // The size must leave room for the NUL: an 8-byte buffer takes at most 7 bytes of text. A
    // longer text is refused rather than cut.
    if (utf8.size() >= size) return false;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return true;
}

void ApplyRegistryLanguage() {
    char code[8];
    if (ReadRegistryLanguage(code, sizeof code)) SetInterfaceLanguage(code);
}

// Both functions are looked up by name because a Windows without them would otherwise refuse to
// start the program. The second is tried only when the first is absent or fails.
void RestrictDllSearchPath() {
    HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
    if (!kernel) return;
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    using SetDllDirectoryAFn = BOOL(WINAPI*)(LPCSTR);
    auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        GetProcAddress(kernel, "SetDefaultDllDirectories"));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    auto setDirectory =
        reinterpret_cast<SetDllDirectoryAFn>(GetProcAddress(kernel, "SetDllDirectoryA"));
    if (setDirectory) setDirectory("");
}

namespace Detail {

void SetLanguageList(const std::vector<std::string>& languages) {
    LanguageSettings::Instance().SetList(languages);
}

namespace {

// Second directory name under which files for a code may be stored. BuildLanguageList places it
// right behind the code.
const char* Alias(const std::string& code) {
    if (code == "zh_TW") return "zh";
    if (code == "es") return "es_ES";
    if (code == "pt_BR") return "pt";
    return nullptr;
}

// "en_US" for 0x0409: the ISO language and country names of the LANGID.
std::string LocaleName(LANGID language) {
    char buffer[20] = {};
    LCID lcid = language;  // sort order 0: the default
    int n = GetLocaleInfoA(lcid, LOCALE_SISO639LANGNAME, buffer, sizeof buffer);
    if (n <= 0) return std::string();
    std::size_t used = std::strlen(buffer);
    // Goes on only if the separator, at least one country character and the NUL fit. For "en" the
    // separator goes to index 2 and the country starts at 3, with 17 bytes left. If the country
    // lookup fails, the separator is turned back into a NUL and "en" remains.
    if (used + 2 < sizeof buffer) {
        buffer[used] = '_';
        if (GetLocaleInfoA(lcid, LOCALE_SISO3166CTRYNAME, buffer + used + 1,
                           static_cast<int>(sizeof buffer - used - 1)) <= 0)
            buffer[used] = '\0';
    }
    return buffer;
}

}  // namespace

// Keeps the order of preference, drops empty codes and repeats, and never returns an empty list.
// "zh_TW", "en" becomes "zh_TW", "zh", "en": the alias comes before the user's next language.
std::vector<std::string> BuildLanguageList(const std::vector<std::string>& windows) {
    std::vector<std::string> list;
    auto append = [&](const std::string& code) {
        if (!code.empty() && std::find(list.begin(), list.end(), code) == list.end())
            list.push_back(code);
    };
    for (const std::string& code : windows) {
        append(code);
        if (const char* alias = Alias(code)) append(alias);
    }
    if (list.empty()) list.push_back("en");
    return list;
}

std::vector<std::string> WindowsUserLanguages() {
    std::vector<std::string> out;
    using GetPreferredFn = BOOL(WINAPI*)(DWORD, PULONG, WCHAR*, PULONG);
    static GetPreferredFn preferred = [] {
        HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
        return kernel ? reinterpret_cast<GetPreferredFn>(
                            GetProcAddress(kernel, "GetUserPreferredUILanguages"))
                      : nullptr;
    }();
    constexpr DWORD kMuiLanguageId = 0x4;
    if (preferred) {
        ULONG count = 0;
        ULONG size = 0;
        // The first call asks only for the buffer size in characters, and the second fills the
        // buffer.
        if (preferred(kMuiLanguageId, &count, nullptr, &size) && size > 0 && size < 65536) {
            std::u16string buffer(size, u'\0');
            if (preferred(kMuiLanguageId, &count, buffer.data(), &size)) {
                std::size_t at = 0;
                // The buffer holds NUL-terminated hexadecimal ids with an empty string as the end
                // mark. For "0409", "0407" the starts are 0 and 5, and the NUL at 10 ends the
                // loop. 0x0409 becomes "en_US" and is then normalised to "en".
                while (at < buffer.size() && buffer[at] != 0) {
                    std::size_t end = buffer.find(u'\0', at);
                    if (end == std::u16string::npos) end = buffer.size();
                    std::string hex = Core::TryConvertToUtf8(buffer.substr(at, end - at));
                    auto id = static_cast<LANGID>(std::strtoul(hex.c_str(), nullptr, 16));
                    out.push_back(NormalizeLanguageCode(LocaleName(id).c_str()));
                    at = end + 1;
                }
            }
        }
    }
    // Reached when the function is absent, fails or lists nothing: the single default interface
    // language stands in.
    if (out.empty())
        out.push_back(NormalizeLanguageCode(LocaleName(GetUserDefaultUILanguage()).c_str()));
    return out;
}

}  // namespace Detail

}  // namespace Common

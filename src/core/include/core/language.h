// The process's interface language: an ordered list of language codes
// ("de", "pt_BR", ...) built from the Windows user's preferred languages,
// replaceable by a stored setting or the user's choice, and the callbacks
// told of each change. English is the code "en".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Common {

using LanguageObserver = void (*)();

// The process-wide language state: the list, the observers and the
// critical section that guards both (re-entrant for its owner). Created on
// first use.
class LanguageSettings {
public:
    static LanguageSettings& Instance();

    std::vector<std::string> Languages();
    // Makes `normalized` the only code; observers are told when the list
    // was not already exactly that code.
    void SetSingle(const std::string& normalized);
    // Replaces the whole list; observers are told when it changed.
    void SetList(const std::vector<std::string>& languages);
    // Registers and calls the observer; false (nothing done) when it is
    // already registered.
    bool Add(LanguageObserver observer);
    void Remove(LanguageObserver observer);

    void Lock();
    void Unlock();

    // For tests: forget the list (rebuilt from Windows on next use) and
    // the observers.
    void Reset();

private:
    LanguageSettings();
    void EnsureList();
    struct State;
    State* S_;
};

// Normalises a code: zh_TW, zh_HK, zh_MO and zh_Hant give zh_TW; en_UK and
// en_GB give en_GB; es_MX and pt_BR stay; anything else is cut to its first
// two characters. A null code or one shorter than two gives "".
std::string NormalizeLanguageCode(const char* code);

// Makes the normalised code the only language (no fallback added) and
// tells the observers when that changed the list. False for a code that
// normalises to nothing.
bool SetInterfaceLanguage(const char* code);

// Registers the callback (once) and calls it at once; each later change of
// the language calls it again. Exceptions of the callback pass through.
void AddLanguageObserver(LanguageObserver observer);
void RemoveLanguageObserver(LanguageObserver observer);

// A copy of the language list, taken under the lock.
std::vector<std::string> GetLanguageList();

// The stored language: the string value "language" of
// HKLM\SOFTWARE\Vudozud\Global, in UTF-8. False when it is missing, not a
// string, or does not fit `size` with its NUL.
bool ReadRegistryLanguage(char* buffer, std::size_t size);
// Applies the stored language (of up to 7 characters) when there is one.
void ApplyRegistryLanguage();

// Lets the process load libraries from System32 only where Windows offers
// that, else removes the current folder from the search path.
void RestrictDllSearchPath();

namespace Detail {
// The initial list made from the Windows user languages (normalised codes):
// each followed by its fallback (zh_TW: zh, es: es_ES, pt_BR: pt),
// duplicates and empty codes dropped; "en" when nothing remains.
std::vector<std::string> BuildLanguageList(const std::vector<std::string>& windows);
// The normalised Windows user languages, in order of preference.
std::vector<std::string> WindowsUserLanguages();
}  // namespace Detail

}  // namespace Common

// Reads and writes one set of keys, HKCU\Software\Hammer\k0..k7, for the
// given number of rounds (argument 1), as another process does the same:
// each round creates a key, sets, reads and enumerates values, opens and
// enumerates the keys, and now and then deletes a key tree. A result other
// than success, or "not found" where another process may have deleted the
// key, is printed and ends the program with 1.
#include <cstdio>
#include <string>
#include <vector>

#include "winsys/registry.h"

namespace {

int g_failures = 0;

// True for a result this operation may give while the other process works.
bool Expected(LONG rc, bool mayBeGone) {
    return rc == ERROR_SUCCESS || (mayBeGone && rc == ERROR_FILE_NOT_FOUND) ||
           (mayBeGone && rc == ERROR_KEY_DELETED) || rc == ERROR_NO_MORE_ITEMS;
}

void Note(const char* what, unsigned round, LONG rc, bool mayBeGone) {
    if (Expected(rc, mayBeGone)) return;
    std::printf("round %u: %s gave %ld\n", round, what, static_cast<long>(rc));
    ++g_failures;
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    unsigned rounds = 200;
    if (argc > 1) {
        rounds = 0;
        for (const WCHAR* p = argv[1]; *p; ++p) rounds = rounds * 10 + (*p - u'0');
    }
    for (unsigned n = 0; n < rounds && g_failures == 0; ++n) {
        std::u16string sub = u"Software\\Hammer\\k" + std::u16string(1, u'0' + n % 8);
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
        Note("RegCreateKeyExW", n, rc, false);
        if (rc != ERROR_SUCCESS) break;
        DWORD value = n;
        Note("RegSetValueExW", n,
             RegSetValueExW(key, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value),
             true);
        DWORD read = 0;
        DWORD size = sizeof read;
        Note("RegQueryValueExW", n,
             RegQueryValueExW(key, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
             true);
        WCHAR name[64];
        DWORD cch = 64;
        Note("RegEnumValueW", n,
             RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), true);
        RegCloseKey(key);

        HKEY parent = nullptr;
        rc = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Hammer", 0, KEY_READ, &parent);
        Note("RegOpenKeyExW", n, rc, true);
        if (rc == ERROR_SUCCESS) {
            for (DWORD i = 0;; ++i) {
                cch = 64;
                rc = RegEnumKeyExW(parent, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
                if (rc != ERROR_SUCCESS) {
                    Note("RegEnumKeyExW", n, rc, true);
                    break;
                }
                HKEY child = nullptr;
                rc = RegOpenKeyExW(parent, name, 0, KEY_READ, &child);
                Note("RegOpenKeyExW (child)", n, rc, true);
                if (rc == ERROR_SUCCESS) RegCloseKey(child);
            }
            RegCloseKey(parent);
        }
        if (n % 5 == 4)
            Note("RegDeleteTreeW", n, RegDeleteTreeW(HKEY_CURRENT_USER, sub.c_str()), true);
    }
    return g_failures == 0 ? 0 : 1;
}

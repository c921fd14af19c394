// Writes keys HKCU\Software\Burst\kN, each with values a (REG_SZ) and b
// (REG_BINARY, 4 KiB of N's low byte), until it is killed. Prints "ready"
// after the first key.
#include <cstdio>
#include <string>
#include <vector>

#include "winsys/registry.h"

int wmain(int, WCHAR**) {
    for (unsigned n = 0;; ++n) {
        std::string name = "Software\\Burst\\k" + std::to_string(n);
        std::u16string wide(name.begin(), name.end());
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return 1;
        std::u16string text = u"value " + wide;
        RegSetValueExW(key, u"a", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * 2));
        std::vector<BYTE> blob(4096, static_cast<BYTE>(n));
        RegSetValueExW(key, u"b", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
        RegCloseKey(key);
        if (n == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}

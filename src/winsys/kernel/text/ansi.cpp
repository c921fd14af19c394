#include "internal/ansi.h"

#include <cstring>

#include "winsys/text.h"

namespace winsys {

std::u16string AnsiToWide(const char* s) {
    return s ? AnsiToWide(std::string_view(s, std::strlen(s))) : std::u16string();
}

std::u16string AnsiToWide(std::string_view s) {
    if (s.empty()) return {};
    DWORD saved = GetLastError();
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(n > 0 ? static_cast<size_t>(n) : 0, u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    SetLastError(saved);
    return out;
}

std::string WideToAnsi(std::u16string_view s) {
    if (s.empty()) return {};
    DWORD saved = GetLastError();
    int n = WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                            nullptr);
    SetLastError(saved);
    return out;
}

}  // namespace winsys

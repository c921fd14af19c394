#include "app/scope_guard.h"

#include "core/format.h"
#include "core/text.h"

namespace TolvInstaller {

std::u16string FormatWithInt(const std::u16string& pattern, std::int32_t n) {
    return Common::FormatW(pattern, {Core::WidenUtf8String(std::to_string(n))});
}

std::u16string FormatWithUnsigned(const std::u16string& pattern, std::uint32_t n) {
    return Common::FormatW(pattern, {Core::WidenUtf8String(std::to_string(n))});
}

std::string IntToString(std::int32_t n) {
    return std::to_string(n);
}

}  // namespace TolvInstaller

// The path helpers of the install phase's operations.
#include "operations/install_phase.h"

namespace TolvInstaller {

// Adds a '\' only between two non-empty parts: "cache" and "a.msi" give "cache\a.msi", and
// "cache/" gives "cache/a.msi".
std::u16string JoinPath(const std::u16string& first, const std::u16string& second) {
    if (first.empty() || second.empty() || first.back() == u'\\' || first.back() == u'/')
        return first + second;
    return first + u'\\' + second;
}

std::u16string GetPathFileName(std::u16string path) {
    // Drops a single trailing separator, so "a\b\" gives "b".
    if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string::npos ? path : path.substr(separator + 1);
}

}  // namespace TolvInstaller

// Errors and names of the installation files.
#include "domain/installation_file_errors.h"

#include <vector>

#include "core/format.h"
#include "core/messages.h"

namespace EnterpriseInstaller {

// Builds the errors shared by the installation file sources and holds the name rules those sources
// apply before touching a file. An error's text comes from a numbered message filled with the
// arguments, and a cause is attached only when one is set. The functions keep no state.
Common::Error FilesError(const Common::ErrorLocation& location, std::uint32_t code,
                         std::uint32_t message, std::initializer_list<std::u16string> arguments,
                         const Common::Error& cause) {
    const std::vector<std::u16string> args(arguments);
    Common::Error e = Common::Error::ErrorWithTextFromLocation(
        location, code, Common::FormatW(Common::GetMessageText(message), args));
    if (cause.IsSet()) e.AddCause(cause);
    return e;
}

bool IsPlainFileName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    return name.find_first_of(u"\\/:") == std::u16string::npos;
}

bool IsNameInsideSource(const std::u16string& name) {
    if (name.empty() || name.find_first_of(u":\\") != std::u16string::npos) return false;
    if (name.front() == u'/') return false;
    // Looks at each part between slashes, so "a/../b" is refused while "a/b..c" passes. The end
    // position itself is still a valid start, which lets a trailing slash yield one last empty
    // part.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find(u'/', start);
        if (end == std::u16string::npos) end = name.size();
        if (name.compare(start, end - start, u"..") == 0) return false;
        start = end + 1;
    }
    return true;
}

std::u16string JoinFilePath(const std::u16string& first, const std::u16string& second) {
    if (first.empty() || second.empty() || first.back() == u'/' || first.back() == u'\\')
        return first + second;
    return first + u'\\' + second;
}

}  // namespace EnterpriseInstaller

// Reading the public properties of an installation's command line.
#include "winsys/msi.h"

namespace winsys {

namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

UINT ParseMsiPropertyLine(LPCWSTR commandLine, std::vector<MsiCommandLineProperty>& properties) {
    properties.clear();
    if (!commandLine) return ERROR_SUCCESS;
    std::vector<MsiCommandLineProperty> found;
    const char16_t* p = commandLine;
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (*p == 0) break;
        MsiCommandLineProperty property;
        while (*p != 0 && *p != u'=' && !IsBlank(*p)) {
            if (*p == u'"') return ERROR_INVALID_COMMAND_LINE;
            property.name += *p++;
        }
        if (property.name.empty() || *p != u'=') return ERROR_INVALID_COMMAND_LINE;
        ++p;
        if (*p == u'"') {
            ++p;
            for (;;) {
                if (*p == 0) return ERROR_INVALID_COMMAND_LINE;
                if (*p == u'"') {
                    if (p[1] != u'"') break;
                    ++p;
                }
                property.value += *p++;
            }
            ++p;
            if (*p != 0 && !IsBlank(*p)) return ERROR_INVALID_COMMAND_LINE;
        } else {
            while (*p != 0 && !IsBlank(*p)) {
                if (*p == u'"') return ERROR_INVALID_COMMAND_LINE;
                property.value += *p++;
            }
        }
        found.push_back(std::move(property));
    }
    properties = std::move(found);
    return ERROR_SUCCESS;
}

}  // namespace winsys

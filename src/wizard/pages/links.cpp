#include "wizard/pages/links.h"

namespace TolvInstaller {

namespace {

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsPlainWebAddress(const std::u16string& address) {
    std::size_t hostStart = 0;
    if (StartsWithNoCase(address, u"https://"))
        hostStart = 8;
    else if (StartsWithNoCase(address, u"http://"))
        hostStart = 7;
    else
        return false;
    for (char16_t c : address) {
        if (c <= 0x20 || c == 0x7F) return false;
        switch (c) {
            case u'"':
            case u'&':
            case u'|':
            case u'<':
            case u'>':
            case u'^':
                return false;
            default:
                break;
        }
    }
    const std::size_t hostEnd = address.find_first_of(u"/?#", hostStart);
    const std::u16string host = address.substr(
        hostStart, hostEnd == std::u16string::npos ? std::u16string::npos : hostEnd - hostStart);
    // The part after any credentials and before any port.
    const std::size_t at = host.rfind(u'@');
    const std::u16string name = at == std::u16string::npos ? host : host.substr(at + 1);
    return !name.empty() && name[0] != u':';
}

}  // namespace TolvInstaller

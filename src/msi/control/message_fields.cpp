// Reading the fields of the installer's progress and common-data texts.
#include <climits>

#include "msi/control/installation_control.h"

namespace EnterpriseInstaller::Msi {

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// A decimal integer as the C library's text-to-int conversion reads it:
// leading blanks, a sign, digits up to the first other character; no
// digits give 0. Values beyond 32 bits saturate.
int ToInt(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The "n: value n: value" form with fields 1 to `count`. With
// `captionFails`, field 1 = 1 fails (a caption's field 2 is text).
bool ParseFieldForm(const std::u16string& text, int count, bool progress, bool captionFails,
                    MessageFields& fields) {
    fields = MessageFields();
    if (text.empty()) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (pos + 3 > text.size() || text[pos + 1] != u':' || text[pos + 2] != u' ') return false;
        const int number = text[pos] - u'0';
        if (number < 1 || number > count) return false;
        pos += 3;
        std::size_t end = text.find(u' ', pos);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string_view value(text.data() + pos, end - pos);
        if (number == 1) {
            if (value.size() != 1 || !IsDigit(value[0])) return false;
            fields.field[0] = value[0] - u'0';
            if (captionFails && fields.field[0] == 1) return false;
        } else {
            fields.field[number - 1] = ToInt(value);
        }
        if (number == count) return true;
        if (progress) {
            const int kind = fields.field[0];
            if (number == 2 && (kind == 2 || kind == 3)) return true;
            if (number == 3 && kind == 1) return true;
        }
        pos = end + 1;  // the one blank between fields
    }
    return true;
}

}  // namespace

bool ParseProgressText(const std::u16string& text, MessageFields& fields) {
    return ParseFieldForm(text, 4, true, false, fields);
}

bool ParseCommonDataText(const std::u16string& text, MessageFields& fields) {
    constexpr int kFields = 3;
    if (!text.empty() && text[0] == u'1') return ParseFieldForm(text, kFields, false, true, fields);
    fields = MessageFields();
    if (text.empty()) return false;
    std::size_t begin = 0;
    // The record has three fields: items after the third are not read.
    for (int field = 0; field < kFields && begin <= text.size(); ++field) {
        std::size_t end = text.find(u',', begin);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string_view item(text.data() + begin, end - begin);
        const std::size_t colon = item.find(u": ");
        if (colon == std::u16string_view::npos || colon + 2 >= item.size()) return false;
        fields.field[field] = ToInt(item.substr(colon + 2));
        if (end == text.size()) break;
        begin = end + 1;
    }
    return true;
}

}  // namespace EnterpriseInstaller::Msi

#include "flow/byte_size.h"

#include "core/messages.h"
#include "flow/codes.h"
#include "winsys/nls.h"

namespace TolvInstaller {

namespace {

// The user's decimal separator; "." when the locale does not say.
std::u16string DecimalSeparator() {
    WCHAR buffer[8] = {};
    const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8);
    if (n <= 1) return u".";
    return std::u16string(buffer, static_cast<std::size_t>(n - 1));
}

std::u16string Decimal(std::uint64_t value, int minDigits) {
    std::u16string s;
    do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value);
    while (static_cast<int>(s.size()) < minDigits) s.insert(s.begin(), u'0');
    return s;
}

}  // namespace

std::u16string FormatByteSize(std::int64_t bytes) {
    // The magnitude, also of the most negative value.
    const std::uint64_t m = bytes < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(bytes)
                                      : static_cast<std::uint64_t>(bytes);
    struct Unit {
        std::uint64_t below;
        unsigned shift;
        std::uint32_t message;
    };
    static const Unit kUnits[] = {
        {1024, 0, FlowMessages::kUnitBytes},
        {0x100000, 10, FlowMessages::kUnitKilobytes},
        {0x40000000, 20, FlowMessages::kUnitMegabytes},
        {std::uint64_t{1} << 40, 30, FlowMessages::kUnitGigabytes},
        {0, 40, FlowMessages::kUnitTerabytes},  // everything else
    };
    const Unit* unit = &kUnits[0];
    while (unit->below != 0 && m >= unit->below) ++unit;

    const std::uint64_t whole = m >> unit->shift;
    // The hundredths of the part below one unit: (m * 100 >> shift) % 100,
    // computed from the remainder so that it cannot overflow.
    const std::uint64_t rest = m - (whole << unit->shift);
    std::uint64_t hundredths = (rest * 100) >> unit->shift;

    std::u16string text = bytes < 0 ? u"-" : u"";
    text += Decimal(whole, 1);
    if (hundredths != 0) {
        int digits = 2;
        if (hundredths % 10 == 0) {
            hundredths /= 10;
            digits = 1;
        }
        text += DecimalSeparator();
        text += Decimal(hundredths, digits);
    }
    return text + Common::GetMessageText(unit->message);
}

}  // namespace TolvInstaller

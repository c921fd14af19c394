// The public MSI properties passed to a package on its command line: the
// property record, the generator interface, and the text functions that
// write one assignment, double quotes, encode secrets in Base64 and join
// lists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace EnterpriseInstaller {

// One property for a package. The value is the text the package must
// receive (already encoded where the name ends in "_ENCODED"); a hidden
// value is a secret that every log shows as "*****".
struct MsiProperty {
    MsiProperty(const std::u16string& name, const std::u16string& value, bool hidden)
        : name(name), value(value), hidden(hidden) {}
    bool operator==(const MsiProperty&) const = default;

    std::u16string name;
    std::u16string value;
    bool hidden;
};

using MsiProperties = std::vector<MsiProperty>;

// Turns one part of the specification into properties for one package.
// A generator keeps no state between calls: it reads its services anew
// each time.
class MsiPropertiesGenerator {
public:
    MsiPropertiesGenerator() = default;
    MsiPropertiesGenerator(const MsiPropertiesGenerator&) = delete;
    MsiPropertiesGenerator& operator=(const MsiPropertiesGenerator&) = delete;
    virtual ~MsiPropertiesGenerator() = default;
    // The properties for the package (its "msi.package" name), in the order
    // produced; empty when the generator has nothing to add.
    virtual MsiProperties Generate(const std::u16string& packageName) = 0;
};

// What hides a secret value in logs and on screens.
inline constexpr const char16_t* kMaskedValue = u"*****";

// NAME="value" with every double quote of the value doubled, which
// Windows Installer reads back as one literal quote: a value can never
// close its quotes and add a property of its own.
std::u16string FormatMsiProperty(const std::u16string& name, const std::u16string& value);
// Every double quote doubled; the scan goes on after each inserted pair.
std::u16string DoubleQuotes(const std::u16string& text);
// Standard Base64 (RFC 4648, "=" padding, no line breaks) of the text's
// UTF-8 bytes. Text with an unpaired surrogate throws Common::Error
// kNotUtf16 "Failed to convert text from UTF-16 to UTF-8." (the text is
// never part of the error: it is as a rule a secret).
std::u16string Base64EncodeUtf8(const std::u16string& text);
// quote item quote, then separator quote item quote for each further item;
// empty for no items.
std::u16string JoinQuoted(const std::vector<std::u16string>& items, const std::u16string& separator,
                          const std::u16string& quote);

// The code of the conversion error of Base64EncodeUtf8, in the family of
// the core text conversions.
constexpr std::uint32_t kNotUtf16 = 0x00E60006;

}  // namespace EnterpriseInstaller

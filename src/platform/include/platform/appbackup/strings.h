// Escapers, the path builder and the small name and text helpers of the
// application-support utilities.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appbackup/enumerator.h"

namespace AppBackup {

class Escaper {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    virtual std::u16string Escape(const std::u16string& text, std::size_t start = 0,
                                  std::size_t count = npos) const = 0;
    virtual std::u16string Unescape(const std::u16string& text, std::size_t start = 0,
                                    std::size_t count = npos) const = 0;
    virtual std::unique_ptr<DataEnumerator<std::u16string>> Split(const std::u16string& text,
                                                                  char16_t delimiter) const = 0;
    virtual std::size_t FindFirstUnescaped(const std::u16string& text, char16_t delimiter,
                                           std::u16string* prefix) const = 0;
    virtual std::size_t FindLastUnescaped(const std::u16string& text, char16_t delimiter,
                                          std::u16string* suffix) const = 0;
    virtual ~Escaper() = default;
};

// Escapes `special` (and the escape character itself) with `escape`.
std::shared_ptr<Escaper> CreateStandardEscaper(char16_t special, char16_t escape);
// Escapes nothing.
std::shared_ptr<Escaper> CreateNullEscaper();

struct PathBuilderTools {
    Core::Optional<std::u16string> rootPrefix;
    char16_t separator = u'/';
    std::shared_ptr<Escaper> componentEscaper;
};

class PathBuilder {
public:
    PathBuilder(std::shared_ptr<const PathBuilderTools> tools, std::u16string path);
    PathBuilder AddChild(const std::u16string& name) const;
    std::u16string GetPath() const;

private:
    std::shared_ptr<const PathBuilderTools> tools_;
    std::u16string path_;
    bool suppressRoot_ = false;
};

// "/"-separated components escaped for "/" with "\".
PathBuilder CreatePathBuilder(const std::u16string& path);
// "\"-separated, not escaped.
PathBuilder CreateRegistryPathBuilder(const std::u16string& path);

// 0 the physical NetBIOS name, 1 the physical fully qualified DNS name.
std::u16string GetCurrentComputerName(int format);
std::u16string GetCurrentDomainName();
std::u16string MakeFqdn(const std::u16string& host, const std::u16string& domain);
void SplitFirstLabel(const std::u16string& name, std::u16string& head, std::u16string& tail);
std::u16string GetDomainFromFqdn(const std::u16string& name);
std::u16string EscapeLdapFilterValue(const std::u16string& value);
std::u16string EscapeLdapDnSlashes(const std::u16string& dn);
std::u16string ToUpper(const std::u16string& text);
bool EqualsIgnoreCase(const std::u16string& a, const std::u16string& b);
bool StartsWithIgnoreCase(const std::u16string& text, const std::u16string& prefix);
bool IsDecimalNumber(const std::u16string& text, bool allowBlanks);
bool TryParseUInt64(const std::u16string& text, std::uint64_t& value);
std::u16string SubstringFrom(const std::u16string& text, std::size_t position);

}  // namespace AppBackup

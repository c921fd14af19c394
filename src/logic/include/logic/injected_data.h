// Named text fields that the distribution service appends behind the last
// certificate of the program file's signature area: '~'-terminated
// URL-safe Base64 tokens (Core::DecodeBase64Url), the first the
// registration address, the others key=value. The signature does not cover the block, so every
// field is untrusted input.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TolvInstaller {

constexpr std::uint32_t kErrorInjectedFieldMissing = 0x00627530;

class InjectedData {
public:
    // Reads the block of the running program's own file.
    InjectedData();
    // Reads the block of the program file at `path`.
    explicit InjectedData(const std::u16string& path);
    // Parses a block as the signature-area reader returns it.
    explicit InjectedData(const std::vector<std::uint8_t>& block);

    // Throws 0x00627530 when the field is absent.
    std::string GetField(const std::string& name) const;
    bool HasField(const std::string& name) const;

private:
    void Parse(const std::vector<std::uint8_t>& block);

    std::map<std::string, std::string> fields_;
};

}  // namespace TolvInstaller

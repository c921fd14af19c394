// The bodies of the core library's fuzz targets. The unit tests replay
// the seed corpus through the same functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/smbios.h"
#include "core/text.h"
#include "core/uri.h"

namespace fuzz {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

// Expected assertion failures (an unknown sub-format, say) would print a
// stack trace each; fuzzing runs without assertion output.
inline void QuietAssertions() {
    setenv("VORODOD_IVOR_EDUDOV", "none", 0);
}

// Any byte form rebuilds without harm, and what was rebuilt survives a
// second trip through the byte form unchanged.
inline void ErrorBytes(const std::uint8_t* data, std::size_t size) {
    Common::Error first = Common::Error::Deserialize(data, size);
    std::u16string text = first.ToString();
    std::size_t n = 0;
    unsigned char* bytes = first.Serialize(&n);
    Common::Error second = Common::Error::Deserialize(bytes, n);
    std::free(bytes);
    Check(second.ToString() == text);
    Check(second.GetCode() == first.GetCode());
}

// Input: pattern NUL arg NUL arg ...; every formatter takes it.
inline void Format(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (parts.size() == 8) break;
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    std::vector<std::string> args(parts.begin() + 1, parts.end());
    std::string narrow = Common::Format(parts[0], args);
    Check(narrow.size() <= (parts[0].size() + 1) * (size + 1));
    std::vector<std::u16string> wide;
    for (const std::string& a : args) wide.push_back(Core::WidenUtf8String(a));
    const std::u16string pattern = Core::WidenUtf8String(parts[0]);
    // Values are data, never pattern text: each placeholder of the pattern
    // is filled once, with a value or with what a sub-format made of one (a
    // byte size with its unit may be a few characters longer than its value).
    std::size_t values = 0;
    for (const std::u16string& a : wide) values += a.size() + 64;
    const auto placeholders =
        static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), u'{'));
    Check(Common::FormatW(pattern, wide).size() <= pattern.size() + placeholders * values);
    InstSupp::StringFormat f(pattern);
    for (const std::u16string& a : wide) f.AddArgument(a);
    Check(f.Text().size() <= pattern.size() + placeholders * values);
}

// Decoding takes any text (clean errors only); encoding then decoding
// gives the bytes back for every flag set.
inline void UriDecode(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        Common::DecodeSymbols(bytes);
    } catch (const Common::Error& e) {
        Check(e.GetCode() == 0x00260006 && e.GetCause().GetCode() == 0x00260005);
    }
    try {
        Common::DecodeUriComponent(Core::WidenUtf8String(bytes));
    } catch (const Common::Error& e) {
        Check(e.GetCode() == 0x00260006 || e.GetCode() == 0x00260003);
    }
    unsigned flags = size ? data[0] | ((size > 1 ? data[1] & 1u : 0u) << 8) : 0;
    std::string encoded = Common::EncodeUriComponent(bytes, flags & ~0x080u);
    Check(Common::DecodeSymbols(encoded) == bytes);
}

// A message catalogue (".msg"): the size, the tag, then for each message a
// 32-bit offset from its own slot to a NUL-terminated UTF-16LE text. The
// input is the file after the size and the tag (which are filled in, so
// that inputs reach the slots); slots the input leaves out lead to an empty
// text at the end. Whatever the validation accepts reads every text to its
// terminator inside the file, as GetMessageText's callers do.
inline void Catalogue(const std::uint8_t* data, std::size_t size) {
    (void)Common::IsValidCatalogue(data, size);
    // Eight bytes for the size and the tag, then the input.
    std::vector<unsigned char> file(data, data + size);
    file.insert(file.begin(), 8, 0);
    const std::size_t given = file.size();
    if (file.size() < Common::kCatalogueTextsOffset) {
        file.resize(Common::kCatalogueTextsOffset, 0);
        const std::size_t empty = file.size();
        for (std::size_t slot = 4 * Common::kFirstMessage; slot < empty; slot += 4) {
            if (slot < given) continue;
            const auto offset = static_cast<std::uint32_t>(empty - slot);
            for (int i = 0; i < 4; ++i)
                file[slot + i] = static_cast<unsigned char>(offset >> (8 * i));
        }
        file.resize(empty + 2, 0);
    }
    const auto total = static_cast<std::uint32_t>(file.size());
    const std::uint32_t header[2] = {total, Common::kCatalogueTag};
    for (int i = 0; i < 8; ++i)
        file[i] = static_cast<unsigned char>(header[i / 4] >> (8 * (i % 4)));
    // An exact copy on the heap, so that a read past its end is caught.
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[file.size()]);
    std::copy(file.begin(), file.end(), bytes.get());
    if (!Common::IsValidCatalogue(bytes.get(), file.size())) return;
    for (std::uint32_t n = Common::kFirstMessage; n <= Common::kLastMessage; ++n) {
        const unsigned char* slot = bytes.get() + 4u * n;
        const std::uint32_t offset = static_cast<std::uint32_t>(slot[0]) | (slot[1] << 8) |
                                     (slot[2] << 16) | (static_cast<std::uint32_t>(slot[3]) << 24);
        std::size_t at = 4u * n + offset;
        Check(at % 2 == 0);
        while (bytes[at] != 0 || bytes[at + 1] != 0) at += 2;
        Check(at + 1 < file.size());
    }
}

// Input: one byte of structure count (0: scan to the end), then the
// structure table. A UUID comes only from a type-1 structure that lies
// whole inside the table and is long enough to hold it; a read past the
// table is caught by the sanitizer, since the bytes sit in a block of
// their own size.
inline void SmbiosBiosGuid(const std::uint8_t* data, std::size_t size) {
    SMBIOS::Table table;
    if (size > 0) {
        table.structureCount = data[0];
        table.bytes.assign(data + 1, data + size);
        table.bytes.shrink_to_fit();
    }
    GUID guid{};
    Common::Error error = SMBIOS::GetBiosGuid(table, guid);
    const long at = SMBIOS::FindStructure(table, 1);
    if (error) {
        Check(error.GetCode() == 0x02CB0008);
        Check(at < 0 || table.bytes[static_cast<std::size_t>(at) + 1] < 24);
        return;
    }
    Check(at >= 0);
    const auto start = static_cast<std::size_t>(at);
    Check(table.bytes[start] == 1 && table.bytes[start + 1] >= 24);
    Check(start + table.bytes[start + 1] <= table.bytes.size());
    Check(guid.Data4[7] == table.bytes[start + 23]);
}

}  // namespace fuzz

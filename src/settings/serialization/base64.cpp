// Base64 decoding of wide text and the read-only memory file that holds
// the decoded bytes.
#include <algorithm>
#include <cstring>

#include "settings/xml_packet_deserializer.h"

WI_SOURCE_FILE("enterprise/common/serialization/base64");

namespace Serialization {

namespace {

bool IsBlank(char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ';
}

}  // namespace

// Filled once, on the first call, and shared from then on. Characters outside the alphabet map to
// -1. There are just 128 entries, so the caller must test the range of a character before it looks
// one up.
const signed char* Base64DecodeTable() {
    static const auto table = [] {
        static signed char t[128];
        std::memset(t, -1, sizeof t);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return t;
    }();
    return table;
}

// Returns the end of the written bytes, or null on failure, when some bytes may already have been
// written. Each four digits add 6 bits apiece to group and leave as three bytes: "TWFu" gives 19,
// 22, 5, 46, that is 0x4D616E, "Man".
std::uint8_t* DecodeBase64(std::uint8_t* out, const char16_t* first, const char16_t* last,
                           const signed char* table, bool strict) {
    std::uint32_t group = 0;
    int count = 0;
    const char16_t* p = first;
    for (; p != last; ++p) {
        const char16_t c = *p;
        if (IsBlank(c)) continue;
        if (c == u'=') break;
        const int value = c < 128 ? table[c] : -1;
        if (value < 0) {
            if (strict) return nullptr;
            continue;
        }
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            *out++ = static_cast<std::uint8_t>(group >> 16);
            *out++ = static_cast<std::uint8_t>(group >> 8);
            *out++ = static_cast<std::uint8_t>(group);
            group = 0;
            count = 0;
        }
    }
    if (p == last) {
        // No padding: the text must end on a group boundary.
        return count == 0 ? out : nullptr;
    }
    // At the first '='.
    if (count == 2) {
        // Two digits hold 12 bits, one byte and 4 spare bits, and need a second '='. "TQ==" gives
        // 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, "M". Three digits hold 18 bits, so there 2 are
        // dropped.
        ++p;
        while (p != last && IsBlank(*p)) ++p;
        if (p == last || *p != u'=') return nullptr;
        *out++ = static_cast<std::uint8_t>(group >> 4);
    } else if (count == 3) {
        *out++ = static_cast<std::uint8_t>(group >> 10);
        *out++ = static_cast<std::uint8_t>(group >> 2);
    } else {
        // Padding after no digit or a single one cannot stand for a byte.
        return nullptr;
    }
    for (++p; p != last; ++p)
        if (!IsBlank(*p)) return nullptr;
    return out;
}

std::unique_ptr<MemoryFile> DecodeBase64ToMemoryFile(const std::u16string& text) {
    // Room for three bytes per four characters, rounded up. The extra also keeps the buffer at one
    // byte for an empty text, so data() is not null and an empty result is not taken for a
    // failure.
    std::vector<std::uint8_t> bytes((text.size() * 3 + 6) / 4);
    const char16_t* first = text.data();
    std::uint8_t* end =
        DecodeBase64(bytes.data(), first, first + text.size(), Base64DecodeTable(), true);
    if (!end) return nullptr;
    bytes.resize(static_cast<std::size_t>(end - bytes.data()));
    return std::make_unique<MemoryFile>(std::move(bytes));
}

// Copies what is left when less than size remains, and reports 0 at or past the end, which is not
// recorded as an error.
void MemoryFile::Read(void* buffer, std::uint32_t size, std::uint32_t* read) {
    std::uint32_t n = 0;
    if (IsOk() && m_position < m_bytes.size()) {
        n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, m_bytes.size() - m_position));
        std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
    }
    if (read) *read = n;
}

// A target before the start is recorded as an error and leaves the position alone. One past the
// end is accepted; Read then finds nothing there.
std::uint64_t MemoryFile::Move(std::int64_t target) {
    if (target < 0) {
        RecordError(WI_LOCATION_AT("MemoryFile::Seek", __LINE__), FileErrors::kSeekError);
        return m_position;
    }
    m_position = static_cast<std::uint64_t>(target);
    return m_position;
}

std::uint64_t MemoryFile::SeekBegin(std::uint64_t offset) {
    return Move(static_cast<std::int64_t>(offset));
}

std::uint64_t MemoryFile::SeekCurrent(std::int64_t delta) {
    return Move(static_cast<std::int64_t>(m_position) + delta);
}

std::uint64_t MemoryFile::SeekEnd(std::int64_t delta) {
    return Move(static_cast<std::int64_t>(m_bytes.size()) + delta);
}

}  // namespace Serialization

namespace InstSupp {

// Malformed text and empty text both end as an empty vector; DecodeOrThrow is the variant that
// tells them apart.
std::vector<std::uint8_t> DecodeBase64ToBytes(const std::u16string& text) {
    if (text.empty()) return {};
    std::unique_ptr<Serialization::MemoryFile> file = Serialization::DecodeBase64ToMemoryFile(text);
    return file ? file->Bytes() : std::vector<std::uint8_t>{};
}

}  // namespace InstSupp

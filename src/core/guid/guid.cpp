// Random bytes, GUIDs and their text form, MD5 and the name lookup.
#include "core/guid.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/error.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "soft_assert.h"

// Produces random bytes and random GUIDs, converts GUIDs to and from text, computes MD5 through
// OpenSSL and looks up names by number. GenerateGuid draws on GenerateRandom in strict mode and
// then sets the version bits. ToGuid checks the form with IsGuidString before StringToGuid parses
// it, and throws an error showing the text if either refuses.
WI_SOURCE_FILE("enterprise/common/strings/to_guid");

namespace Common {

// When the system generator fails, strict mode returns false and the buffer's content must not be
// used. Otherwise the whole buffer is refilled from rand(), including chunks already done, and the
// result is true.
bool GenerateRandom(void* buffer, std::size_t length, bool strict) {
    static std::atomic<bool> seeded{false};
    // exchange lets just one caller see false, so srand runs once per process even with several
    // threads.
    if (!seeded.exchange(true)) std::srand(static_cast<unsigned>(std::time(nullptr)));
    auto* p = static_cast<unsigned char*>(buffer);
    bool ok = true;
    for (std::size_t done = 0; done < length && ok;) {
        std::size_t chunk = length - done;
        // RtlGenRandom takes a 32-bit length, so large buffers are filled in pieces of at most 256
        // MiB: 600 MiB goes as 256, 256 and 88.
        if (chunk > 0x10000000u) chunk = 0x10000000u;
        ok = RtlGenRandom(p + done, static_cast<ULONG>(chunk)) != FALSE;
        done += chunk;
    }
    if (ok) return true;
    WI_SOFT_ASSERT(!"RtlGenRandom failed");
    if (strict) return false;
    for (std::size_t i = 0; i < length; ++i) p[i] = static_cast<unsigned char>(std::rand());
    return true;
}

bool GenerateGuid(GUID& out, int kind) {
    if (kind != 0) {
        WI_SOFT_ASSERT(false);
        return false;
    }
    // GUIDs must not be guessable: never fall back to the C library's
    // generator.
    GUID g;
    if (!GenerateRandom(&g, sizeof g, true)) return false;
    // Marks the GUID as version 4 (random): Data3 of 0x1234 becomes 0x4234. The next line sets the
    // variant in the top two bits, so 0xFF becomes 0xBF.
    g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
    out = g;
    return true;
}

// Gives 36 upper-case characters without braces, which fit the buffer with their terminator.
std::string GuidToString(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned short>(g.Data2),
                  static_cast<unsigned short>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool StringToGuid(const char* text, GUID& out) {
    WI_SOFT_ASSERT(text);
    if (!text) return false;
    unsigned d1 = 0;
    unsigned short d2 = 0, d3 = 0;
    unsigned b[8] = {};
    int n = std::sscanf(text, "%8X-%4hX-%4hX-%2X%2X-%2X%2X%2X%2X%2X%2X", &d1, &d2, &d3, &b[0],
                        &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]);
    // All 11 fields must be read before `out` is touched, so a failed parse leaves it unchanged.
    // The bytes go through unsigned ints because %X stores that type.
    if (n != 11) return false;
    out.Data1 = d1;
    out.Data2 = d2;
    out.Data3 = d3;
    for (int i = 0; i < 8; ++i) out.Data4[i] = static_cast<BYTE>(b[i]);
    return true;
}

bool WStringToGuid(const char16_t* text, GUID& out) {
    // Null is passed on so that the assertion in StringToGuid reports it.
    if (!text) return StringToGuid(nullptr, out);
    return StringToGuid(Core::ConvertToUtf8(text).c_str(), out);
}

// Copies the words as they lie in memory. On a little-endian machine w0 is Data1 and w1 holds
// Data2 in its low half: 0x43211234 gives Data2 0x1234 and Data3 0x4321.
GUID MakeGuid(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
    const std::uint32_t words[4] = {w0, w1, w2, w3};
    GUID g;
    static_assert(sizeof g == sizeof words);
    std::memcpy(&g, words, sizeof g);
    return g;
}

Md5::Md5() {
    Init();
}

Md5::~Md5() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

// Allocates the context once and reuses it afterwards. If allocation fails, Update does nothing
// and Final returns 16 zero bytes.
void Md5::Init() {
    if (!ctx_) ctx_ = EVP_MD_CTX_new();
    if (ctx_) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_md5(), nullptr);
}

void Md5::Update(const void* data, std::size_t length) {
    if (ctx_ && length) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, length);
}

void Md5::Final(unsigned char digest[16]) {
    unsigned int n = 16;
    std::memset(digest, 0, 16);
    if (ctx_) EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &n);
    // The context starts afresh, as after Init.
    Init();
}

// The first entry with the value wins when there are duplicates; an empty table gives the
// fallback.
const char16_t* GetNameById(int value, const NameById* table, std::size_t count,
                            const char16_t* fallback) {
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].value == value) return table[i].name;
    return fallback;
}

}  // namespace Common

namespace Core {

namespace {
bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs 36 readable characters, which IsGuidString ensures by checking the length first.
// Separators stand at 8, 13, 18 and 23, for groups of 8-4-4-4-12.
bool IsGuidBody(const char* s) {
    for (int i = 0; i < 36; ++i) {
        bool sep = i == 8 || i == 13 || i == 18 || i == 23;
        if (sep ? (s[i] != '-' && s[i] != ' ') : !IsHex(s[i])) return false;
    }
    return true;
}
}  // namespace

bool IsGuidString(const char* text) {
    if (!text) return false;
    std::size_t n = std::strlen(text);
    if (n == 36) return IsGuidBody(text);
    if (n == 38) return text[0] == '{' && text[37] == '}' && IsGuidBody(text + 1);
    return false;
}

GUID ToGuid(const char* text) {
    GUID g{};
    if (IsGuidString(text) && Common::StringToGuid(text, g)) return g;
    std::u16string shown;
    // Widens byte by byte without decoding, so text that is not valid UTF-8 can still be shown.
    // Null shows as empty.
    if (text)
        for (const char* p = text; *p; ++p) shown += char16_t(static_cast<unsigned char>(*p));
    std::u16string message = Common::FormatMessage(Common::GetMessageText(5005), shown);
    throw Common::Error::ErrorWithTextFromLocation(WI_LOCATION_AT("Core::ToGuid", 18), 0x00E60005,
                                                   message);
}

}  // namespace Core

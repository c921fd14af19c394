// SIDs: binary layout (revision, sub-authority count, 6-byte big-endian
// identifier authority, 32-bit sub-authorities), text form and the
// well-known SIDs.
#include <cstdio>
#include <cstring>

#include "internal/ansi.h"
#include "internal/fault.h"
#include "security/model.h"
#include "text/text_internal.h"

namespace winsys::security {

bool SidIsValid(const void* p) {
    if (!p) return false;
    auto* b = static_cast<const BYTE*>(p);
    return b[0] == SID_REVISION && b[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD SidLength(const void* p) {
    return 8 + 4u * static_cast<const BYTE*>(p)[1];
}

SidBytes SidOf(const void* p) {
    if (!SidIsValid(p)) return {};
    auto* b = static_cast<const BYTE*>(p);
    return SidBytes(b, b + SidLength(p));
}

SidBytes MakeSid(std::uint64_t authority, std::initializer_list<DWORD> subs) {
    SidBytes s(8 + 4 * subs.size());
    s[0] = SID_REVISION;
    s[1] = static_cast<BYTE>(subs.size());
    for (int i = 0; i < 6; ++i) s[2 + i] = static_cast<BYTE>(authority >> (8 * (5 - i)));
    size_t at = 8;
    for (DWORD v : subs) {
        std::memcpy(&s[at], &v, 4);
        at += 4;
    }
    return s;
}

SidBytes SidWithRid(const SidBytes& domain, DWORD rid) {
    SidBytes s = domain;
    s[1] = static_cast<BYTE>(s[1] + 1);
    s.resize(s.size() + 4);
    std::memcpy(&s[s.size() - 4], &rid, 4);
    return s;
}

std::u16string SidToText(const void* sid) {
    auto* b = static_cast<const BYTE*>(sid);
    std::string t = "S-1-";
    if (b[2] || b[3]) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x%02x%02x", b[2], b[3], b[4], b[5], b[6],
                      b[7]);
        t += hex;
    } else {
        DWORD v = (DWORD{b[4]} << 24) | (DWORD{b[5]} << 16) | (DWORD{b[6]} << 8) | b[7];
        t += std::to_string(v);
    }
    for (int i = 0; i < b[1]; ++i) {
        DWORD v;
        std::memcpy(&v, b + 8 + 4 * i, 4);
        t += "-" + std::to_string(v);
    }
    return Utf8ToUtf16(t);
}

namespace {

// One number: decimal, or hexadecimal after "0x".
bool ParseNumber(const std::u16string& s, size_t& at, std::uint64_t max, std::uint64_t* out) {
    std::uint64_t v = 0;
    size_t start = at;
    bool hex = false;
    if (at + 1 < s.size() && s[at] == u'0' && (s[at + 1] == u'x' || s[at + 1] == u'X')) {
        hex = true;
        at += 2;
        start = at;
    }
    while (at < s.size()) {
        char16_t c = s[at];
        int d;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        } else {
            break;
        }
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
        if (v > max) return false;
        ++at;
    }
    if (at == start) return false;
    *out = v;
    return true;
}

struct Alias {
    const char16_t* code;
    std::uint64_t authority;
    std::initializer_list<DWORD> subs;
};

}  // namespace

bool TextToSid(const std::u16string& text, SidBytes* out) {
    // The two-letter SID strings of the security descriptor language.
    static const Alias kAliases[] = {
        {u"WD", 1, {0}},       {u"CO", 3, {0}},       {u"CG", 3, {1}},  {u"AU", 5, {11}},
        {u"SY", 5, {18}},      {u"LS", 5, {19}},      {u"NS", 5, {20}}, {u"BA", 5, {32, 544}},
        {u"BU", 5, {32, 545}}, {u"BG", 5, {32, 546}}, {u"IU", 5, {4}},  {u"SU", 5, {6}},
    };
    if (text.size() == 2) {
        for (const auto& a : kAliases) {
            if (SameName(text, a.code)) {
                *out = MakeSid(a.authority, a.subs);
                return true;
            }
        }
        if (SameName(text, u"LA") || SameName(text, u"LG")) {
            *out = SidWithRid(Db()->machineSid, SameName(text, u"LA") ? DOMAIN_USER_RID_ADMIN
                                                                      : DOMAIN_USER_RID_GUEST);
            return true;
        }
        return false;
    }
    if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-') return false;
    size_t at = 2;
    std::uint64_t revision = 0, authority = 0;
    if (!ParseNumber(text, at, 0xFF, &revision) || revision != 1) return false;
    if (at >= text.size() || text[at] != u'-') return false;
    ++at;
    if (!ParseNumber(text, at, 0xFFFFFFFFFFFFull, &authority)) return false;
    std::vector<DWORD> subs;
    while (at < text.size()) {
        if (text[at] != u'-' || subs.size() == SID_MAX_SUB_AUTHORITIES) return false;
        ++at;
        std::uint64_t v = 0;
        if (!ParseNumber(text, at, 0xFFFFFFFFull, &v)) return false;
        subs.push_back(static_cast<DWORD>(v));
    }
    SidBytes s = MakeSid(authority, {});
    for (DWORD v : subs) s = SidWithRid(s, v);
    *out = std::move(s);
    return true;
}

bool SameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::u16string FromUtf8(const std::string& s) {
    return Utf8ToUtf16(s);
}

std::string ToNarrow(const std::u16string& s) {
    return WideToAnsi(s);
}

std::u16string FromNarrow(const char* s) {
    return AnsiToWide(s);
}

std::u16string Str(LPCWSTR s) {
    return s ? std::u16string(s) : std::u16string();
}

}  // namespace winsys::security

using namespace winsys::security;

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                     BYTE nSubAuthorityCount, DWORD nSubAuthority0,
                                     DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4,
                                     DWORD nSubAuthority5, DWORD nSubAuthority6,
                                     DWORD nSubAuthority7, PSID* pSid) {
    WINSYS_FAIL_POINT("AllocateAndInitializeSid", FALSE);
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                     nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    auto* sid = static_cast<BYTE*>(LocalAlloc(LPTR, 8 + 4u * nSubAuthorityCount));
    if (!sid) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    sid[0] = SID_REVISION;
    sid[1] = nSubAuthorityCount;
    std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
    std::memcpy(sid + 8, subs, 4u * nSubAuthorityCount);
    *pSid = sid;
    return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid) {
    LocalFree(pSid);
    return nullptr;
}

BOOL WINAPI InitializeSid(PSID Sid, PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                          BYTE nSubAuthorityCount) {
    if (!Sid || !pIdentifierAuthority || nSubAuthorityCount > SID_MAX_SUB_AUTHORITIES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* b = static_cast<BYTE*>(Sid);
    b[0] = SID_REVISION;
    b[1] = nSubAuthorityCount;
    std::memcpy(b + 2, pIdentifierAuthority->Value, 6);
    return TRUE;
}

BOOL WINAPI IsValidSid(PSID pSid) {
    return SidIsValid(pSid) ? TRUE : FALSE;
}

DWORD WINAPI GetLengthSid(PSID pSid) {
    if (!SidIsValid(pSid)) {
        SetLastError(ERROR_INVALID_SID);
        return pSid ? SidLength(pSid) : 0;
    }
    SetLastError(ERROR_SUCCESS);
    return SidLength(pSid);
}

DWORD WINAPI GetSidLengthRequired(UCHAR nSubAuthorityCount) {
    return 8 + 4u * nSubAuthorityCount;
}

BOOL WINAPI CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
    if (!SidIsValid(pSourceSid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    DWORD n = SidLength(pSourceSid);
    if (nDestinationSidLength < n || !pDestinationSid) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memmove(pDestinationSid, pSourceSid, n);
    return TRUE;
}

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
    if (!SidIsValid(pSid1) || !SidIsValid(pSid2)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    DWORD n = SidLength(pSid1);
    return n == SidLength(pSid2) && std::memcmp(pSid1, pSid2, n) == 0;
}

PDWORD WINAPI GetSidSubAuthority(PSID pSid, DWORD nSubAuthority) {
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<PDWORD>(static_cast<BYTE*>(pSid) + 8 + 4 * nSubAuthority);
}

PUCHAR WINAPI GetSidSubAuthorityCount(PSID pSid) {
    SetLastError(ERROR_SUCCESS);
    return static_cast<PUCHAR>(pSid) + 1;
}

PSID_IDENTIFIER_AUTHORITY WINAPI GetSidIdentifierAuthority(PSID pSid) {
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<PSID_IDENTIFIER_AUTHORITY>(static_cast<BYTE*>(pSid) + 2);
}

namespace {

bool WellKnown(WELL_KNOWN_SID_TYPE type, PSID domain, SidBytes* out) {
    switch (type) {
        case WinNullSid:
            *out = MakeSid(0, {0});
            return true;
        case WinWorldSid:
            *out = MakeSid(1, {0});
            return true;
        case WinLocalSid:
            *out = MakeSid(2, {0});
            return true;
        case WinCreatorOwnerSid:
            *out = MakeSid(3, {0});
            return true;
        case WinCreatorGroupSid:
            *out = MakeSid(3, {1});
            return true;
        case WinNtAuthoritySid:
            *out = MakeSid(5, {});
            return true;
        case WinInteractiveSid:
            *out = MakeSid(5, {4});
            return true;
        case WinServiceSid:
            *out = MakeSid(5, {6});
            return true;
        case WinAuthenticatedUserSid:
            *out = MakeSid(5, {11});
            return true;
        case WinLocalSystemSid:
            *out = MakeSid(5, {18});
            return true;
        case WinLocalServiceSid:
            *out = MakeSid(5, {19});
            return true;
        case WinNetworkServiceSid:
            *out = MakeSid(5, {20});
            return true;
        case WinBuiltinDomainSid:
            *out = MakeSid(5, {32});
            return true;
        case WinBuiltinAdministratorsSid:
            *out = MakeSid(5, {32, 544});
            return true;
        case WinBuiltinUsersSid:
            *out = MakeSid(5, {32, 545});
            return true;
        case WinBuiltinGuestsSid:
            *out = MakeSid(5, {32, 546});
            return true;
        case WinAccountAdministratorSid:
        case WinAccountGuestSid:
            if (!SidIsValid(domain) || static_cast<BYTE*>(domain)[1] >= SID_MAX_SUB_AUTHORITIES)
                return false;
            *out = SidWithRid(SidOf(domain), type == WinAccountAdministratorSid
                                                 ? DOMAIN_USER_RID_ADMIN
                                                 : DOMAIN_USER_RID_GUEST);
            return true;
    }
    return false;
}

}  // namespace

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID DomainSid, PSID pSid,
                               DWORD* cbSid) {
    SidBytes s;
    if (!cbSid || !WellKnown(WellKnownSidType, DomainSid, &s)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!pSid || *cbSid < s.size()) {
        *cbSid = static_cast<DWORD>(s.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pSid, s.data(), s.size());
    *cbSid = static_cast<DWORD>(s.size());
    return TRUE;
}

BOOL WINAPI IsWellKnownSid(PSID pSid, WELL_KNOWN_SID_TYPE WellKnownSidType) {
    SidBytes s;
    if (!SidIsValid(pSid) || !WellKnown(WellKnownSidType, nullptr, &s)) return FALSE;
    return SidOf(pSid) == s;
}

BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
    if (!StringSid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!SidIsValid(Sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    std::u16string t = SidToText(Sid);
    auto* out = static_cast<LPWSTR>(LocalAlloc(LPTR, (t.size() + 1) * sizeof(WCHAR)));
    if (!out) return FALSE;
    std::memcpy(out, t.c_str(), (t.size() + 1) * sizeof(WCHAR));
    *StringSid = out;
    return TRUE;
}

BOOL WINAPI ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
    if (!StringSid || !Sid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SidBytes s;
    if (!TextToSid(StringSid, &s)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    void* out = LocalAlloc(LPTR, s.size());
    if (!out) return FALSE;
    std::memcpy(out, s.data(), s.size());
    *Sid = out;
    return TRUE;
}

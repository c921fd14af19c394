// Tokens, privileges, SIDs, accounts, trustee DACLs, the identity scope
// guard and shutdown.
#include "platform/security.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/messages.h"
#include "core/trace.h"

WI_SOURCE_FILE("core/winex/security");

namespace Windows {

namespace {

// Codes for the three steps of SecurityContext that can fail: reading the thread's token,
// impersonating and reverting.
constexpr std::uint32_t kSaveTokenFailed = 0x141771;
constexpr std::uint32_t kImpersonateFailed = 0x141772;
constexpr std::uint32_t kRevertFailed = 0x141773;

using SetEntriesInAclFn = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_W, PACL, PACL*);

// SetEntriesInAclW of the loaded advapi32, looked up once.
SetEntriesInAclFn SetEntriesFunction() {
    // GetModuleHandleA finds the module only if it is already loaded and takes no reference. A
    // null result is kept as well, so callers must test for it each time.
    static SetEntriesInAclFn fn = [] {
        HMODULE advapi = ::GetModuleHandleA("advapi32");
        return advapi ? reinterpret_cast<SetEntriesInAclFn>(
                            ::GetProcAddress(advapi, "SetEntriesInAclW"))
                      : nullptr;
    }();
    return fn;
}

// GetVersion sets the top bit on the Windows 9x family and leaves it clear on NT systems.
bool IsNt() {
    return ::GetVersion() < 0x80000000u;
}

// The line comes in as a parameter because __LINE__ used here would name this helper and not the
// place of failure.
Common::Error MakeError(const char* function, std::uint32_t line, std::uint32_t code,
                        DWORD windowsError) {
    Common::Error e(WI_LOCATION_AT(function, line), code);
    e.AddWindowsError(static_cast<std::int32_t>(windowsError));
    return e;
}

// Folds only A to Z, so the result does not depend on the locale. The final comparison is true
// only when both strings end together; a mere prefix does not match.
bool EqualsNoCase(const WCHAR* a, const char16_t* b) {
    for (; *a && *b; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return *a == *b;
}

// Reads one number as the C library's %I64i does: optional sign, then
// hexadecimal after "0x", octal after a leading 0, else decimal.
bool ReadNumber(const WCHAR*& p, std::int64_t* value) {
    // Work on a copy: p moves only on success, so after a false result the caller still stands
    // where it began.
    const WCHAR* s = p;
    while (*s == u' ' || *s == u'\t') ++s;
    bool negative = false;
    if (*s == u'+' || *s == u'-') negative = *s++ == u'-';
    unsigned base = 10;
    if (s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        auto hex = [](char16_t c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        };
        // The prefix counts only when a hexadecimal digit follows. For "0xg" the base stays 10,
        // the 0 is read as the number and p is left at the x.
        if (hex(s[2])) {
            base = 16;
            s += 2;
        }
    } else if (s[0] == u'0') {
        // The leading 0 is not skipped, so a lone "0" still has one digit and reads as 0. "010"
        // gives 8.
        base = 8;
    }
    std::uint64_t v = 0;
    const WCHAR* start = s;
    for (;; ++s) {
        unsigned d;
        if (*s >= u'0' && *s <= u'9')
            d = static_cast<unsigned>(*s - u'0');
        else if (*s >= u'a' && *s <= u'f')
            d = static_cast<unsigned>(*s - u'a' + 10);
        else if (*s >= u'A' && *s <= u'F')
            d = static_cast<unsigned>(*s - u'A' + 10);
        else
            break;
        // A digit too large for the base ends the number without an error: "12a" in decimal gives
        // 12 and leaves p at the a.
        if (d >= base) break;
        v = v * base + d;
    }
    if (s == start) return false;
    *value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    p = s;
    return true;
}

}  // namespace

// --- Tokens and privileges ----------------------------------------------

HANDLE OpenCurrentToken(DWORD access, bool openAsSelf) {
    // Failure is reported as INVALID_HANDLE_VALUE, not null, because the functions below take a
    // null token to mean the current one. The caller closes the returned handle.
    HANDLE token = nullptr;
    if (::OpenThreadToken(::GetCurrentThread(), access, openAsSelf ? TRUE : FALSE, &token))
        return token;
    // The process token is used only when the thread has no token of its own. On any other error,
    // falling back would answer for the process while the thread is impersonating somebody else.
    if (::GetLastError() != ERROR_NO_TOKEN) return INVALID_HANDLE_VALUE;
    if (::OpenProcessToken(::GetCurrentProcess(), access, &token)) return token;
    return INVALID_HANDLE_VALUE;
}

// Returns a process heap block that the caller must release with HeapFree, or null with the reason
// in the last error. SIDs in the result point into the same block and die with it. A null token
// means the current one, opened and closed here.
void* QueryTokenInformation(TOKEN_INFORMATION_CLASS infoClass, HANDLE token) {
    bool opened = false;
    if (!token) {
        token = OpenCurrentToken(TOKEN_QUERY, true);
        if (token == INVALID_HANDLE_VALUE) return nullptr;
        opened = true;
    }
    void* buffer = nullptr;
    DWORD size = 0;
    if (!::GetTokenInformation(token, infoClass, nullptr, 0, &size)) {
        // This first call is expected to fail, as it only asks for the size. Clearing the error
        // lets the test below take 0 to mean that the size is known.
        if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) ::SetLastError(0);
    }
    if (::GetLastError() == 0 && size != 0) {
        buffer = ::HeapAlloc(::GetProcessHeap(), 0, size);
        if (!buffer) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        } else if (!::GetTokenInformation(token, infoClass, buffer, size, &size)) {
            DWORD error = ::GetLastError();
            ::HeapFree(::GetProcessHeap(), 0, buffer);
            buffer = nullptr;
            ::SetLastError(error);
        }
    }
    if (opened) {
        // CloseHandle may change the last error, which callers read after a null result, so it is
        // put back.
        DWORD error = ::GetLastError();
        ::CloseHandle(token);
        ::SetLastError(error);
    }
    return buffer;
}

// Returns true only if the privilege was really switched. On failure the last error survives the
// closing of the token, and ShutdownSystem relies on that.
bool EnablePrivilege(const char* name, HANDLE token, bool enable) {
    bool opened = false;
    if (!token) {
        token = OpenCurrentToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, true);
        if (token == INVALID_HANDLE_VALUE) return false;
        opened = true;
    }
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    bool ok = false;
    if (::LookupPrivilegeValueA(nullptr, name, &tp.Privileges[0].Luid)) {
        ::SetLastError(0);
        // AdjustTokenPrivileges returns TRUE even when the token lacks the privilege and then
        // reports ERROR_NOT_ALL_ASSIGNED. Hence the last error is cleared before the call and
        // checked after it.
        ok = ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
             ::GetLastError() == 0;
    }
    if (opened) {
        DWORD error = ::GetLastError();
        ::CloseHandle(token);
        ::SetLastError(error);
    }
    return ok;
}

// Tells whether the token holds the privilege at all, enabled or disabled, since the attributes
// are not examined. readToken separates "not held" from "token could not be read", as both return
// false.
bool TokenHasPrivilege(const char* name, HANDLE token, bool* readToken) {
    if (readToken) *readToken = false;
    LUID luid{};
    if (!::LookupPrivilegeValueA(nullptr, name, &luid)) return false;
    auto* privileges =
        static_cast<TOKEN_PRIVILEGES*>(QueryTokenInformation(TokenPrivileges, token));
    if (!privileges) return false;
    if (readToken) *readToken = true;
    bool found = false;
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const LUID& l = privileges->Privileges[i].Luid;
        if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart) found = true;
    }
    ::HeapFree(::GetProcessHeap(), 0, privileges);
    return found;
}

bool IsTokenMember(PSID sid) {
    // CheckTokenMembership exists only from Windows 2000, major version 5. Older systems compare
    // the SID with each group in the token.
    if ((::GetVersion() & 0xFF) < 5) {
        auto* groups = static_cast<TOKEN_GROUPS*>(QueryTokenInformation(TokenGroups));
        if (!groups) return false;
        bool member = false;
        for (DWORD i = 0; i < groups->GroupCount && !member; ++i)
            member = ::EqualSid(groups->Groups[i].Sid, sid) != FALSE;
        ::HeapFree(::GetProcessHeap(), 0, groups);
        return member;
    }
    HMODULE advapi = ::LoadLibraryA("advapi32.dll");
    if (!advapi) return false;
    using CheckFn = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
    auto check = reinterpret_cast<CheckFn>(::GetProcAddress(advapi, "CheckTokenMembership"));
    bool member = false;
    if (check) {
        HANDLE token = nullptr;
        bool haveToken =
            ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != FALSE;
        // CheckTokenMembership wants an impersonation token, so the process token is not opened
        // here; given null, it derives one from the process itself. Any error other than a missing
        // thread token leaves the answer false.
        if (haveToken || ::GetLastError() == ERROR_NO_TOKEN) {
            BOOL is = FALSE;
            member = check(haveToken ? token : nullptr, sid, &is) && is;
        }
        if (haveToken) ::CloseHandle(token);
    }
    ::FreeLibrary(advapi);
    return member;
}

// Builds S-1-5-32-rid, the form of the built-in local groups; the administrators' rid 544 gives
// S-1-5-32-544. The 2 counts the subauthorities in use, here 32 and the rid.
bool IsMemberOfBuiltinAlias(DWORD rid) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, rid, 0, 0, 0, 0, 0, 0,
                                    &sid))
        return false;
    bool member = IsTokenMember(sid);
    ::FreeSid(sid);
    return member;
}

bool IsAdministrator() {
    // Windows 9x has no accounts or tokens to check, so each user there counts as an
    // administrator.
    return IsNt() ? IsMemberOfBuiltinAlias(DOMAIN_ALIAS_RID_ADMINS) : true;
}

// --- SIDs and accounts --------------------------------------------------

bool ConvertSidToString(WCHAR* buffer, PSID sid) {
    // The buffer's size is not passed in, so the caller must provide enough room. The longest text
    // has 4 characters for "S-1-", 14 for a hexadecimal authority and 15 subauthorities of up to
    // 11 each: 183, or 184 units with the terminator.
    if (!buffer || !sid || !::IsValidSid(sid)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::u16string text = u"S-1-";
    const BYTE* a = ::GetSidIdentifierAuthority(sid)->Value;
    auto decimal = [](std::uint64_t v) {
        std::u16string s;
        // Tests at the end so that 0 still yields one digit. Digits come out lowest first and are
        // therefore inserted at the front.
        do {
            s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
            v /= 10;
        } while (v);
        return s;
    };
    // The authority is six bytes, highest first. If it needs more than 32 bits it is written as 0x
    // and twelve digits, otherwise in decimal: 0,0,0,0,0,5 becomes "5".
    if (a[0] != 0 || a[1] != 0) {
        static const char16_t kHex[] = u"0123456789abcdef";
        text += u"0x";
        for (int i = 0; i < 6; ++i) {
            text += kHex[a[i] >> 4];
            text += kHex[a[i] & 15];
        }
    } else {
        std::uint64_t v = (std::uint64_t{a[2]} << 24) | (std::uint64_t{a[3]} << 16) |
                          (std::uint64_t{a[4]} << 8) | a[5];
        text += decimal(v);
    }
    BYTE count = *::GetSidSubAuthorityCount(sid);
    for (BYTE i = 0; i < count; ++i) {
        text += u'-';
        text += decimal(*::GetSidSubAuthority(sid, i));
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return true;
}

// The result comes from AllocateAndInitializeSid and must be released with FreeSid, unlike the
// heap copies made by DuplicateSid and LookupAccountNameSid. The last error is preset, so text
// that cannot be parsed reports ERROR_INVALID_PARAMETER.
PSID ConvertStringToSid(const WCHAR* text) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    if (!text) return nullptr;
    const WCHAR* p = text;
    if (p[0] != u'S' || p[1] != u'-') return nullptr;
    p += 2;
    std::int64_t numbers[10] = {};
    int fields = 0;
    // Ten fields are the revision, the authority and the eight subauthorities that
    // AllocateAndInitializeSid can take. "S-1-5-32-544" fills 1, 5, 32 and 544, so fields is 4 and
    // subCount 2.
    while (fields < 10) {
        if (fields > 0) {
            if (*p != u'-') break;
            ++p;
        }
        if (!ReadNumber(p, &numbers[fields])) break;
        ++fields;
    }
    int subCount = fields - 2;
    // A negative count means that the authority is missing, as in "S-1". Revision 1 is the only
    // one accepted.
    if (subCount < 0 || numbers[0] != 1) return nullptr;
    SID_IDENTIFIER_AUTHORITY authority{};
    std::uint64_t a = static_cast<std::uint64_t>(numbers[1]);
    // Stores the highest byte first: authority 5 is shifted by 40 bits for index 0 and by none for
    // index 5, so only the last byte becomes 5.
    for (int i = 0; i < 6; ++i) authority.Value[i] = static_cast<BYTE>(a >> (8 * (5 - i)));
    DWORD subs[8] = {};
    for (int i = 0; i < subCount && i < 8; ++i) subs[i] = static_cast<DWORD>(numbers[i + 2]);
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&authority, static_cast<BYTE>(subCount), subs[0], subs[1],
                                    subs[2], subs[3], subs[4], subs[5], subs[6], subs[7], &sid))
        return nullptr;
    return sid;
}

// The copy lives on the process heap and is released with HeapFree, not FreeSid.
PSID DuplicateSid(PSID sid) {
    DWORD length = ::GetLengthSid(sid);
    PSID copy = ::HeapAlloc(::GetProcessHeap(), 0, length ? length : 1);
    if (!copy) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!length || !::CopySid(length, copy, sid)) {
        ::HeapFree(::GetProcessHeap(), 0, copy);
        return nullptr;
    }
    return copy;
}

// Returns a process heap block for the caller to release with HeapFree. A null system starts the
// lookup on the local machine.
PSID LookupAccountNameSid(const WCHAR* name, const WCHAR* system) {
    DWORD sidSize = 0, domainSize = 0;
    SID_NAME_USE use;
    // The first call has no buffers and should fail with ERROR_INSUFFICIENT_BUFFER after filling
    // in both sizes. Any other outcome means there is nothing to fetch.
    if (::LookupAccountNameW(system, name, nullptr, &sidSize, nullptr, &domainSize, &use) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return nullptr;
    PSID sid = ::HeapAlloc(::GetProcessHeap(), 0, sidSize);
    // The lookup fills in a domain name along with the SID; it needs this space, but the name is
    // then dropped.
    std::vector<WCHAR> domain(domainSize + 1);
    if (!sid) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!::LookupAccountNameW(system, name, sid, &sidSize, domain.data(), &domainSize, &use)) {
        DWORD error = ::GetLastError();
        ::HeapFree(::GetProcessHeap(), 0, sid);
        ::SetLastError(error);
        return nullptr;
    }
    return sid;
}

// Joins the parts as domain\name and looks the result up on the local system. A null domain leaves
// the bare name. The result is released as for LookupAccountNameSid.
PSID GetAccountSid(const WCHAR* domain, const WCHAR* name) {
    std::u16string full;
    if (domain) {
        full = domain;
        full += u'\\';
    }
    if (name) full += name;
    // The joined name must fit the 260-character buffer of the lookup.
    if (full.size() > 259) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nullptr;
    }
    return LookupAccountNameSid(full.c_str(), nullptr);
}

// Both buffers must hold at least 257 units, the sizes passed to the lookup below. They are
// emptied first, so a failed token query leaves two empty strings.
bool GetCurrentUserAccount(WCHAR* domain, WCHAR* name, HANDLE token) {
    if (!domain || !name) return false;
    domain[0] = 0;
    name[0] = 0;
    auto* user = static_cast<TOKEN_USER*>(QueryTokenInformation(TokenUser, token));
    if (!user) return false;
    DWORD nameSize = 257, domainSize = 257;
    SID_NAME_USE use;
    bool ok = ::LookupAccountSidW(nullptr, user->User.Sid, name, &nameSize, domain, &domainSize,
                                  &use) != FALSE;
    // Save the lookup's error before HeapFree, which may replace it.
    DWORD error = ::GetLastError();
    ::HeapFree(::GetProcessHeap(), 0, user);
    ::SetLastError(error);
    return ok;
}

// The buffer needs the room that ConvertSidToString asks for, since no size is passed along.
bool GetCurrentUserSidString(WCHAR* buffer, HANDLE token) {
    auto* user = static_cast<TOKEN_USER*>(QueryTokenInformation(TokenUser, token));
    if (!user) return false;
    // The SID lies inside the token block, so it must be converted before the block is freed.
    bool ok = ConvertSidToString(buffer, user->User.Sid);
    DWORD error = ::GetLastError();
    ::HeapFree(::GetProcessHeap(), 0, user);
    ::SetLastError(error);
    return ok;
}

// Returns domain\name, or an empty string if the SID cannot be resolved. The sizes come from a
// first call without buffers, as in LookupAccountNameSid.
std::u16string GetAccountNameFromSid(PSID sid) {
    DWORD nameSize = 0, domainSize = 0;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::u16string();
    std::vector<WCHAR> name(nameSize + 1), domain(domainSize + 1);
    if (!::LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize,
                             &use))
        return std::u16string();
    return std::u16string(domain.data()) + u"\\" + name.data();
}

std::u16string GetAccountNameFromSidString(const WCHAR* text) {
    PSID sid = ConvertStringToSid(text);
    if (!sid) return std::u16string();
    std::u16string name = GetAccountNameFromSid(sid);
    ::FreeSid(sid);
    return name;
}

// --- Security attributes ------------------------------------------------

SecurityAttributes::SecurityAttributes() {
    // Windows checks nLength to recognize the structure. A null descriptor asks for default
    // security, which is also the state left after a failed Build.
    attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes_.lpSecurityDescriptor = nullptr;
    attributes_.bInheritHandle = FALSE;
}

SecurityAttributes::SecurityAttributes(const WCHAR* trustee, DWORD access, DWORD inheritance,
                                       std::initializer_list<TrusteeAccess> further)
    : SecurityAttributes() {
    // The single trustee goes first and the others follow in order; Build depends on this, because
    // an empty first trustee means that no DACL is wanted.
    std::vector<TrusteeAccess> all{{trustee, access, inheritance}};
    all.insert(all.end(), further.begin(), further.end());
    Build(all);
}

// Turns the trustees into one access list and attaches it to a new descriptor. Failures do not
// throw: status_ takes the Windows error and everything acquired so far is released.
void SecurityAttributes::Build(const std::vector<TrusteeAccess>& entries) {
    // Without NT security or a first trustee, the object keeps the default descriptor and this is
    // no error.
    if (!IsNt() || entries.empty() || !entries[0].trustee || !entries[0].trustee[0]) return;
    SetEntriesInAclFn setEntries = SetEntriesFunction();
    if (!setEntries) {
        status_ = ERROR_PROC_NOT_FOUND;
        return;
    }
    std::vector<EXPLICIT_ACCESS_W> access;
    std::vector<PSID> freeSids;
    std::vector<void*> tokenBuffers;
    for (const TrusteeAccess& t : entries) {
        // An empty trustee ends the list; entries after it are ignored.
        if (!t.trustee || !t.trustee[0]) break;
        EXPLICIT_ACCESS_W e{};
        e.grfAccessPermissions = t.access;
        e.grfAccessMode = SET_ACCESS;
        e.grfInheritance = t.inheritance;
        e.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        PSID sid = nullptr;
        // "!CurUser", in any case, stands for the user of the current token; any other text must
        // be a SID string, not an account name.
        if (EqualsNoCase(t.trustee, u"!CurUser")) {
            auto* user = static_cast<TOKEN_USER*>(QueryTokenInformation(TokenUser));
            if (user) {
                // The SID points into this block and the access entry points to the SID, so the
                // block must live until the list has been built.
                tokenBuffers.push_back(user);
                sid = user->User.Sid;
            }
        } else {
            sid = ConvertStringToSid(t.trustee);
            if (sid) freeSids.push_back(sid);
        }
        if (!sid) {
            status_ = ::GetLastError();
            // A failure that left no error must still give a nonzero status, or the code below
            // would build a list without this trustee.
            if (status_ == 0) status_ = ERROR_INVALID_PARAMETER;
            break;
        }
        // With TRUSTEE_IS_SID, ptstrName carries a SID pointer in spite of its string type.
        e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
        access.push_back(e);
    }
    // One bad trustee cancels the whole list; no partial DACL is attached.
    if (status_ == 0) {
        PACL acl = nullptr;
        status_ = setEntries(static_cast<ULONG>(access.size()), access.data(), nullptr, &acl);
        if (status_ == 0) {
            // Recorded before the descriptor is made, so that ReleaseAll frees the list if a later
            // step fails.
            dacl_ = acl;
            ownsDacl_ = true;
            PSECURITY_DESCRIPTOR sd = ::LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
            if (!sd) {
                status_ = ERROR_NOT_ENOUGH_MEMORY;
            } else {
                attributes_.lpSecurityDescriptor = sd;
                // The descriptor stores only a pointer to the list, so dacl_ must live as long as
                // the descriptor does.
                if (!::InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) ||
                    !::SetSecurityDescriptorDacl(sd, TRUE, dacl_, FALSE))
                    status_ = ::GetLastError();
            }
        }
    }
    // The new list holds its own copies of the SIDs, so the sources can go now, whether or not the
    // build succeeded.
    for (PSID sid : freeSids) ::FreeSid(sid);
    for (void* buffer : tokenBuffers) ::HeapFree(::GetProcessHeap(), 0, buffer);
    if (status_ != 0) ReleaseAll();
}

// Adds the other object's explicit entries to this DACL; the other object is only read. If the
// entries cannot be read or merged, the present list stays in place and status_ takes the error.
void SecurityAttributes::MergeDacl(const SecurityAttributes& other) {
    SetEntriesInAclFn setEntries = SetEntriesFunction();
    if (!setEntries) {
        status_ = ERROR_PROC_NOT_FOUND;
        return;
    }
    ULONG count = 0;
    PEXPLICIT_ACCESS_W entries = nullptr;
    DWORD rc = ::GetExplicitEntriesFromAclW(other.dacl_, &count, &entries);
    if (rc != 0) {
        status_ = rc;
        return;
    }
    PACL merged = nullptr;
    // Builds a new list from the entries and dacl_ without changing dacl_, which is why the old
    // one is freed separately below.
    rc = setEntries(count, entries, dacl_, &merged);
    if (entries) ::LocalFree(entries);
    if (rc != 0) {
        status_ = rc;
        return;
    }
    if (ownsDacl_ && dacl_) ::LocalFree(dacl_);
    dacl_ = merged;
    ownsDacl_ = true;
    // The descriptor still points to the old list and must be given the new one.
    if (attributes_.lpSecurityDescriptor &&
        !::SetSecurityDescriptorDacl(attributes_.lpSecurityDescriptor, TRUE, dacl_, FALSE))
        status_ = ::GetLastError();
}

// The members are cleared as they are freed, so the destructor can safely call this again after
// Build has already done so. LocalFree matches how both blocks were allocated.
void SecurityAttributes::ReleaseAll() {
    if (ownsDacl_ && dacl_) ::LocalFree(dacl_);
    dacl_ = nullptr;
    ownsDacl_ = false;
    if (attributes_.lpSecurityDescriptor) ::LocalFree(attributes_.lpSecurityDescriptor);
    attributes_.lpSecurityDescriptor = nullptr;
}

SecurityAttributes::~SecurityAttributes() {
    ReleaseAll();
}

// --- Security context ---------------------------------------------------

SecurityContext::SecurityContext(HANDLE token, DWORD access) {
    // Keeps the identity the thread has now, if any, for the destructor to restore. The access
    // must allow impersonating with that token later, which takes TOKEN_QUERY and
    // TOKEN_IMPERSONATE.
    if (!::OpenThreadToken(::GetCurrentThread(), access, TRUE, &saved_)) {
        saved_ = nullptr;
        DWORD error = ::GetLastError();
        // ERROR_NO_TOKEN is the normal case of a thread that is not impersonating; saved_ then
        // stays null. Other errors stop here, before the identity is changed, because it could not
        // be restored.
        if (error != ERROR_NO_TOKEN) {
            Common::Error e = MakeError("Windows::SecurityContext::SecurityContext", __LINE__,
                                        kSaveTokenFailed, error);
            Common::TraceError(1, e);
            throw e;
        }
    }
    // Drops to the process identity first. With a null token this is the identity for the whole
    // scope.
    if (!::RevertToSelf()) {
        Common::Error e = MakeError("Windows::SecurityContext::SecurityContext", __LINE__,
                                    kRevertFailed, ::GetLastError());
        Common::TraceError(1, e);
        // The saved token is released here: the destructor does not run.
        if (saved_) ::CloseHandle(saved_);
        throw e;
    }
    if (token && !::ImpersonateLoggedOnUser(token)) {
        // Taken before the attempt to restore, whose own calls would overwrite it. The caller gets
        // this first error; a failed restore is only traced.
        DWORD error = ::GetLastError();
        if (saved_) {
            if (!::ImpersonateLoggedOnUser(saved_)) {
                Common::TraceError(1, MakeError("Windows::SecurityContext::SecurityContext",
                                                __LINE__, kImpersonateFailed, ::GetLastError()));
            }
            ::CloseHandle(saved_);
        }
        Common::Error e = MakeError("Windows::SecurityContext::SecurityContext", __LINE__,
                                    kImpersonateFailed, error);
        Common::TraceError(1, e);
        throw e;
    }
}

// Returns to the process identity and then takes up the saved one. Failures are traced and not
// thrown. Impersonation belongs to the calling thread, so the object must be destroyed on the
// thread that created it, and nested ones in reverse order.
SecurityContext::~SecurityContext() {
    if (!::RevertToSelf()) {
        Common::TraceError(1, MakeError("Windows::SecurityContext::~SecurityContext", __LINE__,
                                        kRevertFailed, ::GetLastError()));
    }
    if (saved_) {
        if (!::ImpersonateLoggedOnUser(saved_)) {
            Common::TraceError(1, MakeError("Windows::SecurityContext::~SecurityContext", __LINE__,
                                            kImpersonateFailed, ::GetLastError()));
        }
        ::CloseHandle(saved_);
    }
}

// --- Shutdown -----------------------------------------------------------

DWORD ShutdownSystem(bool force, bool reboot) {
    // InitiateSystemShutdownW needs this privilege enabled, not merely held. The function returns
    // 0 on success and a Windows error code otherwise.
    if (!EnablePrivilege("SeShutdownPrivilege", nullptr, true)) return ::GetLastError();
    HKEY miniNt = nullptr;
    // This key exists when the system runs as Windows PE, where the shutdown goes straight to
    // ntdll instead.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\MiniNT", 0,
                        KEY_READ, &miniNt) == ERROR_SUCCESS) {
        ::RegCloseKey(miniNt);
        if (HMODULE ntdll = ::LoadLibraryW(u"ntdll.dll")) {
            using ShutdownFn = NTSTATUS(WINAPI*)(DWORD);
            auto fn = reinterpret_cast<ShutdownFn>(::GetProcAddress(ntdll, "NtShutdownSystem"));
            // NtShutdownSystem takes 1 to restart and 2 to power off. The force flag has no part
            // in this path.
            if (fn) fn(reboot ? 1 : 2);
            ::FreeLibrary(ntdll);
            return 0;
        }
    }
    // Kept in a local string because InitiateSystemShutdownW takes a writable pointer. The 0 after
    // it is the delay, so the shutdown begins at once.
    std::u16string message = Common::GetMessageText(4376);
    // A locked workstation makes a polite shutdown fail with
    // ERROR_MACHINE_LOCKED; that is reported to the caller rather than
    // retried with force, which would close the logged-on user's
    // applications without letting them save.
    if (::InitiateSystemShutdownW(nullptr, message.data(), 0, force ? TRUE : FALSE,
                                  reboot ? TRUE : FALSE))
        return 0;
    return ::GetLastError();
}

}  // namespace Windows

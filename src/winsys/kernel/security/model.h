// Shared pieces of the security area's sources: SIDs as byte strings, the
// accounts database, tokens and their handles.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/handles.h"
#include "internal/security.h"
#include "winsys/security.h"

namespace winsys::security {

using SidBytes = std::vector<BYTE>;

// --- SIDs ---------------------------------------------------------------
// Whether `p` points at a well-formed SID (revision 1, at most 15
// sub-authorities).
bool SidIsValid(const void* p);
DWORD SidLength(const void* p);
SidBytes SidOf(const void* p);
SidBytes MakeSid(std::uint64_t authority, std::initializer_list<DWORD> subs);
SidBytes SidWithRid(const SidBytes& domain, DWORD rid);
// "S-1-5-32-544" and back; false for bad text.
std::u16string SidToText(const void* sid);
bool TextToSid(const std::u16string& text, SidBytes* out);
// Upper-cases ASCII and compares (account names compare without case).
bool SameName(const std::u16string& a, const std::u16string& b);
std::u16string FromUtf8(const std::string& s);
std::string ToNarrow(const std::u16string& s);  // the ANSI code page
std::u16string FromNarrow(const char* s);
// Copies `s` into LocalAlloc'd or caller memory helpers.
std::u16string Str(LPCWSTR s);

// --- Accounts -----------------------------------------------------------
struct Account {
    std::u16string name;
    std::u16string domain;  // empty for Everyone and the other world SIDs
    SidBytes sid;
    SID_NAME_USE use = SidTypeUser;
    std::u16string password;
    bool hasPassword = false;
    bool disabled = false;
    bool lockedOut = false;
    bool passwordMustChange = false;
    std::vector<DWORD> deniedLogonTypes;  // LOGON32_LOGON_* the account may not use
    std::vector<std::u16string> groups;   // names of groups and aliases
};

struct Database {
    std::vector<Account> accounts;
    SidBytes machineSid;
    std::u16string domainName;  // NetBIOS name of the joined domain, or empty
    std::u16string domainDns;   // its DNS name
    bool trustBroken = false;   // lookups into the domain fail with 1788
    // The process token.
    std::u16string processUser;
    bool processElevated = true;
    bool processPrivilegesGiven = false;
    std::vector<std::pair<std::u16string, bool>> processPrivileges;
    // Other system names answered from this database (e.g. a domain
    // controller).
    std::vector<std::u16string> systems;
    unsigned generation = 0;
};

// The one lock of the security area (recursive: helpers call helpers).
std::recursive_mutex& Lock();
// The database (rebuilt when the machine profile changes).
std::shared_ptr<const Database> Db();
// Whether a system name (null, empty, ".", the computer name with or
// without leading backslashes, a listed system) is answered here.
bool IsKnownSystem(const Database& db, LPCWSTR system);
const Account* FindBySid(const Database& db, const void* sid);
// Resolves an account name in any of its forms; sets *error (ERROR_NONE_MAPPED
// or ERROR_TRUSTED_DOMAIN_FAILURE) when it cannot.
const Account* FindByName(const Database& db, const std::u16string& name, DWORD* error);

// --- Tokens -------------------------------------------------------------
struct Privilege {
    DWORD luid = 0;
    DWORD attributes = 0;
};

struct Group {
    SidBytes sid;
    DWORD attributes = 0;
};

struct TokenData {
    SidBytes user;
    std::vector<Group> groups;
    std::vector<Privilege> privileges;
    SidBytes owner;
    SidBytes primaryGroup;
    TOKEN_TYPE type = TokenPrimary;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    TOKEN_ELEVATION_TYPE elevationType = TokenElevationTypeDefault;
    bool elevated = false;
    DWORD sessionId = 1;
};

// A token handle: the token and the access the handle grants.
class TokenHandle : public KernelObject {
public:
    TokenHandle(TokenPtr t, DWORD a) : token(std::move(t)), access(a) {}
    HandleKind Kind() const override { return HandleKind::Token; }
    TokenPtr token;
    DWORD access;
};

// Builds the token of account `account` (user, groups, privileges).
TokenPtr MakeToken(const Database& db, const Account& account, bool elevated);
// Maps generic token rights and MAXIMUM_ALLOWED to specific ones.
DWORD MapTokenAccess(DWORD desired);
// Opens a handle to `token` with `access`.
HANDLE NewTokenHandle(TokenPtr token, DWORD access);
// Privilege LUIDs by name and back (0 / empty when unknown).
DWORD PrivilegeLuid(const std::u16string& name);
std::u16string PrivilegeName(DWORD luid);
// The calling thread's impersonation token, or null.
TokenPtr ThreadToken();
void SetCurrentThreadToken(TokenPtr token);

}  // namespace winsys::security

// The security model for the other areas of the stand-in: who the calling
// thread is, and what a token may do to an object with a given security
// descriptor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "winsys/security.h"

namespace winsys::security {

// A token (process, logon or impersonation). Opaque to other areas.
struct TokenData;
using TokenPtr = std::shared_ptr<TokenData>;

// The process token (made from the machine profile's accounts).
TokenPtr ProcessToken();
// The calling thread's effective token: its impersonation token when it
// impersonates, else the process token.
TokenPtr EffectiveToken();
// The token behind a token handle when the handle grants all of `access`;
// null with ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED otherwise.
TokenPtr TokenFromHandle(HANDLE token, DWORD access);

// The token's user: its SID bytes and "DOMAIN\name" (empty when the SID
// has no account).
std::vector<BYTE> TokenUserSid(const TokenPtr& token);
std::u16string TokenUserName(const TokenPtr& token);
// Whether the token holds `name` (e.g. u"SeBackupPrivilege") enabled.
bool TokenHasEnabledPrivilege(const TokenPtr& token, const char16_t* name);
// Whether the SID is the token's user or one of its enabled groups.
bool TokenIsMember(const TokenPtr& token, const void* sid);

// The access check: does `token` get `desired` on the object described by
// `descriptor` (absolute or self-relative)? Generic rights in `desired`
// and in the ACEs are mapped with `mapping`; MAXIMUM_ALLOWED asks for all
// that can be granted. Rules: an absent or null DACL grants everything;
// the owner always gets READ_CONTROL and WRITE_DAC; WRITE_OWNER comes from
// the DACL or an enabled SeTakeOwnershipPrivilege; ACCESS_SYSTEM_SECURITY
// needs an enabled SeSecurityPrivilege. Returns true with `*granted` set,
// or false with the last error ERROR_ACCESS_DENIED,
// ERROR_PRIVILEGE_NOT_HELD or ERROR_INVALID_SECURITY_DESCR.
bool CheckAccess(const TokenPtr& token, const void* descriptor, DWORD desired,
                 const GENERIC_MAPPING& mapping, DWORD* granted);

// A self-relative descriptor for a new object made by `token`: owner and
// group the token's user, a DACL granting `fullAccess` to SYSTEM,
// Administrators and the owner, each ACE with `aceFlags` (e.g.
// OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE).
std::vector<BYTE> DefaultDescriptor(const TokenPtr& token, DWORD fullAccess, BYTE aceFlags = 0);

// Checks a user's password against the machine's accounts (for logon and
// for starting processes under another account). Returns ERROR_SUCCESS
// with the logon token, or ERROR_LOGON_FAILURE / ERROR_ACCOUNT_DISABLED.
DWORD Logon(const std::u16string& user, const std::u16string& domain,
            const std::u16string& password, DWORD logonType, TokenPtr* token);

}  // namespace winsys::security

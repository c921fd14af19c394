// Tokens, privileges, SIDs and accounts, DACLs built from short trustee
// lists, a scope guard that runs code under the process's own identity, and
// shutting the machine down. Functions return a flag, a handle, a pointer
// or a Win32 status and leave the details in the thread's last error; only
// SecurityContext raises Common::Error.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "winsys/windows.h"

namespace Windows {

// Tokens and privileges.
HANDLE OpenCurrentToken(DWORD access, bool openAsSelf);
// A heap buffer (HeapFree on the process heap), or null.
void* QueryTokenInformation(TOKEN_INFORMATION_CLASS infoClass, HANDLE token = nullptr);
bool EnablePrivilege(const char* name, HANDLE token, bool enable);
bool TokenHasPrivilege(const char* name, HANDLE token = nullptr, bool* readToken = nullptr);
bool IsTokenMember(PSID sid);
bool IsMemberOfBuiltinAlias(DWORD rid);
bool IsAdministrator();

// SIDs and accounts. The SID of ConvertStringToSid is freed with FreeSid;
// those of DuplicateSid, LookupAccountNameSid and GetAccountSid with
// HeapFree on the process heap.
bool ConvertSidToString(WCHAR* buffer, PSID sid);
PSID ConvertStringToSid(const WCHAR* text);
PSID DuplicateSid(PSID sid);
PSID LookupAccountNameSid(const WCHAR* name, const WCHAR* system = nullptr);
PSID GetAccountSid(const WCHAR* domain, const WCHAR* name);
// Both buffers hold 257 characters.
bool GetCurrentUserAccount(WCHAR* domain, WCHAR* name, HANDLE token = nullptr);
bool GetCurrentUserSidString(WCHAR* buffer, HANDLE token = nullptr);
std::u16string GetAccountNameFromSid(PSID sid);
std::u16string GetAccountNameFromSidString(const WCHAR* text);

// One trustee of a DACL: "!CurUser" (any case) for the current user, else
// a SID in text form; an empty trustee ends the list.
struct TrusteeAccess {
    const WCHAR* trustee;
    DWORD access;
    DWORD inheritance;
};

class SecurityAttributes {
public:
    SecurityAttributes();
    SecurityAttributes(const WCHAR* trustee, DWORD access, DWORD inheritance,
                       std::initializer_list<TrusteeAccess> further = {});
    ~SecurityAttributes();
    SecurityAttributes(const SecurityAttributes&) = delete;
    SecurityAttributes& operator=(const SecurityAttributes&) = delete;

    // Applies the other object's explicit entries on top of this DACL.
    void MergeDacl(const SecurityAttributes& other);

    SECURITY_ATTRIBUTES* Get() { return &attributes_; }
    DWORD Status() const { return status_; }
    PACL Dacl() const { return dacl_; }
    PSECURITY_DESCRIPTOR Descriptor() const { return attributes_.lpSecurityDescriptor; }

private:
    void Build(const std::vector<TrusteeAccess>& entries);
    void ReleaseAll();

    SECURITY_ATTRIBUTES attributes_;
    DWORD status_ = 0;
    PACL dacl_ = nullptr;
    bool ownsDacl_ = false;
};

// Runs the enclosed code without the thread's impersonation (or under
// `token`) and restores the impersonation at the end of the scope.
class SecurityContext {
public:
    explicit SecurityContext(HANDLE token = nullptr, DWORD access = MAXIMUM_ALLOWED);
    ~SecurityContext();
    SecurityContext(const SecurityContext&) = delete;
    SecurityContext& operator=(const SecurityContext&) = delete;

private:
    HANDLE saved_ = nullptr;
};

DWORD ShutdownSystem(bool force, bool reboot);
inline DWORD RebootSystem(bool force) {
    return ShutdownSystem(force, true);
}

}  // namespace Windows

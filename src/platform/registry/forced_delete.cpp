// Deleting registry keys, also keys the caller may not delete as they are:
// take ownership, grant the current user full access, delete the subkeys
// the same way, then the key. A key that still cannot be deleted gets its
// original owner and DACL back, so no weakened security is left behind.
#include <vector>

#include "platform/layer.h"
#include "platform/registry_access.h"
#include "platform/security.h"

namespace Windows {

namespace {

using DeleteKeyExFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

DeleteKeyExFn DeleteKeyExFunction() {
    static const DeleteKeyExFn fn = [] {
        HMODULE advapi = ::GetModuleHandleA("advapi32.dll");
        return advapi ? reinterpret_cast<DeleteKeyExFn>(::GetProcAddress(advapi, "RegDeleteKeyExW"))
                      : nullptr;
    }();
    return fn;
}

// Taking ownership of a key that denies the caller needs this privilege.
constexpr const char* kTakeOwnership = "SeTakeOwnershipPrivilege";

// The owner and DACL of a key before they were changed.
struct SavedSecurity {
    std::vector<BYTE> owner;
    std::vector<BYTE> dacl;
    bool haveOwner = false;
    bool haveDacl = false;
    bool daclPresent = false;
};

void ReadSecurity(HKEY parent, const WCHAR* path, REGSAM mask, SECURITY_INFORMATION what,
                  SavedSecurity* saved) {
    HKEY key = nullptr;
    if (CurrentLayer()->RegOpenKeyEx(parent, path, 0, mask | READ_CONTROL, &key) != ERROR_SUCCESS)
        return;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(key, SE_REGISTRY_KEY, what,
                          (what & OWNER_SECURITY_INFORMATION) ? &owner : nullptr, nullptr,
                          (what & DACL_SECURITY_INFORMATION) ? &dacl : nullptr, nullptr,
                          &sd) == ERROR_SUCCESS) {
        if (owner) {
            auto* b = static_cast<BYTE*>(owner);
            saved->owner.assign(b, b + ::GetLengthSid(owner));
            saved->haveOwner = true;
        }
        if (what & DACL_SECURITY_INFORMATION) {
            saved->haveDacl = true;
            saved->daclPresent = dacl != nullptr;
            if (dacl) {
                auto* b = reinterpret_cast<BYTE*>(dacl);
                saved->dacl.assign(b, b + dacl->AclSize);
            }
        }
        ::LocalFree(sd);
    }
    ::RegCloseKey(key);
}

void RestoreSecurity(HKEY parent, const WCHAR* path, REGSAM mask, SavedSecurity& saved) {
    HKEY key = nullptr;
    if (CurrentLayer()->RegOpenKeyEx(parent, path, 0, mask | WRITE_DAC | WRITE_OWNER, &key) !=
        ERROR_SUCCESS)
        return;
    if (saved.haveDacl)
        ::SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          saved.daclPresent ? reinterpret_cast<PACL>(saved.dacl.data()) : nullptr,
                          nullptr);
    // The owner goes last: once it is back, this caller may lose WRITE_DAC.
    if (saved.haveOwner)
        ::SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, saved.owner.data(),
                          nullptr, nullptr, nullptr);
    ::RegCloseKey(key);
}

// Whether the current token holds `name` enabled.
bool PrivilegeEnabled(const char* name) {
    LUID luid{};
    if (!::LookupPrivilegeValueA(nullptr, name, &luid)) return false;
    auto* p = static_cast<TOKEN_PRIVILEGES*>(QueryTokenInformation(TokenPrivileges));
    if (!p) return false;
    bool enabled = false;
    for (DWORD i = 0; i < p->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& e = p->Privileges[i];
        if (e.Luid.LowPart == luid.LowPart && e.Luid.HighPart == luid.HighPart)
            enabled = (e.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    ::HeapFree(::GetProcessHeap(), 0, p);
    return enabled;
}

}  // namespace

LSTATUS DeleteRegistryKey(HKEY parent, const WCHAR* path, REGSAM access) {
    if (DeleteKeyExFn fn = DeleteKeyExFunction()) return fn(parent, path, access, 0);
    return ::RegDeleteKeyW(parent, path);
}

LSTATUS DeleteRegistryKeyForced(HKEY parent, const WCHAR* path, REGSAM access) {
    if (::GetVersion() >= 0x80000000u) return CurrentLayer()->RegDeleteKey(parent, path);
    if (DeleteRegistryKey(parent, path, access) == ERROR_SUCCESS) return ERROR_SUCCESS;

    // What the key looks like now, to put it back when it stays.
    SavedSecurity saved;
    ReadSecurity(parent, path, access, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                 &saved);

    // The privilege goes back to the state it had, enabled or not.
    bool wasEnabled = PrivilegeEnabled(kTakeOwnership);
    EnablePrivilege(kTakeOwnership, nullptr, true);
    HKEY key = nullptr;
    bool ownerChanged = false;
    if (CurrentLayer()->RegOpenKeyEx(parent, path, 0, access | WRITE_OWNER, &key) ==
        ERROR_SUCCESS) {
        if (auto* user = static_cast<TOKEN_USER*>(QueryTokenInformation(TokenUser))) {
            ownerChanged =
                ::SetSecurityInfo(key, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, user->User.Sid,
                                  nullptr, nullptr, nullptr) == ERROR_SUCCESS;
            ::HeapFree(::GetProcessHeap(), 0, user);
        }
        ::RegCloseKey(key);
    }
    EnablePrivilege(kTakeOwnership, nullptr, wasEnabled);
    if (!ownerChanged) saved.haveOwner = false;
    // As the owner the caller can now read the DACL it could not read before.
    if (!saved.haveDacl) ReadSecurity(parent, path, access, DACL_SECURITY_INFORMATION, &saved);

    LSTATUS rc = CurrentLayer()->RegOpenKeyEx(parent, path, 0, access | WRITE_DAC, &key);
    if (rc != ERROR_SUCCESS) {
        if (ownerChanged) RestoreSecurity(parent, path, access, saved);
        return rc;
    }
    {
        SecurityAttributes full(u"!CurUser", KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE);
        if (full.Status() == 0 && full.Descriptor())
            ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, full.Descriptor());
    }
    ::RegCloseKey(key);

    if (DeleteRegistryKey(parent, path, access) == ERROR_SUCCESS) return ERROR_SUCCESS;

    rc = CurrentLayer()->RegOpenKeyEx(parent, path, 0, access | DELETE | KEY_ENUMERATE_SUB_KEYS,
                                      &key);
    if (rc != ERROR_SUCCESS) {
        RestoreSecurity(parent, path, access, saved);
        return rc;
    }
    DWORD index = 0;
    for (;;) {
        WCHAR name[256] = {};
        DWORD length = 256;
        if (CurrentLayer()->RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr,
                                         nullptr) != ERROR_SUCCESS)
            break;
        if (DeleteRegistryKeyForced(key, name, access) == ERROR_SUCCESS) {
            index = 0;  // the deleted key has left the enumeration
        } else {
            ++index;  // skip the subkey that stays
        }
    }
    ::RegCloseKey(key);
    rc = DeleteRegistryKey(parent, path, access);
    if (rc != ERROR_SUCCESS) RestoreSecurity(parent, path, access, saved);
    return rc;
}

}  // namespace Windows

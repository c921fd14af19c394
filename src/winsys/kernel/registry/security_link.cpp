// Ties the registry to the security model: every open of a key checks the
// key's owner and DACL against the calling thread's effective token, and a
// new key takes its owner from the creator and the inheritable entries of
// its parent's DACL. Also makes the registry and ACL functions that
// programs look up at run time reachable through GetProcAddress.
#include <vector>

#include "internal/modules.h"
#include "internal/registry_store.h"
#include "internal/security.h"
#include "winsys/aclapi.h"
#include "winsys/registry.h"
#include "winsys/winerror.h"

namespace {

DWORD CheckKeyAccess(const std::vector<BYTE>& descriptor, DWORD desired, DWORD* granted) {
    if (descriptor.empty()) {
        *granted = desired;
        return ERROR_SUCCESS;
    }
    GENERIC_MAPPING mapping = winsys::RegistryGenericMapping();
    if (winsys::security::CheckAccess(winsys::security::EffectiveToken(), descriptor.data(),
                                      desired, mapping, granted))
        return ERROR_SUCCESS;
    DWORD error = GetLastError();
    return error ? error : static_cast<DWORD>(ERROR_ACCESS_DENIED);
}

// The entries of `parent` that a subkey inherits, marked as inherited.
bool InheritedEntries(const std::vector<BYTE>& parent, std::vector<BYTE>* acl) {
    std::vector<BYTE> copy(parent);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(copy.data(), &present, &dacl, &defaulted) || !present || !dacl)
        return false;
    ACL_SIZE_INFORMATION info{};
    if (!GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation)) return false;
    acl->assign(dacl->AclSize + 16, 0);
    auto* out = reinterpret_cast<PACL>(acl->data());
    if (!InitializeAcl(out, static_cast<DWORD>(acl->size()), ACL_REVISION)) return false;
    bool any = false;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (!(header->AceFlags & CONTAINER_INHERIT_ACE)) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_DENIED_ACE_TYPE)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        BYTE flags = header->AceFlags;
        flags = static_cast<BYTE>(flags & ~INHERIT_ONLY_ACE);
        if (flags & NO_PROPAGATE_INHERIT_ACE)
            flags = static_cast<BYTE>(
                flags & ~(CONTAINER_INHERIT_ACE | OBJECT_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE));
        flags |= INHERITED_ACE;
        PSID sid = &allowed->SidStart;
        BOOL ok = header->AceType == ACCESS_ALLOWED_ACE_TYPE
                      ? AddAccessAllowedAceEx(out, ACL_REVISION, flags, allowed->Mask, sid)
                      : AddAccessDeniedAceEx(out, ACL_REVISION, flags, allowed->Mask, sid);
        if (!ok) return false;
        any = true;
    }
    return any;
}

std::vector<BYTE> NewKeyDescriptor(const std::vector<BYTE>& parent) {
    // Keys below a key without a descriptor of its own stay open to all,
    // like their parent.
    if (parent.empty()) return {};
    winsys::security::TokenPtr token = winsys::security::EffectiveToken();
    std::vector<BYTE> acl;
    if (!InheritedEntries(parent, &acl))
        return winsys::security::DefaultDescriptor(token, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE);
    std::vector<BYTE> owner = winsys::security::TokenUserSid(token);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&sd, owner.data(), FALSE);
    SetSecurityDescriptorGroup(&sd, owner.data(), FALSE);
    SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE);
    DWORD size = 0;
    MakeSelfRelativeSD(&sd, nullptr, &size);
    std::vector<BYTE> out(size);
    if (!size || !MakeSelfRelativeSD(&sd, out.data(), &size))
        return winsys::security::DefaultDescriptor(token, KEY_ALL_ACCESS, CONTAINER_INHERIT_ACE);
    return out;
}

[[maybe_unused]] const bool g_linked = [] {
    winsys::RegistrySecurityHooks hooks;
    hooks.checkAccess = &CheckKeyAccess;
    hooks.newKeyDescriptor = &NewKeyDescriptor;
    winsys::SetRegistrySecurityHooks(hooks);
    return true;
}();

#define WINSYS_EXPORT(module, fn) winsys::RegisterExport(module, #fn, reinterpret_cast<void*>(&fn))
[[maybe_unused]] const bool g_exported =
    WINSYS_EXPORT("advapi32.dll", RegOpenKeyExW) && WINSYS_EXPORT("advapi32.dll", RegCloseKey) &&
    WINSYS_EXPORT("advapi32.dll", RegDeleteKeyW) &&
    WINSYS_EXPORT("advapi32.dll", RegDeleteKeyExW) &&
    WINSYS_EXPORT("advapi32.dll", RegSetKeySecurity) &&
    WINSYS_EXPORT("advapi32.dll", RegGetKeySecurity) &&
    WINSYS_EXPORT("advapi32.dll", SetSecurityInfo) &&
    WINSYS_EXPORT("advapi32.dll", GetSecurityInfo) &&
    WINSYS_EXPORT("advapi32.dll", SetEntriesInAclW) &&
    WINSYS_EXPORT("advapi32.dll", GetExplicitEntriesFromAclW) &&
    WINSYS_EXPORT("advapi32.dll", CheckTokenMembership) &&
    WINSYS_EXPORT("ntdll.dll", NtShutdownSystem);
#undef WINSYS_EXPORT

}  // namespace

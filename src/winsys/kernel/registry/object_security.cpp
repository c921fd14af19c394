// GetSecurityInfo and SetSecurityInfo on registry key handles, over the
// key descriptors of the registry.
#include "internal/fault.h"
#include "winsys/aclapi.h"
#include "winsys/registry.h"
#include "winsys/winerror.h"

namespace {

bool IsKeyType(SE_OBJECT_TYPE type) {
    return type == SE_REGISTRY_KEY || type == SE_REGISTRY_WOW64_32KEY ||
           type == SE_REGISTRY_WOW64_64KEY;
}

}  // namespace

DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID psidOwner, PSID psidGroup,
                             PACL pDacl, PACL pSacl) {
    WINSYS_FAIL_POINT("SetSecurityInfo", GetLastError());
    if (!IsKeyType(ObjectType)) return ERROR_INVALID_PARAMETER;
    if ((SecurityInfo & OWNER_SECURITY_INFORMATION) && !psidOwner) return ERROR_INVALID_PARAMETER;
    if ((SecurityInfo & GROUP_SECURITY_INFORMATION) && !psidGroup) return ERROR_INVALID_PARAMETER;
    SECURITY_DESCRIPTOR sd;
    if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION)) return GetLastError();
    if ((SecurityInfo & OWNER_SECURITY_INFORMATION) &&
        !SetSecurityDescriptorOwner(&sd, psidOwner, FALSE))
        return GetLastError();
    if ((SecurityInfo & GROUP_SECURITY_INFORMATION) &&
        !SetSecurityDescriptorGroup(&sd, psidGroup, FALSE))
        return GetLastError();
    if ((SecurityInfo & DACL_SECURITY_INFORMATION) &&
        !SetSecurityDescriptorDacl(&sd, TRUE, pDacl, FALSE))
        return GetLastError();
    if ((SecurityInfo & SACL_SECURITY_INFORMATION) &&
        !SetSecurityDescriptorSacl(&sd, TRUE, pSacl, FALSE))
        return GetLastError();
    return static_cast<DWORD>(RegSetKeySecurity(static_cast<HKEY>(handle), SecurityInfo, &sd));
}

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner, PSID* ppsidGroup,
                             PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    WINSYS_FAIL_POINT("GetSecurityInfo", GetLastError());
    if (!IsKeyType(ObjectType)) return ERROR_INVALID_PARAMETER;
    if (!ppSecurityDescriptor && (ppsidOwner || ppsidGroup || ppDacl || ppSacl))
        return ERROR_INVALID_PARAMETER;
    HKEY key = static_cast<HKEY>(handle);
    DWORD size = 0;
    LSTATUS rc = RegGetKeySecurity(key, SecurityInfo, nullptr, &size);
    if (rc != ERROR_INSUFFICIENT_BUFFER && rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    PSECURITY_DESCRIPTOR sd = LocalAlloc(LPTR, size ? size : 1);
    if (!sd) return ERROR_NOT_ENOUGH_MEMORY;
    rc = RegGetKeySecurity(key, SecurityInfo, sd, &size);
    if (rc != ERROR_SUCCESS) {
        LocalFree(sd);
        return static_cast<DWORD>(rc);
    }
    BOOL present = FALSE, defaulted = FALSE;
    if (ppsidOwner) {
        *ppsidOwner = nullptr;
        GetSecurityDescriptorOwner(sd, ppsidOwner, &defaulted);
    }
    if (ppsidGroup) {
        *ppsidGroup = nullptr;
        GetSecurityDescriptorGroup(sd, ppsidGroup, &defaulted);
    }
    if (ppDacl) {
        *ppDacl = nullptr;
        GetSecurityDescriptorDacl(sd, &present, ppDacl, &defaulted);
    }
    if (ppSacl) {
        *ppSacl = nullptr;
        GetSecurityDescriptorSacl(sd, &present, ppSacl, &defaulted);
    }
    if (ppSecurityDescriptor) {
        *ppSecurityDescriptor = sd;
    } else {
        LocalFree(sd);
    }
    return ERROR_SUCCESS;
}

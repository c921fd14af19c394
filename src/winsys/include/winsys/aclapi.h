// Security of objects by handle: GetSecurityInfo and SetSecurityInfo for
// registry keys (SE_REGISTRY_KEY).
#pragma once

#include "winsys/base.h"
#include "winsys/security.h"

#ifndef WINSYS_SE_OBJECT_TYPE_DEFINED
#define WINSYS_SE_OBJECT_TYPE_DEFINED
typedef enum _SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT,
    SE_SERVICE,
    SE_PRINTER,
    SE_REGISTRY_KEY,
    SE_LMSHARE,
    SE_KERNEL_OBJECT,
    SE_WINDOW_OBJECT,
    SE_DS_OBJECT,
    SE_DS_OBJECT_ALL,
    SE_PROVIDER_DEFINED_OBJECT,
    SE_WMIGUID_OBJECT,
    SE_REGISTRY_WOW64_32KEY,
    SE_REGISTRY_WOW64_64KEY
} SE_OBJECT_TYPE;
#endif

// Writes the parts of the object's descriptor that `SecurityInfo` names
// (owner, group, DACL, SACL); the handle must grant WRITE_OWNER, WRITE_DAC
// or ACCESS_SYSTEM_SECURITY accordingly. Returns a Win32 error code.
DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID psidOwner, PSID psidGroup,
                             PACL pDacl, PACL pSacl);
// Reads the object's descriptor into a LocalAlloc'd self-relative copy
// (`*ppSecurityDescriptor`, freed with LocalFree); the part pointers point
// into it. Returns a Win32 error code.
DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType,
                             SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner, PSID* ppsidGroup,
                             PACL* ppDacl, PACL* ppSacl,
                             PSECURITY_DESCRIPTOR* ppSecurityDescriptor);

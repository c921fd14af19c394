// Security of files and folders by name: GetFileSecurityW,
// SetFileSecurityW, GetNamedSecurityInfoW, SetNamedSecurityInfoW
// (SE_FILE_OBJECT), GetInheritanceSourceW and FreeInheritedFromArray.
// An object keeps its owner, group and explicit entries; unless its DACL is
// protected, the inheritable entries of its parent are added to it when it
// is read, so a change of a folder reaches everything below it.
#pragma once

#include "winsys/aclapi.h"
#include "winsys/base.h"
#include "winsys/security.h"

typedef struct _INHERITED_FROMW {
    LONG GenerationGap;
    LPWSTR AncestorName;
} INHERITED_FROMW, *PINHERITED_FROMW;

typedef struct _FN_OBJECT_FUNCTION_ARRAY FN_OBJECT_FUNCTION_ARRAY, *PFN_OBJECT_MGR_FUNCTS;

BOOL WINAPI GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                             LPDWORD lpnLengthNeeded);
BOOL WINAPI SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                             PSECURITY_DESCRIPTOR pSecurityDescriptor);
DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner,
                                   PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                                   PSECURITY_DESCRIPTOR* ppSecurityDescriptor);
DWORD WINAPI SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                                   PSID psidGroup, PACL pDacl, PACL pSacl);
DWORD WINAPI GetInheritanceSourceW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                   SECURITY_INFORMATION SecurityInfo, BOOL Container,
                                   GUID** pObjectClassGuids, DWORD GuidCount, PACL pAcl,
                                   PFN_OBJECT_MGR_FUNCTS pfnArray, PGENERIC_MAPPING pGenericMapping,
                                   PINHERITED_FROMW pInheritArray);
DWORD WINAPI FreeInheritedFromArray(PINHERITED_FROMW pInheritArray, USHORT AceCnt,
                                    PFN_OBJECT_MGR_FUNCTS pfnArray);

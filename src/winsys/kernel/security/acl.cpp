// Security descriptors (absolute and self-relative), ACLs and ACEs in their
// binary layouts, explicit access entries and the access check.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "security/model.h"

namespace winsys::security {
namespace {

#ifndef ERROR_GENERIC_NOT_MAPPED
constexpr DWORD kGenericNotMapped = 1360;
#else
constexpr DWORD kGenericNotMapped = ERROR_GENERIC_NOT_MAPPED;
#endif
constexpr DWORD kGenericBits = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// The parts of a descriptor in either form.
struct SdView {
    WORD control = 0;
    BYTE* owner = nullptr;
    BYTE* group = nullptr;
    ACL* sacl = nullptr;
    ACL* dacl = nullptr;
};

bool IsSelfRelative(const void* sd) {
    WORD control;
    std::memcpy(&control, static_cast<const BYTE*>(sd) + 2, 2);
    return (control & SE_SELF_RELATIVE) != 0;
}

bool View(void* sd, SdView* v) {
    if (!sd || static_cast<BYTE*>(sd)[0] != SECURITY_DESCRIPTOR_REVISION) return false;
    auto* b = static_cast<BYTE*>(sd);
    std::memcpy(&v->control, b + 2, 2);
    if (v->control & SE_SELF_RELATIVE) {
        SECURITY_DESCRIPTOR_RELATIVE r;
        std::memcpy(&r, b, sizeof r);
        v->owner = r.Owner ? b + r.Owner : nullptr;
        v->group = r.Group ? b + r.Group : nullptr;
        v->sacl = r.Sacl ? reinterpret_cast<ACL*>(b + r.Sacl) : nullptr;
        v->dacl = r.Dacl ? reinterpret_cast<ACL*>(b + r.Dacl) : nullptr;
    } else {
        auto* a = static_cast<SECURITY_DESCRIPTOR*>(sd);
        v->owner = static_cast<BYTE*>(a->Owner);
        v->group = static_cast<BYTE*>(a->Group);
        v->sacl = a->Sacl;
        v->dacl = a->Dacl;
    }
    if (!(v->control & SE_DACL_PRESENT)) v->dacl = nullptr;
    if (!(v->control & SE_SACL_PRESENT)) v->sacl = nullptr;
    return true;
}

bool AclValid(const ACL* acl) {
    if (!acl || acl->AclRevision < ACL_REVISION || acl->AclRevision > ACL_REVISION_DS ||
        acl->AclSize < sizeof(ACL))
        return false;
    auto* b = reinterpret_cast<const BYTE*>(acl);
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        if (at + sizeof(ACE_HEADER) > acl->AclSize) return false;
        ACE_HEADER h;
        std::memcpy(&h, b + at, sizeof h);
        if (h.AceSize < sizeof(ACE_HEADER) || at + h.AceSize > acl->AclSize) return false;
        if ((h.AceType == ACCESS_ALLOWED_ACE_TYPE || h.AceType == ACCESS_DENIED_ACE_TYPE) &&
            (h.AceSize < 12 || !SidIsValid(b + at + 8) || 8 + SidLength(b + at + 8) > h.AceSize))
            return false;
        at += h.AceSize;
    }
    return true;
}

// Bytes of the ACL that its ACEs use.
size_t AclUsed(const ACL* acl) {
    auto* b = reinterpret_cast<const BYTE*>(acl);
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER h;
        std::memcpy(&h, b + at, sizeof h);
        at += h.AceSize;
    }
    return at;
}

struct Ace {
    BYTE type = 0;
    BYTE flags = 0;
    DWORD mask = 0;
    SidBytes sid;
    std::vector<BYTE> raw;  // other ACE types, kept as they are
};

std::vector<Ace> ReadAces(const ACL* acl) {
    std::vector<Ace> out;
    if (!acl) return out;
    auto* b = reinterpret_cast<const BYTE*>(acl);
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER h;
        std::memcpy(&h, b + at, sizeof h);
        Ace a;
        a.type = h.AceType;
        a.flags = h.AceFlags;
        if (h.AceType == ACCESS_ALLOWED_ACE_TYPE || h.AceType == ACCESS_DENIED_ACE_TYPE) {
            std::memcpy(&a.mask, b + at + 4, 4);
            a.sid = SidOf(b + at + 8);
        } else {
            a.raw.assign(b + at, b + at + h.AceSize);
        }
        out.push_back(std::move(a));
        at += h.AceSize;
    }
    return out;
}

size_t AceSize(const Ace& a) {
    return a.raw.empty() ? 8 + a.sid.size() : a.raw.size();
}

void WriteAce(BYTE* at, const Ace& a) {
    if (!a.raw.empty()) {
        std::memcpy(at, a.raw.data(), a.raw.size());
        return;
    }
    ACE_HEADER h{a.type, a.flags, static_cast<WORD>(AceSize(a))};
    std::memcpy(at, &h, sizeof h);
    std::memcpy(at + 4, &a.mask, 4);
    std::memcpy(at + 8, a.sid.data(), a.sid.size());
}

// A new LocalAlloc'd ACL holding `aces`.
ACL* WriteAcl(const std::vector<Ace>& aces, BYTE revision) {
    size_t size = sizeof(ACL);
    for (const auto& a : aces) size += AceSize(a);
    if (size > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* acl = static_cast<ACL*>(LocalAlloc(LPTR, size));
    if (!acl) return nullptr;
    acl->AclRevision = revision;
    acl->AclSize = static_cast<WORD>(size);
    acl->AceCount = static_cast<WORD>(aces.size());
    size_t at = sizeof(ACL);
    for (const auto& a : aces) {
        WriteAce(reinterpret_cast<BYTE*>(acl) + at, a);
        at += AceSize(a);
    }
    return acl;
}

DWORD MapMask(DWORD mask, const GENERIC_MAPPING& m) {
    if (mask & GENERIC_READ) mask |= m.GenericRead;
    if (mask & GENERIC_WRITE) mask |= m.GenericWrite;
    if (mask & GENERIC_EXECUTE) mask |= m.GenericExecute;
    if (mask & GENERIC_ALL) mask |= m.GenericAll;
    return mask & ~kGenericBits;
}

bool DenyMatches(const TokenData& t, const SidBytes& sid) {
    if (t.user == sid) return true;
    for (const auto& g : t.groups)
        if (g.sid == sid && (g.attributes & (SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY)))
            return true;
    return false;
}

bool AllowMatches(const TokenData& t, const SidBytes& sid) {
    if (t.user == sid) return true;
    for (const auto& g : t.groups)
        if (g.sid == sid && (g.attributes & SE_GROUP_ENABLED) &&
            !(g.attributes & SE_GROUP_USE_FOR_DENY_ONLY))
            return true;
    return false;
}

bool PrivilegeOn(const TokenData& t, const char16_t* name) {
    DWORD luid = PrivilegeLuid(name);
    for (const auto& p : t.privileges)
        if (p.luid == luid) return (p.attributes & SE_PRIVILEGE_ENABLED) != 0;
    return false;
}

// The access check proper. `desired` is mapped and may hold MAXIMUM_ALLOWED.
// Returns false with *error set when the check cannot be made or access is
// denied; `privilegesUsed` receives the privileges that granted rights.
bool Evaluate(const TokenData& t, const SdView& v, DWORD desired, const GENERIC_MAPPING& mapping,
              DWORD* granted, DWORD* error, std::vector<DWORD>* privilegesUsed) {
    bool maximum = (desired & MAXIMUM_ALLOWED) != 0;
    desired &= ~DWORD{MAXIMUM_ALLOWED};
    *granted = 0;
    DWORD pre = 0;
    if (desired & ACCESS_SYSTEM_SECURITY) {
        if (!PrivilegeOn(t, u"SeSecurityPrivilege")) {
            *error = ERROR_PRIVILEGE_NOT_HELD;
            return false;
        }
        pre |= ACCESS_SYSTEM_SECURITY;
        if (privilegesUsed) privilegesUsed->push_back(PrivilegeLuid(u"SeSecurityPrivilege"));
    }
    if ((desired & WRITE_OWNER) && PrivilegeOn(t, u"SeTakeOwnershipPrivilege")) {
        pre |= WRITE_OWNER;
        if (privilegesUsed) privilegesUsed->push_back(PrivilegeLuid(u"SeTakeOwnershipPrivilege"));
    }
    if (v.owner && AllowMatches(t, SidOf(v.owner))) pre |= READ_CONTROL | WRITE_DAC;
    DWORD allowed = 0;
    if (!v.dacl) {
        allowed = MapMask(GENERIC_ALL, mapping) | STANDARD_RIGHTS_ALL | desired;
    } else {
        DWORD denied = 0;
        for (const Ace& a : ReadAces(v.dacl)) {
            if (a.flags & INHERIT_ONLY_ACE) continue;
            DWORD mask = MapMask(a.mask, mapping);
            if (a.type == ACCESS_ALLOWED_ACE_TYPE && AllowMatches(t, a.sid)) {
                allowed |= mask & ~denied;
            } else if (a.type == ACCESS_DENIED_ACE_TYPE && DenyMatches(t, a.sid)) {
                denied |= mask & ~allowed;
            }
        }
    }
    allowed |= pre;
    allowed &= ~DWORD{ACCESS_SYSTEM_SECURITY} | pre;
    if ((desired & ~allowed) || (maximum ? allowed == 0 : desired == 0)) {
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    *granted = maximum ? allowed : desired;
    return true;
}

}  // namespace

bool CheckAccess(const TokenPtr& token, const void* descriptor, DWORD desired,
                 const GENERIC_MAPPING& mapping, DWORD* granted) {
    SdView v;
    DWORD dummy = 0;
    if (!granted) granted = &dummy;
    *granted = 0;
    if (!token || !View(const_cast<void*>(descriptor), &v)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    DWORD wanted = MapMask(desired, mapping) | (desired & MAXIMUM_ALLOWED);
    std::lock_guard<std::recursive_mutex> g(Lock());
    DWORD error = 0;
    if (!Evaluate(*token, v, wanted, mapping, granted, &error, nullptr)) {
        SetLastError(error);
        return false;
    }
    return true;
}

std::vector<BYTE> DefaultDescriptor(const TokenPtr& token, DWORD fullAccess, BYTE aceFlags) {
    SidBytes user, group;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        user = token->user;
        group = token->primaryGroup.empty() ? token->user : token->primaryGroup;
    }
    std::vector<Ace> aces;
    for (const SidBytes& s : {MakeSid(5, {18}), MakeSid(5, {32, 544}), user}) {
        Ace a;
        a.type = ACCESS_ALLOWED_ACE_TYPE;
        a.flags = aceFlags;
        a.mask = fullAccess;
        a.sid = s;
        if (std::none_of(aces.begin(), aces.end(), [&](const Ace& x) { return x.sid == s; }))
            aces.push_back(std::move(a));
    }
    size_t daclSize = sizeof(ACL);
    for (const auto& a : aces) daclSize += AceSize(a);
    std::vector<BYTE> out(sizeof(SECURITY_DESCRIPTOR_RELATIVE) + daclSize + user.size() +
                          group.size());
    SECURITY_DESCRIPTOR_RELATIVE r{};
    r.Revision = SECURITY_DESCRIPTOR_REVISION;
    r.Control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
    r.Dacl = sizeof r;
    r.Owner = static_cast<DWORD>(r.Dacl + daclSize);
    r.Group = static_cast<DWORD>(r.Owner + user.size());
    std::memcpy(out.data(), &r, sizeof r);
    ACL acl{ACL_REVISION, 0, static_cast<WORD>(daclSize), static_cast<WORD>(aces.size()), 0};
    std::memcpy(&out[r.Dacl], &acl, sizeof acl);
    size_t at = r.Dacl + sizeof(ACL);
    for (const auto& a : aces) {
        WriteAce(&out[at], a);
        at += AceSize(a);
    }
    std::memcpy(&out[r.Owner], user.data(), user.size());
    std::memcpy(&out[r.Group], group.data(), group.size());
    return out;
}

}  // namespace winsys::security

using namespace winsys;
using namespace winsys::security;

// --- Security descriptors -------------------------------------------------------

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         DWORD dwRevision) {
    if (!pSecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    std::memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
    static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    SdView v;
    if (!View(pSecurityDescriptor, &v)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    if ((v.owner && !SidIsValid(v.owner)) || (v.group && !SidIsValid(v.group)) ||
        (v.dacl && !AclValid(v.dacl)) || (v.sacl && !AclValid(v.sacl))) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    return TRUE;
}

namespace {

// Checks that `sd` is an absolute descriptor that may be changed.
SECURITY_DESCRIPTOR* Writable(PSECURITY_DESCRIPTOR sd) {
    if (!sd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* a = static_cast<SECURITY_DESCRIPTOR*>(sd);
    if (a->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return nullptr;
    }
    if (a->Control & SE_SELF_RELATIVE) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return a;
}

bool Readable(PSECURITY_DESCRIPTOR sd, SdView* v) {
    if (!sd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!View(sd, v)) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return false;
    }
    return true;
}

DWORD AclBytes(const ACL* acl) {
    return acl ? acl->AclSize : 0;
}
DWORD SidBytesOf(const BYTE* sid) {
    return sid ? SidLength(sid) : 0;
}

}  // namespace

DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    SdView v;
    if (!View(pSecurityDescriptor, &v)) return 0;
    if (!IsSelfRelative(pSecurityDescriptor))
        return static_cast<DWORD>(sizeof(SECURITY_DESCRIPTOR_RELATIVE)) + SidBytesOf(v.owner) +
               SidBytesOf(v.group) + AclBytes(v.sacl) + AclBytes(v.dacl);
    auto* base = static_cast<BYTE*>(pSecurityDescriptor);
    size_t end = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    auto reach = [&](const void* p, DWORD n) {
        if (p) end = std::max(end, static_cast<size_t>(static_cast<const BYTE*>(p) - base) + n);
    };
    reach(v.owner, SidBytesOf(v.owner));
    reach(v.group, SidBytesOf(v.group));
    reach(v.sacl, AclBytes(v.sacl));
    reach(v.dacl, AclBytes(v.dacl));
    return static_cast<DWORD>(end);
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                                      PACL pDacl, BOOL bDaclDefaulted) {
    SECURITY_DESCRIPTOR* a = Writable(pSecurityDescriptor);
    if (!a) return FALSE;
    a->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (bDaclPresent) {
        a->Control |= SE_DACL_PRESENT;
        if (bDaclDefaulted) a->Control |= SE_DACL_DEFAULTED;
        a->Dacl = pDacl;
    } else {
        a->Dacl = nullptr;
    }
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                      LPBOOL lpbDaclPresent, PACL* pDacl, LPBOOL lpbDaclDefaulted) {
    SdView v;
    if (!lpbDaclPresent || !pDacl || !lpbDaclDefaulted) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Readable(pSecurityDescriptor, &v)) return FALSE;
    *lpbDaclPresent = (v.control & SE_DACL_PRESENT) ? TRUE : FALSE;
    if (*lpbDaclPresent) {
        *pDacl = v.dacl;
        *lpbDaclDefaulted = (v.control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bSaclPresent,
                                      PACL pSacl, BOOL bSaclDefaulted) {
    SECURITY_DESCRIPTOR* a = Writable(pSecurityDescriptor);
    if (!a) return FALSE;
    a->Control &= static_cast<WORD>(~(SE_SACL_PRESENT | SE_SACL_DEFAULTED));
    if (bSaclPresent) {
        a->Control |= SE_SACL_PRESENT;
        if (bSaclDefaulted) a->Control |= SE_SACL_DEFAULTED;
        a->Sacl = pSacl;
    } else {
        a->Sacl = nullptr;
    }
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                      LPBOOL lpbSaclPresent, PACL* pSacl, LPBOOL lpbSaclDefaulted) {
    SdView v;
    if (!lpbSaclPresent || !pSacl || !lpbSaclDefaulted) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Readable(pSecurityDescriptor, &v)) return FALSE;
    *lpbSaclPresent = (v.control & SE_SACL_PRESENT) ? TRUE : FALSE;
    if (*lpbSaclPresent) {
        *pSacl = v.sacl;
        *lpbSaclDefaulted = (v.control & SE_SACL_DEFAULTED) ? TRUE : FALSE;
    }
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner,
                                       BOOL bOwnerDefaulted) {
    SECURITY_DESCRIPTOR* a = Writable(pSecurityDescriptor);
    if (!a) return FALSE;
    a->Owner = pOwner;
    a->Control &= static_cast<WORD>(~SE_OWNER_DEFAULTED);
    if (bOwnerDefaulted) a->Control |= SE_OWNER_DEFAULTED;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner,
                                       LPBOOL lpbOwnerDefaulted) {
    SdView v;
    if (!pOwner || !lpbOwnerDefaulted) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Readable(pSecurityDescriptor, &v)) return FALSE;
    *pOwner = v.owner;
    *lpbOwnerDefaulted = (v.control & SE_OWNER_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup,
                                       BOOL bGroupDefaulted) {
    SECURITY_DESCRIPTOR* a = Writable(pSecurityDescriptor);
    if (!a) return FALSE;
    a->Group = pGroup;
    a->Control &= static_cast<WORD>(~SE_GROUP_DEFAULTED);
    if (bGroupDefaulted) a->Control |= SE_GROUP_DEFAULTED;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pGroup,
                                       LPBOOL lpbGroupDefaulted) {
    SdView v;
    if (!pGroup || !lpbGroupDefaulted) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Readable(pSecurityDescriptor, &v)) return FALSE;
    *pGroup = v.group;
    *lpbGroupDefaulted = (v.control & SE_GROUP_DEFAULTED) ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         PSECURITY_DESCRIPTOR_CONTROL pControl,
                                         LPDWORD lpdwRevision) {
    SdView v;
    if (!pControl || !lpdwRevision) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Readable(pSecurityDescriptor, &v)) return FALSE;
    *lpdwRevision = static_cast<BYTE*>(pSecurityDescriptor)[0];
    std::memcpy(pControl, static_cast<BYTE*>(pSecurityDescriptor) + 2, 2);
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                         SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                         SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet) {
    constexpr WORD kSettable = SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ |
                               SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED | SE_DACL_PROTECTED |
                               SE_SACL_PROTECTED;
    SdView v;
    if (!Readable(pSecurityDescriptor, &v)) return FALSE;
    if ((ControlBitsOfInterest | ControlBitsToSet) & ~kSettable) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WORD control = static_cast<WORD>((v.control & ~ControlBitsOfInterest) |
                                     (ControlBitsToSet & ControlBitsOfInterest));
    std::memcpy(static_cast<BYTE*>(pSecurityDescriptor) + 2, &control, 2);
    return TRUE;
}

BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                               PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor,
                               LPDWORD lpdwBufferLength) {
    SdView v;
    if (!lpdwBufferLength || !Readable(pAbsoluteSecurityDescriptor, &v)) {
        if (!lpdwBufferLength) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (IsSelfRelative(pAbsoluteSecurityDescriptor)) {
        SetLastError(ERROR_BAD_DESCRIPTOR_FORMAT);
        return FALSE;
    }
    DWORD needed = GetSecurityDescriptorLength(pAbsoluteSecurityDescriptor);
    if (!pSelfRelativeSecurityDescriptor || *lpdwBufferLength < needed) {
        *lpdwBufferLength = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<BYTE*>(pSelfRelativeSecurityDescriptor);
    SECURITY_DESCRIPTOR_RELATIVE r{};
    r.Revision = SECURITY_DESCRIPTOR_REVISION;
    r.Control = static_cast<WORD>(
        static_cast<SECURITY_DESCRIPTOR*>(pAbsoluteSecurityDescriptor)->Control | SE_SELF_RELATIVE);
    DWORD at = sizeof r;
    auto place = [&](const void* p, DWORD n, DWORD* offset) {
        if (!p) return;
        std::memcpy(out + at, p, n);
        *offset = at;
        at += n;
    };
    place(v.sacl, AclBytes(v.sacl), &r.Sacl);
    place(v.dacl, AclBytes(v.dacl), &r.Dacl);
    place(v.owner, SidBytesOf(v.owner), &r.Owner);
    place(v.group, SidBytesOf(v.group), &r.Group);
    std::memcpy(out, &r, sizeof r);
    *lpdwBufferLength = needed;
    return TRUE;
}

BOOL WINAPI MakeAbsoluteSD(PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor,
                           PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                           LPDWORD lpdwAbsoluteSecurityDescriptorSize, PACL pDacl,
                           LPDWORD lpdwDaclSize, PACL pSacl, LPDWORD lpdwSaclSize, PSID pOwner,
                           LPDWORD lpdwOwnerSize, PSID pPrimaryGroup,
                           LPDWORD lpdwPrimaryGroupSize) {
    SdView v;
    if (!lpdwAbsoluteSecurityDescriptorSize || !lpdwDaclSize || !lpdwSaclSize || !lpdwOwnerSize ||
        !lpdwPrimaryGroupSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Readable(pSelfRelativeSecurityDescriptor, &v)) return FALSE;
    if (!IsSelfRelative(pSelfRelativeSecurityDescriptor)) {
        SetLastError(ERROR_BAD_DESCRIPTOR_FORMAT);
        return FALSE;
    }
    DWORD need[5] = {sizeof(SECURITY_DESCRIPTOR), AclBytes(v.dacl), AclBytes(v.sacl),
                     SidBytesOf(v.owner), SidBytesOf(v.group)};
    LPDWORD have[5] = {lpdwAbsoluteSecurityDescriptorSize, lpdwDaclSize, lpdwSaclSize,
                       lpdwOwnerSize, lpdwPrimaryGroupSize};
    const void* buffers[5] = {pAbsoluteSecurityDescriptor, pDacl, pSacl, pOwner, pPrimaryGroup};
    bool fits = true;
    for (int i = 0; i < 5; ++i)
        if (*have[i] < need[i] || (need[i] && !buffers[i])) fits = false;
    if (!fits) {
        for (int i = 0; i < 5; ++i) *have[i] = need[i];
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* a = static_cast<SECURITY_DESCRIPTOR*>(pAbsoluteSecurityDescriptor);
    std::memset(a, 0, sizeof *a);
    a->Revision = SECURITY_DESCRIPTOR_REVISION;
    a->Control = static_cast<WORD>(v.control & ~SE_SELF_RELATIVE);
    if (v.dacl) std::memcpy(pDacl, v.dacl, need[1]), a->Dacl = pDacl;
    if (v.sacl) std::memcpy(pSacl, v.sacl, need[2]), a->Sacl = pSacl;
    if (v.owner) std::memcpy(pOwner, v.owner, need[3]), a->Owner = pOwner;
    if (v.group) std::memcpy(pPrimaryGroup, v.group, need[4]), a->Group = pPrimaryGroup;
    for (int i = 0; i < 5; ++i) *have[i] = need[i];
    return TRUE;
}

// --- ACLs ---------------------------------------------------------------------------

BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
    if (!pAcl || dwAclRevision < ACL_REVISION || dwAclRevision > ACL_REVISION_DS ||
        nAclLength > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (nAclLength < sizeof(ACL)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    pAcl->AclRevision = static_cast<BYTE>(dwAclRevision);
    pAcl->Sbz1 = 0;
    pAcl->AclSize = static_cast<WORD>(nAclLength & ~3u);
    pAcl->AceCount = 0;
    pAcl->Sbz2 = 0;
    return TRUE;
}

BOOL WINAPI IsValidAcl(PACL pAcl) {
    return AclValid(pAcl) ? TRUE : FALSE;
}

namespace {

BOOL AddAce(PACL acl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
    if (!AclValid(acl)) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    if (!SidIsValid(sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    if (flags & ~DWORD{VALID_INHERIT_FLAGS}) {
        SetLastError(ERROR_INVALID_FLAGS);
        return FALSE;
    }
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Ace a;
    a.type = type;
    a.flags = static_cast<BYTE>(flags);
    a.mask = mask;
    a.sid = SidOf(sid);
    size_t used = AclUsed(acl);
    if (used + AceSize(a) > acl->AclSize) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    WriteAce(reinterpret_cast<BYTE*>(acl) + used, a);
    acl->AceCount = static_cast<WORD>(acl->AceCount + 1);
    acl->AclRevision = static_cast<BYTE>(std::max<DWORD>(acl->AclRevision, revision));
    return TRUE;
}

}  // namespace

BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    return AddAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, 0, AccessMask, pSid);
}

BOOL WINAPI AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask,
                                  PSID pSid) {
    return AddAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, AceFlags, AccessMask, pSid);
}

BOOL WINAPI AddAccessDeniedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    return AddAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, 0, AccessMask, pSid);
}

BOOL WINAPI AddAccessDeniedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask,
                                 PSID pSid) {
    return AddAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, AceFlags, AccessMask, pSid);
}

BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce) {
    if (!pAcl || !pAce || dwAceIndex >= pAcl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* b = reinterpret_cast<BYTE*>(pAcl);
    size_t at = sizeof(ACL);
    for (DWORD i = 0; i < dwAceIndex; ++i) {
        ACE_HEADER h;
        std::memcpy(&h, b + at, sizeof h);
        at += h.AceSize;
    }
    *pAce = b + at;
    return TRUE;
}

BOOL WINAPI DeleteAce(PACL pAcl, DWORD dwAceIndex) {
    if (!AclValid(pAcl) || dwAceIndex >= pAcl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LPVOID ace = nullptr;
    GetAce(pAcl, dwAceIndex, &ace);
    auto* at = static_cast<BYTE*>(ace);
    ACE_HEADER h;
    std::memcpy(&h, at, sizeof h);
    size_t end = AclUsed(pAcl);
    size_t from = static_cast<size_t>(at - reinterpret_cast<BYTE*>(pAcl));
    std::memmove(at, at + h.AceSize, end - from - h.AceSize);
    std::memset(reinterpret_cast<BYTE*>(pAcl) + end - h.AceSize, 0, h.AceSize);
    pAcl->AceCount = static_cast<WORD>(pAcl->AceCount - 1);
    return TRUE;
}

BOOL WINAPI GetAclInformation(PACL pAcl, LPVOID pAclInformation, DWORD nAclInformationLength,
                              ACL_INFORMATION_CLASS dwAclInformationClass) {
    if (!AclValid(pAcl) || !pAclInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwAclInformationClass == AclRevisionInformation) {
        if (nAclInformationLength < sizeof(ACL_REVISION_INFORMATION)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        ACL_REVISION_INFORMATION info{pAcl->AclRevision};
        std::memcpy(pAclInformation, &info, sizeof info);
        return TRUE;
    }
    if (dwAclInformationClass == AclSizeInformation) {
        if (nAclInformationLength < sizeof(ACL_SIZE_INFORMATION)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        auto used = static_cast<DWORD>(AclUsed(pAcl));
        ACL_SIZE_INFORMATION info{pAcl->AceCount, used, pAcl->AclSize - used};
        std::memcpy(pAclInformation, &info, sizeof info);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// --- Explicit entries -----------------------------------------------------------------

namespace {

// The SID a trustee names, or an error code.
DWORD TrusteeSid(const TRUSTEE_W& t, SidBytes* out) {
    if (t.pMultipleTrustee || t.MultipleTrusteeOperation != NO_MULTIPLE_TRUSTEE)
        return ERROR_INVALID_PARAMETER;
    if (t.TrusteeForm == TRUSTEE_IS_SID) {
        if (!SidIsValid(t.ptstrName)) return ERROR_INVALID_SID;
        *out = SidOf(t.ptstrName);
        return ERROR_SUCCESS;
    }
    if (t.TrusteeForm == TRUSTEE_IS_NAME) {
        if (!t.ptstrName) return ERROR_INVALID_PARAMETER;
        std::u16string name = t.ptstrName;
        if (name == u"CURRENT_USER") {
            *out = TokenUserSid(EffectiveToken());
            return ERROR_SUCCESS;
        }
        auto db = Db();
        DWORD error = 0;
        const Account* a = FindByName(*db, name, &error);
        if (!a) return error;
        *out = a->sid;
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
}

TRUSTEE_TYPE TrusteeTypeOf(const Database& db, const SidBytes& sid) {
    const Account* a = FindBySid(db, sid.data());
    if (!a) return TRUSTEE_IS_UNKNOWN;
    switch (a->use) {
        case SidTypeUser:
            return TRUSTEE_IS_USER;
        case SidTypeGroup:
            return TRUSTEE_IS_GROUP;
        case SidTypeDomain:
            return TRUSTEE_IS_DOMAIN;
        case SidTypeAlias:
            return TRUSTEE_IS_ALIAS;
        case SidTypeWellKnownGroup:
            return TRUSTEE_IS_WELL_KNOWN_GROUP;
        default:
            return TRUSTEE_IS_UNKNOWN;
    }
}

}  // namespace

DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries,
                              PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                              PACL* NewAcl) {
    if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries))
        return ERROR_INVALID_PARAMETER;
    *NewAcl = nullptr;
    if (OldAcl && !AclValid(OldAcl)) return ERROR_INVALID_ACL;
    std::vector<Ace> explicitAces, inherited;
    for (auto& a : ReadAces(OldAcl))
        (a.flags & INHERITED_ACE ? inherited : explicitAces).push_back(a);

    auto same = [](const Ace& a, BYTE type, const SidBytes& sid) {
        return a.raw.empty() && a.type == type && a.sid == sid;
    };
    for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_W& e = pListOfExplicitEntries[i];
        if (e.grfAccessMode == NOT_USED_ACCESS) continue;
        if (e.grfAccessMode != GRANT_ACCESS && e.grfAccessMode != SET_ACCESS &&
            e.grfAccessMode != DENY_ACCESS && e.grfAccessMode != REVOKE_ACCESS)
            return ERROR_INVALID_PARAMETER;
        SidBytes sid;
        if (DWORD error = TrusteeSid(e.Trustee, &sid)) return error;
        auto flags = static_cast<BYTE>(e.grfInheritance & (VALID_INHERIT_FLAGS & ~INHERITED_ACE));
        auto drop = [&](BYTE type) {
            explicitAces.erase(std::remove_if(explicitAces.begin(), explicitAces.end(),
                                              [&](const Ace& a) { return same(a, type, sid); }),
                               explicitAces.end());
        };
        auto merge = [&](BYTE type) {
            if (e.grfAccessPermissions == 0) return;
            for (auto& a : explicitAces) {
                if (same(a, type, sid) && a.flags == flags) {
                    a.mask |= e.grfAccessPermissions;
                    return;
                }
            }
            Ace a;
            a.type = type;
            a.flags = flags;
            a.mask = e.grfAccessPermissions;
            a.sid = sid;
            explicitAces.push_back(std::move(a));
        };
        switch (e.grfAccessMode) {
            case SET_ACCESS:
                drop(ACCESS_ALLOWED_ACE_TYPE);
                drop(ACCESS_DENIED_ACE_TYPE);
                merge(ACCESS_ALLOWED_ACE_TYPE);
                break;
            case GRANT_ACCESS:
                merge(ACCESS_ALLOWED_ACE_TYPE);
                break;
            case DENY_ACCESS:
                merge(ACCESS_DENIED_ACE_TYPE);
                break;
            case REVOKE_ACCESS:
                drop(ACCESS_ALLOWED_ACE_TYPE);
                break;
            default:
                break;
        }
    }
    // Canonical order: explicit deny, explicit allow (and other explicit
    // entries), then the inherited entries as they were.
    std::vector<Ace> ordered;
    for (const auto& a : explicitAces)
        if (a.raw.empty() && a.type == ACCESS_DENIED_ACE_TYPE) ordered.push_back(a);
    for (const auto& a : explicitAces)
        if (!(a.raw.empty() && a.type == ACCESS_DENIED_ACE_TYPE)) ordered.push_back(a);
    ordered.insert(ordered.end(), inherited.begin(), inherited.end());
    ACL* acl = WriteAcl(ordered, OldAcl ? OldAcl->AclRevision : BYTE{ACL_REVISION});
    if (!acl) return GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    *NewAcl = acl;
    return ERROR_SUCCESS;
}

DWORD WINAPI GetExplicitEntriesFromAclW(PACL pacl, PULONG pcCountOfExplicitEntries,
                                        PEXPLICIT_ACCESS_W* pListOfExplicitEntries) {
    if (!pcCountOfExplicitEntries || !pListOfExplicitEntries) return ERROR_INVALID_PARAMETER;
    *pcCountOfExplicitEntries = 0;
    *pListOfExplicitEntries = nullptr;
    if (!pacl) return ERROR_SUCCESS;
    if (!AclValid(pacl)) return ERROR_INVALID_ACL;
    std::vector<Ace> aces;
    for (auto& a : ReadAces(pacl))
        if (a.raw.empty() && !(a.flags & INHERITED_ACE) &&
            (a.type == ACCESS_ALLOWED_ACE_TYPE || a.type == ACCESS_DENIED_ACE_TYPE))
            aces.push_back(std::move(a));
    if (aces.empty()) return ERROR_SUCCESS;
    size_t size = aces.size() * sizeof(EXPLICIT_ACCESS_W);
    for (const auto& a : aces) size += a.sid.size();
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    auto* list = reinterpret_cast<EXPLICIT_ACCESS_W*>(block);
    BYTE* sids = block + aces.size() * sizeof(EXPLICIT_ACCESS_W);
    auto db = Db();
    for (size_t i = 0; i < aces.size(); ++i) {
        const Ace& a = aces[i];
        std::memcpy(sids, a.sid.data(), a.sid.size());
        EXPLICIT_ACCESS_W& e = list[i];
        e.grfAccessPermissions = a.mask;
        e.grfAccessMode = a.type == ACCESS_DENIED_ACE_TYPE ? DENY_ACCESS : GRANT_ACCESS;
        e.grfInheritance = a.flags & VALID_INHERIT_FLAGS;
        e.Trustee.pMultipleTrustee = nullptr;
        e.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
        e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        e.Trustee.TrusteeType = TrusteeTypeOf(*db, a.sid);
        e.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids);
        sids += a.sid.size();
    }
    *pcCountOfExplicitEntries = static_cast<ULONG>(aces.size());
    *pListOfExplicitEntries = list;
    return ERROR_SUCCESS;
}

void WINAPI BuildTrusteeWithSidW(PTRUSTEE_W pTrustee, PSID pSid) {
    if (!pTrustee) return;
    pTrustee->pMultipleTrustee = nullptr;
    pTrustee->MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    pTrustee->TrusteeForm = TRUSTEE_IS_SID;
    pTrustee->TrusteeType = TRUSTEE_IS_UNKNOWN;
    pTrustee->ptstrName = static_cast<LPWSTR>(pSid);
}

void WINAPI BuildTrusteeWithNameW(PTRUSTEE_W pTrustee, LPWSTR pName) {
    if (!pTrustee) return;
    pTrustee->pMultipleTrustee = nullptr;
    pTrustee->MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    pTrustee->TrusteeForm = TRUSTEE_IS_NAME;
    pTrustee->TrusteeType = TRUSTEE_IS_UNKNOWN;
    pTrustee->ptstrName = pName;
}

void WINAPI BuildExplicitAccessWithNameW(PEXPLICIT_ACCESS_W pExplicitAccess, LPWSTR pTrusteeName,
                                         DWORD AccessPermissions, ACCESS_MODE AccessMode,
                                         DWORD Inheritance) {
    if (!pExplicitAccess) return;
    pExplicitAccess->grfAccessPermissions = AccessPermissions;
    pExplicitAccess->grfAccessMode = AccessMode;
    pExplicitAccess->grfInheritance = Inheritance;
    BuildTrusteeWithNameW(&pExplicitAccess->Trustee, pTrusteeName);
}

// --- The access check ----------------------------------------------------------------------

void WINAPI MapGenericMask(PDWORD AccessMask, PGENERIC_MAPPING GenericMapping) {
    if (!AccessMask || !GenericMapping) return;
    *AccessMask = MapMask(*AccessMask, *GenericMapping);
}

BOOL WINAPI AccessCheck(PSECURITY_DESCRIPTOR pSecurityDescriptor, HANDLE ClientToken,
                        DWORD DesiredAccess, PGENERIC_MAPPING GenericMapping,
                        PPRIVILEGE_SET PrivilegeSet, LPDWORD PrivilegeSetLength,
                        LPDWORD GrantedAccess, LPBOOL AccessStatus) {
    if (!GenericMapping || !PrivilegeSetLength || !GrantedAccess || !AccessStatus) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenPtr t = TokenFromHandle(ClientToken, TOKEN_QUERY);
    if (!t) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (t->type != TokenImpersonation) {
        SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
        return FALSE;
    }
    SdView v;
    if (!IsValidSecurityDescriptor(pSecurityDescriptor) || !View(pSecurityDescriptor, &v) ||
        !v.owner || !v.group) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    if (DesiredAccess & kGenericBits) {
        SetLastError(kGenericNotMapped);
        return FALSE;
    }
    DWORD granted = 0, error = 0;
    std::vector<DWORD> used;
    bool ok = Evaluate(*t, v, DesiredAccess, *GenericMapping, &granted, &error, &used);
    if (!ok && error != ERROR_ACCESS_DENIED && error != ERROR_PRIVILEGE_NOT_HELD) {
        SetLastError(error);
        return FALSE;
    }
    if (!ok) used.clear();
    auto needed = static_cast<DWORD>(offsetof(PRIVILEGE_SET, Privilege) +
                                     used.size() * sizeof(LUID_AND_ATTRIBUTES));
    needed = std::max<DWORD>(needed, sizeof(PRIVILEGE_SET));
    if (!PrivilegeSet || *PrivilegeSetLength < needed) {
        *PrivilegeSetLength = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    PrivilegeSet->PrivilegeCount = static_cast<DWORD>(used.size());
    PrivilegeSet->Control = 0;
    for (size_t i = 0; i < used.size(); ++i) {
        LUID_AND_ATTRIBUTES e{};
        e.Luid.LowPart = used[i];
        e.Attributes = SE_PRIVILEGE_USED_FOR_ACCESS;
        std::memcpy(reinterpret_cast<BYTE*>(PrivilegeSet) + offsetof(PRIVILEGE_SET, Privilege) +
                        i * sizeof e,
                    &e, sizeof e);
    }
    *GrantedAccess = ok ? granted : 0;
    *AccessStatus = ok ? TRUE : FALSE;
    SetLastError(ok ? ERROR_SUCCESS : error);
    return TRUE;
}

#include "registry/descriptor.h"

#include <cstring>

namespace winsys::reg {
namespace {

size_t SidLength(const BYTE* sid) {
    return 8 + 4 * static_cast<size_t>(sid[1]);
}
size_t AclLength(const BYTE* acl) {
    return static_cast<size_t>(acl[2] | (acl[3] << 8));
}

DWORD ReadDword(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

void PutDword(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace

bool ParseDescriptor(const void* sd, DescriptorParts* parts) {
    const auto* p = static_cast<const BYTE*>(sd);
    if (!p || p[0] != SECURITY_DESCRIPTOR_REVISION) return false;
    WORD control = static_cast<WORD>(p[2] | (p[3] << 8));
    *parts = DescriptorParts{};
    parts->control = static_cast<WORD>(control & ~SE_SELF_RELATIVE);
    const BYTE* owner = nullptr;
    const BYTE* group = nullptr;
    const BYTE* sacl = nullptr;
    const BYTE* dacl = nullptr;
    if (control & SE_SELF_RELATIVE) {
        DWORD o = ReadDword(p + 4), g = ReadDword(p + 8), s = ReadDword(p + 12),
              d = ReadDword(p + 16);
        owner = o ? p + o : nullptr;
        group = g ? p + g : nullptr;
        sacl = s ? p + s : nullptr;
        dacl = d ? p + d : nullptr;
    } else {
        SECURITY_DESCRIPTOR abs;
        std::memcpy(&abs, p, sizeof abs);
        owner = static_cast<const BYTE*>(abs.Owner);
        group = static_cast<const BYTE*>(abs.Group);
        sacl = reinterpret_cast<const BYTE*>(abs.Sacl);
        dacl = reinterpret_cast<const BYTE*>(abs.Dacl);
    }
    if (owner) parts->owner.assign(owner, owner + SidLength(owner));
    if (group) parts->group.assign(group, group + SidLength(group));
    if (sacl && (control & SE_SACL_PRESENT)) parts->sacl.assign(sacl, sacl + AclLength(sacl));
    if (dacl && (control & SE_DACL_PRESENT)) parts->dacl.assign(dacl, dacl + AclLength(dacl));
    return true;
}

bool ParseStoredDescriptor(const Bytes& sd, DescriptorParts* parts) {
    if (sd.size() < 20 || sd[0] != SECURITY_DESCRIPTOR_REVISION) return false;
    WORD control = static_cast<WORD>(sd[2] | (sd[3] << 8));
    *parts = DescriptorParts{};
    parts->control = static_cast<WORD>(control & ~SE_SELF_RELATIVE);
    auto take = [&](size_t field, bool isSid, Bytes* out) {
        DWORD off = ReadDword(sd.data() + field);
        if (!off) return true;
        if (off + 8 > sd.size()) return false;
        size_t len = isSid ? SidLength(sd.data() + off) : AclLength(sd.data() + off);
        if (off + len > sd.size()) return false;
        out->assign(sd.begin() + off, sd.begin() + off + len);
        return true;
    };
    return take(4, true, &parts->owner) && take(8, true, &parts->group) &&
           take(12, false, &parts->sacl) && take(16, false, &parts->dacl);
}

Bytes MakeSelfRelative(const DescriptorParts& parts) {
    Bytes out(20, 0);
    out[0] = SECURITY_DESCRIPTOR_REVISION;
    WORD control = static_cast<WORD>(parts.control | SE_SELF_RELATIVE);
    auto append = [&](size_t field, const Bytes& part) {
        if (part.empty()) return;
        PutDword(out, field, static_cast<DWORD>(out.size()));
        out.insert(out.end(), part.begin(), part.end());
    };
    append(4, parts.owner);
    append(8, parts.group);
    append(12, parts.sacl);
    append(16, parts.dacl);
    out[2] = static_cast<BYTE>(control & 0xFF);
    out[3] = static_cast<BYTE>(control >> 8);
    return out;
}

Bytes DefaultKeyDescriptor() {
    DescriptorParts parts;
    parts.control = SE_DACL_PRESENT;
    // S-1-5-32-544 (BUILTIN\Administrators) and S-1-5-18 (SYSTEM).
    parts.owner = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
    parts.group = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    return MakeSelfRelative(parts);
}

}  // namespace winsys::reg

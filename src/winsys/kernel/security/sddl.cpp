// A small subset of the security descriptor language: "O:" owner, "G:"
// group and "D:" DACL with the flags P (protected) and AI (auto-inherited)
// and allow/deny ACEs "(A;OICI;GA;;;BA)" whose rights are hexadecimal or
// the usual two-letter codes. Object ACEs, SACLs and conditional ACEs are
// not understood and are refused.
#include <cstring>

#include "security/model.h"

namespace winsys::security {
namespace {

struct Code {
    const char16_t* text;
    DWORD value;
};

constexpr Code kRights[] = {
    {u"GA", GENERIC_ALL},  {u"GR", GENERIC_READ}, {u"GW", GENERIC_WRITE}, {u"GX", GENERIC_EXECUTE},
    {u"RC", READ_CONTROL}, {u"SD", DELETE},       {u"WD", WRITE_DAC},     {u"WO", WRITE_OWNER},
    {u"FA", 0x1F01FF},     {u"FR", 0x120089},     {u"FW", 0x120116},      {u"FX", 0x1200A0},
    {u"KA", 0xF003F},      {u"KR", 0x20019},      {u"KW", 0x20006},       {u"KX", 0x20019},
};

constexpr Code kAceFlags[] = {
    {u"OI", OBJECT_INHERIT_ACE}, {u"CI", CONTAINER_INHERIT_ACE}, {u"NP", NO_PROPAGATE_INHERIT_ACE},
    {u"IO", INHERIT_ONLY_ACE},   {u"ID", INHERITED_ACE},
};

bool Codes(const std::u16string& text, const Code* table, size_t n, DWORD* out) {
    *out = 0;
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        std::u16string code = text.substr(i, 2);
        bool found = false;
        for (size_t k = 0; k < n && !found; ++k)
            if (SameName(code, table[k].text)) *out |= table[k].value, found = true;
        if (!found) return false;
    }
    return true;
}

bool Rights(const std::u16string& text, DWORD* out) {
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        std::uint64_t v = 0;
        for (size_t i = 2; i < text.size(); ++i) {
            char16_t c = text[i];
            int d = c >= u'0' && c <= u'9'   ? c - u'0'
                    : c >= u'a' && c <= u'f' ? c - u'a' + 10
                    : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                             : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned>(d);
            if (v > 0xFFFFFFFFu) return false;
        }
        *out = static_cast<DWORD>(v);
        return true;
    }
    return Codes(text, kRights, std::size(kRights), out);
}

std::vector<std::u16string> Split(const std::u16string& s, char16_t sep) {
    std::vector<std::u16string> out(1);
    for (char16_t c : s) {
        if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

struct Parsed {
    SidBytes owner, group;
    bool hasDacl = false;
    WORD control = 0;
    std::vector<std::vector<BYTE>> aces;
};

bool Parse(const std::u16string& text, Parsed* p) {
    size_t at = 0;
    while (at < text.size()) {
        if (at + 2 > text.size() || text[at + 1] != u':') return false;
        char16_t part = text[at];
        at += 2;
        if (part == u'O' || part == u'G') {
            size_t end = at;
            while (end < text.size() && !(end + 1 < text.size() && text[end + 1] == u':' &&
                                          (text[end] == u'O' || text[end] == u'G' ||
                                           text[end] == u'D' || text[end] == u'S')))
                ++end;
            if (!TextToSid(text.substr(at, end - at), part == u'O' ? &p->owner : &p->group))
                return false;
            at = end;
        } else if (part == u'D') {
            p->hasDacl = true;
            while (at < text.size() && text[at] != u'(') {
                if (text.compare(at, 2, u"AI") == 0) {
                    p->control |= SE_DACL_AUTO_INHERITED;
                    at += 2;
                } else if (text.compare(at, 2, u"AR") == 0) {
                    p->control |= SE_DACL_AUTO_INHERIT_REQ;
                    at += 2;
                } else if (text[at] == u'P') {
                    p->control |= SE_DACL_PROTECTED;
                    ++at;
                } else {
                    return false;
                }
            }
            while (at < text.size() && text[at] == u'(') {
                size_t close = text.find(u')', at);
                if (close == std::u16string::npos) return false;
                auto fields = Split(text.substr(at + 1, close - at - 1), u';');
                if (fields.size() != 6 || !fields[3].empty() || !fields[4].empty()) return false;
                BYTE type;
                if (SameName(fields[0], u"A")) {
                    type = ACCESS_ALLOWED_ACE_TYPE;
                } else if (SameName(fields[0], u"D")) {
                    type = ACCESS_DENIED_ACE_TYPE;
                } else {
                    return false;
                }
                DWORD flags = 0, mask = 0;
                SidBytes sid;
                if (!Codes(fields[1], kAceFlags, std::size(kAceFlags), &flags) ||
                    !Rights(fields[2], &mask) || !TextToSid(fields[5], &sid))
                    return false;
                std::vector<BYTE> ace(8 + sid.size());
                ACE_HEADER h{type, static_cast<BYTE>(flags), static_cast<WORD>(ace.size())};
                std::memcpy(ace.data(), &h, 4);
                std::memcpy(ace.data() + 4, &mask, 4);
                std::memcpy(ace.data() + 8, sid.data(), sid.size());
                p->aces.push_back(std::move(ace));
                at = close + 1;
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace winsys::security

using namespace winsys::security;

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
    PSECURITY_DESCRIPTOR* SecurityDescriptor, PULONG SecurityDescriptorSize) {
    if (!StringSecurityDescriptor || !SecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (StringSDRevision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    Parsed p;
    std::u16string text;
    for (const char16_t* c = StringSecurityDescriptor; *c; ++c)
        if (*c != u' ') text += *c;
    if (!Parse(text, &p)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t daclSize = sizeof(ACL);
    for (const auto& a : p.aces) daclSize += a.size();
    if (daclSize > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t size = sizeof(SECURITY_DESCRIPTOR_RELATIVE) + (p.hasDacl ? daclSize : 0) +
                  p.owner.size() + p.group.size();
    auto* out = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (!out) return FALSE;
    SECURITY_DESCRIPTOR_RELATIVE r{};
    r.Revision = SECURITY_DESCRIPTOR_REVISION;
    r.Control = static_cast<WORD>(SE_SELF_RELATIVE | p.control | (p.hasDacl ? SE_DACL_PRESENT : 0));
    DWORD at = sizeof r;
    if (p.hasDacl) {
        r.Dacl = at;
        ACL acl{ACL_REVISION, 0, static_cast<WORD>(daclSize), static_cast<WORD>(p.aces.size()), 0};
        std::memcpy(out + at, &acl, sizeof acl);
        at += sizeof acl;
        for (const auto& a : p.aces) {
            std::memcpy(out + at, a.data(), a.size());
            at += static_cast<DWORD>(a.size());
        }
    }
    if (!p.owner.empty()) {
        r.Owner = at;
        std::memcpy(out + at, p.owner.data(), p.owner.size());
        at += static_cast<DWORD>(p.owner.size());
    }
    if (!p.group.empty()) {
        r.Group = at;
        std::memcpy(out + at, p.group.data(), p.group.size());
    }
    std::memcpy(out, &r, sizeof r);
    *SecurityDescriptor = out;
    if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(size);
    return TRUE;
}

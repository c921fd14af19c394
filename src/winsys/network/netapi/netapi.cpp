// Netapi32 and DsRole over the machine's accounts database and the
// profile's `netapi:` section:
//
//   netapi:
//     page_size: 0             # entries per result buffer (0: all at once);
//                              # the rest follows through the resume handle
//     dc_name: \\DC01          # what DsGetDcNameW and NetGetDCName answer;
//                              # left out: no domain controller is found
//     dc_address: \\10.0.0.10
//     dc_domain: corp.example.com
//     dc_forest: corp.example.com
//     dsrole:                  # DsRoleGetPrimaryDomainInformation, basic level
//       role: member_server    # standalone_workstation, member_workstation,
//                              # standalone_server, member_server,
//                              # backup_dc, primary_dc (or 0..5); left out,
//                              # it follows from the product type and domain
//       flags: 0x1             # DSROLE_PRIMARY_* flags (0x8: read-only DC)
//       domain_flat: CORP
//       domain_dns: corp.example.com
//       forest: corp.example.com
//     local_group_members:     # members added to local groups, by name
//       Administrators: [Everyone, CORP\Domain Admins]
//
// Local groups are the machine's aliases (BUILTIN and its own groups);
// a user's and a group's `groups` in the accounts section make the
// memberships.
#include "winsys/netapi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "security/model.h"

namespace {

using winsys::security::Account;
using winsys::security::Database;
using winsys::security::SameName;

// A forced failure of a status-returning function returns the error.
#define NETAPI_FAIL_POINT(name)                                                         \
    do {                                                                                \
        if (::winsys::InjectedFailure(name)) return static_cast<DWORD>(GetLastError()); \
    } while (0)

YAML::Node Section() {
    const auto& doc = winsys::Profile().document;
    return doc.IsMap() && doc["netapi"] ? YAML::Node(doc["netapi"]) : YAML::Node();
}

std::u16string Text(const YAML::Node& n, const char* key) {
    if (!n || !n.IsMap() || !n[key] || !n[key].IsScalar()) return {};
    return winsys::security::FromUtf8(n[key].as<std::string>());
}

DWORD Number(const YAML::Node& n, const char* key, DWORD fallback) {
    if (!n || !n.IsMap() || !n[key] || !n[key].IsScalar()) return fallback;
    std::string s = n[key].as<std::string>();
    try {
        return static_cast<DWORD>(std::stoul(s, nullptr, 0));
    } catch (...) {
        return fallback;
    }
}

std::u16string FullName(const Account& a) {
    return a.domain.empty() ? a.name : a.domain + u"\\" + a.name;
}

bool IsLocalGroup(const Database& db, const Account& a) {
    (void)db;
    if (a.use == SidTypeAlias) return true;
    if (a.use != SidTypeGroup) return false;
    const auto& profile = winsys::Profile();
    if (!SameName(a.domain, profile.computerName)) return false;
    // The machine's "None" group (RID 513) is a global group.
    DWORD rid = 0;
    if (a.sid.size() >= 12) std::memcpy(&rid, a.sid.data() + a.sid.size() - 4, 4);
    return rid != 513;
}

bool InGroups(const std::vector<std::u16string>& groups, const Account& group) {
    for (const auto& g : groups)
        if (SameName(g, group.name) || SameName(g, FullName(group))) return true;
    return false;
}

// One result buffer: `count` fixed records followed by their strings and
// SIDs, all in one block that NetApiBufferFree releases.
class Block {
public:
    Block(std::size_t recordSize, std::size_t count, std::size_t extra)
        : size_(recordSize * count + extra), used_(recordSize * count) {
        data_ = static_cast<BYTE*>(std::calloc(1, size_ ? size_ : 1));
    }
    BYTE* Data() const { return data_; }
    LPWSTR String(const std::u16string& s) {
        used_ = (used_ + 1) & ~std::size_t{1};
        auto* p = reinterpret_cast<LPWSTR>(data_ + used_);
        std::memcpy(p, s.c_str(), 2 * (s.size() + 1));
        used_ += 2 * (s.size() + 1);
        return p;
    }
    PSID Sid(const std::vector<BYTE>& sid) {
        used_ = (used_ + 3) & ~std::size_t{3};
        BYTE* p = data_ + used_;
        std::memcpy(p, sid.data(), sid.size());
        used_ += sid.size();
        return p;
    }
    static std::size_t StringBytes(const std::u16string& s) { return 2 * (s.size() + 1) + 2; }

private:
    BYTE* data_ = nullptr;
    std::size_t size_;
    std::size_t used_;
};

// The entries of one page from the resume handle on.
template <typename T>
DWORD Page(const std::vector<T>& all, DWORD prefmaxlen, PDWORD_PTR resume, std::size_t* first,
           std::size_t* count) {
    std::size_t start = resume ? static_cast<std::size_t>(*resume) : 0;
    if (start > all.size()) start = all.size();
    // The profile's page size applies to the functions with a resume handle.
    std::size_t page = resume ? Number(Section(), "page_size", 0) : 0;
    if (page == 0 && prefmaxlen != MAX_PREFERRED_LENGTH) page = std::max<DWORD>(1, prefmaxlen / 64);
    if (page == 0) page = all.size() - start;
    std::size_t n = std::min(page, all.size() - start);
    *first = start;
    *count = n;
    bool more = start + n < all.size();
    if (resume) *resume = more ? start + n : 0;
    return more ? ERROR_MORE_DATA : NERR_Success;
}

// A list of names as an array of single-string records.
DWORD NameBuffer(const std::vector<std::u16string>& names, DWORD prefmaxlen, PDWORD_PTR resume,
                 LPBYTE* bufptr, LPDWORD entriesread, LPDWORD totalentries) {
    std::size_t first = 0, n = 0;
    DWORD status = Page(names, prefmaxlen, resume, &first, &n);
    *entriesread = static_cast<DWORD>(n);
    *totalentries = static_cast<DWORD>(names.size());
    if (n == 0) {
        *bufptr = nullptr;
        return status;
    }
    std::size_t extra = 0;
    for (std::size_t i = first; i < first + n; ++i) extra += Block::StringBytes(names[i]);
    Block block(sizeof(LPWSTR), n, extra);
    if (!block.Data()) return ERROR_NOT_ENOUGH_MEMORY;
    auto* records = reinterpret_cast<LPWSTR*>(block.Data());
    for (std::size_t i = 0; i < n; ++i) records[i] = block.String(names[first + i]);
    *bufptr = block.Data();
    return status;
}

bool KnownServer(const Database& db, LPCWSTR server) {
    return winsys::security::IsKnownSystem(db, server);
}

const Account* FindUse(const Database& db, const std::u16string& name,
                       bool (*accept)(const Database&, const Account&)) {
    std::u16string domain, leaf = name;
    std::size_t slash = name.find(u'\\');
    if (slash != std::u16string::npos) {
        domain = name.substr(0, slash);
        leaf = name.substr(slash + 1);
    }
    for (const auto& a : db.accounts)
        if (SameName(a.name, leaf) && (domain.empty() || SameName(a.domain, domain)) &&
            accept(db, a))
            return &a;
    return nullptr;
}

std::vector<const Account*> MembersOf(const Database& db, const Account& group) {
    std::vector<const Account*> out;
    for (const auto& a : db.accounts)
        if (&a != &group && InGroups(a.groups, group)) out.push_back(&a);
    // (yaml-cpp assigns through a node, so each step gets its own variable.)
    const YAML::Node section = Section();
    const YAML::Node extra =
        section && section.IsMap() ? section["local_group_members"] : YAML::Node();
    if (extra && extra.IsMap()) {
        for (const auto& entry : extra) {
            if (!SameName(winsys::security::FromUtf8(entry.first.as<std::string>()), group.name))
                continue;
            if (!entry.second.IsSequence()) continue;
            for (const auto& m : entry.second) {
                DWORD error = 0;
                const Account* a = winsys::security::FindByName(
                    db, winsys::security::FromUtf8(m.as<std::string>()), &error);
                if (a && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
            }
        }
    }
    return out;
}

}  // namespace

NET_API_STATUS NET_API_FUNCTION NetApiBufferFree(LPVOID Buffer) {
    std::free(Buffer);
    return NERR_Success;
}

NET_API_STATUS NET_API_FUNCTION NetLocalGroupEnum(LPCWSTR servername, DWORD level, LPBYTE* bufptr,
                                                  DWORD prefmaxlen, LPDWORD entriesread,
                                                  LPDWORD totalentries, PDWORD_PTR resumehandle) {
    NETAPI_FAIL_POINT("NetLocalGroupEnum");
    if (!bufptr || !entriesread || !totalentries) return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    *entriesread = *totalentries = 0;
    if (level != 0) return ERROR_INVALID_LEVEL;
    auto db = winsys::security::Db();
    if (!KnownServer(*db, servername)) return ERROR_BAD_NETPATH;
    std::vector<std::u16string> names;
    for (const auto& a : db->accounts)
        if (IsLocalGroup(*db, a)) names.push_back(a.name);
    return NameBuffer(names, prefmaxlen, resumehandle, bufptr, entriesread, totalentries);
}

NET_API_STATUS NET_API_FUNCTION NetGroupGetUsers(LPCWSTR servername, LPCWSTR groupname, DWORD level,
                                                 LPBYTE* bufptr, DWORD prefmaxlen,
                                                 LPDWORD entriesread, LPDWORD totalentries,
                                                 PDWORD_PTR ResumeHandle) {
    NETAPI_FAIL_POINT("NetGroupGetUsers");
    if (!bufptr || !entriesread || !totalentries || !groupname) return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    *entriesread = *totalentries = 0;
    if (level != 0) return ERROR_INVALID_LEVEL;
    auto db = winsys::security::Db();
    if (!KnownServer(*db, servername)) return ERROR_BAD_NETPATH;
    const Account* group = FindUse(*db, groupname, [](const Database& d, const Account& a) {
        return a.use == SidTypeGroup && !IsLocalGroup(d, a);
    });
    if (!group) return NERR_GroupNotFound;
    std::vector<std::u16string> names;
    for (const Account* a : MembersOf(*db, *group))
        if (a->use == SidTypeUser) names.push_back(a->name);
    return NameBuffer(names, prefmaxlen, ResumeHandle, bufptr, entriesread, totalentries);
}

NET_API_STATUS NET_API_FUNCTION NetUserGetLocalGroups(LPCWSTR servername, LPCWSTR username,
                                                      DWORD level, DWORD flags, LPBYTE* bufptr,
                                                      DWORD prefmaxlen, LPDWORD entriesread,
                                                      LPDWORD totalentries) {
    NETAPI_FAIL_POINT("NetUserGetLocalGroups");
    if (!bufptr || !entriesread || !totalentries || !username) return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    *entriesread = *totalentries = 0;
    if (level != 0) return ERROR_INVALID_LEVEL;
    auto db = winsys::security::Db();
    if (!KnownServer(*db, servername)) return ERROR_BAD_NETPATH;
    const Account* user = FindUse(
        *db, username, [](const Database&, const Account& a) { return a.use == SidTypeUser; });
    if (!user) return NERR_UserNotFound;
    std::vector<std::u16string> names;
    for (const auto& g : db->accounts) {
        if (!IsLocalGroup(*db, g)) continue;
        bool member = InGroups(user->groups, g);
        if (!member && (flags & LG_INCLUDE_INDIRECT)) {
            for (const auto& global : db->accounts)
                if (global.use == SidTypeGroup && !IsLocalGroup(*db, global) &&
                    InGroups(user->groups, global) && InGroups(global.groups, g))
                    member = true;
        }
        if (member) names.push_back(g.name);
    }
    return NameBuffer(names, prefmaxlen, nullptr, bufptr, entriesread, totalentries);
}

NET_API_STATUS NET_API_FUNCTION NetLocalGroupGetMembers(LPCWSTR servername, LPCWSTR localgroupname,
                                                        DWORD level, LPBYTE* bufptr,
                                                        DWORD prefmaxlen, LPDWORD entriesread,
                                                        LPDWORD totalentries,
                                                        PDWORD_PTR resumehandle) {
    NETAPI_FAIL_POINT("NetLocalGroupGetMembers");
    if (!bufptr || !entriesread || !totalentries || !localgroupname) return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    *entriesread = *totalentries = 0;
    if (level > 3) return ERROR_INVALID_LEVEL;
    auto db = winsys::security::Db();
    if (!KnownServer(*db, servername)) return ERROR_BAD_NETPATH;
    const Account* group = FindUse(*db, localgroupname, IsLocalGroup);
    if (!group) return ERROR_NO_SUCH_ALIAS;
    std::vector<const Account*> members = MembersOf(*db, *group);
    std::size_t first = 0, n = 0;
    DWORD status = Page(members, prefmaxlen, resumehandle, &first, &n);
    *entriesread = static_cast<DWORD>(n);
    *totalentries = static_cast<DWORD>(members.size());
    if (n == 0) return status;
    static const std::size_t kSizes[] = {
        sizeof(LOCALGROUP_MEMBERS_INFO_0), sizeof(LOCALGROUP_MEMBERS_INFO_1),
        sizeof(LOCALGROUP_MEMBERS_INFO_2), sizeof(LOCALGROUP_MEMBERS_INFO_3)};
    std::size_t extra = 0;
    for (std::size_t i = first; i < first + n; ++i)
        extra += members[i]->sid.size() + 4 + Block::StringBytes(FullName(*members[i]));
    Block block(kSizes[level], n, extra);
    if (!block.Data()) return ERROR_NOT_ENOUGH_MEMORY;
    for (std::size_t i = 0; i < n; ++i) {
        const Account& a = *members[first + i];
        switch (level) {
            case 0:
                reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0*>(block.Data())[i].lgrmi0_sid =
                    block.Sid(a.sid);
                break;
            case 1: {
                auto& r = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_1*>(block.Data())[i];
                r.lgrmi1_sid = block.Sid(a.sid);
                r.lgrmi1_sidusage = a.use;
                r.lgrmi1_name = block.String(a.name);
                break;
            }
            case 2: {
                auto& r = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_2*>(block.Data())[i];
                r.lgrmi2_sid = block.Sid(a.sid);
                r.lgrmi2_sidusage = a.use;
                r.lgrmi2_domainandname = block.String(FullName(a));
                break;
            }
            default:
                reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(block.Data())[i].lgrmi3_domainandname =
                    block.String(FullName(a));
        }
    }
    *bufptr = block.Data();
    return status;
}

NET_API_STATUS NET_API_FUNCTION NetGetDCName(LPCWSTR ServerName, LPCWSTR DomainName,
                                             LPBYTE* Buffer) {
    (void)DomainName;
    NETAPI_FAIL_POINT("NetGetDCName");
    if (!Buffer) return ERROR_INVALID_PARAMETER;
    *Buffer = nullptr;
    auto db = winsys::security::Db();
    if (!KnownServer(*db, ServerName)) return ERROR_BAD_NETPATH;
    std::u16string name = Text(Section(), "dc_name");
    if (name.empty()) return NERR_DCNotFound;
    Block block(0, 0, Block::StringBytes(name));
    if (!block.Data()) return ERROR_NOT_ENOUGH_MEMORY;
    *Buffer = reinterpret_cast<LPBYTE>(block.String(name));
    return NERR_Success;
}

DWORD WINAPI DsGetDcNameW(LPCWSTR ComputerName, LPCWSTR DomainName, GUID* DomainGuid,
                          LPCWSTR SiteName, ULONG Flags,
                          PDOMAIN_CONTROLLER_INFOW* DomainControllerInfo) {
    (void)DomainGuid;
    (void)SiteName;
    (void)Flags;
    NETAPI_FAIL_POINT("DsGetDcNameW");
    if (!DomainControllerInfo) return ERROR_INVALID_PARAMETER;
    *DomainControllerInfo = nullptr;
    auto db = winsys::security::Db();
    if (!KnownServer(*db, ComputerName)) return ERROR_BAD_NETPATH;
    YAML::Node s = Section();
    std::u16string name = Text(s, "dc_name");
    if (name.empty()) return ERROR_NO_SUCH_DOMAIN;
    std::u16string domain = Text(s, "dc_domain");
    if (domain.empty()) domain = db->domainDns;
    if (DomainName && *DomainName) {
        std::u16string asked = DomainName;
        if (!SameName(asked, domain) && !SameName(asked, db->domainName))
            return ERROR_NO_SUCH_DOMAIN;
    }
    std::u16string address = Text(s, "dc_address");
    std::u16string forest = Text(s, "dc_forest");
    if (forest.empty()) forest = domain;
    std::u16string site = u"Default-First-Site-Name";
    std::size_t extra = 0;
    for (const auto* t : {&name, &address, &domain, &forest, &site, &site})
        extra += Block::StringBytes(*t);
    Block block(sizeof(DOMAIN_CONTROLLER_INFOW), 1, extra);
    if (!block.Data()) return ERROR_NOT_ENOUGH_MEMORY;
    auto* info = reinterpret_cast<DOMAIN_CONTROLLER_INFOW*>(block.Data());
    info->DomainControllerName = block.String(name);
    info->DomainControllerAddress = block.String(address);
    info->DomainControllerAddressType = DS_INET_ADDRESS;
    info->DomainName = block.String(domain);
    info->DnsForestName = block.String(forest);
    info->Flags = DS_DS_FLAG | DS_WRITABLE_FLAG;
    info->DcSiteName = block.String(site);
    info->ClientSiteName = block.String(site);
    *DomainControllerInfo = info;
    return ERROR_SUCCESS;
}

DWORD WINAPI DsRoleGetPrimaryDomainInformation(LPCWSTR lpServer,
                                               DSROLE_PRIMARY_DOMAIN_INFO_LEVEL InfoLevel,
                                               PBYTE* Buffer) {
    NETAPI_FAIL_POINT("DsRoleGetPrimaryDomainInformation");
    if (!Buffer) return ERROR_INVALID_PARAMETER;
    *Buffer = nullptr;
    if (InfoLevel != DsRolePrimaryDomainInfoBasic) return ERROR_INVALID_PARAMETER;
    auto db = winsys::security::Db();
    if (!KnownServer(*db, lpServer)) return ERROR_BAD_NETPATH;
    const YAML::Node section = Section();
    const YAML::Node role = section && section.IsMap() ? section["dsrole"] : YAML::Node();
    const auto& profile = winsys::Profile();
    bool joined = !db->domainName.empty();
    DWORD defaultRole =
        profile.productType == 2 ? DsRole_RolePrimaryDomainController
        : profile.productType == 1
            ? (joined ? DsRole_RoleMemberWorkstation : DsRole_RoleStandaloneWorkstation)
            : (joined ? DsRole_RoleMemberServer : DsRole_RoleStandaloneServer);
    DWORD machineRole = defaultRole;
    if (role && role.IsMap() && role["role"] && role["role"].IsScalar()) {
        static const char* kNames[] = {
            "standalone_workstation", "member_workstation", "standalone_server",
            "member_server",          "backup_dc",          "primary_dc"};
        std::string text = role["role"].as<std::string>();
        machineRole = Number(role, "role", defaultRole);
        for (DWORD i = 0; i < 6; ++i)
            if (text == kNames[i]) machineRole = i;
    }
    std::u16string flat = Text(role, "domain_flat");
    if (flat.empty()) flat = joined ? db->domainName : profile.workgroup;
    std::u16string dns = Text(role, "domain_dns");
    if (dns.empty()) dns = db->domainDns;
    std::u16string forest = Text(role, "forest");
    if (forest.empty()) forest = dns;
    Block block(sizeof(DSROLE_PRIMARY_DOMAIN_INFO_BASIC), 1,
                Block::StringBytes(flat) + Block::StringBytes(dns) + Block::StringBytes(forest));
    if (!block.Data()) return ERROR_NOT_ENOUGH_MEMORY;
    auto* info = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(block.Data());
    info->MachineRole = static_cast<DSROLE_MACHINE_ROLE>(machineRole);
    info->Flags = Number(role, "flags", machineRole >= 4 ? DSROLE_PRIMARY_DS_RUNNING : 0);
    info->DomainNameFlat = block.String(flat);
    info->DomainNameDns = dns.empty() ? nullptr : block.String(dns);
    info->DomainForestName = forest.empty() ? nullptr : block.String(forest);
    *Buffer = block.Data();
    return ERROR_SUCCESS;
}

void WINAPI DsRoleFreeMemory(PVOID Buffer) {
    std::free(Buffer);
}

namespace {

#define NETAPI_EXPORT(name) \
    winsys::RegisterExport("netapi32.dll", #name, reinterpret_cast<void*>(&name))

[[maybe_unused]] const bool g_exports =
    NETAPI_EXPORT(NetApiBufferFree) && NETAPI_EXPORT(NetLocalGroupEnum) &&
    NETAPI_EXPORT(NetLocalGroupGetMembers) && NETAPI_EXPORT(NetGroupGetUsers) &&
    NETAPI_EXPORT(NetUserGetLocalGroups) && NETAPI_EXPORT(NetGetDCName) &&
    NETAPI_EXPORT(DsGetDcNameW) && NETAPI_EXPORT(DsRoleGetPrimaryDomainInformation) &&
    NETAPI_EXPORT(DsRoleFreeMemory);

}  // namespace

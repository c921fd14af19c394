// The machine's accounts: built-in well-known accounts, the machine's own
// users and groups, an optional joined domain, and the process token's
// identity. Read from the `accounts` section of machine.yaml:
//
//   accounts:
//     machine_sid: S-1-5-21-1004336348-1177238915-682003330  # the machine's SID
//     users:                      # added to (or replacing by name) the defaults
//       - name: Administrator     # required
//         sid: S-1-5-21-...-500   # or rid: 500 (under machine_sid or the domain)
//         domain: SERVER01        # default: the computer name
//         password: secret        # no password: logons fail; "" is a blank
//                                 # password, which only an interactive
//                                 # logon accepts (ERROR_ACCOUNT_RESTRICTION)
//         disabled: false         # ERROR_ACCOUNT_DISABLED
//         locked_out: false       # ERROR_ACCOUNT_LOCKED_OUT
//         password_must_change: false  # ERROR_PASSWORD_MUST_CHANGE
//         denied_logons: [network]     # logon types without the right:
//                                 # interactive, network, batch, service,
//                                 # network_cleartext (ERROR_LOGON_TYPE_NOT_GRANTED)
//         groups: [Administrators, Users]
//     groups:                     # added to (or replacing by name) the defaults
//       - {name: Backup Operators, sid: S-1-5-32-551, domain: BUILTIN}
//       - {name: Administratoren, sid: S-1-5-32-544}  # a SID already there:
//                                 # renames it (a localised built-in name)
//     domain:                     # a joined domain (optional)
//       name: CORP
//       dns: corp.example.com
//       sid: S-1-5-21-...
//       trust_broken: false       # true: lookups into it fail with 1788
//     trust_broken: false         # true: names not found locally fail with 1788
//     systems: [DC01]             # other system names answered from here
//     process_token:
//       user: Administrator       # the account the program runs as
//       elevated: true            # false: a filtered (UAC limited) token
//       privileges:               # replaces the account's usual privileges
//         - {name: SeShutdownPrivilege, enabled: false}
//
// Defaults: the well-known accounts (Everyone, CREATOR OWNER, SYSTEM,
// LOCAL SERVICE, NETWORK SERVICE, Authenticated Users, INTERACTIVE,
// SERVICE), BUILTIN\Administrators, Users and Guests, and under the
// computer name Administrator (RID 500), Guest (RID 501, disabled) and the
// group None (RID 513); the process runs as an elevated Administrator.
#include <algorithm>
#include <cstring>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "security/model.h"
#include "winsys/testing_security.h"

namespace winsys::security {
namespace {

struct State {
    std::shared_ptr<const Database> db;
    unsigned profileGeneration = 0;  // the profile the database was made from
    std::u16string computer;
    bool overridden = false;
    YAML::Node overrideNode;
    unsigned generation = 0;
};

State& S() {
    static auto* s = new State;
    return *s;
}

std::u16string Text(const YAML::Node& n, const char* key, const std::u16string& fallback = {}) {
    if (!n || !n.IsMap() || !n[key] || !n[key].IsScalar()) return fallback;
    return FromUtf8(n[key].as<std::string>());
}

// A logon type of the profile by its name; 0 for an unknown name.
DWORD LogonTypeByName(const std::string& name) {
    static const std::pair<const char*, DWORD> kTypes[] = {
        {"interactive", LOGON32_LOGON_INTERACTIVE},
        {"network", LOGON32_LOGON_NETWORK},
        {"batch", LOGON32_LOGON_BATCH},
        {"service", LOGON32_LOGON_SERVICE},
        {"network_cleartext", LOGON32_LOGON_NETWORK_CLEARTEXT},
    };
    for (const auto& t : kTypes)
        if (name == t.first) return t.second;
    return 0;
}

bool Flag(const YAML::Node& n, const char* key, bool fallback) {
    if (!n || !n.IsMap() || !n[key] || !n[key].IsScalar()) return fallback;
    try {
        return n[key].as<bool>();
    } catch (const YAML::Exception&) {
        return fallback;
    }
}

// Adds the account, or replaces the one of the same name or of the same
// well-known SID. An account of another name with such a SID renames it
// (the localised name of a built-in group, such as "Administratoren" for
// S-1-5-32-544): memberships that named the old account name the new one.
void Put(std::vector<Account>& list, Account a) {
    for (auto& existing : list) {
        if (SameName(existing.name, a.name) && SameName(existing.domain, a.domain)) {
            existing = std::move(a);
            return;
        }
    }
    // Only well-known and built-in SIDs are renamed; accounts of the machine
    // and of domains (S-1-5-21-...) keep their names.
    const bool wellKnown = a.sid.size() >= 12 && !(a.sid[7] == 5 && a.sid[8] == 21);
    for (auto& existing : list) {
        if (!wellKnown || existing.sid != a.sid) continue;
        const std::u16string oldName = existing.name;
        const std::u16string oldFull = existing.domain + u"\\" + existing.name;
        const std::u16string newName = a.name;
        existing = std::move(a);
        for (auto& account : list)
            for (auto& g : account.groups)
                if (SameName(g, oldName) || SameName(g, oldFull)) g = newName;
        return;
    }
    list.push_back(std::move(a));
}

Account Named(const char16_t* name, const char16_t* domain, SidBytes sid, SID_NAME_USE use) {
    Account a;
    a.name = name;
    a.domain = domain;
    a.sid = std::move(sid);
    a.use = use;
    return a;
}

std::shared_ptr<Database> Build(const YAML::Node& section, const std::u16string& computer) {
    auto db = std::make_shared<Database>();
    SidBytes machine;
    if (!TextToSid(Text(section, "machine_sid"), &machine))
        machine = MakeSid(5, {21, 1004336348u, 1177238915u, 682003330u});
    db->machineSid = machine;
    auto& list = db->accounts;
    // Well-known accounts.
    list.push_back(Named(u"Everyone", u"", MakeSid(1, {0}), SidTypeWellKnownGroup));
    list.push_back(Named(u"LOCAL", u"", MakeSid(2, {0}), SidTypeWellKnownGroup));
    list.push_back(Named(u"CREATOR OWNER", u"", MakeSid(3, {0}), SidTypeWellKnownGroup));
    list.push_back(Named(u"CREATOR GROUP", u"", MakeSid(3, {1}), SidTypeWellKnownGroup));
    list.push_back(Named(u"INTERACTIVE", u"NT AUTHORITY", MakeSid(5, {4}), SidTypeWellKnownGroup));
    list.push_back(Named(u"SERVICE", u"NT AUTHORITY", MakeSid(5, {6}), SidTypeWellKnownGroup));
    list.push_back(
        Named(u"Authenticated Users", u"NT AUTHORITY", MakeSid(5, {11}), SidTypeWellKnownGroup));
    list.push_back(Named(u"SYSTEM", u"NT AUTHORITY", MakeSid(5, {18}), SidTypeWellKnownGroup));
    list.push_back(
        Named(u"LOCAL SERVICE", u"NT AUTHORITY", MakeSid(5, {19}), SidTypeWellKnownGroup));
    list.push_back(
        Named(u"NETWORK SERVICE", u"NT AUTHORITY", MakeSid(5, {20}), SidTypeWellKnownGroup));
    list.push_back(Named(u"BUILTIN", u"BUILTIN", MakeSid(5, {32}), SidTypeDomain));
    list.push_back(Named(u"Administrators", u"BUILTIN", MakeSid(5, {32, 544}), SidTypeAlias));
    list.push_back(Named(u"Users", u"BUILTIN", MakeSid(5, {32, 545}), SidTypeAlias));
    list.push_back(Named(u"Guests", u"BUILTIN", MakeSid(5, {32, 546}), SidTypeAlias));
    // The machine.
    list.push_back(Named(computer.c_str(), computer.c_str(), machine, SidTypeDomain));
    list.push_back(Named(u"None", computer.c_str(), SidWithRid(machine, 513), SidTypeGroup));
    Account admin = Named(u"Administrator", computer.c_str(),
                          SidWithRid(machine, DOMAIN_USER_RID_ADMIN), SidTypeUser);
    admin.groups = {u"Administrators", u"Users", u"None"};
    list.push_back(admin);
    Account guest =
        Named(u"Guest", computer.c_str(), SidWithRid(machine, DOMAIN_USER_RID_GUEST), SidTypeUser);
    guest.disabled = true;
    guest.groups = {u"Guests", u"None"};
    list.push_back(guest);

    // A joined domain.
    SidBytes domainSid;
    YAML::Node domain = section && section.IsMap() ? section["domain"] : YAML::Node();
    if (domain && domain.IsMap()) {
        db->domainName = Text(domain, "name");
        db->domainDns = Text(domain, "dns");
        db->trustBroken = Flag(domain, "trust_broken", false);
        if (!TextToSid(Text(domain, "sid"), &domainSid))
            domainSid = MakeSid(5, {21, 3623811015u, 3361044348u, 30300820u});
        if (!db->domainName.empty())
            list.push_back(
                Named(db->domainName.c_str(), db->domainName.c_str(), domainSid, SidTypeDomain));
    }
    db->trustBroken = db->trustBroken || Flag(section, "trust_broken", false);

    DWORD nextRid = 1000;  // as Windows numbers the accounts it creates
    auto readAccounts = [&](const char* key, SID_NAME_USE defaultUse) {
        YAML::Node items = section && section.IsMap() ? section[key] : YAML::Node();
        if (!items || !items.IsSequence()) return;
        for (const auto& item : items) {
            Account a;
            a.name = Text(item, "name");
            if (a.name.empty()) continue;
            a.domain = Text(item, "domain", computer);
            bool inDomain = !db->domainName.empty() && SameName(a.domain, db->domainName);
            if (!TextToSid(Text(item, "sid"), &a.sid)) {
                DWORD rid = 0;
                if (item.IsMap() && item["rid"]) rid = item["rid"].as<DWORD>(0);
                if (!rid) rid = nextRid++;
                a.sid = SidWithRid(inDomain ? domainSid : machine, rid);
            }
            a.use = defaultUse;
            if (defaultUse == SidTypeGroup &&
                (SameName(a.domain, u"BUILTIN") ||
                 (a.sid.size() >= 12 && a.sid[1] == 2 && a.sid[8] == 32)))
                a.use = SidTypeAlias;
            // S-1-5-32-x: a built-in alias, whose domain is BUILTIN.
            if (defaultUse == SidTypeGroup && a.sid.size() == 16 && a.sid[1] == 2 &&
                a.sid[7] == 5 && a.sid[8] == 32)
                a.domain = u"BUILTIN";
            if (item.IsMap() && item["password"] && item["password"].IsScalar()) {
                a.password = FromUtf8(item["password"].as<std::string>());
                a.hasPassword = true;
            }
            a.disabled = Flag(item, "disabled", false);
            a.lockedOut = Flag(item, "locked_out", false);
            a.passwordMustChange = Flag(item, "password_must_change", false);
            if (item.IsMap() && item["denied_logons"] && item["denied_logons"].IsSequence())
                for (const auto& t : item["denied_logons"])
                    if (DWORD type = LogonTypeByName(t.as<std::string>("")))
                        a.deniedLogonTypes.push_back(type);
            if (item.IsMap() && item["groups"] && item["groups"].IsSequence())
                for (const auto& g : item["groups"])
                    a.groups.push_back(FromUtf8(g.as<std::string>()));
            Put(list, std::move(a));
        }
    };
    readAccounts("groups", SidTypeGroup);
    readAccounts("users", SidTypeUser);

    if (section && section.IsMap() && section["systems"] && section["systems"].IsSequence())
        for (const auto& s : section["systems"])
            db->systems.push_back(FromUtf8(s.as<std::string>()));

    YAML::Node pt = section && section.IsMap() ? section["process_token"] : YAML::Node();
    db->processUser = Text(pt, "user", u"Administrator");
    db->processElevated = Flag(pt, "elevated", true);
    if (pt && pt.IsMap() && pt["privileges"] && pt["privileges"].IsSequence()) {
        db->processPrivilegesGiven = true;
        for (const auto& p : pt["privileges"]) {
            if (p.IsScalar()) {
                db->processPrivileges.emplace_back(FromUtf8(p.as<std::string>()), false);
            } else {
                db->processPrivileges.emplace_back(Text(p, "name"), Flag(p, "enabled", false));
            }
        }
    }
    return db;
}

void ResetState() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    State& s = S();
    s.db.reset();
    s.overridden = false;
    s.overrideNode = YAML::Node();
}

const bool g_registered = (AddResetHook(&ResetState), true);

}  // namespace

std::recursive_mutex& Lock() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::shared_ptr<const Database> Db() {
    (void)g_registered;
    std::lock_guard<std::recursive_mutex> g(Lock());
    State& s = S();
    const MachineProfile& profile = Profile();
    bool fresh = s.db && s.computer == profile.computerName &&
                 (s.overridden || s.profileGeneration == profile.generation);
    if (!fresh) {
        YAML::Node section;
        if (s.overridden) {
            section = s.overrideNode;
        } else if (profile.document.IsMap() && profile.document["accounts"]) {
            section = profile.document["accounts"];
        }
        std::shared_ptr<Database> db;
        try {
            db = Build(section, profile.computerName);
        } catch (const YAML::Exception&) {
            db = Build(YAML::Node(), profile.computerName);
        }
        db->generation = ++s.generation;
        s.db = db;
        s.profileGeneration = profile.generation;
        s.computer = profile.computerName;
    }
    return s.db;
}

bool IsKnownSystem(const Database& db, LPCWSTR system) {
    std::u16string name = Str(system);
    while (!name.empty() && name[0] == u'\\') name.erase(0, 1);
    if (name.empty() || name == u"." || SameName(name, u"localhost")) return true;
    const MachineProfile& p = Profile();
    if (SameName(name, p.computerName) || SameName(name, p.dnsHostName)) return true;
    if (!p.dnsDomain.empty() && SameName(name, p.dnsHostName + u"." + p.dnsDomain)) return true;
    for (const auto& s : db.systems)
        if (SameName(name, s)) return true;
    return false;
}

const Account* FindBySid(const Database& db, const void* sid) {
    if (!SidIsValid(sid)) return nullptr;
    SidBytes s = SidOf(sid);
    for (const auto& a : db.accounts)
        if (a.sid == s) return &a;
    return nullptr;
}

const Account* FindByName(const Database& db, const std::u16string& full, DWORD* error) {
    *error = ERROR_NONE_MAPPED;
    const std::u16string& computer = Profile().computerName;
    std::u16string name = full, domain;
    bool hasDomain = false;
    if (auto slash = full.find(u'\\'); slash != std::u16string::npos) {
        domain = full.substr(0, slash);
        name = full.substr(slash + 1);
        hasDomain = true;
        if (domain == u".") domain = computer;
    } else if (auto at = full.rfind(u'@'); at != std::u16string::npos && at > 0) {
        name = full.substr(0, at);
        std::u16string suffix = full.substr(at + 1);
        const MachineProfile& p = Profile();
        if (SameName(suffix, computer) || SameName(suffix, p.dnsHostName)) {
            domain = computer;
        } else if (!db.domainName.empty() &&
                   (SameName(suffix, db.domainName) || SameName(suffix, db.domainDns))) {
            domain = db.domainName;
        } else {
            if (db.trustBroken) *error = ERROR_TRUSTED_DOMAIN_FAILURE;
            return nullptr;
        }
        hasDomain = true;
    }
    if (name.empty()) {
        if (!hasDomain) return nullptr;
        name = domain;  // "DOMAIN\" names the domain itself
    }
    bool intoDomain = !db.domainName.empty() && hasDomain && SameName(domain, db.domainName);
    if (intoDomain && db.trustBroken) {
        *error = ERROR_TRUSTED_DOMAIN_FAILURE;
        return nullptr;
    }
    if (hasDomain) {
        for (const auto& a : db.accounts)
            if (SameName(a.domain, domain) && SameName(a.name, name)) return &a;
        return nullptr;
    }
    // A bare name: well-known and built-in names, then the machine, then
    // the domain.
    const Account* local = nullptr;
    const Account* remote = nullptr;
    for (const auto& a : db.accounts) {
        if (!SameName(a.name, name)) continue;
        bool isDomain = !db.domainName.empty() && SameName(a.domain, db.domainName) &&
                        !SameName(a.name, db.domainName);
        if (isDomain) {
            if (!remote) remote = &a;
        } else if (!local || (SameName(local->domain, computer) && a.domain != computer &&
                              (a.domain.empty() || SameName(a.domain, u"NT AUTHORITY") ||
                               SameName(a.domain, u"BUILTIN")))) {
            local = &a;
        }
    }
    if (local) return local;
    if (db.trustBroken) {
        *error = ERROR_TRUSTED_DOMAIN_FAILURE;
        return nullptr;
    }
    return remote;
}

DWORD Logon(const std::u16string& user, const std::u16string& domain,
            const std::u16string& password, DWORD logonType, TokenPtr* token) {
    auto db = Db();
    std::u16string full = user;
    if (!domain.empty() && user.find(u'@') == std::u16string::npos) full = domain + u"\\" + user;
    DWORD error = 0;
    const Account* a = FindByName(*db, full, &error);
    if (!a || a->use != SidTypeUser) return ERROR_LOGON_FAILURE;
    // Compare the whole length every time.
    bool same = a->hasPassword && a->password.size() == password.size();
    unsigned diff = same ? 0u : 1u;
    for (size_t i = 0; i < password.size(); ++i)
        diff |= static_cast<unsigned>(password[i] ^ (i < a->password.size() ? a->password[i] : 0));
    if (diff) return ERROR_LOGON_FAILURE;
    // The checks after the password, in the order the local security
    // authority makes them: account state, then the logon right.
    if (a->disabled) return ERROR_ACCOUNT_DISABLED;
    if (a->lockedOut) return ERROR_ACCOUNT_LOCKED_OUT;
    if (a->passwordMustChange) return ERROR_PASSWORD_MUST_CHANGE;
    // Blank passwords are limited to console logons (the default policy).
    if (password.empty() && logonType != LOGON32_LOGON_INTERACTIVE)
        return ERROR_ACCOUNT_RESTRICTION;
    if (std::find(a->deniedLogonTypes.begin(), a->deniedLogonTypes.end(), logonType) !=
        a->deniedLogonTypes.end())
        return ERROR_LOGON_TYPE_NOT_GRANTED;
    bool elevated = logonType != LOGON32_LOGON_INTERACTIVE;
    DWORD rid = 0;
    std::memcpy(&rid, &a->sid[a->sid.size() - 4], 4);
    if (rid == DOMAIN_USER_RID_ADMIN) elevated = true;
    if (token) *token = MakeToken(*db, *a, elevated);
    return ERROR_SUCCESS;
}

}  // namespace winsys::security

using namespace winsys;
using namespace winsys::security;

namespace {

// Copies `text` and its NUL into `buffer` of `*cch` characters, or reports
// the size needed.
bool Fits(const std::u16string& text, LPCWSTR buffer, const LPDWORD cch) {
    return buffer && *cch >= text.size() + 1;
}

void CopyOut(const std::u16string& text, LPWSTR buffer) {
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

void CopyOutA(const std::u16string& text, LPSTR buffer) {
    std::string n = ToNarrow(text);
    std::memcpy(buffer, n.c_str(), n.size() + 1);
}

}  // namespace

BOOL WINAPI LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                               LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                               PSID_NAME_USE peUse) {
    WINSYS_FAIL_POINT("LookupAccountNameW", FALSE);
    if (!lpAccountName || !cbSid || !cchReferencedDomainName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto db = Db();
    if (!IsKnownSystem(*db, lpSystemName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    DWORD error = 0;
    const Account* a = FindByName(*db, lpAccountName, &error);
    if (!a) {
        SetLastError(error);
        return FALSE;
    }
    auto sidBytes = static_cast<DWORD>(a->sid.size());
    if (!Sid || *cbSid < sidBytes ||
        !Fits(a->domain, ReferencedDomainName, cchReferencedDomainName)) {
        *cbSid = sidBytes;
        *cchReferencedDomainName = static_cast<DWORD>(a->domain.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(Sid, a->sid.data(), sidBytes);
    *cbSid = sidBytes;
    CopyOut(a->domain, ReferencedDomainName);
    *cchReferencedDomainName = static_cast<DWORD>(a->domain.size());
    if (peUse) *peUse = a->use;
    return TRUE;
}

BOOL WINAPI LookupAccountNameA(LPCSTR lpSystemName, LPCSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                               LPSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                               PSID_NAME_USE peUse) {
    if (!lpAccountName || !cchReferencedDomainName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string system = FromNarrow(lpSystemName), name = FromNarrow(lpAccountName);
    std::u16string domain(*cchReferencedDomainName, u'\0');
    DWORD cch = *cchReferencedDomainName;
    BOOL ok = LookupAccountNameW(lpSystemName ? system.c_str() : nullptr, name.c_str(), Sid, cbSid,
                                 ReferencedDomainName ? domain.data() : nullptr, &cch, peUse);
    *cchReferencedDomainName = cch;
    if (ok) CopyOutA(domain.substr(0, cch), ReferencedDomainName);
    return ok;
}

BOOL WINAPI LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName,
                              LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                              PSID_NAME_USE peUse) {
    if (!cchName || !cchReferencedDomainName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!SidIsValid(Sid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    auto db = Db();
    if (!IsKnownSystem(*db, lpSystemName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    const Account* a = FindBySid(*db, Sid);
    if (a && db->trustBroken && !db->domainName.empty() && SameName(a->domain, db->domainName))
        a = nullptr;
    if (!a) {
        // A domain account's SID (S-1-5-21-... outside this machine) needs the trust.
        SidBytes s = SidOf(Sid);
        SidBytes m = db->machineSid;
        bool foreign = s.size() == m.size() + 4 && s[8] == 21 &&
                       !std::equal(m.begin() + 2, m.end(), s.begin() + 2);
        SetLastError(db->trustBroken && foreign ? ERROR_TRUSTED_DOMAIN_FAILURE : ERROR_NONE_MAPPED);
        return FALSE;
    }
    if (!Fits(a->name, Name, cchName) ||
        !Fits(a->domain, ReferencedDomainName, cchReferencedDomainName)) {
        *cchName = static_cast<DWORD>(a->name.size() + 1);
        *cchReferencedDomainName = static_cast<DWORD>(a->domain.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    CopyOut(a->name, Name);
    CopyOut(a->domain, ReferencedDomainName);
    *cchName = static_cast<DWORD>(a->name.size());
    *cchReferencedDomainName = static_cast<DWORD>(a->domain.size());
    if (peUse) *peUse = a->use;
    return TRUE;
}

BOOL WINAPI LookupAccountSidA(LPCSTR lpSystemName, PSID Sid, LPSTR Name, LPDWORD cchName,
                              LPSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                              PSID_NAME_USE peUse) {
    if (!cchName || !cchReferencedDomainName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string system = FromNarrow(lpSystemName);
    std::u16string name(*cchName, u'\0'), domain(*cchReferencedDomainName, u'\0');
    DWORD n = *cchName, d = *cchReferencedDomainName;
    BOOL ok = LookupAccountSidW(lpSystemName ? system.c_str() : nullptr, Sid,
                                Name ? name.data() : nullptr, &n,
                                ReferencedDomainName ? domain.data() : nullptr, &d, peUse);
    *cchName = n;
    *cchReferencedDomainName = d;
    if (ok) {
        CopyOutA(name.substr(0, n), Name);
        CopyOutA(domain.substr(0, d), ReferencedDomainName);
    }
    return ok;
}

namespace {

std::u16string EffectiveUserName() {
    SidBytes user = TokenUserSid(EffectiveToken());
    auto db = Db();
    const Account* a = FindBySid(*db, user.data());
    return a ? a->name : SidToText(user.data());
}

}  // namespace

BOOL WINAPI GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
    if (!pcbBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string name = EffectiveUserName();
    if (!Fits(name, lpBuffer, pcbBuffer)) {
        *pcbBuffer = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    CopyOut(name, lpBuffer);
    *pcbBuffer = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
    if (!pcbBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = ToNarrow(EffectiveUserName());
    if (!lpBuffer || *pcbBuffer < name.size() + 1) {
        *pcbBuffer = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
    *pcbBuffer = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

BOOL WINAPI LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword,
                       DWORD dwLogonType, DWORD /*dwLogonProvider*/, PHANDLE phToken) {
    if (!lpszUsername || !phToken) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwLogonType < LOGON32_LOGON_INTERACTIVE || dwLogonType > LOGON32_LOGON_NEW_CREDENTIALS ||
        dwLogonType == 6) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenPtr token;
    DWORD error = Logon(Str(lpszUsername), Str(lpszDomain), Str(lpszPassword), dwLogonType, &token);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // A network logon gives an impersonation token, the others a primary
    // one (as LogonUserW documents).
    if (dwLogonType == LOGON32_LOGON_NETWORK) {
        token->type = TokenImpersonation;
        token->level = SecurityImpersonation;
    }
    *phToken = NewTokenHandle(token, TOKEN_ALL_ACCESS);
    return TRUE;
}

namespace winsys::testing {

void LoadAccounts(const std::string& yaml) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    State& s = S();
    s.db.reset();
    if (yaml.empty()) {
        s.overridden = false;
        s.overrideNode = YAML::Node();
        return;
    }
    YAML::Node node = YAML::Load(yaml);
    s.overridden = true;
    s.overrideNode = node.IsMap() && node["accounts"] ? YAML::Node(node["accounts"]) : node;
}

}  // namespace winsys::testing

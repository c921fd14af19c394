// The W functions of the registry over the database, with the WOW64 views
// and the access masks of key handles.
//
// Views: in a 32-bit process on 64-bit Windows, keys below HKLM\SOFTWARE
// live in HKLM\SOFTWARE\WOW6432Node unless KEY_WOW64_64KEY asks for the
// 64-bit view. Shared (never redirected), as on Windows 10:
//   SOFTWARE\Classes, except its subkeys CLSID, DirectShow, Interface,
//     Media Type and MediaFoundation, which go to
//     SOFTWARE\Classes\Wow6432Node;
//   SOFTWARE\Clients, SOFTWARE\Policies, SOFTWARE\RegisteredApplications.
// The key SOFTWARE itself is shared; only what is below it is redirected.
// A handle remembers its view, and its subkeys are opened in it unless the
// call names another. A 64-bit process and 32-bit Windows see no
// redirection (KEY_WOW64_32KEY still reaches the 32-bit view of a 64-bit
// Windows).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "internal/fault.h"
#include "internal/handles.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/registry_store.h"
#include "registry/descriptor.h"
#include "registry/store.h"
#include "winsys/env.h"

namespace winsys::reg {
namespace {

constexpr std::int64_t kClassesRoot = -1;  // resolved through HKLM\SOFTWARE\Classes

struct KeyObject : KernelObject {
    HandleKind Kind() const override { return HandleKind::Registry; }
    std::int64_t id = 0;
    std::int64_t root = 0;
    std::vector<std::u16string> logical;  // path from the root as the caller named it
    DWORD access = 0;
    bool view32 = false;
};

RegistrySecurityHooks& Hooks() {
    static auto* h = new RegistrySecurityHooks;
    return *h;
}

bool Os64() {
    return Profile().Os64Bit();
}
bool DefaultView32() {
    return Profile().Wow64();
}

bool IsPredefined(HKEY h, KeyObject* out) {
    auto value = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h));
    if (reinterpret_cast<ULONG_PTR>(h) !=
        static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(value))))
        return false;
    KeyObject k;
    k.access = KEY_ALL_ACCESS | ACCESS_SYSTEM_SECURITY;
    k.view32 = DefaultView32();
    switch (value) {
        case 0x80000000u:
            k.id = kClassesRoot;
            k.root = kMachineRoot;
            k.logical = {u"SOFTWARE", u"Classes"};
            break;
        case 0x80000001u:
            k.id = k.root = kCurrentUserRoot;
            break;
        case 0x80000002u:
            k.id = k.root = kMachineRoot;
            break;
        case 0x80000003u:
            k.id = k.root = kUsersRoot;
            break;
        default:
            return false;
    }
    if (out) *out = std::move(k);
    return true;
}

// The key object of a handle (a copy for predefined keys).
LONG Resolve(HKEY h, KeyObject* out) {
    if (IsPredefined(h, out)) return ERROR_SUCCESS;
    auto obj = LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(h), HandleKind::Registry);
    if (!obj) return ERROR_INVALID_HANDLE;
    *out = *obj;
    return ERROR_SUCCESS;
}

bool In(const std::u16string& name, std::initializer_list<const char16_t*> list) {
    for (const char16_t* s : list)
        if (NamesEqual(name, s)) return true;
    return false;
}

// The physical path of a logical path below HKLM in the given view.
std::vector<std::u16string> Redirect(const std::vector<std::u16string>& logical, bool view32) {
    if (!view32 || !Os64() || logical.size() < 2 || !NamesEqual(logical[0], u"SOFTWARE"))
        return logical;
    const std::u16string& top = logical[1];
    if (NamesEqual(top, u"WOW6432Node")) return logical;
    std::vector<std::u16string> out = logical;
    if (NamesEqual(top, u"Classes")) {
        if (logical.size() >= 3 && In(logical[2], {u"CLSID", u"DirectShow", u"Interface",
                                                   u"Media Type", u"MediaFoundation"}))
            out.insert(out.begin() + 2, u"Wow6432Node");
        return out;
    }
    if (In(top, {u"Clients", u"Policies", u"RegisteredApplications"})) return logical;
    out.insert(out.begin() + 1, u"WOW6432Node");
    return out;
}

bool ViewOf(REGSAM sam, bool inherited) {
    if (!Os64()) return false;
    if (sam & KEY_WOW64_64KEY) return false;
    if (sam & KEY_WOW64_32KEY) return true;
    return inherited;
}

DWORD MapAccess(REGSAM sam) {
    DWORD a = sam & ~static_cast<DWORD>(KEY_WOW64_RES);
    if (a & GENERIC_READ) a |= KEY_READ;
    if (a & GENERIC_WRITE) a |= KEY_WRITE;
    if (a & GENERIC_EXECUTE) a |= KEY_EXECUTE;
    if (a & GENERIC_ALL) a |= KEY_ALL_ACCESS;
    if (a & MAXIMUM_ALLOWED) a |= KEY_ALL_ACCESS;
    return a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

// The current id of a handle's key, or ERROR_KEY_DELETED.
LONG BaseId(Tx& tx, const KeyObject& k, std::int64_t* id) {
    if (k.id == kClassesRoot) {
        *id = tx.Walk(kMachineRoot, k.logical);
        return *id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    if (!tx.KeyExists(k.id)) return ERROR_KEY_DELETED;
    *id = k.id;
    return ERROR_SUCCESS;
}

LONG CheckSubKey(LPCWSTR sub, std::vector<std::u16string>* parts) {
    parts->clear();
    if (!sub) return ERROR_SUCCESS;
    if (sub[0] == u'\\') return ERROR_BAD_PATHNAME;
    *parts = SplitPath(sub);
    for (const auto& p : *parts)
        if (p.size() > 255) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// Where a subkey of `base` is: its logical path and, walking from
// `*from`, its physical path.
struct Target {
    std::vector<std::u16string> logical;
    std::vector<std::u16string> physical;
    bool fromRoot = false;
    bool view32 = false;
};

Target TargetOf(const KeyObject& base, const std::vector<std::u16string>& sub, REGSAM sam) {
    Target t;
    t.view32 = ViewOf(sam, base.view32);
    t.logical = base.logical;
    t.logical.insert(t.logical.end(), sub.begin(), sub.end());
    // Redirection decides below HKLM\SOFTWARE and HKLM\SOFTWARE\Classes
    // only, so handles deeper down walk from their own key.
    if (base.root == kMachineRoot && base.logical.size() <= 2) {
        t.fromRoot = true;
        t.physical = Redirect(t.logical, t.view32);
    } else {
        t.physical = sub;
    }
    return t;
}

LONG CheckKeyAccess(Tx& tx, std::int64_t id, DWORD desired, DWORD* granted) {
    *granted = desired;
    if (!Hooks().checkAccess) return ERROR_SUCCESS;
    return static_cast<LONG>(Hooks().checkAccess(tx.Descriptor(id), desired, granted));
}

HKEY NewHandle(std::int64_t id, const KeyObject& base, const Target& t, DWORD access) {
    auto k = std::make_shared<KeyObject>();
    k->id = id;
    k->root = base.root;
    k->logical = t.logical;
    k->access = access;
    k->view32 = t.view32;
    return reinterpret_cast<HKEY>(InsertHandle(k));
}

LONG Need(const KeyObject& k, DWORD rights) {
    return (k.access & rights) == rights ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

std::u16string NameOf(LPCWSTR s) {
    return s ? std::u16string(s) : std::u16string();
}

// Runs `fn` on the current id of the key behind `h` after checking the
// handle grants `rights`.
LONG OnKey(HKEY h, DWORD rights, bool write, const std::function<LONG(Tx&, std::int64_t)>& fn) {
    KeyObject k;
    LONG rc = Resolve(h, &k);
    if (rc != ERROR_SUCCESS) return rc;
    rc = Need(k, rights);
    if (rc != ERROR_SUCCESS) return rc;
    return static_cast<LONG>(Transact(write, [&](Tx& tx) -> DWORD {
        std::int64_t id = 0;
        LONG r = BaseId(tx, k, &id);
        if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
        return static_cast<DWORD>(fn(tx, id));
    }));
}

// Finds the key a subkey path names (for open and delete).
LONG FindTarget(Tx& tx, const KeyObject& base, const Target& t, std::int64_t* id) {
    std::int64_t from = 0;
    LONG rc = BaseId(tx, base, &from);
    if (rc != ERROR_SUCCESS) return rc;
    *id = t.fromRoot ? tx.Walk(base.root, t.physical) : tx.Walk(from, t.physical);
    return *id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

std::u16string ExpandEnvironment(const std::u16string& s);

}  // namespace

void SetHooksForStore(const RegistrySecurityHooks& hooks) {
    Hooks() = hooks;
}

}  // namespace winsys::reg

namespace winsys {

void SetRegistrySecurityHooks(const RegistrySecurityHooks& hooks) {
    reg::SetHooksForStore(hooks);
}

GENERIC_MAPPING RegistryGenericMapping() {
    return GENERIC_MAPPING{KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};
}

}  // namespace winsys

using namespace winsys;
using namespace winsys::reg;

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
    WINSYS_FAIL_POINT("RegOpenKeyExW", static_cast<LSTATUS>(GetLastError()));
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    (void)ulOptions;
    KeyObject base;
    LONG rc = Resolve(hKey, &base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> sub;
    if ((rc = CheckSubKey(lpSubKey, &sub)) != ERROR_SUCCESS) return rc;
    Target t = TargetOf(base, sub, samDesired);
    DWORD desired = MapAccess(samDesired);
    std::int64_t id = 0;
    DWORD granted = desired;
    rc = static_cast<LONG>(Transact(false, [&](Tx& tx) -> DWORD {
        LONG r = FindTarget(tx, base, t, &id);
        if (r == ERROR_SUCCESS) r = CheckKeyAccess(tx, id, desired, &granted);
        return static_cast<DWORD>(r);
    }));
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = NewHandle(id, base, t, granted);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    WINSYS_FAIL_POINT("RegCreateKeyExW", static_cast<LSTATUS>(GetLastError()));
    if (!phkResult || Reserved != 0) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (dwOptions & ~(REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK))
        return ERROR_INVALID_PARAMETER;
    KeyObject base;
    LONG rc = Resolve(hKey, &base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> sub;
    if ((rc = CheckSubKey(lpSubKey, &sub)) != ERROR_SUCCESS) return rc;
    Bytes givenSd;
    if (lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
        DescriptorParts parts;
        if (!ParseDescriptor(lpSecurityAttributes->lpSecurityDescriptor, &parts))
            return ERROR_INVALID_SECURITY_DESCR;
        givenSd = MakeSelfRelative(parts);
    }
    // The class is the new key's own (an existing key keeps its class, and
    // the keys made above it have none).
    const std::u16string keyClass = lpClass ? std::u16string(lpClass) : std::u16string();
    Target t = TargetOf(base, sub, samDesired);
    DWORD desired = MapAccess(samDesired);
    DWORD granted = desired;
    std::int64_t id = 0;
    bool created = false;
    rc = static_cast<LONG>(Transact(true, [&](Tx& tx) -> DWORD {
        std::int64_t from = 0;
        LONG r = BaseId(tx, base, &from);
        if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
        std::int64_t cur = t.fromRoot ? base.root : from;
        created = false;
        for (size_t i = 0; i < t.physical.size(); ++i) {
            std::int64_t next = 0;
            if (tx.FindChild(cur, t.physical[i], &next)) {
                cur = next;
                continue;
            }
            // Nothing is made at the top of HKLM or HKU; a new key needs a
            // handle that may create subkeys.
            if (cur == kMachineRoot || cur == kUsersRoot) return ERROR_ACCESS_DENIED;
            if (Need(base, KEY_CREATE_SUB_KEY) != ERROR_SUCCESS) return ERROR_ACCESS_DENIED;
            bool last = i + 1 == t.physical.size();
            Bytes sd;
            if (last && !givenSd.empty()) {
                sd = givenSd;
            } else if (Hooks().newKeyDescriptor) {
                sd = Hooks().newKeyDescriptor(tx.Descriptor(cur));
            }
            cur = tx.CreateChild(cur, t.physical[i], sd, last ? keyClass : std::u16string());
            created = last;
        }
        id = cur;
        return static_cast<DWORD>(CheckKeyAccess(tx, id, desired, &granted));
    }));
    if (rc != ERROR_SUCCESS) return rc;
    *phkResult = NewHandle(id, base, t, granted);
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    WINSYS_FAIL_POINT("RegCloseKey", static_cast<LSTATUS>(GetLastError()));
    if (IsPredefined(hKey, nullptr)) return ERROR_SUCCESS;
    auto h = reinterpret_cast<HANDLE>(hKey);
    if (!LookupHandleAs<KeyObject>(h, HandleKind::Registry)) return ERROR_INVALID_HANDLE;
    std::shared_ptr<KernelObject> object;
    if (!RemoveHandle(h, &object)) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    WINSYS_FAIL_POINT("RegConnectRegistryW", static_cast<LSTATUS>(GetLastError()));
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    std::u16string name = NameOf(lpMachineName);
    while (!name.empty() && name[0] == u'\\') name.erase(0, 1);
    if (!name.empty() && !NamesEqual(name, Profile().computerName) &&
        !NamesEqual(name, Profile().dnsHostName))
        return ERROR_BAD_NETPATH;
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS) return ERROR_INVALID_HANDLE;
    *phkResult = hKey;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegFlushKey(HKEY hKey) {
    WINSYS_FAIL_POINT("RegFlushKey", static_cast<LSTATUS>(GetLastError()));
    // Every change is committed when its call returns.
    return OnKey(hKey, 0, false, [](Tx&, std::int64_t) { return ERROR_SUCCESS; });
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    WINSYS_FAIL_POINT("RegQueryValueExW", static_cast<LSTATUS>(GetLastError()));
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    ValueRow v;
    LONG rc = OnKey(hKey, KEY_QUERY_VALUE, false, [&](Tx& tx, std::int64_t id) {
        return tx.GetValue(id, NameOf(lpValueName), &v) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = v.type;
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(v.data.size());
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

namespace {

DWORD TypeBit(DWORD type) {
    switch (type) {
        case REG_NONE:
            return RRF_RT_REG_NONE;
        case REG_SZ:
            return RRF_RT_REG_SZ;
        case REG_EXPAND_SZ:
            return RRF_RT_REG_EXPAND_SZ;
        case REG_BINARY:
            return RRF_RT_REG_BINARY;
        case REG_DWORD:
            return RRF_RT_REG_DWORD;
        case REG_MULTI_SZ:
            return RRF_RT_REG_MULTI_SZ;
        case REG_QWORD:
            return RRF_RT_REG_QWORD;
        default:
            return 0;
    }
}

std::u16string UnitsOf(const Bytes& b) {
    std::u16string s(b.size() / 2, u'\0');
    if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

Bytes BytesOf(const std::u16string& s) {
    Bytes b(s.size() * 2);
    if (!s.empty()) std::memcpy(b.data(), s.data(), b.size());
    return b;
}

}  // namespace

LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags,
                            LPDWORD pdwType, PVOID pvData, LPDWORD pcbData) {
    WINSYS_FAIL_POINT("RegGetValueW", static_cast<LSTATUS>(GetLastError()));
    DWORD allowed = dwFlags & RRF_RT_ANY;
    bool noExpand = (dwFlags & RRF_NOEXPAND) != 0;
    if (!allowed || (pvData && !pcbData)) return ERROR_INVALID_PARAMETER;
    // Asking for REG_EXPAND_SZ is only meaningful without expansion.
    if ((allowed & RRF_RT_REG_EXPAND_SZ) && !noExpand && allowed != RRF_RT_ANY)
        return ERROR_INVALID_PARAMETER;
    auto fail = [&](LONG rc) {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData && pcbData) std::memset(pvData, 0, *pcbData);
        return rc;
    };
    HKEY key = hkey;
    HKEY opened = nullptr;
    if (lpSubKey && *lpSubKey) {
        REGSAM view = (dwFlags & RRF_SUBKEY_WOW6464KEY)   ? KEY_WOW64_64KEY
                      : (dwFlags & RRF_SUBKEY_WOW6432KEY) ? KEY_WOW64_32KEY
                                                          : 0;
        LONG rc = RegOpenKeyExW(hkey, lpSubKey, 0, KEY_QUERY_VALUE | view, &opened);
        if (rc != ERROR_SUCCESS) return fail(rc);
        key = opened;
    }
    ValueRow v;
    LONG rc = OnKey(key, KEY_QUERY_VALUE, false, [&](Tx& tx, std::int64_t id) {
        return tx.GetValue(id, NameOf(lpValue), &v) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (opened) RegCloseKey(opened);
    if (rc != ERROR_SUCCESS) return fail(rc);
    DWORD type = v.type;
    // An expandable string is read as the plain string it expands to.
    DWORD effective = type == REG_EXPAND_SZ && !noExpand ? REG_SZ : type;
    if (allowed != RRF_RT_ANY) {
        if (!(TypeBit(effective) & allowed)) return fail(ERROR_UNSUPPORTED_TYPE);
        // RRF_RT_DWORD and RRF_RT_QWORD take REG_BINARY data of their size.
        if (type == REG_BINARY && (allowed & (RRF_RT_REG_DWORD | RRF_RT_REG_QWORD))) {
            size_t want = (allowed & RRF_RT_REG_DWORD) ? 4 : 8;
            if (v.data.size() != want) return fail(ERROR_DATATYPE_MISMATCH);
        }
    }
    if (allowed != RRF_RT_ANY &&
        ((type == REG_DWORD && v.data.size() != 4) || (type == REG_QWORD && v.data.size() != 8)))
        return fail(ERROR_DATATYPE_MISMATCH);
    Bytes out = v.data;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        std::u16string text = UnitsOf(out);
        if (type == REG_EXPAND_SZ && !noExpand) {
            std::u16string plain = text;
            while (!plain.empty() && plain.back() == u'\0') plain.pop_back();
            text = ExpandEnvironment(plain);
            text += u'\0';
            type = REG_SZ;
        }
        // The data comes back terminated even when it was stored without.
        if (text.empty() || text.back() != u'\0') text += u'\0';
        if (v.type == REG_MULTI_SZ && (text.size() < 2 || text[text.size() - 2] != u'\0'))
            text += u'\0';
        out = BytesOf(text);
    }
    if (pdwType) *pdwType = type;
    if (!pcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(out.size());
    if (pvData && *pcbData < size) {
        LONG r = fail(ERROR_MORE_DATA);
        *pcbData = size;
        return r;
    }
    if (pvData && size) std::memcpy(pvData, out.data(), size);
    *pcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    WINSYS_FAIL_POINT("RegSetValueExW", static_cast<LSTATUS>(GetLastError()));
    (void)Reserved;
    if (!lpData && cbData) return ERROR_NOACCESS;
    std::u16string name = NameOf(lpValueName);
    if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
    Bytes data(lpData, lpData + (lpData ? cbData : 0));
    return OnKey(hKey, KEY_SET_VALUE, true, [&](Tx& tx, std::int64_t id) {
        tx.SetValue(id, name, dwType, data);
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    WINSYS_FAIL_POINT("RegDeleteValueW", static_cast<LSTATUS>(GetLastError()));
    return OnKey(hKey, KEY_SET_VALUE, true, [&](Tx& tx, std::int64_t id) {
        return tx.DeleteValue(id, NameOf(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

namespace {

LONG DeleteKeyIn(HKEY hKey, LPCWSTR lpSubKey, REGSAM view, bool tree) {
    KeyObject base;
    LONG rc = Resolve(hKey, &base);
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::u16string> sub;
    if ((rc = CheckSubKey(lpSubKey, &sub)) != ERROR_SUCCESS) return rc;
    if (tree && !lpSubKey) {
        rc = Need(base, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_SET_VALUE);
        if (rc != ERROR_SUCCESS) return rc;
    }
    Target t = TargetOf(base, sub, view);
    return static_cast<LONG>(Transact(true, [&](Tx& tx) -> DWORD {
        std::int64_t id = 0;
        LONG r = FindTarget(tx, base, t, &id);
        if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
        if (tx.Parent(id) == 0) return ERROR_ACCESS_DENIED;  // a root
        DWORD granted = 0;
        r = CheckKeyAccess(
            tx, id, tree ? DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE : DELETE, &granted);
        if (r != ERROR_SUCCESS) return static_cast<DWORD>(r);
        if (tree) {
            tx.DeleteTree(id, !lpSubKey);
            if (!lpSubKey) tx.DeleteValues(id);
            return ERROR_SUCCESS;
        }
        // Windows does not delete a key that still has subkeys.
        if (tx.ChildCount(id) != 0) return ERROR_ACCESS_DENIED;
        tx.DeleteKey(id);
        return ERROR_SUCCESS;
    }));
}

}  // namespace

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    WINSYS_FAIL_POINT("RegDeleteKeyW", static_cast<LSTATUS>(GetLastError()));
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return DeleteKeyIn(hKey, lpSubKey, 0, false);
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD Reserved) {
    WINSYS_FAIL_POINT("RegDeleteKeyExW", static_cast<LSTATUS>(GetLastError()));
    if (!lpSubKey || Reserved != 0) return ERROR_INVALID_PARAMETER;
    return DeleteKeyIn(hKey, lpSubKey, samDesired & KEY_WOW64_RES, false);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    WINSYS_FAIL_POINT("RegDeleteTreeW", static_cast<LSTATUS>(GetLastError()));
    return DeleteKeyIn(hKey, lpSubKey, 0, true);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
    WINSYS_FAIL_POINT("RegEnumKeyExW", static_cast<LSTATUS>(GetLastError()));
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass))
        return ERROR_INVALID_PARAMETER;
    KeyRow row;
    LONG rc = OnKey(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](Tx& tx, std::int64_t id) {
        return tx.ChildAt(id, dwIndex, &row) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (row.name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
    if (lpClass && row.keyClass.size() + 1 > *lpcchClass) return ERROR_MORE_DATA;
    std::memcpy(lpName, row.name.c_str(), (row.name.size() + 1) * sizeof(WCHAR));
    *lpcchName = static_cast<DWORD>(row.name.size());
    if (lpClass) {
        std::memcpy(lpClass, row.keyClass.c_str(), (row.keyClass.size() + 1) * sizeof(WCHAR));
        *lpcchClass = static_cast<DWORD>(row.keyClass.size());
    }
    if (lpftLastWriteTime) {
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(row.written);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(row.written >> 32);
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    WINSYS_FAIL_POINT("RegEnumValueW", static_cast<LSTATUS>(GetLastError()));
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    ValueRow v;
    LONG rc = OnKey(hKey, KEY_QUERY_VALUE, false, [&](Tx& tx, std::int64_t id) {
        return tx.ValueAt(id, dwIndex, &v) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (v.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
    std::memcpy(lpValueName, v.name.c_str(), (v.name.size() + 1) * sizeof(WCHAR));
    *lpcchValueName = static_cast<DWORD>(v.name.size());
    if (lpType) *lpType = v.type;
    if (!lpcbData) return ERROR_SUCCESS;
    DWORD size = static_cast<DWORD>(v.data.size());
    if (lpData && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData && size) std::memcpy(lpData, v.data.data(), size);
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    WINSYS_FAIL_POINT("RegQueryInfoKeyW", static_cast<LSTATUS>(GetLastError()));
    if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    DWORD subkeys = 0, maxSub = 0, maxClass = 0, values = 0, maxName = 0, maxData = 0, sdSize = 0;
    std::int64_t written = 0;
    std::u16string keyClass;
    LONG rc = OnKey(hKey, KEY_QUERY_VALUE, false, [&](Tx& tx, std::int64_t id) {
        for (const KeyRow& k : tx.Children(id)) {
            ++subkeys;
            maxSub = std::max(maxSub, static_cast<DWORD>(k.name.size()));
            maxClass = std::max(maxClass, static_cast<DWORD>(k.keyClass.size()));
        }
        keyClass = tx.Class(id);
        for (const ValueRow& v : tx.Values(id)) {
            ++values;
            maxName = std::max(maxName, static_cast<DWORD>(v.name.size()));
            maxData = std::max(maxData, static_cast<DWORD>(v.data.size()));
        }
        Bytes sd = tx.Descriptor(id);
        sdSize = static_cast<DWORD>(sd.empty() ? DefaultKeyDescriptor().size() : sd.size());
        written = tx.Written(id);
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (lpcchClass) {
        // Without a buffer the length alone is asked for; a buffer too small
        // gets the length too.
        const bool fits = keyClass.size() + 1 <= *lpcchClass;
        if (lpClass && fits)
            std::memcpy(lpClass, keyClass.c_str(), (keyClass.size() + 1) * sizeof(WCHAR));
        *lpcchClass = static_cast<DWORD>(keyClass.size());
        if (lpClass && !fits) return ERROR_MORE_DATA;
    }
    if (lpcSubKeys) *lpcSubKeys = subkeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = maxClass;
    if (lpcValues) *lpcValues = values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = sdSize;
    if (lpftLastWriteTime) {
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(written);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(written >> 32);
    }
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                                 PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                 LPDWORD lpcbSecurityDescriptor) {
    WINSYS_FAIL_POINT("RegGetKeySecurity", static_cast<LSTATUS>(GetLastError()));
    if (!lpcbSecurityDescriptor) return ERROR_INVALID_PARAMETER;
    DWORD rights = 0;
    if (SecurityInformation &
        (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION))
        rights |= READ_CONTROL;
    if (SecurityInformation & SACL_SECURITY_INFORMATION) rights |= ACCESS_SYSTEM_SECURITY;
    Bytes stored;
    LONG rc = OnKey(hKey, rights, false, [&](Tx& tx, std::int64_t id) {
        stored = tx.Descriptor(id);
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    DescriptorParts all;
    if (!ParseStoredDescriptor(stored.empty() ? DefaultKeyDescriptor() : stored, &all))
        return ERROR_REGISTRY_CORRUPT;
    DescriptorParts part;
    part.control =
        static_cast<WORD>(all.control & (SE_DACL_PROTECTED | SE_SACL_PROTECTED |
                                         SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED));
    if (SecurityInformation & OWNER_SECURITY_INFORMATION) part.owner = all.owner;
    if (SecurityInformation & GROUP_SECURITY_INFORMATION) part.group = all.group;
    if (SecurityInformation & DACL_SECURITY_INFORMATION) {
        part.dacl = all.dacl;
        part.control |= static_cast<WORD>(all.control & (SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    }
    if (SecurityInformation & SACL_SECURITY_INFORMATION) {
        part.sacl = all.sacl;
        part.control |= static_cast<WORD>(all.control & (SE_SACL_PRESENT | SE_SACL_DEFAULTED));
    }
    Bytes out = MakeSelfRelative(part);
    DWORD size = static_cast<DWORD>(out.size());
    if (!pSecurityDescriptor || *lpcbSecurityDescriptor < size) {
        *lpcbSecurityDescriptor = size;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(pSecurityDescriptor, out.data(), size);
    *lpcbSecurityDescriptor = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                                 PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    WINSYS_FAIL_POINT("RegSetKeySecurity", static_cast<LSTATUS>(GetLastError()));
    DescriptorParts given;
    if (!ParseDescriptor(pSecurityDescriptor, &given)) return ERROR_INVALID_SECURITY_DESCR;
    DWORD rights = 0;
    if (SecurityInformation & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION))
        rights |= WRITE_OWNER;
    if (SecurityInformation & DACL_SECURITY_INFORMATION) rights |= WRITE_DAC;
    if (SecurityInformation & SACL_SECURITY_INFORMATION) rights |= ACCESS_SYSTEM_SECURITY;
    return OnKey(hKey, rights, true, [&](Tx& tx, std::int64_t id) -> LONG {
        Bytes stored = tx.Descriptor(id);
        DescriptorParts cur;
        if (!ParseStoredDescriptor(stored.empty() ? DefaultKeyDescriptor() : stored, &cur))
            return ERROR_REGISTRY_CORRUPT;
        if (SecurityInformation & OWNER_SECURITY_INFORMATION) cur.owner = given.owner;
        if (SecurityInformation & GROUP_SECURITY_INFORMATION) cur.group = given.group;
        if (SecurityInformation & DACL_SECURITY_INFORMATION) {
            cur.dacl = given.dacl;
            cur.control = static_cast<WORD>(
                (cur.control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_DACL_PROTECTED)) |
                (given.control & (SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_DACL_PROTECTED)));
            if (SecurityInformation & PROTECTED_DACL_SECURITY_INFORMATION)
                cur.control |= SE_DACL_PROTECTED;
            if (SecurityInformation & UNPROTECTED_DACL_SECURITY_INFORMATION)
                cur.control = static_cast<WORD>(cur.control & ~SE_DACL_PROTECTED);
        }
        if (SecurityInformation & SACL_SECURITY_INFORMATION) {
            cur.sacl = given.sacl;
            cur.control = static_cast<WORD>(
                (cur.control & ~(SE_SACL_PRESENT | SE_SACL_DEFAULTED | SE_SACL_PROTECTED)) |
                (given.control & (SE_SACL_PRESENT | SE_SACL_DEFAULTED | SE_SACL_PROTECTED)));
        }
        tx.SetDescriptor(id, MakeSelfRelative(cur));
        return ERROR_SUCCESS;
    });
}

namespace winsys::reg {
namespace {

// %NAME% expanded by ExpandEnvironmentStringsW; unknown names stay as
// written.
std::u16string ExpandEnvironment(const std::u16string& s) {
    DWORD needed = ExpandEnvironmentStringsW(s.c_str(), nullptr, 0);
    if (needed == 0) return s;
    std::u16string out(needed, u'\0');
    DWORD got = ExpandEnvironmentStringsW(s.c_str(), out.data(), needed);
    if (got == 0 || got > needed) return s;
    out.resize(got - 1);
    return out;
}

}  // namespace
}  // namespace winsys::reg

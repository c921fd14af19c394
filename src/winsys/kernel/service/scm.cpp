// The Service Control Manager. A service is a key under
// HKLM\SYSTEM\CurrentControlSet\Services with a "Type" value (Start,
// ErrorControl, ImagePath, Group, DependOnService, ObjectName, DisplayName,
// Description, FailureActions, FailureCommand, DelayedAutostart,
// FailureActionsOnNonCrashFailures, LaunchProtected). The running states
// are kept in the machine's shared store, so every process of the machine
// sees a start or stop made by another; each call reads them in and writes
// them back under the store's services lock. The profile's `services:` section adds services and
// scripts how they start and stop:
//
//   services:
//     - name: msiserver            # required
//       display_name: Windows Installer
//       type: own_process          # own_process, share_process, kernel_driver,
//                                  # file_system_driver, or a number
//       start_type: demand         # boot, system, auto, demand, disabled, or a number
//       error_control: 1
//       binary_path: C:\Windows\system32\msiexec.exe /V
//       group: ""
//       dependencies: [RpcSs]
//       account: LocalSystem
//       description: ""
//       state: stopped             # stopped or running
//       controls_accepted: 1       # SERVICE_ACCEPT_* bits while running
//       process_id: 0              # 0: a number is made up while running
//       exit_code: 0
//       start:                     # what StartServiceW does
//         pending_polls: 1         # status reads that still say START_PENDING
//         checkpoint: advance      # advance (one per read) or stuck
//         wait_hint: 2000
//         state: running           # the state reached after the pending reads
//         exit_code: 0             # its Win32 exit code (a failed start: stopped, non-zero)
//       stop: {pending_polls: 1, checkpoint: advance, wait_hint: 2000, state: stopped}
//
// Status reads (QueryServiceStatus[Ex]) drive the pending states, so polling
// loops run at the speed of the caller's Sleep (instant under the virtual
// clock). Rights: an administrator token gets what it asks for; another
// token only the query rights. A profile that names no "msiserver" gets the
// Windows Installer service, stopped, with the keys shown above.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "internal/machine_store.h"
#include "internal/modules.h"
#include "internal/security.h"
#include "internal/service_hold.h"
#include "security/model.h"
#include "winsys/registry.h"
#include "winsys/service.h"
#include "winsys/testing_service.h"

#ifndef RPC_X_NULL_REF_POINTER
#define RPC_X_NULL_REF_POINTER 1780L
#endif

struct SC_HANDLE__ {
    bool manager = false;
    DWORD access = 0;
    std::u16string name;  // services: the name as stored
    std::u16string key;   // services: the lower-case name
};

namespace {

using winsys::security::FromUtf8;
using winsys::security::SameName;

constexpr const char16_t* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

struct Script {
    DWORD pendingPolls = 1;
    bool advance = true;
    DWORD waitHint = 2000;
    DWORD finalState = SERVICE_RUNNING;
    DWORD exitCode = 0;
};

struct Runtime {
    DWORD state = SERVICE_STOPPED;
    DWORD controls = SERVICE_ACCEPT_STOP;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;
    DWORD exitCode = 0;
    DWORD processId = 0;
    DWORD profilePid = 0;
    Script start;
    Script stop{1, true, 2000, SERVICE_STOPPED, 0};
    bool pending = false;
    DWORD pendingLeft = 0;
    Script active;
    bool markedForDelete = false;
    unsigned handles = 0;  // this process's handles (not shared)
    // A process that holds the service busy (the installation engine): while
    // it runs, the service accepts `heldControls`; when it has ended, the
    // controls go back to `releasedControls`.
    DWORD holderPid = 0;
    ULONGLONG holderStart = 0;
    DWORD releasedControls = 0;
};
static_assert(std::is_trivially_copyable_v<Runtime> &&
              sizeof(Runtime) <= winsys::store::kRuntimeBytes);

struct State {
    std::recursive_mutex lock;
    std::map<std::u16string, Runtime> services;
    bool materialized = false;
    unsigned generation = 0;  // the profile the services were made from
    std::set<SC_HANDLE> handles;
    std::vector<std::string> calls;
    std::vector<winsys::testing::FilterCall> filterCalls;
    std::set<std::u16string> loadedFilters;
    DWORD nextPid = 4100;
};

State& S() {
    static auto* s = new State;
    return *s;
}

// The calls in progress on this thread that hold the machine's services.
thread_local int t_syncDepth = 0;

// Under the state's lock: holds the machine's services lock for its
// lifetime (the outermost one on a thread), reading the running states in
// at the start and writing them back at the end.
class MachineSync {
public:
    explicit MachineSync(State& s) : s_(s) {
        if (t_syncDepth++ > 0) return;
        lock_.emplace();
        Pull();
    }
    ~MachineSync() {
        if (--t_syncDepth > 0) return;
        Push();
        lock_.reset();
    }
    MachineSync(const MachineSync&) = delete;
    MachineSync& operator=(const MachineSync&) = delete;

private:
    void Pull() {
        winsys::store::Store& m = winsys::store::TheStore();
        s_.nextPid = m.nextPid;
        if (m.servicesStamp == 0) return;  // nothing made on this machine yet
        std::map<std::u16string, Runtime> in;
        for (const auto& slot : m.services) {
            if (!slot.used) continue;
            Runtime r;
            std::memcpy(&r, slot.runtime, sizeof r);
            std::u16string key(slot.key, slot.keyLength);
            auto local = s_.services.find(key);
            r.handles = local == s_.services.end() ? 0 : local->second.handles;
            if (r.holderPid && !winsys::store::ProcessAlive(static_cast<std::int32_t>(r.holderPid),
                                                            r.holderStart)) {
                r.controls = r.releasedControls;
                r.holderPid = 0;
                r.holderStart = 0;
            }
            in[key] = r;
        }
        s_.services = std::move(in);
    }
    void Push() {
        winsys::store::Store& m = winsys::store::TheStore();
        m.nextPid = s_.nextPid;
        if (m.servicesStamp == 0) return;
        std::size_t i = 0;
        for (const auto& [key, r] : s_.services) {
            if (i == winsys::store::kServices) break;
            if (key.size() > winsys::store::kServiceKeyChars) continue;
            auto& slot = m.services[i++];
            slot.used = 1;
            slot.keyLength = static_cast<std::uint32_t>(key.size());
            std::copy(key.begin(), key.end(), slot.key);
            std::memcpy(slot.runtime, &r, sizeof r);
        }
        for (; i < winsys::store::kServices; ++i) m.services[i].used = 0;
    }

    State& s_;
    std::optional<winsys::store::ServicesGuard> lock_;
};

std::u16string Lower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

std::u16string KeyPath(const std::u16string& name) {
    return std::u16string(kServicesKey) + u"\\" + name;
}

// --- Registry access --------------------------------------------------

HKEY OpenKey(const std::u16string& path, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

// An open key and the first failure of the writes made through it, so that
// a call that writes several values can report a write that failed.
struct Key {
    HKEY h = nullptr;
    LONG error = ERROR_SUCCESS;
    explicit Key(HKEY k) : h(k) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { Close(); }
    void Close() {
        if (h) RegCloseKey(h);
        h = nullptr;
    }
    void Keep(LONG rc) {
        if (error == ERROR_SUCCESS) error = rc;
    }
};

bool ReadDword(HKEY key, const char16_t* name, DWORD* out) {
    DWORD type = 0, size = sizeof(DWORD), value = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    *out = value;
    return true;
}

std::vector<BYTE> ReadRaw(HKEY key, const char16_t* name, DWORD* typeOut = nullptr) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<BYTE> data(size);
    if (size && RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return {};
    data.resize(size);
    if (typeOut) *typeOut = type;
    return data;
}

std::u16string ReadString(HKEY key, const char16_t* name) {
    std::vector<BYTE> raw = ReadRaw(key, name);
    std::u16string s(raw.size() / 2, u'\0');
    if (!s.empty()) std::memcpy(s.data(), raw.data(), s.size() * 2);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

std::vector<std::u16string> ReadMulti(HKEY key, const char16_t* name) {
    std::vector<BYTE> raw = ReadRaw(key, name);
    std::vector<std::u16string> out;
    std::u16string cur;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        char16_t c = static_cast<char16_t>(raw[i] | (raw[i + 1] << 8));
        if (c == 0) {
            if (cur.empty()) break;
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

void WriteDword(Key& key, const char16_t* name, DWORD value) {
    key.Keep(RegSetValueExW(key.h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof(value)));
}

void WriteString(Key& key, const char16_t* name, const std::u16string& value, DWORD type = REG_SZ) {
    key.Keep(RegSetValueExW(key.h, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(2 * (value.size() + 1))));
}

void WriteMulti(Key& key, const char16_t* name, const std::vector<std::u16string>& values) {
    std::u16string block;
    for (const auto& v : values) block += v + u'\0';
    block += u'\0';
    key.Keep(RegSetValueExW(key.h, name, 0, REG_MULTI_SZ,
                            reinterpret_cast<const BYTE*>(block.data()),
                            static_cast<DWORD>(2 * block.size())));
}

// Removes a value; one that is not there is no failure.
void DeleteValue(Key& key, const char16_t* name) {
    LONG rc = RegDeleteValueW(key.h, name);
    if (rc != ERROR_FILE_NOT_FOUND) key.Keep(rc);
}

// Removes the key of the service `name` and everything under it.
void DeleteServiceKey(const std::u16string& name) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
    HKEY services = OpenKey(kServicesKey, KEY_ALL_ACCESS);
    if (services) {
        RegDeleteKeyExW(services, name.c_str(), KEY_WOW64_64KEY, 0);
        RegCloseKey(services);
    }
}

// The stored name of an existing service (its key's spelling), or empty.
std::u16string StoredName(const std::u16string& name) {
    Key services(OpenKey(kServicesKey, KEY_READ));
    if (!services.h) return {};
    for (DWORD i = 0;; ++i) {
        char16_t buffer[260];
        DWORD length = 260;
        if (RegEnumKeyExW(services.h, i, buffer, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return {};
        std::u16string candidate(buffer, length);
        if (!SameName(candidate, name)) continue;
        Key key(OpenKey(KeyPath(candidate), KEY_READ));
        DWORD type = 0;
        return key.h && ReadDword(key.h, u"Type", &type) ? candidate : std::u16string();
    }
}

std::vector<std::u16string> AllServices() {
    std::vector<std::u16string> out;
    Key services(OpenKey(kServicesKey, KEY_READ));
    if (!services.h) return out;
    for (DWORD i = 0;; ++i) {
        char16_t buffer[260];
        DWORD length = 260;
        if (RegEnumKeyExW(services.h, i, buffer, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::u16string name(buffer, length);
        Key key(OpenKey(KeyPath(name), KEY_READ));
        DWORD type = 0;
        if (key.h && ReadDword(key.h, u"Type", &type)) out.push_back(name);
    }
    return out;
}

// --- The profile ------------------------------------------------------

DWORD NumberOr(const YAML::Node& n, DWORD fallback,
               std::initializer_list<std::pair<const char*, DWORD>> names = {}) {
    if (!n || !n.IsScalar()) return fallback;
    std::string s = n.as<std::string>();
    for (const auto& [text, value] : names)
        if (s == text) return value;
    try {
        return static_cast<DWORD>(std::stoul(s, nullptr, 0));
    } catch (...) {
        return fallback;
    }
}

std::u16string TextOf(const YAML::Node& n, const char* key) {
    return n && n.IsMap() && n[key] && n[key].IsScalar() ? FromUtf8(n[key].as<std::string>())
                                                         : std::u16string();
}

constexpr std::pair<const char*, DWORD> kStateNames[] = {
    {"stopped", SERVICE_STOPPED}, {"running", SERVICE_RUNNING}, {"paused", SERVICE_PAUSED}};

Script ReadScript(const YAML::Node& n, Script script) {
    if (!n || !n.IsMap()) return script;
    script.pendingPolls = NumberOr(n["pending_polls"], script.pendingPolls);
    if (n["checkpoint"] && n["checkpoint"].IsScalar())
        script.advance = n["checkpoint"].as<std::string>() != "stuck";
    script.waitHint = NumberOr(n["wait_hint"], script.waitHint);
    script.finalState =
        NumberOr(n["state"], script.finalState, {kStateNames[0], kStateNames[1], kStateNames[2]});
    script.exitCode = NumberOr(n["exit_code"], script.exitCode);
    return script;
}

void Materialize(State& s) {
    const YAML::Node& doc = winsys::Profile().document;
    if (s.materialized && s.generation == winsys::Profile().generation) return;
    s.materialized = true;
    s.generation = winsys::Profile().generation;
    const YAML::Node list = doc.IsMap() ? doc["services"] : YAML::Node();
    // The machine's states were made from this profile already (by this
    // process or another): they stand as they are.
    const std::uint64_t stamp =
        std::hash<std::string>()(list ? YAML::Dump(list) : std::string()) | 1;
    winsys::store::Store& machine = winsys::store::TheStore();
    if (machine.servicesStamp == stamp) return;
    machine.servicesStamp = stamp;
    std::vector<YAML::Node> items;
    bool hasInstaller = false;
    if (list && list.IsSequence()) {
        for (const auto& item : list) {
            items.push_back(item);
            if (SameName(TextOf(item, "name"), u"msiserver")) hasInstaller = true;
        }
    }
    // Every Windows has the Windows Installer service; stopped until a
    // profile says otherwise.
    if (!hasInstaller)
        items.push_back(YAML::Load(
            "{name: msiserver, display_name: Windows Installer, "
            "binary_path: 'C:\\Windows\\system32\\msiexec.exe /V', dependencies: [RpcSs]}"));
    for (const auto& item : items) {
        std::u16string name = TextOf(item, "name");
        if (name.empty()) continue;
        HKEY raw = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &raw,
                            nullptr) != ERROR_SUCCESS)
            continue;
        Key key(raw);
        WriteDword(key, u"Type",
                   NumberOr(item["type"], SERVICE_WIN32_OWN_PROCESS,
                            {{"own_process", SERVICE_WIN32_OWN_PROCESS},
                             {"share_process", SERVICE_WIN32_SHARE_PROCESS},
                             {"kernel_driver", SERVICE_KERNEL_DRIVER},
                             {"file_system_driver", SERVICE_FILE_SYSTEM_DRIVER}}));
        WriteDword(
            key, u"Start",
            NumberOr(item["start_type"], SERVICE_DEMAND_START,
                     {{"boot", 0}, {"system", 1}, {"auto", 2}, {"demand", 3}, {"disabled", 4}}));
        WriteDword(key, u"ErrorControl", NumberOr(item["error_control"], SERVICE_ERROR_NORMAL));
        std::u16string path = TextOf(item, "binary_path");
        if (path.empty()) path = u"C:\\Windows\\System32\\" + name + u".exe";
        WriteString(key, u"ImagePath", path, REG_EXPAND_SZ);
        WriteString(key, u"DisplayName",
                    TextOf(item, "display_name").empty() ? name : TextOf(item, "display_name"));
        if (!TextOf(item, "group").empty()) WriteString(key, u"Group", TextOf(item, "group"));
        std::u16string account = TextOf(item, "account");
        WriteString(key, u"ObjectName", account.empty() ? u"LocalSystem" : account);
        if (!TextOf(item, "description").empty())
            WriteString(key, u"Description", TextOf(item, "description"));
        if (item["dependencies"] && item["dependencies"].IsSequence()) {
            std::vector<std::u16string> deps;
            for (const auto& d : item["dependencies"])
                deps.push_back(FromUtf8(d.as<std::string>()));
            WriteMulti(key, u"DependOnService", deps);
        }
        Runtime r;
        r.state = NumberOr(item["state"], SERVICE_STOPPED,
                           {kStateNames[0], kStateNames[1], kStateNames[2]});
        r.controls = NumberOr(item["controls_accepted"], SERVICE_ACCEPT_STOP);
        r.exitCode = NumberOr(item["exit_code"], 0);
        r.profilePid = NumberOr(item["process_id"], 0);
        r.start = ReadScript(item["start"], r.start);
        r.stop = ReadScript(item["stop"], r.stop);
        if (r.state == SERVICE_RUNNING) r.processId = r.profilePid ? r.profilePid : s.nextPid++;
        s.services[Lower(name)] = r;
    }
}

Runtime& RuntimeOf(State& s, const std::u16string& key) {
    return s.services[key];
}

void Reset() {
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    {
        winsys::store::ServicesGuard machine;
        winsys::store::Store& m = winsys::store::TheStore();
        m.servicesStamp = 0;
        m.nextPid = 4100;
        for (auto& slot : m.services) slot.used = 0;
    }
    s.services.clear();
    s.materialized = false;
    s.generation = 0;
    for (SC_HANDLE h : s.handles) delete h;
    s.handles.clear();
    s.calls.clear();
    s.filterCalls.clear();
    s.loadedFilters.clear();
    s.nextPid = 4100;
}

const bool g_reset = (winsys::AddResetHook(&Reset), true);

// --- Rights -----------------------------------------------------------

DWORD MapManager(DWORD a) {
    DWORD out = a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (a & GENERIC_READ)
        out |= READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (a & GENERIC_WRITE)
        out |= READ_CONTROL | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (a & GENERIC_EXECUTE) out |= READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    if (a & GENERIC_ALL) out |= SC_MANAGER_ALL_ACCESS;
    return out | SC_MANAGER_CONNECT;
}

DWORD MapService(DWORD a) {
    DWORD out = a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (a & GENERIC_READ)
        out |= READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
               SERVICE_ENUMERATE_DEPENDENTS;
    if (a & GENERIC_WRITE) out |= READ_CONTROL | SERVICE_CHANGE_CONFIG;
    if (a & GENERIC_EXECUTE)
        out |= READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
               SERVICE_USER_DEFINED_CONTROL;
    if (a & GENERIC_ALL) out |= SERVICE_ALL_ACCESS;
    if (a & MAXIMUM_ALLOWED) out = (out & ~MAXIMUM_ALLOWED) | SERVICE_ALL_ACCESS;
    return out;
}

bool IsAdministrator() {
    BYTE admins[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    return winsys::security::TokenIsMember(winsys::security::EffectiveToken(), admins);
}

// --- Handles ----------------------------------------------------------

void Record(State& s, const char* function) {
    s.calls.emplace_back(function);
}

// A failed call: the last error set, and the failure value of either kind
// of SCM function (FALSE or a null handle).
struct Failure {
    operator BOOL() const { return FALSE; }
    operator SC_HANDLE() const { return nullptr; }
};

Failure Fail(DWORD error) {
    SetLastError(error);
    return {};
}

BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

enum class On { Manager, Service };

// The start of every SCM call: the state's lock, held until the call
// returns; the call recorded; a forced failure honoured; and, for a call on
// a handle, the handle looked up as a manager or service handle that grants
// all of `access` (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED). False, with
// the last error set, when the call fails there.
class Call {
public:
    explicit Call(const char* function) : s(S()), guard_(s.lock), sync_(s) {
        Record(s, function);
        ok_ = !winsys::InjectedFailure(function);
    }
    Call(const char* function, SC_HANDLE handle, On kind, DWORD access) : Call(function) {
        if (!ok_) return;
        ok_ = false;
        if (!handle || !s.handles.count(handle) || handle->manager != (kind == On::Manager))
            SetLastError(ERROR_INVALID_HANDLE);
        else if ((handle->access & access) != access)
            SetLastError(ERROR_ACCESS_DENIED);
        else
            ok_ = true;
        if (ok_) h = handle;
    }
    explicit operator bool() const { return ok_; }
    // The running state of the service of the handle.
    Runtime& Service() { return RuntimeOf(s, h->key); }

    State& s;
    SC_HANDLE h = nullptr;

private:
    std::lock_guard<std::recursive_mutex> guard_;
    MachineSync sync_;
    bool ok_ = false;
};

// The registry key of the service of `h`; null with
// ERROR_SERVICE_DOES_NOT_EXIST when it is gone.
HKEY ServiceKey(SC_HANDLE h, REGSAM access) {
    HKEY key = OpenKey(KeyPath(h->name), access);
    if (!key) SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return key;
}

// The status of a service, advancing a pending transition by one read.
void Advance(Runtime& r) {
    if (!r.pending) return;
    if (r.pendingLeft == 0) {
        r.pending = false;
        r.state = r.active.finalState;
        r.exitCode = r.active.exitCode;
        r.checkPoint = 0;
        r.waitHint = 0;
        if (r.state == SERVICE_STOPPED) r.processId = 0;
        return;
    }
    --r.pendingLeft;
    if (r.active.advance) ++r.checkPoint;
}

void Begin(State& s, Runtime& r, DWORD pendingState, const Script& script) {
    r.active = script;
    r.exitCode = 0;
    if (pendingState == SERVICE_START_PENDING)
        r.processId = r.profilePid ? r.profilePid : s.nextPid++;
    if (script.pendingPolls == 0) {
        r.pending = true;
        r.pendingLeft = 0;
        Advance(r);
        return;
    }
    r.pending = true;
    r.pendingLeft = script.pendingPolls;
    r.state = pendingState;
    r.checkPoint = 0;
    r.waitHint = script.waitHint;
}

DWORD TypeOf(const std::u16string& name) {
    Key key(OpenKey(KeyPath(name), KEY_READ));
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    if (key.h) ReadDword(key.h, u"Type", &type);
    return type;
}

void FillStatus(const std::u16string& name, const Runtime& r, SERVICE_STATUS* out) {
    out->dwServiceType = TypeOf(name);
    out->dwCurrentState = r.state;
    out->dwControlsAccepted = r.state == SERVICE_RUNNING ? r.controls : 0;
    out->dwWin32ExitCode = r.exitCode;
    out->dwServiceSpecificExitCode = 0;
    out->dwCheckPoint = r.pending ? r.checkPoint : 0;
    out->dwWaitHint = r.pending ? r.waitHint : 0;
}

// The services that depend on `name`, directly or not, deepest first.
void Dependents(const std::u16string& name, std::vector<std::u16string>& out,
                std::set<std::u16string>& seen) {
    for (const auto& other : AllServices()) {
        Key key(OpenKey(KeyPath(other), KEY_READ));
        if (!key.h) continue;
        bool depends = false;
        for (const auto& d : ReadMulti(key.h, u"DependOnService"))
            if (SameName(d, name)) depends = true;
        if (!depends || !seen.insert(Lower(other)).second) continue;
        Dependents(other, out, seen);
        out.push_back(other);
    }
}

bool ValidName(LPCWSTR name) {
    if (!name || !*name) return false;
    for (LPCWSTR p = name; *p; ++p)
        if (*p == u'\\' || *p == u'/') return false;
    return std::char_traits<char16_t>::length(name) <= 256;
}

bool ValidAccount(LPCWSTR account) {
    if (!account || !*account) return true;
    std::u16string a = account;
    if (SameName(a, u"LocalSystem")) return true;
    if (a.size() > 2 && a[0] == u'.' && a[1] == u'\\')
        a = winsys::Profile().computerName + a.substr(1);
    DWORD error = 0;
    auto db = winsys::security::Db();
    return winsys::security::FindByName(*db, a, &error) != nullptr ||
           error == ERROR_TRUSTED_DOMAIN_FAILURE;
}

// A QUERY_SERVICE_CONFIGW laid out with its strings behind it.
struct Packer {
    std::vector<std::u16string> strings;
    std::size_t fixed;
    explicit Packer(std::size_t f) : fixed(f) {}
    std::size_t Size() const {
        std::size_t n = (fixed + 1) & ~std::size_t{1};
        for (const auto& s : strings) n += 2 * s.size();
        return n;
    }
};

}  // namespace

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName,
                                DWORD dwDesiredAccess) {
    (void)g_reset;
    Call c("OpenSCManagerW");
    if (!c) return nullptr;
    auto db = winsys::security::Db();
    if (!winsys::security::IsKnownSystem(*db, lpMachineName)) return Fail(RPC_S_SERVER_UNAVAILABLE);
    if (lpDatabaseName && !SameName(lpDatabaseName, SERVICES_ACTIVE_DATABASEW))
        return Fail(ERROR_INVALID_NAME);
    DWORD access = MapManager(dwDesiredAccess);
    const DWORD userRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                             SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
    if ((access & ~userRights) && !IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
    Materialize(c.s);
    auto* h = new SC_HANDLE__;
    h->manager = true;
    h->access = access;
    c.s.handles.insert(h);
    SetLastError(ERROR_SUCCESS);
    return h;
}

static SC_HANDLE NewServiceHandle(State& s, const std::u16string& name, DWORD desired) {
    DWORD access = MapService(desired);
    const DWORD userRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                             SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE | READ_CONTROL |
                             SERVICE_USER_DEFINED_CONTROL;
    if ((access & ~userRights) && !IsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
    auto* h = new SC_HANDLE__;
    h->access = access;
    h->name = name;
    h->key = Lower(name);
    ++RuntimeOf(s, h->key).handles;
    s.handles.insert(h);
    SetLastError(ERROR_SUCCESS);
    return h;
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    Call c("OpenServiceW", hSCManager, On::Manager, SC_MANAGER_CONNECT);
    if (!c) return nullptr;
    if (!ValidName(lpServiceName)) return Fail(ERROR_INVALID_NAME);
    std::u16string stored = StoredName(lpServiceName);
    if (stored.empty()) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    return NewServiceHandle(c.s, stored, dwDesiredAccess);
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
    Call c("CloseServiceHandle");
    if (!c) return FALSE;
    if (!hSCObject || !c.s.handles.count(hSCObject)) return Fail(ERROR_INVALID_HANDLE);
    c.s.handles.erase(hSCObject);
    if (!hSCObject->manager) {
        Runtime& r = RuntimeOf(c.s, hSCObject->key);
        if (r.handles) --r.handles;
        // A service marked for deletion goes when its last handle closes
        // and it is stopped.
        if (r.markedForDelete && r.handles == 0 && r.state == SERVICE_STOPPED) {
            DeleteServiceKey(hSCObject->name);
            c.s.services.erase(hSCObject->key);
        }
    }
    delete hSCObject;
    return Succeed();
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                                LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCWSTR lpDependencies,
                                LPCWSTR lpServiceStartName, LPCWSTR lpPassword) {
    (void)lpPassword;  // kept by the system as a secret; never stored here
    Call c("CreateServiceW", hSCManager, On::Manager, SC_MANAGER_CREATE_SERVICE);
    if (!c) return nullptr;
    if (!ValidName(lpServiceName)) return Fail(ERROR_INVALID_NAME);
    DWORD baseType = dwServiceType & ~SERVICE_INTERACTIVE_PROCESS;
    if (!(baseType == SERVICE_WIN32_OWN_PROCESS || baseType == SERVICE_WIN32_SHARE_PROCESS ||
          baseType == SERVICE_KERNEL_DRIVER || baseType == SERVICE_FILE_SYSTEM_DRIVER) ||
        dwStartType > SERVICE_DISABLED || dwErrorControl > SERVICE_ERROR_CRITICAL ||
        !lpBinaryPathName || !*lpBinaryPathName || lpdwTagId)
        return Fail(ERROR_INVALID_PARAMETER);
    std::u16string existing = StoredName(lpServiceName);
    if (!existing.empty())
        return Fail(RuntimeOf(c.s, Lower(existing)).markedForDelete
                        ? ERROR_SERVICE_MARKED_FOR_DELETE
                        : ERROR_SERVICE_EXISTS);
    if (!ValidAccount(lpServiceStartName)) return Fail(ERROR_INVALID_SERVICE_ACCOUNT);
    HKEY raw = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(lpServiceName).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &raw, nullptr) != ERROR_SUCCESS)
        return Fail(ERROR_ACCESS_DENIED);
    Key key(raw);
    WriteDword(key, u"Type", dwServiceType);
    WriteDword(key, u"Start", dwStartType);
    WriteDword(key, u"ErrorControl", dwErrorControl);
    WriteString(key, u"ImagePath", lpBinaryPathName, REG_EXPAND_SZ);
    WriteString(key, u"DisplayName",
                lpDisplayName && *lpDisplayName ? lpDisplayName : lpServiceName);
    if (lpLoadOrderGroup && *lpLoadOrderGroup) WriteString(key, u"Group", lpLoadOrderGroup);
    if (lpDependencies && *lpDependencies) {
        std::vector<std::u16string> deps;
        for (LPCWSTR p = lpDependencies; *p; p += std::char_traits<char16_t>::length(p) + 1)
            deps.emplace_back(p);
        WriteMulti(key, u"DependOnService", deps);
    }
    if (baseType & SERVICE_WIN32)
        WriteString(
            key, u"ObjectName",
            lpServiceStartName && *lpServiceStartName ? lpServiceStartName : u"LocalSystem");
    if (key.error != ERROR_SUCCESS) {
        // Half a service is none: the key goes again.
        const LONG error = key.error;
        key.Close();
        DeleteServiceKey(lpServiceName);
        return Fail(static_cast<DWORD>(error));
    }
    c.s.services[Lower(lpServiceName)] = Runtime();
    return NewServiceHandle(c.s, lpServiceName, dwDesiredAccess);
}

BOOL WINAPI ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                 DWORD dwErrorControl, LPCWSTR lpBinaryPathName,
                                 LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                 LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
                                 LPCWSTR lpPassword, LPCWSTR lpDisplayName) {
    (void)lpPassword;
    Call c("ChangeServiceConfigW", hService, On::Service, SERVICE_CHANGE_CONFIG);
    if (!c) return FALSE;
    if (c.Service().markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if ((dwStartType != SERVICE_NO_CHANGE && dwStartType > SERVICE_DISABLED) ||
        (dwErrorControl != SERVICE_NO_CHANGE && dwErrorControl > SERVICE_ERROR_CRITICAL))
        return Fail(ERROR_INVALID_PARAMETER);
    if (lpServiceStartName && *lpServiceStartName && !ValidAccount(lpServiceStartName))
        return Fail(ERROR_INVALID_SERVICE_ACCOUNT);
    Key key(ServiceKey(c.h, KEY_ALL_ACCESS));
    if (!key.h) return FALSE;
    if (dwServiceType != SERVICE_NO_CHANGE) WriteDword(key, u"Type", dwServiceType);
    if (dwStartType != SERVICE_NO_CHANGE) WriteDword(key, u"Start", dwStartType);
    if (dwErrorControl != SERVICE_NO_CHANGE) WriteDword(key, u"ErrorControl", dwErrorControl);
    if (lpBinaryPathName) WriteString(key, u"ImagePath", lpBinaryPathName, REG_EXPAND_SZ);
    if (lpLoadOrderGroup) WriteString(key, u"Group", lpLoadOrderGroup);
    if (lpdwTagId) *lpdwTagId = 0;
    if (lpDependencies) {
        std::vector<std::u16string> deps;
        for (LPCWSTR p = lpDependencies; *p; p += std::char_traits<char16_t>::length(p) + 1)
            deps.emplace_back(p);
        WriteMulti(key, u"DependOnService", deps);
    }
    if (lpServiceStartName) WriteString(key, u"ObjectName", lpServiceStartName);
    if (lpDisplayName) WriteString(key, u"DisplayName", lpDisplayName);
    if (key.error != ERROR_SUCCESS) return Fail(static_cast<DWORD>(key.error));
    return Succeed();
}

BOOL WINAPI QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig,
                                DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
    Call c("QueryServiceConfigW", hService, On::Service, SERVICE_QUERY_CONFIG);
    if (!c) return FALSE;
    if (!pcbBytesNeeded) return Fail(RPC_X_NULL_REF_POINTER);
    Key key(ServiceKey(c.h, KEY_READ));
    if (!key.h) return FALSE;
    std::u16string deps;
    for (const auto& d : ReadMulti(key.h, u"DependOnService")) deps += d + u'\0';
    deps += u'\0';
    std::u16string fields[] = {
        ReadString(key.h, u"ImagePath") + u'\0', ReadString(key.h, u"Group") + u'\0', deps,
        ReadString(key.h, u"ObjectName") + u'\0', ReadString(key.h, u"DisplayName") + u'\0'};
    std::size_t need = sizeof(QUERY_SERVICE_CONFIGW);
    for (const auto& f : fields) need += 2 * f.size();
    *pcbBytesNeeded = static_cast<DWORD>(need);
    if (!lpServiceConfig || cbBufSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* out = lpServiceConfig;
    DWORD value = 0;
    out->dwServiceType = ReadDword(key.h, u"Type", &value) ? value : 0;
    out->dwStartType = ReadDword(key.h, u"Start", &value) ? value : SERVICE_DEMAND_START;
    out->dwErrorControl = ReadDword(key.h, u"ErrorControl", &value) ? value : SERVICE_ERROR_NORMAL;
    out->dwTagId = 0;
    auto* p =
        reinterpret_cast<char16_t*>(reinterpret_cast<BYTE*>(out) + sizeof(QUERY_SERVICE_CONFIGW));
    LPWSTR* slots[] = {&out->lpBinaryPathName, &out->lpLoadOrderGroup, &out->lpDependencies,
                       &out->lpServiceStartName, &out->lpDisplayName};
    for (int i = 0; i < 5; ++i) {
        std::memcpy(p, fields[i].data(), 2 * fields[i].size());
        *slots[i] = p;
        p += fields[i].size();
    }
    return Succeed();
}

namespace {

struct FailureActions {
    DWORD resetPeriod = 0;
    std::vector<SC_ACTION> actions;
};

FailureActions ReadFailureActions(HKEY key) {
    FailureActions fa;
    std::vector<BYTE> raw = ReadRaw(key, u"FailureActions");
    if (raw.size() >= 20) {
        DWORD count = 0;
        std::memcpy(&fa.resetPeriod, raw.data(), 4);
        std::memcpy(&count, raw.data() + 12, 4);
        for (DWORD i = 0; i < count && 20 + 8 * (i + 1) <= raw.size(); ++i) {
            DWORD type = 0, delay = 0;
            std::memcpy(&type, raw.data() + 20 + 8 * i, 4);
            std::memcpy(&delay, raw.data() + 24 + 8 * i, 4);
            fa.actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(type), delay});
        }
    }
    return fa;
}

void WriteFailureActions(Key& key, const FailureActions& fa) {
    std::vector<BYTE> raw(20 + 8 * fa.actions.size(), 0);
    DWORD count = static_cast<DWORD>(fa.actions.size());
    std::memcpy(raw.data(), &fa.resetPeriod, 4);
    std::memcpy(raw.data() + 12, &count, 4);
    for (std::size_t i = 0; i < fa.actions.size(); ++i) {
        DWORD type = fa.actions[i].Type;
        std::memcpy(raw.data() + 20 + 8 * i, &type, 4);
        std::memcpy(raw.data() + 24 + 8 * i, &fa.actions[i].Delay, 4);
    }
    key.Keep(RegSetValueExW(key.h, u"FailureActions", 0, REG_BINARY, raw.data(),
                            static_cast<DWORD>(raw.size())));
}

}  // namespace

BOOL WINAPI ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
    Call c("ChangeServiceConfig2W", hService, On::Service, SERVICE_CHANGE_CONFIG);
    if (!c) return FALSE;
    if (c.Service().markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (!lpInfo) return Fail(ERROR_INVALID_PARAMETER);
    Key key(ServiceKey(c.h, KEY_ALL_ACCESS));
    if (!key.h) return FALSE;
    switch (dwInfoLevel) {
        case SERVICE_CONFIG_DESCRIPTION: {
            auto* d = static_cast<SERVICE_DESCRIPTIONW*>(lpInfo);
            if (d->lpDescription) {
                if (*d->lpDescription)
                    WriteString(key, u"Description", d->lpDescription);
                else
                    DeleteValue(key, u"Description");
            }
            break;
        }
        case SERVICE_CONFIG_FAILURE_ACTIONS: {
            auto* f = static_cast<SERVICE_FAILURE_ACTIONSW*>(lpInfo);
            FailureActions fa = ReadFailureActions(key.h);
            if (f->lpsaActions) {
                for (DWORD i = 0; i < f->cActions; ++i) {
                    if (f->lpsaActions[i].Type > SC_ACTION_RUN_COMMAND)
                        return Fail(ERROR_INVALID_PARAMETER);
                    // A restart action needs the right to start the service.
                    if (f->lpsaActions[i].Type == SC_ACTION_RESTART &&
                        !(c.h->access & SERVICE_START))
                        return Fail(ERROR_ACCESS_DENIED);
                }
                fa.actions.assign(f->lpsaActions, f->lpsaActions + f->cActions);
                fa.resetPeriod = f->dwResetPeriod;
                WriteFailureActions(key, fa);
            }
            if (f->lpCommand) {
                if (*f->lpCommand)
                    WriteString(key, u"FailureCommand", f->lpCommand);
                else
                    DeleteValue(key, u"FailureCommand");
            }
            if (f->lpRebootMsg) {
                if (*f->lpRebootMsg)
                    WriteString(key, u"RebootMessage", f->lpRebootMsg);
                else
                    DeleteValue(key, u"RebootMessage");
            }
            break;
        }
        case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
            WriteDword(
                key, u"DelayedAutostart",
                static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(lpInfo)->fDelayedAutostart ? 1 : 0);
            break;
        case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG:
            WriteDword(key, u"FailureActionsOnNonCrashFailures",
                       static_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(lpInfo)
                               ->fFailureActionsOnNonCrashFailures
                           ? 1
                           : 0);
            break;
        case SERVICE_CONFIG_LAUNCH_PROTECTED: {
            DWORD v = static_cast<SERVICE_LAUNCH_PROTECTED_INFO*>(lpInfo)->dwLaunchProtected;
            if (v > SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT)
                return Fail(ERROR_INVALID_PARAMETER);
            WriteDword(key, u"LaunchProtected", v);
            break;
        }
        default:
            return Fail(ERROR_INVALID_LEVEL);
    }
    if (key.error != ERROR_SUCCESS) return Fail(static_cast<DWORD>(key.error));
    return Succeed();
}

BOOL WINAPI QueryServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPBYTE lpBuffer,
                                 DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
    Call c("QueryServiceConfig2W", hService, On::Service, SERVICE_QUERY_CONFIG);
    if (!c) return FALSE;
    if (!pcbBytesNeeded) return Fail(RPC_X_NULL_REF_POINTER);
    Key key(ServiceKey(c.h, KEY_READ));
    if (!key.h) return FALSE;
    std::vector<BYTE> out;
    auto appendString = [&out](std::size_t fixed, const std::u16string& text, bool present,
                               std::size_t slotOffset) {
        if (!present) return;
        std::size_t at = out.size();
        out.resize(at + 2 * (text.size() + 1), 0);
        std::memcpy(out.data() + at, text.c_str(), 2 * text.size());
        std::uintptr_t offset = at;
        (void)fixed;
        std::memcpy(out.data() + slotOffset, &offset, sizeof(offset));  // fixed up below
    };
    std::vector<std::size_t> stringSlots;
    DWORD value = 0;
    switch (dwInfoLevel) {
        case SERVICE_CONFIG_DESCRIPTION: {
            out.resize(sizeof(SERVICE_DESCRIPTIONW), 0);
            std::vector<BYTE> raw = ReadRaw(key.h, u"Description");
            bool present = !raw.empty();
            appendString(out.size(), ReadString(key.h, u"Description"), present,
                         offsetof(SERVICE_DESCRIPTIONW, lpDescription));
            if (present) stringSlots.push_back(offsetof(SERVICE_DESCRIPTIONW, lpDescription));
            break;
        }
        case SERVICE_CONFIG_FAILURE_ACTIONS: {
            FailureActions fa = ReadFailureActions(key.h);
            out.resize(sizeof(SERVICE_FAILURE_ACTIONSW), 0);
            SERVICE_FAILURE_ACTIONSW head{};
            head.dwResetPeriod = fa.resetPeriod;
            head.cActions = static_cast<DWORD>(fa.actions.size());
            std::memcpy(out.data(), &head, sizeof(head));
            std::size_t actionsAt = 0;
            if (!fa.actions.empty()) {
                out.resize((out.size() + 7) & ~std::size_t{7});
                actionsAt = out.size();
                out.resize(actionsAt + sizeof(SC_ACTION) * fa.actions.size());
                std::memcpy(out.data() + actionsAt, fa.actions.data(),
                            sizeof(SC_ACTION) * fa.actions.size());
                std::uintptr_t off = actionsAt;
                std::memcpy(out.data() + offsetof(SERVICE_FAILURE_ACTIONSW, lpsaActions), &off,
                            sizeof(off));
                stringSlots.push_back(offsetof(SERVICE_FAILURE_ACTIONSW, lpsaActions));
            }
            std::u16string reboot = ReadString(key.h, u"RebootMessage");
            std::u16string command = ReadString(key.h, u"FailureCommand");
            appendString(0, reboot, !reboot.empty(),
                         offsetof(SERVICE_FAILURE_ACTIONSW, lpRebootMsg));
            if (!reboot.empty())
                stringSlots.push_back(offsetof(SERVICE_FAILURE_ACTIONSW, lpRebootMsg));
            appendString(0, command, !command.empty(),
                         offsetof(SERVICE_FAILURE_ACTIONSW, lpCommand));
            if (!command.empty())
                stringSlots.push_back(offsetof(SERVICE_FAILURE_ACTIONSW, lpCommand));
            break;
        }
        case SERVICE_CONFIG_DELAYED_AUTO_START_INFO: {
            SERVICE_DELAYED_AUTO_START_INFO info{};
            info.fDelayedAutostart = ReadDword(key.h, u"DelayedAutostart", &value) && value != 0;
            out.assign(reinterpret_cast<BYTE*>(&info),
                       reinterpret_cast<BYTE*>(&info) + sizeof(info));
            break;
        }
        case SERVICE_CONFIG_FAILURE_ACTIONS_FLAG: {
            SERVICE_FAILURE_ACTIONS_FLAG info{};
            info.fFailureActionsOnNonCrashFailures =
                ReadDword(key.h, u"FailureActionsOnNonCrashFailures", &value) && value != 0;
            out.assign(reinterpret_cast<BYTE*>(&info),
                       reinterpret_cast<BYTE*>(&info) + sizeof(info));
            break;
        }
        case SERVICE_CONFIG_LAUNCH_PROTECTED: {
            SERVICE_LAUNCH_PROTECTED_INFO info{};
            info.dwLaunchProtected = ReadDword(key.h, u"LaunchProtected", &value) ? value : 0;
            out.assign(reinterpret_cast<BYTE*>(&info),
                       reinterpret_cast<BYTE*>(&info) + sizeof(info));
            break;
        }
        default:
            return Fail(ERROR_INVALID_LEVEL);
    }
    *pcbBytesNeeded = static_cast<DWORD>(out.size());
    if (!lpBuffer || cbBufSize < out.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, out.data(), out.size());
    for (std::size_t slot : stringSlots) {
        std::uintptr_t off = 0;
        std::memcpy(&off, lpBuffer + slot, sizeof(off));
        std::uintptr_t p = reinterpret_cast<std::uintptr_t>(lpBuffer + off);
        std::memcpy(lpBuffer + slot, &p, sizeof(p));
    }
    return Succeed();
}

BOOL WINAPI DeleteService(SC_HANDLE hService) {
    Call c("DeleteService", hService, On::Service, DELETE);
    if (!c) return FALSE;
    Runtime& r = c.Service();
    if (r.markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    r.markedForDelete = true;
    return Succeed();
}

BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs,
                          LPCWSTR* lpServiceArgVectors) {
    (void)dwNumServiceArgs;
    (void)lpServiceArgVectors;
    Call c("StartServiceW", hService, On::Service, SERVICE_START);
    if (!c) return FALSE;
    Runtime& r = c.Service();
    if (r.markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    Key key(OpenKey(KeyPath(c.h->name), KEY_READ));
    DWORD start = SERVICE_DEMAND_START;
    if (key.h) ReadDword(key.h, u"Start", &start);
    if (start == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
    if (r.state != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
    Begin(c.s, r, SERVICE_START_PENDING, r.start);
    return Succeed();
}

BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    DWORD need = dwControl == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                 : dwControl == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                            : SERVICE_PAUSE_CONTINUE;
    Call c("ControlService", hService, On::Service, need);
    if (!c) return FALSE;
    if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER);
    Runtime& r = c.Service();
    if (r.state == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    if (r.pending) {
        FillStatus(c.h->name, r, lpServiceStatus);
        return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    }
    if (dwControl == SERVICE_CONTROL_INTERROGATE) {
        FillStatus(c.h->name, r, lpServiceStatus);
        return Succeed();
    }
    if (dwControl != SERVICE_CONTROL_STOP || !(r.controls & SERVICE_ACCEPT_STOP))
        return Fail(ERROR_INVALID_SERVICE_CONTROL);
    std::vector<std::u16string> dependents;
    std::set<std::u16string> seen;
    Dependents(c.h->name, dependents, seen);
    for (const auto& d : dependents)
        if (RuntimeOf(c.s, Lower(d)).state != SERVICE_STOPPED)
            return Fail(ERROR_DEPENDENT_SERVICES_RUNNING);
    Begin(c.s, r, SERVICE_STOP_PENDING, r.stop);
    FillStatus(c.h->name, r, lpServiceStatus);
    return Succeed();
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer,
                                 DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
    Call c("QueryServiceStatusEx", hService, On::Service, SERVICE_QUERY_STATUS);
    if (!c) return FALSE;
    if (InfoLevel != SC_STATUS_PROCESS_INFO) return Fail(ERROR_INVALID_LEVEL);
    if (!pcbBytesNeeded) return Fail(RPC_X_NULL_REF_POINTER);
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!lpBuffer || cbBufSize < sizeof(SERVICE_STATUS_PROCESS))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    Runtime& r = c.Service();
    Advance(r);
    SERVICE_STATUS status{};
    FillStatus(c.h->name, r, &status);
    SERVICE_STATUS_PROCESS out{};
    std::memcpy(&out, &status, sizeof(status));
    out.dwProcessId = r.state == SERVICE_STOPPED ? 0 : r.processId;
    std::memcpy(lpBuffer, &out, sizeof(out));
    return Succeed();
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    SERVICE_STATUS_PROCESS full{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(hService, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&full),
                              sizeof(full), &needed))
        return FALSE;
    if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER);
    std::memcpy(lpServiceStatus, &full, sizeof(SERVICE_STATUS));
    return TRUE;
}

BOOL WINAPI EnumDependentServicesW(SC_HANDLE hService, DWORD dwServiceState,
                                   LPENUM_SERVICE_STATUSW lpServices, DWORD cbBufSize,
                                   LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned) {
    Call c("EnumDependentServicesW", hService, On::Service, SERVICE_ENUMERATE_DEPENDENTS);
    if (!c) return FALSE;
    if (!pcbBytesNeeded || !lpServicesReturned || dwServiceState == 0 ||
        dwServiceState > SERVICE_STATE_ALL)
        return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::u16string> all;
    std::set<std::u16string> seen;
    Dependents(c.h->name, all, seen);
    std::vector<std::pair<std::u16string, std::u16string>> chosen;  // name, display name
    std::size_t need = 0;
    for (const auto& d : all) {
        bool active = RuntimeOf(c.s, Lower(d)).state != SERVICE_STOPPED;
        if (!((active && (dwServiceState & SERVICE_ACTIVE)) ||
              (!active && (dwServiceState & SERVICE_INACTIVE))))
            continue;
        Key key(OpenKey(KeyPath(d), KEY_READ));
        std::u16string display = key.h ? ReadString(key.h, u"DisplayName") : d;
        chosen.emplace_back(d, display);
        need += sizeof(ENUM_SERVICE_STATUSW) + 2 * (d.size() + 1) + 2 * (display.size() + 1);
    }
    *lpServicesReturned = 0;
    *pcbBytesNeeded = static_cast<DWORD>(need);
    if (need > cbBufSize || (need && !lpServices)) return Fail(ERROR_MORE_DATA);
    auto* text = reinterpret_cast<char16_t*>(reinterpret_cast<BYTE*>(lpServices) +
                                             sizeof(ENUM_SERVICE_STATUSW) * chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        ENUM_SERVICE_STATUSW& e = lpServices[i];
        e.lpServiceName = text;
        std::memcpy(text, chosen[i].first.c_str(), 2 * (chosen[i].first.size() + 1));
        text += chosen[i].first.size() + 1;
        e.lpDisplayName = text;
        std::memcpy(text, chosen[i].second.c_str(), 2 * (chosen[i].second.size() + 1));
        text += chosen[i].second.size() + 1;
        FillStatus(chosen[i].first, RuntimeOf(c.s, Lower(chosen[i].first)), &e.ServiceStatus);
    }
    *lpServicesReturned = static_cast<DWORD>(chosen.size());
    return Succeed();
}

// --- The filter manager ------------------------------------------------

namespace {

HRESULT FilterResult(State& s, const char* function, LPCWSTR name, HRESULT hr) {
    s.filterCalls.push_back(winsys::testing::FilterCall{function, name ? name : u"", hr});
    return hr;
}

bool HasLoadDriverPrivilege() {
    return winsys::security::TokenHasEnabledPrivilege(winsys::security::EffectiveToken(),
                                                      u"SeLoadDriverPrivilege");
}

}  // namespace

namespace {

// What FilterLoad and FilterUnload check first: a forced failure, the name
// and the caller's SeLoadDriverPrivilege.
HRESULT FilterChecks(State& s, const char* function, LPCWSTR name) {
    if (winsys::InjectedFailure(function)) return HRESULT_FROM_WIN32(GetLastError());
    Materialize(s);
    if (!name || !*name) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    if (!HasLoadDriverPrivilege()) return HRESULT_FROM_WIN32(ERROR_PRIVILEGE_NOT_HELD);
    return S_OK;
}

HRESULT LoadFilter(State& s, LPCWSTR name) {
    std::u16string stored = StoredName(name);
    if (stored.empty() || !(TypeOf(stored) & SERVICE_FILE_SYSTEM_DRIVER))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    Runtime& r = RuntimeOf(s, Lower(stored));
    if (s.loadedFilters.count(Lower(stored)) || r.state == SERVICE_RUNNING)
        return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    s.loadedFilters.insert(Lower(stored));
    r.state = SERVICE_RUNNING;
    return S_OK;
}

HRESULT UnloadFilter(State& s, LPCWSTR name) {
    std::u16string key = Lower(name);
    Runtime* r = s.services.count(key) ? &s.services[key] : nullptr;
    if (!s.loadedFilters.count(key) &&
        !(r && r->state == SERVICE_RUNNING && (TypeOf(name) & SERVICE_FILE_SYSTEM_DRIVER)))
        return static_cast<HRESULT>(0x801F0013);  // ERROR_FLT_FILTER_NOT_FOUND
    s.loadedFilters.erase(key);
    if (r) r->state = SERVICE_STOPPED;
    return S_OK;
}

// A filter call: its checks, then `body`, the result recorded.
HRESULT FilterCall(const char* function, LPCWSTR name, HRESULT (*body)(State&, LPCWSTR)) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    MachineSync sync(s);
    HRESULT hr = FilterChecks(s, function, name);
    if (SUCCEEDED(hr)) hr = body(s, name);
    return FilterResult(s, function, name, hr);
}

}  // namespace

HRESULT WINAPI FilterLoad(LPCWSTR lpFilterName) {
    return FilterCall("FilterLoad", lpFilterName, &LoadFilter);
}

HRESULT WINAPI FilterUnload(LPCWSTR lpFilterName) {
    return FilterCall("FilterUnload", lpFilterName, &UnloadFilter);
}

namespace winsys::testing {

std::vector<std::string> ServiceCalls() {
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.calls;
}

void ClearServiceCalls() {
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.calls.clear();
}

std::vector<FilterCall> FilterCalls() {
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.filterCalls;
}

bool FilterLoaded(const std::u16string& filter) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.loadedFilters.count(Lower(filter)) != 0;
}

}  // namespace winsys::testing

namespace {

#define SCM_EXPORT(module, name) \
    winsys::RegisterExport(module, #name, reinterpret_cast<void*>(&name))

[[maybe_unused]] const bool g_exports =
    SCM_EXPORT("advapi32.dll", OpenSCManagerW) && SCM_EXPORT("advapi32.dll", OpenServiceW) &&
    SCM_EXPORT("advapi32.dll", CloseServiceHandle) && SCM_EXPORT("advapi32.dll", CreateServiceW) &&
    SCM_EXPORT("advapi32.dll", ChangeServiceConfigW) &&
    SCM_EXPORT("advapi32.dll", ChangeServiceConfig2W) &&
    SCM_EXPORT("advapi32.dll", QueryServiceConfigW) &&
    SCM_EXPORT("advapi32.dll", QueryServiceConfig2W) && SCM_EXPORT("advapi32.dll", DeleteService) &&
    SCM_EXPORT("advapi32.dll", StartServiceW) && SCM_EXPORT("advapi32.dll", ControlService) &&
    SCM_EXPORT("advapi32.dll", QueryServiceStatus) &&
    SCM_EXPORT("advapi32.dll", QueryServiceStatusEx) &&
    SCM_EXPORT("advapi32.dll", EnumDependentServicesW) && SCM_EXPORT("fltlib.dll", FilterLoad) &&
    SCM_EXPORT("fltlib.dll", FilterUnload);

}  // namespace

namespace winsys {

bool HoldService(const std::u16string& name, DWORD heldControls) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    MachineSync sync(s);
    Materialize(s);
    auto it = s.services.find(Lower(name));
    if (it == s.services.end()) return false;
    Runtime& r = it->second;
    if (r.state != SERVICE_RUNNING || r.pending) {
        r.pending = false;
        r.state = SERVICE_RUNNING;
        r.processId = r.profilePid ? r.profilePid : s.nextPid++;
        r.checkPoint = 0;
        r.waitHint = 0;
        r.exitCode = 0;
    }
    if (!r.holderPid) r.releasedControls = r.controls;
    r.controls = heldControls;
    r.holderPid = static_cast<DWORD>(::getpid());
    r.holderStart = store::SelfStart();
    return true;
}

void ReleaseService(const std::u16string& name) {
    State& s = S();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    MachineSync sync(s);
    auto it = s.services.find(Lower(name));
    if (it == s.services.end()) return;
    Runtime& r = it->second;
    if (r.holderPid != static_cast<DWORD>(::getpid()) || r.holderStart != store::SelfStart())
        return;
    r.controls = r.releasedControls;
    r.holderPid = 0;
    r.holderStart = 0;
}

}  // namespace winsys

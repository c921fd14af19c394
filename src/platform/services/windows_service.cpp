// Windows services and minifilter drivers through the Service Control
// Manager; every operation opens what it needs and closes it again.
#include "platform/windows_service.h"

#include <cstring>

#include "core/format.h"
#include "core/messages.h"
#include "platform/win_utils.h"

// Installs, configures, starts, stops, queries and removes one service, named by name_ on the
// machine in machine_, and loads or unloads it as a file system filter. Service operations pass
// through OpenServiceManager and, once the service must exist, OpenServiceA; the raw handles go
// into Handle objects, so a throw closes them too. Settings are read with a sizing call followed
// by a filling call. Start and Stop send their request and then poll in WaitForState. The filter
// operations bypass the manager: they enable a privilege first and then call FltLib.dll. Failures
// leave as Common::Error carrying the system's own code.
WI_SOURCE_FILE("inst_supp/service_supp/impl/windows_service");

bool IsWindowsVersionAtLeast(WORD major, WORD minor, WORD servicePackMajor, WORD build) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = servicePackMajor;
    info.dwBuildNumber = build;
    // Each VerSetConditionMask call adds one comparison to the mask it is given, so its result
    // must be fed into the next. A field counts only if it is both in this mask and in the flags
    // passed to VerifyVersionInfoW.
    ULONGLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_BUILDNUMBER, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(
               &info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_BUILDNUMBER,
               mask) != FALSE;
}

namespace ServiceSupp {

namespace {

// Maps an error code to its message number by the low 16 bits, counted from 1: a low word of 1
// gives 5013 and 3 gives 5015. kErrPrivilege stands outside that run, so a new code needs a
// message at the matching place.
std::uint32_t MessageOf(std::uint32_t code) {
    return code == kErrPrivilege ? 5024 : 5013 + (code & 0xFFFF) - 1;
}

// Builds the error without throwing it, so that a caller can attach either a Windows error, as
// Throw does, or an HRESULT, as CallFilter does.
Common::Error MakeError(const Common::ErrorLocation& location, std::uint32_t code,
                        const std::u16string& argument) {
    return Common::Error::ErrorWithTextFromLocation(
        location, code, Common::FormatW(Common::GetMessageText(MessageOf(code)), {argument}));
}

// The Windows error arrives as a value, read by the caller before this body runs; the formatting
// and text lookup done here may change the thread's last error without harm.
[[noreturn]] void Throw(const Common::ErrorLocation& location, std::uint32_t code,
                        const std::u16string& argument, DWORD error) {
    Common::Error e = MakeError(location, code, argument);
    e.AddWindowsError(static_cast<std::int32_t>(error));
    throw e;
}

// Closes a service or manager handle on every path.
class Handle {
public:
    explicit Handle(SC_HANDLE h) : h_(h) {}
    // A copy would close the same handle a second time in its destructor.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h_) CloseServiceHandle(h_);
    }
    SC_HANDLE get() const { return h_; }

private:
    SC_HANDLE h_;
};

// Turns an empty string into the null that the service functions read as not given. The pointer
// belongs to s, so s must outlive the call that uses it.
const char16_t* NullIfEmpty(const std::u16string& s) {
    return s.empty() ? nullptr : s.c_str();
}

// Joins the items in the double null form the service functions expect for dependencies: "a" and
// "b" become a, null, b, null, null. An empty item would end the list early for the reader. An
// empty vector gives a lone null, and the callers pass a null pointer in that case instead.
std::u16string MultiString(const std::vector<std::u16string>& items) {
    std::u16string out;
    for (const auto& s : items) out += s + u'\0';
    out += u'\0';
    return out;
}

}  // namespace

WindowsService::WindowsService(std::u16string name, std::u16string machine)
    : name_(std::move(name)), machine_(std::move(machine)) {}

// An empty machine_ becomes null, which selects the local computer. The caller owns the returned
// handle, which is never null because failure throws.
SC_HANDLE WindowsService::OpenServiceManager(DWORD access) {
    SC_HANDLE h = OpenSCManagerW(NullIfEmpty(machine_), nullptr, access);
    if (!h)
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::OpenServiceManager", 60),
              kErrOpenManager, machine_, GetLastError());
    return h;
}

// The manager must stay open only for this call; the service handle is separate and is the
// caller's to close. Exists depends on failures here carrying kErrOpenService, which sets them
// apart from a manager that could not be opened.
SC_HANDLE WindowsService::OpenServiceA(SC_HANDLE manager, DWORD access) {
    SC_HANDLE h = OpenServiceW(manager, name_.c_str(), access);
    if (!h)
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::OpenServiceA", 70), kErrOpenService,
              name_, GetLastError());
    return h;
}

SERVICE_STATUS_PROCESS WindowsService::GetStatus(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof(status), &needed))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::GetStatus", 80), kErrQueryStatus, name_,
              GetLastError());
    return status;
}

// Fills buffer with one optional setting, whose structure starts at its first byte. String and
// array pointers in that structure point into the same buffer, so callers must copy what they need
// before the buffer is reused or destroyed.
void WindowsService::GetConfig2(SC_HANDLE service, DWORD level, std::vector<BYTE>& buffer) {
    DWORD needed = 0;
    // This call asks only for the size, so ERROR_INSUFFICIENT_BUFFER is the expected outcome and
    // any other failure is real.
    if (!QueryServiceConfig2W(service, level, nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::GetConfig2", 90), kErrGetConfig, name_,
              GetLastError());
    // Old contents are replaced by zeros, which lets a caller pass the same vector for several
    // levels. The minimum of one byte keeps data() from being null.
    buffer.assign(needed ? needed : 1, 0);
    if (!QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()),
                              &needed))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::GetConfig2", 95), kErrGetConfig, name_,
              GetLastError());
}

// Registers the service under config.name; name_ only fills the error text. Unset numbers fall
// back to an own-process service with automatic start and normal error control.
void WindowsService::Create(const ServiceConfig& config) {
    // An empty account stays empty and later becomes null, which CreateServiceW takes as the
    // LocalSystem account.
    std::u16string account =
        config.account.empty() ? std::u16string() : InstSupp::NormalizeAccountName(config.account);
    std::u16string deps = MultiString(config.dependencies);
    Handle manager(OpenServiceManager(GENERIC_WRITE));
    DWORD type = config.serviceType == ServiceConfig::kNoServiceType ? SERVICE_WIN32_OWN_PROCESS
                                                                     : config.serviceType;
    DWORD start =
        config.startType == ServiceConfig::kNoStartType ? SERVICE_AUTO_START : config.startType;
    DWORD errorControl = config.errorControl == ServiceConfig::kNoErrorControl
                             ? SERVICE_ERROR_NORMAL
                             : config.errorControl;
    // deps must stay alive until this call returns, since only its pointer is passed. Without
    // dependencies the pointer is null rather than an empty list.
    SC_HANDLE created = CreateServiceW(
        manager.get(), config.name.c_str(), config.displayName.c_str(), SERVICE_ALL_ACCESS, type,
        start, errorControl, config.binaryPath.c_str(), config.loadOrderGroup.c_str(), nullptr,
        config.dependencies.empty() ? nullptr : deps.c_str(), NullIfEmpty(account),
        config.password.c_str());
    if (!created)
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::Create", 120), kErrCreate, name_,
              GetLastError());
    // Closed by hand because nothing between the creation and this line can throw once the handle
    // is valid.
    CloseServiceHandle(created);
}

// Changes only what config sets: unset numbers become SERVICE_NO_CHANGE, and empty strings or an
// empty dependency list become null, which Windows leaves as it was. It follows that this method
// cannot clear a stored text or remove the last dependency.
void WindowsService::SetConfig(const ServiceConfig& config) {
    Handle manager(OpenServiceManager(GENERIC_WRITE));
    Handle service(OpenServiceA(manager.get(), GENERIC_WRITE));
    std::u16string deps = MultiString(config.dependencies);
    auto number = [](std::uint32_t v, std::uint32_t unset) {
        return v == unset ? SERVICE_NO_CHANGE : v;
    };
    if (!ChangeServiceConfigW(
            service.get(), number(config.serviceType, ServiceConfig::kNoServiceType),
            number(config.startType, ServiceConfig::kNoStartType),
            number(config.errorControl, ServiceConfig::kNoErrorControl),
            NullIfEmpty(config.binaryPath), NullIfEmpty(config.loadOrderGroup), nullptr,
            config.dependencies.empty() ? nullptr : deps.c_str(), NullIfEmpty(config.account),
            NullIfEmpty(config.password), NullIfEmpty(config.displayName)))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::SetConfig", 140), kErrSetConfig, name_,
              GetLastError());
}

// Returns a config that owns its texts, copied out of the local buffer. The password is left at
// its default because Windows does not hand it back.
ServiceConfig WindowsService::GetConfig() {
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    DWORD needed = 0;
    if (!QueryServiceConfigW(service.get(), nullptr, 0, &needed) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::GetConfig", 150), kErrGetConfig, name_,
              GetLastError());
    // The needed size exceeds the bare structure, because the texts its pointers refer to are
    // stored behind it in the same block.
    std::vector<BYTE> buffer(needed ? needed : sizeof(QUERY_SERVICE_CONFIGW));
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), q, static_cast<DWORD>(buffer.size()), &needed))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::GetConfig", 155), kErrGetConfig, name_,
              GetLastError());
    auto text = [](LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); };
    ServiceConfig c;
    c.name = name_;
    c.serviceType = q->dwServiceType;
    c.startType = q->dwStartType;
    c.errorControl = q->dwErrorControl;
    c.binaryPath = text(q->lpBinaryPathName);
    c.loadOrderGroup = text(q->lpLoadOrderGroup);
    // Steps over each name and its null until it meets an empty one: for a, null, b, null, null it
    // adds "a", then "b", and stops. A null pointer gives no dependencies.
    for (LPCWSTR p = q->lpDependencies; p && *p; p += std::char_traits<char16_t>::length(p) + 1)
        c.dependencies.emplace_back(p);
    c.account = text(q->lpServiceStartName);
    c.displayName = text(q->lpDisplayName);
    return c;
}

// Empty text returns before anything is opened, so an existing description stays and this method
// cannot remove one.
void WindowsService::SetDescription(const std::u16string& text) {
    if (text.empty()) return;
    Handle manager(OpenServiceManager(GENERIC_WRITE));
    Handle service(OpenServiceA(manager.get(), GENERIC_WRITE));
    // The structure wants a writable pointer, which the const parameter cannot give.
    std::u16string copy = text;
    SERVICE_DESCRIPTIONW d{copy.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &d))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::SetDescription", 180), kErrSetConfig,
              name_, GetLastError());
}

// A service without a description has a null pointer here and yields an empty string, so the
// caller cannot tell missing from empty.
std::u16string WindowsService::GetDescription() {
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    std::vector<BYTE> buffer;
    GetConfig2(service.get(), SERVICE_CONFIG_DESCRIPTION, buffer);
    auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
    return d->lpDescription ? std::u16string(d->lpDescription) : std::u16string();
}

// Replaces the failure actions, and from version 6.0 on also the flag that applies them to a
// service that stops with an error without crashing. These are two separate changes: if the second
// throws, the first has already taken effect.
void WindowsService::SetRecoveryPolicy(const ServiceRecoveryPolicy& policy) {
    // Execute rights are asked for besides write because Windows requires the right to start the
    // service when one of the actions is a restart.
    Handle manager(OpenServiceManager(GENERIC_WRITE | GENERIC_EXECUTE));
    Handle service(OpenServiceA(manager.get(), GENERIC_WRITE | GENERIC_EXECUTE));
    std::vector<SC_ACTION> actions;
    for (const auto& a : policy.actions)
        actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(a.type), a.delay});
    // An empty vector may have a null data(), which Windows reads as leaving the old actions in
    // place. One entry that does nothing makes an empty policy really replace them.
    if (actions.empty()) actions.push_back(SC_ACTION{SC_ACTION_NONE, 0});
    std::u16string command = policy.command;
    // The null reboot message leaves the stored one unchanged, whereas command is passed even when
    // empty, and an empty string removes the stored command.
    SERVICE_FAILURE_ACTIONSW fa{policy.resetPeriod, nullptr, command.data(),
                                static_cast<DWORD>(actions.size()), actions.data()};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &fa))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::SetRecoveryPolicy", 205), kErrSetConfig,
              name_, GetLastError());
    if (IsWindowsVersionAtLeast(6, 0, 0, 0)) {
        SERVICE_FAILURE_ACTIONS_FLAG flag{policy.failureActionsOnNonCrashFailures ? TRUE : FALSE};
        if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag))
            Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::SetRecoveryPolicy", 210),
                  kErrSetConfig, name_, GetLastError());
    }
}

std::shared_ptr<ServiceRecoveryPolicy> WindowsService::GetRecoveryPolicy() {
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    std::vector<BYTE> buffer;
    GetConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer);
    auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    auto policy = std::make_shared<ServiceRecoveryPolicy>();
    policy->resetPeriod = fa->dwResetPeriod;
    // Everything fa points to lies in buffer, so the command and actions must be copied before the
    // flag query below refills that buffer.
    if (fa->lpCommand) policy->command = fa->lpCommand;
    for (DWORD i = 0; fa->lpsaActions && i < fa->cActions; ++i)
        policy->actions.push_back(
            {static_cast<std::uint32_t>(fa->lpsaActions[i].Type), fa->lpsaActions[i].Delay});
    if (IsWindowsVersionAtLeast(6, 0, 0, 0)) {
        GetConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer);
        policy->failureActionsOnNonCrashFailures =
            reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())
                ->fFailureActionsOnNonCrashFailures != 0;
    }
    return policy;
}

// Below version 6.0 the setting does not exist, and the call returns quietly without touching the
// service.
void WindowsService::SetDelayedAutoStart(bool flag) {
    if (!IsWindowsVersionAtLeast(6, 0, 0, 0)) return;
    Handle manager(OpenServiceManager(GENERIC_WRITE));
    Handle service(OpenServiceA(manager.get(), GENERIC_WRITE));
    SERVICE_DELAYED_AUTO_START_INFO info{flag ? TRUE : FALSE};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::SetDelayedAutoStart", 240),
              kErrSetConfig, name_, GetLastError());
}

bool WindowsService::IsDelayedAutoStart() {
    if (!IsWindowsVersionAtLeast(6, 0, 0, 0)) return false;
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    std::vector<BYTE> buffer;
    GetConfig2(service.get(), SERVICE_CONFIG_DELAYED_AUTO_START_INFO, buffer);
    return reinterpret_cast<SERVICE_DELAYED_AUTO_START_INFO*>(buffer.data())->fDelayedAutostart !=
           0;
}

// Needs version 6.3; on older systems it returns quietly, and IsLaunchProtected answers false
// there to match.
void WindowsService::SetLaunchProtected() {
    if (!IsWindowsVersionAtLeast(6, 3, 0, 0)) return;
    Handle manager(OpenServiceManager(GENERIC_WRITE));
    Handle service(OpenServiceA(manager.get(), GENERIC_WRITE));
    SERVICE_LAUNCH_PROTECTED_INFO info{SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT};
    if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_LAUNCH_PROTECTED, &info))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::SetLaunchProtected", 260), kErrSetConfig,
              name_, GetLastError());
}

bool WindowsService::IsLaunchProtected() {
    if (!IsWindowsVersionAtLeast(6, 3, 0, 0)) return false;
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    std::vector<BYTE> buffer;
    GetConfig2(service.get(), SERVICE_CONFIG_LAUNCH_PROTECTED, buffer);
    // Only the antimalware level counts; a service protected at another level gives false.
    return reinterpret_cast<SERVICE_LAUNCH_PROTECTED_INFO*>(buffer.data())->dwLaunchProtected ==
           SERVICE_LAUNCH_PROTECTED_ANTIMALWARE_LIGHT;
}

// DeleteService only marks the service for removal. Windows drops the entry once open handles to
// it are closed and it is not running, and nothing here stops it first.
void WindowsService::Delete() {
    Handle manager(OpenServiceManager(GENERIC_ALL));
    Handle service(OpenServiceA(manager.get(), DELETE));
    if (!DeleteService(service.get()))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::Delete", 280), kErrDelete, name_,
              GetLastError());
}

// Returns once the service runs, or throws: kErrStart when the request is refused, kErrWait when
// the service fails or stalls afterwards.
void WindowsService::Start() {
    Handle manager(OpenServiceManager(GENERIC_READ | GENERIC_EXECUTE));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ | GENERIC_EXECUTE));
    if (!StartServiceW(service.get(), 0, nullptr)) {
        DWORD error = GetLastError();
        // A service that is already running is the wanted outcome, so it is no error and there is
        // no wait.
        if (error == ERROR_SERVICE_ALREADY_RUNNING) return;
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::Start", 290), kErrStart, name_, error);
    }
    DWORD result = WaitForState(service.get(), SERVICE_START_PENDING, SERVICE_RUNNING);
    if (result != 0)
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::Start", 295), kErrWait, name_, result);
}

// Returns at once for a stopped service. Otherwise its active dependents go first, because Windows
// refuses to stop a service others still rely on: if B depends on A, stopping A first runs Stop
// for B on the same machine. A dependent that fails to stop throws, and this service then gets no
// stop request.
void WindowsService::Stop() {
    Handle manager(OpenServiceManager(GENERIC_READ | GENERIC_EXECUTE));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ | GENERIC_EXECUTE));
    SERVICE_STATUS_PROCESS status = GetStatus(service.get());
    if (status.dwCurrentState == SERVICE_STOPPED) return;
    if (status.dwCurrentState != SERVICE_STOP_PENDING)
        for (const auto& dependent : GetDependencies(SERVICE_ACTIVE))
            WindowsService(dependent, machine_).Stop();
    SERVICE_STATUS control{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &control))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::Stop", 310), kErrStop, name_,
              GetLastError());
    DWORD result = WaitForState(service.get(), SERVICE_STOP_PENDING, SERVICE_STOPPED);
    if (result != 0)
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::Stop", 315), kErrWait, name_, result);
}

// Polls until the target state and returns 0, or returns the service's exit code or
// ERROR_SERVICE_REQUEST_TIMEOUT for the caller to throw. A failing status query throws from
// GetStatus instead.
DWORD WindowsService::WaitForState(SC_HANDLE service, DWORD pending, DWORD target) {
    SERVICE_STATUS_PROCESS status = GetStatus(service);
    bool first = true;
    DWORD checkPoint = 0, tick = 0;
    while (status.dwCurrentState != target) {
        // Just after a request the service may still show its old state, so being neither pending
        // nor at the target ends the wait only with a nonzero exit code. With exit code 0 the
        // polling goes on until the timeout.
        if (status.dwCurrentState != pending && status.dwWin32ExitCode != 0)
            return status.dwWin32ExitCode;
        // A rising checkpoint is the service's sign of progress and restarts the clock, so the
        // limit applies to each step and not to the whole wait. The first pass starts the clock
        // whatever the checkpoint is.
        if (first || status.dwCheckPoint > checkPoint) {
            first = false;
            checkPoint = status.dwCheckPoint;
            tick = GetTickCount();
        } else {
            DWORD hint = status.dwWaitHint ? status.dwWaitHint : 30000;
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
            // 0x00000100 it gives 0x200, or 512 milliseconds.
            if (static_cast<DWORD>(GetTickCount() - tick) > hint)
                return ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        // The pause follows the hint within 1 to 10 seconds: a hint of 0 sleeps 1000 ms, 4000
        // sleeps 4000 and 25000 sleeps 10000. The timeout above uses the hint unclamped, or 30000
        // when it is 0.
        DWORD sleep = status.dwWaitHint;
        if (sleep < 1000) sleep = 1000;
        if (sleep > 10000) sleep = 10000;
        Sleep(sleep);
        status = GetStatus(service);
    }
    return 0;
}

// Lists the services that depend on this one, not those it needs itself; the latter are in
// GetConfig. Stop uses it with SERVICE_ACTIVE to find what must stop first.
std::vector<std::u16string> WindowsService::GetDependencies(DWORD stateFilter) {
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    DWORD needed = 0, count = 0;
    std::vector<std::u16string> names;
    // Success with no buffer at all means there is nothing to list; ERROR_MORE_DATA is the normal
    // answer when there are dependents.
    if (EnumDependentServicesW(service.get(), stateFilter, nullptr, 0, &needed, &count))
        return names;
    if (GetLastError() != ERROR_MORE_DATA)
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::GetDependencies", 350), kErrDependents,
              name_, GetLastError());
    std::vector<BYTE> buffer(needed);
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    if (!EnumDependentServicesW(service.get(), stateFilter, list, needed, &needed, &count))
        Throw(WI_LOCATION_AT("ServiceSupp::WindowsService::GetDependencies", 356), kErrDependents,
              name_, GetLastError());
    // The names lie in buffer behind the array, hence the copies.
    for (DWORD i = 0; i < count; ++i) names.emplace_back(list[i].lpServiceName);
    return names;
}

bool WindowsService::Exists() {
    // Only a service that is not there is "not installed"; any other
    // failure (access denied, an unreachable machine) is reported, so that
    // callers never take an unreadable service for a missing one.
    try {
        Handle manager(OpenServiceManager(GENERIC_READ));
        Handle service(OpenServiceA(manager.get(), GENERIC_READ));
        return true;
    } catch (const Common::Error& e) {
        Common::Error system = e.Find(0xFFF0);
        // Both tests are needed: the code shows that the service, not the manager, could not be
        // opened, and the attached system error gives the reason. That error is compared in
        // HRESULT form, where 1060 (0x424) becomes 0x80070424.
        if (e.GetCode() == kErrOpenService && system &&
            system.GetNumber("code") == (0x80070000u | ERROR_SERVICE_DOES_NOT_EXIST))
            return false;
        throw;
    }
}

// Pending and paused states are neither stopped nor running, so this and IsRunning can both be
// false. A service that is not installed throws here; Exists is the call to test for that.
bool WindowsService::IsStopped() {
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    return GetStatus(service.get()).dwCurrentState == SERVICE_STOPPED;
}

bool WindowsService::IsRunning() {
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    return GetStatus(service.get()).dwCurrentState == SERVICE_RUNNING;
}

// Reflects what the service accepts at this moment; the accepted controls can change with its
// state.
bool WindowsService::CanStop() {
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    return (GetStatus(service.get()).dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
}

// The number is 0 while the service is stopped, and may be out of date as soon as it is returned.
DWORD WindowsService::GetProcessId() {
    Handle manager(OpenServiceManager(GENERIC_READ));
    Handle service(OpenServiceA(manager.get(), GENERIC_READ));
    return GetStatus(service.get()).dwProcessId;
}

// Switches on the privilege to load drivers in the token now in force, which the filter calls rely
// on. If the token does not list the privilege, the method returns without an error and changes
// nothing.
void WindowsService::EnableDriverPrivilege() {
    const auto location = WI_LOCATION_AT("ServiceSupp::WindowsService::EnableDriverPrivilege", 400);
    LUID luid{};
    if (!LookupPrivilegeValueA(nullptr, "SeLoadDriverPrivilege", &luid))
        Throw(location, kErrPrivilege, u"SeLoadDriverPrivilege", GetLastError());
    HANDLE token = nullptr;
    // An impersonating thread has its own token, which is the one that counts; otherwise the
    // process token is used. TRUE makes the access check use the process's identity instead of the
    // impersonated one.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        Throw(location, kErrPrivilege, u"SeLoadDriverPrivilege", GetLastError());
    // Owns the token and the heap block from here on, so the throws below release both. It must be
    // declared after the token was opened, as its destructor closes the handle unconditionally.
    struct Closer {
        HANDLE h;
        void* block = nullptr;
        ~Closer() {
            if (block) HeapFree(GetProcessHeap(), 0, block);
            CloseHandle(h);
        }
    } closer{token};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        Throw(location, kErrPrivilege, u"SeLoadDriverPrivilege", GetLastError());
    closer.block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1);
    if (!closer.block)
        Throw(location, kErrPrivilege, u"SeLoadDriverPrivilege", ERROR_NOT_ENOUGH_MEMORY);
    auto* privileges = static_cast<TOKEN_PRIVILEGES*>(closer.block);
    if (!GetTokenInformation(token, TokenPrivileges, privileges, size, &size))
        Throw(location, kErrPrivilege, u"SeLoadDriverPrivilege", GetLastError());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        LUID& l = privileges->Privileges[i].Luid;
        if (l.LowPart == luid.LowPart && l.HighPart == luid.HighPart) {
            // Only this entry changes. The whole list is handed back, and the other privileges
            // keep the attributes just read.
            privileges->Privileges[i].Attributes |= SE_PRIVILEGE_ENABLED;
            // AdjustTokenPrivileges reports success even if it could not assign a privilege, so
            // the last error has to be checked as well.
            if (!AdjustTokenPrivileges(token, FALSE, privileges, 0, nullptr, nullptr) ||
                GetLastError() == ERROR_NOT_ALL_ASSIGNED)
                Throw(location, kErrPrivilege, u"SeLoadDriverPrivilege", GetLastError());
            return;
        }
    }
}

namespace {

using FilterFn = HRESULT(WINAPI*)(LPCWSTR);

// Runs FilterLoad or FilterUnload of FltLib.dll; the library is freed on
// every path.
void CallFilter(const char* function, const std::u16string& name, std::uint32_t code,
                bool (*success)(HRESULT), const Common::ErrorLocation& location) {
    // Loading at run time means that a missing library or function becomes an ordinary error with
    // the caller's code.
    HMODULE library = LoadLibraryW(u"FltLib.dll");
    if (!library) Throw(location, code, name, GetLastError());
    struct Freer {
        HMODULE m;
        ~Freer() { FreeLibrary(m); }
    } freer{library};
    auto fn =
        reinterpret_cast<FilterFn>(reinterpret_cast<void*>(GetProcAddress(library, function)));
    if (!fn) Throw(location, code, name, GetLastError());
    HRESULT hr = fn(name.c_str());
    // The caller decides which results are good, since loading tolerates some failure codes that
    // unloading does not. The result already is an HRESULT, so it is attached as such and not
    // through Throw.
    if (!success(hr)) {
        Common::Error e = MakeError(location, code, name);
        e.AddHResult(hr);
        throw e;
    }
}

}  // namespace

void WindowsService::StartAsFilterDriver() {
    EnableDriverPrivilege();
    CallFilter(
        "FilterLoad", name_, kErrStart,
        [](HRESULT hr) {
            // Two results count as success although they are negative, so a plain sign test as in
            // StopAsFilterDriver would not do. The cast makes the comparison with the unsigned
            // constants explicit.
            return hr == S_OK || static_cast<std::uint32_t>(hr) == 0x800700B7u ||
                   static_cast<std::uint32_t>(hr) == 0x80070420u;
        },
        WI_LOCATION_AT("ServiceSupp::WindowsService::StartAsFilterDriver", 460));
}

// Unlike Stop, this neither stops dependents nor polls the state; the result of FilterUnload alone
// decides.
void WindowsService::StopAsFilterDriver() {
    EnableDriverPrivilege();
    CallFilter(
        "FilterUnload", name_, kErrStop, [](HRESULT hr) { return hr >= 0; },
        WI_LOCATION_AT("ServiceSupp::WindowsService::StopAsFilterDriver", 470));
}

}  // namespace ServiceSupp

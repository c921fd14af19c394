// One Windows service (or file-system minifilter) by name, on the local
// computer or a named one, through the Service Control Manager. No handle
// is kept between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "winsys/windows.h"

namespace ServiceSupp {

// Error codes (module 0x2BE).
constexpr std::uint32_t kErrOpenManager = 0x02BE0001;
constexpr std::uint32_t kErrOpenService = 0x02BE0002;
constexpr std::uint32_t kErrQueryStatus = 0x02BE0003;
constexpr std::uint32_t kErrCreate = 0x02BE0004;
constexpr std::uint32_t kErrDelete = 0x02BE0005;
constexpr std::uint32_t kErrStart = 0x02BE0006;
constexpr std::uint32_t kErrWait = 0x02BE0007;
constexpr std::uint32_t kErrDependents = 0x02BE0008;
constexpr std::uint32_t kErrStop = 0x02BE0009;
constexpr std::uint32_t kErrGetConfig = 0x02BE000A;
constexpr std::uint32_t kErrSetConfig = 0x02BE000B;
constexpr std::uint32_t kErrPrivilege = 0x02BE0019;

// Unset fields keep default markers that no real setting uses: Windows start types run from 0 to 4
// and error controls from 0 to 3, so 5 and 4 stay free. Zero couldn't serve as the marker, because
// it already means SERVICE_BOOT_START and SERVICE_ERROR_IGNORE.
struct ServiceConfig {
    static constexpr std::uint32_t kNoServiceType = 0x101;
    static constexpr std::uint32_t kNoStartType = 5;
    static constexpr std::uint32_t kNoErrorControl = 4;

    std::u16string name;
    std::uint32_t serviceType = kNoServiceType;
    std::uint32_t startType = kNoStartType;
    std::uint32_t errorControl = kNoErrorControl;
    std::u16string binaryPath;
    std::u16string loadOrderGroup;
    // One service name per element. The Service Control Manager takes a single block with a NUL
    // after each name and one more at the end, so the list must be flattened for a call.
    std::vector<std::u16string> dependencies;
    std::u16string account;
    std::u16string password;  // never filled by GetConfig
    std::u16string displayName;
};

struct ServiceRecoveryPolicy {
    struct Action {
        std::uint32_t type = 0;  // SC_ACTION_*
        // SC_ACTION counts its delay in milliseconds, while the reset period of
        // SERVICE_FAILURE_ACTIONS is in seconds; a value can't move between the two without a
        // factor of 1000.
        std::uint32_t delay = 0;
    };
    std::vector<Action> actions;
    std::uint32_t resetPeriod = 0;
    std::u16string command;
    // With the Windows flag of this meaning off, recovery actions run only when the process ends
    // without reporting SERVICE_STOPPED; with it on, they also run after a stop that reports a
    // non-zero exit code.
    bool failureActionsOnNonCrashFailures = false;
};

class Service {
public:
    virtual ~Service() = default;
    virtual std::u16string GetName() const = 0;
    virtual void Create(const ServiceConfig& config) = 0;
    virtual void SetConfig(const ServiceConfig& config) = 0;
    virtual ServiceConfig GetConfig() = 0;
    virtual void SetDescription(const std::u16string& text) = 0;
    virtual std::u16string GetDescription() = 0;
    virtual void SetRecoveryPolicy(const ServiceRecoveryPolicy& policy) = 0;
    // The pointer form lets an implementation return null, so test the result before reading the
    // policy.
    virtual std::shared_ptr<ServiceRecoveryPolicy> GetRecoveryPolicy() = 0;
    // Windows applies the delay only to services whose start type is automatic; it doesn't change
    // the start type itself.
    virtual void SetDelayedAutoStart(bool flag) = 0;
    virtual bool IsDelayedAutoStart() = 0;
    virtual void SetLaunchProtected() = 0;
    virtual bool IsLaunchProtected() = 0;
    virtual void Delete() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void StartAsFilterDriver() = 0;
    virtual void StopAsFilterDriver() = 0;
    virtual bool Exists() = 0;
    virtual bool IsStopped() = 0;
    virtual bool IsRunning() = 0;
    virtual bool CanStop() = 0;
    virtual DWORD GetProcessId() = 0;
};

class WindowsService : public Service {
public:
    explicit WindowsService(std::u16string name, std::u16string machine = std::u16string());
    WindowsService(const WindowsService&) = delete;
    WindowsService& operator=(const WindowsService&) = delete;

    std::u16string GetName() const override { return name_; }
    void Create(const ServiceConfig& config) override;
    void SetConfig(const ServiceConfig& config) override;
    ServiceConfig GetConfig() override;
    void SetDescription(const std::u16string& text) override;
    std::u16string GetDescription() override;
    void SetRecoveryPolicy(const ServiceRecoveryPolicy& policy) override;
    std::shared_ptr<ServiceRecoveryPolicy> GetRecoveryPolicy() override;
    void SetDelayedAutoStart(bool flag) override;
    bool IsDelayedAutoStart() override;
    void SetLaunchProtected() override;
    bool IsLaunchProtected() override;
    void Delete() override;
    void Start() override;
    void Stop() override;
    void StartAsFilterDriver() override;
    void StopAsFilterDriver() override;
    bool Exists() override;
    bool IsStopped() override;
    bool IsRunning() override;
    bool CanStop() override;
    DWORD GetProcessId() override;

    // 0 when the target state is reached, else a Win32 error code.
    DWORD WaitForState(SC_HANDLE service, DWORD pending, DWORD target);
    std::vector<std::u16string> GetDependencies(DWORD stateFilter);
    void EnableDriverPrivilege();

private:
    // This and the next method return a raw SC_HANDLE, and the class has no member to hold one.
    // The calling method therefore has to pass it to CloseServiceHandle on every way out,
    // exceptions included.
    SC_HANDLE OpenServiceManager(DWORD access);
    // Shares its name with the ANSI Win32 function and hides it inside the class: an unqualified
    // call reaches this member, and the API itself needs a leading `::`.
    SC_HANDLE OpenServiceA(SC_HANDLE manager, DWORD access);
    SERVICE_STATUS_PROCESS GetStatus(SC_HANDLE service);
    // `level` decides which structure the bytes hold. The strings of such a structure are pointers
    // into the same block, so copy them out before `buffer` is resized or destroyed.
    void GetConfig2(SC_HANDLE service, DWORD level, std::vector<BYTE>& buffer);

    std::u16string name_;
    std::u16string machine_;
};

}  // namespace ServiceSupp

// True when the running Windows is at least the given version
// (VerifyVersionInfoW, all four compared greater-or-equal).
bool IsWindowsVersionAtLeast(WORD major, WORD minor, WORD servicePackMajor, WORD build);

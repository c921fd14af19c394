// Power management during an installation: the shutdown block of the
// front-end's window and sleep prevention, with their scoped guards.
#pragma once

#include <memory>
#include <string>

#include "app/services/installer_services.h"
#include "core/sync.h"

namespace TolvInstaller {

// The state is read by the window's thread (on message 1039 and on
// WM_QUERYENDSESSION) while an operation's thread changes it, so it is
// kept under a lock; the message is sent outside it.
class PowerManagementImpl : public PowerManagement {
public:
    explicit PowerManagementImpl(HWND window) : window_(window) {}

    // Store the state, then send 1039 to the window (synchronously, so the
    // window shows the block before the operation goes on).
    void BlockShutdown(const std::u16string& reason) override;
    void AllowShutdown() override;
    // SetThreadExecutionState on the calling thread.
    void PreventSleep() override;
    void AllowSleep() override;
    bool IsShutdownBlocked() const override;
    std::u16string GetShutdownBlockReason() const override;

private:
    HWND window_;
    mutable Common::Mutex lock_;
    bool blocked_ = false;   // guarded by lock_
    std::u16string reason_;  // guarded by lock_
};

std::shared_ptr<PowerManagement> CreatePowerManagementImpl(HWND window);

// Blocks the shutdown for its lifetime (also when the scope ends by an
// exception).
class RebootBlocker {
public:
    RebootBlocker(std::shared_ptr<PowerManagement> power, const std::u16string& reason);
    ~RebootBlocker();
    RebootBlocker(const RebootBlocker&) = delete;
    RebootBlocker& operator=(const RebootBlocker&) = delete;

private:
    std::shared_ptr<PowerManagement> power_;
};

// Keeps the machine awake for its lifetime, on the thread that made it.
class SleepBlocker {
public:
    explicit SleepBlocker(std::shared_ptr<PowerManagement> power);
    ~SleepBlocker();
    SleepBlocker(const SleepBlocker&) = delete;
    SleepBlocker& operator=(const SleepBlocker&) = delete;

private:
    std::shared_ptr<PowerManagement> power_;
};

// The end-of-session rule of the front-ends' windows: a critical end is
// always allowed, a normal one refused while the shutdown is blocked (each
// answer logged). A null power management blocks nothing.
BOOL AnswerQueryEndSession(const PowerManagement* power, bool critical);
// Registers the power management's shutdown-block reason for the window,
// or removes it when the reason is empty (message 1039).
void PublishShutdownBlock(HWND window, const PowerManagement* power);

// Installs the flow's services into the application's factories (the
// power management of LogicBase::SetWindow).
void InstallFlowServices();

}  // namespace TolvInstaller

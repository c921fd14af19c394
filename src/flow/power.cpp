#include "flow/power.h"

#include "flow/codes.h"
#include "flow/operation.h"
#include "winsys/power.h"

namespace TolvInstaller {

void PowerManagementImpl::BlockShutdown(const std::u16string& reason) {
    {
        Common::MutexGuard guard(lock_);
        blocked_ = true;
        reason_ = reason;
    }
    SendMessageW(window_, kShutdownBlockChangedMessage, 0, 0);
}

void PowerManagementImpl::AllowShutdown() {
    {
        Common::MutexGuard guard(lock_);
        blocked_ = false;
        reason_.clear();
    }
    SendMessageW(window_, kShutdownBlockChangedMessage, 0, 0);
}

void PowerManagementImpl::PreventSleep() {
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

void PowerManagementImpl::AllowSleep() {
    SetThreadExecutionState(ES_CONTINUOUS);
}

bool PowerManagementImpl::IsShutdownBlocked() const {
    Common::MutexGuard guard(lock_);
    return blocked_;
}

std::u16string PowerManagementImpl::GetShutdownBlockReason() const {
    Common::MutexGuard guard(lock_);
    return reason_;
}

std::shared_ptr<PowerManagement> CreatePowerManagementImpl(HWND window) {
    return std::make_shared<PowerManagementImpl>(window);
}

RebootBlocker::RebootBlocker(std::shared_ptr<PowerManagement> power, const std::u16string& reason)
    : power_(std::move(power)) {
    if (power_) power_->BlockShutdown(reason);
    LogCatalogueText(FlowMessages::kPreventReboot);
}

RebootBlocker::~RebootBlocker() {
    if (power_) power_->AllowShutdown();
    LogCatalogueText(FlowMessages::kAllowReboot);
}

SleepBlocker::SleepBlocker(std::shared_ptr<PowerManagement> power) : power_(std::move(power)) {
    if (power_) power_->PreventSleep();
    LogCatalogueText(FlowMessages::kPreventSleep);
}

SleepBlocker::~SleepBlocker() {
    if (power_) power_->AllowSleep();
    LogCatalogueText(FlowMessages::kAllowSleep);
}

void InstallFlowServices() {
    SetPowerManagementFactory(&CreatePowerManagementImpl);
}

}  // namespace TolvInstaller

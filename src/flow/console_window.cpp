// The console front-end's hidden "ConsoleWizard" window: the end-of-session
// protocol and the shutdown-block reason of a running installation.
#include "app/logic_base.h"
#include "flow/codes.h"
#include "flow/operation.h"
#include "flow/power.h"
#include "hidden_window.h"

namespace TolvInstaller {

ConsoleWizardBase::ConsoleWizardBase(const std::shared_ptr<LogicBase>& logic) {
    window_ = CreateHiddenWindow(u"ConsoleWizard", &ConsoleWizardBase::WindowProc, this);
    // The logic gets the handle only after the window exists, because its power management sends
    // the shutdown-block message there.
    if (logic) logic->SetWindow(window_);
}

LRESULT CALLBACK ConsoleWizardBase::WindowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    auto* self = reinterpret_cast<ConsoleWizardBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // The user data is null until CreateHiddenWindow has stored the owner, so messages sent during
    // creation go straight to DefWindowProcW.
    if (self) {
        // lParam is a bit mask, so one bit is tested: 0xC0000000 (logoff and critical) leaves
        // 0x40000000 and counts as critical.
        if (message == WM_QUERYENDSESSION)
            return self->OnQueryEndSession((static_cast<ULONG_PTR>(lParam) & ENDSESSION_CRITICAL) !=
                                           0);
        if (message == kShutdownBlockChangedMessage) self->UpdateShutdownBlock();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

BOOL AnswerQueryEndSession(const PowerManagement* power, bool critical) {
    if (critical) {
        LogCatalogueText(FlowMessages::kCriticalShutdown);
        return TRUE;
    }
    if (power && power->IsShutdownBlocked()) {
        LogCatalogueText(FlowMessages::kBlockingShutdown);
        return FALSE;
    }
    LogCatalogueText(FlowMessages::kAllowingShutdown);
    return TRUE;
}

void PublishShutdownBlock(HWND window, const PowerManagement* power) {
    // GetModuleHandleA adds no reference to the module, so there is nothing to release.
    HMODULE user32 = GetModuleHandleA("User32.dll");
    if (!user32 || !power) return;
    // One copy serves both the test and the call, so a change made by an operation's thread in
    // between cannot mix two states.
    const std::u16string reason = power->GetShutdownBlockReason();
    // Looked up at run time: systems before Vista do not have them.
    if (!reason.empty()) {
        using Create = BOOL(WINAPI*)(HWND, LPCWSTR);
        // Windows accepts this call only from the thread that made the window, which holds when it
        // is reached through the window procedure. Without the export the reason is simply not
        // shown.
        if (auto create = reinterpret_cast<Create>(
                reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonCreate"))))
            create(window, reason.c_str());
    } else {
        using Destroy = BOOL(WINAPI*)(HWND);
        if (auto destroy = reinterpret_cast<Destroy>(
                reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonDestroy"))))
            destroy(window);
    }
}

BOOL ConsoleWizardBase::OnQueryEndSession(bool critical) {
    const std::shared_ptr<LogicBase> logic = GetLogic();
    // The local shared_ptr keeps the power management alive while the raw pointer is in use.
    const std::shared_ptr<PowerManagement> power = logic ? logic->GetPowerManagement() : nullptr;
    return AnswerQueryEndSession(power.get(), critical);
}

void ConsoleWizardBase::UpdateShutdownBlock() {
    const std::shared_ptr<LogicBase> logic = GetLogic();
    const std::shared_ptr<PowerManagement> power = logic ? logic->GetPowerManagement() : nullptr;
    // With a null power management this returns early and leaves a reason registered before in
    // place.
    PublishShutdownBlock(window_, power.get());
}

}  // namespace TolvInstaller

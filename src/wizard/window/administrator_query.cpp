#include "wizard/window/administrator_query.h"

#include "core/messages.h"
#include "wizard/framework/msi_dialogs.h"
#include "wizard/window/wizard_window.h"

namespace TolvInstaller {

bool AdministratorRequiredQuery::Confirm() {
    HWND window = wizard_ ? wizard_->Window() : nullptr;
    if (!window) return false;
    const int answer = AskOnUserInterfaceThread(window, [](HWND owner) {
        return CreateYesNoDialog(owner, Common::GetMessageText(kTitle),
                                 Common::GetMessageText(kText));
    });
    return answer == 13;
}

}  // namespace TolvInstaller

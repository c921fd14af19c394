// The retry policy of the WMI-service check in the wizard: every failure
// is logged and asked as RETRY / IGNORE / CANCEL on the user-interface
// thread (message 1036 to the wizard's window). RETRY checks again, IGNORE
// and a closed dialog go on without the service, CANCEL ends the check
// with the cancel error 0x00627539.
#pragma once

#include "domain/web_file.h"
#include "winsys/window.h"

namespace TolvInstaller {

class NoWmiServiceDialog : public EnterpriseInstaller::QueryRetry {
public:
    static constexpr std::uint32_t kTitleText = 4599;
    static constexpr std::uint32_t kCancelledCode = 0x00627539;

    explicit NoWmiServiceDialog(HWND wizard) : wizard_(wizard) {}
    // Runs on the checking worker; `source` names nothing here.
    bool ShouldRetry(const std::string& source, const Common::Error& failure) override;

private:
    HWND wizard_;
};

}  // namespace TolvInstaller

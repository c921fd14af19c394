// The wizard's retry policy for failed transfers of installation files:
// every failure is logged and put to the user in the retry-connection
// dialog on the user-interface thread (message 1037 to the wizard's
// window), with CANCEL as its second button. Only RETRY (20) tries again;
// any proxy settings the user changed are stored by then.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "domain/web_file.h"
#include "winsys/window.h"

namespace TolvInstaller {

class UserInteractionRetry : public EnterpriseInstaller::QueryRetry {
public:
    // The title the wizard gives the question.
    static constexpr std::uint32_t kTitleText = 4010;
    static constexpr std::uint32_t kCannotConnectCode = 0x01760005;
    static constexpr std::uint32_t kFilesNotFoundCode = 0x0176001D;
    static constexpr std::uint32_t kCannotConnectText = 4008;
    static constexpr std::uint32_t kFilesNotFoundText = 4009;

    // `wizard` handles 1037 on the user-interface thread; not owned.
    UserInteractionRetry(HWND wizard, std::u16string title)
        : wizard_(wizard), title_(std::move(title)) {}

    // Runs on the downloading worker and waits for the user's answer.
    bool ShouldRetry(const std::string& source, const Common::Error& failure) override;

    // The question's text, chosen by the code of the innermost cause: the
    // server named by the root of `source` for the two connection codes,
    // else that cause's own text.
    static std::u16string GetQuestionText(const std::string& source, const Common::Error& failure);

private:
    HWND wizard_;
    std::u16string title_;
};

}  // namespace TolvInstaller

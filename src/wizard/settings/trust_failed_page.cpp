#include "wizard/settings/trust_failed_page.h"

#include <cstdio>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"
#include "logic/installer_logic_base.h"
#include "settings_panel_detail.h"
#include "wizard/framework/page_elements.h"
#include "wizard/settings/settings_panel.h"
#include "wizard/widgets/images.h"

namespace TolvInstaller {

namespace {

using SettingsDetail::Text;
using SettingsDetail::X;
using SettingsDetail::Y;

constexpr char16_t kUnit[] = u"installationFiles";
constexpr char kSkipProperty[] = "settings.skipFileTrustVerification";
constexpr int kMargin = 24;

std::u16string Hex32(std::uint64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value & 0xFFFFFFFFu));
    return Core::ToWide(text);
}

std::u16string FilePath(const Common::Error& error) {
    const char16_t* path = error.GetWideString("filePath");
    return path ? path : u"";
}

}  // namespace

std::u16string EscapePathForWrapping(const std::u16string& path) {
    std::u16string out;
    out.reserve(path.size() + path.size() / 4);
    for (char16_t c : path) {
        out += c;
        if (c == u'\\') out += u'\u200B';
    }
    return out;
}

PageTrustVerificationFailed::PageTrustVerificationFailed(WTLWidgets::Object* parent,
                                                         std::shared_ptr<InstallerLogicBase> logic)
    : NavigationWizardPage(parent), logic_(std::move(logic)) {
    CreateHeader(Text(SettingsTexts::kTrustFailedTitle));
    WTLWidgets::ObjectVerticalPacker* content = GetContentArea();
    content->SetPadding(X(kMargin), 0, Y(kMargin), 0);
    content->SetWidth(X(kPageWidth));
    content->SetPreferredWidth(X(kPageWidth));

    explanation_ = CreateRichText(content, kPageWidth - kMargin, 200);
    explanation_->SetWidth(X(kPageWidth - 2 * kMargin));
    explanation_->SetPreferredWidth(X(kPageWidth - 2 * kMargin));
    content->AddSpacer(0, Y(16), 0);
    checkBox_ =
        CreateLabelledCheckBox(content, Text(SettingsTexts::kDisableVerification), kDisableCommand);
    checkBox_->Show();

    AddButton(kBackCommand, Text(SettingsTexts::kBack), kDeclineStyle);
    AddButton(kRetryCommand, Text(SettingsTexts::kRetry), kConfirmStyle);
    CreateFooter();
}

bool PageTrustVerificationFailed::IsVerificationSkipped() {
    auto unit = logic_->GetSpecification()->Get(kUnit);
    return unit->HasProperty(kSkipProperty) && unit->GetProperty(kSkipProperty) == u"1";
}

void PageTrustVerificationFailed::SetVerificationSkipped(bool skipped) {
    logic_->GetSpecification()->Get(kUnit)->SetProperty(kSkipProperty, skipped ? u"1" : u"0");
}

void PageTrustVerificationFailed::Show() {
    // The box opens unchecked whatever the setting holds: a file that
    // just failed its check is no reason to keep the check off without
    // the user saying so again.
    checkBox_->SetChecked(false);
    const Common::Error cause = error_.GetCause();
    text_ = Common::FormatW(Text(SettingsTexts::kTrustFailedExplanation),
                            {EscapePathForWrapping(FilePath(error_)),
                             Hex32(cause.IsSet() ? cause.GetNumber("code") : 0),
                             cause.IsSet() ? cause.GetText() : std::u16string()});
    explanation_->SetText(text_);
    explanation_->Show();
    NavigationWizardPage::Show();
}

bool PageTrustVerificationFailed::HandleCommand(int id, int) {
    if (!IsShownInTree()) return true;
    if (id != kRetryCommand) return false;
    const bool skip = checkBox_->IsChecked();
    SetVerificationSkipped(skip);
    if (skip) {
        const std::string line =
            "The signature check of installation files is turned off for "
            "the retry after the check of '" +
            Core::TryConvertToUtf8(FilePath(error_)) + "' failed.";
        Logging::WriteText(nullptr, Logging::WARNING, line.data(), line.size());
    }
    return false;
}

}  // namespace TolvInstaller

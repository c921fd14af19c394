#include "wizard/pages/help.h"

#include "../framework/scale.h"
#include "core/format.h"
#include "core/messages.h"
#include "wizard/framework/rtf.h"

namespace TolvInstaller {

using FrameworkDetail::X;
using FrameworkDetail::Y;

namespace {

constexpr int kHelpControlId = 1000;
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kIssueText = 4093;          // "- {0}"
constexpr std::uint32_t kUsageWithValue = 4094;     // "--{0}={1}"
constexpr std::uint32_t kUsageWithoutValue = 4095;  // "--{0}"

RtfFormat Format(std::int32_t size, bool centred, bool lineBreak, std::uint32_t color,
                 std::uint32_t style) {
    RtfFormat format;
    format.fontSize = size;
    format.centred = centred;
    format.lineBreakBefore = lineBreak;
    format.color = color;
    format.style = style;
    return format;
}

std::u16string Call(const TextFunction& text) {
    return text ? text() : std::u16string();
}

}  // namespace

std::u16string BuildHelpDocument(const std::vector<OptionDescriptor>& options,
                                 const std::vector<EnterpriseInstaller::Issue>& issues) {
    RtfString rtf;
    if (!issues.empty()) {
        rtf.Append(Common::GetMessageText(PageHelp::kIssuesHeadingText),
                   Format(36, true, false, kBlack, kRtfBold));
        for (const EnterpriseInstaller::Issue& issue : issues)
            rtf.Append(Common::FormatMessage(Common::GetMessageText(kIssueText), issue.text),
                       Format(22, false, true, kRed, kRtfBoldItalic));
    }
    rtf.AppendParagraphEnd();

    bool first = true;
    std::string group;
    for (const OptionDescriptor& option : options) {
        if (option.hidden) continue;
        if (first || option.group != group) {
            first = false;
            group = option.group;
            rtf.AppendParagraphReset();
            rtf.Append(Call(option.groupDescription), Format(36, true, false, kBlack, kRtfBold));
            rtf.AppendParagraphEnd();
        }
        rtf.AppendParagraphReset();
        const std::u16string value = Call(option.valueDescription);
        const std::u16string usage =
            value.empty()
                ? Common::FormatMessage(Common::GetMessageText(kUsageWithoutValue), option.name)
                : Common::FormatMessage(Common::GetMessageText(kUsageWithValue), option.name,
                                        value);
        rtf.Append(usage, Format(22, false, false, kBlack, kRtfBoldItalic));
        const std::u16string description = Call(option.description);
        if (option.name == "language")
            rtf.AppendList(description);
        else
            rtf.Append(description, Format(0, false, true, kBlack, kRtfPlain));
        rtf.AppendParagraphEnd();
        rtf.AppendParagraphEnd();
    }
    return rtf.ToString();
}

PageHelp::PageHelp(WTLWidgets::Object* parent) : WizardPage(parent) {
    SetWidth(X(kPageWidth));
    SetHeight(Y(kPageHeight));
    auto* buttons = new WindowButtons(this);
    buttons->Show();
    SetPadding(X(24), 0, 0, Y(24));
    // As wide as the page leaves it past the left margin (its scroll bar at
    // the page's right edge), never past the page.
    text_ = new WTLWidgets::RichEditWidget(this, kHelpControlId, X(kPageWidth - 24),
                                           Y(kPageHeight - 24 - 32));
    text_->SetBackgroundColor(0xFFFFFFFF);
    text_->SetPreferredWidth(X(kPageWidth - 24));
    text_->SetPreferredHeight(Y(kPageHeight - 24 - 32));
    text_->Show();
}

void PageHelp::SetHelp(const OptionsProcessor& options,
                       const std::vector<EnterpriseInstaller::Issue>& issues) {
    text_->SetRtfText(BuildHelpDocument(options.GetOptions(), issues));
}

}  // namespace TolvInstaller

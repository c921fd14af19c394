#include "wizard/pages/completed.h"

#include "../framework/scale.h"
#include "core/format.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "logging/logging.h"
#include "platform/reg_key.h"
#include "platform/security.h"
#include "wizard/framework/page_elements.h"
#include "wizard/pages/links.h"

namespace TolvInstaller {

using FrameworkDetail::X;
using FrameworkDetail::Y;

namespace {

constexpr std::uint32_t kFirstOutcomeText = 4096;  // kinds 0 .. 7 follow in order
constexpr std::uint32_t kLastOutcome = 7;
constexpr std::uint32_t kNotRegisteredText = 4104;
constexpr std::uint32_t kInstalledNotRegisteredText = 4105;
constexpr std::uint32_t kRegisterManuallyText = 4106;
constexpr std::uint32_t kStartApplicationText = 4107;
constexpr std::uint32_t kWorkloadText = 4108;
constexpr std::uint32_t kRestartNoteText = 4109;
constexpr std::uint32_t kRestartToRegisterText = 4110;
constexpr std::uint32_t kOpenConsoleText = 4111;
constexpr std::uint32_t kRestartBoxText = 4112;
constexpr std::uint32_t kCloseText = 4113;
constexpr std::uint32_t kConsoleAddressText = 4114;
constexpr std::uint32_t kScheduleFailedCaption = 4115;
constexpr std::uint32_t kScheduleFailedText = 4116;

constexpr char16_t kRunOncePath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr char16_t kRunOnceName[] = u"Vudozud installer";
constexpr char16_t kProductKey[] = u"SOFTWARE\\Vudozud\\Installer";
constexpr char16_t kTargetDirName[] = u"TargetDir";
constexpr char16_t kConsoleProgram[] = u"MorviProtectConsole\\MorviProtectConsole.exe";

void Log(const std::string& text) {
    Logging::WriteText(nullptr, Logging::INFORMATION, text.data(), text.size());
}

void Centre(WTLWidgets::ObjectHorizontalPacker* row, WTLWidgets::LabelledCheckBox* box) {
    const int side = (X(WizardPage::kPageWidth) - 2 * X(24) - box->GetContentWidth()) / 2;
    row->SetPadding(side, side, 0, 0);
}

WTLWidgets::Label* CentredLabel(WTLWidgets::Object* parent, const std::u16string& text) {
    WTLWidgets::Label* label = CreateLabel(parent, text);
    label->SetTextAlignment(Gdiplus::StringAlignmentCenter);
    return label;
}

}  // namespace

std::u16string MakeRegistrationCommand(const std::u16string& installer,
                                       const std::string& address) {
    const std::u16string wide = Core::ConvertFromUtf8(address);
    if (!IsPlainWebAddress(wide)) return std::u16string();
    // The address is quoted: it reaches the installer as one argument and
    // the command interpreter reads nothing in it.
    return u"cmd /c \"start \"\" \"" + installer +
           u"\" --register-only --registration=device-flow --reg-address=\"" + wide + u"\"\"";
}

PageCompleted::PageCompleted(WTLWidgets::Object* parent, CompletionHost* host)
    : WizardPage(parent), host_(host) {
    SetWidth(X(kPageWidth));
    SetHeight(Y(kPageHeight));
    SetPadding(0, 0, 0, Y(64));
    auto* buttons = new WindowButtons(this);
    buttons->Show();
    AddSpacer(0, Y(32), 0);
    WTLWidgets::Object* banner = CreateCenteredImage(this, kBannerImage);

    auto* content = new WTLWidgets::ObjectVerticalPacker(this);
    content->SetPadding(X(24), X(24), Y(24), Y(24));
    content->SetWidth(X(kPageWidth));
    const int contentHeight = Y(kPageHeight) - (2 * Y(32) + Y(48) + Y(64) +
                                                (banner ? banner->GetFixedPreferredHeight() : 0));
    content->SetHeight(contentHeight);
    content->SetPreferredHeight(contentHeight);
    content->Show();

    auto* titleRow = new WTLWidgets::ObjectHorizontalPacker(content);
    titleRow->Show();
    statusIcon_ = titleRow->AddPngImage(kStatusImage);
    statusIcon_->Hide();
    titleRow->AddSpacer(X(8), 0, 0);
    title_ = CentredLabel(titleRow, Common::GetMessageText(kFirstOutcomeText + kInstalledOutcome));
    const int titleWidth = X(kPageWidth) - 2 * X(24) - X(8) - statusIcon_->GetWidth();
    title_->SetWidth(titleWidth);
    title_->SetPreferredWidth(titleWidth);
    title_->Show();

    content->AddSpacer(0, Y(16), 0);
    startRow_ = new WTLWidgets::ObjectHorizontalPacker(content);
    WTLWidgets::ColorButton* start =
        CreateInstallButton(startRow_, Common::GetMessageText(kStartApplicationText),
                            kStartApplicationCommand, 256, 336, 48, 13, GetFontFamilies().regular);
    start->Show();
    const int startSide = (X(kPageWidth) - 2 * X(24) - start->GetWidth()) / 2;
    startRow_->SetPadding(startSide, startSide, Y(16), 0);

    secondary_ = CentredLabel(content, Common::GetMessageText(kWorkloadText));
    secondary_->Show();
    restartNote_ = CentredLabel(content, Common::GetMessageText(kRestartNoteText));
    restartNote_->Show();
    consoleText_ = CreateRichText(content, kPageWidth - 48, 1);
    consoleText_->SetCentered(true);
    content->AddSpacer(0, Y(24), 0);

    consoleRow_ = new WTLWidgets::ObjectHorizontalPacker(content);
    openConsole_ = CreateLabelledCheckBox(consoleRow_, Common::GetMessageText(kOpenConsoleText),
                                          kOpenConsoleCommand);
    openConsole_->SetChecked(true);
    openConsole_->Show();
    restartRow_ = new WTLWidgets::ObjectHorizontalPacker(content);
    restart_ = CreateLabelledCheckBox(restartRow_, Common::GetMessageText(kRestartBoxText),
                                      kRestartCommand);
    restart_->SetChecked(true);
    restart_->Show();

    bottom_ = new WTLWidgets::ObjectVerticalPacker(this);
    bottom_->Show();
    WTLWidgets::ColorButton* close =
        CreateColorButton(bottom_, Common::GetMessageText(kCloseText), kCloseCommand, 160, 384, 48,
                          9, GetFontFamilies().regular);
    close->Show();
    closeButton_ = close;
    const int closeSide = (X(kPageWidth) - close->GetWidth()) / 2;
    bottom_->SetPadding(closeSide, closeSide, 0, 0);
}

void PageCompleted::SetResult(std::uint32_t kind) {
    outcome_ = kind;
    if (kind <= kLastOutcome) title_->SetText(Common::GetMessageText(kFirstOutcomeText + kind));
}

void PageCompleted::SetRegistrationOffered(bool offered) {
    registrationOffered_ = offered;
}

void PageCompleted::SetConsoleAddress(const std::u16string& address) {
    if (address.empty()) return;
    // The address goes into the link markup and is opened on close: only a
    // plain web address may do either.
    if (!IsPlainWebAddress(address)) {
        Log("The web console address is not a web address; it is not offered.");
        return;
    }
    consoleAddress_ = address;
    consoleText_->SetText(
        Common::FormatMessage(Common::GetMessageText(kConsoleAddressText), address, address));
    consoleText_->Show();
}

void PageCompleted::SetNotice(const std::string& registrationAddress) {
    registrationAddress_ = registrationAddress;
    registrationAddressSet_ = true;
}

void PageCompleted::SetRestartMode() {
    restartMode_ = true;
}

void PageCompleted::ShowRegistrationFailed() {
    statusIcon_->Show();
    title_->SetText(Common::GetMessageText(
        outcome_ == kRegisteredOutcome ? kNotRegisteredText : kInstalledNotRegisteredText));
    title_->SetTextAlignment(Gdiplus::StringAlignmentNear);
    secondary_->SetText(Common::GetMessageText(kRegisterManuallyText));
    secondary_->SetTextAlignment(Gdiplus::StringAlignmentNear);
}

void PageCompleted::Show() {
    WizardPage::Show();
    secondary_->SetVisible(registrationOffered_ && !registrationAddressSet_ &&
                           outcome_ == kInstalledOutcome);
    if (restartMode_) {
        Centre(restartRow_, restart_);
        if (registrationAddressSet_)
            restartNote_->SetText(Common::GetMessageText(kRestartToRegisterText));
        restartNote_->Show();
        consoleRow_->Hide();
        restartRow_->Show();
    } else {
        if (!consoleAddress_.empty()) {
            Centre(consoleRow_, openConsole_);
            restartNote_->Hide();
            consoleRow_->Show();
        } else {
            restartNote_->Hide();
            consoleRow_->Hide();
        }
        restartRow_->Hide();
    }
    if (!laidOut_) {
        OnChildLayoutChanged();
        laidOut_ = true;
    }
}

bool PageCompleted::HandleCommand(int id, int) {
    if (id == kStartApplicationCommand) {
        StartLocalConsole();
        OnCommand(kCloseCommand, 0);
        return false;
    }
    if (id != kCloseCommand) return false;
    if (restartMode_ && restart_->IsChecked()) {
        if (registrationAddressSet_ && !ScheduleRegistration() && host_)
            host_->ShowModalDialog(CreateMessageDialog(
                host_->GetWizardWindow(), Common::GetMessageText(kScheduleFailedCaption),
                Common::GetMessageText(kScheduleFailedText)));
        Windows::RebootSystem(false);
    } else if (openConsole_->IsChecked() && !consoleAddress_.empty() && host_) {
        try {
            host_->ExecuteUnelevated(consoleAddress_);
        } catch (const Common::Error& e) {
            Log(e.ToUtf8String());
        }
    }
    return false;
}

bool PageCompleted::ScheduleRegistration() {
    const std::u16string command =
        MakeRegistrationCommand(Common::GetModuleFileName(), registrationAddress_);
    if (command.empty()) {
        Log("The registration address is not a plain web address; no registration is scheduled.");
        return false;
    }
    const Common::Error e = Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, kRunOncePath,
                                                         kRunOnceName, command, false);
    if (e) {
        Log(e.ToUtf8String());
        return false;
    }
    return true;
}

void PageCompleted::StartLocalConsole() {
    std::u16string folder;
    const Common::Error e =
        Common::RegistryReadValue(HKEY_LOCAL_MACHINE, kProductKey, kTargetDirName, folder);
    if (e) {
        Log(e.ToUtf8String());
        return;
    }
    if (folder.empty()) {
        Log("TargetDir is empty. Failed to run the local console.");
        return;
    }
    while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    const std::u16string path = folder + u"\\" + kConsoleProgram;
    Log("Run the local console. Command: '" + Core::ConvertToUtf8(path) + "'.");
    if (!host_) return;
    try {
        host_->ExecuteUnelevated(path);
    } catch (const Common::Error& e2) {
        Log(e2.ToUtf8String());
    }
}

}  // namespace TolvInstaller

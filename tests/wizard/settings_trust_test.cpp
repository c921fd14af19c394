// The page for a failed signature check: the explanation of the real
// error of an unsigned file, the box that opens unchecked, what Retry
// writes (and logs), and Back and a hidden page that write nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/location.h"
#include "domain/file_trust.h"
#include "domain/installation_file_errors.h"
#include "support/operations/operations_test_util.h"
#include "support/wizard/settings_panel_test_host.h"
#include "wizard/settings/trust_failed_page.h"

WI_SOURCE_FILE("tests/wizard/settings_trust_test");

namespace {

using namespace TolvInstaller;
using namespace settings_panel_test;

constexpr char kSkip[] = "settings.skipFileTrustVerification";
constexpr char16_t kFile[] = u"C:\\dl\\a\\b\\c.msi";

constexpr Common::ErrorParam kPathParams[] = {{"filePath", Common::ErrorParamType::Wide}};
constexpr Common::ErrorKind kPathKind(kPathParams, "filePath,$module");

// The error of the signature check of an unsigned file.
Common::Error UnsignedFileError() {
    CreateDirectoryW(u"C:\\dl", nullptr);
    CreateDirectoryW(u"C:\\dl\\a", nullptr);
    CreateDirectoryW(u"C:\\dl\\a\\b", nullptr);
    std::ifstream in(std::string(WI_TRUST_FIXTURES) + "/msi-unsigned.msi", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty());
    HANDLE file = CreateFileW(kFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    try {
        EnterpriseInstaller::VerifyFileTrust(kFile, EnterpriseInstaller::kCheckSignature);
    } catch (const Common::Error& e) {
        return e;
    }
    ADD_FAILURE() << "the unsigned file passed";
    return Common::Error();
}

std::u16string Explanation(const std::u16string& path, const std::u16string& code,
                           const std::u16string& text) {
    return u"Cannot verify if the following file can be trusted:\n" + path + u"\nWindows error " +
           code + u": '" + text +
           u"'.\nTo resolve this issue, refer to this <url=\"https://kb.vudozud.com/\">knowledge "
           u"base article</url>.\n\nIf you are sure that the installer downloads files from a "
           u"trusted source, you can disable the certificate verification and retry the "
           u"installation.";
}

class SettingsTrust : public SettingsPanelFixture {
protected:
    void SetUp() override {
        SettingsPanelFixture::SetUp();
        ASSERT_TRUE(log_.Attach());
        // The setting was on before this visit.
        Unit({{"id", u"installationFiles"}, {kSkip, u"1"}});
        BuildWithPreset();
    }
    void TearDown() override {
        log_.Detach();
        SettingsPanelFixture::TearDown();
    }
    std::u16string Setting() {
        return logic_->GetSpecification()->Get(u"installationFiles")->GetProperty(kSkip);
    }
    // The page with the error in a dialog through the stages.
    void Run(const Common::Error& error, std::vector<hosted_test::HostedDialog::Step> stages) {
        hosted_test::HostedDialog dialog(
            X(512), Y(512),
            [&](hosted_test::HostedDialog& d) {
                page_ = new PageTrustVerificationFailed(&d, logic_);
                page_->SetError(error);
                page_->Show();
            },
            std::move(stages));
        EXPECT_EQ(dialog.DoModal(nullptr), 99);
    }

    optest::LogProbe log_;
    PageTrustVerificationFailed* page_ = nullptr;
};

TEST_F(SettingsTrust, AnUnsignedFileIsExplainedAndTheBoxOpensUnchecked) {
    const Common::Error error = UnsignedFileError();
    ASSERT_EQ(error.GetCode(), EnterpriseInstaller::kFileNotTrusted);
    Run(error, {[&](hosted_test::HostedDialog& d) {
            EXPECT_FALSE(page_->GetCheckBox()->IsChecked());
            EXPECT_TRUE(page_->IsVerificationSkipped());
            const std::u16string wrapped = u"C:\\\u200Bdl\\\u200Ba\\\u200Bb\\\u200Bc.msi";
            EXPECT_EQ(EscapePathForWrapping(kFile), wrapped);
            EXPECT_EQ(page_->GetExplanationText(),
                      Explanation(wrapped, u"0x800B0100", error.GetCause().GetText()));
            EXPECT_FALSE(error.GetCause().GetText().empty());
            d.Repaint();
            Snapshot(d, "trust-normal");
            // Retry with the box left unchecked checks again.
            EXPECT_FALSE(page_->HandleCommand(PageTrustVerificationFailed::kRetryCommand, 0));
            EXPECT_EQ(Setting(), u"0");
            EXPECT_FALSE(checktest::Contains(log_, "signature check"));
        }});
}

TEST_F(SettingsTrust, CheckingTheBoxTurnsTheRunsOwnSettingOnAndWarns) {
    logic_->GetSpecification()->Get(u"installationFiles")->SetProperty(kSkip, u"0");
    const Common::Error error = UnsignedFileError();
    Run(error, {[&](hosted_test::HostedDialog& d) {
            ClickOnText(d, page_->GetCheckBox());
            EXPECT_TRUE(page_->GetCheckBox()->IsChecked());
            d.Repaint();
            Snapshot(d, "trust-highlighted");
            // Back leaves the setting alone.
            EXPECT_FALSE(page_->HandleCommand(kBackCommand, 0));
            EXPECT_EQ(Setting(), u"0");
            ClickOn(d, page_->GetButton(PageTrustVerificationFailed::kRetryCommand));
            ASSERT_FALSE(d.commands.empty());
            EXPECT_EQ(d.commands.back(), PageTrustVerificationFailed::kRetryCommand);
            EXPECT_EQ(Setting(), u"1");
            // A warning names the file; the per-process debug switch stays.
            const auto lines = log_.Lines();
            const auto levels = log_.Levels();
            bool warned = false;
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find("C:\\dl\\a\\b\\c.msi") != std::string::npos)
                    warned = warned || levels[i] == Logging::WARNING;
            EXPECT_TRUE(warned);
            EXPECT_EQ(EnterpriseInstaller::ReadDebugValue("SkipFileTrustVerification"), u"");
            // Shown again, the box is unchecked once more.
            page_->Show();
            EXPECT_FALSE(page_->GetCheckBox()->IsChecked());
        }});
}

TEST_F(SettingsTrust, AnErrorWithoutACauseShowsCodeZero) {
    const Common::Error error =
        Common::MakeError(kPathKind, WI_LOCATION_AT("test", __LINE__),
                          EnterpriseInstaller::kFileNotTrusted, u"Not trusted.", {kFile});
    Run(error, {[&](hosted_test::HostedDialog& d) {
            EXPECT_EQ(page_->GetExplanationText(),
                      Explanation(EscapePathForWrapping(kFile), u"0x00000000", u""));
            d.Repaint();
            Snapshot(d, "trust-error");
        }});
}

TEST_F(SettingsTrust, AHiddenPageTakesEveryCommandAndWritesNothing) {
    WTLWidgets::ObjectVerticalPacker root(nullptr);
    PageTrustVerificationFailed page(&root, logic_);
    page.SetError(UnsignedFileError());
    page.Show();
    page.GetCheckBox()->SetChecked(true);
    root.Hide();
    EXPECT_TRUE(page.HandleCommand(PageTrustVerificationFailed::kRetryCommand, 0));
    EXPECT_TRUE(page.HandleCommand(kBackCommand, 0));
    EXPECT_EQ(Setting(), u"1");
    root.Show();
    page.GetCheckBox()->SetChecked(false);
    EXPECT_FALSE(page.HandleCommand(PageTrustVerificationFailed::kRetryCommand, 0));
    EXPECT_EQ(Setting(), u"0");
}

}  // namespace

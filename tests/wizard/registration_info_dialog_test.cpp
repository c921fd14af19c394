// The registration-info dialog over the program's resources: its layout,
// the count-down on the virtual clock, copying on the press of a Copy
// button, the commands that end it; PNGs go to snapshots/registration/ in
// the build folder at the run's DPI.
#include "wizard/registration/registration_info_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "core/text.h"
#include "registration_test_host.h"
#include "support/wizard/image_bounds.h"
#include "winsys/clipboard.h"
#include "winsys/crt.h"
#include "winsys/testing_ui.h"
#include "wizard/widgets/images.h"

namespace {

using namespace TolvInstaller;
using registration_test::X;
using registration_test::Y;

SYSTEMTIME NewYear() {
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 1;
    st.wDay = 1;
    return st;
}

std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return "<not open>";
    if (HANDLE block = GetClipboardData(CF_TEXT)) {
        if (const char* bytes = static_cast<const char*>(GlobalLock(block))) {
            text = bytes;
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return text;
}

class RegistrationInfo : public ::testing::Test {
protected:
    void SetUp() override {
        owner_ = registration_test::SetUpOwner(u"RegistrationInfoOwner");
        ASSERT_NE(owner_, nullptr);
        winsys::testing::UseVirtualClock(true, 1000);
        ASSERT_TRUE(winsys::testing::SetSystemTime(NewYear()));
        data_.deviceCode = "secret-device-code";
        data_.userCode = "WXYZ-1234";
        data_.verificationUri = "https://reg.example/device?\xC3\xA9";
        data_.expiresIn = 900;
        data_.interval = 5;
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        registration_test::TearDownOwner(owner_);
    }

    INT_PTR Run(RegistrationInfoDialog& dialog, std::function<void()> stage) {
        return registration_test::Run(owner_, dialog, std::move(stage));
    }

    static LPARAM Middle(WTLWidgets::Object* widget) {
        return MAKELPARAM(widget->GetX() + widget->GetWidth() / 2,
                          widget->GetY() + widget->GetHeight() / 2);
    }
    static void Snapshot(RegistrationInfoDialog& dialog, const std::string& name) {
        registration_test::Snapshot(dialog.Window(), name);
        image_bounds::ExpectImagesInBounds(dialog, name);
    }
    static std::string Label(RegistrationInfoDialog& dialog) {
        return Core::ConvertToUtf8(dialog.GetCodeLabel()->GetText());
    }

    HWND owner_ = nullptr;
    RegistrationRestApi::DeviceAuthorizationData data_;
};

TEST(RegistrationCodeLabel, CountsDownThenExpires) {
    struct Case {
        std::int64_t elapsed;
        std::int32_t expiresIn;
        const char* text;
    };
    const Case cases[] = {
        {1, 900, "Registration code (expires in 00:14:59):"},
        {0, 3700, "Registration code (expires in 01:01:40):"},
        {900, 900, "Registration code (expires in 00:00:00):"},
        {901, 900, "Registration code (expired):"},
        {-5, 60, "Registration code (expires in 00:01:05):"},
        {0, 360000, "Registration code (expires in 100:00:00):"},
        {0, 0, "Registration code (expires in 00:00:00):"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Core::ConvertToUtf8(
                      FormatRegistrationCodeLabel(1000000 + c.elapsed, 1000000, c.expiresIn)),
                  c.text)
            << c.elapsed << " of " << c.expiresIn;
    // No code time: the whole time since 1970 has passed.
    EXPECT_EQ(Core::ConvertToUtf8(FormatRegistrationCodeLabel(1767225600, 0, 900)),
              "Registration code (expired):");
    // No code yet: it is being obtained, whatever the times say.
    EXPECT_EQ(Core::ConvertToUtf8(FormatRegistrationCodeLabel(1767225600, 0, 0, false)),
              "Registration code (being obtained):");
}

TEST_F(RegistrationInfo, LayoutTextsAndTheCountDownOnTheTimer) {
    RegistrationInfoDialog dialog(nullptr, data_, _time64(nullptr) - 1);
    const INT_PTR result = Run(dialog, [&] {
        EXPECT_EQ(dialog.GetHeader()->GetWidth(), X(384));
        EXPECT_EQ(dialog.GetHeader()->GetHeight(), Y(56));
        EXPECT_EQ(dialog.GetTitle()->GetText(), u"Registration info");
        EXPECT_EQ(dialog.GetWidth(), X(384));
        EXPECT_EQ(dialog.GetLinkBox()->GetFrame()->GetWidth(), X(280));
        EXPECT_EQ(dialog.GetCopyLinkButton()->GetWidth(), X(56));
        EXPECT_EQ(dialog.GetCloseButton()->GetWidth(), X(160));
        EXPECT_EQ(Core::ConvertToUtf8(dialog.GetLinkBox()->GetText()), data_.verificationUri);
        EXPECT_EQ(dialog.GetCodeBox()->GetText(), u"WXYZ-1234");
        // Centred over the owner.
        RECT owner{}, mine{};
        GetWindowRect(owner_, &owner);
        GetWindowRect(dialog.Window(), &mine);
        EXPECT_LE(std::abs((owner.left + owner.right) - (mine.left + mine.right)), 1);
        EXPECT_LE(std::abs((owner.top + owner.bottom) - (mine.top + mine.bottom)), 1);

        EXPECT_EQ(Label(dialog), "Registration code (expires in 00:14:59):");
        Snapshot(dialog, "registration_info");
        winsys::testing::AdvanceClock(899000);
        SendMessageW(dialog.Window(), WM_TIMER, kExpiryTimerId, 0);
        EXPECT_EQ(Label(dialog), "Registration code (expires in 00:00:00):");
        // Another timer leaves the text.
        winsys::testing::AdvanceClock(1000);
        SendMessageW(dialog.Window(), WM_TIMER, 77, 0);
        EXPECT_EQ(Label(dialog), "Registration code (expires in 00:00:00):");
        SendMessageW(dialog.Window(), WM_TIMER, kExpiryTimerId, 0);
        EXPECT_EQ(Label(dialog), "Registration code (expired):");
        Snapshot(dialog, "registration_info_expired");
        // The page's data may change; the dialog keeps its copy.
        data_.userCode = "CHANGED";
        EXPECT_EQ(dialog.GetCodeBox()->GetText(), u"WXYZ-1234");

        const LPARAM close = Middle(dialog.GetCloseButton());
        SendMessageW(dialog.Window(), WM_LBUTTONDOWN, MK_LBUTTON, close);
        SendMessageW(dialog.Window(), WM_LBUTTONUP, 0, close);
    });
    EXPECT_EQ(result, 1);
}

TEST_F(RegistrationInfo, BeforeTheCodeArrivesItSaysTheCodeIsBeingObtained) {
    // The page opens the dialog while its request for a code still runs:
    // no code and no code time.
    RegistrationRestApi::DeviceAuthorizationData none;
    RegistrationInfoDialog dialog(nullptr, none, 0);
    Run(dialog, [&] {
        EXPECT_EQ(Label(dialog), "Registration code (being obtained):");
        SendMessageW(dialog.Window(), WM_TIMER, kExpiryTimerId, 0);
        EXPECT_EQ(Label(dialog), "Registration code (being obtained):");
        Snapshot(dialog, "registration_info_obtaining");
        dialog.EndDialog(1);
    });
}

TEST_F(RegistrationInfo, CopyPutsTheBoxTextOnTheClipboardOnThePress) {
    RegistrationInfoDialog dialog(nullptr, data_, _time64(nullptr));
    const INT_PTR result = Run(dialog, [&] {
        SendMessageW(dialog.Window(), WM_LBUTTONDOWN, MK_LBUTTON,
                     Middle(dialog.GetCopyLinkButton()));
        EXPECT_EQ(ClipboardText(), data_.verificationUri);
        EXPECT_EQ(dialog.GetCapture(), nullptr);  // no pressed look, nothing captured
        dialog.GetCodeBox()->SetText(u"EDITED-\u00FC");
        SendMessageW(dialog.Window(), WM_LBUTTONDOWN, MK_LBUTTON,
                     Middle(dialog.GetCopyCodeButton()));
        EXPECT_EQ(ClipboardText(), "EDITED-\xC3\xBC");
        // A press elsewhere copies nothing and ends nothing.
        SendMessageW(dialog.Window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(X(5), Y(100)));
        EXPECT_EQ(ClipboardText(), "EDITED-\xC3\xBC");
        // A Copy command that reaches the dialog ends it with its id.
        dialog.HandleCommand(kCopyCodeCommand, 0);
    });
    EXPECT_EQ(result, kCopyCodeCommand);
}

}  // namespace

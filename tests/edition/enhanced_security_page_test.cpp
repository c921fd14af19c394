// The compliance-mode password page: the judgement of the password while
// it is typed (on the worker, the latest text winning), "Done" storing it
// and going on only once it is stored, "Skip", and the password kept out
// of the screen and the log.
#include "edition/wizard/enhanced_security_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "core/text.h"
#include "edition_pages_host.h"
#include "support/frontend/frontend_test_util.h"
#include "winsys/testing_ui.h"

namespace {

using namespace editionpages;
using EnhancedSecurity::PasswordValidation;
using TolvInstaller::PageEnhancedSecurityMode;
using Rule = PageEnhancedSecurityMode::Rule;

constexpr int kValidIcon = 2025;
constexpr int kErrorIcon = 2024;

// What the fake service does and saw; shared with the page's client,
// which the factory makes without arguments.
struct Service {
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;  // requests wait until it is cleared
    int waiting = 0;    // requests waiting for the hold
    bool failValidate = false;
    bool failStore = false;
    std::vector<std::u16string> judged;
    std::vector<std::u16string> stored;
    bool onUiThread = false;
    std::thread::id uiThread;

    void Enter() {
        std::unique_lock<std::mutex> guard(lock);
        if (std::this_thread::get_id() == uiThread) onUiThread = true;
        ++waiting;
        changed.notify_all();
        changed.wait(guard, [&] { return !hold; });
        --waiting;
    }
    void Hold(bool on) {
        std::lock_guard<std::mutex> guard(lock);
        hold = on;
        changed.notify_all();
    }
    int Waiting() {
        std::lock_guard<std::mutex> guard(lock);
        return waiting;
    }
    std::vector<std::u16string> Judged() {
        std::lock_guard<std::mutex> guard(lock);
        return judged;
    }
    std::vector<std::u16string> Stored() {
        std::lock_guard<std::mutex> guard(lock);
        return stored;
    }
};

Service& TheService() {
    static Service service;
    return service;
}

Common::Error ServiceError() {
    return Common::Error::ErrorWithText(Common::ErrorLocation{}, 0x02E70002,
                                        u"The agent-core service did not answer.");
}

class FakeApi : public EnhancedSecurity::EnhancedSecurityApi {
public:
    bool IsEnhancedSecurityEnabled() override { return true; }
    PasswordValidation ValidatePassword(const std::u16string& password) override {
        Service& s = TheService();
        s.Enter();
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.judged.push_back(password);
            if (s.failValidate) throw ServiceError();
        }
        // The fake agent core's rules: each missing category is a weakness.
        PasswordValidation v;
        auto has = [&](auto pred) { return std::any_of(password.begin(), password.end(), pred); };
        v.shortPassword = password.size() < 15;
        v.upperCaseLetterIsAbsent = !has([](char16_t c) { return c >= u'A' && c <= u'Z'; });
        v.lowerCaseLetterIsAbsent = !has([](char16_t c) { return c >= u'a' && c <= u'z'; });
        v.base10DigitIsAbsent = !has([](char16_t c) { return c >= u'0' && c <= u'9'; });
        v.nonAlphaNumericIsAbsent = !has([](char16_t c) {
            return !(c >= u'A' && c <= u'Z') && !(c >= u'a' && c <= u'z') &&
                   !(c >= u'0' && c <= u'9');
        });
        const int weaknesses = v.shortPassword + v.upperCaseLetterIsAbsent +
                               v.lowerCaseLetterIsAbsent + v.base10DigitIsAbsent +
                               v.nonAlphaNumericIsAbsent;
        v.valid = weaknesses == 0;
        v.complexity = weaknesses == 0   ? EnhancedSecurity::Strong
                       : weaknesses == 1 ? EnhancedSecurity::Satisfactory
                                         : EnhancedSecurity::Weak;
        return v;
    }
    void SetPassword(const std::u16string& password) override {
        Service& s = TheService();
        s.Enter();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.failStore) throw ServiceError();
        s.stored.push_back(password);
    }
};

std::unique_ptr<EnhancedSecurity::EnhancedSecurityApi> MakeFakeApi() {
    return std::make_unique<FakeApi>();
}

void Retype(PageDialog& d, PageEnhancedSecurityMode& page, const std::u16string& text) {
    HWND edit = page.GetPasswordBox()->GetEditBox()->GetControlWindow();
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CLEAR, 0, 0);
    winsys::testing::TypeText(text);
    d.Pump();
}

int Count(const PageDialog& d, int command) {
    return static_cast<int>(std::count(d.commands.begin(), d.commands.end(), command));
}

class EditionPagesCompliance : public EditionPages {
protected:
    void SetUp() override {
        EditionPages::SetUp();
        Service& s = TheService();
        std::lock_guard<std::mutex> guard(s.lock);
        s.hold = false;
        s.failValidate = s.failStore = s.onUiThread = false;
        s.judged.clear();
        s.stored.clear();
        s.uiThread = std::this_thread::get_id();
        EnhancedSecurity::SetEnhancedSecurityApiFactory(&MakeFakeApi);
        Build(u"");
        editionLogic_->SetBranding(std::make_shared<editiontest::FixedBranding>());
    }
    void TearDown() override {
        TheService().Hold(false);
        EnhancedSecurity::SetEnhancedSecurityApiFactory(nullptr);
        EditionPages::TearDown();
    }

    using Stage = std::function<void(PageEnhancedSecurityMode&, PageDialog&)>;
    void RunPage(const Stage& stage) {
        Host<PageEnhancedSecurityMode>(
            [&](PageDialog& d) {
                auto* page = new PageEnhancedSecurityMode(&d, editionLogic_);
                d.handler = page;
                return page;
            },
            {[&](PageEnhancedSecurityMode& page, PageDialog& d) {
                page.Show();
                d.Repaint();
                stage(page, d);
                // The page goes with the dialog; no request outlives it.
                TheService().Hold(false);
            }});
    }

    static bool DoneEnabled(PageEnhancedSecurityMode& page) {
        return page.GetButton(TolvInstaller::kComplianceDoneCommand)->IsEnabled();
    }
    // Which rules show the valid icon, upper case first.
    static std::vector<bool> ValidRules(PageEnhancedSecurityMode& page) {
        std::vector<bool> valid;
        for (Rule rule : {Rule::kUpperCaseRule, Rule::kLowerCaseRule, Rule::kDigitRule,
                          Rule::kSpecialCharacterRule}) {
            Gdiplus::Image* icon = page.GetRule(rule)->GetIcon()->GetStateImage();
            EXPECT_TRUE(icon == Icon(kValidIcon) || icon == Icon(kErrorIcon));
            valid.push_back(icon == Icon(kValidIcon));
        }
        return valid;
    }
    static Gdiplus::Image* Icon(int id) {
        return WTLWidgets::ImageCache::Instance().GetPngImage(id);
    }

    fronttest::LogProbe log_;
};

const std::vector<bool> kNoneValid = {false, false, false, false};
const std::vector<bool> kAllValid = {true, true, true, true};

TEST_F(EditionPagesCompliance, TheTextLinksTheBrandingsArticleAndListsTheRules) {
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        EXPECT_EQ(page.GetDescription()->GetText(),
                  u"The agent is registered to an account in Compliance mode, which allows "
                  u"encrypted backups only. You must set an encryption password, otherwise "
                  u"backups will fail. For more information about how to set the password, see "
                  u"the <url=\"59007\">documentation</url>.");
        EXPECT_EQ(page.GetRule(Rule::kSpecialCharacterRule)->GetLabel()->GetText(),
                  u"Special characters (! @ # $ % ^ & * _ - + = ` | \\ ( ) { } [ ]: ;\" '<>, . ? "
                  u"/ ~)");
        EXPECT_EQ(page.GetButton(TolvInstaller::kComplianceSkipCommand)->GetText(), u"Skip");
        EXPECT_EQ(page.GetButton(TolvInstaller::kComplianceDoneCommand)->GetText(), u"Done");
        Snapshot(d, "compliance");
    });
}

TEST_F(EditionPagesCompliance, AnEmptyPasswordSendsNothingAndShowsFourErrors) {
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        EXPECT_FALSE(DoneEnabled(page));
        EXPECT_EQ(ValidRules(page), kNoneValid);
        EXPECT_EQ(page.GetComplexityMeter()->GetLevel(), 0);
        Retype(d, page, u"Ab1-");
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        EXPECT_EQ(ValidRules(page), kAllValid);
        // Clearing the box judges nothing: the empty text's result at once.
        const std::size_t judged = TheService().Judged().size();
        Retype(d, page, u"");
        EXPECT_FALSE(page.IsBusy());
        EXPECT_EQ(TheService().Judged().size(), judged);
        EXPECT_FALSE(DoneEnabled(page));
        EXPECT_EQ(ValidRules(page), kNoneValid);
        EXPECT_EQ(page.GetComplexityMeter()->GetLevel(), 0);
        Snapshot(d, "compliance-empty");
    });
    EXPECT_TRUE(TheService().Stored().empty());
}

TEST_F(EditionPagesCompliance, TheServicesJudgementSetsDoneTheMeterAndTheRules) {
    const struct {
        const char16_t* password;
        bool done;
        int level;
        std::vector<bool> rules;
    } cases[] = {
        {u"Correct-Horse-42", true, 2, kAllValid},
        {u"correct-horse-42", false, 1, {false, true, true, true}},
        {u"correcthorsebattery", false, 0, {false, true, false, false}},
    };
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        for (const auto& c : cases) {
            SCOPED_TRACE(Core::ConvertToUtf8(c.password));
            Retype(d, page, c.password);
            ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
            EXPECT_EQ(DoneEnabled(page), c.done);
            EXPECT_EQ(page.GetComplexityMeter()->GetLevel(), c.level);
            EXPECT_EQ(ValidRules(page), c.rules);
            // The box shows a mask, never the password.
            const std::u16string shown = winsys::testing::EditShownText(
                page.GetPasswordBox()->GetEditBox()->GetControlWindow());
            EXPECT_EQ(shown, std::u16string(std::char_traits<char16_t>::length(c.password), u'*'));
        }
        Retype(d, page, u"Correct-Horse-42");
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        Snapshot(d, "compliance-strong");
    });
    EXPECT_FALSE(TheService().onUiThread);
}

TEST_F(EditionPagesCompliance, AServiceErrorWhileJudgingLeavesDoneDisabledAndIsLogged) {
    TheService().failValidate = true;
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        Retype(d, page, u"Correct-Horse-42");
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        EXPECT_FALSE(DoneEnabled(page));
        EXPECT_EQ(ValidRules(page), kNoneValid);
    });
    EXPECT_TRUE(
        log_.Has("Failed to validate password for enhanced security:\n"
                 "'The agent-core service did not answer.'"));
}

TEST_F(EditionPagesCompliance, TypingDuringASlowJudgementKeepsTheWindowAndTheLatestTextWins) {
    Service& service = TheService();
    service.Hold(true);
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        Retype(d, page, u"Correct-Horse-4");
        ASSERT_TRUE(d.PumpUntil([&] { return service.Waiting() >= 1; }));
        // The first request hangs; the window still takes every key.
        winsys::testing::TypeText(u"2");
        d.Pump();
        EXPECT_EQ(page.GetPasswordBox()->GetText(), u"Correct-Horse-42");
        EXPECT_TRUE(page.IsBusy());
        EXPECT_FALSE(DoneEnabled(page));
        EXPECT_EQ(service.Waiting(), 1);
        service.Hold(false);
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        // Each keystroke of the retyped text started nothing while one ran:
        // the first request, then only the latest text.
        const std::vector<std::u16string> judged = service.Judged();
        ASSERT_GE(judged.size(), 2u);
        EXPECT_EQ(judged.back(), u"Correct-Horse-42");
        EXPECT_LE(judged.size(), 3u);
        EXPECT_TRUE(DoneEnabled(page));
        EXPECT_EQ(ValidRules(page), kAllValid);
    });
}

TEST_F(EditionPagesCompliance, DoneStoresThePasswordThenGoesOnAndSkipStoresNothing) {
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        Retype(d, page, u"Correct-Horse-42");
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        ClickOn(d, page.GetButton(TolvInstaller::kComplianceDoneCommand));
        // Nothing goes on before the service has stored it.
        EXPECT_EQ(Count(d, TolvInstaller::kComplianceDoneCommand), 0);
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        EXPECT_EQ(TheService().Stored(), std::vector<std::u16string>{u"Correct-Horse-42"});
        EXPECT_EQ(Count(d, TolvInstaller::kComplianceDoneCommand), 1);
    });
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        Retype(d, page, u"Another-Horse-43");
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        ClickOn(d, page.GetButton(TolvInstaller::kComplianceSkipCommand));
        EXPECT_EQ(Count(d, TolvInstaller::kComplianceSkipCommand), 1);
    });
    EXPECT_EQ(TheService().Stored().size(), 1u);
}

// The client's errors of an answer: the request, its status, the body.
constexpr Common::ErrorParam kReplyParams[] = {{"request", Common::ErrorParamType::Narrow},
                                               {"code", Common::ErrorParamType::Number},
                                               {"response", Common::ErrorParamType::Narrow}};
constexpr Common::ErrorKind kReplyKind(kReplyParams, "request,code,response,$module");

TEST(CompliancePasswordFailure, AnAnswerOf401Or403IsARefusal) {
    const struct {
        std::uint32_t code;
        std::int64_t status;
        const char16_t* text;
    } cases[] = {
        {0x02E70002, 403, u"The protection agent refused the password."},
        {0x02E70002, 401, u"The protection agent refused the password."},
        {0x02E70002, 500, u"Connection failed."},
        {0x02E70002, 404, u"Connection failed."},
        // Another error that carries a status of 403 is not the answer.
        {0x02E70001, 403, u"Connection failed."},
    };
    for (const auto& c : cases) {
        const Common::Error error =
            Common::MakeError(kReplyKind, Common::ErrorLocation{}, c.code, u"Connection failed.",
                              {"/api/ziv/local_encryption", c.status, ""});
        EXPECT_EQ(TolvInstaller::SetPasswordFailureText(error), c.text) << c.status;
    }
}

TEST_F(EditionPagesCompliance, AFailedStoreShowsTheErrorAndStaysUntilDoneSucceedsOrSkip) {
    const std::string password = "Correct-Horse-42";
    TheService().failStore = true;
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        Retype(d, page, Core::WidenUtf8String(password));
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        ClickOn(d, page.GetButton(TolvInstaller::kComplianceDoneCommand));
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        EXPECT_EQ(Count(d, TolvInstaller::kComplianceDoneCommand), 0);
        EXPECT_TRUE(page.IsVisible());
        EXPECT_TRUE(page.GetErrorLabel()->IsVisible());
        EXPECT_EQ(page.GetErrorLabel()->GetText(),
                  u"The encryption password has not been set: The agent-core service did not "
                  u"answer. Click 'Done' to try again, or 'Skip' to continue without a "
                  u"password.");
        EXPECT_TRUE(DoneEnabled(page));
        EXPECT_TRUE(page.GetButton(TolvInstaller::kComplianceSkipCommand)->IsEnabled());
        Snapshot(d, "compliance-store-failed");

        // Done again, with the service back.
        TheService().failStore = false;
        ClickOn(d, page.GetButton(TolvInstaller::kComplianceDoneCommand));
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        EXPECT_EQ(Count(d, TolvInstaller::kComplianceDoneCommand), 1);
        EXPECT_FALSE(page.GetErrorLabel()->IsVisible());
    });
    EXPECT_EQ(TheService().Stored(), std::vector<std::u16string>{Core::WidenUtf8String(password)});
    EXPECT_TRUE(
        log_.Has("Failed to set password for enhanced security:\n"
                 "'The agent-core service did not answer.'"));
    for (const std::string& line : log_.Lines())
        EXPECT_EQ(line.find(password), std::string::npos) << line;
}

TEST_F(EditionPagesCompliance, ShowingThePageAgainDisablesDoneUntilTheNextChange) {
    RunPage([&](PageEnhancedSecurityMode& page, PageDialog& d) {
        Retype(d, page, u"Correct-Horse-42");
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        ASSERT_TRUE(DoneEnabled(page));
        page.Hide();
        page.Show();
        EXPECT_FALSE(DoneEnabled(page));
        // A judgement still running when the page comes back goes unused.
        TheService().Hold(true);
        winsys::testing::TypeText(u"!");
        d.Pump();
        ASSERT_TRUE(d.PumpUntil([&] { return TheService().Waiting() == 1; }));
        page.Hide();
        page.Show();
        TheService().Hold(false);
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        EXPECT_FALSE(DoneEnabled(page));
        winsys::testing::TypeText(u"!");
        d.Pump();
        ASSERT_TRUE(d.PumpUntil([&] { return !page.IsBusy(); }));
        EXPECT_TRUE(DoneEnabled(page));
    });
}

}  // namespace

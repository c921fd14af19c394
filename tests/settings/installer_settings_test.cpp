// The installer's own settings: the address-mode passphrase from the
// store or its default, masked in the store's log, and the comparison of
// secrets.
#include "settings/installer_settings.h"

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "support/settings/test_util.h"

namespace {

TEST(InstallerSettings, ThePassphraseComesFromTheStoreElseItsDefault) {
    // Not initialised, then initialised without the value.
    EXPECT_EQ(Settings::GetAddressModePassphrase(), u"quembat");
    Common::Error error;
    ASSERT_EQ(Settings_Initialize(error), 0u);
    EXPECT_EQ(Settings::GetAddressModePassphrase(), u"quembat");

    settings_test::LogCapture log("settings");
    ASSERT_EQ(
        Settings_Set_To_Registry(Settings::kAddressModePassphrasePath, u"Other-Word-17", error),
        0u);
    EXPECT_EQ(Settings::GetAddressModePassphrase(), u"Other-Word-17");
    const std::string all = log.All();
    EXPECT_NE(all.find("address_mode_passphrase"), std::string::npos) << all;
    EXPECT_EQ(all.find("Other-Word-17"), std::string::npos) << all;
    Settings_Deinitialize();
}

TEST(InstallerSettings, SecretsMatchOnlyWhole) {
    const struct {
        const char16_t* text;
        const char16_t* secret;
        bool same;
    } cases[] = {
        {u"quembat", u"quembat", true},
        {u"quembaT", u"quembat", false},
        {u"quemba", u"quembat", false},
        {u"quembat ", u"quembat", false},
        {u"", u"quembat", false},
        {u"", u"", false},
        {u"x", u"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Settings::IsSameSecret(c.text, c.secret), c.same)
            << Core::ConvertToUtf8(c.text) << " / " << Core::ConvertToUtf8(c.secret);
}

}  // namespace

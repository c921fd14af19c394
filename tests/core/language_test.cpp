// The interface-language list: normalisation, the list built from Windows,
// changes and their observers, and the stored language in the registry.
#include "core/language.h"

#include <gtest/gtest.h>
#include <winsys/registry.h>
#include <winsys/testing.h>
#include <winsys/testing_appenv.h>
#include <winsys/windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/resource.h"
#include "support/check_result.h"

namespace {

using Strings = std::vector<std::string>;

std::vector<std::string> g_calls;
void ObserverA() {
    g_calls.push_back("A");
}
void ObserverB() {
    g_calls.push_back("B");
}
void ObserverAddsB() {
    g_calls.push_back("C");
    Common::AddLanguageObserver(&ObserverB);
}

class Language : public ::testing::Test {
protected:
    void SetUp() override {
        Common::Detail::SetLanguageList({"en"});
        g_calls.clear();
    }
    void TearDown() override {
        for (auto o : {&ObserverA, &ObserverB, &ObserverAddsB}) Common::RemoveLanguageObserver(o);
        Common::Detail::SetLanguageList({"en"});
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Global");
    }

    [[nodiscard]] static ::testing::AssertionResult StoreLanguage(DWORD type,
                                                                  const std::u16string& text) {
        HKEY key = nullptr;
        CHECK_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Global", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr),
                 ERROR_SUCCESS);
        CHECK_EQ(
            RegSetValueExW(key, u"language", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * 2)),
            ERROR_SUCCESS);
        RegCloseKey(key);
        return ::testing::AssertionSuccess();
    }
};

TEST_F(Language, CodesAreNormalised) {
    const struct {
        const char* code;
        const char* normalized;
    } cases[] = {
        {nullptr, ""},           {"", ""},           {"x", ""},
        {"zh_TW", "zh_TW"},      {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"},
        {"zh_Hant_TW", "zh_TW"}, {"zh_CN", "zh"},    {"en_UK", "en_GB"},
        {"en_GB", "en_GB"},      {"en_US", "en"},    {"es_ES", "es"},
        {"es_MX", "es_MX"},      {"pt_BR", "pt_BR"}, {"pt_PT", "pt"},
        {"de_DE", "de"},         {"fr", "fr"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::NormalizeLanguageCode(c.code), c.normalized)
            << (c.code ? c.code : "(null)");
    }
}

TEST_F(Language, ListFromWindowsAddsFallbacks) {
    using Common::Detail::BuildLanguageList;
    EXPECT_EQ(BuildLanguageList({"pt_BR", "en"}), (Strings{"pt_BR", "pt", "en"}));
    EXPECT_EQ(BuildLanguageList({"es_MX"}), (Strings{"es_MX"}));
    EXPECT_EQ(BuildLanguageList({"es"}), (Strings{"es", "es_ES"}));
    EXPECT_EQ(BuildLanguageList({"zh_TW", "zh"}), (Strings{"zh_TW", "zh"}));
    EXPECT_EQ(BuildLanguageList({"de", "pt", "de", "pt_BR"}), (Strings{"de", "pt", "pt_BR"}));
    EXPECT_EQ(BuildLanguageList({"", ""}), (Strings{"en"}));
    EXPECT_EQ(BuildLanguageList({}), (Strings{"en"}));

    // The user's languages come from the machine.
    EXPECT_EQ(Common::Detail::WindowsUserLanguages(), (Strings{"en"}));
    winsys::testing::LoadProfile(
        "locale:\n  ui_language: 0x0407\n  preferred_ui_languages: [0x0407]\n");
    EXPECT_EQ(Common::Detail::WindowsUserLanguages(), (Strings{"de"}));
    winsys::testing::LoadProfile("");
}

TEST_F(Language, ChangesTellTheObserversOnce) {
    Common::AddLanguageObserver(&ObserverA);
    EXPECT_EQ(g_calls, (Strings{"A"}));  // called at once
    Common::AddLanguageObserver(&ObserverA);
    EXPECT_EQ(g_calls, (Strings{"A"}));  // registered once

    EXPECT_FALSE(Common::SetInterfaceLanguage("x"));
    EXPECT_FALSE(Common::SetInterfaceLanguage(nullptr));
    EXPECT_EQ(Common::GetLanguageList(), (Strings{"en"}));
    EXPECT_EQ(g_calls, (Strings{"A"}));

    EXPECT_TRUE(Common::SetInterfaceLanguage("zh_Hant_TW"));
    EXPECT_EQ(Common::GetLanguageList(), (Strings{"zh_TW"}));  // no fallback added
    EXPECT_TRUE(Common::SetInterfaceLanguage("zh_HK"));        // the same code again
    EXPECT_EQ(g_calls, (Strings{"A", "A"}));

    Common::RemoveLanguageObserver(&ObserverA);
    EXPECT_TRUE(Common::SetInterfaceLanguage("de"));
    EXPECT_EQ(g_calls, (Strings{"A", "A"}));
}

TEST_F(Language, ObserverAddedInsideAnotherFirstCallGoesAhead) {
    Common::AddLanguageObserver(&ObserverAddsB);
    EXPECT_EQ(g_calls, (Strings{"C", "B"}));
    g_calls.clear();
    Common::SetInterfaceLanguage("fr");
    EXPECT_EQ(g_calls, (Strings{"B", "C"}));
}

TEST_F(Language, StoredLanguageIsAppliedWhenItFits) {
    char buffer[8] = "?";
    EXPECT_FALSE(Common::ReadRegistryLanguage(buffer, sizeof buffer));  // no key

    ASSERT_TRUE(StoreLanguage(REG_SZ, u"de"));
    EXPECT_TRUE(Common::ReadRegistryLanguage(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "de");
    EXPECT_FALSE(Common::ReadRegistryLanguage(buffer, 2));  // no room for the NUL
    Common::ApplyRegistryLanguage();
    EXPECT_EQ(Common::GetLanguageList(), (Strings{"de"}));

    ASSERT_TRUE(StoreLanguage(REG_SZ, u"pt_BR"));
    Common::ApplyRegistryLanguage();
    EXPECT_EQ(Common::GetLanguageList(), (Strings{"pt_BR"}));

    // Eight characters or more, and values that are not strings, are ignored.
    ASSERT_TRUE(StoreLanguage(REG_SZ, u"zh_Hant_"));
    Common::ApplyRegistryLanguage();
    EXPECT_EQ(Common::GetLanguageList(), (Strings{"pt_BR"}));
    ASSERT_TRUE(StoreLanguage(REG_MULTI_SZ, u"fr"));
    Common::ApplyRegistryLanguage();
    EXPECT_EQ(Common::GetLanguageList(), (Strings{"pt_BR"}));
    ASSERT_TRUE(StoreLanguage(REG_SZ, u"x"));
    Common::ApplyRegistryLanguage();
    EXPECT_EQ(Common::GetLanguageList(), (Strings{"pt_BR"}));
}

TEST_F(Language, DllSearchPathWithoutTheNewerExports) {
    // The newer call when it is there; SetDllDirectory("") on a Windows
    // that has only that; nothing (and nothing fails) without either.
    struct Case {
        bool hasDefaultDirectories, hasDllDirectory;
        Strings calls;
    } cases[] = {
        {true, true, {"SetDefaultDllDirectories(0x800)"}},
        {false, true, {"SetDllDirectory()"}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        winsys::testing::SetExportAbsent("kernel32", "SetDefaultDllDirectories",
                                         !c.hasDefaultDirectories);
        winsys::testing::SetExportAbsent("kernel32", "SetDllDirectoryA", !c.hasDllDirectory);
        const std::size_t before = winsys::testing::AppEnvCalls().size();
        Common::RestrictDllSearchPath();
        const Strings all = winsys::testing::AppEnvCalls();
        EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.calls)
            << c.hasDefaultDirectories << c.hasDllDirectory;
    }
    winsys::testing::SetExportAbsent("kernel32", "SetDefaultDllDirectories", false);
    winsys::testing::SetExportAbsent("kernel32", "SetDllDirectoryA", false);
}

}  // namespace

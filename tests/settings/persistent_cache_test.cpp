// Persistent-cache settings over registry fixtures.
#include <gtest/gtest.h>

#include "platform/reg_key.h"
#include "settings/persistent_cache_settings.h"
#include "support/check_result.h"
#include "winsys/testing_registry.h"

namespace {

const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const char* kKeyLine =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Quessel\\Archive3\\PersistentCache]\r\n";

[[nodiscard]] ::testing::AssertionResult Import(const std::string& values) {
    std::string error;
    CHECK_TRUE(
        winsys::testing::ImportRegistryText(std::string(kHeader) + kKeyLine + values, &error))
        << error;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(PersistentCache, NoKeyReadsAsEmptyAndRemoveSucceeds) {
    auto settings = PersistentCache::CreateRegistrySettings();
    EXPECT_FALSE(settings->Exists());
    EXPECT_EQ(u"", settings->GetPath());
    EXPECT_EQ(0u, settings->GetMaxSize());
    EXPECT_EQ(0u, settings->GetFreeSpace());
    EXPECT_NO_THROW(settings->Remove());
}

TEST(PersistentCache, ReadsFixtureValues) {
    ASSERT_TRUE(
        Import("\"Path\"=\"D:\\\\Cache\"\r\n"
               "\"MaxSize\"=hex(b):00,00,00,40,01,00,00,00\r\n"
               "\"FreeSpace\"=hex(b):00,00,10,00,00,00,00,00\r\n"));
    auto settings = PersistentCache::CreateRegistrySettings();
    EXPECT_TRUE(settings->Exists());
    EXPECT_EQ(u"D:\\Cache", settings->GetPath());
    EXPECT_EQ(0x140000000ull, settings->GetMaxSize());
    EXPECT_EQ(0x100000ull, settings->GetFreeSpace());
    settings->Remove();
    EXPECT_FALSE(settings->Exists());
}

TEST(PersistentCache, WrongTypeRaisesTypeMismatch) {
    ASSERT_TRUE(Import("\"MaxSize\"=dword:00000010\r\n\"Path\"=dword:00000001\r\n"));
    auto settings = PersistentCache::CreateRegistrySettings();
    for (auto read : {+[](PersistentCache::Settings& s) { s.GetMaxSize(); },
                      +[](PersistentCache::Settings& s) { s.GetPath(); }}) {
        try {
            read(*settings);
            FAIL();
        } catch (const Common::Error& e) {
            EXPECT_EQ(Common::kRegTypeMismatch, e.GetCode());
            EXPECT_EQ(u"The specified registry value type is mismatched.", e.GetText());
        }
    }
    EXPECT_EQ(0u, settings->GetFreeSpace());
}

TEST(PersistentCache, SettersCreateTheKeyWithTheirValueOnly) {
    auto settings = PersistentCache::CreateRegistrySettings();
    settings->SetFreeSpace(12345);
    EXPECT_TRUE(settings->Exists());
    EXPECT_EQ(12345u, settings->GetFreeSpace());
    EXPECT_EQ(0u, settings->GetMaxSize());
    const std::string text = winsys::testing::ExportRegistryText(
        HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Quessel\\Archive3\\PersistentCache");
    EXPECT_NE(std::string::npos, text.find("\"FreeSpace\"=hex(b):39,30,00,00,00,00,00,00")) << text;
    EXPECT_EQ(std::string::npos, text.find("MaxSize")) << text;
    settings->SetPath(u"E:\\pc");
    settings->SetMaxSize(1ull << 40);
    EXPECT_EQ(u"E:\\pc", settings->GetPath());
    EXPECT_EQ(1ull << 40, settings->GetMaxSize());
    DWORD type = 0;
    Windows::Registry registry(HKEY_LOCAL_MACHINE, 2);
    ASSERT_TRUE(registry.ValueExists(u"Software\\Vudozud\\Quessel\\Archive3\\PersistentCache",
                                     u"MaxSize", &type));
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), type);
}

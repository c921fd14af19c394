// The legacy sync-and-share agent's settings over registry fixtures whose
// protected values are made with CryptProtectData.
#include "settings/legacy_settings.h"

#include <gtest/gtest.h>

#include "platform/reg_key.h"
#include "support/check_result.h"
#include "support/thrown.h"
#include "winsys/crypt.h"
#include "winsys/testing_registry.h"

using namespace LegacyFiles;

namespace {

const std::u16string kKey = u"Software\\Vudozud\\Pellora Client";

std::vector<std::uint8_t> Protect(const std::string& plain, DWORD flags = 0) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, u"legacy", nullptr, nullptr, nullptr, flags, &out));
    std::vector<std::uint8_t> blob(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return blob;
}

[[nodiscard]] ::testing::AssertionResult Set(const char16_t* name,
                                             const Common::RegValueVariant& value) {
    CHECK_FALSE(Common::RegistryWriteVariant(HKEY_CURRENT_USER, kKey, name, value, false));
    return ::testing::AssertionSuccess();
}

[[nodiscard]] ::testing::AssertionResult Import(const std::string& values) {
    std::string error;
    CHECK_TRUE(winsys::testing::ImportRegistryText(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Vudozud\\Pellora Client]\r\n" +
            values,
        &error))
        << error;
    return ::testing::AssertionSuccess();
}

// The code of the outer error and of its cause.
std::pair<std::uint32_t, std::uint32_t> Failure(const std::function<void()>& f) {
    const Common::Error e = wi_test::Thrown(f);
    return {e.GetCode(), e.GetCause().GetCode()};
}

std::pair<std::uint32_t, std::uint32_t> RegistrationFailure() {
    return Failure([] { CreateSettings()->GetRegistrationData(); });
}

std::pair<std::uint32_t, std::uint32_t> ProxyFailure() {
    return Failure([] { CreateSettings()->GetHttpProxySettings(); });
}

}  // namespace

TEST(LegacySettings, RegistrationData) {
    ASSERT_TRUE(Import("\"OAuth Server URL\"=\"https://dc.example.test\"\r\n"));
    ASSERT_TRUE(
        Set(u"OAuth Token", Protect("{\"refresh_token\": \"rt-42\", // kept\n \"other\": 1}")));
    RegistrationData data = CreateSettings()->GetRegistrationData();
    EXPECT_EQ(u"https://dc.example.test", data.address);
    EXPECT_EQ("rt-42", data.refreshToken);
    EXPECT_EQ(36u, data.clientId.size());
    EXPECT_EQ(std::string(kLegacyClientId), data.clientId);
    EXPECT_EQ("", data.reserved);
}

TEST(LegacySettings, RegistrationFailures) {
    EXPECT_EQ(kRegistrationFailed, RegistrationFailure().first);  // no key
    EXPECT_NE(0u, RegistrationFailure().second);

    ASSERT_TRUE(Import("\"OAuth Server URL\"=\"\"\r\n"));
    EXPECT_EQ(std::make_pair(kRegistrationFailed, kEmptyAddress), RegistrationFailure());

    ASSERT_TRUE(Import("\"OAuth Server URL\"=\"https://dc\"\r\n\"OAuth Token\"=hex:\r\n"));
    EXPECT_EQ(std::make_pair(kRegistrationFailed, kEmptyToken), RegistrationFailure());

    ASSERT_TRUE(Set(u"OAuth Token", Protect("[\"refresh_token\"]")));
    EXPECT_EQ(std::make_pair(kRegistrationFailed, kUnexpectedJson), RegistrationFailure());
    ASSERT_TRUE(Set(u"OAuth Token", Protect("{\"refresh_token\": null}")));
    EXPECT_EQ(std::make_pair(kRegistrationFailed, kEmptyToken), RegistrationFailure());
    ASSERT_TRUE(Set(u"OAuth Token", Protect("{\"refresh_token\": ")));
    EXPECT_EQ(std::make_pair(kRegistrationFailed, kJsonSyntax), RegistrationFailure());

    // A blob that does not open: the Windows error is the cause's cause.
    std::vector<std::uint8_t> tampered = Protect("{\"refresh_token\": \"x\"}");
    tampered.back() ^= 1;
    ASSERT_TRUE(Set(u"OAuth Token", tampered));
    try {
        CreateSettings()->GetRegistrationData();
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(u"Failed to obtain registration data from the legacy Pellora agent.",
                  e.GetText());
        Common::Error decrypt = e.GetCause();
        EXPECT_EQ(kDecryptFailed, decrypt.GetCode());
        EXPECT_EQ(u"Failed to decrypt data.", decrypt.GetText());
        EXPECT_EQ(0x80090005u, decrypt.GetCause().GetNumber("code"));
    }

    // The token as the wrong registry type.
    ASSERT_TRUE(Import("\"OAuth Token\"=\"text instead of binary\"\r\n"));
    EXPECT_EQ(std::make_pair(kRegistrationFailed, Common::kRegTypeMismatch), RegistrationFailure());
}

TEST(LegacySettings, ProxySettings) {
    ASSERT_TRUE(
        Import("\"ProxyIsInUse\"=dword:00000001\r\n"
               "\"ProxyAddress\"=\"proxy.example.test\"\r\n"
               "\"ProxyPort\"=dword:00010050\r\n"  // 65616: the low 16 bits give 80
               "\"ProxyUsername\"=\"agent\"\r\n"));
    ASSERT_TRUE(Set(u"ProxyPassword", Protect("p@ss w0rd")));
    Network::HttpProxySettings proxy = CreateSettings()->GetHttpProxySettings();
    EXPECT_EQ("proxy.example.test", proxy.host);
    EXPECT_EQ(80, proxy.port);
    EXPECT_EQ("agent", proxy.login);
    EXPECT_EQ("p@ss w0rd", proxy.password);
}

TEST(LegacySettings, ProxyWithoutLoginDoesNotReadThePassword) {
    ASSERT_TRUE(
        Import("\"ProxyIsInUse\"=dword:00000001\r\n"
               "\"ProxyAddress\"=\"10.0.0.1\"\r\n"
               "\"ProxyPort\"=dword:00000c38\r\n"
               "\"ProxyPassword\"=hex:00,01,02\r\n"));  // not a blob: never opened
    Network::HttpProxySettings proxy = CreateSettings()->GetHttpProxySettings();
    EXPECT_EQ("10.0.0.1", proxy.host);
    EXPECT_EQ(3128, proxy.port);
    EXPECT_EQ("", proxy.login);
    EXPECT_EQ("", proxy.password);
}

TEST(LegacySettings, ProxyFailures) {
    EXPECT_EQ(kProxySettingsFailed, ProxyFailure().first);  // no key
    ASSERT_TRUE(Import("\"ProxyIsInUse\"=dword:00000000\r\n\"ProxyAddress\"=\"h\"\r\n"));
    EXPECT_EQ(std::make_pair(kProxySettingsFailed, kProxyNotUsed), ProxyFailure());
    ASSERT_TRUE(Import("\"ProxyIsInUse\"=dword:00000001\r\n\"ProxyAddress\"=\"\"\r\n"));
    EXPECT_EQ(std::make_pair(kProxySettingsFailed, kEmptyProxyAddress), ProxyFailure());
    ASSERT_TRUE(Import("\"ProxyAddress\"=\"h\"\r\n"));
    EXPECT_EQ(kProxySettingsFailed, ProxyFailure().first);  // no port
    ASSERT_TRUE(Import("\"ProxyPort\"=\"8080\"\r\n"));      // a string where a number belongs
    EXPECT_EQ(std::make_pair(kProxySettingsFailed, Common::kRegTypeMismatch), ProxyFailure());
    ASSERT_TRUE(Import(
        "\"ProxyPort\"=dword:00001f90\r\n\"ProxyUsername\"=\"u\"\r\n\"ProxyPassword\"=hex:\r\n"));
    EXPECT_EQ(std::make_pair(kProxySettingsFailed, kEmptyProxyPassword), ProxyFailure());
    ASSERT_TRUE(Import("\"ProxyPassword\"=hex:01,02,03\r\n"));
    EXPECT_EQ(std::make_pair(kProxySettingsFailed, kDecryptFailed), ProxyFailure());
    try {
        CreateSettings()->GetHttpProxySettings();
    } catch (const Common::Error& e) {
        EXPECT_EQ(u"Failed to obtain the http proxy settings from the legacy Pellora agent.",
                  e.GetText());
        EXPECT_EQ(static_cast<std::uint32_t>(0x80070000 | ERROR_INVALID_DATA),
                  e.GetCause().GetCause().GetNumber("code"));
    }
}

TEST(LegacySettings, RefreshTokenJson) {
    EXPECT_EQ("abc", GetRefreshTokenFromJson("{\"refresh_token\":\"abc\"}"));
    EXPECT_EQ("12", GetRefreshTokenFromJson("{\"refresh_token\":12}"));
    EXPECT_EQ("true", GetRefreshTokenFromJson("{\"refresh_token\":true}"));
    EXPECT_EQ("", GetRefreshTokenFromJson("{\"refresh_token\":null}"));
    for (const char* bad : {"[1]", "{\"other\":1}", "{\"refresh_token\":{}}",
                            "{\"refresh_token\":[1]}", "\"text\""}) {
        try {
            GetRefreshTokenFromJson(bad);
            FAIL() << bad;
        } catch (const Common::Error& e) {
            EXPECT_EQ(kUnexpectedJson, e.GetCode()) << bad;
            EXPECT_EQ(u"Unexpected JSON format.", e.GetText());
        }
    }
    // Nesting past the reader's limit makes jsoncpp throw its own exception:
    // it ends as the syntax error with the reader's text.
    for (const std::string& bad : {std::string("{oops"), std::string(1000, '['),
                                   "{\"refresh_token\":" + std::string(1000, '[')}) {
        try {
            GetRefreshTokenFromJson(bad);
            FAIL() << bad.substr(0, 20);
        } catch (const Common::Error& e) {
            EXPECT_EQ(kJsonSyntax, e.GetCode()) << bad.substr(0, 20);
            EXPECT_FALSE(e.GetText().empty());
        }
    }
}

// Settings of the legacy sync-and-share agent: its registration address,
// its refresh token and its HTTP proxy, with the protected values opened
// through the data-protection API under the current user.
#include "settings/legacy_settings.h"

#include <json/json.h>

#include <memory>
#include <sstream>
#include <vector>

#include "core/messages.h"
#include "core/text.h"
#include "platform/reg_key.h"
#include "winsys/crypt.h"

WI_SOURCE_FILE("enterprise/common/legacy_files/win_settings");

// A macro and not a function, so that __LINE__ gives the line where the error is built.
#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace LegacyFiles {

const char* const kLegacyClientId = "5f0b7c2e-8d41-4a6b-9e3f-2c71d8a0b594";

namespace {

const std::u16string kKey = u"Software\\Vudozud\\Pellora Client";

Common::Error Make(const Common::ErrorLocation& location, std::uint32_t code,
                   std::uint32_t message) {
    return Common::Error::ErrorWithText(location, code, Common::GetMessageText(message));
}

// Turns the error results of the registry calls into exceptions, so that each public getter can
// handle them in one catch block.
void Check(const Common::Error& error) {
    if (error) throw error;
}

// A value that cannot be read throws; there is no default. Code that can do without a value calls
// RegistryReadValue itself, as the proxy getter does for ProxyUsername.
template <class T>
T Read(const char16_t* name) {
    T value{};
    Check(Common::RegistryReadValue(HKEY_CURRENT_USER, kKey, name, value));
    return value;
}

// The bytes of a protected value; wiped when the holder goes.
std::string DecryptData(const std::vector<std::uint8_t>& blob) {
    // DATA_BLOB has no const form; CryptUnprotectData does not write to its input, so casting the
    // const away leaves the caller's bytes as they were.
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
        // Taken before the error object is built, since the calls made for that could replace the
        // thread's last error.
        const DWORD lastError = GetLastError();
        Common::Error e = Make(AT("DecryptData"), kDecryptFailed, 5370);
        e.AddWindowsError(static_cast<std::int32_t>(lastError));
        throw e;
    }
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The order matters: the bytes are copied out first, then zeroed, then released. LocalFree
    // does not clear memory, so the plain text would otherwise stay in the freed block.
    if (out.cbData) std::fill(out.pbData, out.pbData + out.cbData, BYTE{0});
    LocalFree(out.pbData);
    return plain;
}

// The key is closed again as soon as the function returns. The call serves as a check: a key that
// cannot be opened is reported as such, before the first value is asked for.
void OpenKey() {
    std::unique_ptr<Common::RegKey> key;
    Check(Common::RegistryOpenKey(HKEY_CURRENT_USER, kKey, true, key));
}

}  // namespace

std::string GetRefreshTokenFromJson(const std::string& json) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    Json::Value root;
    std::string errors;
    std::istringstream stream(json);
    // Stays false when the parser throws, so a syntax error and an exception end in the same
    // kJsonSyntax error, with the parser's text in it.
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, stream, &root, &errors);
    } catch (const Json::Exception& e) {
        // jsoncpp throws, rather than failing, past its nesting limit.
        errors = e.what();
    }
    if (!parsed)
        throw Common::Error::ErrorWithTextFromLocation(AT("LegacyFiles::GetRefreshTokenFromJson"),
                                                       kJsonSyntax, Core::WidenUtf8String(errors));
    // The tests must run in this order: jsoncpp's isMember and operator[] may be used with a name
    // just on an object or null. Numbers and booleans pass as convertible to a string; an array or
    // an object is refused.
    if (!root.isObject() || !root.isMember("refresh_token") ||
        !root["refresh_token"].isConvertibleTo(Json::stringValue))
        throw Make(AT("LegacyFiles::GetRefreshTokenFromJson"), kUnexpectedJson, 5080);
    return root["refresh_token"].asString();
}

RegistrationData WinSettings::GetRegistrationData() {
    try {
        OpenKey();
        RegistrationData data;
        data.address = Read<std::u16string>(u"OAuth Server URL");
        if (data.address.empty())
            throw Make(AT("LegacyFiles::WinSettings::GetRegistrationData"), kEmptyAddress, 5081);
        const auto blob = Read<std::vector<std::uint8_t>>(u"OAuth Token");
        if (blob.empty())
            throw Make(AT("LegacyFiles::WinSettings::GetRegistrationData"), kEmptyToken, 5082);
        std::string json = DecryptData(blob);
        data.refreshToken = GetRefreshTokenFromJson(json);
        std::fill(json.begin(), json.end(), '\0');
        // A JSON null is convertible to a string and yields an empty one, so the token needs this
        // test even though the blob was not empty.
        if (data.refreshToken.empty())
            throw Make(AT("LegacyFiles::WinSettings::GetRegistrationData"), kEmptyToken, 5082);
        data.clientId = kLegacyClientId;
        return data;
    } catch (const Common::Error& e) {
        // Every Common::Error from the block above, its own throws included, leaves as
        // kRegistrationFailed with the precise reason attached as the cause.
        Common::Error outer =
            Make(AT("LegacyFiles::WinSettings::GetRegistrationData"), kRegistrationFailed, 5083);
        outer.AddCause(e);
        throw outer;
    }
}

Network::HttpProxySettings WinSettings::GetHttpProxySettings() {
    try {
        OpenKey();
        Network::HttpProxySettings proxy;
        // A proxy that is switched off is an error here and not an empty result; the caller sees
        // kProxySettingsFailed with kProxyNotUsed as its cause.
        if (Read<std::uint32_t>(u"ProxyIsInUse") == 0)
            throw Make(AT("LegacyFiles::WinSettings::GetHttpProxySettings"), kProxyNotUsed, 5084);
        const std::u16string address = Read<std::u16string>(u"ProxyAddress");
        if (address.empty())
            throw Make(AT("LegacyFiles::WinSettings::GetHttpProxySettings"), kEmptyProxyAddress,
                       5085);
        proxy.host = Core::ConvertToUtf8(address);
        // Just the low 16 bits are kept: a stored 70000 becomes 4464.
        proxy.port = static_cast<std::uint16_t>(Read<std::uint32_t>(u"ProxyPort") & 0xFFFF);
        std::u16string login;
        // The user name is optional. If it cannot be read, login stays empty and the password is
        // not looked at; once there is a name, a missing password is an error.
        if (!Common::RegistryReadValue(HKEY_CURRENT_USER, kKey, u"ProxyUsername", login))
            proxy.login = Core::ConvertToUtf8(login);
        if (!proxy.login.empty()) {
            const auto blob = Read<std::vector<std::uint8_t>>(u"ProxyPassword");
            if (blob.empty())
                throw Make(AT("LegacyFiles::WinSettings::GetHttpProxySettings"),
                           kEmptyProxyPassword, 5086);
            proxy.password = DecryptData(blob);
        }
        return proxy;
    } catch (const Common::Error& e) {
        Common::Error outer =
            Make(AT("LegacyFiles::WinSettings::GetHttpProxySettings"), kProxySettingsFailed, 5087);
        outer.AddCause(e);
        throw outer;
    }
}

std::unique_ptr<Settings> CreateSettings() {
    return std::make_unique<WinSettings>();
}

}  // namespace LegacyFiles

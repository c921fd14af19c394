// Error codes and catalogue numbers of the management-service clients and
// the cloud registration check.
#pragma once

#include <cstdint>

namespace Vumo {

constexpr std::uint32_t kErrUnauthorized = 0x00640002;
constexpr std::uint32_t kErrHttpStatus = 0x00640003;
constexpr std::uint32_t kErrParseJson = 0x00640004;
constexpr std::uint32_t kErrNotActivated = 0x00640005;
constexpr std::uint32_t kErrForbidden = 0x00640006;
constexpr std::uint32_t kErrUnexpectedResponse = 0x00640008;
constexpr std::uint32_t kErrReadOnlyAccount = 0x00640009;

constexpr std::uint32_t kMsgAccountServerNotFound = 5226;
constexpr std::uint32_t kMsgManagementServerUnavailable = 5227;
constexpr std::uint32_t kMsgNotActivated = 5228;
constexpr std::uint32_t kMsgUnexpectedResponse = 5229;
constexpr std::uint32_t kMsgTwoFactor = 5230;
constexpr std::uint32_t kMsgReadOnlyAccount = 5237;
constexpr std::uint32_t kMsgParseJson = 5299;
constexpr std::uint32_t kMsgIncorrectLogin = 5373;
constexpr std::uint32_t kMsgUnexpectedStatus = 5374;
constexpr std::uint32_t kMsgAccessDenied = 5375;
constexpr std::uint32_t kMsgAccountDisabled = 5376;
constexpr std::uint32_t kMsgNoCustomerGroup = 5377;
constexpr std::uint32_t kMsgIpProhibited = 5378;

}  // namespace Vumo

namespace EnterpriseInstaller {

constexpr std::uint32_t kErrBrandingFormat = 0x02F10004;
constexpr std::uint32_t kErrBrandingOptionMissing = 0x02F10005;
constexpr std::uint32_t kErrBrandingOptionNotText = 0x02F10006;
constexpr std::uint32_t kErrBrandingStatus = 0x02F10008;
constexpr std::uint32_t kErrBrandingEmpty = 0x02F10009;
constexpr std::uint32_t kErrBrandingLogo = 0x02F1000A;
constexpr std::uint32_t kErrBrandingScheme = 0x02F1000B;
// The JSON reader's own messages, as the text.
constexpr std::uint32_t kErrJsonReader = 0x00AC0004;

constexpr std::uint32_t kMsgUnexpectedJsonFormat = 5080;
constexpr std::uint32_t kMsgBrandingStatus = 5217;
constexpr std::uint32_t kMsgEmptyResponse = 5218;
constexpr std::uint32_t kMsgOptionMissing = 5219;
constexpr std::uint32_t kMsgOptionNotText = 5220;
constexpr std::uint32_t kMsgSchemeNotFound = 5221;
constexpr std::uint32_t kMsgLogoFormat = 5222;

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

constexpr std::uint32_t kErrRegistrationServerStatus = 0x00627565;
constexpr std::uint32_t kErrCannotConnectToServer = 0x00627566;
constexpr std::uint32_t kErrCriticalHostsUnavailable = 0x00627567;
constexpr std::uint32_t kErrNoCredentials = 0x00627568;
constexpr std::uint32_t kErrNoAddress = 0x00627569;
constexpr std::uint32_t kErrNoToken = 0x0062756A;
constexpr std::uint32_t kErrNoRefreshToken = 0x0062757C;
constexpr std::uint32_t kErrNoClientId = 0x0062757D;

constexpr std::uint32_t kMsgNoAddress = 5231;
constexpr std::uint32_t kMsgNoCredentials = 5232;
constexpr std::uint32_t kMsgNoToken = 5233;
constexpr std::uint32_t kMsgNoRefreshToken = 5234;
constexpr std::uint32_t kMsgNoClientId = 5235;
constexpr std::uint32_t kMsgCriticalHostsUnavailable = 5236;
constexpr std::uint32_t kMsgCannotConnectToServer = 5238;
constexpr std::uint32_t kMsgRegistrationServerStatus = 5239;

}  // namespace TolvInstaller

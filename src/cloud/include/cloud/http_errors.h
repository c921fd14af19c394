// Error codes and catalogue numbers of the HTTP transport and the
// connection check.
#pragma once

#include <cstdint>

namespace Http {

constexpr std::uint32_t kErrTransfer = 0x02470001;
constexpr std::uint32_t kErrCaLocation = 0x02470002;
constexpr std::uint32_t kErrRedirectRefused = 0x02470003;
constexpr std::uint32_t kErrReplyTooLarge = 0x02470004;
constexpr std::uint32_t kErrInit = 0x02470007;
constexpr std::uint32_t kErrEscape = 0x02470008;
constexpr std::uint32_t kErrSsl = 0x0247FFFF;
// The cause of a transfer error: this base or'ed with libcurl's result.
constexpr std::uint32_t kErrCurlBase = 0x02260000;

constexpr std::uint32_t kMsgTransferError = 5420;
constexpr std::uint32_t kMsgCommunicationFailed = 5421;
constexpr std::uint32_t kMsgShareInitFailed = 5422;
constexpr std::uint32_t kMsgHandleInitFailed = 5423;
constexpr std::uint32_t kMsgEscapeFailed = 5424;
constexpr std::uint32_t kMsgCaLocation = 5425;
constexpr std::uint32_t kMsgCaLocationFailed = 5426;
constexpr std::uint32_t kMsgReplyTooLarge = 4494;

// The largest reply body of the management service and the branding
// server a request takes (a real one is a few KiB; a branding reply with
// its logo some hundred KiB), and the largest header block of one reply.
constexpr std::uint64_t kReplyCeiling = 8 * 1024 * 1024;
constexpr std::uint64_t kHeaderCeiling = 256 * 1024;

}  // namespace Http

namespace EnterpriseInstaller {

constexpr std::uint32_t kErrConnectFailed = 0x00624E93;
constexpr std::uint32_t kErrProxyConnectFailed = 0x00624E94;
constexpr std::uint32_t kErrProxyTimedOut = 0x00624E95;
constexpr std::uint32_t kErrProxyUnexpectedResponse = 0x00624E96;
constexpr std::uint32_t kErrProxyAuthentication = 0x00624E97;
constexpr std::uint32_t kErrProxySendFailed = 0x00624E98;
constexpr std::uint32_t kErrProxyEmptyResponse = 0x00624E99;

constexpr std::uint32_t kMsgConnectFailed = 5427;
constexpr std::uint32_t kMsgProxyConnectFailed = 5428;
constexpr std::uint32_t kMsgProxyTimedOut = 5429;
constexpr std::uint32_t kMsgProxyUnexpectedResponse = 5430;
constexpr std::uint32_t kMsgProxyAuthentication = 5431;
constexpr std::uint32_t kMsgProxyEmptyResponse = 5432;

}  // namespace EnterpriseInstaller

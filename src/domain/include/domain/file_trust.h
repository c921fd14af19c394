// Signature checks of installation files, the HTTPS trust probe of the
// download server, and the installer's debug switches in the registry.
#pragma once

#include <cstdint>
#include <string>

#include "core/curl_easy.h"
#include "platform/http_proxy.h"

namespace EnterpriseInstaller {

// The string value `name` of HKLM "SOFTWARE\Vudozud\Installer\Debug";
// empty when the key or the value is missing or unreadable.
std::u16string ReadDebugValue(const char* name);

constexpr std::uint32_t kCheckSignature = 1;
constexpr std::uint32_t kCheckSigner = 2;

// Checks a .msi, .cab or .exe file (other files pass): flag 1 its
// Authenticode signature (0x0176001E), flag 2 that the maker signed it
// (0x0176001F). Checks are off for the process when the debug value
// "SkipFileTrustVerification" is "1" at the first call, or on Windows XP
// and Server 2003.
void VerifyFileTrust(const std::u16string& path, std::uint32_t flags);

// Whether the server's certificate chain ends in a root of the machine's
// ROOT store: a headers-only HTTPS request, up to three attempts.
class CheckCertificate {
public:
    CheckCertificate(const std::string& url, const Network::HttpProxySettings& proxy);
    bool IsTrusted() const { return trusted_; }

private:
    static CURLcode SslCtxCallback(CURL* curl, void* context, void* self);

    CurlFile::CurlEasyImpl easy_;
    std::string url_;
    Network::HttpProxySettings proxy_;
    bool trusted_ = false;
    int attempts_ = 3;
};

namespace Detail {
// For tests: forget the process's decision whether checks are skipped.
void ResetFileTrustDecision();
}  // namespace Detail

}  // namespace EnterpriseInstaller

#include <atomic>

#include "core/error.h"
#include "domain/file_trust.h"
#include "operations/inspector_services.h"
#include "platform/appbackup/common.h"

WI_SOURCE_FILE("enterprise/installer/impl/check_certificate");

namespace EnterpriseInstaller {
namespace {
std::atomic<CertificateCheck> g_check{nullptr};
std::atomic<WebFilesUrlSource> g_webFilesUrl{nullptr};
}  // namespace

void SetCertificateCheck(CertificateCheck check) {
    g_check.store(check);
}

bool ProbeCertificate(const std::string& url, const Network::HttpProxySettings& proxy) {
    if (CertificateCheck check = g_check.load()) return check(url, proxy);
    return CheckCertificate(url, proxy).IsTrusted();
}

void SetWebFilesUrlSource(WebFilesUrlSource source) {
    g_webFilesUrl.store(source);
}

std::u16string GetWebFilesUrl() {
    WebFilesUrlSource source = g_webFilesUrl.load();
    if (!source)
        AppBackup::ThrowInvalidArgumentError(
            WI_LOCATION_AT("EnterpriseInstaller::GetWebFilesUrl", 40), "WebFilesUrlSource");
    return source();
}

}  // namespace EnterpriseInstaller

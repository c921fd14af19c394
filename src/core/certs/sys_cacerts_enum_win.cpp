// Collecting the system CA and ROOT certificates usable for server
// authentication.
#include <cstring>

#include "core/error.h"
#include "core/location.h"
#include "core/system_certificates.h"

WI_SOURCE_FILE("enterprise/common/http/sys_cacerts_enum_win");

namespace {

[[noreturn]] void ThrowWindowsError(const char* function, std::uint32_t line, DWORD error) {
    Common::Error e(WI_LOCATION_AT(function, line),
                    static_cast<std::uint32_t>(HRESULT_FROM_WIN32(error)));
    e.AddWindowsError(static_cast<std::int32_t>(error));
    throw e;
}

// The usage list with `flag`; false when the certificate has none.
bool QueryUsage(PCCERT_CONTEXT context, DWORD flag, std::vector<unsigned char>& buffer) {
    const char* fn = "CertUsageIsServerAuth";
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(context, flag, nullptr, &size)) {
        DWORD error = GetLastError();
        if (error == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) return false;
        ThrowWindowsError(fn, __LINE__, error);
    }
    buffer.assign(size, 0);
    if (!CertGetEnhancedKeyUsage(context, flag, reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data()),
                                 &size)) {
        DWORD error = GetLastError();
        if (error == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) return false;
        ThrowWindowsError(fn, __LINE__, error);
    }
    return true;
}

}  // namespace

bool CertUsageIsServerAuth(PCCERT_CONTEXT context, DWORD /*flags*/) {
    std::vector<unsigned char> buffer;
    if (!QueryUsage(context, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, buffer) &&
        !QueryUsage(context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, buffer))
        return true;  // no restriction
    const auto* usage = reinterpret_cast<const CERT_ENHKEY_USAGE*>(buffer.data());
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
        if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
            return true;
    return false;
}

void EnumSystemCACertificatesInStore(const char16_t* storeName,
                                     std::vector<CertificateBytes>& list) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, storeName);
    if (!store) ThrowWindowsError("EnumSystemCACertificatesInStore", __LINE__, GetLastError());
    std::vector<CertificateBytes> found;
    PCCERT_CONTEXT context = nullptr;
    try {
        while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
            if (context->dwCertEncodingType != X509_ASN_ENCODING) continue;
            if (!CertUsageIsServerAuth(context, 0)) continue;
            found.push_back(std::make_shared<const std::vector<unsigned char>>(
                context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded));
        }
    } catch (...) {
        CertFreeCertificateContext(context);
        CertCloseStore(store, 0);
        throw;
    }
    CertCloseStore(store, 0);
    list.insert(list.end(), found.begin(), found.end());
}

std::vector<CertificateBytes> EnumSystemCACertificates() {
    std::vector<CertificateBytes> list;
    EnumSystemCACertificatesInStore(u"CA", list);
    EnumSystemCACertificatesInStore(u"ROOT", list);
    return list;
}

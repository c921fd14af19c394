// Signature checks of installation files, the HTTPS trust probe and the
// installer's debug values.
#include "domain/file_trust.h"

#include <memory>
#include <mutex>

#include "core/format.h"
#include "core/messages.h"
#include "domain/installation_file_errors.h"
#include "domain/web_file.h"
#include "platform/reg_key.h"
#include "platform/win_utils.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/trust.h"

// Verifies the signature and signer of installation files, and probes whether an HTTPS server's
// certificate is accepted. A file check first consults a decision shared by the whole process,
// then the file's extension, and then runs the checks chosen by the caller's flags. Success is a
// plain return and a failed check is an exception. The HTTPS probe does its transfer in the
// constructor and keeps the verdict in the object, throwing only when no verdict could be reached.
WI_SOURCE_FILE("enterprise/installer/installation_files/impl/file_trust");

namespace EnterpriseInstaller {

namespace {

constexpr Common::ErrorParam kFilePathParams[] = {{"filePath", Common::ErrorParamType::Wide}};
constexpr Common::ErrorKind kFilePathKind(kFilePathParams, "filePath,$module");

std::mutex g_decisionLock;
int g_skipChecks = -1;  // -1 not decided yet, else 0 or 1

bool ChecksSkipped() {
    // The lock is held while the registry is read, so threads that arrive together wait for one
    // decision instead of each making their own. A later change of the debug value has no effect
    // until the decision is reset.
    std::lock_guard<std::mutex> guard(g_decisionLock);
    if (g_skipChecks < 0) {
        bool skip = ReadDebugValue("SkipFileTrustVerification") == u"1";
        if (!skip) skip = InstSupp::WindowsDiscovering::IsWindowsXpOr2003();
        g_skipChecks = skip ? 1 : 0;
    }
    return g_skipChecks == 1;
}

// Looks at the text after the last dot, with ASCII letters lowered: "setup.MSI" gives "msi" and is
// checked, while a path without a dot is not.
bool IsCheckedKind(const std::u16string& path) {
    const auto dot = path.rfind(u'.');
    if (dot == std::u16string::npos) return false;
    std::u16string extension = path.substr(dot + 1);
    for (char16_t& c : extension)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return extension == u"msi" || extension == u"cab" || extension == u"exe";
}

void VerifyTrust(const std::u16string& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // The first call's verdict is kept in its own variable, because the closing call below returns
    // a result of its own. Both calls must use the same data structure, which carries the state
    // handle from one to the other.
    const LONG result = WinVerifyTrust(nullptr, &action, &data);
    // The verification state is released whatever the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);
    if (result != 0) {
        Common::Error e = Common::MakeError(
            kFilePathKind, WI_LOCATION_AT("EnterpriseInstaller::VerifyTrust", __LINE__),
            kFileNotTrusted, Common::GetMessageText(4921), {path.c_str()});
        e.AddWindowsError(result);
        throw e;
    }
}

struct CertificateFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};

void VerifyVudozudCertificate(const std::u16string& path) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::VerifyVudozudCertificate", __LINE__);
    PCCERT_CONTEXT raw = nullptr;
    const HRESULT result = MsiGetFileSignatureInformationW(path.c_str(), 0, &raw, nullptr, nullptr);
    // Ownership is taken before the result is examined, so the context is freed on each of the
    // throws below.
    std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(raw);
    if (result != 0 || !certificate) {
        Common::Error e = FilesError(at, kSignerInvalid, 5134, {path});
        // A call that succeeds but yields no certificate has no error code to report, so the
        // missing signature code stands in.
        e.AddWindowsError(result != 0 ? result : TRUST_E_NOSIGNATURE);
        throw e;
    }
    const DWORD needed = CertGetNameStringW(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                                            nullptr, nullptr, 0);
    // The length counts the terminating null, so 1 means an empty name. A name of 7 characters
    // gives 8, and the resize below drops the terminator before the exact, case-sensitive
    // comparison.
    if (needed < 2) throw FilesError(at, kSignerInvalid, 5134, {path});
    std::u16string name(needed, u'\0');
    const DWORD length = CertGetNameStringW(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                                            nullptr, name.data(), needed);
    if (length < 2) throw FilesError(at, kSignerInvalid, 5134, {path});
    name.resize(length - 1);
    if (name != Common::GetMessageText(245)) throw FilesError(at, kSignerInvalid, 5134, {path});
}

}  // namespace

std::u16string ReadDebugValue(const char* name) {
    std::u16string value;
    std::u16string wide;
    // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (const char* c = name; *c; ++c)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
    Common::Error e = Common::RegistryReadValue(
        HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer\\Debug", wide, value);
    // A failed read gives an empty string, so callers cannot tell a missing value from an empty
    // one.
    return e.IsSet() ? std::u16string() : value;
}

void VerifyFileTrust(const std::u16string& path, std::uint32_t flags) {
    if (ChecksSkipped()) return;
    if (!IsCheckedKind(path)) return;
    // The flags are independent. With both set, the signature is verified first, and its failure
    // hides the signer's result.
    if (flags & kCheckSignature) VerifyTrust(path);
    if (flags & kCheckSigner) VerifyVudozudCertificate(path);
}

CheckCertificate::CheckCertificate(const std::string& url, const Network::HttpProxySettings& proxy)
    : url_(url), proxy_(proxy) {
    easy_.SetOpt(CURLOPT_URL, url_.c_str());
    easy_.SetOpt(CURLOPT_SSL_VERIFYPEER, std::int64_t{1});
    easy_.SetOpt(CURLOPT_SSL_VERIFYHOST, std::int64_t{2});
    easy_.SetOpt(CURLOPT_CERTINFO, std::int64_t{1});
    // Trust comes from the machine's ROOT store alone, not from a CA file
    // or folder built into libcurl.
    easy_.SetOpt(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    easy_.SetOpt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    easy_.SetOpt(CURLOPT_SSL_CTX_FUNCTION,
                 reinterpret_cast<void*>(&CheckCertificate::SslCtxCallback));
    easy_.SetOpt(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
    easy_.SetOpt(CURLOPT_NOPROGRESS, std::int64_t{1});
    // No body is requested, as the probe needs only the connection and its TLS handshake.
    easy_.SetOpt(CURLOPT_NOBODY, std::int64_t{1});
    if (!proxy_.host.empty()) {
        easy_.SetOpt(CURLOPT_PROXY, proxy_.host.c_str());
        easy_.SetOpt(CURLOPT_PROXYPORT, std::int64_t{proxy_.port});
        // Credentials are set only as a pair; a login without a password is left out.
        if (!proxy_.login.empty() && !proxy_.password.empty()) {
            easy_.SetOpt(CURLOPT_PROXYUSERNAME, proxy_.login.c_str());
            easy_.SetOpt(CURLOPT_PROXYPASSWORD, proxy_.password.c_str());
        }
    }
    CURLcode last = CURLE_OK;
    for (int attempt = 0; attempt < attempts_; ++attempt) {
        last = easy_.Perform();
        if (last == CURLE_OK) {
            trusted_ = true;
            return;
        }
        // A rejected certificate is an answer, not a transfer failure, so it is neither retried
        // nor thrown. Other errors use up the attempts, and the last one is reported.
        if (last == CURLE_PEER_FAILED_VERIFICATION) return;
    }
    throw Common::Error::ErrorWithTextA(
        WI_LOCATION_AT("EnterpriseInstaller::CheckCertificate", __LINE__), kTransferFailed,
        curl_easy_strerror(last));
}

CURLcode CheckCertificate::SslCtxCallback(CURL*, void* context, void*) {
    AddSystemRootCertificates(context);
    return CURLE_OK;
}

namespace Detail {
void ResetFileTrustDecision() {
    std::lock_guard<std::mutex> guard(g_decisionLock);
    g_skipChecks = -1;
}
}  // namespace Detail

}  // namespace EnterpriseInstaller

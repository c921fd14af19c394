// Names of certificates (CertGetNameStringW), read with OpenSSL.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>

#include "internal/fault.h"
#include "winsys/cert.h"

namespace {

// The UTF-16 text of one name entry.
std::u16string EntryText(X509_NAME_ENTRY* entry) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (n < 0) return {};
    std::u16string out;
    for (int i = 0; i < n;) {
        unsigned c = utf8[i];
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        unsigned cp = extra == 0 ? c : c & (0x3Fu >> extra);
        ++i;
        for (; extra > 0 && i < n; --extra, ++i) cp = (cp << 6) | (utf8[i] & 0x3Fu);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    OPENSSL_free(utf8);
    return out;
}

std::u16string SimpleName(X509_NAME* name) {
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                    NID_pkcs9_emailAddress}) {
        const int at = X509_NAME_get_index_by_NID(name, nid, -1);
        if (at >= 0) return EntryText(X509_NAME_get_entry(name, at));
    }
    if (X509_NAME_entry_count(name) > 0) return EntryText(X509_NAME_get_entry(name, 0));
    return {};
}

}  // namespace

DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                                void* /*pvTypePara*/, LPWSTR pszNameString, DWORD cchNameString) {
    std::u16string text;
    if (pCertContext && pCertContext->pbCertEncoded) {
        const unsigned char* p = pCertContext->pbCertEncoded;
        X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(pCertContext->cbCertEncoded));
        if (certificate) {
            X509_NAME* name = (dwFlags & CERT_NAME_ISSUER_FLAG)
                                  ? X509_get_issuer_name(certificate)
                                  : X509_get_subject_name(certificate);
            if (name && (dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE ||
                         dwType == CERT_NAME_FRIENDLY_DISPLAY_TYPE)) {
                text = SimpleName(name);
            } else if (name && dwType == CERT_NAME_EMAIL_TYPE) {
                const int at = X509_NAME_get_index_by_NID(name, NID_pkcs9_emailAddress, -1);
                if (at >= 0) text = EntryText(X509_NAME_get_entry(name, at));
            }
            X509_free(certificate);
        }
    }
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!pszNameString || cchNameString == 0) return needed;
    const DWORD copied = needed <= cchNameString ? needed - 1 : cchNameString - 1;
    for (DWORD i = 0; i < copied; ++i) pszNameString[i] = text[i];
    pszNameString[copied] = 0;
    return copied + 1;
}

// The local machine's trusted certificates that may serve for server
// authentication, as DER bytes, for adding to an OpenSSL store.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <vector>

#include "winsys/windows.h"

using CertificateBytes = std::shared_ptr<const std::vector<unsigned char>>;

// The certificates of the system store "CA", then those of "ROOT", each in
// the store's order; duplicates between the stores are kept. The process
// reads the stores once and again only after they changed (a change made
// before the call is seen). Throws Common::Error.
std::vector<CertificateBytes> EnumSystemCACertificates();

// Those certificates as one OpenSSL store, shared by every connection of
// the process and made anew only after the machine's stores changed: a new
// reference (X509_STORE_free it), to hand to SSL_CTX_set1_cert_store.
// Throws Common::Error.
X509_STORE* MachineTrustStore();

// Appends the X.509 certificates of the local machine's store `storeName`
// that CertUsageIsServerAuth accepts. Throws Common::Error (the list then
// holds what it held before the call plus nothing of this store).
void EnumSystemCACertificatesInStore(const char16_t* storeName,
                                     std::vector<CertificateBytes>& list);

// True when the certificate's enhanced key usage (the property, else the
// extension) allows server authentication, or when it has none. Throws
// Common::Error when the query fails otherwise than "not found".
bool CertUsageIsServerAuth(PCCERT_CONTEXT context, DWORD flags = 0);

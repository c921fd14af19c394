// The CA bundle of a TLS connection, handed to libcurl from memory: the
// bundle's path is a path of the machine the installer runs on, which
// libcurl, opening files itself, would not find.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <cstdint>
#include <string>

namespace Common {

// "The CA certificates file '{0}' cannot be read."
constexpr std::uint32_t kErrorCaBundleUnreadable = 0x02470009;
constexpr std::uint32_t kMsgCaBundleUnreadable = 4902;
// The largest bundle that is read.
constexpr std::uint64_t kMaxCaBundleSize = 16u << 20;

// The bytes of the bundle file at `path` (UTF-8), read through the
// machine's file functions. Throws Common::Error 0x02470009 naming the path,
// with the Windows error as its cause, when the file cannot be opened or
// read or is larger than kMaxCaBundleSize.
std::string ReadCaBundle(const std::string& path);

// The certificates and revocation lists of that bundle as one OpenSSL store,
// shared by every connection of the process: the file is read on first use
// and read again only when its size or last-write time changed. A new
// reference (X509_STORE_free it), to hand to UseTrustStore. Throws what
// ReadCaBundle throws.
X509_STORE* CaBundleStore(const std::string& path);

// Whether the store holds a certificate (a bundle of none fails a
// connection as libcurl fails it: CURLE_SSL_CACERT_BADFILE).
bool StoreHoldsCertificates(X509_STORE* store);

// The bytes as the blob of CURLOPT_CAINFO_BLOB, which libcurl copies.
curl_blob CaBundleBlob(const std::string& bundle);

}  // namespace Common

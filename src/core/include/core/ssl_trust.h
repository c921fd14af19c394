// A TLS context's trust from a store shared by every connection (the
// machine's stores, a CA bundle), in place of the store each context makes
// and fills.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace Common {

// Makes `store` the trust of `context` (taking a reference of its own). The
// verification flags of the context's own store (libcurl sets trusted-first
// and partial chains there) move to the context's parameters, so that the
// shared store keeps none of one caller's settings.
inline void UseTrustStore(SSL_CTX* context, X509_STORE* store) {
    X509_STORE* own = SSL_CTX_get_cert_store(context);
    const unsigned long flags = own ? X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(own)) : 0;
    if (flags) X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), flags);
    SSL_CTX_set1_cert_store(context, store);
}

}  // namespace Common

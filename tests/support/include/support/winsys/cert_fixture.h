// Makes self-signed test certificates with OpenSSL and puts them into the
// machine's certificate store folders.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cert_fixture {

// A DER certificate named CN=`name`; `eku` (e.g. "serverAuth,codeSigning")
// adds an extended-key-usage extension when not empty.
inline std::vector<unsigned char> MakeCertificate(const std::string& name,
                                                  const std::string& eku = "") {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x),
                     static_cast<long>(std::hash<std::string>{}(name)&0x7FFFFFFF));
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, n);
    if (!eku.empty()) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, eku.c_str());
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    int len = i2d_X509(x, nullptr);
    std::vector<unsigned char> der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    i2d_X509(x, &p);
    X509_free(x);
    EVP_PKEY_free(key);
    return der;
}

// The folder of a store of the local machine (made when missing).
inline std::filesystem::path StoreFolder(const std::string& store) {
    auto p =
        std::filesystem::path(std::getenv("WINSYS_ROOT")) / "certificates" / "LocalMachine" / store;
    std::filesystem::create_directories(p);
    return p;
}

inline void Put(const std::string& store, const std::string& file,
                const std::vector<unsigned char>& bytes) {
    std::ofstream(StoreFolder(store) / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The enhanced-key-usage property of an entry.
inline void PutProperty(const std::string& store, const std::string& file,
                        const std::string& oids) {
    std::ofstream(StoreFolder(store) / (file + ".eku")) << oids;
}

inline void ClearStores() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::getenv("WINSYS_ROOT")) / "certificates",
                                ec);
}

}  // namespace cert_fixture

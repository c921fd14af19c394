// The CA bundle read through the machine for libcurl.
#include "core/ca_bundle.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/winsys/cert_fixture.h"
#include "winsys/file.h"

namespace {

namespace fs = std::filesystem;

fs::path Folder() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "bundles";
}

TEST(CaBundle, ReadWholeFromTheMachineWithinTheBound) {
    fs::create_directories(Folder());
    // Larger than one read.
    std::string pem;
    while (pem.size() < 200000) pem += "-----BEGIN CERTIFICATE-----\nMIIB\n";
    std::ofstream(Folder() / "big.pem", std::ios::binary) << pem;
    EXPECT_EQ(Common::ReadCaBundle("C:\\bundles\\big.pem"), pem);
    std::ofstream(Folder() / "empty.pem", std::ios::binary);
    EXPECT_EQ(Common::ReadCaBundle("C:\\bundles\\empty.pem"), "");
    const curl_blob blob = Common::CaBundleBlob(pem);
    EXPECT_EQ(blob.data, pem.data());
    EXPECT_EQ(blob.len, pem.size());
    EXPECT_EQ(blob.flags, static_cast<unsigned>(CURL_BLOB_COPY));

    fs::resize_file(Folder() / "big.pem", Common::kMaxCaBundleSize + 1);
    struct Case {
        const char* path;
        DWORD cause;
    } cases[] = {
        {"C:\\bundles\\big.pem", ERROR_FILE_TOO_LARGE},
        {"C:\\bundles\\missing.pem", ERROR_FILE_NOT_FOUND},
        {"C:\\bundles", ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            Common::ReadCaBundle(c.path);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), Common::kErrorCaBundleUnreadable);
            EXPECT_EQ(e.GetText(), u"The CA certificates file '" +
                                       std::u16string(c.path, c.path + std::strlen(c.path)) +
                                       u"' cannot be read.");
            // The Windows error as the cause, in its HRESULT form.
            char code[32];
            std::snprintf(code, sizeof code, "code: 0x%08x", 0x80070000u | c.cause);
            EXPECT_NE(e.GetCause().ToUtf8String().find(code), std::string::npos)
                << e.ToUtf8String();
        }
    }
    fs::remove_all(Folder());
}

std::string Pem(const std::vector<unsigned char>& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    X509_free(x);
    return out;
}

int Objects(X509_STORE* store) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
}

// Every connection shares one store of the bundle until the file changes;
// a file of no certificate gives a store without one; a file that goes
// fails as a bundle that cannot be read.
TEST(CaBundle, OneStoreForEveryConnectionUntilTheFileChanges) {
    fs::create_directories(Folder());
    const std::string a = Pem(cert_fixture::MakeCertificate("a"));
    const std::string b = Pem(cert_fixture::MakeCertificate("b"));
    std::ofstream(Folder() / "shared.pem", std::ios::binary) << a;
    const char* path = "C:\\bundles\\shared.pem";
    X509_STORE* first = Common::CaBundleStore(path);
    X509_STORE* again = Common::CaBundleStore(path);
    EXPECT_EQ(first, again);
    EXPECT_EQ(Objects(first), 1);
    EXPECT_TRUE(Common::StoreHoldsCertificates(first));

    std::ofstream(Folder() / "shared.pem", std::ios::binary) << a << b;
    X509_STORE* grown = Common::CaBundleStore(path);
    EXPECT_NE(grown, first);
    EXPECT_EQ(Objects(grown), 2);
    EXPECT_EQ(Objects(first), 1);  // whoever holds the earlier store keeps it whole

    std::ofstream(Folder() / "shared.pem", std::ios::binary) << "no certificate here";
    X509_STORE* none = Common::CaBundleStore(path);
    EXPECT_FALSE(Common::StoreHoldsCertificates(none));

    fs::remove(Folder() / "shared.pem");
    try {
        Common::CaBundleStore(path);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), Common::kErrorCaBundleUnreadable);
    }
    for (X509_STORE* s : {first, again, grown, none}) X509_STORE_free(s);
    fs::remove_all(Folder());
}

}  // namespace

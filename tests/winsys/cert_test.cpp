#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/winsys/cert_fixture.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

namespace cf = cert_fixture;

std::vector<std::string> Usage(PCCERT_CONTEXT c, DWORD flags, DWORD* error) {
    DWORD size = 0;
    *error = 0;
    if (!CertGetEnhancedKeyUsage(c, flags, nullptr, &size)) {
        *error = GetLastError();
        return {};
    }
    std::vector<unsigned char> buf(size);
    auto* u = reinterpret_cast<PCERT_ENHKEY_USAGE>(buf.data());
    DWORD small = size - 1;
    EXPECT_FALSE(CertGetEnhancedKeyUsage(c, flags, u, &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_TRUE(CertGetEnhancedKeyUsage(c, flags, u, &size));
    std::vector<std::string> out;
    for (DWORD i = 0; i < u->cUsageIdentifier; ++i) out.push_back(u->rgpszUsageIdentifier[i]);
    return out;
}

class CertStore : public ::testing::Test {
protected:
    void TearDown() override { cf::ClearStores(); }
};

TEST_F(CertStore, EnumeratesInFileOrderWithPropertyAndExtensionUsage) {
    auto plain = cf::MakeCertificate("plain");
    auto server = cf::MakeCertificate("server", "serverAuth");
    auto signing = cf::MakeCertificate("signing", "codeSigning");
    cf::Put("ROOT", "1-plain.der", plain);
    cf::Put("ROOT", "2-server.cer", server);
    cf::Put("ROOT", "3-signing.der", signing);
    cf::PutProperty("ROOT", "3-signing.der", "1.3.6.1.5.5.7.3.1\n1.3.6.1.5.5.7.3.2\n");
    cf::Put("ROOT", "4-other.p7", {0x30, 0x03, 0x02, 0x01, 0x01});
    cf::Put("ROOT", "5-garbage.der", {1, 2, 3});

    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, u"root");
    ASSERT_NE(store, nullptr);
    std::vector<PCCERT_CONTEXT> seen;
    PCCERT_CONTEXT c = nullptr;
    std::vector<std::vector<unsigned char>> bytes;
    std::vector<DWORD> encodings;
    std::vector<std::vector<std::string>> ext, prop;
    std::vector<DWORD> extErr, propErr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        bytes.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
        encodings.push_back(c->dwCertEncodingType);
        DWORD e1, e2;
        ext.push_back(Usage(c, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, &e1));
        prop.push_back(Usage(c, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, &e2));
        extErr.push_back(e1);
        propErr.push_back(e2);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    ASSERT_EQ(bytes.size(), 4u);  // the garbage file is no entry
    EXPECT_EQ(bytes[0], plain);
    EXPECT_EQ(bytes[1], server);
    EXPECT_EQ(encodings[3], static_cast<DWORD>(PKCS_7_ASN_ENCODING));
    const DWORD notFound = static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    EXPECT_EQ(extErr[0], notFound);
    EXPECT_EQ(propErr[0], notFound);
    EXPECT_EQ(ext[1], std::vector<std::string>{"1.3.6.1.5.5.7.3.1"});
    EXPECT_EQ(propErr[1], notFound);
    EXPECT_EQ(ext[2], std::vector<std::string>{"1.3.6.1.5.5.7.3.3"});
    EXPECT_EQ(prop[2], (std::vector<std::string>{"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2"}));
    EXPECT_TRUE(CertCloseStore(store, 0));
}

TEST_F(CertStore, MissingStoresAndFailures) {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"CA");
    ASSERT_NE(store, nullptr);  // a system store without entries
    EXPECT_EQ(CertEnumCertificatesInStore(store, nullptr), nullptr);
    CertCloseStore(store, 0);
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                            CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG, u"CA"),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    winsys::testing::FailNextCalls("CertOpenStore", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(CertOpenSystemStoreW(0, u"ROOT"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(CertStore, PemFileWithTwoCertificatesAndContextsOutliveTheStore) {
    auto a = cf::MakeCertificate("a"), b = cf::MakeCertificate("b");
    std::string pem;
    for (const auto& der : {a, b}) {
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, x);
        char* data;
        long n = BIO_get_mem_data(bio, &data);
        pem.append(data, static_cast<size_t>(n));
        BIO_free(bio);
        X509_free(x);
    }
    cf::Put("CA", "bundle.pem", std::vector<unsigned char>(pem.begin(), pem.end()));
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"CA");
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
    ASSERT_NE(first, nullptr);
    PCCERT_CONTEXT kept = CertDuplicateCertificateContext(first);
    PCCERT_CONTEXT second = CertEnumCertificatesInStore(store, first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(second->pbCertEncoded,
                                         second->pbCertEncoded + second->cbCertEncoded),
              b);
    CertFreeCertificateContext(second);
    CertCloseStore(store, 0);
    EXPECT_EQ(
        std::vector<unsigned char>(kept->pbCertEncoded, kept->pbCertEncoded + kept->cbCertEncoded),
        a);
    CertFreeCertificateContext(kept);
}

std::vector<std::vector<unsigned char>> Entries(HCERTSTORE store) {
    std::vector<std::vector<unsigned char>> out;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
        out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    return out;
}

HCERTSTORE OpenRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                         CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, u"ROOT");
}

// A store that resyncs by itself sees every change made before an
// enumeration starts (the store's folder made, a file added, rewritten in
// place, removed), and sets the event of a notification request by then; a
// store without it keeps what it read until it is resynced.
TEST_F(CertStore, ChangesReachTheNextEnumerationAndTheNotificationEvent) {
    const auto a = cf::MakeCertificate("a"), b = cf::MakeCertificate("b");
    using Entries_t = std::vector<std::vector<unsigned char>>;
    HCERTSTORE watched = OpenRoot();
    HCERTSTORE plain = OpenRoot();
    ASSERT_NE(watched, nullptr);
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CertControlStore(watched, 0, CERT_STORE_CTRL_AUTO_RESYNC, nullptr));
    ASSERT_TRUE(CertControlStore(watched, 0, CERT_STORE_CTRL_NOTIFY_CHANGE, &changed));
    EXPECT_EQ(Entries(watched), Entries_t{});
    EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    struct Step {
        const char* what;
        std::function<void()> change;
        Entries_t seen;
    };
    const auto root = cf::StoreFolder("ROOT");  // the folder is made here
    const Step steps[] = {
        {"added", [&] { cf::Put("ROOT", "1.der", a); }, {a}},
        {"rewritten in place", [&] { cf::Put("ROOT", "1.der", b); }, {b}},
        {"second added", [&] { cf::Put("ROOT", "2.der", a); }, {b, a}},
        {"removed", [&] { std::filesystem::remove(root / "1.der"); }, {a}},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(Entries(watched), step.seen) << step.what;
        EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << step.what;
        // Nothing changed since: no event, the same entries.
        EXPECT_EQ(Entries(watched), step.seen) << step.what;
        EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << step.what;
    }
    EXPECT_EQ(Entries(plain), Entries_t{});
    EXPECT_TRUE(CertControlStore(plain, 0, CERT_STORE_CTRL_RESYNC, nullptr));
    EXPECT_EQ(Entries(plain), Entries_t{a});
    // A store that does not resync by itself watches its folder: a change
    // sets its event soon after, and it shows once resynced.
    HANDLE plainChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CertControlStore(plain, 0, CERT_STORE_CTRL_NOTIFY_CHANGE, &plainChanged));
    cf::Put("ROOT", "3.der", b);
    EXPECT_EQ(WaitForSingleObject(plainChanged, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(Entries(plain), Entries_t{a});
    EXPECT_TRUE(CertControlStore(plain, 0, CERT_STORE_CTRL_RESYNC, &plainChanged));
    EXPECT_EQ(Entries(plain), (Entries_t{a, b}));
    CertCloseStore(plain, 0);
    CloseHandle(plainChanged);
    CertCloseStore(watched, 0);
    CloseHandle(changed);
}

TEST_F(CertStore, ControlRefusals) {
    HCERTSTORE root = OpenRoot();
    struct Case {
        HCERTSTORE store;
        DWORD control;
        const void* para;
        DWORD error;
    };
    const Case cases[] = {
        {nullptr, CERT_STORE_CTRL_RESYNC, nullptr, ERROR_INVALID_PARAMETER},
        {root, CERT_STORE_CTRL_NOTIFY_CHANGE, nullptr, ERROR_INVALID_PARAMETER},
        {root, 99, nullptr, static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED)},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CertControlStore(c.store, 0, c.control, c.para)) << c.control;
        EXPECT_EQ(GetLastError(), c.error) << c.control;
    }
    CertCloseStore(root, 0);
}

}  // namespace

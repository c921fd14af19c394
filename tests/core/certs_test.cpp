#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/system_certificates.h"
#include "support/winsys/cert_fixture.h"
#include "winsys/testing.h"

namespace {

namespace cf = cert_fixture;

class SystemCertificates : public ::testing::Test {
protected:
    void TearDown() override { cf::ClearStores(); }
};

TEST_F(SystemCertificates, ServerAuthenticationCertificatesOfCaThenRoot) {
    auto plainRoot = cf::MakeCertificate("plain root");
    auto server = cf::MakeCertificate("server", "serverAuth,clientAuth");
    auto signing = cf::MakeCertificate("signing", "codeSigning");
    auto propertyWins = cf::MakeCertificate("property wins", "codeSigning");
    auto emptyProperty = cf::MakeCertificate("empty property", "serverAuth");
    auto both = cf::MakeCertificate("in both stores");
    cf::Put("ROOT", "a.der", plainRoot);
    cf::Put("ROOT", "b.der", signing);
    cf::Put("ROOT", "c.der", propertyWins);
    cf::PutProperty("ROOT", "c.der", "1.3.6.1.5.5.7.3.1\n");
    cf::Put("ROOT", "d.der", emptyProperty);
    cf::PutProperty("ROOT", "d.der", "");
    cf::Put("ROOT", "e.der", both);
    cf::Put("ROOT", "f.p7", {0x30, 0x00});
    cf::Put("CA", "a.der", server);
    cf::Put("CA", "b.der", both);

    auto list = EnumSystemCACertificates();
    std::vector<std::vector<unsigned char>> got;
    for (const auto& c : list) got.push_back(*c);
    std::vector<std::vector<unsigned char>> expected{server, both, plainRoot, propertyWins, both};
    EXPECT_EQ(got, expected);
}

TEST_F(SystemCertificates, FailuresThrowAndKeepTheListUntouched) {
    cf::Put("ROOT", "a.der", cf::MakeCertificate("a"));
    std::vector<CertificateBytes> list;
    winsys::testing::FailNextCalls("CertOpenStore", 1, ERROR_ACCESS_DENIED);
    try {
        EnumSystemCACertificatesInStore(u"ROOT", list);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)));
        EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070005u);
    }
    winsys::testing::FailNextCalls("CertGetEnhancedKeyUsage", 1, ERROR_INVALID_DATA);
    EXPECT_THROW(EnumSystemCACertificatesInStore(u"ROOT", list), Common::Error);
    EXPECT_TRUE(list.empty());
    EnumSystemCACertificatesInStore(u"ROOT", list);
    EXPECT_EQ(list.size(), 1u);
}

std::vector<std::vector<unsigned char>> Bytes(const std::vector<CertificateBytes>& list) {
    std::vector<std::vector<unsigned char>> out;
    for (const auto& c : list) out.push_back(*c);
    return out;
}

TEST_F(SystemCertificates, TheStoresAreReadOnceAndAgainAfterTheyChange) {
    using List = std::vector<std::vector<unsigned char>>;
    const auto a = cf::MakeCertificate("a"), b = cf::MakeCertificate("b");
    cf::Put("ROOT", "a.der", a);
    EXPECT_EQ(Bytes(EnumSystemCACertificates()), List{a});
    X509_STORE* first = MachineTrustStore();
    X509_STORE* again = MachineTrustStore();
    EXPECT_EQ(first, again);  // one store for every connection
    // Unchanged stores are not read again: the usage query that would fail
    // is not made.
    winsys::testing::FailNextCalls("CertGetEnhancedKeyUsage", 1, ERROR_INVALID_DATA);
    EXPECT_EQ(Bytes(EnumSystemCACertificates()), List{a});
    // A change made before the call is seen: the stores are read again (the
    // failure armed above fails that read, and the next one succeeds).
    cf::Put("CA", "b.der", b);
    EXPECT_THROW(EnumSystemCACertificates(), Common::Error);
    EXPECT_EQ(Bytes(EnumSystemCACertificates()), (List{b, a}));
    X509_STORE* changed = MachineTrustStore();
    EXPECT_NE(changed, first);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(changed)), 2);
    // The earlier store stays whole for whoever still holds it.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(first)), 1);
    for (X509_STORE* s : {first, again, changed}) X509_STORE_free(s);
}

}  // namespace

// The root-certificate inspector of Windows XP against openssl s_server on
// 127.0.0.1, with a certificate of the machine's trusted root and one of a
// root no machine trusts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "domain/file_trust.h"
#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "operations/system_inspectors.h"
#include "support/cloud/cloud_fixture.h"
#include "winsys/testing.h"

namespace {

namespace fs = std::filesystem;
using Codes = std::vector<std::uint32_t>;

const fs::path kPki = WI_TEST_PKI_DIR;

// An HTTPS server on 127.0.0.1 with the test PKI's certificate `name`;
// the probe's headers-only request gets a reply.
class Server {
public:
    explicit Server(const std::string& name)
        : peer_({"python3", cloudtest::ServerScript("tls_echo_server.py"),
                 (kPki / (name + ".pem")).string(), (kPki / (name + ".key")).string()}) {}
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(peer_.Port()) + "/"; }

private:
    cloudtest::Peer peer_;
};

std::string g_downloadUrl;

class XpCertificates : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(
            "windows: {major: 5, minor: 1, service_pack_major: 3, product_type: workstation}\n"
            "processor: {architecture: x86}\n");
        // The test root in the machine's ROOT store.
        const fs::path store =
            fs::path(std::getenv("WINSYS_ROOT")) / "certificates" / "LocalMachine" / "ROOT";
        fs::create_directories(store);
        fs::copy_file(kPki / "ca.der", store / "test-ca.cer", fs::copy_options::overwrite_existing);
        EnterpriseInstaller::SetWebFilesUrlSource(
            [] { return Core::WidenUtf8String(g_downloadUrl); });
        registration_->SetProperty("id", u"registration");
        spec_->Add(registration_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(fs::path(std::getenv("WINSYS_ROOT")) / "certificates", ec);
        EnterpriseInstaller::SetCertificateCheck(nullptr);
        EnterpriseInstaller::SetWebFilesUrlSource(nullptr);
        winsys::testing::LoadProfile("");
    }
    Codes Inspect(const std::string& registration, const std::string& download) {
        registration_->SetProperty("settings.address", Core::WidenUtf8String(registration));
        g_downloadUrl = download;
        TolvInstaller::WinXPCertificatesInspector inspector(spec_, nullptr);
        struct Collect : InstSupp::Consumer<EnterpriseInstaller::Issue> {
            void Consume(const EnterpriseInstaller::Issue& i) override { codes.push_back(i.code); }
            Codes codes;
        } issues;
        inspector.Inspect(issues);
        return issues.codes;
    }
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> spec_ =
        std::make_shared<EnterpriseInstaller::MemorySpecification>();
    std::shared_ptr<EnterpriseInstaller::SpecificationUnitImpl> registration_ =
        std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
};

TEST_F(XpCertificates, TrustedServersPassAndAnUntrustedOneIsReported) {
    Server trusted("server"), untrusted("untrusted-server");
    EXPECT_TRUE(EnterpriseInstaller::CheckCertificate(trusted.Url(), {}).IsTrusted());
    EXPECT_FALSE(EnterpriseInstaller::CheckCertificate(untrusted.Url(), {}).IsTrusted());
    EXPECT_EQ(Inspect(trusted.Url(), trusted.Url()), Codes{});
    EXPECT_EQ(Inspect(untrusted.Url(), trusted.Url()),
              Codes{TolvInstaller::kIssueCertificateMissing});
    EXPECT_EQ(Inspect(trusted.Url(), untrusted.Url()),
              Codes{TolvInstaller::kIssueCertificateMissing});
}

TEST_F(XpCertificates, AnUnreachableServerCountsAsPassed) {
    Server trusted("server");
    const std::string closed = "https://127.0.0.1:" + std::to_string(cloudtest::ClosedPort()) + "/";
    EXPECT_THROW(EnterpriseInstaller::CheckCertificate(closed, {}), Common::Error);
    EXPECT_EQ(Inspect(closed, trusted.Url()), Codes{});
}

}  // namespace

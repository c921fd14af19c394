// The checks before the installer goes on: a concurrent installation, a
// pending reboot, the disk estimate and the HTTP proxy (against squid on
// 127.0.0.1).
#include <gtest/gtest.h>

#include "app/version.h"
#include "cloud/check_connection.h"
#include "platform/network.h"
#include "support/cloud/cloud_fixture.h"
#include "support/operations/check_test_util.h"
#include "support/operations/operations_test_util.h"

WI_SOURCE_FILE("tests/operations/check_installer_test");

namespace {

using namespace TolvInstaller;
using checktest::kGB;

class InstallerChecksTest : public checktest::LogicFixture {};

TEST_F(InstallerChecksTest, ARunningInstallerServiceIsABlockingIssue) {
    struct Case {
        const char* service;
        std::vector<std::uint32_t> codes;
    } cases[] = {
        {"{name: msiserver, state: running, controls_accepted: 0}", {kIssueConcurrentInstallation}},
        {"{name: msiserver, state: running, controls_accepted: 1}", {}},
        {"{name: msiserver, state: stopped}", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        // The service manager keeps its running states until the reset.
        winsys::testing::ResetHooks();
        winsys::testing::LoadProfile(std::string("services:\n  - ") + c.service + "\n");
        auto issues = std::make_shared<optest::Issues>();
        CheckConcurrentInstallationOperation check(nullptr, issues);
        Run(check);
        EXPECT_EQ(issues->Codes(), c.codes);
    }
}

TEST_F(InstallerChecksTest, ABrokenInspectorIsLoggedNotPassedSilently) {
    // No "msiserver" on this machine: the inspector cannot ask it.
    winsys::testing::LoadProfile("");
    optest::LogProbe log;
    auto issues = std::make_shared<optest::Issues>();
    CheckConcurrentInstallationOperation check(nullptr, issues);
    Run(check);
    EXPECT_TRUE(issues->list.empty());
    EXPECT_TRUE(checktest::Contains(log, "ConcurrentInstallationInspector")) << [&] {
        std::string all;
        for (const auto& l : log.Lines()) all += l + "\n";
        return all;
    }();
}

TEST_F(InstallerChecksTest, APendingRebootReachesTheConsumer) {
    ASSERT_TRUE(optest::ImportReg(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\InstallReboot]\n\"VudozudRebootNeeded0\"=\"\"\n"));
    auto issues = std::make_shared<optest::Issues>();
    CheckRebootPendingOperation check(issues);
    EXPECT_EQ(optest::ThrownCode([&] { Run(check); }), 0u);
    ASSERT_EQ(issues->Codes(), std::vector<std::uint32_t>{0x03100012});
    EXPECT_EQ(issues->list[0].severity, 4);
}

TEST_F(InstallerChecksTest, AShortEstimateListsEveryDriveWithARequirement) {
    Build();
    auto& disk = *services_->disk;
    disk.enough = true;
    disk.records = {{u"C", 10, 10, 1}};
    CheckDiskUsageOperation check(logic_);
    EXPECT_EQ(optest::ThrownCode([&] { Run(check); }), 0u);

    disk.enough = false;
    disk.records = {{u"C", 2 * kGB, 3 * kGB, kGB}, {u"E", 0, 0, 0}, {u"D", kGB, kGB, 100 * kGB}};
    try {
        Run(check);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), kErrNotEnoughDiskSpace);
        const std::u16string text = e.GetText();
        const std::u16string expected =
            u"The installation of agent version " + Core::WidenUtf8String(kInstallerVersion) +
            u" failed due to insufficient disk space on " + Network::GetComputerName() +
            u". Free up 3 GB on partition C, 1 GB on partition D, and then start the installation "
            u"again. To restart a failed update, go to Settings > Agents in the Morvi Protection "
            u"console.";
        EXPECT_EQ(text, expected);
    }
}

// The proxy check over the real connection check.
class ProxyCheckTest : public checktest::LogicFixture {
protected:
    void SetUp() override {
        LogicFixture::SetUp();
        EnterpriseInstaller::SetConnectionCheck(&EnterpriseInstaller::CheckConnection);
    }
    void TearDown() override {
        EnterpriseInstaller::SetConnectionCheck(nullptr);
        LogicFixture::TearDown();
    }
    void Proxy(int port, const std::string& login, const std::string& password) {
        Network::HttpProxySettings proxy;
        proxy.host = "127.0.0.1";
        proxy.port = static_cast<std::uint16_t>(port);
        proxy.login = login;
        proxy.password = password;
        logic_->GetHttpProxyManagement()->SetSettings(proxy);
    }
    std::uint32_t Check(bool critical) {
        CheckHttpProxyOperation check(logic_, critical);
        return optest::ThrownCode([&] { Run(check); });
    }
};

TEST_F(ProxyCheckTest, WithoutAProxyTheCheckIsSkipped) {
    Build();
    optest::LogProbe log;
    EXPECT_EQ(Check(true), 0u);
    EXPECT_TRUE(log.Has("Http proxy is not enabled. Skipped."));
}

TEST_F(ProxyCheckTest, SquidAnswersGiveTheCodes) {
    Build();
    cloudtest::Squid squid;
    optest::LogProbe log;
    // Authenticated: the tunnel to the probe host is refused or fails
    // behind the proxy, which still shows a working proxy.
    Proxy(squid.Port(), "user", "pass");
    EXPECT_EQ(Check(true), 0u);
    EXPECT_TRUE(log.Has("HTTP proxy: '127.0.0.1:" + std::to_string(squid.Port()) + "'."));
    EXPECT_TRUE(
        log.Has(std::string("Checking connection to '") + GetHttpProxyProbeHost() + ":80'..."));
    // No credentials: 407.
    Proxy(squid.Port(), "", "");
    EXPECT_EQ(Check(true), 0x00624E97u);
    auto proxy = logic_->GetHttpProxyManagement();
    EXPECT_FALSE(proxy->GetCheckResult());
    EXPECT_EQ(Check(false), 0u);
    EXPECT_EQ(proxy->GetCheckResult().GetCode(), 0x00624E97u);
    // A passing check leaves the stored result alone.
    Proxy(squid.Port(), "user", "pass");
    EXPECT_EQ(Check(false), 0u);
    EXPECT_EQ(proxy->GetCheckResult().GetCode(), 0x00624E97u);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.find("user:pass"), std::string::npos);
}

TEST_F(ProxyCheckTest, AClosedPortIsNoConnection) {
    Build();
    Proxy(cloudtest::ClosedPort(), "", "");
    // The connection check's code for a proxy that cannot be reached.
    EXPECT_EQ(Check(true), 0x00624E94u);
}

}  // namespace

// The inspectors that guard the installation as a whole: something left to
// install, SHA-2 code signing, the system generation, FIPS, the runtime
// redistributable and the root certificates for HTTPS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/services/inspection.h"
#include "app/services/specification.h"
#include "logic/result_handlers.h"
#include "operations/inspector_services.h"
#include "winsys/windows.h"

namespace TolvInstaller {

class LogicBase;

// Issue codes.
constexpr std::uint32_t kIssueNothingToInstall = 0x0310000E;
constexpr std::uint32_t kIssueFipsNotApplicable = 0x0310000F;
constexpr std::uint32_t kIssueSha2Support = 0x03100013;
constexpr std::uint32_t kIssueLegacyOnly = 0x03100015;
constexpr std::uint32_t kIssueModernOnly = 0x03100016;
constexpr std::uint32_t kIssueVcRedistInstalled = 0x03100017;
constexpr std::uint32_t kIssueVcRedistNotSupported = 0x03100018;
constexpr std::uint32_t kIssueCertificateMissing = 0x03100019;

// Writes one key's values to the log: "<root>\<path>:" with the root as
// eight upper-case hex digits, then "  '<name>' : '<data>'" per value
// (strings as they are, numbers in decimal, other kinds empty). Every value
// name goes to `names` when given. A missing key writes nothing; other
// registry errors are thrown.
void DumpRegistryKey(HKEY root, const std::u16string& path,
                     std::vector<std::u16string>* names = nullptr);
// Writes the Windows Installer registration of a packed upgrade code.
void DumpMsiRegistration(const std::u16string& packedUpgradeCode);

bool IsVcRedistSupportedOs();

class EmptyInstallationInspector : public EnterpriseInstaller::Inspector {
public:
    EmptyInstallationInspector(std::shared_ptr<EnterpriseInstaller::PackageListing> packages,
                               std::shared_ptr<EnterpriseInstaller::InstallationModes> modes);
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "EmptyInstallationInspector"; }

private:
    std::shared_ptr<EnterpriseInstaller::PackageListing> packages_;
    std::shared_ptr<EnterpriseInstaller::InstallationModes> modes_;
};

class SystemGenerationInspector : public EnterpriseInstaller::Inspector {
public:
    explicit SystemGenerationInspector(std::shared_ptr<LogicBase> logic);
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "SystemGenerationInspector"; }

private:
    std::shared_ptr<LogicBase> logic_;
};

class FipsOptionInspector : public EnterpriseInstaller::Inspector {
public:
    explicit FipsOptionInspector(std::shared_ptr<LogicBase> logic);
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "FipsOptionInspector"; }

private:
    std::shared_ptr<LogicBase> logic_;
};

class VcRedist2022Inspector : public EnterpriseInstaller::Inspector {
public:
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "VcRedist2022Inspector"; }
};

class WinXPCertificatesInspector : public EnterpriseInstaller::Inspector {
public:
    WinXPCertificatesInspector(std::shared_ptr<EnterpriseInstaller::Specification> specification,
                               std::shared_ptr<Network::HttpProxySettings> proxy);
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "WinXPCertificatesInspector"; }
    // True when the probe passed or could not be made.
    bool CheckRegistrationAddress();
    bool CheckDownloadServer();

private:
    bool Probe(const std::string& url);

    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
    std::shared_ptr<Network::HttpProxySettings> proxy_;
};

}  // namespace TolvInstaller

namespace EnterpriseInstaller {

class Sha2SupportInspector : public Inspector {
public:
    explicit Sha2SupportInspector(std::shared_ptr<Specification> specification);
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "Sha2SupportInspector"; }

private:
    std::shared_ptr<Specification> specification_;
};

}  // namespace EnterpriseInstaller

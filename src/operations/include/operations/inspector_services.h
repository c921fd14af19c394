// Services of the installer domain and the MSI layer that the inspectors
// read, as the inspectors see them; the owners supply them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http_proxy.h"

namespace EnterpriseInstaller {

// A product installed on the machine.
class InstalledProduct {
public:
    InstalledProduct() = default;
    InstalledProduct(const InstalledProduct&) = delete;
    InstalledProduct& operator=(const InstalledProduct&) = delete;
    virtual ~InstalledProduct() = default;
    // Whether the feature is installed locally.
    virtual bool IsFeatureInstalled(const std::u16string& feature) const = 0;
};

// The products installed on the machine.
class InstalledProducts {
public:
    InstalledProducts() = default;
    InstalledProducts(const InstalledProducts&) = delete;
    InstalledProducts& operator=(const InstalledProducts&) = delete;
    virtual ~InstalledProducts() = default;
    // The installed products of an MSI upgrade code; throws Common::Error.
    virtual std::vector<std::shared_ptr<InstalledProduct>> GetRelatedProducts(
        const std::u16string& upgradeCode) const = 0;
};

// One package of the run's package repository.
struct PackageFacts {
    std::u16string name;
    std::u16string upgradeCode;  // the package's "UpgradeCode" property
    std::u16string productCode;  // the package's "ProductCode" property
};

class PackageListing {
public:
    PackageListing() = default;
    PackageListing(const PackageListing&) = delete;
    PackageListing& operator=(const PackageListing&) = delete;
    virtual ~PackageListing() = default;
    // Every package in ascending order of name; throws Common::Error.
    virtual std::vector<PackageFacts> GetPackages() const = 0;
};

// What the run does with each package.
class InstallationModes {
public:
    InstallationModes() = default;
    InstallationModes(const InstallationModes&) = delete;
    InstallationModes& operator=(const InstallationModes&) = delete;
    virtual ~InstallationModes() = default;
    // 0 when the package has nothing to install, upgrade, repair or remove.
    virtual int GetMode(const std::u16string& packageName) const = 0;
};

// The HTTPS probe of a server's certificate: true when its chain ends in a
// root of the machine's ROOT store; throws Common::Error when the server
// cannot be asked. It is the file-trust layer's CheckCertificate unless a
// test installs another probe.
using CertificateCheck = bool (*)(const std::string& url, const Network::HttpProxySettings& proxy);
// Installs a probe; null puts the file-trust layer's back.
void SetCertificateCheck(CertificateCheck check);
bool ProbeCertificate(const std::string& url, const Network::HttpProxySettings& proxy);

}  // namespace EnterpriseInstaller

namespace EnterpriseInstaller {

// The URL of the web installation files for this installer on this system:
// the installation files' URL template with its version, bitness and
// generation filled in; throws Common::Error.
using WebFilesUrlSource = std::u16string (*)();
// Installs the source; without one asking for the URL throws.
void SetWebFilesUrlSource(WebFilesUrlSource source);
std::u16string GetWebFilesUrl();

}  // namespace EnterpriseInstaller

// A Windows Installer package as the installer sees it through its
// per-package database, the row records it answers with, and the
// repository of the packages of the installation data.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/services/specification.h"
#include "core/text.h"

namespace EnterpriseInstaller::Msi {

struct Feature {
    std::u16string Name;
    std::u16string Title;
    std::int32_t Display = 0;
};

// One file of a component.
struct Component {
    std::string ComponentId;  // the component GUID
    // The file's directory when it is a standard folder, else the nearest
    // standard folder above it.
    std::u16string Directory;
    std::int32_t FileSize = 0;
    std::uint32_t Sequence = 0;
};

// A cabinet and the file sequence numbers it holds; ordered by cabinet
// name alone.
struct Media {
    std::u16string Cabinet;
    std::uint32_t FirstSequence = 0;
    std::uint32_t LastSequence = 0;
    bool operator<(const Media& other) const { return Cabinet < other.Cabinet; }
};

// A row of the Upgrade table. Bits 0x100 and 0x200 of Attributes make
// VersionMin and VersionMax inclusive.
struct MajorUpgrade {
    std::u16string UpgradeCode;
    std::shared_ptr<Common::Version> VersionMin;  // empty: no lower bound
    std::shared_ptr<Common::Version> VersionMax;  // empty: no upper bound
    std::int32_t Attributes = 0;

    bool IsVersionInRange(const Common::Version& version) const;
};

struct RestrictedProduct {
    std::u16string UpgradeCode;
    Common::Version VersionMax;
    Common::Version VersionMin;
};

using FeatureIterator = InstSupp::Iterator<Feature>;
using ComponentIterator = InstSupp::Iterator<Component>;
using MediaIterator = InstSupp::Iterator<Media>;
using MajorUpgradeIterator = InstSupp::Iterator<MajorUpgrade>;
using RestrictedProductIterator = InstSupp::Iterator<RestrictedProduct>;

class Package {
public:
    Package() = default;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    virtual ~Package() = default;

    virtual std::u16string GetProductCode() = 0;
    virtual std::u16string GetName() = 0;
    virtual std::u16string GetProductLanguage() = 0;
    virtual Common::Version GetProductVersion() = 0;
    virtual std::u16string GetProductArchitecture() = 0;
    virtual std::string GetMd5() = 0;
    virtual bool HasFeature(const std::u16string& name) = 0;
    // Throws "An internal error." when the package has no such feature.
    virtual Feature GetFeature(const std::u16string& name) = 0;
    virtual std::unique_ptr<FeatureIterator> GetFeatures() = 0;
    virtual std::unique_ptr<MajorUpgradeIterator> GetMajorUpgrades() = 0;
    virtual std::unique_ptr<RestrictedProductIterator> GetRestrictedProducts() = 0;
    // The files of the components of the features, sorted by file name.
    virtual std::unique_ptr<ComponentIterator> GetComponents(
        const std::set<std::u16string>& features) = 0;
    virtual bool IsModuleComponent(const std::string& componentId) = 0;
    virtual std::u16string GetParentDirectory(const std::u16string& directory) = 0;
    virtual std::unique_ptr<MediaIterator> GetMedia() = 0;
    virtual Media GetMediaFor(const Component& component) = 0;
    // The media that hold the feature's files, once per cabinet name, in
    // ascending cabinet-name order.
    virtual std::unique_ptr<MediaIterator> GetFeatureMedia(const std::u16string& feature) = 0;
    virtual bool HasProperty(const std::u16string& name) = 0;
    virtual std::u16string GetPropertyValue(const std::u16string& name) = 0;
    virtual std::u16string GetUpgradeCode() = 0;
};

// Media whose cabinet lies beside the package: the cabinet name does not
// begin with "#", and is not empty (an empty name means the files are not
// in a cabinet).
class ExternalMediaFilter : public InstSupp::Filter<Media> {
public:
    bool Matches(const Media& medium) const override;
};

class PackageRepository {
public:
    PackageRepository() = default;
    PackageRepository(const PackageRepository&) = delete;
    PackageRepository& operator=(const PackageRepository&) = delete;
    virtual ~PackageRepository() = default;

    // Ascending by name.
    virtual std::vector<std::shared_ptr<Package>> GetPackages() = 0;
    // Both throw "An internal error." for a name they do not hold.
    virtual std::shared_ptr<Package> GetPackage(const std::u16string& name) = 0;
    virtual std::shared_ptr<Package> GetPackageByFeature(const std::u16string& feature) = 0;
    // A name held already keeps its first package; every feature of the
    // package that no earlier package declared is registered under the name.
    virtual void AddPackage(const std::u16string& name, std::shared_ptr<Package> package) = 0;
};

}  // namespace EnterpriseInstaller::Msi

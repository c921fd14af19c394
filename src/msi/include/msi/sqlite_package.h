// A package read from its per-package database: a SQLite copy of its
// installer tables, named after the package with ".db" appended.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "domain/installation_files.h"
#include "domain/msi_package.h"
#include "msi/simple_db.h"

namespace EnterpriseInstaller::Msi {

// True for the 28 directory keys of the installer's standard folders
// ("TARGETDIR", "ProgramFilesFolder" ...), compared exactly.
bool IsStandardFolder(const std::u16string& directory);

class SqlitePackage : public Package {
public:
    SqlitePackage(std::u16string name, std::shared_ptr<SimpleDB::QueriesFactory> database);

    std::u16string GetProductCode() override;
    std::u16string GetName() override;
    std::u16string GetProductLanguage() override;
    Common::Version GetProductVersion() override;
    std::u16string GetProductArchitecture() override;
    std::string GetMd5() override;
    bool HasFeature(const std::u16string& name) override;
    Feature GetFeature(const std::u16string& name) override;
    std::unique_ptr<FeatureIterator> GetFeatures() override;
    std::unique_ptr<MajorUpgradeIterator> GetMajorUpgrades() override;
    std::unique_ptr<RestrictedProductIterator> GetRestrictedProducts() override;
    std::unique_ptr<ComponentIterator> GetComponents(
        const std::set<std::u16string>& features) override;
    bool IsModuleComponent(const std::string& componentId) override;
    std::u16string GetParentDirectory(const std::u16string& directory) override;
    std::unique_ptr<MediaIterator> GetMedia() override;
    Media GetMediaFor(const Component& component) override;
    std::unique_ptr<MediaIterator> GetFeatureMedia(const std::u16string& feature) override;
    bool HasProperty(const std::u16string& name) override;
    std::u16string GetPropertyValue(const std::u16string& name) override;
    std::u16string GetUpgradeCode() override;

    // The standard folder of a directory: itself, or the first standard
    // folder up its chain of parents. A chain that comes back to a key it
    // passed throws "An internal error.".
    std::u16string ResolveStandardDirectory(const std::u16string& directory);

private:
    std::unique_ptr<SimpleDB::Cursor> PropertyCursor(const std::u16string& name);
    std::unique_ptr<SimpleDB::Cursor> FeatureCursor(const std::u16string& name);
    std::u16string Literal(const std::u16string& value) const;

    std::u16string name_;
    std::shared_ptr<SimpleDB::QueriesFactory> database_;
};

class PackageRepositoryImpl : public PackageRepository {
public:
    std::vector<std::shared_ptr<Package>> GetPackages() override;
    std::shared_ptr<Package> GetPackage(const std::u16string& name) override;
    std::shared_ptr<Package> GetPackageByFeature(const std::u16string& feature) override;
    void AddPackage(const std::u16string& name, std::shared_ptr<Package> package) override;

private:
    std::map<std::u16string, std::shared_ptr<Package>> packages_;
    std::map<std::u16string, std::u16string> features_;
};

// One package per distinct "msi.package" of the units the filter accepts
// (all units when it is empty), each read from "<package>.db" of the
// installation files, opened read-only.
std::shared_ptr<PackageRepository> CreatePackageRepository(
    InstallationFiles& files, const Specification& specification,
    const std::shared_ptr<UnitFilter>& filter);

}  // namespace EnterpriseInstaller::Msi

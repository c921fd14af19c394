// The disk-usage estimate of a run: per drive the bytes the selected
// features' files write into well-known folders, the installation files
// kept on the target drive when a component needs them, and their
// temporary copy on the drive of the temporary folder; the services that
// keep it, the operation that renews it, the inspector that reports a
// shortage of an upgrade, and the two functions of the target folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/inspection.h"
#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/experts.h"
#include "domain/installation_files.h"
#include "domain/msi_package.h"
#include "flow/operation.h"
#include "logic/logic_services.h"

namespace TolvInstaller {
class InstallerLogicBase;
}

namespace EnterpriseInstaller {

constexpr std::uint32_t kIssueNotEnoughSpace = 0x0310000D;
// A special folder of the folder map that the shell does not give, or
// gives without a drive letter.
constexpr std::uint32_t kFolderMapFailed = 0x01710001;

// One drive's figures.
struct DiskUsageInfo {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
    std::uint64_t required = 0;
    std::uint64_t temporary = 0;

    // available - (required + temporary); throws "An internal error."
    // (0x00624E20) when the sum or the difference does not fit.
    std::int64_t GetDifferenceBytesWithTemp() const;
    // Takes total and available from the other record and adds its
    // required and temporary bytes; throws "An internal error." when a sum
    // does not fit 64 bits.
    void Add(const DiskUsageInfo& other);
};

// Upper-case drive letter -> figures.
using DiskUsageMap = std::map<char16_t, DiskUsageInfo>;

class SpaceUsageService {
public:
    SpaceUsageService() = default;
    SpaceUsageService(const SpaceUsageService&) = delete;
    SpaceUsageService& operator=(const SpaceUsageService&) = delete;
    virtual ~SpaceUsageService() = default;
    virtual DiskUsageMap GetDiskUsage(const std::u16string& targetFolder) = 0;
};

// The estimate from the packages' file rows and the installation files.
// Fixed drives count when Windows answers their free space; the drive of
// the target folder and that of the temporary folder count whatever their
// type (a removable or network target still needs its room).
class MsiSpaceUsageService : public SpaceUsageService {
public:
    MsiSpaceUsageService(std::shared_ptr<InstallationFiles> files,
                         std::shared_ptr<Msi::PackageRepository> repository,
                         std::shared_ptr<Specification> specification,
                         std::shared_ptr<InstallationModeService> modes);
    DiskUsageMap GetDiskUsage(const std::u16string& targetFolder) override;

private:
    std::shared_ptr<InstallationFiles> files_;
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<Specification> specification_;
    std::shared_ptr<InstallationModeService> modes_;
};

// MSI folder-property name -> drive letter.
using FolderMap = std::map<std::u16string, char16_t>;

// The drives of the well-known folders, looked up once per process.
class FolderHandler {
public:
    // The process's map plus "ProgramMenuFolder" and, when the target
    // folder has a drive, "TARGETDIR"; throws Common::Error 0x01710001.
    static FolderMap GetDrives(const std::u16string& targetFolder);
    // The next use looks the folders up again (for tests that change them).
    static void Forget();
};

// Adds each file row's size to the counter of its folder's drive; rows of
// folders outside the map count nowhere.
class DiskUsageAnalyzer : public InstSupp::Consumer<Msi::Component> {
public:
    DiskUsageAnalyzer(FolderMap folders, std::map<char16_t, std::uint64_t>* counters)
        : folders_(std::move(folders)), counters_(counters) {}
    void Consume(const Msi::Component& row) override;

private:
    FolderMap folders_;
    std::map<char16_t, std::uint64_t>* counters_;
};

// Reports an upgrade that the drives cannot hold.
class DiskUsageInspector : public Inspector {
public:
    DiskUsageInspector(std::shared_ptr<TolvInstaller::DiskUsageManagement> diskUsage,
                       std::shared_ptr<ProductExpert> productExpert)
        : diskUsage_(std::move(diskUsage)), productExpert_(std::move(productExpert)) {}
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "DiskUsageInspector"; }

private:
    std::shared_ptr<TolvInstaller::DiskUsageManagement> diskUsage_;
    std::shared_ptr<ProductExpert> productExpert_;
};

// Whether a path a user typed can be the installation's folder: absolute
// and canonical, no wildcard or forbidden character, not an existing file,
// on a drive whose root exists, and representable as a directory object.
bool IsValidFolderPath(const std::u16string& path);

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

constexpr std::uint32_t kDefaultTargetDirFailed = 0x00627551;

class DiskUsageManagementImpl : public DiskUsageManagement {
public:
    DiskUsageManagementImpl(std::shared_ptr<EnterpriseInstaller::InstallationFiles> files,
                            std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository,
                            std::shared_ptr<EnterpriseInstaller::Specification> specification,
                            std::shared_ptr<EnterpriseInstaller::InstallationModeService> modes,
                            std::shared_ptr<ProductSettings> settings);
    // For a space-usage service of the caller's.
    DiskUsageManagementImpl(std::shared_ptr<EnterpriseInstaller::SpaceUsageService> service,
                            std::shared_ptr<ProductSettings> settings)
        : service_(std::move(service)), settings_(std::move(settings)) {}
    void Update() override;
    bool IsEnoughSpace() override { return enough_; }
    std::vector<DiskUsageRecord> GetDiskUsage() override;

private:
    std::shared_ptr<EnterpriseInstaller::SpaceUsageService> service_;
    std::shared_ptr<ProductSettings> settings_;
    EnterpriseInstaller::DiskUsageMap usage_;
    bool enough_ = false;
};

// The disk usage of an MSI transform, which writes nothing to the drives.
class DiskUsageManagementMst : public DiskUsageManagement {
public:
    void Update() override {}
    bool IsEnoughSpace() override { return true; }
    std::vector<DiskUsageRecord> GetDiskUsage() override { return {}; }
};

class UpdateDiskUsageOperation : public EnterpriseInstaller::Operation {
public:
    explicit UpdateDiskUsageOperation(std::shared_ptr<InstallerLogicBase> logic)
        : logic_(std::move(logic)) {}
    std::string GetName() const override { return "UpdateDiskUsageOperation"; }
    void Execute(EnterpriseInstaller::OperationHandler& handler) override;

private:
    std::shared_ptr<InstallerLogicBase> logic_;
};

// The default installation folder: the 64-bit program folder on 64-bit
// Windows ("ProgramW6432", else "ProgramFiles"), the program folder
// otherwise, with the product's folder name appended; throws
// Common::Error 0x00627551.
std::u16string GetDefaultTargetDir();

}  // namespace TolvInstaller

// The files a run obtains from its source of installation files: the MSI
// packages, their external cabinets, their database copies when wanted,
// and the files of executable prerequisites.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "app/services/specification.h"
#include "domain/component_expert.h"
#include "domain/msi_package.h"

namespace EnterpriseInstaller {

// A file name relative to the source. checkSigner: verified with the
// maker's signer test besides the trust test (packages and cabinets).
struct FileToInstall {
    std::u16string name;
    bool checkSigner = false;
    // Ordered by name alone: a name is listed once, with the first entry's
    // checkSigner.
    bool operator<(const FileToInstall& other) const { return name < other.name; }
};

using FilesToInstall = std::set<FileToInstall>;

class FilesToInstallResolver {
public:
    FilesToInstallResolver() = default;
    FilesToInstallResolver(const FilesToInstallResolver&) = delete;
    FilesToInstallResolver& operator=(const FilesToInstallResolver&) = delete;
    virtual ~FilesToInstallResolver() = default;
    virtual FilesToInstall Resolve() = 0;
};

class AllFilesToInstallResolver : public FilesToInstallResolver {
public:
    // Without a mode service every named package counts as to be installed.
    AllFilesToInstallResolver(std::shared_ptr<Specification> specification,
                              std::shared_ptr<Msi::PackageRepository> repository,
                              std::shared_ptr<InstallationModeService> modes)
        : specification_(std::move(specification)),
          repository_(std::move(repository)),
          modes_(std::move(modes)) {}
    FilesToInstall Resolve() override;

private:
    std::shared_ptr<Specification> specification_;
    std::shared_ptr<Msi::PackageRepository> repository_;
    std::shared_ptr<InstallationModeService> modes_;
};

}  // namespace EnterpriseInstaller

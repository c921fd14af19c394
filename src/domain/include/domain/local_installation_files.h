// The local sources of installation files (a directory, a ZIP file, the
// program's appended archive), the choice of a source from a location and
// the copy with progress that they share.
#pragma once

#include <memory>
#include <string>

#include "core/zip_file.h"
#include "domain/installation_files.h"
#include "domain/temporary_directory.h"
#include "platform/http_proxy.h"

namespace EnterpriseInstaller {

class QueryRetry;

class DirectoryInstallationFiles : public InstallationFiles {
public:
    explicit DirectoryInstallationFiles(const std::u16string& path);
    std::shared_ptr<si_file> Open(const std::u16string& name) override;
    std::u16string Extract(const std::u16string& name, o_dir* target) override;
    void CopyTo(ProgressCallback& progress, const std::u16string& name, o_dir& target,
                std::uint64_t total, std::uint64_t& done, Common::Event& cancel) override;
    bool IsEmbedded(const std::u16string&) override { return false; }
    int GetKind() override { return 3; }
    std::u16string GetLocation(const std::u16string& name) override;

private:
    std::u16string path_;
    std::unique_ptr<rio_dir> directory_;
};

class ZipInstallationFiles : public InstallationFiles {
public:
    explicit ZipInstallationFiles(const std::u16string& path);
    std::shared_ptr<si_file> Open(const std::u16string& name) override;
    std::u16string Extract(const std::u16string& name, o_dir* target) override;
    void CopyTo(ProgressCallback& progress, const std::u16string& name, o_dir& target,
                std::uint64_t total, std::uint64_t& done, Common::Event& cancel) override;
    bool IsEmbedded(const std::u16string&) override { return false; }
    int GetKind() override { return 2; }
    std::u16string GetLocation(const std::u16string&) override { return path_; }

private:
    std::u16string path_;
    TemporaryDirectory temporary_;
    Common::ref_ptr<Common::archive_dir> archive_;
};

class EmbeddedInstallationFiles : public InstallationFiles {
public:
    EmbeddedInstallationFiles();
    std::shared_ptr<si_file> Open(const std::u16string& name) override;
    std::u16string Extract(const std::u16string& name, o_dir* target) override;
    void CopyTo(ProgressCallback& progress, const std::u16string& name, o_dir& target,
                std::uint64_t total, std::uint64_t& done, Common::Event& cancel) override;
    bool IsEmbedded(const std::u16string&) override { return true; }
    int GetKind() override { return 1; }
    std::u16string GetLocation(const std::u16string& name) override;

private:
    TemporaryResources resources_;
};

// A web source for a location that begins with "http://" or "https://"
// (case-sensitive), else the directory or ZIP source of the local path.
std::shared_ptr<InstallationFiles> CreateInstallationFilesFromLocation(
    const std::u16string& location, const std::string& caPath,
    std::shared_ptr<Network::HttpProxySettings> proxy, std::shared_ptr<QueryRetry> retry);
// A ZIP source for a plain file, a directory source for anything else.
std::shared_ptr<InstallationFiles> CreateInstallationFiles(const std::u16string& path);

// Copies the source's file into the directory in 1 MiB blocks, reporting
// progress after each read and testing `cancel` after each write.
void CopyFileToDirectory(ProgressCallback& progress, InstallationFiles& source,
                         const std::u16string& name, o_dir& target, std::uint64_t total,
                         std::uint64_t& done, Common::Event& cancel);

// done × 100 ÷ total, truncated; 100 for a total of 0.
unsigned ProgressPercent(std::uint64_t done, std::uint64_t total);
// The path of a directory of the file layer ("" when it has none).
std::u16string DirectoryPath(o_dir& directory);
// Creates (replacing) the named file in the directory; a name that is not
// plain, or a failure, raises 0x01760022.
std::unique_ptr<ro_file> CreateTargetFile(const Common::ErrorLocation& location, o_dir& directory,
                                          const std::u16string& name);

}  // namespace EnterpriseInstaller

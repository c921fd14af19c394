// The download server as a source of installation files: a base URL built
// from a template, below which each file is read by name.
#pragma once

#include <memory>
#include <string>

#include "domain/installation_files.h"
#include "domain/temporary_directory.h"
#include "domain/web_file.h"
#include "platform/http_proxy.h"

namespace EnterpriseInstaller {

// The download URL template: the installer debug value of its name when
// not empty, else the product resource string ("WebInstallationFiles", or
// "OldWebInstallationFiles" for the old form).
std::u16string GetWebInstallationFilesTemplate(bool oldForm);
// Replaces the first "{version}", "{bitness}" and "{generation}".
std::u16string ExpandWebFilesTemplate(const std::u16string& pattern, const std::u16string& version,
                                      const std::u16string& bitness,
                                      const std::u16string& generation);
// The template for packages of `version` on this system: its bitness
// (GetSystemArchitecture) and generation (GetSystemGeneration) filled in.
std::u16string ExpandWebFilesTemplateForSystem(const std::u16string& pattern,
                                               const std::u16string& version);
// The base, a '/' unless it is empty or ends with '/' or '\', the name.
std::u16string JoinUrl(const std::u16string& base, const std::u16string& name);

class WebInstallationFiles : public InstallationFiles {
public:
    WebInstallationFiles(const std::u16string& baseUrl, const std::string& caPath,
                         std::shared_ptr<Network::HttpProxySettings> proxy,
                         std::shared_ptr<QueryRetry> retry);

    std::shared_ptr<si_file> Open(const std::u16string& name) override;
    std::u16string Extract(const std::u16string& name, o_dir* target) override;
    void CopyTo(ProgressCallback& progress, const std::u16string& name, o_dir& target,
                std::uint64_t total, std::uint64_t& done, Common::Event& cancel) override;
    bool IsEmbedded(const std::u16string&) override { return false; }
    int GetKind() override { return 4; }
    std::u16string GetLocation(const std::u16string& name) override;
    // Downloads the file into the open target; the failure, else empty.
    virtual Common::Error Download(const std::u16string& name, ro_file& target);

    std::shared_ptr<WebFile> OpenSource(const std::u16string& name,
                                        std::shared_ptr<QueryRetry> retry);
    // The file of that name in the directory, opened for writing with its
    // content kept, or created when missing.
    std::unique_ptr<ro_file> OpenOrCreateTarget(const std::u16string& name, o_dir& target);

private:
    std::u16string baseUrl_;
    TemporaryDirectory temporary_;
    std::string caPath_;
    std::shared_ptr<Network::HttpProxySettings> proxy_;
    std::shared_ptr<QueryRetry> retry_;
};

// Expands the template with the installer's version, the native
// architecture and the Windows generation; transfers nothing.
std::shared_ptr<WebInstallationFiles> CreateWebInstallationFiles(
    const std::u16string& pattern, const std::string& caPath,
    std::shared_ptr<Network::HttpProxySettings> proxy, std::shared_ptr<QueryRetry> retry);

}  // namespace EnterpriseInstaller

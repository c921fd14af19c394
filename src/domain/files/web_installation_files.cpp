// The web source of installation files.
#include "domain/web_installation_files.h"

#include "app/services/installer_services.h"
#include "core/resource.h"
#include "core/text.h"
#include "domain/file_trust.h"
#include "domain/installation_file_errors.h"
#include "domain/local_installation_files.h"

// Serves installation files by name from a web address built from a template. The template comes
// from a debug setting or a string resource, its placeholders are filled with version, bitness and
// generation, and the result becomes the base URL of a WebInstallationFiles object. Open, CopyTo,
// Download and Extract go through OpenSource, which checks the name, joins it to the base URL and
// hands over the shared CA path, proxy and retry objects. CopyTo and Extract also prepare the
// target file, and they turn a failed transfer into an exception, whereas Download returns it.
WI_SOURCE_FILE("enterprise/installer/installation_files/impl/web_installation_files");

namespace EnterpriseInstaller {

namespace {

// Replaces one occurrence only: a second "{version}" in the text would stay as it is. Text without
// the placeholder is left unchanged, so a template need not use every placeholder.
void ReplaceFirst(std::u16string& text, const std::u16string& placeholder,
                  const std::u16string& value) {
    const auto at = text.find(placeholder);
    if (at != std::u16string::npos) text.replace(at, placeholder.size(), value);
}

}  // namespace

std::u16string GetWebInstallationFilesTemplate(bool oldForm) {
    const char* name = oldForm ? "OldWebInstallationFiles" : "WebInstallationFiles";
    // A non-empty debug value of the same name wins over the built-in resource; an empty one
    // counts as not set.
    std::u16string value = ReadDebugValue(name);
    if (!value.empty()) return value;
    return Common::GetStringResource(name);
}

// Works on a copy, so the pattern can be reused. For example, "{version}/{bitness}" with "1.2" and
// "x64" gives "1.2/x64", and the generation is then ignored.
std::u16string ExpandWebFilesTemplate(const std::u16string& pattern, const std::u16string& version,
                                      const std::u16string& bitness,
                                      const std::u16string& generation) {
    std::u16string url = pattern;
    ReplaceFirst(url, u"{version}", version);
    ReplaceFirst(url, u"{bitness}", bitness);
    ReplaceFirst(url, u"{generation}", generation);
    return url;
}

std::u16string ExpandWebFilesTemplateForSystem(const std::u16string& pattern,
                                               const std::u16string& version) {
    return ExpandWebFilesTemplate(pattern, version, Core::WidenUtf8String(GetSystemArchitecture()),
                                  Core::WidenUtf8String(GetSystemGeneration()));
}

// Adds a slash only where one is needed: "a/b" and "a/b/" with "c.cab" both give "a/b/c.cab". An
// empty base yields the bare name, and a trailing backslash also counts as a separator.
std::u16string JoinUrl(const std::u16string& base, const std::u16string& name) {
    if (base.empty() || base.back() == u'/' || base.back() == u'\\') return base + name;
    return base + u'/' + name;
}

WebInstallationFiles::WebInstallationFiles(const std::u16string& baseUrl, const std::string& caPath,
                                           std::shared_ptr<Network::HttpProxySettings> proxy,
                                           std::shared_ptr<QueryRetry> retry)
    : baseUrl_(baseUrl),
      temporary_(true),
      caPath_(caPath),
      proxy_(proxy ? std::move(proxy) : std::make_shared<Network::HttpProxySettings>()),
      retry_(std::move(retry)) {}

std::shared_ptr<WebFile> WebInstallationFiles::OpenSource(const std::u16string& name,
                                                          std::shared_ptr<QueryRetry> retry) {
    const auto at =
        WI_LOCATION_AT("EnterpriseInstaller::WebInstallationFiles::OpenSource", __LINE__);
    // The name is checked before it becomes part of a URL. A refusal has the same message and code
    // as a failed open below, but carries no underlying error.
    if (!IsNameInsideSource(name))
        throw FilesError(at, kInstallationFileNotDownloaded, 5139, {name});
    auto file = std::make_shared<WebFile>(Core::ConvertToUtf8(JoinUrl(baseUrl_, name)), caPath_,
                                          proxy_, std::move(retry));
    if (!file->IsOk())
        throw FilesError(at, kInstallationFileNotDownloaded, 5139, {name}, file->TakeLastError());
    return file;
}

std::shared_ptr<si_file> WebInstallationFiles::Open(const std::u16string& name) {
    return OpenSource(name, retry_);
}

std::unique_ptr<ro_file> WebInstallationFiles::OpenOrCreateTarget(const std::u16string& name,
                                                                  o_dir& target) {
    const auto at =
        WI_LOCATION_AT("EnterpriseInstaller::WebInstallationFiles::OpenOrCreateTarget", __LINE__);
    if (!IsPlainFileName(name))
        throw FilesError(at, kFileNotCreated, 5129, {name, DirectoryPath(target)});
    std::unique_ptr<ro_file> file(target.OpenO(name.c_str(), false));
    Common::Error failure;
    // The directory's error is taken before the file's, and file is dereferenced only once it is
    // known not to be null.
    if (!file || !target.IsOk())
        failure = target.TakeLastError();
    else if (!file->IsOk())
        failure = file->TakeLastError();
    if (!failure.IsSet() && file) return file;
    const std::uint32_t code = failure.GetCode();
    // Only an open error, a missing file or a null result without an error leads to creating the
    // file. Other failures are thrown, so they aren't hidden by a new file.
    if (code == FileErrors::kOpenError || code == FileErrors::kFileNotFound || !failure.IsSet())
        return CreateTargetFile(at, target, name);
    throw FilesError(at, kFileNotRead, 5130, {name, DirectoryPath(target)}, failure);
}

void WebInstallationFiles::CopyTo(ProgressCallback& progress, const std::u16string& name,
                                  o_dir& target, std::uint64_t total, std::uint64_t& done,
                                  Common::Event& cancel) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::WebInstallationFiles::CopyTo", __LINE__);
    // The source is opened before the target, so a file that can't be fetched leaves no new target
    // behind.
    std::shared_ptr<WebFile> source = OpenSource(name, retry_);
    std::unique_ptr<ro_file> file = OpenOrCreateTarget(name, target);
    source->Download(progress, name, *file, total, done, cancel);
    // Cancellation is tested before the source's state, so a cancelled transfer is reported as
    // 5110 even if the source also holds an error. The zero timeout only polls the event.
    if (cancel.TimedWait(0)) throw FilesError(at, kFileOperationCanceled, 5110, {});
    if (!source->IsOk())
        throw FilesError(at, kInstallationFileNotDownloaded, 5139, {name}, source->TakeLastError());
}

// Transfer errors are returned, but a failure to open the source is still thrown by OpenSource, so
// callers must handle both.
Common::Error WebInstallationFiles::Download(const std::u16string& name, ro_file& target) {
    std::shared_ptr<WebFile> source = OpenSource(name, retry_);
    NullProgressCallback progress;
    std::uint64_t done = 0;
    // This event is local, so the caller has no way to cancel the download.
    Common::Event cancel(true, false);
    source->Download(progress, name, target, source->GetSize(), done, cancel);
    return source->TakeLastError();
}

std::u16string WebInstallationFiles::Extract(const std::u16string& name, o_dir* target) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::WebInstallationFiles::Extract", __LINE__);
    // Without a target the file goes into the object's own temporary directory.
    o_dir& directory = target ? *target : temporary_.GetDirectory();
    std::unique_ptr<ro_file> file = CreateTargetFile(at, directory, name);
    Common::Error failure = Download(name, *file);
    if (failure.IsSet())
        throw FilesError(at, kInstallationFileNotDownloaded, 5139, {name}, failure);
    return JoinFilePath(DirectoryPath(directory), name);
}

std::u16string WebInstallationFiles::GetLocation(const std::u16string& name) {
    // Shown in messages and logs: a password in the URL is masked.
    const std::u16string base =
        Core::WidenUtf8String(MaskUrlPassword(Core::ConvertToUtf8(baseUrl_)));
    return name.empty() ? base : base + u'/' + name;
}

std::shared_ptr<WebInstallationFiles> CreateWebInstallationFiles(
    const std::u16string& pattern, const std::string& caPath,
    std::shared_ptr<Network::HttpProxySettings> proxy, std::shared_ptr<QueryRetry> retry) {
    // The placeholders are filled once, here, with the installer's own version; the object
    // receives the finished URL.
    const std::u16string url = ExpandWebFilesTemplateForSystem(pattern, GetInstallerVersion());
    return std::make_shared<WebInstallationFiles>(url, caPath, std::move(proxy), std::move(retry));
}

}  // namespace EnterpriseInstaller

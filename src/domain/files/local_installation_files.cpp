// The directory, ZIP and embedded sources of installation files.
#include "domain/local_installation_files.h"

#include <vector>

#include "app/services/specification.h"
#include "core/resource.h"
#include "domain/archive_entry.h"
#include "domain/installation_file_errors.h"
#include "domain/web_installation_files.h"
#include "fs/file_utils.h"
#include "fs/tree_utils.h"

// Serves installation files from a folder, a ZIP archive or the resources of the running module
// through one interface. A location is first sorted into web or local, and a local path then
// becomes a ZIP or folder source by the kind of its entry. Each source opens a name as a readable
// file, and both extraction and copying build on that. Copies share one loop that reports progress
// and honours cancellation. Failures are thrown as errors that name the file and place, with the
// underlying error as cause where there is one.
WI_SOURCE_FILE("enterprise/installer/installation_files/impl/local_installation_files");

namespace EnterpriseInstaller {

namespace {

constexpr std::uint32_t kCopyBlock = 1048576;
constexpr std::uint32_t kExtractBlock = 65536;

// Reading the error also takes it out of the object, so it is fetched once and passed on as a
// cause. A null object gives an unset error.
Common::Error TakeError(file_object* object) {
    return object ? object->TakeLastError() : Common::Error();
}

// Copies an opened source file into a new file of the target directory in
// 64 KiB blocks and returns the new file's path.
std::u16string CopyIntoDirectory(const Common::ErrorLocation& location, si_file& source,
                                 o_dir& target, const std::u16string& name) {
    // The target name must be plain. A nested name such as "sub/a.cab" can be opened from a folder
    // source, but is refused here.
    std::unique_ptr<ro_file> file = CreateTargetFile(location, target, name);
    Common::Error copied = SimpleCopyFile(&source, file.get(), kExtractBlock);
    if (copied.IsSet()) throw copied;
    return JoinFilePath(DirectoryPath(target), name);
}

}  // namespace

// The result stays within 0 to 100: 50 of 200 gives 25, and 250 of 200 gives 100. A total of zero
// counts as complete, which also avoids the division.
unsigned ProgressPercent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 100;
    const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
    return static_cast<unsigned>(percent);
}

std::u16string DirectoryPath(o_dir& directory) {
    // The output interface has no path of its own here, so the object is asked whether it is also
    // a readable directory. If it is not, the path is empty, and joining a name to it gives the
    // bare name.
    auto* readable = dynamic_cast<i_dir*>(&directory);
    const char16_t* path = readable ? readable->GetPath() : nullptr;
    return path ? path : u"";
}

std::unique_ptr<ro_file> CreateTargetFile(const Common::ErrorLocation& location, o_dir& directory,
                                          const std::u16string& name) {
    // The name is checked before anything is created, so the file can only land directly in the
    // given directory.
    if (!IsPlainFileName(name))
        throw FilesError(location, kFileNotCreated, 5129, {name, DirectoryPath(directory)});
    std::unique_ptr<ro_file> file(directory.CreateO(name.c_str(), false, nullptr));
    // Creation can fail in two places. With no file object, or with the directory in error, the
    // cause comes from the directory; otherwise it comes from the file itself.
    if (!file || !directory.IsOk())
        throw FilesError(location, kFileNotCreated, 5129, {name, DirectoryPath(directory)},
                         TakeError(&directory));
    if (!file->IsOk())
        throw FilesError(location, kFileNotCreated, 5129, {name, DirectoryPath(directory)},
                         file->TakeLastError());
    return file;
}

// --- directory ---------------------------------------------------------------------

DirectoryInstallationFiles::DirectoryInstallationFiles(const std::u16string& path) : path_(path) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::DirectoryInstallationFiles", __LINE__);
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    directory_.reset(current->OpenDir(path.c_str()));
    if (!directory_ || !current->IsOk())
        throw FilesError(at, kFolderNotOpened, 5123, {path}, TakeError(current.get()));
    // Opening the directory object does not settle that the path names a folder, so its own entry
    // is read and any kind below a directory is refused.
    std::unique_ptr<i_dir::iterator> self(directory_->GetSelfIterator());
    if (!directory_->IsOk() || !self || !self->IsOk() || self->GetKind() < EntryKind::kDirectory) {
        Common::Error cause = TakeError(directory_.get());
        // The directory's error is preferred, and the iterator's is used only when the directory
        // has none.
        if (!cause.IsSet()) cause = TakeError(self.get());
        throw FilesError(at, kFolderNotOpened, 5123, {path}, cause);
    }
}

std::shared_ptr<si_file> DirectoryInstallationFiles::Open(const std::u16string& name) {
    const auto at =
        WI_LOCATION_AT("EnterpriseInstaller::DirectoryInstallationFiles::Open", __LINE__);
    if (!IsNameInsideSource(name))
        throw FilesError(at, kFileInFolderNotOpened, 5124, {name, path_});
    std::shared_ptr<si_file> file(directory_->OpenI(name.c_str(), false));
    if (!file || !directory_->IsOk()) {
        Common::Error cause = TakeError(directory_.get());
        if (!cause.IsSet()) cause = TakeError(file.get());
        throw FilesError(at, kFileInFolderNotOpened, 5124, {name, path_}, cause);
    }
    if (!file->IsOk())
        throw FilesError(at, kFileInFolderNotOpened, 5124, {name, path_}, file->TakeLastError());
    return file;
}

std::u16string DirectoryInstallationFiles::Extract(const std::u16string& name, o_dir* target) {
    // Without a target nothing is copied: the caller gets the file's path inside the source
    // folder. The file is not opened, so a missing one shows up only when the path is used.
    if (!target) {
        if (!IsNameInsideSource(name))
            throw FilesError(
                WI_LOCATION_AT("EnterpriseInstaller::DirectoryInstallationFiles::Extract",
                               __LINE__),
                kFileInFolderNotOpened, 5124, {name, path_});
        return JoinFilePath(path_, name);
    }
    std::shared_ptr<si_file> source = Open(name);
    return CopyIntoDirectory(
        WI_LOCATION_AT("EnterpriseInstaller::DirectoryInstallationFiles::Extract", __LINE__),
        *source, *target, name);
}

void DirectoryInstallationFiles::CopyTo(ProgressCallback& progress, const std::u16string& name,
                                        o_dir& target, std::uint64_t total, std::uint64_t& done,
                                        Common::Event& cancel) {
    CopyFileToDirectory(progress, *this, name, target, total, done, cancel);
}

std::u16string DirectoryInstallationFiles::GetLocation(const std::u16string& name) {
    // An empty name asks for the source folder itself.
    return name.empty() ? path_ : JoinFilePath(path_, name);
}

// --- ZIP ---------------------------------------------------------------------------

ZipInstallationFiles::ZipInstallationFiles(const std::u16string& path)
    : path_(path), temporary_(true) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::ZipInstallationFiles", __LINE__);
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    std::unique_ptr<si_file> opened(current->OpenI(path.c_str(), false));
    if (!opened || !current->IsOk())
        throw FilesError(at, kZipFileNotOpened, 5126, {path}, TakeError(current.get()));
    if (!opened->IsOk())
        throw FilesError(at, kZipFileNotOpened, 5126, {path}, TakeError(opened.get()));
    // The cast comes before the release so that a file of the wrong type is still owned, and
    // freed, by the first pointer. Once the cast has succeeded, that pointer must let go before
    // anything can throw, or the file would be deleted twice.
    std::unique_ptr<ri_file> file(dynamic_cast<ri_file*>(opened.get()));
    if (!file) throw FilesError(at, kZipFileNotOpened, 5126, {path});
    opened.release();
    // The file is handed on to the adapter that the archive reads through, so this constructor
    // keeps no pointer to it.
    archive_.reset(Common::OpenZipFileChecked(new FileInput(std::move(file))));
    if (!archive_ || !archive_->IsOk()) {
        Common::Error cause = archive_ ? archive_->TakeLastError() : Common::Error();
        throw FilesError(at, kZipArchiveNotOpened, 4920, {path}, cause);
    }
}

std::shared_ptr<si_file> ZipInstallationFiles::Open(const std::u16string& name) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::ZipInstallationFiles::Open", __LINE__);
    Common::ref_ptr<Common::sized_input> entry(archive_->OpenI(name.c_str(), 0));
    // With no entry object the reason is held by the archive; with one, it is held by the entry.
    if (!entry)
        throw FilesError(at, kExtractFailed, 5127, {name, path_}, archive_->TakeLastError());
    if (!entry->IsOk())
        throw FilesError(at, kExtractFailed, 5127, {name, path_}, entry->TakeLastError());
    // The reference is released to the wrapper, which feeds the returned file from the entry.
    return std::make_shared<InputFile>(entry.release());
}

std::u16string ZipInstallationFiles::Extract(const std::u16string& name, o_dir* target) {
    std::shared_ptr<si_file> source = Open(name);
    // Without a target the file goes into this object's temporary directory, since an archive
    // entry has no path on disk to return.
    return CopyIntoDirectory(
        WI_LOCATION_AT("EnterpriseInstaller::ZipInstallationFiles::Extract", __LINE__), *source,
        target ? *target : temporary_.GetDirectory(), name);
}

void ZipInstallationFiles::CopyTo(ProgressCallback& progress, const std::u16string& name,
                                  o_dir& target, std::uint64_t total, std::uint64_t& done,
                                  Common::Event& cancel) {
    CopyFileToDirectory(progress, *this, name, target, total, done, cancel);
}

// --- embedded ----------------------------------------------------------------------

EmbeddedInstallationFiles::EmbeddedInstallationFiles() : resources_(true) {}

std::shared_ptr<si_file> EmbeddedInstallationFiles::Open(const std::u16string& name) {
    const auto at =
        WI_LOCATION_AT("EnterpriseInstaller::EmbeddedInstallationFiles::Open", __LINE__);
    Common::ref_ptr<Common::sized_input> entry(OpenArchiveEntry(name));
    // The null result carries no error object, so this error has no cause.
    if (!entry) throw FilesError(at, kExtractFailed, 5127, {name, Common::GetModuleFileName()});
    if (!entry->IsOk())
        throw FilesError(at, kExtractFailed, 5127, {name, Common::GetModuleFileName()},
                         entry->TakeLastError());
    return std::make_shared<InputFile>(entry.release());
}

std::u16string EmbeddedInstallationFiles::Extract(const std::u16string& name, o_dir* target) {
    if (target) {
        std::shared_ptr<si_file> source = Open(name);
        return CopyIntoDirectory(
            WI_LOCATION_AT("EnterpriseInstaller::EmbeddedInstallationFiles::Extract", __LINE__),
            *source, *target, name);
    }
    try {
        // The check sits inside the try block on purpose: a bad name and a failed extraction both
        // reach the caller as the same error code, with the first error as the cause.
        if (!IsPlainFileName(name))
            throw FilesError(
                WI_LOCATION_AT("EnterpriseInstaller::EmbeddedInstallationFiles::Extract", __LINE__),
                kFileNotCreated, 5129, {name, resources_.GetPath()});
        return resources_.Extract(name);
    } catch (const Common::Error& e) {
        throw FilesError(
            WI_LOCATION_AT("EnterpriseInstaller::EmbeddedInstallationFiles::Extract", __LINE__),
            kEmbeddedFileNotFound, 5125, {name}, e);
    }
}

void EmbeddedInstallationFiles::CopyTo(ProgressCallback& progress, const std::u16string& name,
                                       o_dir& target, std::uint64_t total, std::uint64_t& done,
                                       Common::Event& cancel) {
    CopyFileToDirectory(progress, *this, name, target, total, done, cancel);
}

std::u16string EmbeddedInstallationFiles::GetLocation(const std::u16string&) {
    return Common::GetModuleFileName();
}

// --- choice and copy -----------------------------------------------------------------

std::shared_ptr<InstallationFiles> CreateInstallationFilesFromLocation(
    const std::u16string& location, const std::string& caPath,
    std::shared_ptr<Network::HttpProxySettings> proxy, std::shared_ptr<QueryRetry> retry) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The certificate path, proxy and retry settings matter only to web sources and are dropped
    // for local ones.
    if (location.rfind(u"http://", 0) == 0 || location.rfind(u"https://", 0) == 0)
        return CreateWebInstallationFiles(location, caPath, std::move(proxy), std::move(retry));
    return CreateInstallationFiles(location);
}

std::shared_ptr<InstallationFiles> CreateInstallationFiles(const std::u16string& path) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::CreateInstallationFiles", __LINE__);
    std::unique_ptr<rio_dir> current(OpenCurrentDir());
    // The call below moves this pointer to the last part of the path, so it must point into the
    // path string, which outlives it. For "C:\\a\\b.zip" it ends at "b.zip", and for "C:\\a\\" at
    // the terminator.
    const char16_t* leaf = path.c_str();
    std::unique_ptr<rio_dir> parent(current->OpenDirOfPath(&leaf));
    if (!parent || !current->IsOk())
        throw FilesError(at, kInstallerFilesNotOpened, 5128, {path}, TakeError(current.get()));
    // Declared before the iterator so that it is destroyed after it, as the iterator may come from
    // this directory.
    std::unique_ptr<rio_dir> self;
    std::unique_ptr<i_dir::iterator> it;
    if (*leaf) {
        it.reset(parent->GetIterator(leaf));
    } else {
        // A path that ends with a separator names the folder itself.
        self.reset(parent->OpenDir(u"."));
        if (self) it.reset(self->GetSelfIterator());
    }
    if (!it || !parent->IsOk() || !it->IsOk()) {
        // A failed iterator explains the problem best; without one, the parent's error is used.
        Common::Error cause = it && !it->IsOk() ? it->TakeLastError() : TakeError(parent.get());
        throw FilesError(at, kInstallerFilesNotOpened, 5128, {path}, cause);
    }
    const std::uint32_t kind = it->GetKind();
    if (!it->IsOk())
        throw FilesError(at, kInstallerFilesNotOpened, 5128, {path}, it->TakeLastError());
    // A plain file is taken to be a ZIP archive. Other kinds go to the folder source, whose
    // constructor refuses what is not a directory.
    if (kind == EntryKind::kFile) return std::make_shared<ZipInstallationFiles>(path);
    return std::make_shared<DirectoryInstallationFiles>(path);
}

void CopyFileToDirectory(ProgressCallback& progress, InstallationFiles& source,
                         const std::u16string& name, o_dir& target, std::uint64_t total,
                         std::uint64_t& done, Common::Event& cancel) {
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::CopyFileToDirectory", __LINE__);
    std::shared_ptr<si_file> file;
    try {
        file = source.Open(name);
    } catch (const Common::Error& e) {
        throw FilesError(at, kFileNotRead, 5130, {name, source.GetLocation(name)}, e);
    }
    if (!file) throw FilesError(at, kFileNotRead, 5130, {name, source.GetLocation(name)});
    if (!file->IsOk())
        throw FilesError(at, kFileNotRead, 5130, {name, source.GetLocation(name)},
                         file->TakeLastError());
    // The target is created only after the source has opened, so a missing source leaves no empty
    // file behind.
    std::unique_ptr<ro_file> out = CreateTargetFile(at, target, name);
    std::vector<unsigned char> buffer(kCopyBlock);
    for (;;) {
        std::uint32_t read = 0;
        file->Read(buffer.data(), kCopyBlock, &read);
        if (!file->IsOk())
            throw FilesError(at, kFileNotRead, 5130, {name, source.GetLocation(name)},
                             file->TakeLastError());
        // The counter belongs to the caller and runs on across files, so the percentage covers the
        // whole set. With a total of 400 and 100 already done, a file of 100 bytes ends at 50.
        done += read;
        progress.OnProgress(ProgressPercent(done, total), name);
        // The end is tested after the progress report, so an empty file is reported once too.
        if (read == 0) return;
        out->Write(buffer.data(), read);
        if (!out->IsOk())
            throw FilesError(at, kFileNotWritten, 5131, {name, DirectoryPath(target)},
                             out->TakeLastError());
        // A wait of zero only polls the event. It is looked at after each written block, so a
        // cancel takes effect within one block of at most 1 MiB, and can still come after the last
        // one.
        if (cancel.TimedWait(0)) throw FilesError(at, kFileOperationCanceled, 5110, {});
    }
}

}  // namespace EnterpriseInstaller

// Private folders of a run: GUID-named temporary directories under the
// common application data folder, removed with their tree by their owner;
// the extraction of entries of the program's appended archive into one;
// the CA certificates that web transfers verify servers against; and the
// storage that serves delay-loaded DLLs from extracted files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/file_object.h"
#include "winsys/delayimp.h"

namespace EnterpriseInstaller {

// "<common application data>\<maker>\<folder>\".
std::u16string GetMakerDataPath(const std::u16string& folder);
// "<common application data>\<maker>\Temp\".
std::u16string GetDefaultTempDirPath();

// Gives the folder (or, when not `folder`, the file) a protected access
// list for the system and the administrators only (and the process's own
// user when it is no administrator); a folder's list is inherited by what
// is made inside it.
void RestrictToAdministrators(const std::u16string& path, bool folder = true);

// Removes the GUID-named folders in `location` whose mark names a process
// that no longer runs (a run killed before it could clean up); a folder
// without a mark, or of a running process, stays.
void RemoveTemporaryDirectoriesOfEndedRuns(const std::u16string& location);

class TemporaryDirectory {
public:
    // A GUID-named directory in the default temporary location; like the
    // next one, it is reachable only by the system and administrators.
    explicit TemporaryDirectory(bool remove);
    // A GUID-named directory in `location` (empty: the default one).
    TemporaryDirectory(const std::u16string& location, bool remove);
    // The directory `name` in `location` (an existing one is reused).
    TemporaryDirectory(const std::u16string& location, const std::u16string& name, bool remove);
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    virtual ~TemporaryDirectory();

    // The directory's path with a trailing separator.
    std::u16string GetPath() const;
    rio_dir& GetDirectory() const { return *directory_; }

protected:
    // Whether this object made the directory (it was not there when the
    // object made it, whatever an earlier look found).
    bool Created() const { return created_; }

private:
    void PrepareLocation(const std::u16string& location, const std::u16string& name);

    std::unique_ptr<rio_dir> directory_;
    bool remove_;
    bool created_ = false;
};

// A temporary directory that entries of the appended archive are
// extracted into.
class TemporaryResources : public TemporaryDirectory {
public:
    explicit TemporaryResources(bool remove) : TemporaryDirectory(remove) {}
    TemporaryResources(const std::u16string& location, bool remove)
        : TemporaryDirectory(location, remove) {}

    // Extracts the entry under `fileName` (the entry's name when empty);
    // returns the file's full path.
    std::u16string Extract(const std::u16string& entry, const std::u16string& fileName = u"");
    void ExtractZipFile(const std::u16string& entry, const std::u16string& fileName);
};

// The CA certificates of the appended archive, extracted for libcurl and
// OpenSSL: the bundle "cert_bundle.pem", or (separate-files mode) each
// file that the product resources list.
class TemporaryCertificateStorage {
public:
    explicit TemporaryCertificateStorage(bool separateFiles);
    // The bundle's path, or the folder in separate-files mode, as UTF-8.
    std::string GetPath() const;

private:
    bool separateFiles_;
    std::unique_ptr<TemporaryResources> resources_;
};

// Extracts DLLs of the appended archive and serves the process's
// delay-loaded imports of them through the delay-load hooks. One instance
// at a time.
class TemporaryDllStorage {
public:
    // Entry name -> file name on disk (empty: the entry's name).
    using DllTable = std::map<std::u16string, std::u16string>;

    explicit TemporaryDllStorage(const DllTable& table);
    TemporaryDllStorage(const TemporaryDllStorage&) = delete;
    TemporaryDllStorage& operator=(const TemporaryDllStorage&) = delete;
    virtual ~TemporaryDllStorage();
    virtual std::u16string GetPath() const;

    // Notification 1 (a library is about to be loaded): a DLL of the table
    // (compared without case) is loaded from the storage.
    static FARPROC WINAPI NotifyHook(unsigned notification, DelayLoadInfo* info);
    // Notifications 3 and 4 raise 0x00624E9B, 0x00624E9C or 0x00624E9D.
    static FARPROC WINAPI FailureHook(unsigned notification, DelayLoadInfo* info);

private:
    std::unique_ptr<TemporaryResources> resources_;
    DllTable table_;
    std::vector<HMODULE> modules_;
};

}  // namespace EnterpriseInstaller

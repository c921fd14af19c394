// A source of installation files, by file name: the installer's appended
// archive, a ZIP file, a local directory or the download server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/sync.h"
#include "flow/progress.h"
#include "fs/file_object.h"

namespace EnterpriseInstaller {

class InstallationFiles {
public:
    InstallationFiles() = default;
    InstallationFiles(const InstallationFiles&) = delete;
    InstallationFiles& operator=(const InstallationFiles&) = delete;
    virtual ~InstallationFiles() = default;

    // The named file, readable and of known size, at its start; throws
    // Common::Error when the source has no such file.
    virtual std::shared_ptr<si_file> Open(const std::u16string& name) = 0;
    // Puts the named file into the directory, or where the source keeps
    // files of its own when none is given; returns its full path.
    virtual std::u16string Extract(const std::u16string& name, o_dir* target) = 0;
    // Copies the named file into the directory, adding the bytes copied to
    // `done` (shared by the files of a batch of `total` bytes) and
    // reporting the batch's percentage; stops after the current block when
    // `cancel` is set, with 0x01760006.
    virtual void CopyTo(ProgressCallback& progress, const std::u16string& name, o_dir& target,
                        std::uint64_t total, std::uint64_t& done, Common::Event& cancel) = 0;
    // True when the file comes from the installer's own signed executable.
    virtual bool IsEmbedded(const std::u16string& name) = 0;
    // 1 embedded, 2 ZIP, 3 directory, 4 web.
    virtual int GetKind() = 0;
    // Where the file (or, for an empty name, the source) lives.
    virtual std::u16string GetLocation(const std::u16string& name) = 0;
};

}  // namespace EnterpriseInstaller

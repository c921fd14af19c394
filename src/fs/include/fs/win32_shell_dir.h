// win32_shell_dir: a directory of the shell's namespace. The system uses it
// to resolve the special folders (application data common to all users,
// the user's roaming and local application data, the desktop, the
// documents) to their file-system folders; the entries of a folder with a
// file-system path are those of that folder.
#pragma once

#include <string>

#include "fs/file_object.h"

class win32_shell_dir : public i_dir {
public:
    // `path`: the folder's file-system path ending with '\', or empty.
    explicit win32_shell_dir(std::u16string path) : m_path(std::move(path)) {}

    using i_dir::GetIterator;
    using i_dir::OpenDir;
    using i_dir::OpenI;

    si_file* OpenI(const file_identifier* id, bool shareAll) override;
    si_file* OpenI(const iterator* it, bool shareAll) override;
    si_file* OpenI(const char16_t* name, bool shareAll) override;
    i_dir* OpenDir(const file_identifier* id) override;
    i_dir* OpenDir(const iterator* it) override;
    i_dir* OpenDir(const char16_t* name) override;
    i_dir* OpenDirOfPath(const char16_t** path) override;
    // The folder's file-system directory.
    i_dir* OpenSelf() override;
    i_dir* OpenSpecialDir(std::uint32_t kind) override;
    iterator* GetIterator(const file_identifier* id) override;
    iterator* GetIterator(const char16_t* name) override;
    iterator* GetIterator() override;
    iterator* GetSelfIterator() override;
    const char16_t* GetPath() override { return m_path.c_str(); }
    int GetRelation(i_dir* other) override;
    int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    std::uint32_t GetDriveKind() override;
    void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) override;
    bool HasWindowsNames() override { return true; }
    void IOCTL(ioctl_request* request) override;

private:
    std::u16string m_path;
};

// The desktop, the root of the namespace; null when the shell is missing.
win32_shell_dir* OpenShellRoot();

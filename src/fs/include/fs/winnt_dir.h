// winnt_dir: the directory through which the system reaches the Windows
// file system. It keeps its path in Win32 form and turns every name into a
// long path ("\\?\C:\dir\name", "\\?\UNC\server\share\name") before it calls
// Windows; its calls run under the directory's substitution token with
// WOW64 file-system redirection off. It lists its entries with the native
// directory calls, a block of entries at a time.
#pragma once

#include <memory>
#include <string>

#include "fs/windows_dir.h"

class winnt_dir : public win32_dir {
public:
    winnt_dir(std::u16string path, token_holder token)
        : win32_dir(std::move(path), std::move(token)) {}
    // Switches notification off when a registration is held.
    ~winnt_dir() override;

    class iterator;
    class share_iterator;
    class volume_self_iterator;

    using win32_dir::GetIterator;
    using win32_dir::OpenDir;

    i_dir* OpenSpecialDir(std::uint32_t kind) override;
    i_dir::iterator* GetIterator(const file_identifier* id) override;
    i_dir::iterator* GetIterator(const char16_t* name) override;
    i_dir::iterator* GetIterator() override;
    i_dir::iterator* GetSelfIterator() override;
    int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    std::uint32_t GetDriveKind() override;
    void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) override;
    void GetVolumeLabel(char16_t* buffer, std::uint32_t capacity) override;
    result_pair ResolveSymLinks(const file_identifier* id) override;

    win32_dir* OpenWin32Dir(const char16_t* name) override;
    HANDLE OpenFile(const char16_t* name, const security_source* security, DWORD access,
                    DWORD share, DWORD disposition, DWORD flags) override;
    HANDLE OpenNotification() override;
    bool EqualNames(const char16_t* a, const char16_t* b, std::uint32_t length) override;

    void Remove(const char16_t* name) override;
    void Rename(const char16_t* oldName, const char16_t* newName) override;
    void CreateHardLink(const char16_t* name, const char16_t* existing) override;
    void CreateSymLink(const char16_t* name, const char16_t* target, std::uint32_t flags,
                       const void* reserved) override;
    void CreateDir(const char16_t* name, const security_source* security) override;
    void RemoveDir(const char16_t* name) override;
    void SetAccessRights(const char16_t* name, const security_source* security) override;
    void SetDOSAttributes(const char16_t* name, std::uint32_t attributes) override;
    std::uint32_t GetSectorSize() override;
    // The requests of the NT-path directory (below); every other code goes
    // to win32_dir.
    void IOCTL(ioctl_request* request) override;

    bool MakeLongPath(std::u16string& out, const char16_t* name, bool streams);
    bool MakeLongDirPath(std::u16string& out);
    bool MakeVolumePath(std::u16string& out);

private:
    // Hands an iterator's error to this directory; null (the iterator
    // destroyed) when it is an error other than `allowed`.
    i_dir::iterator* Adopt(i_dir::iterator* it, std::uint32_t allowed);
    i_dir::iterator* IteratorOver(const std::u16string& longPath);
    // The iterator of one entry, found by its name.
    i_dir::iterator* IteratorOfName(const char16_t* name);
};

// The entries of a folder, read with NtQueryDirectoryFile.
class winnt_dir::iterator : public i_dir::iterator {
public:
    iterator(const std::u16string& longPath, token_holder token);
    ~iterator() override;

    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    const char16_t* GetShortName() override;
    std::uint64_t GetSize() override;
    std::uint64_t GetAllocationSize() override;
    std::uint32_t GetKind() override;
    std::int64_t GetLastWriteTime() override;
    std::int64_t GetChangeTime() override;
    std::int64_t GetCreationTime() override;
    std::int64_t GetLastAccessTime() override;
    std::uint32_t GetAttributes() override;
    bool IsHidden() override;
    const char16_t* GetOwnerSid() override;
    std::uint32_t GetHardlinkCount() override;
    std::uint32_t GetLocationKind() override;
    std::uint64_t InodeId() override;
    const char16_t* GetLinkTarget() override;
    // GRSQ: the four security descriptors of the current entry.
    void IOCTL(ioctl_request* request) override;

private:
    void FetchFileInformationData(bool first);
    void LoadEntry();
    bool Current() { return IsOk() && m_entry != nullptr; }
    std::uint64_t Field64(std::size_t offset) const;
    std::uint32_t Field32(std::size_t offset) const;
    std::u16string FullPath() const { return m_directory + m_name; }
    void GetHardlinkCountValue();
    void GetOwnerSidValue();
    void GetSymbolicLinkTarget();

    alignas(8) unsigned char m_buffer[8192];
    HANDLE m_handle = nullptr;
    std::uint32_t m_class = 37;
    std::u16string m_directory;
    std::u16string m_pattern;
    const unsigned char* m_entry = nullptr;
    std::uint32_t m_links = 0;
    std::u16string m_owner;
    bool m_targetFetched = false;
    std::u16string m_target;
    std::u16string m_name;
    std::u16string m_shortName;
    token_holder m_token;
};

// The one entry of a network share root.
class winnt_dir::share_iterator : public i_dir::iterator {
public:
    explicit share_iterator(const std::u16string& longPath);
    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override { return IsOk() ? m_name.c_str() : nullptr; }
    std::uint64_t GetSize() override { return 0; }
    std::uint32_t GetKind() override { return EntryKind::kNetworkShare; }
    std::uint32_t GetLocationKind() override { return 2; }

private:
    std::u16string m_name;
};

// The one entry of a volume or device root.
class winnt_dir::volume_self_iterator : public i_dir::iterator {
public:
    volume_self_iterator(std::u16string name, std::uint32_t kind)
        : m_name(std::move(name)), m_kind(kind) {}
    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override { return IsOk() ? m_name.c_str() : nullptr; }
    std::uint64_t GetSize() override { return 0; }
    std::uint32_t GetKind() override { return m_kind; }
    std::uint32_t GetLocationKind() override { return 2; }

private:
    std::u16string m_name;
    std::uint32_t m_kind;
};

// Control requests of the NT-path directory (fields after the code as
// their names say). Backup and restore: see fs/winnt_backup.h.
struct ioctl_stme {
    std::uint32_t code;  // "STME"
    const char16_t* name;
    std::int64_t lastWriteTime;  // milliseconds since 1970; 0 passes the file time 0
    std::int64_t creationTime;
    std::int64_t lastAccessTime;
};

class FileRecordInfoReader;
class UsnJournal;

struct ioctl_frei {
    std::uint32_t code;  // "FREI"
    std::unique_ptr<FileRecordInfoReader>* holder;
};

struct ioctl_usnj {
    std::uint32_t code;  // "USNJ"
    std::unique_ptr<UsnJournal>* holder;
};

struct ioctl_ssfn {
    std::uint32_t code;  // "SSFN"
    const char16_t* name;
    const char16_t* shortName;
};

struct ioctl_pdrn {
    std::uint32_t code;  // "PDRN"
    const char16_t* name;
    const char16_t* newName;  // null: delete at the next start
};

struct ioctl_srsq {
    std::uint32_t code;  // "SRSQ"
    const char16_t* name;
    const unsigned char* block;  // a packed FileSecuritySet
    std::uint32_t length;
};

struct ioctl_nt_cmpr {
    std::uint32_t code;  // "CMPR"
    std::uint8_t compress;
};

struct ioctl_crpt {
    std::uint32_t code;  // "CRPT"
    const char16_t* name;
    std::uint8_t encrypt;
};

struct ioctl_gfst {
    std::uint32_t code;       // "GFST"
    char16_t fileSystem[64];  // out
};

struct ioctl_gwst {
    std::uint32_t code;   // "GWST"
    token_holder* token;  // out
};

struct ioctl_grsq {
    std::uint32_t code;    // "GRSQ"
    unsigned char* block;  // out, delete[] by the requester
    std::uint32_t length;  // out
};

// The native file calls, hard links, final paths and DeviceIoControl.
#include "winsys/ntfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "internal/fault.h"
#include "internal/file_meta.h"
#include "internal/files.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "internal/paths.h"
#include "internal/usn_journal.h"
#include "ntfile/reparse.h"

namespace {

using winsys::FileObject;

NTSTATUS StatusFromWin32(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return STATUS_SUCCESS;
        case ERROR_FILE_NOT_FOUND:
            return STATUS_OBJECT_NAME_NOT_FOUND;
        case ERROR_PATH_NOT_FOUND:
            return STATUS_OBJECT_PATH_NOT_FOUND;
        case ERROR_ACCESS_DENIED:
            return STATUS_ACCESS_DENIED;
        case ERROR_SHARING_VIOLATION:
            return STATUS_SHARING_VIOLATION;
        case ERROR_INVALID_NAME:
            return STATUS_OBJECT_NAME_INVALID;
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return STATUS_BAD_NETWORK_PATH;
        case ERROR_DIRECTORY:
            return STATUS_NOT_A_DIRECTORY;
        case ERROR_NOT_ENOUGH_MEMORY:
            return STATUS_NO_MEMORY;
        case ERROR_INVALID_HANDLE:
            return STATUS_INVALID_HANDLE;
        case ERROR_INVALID_PARAMETER:
            return STATUS_INVALID_PARAMETER;
        case ERROR_DISK_FULL:
            return STATUS_DISK_FULL;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

// The Win32 path of an NT path, or empty when the form is not offered.
std::u16string Win32PathOf(const UNICODE_STRING* name) {
    if (!name || !name->Buffer) return {};
    std::u16string s(name->Buffer, name->Length / 2);
    if (s.compare(0, 8, u"\\??\\UNC\\") == 0) return u"\\\\" + s.substr(8);
    if (s.compare(0, 4, u"\\??\\") == 0) return u"\\\\?\\" + s.substr(4);
    return {};  // \Device\... names no place of the machine
}

// One listing of a folder handle.
struct Listing {
    std::weak_ptr<FileObject> file;
    bool started = false;
    std::u16string filter;
    std::vector<WIN32_FIND_DATAW> entries;
    std::vector<ULONGLONG> ids;
    std::vector<ULONGLONG> allocation;
    std::vector<ULONG> eaSizes;
    size_t next = 0;
};

std::mutex g_listingsLock;
std::map<HANDLE, Listing> g_listings;

bool MatchAt(std::u16string_view p, std::u16string_view n) {
    if (p.empty()) return n.empty();
    if (p[0] == u'*') {
        for (size_t i = 0; i <= n.size(); ++i)
            if (MatchAt(p.substr(1), n.substr(i))) return true;
        return false;
    }
    if (n.empty()) return false;
    if (p[0] != u'?' && winsys::PathUpcase(p[0]) != winsys::PathUpcase(n[0])) return false;
    return MatchAt(p.substr(1), n.substr(1));
}

// Reads the folder's entries into `l`; the Win32 error when the folder
// cannot be listed (removed since it was opened, or unreadable).
DWORD Fill(Listing& l, const FileObject& dir) {
    std::u16string spec = dir.windowsPath;
    if (spec.empty() || spec.back() != u'\\') spec += u'\\';
    spec += u'*';
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(spec.c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty drive root has no entries at all, not even "." and "..".
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    do {
        std::u16string name = d.cFileName;
        // A filter matches the name or the short name, as on NTFS.
        if (!l.filter.empty() && !MatchAt(l.filter, name) &&
            !(d.cAlternateFileName[0] && MatchAt(l.filter, d.cAlternateFileName)))
            continue;
        std::string host = dir.hostPath;
        if (name == u"..")
            host += "/..";
        else if (name != u".")
            host += "/" + winsys::PathToUtf8(name);
        struct stat st {};
        ULONGLONG id = 0, alloc = 0;
        ULONG eaSize = 0;
        if (::lstat(host.c_str(), &st) == 0) {
            id = st.st_ino;
            alloc = S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_blocks) * 512 : 0;
            if (S_ISLNK(st.st_mode)) d.dwReserved0 = winsys::ReparseTagOf(host);
            winsys::KeptMeta meta;
            if (!S_ISLNK(st.st_mode) && winsys::ReadKeptMeta(host, -1, &meta)) eaSize = meta.eaSize;
        }
        l.entries.push_back(d);
        l.ids.push_back(id);
        l.allocation.push_back(alloc);
        l.eaSizes.push_back(eaSize);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return ERROR_SUCCESS;
}

size_t Align8(size_t n) {
    return (n + 7) & ~size_t(7);
}

}  // namespace

NTSTATUS WINAPI NtCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                             POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                             PLARGE_INTEGER /*AllocationSize*/, ULONG FileAttributes,
                             ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions,
                             PVOID /*EaBuffer*/, ULONG /*EaLength*/) {
    if (!FileHandle || !ObjectAttributes || !IoStatusBlock) return STATUS_INVALID_PARAMETER;
    *FileHandle = nullptr;
    if (winsys::InjectedFailure("NtCreateFile")) {
        IoStatusBlock->Status = StatusFromWin32(GetLastError());
        return IoStatusBlock->Status;
    }
    if (CreateDisposition != FILE_OPEN) return IoStatusBlock->Status = STATUS_NOT_SUPPORTED;
    std::u16string path = Win32PathOf(ObjectAttributes->ObjectName);
    if (path.empty()) return IoStatusBlock->Status = STATUS_OBJECT_PATH_NOT_FOUND;
    // "\\?\C:\dir\" names the folder itself.
    if (path.size() > 7 && path.back() == u'\\') path.pop_back();
    DWORD access = 0;
    if (DesiredAccess & (FILE_LIST_DIRECTORY | GENERIC_READ)) access |= GENERIC_READ;
    if (DesiredAccess & (FILE_WRITE_DATA | GENERIC_WRITE)) access |= GENERIC_WRITE;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (FileAttributes & 0xFFFF);
    if (CreateOptions & FILE_OPEN_REPARSE_POINT) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h =
        CreateFileW(path.c_str(), access, ShareAccess, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return IoStatusBlock->Status = StatusFromWin32(GetLastError());
    auto file = winsys::FileFromHandle(h);
    if ((CreateOptions & FILE_DIRECTORY_FILE) && (!file || !file->isDirectory)) {
        CloseHandle(h);
        return IoStatusBlock->Status = STATUS_NOT_A_DIRECTORY;
    }
    if ((CreateOptions & FILE_NON_DIRECTORY_FILE) && file && file->isDirectory) {
        CloseHandle(h);
        return IoStatusBlock->Status = STATUS_ACCESS_DENIED;  // STATUS_FILE_IS_A_DIRECTORY
    }
    *FileHandle = h;
    IoStatusBlock->Information = 1;  // FILE_OPENED
    return IoStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS WINAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE /*Event*/,
                                     PIO_APC_ROUTINE /*ApcRoutine*/, PVOID /*ApcContext*/,
                                     PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                     ULONG Length, FILE_INFORMATION_CLASS FileInformationClass,
                                     BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                     BOOLEAN RestartScan) {
    if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
    IoStatusBlock->Information = 0;
    if (winsys::InjectedFailure("NtQueryDirectoryFile")) {
        DWORD e = GetLastError();
        // A forced failure names the status itself when it is one.
        IoStatusBlock->Status = (e & 0xC0000000u) ? static_cast<NTSTATUS>(e) : StatusFromWin32(e);
        return IoStatusBlock->Status;
    }
    if (FileInformationClass != FileBothDirectoryInformation &&
        FileInformationClass != FileIdBothDirectoryInformation)
        return IoStatusBlock->Status = STATUS_INVALID_LEVEL;
    auto file = winsys::FileFromHandle(FileHandle);
    if (!file) return IoStatusBlock->Status = STATUS_INVALID_HANDLE;
    if (!file->isDirectory) return IoStatusBlock->Status = STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(g_listingsLock);
    Listing& l = g_listings[FileHandle];
    if (l.file.lock() != file) l = Listing{};
    l.file = file;
    if (!l.started || RestartScan) {
        if (!l.started && FileName && FileName->Buffer)
            l.filter.assign(FileName->Buffer, FileName->Length / 2);
        const bool first = !l.started;
        l.started = true;
        l.entries.clear();
        l.ids.clear();
        l.allocation.clear();
        l.eaSizes.clear();
        l.next = 0;
        if (DWORD error = Fill(l, *file)) {
            l = Listing{};
            return IoStatusBlock->Status = StatusFromWin32(error);
        }
        if (l.entries.empty() && first)
            return IoStatusBlock->Status =
                       l.filter.empty() ? STATUS_NO_MORE_FILES : STATUS_NO_SUCH_FILE;
    }
    if (l.next >= l.entries.size()) return IoStatusBlock->Status = STATUS_NO_MORE_FILES;
    const size_t nameAt = FileInformationClass == FileIdBothDirectoryInformation
                              ? offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName)
                              : offsetof(FILE_BOTH_DIR_INFORMATION, FileName);
    auto* out = static_cast<unsigned char*>(FileInformation);
    size_t used = 0;
    size_t lastAt = 0;
    bool any = false;
    while (l.next < l.entries.size()) {
        const WIN32_FIND_DATAW& d = l.entries[l.next];
        const size_t nameBytes = 2 * std::char_traits<char16_t>::length(d.cFileName);
        const size_t at = Align8(used);
        if (at + nameAt + nameBytes > Length) break;
        std::memset(out + at, 0, nameAt + nameBytes);
        auto* r = reinterpret_cast<FILE_BOTH_DIR_INFORMATION*>(out + at);
        auto put64 = [](LARGE_INTEGER& li, const FILETIME& ft) {
            li.QuadPart = static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) |
                                                ft.dwLowDateTime);
        };
        put64(r->CreationTime, d.ftCreationTime);
        put64(r->LastAccessTime, d.ftLastAccessTime);
        put64(r->LastWriteTime, d.ftLastWriteTime);
        put64(r->ChangeTime, d.ftLastWriteTime);
        r->EndOfFile.QuadPart =
            static_cast<LONGLONG>((static_cast<ULONGLONG>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
        r->AllocationSize.QuadPart = static_cast<LONGLONG>(l.allocation[l.next]);
        r->FileAttributes = d.dwFileAttributes ? d.dwFileAttributes : FILE_ATTRIBUTE_NORMAL;
        r->FileNameLength = static_cast<ULONG>(nameBytes);
        r->EaSize =
            (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? d.dwReserved0 : l.eaSizes[l.next];
        const size_t shortLength = std::char_traits<char16_t>::length(d.cAlternateFileName);
        if (shortLength > 0 && shortLength <= 12) {
            r->ShortNameLength = static_cast<CCHAR>(2 * shortLength);
            std::memcpy(r->ShortName, d.cAlternateFileName, 2 * shortLength);
        }
        if (FileInformationClass == FileIdBothDirectoryInformation)
            reinterpret_cast<FILE_ID_BOTH_DIR_INFORMATION*>(r)->FileId.QuadPart =
                static_cast<LONGLONG>(l.ids[l.next]);
        std::memcpy(out + at + nameAt, d.cFileName, nameBytes);
        if (any)
            reinterpret_cast<FILE_BOTH_DIR_INFORMATION*>(out + lastAt)->NextEntryOffset =
                static_cast<ULONG>(at - lastAt);
        lastAt = at;
        used = at + nameAt + nameBytes;
        any = true;
        ++l.next;
        if (ReturnSingleEntry) break;
    }
    if (!any) return IoStatusBlock->Status = STATUS_BUFFER_OVERFLOW;
    IoStatusBlock->Information = used;
    return IoStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS WINAPI NtClose(HANDLE Handle) {
    {
        std::lock_guard<std::mutex> guard(g_listingsLock);
        g_listings.erase(Handle);
    }
    return CloseHandle(Handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS WINAPI NtQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                       PVOID FileInformation, ULONG Length,
                                       FILE_INFORMATION_CLASS FileInformationClass) {
    if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
    auto file = winsys::FileFromHandle(FileHandle);
    if (!file) return IoStatusBlock->Status = STATUS_INVALID_HANDLE;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(FileHandle, &info))
        return IoStatusBlock->Status = StatusFromWin32(GetLastError());
    auto q = [](const FILETIME& ft) {
        LARGE_INTEGER li;
        li.QuadPart = static_cast<LONGLONG>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) |
                                            ft.dwLowDateTime);
        return li;
    };
    switch (FileInformationClass) {
        case FileBasicInformation: {
            if (Length < sizeof(FILE_BASIC_INFORMATION))
                return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
            auto* b = static_cast<FILE_BASIC_INFORMATION*>(FileInformation);
            b->CreationTime = q(info.ftCreationTime);
            b->LastAccessTime = q(info.ftLastAccessTime);
            b->LastWriteTime = q(info.ftLastWriteTime);
            b->ChangeTime = q(info.ftLastWriteTime);
            b->FileAttributes = info.dwFileAttributes;
            IoStatusBlock->Information = sizeof(FILE_BASIC_INFORMATION);
            break;
        }
        case FileStandardInformation: {
            if (Length < sizeof(FILE_STANDARD_INFORMATION))
                return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
            auto* s = static_cast<FILE_STANDARD_INFORMATION*>(FileInformation);
            s->EndOfFile.QuadPart = static_cast<LONGLONG>(
                (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
            struct stat st {};
            s->AllocationSize.QuadPart =
                ::fstat(file->fd, &st) == 0 ? static_cast<LONGLONG>(st.st_blocks) * 512 : 0;
            s->NumberOfLinks = info.nNumberOfLinks;
            s->DeletePending = file->deleteOnClose;
            s->Directory = file->isDirectory;
            IoStatusBlock->Information = sizeof(FILE_STANDARD_INFORMATION);
            break;
        }
        case FileInternalInformation: {
            if (Length < sizeof(FILE_INTERNAL_INFORMATION))
                return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
            static_cast<FILE_INTERNAL_INFORMATION*>(FileInformation)->IndexNumber.QuadPart =
                static_cast<LONGLONG>((static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) |
                                      info.nFileIndexLow);
            IoStatusBlock->Information = sizeof(FILE_INTERNAL_INFORMATION);
            break;
        }
        case FileEaInformation: {
            if (Length < sizeof(FILE_EA_INFORMATION))
                return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
            const std::string& host = file->streamOf.empty() ? file->hostPath : file->streamOf;
            winsys::KeptMeta meta;
            winsys::ReadKeptMeta(host, file->streamOf.empty() ? file->fd : -1, &meta);
            static_cast<FILE_EA_INFORMATION*>(FileInformation)->EaSize = meta.eaSize;
            IoStatusBlock->Information = sizeof(FILE_EA_INFORMATION);
            break;
        }
        default:
            return IoStatusBlock->Status = STATUS_INVALID_LEVEL;
    }
    return IoStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS WINAPI NtQueryEaFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                              ULONG Length, BOOLEAN ReturnSingleEntry, PVOID EaList,
                              ULONG /*EaListLength*/, PULONG EaIndex, BOOLEAN /*RestartScan*/) {
    if (!IoStatusBlock || !Buffer || ReturnSingleEntry || EaList || EaIndex)
        return STATUS_INVALID_PARAMETER;
    IoStatusBlock->Information = 0;
    auto file = winsys::FileFromHandle(FileHandle);
    if (!file) return IoStatusBlock->Status = STATUS_INVALID_HANDLE;
    if (!(file->access & FILE_READ_EA)) return IoStatusBlock->Status = STATUS_ACCESS_DENIED;
    const bool stream = !file->streamOf.empty();
    std::vector<BYTE> list;
    winsys::ReadEas(stream ? file->streamOf : file->hostPath, stream ? -1 : file->fd, &list);
    if (list.empty()) return IoStatusBlock->Status = STATUS_NO_EAS_ON_FILE;
    if (list.size() > Length) return IoStatusBlock->Status = STATUS_BUFFER_TOO_SMALL;
    std::memcpy(Buffer, list.data(), list.size());
    IoStatusBlock->Information = list.size();
    return IoStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS WINAPI NtSetEaFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                            ULONG Length) {
    if (!IoStatusBlock || !Buffer) return STATUS_INVALID_PARAMETER;
    IoStatusBlock->Information = 0;
    auto file = winsys::FileFromHandle(FileHandle);
    if (!file) return IoStatusBlock->Status = STATUS_INVALID_HANDLE;
    if (!(file->access & FILE_WRITE_EA)) return IoStatusBlock->Status = STATUS_ACCESS_DENIED;
    if (!winsys::VolumeHoldsStreams(file->windowsPath))
        return IoStatusBlock->Status = STATUS_EAS_NOT_SUPPORTED;
    const bool stream = !file->streamOf.empty();
    if (!winsys::WriteEas(stream ? file->streamOf : file->hostPath, stream ? -1 : file->fd,
                          static_cast<const BYTE*>(Buffer), Length)) {
        const DWORD error = GetLastError();
        return IoStatusBlock->Status = error == ERROR_EA_LIST_INCONSISTENT
                                           ? STATUS_EA_LIST_INCONSISTENT
                                           : StatusFromWin32(error);
    }
    winsys::RecordFileChange(*file, USN_REASON_EA_CHANGE);
    return IoStatusBlock->Status = STATUS_SUCCESS;
}

NTSTATUS WINAPI NtQueryVolumeInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                             PVOID FsInformation, ULONG Length,
                                             FS_INFORMATION_CLASS FsInformationClass) {
    if (!IoStatusBlock || !FsInformation) return STATUS_INVALID_PARAMETER;
    auto file = winsys::FileFromHandle(FileHandle);
    if (!file) return IoStatusBlock->Status = STATUS_INVALID_HANDLE;
    if (FsInformationClass != FileFsSizeInformation)
        return IoStatusBlock->Status = STATUS_INVALID_LEVEL;
    if (Length < sizeof(FILE_FS_SIZE_INFORMATION))
        return IoStatusBlock->Status = STATUS_INFO_LENGTH_MISMATCH;
    const std::u16string& w = file->windowsPath;
    const winsys::VolumeProfile* v =
        w.size() >= 2 && w[1] == u':' ? winsys::Profile().Volume(w[0]) : nullptr;
    if (!v) v = winsys::Profile().Volume(u'C');
    auto* s = static_cast<FILE_FS_SIZE_INFORMATION*>(FsInformation);
    constexpr ULONG kSector = 512, kPerCluster = 8;
    s->BytesPerSector = kSector;
    s->SectorsPerAllocationUnit = kPerCluster;
    s->TotalAllocationUnits.QuadPart =
        static_cast<LONGLONG>(v->totalBytes / (kSector * kPerCluster));
    s->AvailableAllocationUnits.QuadPart =
        static_cast<LONGLONG>(v->freeBytes / (kSector * kPerCluster));
    IoStatusBlock->Information = sizeof(FILE_FS_SIZE_INFORMATION);
    return IoStatusBlock->Status = STATUS_SUCCESS;
}

ULONG WINAPI RtlNtStatusToDosError(NTSTATUS Status) {
    const ULONG s = static_cast<ULONG>(Status);
    // Statuses of the Win32 facility carry the Win32 error.
    if ((s & 0xFFFF0000u) == 0xC0070000u || (s & 0xFFFF0000u) == 0x80070000u) return s & 0xFFFFu;
    switch (s) {
        case 0x00000000u:
            return ERROR_SUCCESS;
        case 0x80000005u:
            return ERROR_MORE_DATA;
        case 0x80000006u:
            return ERROR_NO_MORE_FILES;
        case 0xC0000001u:
            return 31;  // ERROR_GEN_FAILURE
        case 0xC0000002u:
            return ERROR_INVALID_FUNCTION;
        case 0xC0000004u:
            return 24;  // ERROR_BAD_LENGTH
        case 0xC0000008u:
            return ERROR_INVALID_HANDLE;
        case 0xC000000Du:
            return ERROR_INVALID_PARAMETER;
        case 0xC000000Fu:
            return ERROR_FILE_NOT_FOUND;
        case 0xC0000011u:
            return ERROR_HANDLE_EOF;
        case 0xC0000017u:
            return ERROR_NOT_ENOUGH_MEMORY;
        case 0xC0000022u:
            return ERROR_ACCESS_DENIED;
        case 0xC0000023u:
            return ERROR_INSUFFICIENT_BUFFER;
        case 0xC0000033u:
            return ERROR_INVALID_NAME;
        case 0xC0000034u:
            return ERROR_FILE_NOT_FOUND;
        case 0xC0000035u:
            return ERROR_ALREADY_EXISTS;
        case 0xC000003Au:
            return ERROR_PATH_NOT_FOUND;
        case 0xC0000043u:
            return ERROR_SHARING_VIOLATION;
        case 0xC0000061u:
            return 1314;  // ERROR_PRIVILEGE_NOT_HELD
        case 0xC000007Fu:
            return ERROR_DISK_FULL;
        case 0xC00000BBu:
            return ERROR_NOT_SUPPORTED;
        case 0xC00000BEu:
            return ERROR_BAD_NETPATH;
        case 0xC0000101u:
            return ERROR_DIR_NOT_EMPTY;
        case 0xC0000103u:
            return ERROR_DIRECTORY;
        case 0xC0000121u:
            return ERROR_ACCESS_DENIED;
        case 0xC0000148u:
            return 124;  // ERROR_INVALID_LEVEL
        case 0xC000004Fu:
            return ERROR_EAS_NOT_SUPPORTED;
        case 0xC0000052u:
            return 275;  // ERROR_EAS_DIDNT_FIT
        case 0x80000014u:
            return ERROR_EA_LIST_INCONSISTENT;
        case 0xC0000275u:
            return ERROR_NOT_A_REPARSE_POINT;
        default:
            return ERROR_MR_MID_NOT_FOUND;
    }
}

BOOL WINAPI CreateHardLinkW(LPCWSTR lpFileName, LPCWSTR lpExistingFileName,
                            LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/) {
    WINSYS_FAIL_POINT("CreateHardLinkW", FALSE);
    if (!lpFileName || !lpExistingFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    winsys::MappedPath link, existing;
    if (!winsys::MapPath(lpFileName, &link) || !winsys::MapPath(lpExistingFileName, &existing))
        return FALSE;
    if (link.nullDevice || existing.nullDevice || link.readOnly) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!existing.exists) {
        SetLastError(existing.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (existing.isDirectory) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (link.exists) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (::link(existing.hostPath.c_str(), link.hostPath.c_str()) != 0) {
        SetLastError(errno == EXDEV ? ERROR_NOT_SAME_DEVICE
                                    : winsys::Win32FromErrnoForPath(errno, link));
        return FALSE;
    }
    winsys::RenameShortName(link.hostPath, link.windowsPath);
    struct stat st {};
    if (::lstat(link.hostPath.c_str(), &st) == 0)
        winsys::RecordPathChange(link.hostPath, link.windowsPath, st, USN_REASON_HARD_LINK_CHANGE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                       DWORD dwFlags) {
    WINSYS_FAIL_POINT("GetFinalPathNameByHandleW", 0);
    auto file = winsys::FileFromHandle(hFile);
    if (!file) return 0;
    if (file->device != winsys::FileDevice::Disk || file->fd < 0) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
    char buf[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(file->fd);
    ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf - 1);
    if (n <= 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::u16string windows;
    if (!winsys::HostToWindowsPath(std::string(buf, static_cast<size_t>(n)), &windows)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    std::u16string text;
    if (dwFlags & VOLUME_NAME_NONE)
        text = windows.size() >= 2 && windows[1] == u':' ? windows.substr(2) : windows;
    else
        text = u"\\\\?\\" + windows;
    if (cchFilePath <= text.size() || !lpszFilePath) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), lpszFilePath);
    lpszFilePath[text.size()] = u'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED /*lpOverlapped*/) {
    if (lpBytesReturned) *lpBytesReturned = 0;
    WINSYS_FAIL_POINT("DeviceIoControl", FALSE);
    auto file = winsys::FileFromHandle(hDevice);
    if (!file) return FALSE;
    if (file->volume)
        return winsys::VolumeControl(*file, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                     nOutBufferSize, lpBytesReturned);
    switch (dwIoControlCode) {
        case FSCTL_GET_REPARSE_POINT: {
            std::vector<unsigned char> data;
            if (!(file->flags & FILE_FLAG_OPEN_REPARSE_POINT)) {
                SetLastError(ERROR_NOT_A_REPARSE_POINT);
                return FALSE;
            }
            if (!winsys::ReadReparseData(file->hostPath, &data)) return FALSE;
            if (!lpOutBuffer || nOutBufferSize < data.size()) {
                SetLastError(ERROR_MORE_DATA);
                return FALSE;
            }
            std::memcpy(lpOutBuffer, data.data(), data.size());
            if (lpBytesReturned) *lpBytesReturned = static_cast<DWORD>(data.size());
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        case FSCTL_SET_REPARSE_POINT: {
            if (!(file->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            if (!winsys::WriteReparseData(
                    file->hostPath, static_cast<const unsigned char*>(lpInBuffer), nInBufferSize))
                return FALSE;
            winsys::RecordFileChange(*file, USN_REASON_REPARSE_POINT_CHANGE);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        case FSCTL_SET_COMPRESSION:
        case FSCTL_GET_COMPRESSION: {
            // The attribute only: the bytes stay as they are on the host.
            if (file->device != winsys::FileDevice::Disk || !file->streamOf.empty() ||
                !winsys::VolumeHoldsStreams(file->windowsPath)) {
                SetLastError(ERROR_INVALID_FUNCTION);
                return FALSE;
            }
            struct stat st {};
            if (::fstat(file->fd, &st) != 0) {
                SetLastError(winsys::Win32FromErrno(errno));
                return FALSE;
            }
            const DWORD attributes = winsys::AttributesOfStat(st, file->hostPath, file->fd);
            if (dwIoControlCode == FSCTL_GET_COMPRESSION) {
                if (!lpOutBuffer || nOutBufferSize < 2) {
                    SetLastError(ERROR_INSUFFICIENT_BUFFER);
                    return FALSE;
                }
                const USHORT state = (attributes & FILE_ATTRIBUTE_COMPRESSED)
                                         ? COMPRESSION_FORMAT_LZNT1
                                         : COMPRESSION_FORMAT_NONE;
                std::memcpy(lpOutBuffer, &state, 2);
                if (lpBytesReturned) *lpBytesReturned = 2;
                SetLastError(ERROR_SUCCESS);
                return TRUE;
            }
            USHORT format = 0;
            if (!lpInBuffer || nInBufferSize < 2) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            std::memcpy(&format, lpInBuffer, 2);
            if (format > COMPRESSION_FORMAT_LZNT1) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            if (!(file->access & (FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES))) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            const bool compress = format != COMPRESSION_FORMAT_NONE;
            if (compress && (attributes & FILE_ATTRIBUTE_ENCRYPTED)) {
                SetLastError(ERROR_INVALID_FUNCTION);  // an encrypted file is not compressed
                return FALSE;
            }
            if (compress != ((attributes & FILE_ATTRIBUTE_COMPRESSED) != 0)) {
                const DWORD next = compress ? attributes | FILE_ATTRIBUTE_COMPRESSED
                                            : attributes & ~FILE_ATTRIBUTE_COMPRESSED;
                if (!winsys::StoreAttributes(file->hostPath, file->fd, next)) return FALSE;
                winsys::RecordFileChange(*file, USN_REASON_COMPRESSION_CHANGE);
            }
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        default:
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
    }
}

namespace {

const bool g_registered = [] {
    winsys::RegisterExport("ntdll.dll", "NtCreateFile", reinterpret_cast<void*>(&NtCreateFile));
    winsys::RegisterExport("ntdll.dll", "NtQueryDirectoryFile",
                           reinterpret_cast<void*>(&NtQueryDirectoryFile));
    winsys::RegisterExport("ntdll.dll", "NtClose", reinterpret_cast<void*>(&NtClose));
    winsys::RegisterExport("ntdll.dll", "NtQueryInformationFile",
                           reinterpret_cast<void*>(&NtQueryInformationFile));
    winsys::RegisterExport("ntdll.dll", "NtQueryVolumeInformationFile",
                           reinterpret_cast<void*>(&NtQueryVolumeInformationFile));
    winsys::RegisterExport("ntdll.dll", "NtQueryEaFile", reinterpret_cast<void*>(&NtQueryEaFile));
    winsys::RegisterExport("ntdll.dll", "NtSetEaFile", reinterpret_cast<void*>(&NtSetEaFile));
    winsys::RegisterExport("ntdll.dll", "RtlNtStatusToDosError",
                           reinterpret_cast<void*>(&RtlNtStatusToDosError));
    winsys::RegisterExport("kernel32.dll", "GetFinalPathNameByHandleW",
                           reinterpret_cast<void*>(&GetFinalPathNameByHandleW));
    winsys::RegisterExport("kernel32.dll", "CreateHardLinkW",
                           reinterpret_cast<void*>(&CreateHardLinkW));
    winsys::RegisterExport("kernel32.dll", "DeviceIoControl",
                           reinterpret_cast<void*>(&DeviceIoControl));
    return true;
}();

}  // namespace

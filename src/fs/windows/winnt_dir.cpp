// The NT-path directory's own operations.
#include "fs/winnt_dir.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "windows/nt_call_guard.h"
#include "winsys/change.h"

// Carries out file, folder and volume operations relative to the directory in m_path. An operation
// first turns its name into an extended-length path, then builds security attributes if a source
// was given, makes the Windows call, releases the attributes and stores the outcome as the
// object's last error. Success stores an empty error or clears the old one, so callers of the void
// operations learn the result from there. Volume queries start from the directory itself, and some
// fall back to the root of its volume when Windows refuses the folder.
WI_SOURCE_FILE("core/file/windows/winnt_dir");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace {

using SetFileSecurityFn = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR);

SetFileSecurityFn SetFileSecurityFunction() {
    // Looked up once and kept, even when the result is null. GetModuleHandleA doesn't load the
    // library, so the function is found only if advapi32.dll is already in the process.
    static const SetFileSecurityFn fn = [] {
        HMODULE advapi = GetModuleHandleA("advapi32.dll");
        return advapi
                   ? reinterpret_cast<SetFileSecurityFn>(GetProcAddress(advapi, "SetFileSecurityW"))
                   : nullptr;
    }();
    return fn;
}

std::uint32_t DriveKindOf(UINT type) {
    switch (type) {
        case DRIVE_REMOVABLE:
            return EntryKind::kRemovableDrive;
        case DRIVE_FIXED:
            return EntryKind::kFixedDrive;
        case DRIVE_REMOTE:
            return EntryKind::kRemoteDrive;
        case DRIVE_CDROM:
            return EntryKind::kCdRomDrive;
        case DRIVE_RAMDISK:
            return EntryKind::kRamDisk;
        // Covers DRIVE_UNKNOWN and also DRIVE_NO_ROOT_DIR, which GetDriveKind tries to resolve
        // through the volume root before it gets here.
        default:
            return EntryKind::kUnknownDrive;
    }
}

}  // namespace

// The kind mapping shared with the iterators.
std::uint32_t WinntDriveKindOf(UINT type) {
    return DriveKindOf(type);
}

// Builds the extended-length form, which lifts the MAX_PATH limit and turns off Windows' own path
// parsing, so the path must be normalized first. On failure out is left untouched and no error is
// recorded; that is up to the caller.
bool winnt_dir::MakeLongPath(std::u16string& out, const char16_t* name, bool streams) {
    std::u16string path;
    if (!NormalizeWindowsPath(m_path, name, streams, path) || path.empty()) return false;
    // The normalized path ends in a separator, which has to go for a file name.
    path.pop_back();
    // Three cases: C:\a\b becomes \\?\C:\a\b; \\server\share\b gets \?\UNC inserted after its
    // first backslash and becomes \\?\UNC\server\share\b; a path with ? as its third character
    // already has a prefix and stays as it is.
    if (path[0] != u'\\')
        path.insert(0, u"\\\\?\\");
    else if (path.size() < 3 || path[2] != u'?')
        path.insert(1, u"\\?\\UNC");
    out = std::move(path);
    return true;
}

// Appends a dummy name and cuts it off again, which leaves the separator in place: for C:\dir the
// steps are \\?\C:\dir\x and then \\?\C:\dir\. The volume calls need that trailing backslash.
bool winnt_dir::MakeLongDirPath(std::u16string& out) {
    if (!MakeLongPath(out, u"x", false)) return false;
    out.pop_back();
    return true;
}

// Finds the root of the volume holding this directory, which may be a mounted folder rather than a
// drive letter. It opens its own guard and returns false without recording an error.
bool winnt_dir::MakeVolumePath(std::u16string& out) {
    std::u16string dir;
    if (!MakeLongDirPath(dir)) return false;
    Common::Error slot;
    NtCallGuard guard(m_token, slot);
    if (!guard.Ok()) return false;
    // Zero-filled and one character longer than the size passed on, so the result stays
    // terminated.
    std::vector<char16_t> buffer(dir.size() + 2, u'\0');
    if (!GetVolumePathNameW(dir.c_str(), buffer.data(), static_cast<DWORD>(dir.size() + 1)))
        return false;
    out = buffer.data();
    return true;
}

HANDLE winnt_dir::OpenFile(const char16_t* name, const security_source* security, DWORD access,
                           DWORD share, DWORD disposition, DWORD flags) {
    std::u16string path;
    // The only operation here that passes true for streams. CREATE_ALWAYS decides whether a
    // failure is reported as a create or an open error; other dispositions count as opening.
    if (!MakeLongPath(path, name, true)) {
        RecordError(AT("winnt_dir::OpenFile"), disposition == CREATE_ALWAYS
                                                   ? FileErrors::kCreateError
                                                   : FileErrors::kOpenError);
        return nullptr;
    }
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (security) {
        attributes = security->create ? security->create(security) : nullptr;
        // A source without a create function ends here too, as if memory had run out. With no
        // source at all, null attributes give the file default security.
        if (!attributes) {
            RecordError(AT("winnt_dir::OpenFile"), FileErrors::kNotEnoughMemory);
            return nullptr;
        }
        // A nonzero check refuses the attributes. They must be released here, because the early
        // return skips the release further down.
        if (security->check && security->check(attributes) != 0) {
            if (security->release) security->release(attributes);
            RecordError(AT("winnt_dir::OpenFile"), FileErrors::kAccessDenied);
            return nullptr;
        }
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        if (guard.Ok()) {
            h = CreateFileW(path.c_str(), access, share, attributes, disposition, flags, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                const bool create = disposition == CREATE_ALWAYS;
                // The call name in the record tells the cases apart and is not always the real
                // function: the call is CreateFileW each time, also where the record says
                // OpenFileW or CreateFileNoCacheW.
                slot = MakeFileErrorFromLastErrorWithPath(
                    AT("winnt_dir::OpenFile"),
                    create
                        ? ((flags & FILE_FLAG_NO_BUFFERING) ? "CreateFileNoCacheW" : "CreateFileW")
                        : "OpenFileW",
                    path.c_str(), create ? FileErrors::kCreateError : FileErrors::kOpenError);
            }
        }
    }
    // Released only after CreateFileW has used them. Non-null attributes imply a non-null
    // security, so the second test can dereference it.
    if (attributes && security->release) security->release(attributes);
    SetError(slot);
    // Callers test for null, so INVALID_HANDLE_VALUE must not get out; it is also what h still
    // holds if the guard refused.
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

win32_dir* winnt_dir::OpenWin32Dir(const char16_t* name) {
    std::u16string path;
    if (!NormalizeWindowsPath(m_path, name, false, path)) {
        RecordError(AT("winnt_dir::OpenWin32Dir"), FileErrors::kOpenError);
        return nullptr;
    }
    auto* dir = new (std::nothrow) winnt_dir(std::move(path), m_token);
    if (!dir) {
        RecordError(AT("winnt_dir::OpenWin32Dir"), FileErrors::kNotEnoughMemory);
        return nullptr;
    }
    ClearLastError();
    return dir;
}

i_dir* winnt_dir::OpenSpecialDir(std::uint32_t kind) {
    // Only kind 149, the temporary folder, is handled here; the base class resolves the rest.
    if (kind != 149) return win32_dir::OpenSpecialDir(kind);
    char16_t buffer[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH, buffer) == 0) {
        SetError(MakeFileErrorFromLastError(AT("winnt_dir::OpenSpecialDir"), "GetTempPathW",
                                            FileErrors::kOpenError));
        return nullptr;
    }
    std::u16string path;
    if (!NormalizeWindowsPath(u"", buffer, false, path)) {
        RecordError(AT("winnt_dir::OpenSpecialDir"), FileErrors::kOpenError);
        return nullptr;
    }
    return OpenWin32Dir(path.c_str());
}

winnt_dir::~winnt_dir() {
    // A set m_cookie means notification is still switched on, so it is switched off before the
    // object disappears.
    if (m_cookie) EnableNotification(nullptr);
}

HANDLE winnt_dir::OpenNotification() {
    std::u16string path;
    if (!MakeLongDirPath(path)) {
        RecordError(AT("winnt_dir::OpenNotification"), FileErrors::kOpenError);
        return nullptr;
    }
    // Names created, removed or renamed (files and folders), sizes and
    // write times, in this folder only.
    constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
    Common::Error slot;
    HANDLE handle = nullptr;
    {
        NtCallGuard guard(m_token, slot);
        if (guard.Ok()) {
            // A handle from this call must be closed with FindCloseChangeNotification, not
            // CloseHandle. FALSE leaves subfolders out.
            HANDLE h = FindFirstChangeNotificationW(path.c_str(), FALSE, kFilter);
            if (h == INVALID_HANDLE_VALUE)
                slot = MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::OpenNotification"),
                                                          "FindFirstChangeNotificationW",
                                                          path.c_str(), FileErrors::kOpenError);
            else
                handle = h;
        }
    }
    SetError(slot);
    return handle;
}

// Compares n characters of each name without regard to case; neither needs a terminator. Identical
// names return at once. If the work buffer can't be allocated, names that differ only in case
// count as different.
bool winnt_dir::EqualNames(const char16_t* a, const char16_t* b, std::uint32_t n) {
    if (std::memcmp(a, b, n * sizeof(char16_t)) == 0) return true;
    std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[2 * std::size_t(n)]);
    if (!buffer) return false;
    std::memcpy(buffer.get(), a, n * sizeof(char16_t));
    std::memcpy(buffer.get() + n, b, n * sizeof(char16_t));
    // Both names lie side by side so that one call can convert them: for n = 3, abc and ABC form
    // abcABC, which becomes ABCABC, and the halves match.
    if (CharUpperBuffW(buffer.get(), 2 * n) < n) CharUpperBuffW(buffer.get() + n, n);
    return std::memcmp(buffer.get(), buffer.get() + n, n * sizeof(char16_t)) == 0;
}

void winnt_dir::CreateDir(const char16_t* name, const security_source* security) {
    std::u16string path;
    if (!MakeLongPath(path, name, false)) {
        RecordError(AT("winnt_dir::CreateDir"), FileErrors::kCreateError);
        return;
    }
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (security) {
        attributes = security->create ? security->create(security) : nullptr;
        if (!attributes) {
            RecordError(AT("winnt_dir::CreateDir"), FileErrors::kNotEnoughMemory);
            return;
        }
        const DWORD check = security->check ? security->check(attributes) : 0;
        if (check != 0) {
            // Release comes before SetLastError, because it could overwrite the thread's last
            // error. The check returns a Windows error code, which the helper then reads back as
            // the cause.
            if (security->release) security->release(attributes);
            ::SetLastError(check);
            SetError(MakeFileErrorFromLastError(AT("winnt_dir::CreateDir"), "GetSecurityAttributes",
                                                FileErrors::kAccessDenied));
            return;
        }
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        // CreateDirectoryW makes only the last folder of the path; the parents must exist, and a
        // folder that is already there counts as a failure.
        if (guard.Ok() && !CreateDirectoryW(path.c_str(), attributes))
            slot =
                MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::CreateDir"), "CreateDirectoryW",
                                                   path.c_str(), FileErrors::kCreateError);
    }
    if (attributes && security->release) security->release(attributes);
    SetError(slot);
}

void winnt_dir::SetAccessRights(const char16_t* name, const security_source* security) {
    std::u16string path;
    if (!MakeLongPath(path, name, false)) {
        RecordError(AT("winnt_dir::SetAccessRights"), FileErrors::kCreateError);
        return;
    }
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (security) {
        attributes = security->create ? security->create(security) : nullptr;
        if (!attributes) {
            RecordError(AT("winnt_dir::SetAccessRights"), FileErrors::kNotEnoughMemory);
            return;
        }
        const DWORD check = security->check ? security->check(attributes) : 0;
        if (check != 0) {
            if (security->release) security->release(attributes);
            ::SetLastError(check);
            SetError(MakeFileErrorFromLastError(AT("winnt_dir::SetAccessRights"),
                                                "GetSecurityAttributes",
                                                FileErrors::kAccessDenied));
            return;
        }
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        if (guard.Ok()) {
            // Only the access list is replaced; owner, group and audit entries stay. If the
            // function could not be found, the result is kNotSupported rather than a write error.
            SetFileSecurityFn set = SetFileSecurityFunction();
            if (!set) {
                slot = MakeFileErrorWithPath(AT("winnt_dir::SetAccessRights"),
                                             FileErrors::kNotSupported, path.c_str());
            } else if (!set(path.c_str(), DACL_SECURITY_INFORMATION,
                            attributes ? attributes->lpSecurityDescriptor : nullptr)) {
                slot = MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::SetAccessRights"),
                                                          "SetFileSecurityW", path.c_str(),
                                                          FileErrors::kWriteError);
            }
        }
    }
    if (attributes && security->release) security->release(attributes);
    SetError(slot);
}

void winnt_dir::SetDOSAttributes(const char16_t* name, std::uint32_t attributes) {
    std::u16string path;
    if (!MakeLongPath(path, name, false)) {
        RecordError(AT("winnt_dir::SetDOSAttributes"), FileErrors::kCreateError);
        return;
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        // Replaces the whole attribute set, so the caller must include the bits it wants to keep.
        if (guard.Ok() && !SetFileAttributesW(path.c_str(), attributes))
            slot = MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::SetDOSAttributes"),
                                                      "SetFileAttributesW", path.c_str(),
                                                      FileErrors::kWriteError);
    }
    SetError(slot);
}

void winnt_dir::RemoveDir(const char16_t* name) {
    std::u16string path;
    if (!MakeLongPath(path, name, false)) {
        RecordError(AT("winnt_dir::RemoveDir"), FileErrors::kDeleteError);
        return;
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        // RemoveDirectoryW removes only empty folders; the contents have to be deleted beforehand.
        if (guard.Ok() && !RemoveDirectoryW(path.c_str()))
            slot =
                MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::RemoveDir"), "RemoveDirectoryW",
                                                   path.c_str(), FileErrors::kDeleteError);
    }
    SetError(slot);
}

void winnt_dir::Remove(const char16_t* name) {
    std::u16string path;
    if (!MakeLongPath(path, name, false)) {
        RecordError(AT("winnt_dir::Remove"), FileErrors::kDeleteError);
        return;
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        if (guard.Ok() && !DeleteFileW(path.c_str())) {
            slot = MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::Remove"), "DeleteFileW",
                                                      path.c_str(), FileErrors::kDeleteError);
            // The code passed to the helper is only a fallback, since a delete failure can come
            // back as kAccessDenied. In that case the path is opened once more to see whether the
            // name still exists. FILE_FLAG_OPEN_REPARSE_POINT makes this look at a link itself,
            // not at its target.
            if (slot.GetCode() == FileErrors::kAccessDenied) {
                // A file already deleted but still held open elsewhere.
                HANDLE h =
                    CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                // The file is still there, so the refusal was real and the first error stands.
                // Only ERROR_FILE_NOT_FOUND changes the result.
                if (h != INVALID_HANDLE_VALUE) {
                    CloseHandle(h);
                } else if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
                    Common::Error missing = MakeFileErrorWithPath(
                        AT("winnt_dir::Remove"), FileErrors::kFileNotFound, path.c_str());
                    // Keeps the Windows error of the failed deletion as the cause under the new
                    // code.
                    missing.AddCause(slot.GetCause());
                    slot = missing;
                }
            }
        }
    }
    SetError(slot);
}

void winnt_dir::Rename(const char16_t* oldName, const char16_t* newName) {
    std::u16string from, to;
    if (!MakeLongPath(from, oldName, false) || !MakeLongPath(to, newName, false)) {
        Common::Error e = MakeFileError(AT("winnt_dir::Rename"), FileErrors::kRenameError);
        // No Windows call has run yet, so the cause is supplied by hand.
        e.AddWindowsError(ERROR_INVALID_NAME);
        SetError(e);
        return;
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        // An existing target file is overwritten. Without MOVEFILE_COPY_ALLOWED a file can't move
        // to another volume, and the call fails instead.
        if (guard.Ok() && !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            slot = MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::Rename"), "MoveFileExW",
                                                      from.c_str(), FileErrors::kRenameError);
    }
    SetError(slot);
}

void winnt_dir::CreateHardLink(const char16_t* name, const char16_t* existing) {
    std::u16string link, target;
    if (!MakeLongPath(link, name, false) || !MakeLongPath(target, existing, false)) {
        RecordError(AT("winnt_dir::CreateHardLink"), FileErrors::kCreateError);
        return;
    }
    // The new name comes first and the existing file second. Both must be on the same volume.
    if (!CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) {
        SetError(MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::CreateHardLink"),
                                                    "CreateHardLinkW", link.c_str(),
                                                    FileErrors::kCreateError));
        return;
    }
    ClearLastError();
}

// Creates a junction, a folder carrying a mount point record, and not a true symbolic link, so the
// target should be a local folder. The last two parameters are ignored. L is the link's path, S
// the target in long form and P the target as shown to users.
void winnt_dir::CreateSymLink(const char16_t* name, const char16_t* target, std::uint32_t,
                              const void*) {
    std::u16string L, S, P;
    if (!MakeLongPath(L, name, false) || !MakeLongPath(S, target, false) ||
        !NormalizeWindowsPath(m_path, target, false, P) || P.empty()) {
        RecordError(AT("winnt_dir::CreateSymLink"), FileErrors::kCreateError);
        return;
    }
    if (P.size() == 3)
        S += u'\\';
    else
        P.pop_back();
    // Total record size: 8 bytes of header, 8 for four 16-bit fields, and both names at two bytes
    // per character, each with a 2-byte terminator. For D:\data, P has 7 characters and S has 11,
    // so B = 2 * 18 + 20 = 56.
    const std::size_t B = 2 * (P.size() + S.size()) + 20;
    // Tested before anything is created, so a target that is too long leaves no folder behind. It
    // also keeps the writes below within the buffer.
    if (B > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
        RecordError(AT("winnt_dir::CreateSymLink"), FileErrors::kCreateError);
        return;
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        if (!guard.Ok()) {
            SetError(slot);
            return;
        }
        // Only a directory made here is removed again when a later step fails.
        bool created = true;
        if (!CreateDirectoryW(L.c_str(), nullptr)) {
            if (::GetLastError() != ERROR_ALREADY_EXISTS) {
                SetError(MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::CreateSymLink"),
                                                            "CreateDirectoryW", L.c_str(),
                                                            FileErrors::kCreateError));
                return;
            }
            created = false;
        }
        // FILE_FLAG_BACKUP_SEMANTICS is required to open a folder, and the reparse flag opens an
        // existing junction itself instead of following it.
        HANDLE h = CreateFileW(L.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // The error is recorded before the cleanup, since RemoveDirectoryW would overwrite the
            // last error.
            SetError(MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::CreateSymLink"),
                                                        "OpenDirectoryW", L.c_str(),
                                                        FileErrors::kCreateError));
            if (created) RemoveDirectoryW(L.c_str());
            return;
        }
        // The zeros also serve as the reserved header field and the terminators of both names.
        std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
        auto put16 = [&](std::size_t at, std::size_t v) {
            buffer[at] = static_cast<unsigned char>(v);
            buffer[at + 1] = static_cast<unsigned char>(v >> 8);
        };
        const std::uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
        std::memcpy(buffer.data(), &tag, 4);
        // The length field doesn't count the 8-byte header. For D:\data the fields are length 48,
        // S at offset 0 with 22 bytes, and P at offset 24 with 14 bytes, both offsets counted from
        // byte 16.
        put16(4, B - 8);
        put16(8, 0);
        put16(10, 2 * S.size());
        put16(12, 2 * S.size() + 2);
        put16(14, 2 * P.size());
        std::u16string subst = S;
        subst[1] = u'?';
        std::size_t at = 16;
        for (char16_t c : subst) put16(at, c), at += 2;
        // Steps over the terminator; in the example P starts at byte 16 + 22 + 2 = 40.
        at += 2;
        for (char16_t c : P) put16(at, c), at += 2;
        DWORD bytes = 0;
        if (!DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(B),
                             nullptr, 0, &bytes, nullptr)) {
            SetError(MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::CreateSymLink"),
                                                        "FSCTL_SET_REPARSE_POINT", L.c_str(),
                                                        FileErrors::kCreateError));
            // The handle was opened without sharing, so it must be closed before the folder can be
            // removed.
            CloseHandle(h);
            if (created) RemoveDirectoryW(L.c_str());
            return;
        }
        CloseHandle(h);
    }
    ClearLastError();
}

std::uint32_t winnt_dir::GetDriveKind() {
    std::u16string path;
    if (!MakeLongDirPath(path)) return EntryKind::kUnknownDrive;
    UINT type;
    {
        Common::Error slot;
        NtCallGuard guard(m_token, slot);
        // A refused guard is answered with kRemoteDrive, and no error is recorded.
        if (!guard.Ok()) return EntryKind::kRemoteDrive;
        type = GetDriveTypeW(path.c_str());
    }
    std::u16string volume;
    // A folder that is not a root can give DRIVE_NO_ROOT_DIR, so its volume root is asked instead.
    // The first guard has been released by now, as MakeVolumePath takes its own.
    if (type == DRIVE_NO_ROOT_DIR && MakeVolumePath(volume)) {
        Common::Error slot;
        NtCallGuard guard(m_token, slot);
        if (guard.Ok()) type = GetDriveTypeW(volume.c_str());
    }
    return DriveKindOf(type);
}

void winnt_dir::GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) {
    // Cleared first, so every failure leaves zeros in the outputs. Each pointer may be null.
    if (total) *total = 0;
    if (free) *free = 0;
    if (available) *available = 0;
    std::u16string path;
    if (!MakeLongDirPath(path)) {
        RecordError(AT("winnt_dir::GetDriveSize"), FileErrors::kReadError);
        return;
    }
    Common::Error slot;
    // In call order: a is what the calling user may still use, t the total size, f all free space.
    // With quotas a can be smaller than f.
    ULARGE_INTEGER a{}, t{}, f{};
    {
        NtCallGuard guard(m_token, slot);
        if (!guard.Ok()) {
            SetError(slot);
            return;
        }
        if (!GetDiskFreeSpaceExW(path.c_str(), &a, &t, &f)) {
            // The user may lack rights on this folder but not on the volume, so the query is
            // repeated at its root. Other errors are reported directly.
            if (::GetLastError() == ERROR_ACCESS_DENIED) {
                char16_t volume[MAX_PATH] = {};
                if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH - 1)) {
                    slot = MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::GetDriveSize"),
                                                              "GetVolumePathNameW", m_path.c_str(),
                                                              FileErrors::kReadError);
                } else if (!GetDiskFreeSpaceExW(volume, &a, &t, &f)) {
                    slot = MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::GetDriveSize"),
                                                              "GetDiskFreeSpaceExW", volume,
                                                              FileErrors::kReadError);
                }
            } else {
                slot = MakeFileErrorFromLastErrorWithPath(AT("winnt_dir::GetDriveSize"),
                                                          "GetDiskFreeSpaceExW", m_path.c_str(),
                                                          FileErrors::kReadError);
            }
        }
    }
    if (!slot.IsSet()) {
        if (total) *total = t.QuadPart;
        if (free) *free = f.QuadPart;
        if (available) *available = a.QuadPart;
    }
    SetError(slot);
}

void winnt_dir::GetVolumeLabel(char16_t* buffer, std::uint32_t capacity) {
    if (buffer && capacity) buffer[0] = u'\0';
    std::u16string path;
    if (!MakeLongDirPath(path)) {
        RecordError(AT("winnt_dir::GetVolumeLabel"), FileErrors::kNotSupported);
        return;
    }
    Common::Error slot;
    {
        NtCallGuard guard(m_token, slot);
        if (guard.Ok()) {
            DWORD maxComponent = 0, flags = 0;
            // Windows wants the root of a volume here, with a trailing backslash, which
            // MakeLongDirPath leaves in place.
            if (!GetVolumeInformationW(path.c_str(), buffer, capacity, nullptr, &maxComponent,
                                       &flags, nullptr, 0)) {
                slot = MakeFileErrorFromLastError(AT("winnt_dir::GetVolumeLabel"),
                                                  "GetVolumeInformationW", FileErrors::kReadError);
                // A failed call may have left something in the buffer, so the label is emptied
                // again.
                if (buffer && capacity) buffer[0] = u'\0';
            }
        }
    }
    SetError(slot);
}

std::uint32_t winnt_dir::GetSectorSize() {
    // 512 is the answer whenever the size can't be found out, and each call starts again from it.
    m_sectorSize = 512;
    std::u16string path;
    if (!MakeLongDirPath(path)) return m_sectorSize;
    bool retry = false;
    {
        Common::Error slot;
        NtCallGuard guard(m_token, slot);
        if (!guard.Ok()) {
            SetError(slot);
            return m_sectorSize;
        }
        DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
        if (GetDiskFreeSpaceW(path.c_str(), &spc, &bps, &freeClusters, &total))
            m_sectorSize = bps;
        else
            retry = ::GetLastError() == ERROR_DIR_NOT_ROOT;
    }
    std::u16string volume;
    // Only ERROR_DIR_NOT_ROOT leads here: the folder lies below its volume's root, so the root is
    // asked. If that fails as well, 512 stays and no error is recorded.
    if (retry && MakeVolumePath(volume)) {
        Common::Error slot;
        NtCallGuard guard(m_token, slot);
        DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
        if (guard.Ok() && GetDiskFreeSpaceW(volume.c_str(), &spc, &bps, &freeClusters, &total))
            m_sectorSize = bps;
    }
    return m_sectorSize;
}

// Orders two identifiers by name, ignoring case. A null identifier or name counts as an empty
// string, so it sorts before any ordinary name and two nulls are equal. CompareStringW returns 1,
// 2 or 3 for less, equal or greater, and subtracting 2 gives -1, 0 or 1.
int winnt_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
    const char16_t* na = a ? GetIdentifierName(a) : nullptr;
    const char16_t* nb = b ? GetIdentifierName(b) : nullptr;
    return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, na ? na : u"", -1, nb ? nb : u"",
                          -1) -
           2;
}

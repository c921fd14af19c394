// The control requests of the NT-path directory and of its iterator.
#include <cstring>
#include <memory>
#include <string_view>

#include "fs/ntfs_struct.h"
#include "fs/usn_journal.h"
#include "fs/winnt_backup.h"
#include "fs/winnt_dir.h"
#include "windows/nt_call_guard.h"
#include "windows/wow64_guard.h"

// Answers tagged control requests for a directory and for its iterator by turning them into Win32
// calls. The directory's handler switches on the request code, casts the request to the structure
// tied to that code, builds a path from the directory's own state and acts on it, in many cases
// under an NtCallGuard made from m_token. Results go back through the request structure, while the
// outcome goes into the object's last error. Codes that neither handler knows are passed to the
// base class.
WI_SOURCE_FILE("core/file/windows/winnt_dir");

#define AT() WI_LOCATION_AT("winnt_dir::IOCTL", __LINE__)

namespace {

// The code is all that tells which structure a request really is, so each constant must stay
// paired with the cast made where it is handled.
constexpr std::uint32_t kSTME = MakeIoctlCode('S', 'T', 'M', 'E');
constexpr std::uint32_t kFREI = MakeIoctlCode('F', 'R', 'E', 'I');
constexpr std::uint32_t kUSNJ = MakeIoctlCode('U', 'S', 'N', 'J');
constexpr std::uint32_t kSSFN = MakeIoctlCode('S', 'S', 'F', 'N');
constexpr std::uint32_t kPDRN = MakeIoctlCode('P', 'D', 'R', 'N');
constexpr std::uint32_t kSRSQ = MakeIoctlCode('S', 'R', 'S', 'Q');
constexpr std::uint32_t kCMPR = MakeIoctlCode('C', 'M', 'P', 'R');
constexpr std::uint32_t kCRPT = MakeIoctlCode('C', 'R', 'P', 'T');
constexpr std::uint32_t kGFST = MakeIoctlCode('G', 'F', 'S', 'T');
constexpr std::uint32_t kGWST = MakeIoctlCode('G', 'W', 'S', 'T');
constexpr std::uint32_t kGRSQ = MakeIoctlCode('G', 'R', 'S', 'Q');

using SetFileShortNameFn = BOOL(WINAPI*)(HANDLE, LPCWSTR);

// Looked up at run time, so a system without the export yields null and the kSSFN case can answer
// kNotSupported. The static local makes the lookup run once.
SetFileShortNameFn SetFileShortNameFunction() {
    static const SetFileShortNameFn fn = [] {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        return kernel ? reinterpret_cast<SetFileShortNameFn>(
                            GetProcAddress(kernel, "SetFileShortNameW"))
                      : nullptr;
    }();
    return fn;
}

// Zero stays an all-zero FILETIME instead of becoming the one for 1970, 116444736000000000.
// SetFileTime leaves a timestamp unchanged when it is given zero, so a caller can set just some of
// the three times.
FILETIME ToFileTime(std::int64_t ms) {
    const std::int64_t t = ms ? UnixMsToFileTime(ms) : 0;
    FILETIME f;
    // Going through the unsigned type keeps sign bits out of the shift: 0x0000000100000002 splits
    // into low 2 and high 1.
    f.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t));
    f.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
    return f;
}

}  // namespace

void winnt_dir::IOCTL(ioctl_request* request) {
    // A null request is dropped without touching the last error.
    if (request == nullptr) return;
    const std::uint32_t code = request->code;
    std::u16string path;
    // Collects the failure of the guard or of the guarded call; a request that succeeds hands it
    // on still unset.
    Common::Error slot;
    switch (code) {
        case kSTME: {
            auto* r = reinterpret_cast<ioctl_stme*>(request);
            if (!MakeLongPath(path, r->name, false))
                return RecordError(AT(), FileErrors::kOpenError);
            // If the guard fails, it has already put the reason into slot, so the code below only
            // has to skip the work and report.
            NtCallGuard guard(m_token, slot);
            if (guard.Ok()) {
                // Backup semantics are required to open a directory at all. The reparse flag makes
                // a link receive the times itself instead of its target.
                HANDLE h =
                    CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                if (h == INVALID_HANDLE_VALUE) {
                    slot = MakeFileErrorFromLastErrorWithPath(AT(), "OpenFileW", path.c_str(),
                                                              FileErrors::kOpenError);
                } else {
                    const FILETIME creation = ToFileTime(r->creationTime);
                    const FILETIME access = ToFileTime(r->lastAccessTime);
                    const FILETIME write = ToFileTime(r->lastWriteTime);
                    // The error is built before CloseHandle, which could replace the thread's last
                    // error.
                    if (!SetFileTime(h, &creation, &access, &write))
                        slot = MakeFileErrorFromLastError(AT(), "SetFileTime",
                                                          FileErrors::kWriteError);
                    CloseHandle(h);
                }
            }
            return SetError(slot);
        }
        case kFREI:
        case kUSNJ: {
            // Both readers work on the volume that holds this directory, so they share the path
            // step and differ only in the object made.
            if (!MakeVolumePath(path)) return RecordError(AT(), FileErrors::kOpenError);
            // The object is complete before it is moved into the caller's holder, so a constructor
            // that throws leaves the holder as it was. Only Common::Error is turned into a last
            // error here; other exceptions pass through to the caller.
            try {
                if (code == kFREI) {
                    auto reader = std::make_unique<FileRecordInfoReaderImpl>(path.c_str());
                    *reinterpret_cast<ioctl_frei*>(request)->holder = std::move(reader);
                } else {
                    auto journal = std::make_unique<UsnJournalImpl>(path.c_str());
                    *reinterpret_cast<ioctl_usnj*>(request)->holder = std::move(journal);
                }
            } catch (const Common::Error& e) {
                return SetError(e);
            }
            return ClearLastError();
        }
        case kSSFN: {
            auto* r = reinterpret_cast<ioctl_ssfn*>(request);
            SetFileShortNameFn set = SetFileShortNameFunction();
            if (!set) return RecordError(AT(), FileErrors::kNotSupported);
            // SetFileShortNameW needs DELETE besides write access on the handle, and backup
            // semantics let the entry be a directory.
            HANDLE h = OpenFile(r->name, nullptr, GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS);
            // OpenFile reports through the object's last error, so that is tested rather than the
            // handle.
            if (!IsOk()) return;
            if (!set(h, r->shortName)) {
                std::u16string dir;
                MakeLongDirPath(dir);
                SetError(MakeFileErrorFromLastErrorWithPath(AT(), "SetFileShortNameW", dir.c_str(),
                                                            FileErrors::kRenameError));
            }
            CloseHandle(h);
            return;
        }
        case kPDRN: {
            auto* r = reinterpret_cast<ioctl_pdrn*>(request);
            std::u16string from, to;
            // Resolves a name against m_path and accepts only results that do not begin with a
            // backslash, so a form such as \\server\share\x is refused, as are null names and
            // empty results.
            const auto plain = [this](const char16_t* name, std::u16string& out) {
                if (!name || !NormalizeWindowsPath(m_path, name, false, out) || out.empty() ||
                    out[0] == u'\\')
                    return false;
                // A trailing backslash is dropped except on a drive root: "C:\dir\" becomes
                // "C:\dir", while "C:\" has just three characters and stays.
                if (out.size() > 3 && out.back() == u'\\') out.pop_back();
                return true;
            };
            // Both names are checked before anything is registered, so a bad new name leaves no
            // half-made request behind.
            if (!plain(r->name, from) || (r->newName && !plain(r->newName, to)))
                return RecordError(AT(), FileErrors::kRenameError);
            // Lives until the case returns, so it covers the move and the reading of its error
            // code.
            Wow64FsRedirectionOff wow64;
            // With the delay flag, a null destination asks Windows to delete the file at the next
            // restart instead of renaming it.
            if (!MoveFileExW(from.c_str(), r->newName ? to.c_str() : nullptr,
                             MOVEFILE_DELAY_UNTIL_REBOOT))
                return SetError(MakeFileErrorFromLastErrorWithPath(
                    AT(), "MoveFileExW", from.c_str(), FileErrors::kRenameError));
            return ClearLastError();
        }
        case kIoctlBackup: {
            auto* r = reinterpret_cast<ioctl_bkup*>(request);
            // A null entry stands for the directory itself; an identifier that gives no name is an
            // error, not a fallback to the directory.
            const char16_t* name = r->entry ? GetIdentifierName(r->entry) : u".";
            if (!name || !MakeLongPath(path, name, false))
                return RecordError(AT(), FileErrors::kOpenError);
            // No guard is taken here because the token is handed on to BackupFile, as it is to
            // RestoreFile below.
            return SetError(BackupFile(path.c_str(), *r, m_token));
        }
        case kIoctlRestore: {
            auto* r = reinterpret_cast<ioctl_rstr*>(request);
            // The entry is a name of this folder: one that would lead out of
            // it (a path, "..") is refused.
            const char16_t* name = r->name ? r->name : u".";
            const std::u16string_view entry(name);
            // The colon is refused as well because "a:b" would name an NTFS stream or a drive. A
            // null name skips the test, having been replaced by "." for the directory itself.
            if (r->name && (entry.find_first_of(u"\\/:") != std::u16string_view::npos ||
                            entry == u".." || entry.empty()))
                return RecordError(AT(), FileErrors::kCreateError);
            if (!MakeLongPath(path, name, false))
                return RecordError(AT(), FileErrors::kCreateError);
            return SetError(RestoreFile(path.c_str(), *r, m_token));
        }
        case kSRSQ: {
            auto* r = reinterpret_cast<ioctl_srsq*>(request);
            if (!MakeLongPath(path, r->name, false))
                return RecordError(AT(), FileErrors::kCreateError);
            FileSecuritySet set;
            // The block is unpacked before the guard is taken and before the target is touched, so
            // a damaged block changes nothing.
            if (!r->block || !set.Unpack(r->block, r->length))
                return RecordError(AT(), FileErrors::kCorrupted);
            NtCallGuard guard(m_token, slot);
            if (!guard.Ok()) return SetError(slot);
            set.ApplyTo(path.c_str());
            return ClearLastError();
        }
        case kCMPR: {
            auto* r = reinterpret_cast<ioctl_nt_cmpr*>(request);
            // This request carries no name: it applies to the directory itself.
            if (!MakeLongDirPath(path)) return RecordError(AT(), FileErrors::kOpenError);
            NtCallGuard guard(m_token, slot);
            if (guard.Ok()) {
                HANDLE h =
                    CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                if (h == INVALID_HANDLE_VALUE) {
                    slot = MakeFileErrorFromLastErrorWithPath(AT(), "OpenFileW", path.c_str(),
                                                              FileErrors::kOpenError);
                } else {
                    // The result is stored in slot before the handle is closed, so closing cannot
                    // disturb it.
                    slot = win32_file::SetCompressAttributes(h, r->compress != 0);
                    CloseHandle(h);
                }
            }
            return SetError(slot);
        }
        case kCRPT: {
            auto* r = reinterpret_cast<ioctl_crpt*>(request);
            if (!MakeLongPath(path, r->name, false))
                return RecordError(AT(), FileErrors::kOpenError);
            NtCallGuard guard(m_token, slot);
            if (guard.Ok()) {
                // Both calls take a path, so no handle is opened here. The second argument of
                // DecryptFileW is reserved and must be zero.
                const bool ok = r->encrypt ? EncryptFileW(path.c_str()) != FALSE
                                           : DecryptFileW(path.c_str(), 0) != FALSE;
                if (!ok)
                    slot = MakeFileErrorFromLastErrorWithPath(
                        AT(), r->encrypt ? "EncryptFileW" : "DecryptFileW", path.c_str(),
                        FileErrors::kAccessDenied);
            }
            return SetError(slot);
        }
        case kGFST: {
            auto* r = reinterpret_cast<ioctl_gfst*>(request);
            // Emptied first, so a caller that ignores the error finds an empty string and not
            // stale text.
            r->fileSystem[0] = u'\0';
            if (!MakeLongDirPath(path)) return RecordError(AT(), FileErrors::kOpenError);
            DWORD maxComponent = 0, flags = 0;
            bool notRoot = false;
            {
                // First try: the directory may itself be the root of a volume, as a mount point
                // is, and then its own path gives the right answer. The block ends this guard
                // before the second try takes its own.
                NtCallGuard guard(m_token, slot);
                if (!guard.Ok()) return SetError(slot);
                // The 64 counts characters including the terminator, so it must match the size of
                // fileSystem.
                if (GetVolumeInformationW(path.c_str(), nullptr, 0, nullptr, &maxComponent, &flags,
                                          r->fileSystem, 64))
                    return ClearLastError();
                // Read inside the block, before the guard's destructor can change the thread's
                // last error. Only ERROR_DIR_NOT_ROOT leads to the second try; other failures are
                // final.
                notRoot = ::GetLastError() == ERROR_DIR_NOT_ROOT;
                if (!notRoot)
                    return SetError(MakeFileErrorFromLastErrorWithPath(
                        AT(), "GetVolumeInformationW", path.c_str(), FileErrors::kOpenError));
            }
            std::u16string volume;
            // An ordinary folder such as C:\Users ends up here and is answered from the root of
            // its volume.
            if (!MakeVolumePath(volume)) return RecordError(AT(), FileErrors::kOpenError);
            NtCallGuard guard(m_token, slot);
            if (!guard.Ok()) return SetError(slot);
            if (!GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, &maxComponent, &flags,
                                       r->fileSystem, 64))
                return SetError(MakeFileErrorFromLastErrorWithPath(
                    AT(), "GetVolumeInformationW", volume.c_str(), FileErrors::kOpenError));
            return ClearLastError();
        }
        // Gives the caller the token this directory works under and leaves the last error alone.
        case kGWST:
            *reinterpret_cast<ioctl_gwst*>(request)->token = m_token;
            return;
        default:
            return win32_dir::IOCTL(request);
    }
}

void winnt_dir::iterator::IOCTL(ioctl_request* request) {
    // Null requests also take this way out, so the code below can rely on a valid kGRSQ request.
    if (request == nullptr || request->code != kGRSQ) return file_object::IOCTL(request);
    // Without a current entry neither length nor block is written.
    if (!Current()) return;
    auto* r = reinterpret_cast<ioctl_grsq*>(request);
    FileSecuritySet set;
    Common::Error slot;
    {
        // The guard covers only the reading of the security data; packing it needs no access to
        // the file.
        NtCallGuard guard(m_token, slot);
        if (!guard.Ok()) return SetError(slot);
        set.ReadFrom(FullPath().c_str());
    }
    // Pack fills in the block pointer and returns its length, the same pair that the kSRSQ case
    // takes in.
    r->length = set.Pack(&r->block);
}

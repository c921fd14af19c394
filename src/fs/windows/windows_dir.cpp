// The path model and the shared operations of the Windows directories.
#include "fs/windows_dir.h"

#include <memory>

#include "fs/change_notification.h"
#include "fs/win32_shell_dir.h"
#include "windows/dir_of_path.h"

// Turns file and directory names into canonical Windows paths and runs the opens, special-folder
// lookups, change notification, control requests and drive enumeration of the directory classes. A
// canonical path is absolute, uses backslashes and ends with one; the empty path stands for the
// machine root, above the drives. Opens given an identifier or iterator first fetch its name and
// then take the same route as opens by name, ending in one helper that wraps the handle. Results
// come back as pointers, with failure details kept in the object's error slot, which successful
// operations clear. The drive iterator works from a bit mask read once when it is built.
WI_SOURCE_FILE("core/file/windows/win32_dir");

// Has to be a macro: __LINE__ then gives the line that records the error, where a function would
// always report its own.
#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace {

// Each code selects a branch in win32_dir::IOCTL and with it the struct the request is cast to, so
// code and struct must change together.
constexpr std::uint32_t kSPWD = MakeIoctlCode('S', 'P', 'W', 'D');
constexpr std::uint32_t kREPP = MakeIoctlCode('R', 'E', 'P', 'P');
constexpr std::uint32_t kGSYP = MakeIoctlCode('G', 'S', 'Y', 'P');
constexpr std::uint32_t kNCDR = MakeIoctlCode('N', 'C', 'D', 'R');
constexpr std::uint32_t kOFBS = MakeIoctlCode('O', 'F', 'B', 'S');

// Input may use either slash; the paths built here contain backslashes only, so later searches
// look for just that one.
bool IsSep(char16_t c) {
    return c == u'\\' || c == u'/';
}
bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
// Changes ASCII letters only, independent of locale: 'c' is 99 and becomes 67, 'C'.
char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}
// Leaves out separators and the colon, because NormalizeWindowsPath splits at the former and
// treats the latter as the start of a stream name.
bool IsBadChar(char16_t c) {
    return (c >= 1 && c <= 31) || c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'?' ||
           c == u'|';
}

std::size_t Length(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Without shareAll a reader still admits other readers, while any access that includes
// GENERIC_WRITE shares nothing and so is exclusive.
DWORD ShareFor(bool shareAll, DWORD access) {
    if (shareAll) return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return (access & GENERIC_WRITE) ? 0 : FILE_SHARE_READ;
}

}  // namespace

// Returns how many leading characters form the root, including its final backslash, or 0 if there
// is none. "C:\a\" gives 3. For "\\srv\pub\x\" the count starts at index 1, the third backslash is
// met at index 9, and the result is 10. A server without a share, such as "\\srv\", gives 0.
std::uint32_t GetRootLength(const std::u16string& path) {
    if (path.size() <= 2) return 0;
    if (path[0] != u'\\') return 3;
    int count = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == u'\\' && ++count == 3) return static_cast<std::uint32_t>(i + 1);
    }
    return 0;
}

// Works in two steps: the prefix of name picks a starting path in result, then the remaining
// components are applied one by one. With base "C:\a\", the name "..\b" goes to "C:\" and then
// "C:\b\". out is written only on success, so a failed call leaves the caller's value as it was.
// base is expected to be canonical already.
bool NormalizeWindowsPath(const std::u16string& base, const char16_t* name, bool streams,
                          std::u16string& out) {
    if (name == nullptr || name[0] == u'\0') return false;
    const std::u16string n(name);
    std::u16string result;
    std::size_t pos = 0;
    const std::size_t size = n.size();
    // Reads past the end yield NUL, so the prefix tests below can look ahead without checking the
    // length each time.
    auto at = [&](std::size_t i) -> char16_t { return i < size ? n[i] : u'\0'; };
    // A single leading separator means the root of base: "\b" on "C:\a\" becomes "C:\b\". At the
    // machine root there is no such root, so the name is refused.
    if (IsSep(at(0)) && at(1) != u'\0' && !IsSep(at(1))) {
        const std::uint32_t root = GetRootLength(base);
        if (root == 0) return false;
        result = base.substr(0, root);
        pos = 1;
    } else if (IsSep(at(0)) && IsSep(at(1))) {
        if (at(2) == u'?' && IsSep(at(3))) {
            if (Upper(at(4)) == u'U' && Upper(at(5)) == u'N' && Upper(at(6)) == u'C' &&
                IsSep(at(7))) {
                // The long UNC form is reduced to the plain one: "\\?\UNC\srv\pub" continues at
                // index 8 with "srv" and ends as "\\srv\pub\". Both spellings thus give the same
                // path and compare equal.
                result = u"\\\\";
                pos = 8;
            } else if (IsLetter(at(4)) && at(5) == u':' && (at(6) == u'\0' || IsSep(at(6)))) {
                result = {Upper(at(4)), u':', u'\\'};
                pos = 6;
            } else {
                // Other "\\?\" names keep their prefix. It is skipped by pos because its question
                // mark would fail the character check below.
                result = u"\\\\?\\";
                pos = 4;
            }
        } else {
            result = u"\\\\";
            pos = 2;
        }
    } else if (IsLetter(at(0)) && at(1) == u':') {
        const char16_t letter = Upper(at(0));
        if (IsSep(at(2))) {
            result = {letter, u':', u'\\'};
        } else if (!base.empty() && base[0] == letter) {
            result = base;
        } else {
            result = {letter, u':', u'\\'};
        }
        pos = 2;
    } else {
        result = base;
        pos = 0;
    }

    bool streamSeen = false;
    while (pos < size) {
        if (IsSep(n[pos])) {
            if (streamSeen) return false;  // nothing may follow a stream name
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < size && !IsSep(n[end])) ++end;
        std::u16string component = n.substr(pos, end - pos);
        pos = end;
        for (char16_t c : component)
            if (IsBadChar(c)) return false;
        const std::size_t colon = component.find(u':');
        if (colon != std::u16string::npos) {
            // A stream needs the caller's permission and a complete root before it, so "\\srv\"
            // cannot carry one.
            if (!streams || streamSeen || GetRootLength(result) == 0) return false;
            std::u16string first = component.substr(0, colon);
            std::u16string stream = component.substr(colon + 1);
            if (stream.empty() || stream.find(u':') != std::u16string::npos) return false;
            if (first.empty()) {
                if (result.size() <= GetRootLength(result)) return false;
                // ":s" names a stream of the directory itself. The closing backslash turns into
                // the colon, so "C:\a\" becomes "C:\a:s\"; the check above keeps this from
                // damaging a root such as "C:\".
                result.back() = u':';
            } else {
                if (first == u"." || first == u"..") return false;
                if (first.size() > 255) return false;
                result += first;
                result += u':';
            }
            if (stream.size() > 255) return false;
            result += stream;
            result += u'\\';
            streamSeen = true;
            continue;
        }
        if (streamSeen) return false;
        if (component == u".") continue;
        if (component == u"..") {
            // The closing backslash goes first, so that the search finds the one before the last
            // component. "C:\a\" is cut to "C:\"; from "C:\" only "C:" is left, no backslash is
            // found and the path becomes empty, the machine root. Going up once more stays there.
            if (!result.empty()) result.pop_back();
            const std::size_t cut = result.find_last_of(u'\\');
            result = cut == std::u16string::npos ? std::u16string() : result.substr(0, cut + 1);
            // Going up from "\\srv\" leaves just "\\", which is no usable path and also counts as
            // the machine root.
            if (result.size() < 3) result.clear();
            continue;
        }
        // Below the machine root a plain name has nothing to attach to; only a drive or UNC prefix
        // leads down from there.
        if (result.empty() || component.size() > 255) return false;
        result += component;
        result += u'\\';
    }
    // Rejects a prefix with nothing after it. An empty result passes, since it denotes the machine
    // root.
    if (result.size() == 2 || result == u"\\\\?\\") return false;
    out = std::move(result);
    return true;
}

// Checks a single name, not a path: separators and colons are refused, and so are "." and "..". At
// the machine root the only accepted form is a letter and a colon, such as "C:".
bool IsValidFileName(const char16_t* name, bool atMachineRoot) {
    if (name == nullptr) return false;
    if (atMachineRoot) return IsLetter(name[0]) && name[1] == u':' && name[2] == u'\0';
    if (name[0] == u'\0') return false;
    if (name[0] == u'.' && (name[1] == u'\0' || (name[1] == u'.' && name[2] == u'\0')))
        return false;
    // The terminator must turn up at index 255 or earlier, which limits names to 255 characters
    // and also bounds the read.
    for (int i = 0; i < 256; ++i) {
        const char16_t c = name[i];
        if (c == u'\0') return true;
        if ((c >= 1 && c <= 31) || c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' ||
            c == u'>' || c == u'?' || c == u'\\' || c == u'|')
            return false;
    }
    return false;
}

// --- win32_dir: opens ------------------------------------------------------------

const char16_t* win32_dir::NameOf(const file_identifier* id, const char* function) {
    const char16_t* name = id ? GetIdentifierName(id) : nullptr;
    if (!name) RecordError(AT(function), FileErrors::kOpenError);
    return name;
}

const char16_t* win32_dir::NameOf(const iterator* it, const char* function) {
    // The const is cast away because the iterator is queried through IsOk and GetName, which are
    // not callable on a const object.
    auto* i = const_cast<iterator*>(it);
    const char16_t* name = (i && i->IsOk()) ? i->GetName() : nullptr;
    if (!name) RecordError(AT(function), FileErrors::kOpenError);
    return name;
}

// Common end of the file opens. On success the new win32_file takes the handle and older errors
// are cleared; on failure nothing is recorded here, so the error slot stays as OpenFile left it.
win32_file* win32_dir::OpenFileCore(const char16_t* name, const security_source* security,
                                    DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE h = OpenFile(name, security, access, share, disposition, flags);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    auto* file = new win32_file(h);
    ClearLastError();
    return file;
}

si_file* win32_dir::OpenI(const char16_t* name, bool shareAll) {
    return OpenFileCore(name, nullptr, GENERIC_READ, ShareFor(shareAll, GENERIC_READ),
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}
si_file* win32_dir::OpenI(const file_identifier* id, bool shareAll) {
    const char16_t* name = NameOf(id, "win32_dir::OpenFile");
    return name ? OpenI(name, shareAll) : nullptr;
}
si_file* win32_dir::OpenI(const iterator* it, bool shareAll) {
    const char16_t* name = NameOf(it, "win32_dir::OpenFile");
    return name ? OpenI(name, shareAll) : nullptr;
}

ro_file* win32_dir::OpenO(const char16_t* name, bool shareAll) {
    return OpenFileCore(name, nullptr, GENERIC_WRITE, ShareFor(shareAll, GENERIC_WRITE),
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}
ro_file* win32_dir::OpenO(const file_identifier* id, bool shareAll) {
    const char16_t* name = NameOf(id, "win32_dir::OpenFile");
    return name ? OpenO(name, shareAll) : nullptr;
}
ro_file* win32_dir::OpenO(const i_dir::iterator* it, bool shareAll) {
    const char16_t* name = NameOf(it, "win32_dir::OpenFile");
    return name ? OpenO(name, shareAll) : nullptr;
}

rio_file* win32_dir::OpenIO(const char16_t* name, bool shareAll) {
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    return OpenFileCore(name, nullptr, access, ShareFor(shareAll, access), OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL);
}
rio_file* win32_dir::OpenIO(const file_identifier* id, bool shareAll) {
    const char16_t* name = NameOf(id, "win32_dir::OpenFile");
    return name ? OpenIO(name, shareAll) : nullptr;
}
rio_file* win32_dir::OpenIO(const i_dir::iterator* it, bool shareAll) {
    const char16_t* name = NameOf(it, "win32_dir::OpenFile");
    return name ? OpenIO(name, shareAll) : nullptr;
}

// CREATE_ALWAYS empties a file that already exists, so this is not a way to open one for update.
rio_file* win32_dir::CreateIO(const char16_t* name, bool shareAll,
                              const security_source* security) {
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    return OpenFileCore(name, security, access, ShareFor(shareAll, access), CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL);
}

win32_nocache_file* win32_dir::OpenNoCache(const char16_t* name, std::uint32_t mode,
                                           bool shareAll) {
    // Unbuffered I/O must be done in whole, aligned sectors, so without a known sector size the
    // open is refused.
    if (m_sectorSize == 0 || !IsValidFileName(name, m_path.empty())) {
        RecordError(AT("win32_dir::OpenNoCache"), FileErrors::kNotSupported);
        return nullptr;
    }
    // Mode 1 requires the file to exist and mode 2 creates it if missing. Every other value,
    // including 0, truncates an existing file.
    const DWORD disposition = mode == 1 ? OPEN_EXISTING : mode == 2 ? OPEN_ALWAYS : CREATE_ALWAYS;
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    HANDLE h = OpenFile(name, nullptr, access, ShareFor(shareAll, access), disposition,
                        FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    auto* file = new win32_nocache_file(h, m_sectorSize);
    ClearLastError();
    return file;
}

// --- win32_dir: directories --------------------------------------------------------

i_dir* win32_dir::OpenDir(const file_identifier* id) {
    const char16_t* name = NameOf(id, "windows_dir::OpenDir");
    return name ? OpenDir(name) : nullptr;
}

i_dir* win32_dir::OpenDir(const iterator* it) {
    const char16_t* name = NameOf(it, "win32_dir::OpenDir");
    return name ? OpenDir(name) : nullptr;
}

rio_dir* win32_dir::OpenDir(const char16_t* name) {
    return OpenWin32Dir(name);
}

// Leaves the splitting to OpenDirectoryPart and supplies OpenDir of this object as the way to open
// the directory, so relative parts are resolved from here.
rio_dir* win32_dir::OpenDirOfPath(const char16_t** path) {
    return OpenDirectoryPart(path, [this](const char16_t* name) { return OpenDir(name); });
}

// Returns 0 for the same directory, 1 if other lies below this one, and 2 for anything else,
// including a parent. From "C:\a\" the path "C:\a\b\" gives 1, while "C:\ab\" gives 2, because the
// closing backslash takes part in the prefix comparison.
int win32_dir::GetRelation(i_dir* other) {
    if (other == nullptr) return 2;
    if (other == this) return 0;
    const char16_t* p = other->GetPath();
    const std::size_t n = m_path.size();
    // No path is treated like an empty one: it matches only if this object is the machine root as
    // well.
    if (p == nullptr) return n > 0 ? 2 : 0;
    const std::size_t pn = Length(p);
    if (n > 0) {
        if (pn < n) return 2;
        if (!EqualNames(m_path.c_str(), p, static_cast<std::uint32_t>(n))) return 2;
    }
    // The prefix is equal at this point, so the length alone decides. For the machine root n is 0
    // and every non-empty path counts as below it.
    return pn > n ? 1 : 0;
}

i_dir* win32_dir::OpenSpecialDir(std::uint32_t kind) {
    switch (kind) {
        case EntryKind::kMachineRoot:
            // The ".." takes the path above the drive, which NormalizeWindowsPath turns into the
            // empty path of the machine root.
            return OpenDir(u"C:\\..");
        case EntryKind::kCommonAppData:
        case EntryKind::kUserAppData:
        case EntryKind::kUserLocalAppData:
        case EntryKind::kCommonAppData2: {
            std::unique_ptr<win32_shell_dir> shell(OpenShellRoot());
            if (!shell) {
                RecordError(AT("win32_dir::OpenSpecialDir"), FileErrors::kOpenError);
                return nullptr;
            }
            std::unique_ptr<i_dir> folder(shell->OpenSpecialDir(kind));
            if (!folder) {
                SetError(shell->TakeLastError());
                return nullptr;
            }
            const char16_t* folderPath = folder->GetPath();
            // The path is copied before the folder is released, as the pointer belongs to the
            // folder object.
            std::u16string path = folderPath ? folderPath : u"";
            folder.reset();
            if (path.empty()) {
                RecordError(AT("win32_dir::OpenSpecialDir"), FileErrors::kOpenError);
                return nullptr;
            }
            // The shell is used only to find the path. The directory is then opened again by that
            // path from the machine root, so the caller does not get the shell folder object.
            std::unique_ptr<rio_dir> root(OpenDir(u"C:\\.."));
            if (!root) return nullptr;
            i_dir* result = root->OpenDir(path.c_str());
            // The outcome of the open sits in root, which is destroyed on return, so it is moved
            // here whether the open worked or not.
            SetError(root->TakeLastError());
            return result;
        }
        default:
            RecordError(AT("win32_dir::OpenSpecialDir"), FileErrors::kNotSupported);
            return nullptr;
    }
}

win32_dir::letter_iterator* win32_dir::GetLetterIterator() {
    return new letter_iterator();
}

// A null sink ends the registration, any other sink starts one.
void win32_dir::EnableNotification(change_sink* sink) {
    if (!sink) {
        GiveUpChangeNotification(this);
        // A sink may give up its owner's registration from the notification
        // thread; the error slot there belongs to the owner's thread.
        if (!OnChangeNotificationThread()) ClearLastError();
        return;
    }
    // The machine root has no folder of its own to watch (and so never
    // holds a registration).
    if (m_path.empty()) {
        RecordError(AT("win32_dir::EnableNotification"), FileErrors::kOpenError);
        return;
    }
    // Tells two failures apart: if it is set, the reason is already in the error slot and must not
    // be overwritten by the general error.
    bool noHandle = false;
    if (RegisterChangeNotification(this, sink, noHandle))
        ClearLastError();
    else if (!noHandle)  // OpenNotification recorded why it failed
        RecordError(AT("win32_dir::EnableNotification"), FileErrors::kReadError);
}

void win32_dir::RenewNotification() {
    RenewDirChangeNotification(this);
}

// The code alone decides which struct the request is cast to, so the caller must pass the matching
// one. Codes not handled here go on to i_dir::IOCTL.
void win32_dir::IOCTL(ioctl_request* request) {
    if (request == nullptr) return;
    const std::uint32_t code = request->code;
    if (code == kSPWD) {
        auto* r = reinterpret_cast<ioctl_spwd*>(request);
        std::u16string user = r->user ? r->user : u"";
        std::u16string password = r->password ? r->password : u"";
        // The logon works on a copy, so a failed attempt leaves the directory with its previous
        // token.
        token_holder token = m_token;
        Common::Error e = r->interactive
                              ? SubstToken::CreateInteractiveLogonToken(user, password, token)
                              : SubstToken::CreateLogonToken(user, password, token);
        if (!e.IsSet()) m_token = token;
        SetError(e);
        return;
    }
    if (code == kGSYP) {
        // Hands out a pointer into m_path, not a copy; it holds only as long as this object lives
        // and its path is unchanged.
        reinterpret_cast<ioctl_gsyp*>(request)->path = m_path.c_str();
        ClearLastError();
        return;
    }
    if (code == kNCDR) {
        reinterpret_cast<ioctl_ncdr*>(request)->dir = this;
        ClearLastError();
        return;
    }
    if (code == kOFBS) {
        // The result of enabling the backup privilege is ignored on purpose: without it the open
        // is still tried and succeeds where ordinary access rights suffice.
        auto* r = reinterpret_cast<ioctl_ofbs*>(request);
        r->file = nullptr;
        (void)EnableBackupPrivilege();
        r->file = OpenFileCore(r->name, nullptr, GENERIC_READ, ShareFor(r->shareAll, GENERIC_READ),
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL);
        return;
    }
    if (code == kREPP) {
        auto* r = reinterpret_cast<ioctl_repp*>(request);
        r->bytesReturned = 0;
        // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of following it to its
        // target, and the backup flag lets the name be a directory.
        HANDLE h = OpenFile(r->name, nullptr, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
        DWORD bytes = 0;
        if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, r->buffer, r->size, &bytes,
                             nullptr)) {
            // Read at once, before building the error object or closing the handle can replace the
            // thread's error code. A buffer that is too small also ends up here, with
            // bytesReturned still 0.
            const DWORD error = ::GetLastError();
            Common::Error e =
                MakeFileError(AT("win32_dir::GetReparsePointIoctl"), FileErrors::kReadError);
            e.AddWindowsError(static_cast<std::int32_t>(error));
            SetError(e);
        } else {
            r->bytesReturned = bytes;
            ClearLastError();
        }
        CloseHandle(h);
        return;
    }
    i_dir::IOCTL(request);
}

// --- letter_iterator ------------------------------------------------------------

win32_dir::letter_iterator::letter_iterator() : m_mask(GetLogicalDrives()) {}

// Moves ahead before testing, so the current letter is never returned again. If C and E are
// present, the step from C skips D and stops at E. The cached kind and id belong to the old drive
// and are dropped first. Past Z, kEndOfFile is recorded.
void win32_dir::letter_iterator::Next() {
    if (!IsOk()) return;
    m_kind = 0;
    m_id = 0;
    while (m_name[0] < u'Z') {
        ++m_name[0];
        if (m_mask & (1u << (m_name[0] - u'A'))) return;
    }
    RecordError(AT("win32_dir::letter_iterator::Next"), FileErrors::kEndOfFile);
}

// Has no IsOk check, unlike Next, so it can reposition an iterator that has reached its end; a hit
// clears the error. Lower case is accepted.
void win32_dir::letter_iterator::Find(char16_t letter) {
    letter = Upper(letter);
    m_name[0] = letter;
    m_kind = 0;
    m_id = 0;
    // The range test must come first, because for another character the shift count would be out
    // of bounds. Bit 0 is A, so C is tested with 1 << 2.
    if (letter >= u'A' && letter <= u'Z' && (m_mask & (1u << (letter - u'A'))))
        ClearLastError();
    else
        RecordError(AT("win32_dir::letter_iterator::Find"), FileErrors::kEndOfFile);
}

const char16_t* win32_dir::letter_iterator::GetName() {
    return IsOk() ? m_name : nullptr;
}

file_identifier* win32_dir::letter_iterator::GetIdentifier() {
    if (!IsOk()) return nullptr;
    // The identifier data is three bytes, letter, colon and terminator. Narrowing to char loses
    // nothing for a drive letter.
    const char data[3] = {static_cast<char>(m_name[0]), ':', '\0'};
    return new the_identifier(m_name, data, sizeof data);
}

// The system is asked once per position: 0 in m_kind means not asked yet, and Next and Find set it
// back.
std::uint32_t win32_dir::letter_iterator::GetKind() {
    if (!IsOk()) return EntryKind::kUnknownDrive;
    if (m_kind == 0) {
        // GetDriveTypeA expects a root path with its trailing backslash, so the bare name "C:"
        // will not do.
        const char root[4] = {static_cast<char>(m_name[0]), ':', '\\', '\0'};
        switch (GetDriveTypeA(root)) {
            case DRIVE_REMOVABLE:
                m_kind = EntryKind::kRemovableDrive;
                break;
            case DRIVE_FIXED:
                m_kind = EntryKind::kFixedDrive;
                break;
            case DRIVE_REMOTE:
                m_kind = EntryKind::kRemoteDrive;
                break;
            case DRIVE_CDROM:
                m_kind = EntryKind::kCdRomDrive;
                break;
            case DRIVE_RAMDISK:
                m_kind = EntryKind::kRamDisk;
                break;
            default:
                m_kind = EntryKind::kUnknownDrive;
                break;
        }
    }
    return m_kind;
}

// Returns the file index of the drive's root directory, or 0 on failure. Since 0 also marks an
// empty cache, a failed query is repeated on the next call.
std::uint64_t win32_dir::letter_iterator::InodeId() {
    if (!IsOk()) return 0;
    if (m_id == 0) {
        const char16_t root[4] = {m_name[0], u':', u'\\', u'\0'};
        // Access 0 is enough to query attributes and asks for no read right;
        // FILE_FLAG_BACKUP_SEMANTICS is required to get a handle to a directory.
        HANDLE h = CreateFileW(root, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            RecordError(AT("win32_dir::letter_iterator::InodeId"), FileErrors::kOpenError);
            return 0;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (GetFileInformationByHandle(h, &info))
            m_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        else
            RecordError(AT("win32_dir::letter_iterator::InodeId"), FileErrors::kNotSupported);
        CloseHandle(h);
    }
    return m_id;
}

// The log file object and the file and shared-file backends.
#include "logging/file_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/assert.h"
#include "core/datetime.h"
#include "core/text.h"
#include "logging/logging_manager.h"
#include "winsys/crt.h"
#include "winsys/file.h"
#include "winsys/module.h"

namespace Logging {

namespace {

// Appends formatted records to a log file and moves the file to a ".bak" copy once it passes its
// size or day limit. FileIo owns the descriptor, the cached end position and the open time, and
// asks the backend's GetName for the path. FileBackend keeps its file open between records, while
// SharedFileBackend opens, writes and closes for each one, so that other processes get their turn.
// A file must be closed before it is moved, as it is held without delete sharing.
std::u16string Wide(const std::string& s) {
    return Core::WidenUtf8String(s);
}

// The C runtime's error number for a Win32 error of an open.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_CANT_RESOLVE_FILENAME:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EINVAL;
    }
}

// A reparse point that is also marked offline does not count as a link. Neither does a missing
// file, so a first open can go on to create it.
bool IsLink(const std::u16string& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) &&
           !(a & FILE_ATTRIBUTE_OFFLINE);
}

}  // namespace

// Returns a descriptor that owns the handle, so _close ends both, or -1 with *error set. While the
// file is held, others may open it for reading only; this makes a second writer's open fail, and
// FileIo::Open can retry it.
int OpenNoFollow(const std::string& path, DWORD disposition, int* error) {
    std::u16string wide = Wide(path);
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = FALSE;
    HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &sa, disposition,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = ErrnoOf(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // The open flag above opens a link itself, not its target, and the check is made on the
    // handle, so a later swap of the path cannot change what was checked. Folders are refused as
    // well.
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        *error = EACCES;
        return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), 0);
    if (fd == -1) {
        *error = errno ? errno : EMFILE;
        CloseHandle(h);
        return -1;
    }
    return fd;
}

// --- Paths ---------------------------------------------------------------------

std::string ProgramFolder() {
    WCHAR path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string module = Core::TryConvertToUtf8(std::u16string(path, n < MAX_PATH ? n : MAX_PATH));
    std::size_t slash = module.find_last_of('\\');
    return slash == std::string::npos ? std::string() : module.substr(0, slash);
}

std::string LogFilePath(const std::string& homeDir, const std::string& pattern) {
    FileNameOptions options;
    std::string name = ExpandFileName(pattern.c_str(), options);
    // A drive letter or a leading separator makes the name absolute. With home C:\app, a.log gives
    // C:\app\a.log, while D:\a.log and \a.log are returned as they are.
    bool absolute = (name.size() > 1 && name[1] == ':') ||
                    (!name.empty() && (name[0] == '/' || name[0] == '\\'));
    if (absolute || homeDir.empty()) return name;
    std::string path = homeDir;
    if (path.back() != '\\') path += '\\';
    return path + name;
}

// Looks at the immediate parent folder, then at the file itself. A linked folder is replaced by a
// real, empty one, so the log lands under the configured path and not where the link led. On
// false, FileIo::Open counts the attempt as failed with EACCES.
bool RemoveReparsePoints(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0) {
        std::string dir = path.substr(0, slash);
        std::u16string wdir = Wide(dir);
        if (IsLink(wdir)) {
            ReportInternalError("Symlink found %s", dir.c_str());
            // A link to a folder is removed itself, as a folder entry.
            if (!RemoveDirectoryW(wdir.c_str()) && _wremove(wdir.c_str()) != 0) {
                ReportInternalError("Cannot remove %s, %i", dir.c_str(), errno);
                return false;
            }
            if (_wmkdir(wdir.c_str()) != 0) {
                ReportInternalError("Cannot create %s", dir.c_str());
                return false;
            }
        }
    }
    std::u16string wpath = Wide(path);
    if (IsLink(wpath)) {
        ReportInternalError("Symlink found %s", path.c_str());
        if (_wremove(wpath.c_str()) != 0 && !RemoveDirectoryW(wpath.c_str())) {
            ReportInternalError("Cannot remove %s, %i", path.c_str(), errno);
            return false;
        }
    }
    return true;
}

// Compares calendar dates, not elapsed time: 23:59 to 00:01 is a change, 00:01 to 23:59 of the
// same day is not.
bool DayChanged(std::int64_t then) {
    Common::DateTime opened(Common::DateTime::LOCAL, then, 0);
    Common::DateTime now = Common::DateTime::NowLocal();
    return opened.GetYear() != now.GetYear() || opened.GetMonth() != now.GetMonth() ||
           opened.GetDay() != now.GetDay();
}

// --- FileIo ------------------------------------------------------------------------

FileIo::~FileIo() {
    Close();
}

// Opens pathArg, or GetName(0) when it is null. With timeoutMs = 0 there is one attempt; otherwise
// any failure is retried after a short sleep until the time is up, with the link check repeated
// each time. False leaves File at -1.
bool FileIo::Open(bool append, DWORD timeoutMs, const char* pathArg) {
    if (File != -1) {
        COMMON_ASSERT_TEXT(false, "File == -1");
        Close();
    }
    std::string path = pathArg ? std::string(pathArg) : GetName(0);
    DWORD start = GetTickCount();
    int error = 0;
    for (;;) {
        int fd = -1;
        if (RemoveReparsePoints(path)) {
            fd = OpenNoFollow(path, append ? OPEN_ALWAYS : CREATE_ALWAYS, &error);
        } else {
            error = EACCES;
        }
        if (fd != -1) {
            File = fd;
            break;
        }
        DWORD now = GetTickCount();
        if (timeoutMs && now >= start && now - start < timeoutMs) {
            Sleep(1);
            continue;
        }
        ReportInternalError("FileIo(%s): open failed. Error %i", path.c_str(), error);
        return false;
    }
    struct _stat64 st {};
    if (_fstat64(File, &st) == 0) {
        // For a file that already existed this is its last write, so DayChanged notices a log left
        // over from yesterday. Close keeps the value, which SharedFileBackend::Write relies on.
        OpenTime_ = st.st_mtime;
    } else {
        ReportInternalError("fstat() failed: %i", errno);
        OpenTime_ = Common::DateTime::NowUtc().GetSeconds();
    }
    // OPEN_ALWAYS leaves the file pointer at 0, so without this seek an append would overwrite the
    // oldest records.
    Position_ = _lseeki64(File, 0, SEEK_END);
    return true;
}

void FileIo::Write(const char* bytes, std::size_t length) {
    if (File == -1) {
        COMMON_ASSERT_TEXT(false, "File != -1");
        return;
    }
    // The file is held deny-write, so nobody else moves its end: the end is
    // known after the first seek.
    if (Position_ < 0) Position_ = _lseeki64(File, 0, SEEK_END);
    int n = _write(File, bytes, static_cast<unsigned>(length));
    if (n < 0 || static_cast<std::size_t>(n) != length) {
        if (n < 0) {
            int error = errno;
            ReportInternalError("FileIo(%s): write() failed: %i", GetName(0).c_str(), error);
        }
        // After a failed or short write the end is unknown; -1 makes the next Write or EndPosition
        // seek for it again.
        Position_ = -1;
        return;
    }
    if (Position_ >= 0) Position_ += n;
}

// Gives the file's size in bytes, or -1 when it is closed or the seek failed. The backends only
// test for a size above the limit, so -1 does not start a rotation.
std::int64_t FileIo::EndPosition() {
    if (File == -1) return -1;
    if (Position_ < 0) Position_ = _lseeki64(File, 0, SEEK_END);
    return Position_;
}

void FileIo::Close() {
    if (File != -1) _close(File);
    File = -1;
    Position_ = -1;
}

DWORD FileIo::ReadLog(DWORD lines, std::string& out, DWORD index) {
    out.clear();
    std::u16string name = Wide(GetName(index));
    FILE* f = _wfsopen(name.c_str(), u"r", _SH_DENYNO);
    if (!f) return LOGGING_RC_NO_ACCESS;
    std::string text;
    std::vector<std::size_t> starts;
    char piece[4096];
    while (std::fgets(piece, sizeof piece, f)) {
        starts.push_back(text.size());
        text += piece;
    }
    std::fclose(f);
    if (lines > 0 && lines < starts.size()) {
        std::size_t from = starts.size() >= lines + 1 ? starts[starts.size() - lines - 1] : 0;
        out = text.substr(from);
    } else {
        out = text;
    }
    return LOGGING_RC_NOERROR;
}

// --- Shared pieces of both backends ------------------------------------------------------

namespace {

// Answers log-file-0 with the current file's name and log-file-1 with its backup's; log-file-2 is
// refused as no such property. For other names, such as log-file-x, *handled stays false and the
// caller asks Backend instead.
DWORD GetLogFileProperty(FileIo& io, const char* name, std::string& out, bool* handled) {
    *handled = false;
    static const char kPrefix[] = "log-file-";
    if (!name || std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
    const char* number = name + sizeof kPrefix - 1;
    if (!*number) return 0;
    for (const char* p = number; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    *handled = true;
    unsigned long n = std::strtoul(number, nullptr, 10);
    if (n > 1) return LOGGING_RC_NO_SUCH_PROPERTY;
    out = io.GetName(static_cast<DWORD>(n));
    return LOGGING_RC_NOERROR;
}

DWORD ActiveAccessor(Backend* backend, const char*, void* value, bool get) {
    if (!get) return LOGGING_RC_READ_ONLY;
    *static_cast<bool*>(value) = dynamic_cast<FileIo*>(backend)->IsOpen();
    return LOGGING_RC_NOERROR;
}

// Replaces "<name>.bak" by the current file; failures other than a
// missing file are reported.
void MoveToBackup(const std::string& name, const char* who) {
    std::string bak = name + ".bak";
    std::u16string wname = Wide(name), wbak = Wide(bak);
    // _wrename fails when the target exists, so the old backup goes first. A missing one is normal
    // at the first rotation.
    if (_wremove(wbak.c_str()) != 0 && errno != ENOENT)
        ReportInternalError("%s: unable to remove %s. error %i", who, bak.c_str(), errno);
    if (_wrename(wname.c_str(), wbak.c_str()) != 0 && errno != ENOENT)
        ReportInternalError("%s: unable to rename %s to %s. error %i", who, name.c_str(),
                            bak.c_str(), errno);
}

}  // namespace

// --- FileBackend ---------------------------------------------------------------------------

FileBackend::FileBackend(const std::string& homeDir)
    : HomeDir_(homeDir.empty() ? ProgramFolder() : homeDir) {}

FileBackend::~FileBackend() {
    FileIo::Close();
}

void FileBackend::RegisterProperties() {
    ClearProperties();
    AddProperty("append", false, PropertyDescriptor::BOOL, &Config_.append);
    AddProperty("active", true, PropertyDescriptor::BOOL, nullptr, &ActiveAccessor);
    AddProperty("oneday", true, PropertyDescriptor::BOOL, &Config_.oneday);
    AddProperty("maxSize", false, PropertyDescriptor::NUMBER, &Config_.maxSize);
    AddProperty("file", true, PropertyDescriptor::TEXT, &Config_.file);
    AddProperty("homeDir", true, PropertyDescriptor::TEXT, &HomeDir_);
    // The 2 matches GetName, which knows index 0 for the log and 1 for its backup.
    AddProperty("number-of-logs", true, PropertyDescriptor::NUMBER, nullptr, nullptr, 2);
}

void FileBackend::Close() {
    FileIo::Close();
}

// Succeeds even if the file could not be opened; Write then tries again. An empty file name is
// filled in from the channel, Net giving Net.log.
DWORD FileBackend::Open(const char* channel) {
    FileIo::Close();
    if (Config_.file.empty()) Config_.file = std::string(channel ? channel : "") + ".log";
    if (Config_.enabled) FileIo::Open(Config_.append, 0);
    return LOGGING_RC_NOERROR;
}

std::string FileBackend::GetName(DWORD index) {
    if (index > 1) return std::string();
    std::string path = LogFilePath(HomeDir_, Config_.file);
    return index == 1 ? path + ".bak" : path;
}

DWORD FileBackend::GetProperty(const char* name, std::string& out) {
    bool handled = false;
    DWORD rc = GetLogFileProperty(*this, name, out, &handled);
    return handled ? rc : Backend::GetProperty(name, out);
}

DWORD FileBackend::ReadLog(DWORD lines, std::string& out, DWORD index) {
    return FileIo::ReadLog(lines, out, index);
}

// Checks the limits after writing, so the record that passes a limit still goes to the old file.
// With maxSize = 1000, 980 bytes and a record of 30 give 1010 and a rotation; exactly 1000 stays.
void FileBackend::Write(Record& record) {
    if (!IsOpen() && !FileIo::Open(Config_.append, 0)) return;
    std::size_t length = record.FormatLine(GetEffectiveFlags(), GetMessagePrefix(), Line_);
    FileIo::Write(Line_.data(), length);
    bool rotate = false;
    if (Config_.maxSize != 0xFFFFFFFF) {
        std::int64_t size = EndPosition();
        rotate = size > static_cast<std::int64_t>(Config_.maxSize);
    }
    if (!rotate && Config_.oneday) rotate = DayChanged(GetOpenTime());
    if (rotate) Rotate();
}

// The sharing mode forbids a rename while the file is open. Opening without append truncates, so
// the limit holds even if the move failed, at the cost of the old records.
void FileBackend::Rotate() {
    FileIo::Close();
    MoveToBackup(GetName(0), "FileBackend");
    FileIo::Open(false, 0);
}

// --- SharedFileBackend -----------------------------------------------------------------------

SharedFileBackend::SharedFileBackend(const std::string& homeDir)
    : HomeDir_(homeDir.empty() ? ProgramFolder() : homeDir) {}

SharedFileBackend::~SharedFileBackend() {
    FileIo::Close();
}

void SharedFileBackend::RegisterProperties() {
    ClearProperties();
    AddProperty("maxSize", false, PropertyDescriptor::NUMBER, &Config_.maxSize);
    AddProperty("timeout", false, PropertyDescriptor::NUMBER, &Config_.timeout);
    AddProperty("file", true, PropertyDescriptor::TEXT, &Config_.file);
    AddProperty("homeDir", true, PropertyDescriptor::TEXT, &HomeDir_);
    AddProperty("oneday", true, PropertyDescriptor::BOOL, &Config_.oneday);
    AddProperty("number-of-logs", true, PropertyDescriptor::NUMBER, nullptr, nullptr, 2);
}

DWORD SharedFileBackend::Open(const char* channel) {
    if (Config_.file.empty()) Config_.file = std::string(channel ? channel : "") + ".log";
    return LOGGING_RC_NOERROR;
}

std::string SharedFileBackend::GetName(DWORD index) {
    if (index > 1) return std::string();
    std::string path = LogFilePath(HomeDir_, Config_.file);
    return index == 1 ? path + ".bak" : path;
}

DWORD SharedFileBackend::GetProperty(const char* name, std::string& out) {
    bool handled = false;
    DWORD rc = GetLogFileProperty(*this, name, out, &handled);
    return handled ? rc : Backend::GetProperty(name, out);
}

DWORD SharedFileBackend::ReadLog(DWORD lines, std::string& out, DWORD index) {
    return FileIo::ReadLog(lines, out, index);
}

// Holds the file for just one record, so several processes take turns, each waiting up to the
// timeout. If the wait runs out, the record is dropped and nothing is rotated.
void SharedFileBackend::Write(Record& record) {
    std::size_t length = record.FormatLine(GetEffectiveFlags(), GetMessagePrefix(), Line_);
    std::int64_t size = -1;
    bool opened = false;
    if (length && FileIo::Open(true, Config_.timeout)) {
        opened = true;
        FileIo::Write(Line_.data(), length);
        // The size must be taken before Close, which resets the position to -1.
        if (Config_.maxSize != 0xFFFFFFFF) size = EndPosition();
        FileIo::Close();
    }
    bool rotate = size >= 0 && size > static_cast<std::int64_t>(Config_.maxSize);
    if (!rotate && Config_.oneday && opened) rotate = DayChanged(GetOpenTime());
    if (!rotate) return;
    std::string name = GetName(0);
    MoveToBackup(name, "SharedFileBackend");
    // Matters when the rename failed: the file is then deleted, so that the next record starts a
    // new one.
    _wremove(Wide(name).c_str());
}

}  // namespace Logging

// Junctions and symbolic links as reparse points.
#include "ntfile/reparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "internal/files.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "winsys/ntfile.h"

namespace winsys {

namespace {

std::string StorePath(const struct stat& st) {
    return RootDir() + "/.winsys/reparse/" +
           std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool ReadLink(const std::string& hostPath, std::string* text) {
    char buf[4096];
    ssize_t n = ::readlink(hostPath.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
    text->assign(buf, static_cast<size_t>(n));
    return true;
}

// The kept mount-point buffer of the link, when the link is a junction.
bool StoredJunction(const std::string& hostPath, const struct stat& st,
                    std::vector<unsigned char>* data) {
    std::string text;
    if (!ReadLink(hostPath, &text)) return false;
    std::ifstream in(StorePath(st), std::ios::binary);
    if (!in) return false;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.size() < 4) return false;
    uint32_t n = 0;
    std::memcpy(&n, content.data(), 4);
    if (content.size() < 4 + static_cast<size_t>(n) || content.compare(4, n, text) != 0)
        return false;
    if (data) data->assign(content.begin() + 4 + n, content.end());
    return true;
}

void Put16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Puts back the empty folder that a failed WriteReparseData removed, after
// taking away the link made in its place (`linkMade`). Best effort: the
// caller reports its own failure, not a failure of the undo.
void RestoreFolder(const std::string& hostPath, mode_t mode, bool linkMade) {
    if (linkMade) ::unlink(hostPath.c_str());
    ::mkdir(hostPath.c_str(), mode & 07777);
}

// Puts back the empty file that a failed WriteReparseData removed.
void RestoreFile(const std::string& hostPath, mode_t mode) {
    const int fd = ::open(hostPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode & 07777);
    if (fd >= 0) ::close(fd);
}

}  // namespace

DWORD ReparseTagOf(const std::string& hostPath) {
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    return StoredJunction(hostPath, st, nullptr) ? IO_REPARSE_TAG_MOUNT_POINT
                                                 : IO_REPARSE_TAG_SYMLINK;
}

bool ReadReparseData(const std::string& hostPath, std::vector<unsigned char>* data) {
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) != 0) return Fail(Win32FromErrno(errno));
    if (!S_ISLNK(st.st_mode)) return Fail(ERROR_NOT_A_REPARSE_POINT);
    if (StoredJunction(hostPath, st, data)) return true;
    std::string text;
    if (!ReadLink(hostPath, &text)) return Fail(ERROR_NOT_A_REPARSE_POINT);
    std::u16string subst, print;
    uint32_t flags = 0;
    if (!text.empty() && text[0] == '/') {
        std::u16string windows;
        // A link that leads out of the machine has no Windows form.
        if (!HostToWindowsPath(text, &windows)) return Fail(ERROR_ACCESS_DENIED);
        subst = u"\\??\\" + windows;
        print = windows;
    } else {
        print = PathFromUtf8(text);
        for (auto& c : print)
            if (c == u'/') c = u'\\';
        subst = print;
        flags = SYMLINK_FLAG_RELATIVE;
    }
    const size_t names = 2 * (subst.size() + print.size());
    std::vector<unsigned char> b(20 + names, 0);
    Put32(b, 0, IO_REPARSE_TAG_SYMLINK);
    Put16(b, 4, static_cast<uint16_t>(12 + names));
    Put16(b, 8, 0);
    Put16(b, 10, static_cast<uint16_t>(2 * subst.size()));
    Put16(b, 12, static_cast<uint16_t>(2 * subst.size()));
    Put16(b, 14, static_cast<uint16_t>(2 * print.size()));
    Put32(b, 16, flags);
    size_t at = 20;
    for (char16_t c : subst + print) {
        Put16(b, at, c);
        at += 2;
    }
    *data = std::move(b);
    return true;
}

bool WriteReparseData(const std::string& hostPath, const unsigned char* data, DWORD size) {
    if (!data || size < 16) return Fail(ERROR_INVALID_PARAMETER);
    const uint32_t tag = Get32(data);
    size_t namesAt = 0;
    if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
        namesAt = 16;
    } else if (tag == IO_REPARSE_TAG_SYMLINK) {
        if (size < 20) return Fail(ERROR_INVALID_PARAMETER);
        namesAt = 20;
    } else {
        return Fail(ERROR_REPARSE_TAG_INVALID);
    }
    const uint16_t substOffset = Get16(data + 8), substLength = Get16(data + 10);
    if (namesAt + substOffset + substLength > size || (substLength & 1))
        return Fail(ERROR_INVALID_PARAMETER);
    std::u16string subst;
    for (size_t i = 0; i < substLength; i += 2)
        subst.push_back(static_cast<char16_t>(Get16(data + namesAt + substOffset + i)));
    const bool relative =
        tag == IO_REPARSE_TAG_SYMLINK && (Get32(data + 16) & SYMLINK_FLAG_RELATIVE);
    std::u16string target;
    if (relative) {
        std::u16string linkWindows;
        if (!HostToWindowsPath(hostPath, &linkWindows)) return Fail(ERROR_ACCESS_DENIED);
        size_t cut = linkWindows.find_last_of(u'\\');
        target = linkWindows.substr(0, cut + 1) + subst;
    } else {
        if (subst.compare(0, 4, u"\\??\\") != 0) return Fail(ERROR_INVALID_PARAMETER);
        target = subst.substr(4);
        // "\??\UNC\server\share" is a network path, not a relative one.
        if (target.compare(0, 4, u"UNC\\") == 0) target = u"\\\\" + target.substr(4);
    }
    // The target must be a place of this machine (no UNC, no host paths).
    MappedPath m;
    if (!MapPath(target, &m)) return false;
    if (m.nullDevice || m.readOnly) return Fail(ERROR_ACCESS_DENIED);
    struct stat st {};
    if (::lstat(hostPath.c_str(), &st) != 0) return Fail(Win32FromErrno(errno));
    // A symbolic link may also take the place of an empty file (a file link
    // being restored); a junction needs a folder.
    const bool file = S_ISREG(st.st_mode) && st.st_size == 0 && tag == IO_REPARSE_TAG_SYMLINK;
    if (!S_ISDIR(st.st_mode) && !file) return Fail(ERROR_DIRECTORY);
    std::error_code ec;
    const std::filesystem::path linkDir = std::filesystem::path(hostPath).parent_path();
    std::string text = std::filesystem::path(m.hostPath).lexically_relative(linkDir).string();
    if (text.empty()) text = m.hostPath;
    if (file ? ::unlink(hostPath.c_str()) != 0 : ::rmdir(hostPath.c_str()) != 0)
        return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                          : ERROR_ACCESS_DENIED);
    if (::symlink(text.c_str(), hostPath.c_str()) != 0) {
        const int err = errno;
        if (file)
            RestoreFile(hostPath, st.st_mode);
        else
            RestoreFolder(hostPath, st.st_mode, false);
        return Fail(err == ENOSPC || err == EDQUOT ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
    }
    if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
        // The kept buffer is named after the new link's inode: without it the
        // junction could not be told from a symbolic link, so the link goes
        // again when it cannot be named or the buffer cannot be written.
        struct stat lst {};
        if (::lstat(hostPath.c_str(), &lst) != 0) {
            const int err = errno;
            RestoreFolder(hostPath, st.st_mode, true);
            return Fail(Win32FromErrno(err));
        }
        std::filesystem::create_directories(RootDir() + "/.winsys/reparse", ec);
        if (ec) {
            RestoreFolder(hostPath, st.st_mode, true);
            return Fail(Win32FromErrno(ec.value()));
        }
        std::ofstream out(StorePath(lst), std::ios::binary | std::ios::trunc);
        uint32_t n = static_cast<uint32_t>(text.size());
        out.write(reinterpret_cast<const char*>(&n), 4);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.write(reinterpret_cast<const char*>(data), size);
        out.close();
        if (!out) {
            ::unlink(StorePath(lst).c_str());
            RestoreFolder(hostPath, st.st_mode, true);
            return Fail(ERROR_DISK_FULL);
        }
    }
    return true;
}

}  // namespace winsys

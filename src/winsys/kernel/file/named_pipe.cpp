// Named-pipe clients (\\.\pipe\NAME as Unix stream sockets under the
// machine root) and PeekNamedPipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "internal/fault.h"
#include "internal/files.h"
#include "internal/machine.h"
#include "internal/paths.h"
#include "winsys/process.h"
#include "winsys/testing.h"

namespace winsys {
namespace {

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (PathUpcase(s[i]) != PathUpcase(prefix[i])) return false;
    return true;
}

// The socket's file name for a pipe name: the name in UTF-8 with ASCII
// letters in lower case (pipe names compare without case), or empty when
// the name cannot stand for a file of the pipes folder.
std::string SocketName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return std::string();
    for (char16_t c : name)
        if (c == u'/' || c == u'\0') return std::string();
    std::string utf8 = PathToUtf8(name);
    for (char& ch : utf8)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return utf8;
}

std::string PipesFolder() {
    return RootDir() + "/pipes";
}

}  // namespace

bool NamedPipeName(std::u16string_view path, std::u16string* name) {
    if (!StartsWithNoCase(path, u"\\\\.\\pipe\\") && !StartsWithNoCase(path, u"\\\\?\\pipe\\"))
        return false;
    *name = std::u16string(path.substr(9));
    return true;
}

int ConnectUnixSocket(const std::string& hostPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string target = hostPath;
    int folder = -1;
    if (target.size() >= sizeof address.sun_path) {
        // Too deep for sun_path: reach the socket through the descriptor of
        // its folder, whose /proc name is short whatever the folder's depth.
        const size_t slash = hostPath.rfind('/');
        if (slash == std::string::npos) {
            ::close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        folder = ::open(hostPath.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        target = "/proc/self/fd/" + std::to_string(folder) + hostPath.substr(slash);
        if (target.size() >= sizeof address.sun_path) {
            ::close(folder);
            ::close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    target.copy(address.sun_path, target.size());
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    const int err = errno;
    if (folder >= 0) ::close(folder);
    if (rc != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

HANDLE OpenNamedPipeClient(std::u16string_view name, DWORD access, DWORD flags, bool inherit) {
    const std::string socketName = SocketName(name);
    if (socketName.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = ConnectUnixSocket(PipesFolder() + "/" + socketName);
    if (fd < 0) {
        const int err = errno;
        // No such pipe, or nobody serving it any more.
        if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR || err == ENOTSOCK ||
            err == ENAMETOOLONG)
            SetLastError(ERROR_FILE_NOT_FOUND);
        else if (err == EAGAIN)
            SetLastError(ERROR_PIPE_BUSY);
        else
            SetLastError(Win32FromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>();
    file->fd = fd;
    file->device = FileDevice::Pipe;
    file->socket = true;
    file->access = MapFileAccess(access);
    file->share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    file->flags = flags & 0xFFF00000u;
    file->windowsPath = u"\\\\.\\pipe\\" + std::u16string(name);
    SetLastError(ERROR_SUCCESS);
    return InsertFile(file, inherit);
}

namespace testing {

std::string NamedPipePath(const std::string& name) {
    const std::string socketName = SocketName(PathFromUtf8(name));
    if (socketName.empty()) throw std::invalid_argument("not a pipe name: '" + name + "'");
    const std::string folder = PipesFolder();
    struct stat st {};
    if (::mkdir(folder.c_str(), 0700) != 0 &&
        (errno != EEXIST || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        throw std::runtime_error("cannot make the pipes folder " + folder + ": " +
                                 std::strerror(errno == EEXIST ? ENOTDIR : errno));
    return folder + "/" + socketName;
}

}  // namespace testing
}  // namespace winsys

using namespace winsys;

BOOL WINAPI PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize,
                          LPDWORD lpBytesRead, LPDWORD lpTotalBytesAvail,
                          LPDWORD lpBytesLeftThisMessage) {
    WINSYS_FAIL_POINT("PeekNamedPipe", FALSE);
    if (lpBytesRead) *lpBytesRead = 0;
    if (lpTotalBytesAvail) *lpTotalBytesAvail = 0;
    if (lpBytesLeftThisMessage) *lpBytesLeftThisMessage = 0;
    auto f = FileFromHandle(hNamedPipe);
    if (!f) return FALSE;
    if (f->device != FileDevice::Pipe) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    struct stat st {};
    const bool socket = ::fstat(f->fd, &st) == 0 && S_ISSOCK(st.st_mode);
    int available = 0;
    if (::ioctl(f->fd, FIONREAD, &available) != 0) {
        SetLastError(Win32FromErrno(errno));
        return FALSE;
    }
    if (available == 0) {
        // Nothing queued: an end whose peer is gone reads end-of-file,
        // which Windows reports here as a broken pipe.
        pollfd p{f->fd, POLLIN | POLLRDHUP, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, 0);
        } while (rc < 0 && errno == EINTR);
        if (rc > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLIN | POLLERR))) {
            // Readable with nothing queued is the end, unless bytes came
            // in between the count and the poll.
            if (::ioctl(f->fd, FIONREAD, &available) != 0) {
                SetLastError(Win32FromErrno(errno));
                return FALSE;
            }
            if (available == 0) {
                SetLastError(ERROR_BROKEN_PIPE);
                return FALSE;
            }
        }
    }
    if (lpBuffer && nBufferSize && available > 0) {
        if (!socket) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        ssize_t got;
        do {
            got = ::recv(f->fd, lpBuffer, nBufferSize, MSG_PEEK | MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            SetLastError(Win32FromErrno(errno));
            return FALSE;
        }
        if (lpBytesRead) *lpBytesRead = static_cast<DWORD>(got);
    }
    if (lpTotalBytesAvail) *lpTotalBytesAvail = static_cast<DWORD>(available);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

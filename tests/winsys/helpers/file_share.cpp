// Opens a file of the machine in another process and prints what happened:
//   open PATH r|w|rw     CreateFileW, sharing read and write -> "ok" / "error N"
//   crt PATH r|w|rw      _wsopen_s with _SH_DENYNO          -> "ok" / "errno N"
//   read PATH OFFSET     reads one byte at OFFSET              -> "ok" / "error N"
//   delete PATH          DeleteFileW                           -> "ok" / "error N"
//   hold PATH            opens for writing, denying writes, and exits without closing
#include <cerrno>
#include <cstdio>
#include <string>

#include "winsys/windows.h"

namespace {

std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; *s; ++s) out += static_cast<char>(*s);
    return out;
}

DWORD AccessOf(const std::string& a) {
    return (a.find('r') != std::string::npos ? GENERIC_READ : 0) |
           (a.find('w') != std::string::npos ? GENERIC_WRITE : 0);
}

int Report(bool ok, DWORD error) {
    if (ok)
        std::printf("ok\n");
    else
        std::printf("error %u\n", static_cast<unsigned>(error));
    return 0;
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    if (argc < 3) return 2;
    std::string op = Narrow(argv[1]);
    const WCHAR* path = argv[2];
    std::string arg = argc > 3 ? Narrow(argv[3]) : std::string();
    if (op == "open") {
        HANDLE h = CreateFileW(path, AccessOf(arg), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        return Report(h != INVALID_HANDLE_VALUE, GetLastError());
    }
    if (op == "crt") {
        int flags = arg == "rw" ? _O_RDWR : arg == "w" ? _O_WRONLY : _O_RDONLY;
        int fd = -1;
        errno_t err = _wsopen_s(&fd, path, flags | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (err == 0)
            std::printf("ok\n");
        else
            std::printf("errno %d\n", err);
        return 0;
    }
    if (op == "read") {
        HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Report(false, GetLastError());
        SetFilePointer(h, std::stoi(arg), nullptr, FILE_BEGIN);
        char c = 0;
        DWORD got = 0;
        bool ok = ReadFile(h, &c, 1, &got, nullptr) != 0;
        return Report(ok, GetLastError());
    }
    if (op == "delete") {
        bool ok = DeleteFileW(path) != 0;
        return Report(ok, GetLastError());
    }
    if (op == "hold") {
        HANDLE h =
            CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        return Report(h != INVALID_HANDLE_VALUE, GetLastError());
    }
    return 2;
}

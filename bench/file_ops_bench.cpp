// The stand-in's everyday file calls beside the bare host calls, in the same
// run, on one fresh machine:
//  - create, write 4 KiB and close 2,000 files with long names in one folder
//    (CreateFileW, WriteFile, CloseHandle beside openat, write, close);
//  - list that folder (FindFirstFileW/FindNextFileW beside readdir + lstat);
//  - rename each file (MoveFileExW beside renameat);
//  - delete each file (DeleteFileW beside unlinkat).
// Each figure is the best of five rounds, the two sides taken in turn, in
// microseconds per file; prints both sides and the ratio (ours / bare).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

constexpr int kFiles = 2000;
constexpr int kRepeats = 5;

using Clock = std::chrono::steady_clock;

double MicrosPerFile(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kFiles;
}

std::string Name(int i, const char* stem) {
    return std::string(stem) + " report of component " + std::to_string(i) + ".configuration";
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

struct Figures {
    double create = 1e300, list = 1e300, rename = 1e300, remove = 1e300;
    void Keep(const Figures& f) {
        create = std::min(create, f.create);
        list = std::min(list, f.list);
        rename = std::min(rename, f.rename);
        remove = std::min(remove, f.remove);
    }
};

Figures Ours(const std::u16string& folder) {
    static const std::string block(4096, 'x');
    Figures f;
    CreateDirectoryW(folder.c_str(), nullptr);
    auto start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        const std::u16string path = folder + u"\\" + Wide(Name(i, "Installation"));
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) std::exit(2);
        DWORD put = 0;
        WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &put, nullptr);
        CloseHandle(h);
    }
    f.create = MicrosPerFile(start);
    start = Clock::now();
    WIN32_FIND_DATAW d;
    HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &d);
    int seen = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do ++seen;
        while (FindNextFileW(find, &d));
        FindClose(find);
    }
    if (seen != kFiles + 2) std::exit(3);
    f.list = MicrosPerFile(start);
    start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        const std::u16string from = folder + u"\\" + Wide(Name(i, "Installation"));
        const std::u16string to = folder + u"\\" + Wide(Name(i, "Renamed"));
        if (!MoveFileExW(from.c_str(), to.c_str(), 0)) std::exit(4);
    }
    f.rename = MicrosPerFile(start);
    start = Clock::now();
    for (int i = 0; i < kFiles; ++i)
        if (!DeleteFileW((folder + u"\\" + Wide(Name(i, "Renamed"))).c_str())) std::exit(5);
    f.remove = MicrosPerFile(start);
    RemoveDirectoryW(folder.c_str());
    return f;
}

Figures Bare(const std::string& folder) {
    static const std::string block(4096, 'x');
    Figures f;
    ::mkdir(folder.c_str(), 0777);
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
        int fd = ::openat(dir, Name(i, "Installation").c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) std::exit(6);
        if (::write(fd, block.data(), block.size()) < 0) std::exit(6);
        ::close(fd);
    }
    f.create = MicrosPerFile(start);
    start = Clock::now();
    int seen = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            struct stat st {};
            ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW);
            ++seen;
        }
        ::closedir(d);
    }
    if (seen != kFiles + 2) std::exit(7);
    f.list = MicrosPerFile(start);
    start = Clock::now();
    for (int i = 0; i < kFiles; ++i)
        if (::renameat(dir, Name(i, "Installation").c_str(), dir, Name(i, "Renamed").c_str()) != 0)
            std::exit(8);
    f.rename = MicrosPerFile(start);
    start = Clock::now();
    for (int i = 0; i < kFiles; ++i)
        if (::unlinkat(dir, Name(i, "Renamed").c_str(), 0) != 0) std::exit(9);
    f.remove = MicrosPerFile(start);
    ::close(dir);
    ::rmdir(folder.c_str());
    return f;
}

}  // namespace

int main() {
    const std::string root = winsys::testing::CreateMachine();
    Figures ours, bare;
    for (int i = 0; i < kRepeats; ++i) {
        ours.Keep(Ours(u"C:\\bench"));
        bare.Keep(Bare(root + "/drive_c/bare"));
    }
    std::printf("file calls, microseconds per file (%d files, best of %d):\n", kFiles, kRepeats);
    std::printf("  %-28s %10s %10s %8s\n", "", "stand-in", "host", "ratio");
    const auto row = [](const char* what, double a, double b) {
        std::printf("  %-28s %10.2f %10.2f %8.2f\n", what, a, b, a / b);
    };
    row("create, write 4 KiB, close", ours.create, bare.create);
    row("list the folder", ours.list, bare.list);
    row("rename", ours.rename, bare.rename);
    row("delete", ours.remove, bare.remove);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}

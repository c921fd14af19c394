// libmsi 0.101 keeps the package file it opened for a database open after
// the database is released (one descriptor per open, until the process
// ends). A fuzz target opens packages many thousands of times and would run
// out of descriptors: once it has released every database of a package, it
// closes the descriptors still open on that file. Only for the targets'
// single thread; a program cannot tell such a descriptor from one of its own.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

inline void CloseKeptFiles(const std::string& hostPath) {
    char real[PATH_MAX];
    if (!realpath(hostPath.c_str(), real)) return;
    std::vector<int> kept;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d)) {
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            char target[PATH_MAX];
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (std::string(target) == real) kept.push_back(std::atoi(e->d_name));
        }
        closedir(d);
    }
    for (int fd : kept) close(fd);
}

}  // namespace fuzz

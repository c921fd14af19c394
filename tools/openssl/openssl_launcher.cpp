// "openssl.exe" of the appended archive on this machine: runs the host's
// openssl with the same arguments, each absolute path of the machine
// ("X:\...") given as the host path it stands for, and exits with its code.
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "winsys/windows.h"

extern char** environ;

namespace {

std::string Utf8(const WCHAR* text) {
    std::string out;
    for (const WCHAR* c = text; *c; ++c) {
        const char32_t u = *c;
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string HostArgument(const std::string& argument, const std::string& root) {
    if (argument.size() < 3 || !std::isalpha(static_cast<unsigned char>(argument[0])) ||
        argument[1] != ':' || (argument[2] != '\\' && argument[2] != '/'))
        return argument;
    std::string path =
        root + "/drive_" + static_cast<char>(std::tolower(static_cast<unsigned char>(argument[0])));
    for (std::size_t i = 2; i < argument.size(); ++i)
        path += argument[i] == '\\' ? '/' : argument[i];
    return path;
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    const char* root = std::getenv("WINSYS_ROOT");
    std::vector<std::string> arguments{"openssl"};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(HostArgument(Utf8(argv[i]), root ? root : ""));
    std::vector<char*> pointers;
    for (auto& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, "/usr/bin/openssl", nullptr, nullptr, pointers.data(), environ) != 0)
        return 127;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

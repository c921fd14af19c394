// Runs a helper program of the winsys tests with a changed environment and
// collects its exit status and output.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace winsys_test {

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string HelperPath(const std::string& name) {
    return std::string(WINSYS_HELPER_DIR) + "/winsys_helper_" + name;
}

// `env`: variables to set; a value of std::nullopt removes the variable.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::string dir = (std::filesystem::temp_directory_path() / "winsys-run-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return {};
    std::string outFile = dir + "/out", errFile = dir + "/err";
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    RunResult r;
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    r.out = ReadAll(outFile);
    r.err = ReadAll(errFile);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return r;
}

inline RunResult RunHelper(const std::string& name, const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env = {}) {
    return RunProgram(HelperPath(name), args, env);
}

}  // namespace winsys_test

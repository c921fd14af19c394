// The register tool's retry loop: the fake register tool started 60 times
// through RunCommandAndCaptureOutput, printing 64 KB each run, beside the
// same program started 60 times with posix_spawn and its output read from
// a pipe, in the same working folder. The rounds of the two sides are taken
// in turn; prints the best round of each and the ratio (ours / direct).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/device_registration.h"
#include "winsys/testing.h"

extern char** environ;

namespace {

constexpr int kRuns = 60;
constexpr int kRounds = 5;
constexpr std::size_t kOutputBytes = 64 * 1024;
constexpr double kGoal = 1.5;

using Clock = std::chrono::steady_clock;

const std::string kTool = std::string(WI_TEST_SERVERS) + "/register_tool.sh";

std::vector<std::string> HostArguments() {
    return {kTool,
            "-t",
            "cloud",
            "-o",
            "register",
            "-a",
            "https://dc.example",
            "--deployment-tag",
            "TAG",
            "--token",
            "bench-token",
            "--raw"};
}

// One run of the tool with posix_spawn, its output (both streams) read
// from one pipe until it closes; the exit code.
int SpawnDirect(const std::string& folder, std::string& output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> args = HostArguments();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) std::exit(2);
    char buffer[16384];
    ssize_t n;
    output.clear();
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double OursRound(const std::filesystem::path& folder) {
    const std::vector<std::u16string> arguments = {u"C:\\bench\\register.exe",
                                                   u"-t",
                                                   u"cloud",
                                                   u"-o",
                                                   u"register",
                                                   u"-a",
                                                   u"https://dc.example",
                                                   u"--deployment-tag",
                                                   u"TAG",
                                                   u"--token",
                                                   u"bench-token",
                                                   u"--raw"};
    std::filesystem::remove(folder / "runs.txt");
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        std::string output;
        const int code = TolvInstaller::RunCommandAndCaptureOutput(arguments, u"C:\\bench", output,
                                                                   {u"bench-token"});
        if (code != 0 || output.size() != kOutputBytes) {
            std::fprintf(stderr, "ours: exit %d, %zu bytes\n", code, output.size());
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double DirectRound(const std::filesystem::path& folder) {
    std::filesystem::remove(folder / "runs.txt");
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        std::string output;
        const int code = SpawnDirect(folder.string(), output);
        if (code != 0 || output.size() != kOutputBytes) {
            std::fprintf(stderr, "direct: exit %d, %zu bytes\n", code, output.size());
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const std::string root = winsys::testing::CreateMachine();
    winsys::testing::LoadProfile("programs:\n  \"C:\\\\bench\\\\register.exe\": " + kTool + "\n");
    const std::filesystem::path folder = std::filesystem::path(root) / "drive_c" / "bench";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "output", std::ios::binary) << std::string(kOutputBytes, 'o');
    std::ofstream(folder / "exit_code") << "0\n";

    double ours = 1e300;
    double direct = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, OursRound(folder));
        direct = std::min(direct, DirectRound(folder));
    }
    const double ratio = ours / direct;
    std::printf("capture_output: %d runs of %zu KB output each, best of %d rounds\n", kRuns,
                kOutputBytes / 1024, kRounds);
    std::printf("  RunCommandAndCaptureOutput  %8.1f ms\n", ours);
    std::printf("  posix_spawn + pipe read     %8.1f ms\n", direct);
    std::printf("  ratio %.2f (goal at most %.1f): %s\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "NOT met");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}

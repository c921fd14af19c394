// The installation engine beside msiextract: wixl builds a package of 5,000
// files in one embedded cabinet; MsiInstallProductW (no UI, no log)
// installs it into a fresh machine and `msiextract -C` extracts it, in the
// same run. Both are timed as the wall time of the one call that does the
// work, into an empty target, the package read from the page cache: the
// extraction is started directly (no shell), so its time is the tool's own
// (its process start included, which the engine in this process does not
// pay). Prints both times and the ratio msiextract/ours.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "winsys/msi.h"
#include "winsys/testing.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5000;
constexpr int kPerFolder = 100;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Files of 200 to 8,000 bytes, the package source that names them, and the
// package built from it.
bool BuildPackage(const fs::path& work, const fs::path& msi) {
    fs::create_directories(work / "files");
    std::ofstream wxs(work / "big.wxs");
    wxs << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
           "<Product Id=\"{6A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}\" Name=\"Bench\" Language=\"1033\""
           " Version=\"1.0.0\" Manufacturer=\"Vudozud\""
           " UpgradeCode=\"{6A1B2C3D-4E5F-4061-8293-A4B5C6D7E8FA}\">\n"
           "<Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\"/>\n"
           "<Media Id=\"1\" Cabinet=\"big.cab\" EmbedCab=\"yes\"/>\n"
           "<Directory Id=\"TARGETDIR\" Name=\"SourceDir\"><Directory Id=\"ProgramFiles64Folder\">"
           "<Directory Id=\"INSTALLDIR\" Name=\"Bench\">\n";
    unsigned seed = 12345;
    for (int folder = 0; folder < kFiles / kPerFolder; ++folder) {
        wxs << "<Directory Id=\"d" << folder << "\" Name=\"folder" << folder << "\">\n";
        for (int i = 0; i < kPerFolder; ++i) {
            int n = folder * kPerFolder + i;
            seed = seed * 1103515245u + 12345u;
            std::string content(200 + seed % 7800, 'a' + n % 26);
            std::ofstream(work / "files" / ("f" + std::to_string(n))) << content;
            wxs << "<Component Id=\"c" << n << "\" Guid=\"*\" Win64=\"yes\"><File Id=\"f" << n
                << "\" Name=\"file" << n << ".txt\" Source=\"files/f" << n
                << "\" KeyPath=\"yes\"/></Component>\n";
        }
        wxs << "</Directory>\n";
    }
    wxs << "</Directory></Directory></Directory>\n<Feature Id=\"All\" Level=\"1\">\n";
    for (int n = 0; n < kFiles; ++n) wxs << "<ComponentRef Id=\"c" << n << "\"/>\n";
    wxs << "</Feature>\n</Product>\n</Wix>\n";
    wxs.close();
    std::string command = "cd '" + work.string() + "' && wixl -a x64 -o '" + msi.string() +
                          "' big.wxs > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs msiextract on the package into `target`, its output discarded; true
// when it exits with 0.
bool Extract(const fs::path& target, const fs::path& msi) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string t = target.string(), m = msi.string();
    char tool[] = "msiextract", option[] = "-C";
    char* argv[] = {tool, option, t.data(), m.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, tool, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
    std::string root = winsys::testing::CreateMachine();
    fs::path work = fs::path(root) / "bench-work";
    fs::path msi = fs::path(root) / "drive_c" / "big.msi";
    if (!BuildPackage(work, msi)) {
        std::fprintf(stderr, "wixl could not build the package\n");
        return 1;
    }
    // Each tool three times, the best time of each: the machine is put
    // back by a removal between the installations (not timed), the
    // extraction goes to a new folder each time.
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    double ours = 1e9, reference = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        UINT result = MsiInstallProductW(u"C:\\big.msi", u"");
        ours = std::min(ours, Seconds(start));
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "MsiInstallProductW: %u\n", result);
            return 1;
        }
        if (run < 2 && MsiInstallProductW(u"C:\\big.msi", u"REMOVE=ALL") != ERROR_SUCCESS) {
            std::fprintf(stderr, "the removal failed\n");
            return 1;
        }
        fs::path extracted = work / ("extracted" + std::to_string(run));
        fs::create_directories(extracted);
        start = std::chrono::steady_clock::now();
        const bool extractedAll = Extract(extracted, msi);
        reference = std::min(reference, Seconds(start));
        if (!extractedAll) {
            std::fprintf(stderr, "msiextract failed\n");
            return 1;
        }
    }
    std::printf("msi_install: %d files\n", kFiles);
    std::printf("  MsiInstallProductW  %.3f s\n", ours);
    std::printf("  msiextract -C       %.3f s\n", reference);
    std::printf("  ratio msiextract/ours %.2f (goal >= 1.0)\n", reference / ours);
    std::error_code ec;
    if (!std::getenv("WINSYS_KEEP_ROOT")) fs::remove_all(root, ec);
    return 0;
}

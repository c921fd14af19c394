// The installation engine beside msiextract, as whole processes in the same
// run: wixl builds three packages, each with one embedded cabinet (a small
// case of 5,000 files of 200 to 8,000 bytes, a large one of 2,000
// incompressible files of 100 KiB, 200 MB, and a registry case of 100
// small files whose components write 2,000 registry values), into a fresh
// machine. This program starts itself to run MsiInstallProductW (no UI, no
// log) and starts `msiextract -C` into an empty folder; each is timed from
// its start to its end, and its processor time and peak resident size are
// the kernel's account of the child (the processor time tells more than
// the wall time on a machine busy with other work). Each side runs three
// times, alternating, the best of each kept; the machine is put back by a
// removal between the installations, and the removal is timed too. Prints
// the times, the peak sizes and the ratios. Cases named as arguments
// (small, large, registry) run alone.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "winsys/msi.h"
#include "winsys/testing.h"

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* name;
    int files;
    int perFolder;
    bool large;  // 100 KiB of random bytes per file, else 200 to 8,000 letters
    int values;  // registry values each component writes
};

// The wall time, processor time (user and system) and peak resident size
// of one child process.
struct Cost {
    double seconds = 1e9;
    double cpuSeconds = 1e9;
    long peakKiB = 0;
    bool ok = false;
};

double SecondsOf(const struct timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The files, the package source that names them, and the package.
bool BuildPackage(const Case& c, const fs::path& work, const fs::path& msi) {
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
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    std::vector<char> block(100 * 1024);
    for (int folder = 0; folder < c.files / c.perFolder; ++folder) {
        wxs << "<Directory Id=\"d" << folder << "\" Name=\"folder" << folder << "\">\n";
        for (int i = 0; i < c.perFolder; ++i) {
            int n = folder * c.perFolder + i;
            std::ofstream out(work / "files" / ("f" + std::to_string(n)), std::ios::binary);
            if (c.large) {
                for (size_t at = 0; at < block.size(); at += 8) {
                    seed ^= seed << 13;
                    seed ^= seed >> 7;
                    seed ^= seed << 17;
                    std::memcpy(block.data() + at, &seed, 8);
                }
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            } else {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                out << std::string(200 + (seed >> 33) % 7800, static_cast<char>('a' + n % 26));
            }
            wxs << "<Component Id=\"c" << n << "\" Guid=\"*\" Win64=\"yes\"><File Id=\"f" << n
                << "\" Name=\"file" << n << ".txt\" Source=\"files/f" << n
                << "\" KeyPath=\"yes\"/>";
            for (int v = 0; v < c.values; ++v)
                wxs << "<RegistryValue Root=\"HKLM\" Key=\"Software\\Vudozud\\Bench\\k" << n
                    << "\" Name=\"v" << v << "\" Type=\"string\" Value=\"value " << v
                    << " of [ProductName]\"/>";
            wxs << "</Component>\n";
        }
        wxs << "</Directory>\n";
    }
    wxs << "</Directory></Directory></Directory>\n<Feature Id=\"All\" Level=\"1\">\n";
    for (int n = 0; n < c.files; ++n) wxs << "<ComponentRef Id=\"c" << n << "\"/>\n";
    wxs << "</Feature>\n</Product>\n</Wix>\n";
    wxs.close();
    std::string command = "cd '" + work.string() + "' && wixl -a x64 -o '" + msi.string() +
                          "' big.wxs > /dev/null 2>&1";
    bool built = std::system(command.c_str()) == 0;
    std::error_code ec;
    fs::remove_all(work / "files", ec);
    return built;
}

// Runs a program with its output discarded; its cost, ok when it exits 0.
Cost Run(std::vector<std::string> args) {
    Cost cost;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return cost;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return cost;
    cost.seconds = Seconds(start);
    cost.cpuSeconds = SecondsOf(usage.ru_utime) + SecondsOf(usage.ru_stime);
    cost.peakKiB = usage.ru_maxrss;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return cost;
}

void Keep(Cost& best, const Cost& c) {
    if (c.seconds < best.seconds) best.seconds = c.seconds;
    if (c.cpuSeconds < best.cpuSeconds) best.cpuSeconds = c.cpuSeconds;
    best.peakKiB = std::max(best.peakKiB, c.peakKiB);
    best.ok = c.ok;
}

// The child: one installation of the package with the command line.
int InstallChild(const char* package, const char* commandLine) {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    std::u16string p(package, package + std::strlen(package));
    std::u16string line(commandLine, commandLine + std::strlen(commandLine));
    return MsiInstallProductW(p.c_str(), line.c_str()) == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--install") == 0) return InstallChild(argv[2], argv[3]);
    std::string root = winsys::testing::CreateMachine();
    const std::string self = fs::canonical("/proc/self/exe").string();
    const Case cases[] = {{"small", 5000, 100, false, 0},
                          {"large", 2000, 100, true, 0},
                          {"registry", 100, 100, false, 20}};
    int failures = 0;
    for (const Case& c : cases) {
        // Cases named on the command line run alone.
        bool named = argc < 2;
        for (int i = 1; i < argc; ++i) named = named || std::strcmp(argv[i], c.name) == 0;
        if (!named) continue;
        fs::path work = fs::path(root) / "bench-work";
        fs::path msi = fs::path(root) / "drive_c" / "big.msi";
        if (!BuildPackage(c, work, msi)) {
            std::fprintf(stderr, "wixl could not build the %s package\n", c.name);
            return 1;
        }
        Cost ours, reference, removal;
        for (int run = 0; run < 3; ++run) {
            Cost install = Run({self, "--install", "C:\\big.msi", ""});
            Keep(ours, install);
            Cost removed = Run({self, "--install", "C:\\big.msi", "REMOVE=ALL"});
            Keep(removal, removed);
            fs::path extracted = work / "extracted";
            fs::create_directories(extracted);
            Keep(reference, Run({"msiextract", "-C", extracted.string(), msi.string()}));
            std::error_code ec;
            fs::remove_all(extracted, ec);
            if (!install.ok || !removed.ok || !reference.ok) break;
        }
        if (!ours.ok || !removal.ok || !reference.ok) {
            std::fprintf(stderr, "%s: a run failed (install %d, removal %d, msiextract %d)\n",
                         c.name, ours.ok, removal.ok, reference.ok);
            ++failures;
        }
        std::printf("msi_install %s: %d files, %d registry values, package %.0f MB\n", c.name,
                    c.files, c.files * c.values, static_cast<double>(fs::file_size(msi)) / 1e6);
        std::printf("  MsiInstallProductW  %.3f s  cpu %.3f s  peak %ld MiB\n", ours.seconds,
                    ours.cpuSeconds, ours.peakKiB / 1024);
        std::printf("  msiextract -C       %.3f s  cpu %.3f s  peak %ld MiB\n", reference.seconds,
                    reference.cpuSeconds, reference.peakKiB / 1024);
        std::printf("  removal (REMOVE=ALL) %.3f s  cpu %.3f s  peak %ld MiB\n", removal.seconds,
                    removal.cpuSeconds, removal.peakKiB / 1024);
        std::printf("  ratio ours/msiextract %.2f (goal <= 1.2), of processor time %.2f\n",
                    ours.seconds / reference.seconds, ours.cpuSeconds / reference.cpuSeconds);
        std::error_code ec;
        fs::remove(msi, ec);
        fs::remove_all(work, ec);
    }
    std::error_code ec;
    if (!std::getenv("WINSYS_KEEP_ROOT")) fs::remove_all(root, ec);
    return failures ? 1 : 0;
}

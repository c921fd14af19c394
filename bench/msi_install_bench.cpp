// The installation engine beside msiextract, as whole processes in the same
// run. wixl builds three packages, each with one embedded cabinet (a small
// case of 5,000 files of 200 to 8,000 bytes, a large one of 2,000
// incompressible files of 100 KiB, 200 MB, and a registry case of 100
// small files whose components write 2,000 registry values); a fourth case
// is the sample agent package of the product (its embedded and external
// cabinets). Before each timed run a fresh machine is made: a copy of a
// machine made once (its registry made by a first program), the package
// linked into it. This program starts
// itself to run MsiInstallProductW (no UI, no log) and starts `msiextract
// -C` into an empty folder; each is timed from its start to its end, and
// its processor time and peak resident size are the kernel's account of the
// child. The removal of each installation (REMOVE=ALL) is timed too. The
// sides alternate, 20 runs each unless WI_BENCH_RUNS says otherwise, and the
// medians are printed with their ratio. The fixed cost of a stand-in
// program is printed beside them: a process that starts and ends, and one
// that opens the registry once. Cases named as arguments (small, large,
// registry, sample) run alone.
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

#include "measure.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/testing.h"

namespace fs = std::filesystem;

namespace {

using bench::Median;
using bench::Seconds;

struct Case {
    const char* name;
    int files;
    int perFolder;
    bool large;   // 100 KiB of random bytes per file, else 200 to 8,000 letters
    int values;   // registry values each component writes
    bool sample;  // the product's sample package instead of a built one
    double goal;  // of the ratio of the medians
};

// The wall time, processor time (user and system) and peak resident size
// of one child process.
struct Cost {
    double seconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

double SecondsOf(const struct timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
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

// Runs a program with its output discarded and WINSYS_ROOT set to `root`
// (when given); its cost, ok when it exits 0.
Cost Run(std::vector<std::string> args, const std::string& root = std::string()) {
    Cost cost;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (root.empty() || std::strncmp(*e, "WINSYS_ROOT=", 12) != 0) env.emplace_back(*e);
    if (!root.empty()) env.push_back("WINSYS_ROOT=" + root);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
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

// The medians of a side's runs (peak: the largest); ok when all were.
struct Side {
    std::vector<Cost> runs;
    void Add(const Cost& c) { runs.push_back(c); }
    bool Ok() const {
        return !runs.empty() &&
               std::all_of(runs.begin(), runs.end(), [](const Cost& c) { return c.ok; });
    }
    double Wall() const {
        std::vector<double> v;
        for (const auto& c : runs) v.push_back(c.seconds);
        return Median(v);
    }
    double Cpu() const {
        std::vector<double> v;
        for (const auto& c : runs) v.push_back(c.cpuSeconds);
        return Median(v);
    }
    long Peak() const {
        long p = 0;
        for (const auto& c : runs) p = std::max(p, c.peakKiB);
        return p;
    }
};

// Makes `run` a fresh copy of the machine `machine`, with the package files
// of `packages` linked into its folder C:\packages (outside the timing).
bool FreshMachine(const fs::path& machine, const fs::path& run, const fs::path& packages) {
    std::error_code ec;
    fs::remove_all(run, ec);
    std::string command = "cp -a --reflink=auto '" + machine.string() + "' '" + run.string() + "'";
    if (std::system(command.c_str()) != 0) return false;
    if (packages.empty()) return true;
    fs::create_directories(run / "drive_c" / "packages");
    for (auto& e : fs::directory_iterator(packages)) {
        fs::create_hard_link(e.path(), run / "drive_c" / "packages" / e.path().filename(), ec);
        if (ec) return false;
    }
    return true;
}

// The children.
int InstallChild(const char* package, const char* commandLine) {
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    std::u16string p(package, package + std::strlen(package));
    std::u16string line(commandLine, commandLine + std::strlen(commandLine));
    return MsiInstallProductW(p.c_str(), line.c_str()) == ERROR_SUCCESS ? 0 : 1;
}

// One read of the registry, as the first an installation makes.
int RegistryChild() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return 1;
    RegCloseKey(key);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--install") == 0) return InstallChild(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "--start") == 0) return 0;
    if (argc == 2 && std::strcmp(argv[1], "--registry") == 0) return RegistryChild();
    const char* runsText = std::getenv("WI_BENCH_RUNS");
    const int runs = std::max(1, runsText ? std::atoi(runsText) : 20);
    const std::string root = winsys::testing::CreateMachine();
    const fs::path base =
        fs::path(root).parent_path() / (fs::path(root).filename().string() + "-bench");
    const fs::path machine = base / "machine", run = base / "run", work = base / "work";
    fs::create_directories(base);
    std::string copy = "cp -a '" + root + "' '" + machine.string() + "'";
    if (std::system(copy.c_str()) != 0) {
        std::fprintf(stderr, "the machine could not be copied\n");
        return 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    // A machine a run starts on has its registry, as Windows has: the
    // first program that opens the registry of a new machine makes and
    // fills the database, which is the machine's making, not the run's.
    // The fixed cost of that first open is printed apart.
    Side made;
    for (int i = 0; i < runs; ++i) {
        if (!FreshMachine(machine, run, fs::path())) return 1;
        made.Add(Run({self, "--registry"}, run.string()));
    }
    if (!Run({self, "--registry"}, machine.string()).ok) {
        std::fprintf(stderr, "the registry of the machine could not be made\n");
        return 1;
    }
    const Case cases[] = {{"small", 5000, 100, false, 0, false, 1.2},
                          {"large", 2000, 100, true, 0, false, 1.2},
                          {"registry", 100, 100, false, 20, false, 0},
                          {"sample", 0, 0, false, 0, true, 1.5}};
    int failures = 0;

    // The fixed cost of a stand-in program, in a fresh machine each time.
    Side started, registry;
    for (int i = 0; i < runs; ++i) {
        if (!FreshMachine(machine, run, fs::path())) return 1;
        started.Add(Run({self, "--start"}, run.string()));
        registry.Add(Run({self, "--registry"}, run.string()));
    }
    std::printf(
        "msi_install fixed cost (medians of %d): a process that starts and ends %.1f ms, "
        "with one registry open %.1f ms, the first open of a new machine's registry (the "
        "database made and filled) %.1f ms\n",
        runs, started.Wall() * 1e3, registry.Wall() * 1e3, made.Wall() * 1e3);

    for (const Case& c : cases) {
        bool named = argc < 2;
        for (int i = 1; i < argc; ++i) named = named || std::strcmp(argv[i], c.name) == 0;
        if (!named) continue;
        const fs::path packages = work / "packages";
        std::error_code ec;
        fs::remove_all(work, ec);
        fs::create_directories(packages);
        std::string package;
        if (c.sample) {
            package = "Harvil64.msi";
            for (const char* f : {"Harvil64.msi", "Harvil64_rest.cab", "Harvil64_shared.cab"})
                fs::copy_file(fs::path(WI_SAMPLE_PACKAGES_DIR) / f, packages / f);
        } else {
            package = "big.msi";
            if (!BuildPackage(c, work, packages / package)) {
                std::fprintf(stderr, "wixl could not build the %s package\n", c.name);
                return 1;
            }
        }
        const std::string windowsPackage = "C:\\packages\\" + package;
        Side ours, reference, removal;
        for (int i = 0; i < runs; ++i) {
            auto extract = [&] {
                fs::path extracted = work / "extracted";
                std::error_code e;
                fs::remove_all(extracted, e);
                fs::create_directories(extracted);
                reference.Add(
                    Run({"msiextract", "-C", extracted.string(), (packages / package).string()}));
                fs::remove_all(extracted, e);
            };
            // The sides take turns at going first.
            if (i % 2) extract();
            if (!FreshMachine(machine, run, packages)) return 1;
            Cost install = Run({self, "--install", windowsPackage, ""}, run.string());
            ours.Add(install);
            removal.Add(Run({self, "--install", windowsPackage, "REMOVE=ALL"}, run.string()));
            if (i % 2 == 0) extract();
            if (!install.ok) break;
        }
        if (!ours.Ok() || !removal.Ok() || !reference.Ok()) {
            std::fprintf(stderr, "%s: a run failed (install %d, removal %d, msiextract %d)\n",
                         c.name, ours.Ok(), removal.Ok(), reference.Ok());
            ++failures;
        }
        std::uintmax_t size = fs::file_size(packages / package);
        std::printf("msi_install %s: %s, package %.1f MB, medians of %d runs\n", c.name,
                    c.sample ? "the sample agent package, its cabinets beside it"
                             : (std::to_string(c.files) + " files, " +
                                std::to_string(c.files * c.values) + " registry values")
                                   .c_str(),
                    static_cast<double>(size) / 1e6, runs);
        std::printf("  MsiInstallProductW   %.3f s  cpu %.3f s  peak %ld MiB\n", ours.Wall(),
                    ours.Cpu(), ours.Peak() / 1024);
        std::printf("  msiextract -C        %.3f s  cpu %.3f s  peak %ld MiB\n", reference.Wall(),
                    reference.Cpu(), reference.Peak() / 1024);
        std::printf("  removal (REMOVE=ALL) %.3f s  cpu %.3f s  peak %ld MiB\n", removal.Wall(),
                    removal.Cpu(), removal.Peak() / 1024);
        std::printf("  ratio ours/msiextract %.2f", ours.Wall() / reference.Wall());
        if (c.goal > 0) std::printf(" (goal <= %.1f)", c.goal);
        std::printf(", of processor time %.2f\n", ours.Cpu() / reference.Cpu());
        fs::remove_all(work, ec);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    if (!std::getenv("WINSYS_KEEP_ROOT")) fs::remove_all(root, ec);
    return failures ? 1 : 0;
}

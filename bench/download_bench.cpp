// The same 50 MB file from a local nginx, copied by the web source of
// installation files (WebInstallationFiles::CopyTo) in a process of this
// program and fetched by the curl program, direct and through squid with
// credentials: whole processes, each timed from its start to its exit.
// Each road runs five rounds, the order of the two alternating; prints the
// medians, both rates and ours/curl's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domain/web_installation_files.h"
#include "fs/file_utils.h"
#include "measure.h"
#include "support/domain/web_servers.h"
#include "winsys/testing.h"

namespace {

using bench::Median;
using bench::Seconds;

namespace fs = std::filesystem;
constexpr std::uint64_t kSize = 50ull * 1024 * 1024;
constexpr int kRounds = 5;

class NoProgress : public EnterpriseInstaller::ProgressCallback {
public:
    void OnProgress(unsigned, const std::u16string&) override {}
};

double Rate(double seconds) {
    return static_cast<double>(kSize) / (1024.0 * 1024.0) / seconds;
}

// One CopyTo of big.bin into C:\bench (removed first): the child process.
int Copy(const std::string& base, int proxyPort) {
    std::shared_ptr<Network::HttpProxySettings> proxy;
    if (proxyPort) {
        proxy = std::make_shared<Network::HttpProxySettings>();
        proxy->host = "127.0.0.1";
        proxy->port = static_cast<std::uint16_t>(proxyPort);
        proxy->login = "bench";
        proxy->password = "bench-password";
    }
    const fs::path target = fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "bench";
    fs::remove_all(target);
    fs::create_directories(target);
    std::unique_ptr<rio_dir> out(FileUtils::OpenDirectory(u"C:\\bench"));
    EnterpriseInstaller::WebInstallationFiles files(
        std::u16string(base.begin(), base.end()), "", std::move(proxy),
        std::make_shared<EnterpriseInstaller::UnattendedRetry>(0, 0));
    NoProgress progress;
    std::uint64_t done = 0;
    Common::Event cancel(true, false);
    files.CopyTo(progress, u"big.bin", *out, kSize, done, cancel);
    if (fs::file_size(target / "big.bin") != kSize) {
        std::fprintf(stderr, "short copy\n");
        return 1;
    }
    return 0;
}

// The seconds a shell command takes; negative when it fails.
double Time(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    return std::system(command.c_str()) == 0 ? Seconds(start) : -1;
}

void Report(const char* road, double ours, double curl) {
    std::printf("%-14s ours %.3f s %8.1f MB/s   curl %.3f s %8.1f MB/s   ours/curl (time) %.2f\n",
                road, ours, Rate(ours), curl, Rate(curl), ours / curl);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--copy") {
        try {
            return Copy(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the copy failed: %s\n", e.what());
            return 1;
        }
    }
    winsys::testing::CreateMachine();
    const fs::path dir = webtest::TempFolder("wi-bench-download-");
    {
        std::FILE* f = std::fopen((dir / "big.bin").c_str(), "wb");
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (std::uint64_t i = 0; i < kSize / block.size(); ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    webtest::Nginx nginx(dir);
    webtest::Squid squid("bench", "bench-password");
    if (!nginx.Ready() || !squid.Ready()) {
        std::fprintf(stderr, "servers did not start\n");
        return 1;
    }
    const std::string base = nginx.Url("/files/");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string curlOut = "-o '" + (dir / "curl.bin").string() + "' '" + base + "big.bin'";
    struct Road {
        const char* name;
        std::string ours;
        std::string curl;
    };
    const std::string port = std::to_string(squid.Port());
    const Road roads[] = {
        {"direct", "'" + self + "' --copy '" + base + "'", "curl -s -f " + curlOut},
        {"through squid", "'" + self + "' --copy '" + base + "' " + port,
         "curl -s -f -x http://127.0.0.1:" + port + " -U bench:bench-password " + curlOut},
    };
    // Warm the page cache once, then measure each road.
    Time(roads[0].curl);
    std::printf("50 MB from local nginx, whole processes, medians of %d alternating rounds\n",
                kRounds);
    for (const Road& road : roads) {
        std::vector<double> ours, curl;
        for (int round = 0; round < kRounds; ++round) {
            double a = 0, b = 0;
            if (round % 2 == 0) {
                a = Time(road.ours);
                b = Time(road.curl);
            } else {
                b = Time(road.curl);
                a = Time(road.ours);
            }
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "%s: a run failed (ours %.3f, curl %.3f)\n", road.name, a, b);
                return 1;
            }
            ours.push_back(a);
            curl.push_back(b);
        }
        Report(road.name, Median(ours), Median(curl));
    }
    fs::remove_all(dir);
    return 0;
}

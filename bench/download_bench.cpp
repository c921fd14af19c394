// The same 200 MB file from a local nginx, copied by the web source of
// installation files (WebInstallationFiles::CopyTo) and fetched by the curl
// program in the same run, direct and through squid with credentials;
// prints both rates and ours/curl's. Each road runs three times, ours and
// curl's in turn, and the best time of each counts (the machine is shared).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "domain/web_installation_files.h"
#include "fs/file_utils.h"
#include "support/domain/web_servers.h"
#include "winsys/testing.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kSize = 200ull * 1024 * 1024;

class NoProgress : public EnterpriseInstaller::ProgressCallback {
public:
    void OnProgress(unsigned, const std::u16string&) override {}
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Rate(double seconds) {
    return static_cast<double>(kSize) / (1024.0 * 1024.0) / seconds;
}

// Seconds of one CopyTo of big.bin into C:\bench (removed first).
double Ours(const std::string& base, std::shared_ptr<Network::HttpProxySettings> proxy) {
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
    const auto start = std::chrono::steady_clock::now();
    files.CopyTo(progress, u"big.bin", *out, kSize, done, cancel);
    const double seconds = Seconds(start);
    if (fs::file_size(target / "big.bin") != kSize) std::fprintf(stderr, "short copy\n");
    return seconds;
}

double Curl(const std::string& url, const std::string& options, const fs::path& dir) {
    fs::remove(dir / "curl.bin");
    const std::string command =
        "curl -s -f " + options + " -o '" + (dir / "curl.bin").string() + "' '" + url + "'";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "curl failed\n");
    return Seconds(start);
}

void Report(const char* road, double ours, double curl) {
    std::printf("%-14s ours %8.1f MB/s   curl %8.1f MB/s   ours/curl %.2f\n", road, Rate(ours),
                Rate(curl), curl / ours);
}

}  // namespace

int main() {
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
    auto proxy = std::make_shared<Network::HttpProxySettings>();
    proxy->host = "127.0.0.1";
    proxy->port = static_cast<std::uint16_t>(squid.Port());
    proxy->login = "bench";
    proxy->password = "bench-password";
    const std::string viaProxy =
        "-x http://127.0.0.1:" + std::to_string(squid.Port()) + " -U bench:bench-password";
    // Warm the page cache once, then measure each road.
    Curl(base + "big.bin", "", dir);
    double direct = 1e9, curlDirect = 1e9, proxied = 1e9, curlProxied = 1e9;
    for (int round = 0; round < 3; ++round) {
        direct = std::min(direct, Ours(base, nullptr));
        curlDirect = std::min(curlDirect, Curl(base + "big.bin", "", dir));
        proxied = std::min(proxied, Ours(base, proxy));
        curlProxied = std::min(curlProxied, Curl(base + "big.bin", viaProxy, dir));
    }
    std::printf("200 MB from local nginx\n");
    Report("direct", direct, curlDirect);
    Report("through squid", proxied, curlProxied);
    fs::remove_all(dir);
    return 0;
}

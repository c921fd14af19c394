// One million records through a log-scope channel writing gzip members
// (compress 1), timed until the channel's Close returns; in the same run
// the very bytes the channel formatted are piped into `gzip -5`, the
// members' compression level. Both input rates, both compressed sizes and
// the rate ratio are printed.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/logging.h"
#include "logging/logging_manager.h"
#include "winsys/testing.h"

namespace {

int kRecords = 1000000;
constexpr const char* kPayload = "the quick brown fox jumps over the lazy dog";

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The text of a gzip file of one or more members.
std::string Gunzip(const std::string& path) {
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<char> buffer(1 << 20);
    int n;
    while ((n = gzread(f, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
        out.append(buffer.data(), static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) kRecords = std::atoi(argv[1]);
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string root = std::getenv("WINSYS_ROOT") ? std::getenv("WINSYS_ROOT") : "";
    bool ownRoot = root.empty();
    if (ownRoot) root = winsys::testing::CreateMachine();
    const std::string dir = root + "/drive_c/bench";
    std::filesystem::create_directories(dir);
    const std::string ours = dir + "/scope.0.log.gz";
    const std::string theirs = dir + "/gzip5.gz";

    double oursSeconds = 1e30, theirSeconds = 1e30;
    std::uintmax_t oursBytes = 0, theirBytes = 0;
    std::size_t input = 0;
    for (int round = 0; round < rounds; ++round) {
        std::error_code ec;
        for (int i = 0; i < 3; ++i)
            std::filesystem::remove(dir + "/scope." + std::to_string(i) + ".log.gz", ec);

        // A log-scope channel with gzip members and the default line
        // pieces; no size limit, so that one file holds the whole run.
        Logging::LogScopeConfig config("scope", 0xFFFFFFFF, 3, 1, false);
        config.folder = "C:\\bench";
        config.flags = Logging::OF_DEFAULT;
        if (Logging::LoggingManager::Instance().TuneChannel("scope", config) != 0) {
            std::fprintf(stderr, "cannot tune the log-scope channel\n");
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRecords; ++i)
            Logging::WriteFormat("scope", Logging::INFORMATION, "bench record %d: %s", i, kPayload);
        Logging::RemoveChannel("scope");
        oursSeconds = std::min(oursSeconds, Seconds(start));
        oursBytes = std::filesystem::file_size(ours);

        // The same bytes through gzip -5, fed from memory through a pipe.
        std::string text = Gunzip(ours);
        input = text.size();
        start = std::chrono::steady_clock::now();
        FILE* gzip = popen(("gzip -5 -n > '" + theirs + "'").c_str(), "w");
        if (!gzip) {
            std::fprintf(stderr, "cannot start gzip\n");
            return 1;
        }
        std::fwrite(text.data(), 1, text.size(), gzip);
        if (pclose(gzip) != 0) {
            std::fprintf(stderr, "gzip failed\n");
            return 1;
        }
        theirSeconds = std::min(theirSeconds, Seconds(start));
        theirBytes = std::filesystem::file_size(theirs);
    }

    double mb = static_cast<double>(input) / 1e6;
    std::printf("records: %d per run, %zu bytes of formatted text, best of %d rounds\n", kRecords,
                input, rounds);
    std::printf("log-scope channel, compress 1: %.3f s, %.1f MB/s in, %ju bytes out\n", oursSeconds,
                mb / oursSeconds, oursBytes);
    std::printf("gzip -5 (piped):               %.3f s, %.1f MB/s in, %ju bytes out\n",
                theirSeconds, mb / theirSeconds, theirBytes);
    std::printf("ratio (log-scope rate / gzip -5 rate): %.2f\n", theirSeconds / oursSeconds);
    std::error_code ec;
    if (ownRoot) {
        std::filesystem::remove_all(root, ec);
    } else {
        std::filesystem::remove(ours, ec);
        std::filesystem::remove(theirs, ec);
    }
    return 0;
}

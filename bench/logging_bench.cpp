// One million records through a file channel, and the same records through
// spdlog's synchronous (thread-safe) basic file sink, in one run: same text, same line
// layout (zoned timestamp, thread id, signature, CR LF) and the same flush
// policy (every record reaches the file before the call returns). First from
// one thread, then from eight threads writing to the one channel (and the
// one logger) at once.
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logging/logging.h"
#include "measure.h"
#include "winsys/crt.h"
#include "winsys/testing.h"

namespace {

using bench::Median;
using bench::Seconds;

int kRecords = 1000000;
constexpr const char* kPayload = "the quick brown fox jumps over the lazy dog";

// The median of the rounds' figures (0 for none).
// The file channel as both parts use it: the default line flags, no size
// limit (the reference sink does not rotate).
bool TuneFileChannel() {
    Logging::_log_file_channel_config c{};
    c.size = sizeof c;
    c.type = Logging::TYPE_FILE;
    c.enabled = 1;
    c.level = Logging::INFORMATION;
    c.flags = Logging::OF_DEFAULT;
    c.append = 0;
    c.maxSize = 0xFFFFFFFF;
    c.file = "C:\\bench\\logging.log";
    if (Logging::TuneChannel("file", &c) == 0) return true;
    std::fprintf(stderr, "cannot tune the file channel\n");
    return false;
}

// spdlog: the synchronous basic file sink, flushed after every record; its
// thread-safe form, as a file channel may be written by any thread.
std::unique_ptr<spdlog::logger> MakeLogger(const std::string& path) {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
    auto logger = std::make_unique<spdlog::logger>("bench", sink);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%Y-%m-%dT%H:%M:%S:%e%z %t I00000000: %v", spdlog::pattern_time_type::local, "\r\n"));
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

// The seconds `threads` threads take to write `records` records in all,
// each its share, started together.
template <class Write>
double Threaded(int threads, int records, Write write) {
    std::vector<std::thread> workers;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ++ready;
            while (!go) std::this_thread::yield();
            for (int i = t; i < records; i += threads) write(i);
        });
    while (ready != threads) std::this_thread::yield();
    auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& w : workers) w.join();
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) kRecords = std::atoi(argv[1]);  // a shorter run for tracing
    std::string root = std::getenv("WINSYS_ROOT") ? std::getenv("WINSYS_ROOT") : "";
    // A machine made here goes when the run ends: the three files of a run
    // take about 340 MB.
    bool ownRoot = root.empty();
    if (ownRoot) root = winsys::testing::CreateMachine();
    std::filesystem::create_directories(root + "/drive_c/bench");
    std::string ours = root + "/drive_c/bench/logging.log";
    std::string theirs = root + "/drive_c/bench/spdlog.log";
    // The two sides take turns in chunks of records, each round on fresh
    // files, so that both see the same machine: this VM's speed drifts by
    // tens of percent over seconds, which a side running alone for a whole
    // round would be charged with. Each side's figure is the median of its
    // rounds.
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // A third argument "ours" or "theirs" runs one side alone (for profiling).
    std::string only = argc > 3 ? argv[3] : "";
    constexpr int kChunk = 2000;
    std::vector<double> oursRounds, theirRounds;
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);

        if (!TuneFileChannel()) return 1;
        auto logger = MakeLogger(theirs);

        double oursRound = 0, theirRound = 0;
        for (int from = 0; from < kRecords; from += kChunk) {
            int to = std::min(kRecords, from + kChunk);
            auto start = std::chrono::steady_clock::now();
            for (int i = from; i < to && only != "theirs"; ++i)
                Logging::WriteFormat("file", Logging::INFORMATION, "bench record %d: %s", i,
                                     kPayload);
            oursRound += Seconds(start);
            start = std::chrono::steady_clock::now();
            for (int i = from; i < to && only != "ours"; ++i)
                logger->info("bench record {}: {}", i, kPayload);
            theirRound += Seconds(start);
        }
        logger->flush();
        Logging::RemoveChannel("file");
        oursRounds.push_back(oursRound);
        theirRounds.push_back(theirRound);
    }
    const double oursSeconds = Median(oursRounds), theirSeconds = Median(theirRounds);
    auto oursBytes = std::filesystem::file_size(ours);
    auto theirBytes = std::filesystem::file_size(theirs);

    // Eight threads on the one channel and on the one logger; the sides
    // alternate, a whole run each, on fresh files.
    constexpr int kThreads = 8;
    std::vector<double> oursThreadedRounds, theirThreadedRounds;
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
        if (only != "theirs") {
            if (!TuneFileChannel()) return 1;
            oursThreadedRounds.push_back(Threaded(kThreads, kRecords, [](int i) {
                Logging::WriteFormat("file", Logging::INFORMATION, "bench record %d: %s", i,
                                     kPayload);
            }));
            Logging::RemoveChannel("file");
        }
        if (only != "ours") {
            auto logger = MakeLogger(theirs);
            theirThreadedRounds.push_back(Threaded(kThreads, kRecords, [&](int i) {
                logger->info("bench record {}: {}", i, kPayload);
            }));
            logger->flush();
        }
    }
    const double oursThreaded = Median(oursThreadedRounds);
    const double theirThreaded = Median(theirThreadedRounds);

    // The floor under the file channel: the same number of line-sized
    // writes through the stand-in's C runtime alone.
    std::string line(111, 'x');
    int fd = -1;
    _sopen_s(&fd, "C:\\bench\\floor.log", _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR,
             _S_IREAD | _S_IWRITE);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords && fd != -1; ++i)
        _write(fd, line.data(), static_cast<unsigned>(line.size()));
    double floorSeconds = Seconds(start);
    if (fd != -1) _close(fd);

    std::printf("records: %d per run, in turns of %d, medians of %d rounds\n", kRecords, kChunk,
                rounds);
    std::printf("logging file channel:  %.3f s, %.0f records/s, %llu bytes\n", oursSeconds,
                kRecords / oursSeconds, static_cast<unsigned long long>(oursBytes));
    std::printf("spdlog basic file sink: %.3f s, %.0f records/s, %llu bytes\n", theirSeconds,
                kRecords / theirSeconds, static_cast<unsigned long long>(theirBytes));
    std::printf("ratio (logging rate / spdlog rate): %.2f\n", theirSeconds / oursSeconds);
    std::printf(
        "%d threads, one channel: logging %.3f s, %.0f records/s; spdlog %.3f s, %.0f "
        "records/s; medians of %d alternating rounds\n",
        kThreads, oursThreaded, kRecords / oursThreaded, theirThreaded, kRecords / theirThreaded,
        rounds);
    std::printf("ratio, %d threads (logging rate / spdlog rate): %.2f\n", kThreads,
                theirThreaded / oursThreaded);
    std::printf("floor: %d bare _write calls of one line through the stand-in: %.3f s\n", kRecords,
                floorSeconds);
    std::error_code ec;
    if (ownRoot) {
        std::filesystem::remove_all(root, ec);
    } else {
        std::filesystem::remove(ours, ec);
        std::filesystem::remove(theirs, ec);
        std::filesystem::remove(root + "/drive_c/bench/floor.log", ec);
    }
    return 0;
}

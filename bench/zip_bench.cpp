// Reads every entry of a generated 200 MB ZIP archive (stored and deflated
// entries, made with the zip tool) with our reader, through the Win32 file
// functions of a temporary machine, and extracts the same archive with
// `unzip -p` to /dev/null in the same run; prints both times and the ratio.
// Then whole processes on a 3 MB archive: this program reading every entry
// beside bsdtar -xOf.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/zip_file.h"
#include "measure.h"
#include "winsys/testing.h"

namespace {

using bench::Median;
using bench::Seconds;

namespace fs = std::filesystem;

// `stored` incompressible files of `storedBytes` (stored) and `texts` text
// files of `textBytes` (deflated), zipped into NAME.zip in `dir`.
bool MakeArchive(const fs::path& dir, const std::string& name, int stored, std::size_t storedBytes,
                 int texts, std::size_t textBytes) {
    const fs::path src = dir / (name + "-src");
    fs::create_directories(src);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(storedBytes / 8);
    for (int i = 0; i < stored; ++i) {
        for (auto& v : block) v = rng();
        std::ofstream out(src / ("random" + std::to_string(i) + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
    for (int i = 0; i < texts; ++i) {
        std::string text;
        text.reserve(textBytes);
        while (text.size() < textBytes) {
            std::uint64_t r = rng();
            text += "record " + std::to_string(r % 100000) + " value " +
                    std::to_string((r >> 20) % 1000000) + " state " +
                    ((r >> 50) % 2 ? "open\n" : "closed\n");
        }
        std::ofstream out(src / ("text" + std::to_string(i) + ".txt"), std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::string cmd = "cd '" + src.string() + "' && zip -q -X -n .bin ../" + name +
                      ".zip *.bin *.txt && cd .. && rm -rf '" + src.string() + "'";
    return std::system(cmd.c_str()) == 0;
}

// Reads every entry of the archive at the Windows path; the bytes read, or
// -1 when it does not open or an entry cannot be read.
std::int64_t ReadAll(const char16_t* path, int* entries) {
    Common::ref_ptr<Common::archive_dir> zip(Common::OpenZipFile(Common::OpenHostFile(path)));
    if (!zip) return -1;
    std::vector<char> buffer(1 << 20);
    std::int64_t total = 0;
    *entries = 0;
    Common::ref_ptr<Common::archive_iterator> it(zip->GetIterator());
    do {
        Common::ref_ptr<Common::sized_input> f(zip->OpenI(it.get(), 0));
        std::size_t n = 0;
        do {
            f->Read(buffer.data(), buffer.size(), &n);
            total += static_cast<std::int64_t>(n);
        } while (n != 0);
        if (!f->IsOk()) return -1;
        ++*entries;
    } while (it->Next());
    return total;
}

// The processor time (user and system) of the ended children so far.
double ChildrenCpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The seconds a shell command takes (and in `cpu`, when given, the
// processor time of it and its shell); negative when it fails.
double TimeCommand(const std::string& command, double* cpu = nullptr) {
    const double before = ChildrenCpu();
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    const double seconds = Seconds(start);
    if (cpu) *cpu = ChildrenCpu() - before;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // The whole-process side: this program reading every entry of one
    // archive of the machine it is given.
    if (argc == 3 && std::string(argv[1]) == "--read") {
        int entries = 0;
        const std::string path = argv[2];
        return ReadAll(std::u16string(path.begin(), path.end()).c_str(), &entries) < 0 ? 1 : 0;
    }
    std::string root = winsys::testing::CreateMachine();
    fs::path dir = fs::path(root) / "drive_c" / "bench";
    std::printf("making the archives ...\n");
    // 22 incompressible files of 8 MB and 16 text files of 6 MB: about
    // 200 MB of archive; and one of about 3 MB.
    if (!MakeArchive(dir, "bench", 22, 8u << 20, 16, 6u << 20) ||
        !MakeArchive(dir, "small", 3, 768u << 10, 4, 1u << 20)) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    fs::path archive = dir / "bench.zip";
    std::uintmax_t size = fs::file_size(archive);

    double best = 1e9;
    std::int64_t total = 0;
    int entries = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        total = ReadAll(u"C:\\bench\\bench.zip", &entries);
        if (total < 0) {
            std::fprintf(stderr, "reading the archive failed\n");
            return 1;
        }
        double t = Seconds(start);
        if (t < best) best = t;
    }

    double unzipBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double t = TimeCommand("unzip -p '" + archive.string() + "' > /dev/null");
        if (t < 0) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
        if (t < unzipBest) unzipBest = t;
    }

    std::printf("archive: %.1f MB, %d entries, %.1f MB uncompressed\n", size / 1e6, entries,
                total / 1e6);
    std::printf("zip reader: %.3f s (%.0f MB/s)\n", best, total / 1e6 / best);
    std::printf("unzip -p:   %.3f s (%.0f MB/s)\n", unzipBest, total / 1e6 / unzipBest);
    std::printf("ratio (zip reader / unzip): %.2f\n", best / unzipBest);

    // Whole processes on the small archive: this program reading every
    // entry, and bsdtar -xOf to /dev/null; alternating rounds of 20 runs each,
    // the median of each side's mean run.
    const fs::path small = dir / "small.zip";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string ours = "'" + self + "' --read 'C:\\bench\\small.zip'";
    const std::string bsdtar = "bsdtar -xOf '" + small.string() + "' > /dev/null";
    constexpr int kRounds = 7, kRuns = 20;
    std::vector<double> oursRuns, theirRuns, oursCpu, theirCpu;
    for (int round = 0; round < kRounds; ++round) {
        double a = 0, b = 0, aCpu = 0, bCpu = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn == 0) == (round % 2 == 0);
            double& sum = oursNow ? a : b;
            double& cpuSum = oursNow ? aCpu : bCpu;
            for (int i = 0; i < kRuns; ++i) {
                double cpu = 0;
                const double t = TimeCommand(oursNow ? ours : bsdtar, &cpu);
                if (t < 0) {
                    std::fprintf(stderr, "%s failed\n", oursNow ? "reading" : "bsdtar");
                    return 1;
                }
                sum += t / kRuns;
                cpuSum += cpu / kRuns;
            }
        }
        oursRuns.push_back(a);
        theirRuns.push_back(b);
        oursCpu.push_back(aCpu);
        theirCpu.push_back(bCpu);
    }
    std::printf(
        "whole processes, %.1f MB archive: ours %.2f ms (cpu %.2f), bsdtar -xOf %.2f ms (cpu "
        "%.2f), ours / bsdtar %.2f, cpu %.2f (medians of %d alternating rounds of %d runs, "
        "through sh)\n",
        fs::file_size(small) / 1e6, Median(oursRuns) * 1000, Median(oursCpu) * 1000,
        Median(theirRuns) * 1000, Median(theirCpu) * 1000, Median(oursRuns) / Median(theirRuns),
        Median(oursCpu) / Median(theirCpu), kRounds, kRuns);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

// Reads every entry of a generated 200 MB ZIP archive (stored and deflated
// entries, made with the zip tool) with our reader, through the Win32 file
// functions of a temporary machine, and extracts the same archive with
// `unzip -p` to /dev/null in the same run; prints both times and the ratio.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/zip_file.h"
#include "winsys/testing.h"

namespace {

namespace fs = std::filesystem;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// 22 incompressible files of 8 MB (stored) and 16 text files of 6 MB
// (deflated): about 200 MB of archive.
bool MakeArchive(const fs::path& dir) {
    fs::create_directories(dir / "src");
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(1 << 20);  // 8 MB
    for (int i = 0; i < 22; ++i) {
        for (auto& v : block) v = rng();
        std::ofstream out(dir / "src" / ("random" + std::to_string(i) + ".bin"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
    for (int i = 0; i < 16; ++i) {
        std::string text;
        text.reserve(6u << 20);
        while (text.size() < (6u << 20)) {
            std::uint64_t r = rng();
            text += "record " + std::to_string(r % 100000) + " value " +
                    std::to_string((r >> 20) % 1000000) + " state " +
                    ((r >> 50) % 2 ? "open\n" : "closed\n");
        }
        std::ofstream out(dir / "src" / ("text" + std::to_string(i) + ".txt"), std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::string cmd = "cd '" + (dir / "src").string() +
                      "' && zip -q -X -n .bin ../bench.zip *.bin *.txt && cd .. && rm -rf src";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main() {
    std::string root = winsys::testing::CreateMachine();
    fs::path dir = fs::path(root) / "drive_c" / "bench";
    std::printf("making the archive ...\n");
    if (!MakeArchive(dir)) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    fs::path archive = dir / "bench.zip";
    std::uintmax_t size = fs::file_size(archive);

    double best = 1e9;
    std::uint64_t total = 0;
    int entries = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        Common::ref_ptr<Common::archive_dir> zip(
            Common::OpenZipFile(Common::OpenHostFile(u"C:\\bench\\bench.zip")));
        if (!zip) {
            std::fprintf(stderr, "the archive does not open\n");
            return 1;
        }
        std::vector<char> buffer(1 << 20);
        total = 0;
        entries = 0;
        Common::ref_ptr<Common::archive_iterator> it(zip->GetIterator());
        do {
            Common::ref_ptr<Common::sized_input> f(zip->OpenI(it.get(), 0));
            std::size_t n = 0;
            do {
                f->Read(buffer.data(), buffer.size(), &n);
                total += n;
            } while (n != 0);
            if (!f->IsOk()) {
                std::fprintf(stderr, "reading an entry failed\n");
                return 1;
            }
            ++entries;
        } while (it->Next());
        double t = Seconds(start);
        if (t < best) best = t;
    }

    double unzipBest = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        std::string cmd = "unzip -p '" + archive.string() + "' > /dev/null";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "unzip failed\n");
            return 1;
        }
        double t = Seconds(start);
        if (t < unzipBest) unzipBest = t;
    }

    std::printf("archive: %.1f MB, %d entries, %.1f MB uncompressed\n", size / 1e6, entries,
                total / 1e6);
    std::printf("zip reader: %.3f s (%.0f MB/s)\n", best, total / 1e6 / best);
    std::printf("unzip -p:   %.3f s (%.0f MB/s)\n", unzipBest, total / 1e6 / unzipBest);
    std::printf("ratio (zip reader / unzip): %.2f\n", best / unzipBest);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

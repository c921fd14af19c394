// Writes a gzip log file with two closed members and one open member that
// already has compressed bytes in the file, says "ready" on its standard
// output and waits to be killed:
//   gz_crash_writer FOLDER PREFIX
// The closed members hold the records "closed N"; the open member holds
// 600 records "open N" padded with pseudo-random letters, so that it does
// not compress away into the compressor's buffers.
#include <cstdio>
#include <string>
#include <vector>

#include "core/text.h"
#include "logging/gz_writer.h"
#include "winsys/windows.h"

namespace {

void Batch(Logging::GzWriter& writer, const std::vector<std::string>& records) {
    std::string bytes;
    std::vector<std::size_t> sizes;
    for (const std::string& r : records) {
        bytes += r;
        sizes.push_back(r.size());
    }
    writer.Write(bytes.data(), sizes);
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    if (argc != 3) return 2;
    std::string folder = Core::ConvertToUtf8(argv[1]);
    Logging::LogScopeConfig config(Core::ConvertToUtf8(argv[2]), 0xFFFFFFFF, 3, 1, false);
    Logging::GzWriter writer(folder, config, nullptr, nullptr);
    if (writer.Open() != 0) return 3;
    std::vector<std::string> closed;
    for (int i = 0; i < 700; ++i) {
        std::string r = "closed " + std::to_string(i) + " ";
        r.resize(99, '.');
        closed.push_back(r + "\n");
    }
    Batch(writer, closed);
    writer.Flush();
    std::vector<std::string> open;
    unsigned seed = 12345;
    for (int i = 0; i < 600; ++i) {
        std::string r = "open " + std::to_string(i) + " ";
        while (r.size() < 99) {
            seed = seed * 1103515245u + 12345u;
            r += static_cast<char>('a' + (seed >> 16) % 26);
        }
        open.push_back(r + "\n");
    }
    Batch(writer, open);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) Sleep(1000);
}

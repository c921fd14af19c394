// Replays the seed corpus of the fuzz targets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../fuzz/core_targets.h"

namespace {

void Replay(const std::string& name, void (*target)(const std::uint8_t*, std::size_t)) {
    std::string file = __FILE__;
    std::filesystem::path dir =
        std::filesystem::path(file).parent_path() / ".." / "data" / "fuzz" / name;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0);
}

TEST(FuzzSeeds, ErrorBytes) {
    Replay("error_bytes", fuzz::ErrorBytes);
}
TEST(FuzzSeeds, Format) {
    Replay("format", fuzz::Format);
}
TEST(FuzzSeeds, UriDecode) {
    Replay("uri_decode", fuzz::UriDecode);
}

}  // namespace

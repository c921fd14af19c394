// Replays the seed corpus of one fuzz target (tests/data/fuzz/NAME/) through
// the target's body, one test trace per seed file.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/check_result.h"

namespace fuzz_replay {

[[nodiscard]] inline ::testing::AssertionResult Replay(const std::string& name,
                                                       void (*target)(const std::uint8_t*,
                                                                      std::size_t)) {
    std::filesystem::path dir = std::filesystem::path(WI_FUZZ_SEEDS) / name;
    CHECK_TRUE(std::filesystem::is_directory(dir)) << dir;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0);
    return ::testing::AssertionSuccess();
}

}  // namespace fuzz_replay

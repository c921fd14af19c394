// A scratch machine for a fuzz target's whole run, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "winsys/testing.h"

namespace fuzz {

inline void UseScratchMachine() {
    static auto* root = new std::string(winsys::testing::CreateMachine());
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(*root, ec);
    });
}

}  // namespace fuzz

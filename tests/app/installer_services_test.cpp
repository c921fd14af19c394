#include "app/services/installer_services.h"

#include <gtest/gtest.h>

#include "winsys/testing.h"

namespace {

TEST(InstallerServices, SystemArchitectureAndGenerationFollowTheMachine) {
    struct Case {
        const char* profile;
        const char* architecture;
        const char* generation;
    } cases[] = {
        {"", "x64", "modern"},
        {"processor:\n  architecture: x86\n", "x86", "modern"},
        {"processor:\n  architecture: arm64\n", "arm64", "modern"},
        {"processor:\n  architecture: ia64\n", "", "modern"},
        {"windows:\n  major: 10\n  minor: 0\n  build: 17763\n", "x64", "modern"},
        {"windows:\n  major: 10\n  minor: 0\n  build: 17134\n", "x64", "legacy"},
        {"windows:\n  major: 6\n  minor: 3\n  build: 9600\n", "x64", "legacy"},
    };
    for (const auto& c : cases) {
        winsys::testing::LoadProfile(c.profile);
        EXPECT_EQ(GetSystemArchitecture(), c.architecture) << c.profile;
        EXPECT_EQ(GetSystemGeneration(), c.generation) << c.profile;
    }
    winsys::testing::LoadProfile("");
}

}  // namespace

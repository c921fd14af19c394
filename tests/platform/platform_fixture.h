// Helpers shared by the platform tests: switching the machine between the
// NT and 9x families (the API layer is chosen again), and registry setup.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "layer/layer_state.h"
#include "platform/layer.h"
#include "support/check_result.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

namespace platform_test {

// Makes the machine a Windows 9x one for the life of the object; `more` adds
// facts to its profile (YAML).
class Windows9xMachine {
public:
    explicit Windows9xMachine(const std::string& more = std::string()) {
        winsys::testing::LoadProfile("windows:\n  major: 4\n  minor: 10\n  platform: 9x\n" + more);
        Windows::ReinitializeApiLayer();
    }
    ~Windows9xMachine() {
        winsys::testing::LoadProfile("");
        Windows::ReinitializeApiLayer();
    }
};

[[nodiscard]] inline ::testing::AssertionResult ImportReg(const std::string& body) {
    std::string error;
    CHECK_TRUE(winsys::testing::ImportRegistryText(
        "Windows Registry Editor Version 5.00\n\n" + body, &error))
        << error;
    return ::testing::AssertionSuccess();
}

}  // namespace platform_test

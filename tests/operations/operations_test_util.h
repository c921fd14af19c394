// Shared pieces of the operations tests: an issue collector, a probe of the
// default log channel and machine set-up helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/issue.h"
#include "app/services/inspection.h"
#include "check_result.h"
#include "core/error.h"
#include "core/text.h"
#include "flow/flow_test_util.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"
#include "winsys/windows.h"

namespace optest {

class Issues : public InstSupp::Consumer<EnterpriseInstaller::Issue> {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override { list.push_back(issue); }
    std::vector<std::uint32_t> Codes() const {
        std::vector<std::uint32_t> codes;
        for (const auto& i : list) codes.push_back(i.code);
        return codes;
    }
    std::vector<EnterpriseInstaller::Issue> list;
};

inline std::vector<std::uint32_t> CodesOf(EnterpriseInstaller::Inspector& inspector) {
    Issues issues;
    inspector.Inspect(issues);
    return issues.Codes();
}

inline std::vector<EnterpriseInstaller::Issue> IssuesOf(EnterpriseInstaller::Inspector& inspector) {
    Issues issues;
    inspector.Inspect(issues);
    return issues.list;
}

// The texts that reach the default channel, for the life of the object.
class LogProbe : public flowtest::LogProbe {
public:
    LogProbe() { EXPECT_TRUE(Attach()); }
    ~LogProbe() { Detach(); }
};

[[nodiscard]] inline ::testing::AssertionResult ImportReg(const std::string& body) {
    std::string error;
    CHECK_TRUE(winsys::testing::ImportRegistryText(
        "Windows Registry Editor Version 5.00\n\n" + body, &error))
        << error;
    return ::testing::AssertionSuccess();
}

// The code of the Common::Error the call throws, 0 when it throws none.
template <class F>
std::uint32_t ThrownCode(F&& call) {
    try {
        call();
    } catch (const Common::Error& e) {
        return e.GetCode();
    }
    return 0;
}

}  // namespace optest

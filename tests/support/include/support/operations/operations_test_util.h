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
#include "core/error.h"
#include "core/text.h"
#include "support/check_result.h"
#include "support/flow/flow_test_util.h"
#include "winsys/filesec.h"
#include "winsys/security.h"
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

// The number of entries of a file's or folder's access list when it is
// protected and each entry has exactly the inheritance flags `inherit`
// (object and container inheritance); -1 otherwise, -2 when the list
// cannot be read.
inline int ProtectedEntries(const std::u16string& path, DWORD inherit) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return -2;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    int entries = (control & SE_DACL_PROTECTED) && dacl ? static_cast<int>(dacl->AceCount) : -1;
    for (int i = 0; i < entries; ++i) {
        ACE_HEADER* ace = nullptr;
        const DWORD both = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        if (!GetAce(dacl, static_cast<DWORD>(i), reinterpret_cast<LPVOID*>(&ace)) ||
            (ace->AceFlags & both) != inherit)
            entries = -1;
    }
    LocalFree(sd);
    return entries;
}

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

// The Hyper-V presence check over WMI profiles, with scripted WMI failures
// and the virtual clock for its pauses.
#include "operations/hyperv_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/operations/operations_test_util.h"
#include "winsys/testing_wmi.h"

namespace {

using EnterpriseInstaller::kIssueHyperV;
using optest::CodesOf;
using Codes = std::vector<std::uint32_t>;

constexpr char kFeature[] =
    "wmi:\n  root\\cimv2:\n    Win32_OptionalFeature:\n"
    "      - {Name: Microsoft-Hyper-V, InstallState: 1, Caption: Hyper-V}\n"
    "      - {Name: Other, InstallState: 1, Caption: Other}\n";
constexpr char kFeatureDisabled[] =
    "wmi:\n  root\\cimv2:\n    Win32_OptionalFeature:\n"
    "      - {Name: Microsoft-Hyper-V, InstallState: 2, Caption: Hyper-V}\n";

class HyperVCheck : public ::testing::Test {
protected:
    void TearDown() override {
        winsys::testing::ResetHooks();
        winsys::testing::LoadProfile("");
    }
};

TEST_F(HyperVCheck, SupportAndInstallationAcrossProfiles) {
    struct Case {
        const char* name;
        std::string profile;
        Codes expected;
        bool queried;
    } cases[] = {
        {"Server 2022 with the feature", kFeature, {}, true},
        {"Server 2022, feature disabled", kFeatureDisabled, {kIssueHyperV}, true},
        {"32-bit Windows 10",
         std::string("windows: {major: 10, minor: 0, product_type: workstation}\n"
                     "processor: {architecture: x86}\n") +
             kFeature,
         {kIssueHyperV},
         false},
        {"64-bit Windows 7",
         std::string("windows: {major: 6, minor: 1, service_pack_major: 1, product_type: "
                     "workstation}\n") +
             kFeature,
         {kIssueHyperV},
         false},
        {"64-bit Windows 8 workstation",
         std::string("windows: {major: 6, minor: 2, product_type: workstation}\n") + kFeature,
         {},
         true},
        {"64-bit Server 2008 with the role",
         "windows: {major: 6, minor: 0, service_pack_major: 2}\n"
         "wmi:\n  root\\cimv2:\n    Win32_ServerFeature:\n      - {ID: 20, Name: Hyper-V}\n",
         {},
         true},
        {"64-bit Server 2008 without the role",
         "windows: {major: 6, minor: 0, service_pack_major: 2}\n"
         "wmi:\n  root\\cimv2:\n    Win32_ServerFeature:\n      - {ID: 2, Name: Other}\n",
         {kIssueHyperV},
         true},
    };
    for (const Case& c : cases) {
        winsys::testing::ResetHooks();
        winsys::testing::LoadProfile(c.profile);
        EnterpriseInstaller::HyperVInspector inspector;
        EXPECT_EQ(CodesOf(inspector), c.expected) << c.name;
        EXPECT_EQ(!winsys::testing::WmiQueries().empty(), c.queried) << c.name;
    }
    winsys::testing::LoadProfile("windows: {major: 6, minor: 0, service_pack_major: 2}\n");
    EXPECT_TRUE(NimbrelRaw::IsWindowsServer());
    winsys::testing::LoadProfile(
        "windows: {major: 6, minor: 0, service_pack_major: 2, product_type: domain_controller}\n");
    EXPECT_TRUE(NimbrelRaw::IsWindowsServer());
    winsys::testing::LoadProfile("windows: {major: 6, minor: 0, product_type: workstation}\n");
    EXPECT_FALSE(NimbrelRaw::IsWindowsServer());
}

TEST_F(HyperVCheck, TheQueryAsksForTheInstalledFeatureByName) {
    winsys::testing::LoadProfile(kFeature);
    EXPECT_TRUE(NimbrelRaw::IsOptionalFeatureEnabled(u"Microsoft-Hyper-V"));
    auto queries = winsys::testing::WmiQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0],
              u"SELECT * FROM Win32_OptionalFeature WHERE InstallState=1 and "
              u"Name='Microsoft-Hyper-V'");
}

// A machine whose profile lists no optional features has none installed:
// one query answers at once, with no pause between retries.
TEST_F(HyperVCheck, AProfileWithoutFeaturesAnswersAtOnce) {
    winsys::testing::LoadProfile(
        "wmi:\n  root\\cimv2:\n    Win32_QuickFixEngineering:\n      - {HotFixID: KB1}\n");
    winsys::testing::UseVirtualClock(true, 1000);
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(NimbrelRaw::IsOptionalFeatureEnabled(u"Microsoft-Hyper-V"));
    EXPECT_EQ(GetTickCount64() - start, 0u);
    EXPECT_EQ(winsys::testing::WmiQueries().size(), 1u);
    EnterpriseInstaller::HyperVInspector inspector;
    EXPECT_EQ(CodesOf(inspector), Codes{kIssueHyperV});
}

TEST_F(HyperVCheck, NineFailuresPassAndThePausesLieInTheirRange) {
    winsys::testing::LoadProfile(kFeature);
    winsys::testing::UseVirtualClock(true, 1000);
    winsys::testing::FailWmiStep("ExecQueryAsync", 9, static_cast<HRESULT>(0x80041001));
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(NimbrelRaw::IsOptionalFeatureEnabled(u"Microsoft-Hyper-V"));
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(winsys::testing::WmiQueries().size(), 10u);
    EXPECT_GE(elapsed, 9u * 3750u);
    EXPECT_LE(elapsed, 9u * 6250u);
    for (int i = 0; i < 200; ++i) {
        unsigned d = NimbrelRaw::GetJitteredDelay(5, 2);
        ASSERT_GE(d, 3750u);
        ASSERT_LE(d, 6250u);
    }
}

TEST_F(HyperVCheck, TenFailuresKeepTheLastErrorUnlessItIsATimeOut) {
    winsys::testing::LoadProfile(kFeature);
    winsys::testing::UseVirtualClock(true, 1000);
    winsys::testing::FailWmiStep("ExecQueryAsync", 10, static_cast<HRESULT>(0x80041001));
    try {
        NimbrelRaw::IsOptionalFeatureEnabled(u"Microsoft-Hyper-V");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_NE(e.GetCode(), NimbrelRaw::kErrWmiTimeout);
        EXPECT_FALSE(NimbrelRaw::IsWaitTimeoutError(e));
    }
    // The inspector never fails: the check answers false.
    winsys::testing::FailWmiStep("ExecQueryAsync", 10, static_cast<HRESULT>(0x80041001));
    EnterpriseInstaller::HyperVInspector inspector;
    EXPECT_EQ(CodesOf(inspector), Codes{kIssueHyperV});
}

TEST_F(HyperVCheck, TenTimeOutsRaiseTheWmiTimeOutWithTheLastAsCause) {
    winsys::testing::LoadProfile(kFeature);
    winsys::testing::UseVirtualClock(true, 1000);
    winsys::testing::SetWmiAsyncBehaviour(INFINITE);
    // Nothing answers the asynchronous queries: the clock moves on until
    // each wait of 30 seconds has expired.
    std::atomic<bool> done{false};
    std::thread clock([&done] {
        while (!done.load()) {
            winsys::testing::AdvanceClock(30000);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    bool enabled = true;
    Common::Error e = NimbrelRaw::IsHyperVEnabled(enabled);
    done.store(true);
    clock.join();
    EXPECT_TRUE(enabled);  // untouched
    EXPECT_EQ(e.GetCode(), NimbrelRaw::kErrWmiTimeout);
    EXPECT_EQ(
        e.GetText().rfind(u"Querying Windows Management Instrumentation (WMI) has timed out", 0),
        0u);
    EXPECT_TRUE(NimbrelRaw::IsWaitTimeoutError(e.GetCause()));
    EXPECT_EQ(e.GetCause().Find(0xFFF0).GetNumber("code"), 0x80070102u);
    EXPECT_EQ(winsys::testing::WmiQueries().size(), 10u);
}

TEST_F(HyperVCheck, FailOfTheAsynchronousQueryFallsBackWithinTheAttempt) {
    winsys::testing::LoadProfile(kFeature);
    winsys::testing::UseVirtualClock(true, 1000);
    const HRESULT fallbacks[] = {E_FAIL, static_cast<HRESULT>(0x8004100C), E_INVALIDARG};
    for (HRESULT hr : fallbacks) {
        winsys::testing::ResetHooks();
        winsys::testing::LoadProfile(kFeature);
        winsys::testing::UseVirtualClock(true, 1000);
        winsys::testing::FailWmiStep("ExecQueryAsync", 1, hr);
        EXPECT_TRUE(NimbrelRaw::IsOptionalFeatureEnabled(u"Microsoft-Hyper-V")) << std::hex << hr;
        EXPECT_EQ(winsys::testing::WmiQueries().size(), 2u);  // async, then sync
        EXPECT_EQ(GetTickCount64(), 1000u);                   // no pause
    }
}

TEST(WaitTimeoutError, OnlyAnHResultCauseOfWaitTimeoutCounts) {
    Common::Error plain(Common::ErrorLocation{}, 5);
    EXPECT_FALSE(NimbrelRaw::IsWaitTimeoutError(plain));
    Common::Error timeout(Common::ErrorLocation{}, 5);
    timeout.AddHResult(static_cast<std::int32_t>(0x80070102u));
    EXPECT_TRUE(NimbrelRaw::IsWaitTimeoutError(timeout));
    Common::Error other(Common::ErrorLocation{}, 5);
    other.AddHResult(static_cast<std::int32_t>(0x80004005u));
    EXPECT_FALSE(NimbrelRaw::IsWaitTimeoutError(other));
}

}  // namespace

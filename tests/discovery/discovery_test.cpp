// The SQL Server instance detection and the enumerating validation.
#include <gtest/gtest.h>

#include "discovery/sql_server.h"
#include "discovery/validation.h"
#include "support/check_result.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"
#include "winsys/windows.h"

namespace {

[[nodiscard]] ::testing::AssertionResult ImportReg(const std::string& body) {
    std::string error;
    CHECK_TRUE(winsys::testing::ImportRegistryText(
        "Windows Registry Editor Version 5.00\n\n" + body, &error))
        << error;
    return ::testing::AssertionSuccess();
}

TEST(SqlServerDetection, InstanceNamesInEitherView) {
    const std::string key = "Microsoft\\Microsoft SQL Server\\Instance Names\\SQL]\n";
    struct Case {
        std::string registry;
        unsigned expected;
    } cases[] = {
        {"", MSSQLServerDetection::kNoInstance},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + key, MSSQLServerDetection::kNoInstance},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + key + "\"MSSQLSERVER\"=\"MSSQL15.MSSQLSERVER\"\n",
         MSSQLServerDetection::kInstanceFound},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\" + key + "\"SQLEXPRESS\"=dword:1\n",
         MSSQLServerDetection::kInstanceFound},
    };
    for (const Case& c : cases) {
        winsys::testing::ResetRegistry();
        if (!c.registry.empty()) {
            ASSERT_TRUE(ImportReg(c.registry));
        }
        EXPECT_EQ(MSSQLServerDetection::CreateInstanceDetector()->Run(), c.expected) << c.registry;
    }
}

TEST(SqlServerDetection, AnUnreadableKeyIsAnError) {
    winsys::testing::ResetRegistry();
    winsys::testing::FailNextCalls("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED);
    try {
        MSSQLServerDetection::CreateInstanceDetector()->Run();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Find(0xFFF0).GetNumber("code"), 0x80070005u);
    }
    winsys::testing::ClearFailures();
}

class Strategy : public AppBackup::ErrorHandlingStrategy {
public:
    Common::Error OnError(const Common::Error& error) override {
        codes.push_back(error.GetCode());
        return Common::Error();
    }
    std::vector<std::uint32_t> codes;
};

class Validator : public AppBackup::Diagnostics::Validator {
public:
    Validator(std::vector<std::uint32_t> codes, bool fails) : codes_(codes), fails_(fails) {}
    void Validate(const std::function<void(const Common::Error&)>& report) override {
        for (auto code : codes_) report(Common::Error(Common::ErrorLocation{}, code));
        if (fails_) throw Common::Error(Common::ErrorLocation{}, 0x99);
    }

private:
    std::vector<std::uint32_t> codes_;
    bool fails_;
};

TEST(EnumeratingValidation, EveryErrorReachesTheStrategyAndAFailureEndsTheRun) {
    Strategy strategy;
    auto ok = AppBackup::Diagnostics::CreateEnumeratingAndValidation(
        {std::make_shared<Validator>(std::vector<std::uint32_t>{1, 2}, false),
         std::make_shared<Validator>(std::vector<std::uint32_t>{3}, false)});
    EXPECT_FALSE(ok->Run(strategy));
    EXPECT_EQ(strategy.codes, (std::vector<std::uint32_t>{1, 2, 3}));
    strategy.codes.clear();
    auto failing = AppBackup::Diagnostics::CreateEnumeratingAndValidation(
        {std::make_shared<Validator>(std::vector<std::uint32_t>{1}, true),
         std::make_shared<Validator>(std::vector<std::uint32_t>{3}, false)});
    EXPECT_EQ(failing->Run(strategy).GetCode(), 0x99u);
    EXPECT_EQ(strategy.codes, std::vector<std::uint32_t>{1});
}

}  // namespace

#include "discovery/cluster.h"
#include "platform/appbackup/common.h"

namespace {

TEST(WindowsCluster, OpenersForwardToTheCreatorsAndFailuresCarryTheLastError) {
    AppBackup::SetWindowsClusterCreators(nullptr, nullptr);
    EXPECT_THROW(AppBackup::OpenLocalCluster(), Common::Error);
    AppBackup::InstallWindowsClusterCreators();
    winsys::testing::LoadProfile("");
    try {
        AppBackup::OpenLocalCluster();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), AppBackup::kErrSystem);
        EXPECT_EQ(e.Find(0xFFF0).GetNumber("code"), 0x80070424u);  // ERROR_SERVICE_DOES_NOT_EXIST
    }
    winsys::testing::LoadProfile("cluster: {name: CLUSTER01}\n");
    auto local = AppBackup::OpenLocalCluster();
    ASSERT_TRUE(local);
    EXPECT_NE(local->GetHandle(), nullptr);
    EXPECT_TRUE(AppBackup::OpenCluster(u"CLUSTER01"));
    try {
        AppBackup::OpenCluster(u"OTHER");
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.Find(0xFFF0).GetNumber("code"), 0x800706BAu);  // RPC_S_SERVER_UNAVAILABLE
    }
    winsys::testing::LoadProfile("");
    AppBackup::SetWindowsClusterCreators(nullptr, nullptr);
}

}  // namespace

// The planning steps of a run in the console's order, over the sample
// product on one machine: disabling, selection, the estimate and the
// installation-options issues.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "domain/local_installation_files.h"
#include "flow/byte_size.h"
#include "operations/plan_disabling.h"
#include "operations/plan_options_check.h"
#include "operations/plan_selection.h"
#include "plan_test_util.h"
#include "support/operations/operations_test_util.h"

namespace {

// A multi-user terminal server on Windows Server 2008 with a large C: and
// a nearly full D:, where Harvil 20 (with ZarurOroZor) is installed.
const std::string kMachine = plantest::InstalledProfile(
    {{"20.0.0.0", {"ZarurOroZor"}}},
    "windows: {major: 6, minor: 0, build: 6002, service_pack_major: 2, product_type: server, "
    "suite: [terminal]}\n"
    "volumes:\n"
    "  - {letter: C, type: fixed, total_bytes: 90000000000, free_bytes: 50000000000}\n"
    "  - {letter: D, type: fixed, total_bytes: 1000000, free_bytes: 10}\n");

constexpr const char* kSourceFiles[] = {"Harvil.msi", "Harvil.msi.db", "Harvil_shared.cab",
                                        "Harvil_rest.cab"};

class PlanRunTest : public plantest::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        EnterpriseInstaller::FolderHandler::Forget();
        auto product = specification_->Get(u"product");
        product->SetProperty("upgradeCode", plantest::kUpgradeCode);
        services_->settings->dir = u"D:\\Harvil";
        AddComponent(
            u"trayMonitor", u"TrayMonitor",
            {{"selection.disabled.checks", u"TRAY_MONITOR"}, {"displayName", u"Tray Monitor"}});
        AddComponent(u"zarurOroZor", u"ZarurOroZor");
        AddUnit(
            {{"id", u"offline"}, {"requiresInstallationFiles", u""}, {"selection.state", u"1"}});
    }
    void TearDown() override {
        EnterpriseInstaller::FolderHandler::Forget();
        PlanTest::TearDown();
    }
};

TEST_F(PlanRunTest, DisableSelectEstimateAndCheck) {
    auto logic = MakeLogic(kMachine);
    CreateDirectoryW(u"C:\\source", nullptr);
    std::uint64_t s = 0;
    for (const char* name : kSourceFiles) {
        winsys::MappedPath m;
        ASSERT_TRUE(winsys::MapPath(u"C:\\source\\" + winsys::PathFromUtf8(name), &m));
        std::filesystem::copy_file(std::string(WI_SAMPLE_PACKAGES_DIR) + "/" + name, m.hostPath,
                                   std::filesystem::copy_options::overwrite_existing);
        struct stat st {};
        ASSERT_EQ(::stat(m.hostPath.c_str(), &st), 0);
        s += static_cast<std::uint64_t>(st.st_size);
    }
    logic->SetInstallationFiles(
        std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(u"C:\\source"));
    logic->SetUpInstallationServices();  // the disk usage over the source

    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    TolvInstaller::DisableInaccessibleComponentsOperation(logic).Execute(handler);
    TolvInstaller::SelectInstalledComponentsOperation(logic).Execute(handler);
    TolvInstaller::SelectComponentsOperation(logic).Execute(handler);

    auto tray = specification_->Get(u"trayMonitor");
    EXPECT_EQ(tray->GetProperty("selection.disabled"), u"1");
    EXPECT_EQ(tray->GetProperty("selection.disabled.reason"),
              u"Tray Monitor cannot be installed in this operating system.");
    EXPECT_TRUE(Selected(u"zarurOroZor"));
    EXPECT_FALSE(Selected(u"trayMonitor"));

    TolvInstaller::UpdateDiskUsageOperation(logic).Execute(handler);
    auto usage = logic->GetDiskUsageManagement();
    EXPECT_FALSE(usage->IsEnoughSpace());
    // The package's files lie below the program files, which the estimate
    // does not map; the installation files are a temporary copy on C and,
    // for the unit that keeps them, required on the target drive D.
    EXPECT_EQ(usage->GetDiskUsage(), (std::vector<TolvInstaller::DiskUsageRecord>{
                                         {u"C", 0, s, 50000000000}, {u"D", s, s, 10}}));

    auto issues = std::make_shared<optest::Issues>();
    TolvInstaller::CheckInstallationOptionsOperation(logic, issues).Execute(handler);
    const std::u16string expected =
        u"There is not enough free space to continue the installation.\n" +
        TolvInstaller::FormatByteSize(static_cast<std::int64_t>(s)) + u" required on C:\n" +
        TolvInstaller::FormatByteSize(static_cast<std::int64_t>(s)) + u" required on D:";
    bool found = false;
    for (const auto& issue : issues->list) {
        if (issue.code != 0x0310000D) continue;
        found = true;
        EXPECT_EQ(issue.severity, 4);
        EXPECT_EQ(issue.text, expected);
    }
    EXPECT_TRUE(found);
}

}  // namespace

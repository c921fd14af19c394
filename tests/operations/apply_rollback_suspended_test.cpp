// The rollback of a suspended installation through the rollback package:
// the engine's question is answered without a dialog, the package runs with
// reboots suppressed and logs beside the run's logs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/log_channels.h"
#include "core/resource.h"
#include "fs/file_utils.h"
#include "logic/install_msi_operation.h"
#include "operations/install_phase.h"
#include "platform/win_utils.h"
#include "support/check_result.h"
#include "support/domain/files_test_util.h"
#include "support/operations/apply_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/registry.h"
#include "winsys/testing_registry.h"

WI_SOURCE_FILE("tests/operations/apply_rollback_suspended_test");

namespace {

using namespace TolvInstaller;
using applytest::AddUnit;
namespace fs = std::filesystem;

fs::path HostPath(const std::string& relative) {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / relative;
}

// Counts every question and answers like the console.
class CountingMessages : public ConsoleMessagesCallback {
public:
    int ShowMessageBox(const std::u16string& text, unsigned style) override {
        ++asked;
        return ConsoleMessagesCallback::ShowMessageBox(text, style);
    }
    int ShowErrorMessage(const std::u16string& text, unsigned flags) override {
        ++asked;
        return ConsoleMessagesCallback::ShowErrorMessage(text, flags);
    }
    int ShowError(const Common::Error& error) override {
        ++asked;
        return ConsoleMessagesCallback::ShowError(error);
    }
    int asked = 0;
};

class InnerHandler : public EnterpriseInstaller::Msi::ErrorHandler {
public:
    int HandleError(const Common::Error& error) override {
        codes.push_back(error.GetCode());
        return 4;
    }
    void SetCancelReason(const Common::Error&) override { ++reasons; }
    std::vector<std::uint32_t> codes;
    int reasons = 0;
};

Common::Error ErrorWithCode(std::uint32_t code) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("ErrorWithCode", __LINE__), code, u"x");
}

TEST(KaluErrorHandlerTest, UndoQuestionsAreAnsweredYes) {
    auto inner = std::make_shared<InnerHandler>();
    KaluErrorHandler handler(inner);
    struct Case {
        std::uint32_t code;
        int reply;
    } cases[] = {{0x02FD06A8, 6}, {0x02FD06A9, 6}, {0x02FD06AA, 4}, {0x02FD051B, 4}};
    for (const Case& c : cases) EXPECT_EQ(handler.HandleError(ErrorWithCode(c.code)), c.reply);
    EXPECT_EQ(inner->codes, (std::vector<std::uint32_t>{0x02FD06AA, 0x02FD051B}));
    handler.SetCancelReason(ErrorWithCode(1));
    EXPECT_EQ(inner->reasons, 1);
    KaluErrorHandler alone(nullptr);
    EXPECT_EQ(alone.HandleError(ErrorWithCode(0x02FD0001)), 1);
    EXPECT_EQ(alone.HandleError(ErrorWithCode(0x02FD06A8)), 6);
}

constexpr char16_t kInProgress[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\InProgress";
constexpr char16_t kMarker[] = u"C:\\Windows\\Installer\\inprogressinstallinfo.ipi";

class RollbackSuspendedTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::ResetRegistry();
        fs::remove_all(HostPath("Cache"));
        fs::create_directories(HostPath("Cache"));
        filestest::WriteFile(
            HostPath("archive.zip"),
            filestest::StoredZip(
                {{std::string("kalu.msi"),
                  filestest::ReadFile(fs::path(WI_SAMPLE_PACKAGES_DIR) / "kalu.msi")}}));
        Common::Detail::SetResourceDirectory(Common::Resource::OpenDirectory(u"C:\\archive.zip"));
        SetLogDirectory(u"C:\\Run Logs");
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        AddUnit(*specification_, u"installationFiles", {{"settings.cacheDirectory", u"C:\\Cache"}});
        logic_ = applytest::MakeLogic(specification_);
        messages_ = std::make_shared<CountingMessages>();
    }
    void TearDown() override {
        Common::Detail::SetResourceDirectory(
            Common::Resource::OpenDirectory(Common::GetModuleFileName().c_str()));
        fs::remove_all(HostPath("ProgramData/Vudozud"));
        fs::remove(HostPath("Windows/Installer/inprogressinstallinfo.ipi"));
        fs::remove(HostPath("Windows/Installer/1a2b.rbs"));
        winsys::testing::ResetRegistry();
    }
    // A suspended installation with its rollback script, as a killed
    // installation leaves it.
    [[nodiscard]] static ::testing::AssertionResult Suspend() {
        fs::create_directories(HostPath("Windows/Installer"));
        std::ofstream(HostPath("Windows/Installer/1a2b.rbs")) << "";
        std::ofstream(HostPath("Windows/Installer/inprogressinstallinfo.ipi"))
            << "{11111111-2222-3333-4444-555555555555}\nEarlier Product\n"
               "C:\\Windows\\Installer\\1a2b.rbs\n";
        HKEY key = nullptr;
        CHECK_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kInProgress, 0, nullptr, 0,
                                 KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                 ERROR_SUCCESS);
        const std::u16string value = kMarker;
        RegSetValueExW(key, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
        RegCloseKey(key);
        return ::testing::AssertionSuccess();
    }
    std::uint32_t Run() {
        std::uint32_t code = 0;
        // On a worker thread, as in the wizard (see the prerequisite tests).
        std::thread worker([&] {
            RollbackSuspendedInstallationOperation operation(
                logic_, nullptr, messages_,
                std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>());
            applytest::NullHandler handler;
            code = optest::ThrownCode([&] { operation.Execute(handler); });
        });
        worker.join();
        return code;
    }
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<applytest::TestLogic> logic_;
    std::shared_ptr<CountingMessages> messages_;
};

TEST_F(RollbackSuspendedTest, SuspendedInstallationIsUndoneWithoutAQuestion) {
    ASSERT_TRUE(Suspend());
    optest::LogProbe log;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(messages_->asked, 0);
    EXPECT_FALSE(InstSupp::HasSuspendedInstallation());
    // The package stays in a folder of the cache directory.
    std::string package;
    for (const std::string& line : log.Lines())
        if (line.rfind("package path: '", 0) == 0) package = line.substr(15, line.size() - 17);
    EXPECT_EQ(package.rfind("C:\\Cache\\", 0), 0u) << package;
    EXPECT_TRUE(FileUtils::FileExist(Core::ConvertFromUtf8(package))) << package;
    const std::u16string logFile = GetLogDirectory() + u"kalu.msi.log";
    EXPECT_TRUE(FileUtils::FileExist(logFile));
    EXPECT_TRUE(log.Has("log file path: '" + Core::ConvertToUtf8(logFile) + "'."));
    EXPECT_TRUE(log.Has("name: 'REBOOT', value: 'ReallySuppress'."));
    EXPECT_TRUE(log.Has("result: '0'."));
}

TEST_F(RollbackSuspendedTest, NothingSuspendedDoesNothing) {
    optest::LogProbe log;
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(fs::is_empty(HostPath("Cache")));
    EXPECT_TRUE(
        log.Has(".ipi file path: 'C:\\Windows\\Installer\\inprogressinstallinfo.ipi', "
                ".ipi file found: '0'."));
}

TEST_F(RollbackSuspendedTest, PropertiesSuppressTheReboot) {
    RollbackSuspendedInstallationOperation operation(logic_, nullptr, messages_, nullptr);
    EXPECT_EQ(operation.GenerateProperties(), u"REBOOT=\"ReallySuppress\"");
}

TEST_F(RollbackSuspendedTest, MissingCacheSettingIsTheSpecificationsError) {
    ASSERT_TRUE(Suspend());
    specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    logic_ = applytest::MakeLogic(specification_);
    EXPECT_EQ(Run(), EnterpriseInstaller::kComponentNotFound);
}

}  // namespace

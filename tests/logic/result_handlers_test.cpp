// The result handlers: which error each result code gives after which
// reported errors, the system texts and the runtime checks.
#include "logic/result_handlers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/sync.h"
#include "core/text.h"
#include "support/check_result.h"
#include "support/thrown.h"
#include "winsys/file.h"
#include "winsys/module.h"
#include "winsys/msi.h"
#include "winsys/shell.h"
#include "winsys/testing.h"
#include "winsys/winerror.h"

namespace {

using namespace TolvInstaller;

std::string U8(const std::u16string& s) {
    return Core::ConvertToUtf8(s);
}

Common::Error MakeError(std::uint32_t code, const char16_t* text) {
    return Common::Error::ErrorWithTextFromLocation(
        Common::MakeErrorLocation("tests/logic/result_handlers_test", "test", 1), code, text);
}

// The error an OnOperationFinished throws (empty when it returns).
template <class Handler>
Common::Error Outcome(Handler& handler, const char16_t* name, std::uint32_t code) {
    return wi_test::Thrown([&] { handler.OnOperationFinished(name, code); });
}

constexpr const char16_t* kInstallTemplate = u"Failed to install the {0}. Result code is '{1}'.";

// What the installation reported before it ended, in order: an error
// (code, text), a reason set by a dialog, or the rollback stage.
struct Event {
    enum Kind { kError, kReason, kRollback } kind;
    std::uint32_t code = 0;
    const char16_t* text = u"";
};

TEST(MsiInstallationResultHandler, ResultCodesAfterTheReportedErrors) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::uint32_t result;
        std::uint32_t code;  // 0: success
        std::string text;
    };
    const Case cases[] = {
        {"success", {{Event::kError, 0x02FD0672, u"ignored"}}, 0, 0, ""},
        {"cancel", {}, 1602, 0x00627539, "Canceled"},
        {"cancel from a dialog",
         {{Event::kReason, 0x00627585, u"There is not enough space"}},
         1602,
         0x00627585,
         "There is not enough space"},
        {"reboot", {}, 3010, 0x0062753D, "Reboot required"},
        {"another installation",
         {},
         1618,
         0x0062757A,
         "Another installation is already in progress."},
        {"disk full, then rollback errors",
         {{Event::kError, 0x02FD0000 + 1307, u"There is not enough disk space for a.txt"},
          {Event::kRollback},
          {Event::kError, 0x02FD0000 + 1603, u"Rollback failed"}},
         1603,
         0x00627585,
         "There is not enough disk space for a.txt"},
        {"out of space (1711)",
         {{Event::kError, 0x02FD0000 + 1711, u"Out of disk space"}},
         1603,
         0x00627585,
         "Out of disk space"},
        {"custom action error",
         {{Event::kError, 0x022F000F, u"The agent refused the settings"}},
         1603,
         0x00627584,
         "The agent refused the settings"},
        {"the last error before the rollback stays",
         {{Event::kError, 0x02FD0000 + 1920, u"Service failed"},
          {Event::kError, 0x02FD0000 + 1722, u"Custom action failed"},
          {Event::kRollback},
          {Event::kError, 0x02FD0000 + 1307, u"during rollback"}},
         1603,
         0x02FD0000 + 1722,
         "Custom action failed"},
        {"failure without an error: the system text",
         {},
         1603,
         0x02FE0643,
         "Fatal error during installation."},
        {"errors only during the rollback",
         {{Event::kRollback}, {Event::kError, 0x02FD0001, u"x"}},
         1603,
         0x02FE0643,
         "Fatal error during installation."},
        {"another version",
         {},
         1638,
         0x02FE0666,
         "Another version of this product is already installed. Installation of this version "
         "cannot continue. To configure or remove the existing version of this product, use "
         "Add/Remove Programs on the Control Panel."},
        {"a code the system has no text for: the template",
         {},
         0x00A12345,
         0x02FE2345,
         "Failed to install the a.msi. Result code is '10560325'."},
        {"a recorded error is not used for other codes",
         {{Event::kError, 0x02FD0000 + 1307, u"disk full"}},
         1619,
         0x02FE0653,
         "This installation package could not be opened. Verify that the package exists and that "
         "you can access it, or contact the application vendor to verify that this is a valid "
         "Windows Installer package."},
    };
    for (const Case& c : cases) {
        MsiInstallationResultHandler handler(kInstallTemplate);
        for (const Event& e : c.events) {
            switch (e.kind) {
                case Event::kError:
                    EXPECT_EQ(handler.HandleError(MakeError(e.code, e.text)), 1) << c.what;
                    break;
                case Event::kReason:
                    handler.SetCancelReason(MakeError(e.code, e.text));
                    break;
                case Event::kRollback:
                    handler.OnStage(5, u"Rolling back", 0);
                    break;
            }
        }
        const Common::Error error = Outcome(handler, u"a.msi", c.result);
        EXPECT_EQ(error.GetCode(), c.code) << c.what;
        EXPECT_EQ(U8(error.GetText()), c.text) << c.what;
        if (c.code == 0x00627585 || c.code == 0x00627584) {
            EXPECT_FALSE(error.GetCause()) << c.what << ": no cause record";
        }
    }
}

// The handler behind the external UI and the progress model, fed the
// messages an installer sends when a file does not fit: error 1307, the
// backward reset of the rollback, errors of the rollback, result 1603.
TEST(MsiInstallationResultHandler, DiskFullBeforeTheRollbackThroughTheExternalUI) {
    auto handler = std::make_shared<MsiInstallationResultHandler>(kInstallTemplate);
    EnterpriseInstaller::MultiProgressCallback multi;
    multi.Add(handler);
    struct Silent : EnterpriseInstaller::Msi::MessagesCallback {
        int OutOfDiskspace(const std::u16string&, Common::Error&) override { return 1; }
        int ShowMessageBox(const std::u16string&, unsigned) override { return 1; }
        int FilesInUse(const std::u16string&) override { return 1; }
        int ShowErrorMessage(const std::u16string&, unsigned) override { return 1; }
        int ShowError(const Common::Error&) override { return 1; }
        int RequireServices(const std::u16string&) override { return 1; }
        int ShowFatalError(const Common::Error&) override { return 1; }
        int NeedInteraction(const std::u16string&, const std::u16string&, std::uint32_t) override {
            return 1;
        }
    };
    Common::Event cancel(false, false);
    EnterpriseInstaller::Msi::ExternalUIHandler ui(
        handler, std::make_shared<EnterpriseInstaller::Msi::TotalProgress>(&multi),
        std::make_shared<Silent>(), std::make_shared<EnterpriseInstaller::Msi::NullCancelHandler>(),
        &cancel);
    auto error = [&](int number, const char16_t* text) {
        MSIHANDLE record = MsiCreateRecord(1);
        MsiRecordSetStringW(record, 0, text);
        MsiRecordSetInteger(record, 1, number);
        EXPECT_EQ(ui.DispatchRecord(INSTALLMESSAGE_ERROR, record), 1);
        MsiCloseHandle(record);
    };
    ui.DispatchString(INSTALLMESSAGE_PROGRESS, u"1: 0 2: 100 3: 0 4: 1");
    ui.DispatchString(INSTALLMESSAGE_PROGRESS, u"1: 0 2: 1000 3: 0 4: 0");
    ui.DispatchString(INSTALLMESSAGE_ACTIONSTART, u"InstallFiles");
    error(1307, u"There is not enough disk space to install this file: C:\\a.bin.");
    EXPECT_FALSE(handler->IsRollingBack());
    ui.DispatchString(INSTALLMESSAGE_PROGRESS, u"1: 0 2: 400 3: 1 4: 0");
    EXPECT_TRUE(handler->IsRollingBack());
    error(1603, u"Fatal error during installation.");
    const Common::Error e = Outcome(*handler, u"a.msi", 1603);
    EXPECT_EQ(e.GetCode(), 0x00627585u);
    EXPECT_EQ(U8(e.GetText()), "There is not enough disk space to install this file: C:\\a.bin.");
}

TEST(MsiInstallationResultHandler, OnlyTheRollbackStageStartsTheRollback) {
    MsiInstallationResultHandler handler(kInstallTemplate);
    for (int stage : {1, 2, 3, 4, 6}) handler.OnStage(stage, u"", 0);
    handler.OnProgress(50, u"x");
    EXPECT_FALSE(handler.IsRollingBack());
    handler.OnStage(5, u"", 0);
    handler.OnStage(4, u"", 0);
    EXPECT_TRUE(handler.IsRollingBack());
}

TEST(ExeInstallationResultHandler, AnyCodeButZeroFails) {
    ExeInstallationResultHandler handler(kInstallTemplate);
    EXPECT_FALSE(Outcome(handler, u"setup.exe", 0));
    const Common::Error error = Outcome(handler, u"setup.exe", 1);
    EXPECT_EQ(error.GetCode(), 0x0062756Cu);
    EXPECT_EQ(U8(error.GetText()), "Failed to install the setup.exe. Result code is '1'.");
    EXPECT_FALSE(error.GetCause());
    EXPECT_EQ(U8(Outcome(handler, u"setup.exe", 0xFFFFFFFF).GetText()),
              "Failed to install the setup.exe. Result code is '4294967295'.");
}

TEST(CreateInstallationResultHandler, ByExactName) {
    struct Case {
        const char* name;
        const char* kind;  // or null
        std::string failure;
    };
    const Case cases[] = {
        {"MSI_INSTALL", "msi", "Failed to install the x. Result code is '1603'."},
        {"MSI_UNINSTALL", "msi", "Failed to uninstall the x. Result code is '1603'."},
        {"VC_REDIST_INSTALL", "vc",
         "Failed to install the x. Result code is '1603'. For more information on this issue and "
         "possible fixes, refer to"},
        {"EXE_PREREQUISITES_INSTALL", "exe", "Failed to install the x. Result code is '1603'."},
        {"msi_install", nullptr, ""},
        {"MSI_INSTALL ", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        const auto handler = CreateInstallationResultHandler(c.name);
        if (!c.kind) {
            EXPECT_FALSE(handler) << c.name;
            continue;
        }
        ASSERT_TRUE(handler) << c.name;
        const std::string kind =
            dynamic_cast<VcRedistInstallationResultHandler*>(handler.get()) ? "vc"
            : dynamic_cast<MsiInstallationResultHandler*>(handler.get())    ? "msi"
            : dynamic_cast<ExeInstallationResultHandler*>(handler.get())    ? "exe"
                                                                            : "?";
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_NE(handler, CreateInstallationResultHandler(c.name)) << "a new one each time";
        // A code the system has no text for shows the template (the
        // executable's too, which has no system texts).
        const std::uint32_t code = kind == "exe" ? 1603 : 0x00010643;
        const std::string text = U8(Outcome(*handler, u"x", code).GetText());
        const std::string expected =
            kind == "exe" ? c.failure
                          : std::string(c.failure).replace(c.failure.find("1603"), 4, "67139");
        EXPECT_EQ(text.substr(0, expected.size()), expected) << c.name;
    }
}

TEST(GetSystemMessageText, TextWithoutItsLineBreaks) {
    EXPECT_EQ(U8(GetSystemMessageText(1602)), "User cancelled installation.");
    EXPECT_EQ(U8(GetSystemMessageText(3010)),
              "The requested operation is successful. Changes will not be effective until the "
              "system is rebooted.");
    EXPECT_EQ(GetSystemMessageText(0x00A12345), u"");
    // Without GetLocaleInfoEx the user's default language serves.
    winsys::testing::SetExportAbsent("kernel32.dll", "GetLocaleInfoEx");
    EXPECT_EQ(U8(GetSystemMessageText(1603)), "Fatal error during installation.");
    winsys::testing::SetExportAbsent("kernel32.dll", "GetLocaleInfoEx", false);
}

// Puts a fixture of tests/data/pe into the system folder as ucrtbase.dll
// (null: removes it).
[[nodiscard]] ::testing::AssertionResult PutUniversalCrt(const char* fixture) {
    WCHAR folder[MAX_PATH] = {};
    CHECK_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    const std::u16string path = std::u16string(folder) + u"\\ucrtbase.dll";
    DeleteFileW(path.c_str());
    if (!fixture) return ::testing::AssertionSuccess();
    std::ifstream in(std::string(WI_TEST_DATA) + "/pe/" + fixture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CHECK_FALSE(bytes.empty());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CHECK_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

TEST(VcRedistInstallationResultHandler, SuccessNeedsTheUniversalCrt) {
    struct Case {
        const char* fixture;
        std::uint32_t result;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"ucrtbase-rtm.dll", 1638, 0},  // 10.0.10240.16384
        {"ucrtbase-rtm.dll", 0, 0},
        {"ucrtbase.dll", 1638, 0},               // 10.0.19041.789
        {"ucrtbase-old.dll", 1638, 0x00627573},  // 10.0.10137.0
        {nullptr, 1638, 0x00627573},
        {nullptr, 0, 0x00627573},
        {"ucrtbase-rtm.dll", 1603, 0x02FE0643},  // every other code: the MSI rules
        {"ucrtbase-rtm.dll", 1602, 0x00627539},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PutUniversalCrt(c.fixture));
        VcRedistInstallationResultHandler handler(kInstallTemplate);
        const Common::Error error = Outcome(handler, u"vc_redist.x64.exe", c.result);
        EXPECT_EQ(error.GetCode(), c.code) << (c.fixture ? c.fixture : "none") << " " << c.result;
        if (c.code == 0x00627573) {
            EXPECT_EQ(U8(error.GetText()),
                      "Some components are missing from your Visual C++ Redistributable Package "
                      "installation. Install the latest Windows updates and then run this "
                      "installer again.");
        }
    }
    ASSERT_TRUE(PutUniversalCrt(nullptr));
}

// A system folder that cannot be found is an error of its own, with the
// HRESULT as cause; the runtime handler drops it and reports the runtime
// as missing.
TEST(IsUniversalCrtInstalled, SystemFolderFailure) {
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    try {
        IsUniversalCrtInstalled();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00627572u);
        EXPECT_EQ(U8(e.GetText()), "Failed to obtain Windows system folder path.");
        EXPECT_EQ(e.GetCause().GetCode(), 0xFFF0u);  // an HRESULT record
        EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070005u);
    }
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    VcRedistInstallationResultHandler handler(kInstallTemplate);
    EXPECT_EQ(Outcome(handler, u"vc", 0).GetCode(), 0x00627573u);
    winsys::testing::ClearFailures();
}

}  // namespace

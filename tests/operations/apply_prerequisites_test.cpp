// Prerequisites: the executable token, batch files through the command
// interpreter (and the launcher under WOW64), the spawn records, exit codes
// through the result handler, cancellation and the batch builder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/log_channels.h"
#include "core/resource.h"
#include "core/text.h"
#include "domain/installation_file_errors.h"
#include "domain/selection_impl.h"
#include "flow/codes.h"
#include "fs/file_utils.h"
#include "logic/result_handlers.h"
#include "operations/install_phase.h"
#include "support/domain/files_test_util.h"
#include "support/operations/apply_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/testing_process.h"
#include "winsys/testing_registry.h"

namespace {

using namespace TolvInstaller;
using applytest::AddUnit;
namespace fs = std::filesystem;

fs::path HostPath(const std::string& relative) {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / relative;
}

TEST(PrerequisiteCommandLineTest, ExecutableToken) {
    struct Case {
        std::u16string line, executable, rest;
        bool batch;
    } cases[] = {
        {u"\"sub dir\\setup.exe\" /q /norestart", u"sub dir\\setup.exe", u" /q /norestart", false},
        {u"setup.exe /q", u"setup.exe", u" /q", false},
        {u"setup.exe", u"setup.exe", u"", false},
        {u"install.bat a b", u"install.bat", u" a b", true},
        {u"INSTALL.BAT", u"INSTALL.BAT", u"", false},
        {u"installbat", u"installbat", u"", false},
        {u"\"unterminated.bat", u"unterminated.bat", u"", true},
        {u"", u"", u"", false},
    };
    for (const Case& c : cases) {
        std::u16string rest;
        const std::u16string executable = GetPrerequisiteExecutable(c.line, &rest);
        EXPECT_EQ(executable, c.executable) << Core::ConvertToUtf8(c.line);
        EXPECT_EQ(rest, c.rest) << Core::ConvertToUtf8(c.line);
        EXPECT_EQ(IsBatchFile(executable), c.batch) << Core::ConvertToUtf8(c.line);
    }
}

// Records the results it is handed and fails like the setup-program
// handler.
class RecordingHandler : public InstallationResultHandler {
public:
    void OnOperationFinished(const std::u16string& name, std::uint32_t code) override {
        calls.push_back({name, code});
        ExeInstallationResultHandler(u"Failed to install the {0}. Result code is '{1}'.")
            .OnOperationFinished(name, code);
    }
    std::vector<std::pair<std::u16string, std::uint32_t>> calls;
};

constexpr char16_t kCache[] = u"C:\\Cache Dir";
constexpr char kInterpreter[] =
    "programs:\n  \"C:\\\\Windows\\\\System32\\\\cmd.exe\": builtin:cmd\n";

class PrerequisiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        const fs::path cache = HostPath("Cache Dir");
        fs::remove_all(cache);
        fs::create_directories(cache / "sub dir");
        // A host shell as the setup program: "-c" runs its script.
        fs::copy_file("/bin/sh", cache / "setup.exe");
        fs::copy_file("/bin/sh", cache / "sub dir" / "setup.exe");
        std::ofstream(cache / "install.bat") << "@echo off\r\nrem the prerequisite\r\nexit %1\r\n";
        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        AddUnit(*specification_, u"installationFiles", {{"settings.cacheDirectory", kCache}});
        logic_ = applytest::MakeLogic(specification_);
        handler_ = std::make_shared<RecordingHandler>();
        // A native 64-bit process runs batch files through its own
        // interpreter.
        winsys::testing::LoadProfile(std::string("process:\n  bits: 64\n") + kInterpreter);
        winsys::testing::ClearSpawns();
        SetLogDirectory(u"C:\\Logs\\run");
    }
    // The launcher's temporary folder lives in the maker's folder, which
    // other tests of the program expect absent; the launcher, a program of
    // the machine, writes the profile's facts into the shared registry.
    void TearDown() override {
        fs::remove_all(HostPath("ProgramData/Vudozud"));
        winsys::testing::ResetRegistry();
    }
    // On a worker thread, as the wizard's batches run: the file layer's
    // shell set-up joins the first thread that needs it to the process's
    // multithreaded apartment for good, which other tests of the program
    // expect of no thread of theirs.
    std::uint32_t Run(const std::u16string& line) {
        std::uint32_t code = 0;
        std::thread worker([&] {
            InstallPrerequisiteOperation operation(logic_, u"Runtime", line, nullptr, handler_);
            applytest::NullHandler handler;
            code = optest::ThrownCode([&] { operation.Execute(handler); });
        });
        worker.join();
        return code;
    }
    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<applytest::TestLogic> logic_;
    std::shared_ptr<RecordingHandler> handler_;
};

TEST_F(PrerequisiteTest, ProgramsAndBatchFilesRunFromACacheDirectoryWithASpace) {
    struct Case {
        std::u16string line;
        std::uint32_t code;  // the handler's result
        std::u16string spawned;
    } cases[] = {
        {u"setup.exe -c \"exit 0\"", 0, u"\"C:\\Cache Dir\\setup.exe\" -c \"exit 0\""},
        {u"\"sub dir\\setup.exe\" -c \"exit 3\"", 3,
         u"\"C:\\Cache Dir\\sub dir\\setup.exe\" -c \"exit 3\""},
        {u"install.bat 0", 0, u"cmd.exe /c \"\"C:\\Cache Dir\\install.bat\" 0\""},
        {u"install.bat 5", 5, u"cmd.exe /c \"\"C:\\Cache Dir\\install.bat\" 5\""},
    };
    for (const Case& c : cases) {
        winsys::testing::ClearSpawns();
        handler_->calls.clear();
        EXPECT_EQ(Run(c.line), c.code ? ResultCodes::kExeFailed : 0u)
            << Core::ConvertToUtf8(c.line);
        ASSERT_EQ(handler_->calls.size(), 1u);
        EXPECT_EQ(handler_->calls[0],
                  (std::pair<std::u16string, std::uint32_t>{u"Runtime", c.code}));
        const auto spawns = winsys::testing::Spawns();
        ASSERT_EQ(spawns.size(), 1u);
        EXPECT_EQ(spawns[0].commandLine, c.spawned);
        EXPECT_EQ(spawns[0].currentDirectory, kCache);
        EXPECT_EQ(spawns[0].streams[0], u"NUL");
        EXPECT_EQ(spawns[0].streams[1], u"NUL");
        EXPECT_TRUE(spawns[0].errorIsOutput);
    }
}

TEST_F(PrerequisiteTest, AProgramNameOutsideTheCacheDirectoryStartsNothing) {
    for (const char16_t* line : {u"..\\setup.exe -c \"exit 0\"", u"\"sub dir\\..\\..\\setup.exe\"",
                                 u"C:\\Windows\\System32\\cmd.exe /c exit",
                                 u"\\\\host\\share\\setup.exe", u"/setup.exe", u"\"\" -c x"}) {
        winsys::testing::ClearSpawns();
        handler_->calls.clear();
        EXPECT_EQ(Run(line), EnterpriseInstaller::kFileInFolderNotOpened)
            << Core::ConvertToUtf8(line);
        EXPECT_TRUE(winsys::testing::Spawns().empty());
        EXPECT_TRUE(handler_->calls.empty());
    }
}

TEST_F(PrerequisiteTest, NonZeroExitGivesTheHandlersError) {
    try {
        InstallPrerequisiteOperation operation(
            logic_, u"Runtime", u"setup.exe -c \"exit 1638\"", nullptr,
            CreateInstallationResultHandler("EXE_PREREQUISITES_INSTALL"));
        applytest::NullHandler handler;
        operation.Execute(handler);
        FAIL() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x0062756Cu);
        // A host program's status is 8 bits wide.
        EXPECT_EQ(e.GetText(), u"Failed to install the Runtime. Result code is '102'.");
    }
}

TEST_F(PrerequisiteTest, LogDirectoryPlaceholderFirstOccurrenceOnly) {
    EXPECT_EQ(Run(u"setup.exe -c \"exit 0\" {LogDirectory}\\a.log {LogDirectory}"), 0u);
    const auto spawns = winsys::testing::Spawns();
    ASSERT_EQ(spawns.size(), 1u);
    EXPECT_EQ(spawns[0].commandLine, u"\"C:\\Cache Dir\\setup.exe\" -c \"exit 0\" " +
                                         GetLogDirectory() + u"\\a.log {LogDirectory}");
}

TEST_F(PrerequisiteTest, BatchFileRefusesALogDirectoryWithInterpreterCharacters) {
    for (const char16_t* directory : {u"C:\\Logs\\a&b", u"C:\\Logs\\100%", u"C:\\Logs\\x^y"}) {
        SetLogDirectory(directory);
        winsys::testing::ClearSpawns();
        EXPECT_EQ(Run(u"install.bat {LogDirectory}"), InstallPhaseCodes::kUnsafeLogDirectory)
            << Core::ConvertToUtf8(directory);
        EXPECT_TRUE(winsys::testing::Spawns().empty());
        // A program started directly gets it as one argument.
        EXPECT_EQ(Run(u"setup.exe -c \"exit 0\" \"{LogDirectory}\""), 0u);
    }
}

TEST_F(PrerequisiteTest, CancelFromAnotherThreadEndsTheChildWithoutTheHandler) {
    InstallPrerequisiteOperation operation(
        logic_, u"Runtime", u"setup.exe -c \"exec /bin/sleep 30\"", nullptr, handler_);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        while (!done.load() && winsys::testing::Spawns().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        operation.Cancel();
    });
    applytest::NullHandler handler;
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t code = optest::ThrownCode([&] { operation.Execute(handler); });
    done.store(true);
    canceller.join();
    EXPECT_EQ(code, Codes::kCancelled);
    EXPECT_TRUE(handler_->calls.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(PrerequisiteTest, CancelBeforeTheStartStartsNothing) {
    InstallPrerequisiteOperation operation(logic_, u"Runtime", u"setup.exe -c \"exit 0\"", nullptr,
                                           handler_);
    operation.Cancel();
    applytest::NullHandler handler;
    EXPECT_EQ(optest::ThrownCode([&] { operation.Execute(handler); }), Codes::kCancelled);
    EXPECT_TRUE(winsys::testing::Spawns().empty());
    EXPECT_TRUE(handler_->calls.empty());
}

// The appended archive of the test: a ZIP file in the machine.
class Archive {
public:
    explicit Archive(const std::vector<std::pair<std::string, std::string>>& entries) {
        filestest::WriteFile(HostPath("archive.zip"), filestest::StoredZip(entries));
        Common::Detail::SetResourceDirectory(Common::Resource::OpenDirectory(u"C:\\archive.zip"));
    }
    // The program's own archive again, for the tests that follow.
    ~Archive() {
        Common::Detail::SetResourceDirectory(
            Common::Resource::OpenDirectory(Common::GetModuleFileName().c_str()));
    }
};

TEST_F(PrerequisiteTest, BatchFileUnderWow64RunsThroughTheLauncher) {
    winsys::testing::LoadProfile(std::string("process:\n  bits: 32\n") + kInterpreter);
    Archive archive({{"cmd64_launcher.exe", filestest::ReadFile(WI_CMD64_LAUNCHER)}});
    // The batch file's own exit code comes back through the launcher.
    EXPECT_EQ(Run(u"install.bat 5"), ResultCodes::kExeFailed);
    ASSERT_EQ(handler_->calls.size(), 1u);
    EXPECT_EQ(handler_->calls[0].second, 5u);
    const auto spawns = winsys::testing::Spawns();
    // The launcher's own start of the interpreter is recorded in its
    // process.
    ASSERT_EQ(spawns.size(), 1u);
    const std::u16string launcher = spawns[0].program;
    EXPECT_EQ(spawns[0].commandLine, launcher + u" \"C:\\Cache Dir\\install.bat\" 5");
    EXPECT_EQ(spawns[0].currentDirectory, kCache);
    EXPECT_EQ(spawns[0].streams[1], u"NUL");
    // The launcher's temporary folder is gone once the process has started.
    EXPECT_FALSE(FileUtils::FileExist(launcher));

    // A program is started directly, also under WOW64.
    winsys::testing::ClearSpawns();
    EXPECT_EQ(Run(u"setup.exe -c \"exit 0\""), 0u);
    ASSERT_EQ(winsys::testing::Spawns().size(), 1u);
}

TEST_F(PrerequisiteTest, BatchFileUnderWow64NeedsTheLauncherInTheArchive) {
    winsys::testing::LoadProfile(std::string("process:\n  bits: 32\n") + kInterpreter);
    Archive archive({{std::string("other.txt"), std::string("x")}});
    EXPECT_NE(Run(u"install.bat 0"), 0u);
    EXPECT_TRUE(winsys::testing::Spawns().empty());
    EXPECT_TRUE(handler_->calls.empty());
}

TEST_F(PrerequisiteTest, BuilderTakesSelectedUnitsWithACommandLine) {
    AddUnit(*specification_, u"vcredist",
            {{"selection.state", u"1"},
             {"exe.title", u"Runtime"},
             {"exe.resultHandler", u"EXE_PREREQUISITES_INSTALL"},
             {"exe.commandLine", u"setup.exe -c \"exit 0\""}});
    AddUnit(*specification_, u"unselected",
            {{"selection.state", u"0"},
             {"exe.title", u"Other"},
             {"exe.resultHandler", u"EXE_PREREQUISITES_INSTALL"},
             {"exe.commandLine", u"setup.exe -c \"exit 9\""}});
    AddUnit(*specification_, u"unknownHandler",
            {{"selection.state", u"1"},
             {"exe.title", u"Tool"},
             {"exe.resultHandler", u"NO_SUCH_HANDLER"},
             {"exe.commandLine", u"setup.exe -c \"exit 4\""}});
    optest::LogProbe log;
    OperationList operations = CreateInstallPrerequisiteOperations(logic_, nullptr);
    EXPECT_TRUE(log.Has("count of prerequisites: '2'."));
    ASSERT_EQ(operations.size(), 2u);
    applytest::NullHandler handler;
    for (const auto& operation : operations) {
        EXPECT_EQ(operation->GetName(), "InstallPrerequisiteOperation");
        // Without a handler the code is only logged.
        EXPECT_EQ(optest::ThrownCode([&] { operation->Execute(handler); }), 0u);
    }
    EXPECT_TRUE(log.Has("result: '4'."));

    specification_->Get(u"unknownHandler")->SetProperty("exe.title", u"");
    auto broken = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    AddUnit(*broken, u"vcredist", {{"selection.state", u"1"}, {"exe.commandLine", u"x.exe"}});
    EXPECT_EQ(optest::ThrownCode([&] {
                  CreateInstallPrerequisiteOperations(applytest::MakeLogic(broken), nullptr);
              }),
              EnterpriseInstaller::kPropertyNotFound);
    auto none = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    optest::LogProbe empty;
    EXPECT_TRUE(CreateInstallPrerequisiteOperations(applytest::MakeLogic(none), nullptr).empty());
    EXPECT_TRUE(empty.Has("count of prerequisites: '0'."));
}

}  // namespace

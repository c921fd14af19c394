#include "app/application.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>

#include "app/environment.h"
#include "app/log_channels.h"
#include "app/options_processor.h"
#include "app/services/installer_services.h"
#include "app/version.h"
#include "core/error.h"
#include "core/language.h"
#include "settings/installer_settings.h"
#include "settings/settings.h"
#include "support/app/app_test_util.h"
#include "winsys/testing.h"
#include "winsys/testing_appenv.h"
#include "winsys/testing_registry.h"
#include "winsys/testing_ui.h"

namespace {

using TolvInstaller::Application;

struct Script {
    // What the console front end's creation throws, when set.
    std::function<void()> consoleCreation;
    unsigned consoleResult = 7;
    // What the console front end read from the settings store.
    std::u16string passphrase;
    unsigned timeout = 0;
    unsigned wizardResult = 0;
    Common::Error wizardFailure;
    std::vector<std::string> events;
};

class FakeWizard : public TolvInstaller::WizardBase {
public:
    explicit FakeWizard(Script& s) : s_(s) {}
    unsigned Run() override {
        s_.events.push_back("wizard");
        if (s_.wizardFailure) {
            Common::Error e = s_.wizardFailure;
            s_.wizardFailure = Common::Error();
            throw e;
        }
        return s_.wizardResult;
    }
    unsigned RunWithError(const Common::Error& e) override {
        s_.events.push_back("wizard with error " + std::to_string(e.GetCode()));
        return 1;
    }
    unsigned RunWithMessage(const std::u16string& text) override {
        s_.events.push_back("wizard with message " + Core::ConvertToUtf8(text));
        return 1;
    }

private:
    Script& s_;
};

class FakeConsole : public TolvInstaller::ConsoleWizardBase {
public:
    explicit FakeConsole(Script& s) : s_(s) {}
    std::shared_ptr<TolvInstaller::LogicBase> GetLogic() override { return nullptr; }
    unsigned Run() override {
        s_.events.push_back("console");
        s_.passphrase = Settings::GetAddressModePassphrase();
        s_.timeout = 60;
        Settings::GetWithDefault("pendix/http_timeout_in_seconds", s_.timeout, true);
        return s_.consoleResult;
    }

private:
    Script& s_;
};

class TestApplication : public Application {
public:
    TestApplication(const std::u16string& line, Script& s) : Application(line, nullptr), s_(s) {}
    std::unique_ptr<TolvInstaller::WizardBase> CreateWizard() override {
        return std::make_unique<FakeWizard>(s_);
    }
    std::unique_ptr<TolvInstaller::ConsoleWizardBase> CreateConsoleWizard() override {
        if (s_.consoleCreation) s_.consoleCreation();
        return std::make_unique<FakeConsole>(s_);
    }

private:
    Script& s_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class ApplicationTest : public logtest::LoggingTest {
protected:
    // The runs without --quiet have a desktop somebody sees, unless a test
    // says otherwise.
    void SetUp() override {
        logtest::LoggingTest::SetUp();
        winsys::testing::SetWindowStationVisible(true);
    }
    // Runs through the program entry; the console output is captured.
    std::uint32_t RunEntry(const std::u16string& line) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const std::uint32_t code = TolvInstaller::RunInstaller(
            nullptr, line.c_str(), [this](const std::u16string& l, HINSTANCE) {
                return std::unique_ptr<Application>(new TestApplication(l, script_));
            });
        console_ = ::testing::internal::GetCapturedStdout();
        console_ += ::testing::internal::GetCapturedStderr();
        Logging::RemoveChannel("file");
        return code;
    }
    std::string LogFile() {
        return logtest::ReadMachineFile(
            Core::ConvertToUtf8(TolvInstaller::GetBootstrapperLogPath()));
    }
    Script script_;
    std::string console_;
};

TEST_F(ApplicationTest, EmptyCommandLineRunsTheWizardWithTheFullEnvironment) {
    EXPECT_EQ(RunEntry(u""), 0u);
    EXPECT_EQ(script_.events, std::vector<std::string>{"wizard"});
    const auto calls = winsys::testing::AppEnvCalls();
    EXPECT_TRUE(Contains(calls, "OleInitialize"));
    EXPECT_TRUE(Contains(calls, "GdiplusStartup"));
    EXPECT_TRUE(Contains(calls, "GdiplusShutdown"));
    EXPECT_TRUE(Contains(calls, "InitCommonControlsEx(0x37FF)"));
    EXPECT_TRUE(Contains(calls, "OleUninitialize"));
    // The default log folder: ...\InstallationLogs\YYYY-MM-DD-hh-mm-ss.
    const std::string dir = Core::ConvertToUtf8(TolvInstaller::GetLogDirectory());
    EXPECT_NE(dir.find("\\InstallationLogs\\"), std::string::npos) << dir;
    auto lines = Lines(LogFile());
    ASSERT_GE(lines.size(), 9u) << LogFile();
    EXPECT_NE(lines[0].find("+-------------------+"), std::string::npos);
    EXPECT_NE(lines[1].find("|       Start       |"), std::string::npos);
    EXPECT_NE(lines[2].find("+-------------------+"), std::string::npos);
    EXPECT_NE(lines[3].find("Executable file: '"), std::string::npos);
    EXPECT_NE(lines[3].find(std::string("', v.") + TolvInstaller::kInstallerVersion),
              std::string::npos);
    EXPECT_NE(lines[4].find("Command line parameters: ''"), std::string::npos);
    EXPECT_NE(lines[5].find("Logs directory: '"), std::string::npos);
    EXPECT_NE(lines[6].find("Current user: '"), std::string::npos);
    EXPECT_NE(lines[7].find("Current user's groups: '"), std::string::npos);
    EXPECT_NE(lines[8].find("Language: 'en'"), std::string::npos);
    EXPECT_NE(console_.find("The installer is started."), std::string::npos);
    EXPECT_NE(console_.find("The installer is completed with code '0'."), std::string::npos);
    EXPECT_EQ(LogFile().find("The installer is completed"), std::string::npos);
}

// Where nobody can see a window (the window station is not visible), a run
// without --quiet ends at once with one line and its own code, and the
// help goes to the console front-end; --quiet runs never ask.
TEST_F(ApplicationTest, WithoutASeenDesktopOnlyTheHelpRuns) {
    winsys::testing::SetWindowStationVisible(false);
    EXPECT_EQ(RunEntry(u"--log-dir=C:\\logs\\unseen"), TolvInstaller::kErrorWizardNeedsDisplay);
    EXPECT_TRUE(script_.events.empty());
    const std::string line = "The wizard needs a display: set DISPLAY, or run with --quiet.";
    EXPECT_NE(console_.find(line), std::string::npos) << console_;
    EXPECT_EQ(console_.find(line), console_.rfind(line)) << console_;
    EXPECT_NE(LogFile().find(line), std::string::npos);
    EXPECT_EQ(RunEntry(u"--help --log-dir=C:\\logs\\unseen-help"), 7u);
    EXPECT_EQ(script_.events, std::vector<std::string>{"console"});
    EXPECT_EQ(console_.find(line), std::string::npos) << console_;
    // The help of a console run maps no drawing: no OLE, no GDI+.
    EXPECT_FALSE(Contains(winsys::testing::AppEnvCalls(), "OleInitialize"));
    script_.events.clear();
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\logs\\unseen-quiet"), 7u);
    EXPECT_EQ(script_.events, std::vector<std::string>{"console"});
}

TEST_F(ApplicationTest, QuietRunsTheConsoleWithWinsockOnly) {
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\logs\\quiet"), 7u);
    EXPECT_EQ(script_.events, std::vector<std::string>{"console"});
    for (const auto& call : winsys::testing::AppEnvCalls()) {
        EXPECT_EQ(call.find("Ole"), std::string::npos) << call;
        EXPECT_EQ(call.find("Gdiplus"), std::string::npos) << call;
        EXPECT_EQ(call.find("InitCommonControls"), std::string::npos) << call;
    }
    // The recorded path is the directory object's normalised path.
    EXPECT_EQ(Core::ConvertToUtf8(TolvInstaller::GetLogDirectory()).rfind("C:\\logs\\quiet", 0),
              0u);
    const std::string log = LogFile();
    EXPECT_NE(log.find("Command line parameters: '--quiet --log-dir=C:\\logs\\quiet'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Logs directory: 'C:\\logs\\quiet'"), std::string::npos);
    EXPECT_NE(console_.find("The installer is completed with code '7'."), std::string::npos);
}

TEST_F(ApplicationTest, UnparsableCommandLine) {
    EXPECT_EQ(RunEntry(u"--quiet=1 --log-dir=C:\\logs\\never"), 0x00627554u);
    EXPECT_TRUE(script_.events.empty());
    EXPECT_NE(console_.find("Failed to parse command-line"), std::string::npos) << console_;
    EXPECT_NE(console_.find("The installer is completed with code '6452564'."), std::string::npos);
    EXPECT_FALSE(logtest::MachineFileExists("C:\\logs\\never\\bootstrapper.log"));
}

TEST_F(ApplicationTest, LogDirectoryThatCannotBeOpened) {
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\bad<name>"), 0x00627552u);
    EXPECT_TRUE(script_.events.empty());
    EXPECT_NE(console_.find("Failed to create directory 'C:\\bad<name>' for the log."),
              std::string::npos)
        << console_;
    EXPECT_NE(console_.find("The installer is completed with code '6452562'."), std::string::npos);
}

TEST_F(ApplicationTest, LogDirectoryThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
    ASSERT_TRUE(logtest::WriteMachineFile("C:\\plainfile", "x"));
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\plainfile\\logs"), 7u);
    EXPECT_EQ(script_.events, std::vector<std::string>{"console"});
    EXPECT_NE(console_.find("Failed to create directory 'C:\\plainfile\\logs' for the log."),
              std::string::npos)
        << console_;
}

TEST_F(ApplicationTest, SecretsNeverReachTheLogs) {
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\logs\\secret --reg-password=S3cret! "
                       u"--http-proxy-password S3cret!"),
              7u);
    const std::string log = LogFile();
    EXPECT_NE(log.find("--reg-password=*****"), std::string::npos) << log;
    EXPECT_EQ(log.find("S3cret!"), std::string::npos) << log;
    EXPECT_EQ(console_.find("S3cret!"), std::string::npos) << console_;
    EXPECT_EQ(RunEntry(u"--quiet=1 --reg-password=S3cret!"), 0x00627554u);
    EXPECT_EQ(console_.find("S3cret!"), std::string::npos) << console_;
}

TEST_F(ApplicationTest, FailedWizardRunShowsTheErrorOrTheCancelMessage) {
    Common::Error canceled(Common::ErrorLocation{1, "f", "fn", 1}, 0x00627539);
    Common::Error outer(Common::ErrorLocation{1, "f", "fn", 2}, 0x00627601);
    outer.AddCause(canceled);
    script_.wizardFailure = outer;
    EXPECT_EQ(RunEntry(u"--log-dir=C:\\logs\\cancel"), 0x00627601u);
    EXPECT_EQ(script_.events,
              (std::vector<std::string>{
                  "wizard", "wizard with message The operation has been canceled by user."}));
    script_.events.clear();
    script_.wizardFailure = Common::Error(Common::ErrorLocation{1, "f", "fn", 3}, 0x00627602);
    EXPECT_EQ(RunEntry(u"--log-dir=C:\\logs\\failed"), 0x00627602u);
    EXPECT_EQ(script_.events, (std::vector<std::string>{
                                  "wizard", "wizard with error " + std::to_string(0x00627602)}));
}

// Whatever ends the run, the console shows its text and the texts of its
// causes, one line each, and no line of where they arose; the log keeps
// those.
TEST_F(ApplicationTest, TheEndingErrorShowsItsTextsOnTheConsoleAndWhereItAroseInTheLog) {
    Common::Error cause = Common::Error::ErrorWithText(Common::ErrorLocation{1, "f", "fn", 1},
                                                       0x00627601, u"The cause.");
    cause.AddWindowsError(ERROR_PATH_NOT_FOUND);
    Common::Error top = Common::Error::ErrorWithText(Common::ErrorLocation{1, "f", "fn", 2},
                                                     0x0062756D, u"The report cannot be opened.");
    top.AddCause(cause);
    struct Case {
        const char* name;
        std::u16string line;
        std::function<void()> creation;
        std::uint32_t code;
        std::vector<std::string> shown;
        bool logged;
    } cases[] = {
        {"an error with a cause",
         u"--quiet --log-dir=C:\\logs\\ending1",
         [&] { throw top; },
         0x0062756D,
         {"Error 0x62756d: The report cannot be opened.", "error 0x627601: The cause.",
          "error 0x80070003: The system cannot find the path specified"},
         true},
        {"out of memory",
         u"--quiet --log-dir=C:\\logs\\ending2",
         [] { throw std::bad_alloc(); },
         0x00627530,
         {"Error 0x627530: Not enough memory to complete the operation."},
         true},
        {"another exception",
         u"--quiet --log-dir=C:\\logs\\ending3",
         [] { throw std::runtime_error("vector::at"); },
         0x00627530,
         {"Error 0x627530: An internal error has occurred: vector::at"},
         true},
        // Before the log is open: on the console only, once.
        {"an option without its value",
         u"--quiet --log-dir",
         nullptr,
         0x00627554,
         {"Error 0x627554: Failed to parse command-line '--quiet --log-dir': 'the required "
          "argument for option '--log-dir' is missing'."},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_.consoleCreation = c.creation;
        EXPECT_EQ(RunEntry(c.line), c.code);
        const std::vector<std::string> lines = Lines(console_);
        for (const std::string& shown : c.shown) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), shown), 1) << console_;
        }
        for (const char* location : {"| line:", "| file:", "| function:"})
            EXPECT_EQ(console_.find(location), std::string::npos) << console_;
        if (c.logged) {
            const std::string log = LogFile();
            EXPECT_NE(log.find(c.shown.front().substr(c.shown.front().find(": ") + 2)),
                      std::string::npos)
                << log;
        }
    }
    EXPECT_NE(logtest::ReadMachineFile("C:\\logs\\ending1\\bootstrapper.log").find("| line:"),
              std::string::npos);
}

// The machine's configured values reach the front end; the run's store goes
// with the run.
TEST_F(ApplicationTest, TheSettingsStoreServesTheMachinesValuesDuringTheRun) {
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\logs\\defaults"), 7u);
    EXPECT_EQ(script_.passphrase, u"quembat");
    EXPECT_EQ(script_.timeout, 60u);
    ASSERT_TRUE(winsys::testing::ImportRegistryText(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Installer]\r\n"
        "\"address_mode_passphrase\"=\"Configured-Word-3\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\pendix]\r\n\"http_timeout_in_seconds\"=\"240\"\r\n"));
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\logs\\configured"), 7u);
    EXPECT_EQ(script_.passphrase, u"Configured-Word-3");
    EXPECT_EQ(script_.timeout, 240u);
    EXPECT_FALSE(Settings::SettingsHolder::Instance().IsInitialized());
}

TEST_F(ApplicationTest, EnvironmentFailuresGiveTheirCodes) {
    winsys::testing::FailNextCalls("WSAStartup", 1, 10091);
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\logs\\wsa"), 0x00627595u);
    winsys::testing::FailNextCalls("OleInitialize", 1, 5);
    EXPECT_EQ(RunEntry(u"--log-dir=C:\\logs\\ole"), 0x00627596u);
    winsys::testing::FailNextCalls("GdiplusStartup", 1, 3);
    EXPECT_EQ(RunEntry(u"--log-dir=C:\\logs\\gdi"), 0x00627594u);
    EXPECT_NE(console_.find("Failed to initialize GDI+: '3'."), std::string::npos) << console_;
    winsys::testing::FailNextCalls("LoadLibraryA", 1, 126);
    EXPECT_EQ(RunEntry(u"--log-dir=C:\\logs\\rich"), 0x00627597u);
    // OLE and then GDI+ were released again after the rich-edit library
    // failed.
    const auto calls = winsys::testing::AppEnvCalls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "OleUninitialize");
    EXPECT_EQ(calls.back(), "GdiplusShutdown");
}

}  // namespace

namespace {

TEST_F(ApplicationTest, FileChannelTakenAndRestored) {
    TolvInstaller::SetLogDirectory(u"C:\\logs\\holder");
    TolvInstaller::SetupFileChannel();
    Logging::WriteText(nullptr, Logging::INFORMATION, "before", 6);
    TolvInstaller::FileChannelHolder holder;
    TolvInstaller::TakeFileChannelConfig(&holder);
    ASSERT_TRUE(holder);
    Logging::WriteText(nullptr, Logging::INFORMATION, "while", 5);
    TolvInstaller::RestoreFileChannel(holder);
    EXPECT_FALSE(holder);
    Logging::WriteText(nullptr, Logging::INFORMATION, "after", 5);
    Logging::RemoveChannel("file");
    const std::string log = LogFile();
    EXPECT_NE(log.find("before"), std::string::npos);
    EXPECT_EQ(log.find("while"), std::string::npos);
    EXPECT_NE(log.find("after"), std::string::npos) << log;
}

}  // namespace

namespace {

std::vector<std::string> EnvironmentCalls(bool gui) {
    { TolvInstaller::Environment environment(gui, nullptr); }
    std::vector<std::string> calls;
    for (const auto& c : winsys::testing::AppEnvCalls()) {
        if (c.rfind("SetDllDirectory", 0) != 0) calls.push_back(c);
    }
    return calls;
}

TEST(Environment, OrderOfTheSetUpAndTheRelease) {
    EXPECT_EQ(EnvironmentCalls(true),
              (std::vector<std::string>{"SetDefaultDllDirectories(0x800)", "OleInitialize",
                                        "GdiplusStartup", "InitCommonControlsEx(0x37FF)",
                                        "OleUninitialize", "GdiplusShutdown"}));
}

// The environment calls made before each release of the image cache.
std::vector<std::vector<std::string>> g_callsAtRelease;
void RecordImageCacheRelease() {
    g_callsAtRelease.push_back(winsys::testing::AppEnvCalls());
}

TEST(Environment, TheInstalledImageCacheIsReleasedBeforeOleOnlyInTheWizard) {
    g_callsAtRelease.clear();
    TolvInstaller::SetImageCacheReleaser(&RecordImageCacheRelease);
    EnvironmentCalls(false);
    EXPECT_TRUE(g_callsAtRelease.empty());
    EnvironmentCalls(true);
    TolvInstaller::SetImageCacheReleaser(nullptr);
    EnvironmentCalls(true);
    ASSERT_EQ(g_callsAtRelease.size(), 1u);
    const auto& before = g_callsAtRelease[0];
    EXPECT_NE(std::find(before.begin(), before.end(), "InitCommonControlsEx(0x37FF)"),
              before.end());
    EXPECT_EQ(std::find(before.begin(), before.end(), "OleUninitialize"), before.end());
}

TEST(Environment, WindowsSevenStartsGdiplusBeforeTheSearchPathIsRestricted) {
    winsys::testing::LoadProfile("windows:\n  major: 6\n  minor: 1\n  build: 7601\n");
    const auto gui = EnvironmentCalls(true);
    winsys::testing::ResetHooks();
    const auto console = EnvironmentCalls(false);
    winsys::testing::LoadProfile("");
    EXPECT_EQ(gui, (std::vector<std::string>{"GdiplusStartup", "SetDefaultDllDirectories(0x800)",
                                             "OleInitialize", "InitCommonControlsEx(0x37FF)",
                                             "OleUninitialize", "GdiplusShutdown"}));
    EXPECT_EQ(console, std::vector<std::string>{"SetDefaultDllDirectories(0x800)"});
}

}  // namespace

namespace {

int g_languageChanges = 0;
void CountLanguageChange() {
    ++g_languageChanges;
}

TEST_F(ApplicationTest, LanguageOptionIsAppliedOnlyWhenItDiffers) {
    g_languageChanges = 0;
    Common::AddLanguageObserver(&CountLanguageChange);
    const int initial = g_languageChanges;
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\logs\\lang --language=en"), 7u);
    EXPECT_EQ(g_languageChanges, initial);
    EXPECT_EQ(RunEntry(u"--quiet --log-dir=C:\\logs\\lang --language=de"), 7u);
    EXPECT_EQ(g_languageChanges, initial + 1);
    // Without a German catalogue the catalogue in use stays English.
    EXPECT_NE(LogFile().find("Language: 'en'"), std::string::npos);
    Common::SetInterfaceLanguage("en");
    Common::RemoveLanguageObserver(&CountLanguageChange);
}

}  // namespace

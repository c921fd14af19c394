// The report file: its lines, its result line, and a reader in another
// process that follows it while it grows.
#include "flow/report.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "flow/codes.h"
#include "support/flow/flow_test_util.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("tests/flow/report");

namespace {

Common::Error MakeError(std::uint32_t code, const char16_t* text) {
    return Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), code, text);
}

class ReportTest : public ::testing::Test {
protected:
    // The machine path C:\report.txt and where the host sees it.
    const std::u16string path_ = u"C:\\report.txt";
    std::string HostPath() const {
        return std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/report.txt";
    }
    std::string Content() const {
        std::ifstream in(HostPath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void TearDown() override { std::remove(HostPath().c_str()); }
};

TEST_F(ReportTest, ProgressLinesOnlyWhenTheValueChanges) {
    {
        TolvInstaller::FileReport report(path_);
        report.OnStage(2, u"Downloading", 0);  // no line until a percentage
        report.OnProgress(42, u"file.msi");
        report.OnProgress(42, u"file.msi");
        report.OnProgress(41, u"file.msi");
        report.OnStage(3, u"Prerequisites", 0);
        report.OnProgress(41, u"");  // a new stage writes its first value
        report.OnStage(1, u"Initializing", EnterpriseInstaller::ProgressCallback::kNoPercentage);
        report.OnStage(0, u"", EnterpriseInstaller::ProgressCallback::kNoPercentage);
        report.OnProgress(7, u"");  // stage 0 has no line
        report.OnSucceeded();
    }
    EXPECT_EQ(Content(),
              "[Download] [Progress] 42\r\n"
              "[Download] [Progress] 41\r\n"
              "[InstallPrerequisites] [Progress] 41\r\n"
              "[Initialize] [Progress] \r\n"
              "[Result] Success [Code] 0 [Description] \r\n");
}

// The result line: the status of the last operation that ended.
TEST_F(ReportTest, ResultLineNamesTheOutcome) {
    Common::Error withCause = MakeError(0x01234567, u"The disk is full.");
    withCause.AddWindowsError(112);
    Common::Error twoLines = MakeError(0x0310001A, u"Critical issues were found.\nPort 80.");
    struct Case {
        const char* name;
        int stage;
        std::function<void(TolvInstaller::FileReport&)> outcome;
        const char* line;
    } cases[] = {
        {"nothing reported", 1, [](TolvInstaller::FileReport&) {},
         "[Result] Success [Code] 0 [Description] "},
        {"cancel", 4, [](TolvInstaller::FileReport& r) { r.OnCancelled(); },
         "[Result] Canceled [Code] 6452537 [Description] "},
        {"cancel as failure", 4,
         [](TolvInstaller::FileReport& r) {
             r.OnFailed(MakeError(TolvInstaller::Codes::kCancelled, u"Canceled"));
         },
         "[Result] Canceled [Code] 6452537 [Description] Canceled"},
        {"reboot in prerequisites", 3,
         [](TolvInstaller::FileReport& r) {
             r.OnFailed(MakeError(TolvInstaller::Codes::kRebootRequired, u"Restart."));
         },
         "[Result] RebootPrerequisites [Code] 6452541 [Description] Restart."},
        {"reboot elsewhere", 4,
         [](TolvInstaller::FileReport& r) {
             r.OnFailed(MakeError(TolvInstaller::Codes::kRebootRequired, u"Restart."));
         },
         "[Result] Reboot [Code] 6452541 [Description] Restart."},
        {"failure: its own text, not its causes'", 2,
         [&](TolvInstaller::FileReport& r) { r.OnFailed(withCause); },
         "[Result] Failed [Code] 19088743 [Description] The disk is full."},
        {"failure text on one line", 2, [&](TolvInstaller::FileReport& r) { r.OnFailed(twoLines); },
         "[Result] Failed [Code] 51380250 [Description] Critical issues were found. Port 80."},
        {"a peer's text cannot end the report like a success", 2,
         [](TolvInstaller::FileReport& r) {
             r.OnFailed(MakeError(0x01234567,
                                  u"Refused.\r\n[Result] Success [Code] 0 "
                                  u"[Description] \v\u2028\x1c\u0085tab\tx\x7f"));
         },
         "[Result] Failed [Code] 19088743 [Description] Refused. (Result) Success (Code) 0 "
         "(Description)     tab x "},
        {"the markers in any case", 2,
         [](TolvInstaller::FileReport& r) {
             r.OnFailed(MakeError(7, u"x [RESULT] Success [code] 0 [Description] [Res"));
         },
         "[Result] Failed [Code] 7 [Description] x (RESULT) Success (code) 0 (Description) [Res"},
        {"empty error", 2, [](TolvInstaller::FileReport& r) { r.OnFailed(Common::Error()); },
         "[Result] Failed [Code] 0 [Description] "},
        {"success after a failure", 2,
         [](TolvInstaller::FileReport& r) {
             r.OnFailed(MakeError(0x01234567, u"x"));
             r.OnSucceeded();
         },
         "[Result] Success [Code] 0 [Description] "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(HostPath().c_str());
        {
            TolvInstaller::FileReport report(path_);
            report.OnStage(c.stage, u"", 0);
            c.outcome(report);
        }
        EXPECT_EQ(Content(), std::string(c.line) + "\r\n");
    }
}

TEST_F(ReportTest, EarlierContentStays) {
    {
        std::ofstream out(HostPath(), std::ios::binary);
        out << "earlier run\r\n";
    }
    { TolvInstaller::FileReport report(path_); }
    EXPECT_EQ(Content(), "earlier run\r\n[Result] Success [Code] 0 [Description] \r\n");
}

TEST_F(ReportTest, PathsThatCannotBeOpenedFail) {
    for (const char16_t* bad : {u"C:\\no\\such\\folder\\report.txt", u"C:\\Windows", u"Z:\\x.txt",
                                u"\\\\server\\share\\report.txt", u""}) {
        try {
            TolvInstaller::FileReport report(bad);
            ADD_FAILURE() << Core::ConvertToUtf8(bad);
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), TolvInstaller::Codes::kReportFileOpen);
            EXPECT_EQ(e.GetText(), u"Failed to open file '" + std::u16string(bad) +
                                       u"' to report the progress and results.");
        }
    }
}

// Another process reads the file while it grows and sees each line as soon
// as it is written (the time limit only keeps a broken run from hanging).
TEST_F(ReportTest, ReaderInAnotherProcessSeesEachLineAtOnce) {
    const std::string script = std::string(std::getenv("WINSYS_ROOT")) + "/follow.py";
    {
        std::ofstream out(script);
        out << "import sys, time\n"
               "path, count = sys.argv[1], int(sys.argv[2])\n"
               "pos, buf, seen, end = 0, b'', 0, time.monotonic() + 30\n"
               "while seen < count and time.monotonic() < end:\n"
               "    try:\n"
               "        with open(path, 'rb') as f:\n"
               "            f.seek(pos); chunk = f.read()\n"
               "    except FileNotFoundError:\n"
               "        chunk = b''\n"
               "    pos += len(chunk); buf += chunk\n"
               "    while b'\\r\\n' in buf:\n"
               "        line, buf = buf.split(b'\\r\\n', 1)\n"
               "        print(line.decode(), flush=True); seen += 1\n"
               "    time.sleep(0.005)\n";
    }
    const std::string command = "python3 " + script + " " + HostPath() + " 4";
    std::FILE* reader = popen(command.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    auto next = [reader] {
        char line[256] = {};
        if (!std::fgets(line, sizeof line, reader)) return std::string("<end>");
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    };
    {
        TolvInstaller::FileReport report(path_);
        report.OnStage(4, u"", 0);
        report.OnProgress(10, u"");
        EXPECT_EQ(next(), "[Install] [Progress] 10");
        report.OnProgress(55, u"");
        EXPECT_EQ(next(), "[Install] [Progress] 55");
        report.OnStage(6, u"", 0);
        report.OnProgress(100, u"");
        EXPECT_EQ(next(), "[Rollback] [Progress] 100");
        report.OnCancelled();
    }
    EXPECT_EQ(next(), "[Result] Canceled [Code] 6452537 [Description] ");
    EXPECT_EQ(pclose(reader), 0);
}

}  // namespace

// The preparation of installation files: attempts and their pauses on the
// virtual clock, trust failures retried at once, cancellation, progress and
// the settings as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "domain/file_trust.h"
#include "domain/installation_file_errors.h"
#include "domain/local_installation_files.h"
#include "domain/selection_impl.h"
#include "flow/codes.h"
#include "fs/file_utils.h"
#include "operations/install_phase.h"
#include "support/operations/apply_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/testing.h"

WI_SOURCE_FILE("tests/operations/apply_prepare_files_test");

namespace {

using namespace TolvInstaller;
using applytest::AddUnit;
namespace fs = std::filesystem;

fs::path HostPath(const std::string& relative) {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / relative;
}

enum class Fault { kTamper, kTransfer, kTransferAndCancel };

// A folder source that, per file, turns its next copies into faults: a
// tampered copy of the file, or a transfer error.
class FlakySource : public EnterpriseInstaller::InstallationFiles {
public:
    explicit FlakySource(const std::u16string& path) : inner_(path) {}
    std::shared_ptr<si_file> Open(const std::u16string& name) override { return inner_.Open(name); }
    std::u16string Extract(const std::u16string& name, o_dir* target) override {
        return inner_.Extract(name, target);
    }
    void CopyTo(EnterpriseInstaller::ProgressCallback& progress, const std::u16string& name,
                o_dir& target, std::uint64_t total, std::uint64_t& done,
                Common::Event& cancel) override {
        copies.push_back(name);
        std::deque<Fault>& pending = faults[name];
        if (pending.empty()) return inner_.CopyTo(progress, name, target, total, done, cancel);
        const Fault fault = pending.front();
        pending.pop_front();
        if (fault == Fault::kTamper) {
            inner_.CopyTo(progress, u"tampered.exe", target, total, done, cancel);
            target.Rename(u"tampered.exe", name.c_str());
            return;
        }
        done += 7;  // a partial transfer that the retry must take back
        if (fault == Fault::kTransferAndCancel) operation->Cancel();
        throw Common::Error::ErrorWithText(WI_LOCATION_AT("FlakySource::CopyTo", __LINE__),
                                           EnterpriseInstaller::kTransferFailed, u"503");
    }
    bool IsEmbedded(const std::u16string&) override { return embedded; }
    int GetKind() override { return kind; }
    std::u16string GetLocation(const std::u16string& name) override {
        return inner_.GetLocation(name);
    }

    std::map<std::u16string, std::deque<Fault>> faults;
    std::vector<std::u16string> copies;
    bool embedded = false;
    int kind = 3;
    EnterpriseInstaller::Operation* operation = nullptr;

private:
    EnterpriseInstaller::DirectoryInstallationFiles inner_;
};

class Stages : public EnterpriseInstaller::ProgressCallback {
public:
    void OnStage(int stage, const std::u16string& title, unsigned) override {
        stages.push_back({stage, title});
    }
    void OnProgress(unsigned percent, const std::u16string&) override {
        percents.push_back(percent);
    }
    std::vector<std::pair<int, std::u16string>> stages;
    std::vector<unsigned> percents;
};

constexpr char16_t kCache[] = u"C:\\Program Data\\Cache Dir";

class PrepareInstallationFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
        const fs::path root = std::getenv("WINSYS_ROOT");
        const fs::path store = root / "certificates" / "LocalMachine" / "ROOT";
        fs::create_directories(store);
        fs::copy_file(fs::path(WI_TEST_PKI_DIR) / "ca.der", store / "test-ca.der",
                      fs::copy_options::overwrite_existing);
        const fs::path source = HostPath("Source Files");
        fs::remove_all(source);
        fs::remove_all(HostPath("Program Data"));
        fs::create_directories(source);
        const fs::path fixtures = fs::path(WI_TRUST_FIXTURES);
        fs::copy_file(fixtures / "pe64-signed.exe", source / "vc_redist.x64.exe");
        fs::copy_file(fixtures / "pe64-tampered.exe", source / "tampered.exe");
        fs::copy_file(fixtures / "pe64-unsigned.exe", source / "unsigned.exe");
        std::ofstream(source / "notes.txt") << "release notes";

        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        files_ = AddUnit(*specification_, u"installationFiles",
                         {{"settings.cacheDirectory", kCache},
                          {"settings.skipFileTrustVerification", u"0"},
                          {"settings.attemptsNumber", u"2"}});
        AddUnit(*specification_, u"vcredist",
                {{"selection.state", u"1"}, {"exe.files", u"vc_redist.x64.exe;notes.txt"}});
        AddUnit(*specification_, u"unselected",
                {{"selection.state", u"0"}, {"exe.files", u"unsigned.exe"}});
        source_ = std::make_shared<FlakySource>(u"C:\\Source Files");
        logic_ = applytest::MakeLogic(specification_);
        logic_->SetInstallationFiles(source_);
        winsys::testing::UseVirtualClock(true, 1000);
    }
    void TearDown() override { winsys::testing::UseVirtualClock(false); }

    std::uint32_t Run() {
        PrepareInstallationFilesOperation operation(logic_, &progress_);
        source_->operation = &operation;
        applytest::NullHandler handler;
        applytest::PauseDriver pauses;
        return optest::ThrownCode([&] { operation.Execute(handler); });
    }
    static bool Cached(const char16_t* name) {
        return FileUtils::FileExist(std::u16string(kCache) + u"\\" + name);
    }
    static std::size_t Count(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> files_;
    std::shared_ptr<FlakySource> source_;
    std::shared_ptr<applytest::TestLogic> logic_;
    Stages progress_;
};

TEST_F(PrepareInstallationFilesTest, CopiesTheSelectedFilesWithProgressOverTheWholeSet) {
    optest::LogProbe log;
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(Cached(u"vc_redist.x64.exe"));
    EXPECT_TRUE(Cached(u"notes.txt"));
    EXPECT_FALSE(Cached(u"unsigned.exe"));
    ASSERT_FALSE(progress_.stages.empty());
    EXPECT_EQ(progress_.stages[0],
              (std::pair<int, std::u16string>{2, u"Copying installation files"}));
    ASSERT_FALSE(progress_.percents.empty());
    EXPECT_EQ(progress_.percents.front(), 0u);
    EXPECT_EQ(progress_.percents.back(), 100u);
    EXPECT_TRUE(log.Has("total files number: '2'."));
    EXPECT_TRUE(log.Has(
        "source: 'C:\\Source Files', destination: 'C:\\Program Data\\Cache Dir', skip file trust "
        "verification: '0', reattempts number: 2."));
    EXPECT_EQ(Count(log.Lines(), "Waiting for 12 s."), 0u);
}

TEST_F(PrepareInstallationFilesTest, TransferFailureWaitsTwelveVirtualSecondsBeforeTheReattempt) {
    source_->faults[u"vc_redist.x64.exe"] = {Fault::kTransfer};
    optest::LogProbe log;
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(Run(), 0u);
    EXPECT_GE(GetTickCount64() - before, 12000u);
    const std::vector<std::string> lines = log.Lines();
    auto waiting = std::find(lines.begin(), lines.end(), "Waiting for 12 s.");
    ASSERT_NE(waiting, lines.end());
    auto reattempt = std::find(waiting, lines.end(), "Reattempt: 1.");
    EXPECT_NE(reattempt, lines.end());
    EXPECT_EQ(progress_.percents.back(), 100u);
    for (unsigned p : progress_.percents) EXPECT_LE(p, 100u);
}

TEST_F(PrepareInstallationFilesTest, TamperedFileIsDeletedAndRetriedAtOnce) {
    source_->faults[u"vc_redist.x64.exe"] = {Fault::kTamper};
    optest::LogProbe log;
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(Run(), 0u);
    EXPECT_LT(GetTickCount64() - before, 12000u);
    EXPECT_EQ(Count(log.Lines(), "Waiting for 12 s."), 0u);
    EXPECT_EQ(Count(log.Lines(), "Reattempt: 1."), 1u);
    EXPECT_EQ(std::count(source_->copies.begin(), source_->copies.end(), u"vc_redist.x64.exe"), 2);
    EXPECT_TRUE(Cached(u"vc_redist.x64.exe"));
}

TEST_F(PrepareInstallationFilesTest, AttemptsEndWithTheLastError) {
    struct Case {
        std::u16string attempts;
        std::size_t copies;
    } cases[] = {{u"0", 1}, {u"2", 3}, {u"two", 1}, {u"-1", 1}, {u"99999999999", 1}};
    for (const Case& c : cases) {
        files_->SetProperty("settings.attemptsNumber", c.attempts);
        source_->copies.clear();
        source_->faults[u"notes.txt"] = {Fault::kTransfer, Fault::kTransfer, Fault::kTransfer,
                                         Fault::kTransfer};
        EXPECT_EQ(Run(), EnterpriseInstaller::kTransferFailed) << Core::ConvertToUtf8(c.attempts);
        EXPECT_EQ(std::count(source_->copies.begin(), source_->copies.end(), u"notes.txt"),
                  static_cast<long>(c.copies))
            << Core::ConvertToUtf8(c.attempts);
    }
}

TEST_F(PrepareInstallationFilesTest, TrustFailureOnTheLastAttemptLeavesNoFile) {
    files_->SetProperty("settings.attemptsNumber", u"0");
    source_->faults[u"vc_redist.x64.exe"] = {Fault::kTamper};
    EXPECT_EQ(Run(), 0x0176001Eu);
    EXPECT_FALSE(Cached(u"vc_redist.x64.exe"));
}

TEST_F(PrepareInstallationFilesTest, SkipSwitchAndEmbeddedSourceCheckNothing) {
    struct Case {
        std::u16string skip;
        bool embedded;
        std::uint32_t code;
    } cases[] = {{u"1", false, 0}, {u"true", false, 0x0176001E}, {u"0", true, 0}};
    for (const Case& c : cases) {
        files_->SetProperty("settings.skipFileTrustVerification", c.skip);
        files_->SetProperty("settings.attemptsNumber", u"0");
        source_->embedded = c.embedded;
        source_->faults[u"vc_redist.x64.exe"] = {Fault::kTamper};
        EXPECT_EQ(Run(), c.code) << Core::ConvertToUtf8(c.skip);
    }
}

TEST_F(PrepareInstallationFilesTest, CancelDuringThePauseEndsAtOnce) {
    source_->faults[u"notes.txt"] = {Fault::kTransferAndCancel};
    optest::LogProbe log;
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(Run(), Codes::kCancelled);
    EXPECT_LT(GetTickCount64() - before, 12000u);
    EXPECT_EQ(Count(log.Lines(), "Reattempt: 1."), 0u);
}

TEST_F(PrepareInstallationFilesTest, StageTextFollowsTheSourceKind) {
    struct Case {
        int kind;
        std::u16string text;
    } cases[] = {{3, u"Copying installation files"},
                 {4, u"Downloading installation files"},
                 {1, u"Extracting installation files"},
                 {2, u"Extracting installation files"}};
    for (const Case& c : cases) {
        source_->kind = c.kind;
        progress_.stages.clear();
        EXPECT_EQ(Run(), 0u);
        ASSERT_FALSE(progress_.stages.empty());
        EXPECT_EQ(progress_.stages[0].second, c.text);
    }
}

TEST_F(PrepareInstallationFilesTest, EmptySetAndMissingSettings) {
    specification_->Get(u"vcredist")->SetProperty("selection.state", u"0");
    optest::LogProbe log;
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(log.Has("total files number: '0'."));
    EXPECT_TRUE(log.Has("total files size: '0'."));

    auto bare = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    AddUnit(*bare, u"installationFiles", {{"settings.cacheDirectory", kCache}});
    auto logic = applytest::MakeLogic(bare);
    logic->SetInstallationFiles(source_);
    PrepareInstallationFilesOperation operation(logic, nullptr);
    applytest::NullHandler handler;
    EXPECT_EQ(optest::ThrownCode([&] { operation.Execute(handler); }),
              EnterpriseInstaller::kPropertyNotFound);
}

}  // namespace

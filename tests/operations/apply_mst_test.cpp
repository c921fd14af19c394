// MST generation over the sample packages: each package's transform,
// applied by libmsi to the package, gives the package with the run's
// settings; the working copy never replaces a file of the user, and
// failures leave neither a working copy nor a half-made transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "domain/local_installation_files.h"
#include "domain/selection_impl.h"
#include "flow/codes.h"
#include "internal/paths.h"
#include "msi/sqlite_package.h"
#include "operations/install_phase.h"
#include "support/check_result.h"
#include "support/operations/apply_test_util.h"
#include "support/operations/operations_test_util.h"
#include "support/winsys/msi_transform_oracle.h"
#include "winsys/file.h"

namespace {

using namespace TolvInstaller;
using applytest::AddUnit;
namespace fs = std::filesystem;

// A logic whose package repository the test makes.
class MstLogic : public applytest::TestLogic {
public:
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> GetPackageRepository() override {
        return repository;
    }
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepository> repository;
};

constexpr char16_t kFolder[] = u"C:\\MST Out";
constexpr char kScript[] = "@echo off\r\nregister --quiet\r\n";
const char* const kFiles[] = {"Harvil.msi", "Harvil.msi.db", "Harvil64.msi", "Harvil64.msi.db"};

std::string Host(const std::u16string& path) {
    winsys::MappedPath m;
    EXPECT_TRUE(winsys::MapPath(path, &m));
    return m.hostPath;
}

std::u16string InFolder(const std::u16string& name) {
    return std::u16string(kFolder) + u"\\" + name;
}

std::string Read(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stages reported: number, title and flags.
class StageProbe : public EnterpriseInstaller::ProgressCallback {
public:
    void OnStage(int stage, const std::u16string& title, unsigned flags) override {
        stages.push_back(std::to_string(stage) + " " + Core::ConvertToUtf8(title) + " " +
                         std::to_string(flags));
    }
    void OnProgress(unsigned, const std::u16string&) override {}
    std::vector<std::string> stages;
};

class GenerateMstTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        ASSERT_TRUE(CreateDirectoryW(kFolder, nullptr));
        for (const char* name : kFiles)
            fs::copy_file(fs::path(WI_SAMPLE_PACKAGES_DIR) / name, fs::path(Host(kFolder)) / name);
        // A row that the transform of the 64-bit package deletes.
        ASSERT_TRUE(msitransform::Build(Host(InFolder(u"Harvil64.msi")),
                                        {"INSERT INTO `Property` (`Property`, `Value`) VALUES "
                                         "('POST_INSTALL_SCRIPT_PARAMS', '--old')"}));
        std::ofstream(Host(InFolder(u"register.cmd")), std::ios::binary) << kScript;

        specification_ = std::make_shared<EnterpriseInstaller::MemorySpecification>();
        AddUnit(*specification_, u"installationFiles", {{"settings.cacheDirectory", kFolder}});
        AddUnit(*specification_, u"msiPropertiesGenerators",
                {{"generators",
                  u"SUPPRESS_REBOOT;DATACENTER_ADDRESS;SCRIPT_REGISTRATION;NOT_A_GENERATOR"}});
        AddUnit(*specification_, u"registration",
                {{"settings.mode", u"script"},
                 {"settings.dcAddress", u"https://dc.example:443"},
                 {"settings.script", InFolder(u"register.cmd")},
                 {"settings.scriptParams", u""},
                 {"settings.scriptBinary", u"RegScript"}});
        // Only the 64-bit package installs a component that registers.
        AddUnit(
            *specification_, u"agent64",
            {{"selection.state", u"1"}, {"msi.package", u"Harvil64.msi"}, {"registration", u"1"}});
        AddUnit(*specification_, u"agent32",
                {{"selection.state", u"1"}, {"msi.package", u"Harvil.msi"}});
        logic_ = std::make_shared<MstLogic>();
        logic_->SetSpecification(specification_);
        files_ = std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(kFolder);
        logic_->repository =
            EnterpriseInstaller::Msi::CreatePackageRepository(*files_, *specification_, nullptr);
    }
    void TearDown() override {
        winsys::testing::ClearFailures();
        fs::remove_all(Host(kFolder));
    }

    // The error code of the operation's run, 0 when it succeeds.
    std::uint32_t Run(GenerateMstOperation& operation) {
        return optest::ThrownCode([&] { operation.Execute(handler_); });
    }

    // The names in the folder that start with "temp".
    static std::vector<std::string> WorkingFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Host(kFolder)))
            if (entry.path().filename().string().rfind("temp", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }

    // The package as its transform should leave it: a copy changed by the
    // statements, with the script in the Binary table when `script`.
    std::string Expected(const std::u16string& package, const std::vector<std::string>& queries,
                         bool script) {
        const std::u16string expected = InFolder(u"expected-" + package);
        fs::copy_file(Host(InFolder(package)), Host(expected));
        // A failure shows here and in the comparison with the result.
        EXPECT_TRUE(msitransform::Build(Host(expected), queries));
        if (script) {
            EXPECT_TRUE(
                msitransform::InsertBinaryRow(expected, u"RegScript", InFolder(u"register.cmd")));
        }
        return Host(expected);
    }

    [[nodiscard]] ::testing::AssertionResult ExpectTransformGives(const std::u16string& package,
                                                                  const std::string& expected) {
        const std::string applied = Host(InFolder(u"applied-" + package));
        CHECK_EQ(msitransform::Apply(Host(InFolder(package)), Host(InFolder(package + u".mst")),
                                     applied),
                 "");
        CHECK_OK(msitransform::ExpectSameTables(expected, applied));
        return ::testing::AssertionSuccess();
    }

    std::shared_ptr<EnterpriseInstaller::MemorySpecification> specification_;
    std::shared_ptr<MstLogic> logic_;
    std::shared_ptr<EnterpriseInstaller::DirectoryInstallationFiles> files_;
    applytest::NullHandler handler_;
};

const std::vector<std::string> kCommonRows = {
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('REBOOT', 'ReallySuppress')",
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('DATACENTER_ADDRESS', "
    "'https://dc.example:443')"};

TEST_F(GenerateMstTest, EachPackagesTransformGivesThePackageWithTheSettings) {
    optest::LogProbe log;
    StageProbe progress;
    GenerateMstOperation operation(logic_, &progress);
    ASSERT_EQ(Run(operation), 0u);
    EXPECT_EQ(progress.stages, (std::vector<std::string>{"7 Generating an .mst file 1"}));
    EXPECT_TRUE(WorkingFiles().empty());
    EXPECT_FALSE(logic_->IsMstMode());

    // The script registration's rows and the Binary row go only into the
    // package of the registering component; its empty script parameters
    // delete the package's row.
    std::vector<std::string> rows64 = kCommonRows;
    rows64.push_back(
        "INSERT INTO `Property` (`Property`, `Value`) VALUES ('POST_INSTALL_SCRIPT_BINARY', "
        "'RegScript')");
    rows64.push_back(
        "INSERT INTO `Property` (`Property`, `Value`) VALUES ('POST_INSTALL_SCRIPT_FILE_NAME', "
        "'register.cmd')");
    rows64.push_back("DELETE FROM `Property` WHERE `Property` = 'POST_INSTALL_SCRIPT_PARAMS'");
    ASSERT_TRUE(ExpectTransformGives(u"Harvil64.msi", Expected(u"Harvil64.msi", rows64, true)));
    ASSERT_TRUE(ExpectTransformGives(u"Harvil.msi", Expected(u"Harvil.msi", kCommonRows, false)));

    for (const char* line :
         {"original msi file: 'C:\\MST Out\\Harvil.msi'.",
          "Add the registration script into Binary Table (file: 'C:\\MST Out\\register.cmd', "
          "binary: 'RegScript').",
          "Add properties into Property Table.", "Generator 'NOT_A_GENERATOR' is not found.",
          "Generating file: 'C:\\MST Out\\Harvil64.msi.mst'..."})
        EXPECT_TRUE(log.Has(line)) << line;
}

// A transform holds the run's passwords and the folder may be the
// program's own, open to every user: each transform's access list is for
// the system and the administrators only (the tests run as one), whatever
// the folder allows.
TEST_F(GenerateMstTest, TransformsAreForTheSystemAndAdministratorsOnly) {
    EXPECT_EQ(optest::ProtectedEntries(kFolder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), -1);
    GenerateMstOperation operation(logic_, nullptr);
    ASSERT_EQ(Run(operation), 0u);
    for (const char16_t* name : {u"Harvil.msi.mst", u"Harvil64.msi.mst"}) {
        SCOPED_TRACE(Core::ConvertToUtf8(name));
        EXPECT_EQ(optest::ProtectedEntries(InFolder(name), 0), 2);
    }
    EXPECT_EQ(optest::ProtectedEntries(kFolder, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), -1);
    // The folder the transforms were made in is gone with its mark.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host(kFolder)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Harvil.msi", "Harvil.msi.db", "Harvil.msi.mst",
                                               "Harvil64.msi", "Harvil64.msi.db",
                                               "Harvil64.msi.mst", "register.cmd"}));
    ASSERT_TRUE(ExpectTransformGives(u"Harvil.msi", Expected(u"Harvil.msi", kCommonRows, false)));
}

TEST_F(GenerateMstTest, AUsersTempMsiSurvives) {
    std::ofstream(Host(InFolder(u"temp.msi")), std::ios::binary) << "the user's own file";
    GenerateMstOperation operation(logic_, nullptr);
    ASSERT_EQ(Run(operation), 0u);
    EXPECT_EQ(Read(Host(InFolder(u"temp.msi"))), "the user's own file");
    EXPECT_EQ(WorkingFiles(), std::vector<std::string>{"temp.msi"});
    ASSERT_TRUE(ExpectTransformGives(u"Harvil.msi", Expected(u"Harvil.msi", kCommonRows, false)));
}

TEST_F(GenerateMstTest, FailuresLeaveNoWorkingCopyAndNoHalfTransform) {
    struct Case {
        const char* function;
        DWORD error;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"MsiDatabaseGenerateTransformW", ERROR_FUNCTION_FAILED,
         InstallPhaseCodes::kMstGenerationFailed},
        {"MsiCreateTransformSummaryInfoW", ERROR_OPEN_FAILED,
         InstallPhaseCodes::kMstGenerationFailed},
        // The copy of the package into the working copy.
        {"ReadFile", ERROR_READ_FAULT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        winsys::testing::FailNextCalls(c.function, 1, c.error);
        GenerateMstOperation operation(logic_, nullptr);
        Common::Error thrown;
        try {
            operation.Execute(handler_);
        } catch (const Common::Error& e) {
            thrown = e;
        }
        ASSERT_TRUE(thrown);
        if (c.code) {
            EXPECT_EQ(thrown.GetCode(), c.code);
            EXPECT_NE(thrown.ToUtf8String().find("Failed to generate an .mst file."),
                      std::string::npos);
            // The Windows Installer's result as the Windows-error cause.
            char cause[32];
            std::snprintf(cause, sizeof cause, "code: 0x%08x", 0x80070000u | c.error);
            EXPECT_NE(thrown.ToUtf8String().find(cause), std::string::npos)
                << thrown.ToUtf8String();
        }
        EXPECT_TRUE(WorkingFiles().empty());
        // The first package failed; no transform of it, none of the next.
        EXPECT_FALSE(fs::exists(Host(InFolder(u"Harvil.msi.mst"))));
        EXPECT_FALSE(fs::exists(Host(InFolder(u"Harvil64.msi.mst"))));
        EXPECT_FALSE(logic_->IsMstMode());
        winsys::testing::ClearFailures();
    }
}

TEST_F(GenerateMstTest, ACancelEndsBeforeTheNextPackage) {
    GenerateMstOperation operation(logic_, nullptr);
    operation.Cancel();
    EXPECT_EQ(Run(operation), Codes::kCancelled);
    EXPECT_FALSE(fs::exists(Host(InFolder(u"Harvil.msi.mst"))));
    EXPECT_TRUE(WorkingFiles().empty());
}

TEST_F(GenerateMstTest, ScriptRegistrationNeedsBothTheScriptAndItsBinaryName) {
    GenerateMstOperation operation(logic_, nullptr);
    using Script = std::pair<std::u16string, std::u16string>;
    EXPECT_EQ(operation.FindRegistrationScript(u"Harvil64.msi"),
              (Script{InFolder(u"register.cmd"), u"RegScript"}));
    // No selected unit with "registration" installs this package.
    EXPECT_EQ(operation.FindRegistrationScript(u"Harvil.msi"), Script{});
    specification_->Get(u"agent64")->SetProperty("selection.state", u"0");
    EXPECT_EQ(operation.FindRegistrationScript(u"Harvil64.msi"), Script{});
    specification_->Get(u"agent64")->SetProperty("selection.state", u"1");
    specification_->Get(u"registration")->SetProperty("settings.mode", u"by-token");
    EXPECT_EQ(operation.FindRegistrationScript(u"Harvil64.msi"), Script{});

    // Script mode without the binary name: no Binary row, no error.
    auto bare = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    AddUnit(*bare, u"registration",
            {{"settings.mode", u"script"}, {"settings.script", InFolder(u"register.cmd")}});
    AddUnit(*bare, u"agent64",
            {{"selection.state", u"1"}, {"msi.package", u"Harvil64.msi"}, {"registration", u"1"}});
    GenerateMstOperation withoutBinary(applytest::MakeLogic(bare), nullptr);
    EXPECT_EQ(withoutBinary.FindRegistrationScript(u"Harvil64.msi"), Script{});
}

TEST_F(GenerateMstTest, PropertyRowsAreUpdatedInsertedAndDeleted) {
    const std::u16string path = InFolder(u"Harvil.msi");
    {
        MSIHANDLE database = 0;
        ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_DIRECT, &database),
                  static_cast<UINT>(ERROR_SUCCESS));
        SetPropertyRow(database, u"ALLUSERS", u"2");
        SetPropertyRow(database, u"NEW_ONE", u"value with spaces");
        // A password may hold quotes; it is a value, never a part of the
        // statement.
        SetPropertyRow(database, u"PROXY_PASSWORD", u"it's' OR '1'='1");
        SetPropertyRow(database, u"ProductArchitecture", u"");
        SetPropertyRow(database, u"NEVER_THERE", u"");
        EXPECT_EQ(MsiDatabaseCommit(database), static_cast<UINT>(ERROR_SUCCESS));
        MsiCloseHandle(database);
    }
    const std::vector<std::string> rows = msitransform::Export(Host(path), "Property");
    auto has = [&](const std::string& row) {
        return std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    EXPECT_TRUE(has("ALLUSERS\t2"));
    EXPECT_TRUE(has("NEW_ONE\tvalue with spaces"));
    EXPECT_TRUE(has("PROXY_PASSWORD\tit's' OR '1'='1"));
    EXPECT_FALSE(has("ALLUSERS\t1"));
    for (const std::string& row : rows) {
        EXPECT_NE(row.rfind("ProductArchitecture\t", 0), 0u) << row;
        EXPECT_NE(row.rfind("NEVER_THERE\t", 0), 0u) << row;
    }
}

}  // namespace

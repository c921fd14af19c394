// The disk-usage estimate over a package built for it, checked against the
// sums of the package's own tables as msiinfo exports them; the figures of
// a drive, the folder map, the upgrade's shortage issue and the two
// functions of the target folder.
#include "operations/plan_disk_usage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "core/messages.h"
#include "domain/local_installation_files.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "flow/byte_size.h"
#include "internal/paths.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "operations/plan_messages.h"
#include "support/operations/operations_test_util.h"
#include "winsys/env.h"
#include "winsys/shell.h"
#include "winsys/testing_shell.h"

namespace TolvInstaller {
void PrintTo(const DiskUsageRecord& r, std::ostream* os) {
    *os << "{" << winsys::PathToUtf8(r.drive) << " " << r.required << " " << r.requiredWithTemp
        << " " << r.available << "}";
}
}  // namespace TolvInstaller

namespace {

using EnterpriseInstaller::DiskUsageInfo;
using EnterpriseInstaller::FolderHandler;
using EnterpriseInstaller::IsValidFolderPath;
using EnterpriseInstaller::MemorySpecification;
using EnterpriseInstaller::SpecificationUnitImpl;
using TolvInstaller::DiskUsageManagement;
using TolvInstaller::DiskUsageManagementImpl;
using TolvInstaller::DiskUsageRecord;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t k2p63 = std::uint64_t{1} << 63;

TEST(DiskUsageInfoTest, DifferenceOfADrive) {
    struct Case {
        std::uint64_t available, required, temporary;
        std::int64_t difference;
        std::uint32_t thrown;
    };
    const Case cases[] = {
        {1000, 300, 200, 500, 0},
        {1000, 600, 600, -200, 0},
        {0, 0, 0, 0, 0},
        {k2p63 - 1, 0, 0, std::numeric_limits<std::int64_t>::max(), 0},
        {k2p63, 0, 0, 0, 0x00624E20},  // a surplus of 2^63 does not fit
        {0, k2p63, 0, std::numeric_limits<std::int64_t>::min(), 0},
        {0, k2p63, 1, 0, 0x00624E20},    // a shortage beyond 2^63 does not fit
        {kMax, kMax, 1, 0, 0x00624E20},  // required + temporary wraps
        {5, kMax - 5, 5, -static_cast<std::int64_t>(kMax - 5), 0x00624E20},
    };
    for (const Case& c : cases) {
        DiskUsageInfo info{0, c.available, c.required, c.temporary};
        std::int64_t difference = 0;
        const std::uint32_t thrown =
            optest::ThrownCode([&] { difference = info.GetDifferenceBytesWithTemp(); });
        EXPECT_EQ(thrown, c.thrown) << c.available << " " << c.required << " " << c.temporary;
        if (!c.thrown) {
            EXPECT_EQ(difference, c.difference) << c.available << " " << c.required;
        }
    }
}

TEST(DiskUsageInfoTest, AddTakesTheDriveAndSumsTheBytes) {
    DiskUsageInfo info{1, 2, 10, 20};
    info.Add(DiskUsageInfo{100, 50, 5, 7});
    EXPECT_EQ(info.total, 100u);
    EXPECT_EQ(info.available, 50u);
    EXPECT_EQ(info.required, 15u);
    EXPECT_EQ(info.temporary, 27u);
    DiskUsageInfo full{0, 0, kMax, 0};
    EXPECT_EQ(optest::ThrownCode([&] { full.Add(DiskUsageInfo{0, 0, 1, 0}); }), 0x00624E20u);
    EXPECT_EQ(full.required, kMax);
}

TEST(DiskUsageAnalyzerTest, SizesAreUnsignedAndOnlyMappedFoldersCount) {
    std::map<char16_t, std::uint64_t> counters;
    EnterpriseInstaller::DiskUsageAnalyzer analyzer(
        {{u"TARGETDIR", u'D'}, {u"CommonAppDataFolder", u'C'}}, &counters);
    EnterpriseInstaller::Msi::Component row;
    row.Directory = u"TARGETDIR";
    row.FileSize = -1;  // 4294967295 in the File table
    analyzer.Consume(row);
    analyzer.Consume(row);
    row.Directory = u"targetdir";  // keys match exactly
    analyzer.Consume(row);
    row.Directory = u"INSTALLDIR";
    analyzer.Consume(row);
    row.Directory = u"CommonAppDataFolder";
    row.FileSize = 7;
    analyzer.Consume(row);
    EXPECT_EQ(counters, (std::map<char16_t, std::uint64_t>{{u'C', 7}, {u'D', 2 * 4294967295ull}}));

    counters[u'D'] = kMax - 5;
    row.Directory = u"TARGETDIR";
    EXPECT_EQ(optest::ThrownCode([&] { analyzer.Consume(row); }), 0x00624E20u);
}

// --- The estimate over the test package --------------------------------------

// The rows of one table as msiinfo exports it (three header lines).
std::vector<std::vector<std::string>> ExportTable(const std::string& msi,
                                                  const std::string& table) {
    const std::string command = "msiinfo export '" + msi + "' " + table;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    if (pipe) {
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    for (int i = 0; std::getline(lines, line); ++i) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (i < 3) continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        rows.push_back(fields);
    }
    return rows;
}

// Bytes per Component.Directory_ of the distinct files of the features.
std::map<std::string, std::uint64_t> BytesByDirectory(const std::string& msi,
                                                      const std::set<std::string>& features) {
    std::set<std::string> components;
    for (const auto& row : ExportTable(msi, "FeatureComponents"))
        if (features.count(row.at(0))) components.insert(row.at(1));
    std::map<std::string, std::string> directories;
    for (const auto& row : ExportTable(msi, "Component")) directories[row.at(0)] = row.at(2);
    std::map<std::string, std::uint64_t> bytes;
    for (const auto& row : ExportTable(msi, "File"))
        if (components.count(row.at(1))) bytes[directories[row.at(1)]] += std::stoull(row.at(3));
    return bytes;
}

std::string Host(const std::u16string& path) {
    winsys::MappedPath m;
    EXPECT_TRUE(winsys::MapPath(path, &m));
    return m.hostPath;
}

std::uint64_t HostSize(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_size);
}

class TargetSettings : public TolvInstaller::ProductSettings {
public:
    explicit TargetSettings(std::u16string dir) : dir_(std::move(dir)) {}
    std::u16string GetTargetDir() override { return dir_; }
    void SetTargetDir(const std::u16string& dir) override { dir_ = dir; }
    void SetDefaultTargetDir(const std::u16string&) override {}

private:
    std::u16string dir_;
};

constexpr std::uint64_t kFreeC = 50'000'000'123;
constexpr std::uint64_t kFreeD = 7'000'000'456;

std::string Profile(const char* dType, std::uint64_t freeD, const char* extra = "") {
    return std::string(
               "volumes:\n"
               "  - {letter: C, type: fixed, total_bytes: 90000000000, free_bytes: ") +
           std::to_string(kFreeC) + "}\n  - {letter: D, type: " + dType +
           ", total_bytes: 8000000000, free_bytes: " + std::to_string(freeD) + "}\n" + extra;
}

class DiskUsageEstimateTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
        winsys::testing::LoadProfile(Profile("fixed", kFreeD));
        FolderHandler::Forget();
        msi_ = std::string(WI_PLAN_PACKAGE_DIR) + "/PlanSample.msi";
        CreateDirectoryW(u"C:\\planfiles", nullptr);
        for (const char* name : {"PlanSample.msi", "PlanSample.msi.db"}) {
            winsys::MappedPath m;
            ASSERT_TRUE(winsys::MapPath(u"C:\\planfiles\\" + winsys::PathFromUtf8(name), &m));
            std::filesystem::copy_file(std::string(WI_PLAN_PACKAGE_DIR) + "/" + name, m.hostPath,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        repository_ = std::make_shared<EnterpriseInstaller::Msi::PackageRepositoryImpl>();
        repository_->AddPackage(
            u"PlanSample.msi",
            std::make_shared<EnterpriseInstaller::Msi::SqlitePackage>(
                u"PlanSample.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(
                                       u"C:\\planfiles\\PlanSample.msi.db", true)));
        files_ =
            std::make_shared<EnterpriseInstaller::DirectoryInstallationFiles>(u"C:\\planfiles");
        specification_ = std::make_shared<MemorySpecification>();
        for (const char16_t* feature : {u"Core", u"Data", u"Extra"}) {
            auto unit = std::make_shared<SpecificationUnitImpl>();
            unit->SetProperty("id", feature);
            unit->SetProperty("msi.package", u"PlanSample.msi");
            unit->SetProperty("msi.feature", feature);
            unit->SetProperty("selection.state", feature == std::u16string(u"Extra") ? u"0" : u"1");
            specification_->Add(unit);
        }
        settings_ = std::make_shared<TargetSettings>(u"D:\\Harvil");
    }
    void TearDown() override {
        winsys::testing::ResetHooks();
        winsys::testing::LoadProfile("");
        FolderHandler::Forget();
    }
    void AddFilesUnit(const char16_t* state) {
        auto unit = std::make_shared<SpecificationUnitImpl>();
        unit->SetProperty("id", u"offline");
        unit->SetProperty("requiresInstallationFiles", u"");
        unit->SetProperty("selection.state", state);
        specification_->Add(unit);
    }
    std::shared_ptr<DiskUsageManagementImpl> Management() {
        return std::make_shared<DiskUsageManagementImpl>(files_, repository_, specification_,
                                                         nullptr, settings_);
    }
    // The installation files of the selection: the package, and its
    // database when a unit that keeps the installation files is selected.
    std::uint64_t FilesSize(bool withDatabase) const {
        return HostSize(msi_) + (withDatabase ? HostSize(msi_ + ".db") : 0);
    }
    std::map<std::string, std::uint64_t> Expected() const {
        return BytesByDirectory(msi_, {"Core", "Data"});
    }

    std::string msi_;
    std::shared_ptr<EnterpriseInstaller::Msi::PackageRepositoryImpl> repository_;
    std::shared_ptr<EnterpriseInstaller::InstallationFiles> files_;
    std::shared_ptr<MemorySpecification> specification_;
    std::shared_ptr<TargetSettings> settings_;
};

TEST_F(DiskUsageEstimateTest, BytesMatchThePackageTablesPerDrive) {
    const auto expected = Expected();
    // The export's figures, not the estimate's, name what counts where.
    ASSERT_EQ(expected.at("TARGETDIR"), 1200u);
    ASSERT_EQ(expected.at("CommonAppDataFolder"), 3000u);
    ASSERT_EQ(expected.at("INSTALLDIR"), 500u);

    auto management = Management();
    EXPECT_FALSE(management->IsEnoughSpace());  // before any update
    EXPECT_TRUE(management->GetDiskUsage().empty());
    management->Update();
    const std::uint64_t s = FilesSize(false);
    // Sub-folder files (INSTALLDIR) count nowhere; the installation files
    // are a temporary copy on the drive of the temporary folder (C).
    EXPECT_EQ(management->GetDiskUsage(),
              (std::vector<DiskUsageRecord>{
                  {u"C", expected.at("CommonAppDataFolder"), expected.at("CommonAppDataFolder") + s,
                   kFreeC},
                  {u"D", expected.at("TARGETDIR"), expected.at("TARGETDIR"), kFreeD}}));
    EXPECT_TRUE(management->IsEnoughSpace());
}

TEST_F(DiskUsageEstimateTest, AUnitThatNeedsTheInstallationFilesKeepsThemOnTheTarget) {
    AddFilesUnit(u"1");
    auto management = Management();
    management->Update();
    const auto expected = Expected();
    const std::uint64_t s = FilesSize(true);
    const auto usage = management->GetDiskUsage();
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].requiredWithTemp, expected.at("CommonAppDataFolder") + s);
    EXPECT_EQ(usage[1].required, expected.at("TARGETDIR") + s);

    // With the target on C as well, C grows by S twice.
    settings_->SetTargetDir(u"C:\\Harvil");
    management->Update();
    const auto onC = management->GetDiskUsage();
    ASSERT_EQ(onC.size(), 2u);
    EXPECT_EQ(onC[0].requiredWithTemp,
              expected.at("CommonAppDataFolder") + expected.at("TARGETDIR") + 2 * s);
    EXPECT_EQ(onC[1].requiredWithTemp, 0u);
}

TEST_F(DiskUsageEstimateTest, AnUnselectedUnitThatNeedsTheFilesAddsNothing) {
    AddFilesUnit(u"0");
    auto management = Management();
    management->Update();
    const auto usage = management->GetDiskUsage();
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[1].required, Expected().at("TARGETDIR"));
}

TEST_F(DiskUsageEstimateTest, TheTargetDriveCountsWhateverItsType) {
    for (const char* type : {"removable", "network"}) {
        winsys::testing::LoadProfile(
            Profile(type, 10, "  - {letter: E, type: removable, free_bytes: 0}\n"));
        auto management = Management();
        management->Update();
        const auto usage = management->GetDiskUsage();
        // D holds the target and is too small; E holds nothing of the run
        // and, being no fixed drive, is left out.
        ASSERT_EQ(usage.size(), 2u) << type;
        EXPECT_EQ(usage[1].drive, u"D") << type;
        EXPECT_EQ(usage[1].available, 10u) << type;
        EXPECT_FALSE(management->IsEnoughSpace()) << type;
    }
}

TEST_F(DiskUsageEstimateTest, ADriveWithoutFreeSpaceAnswerIsLeftOut) {
    winsys::testing::FailNextCalls("GetDiskFreeSpaceExW", 1, ERROR_NOT_READY);
    auto management = Management();
    management->Update();
    const auto usage = management->GetDiskUsage();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].drive, u"D");
}

TEST_F(DiskUsageEstimateTest, NoSelectedFeatureMeansNoEstimateAndEnoughSpace) {
    for (const auto& unit : specification_->Select(InstSupp::CreateEmptyFilter()))
        unit->SetProperty("selection.state", u"0");
    auto management = Management();
    management->Update();
    EXPECT_TRUE(management->GetDiskUsage().empty());
    EXPECT_TRUE(management->IsEnoughSpace());
}

TEST_F(DiskUsageEstimateTest, AFailedUpdateKeepsTheLastEstimate) {
    auto management = Management();
    management->Update();
    const auto before = management->GetDiskUsage();
    std::filesystem::remove(Host(u"C:\\planfiles\\PlanSample.msi"));
    AddFilesUnit(u"1");
    EXPECT_NE(optest::ThrownCode([&] { management->Update(); }), 0u);
    EXPECT_EQ(management->GetDiskUsage(), before);
    EXPECT_TRUE(management->IsEnoughSpace());
}

// --- The folder map ----------------------------------------------------------

class FolderMapTest : public ::testing::Test {
protected:
    void SetUp() override { FolderHandler::Forget(); }
    void TearDown() override {
        winsys::testing::ResetHooks();
        FolderHandler::Forget();
    }
};

TEST_F(FolderMapTest, WellKnownFoldersAndTheTarget) {
    const auto map = FolderHandler::GetDrives(u"D:\\Harvil");
    for (const char16_t* name :
         {u"SystemFolder", u"System64Folder", u"CommonFilesFolder", u"CommonFiles64Folder",
          u"ProgramMenuFolderPerMachine", u"ProgramMenuFolder", u"LocalAppDataFolder",
          u"CommonAppDataFolder"})
        EXPECT_EQ(map.at(name), u'C') << winsys::PathToUtf8(name);
    EXPECT_EQ(map.at(u"TARGETDIR"), u'D');
    EXPECT_EQ(FolderHandler::GetDrives(u"\\\\server\\share").count(u"TARGETDIR"), 0u);
    EXPECT_EQ(FolderHandler::GetDrives(u"").count(u"TARGETDIR"), 0u);
}

TEST_F(FolderMapTest, MissingOrDrivelessFoldersAreAnInternalError) {
    struct Case {
        int csidl;
        const char16_t* path;  // empty: absent
        std::uint32_t thrown;
        char16_t commonFiles64;
    };
    const Case cases[] = {
        {CSIDL_COMMON_PROGRAMS, u"", 0x01710001, 0},
        {CSIDL_COMMON_PROGRAMS, u"\\\\server\\programs", 0x01710001, 0},
        {CSIDL_LOCAL_APPDATA, u"\\\\server\\local", 0x01710001, 0},
        {CSIDL_SYSTEM, u"", 0x01710001, 0},
        // Without the x86 folder the common files of the process count.
        {CSIDL_PROGRAM_FILES_COMMONX86, u"", 0, u'C'},
        {CSIDL_PROGRAM_FILES_COMMONX86, u"F:\\Common Files", 0, u'F'},
        {CSIDL_PROGRAM_FILES_COMMONX86, u"\\\\server\\common", 0x01710001, 0},
    };
    for (const Case& c : cases) {
        winsys::testing::ResetHooks();
        FolderHandler::Forget();
        winsys::testing::SetSpecialFolder(c.csidl, c.path);
        EnterpriseInstaller::FolderMap map;
        try {
            map = FolderHandler::GetDrives(u"C:\\x");
            EXPECT_EQ(c.thrown, 0u) << c.csidl;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), c.thrown) << c.csidl;
            EXPECT_EQ(e.GetText(), u"An internal error has occurred.");
        }
        if (c.commonFiles64) {
            EXPECT_EQ(map.at(u"CommonFiles64Folder"), c.commonFiles64);
        }
    }
}

TEST_F(FolderMapTest, TheMapIsKeptOnceBuilt) {
    EXPECT_EQ(FolderHandler::GetDrives(u"C:\\x").at(u"CommonAppDataFolder"), u'C');
    winsys::testing::SetSpecialFolder(CSIDL_COMMON_APPDATA, u"");
    EXPECT_EQ(FolderHandler::GetDrives(u"C:\\x").at(u"CommonAppDataFolder"), u'C');
}

// --- The shortage issue of an upgrade ----------------------------------------

class FixedUsage : public DiskUsageManagement {
public:
    void Update() override {}
    bool IsEnoughSpace() override { return enough; }
    std::vector<DiskUsageRecord> GetDiskUsage() override { return records; }
    bool enough = false;
    std::vector<DiskUsageRecord> records;
};

class Upgrade : public EnterpriseInstaller::ProductExpert {
public:
    explicit Upgrade(bool upgrade) : upgrade_(upgrade) {}
    EnterpriseInstaller::System::ProductPtr GetProduct() override { return nullptr; }
    bool IsNothingInstalled() override { return !upgrade_; }
    bool IsInstalled() override { return false; }
    bool IsUpgrade() override { return upgrade_; }

private:
    bool upgrade_;
};

TEST(DiskUsageInspectorTest, AnUpgradeShortOnTwoDrivesNamesBoth) {
    auto usage = std::make_shared<FixedUsage>();
    usage->records = {{u"C", 1000, 2048, 10}, {u"D", 5000, 5000, 10}, {u"E", 0, 0, 10}};
    EnterpriseInstaller::DiskUsageInspector inspector(usage, std::make_shared<Upgrade>(true));
    const auto issues = optest::IssuesOf(inspector);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].severity, 4);
    EXPECT_EQ(issues[0].code, 0x0310000Du);
    EXPECT_EQ(issues[0].text, u"There is not enough free space to continue the installation.\n" +
                                  TolvInstaller::FormatByteSize(2048) + u" required on C:\n" +
                                  TolvInstaller::FormatByteSize(5000) + u" required on D:");

    // A fresh installation, or enough room, reports nothing.
    EXPECT_TRUE(optest::IssuesOf(*std::make_shared<EnterpriseInstaller::DiskUsageInspector>(
                                     usage, std::make_shared<Upgrade>(false)))
                    .empty());
    usage->enough = true;
    EXPECT_TRUE(optest::IssuesOf(inspector).empty());
}

TEST(DiskUsageMstTest, AlwaysEnough) {
    TolvInstaller::DiskUsageManagementMst mst;
    mst.Update();
    EXPECT_TRUE(mst.IsEnoughSpace());
    EXPECT_TRUE(mst.GetDiskUsage().empty());
}

// --- The target folder -------------------------------------------------------

class TargetFolderTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetEnvironmentVariableW(u"ProgramW6432", nullptr);
        SetEnvironmentVariableW(u"ProgramFiles", nullptr);
        winsys::testing::LoadProfile("");
    }
};

TEST_F(TargetFolderTest, ValidFolderPaths) {
    CreateDirectoryW(u"C:\\existing", nullptr);
    HANDLE h = CreateFileW(u"C:\\existing\\file.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct Case {
        const char16_t* path;
        bool valid;
    };
    const Case cases[] = {
        {u"C:\\New Folder\\Harvil", true},
        {u"C:\\existing", true},
        {u"C:\\", true},
        {u"C:\\existing\\file.txt", false},  // an existing file
        {u"C:\\a\\..\\b", false},            // not canonical
        {u"C:\\a\\.\\b", false},
        {u"relative\\folder", false},  // not absolute
        {u"\\rooted", false},
        {u"C:drive-relative", false},
        {u"\\\\server\\share\\folder", false},  // no drive letter
        {u"C:\\wild*", false},
        {u"C:\\what?", false},
        {u"C:\\pipe|name", false},
        {u"C:\\quote\"name", false},
        {u"C:\\tab\tname", false},
        {u"Q:\\no such drive", false},
        {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFolderPath(c.path), c.valid) << winsys::PathToUtf8(c.path);
    EXPECT_FALSE(IsValidFolderPath(u"C:\\" + std::u16string(MAX_PATH, u'a')));
}

TEST_F(TargetFolderTest, DefaultTargetDirUnderWow64) {
    ASSERT_TRUE(SetEnvironmentVariableW(u"ProgramW6432", u"C:\\Program Files"));
    ASSERT_TRUE(SetEnvironmentVariableW(u"ProgramFiles", u"C:\\Program Files (x86)"));
    EXPECT_EQ(TolvInstaller::GetDefaultTargetDir(), u"C:\\Program Files\\Harvil");
    // Without the 64-bit name the process's own program folder is taken.
    SetEnvironmentVariableW(u"ProgramW6432", nullptr);
    EXPECT_EQ(TolvInstaller::GetDefaultTargetDir(), u"C:\\Program Files (x86)\\Harvil");
    // A value longer than the first buffer is read again in full, and
    // then does not fit the path.
    const std::u16string longer = u"D:\\" + std::u16string(300, u'p');
    ASSERT_TRUE(SetEnvironmentVariableW(u"ProgramW6432", longer.c_str()));
    try {
        TolvInstaller::GetDefaultTargetDir();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00627551u);
        EXPECT_FALSE(e.GetCause());
    }
    SetEnvironmentVariableW(u"ProgramW6432", nullptr);
    SetEnvironmentVariableW(u"ProgramFiles", nullptr);
    try {
        TolvInstaller::GetDefaultTargetDir();
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x00627551u);
        EXPECT_EQ(e.GetText(), u"Failed to get the default installation path.");
        EXPECT_TRUE(e.GetCause());  // the Windows error of the last read
    }
}

TEST_F(TargetFolderTest, DefaultTargetDirOnA32BitWindows) {
    winsys::testing::LoadProfile("processor:\n  architecture: x86\n");
    ASSERT_TRUE(SetEnvironmentVariableW(u"ProgramW6432", u"D:\\Elsewhere"));
    EXPECT_EQ(TolvInstaller::GetDefaultTargetDir(), u"C:\\Program Files\\Harvil");
    winsys::testing::FailNextCalls("SHGetFolderPathW", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(optest::ThrownCode([] { TolvInstaller::GetDefaultTargetDir(); }), 0x00627551u);
}

}  // namespace

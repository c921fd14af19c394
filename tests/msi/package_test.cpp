// Packages read from their per-package databases: the built sample
// packages against their .msi files, and small databases made here for the
// media numbering, directory chains and upgrade rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "domain/cabs_resolution.h"
#include "domain/installer_xml.h"
#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "fs/memory_file.h"
#include "msi/simple_db_msi.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "msi_test_util.h"

namespace {

using EnterpriseInstaller::Msi::Component;
using EnterpriseInstaller::Msi::MajorUpgrade;
using EnterpriseInstaller::Msi::Media;
using EnterpriseInstaller::Msi::SqlitePackage;

template <class T>
std::vector<T> All(InstSupp::Iterator<T>& it) {
    std::vector<T> out;
    for (; it.IsValid(); it.Next()) out.push_back(it.Value());
    return out;
}

std::string Utf8(const std::u16string& s) {
    return Core::ConvertToUtf8(s);
}

// Installation files in a folder of the machine: Extract gives the path of
// the file there.
class FolderFiles : public EnterpriseInstaller::InstallationFiles {
public:
    explicit FolderFiles(std::u16string folder) : folder_(std::move(folder)) {}
    std::shared_ptr<si_file> Open(const std::u16string&) override { return nullptr; }
    std::u16string Extract(const std::u16string& name, o_dir*) override {
        extracted.push_back(name);
        std::u16string path = folder_ + u"\\" + name;
        if (!std::filesystem::exists(msitest::Host(path)))
            throw EnterpriseInstaller::InternalError(Common::ErrorLocation{});
        return path;
    }
    void CopyTo(EnterpriseInstaller::ProgressCallback&, const std::u16string&, o_dir&,
                std::uint64_t, std::uint64_t&, Common::Event&) override {}
    bool IsEmbedded(const std::u16string&) override { return false; }
    int GetKind() override { return 3; }
    std::u16string GetLocation(const std::u16string& name) override {
        return folder_ + u"\\" + name;
    }

    std::vector<std::u16string> extracted;

private:
    std::u16string folder_;
};

std::shared_ptr<EnterpriseInstaller::Specification> ResourceSpecification(const std::string& arch,
                                                                          const std::string& gen) {
    std::ifstream in(std::string(WI_PRODUCT_DIR) + "/resource.xml", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::shared_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
    file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    file->Rewind();
    return EnterpriseInstaller::CreateSpecificationFromFile(*file, gen, arch);
}

class SamplePackageTest : public msitest::MachineFolder {
protected:
    std::shared_ptr<SqlitePackage> Package(const std::string& name) {
        Sample(name + ".db");
        return std::make_shared<SqlitePackage>(
            Core::WidenUtf8String(name),
            std::make_shared<SimpleDB::Sqlite::QueriesFactory>(Path(name + ".db"), true));
    }
};

TEST_F(SamplePackageTest, ProductFactsEqualThoseOfThePackageFile) {
    for (const char* name : {"HarvilLegacyOs.msi", "HarvilLegacyOs64.msi", "Harvil.msi",
                             "Harvil64.msi", "HarvilArm64.msi"}) {
        SCOPED_TRACE(name);
        auto package = Package(name);
        SimpleDB::Msi::QueriesFactory msi(Sample(name), true);
        auto property = [&](const char16_t* p) {
            auto select = msi.CreateSelectQueryBuilder(u"Property");
            select->AddColumn(u"Value");
            select->AddCondition(u"Property", std::u16string(p));
            return select->CreateQuery()->OpenCursor()->GetTextValue(0);
        };
        EXPECT_EQ(property(u"ProductCode"), package->GetProductCode());
        EXPECT_EQ(property(u"ProductLanguage"), package->GetProductLanguage());
        EXPECT_EQ(0, Common::Version::FromWString(property(u"ProductVersion"))
                         .Compare(package->GetProductVersion()));
        EXPECT_EQ(Core::WidenUtf8String(WI_PRODUCT_VERSION),
                  package->GetProductVersion().ToWString());
        EXPECT_EQ(property(u"UpgradeCode"), package->GetUpgradeCode());
        EXPECT_EQ(property(u"ProductArchitecture"), package->GetProductArchitecture());
        EXPECT_EQ(Core::WidenUtf8String(name), package->GetName());
        std::string md5 =
            msitest::Output("md5sum '" + std::string(WI_SAMPLE_PACKAGES_DIR) + "/" + name + "'");
        EXPECT_EQ(md5.substr(0, 32), package->GetMd5());
        EXPECT_FALSE(package->HasProperty(u"NoSuchProperty"));
        EXPECT_EQ(EnterpriseInstaller::kInternalError,
                  msitest::Thrown([&] { package->GetPropertyValue(u"NoSuchProperty"); }).GetCode());
    }
}

TEST_F(SamplePackageTest, FilesResolveToTheirStandardFoldersAndMedia) {
    auto package = Package("Harvil.msi");
    auto it = package->GetComponents({u"Sulvane"});
    std::vector<Component> files = All(*it);
    ASSERT_EQ(2u, files.size());
    // Sorted by file name: sulvane.ini (in TARGETDIR), sulvane.txt (below
    // ProgramFilesFolder).
    EXPECT_EQ(u"TARGETDIR", files[0].Directory);
    EXPECT_EQ(u"ProgramFilesFolder", files[1].Directory);
    EXPECT_EQ(38u, files[0].ComponentId.size());
    EXPECT_EQ('{', files[0].ComponentId[0]);
    EXPECT_LT(0, files[0].FileSize);
    for (const Component& c : files) EXPECT_EQ(u"#Harvil.cab", package->GetMediaFor(c).Cabinet);
    EXPECT_FALSE(package->IsModuleComponent(files[0].ComponentId));

    std::set<std::u16string> features;
    for (auto f = package->GetFeatures(); f->IsValid(); f->Next()) features.insert(f->Value().Name);
    EXPECT_EQ(20u, features.size());
    auto every = package->GetComponents(features);
    EXPECT_EQ(21u, All(*every).size());
    EXPECT_FALSE(package->GetComponents({})->IsValid());
    // A quote in a feature name is part of the name: it matches nothing.
    EXPECT_FALSE(package->GetComponents({u"Sulvane') OR ('1'='1"})->IsValid());
    EXPECT_FALSE(package->GetComponents({u"Sulvane\""})->IsValid());
    EXPECT_FALSE(package->GetFeatureMedia(u"Sulvane' OR '1'='1")->IsValid());
    EXPECT_EQ(EnterpriseInstaller::kInternalError,
              msitest::Thrown([&] { package->GetFeature(u"sulvane"); }).GetCode());
    EXPECT_EQ(u"Sulvane", package->GetFeature(u"Sulvane").Title);
    EXPECT_EQ(2, package->GetFeature(u"Sulvane").Display);
    // The files iterator keeps what it needs after the package is gone.
    auto kept = package->GetComponents({u"AgentCore"});
    package.reset();
    ASSERT_TRUE(kept->IsValid());
    EXPECT_EQ(u"ProgramFilesFolder", kept->Value().Directory);
}

TEST_F(SamplePackageTest, FeatureMediaAndUpgradeRulesOfTheSamplePackage) {
    auto package = Package("Harvil64.msi");
    auto first = package->GetFeatureMedia(u"Sulvane");
    std::vector<Media> media = All(*first);
    ASSERT_EQ(1u, media.size());
    EXPECT_EQ(u"#Harvil64.cab", media[0].Cabinet);
    auto shared = package->GetFeatureMedia(u"AgentCore");
    media = All(*shared);
    ASSERT_EQ(1u, media.size());
    EXPECT_EQ(u"Harvil64_shared.cab", media[0].Cabinet);
    EXPECT_EQ(3u, media[0].FirstSequence);
    EXPECT_EQ(4u, media[0].LastSequence);

    auto rules = package->GetMajorUpgrades();
    std::vector<MajorUpgrade> upgrades = All(*rules);
    ASSERT_EQ(2u, upgrades.size());
    int detectOnly = 0;
    for (const MajorUpgrade& u : upgrades) {
        EXPECT_EQ(package->GetUpgradeCode(), u.UpgradeCode);
        if (u.Attributes & 2) {
            ++detectOnly;
            EXPECT_FALSE(u.VersionMax);
            EXPECT_TRUE(u.IsVersionInRange(Common::Version::FromString("99.0.0.0")));
        } else {
            EXPECT_TRUE(u.IsVersionInRange(Common::Version::FromString("2.0.0.0")));
            EXPECT_FALSE(u.IsVersionInRange(Common::Version::FromString(WI_PRODUCT_VERSION)));
            EXPECT_TRUE(u.IsVersionInRange(Common::Version::FromString(WI_SAMPLE_OLDER_VERSION)));
        }
    }
    EXPECT_EQ(1, detectOnly);
    auto restricted = package->GetRestrictedProducts();
    auto products = All(*restricted);
    ASSERT_EQ(2u, products.size());
    EXPECT_EQ(u"12.5.0.0", products[0].VersionMax.ToWString());
}

TEST_F(SamplePackageTest, CabinetsOfTheChosenUnitsAreExternalSortedAndOnce) {
    auto package = Package("Harvil.msi");
    auto spec = ResourceSpecification("x86", "modern");
    EnterpriseInstaller::FilterBasedCabsResolutionService cabs(spec, InstSupp::CreateEmptyFilter());
    auto names = cabs.ResolveCabs(*package);
    std::vector<std::u16string> all = All(*names);
    EXPECT_EQ((std::vector<std::u16string>{u"Harvil_rest.cab", u"Harvil_shared.cab"}), all);
    // Units of another package contribute nothing.
    auto other = Package("Harvil64.msi");
    EXPECT_FALSE(cabs.ResolveCabs(*other)->IsValid());
    EXPECT_EQ(EnterpriseInstaller::kInternalError,
              msitest::Thrown([&] {
                  EnterpriseInstaller::FilterBasedCabsResolutionService(spec, nullptr);
              }).GetCode());
}

TEST_F(SamplePackageTest, RepositoryOverTheBuiltFolderHoldsOnePackagePerName) {
    for (const char* name : {"Harvil64.msi.db", "Harvil.msi.db", "HarvilLegacyOs.msi.db"})
        Sample(name);
    FolderFiles files(dir_);
    auto spec = ResourceSpecification("x64", "modern");
    auto repository = EnterpriseInstaller::Msi::CreatePackageRepository(
        files, *spec, InstSupp::CreateEmptyFilter());
    auto packages = repository->GetPackages();
    ASSERT_EQ(1u, packages.size());
    EXPECT_EQ(u"Harvil64.msi", packages[0]->GetName());
    EXPECT_EQ((std::vector<std::u16string>{u"Harvil64.msi.db"}), files.extracted);
    EXPECT_EQ(u"Harvil64.msi", repository->GetPackageByFeature(u"AgentEsx")->GetName());

    // Units naming two packages, one twice.
    auto two = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    int id = 0;
    for (const char16_t* p : {u"Harvil.msi", u"HarvilLegacyOs.msi", u"Harvil.msi"}) {
        auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        unit->SetProperty("id", Core::WidenUtf8String("u" + std::to_string(id++)));
        unit->SetProperty("msi.package", p);
        two->Add(unit);
    }
    repository = EnterpriseInstaller::Msi::CreatePackageRepository(files, *two, nullptr);
    packages = repository->GetPackages();
    ASSERT_EQ(2u, packages.size());
    EXPECT_EQ(u"Harvil.msi", packages[0]->GetName());
    EXPECT_EQ(u"HarvilLegacyOs.msi", packages[1]->GetName());
    // Both declare "Agent": the package that sorts first answers.
    EXPECT_EQ(u"Harvil.msi", repository->GetPackageByFeature(u"Agent")->GetName());

    // A missing database fails the whole repository.
    auto missing = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    missing->SetProperty("id", u"missing");
    missing->SetProperty("msi.package", u"None.msi");
    two->Add(missing);
    EXPECT_TRUE(msitest::Thrown([&] {
                    EnterpriseInstaller::Msi::CreatePackageRepository(files, *two, nullptr);
                }).IsSet());
}

// A package database made here with the statements given.
class MadePackageTest : public msitest::MachineFolder {
protected:
    std::shared_ptr<SqlitePackage> Make(std::initializer_list<const char*> statements) {
        std::u16string path = Path("made" + std::to_string(++made_) + ".db");
        {
            SimpleDB::Sqlite::QueriesFactory db(path, false);
            for (const char* base :
                 {"CREATE TABLE Media (DiskId INTEGER, LastSequence INTEGER, Cabinet TEXT)",
                  "CREATE TABLE Directory (Directory TEXT, Directory_Parent TEXT, DefaultDir TEXT)",
                  "CREATE TABLE Feature (Feature TEXT, Title TEXT, Display INTEGER)",
                  "CREATE TABLE FeatureComponents (Feature_ TEXT, Component_ TEXT)",
                  // Sequence without a type: a value keeps the type it is given.
                  "CREATE TABLE File (File TEXT, Component_ TEXT, FileName TEXT, FileSize INTEGER, "
                  "Sequence)",
                  "CREATE TABLE Component (Component TEXT, ComponentId TEXT, Directory_ TEXT)",
                  "CREATE TABLE ModuleComponents (Component TEXT, ModuleID TEXT, Language INTEGER)",
                  "CREATE TABLE Upgrade (UpgradeCode TEXT, VersionMin TEXT, VersionMax TEXT, "
                  "Language TEXT, Attributes INTEGER, Remove TEXT, ActionProperty TEXT)"})
                db.CreateQuery(std::string(base))->Execute();
            for (const char* s : statements) db.CreateQuery(std::string(s))->Execute();
        }
        return std::make_shared<SqlitePackage>(
            u"made.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(path, true));
    }

private:
    int made_ = 0;
};

TEST_F(MadePackageTest, MediaCoverTheSequencesAfterTheOneBefore) {
    auto package =
        Make({"INSERT INTO Media VALUES (1, 5, 'a.cab'), (2, 10, '#b.cab'), (3, 20, '')"});
    auto it = package->GetMedia();
    std::vector<Media> media = All(*it);
    ASSERT_EQ(3u, media.size());
    std::uint32_t ranges[3][2] = {{0, 5}, {6, 10}, {11, 20}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ranges[i][0], media[i].FirstSequence);
        EXPECT_EQ(ranges[i][1], media[i].LastSequence);
    }
    Component atZero;
    atZero.Sequence = 0;
    EXPECT_EQ(u"a.cab", package->GetMediaFor(atZero).Cabinet);
    Component beyond;
    beyond.Sequence = 21;
    EXPECT_EQ(EnterpriseInstaller::kInternalError,
              msitest::Thrown([&] { package->GetMediaFor(beyond); }).GetCode());
    // Neither an embedded cabinet nor an empty name is a file to obtain.
    EnterpriseInstaller::Msi::ExternalMediaFilter external;
    EXPECT_TRUE(external.Matches(media[0]));
    EXPECT_FALSE(external.Matches(media[1]));
    EXPECT_TRUE(external.Matches(Media{u"b.cab", 0, 0}));
    EXPECT_FALSE(external.Matches(media[2]));
}

TEST_F(MadePackageTest, MediaOutOfOrderOrWithoutCabinetFail) {
    auto twice = Make({"INSERT INTO Media VALUES (1, 5, 'a.cab'), (2, 5, 'b.cab')"});
    EXPECT_EQ(EnterpriseInstaller::kInternalError, msitest::Thrown([&] {
                                                       auto it = twice->GetMedia();
                                                       All(*it);
                                                   }).GetCode());
    auto null = Make({"INSERT INTO Media VALUES (1, 5, NULL)"});
    EXPECT_EQ(SimpleDB::kSqliteError, msitest::Thrown([&] {
                                          auto it = null->GetMedia();
                                          All(*it);
                                      }).GetCode());
}

TEST_F(MadePackageTest, FeatureMediaAreOncePerCabinetAndSequenceMustBeAnInteger) {
    auto package =
        Make({"INSERT INTO Media VALUES (1, 2, 'a.cab'), (2, 4, 'a.cab'), (3, 9, 'c.cab')",
              "INSERT INTO FeatureComponents VALUES ('F', 'C1'), ('F', 'C2'), ('G', 'C3')",
              "INSERT INTO File VALUES ('f1', 'C1', 'x', 1, 1), ('f2', 'C2', 'y', 1, 4), "
              "('f3', 'C3', 'z', 1, '7')"});
    auto f = package->GetFeatureMedia(u"F");
    std::vector<Media> media = All(*f);
    ASSERT_EQ(1u, media.size());
    EXPECT_EQ(u"a.cab", media[0].Cabinet);
    EXPECT_EQ(SimpleDB::kTypeMismatch,
              msitest::Thrown([&] { package->GetFeatureMedia(u"G"); }).GetCode());
}

TEST_F(MadePackageTest, DirectoryChainsEndAtAStandardFolderOrFail) {
    auto package =
        Make({"INSERT INTO Directory VALUES ('A', 'B', 'a'), ('B', 'ProgramFilesFolder', "
              "'b'), ('L1', 'L2', 'l'), ('L2', 'L1', 'l'), ('Self', 'Self', 's'), "
              "('Orphan', 'Gone', 'o')"});
    EXPECT_EQ(u"ProgramFilesFolder", package->ResolveStandardDirectory(u"A"));
    EXPECT_EQ(u"TARGETDIR", package->ResolveStandardDirectory(u"TARGETDIR"));
    for (const char16_t* d : {u"L1", u"Self", u"Orphan"})
        EXPECT_EQ(EnterpriseInstaller::kInternalError,
                  msitest::Thrown([&] { package->ResolveStandardDirectory(d); }).GetCode())
            << Utf8(d);
}

TEST_F(MadePackageTest, ModuleComponentsAreFoundThroughTheirKey) {
    auto package = Make({"INSERT INTO Component VALUES ('Merged', '{M}', 'A'), ('Own', '{O}', 'A')",
                         "INSERT INTO ModuleComponents VALUES ('Merged', 'Mod.1', 0)"});
    EXPECT_TRUE(package->IsModuleComponent("{M}"));
    EXPECT_FALSE(package->IsModuleComponent("{O}"));
    EXPECT_EQ(EnterpriseInstaller::kInternalError,
              msitest::Thrown([&] { package->IsModuleComponent("{X}"); }).GetCode());
}

TEST_F(MadePackageTest, UpgradeRangeTest) {
    auto package =
        Make({"INSERT INTO Upgrade VALUES ('{U}', '2.0.0.0', '2.0.0.0', NULL, 256, NULL, "
              "'P'), ('{U}', NULL, NULL, NULL, 0, NULL, 'Q')"});
    auto it = package->GetMajorUpgrades();
    std::vector<MajorUpgrade> rules = All(*it);
    ASSERT_EQ(2u, rules.size());
    EXPECT_TRUE(rules[0].IsVersionInRange(Common::Version::FromString("2.0.0.0")));
    EXPECT_FALSE(rules[1].VersionMin);
    EXPECT_TRUE(rules[1].IsVersionInRange(Common::Version::FromString("1.0.0.0")));

    auto rule = [](const char* min, const char* max, std::int32_t attributes) {
        MajorUpgrade u;
        if (min) u.VersionMin = std::make_shared<Common::Version>(Common::Version::FromString(min));
        if (max) u.VersionMax = std::make_shared<Common::Version>(Common::Version::FromString(max));
        u.Attributes = attributes;
        return u;
    };
    struct Case {
        const char* min;
        const char* max;
        std::int32_t attributes;
        const char* version;
        bool inRange;
    } cases[] = {
        {nullptr, nullptr, 0, "5.0.0.0", true},
        {"1.0.0.0", "3.0.0.0", 0, "2.0.0.0", true},
        {"1.0.0.0", "3.0.0.0", 0, "1.0.0.0", false},
        {"1.0.0.0", "3.0.0.0", 0x100, "1.0.0.0", true},
        {"1.0.0.0", "3.0.0.0", 0, "3.0.0.0", false},
        {"1.0.0.0", "3.0.0.0", 0x200, "3.0.0.0", true},
        {"1.0.0.0", "3.0.0.0", 0x300, "0.9.0.0", false},
        {"1.0.0.0", "3.0.0.0", 0x300, "3.0.0.1", false},
        {"2.0.0.0", "2.0.0.0", 0x100, "2.0.0.0", true},
        {"2.0.0.0", "2.0.0.0", 0, "2.0.0.0", false},
        {"1.0.0.0", nullptr, 0, "9.0.0.0", true},
        {nullptr, "3.0.0.0", 0, "0.1.0.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.inRange, rule(c.min, c.max, c.attributes)
                                 .IsVersionInRange(Common::Version::FromString(c.version)))
            << (c.min ? c.min : "-") << " " << (c.max ? c.max : "-") << " " << c.attributes << " "
            << c.version;
}

TEST_F(MadePackageTest, RepositoryKeepsTheFirstPackageOfANameAndOfAFeature) {
    auto first = Make({"INSERT INTO Feature VALUES ('Shared', 'S', 1), ('OnlyFirst', 'O', 1)"});
    EnterpriseInstaller::Msi::PackageRepositoryImpl repository;
    EXPECT_TRUE(repository.GetPackages().empty());
    repository.AddPackage(u"A.msi", first);
    auto second = Make({"INSERT INTO Feature VALUES ('Shared', 'S2', 1), ('OnlySecond', 'T', 1)"});
    repository.AddPackage(u"B.msi", second);
    repository.AddPackage(u"A.msi", second);
    ASSERT_EQ(2u, repository.GetPackages().size());
    EXPECT_EQ(first, repository.GetPackage(u"A.msi"));
    EXPECT_EQ(first, repository.GetPackageByFeature(u"Shared"));
    EXPECT_EQ(second, repository.GetPackageByFeature(u"OnlySecond"));
    EXPECT_EQ(EnterpriseInstaller::kInternalError,
              msitest::Thrown([&] { repository.GetPackage(u"a.msi"); }).GetCode());
    EXPECT_EQ(EnterpriseInstaller::kInternalError,
              msitest::Thrown([&] { repository.GetPackageByFeature(u"shared"); }).GetCode());
}

}  // namespace

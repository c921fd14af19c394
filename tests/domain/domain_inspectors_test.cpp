// The inspectors of the installer domain against machine profiles and
// products held in memory.
#include "domain/domain_inspectors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "support/domain/machine_profiles.h"
#include "support/domain/product_fakes.h"
#include "support/operations/operations_test_util.h"
#include "winsys/testing.h"
#include "winsys/testing_registry.h"

namespace {

using namespace EnterpriseInstaller;

using Codes = std::vector<std::uint32_t>;
using optest::CodesOf;
using optest::Issues;
using profiles::kNonAdministrator;

TEST(DomainInspectors, AdministratorAndBitnessFollowTheProfile) {
    struct Case {
        const char* profile;
        Codes admin;
        Codes bitness;
    } cases[] = {
        // The default: an elevated administrator in a 32-bit process on x64.
        {"", {}, {kIssueBitness}},
        {"process: {bits: 64}\n", {}, {}},
        {kNonAdministrator, {kIssueNotAdministrator}, {kIssueBitness}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::LoadProfile(c.profile);
        AdminPermissionsInspector admin;
        CheckBitnessInspector bitness;
        EXPECT_EQ(CodesOf(admin), c.admin);
        EXPECT_EQ(CodesOf(bitness), c.bitness);
    }
    winsys::testing::LoadProfile("");
}

TEST(DomainInspectors, WindowsVersions) {
    struct Case {
        const char* profile;
        Codes codes;
    } cases[] = {
        {"", {}},
        {"windows: {major: 5, minor: 1, build: 2600, service_pack_major: 2, product_type: "
         "workstation}\n",
         {kIssueWindowsVersion}},
        {"windows: {major: 5, minor: 1, build: 2600, service_pack_major: 3, product_type: "
         "workstation}\n",
         {}},
        {"windows: {major: 5, minor: 0, build: 2195, service_pack_major: 4, product_type: "
         "workstation}\n",
         {kIssueWindowsVersion}},
        // Vista as a workstation; the same version as a server is 2008.
        {"windows: {major: 6, minor: 0, build: 6002, service_pack_major: 2, product_type: "
         "workstation}\n",
         {kIssueWindowsVista}},
        {"windows: {major: 6, minor: 0, build: 6002, service_pack_major: 2, product_type: "
         "server}\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::LoadProfile(c.profile);
        SystemVersionInspector inspector;
        EXPECT_EQ(CodesOf(inspector), c.codes);
    }
    winsys::testing::LoadProfile("");
}

TEST(DomainInspectors, WindowsInstallerVersionOfTheSystemLibrary) {
    const std::string system =
        std::string(std::getenv("WINSYS_ROOT")) + "/drive_c/Windows/System32/msi.dll";
    const std::string saved = system + ".saved";
    std::filesystem::copy_file(system, saved, std::filesystem::copy_options::overwrite_existing);
    struct Case {
        const char* fixture;  // null: the machine's own
        Codes codes;
    } cases[] = {
        {nullptr, {}},
        {"msi-3.0.dll", {kIssueMsiVersion}},
        {"msi-3.1.dll", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture ? c.fixture : "default");
        std::filesystem::copy_file(
            c.fixture ? std::string(WI_TEST_DATA) + "/pe/" + c.fixture : saved, system,
            std::filesystem::copy_options::overwrite_existing);
        MsiVersionInspector inspector;
        EXPECT_EQ(CodesOf(inspector), c.codes);
    }
    // Without the library, or without its path, the version cannot be
    // found out.
    struct Failure {
        const char* name;
        bool removeLibrary;
        const char* failingCall;
    } failures[] = {
        {"no library", true, nullptr},
        {"the path does not fit", false, "PathAppendW"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        if (f.removeLibrary) std::filesystem::remove(system);
        if (f.failingCall)
            winsys::testing::FailNextCalls(f.failingCall, 1, ERROR_FILENAME_EXCED_RANGE);
        try {
            MsiVersionInspector inspector;
            CodesOf(inspector);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), kErrorMsiVersion);
            EXPECT_EQ(e.GetText(), u"Failed to get the Windows Installer version.");
            EXPECT_TRUE(e.GetCause().IsSet());
        }
        winsys::testing::ClearFailures();
        std::filesystem::copy_file(saved, system,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::rename(saved, system);
}

const char16_t* const kUpgrade = u"{11111111-2222-3333-4444-555555555555}";
const char16_t* const kOther = u"{66666666-7777-8888-9999-000000000000}";

TEST(DomainInspectors, DowngradeListsEachNewerProductOnce) {
    struct Case {
        const char* installed;
        bool issue;
    } cases[] = {
        {"24.12.0.5", false},  // the same version as the packages
        {"24.12.0.6", true},
        {"23.1.0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        auto machine = std::make_shared<fakes::Machine>();
        machine->Add(kUpgrade, std::make_shared<fakes::Product>(u"Agent", c.installed));
        auto repository =
            std::make_shared<fakes::Repository>(std::vector<fakes::Repository::PackagePtr>{
                std::make_shared<fakes::Package>(u"A.msi", kUpgrade, "24.12.0.5"),
                std::make_shared<fakes::Package>(u"B.msi", kUpgrade, "24.12.0.5")});
        DetectDowngradeInspector inspector(repository, machine);
        Issues issues;
        inspector.Inspect(issues);
        if (!c.issue) {
            EXPECT_TRUE(issues.list.empty());
            continue;
        }
        ASSERT_EQ(issues.list.size(), 1u);
        EXPECT_EQ(issues.list[0].code, kIssueDowngrade);
        EXPECT_EQ(issues.list[0].severity, kSeverityError);
        EXPECT_EQ(issues.list[0].text,
                  u"Newer versions of some products or components are detected. Remove them "
                  u"manually if you want to install older versions.\n\nAgent 24.12.0.6\n");
    }
}

TEST(DomainInspectors, RestrictedProductsInclusiveBoundsAndTheDebugSwitch) {
    auto machine = std::make_shared<fakes::Machine>();
    machine->Add(kOther, std::make_shared<fakes::Product>(u"Old Tool", "2.0.0.0"));
    machine->Add(kOther, std::make_shared<fakes::Product>(u"New Tool", "3.0.0.1"));
    const auto make = [&](const char* low, const char* high) {
        return std::make_shared<fakes::Repository>(
            std::vector<fakes::Repository::PackagePtr>{std::make_shared<fakes::Package>(
                u"A.msi", kUpgrade, "1.0.0.0",
                std::vector<fakes::Package::Restricted>{{kOther, fakes::V(high), fakes::V(low)}})});
    };
    {
        RestrictedProductsInspector inspector(u"Vudozud Agent", make("2.0.0.0", "2.0.0.0"),
                                              machine);
        Issues issues;
        inspector.Inspect(issues);
        ASSERT_EQ(issues.list.size(), 1u);
        EXPECT_EQ(issues.list[0].code, kIssueRestrictedProducts);
        const std::u16string& text = issues.list[0].text;
        EXPECT_EQ(text.rfind(u"The following software is not compatible with the product that "
                             u"you are going to install.\n\n<b>Old Tool 2.0.0.0</b>\n\nTo install "
                             u"Vudozud Agent, upgrade the conflicting software",
                             0),
                  0u)
            << Core::ConvertToUtf8(text);
        EXPECT_EQ(text.find(u"New Tool"), std::u16string::npos);
    }
    {
        RestrictedProductsInspector inspector(u"Vudozud Agent", make("1.0.0.0", "1.9.9.9"),
                                              machine);
        EXPECT_EQ(CodesOf(inspector), Codes{});
    }
    struct Switch {
        const char* value;
        Codes codes;
    } switches[] = {
        {"1", {}}, {"0", {kIssueRestrictedProducts}}, {"yes", {kIssueRestrictedProducts}}};
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.value);
        std::string error;
        ASSERT_TRUE(winsys::testing::ImportRegistryText(
            std::string("Windows Registry Editor Version 5.00\n\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Installer\\Debug]\n"
                        "\"IgnoreRestrictedProducts\"=\"") +
                s.value + "\"\n",
            &error))
            << error;
        RestrictedProductsInspector inspector(u"Vudozud Agent", make("1.0.0.0", "9.0.0.0"),
                                              machine);
        EXPECT_EQ(CodesOf(inspector), s.codes);
    }
}

TEST(DomainInspectors, TheServer2003UpdateOnlyForTheAgentCoreThere) {
    SetSelectionCreator(&CreateSelectionImpl);
    const char* server2003 =
        "windows: {major: 5, minor: 2, build: 3790, service_pack_major: 2, product_type: "
        "server}\nprocess: {bits: 32}\nprocessor: {architecture: x86}\n";
    struct Case {
        const char* profile;
        bool withUnit;
    } cases[] = {
        {"", true}, {server2003, false}, {server2003, true},  // the unit is there but not selected
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::LoadProfile(c.profile);
        auto specification = std::make_shared<MemorySpecification>();
        if (c.withUnit) {
            auto unit = std::make_shared<SpecificationUnitImpl>();
            unit->SetProperty("id", u"agentCore");
            unit->SetProperty("selection.state", u"0");
            specification->Add(unit);
        }
        CheckKb940349Inspector inspector(specification);
        EXPECT_EQ(CodesOf(inspector), Codes{});
    }
    winsys::testing::LoadProfile("");
}

}  // namespace

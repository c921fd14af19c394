// Registry helpers of the application-support utilities over registry
// fixtures: subkeys, roots, key existence, DWORD reads and the .NET
// Framework search.
#include <gtest/gtest.h>

#include "platform/appbackup/registry.h"
#include "platform/registry_access.h"
#include "platform_fixture.h"
#include "support/check_result.h"
#include "support/thrown.h"
#include "winsys/testing_registry.h"

using namespace AppBackup;
using platform_test::ImportReg;

namespace {

using wi_test::Thrown;

const char* kNdp = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP";

std::string Key(const std::string& sub) {
    return std::string(kNdp) + sub + "]\n";
}

[[nodiscard]] ::testing::AssertionResult ImportFrameworks() {
    CHECK_OK(ImportReg(Key("") + "\n" + Key("\\v2.0.50727") + "\"Install\"=dword:00000001\n\n" +
                       Key("\\CDF") + "\n" + Key("\\v3.0") + "\n" + Key("\\v4") + "\n" +
                       Key("\\v4\\Full") + "\"Install\"=dword:00000001\n"));
    return ::testing::AssertionSuccess();
}

Version V(std::uint16_t a, std::uint16_t b, std::uint16_t c = 0) {
    return Version{a, b, c, 0};
}

}  // namespace

TEST(AppBackupRegistry, NetFrameworkSearchFollowsEnumerationOrder) {
    ASSERT_TRUE(ImportFrameworks());
    struct Case {
        Version requested;
        bool found;
        Version expected;
    } cases[] = {
        {V(3, 5), true, V(4, 0)},  {V(2, 0), true, V(2, 0, 50727)},
        {V(4, 0), true, V(4, 0)},  {V(3, 0), true, V(4, 0)},  // v3.0 has no Install value
        {V(4, 5), false, V(0, 0)},
    };
    for (const Case& c : cases) {
        Core::Optional<Version> r = FindNetFrameworkVersion(c.requested);
        ASSERT_EQ(r.HasValue(), c.found) << c.requested.major << "." << c.requested.minor;
        if (c.found) {
            EXPECT_EQ(r.Get(), c.expected);
        }
    }
}

TEST(AppBackupRegistry, NetFrameworkSearchWithoutKeyOrWithBadName) {
    EXPECT_FALSE(FindNetFrameworkVersion(V(2, 0)).HasValue());
    ASSERT_TRUE(ImportReg(Key("") + "\n" + Key("\\vNext") + "\"Install\"=dword:00000001\n"));
    EXPECT_EQ(Thrown([] { FindNetFrameworkVersion(V(2, 0)); }).GetCode(), kErrOptionalNull);
    // Install 0 is not installed; a name that is not installed is never parsed.
    winsys::testing::ResetRegistry();
    ASSERT_TRUE(ImportReg(Key("") + "\n" + Key("\\vBad") + "\"Install\"=dword:00000000\n\n" +
                          Key("\\V4.8") + "\"Install\"=dword:00000001\n"));
    Core::Optional<Version> r = FindNetFrameworkVersion(V(4, 0));
    ASSERT_TRUE(r.HasValue());
    EXPECT_EQ(r.Get(), V(4, 8));
}

TEST(AppBackupRegistry, SubkeysRootsDwordsAndExistence) {
    ASSERT_TRUE(ImportFrameworks());
    auto names = CreateRegistrySubkeysEnumerator(u"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP",
                                                 HKEY_LOCAL_MACHINE);
    std::vector<std::u16string> seen;
    for (; names->HasValue(); names->MoveNext()) seen.push_back(names->GetValue());
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(Thrown([&] { names->MoveNext(); }).GetCode(), kErrInvalidEnumerator);
    EXPECT_TRUE(Thrown([] {
                    CreateRegistrySubkeysEnumerator(u"SOFTWARE\\Nope", HKEY_LOCAL_MACHINE);
                }).IsSet());

    EXPECT_EQ(Registry::Impl::ConvertToRegistryRootType(0), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(Registry::Impl::ConvertToRegistryRootType(3), HKEY_USERS);
    Common::Error e = Thrown([] { Registry::Impl::ConvertToRegistryRootType(4); });
    EXPECT_EQ(e.GetCode(), kErrRegistryRootType);
    EXPECT_EQ(e.GetText(), u"The registry's branch type '4' is unknown.");
    EXPECT_EQ(CreateLocalRegistryRootHolderFactory()->Create(2)->GetRoot(), HKEY_CURRENT_USER);

    const std::u16string v2 = u"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727";
    EXPECT_EQ(ReadRegistryDword(HKEY_LOCAL_MACHINE, v2, u"Install").Get(), 1u);
    EXPECT_FALSE(ReadRegistryDword(HKEY_LOCAL_MACHINE, v2, u"Missing").HasValue());

    Windows::Registry hklm(HKEY_LOCAL_MACHINE, 2);  // the 64-bit view, where .reg lands
    EXPECT_TRUE(HasRegistryKey(hklm, v2));
    EXPECT_FALSE(HasRegistryKey(hklm, u"SOFTWARE\\Nope"));
}

TEST(AppBackupRegistry, HasRegistryKeyReportsOtherStatuses) {
    ASSERT_TRUE(ImportFrameworks());
    winsys::testing::FailNextCalls("RegOpenKeyExW", 1, ERROR_ACCESS_DENIED);
    Windows::Registry hklm(HKEY_LOCAL_MACHINE, 0);
    Common::Error e = Thrown([&] { HasRegistryKey(hklm, u"SOFTWARE\\Microsoft"); });
    EXPECT_EQ(e.GetCode(), kErrRegistryKeyRead);
    EXPECT_EQ(e.GetText(), u"Failed to read registry key 'SOFTWARE\\Microsoft'.");
    EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070005u);
}

TEST(AppBackupAddresses, LocalIpAddressesByFamily) {
    winsys::testing::LoadProfile(
        "network:\n  adapters:\n"
        "    - {name: Ethernet, index: 7, addresses: [192.168.1.10/24, fe80::1/64]}\n");
    EXPECT_EQ(GetLocalIpAddresses(1), (std::vector<std::u16string>{u"192.168.1.10"}));
    EXPECT_TRUE(GetLocalIpAddresses(0).empty());
    auto all = GetLocalIpAddresses(3);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], u"192.168.1.10");
    EXPECT_EQ(GetLocalIpAddresses(2).size(), 1u);
    winsys::testing::LoadProfile("");
}

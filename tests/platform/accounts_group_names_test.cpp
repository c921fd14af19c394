// The product's group names on member servers and domain controllers, and
// the SHA-2 update check by Windows version.
#include <gtest/gtest.h>

#include <vector>

#include "platform/group_names.h"
#include "support/thrown.h"
#include "winsys/testing.h"

namespace {

using wi_test::Thrown;

class GroupNames : public ::testing::Test {
protected:
    void SetUp() override { LoadLibraryA("Netapi32.dll"); }
    void TearDown() override { winsys::testing::LoadProfile(""); }
};

class Hotfixes : public InstSupp::HotfixQuery {
public:
    std::vector<std::u16string> installed;
    HRESULT failure = S_OK;
    int executions = 0;
    std::size_t next = 0;
    HRESULT Initialize() override { return S_OK; }
    HRESULT Connect(const std::u16string&) override { return S_OK; }
    HRESULT Execute(const std::u16string&) override {
        ++executions;
        next = 0;
        return failure;
    }
    HRESULT Next(bool& more, bool& isString, std::u16string& id) override {
        more = next < installed.size();
        isString = true;
        if (more) id = installed[next++];
        return S_OK;
    }
};

}  // namespace

TEST_F(GroupNames, TableMemberServerAndDomainController) {
    EXPECT_EQ(ComponentGroupNames().at(u"agentCore"),
              (std::vector<std::u16string>{u"Vodav Evurovida"}));
    EXPECT_EQ(ComponentGroupNames().at(u"managementServer").size(), 2u);

    winsys::testing::LoadProfile(
        "accounts:\n  groups:\n    - {name: Vodav Evurovida, domain: SERVER01}\n");
    EXPECT_EQ(UsersAndGroups::GetGroupName(u"Vodav Evurovida"), u"Vodav Evurovida");
    EXPECT_TRUE(UsersAndGroups::GroupExists(u"vodav evurovida"));
    EXPECT_FALSE(UsersAndGroups::GroupExists(u"Rizavuz Uzedidevoza Dirovo"));

    winsys::testing::LoadProfile(
        "windows: {product_type: domain_controller}\nnames: {computer: DC01, dns_host: dc01, "
        "dns_domain: corp.example.com}\n"
        "accounts:\n  groups:\n    - {name: dc01.corp.example.com $ Vodav Evurovida, domain: "
        "SERVER01}\n");
    std::u16string name = UsersAndGroups::GetGroupName(u"Vodav Evurovida");
    EXPECT_EQ(name.substr(name.size() - 18), u" $ Vodav Evurovida");
    // A name that does not map is missing, not an error.
    EXPECT_FALSE(UsersAndGroups::GroupExists(u"Zazaduz AzuRovirov Udaze"));

    winsys::testing::FailNextCalls("GetComputerNameExW", 1, ERROR_ACCESS_DENIED);
    Common::Error e = Thrown([] { UsersAndGroups::GetGroupName(u"x"); });
    EXPECT_EQ(e.GetCode(), UsersAndGroups::kErrComputerName);
    EXPECT_EQ(e.GetText(), u"Failed to get the computer name.");
}

TEST_F(GroupNames, Sha2UpdateByVersion) {
    struct Case {
        const char* windows;
        std::vector<std::u16string> installed;
        std::uint32_t error;  // 0: passes
        bool queried;
    } cases[] = {
        {"{major: 6, minor: 1, service_pack_major: 1}", {u"KB3033929"}, 0, true},
        {"{major: 6, minor: 1, service_pack_major: 1}", {u"KB4474419"}, 0, true},
        {"{major: 6, minor: 1, service_pack_major: 1}",
         {u"kb3033929"},
         Sha2Support::kErrMissingOn61,
         true},
        {"{major: 6, minor: 0, service_pack_major: 2}",
         {u"KB3033929"},
         Sha2Support::kErrMissingOn60,
         true},
        {"{major: 6, minor: 0, service_pack_major: 2}", {u"KB4039648"}, 0, true},
        {"{major: 6, minor: 0, service_pack_major: 1}", {}, 0, false},
        {"{major: 6, minor: 1, service_pack_major: 0}", {}, 0, false},
        {"{major: 6, minor: 2}", {}, 0, false},
        {"{major: 10, minor: 0}", {}, 0, false},
    };
    for (const Case& c : cases) {
        winsys::testing::LoadProfile(std::string("windows: ") + c.windows + "\n");
        Hotfixes q;
        q.installed = c.installed;
        if (c.error) {
            Common::Error e = Thrown([&] { Sha2Support::CheckKbInstalled(q); });
            EXPECT_EQ(e.GetCode(), c.error) << c.windows;
            EXPECT_NE(e.GetText().find(u"<url=\""), std::u16string::npos);
        } else {
            Sha2Support::CheckKbInstalled(q);
        }
        EXPECT_EQ(q.executions > 0, c.queried) << c.windows;
    }
    winsys::testing::LoadProfile("windows: {major: 6, minor: 1, service_pack_major: 1}\n");
    Hotfixes failing;
    failing.failure = static_cast<HRESULT>(0x80041001);
    Common::Error e = Thrown([&] { Sha2Support::CheckKbInstalled(failing); });
    EXPECT_EQ(e.GetCode(), Sha2Support::kErrDetection);
    EXPECT_EQ(e.GetCause().GetCode(), InstSupp::kErrWmiRequest);
    EXPECT_EQ(e.Find(0xFFF0).GetNumber("code"), 0x80041001u);
}

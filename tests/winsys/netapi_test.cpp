// Netapi32 and DsRole over a profile's accounts: local groups, members with
// their SID usage, paging through the resume handle, a user's local groups,
// domain group users, domain controllers and the domain role.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

// Checks the network account calls against a simulated machine described by a text profile: a
// member server with its own accounts and those of a domain. The fixture loads the profile before
// each test and clears it afterwards, and two tests load a different one on the way. The calls
// hand back buffers they allocate, so each test reads or copies what it needs before freeing them.
// Names and Has turn the name lists into something that can be compared.
const char* kProfile = R"(
names: {computer: SERVER01}
accounts:
  domain: {name: CORP, dns: corp.example.com, sid: S-1-5-21-1-2-3}
  groups:
    - {name: Agent Users, domain: SERVER01}
    - {name: Domain Admins, domain: CORP, rid: 512, groups: [Administrators]}
  users:
    - {name: alice, domain: SERVER01, groups: [Administrators, Agent Users]}
    - {name: bob, domain: SERVER01, groups: [Users]}
    - {name: carol, domain: CORP, groups: [Domain Admins]}
netapi:
  dc_name: \\DC01
  dc_address: \\10.0.0.10
  local_group_members:
    Agent Users: [Everyone]
)";

// Fits level 0 results only, where each record is a single string pointer and the buffer can be
// read as an array of LPWSTR. The strings are copied, so the result outlives NetApiBufferFree.
// With a count of zero the buffer is not touched.
std::vector<std::u16string> Names(LPBYTE buffer, DWORD count) {
    std::vector<std::u16string> out;
    auto* p = reinterpret_cast<LPWSTR*>(buffer);
    for (DWORD i = 0; i < count; ++i) out.emplace_back(p[i]);
    return out;
}

// Exact, case-sensitive search, for lists whose order the test does not want to fix.
bool Has(const std::vector<std::u16string>& v, const std::u16string& s) {
    for (const auto& x : v)
        if (x == s) return true;
    return false;
}

class NetApiTest : public ::testing::Test {
protected:
    void SetUp() override { winsys::testing::LoadProfile(kProfile); }
    // The profile is global state, so it is replaced by an empty one to keep these accounts out of
    // tests that run later.
    void TearDown() override { winsys::testing::LoadProfile(""); }
};

}  // namespace

TEST_F(NetApiTest, LocalGroupsAndMembersWithUsage) {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    DWORD_PTR resume = 0;
    ASSERT_EQ(NetLocalGroupEnum(nullptr, 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total, &resume),
              NERR_Success);
    auto groups = Names(buffer, read);
    NetApiBufferFree(buffer);
    EXPECT_TRUE(Has(groups, u"Administrators"));
    EXPECT_TRUE(Has(groups, u"Agent Users"));
    // None and Domain Admins are global groups, one of the machine and one of the domain, so a
    // list of local groups must leave both out.
    EXPECT_FALSE(Has(groups, u"None"));
    EXPECT_FALSE(Has(groups, u"Domain Admins"));

    // resume is passed on without a reset; a listing that is to start at the beginning needs it to
    // be zero here.
    ASSERT_EQ(NetLocalGroupGetMembers(nullptr, u"Agent Users", 2, &buffer, MAX_PREFERRED_LENGTH,
                                      &read, &total, &resume),
              NERR_Success);
    // One member comes from alice's own groups entry, the other, Everyone, from
    // local_group_members. The checks below also fix their order: the account first, the extra
    // member second.
    ASSERT_EQ(read, 2u);
    auto* m = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_2*>(buffer);
    EXPECT_EQ(std::u16string(m[0].lgrmi2_domainandname), u"SERVER01\\alice");
    EXPECT_EQ(m[0].lgrmi2_sidusage, SidTypeUser);
    // The SID pointers belong to the returned buffer, so they are checked before it is freed.
    EXPECT_TRUE(IsValidSid(m[0].lgrmi2_sid));
    EXPECT_EQ(m[1].lgrmi2_sidusage, SidTypeWellKnownGroup);
    EXPECT_TRUE(IsWellKnownSid(m[1].lgrmi2_sid, WinWorldSid));
    NetApiBufferFree(buffer);

    EXPECT_EQ(NetLocalGroupGetMembers(nullptr, u"No Such", 2, &buffer, MAX_PREFERRED_LENGTH, &read,
                                      &total, &resume),
              static_cast<DWORD>(ERROR_NO_SUCH_ALIAS));
    // Users is a group bob belongs to, so it is the foreign server name that makes this call fail,
    // not the group.
    EXPECT_EQ(NetLocalGroupGetMembers(u"\\\\ELSEWHERE", u"Users", 2, &buffer, MAX_PREFERRED_LENGTH,
                                      &read, &total, &resume),
              static_cast<DWORD>(ERROR_BAD_NETPATH));
}

TEST_F(NetApiTest, PagesFollowTheResumeHandle) {
    // The profile text ends inside its netapi section, so a line indented by two spaces becomes
    // one more key of that section. This holds only while netapi stays last in kProfile.
    winsys::testing::LoadProfile(std::string(kProfile) + "  page_size: 1\n");
    std::vector<std::u16string> all;
    DWORD_PTR resume = 0;
    DWORD status = 0;
    int rounds = 0;
    // Each round asks for the next page with the same resume value, which the call moves forward.
    // ERROR_MORE_DATA means that another page follows, NERR_Success that this was the last.
    do {
        LPBYTE buffer = nullptr;
        DWORD read = 0, total = 0;
        status = NetLocalGroupGetMembers(nullptr, u"Administrators", 3, &buffer,
                                         MAX_PREFERRED_LENGTH, &read, &total, &resume);
        // Leaves the test before the buffer, still null after a failed call, is read below.
        ASSERT_TRUE(status == NERR_Success || status == ERROR_MORE_DATA) << status;
        EXPECT_EQ(read, 1u);
        all.emplace_back(
            reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(buffer)->lgrmi3_domainandname);
        NetApiBufferFree(buffer);
        // The limit of 20 rounds keeps a resume handle that never advances from looping forever;
        // status would then still be ERROR_MORE_DATA and fail the check after the loop.
        ++rounds;
    } while (status == ERROR_MORE_DATA && rounds < 20);
    EXPECT_EQ(status, NERR_Success);
    // A finished listing sets the handle back to zero, so it could start a new one.
    EXPECT_EQ(resume, 0u);
    EXPECT_TRUE(Has(all, u"SERVER01\\alice"));
    EXPECT_TRUE(Has(all, u"CORP\\Domain Admins"));
    EXPECT_EQ(rounds, static_cast<int>(all.size()));
}

TEST_F(NetApiTest, UserLocalGroupsDirectAndIndirect) {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    ASSERT_EQ(NetUserGetLocalGroups(nullptr, u"alice", 0, 0, &buffer, MAX_PREFERRED_LENGTH, &read,
                                    &total),
              NERR_Success);
    auto groups = Names(buffer, read);
    NetApiBufferFree(buffer);
    // Compared as a whole list, so the order counts too: it is the order of alice's groups in the
    // profile.
    EXPECT_EQ(groups, (std::vector<std::u16string>{u"Administrators", u"Agent Users"}));

    // carol is in no local group directly. That is a success with zero entries, not an error, and
    // the buffer is still freed.
    ASSERT_EQ(NetUserGetLocalGroups(nullptr, u"CORP\\carol", 0, 0, &buffer, MAX_PREFERRED_LENGTH,
                                    &read, &total),
              NERR_Success);
    EXPECT_EQ(read, 0u);
    NetApiBufferFree(buffer);
    // With the indirect flag the path runs through the domain group: carol is in Domain Admins,
    // which is in Administrators.
    ASSERT_EQ(NetUserGetLocalGroups(nullptr, u"CORP\\carol", 0, LG_INCLUDE_INDIRECT, &buffer,
                                    MAX_PREFERRED_LENGTH, &read, &total),
              NERR_Success);
    EXPECT_EQ(Names(buffer, read), (std::vector<std::u16string>{u"Administrators"}));
    NetApiBufferFree(buffer);
    EXPECT_EQ(NetUserGetLocalGroups(nullptr, u"nobody", 0, 0, &buffer, MAX_PREFERRED_LENGTH, &read,
                                    &total),
              static_cast<DWORD>(NERR_UserNotFound));
}

TEST_F(NetApiTest, DomainGroupUsers) {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    DWORD_PTR resume = 0;
    ASSERT_EQ(NetGroupGetUsers(nullptr, u"Domain Admins", 0, &buffer, MAX_PREFERRED_LENGTH, &read,
                               &total, &resume),
              NERR_Success);
    // The member comes from carol's entry in the profile, and the name is given without its
    // domain.
    EXPECT_EQ(Names(buffer, read), (std::vector<std::u16string>{u"carol"}));
    NetApiBufferFree(buffer);
    EXPECT_EQ(NetGroupGetUsers(nullptr, u"Nope", 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                               &resume),
              static_cast<DWORD>(NERR_GroupNotFound));
}

TEST_F(NetApiTest, DomainControllersAndRole) {
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    // The name asked for is the dns value of the profile's domain; the controller's name and
    // address come from the netapi section.
    ASSERT_EQ(DsGetDcNameW(nullptr, u"corp.example.com", nullptr, nullptr, 0, &info),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(info->DomainControllerName), u"\\\\DC01");
    EXPECT_EQ(std::u16string(info->DomainControllerAddress), u"\\\\10.0.0.10");
    NetApiBufferFree(info);
    EXPECT_EQ(DsGetDcNameW(nullptr, u"other.example", nullptr, nullptr, 0, &info),
              static_cast<DWORD>(ERROR_NO_SUCH_DOMAIN));

    LPBYTE name = nullptr;
    // No domain is named, so the call answers for the machine's own domain and finds the same
    // controller as above.
    ASSERT_EQ(NetGetDCName(nullptr, nullptr, &name), NERR_Success);
    EXPECT_EQ(std::u16string(reinterpret_cast<LPWSTR>(name)), u"\\\\DC01");
    NetApiBufferFree(name);

    PBYTE role = nullptr;
    ASSERT_EQ(DsRoleGetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, &role),
              static_cast<DWORD>(ERROR_SUCCESS));
    auto* basic = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(role);
    // The profile sets no role; a machine SERVER01 beside a domain CORP is reported as a member
    // server.
    EXPECT_EQ(basic->MachineRole, DsRole_RoleMemberServer);
    EXPECT_EQ(std::u16string(basic->DomainNameFlat), u"CORP");
    // Role information has its own release function and does not go to NetApiBufferFree.
    DsRoleFreeMemory(role);

    // Replaces the whole profile instead of adding to it, so the CORP domain and its controller
    // are gone. The NetGetDCName check at the end depends on that.
    winsys::testing::LoadProfile(
        "windows: {product_type: domain_controller}\nnetapi:\n  dsrole: {role: backup_dc, flags: "
        "0x9}\n");
    ASSERT_EQ(DsRoleGetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, &role),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The earlier basic pointed into memory that is already freed, so it has to be taken again
    // from the new role buffer.
    basic = reinterpret_cast<DSROLE_PRIMARY_DOMAIN_INFO_BASIC*>(role);
    EXPECT_EQ(basic->MachineRole, DsRole_RoleBackupDomainController);
    EXPECT_EQ(basic->Flags, 0x9u);
    DsRoleFreeMemory(role);
    EXPECT_EQ(NetGetDCName(nullptr, nullptr, &name), static_cast<DWORD>(NERR_DCNotFound));
}

TEST_F(NetApiTest, ExportsAndForcedFailures) {
    HMODULE module = LoadLibraryA("Netapi32.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "NetLocalGroupGetMembers"), nullptr);
    EXPECT_NE(GetProcAddress(module, "DsRoleGetPrimaryDomainInformation"), nullptr);
    // Arms exactly one failure: the first of the two identical calls below gets ERROR_BAD_NETPATH,
    // the second works normally. Only the second leaves a buffer to free.
    winsys::testing::FailNextCalls("NetLocalGroupEnum", 1, ERROR_BAD_NETPATH);
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    DWORD_PTR resume = 0;
    EXPECT_EQ(NetLocalGroupEnum(nullptr, 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total, &resume),
              static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(NetLocalGroupEnum(nullptr, 0, &buffer, MAX_PREFERRED_LENGTH, &read, &total, &resume),
              NERR_Success);
    NetApiBufferFree(buffer);
}

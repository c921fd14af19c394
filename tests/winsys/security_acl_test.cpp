// Security descriptors, ACLs, explicit access entries and access checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/hooks.h"
#include "internal/security.h"
#include "winsys/security.h"
#include "winsys/testing_security.h"

namespace {

using Sid = std::vector<BYTE>;

// Copies the SID into a vector because the API's block must go back through LocalFree, so callers
// can keep the bytes with no cleanup. Text that does not parse gives an empty vector instead of a
// test failure.
Sid S(const char16_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) return {};
    Sid out(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return out;
}

// The inverse of S(). A SID that cannot be converted becomes a marker string, so a bad SID shows
// up as a readable mismatch in the comparison that uses it.
std::u16string Text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return u"<invalid>";
    std::u16string out = text;
    LocalFree(text);
    return out;
}

// Both users belong to Users and not to Administrators, which lets the access-check cases tell an
// ordinary user from the administrator that runs the process.
const char* const kAccounts = R"(
accounts:
  users:
    - {name: alice, password: "Alice#1", groups: [Users]}
    - {name: bob, password: "Bob#1", groups: [Users]}
)";

constexpr DWORD kKeyWrite = 0x20006;  // KEY_WRITE
constexpr DWORD kWriteData = 0x0002;  // FILE_WRITE_DATA

// Has to stay equal to the SID alice receives when kAccounts is loaded, because access checks
// match it against her logon token. The matching SID for bob ends in 1001.
const char16_t* const kAlice = u"S-1-5-21-1004336348-1177238915-682003330-1000";

// The ACEs of an ACL as (type, flags, mask, SID text).
struct AceView {
    BYTE type;
    BYTE flags;
    DWORD mask;
    std::u16string sid;
    // Lets EXPECT_EQ compare whole vectors of ACEs, so the order of entries is tested along with
    // their content.
    bool operator==(const AceView& o) const {
        return type == o.type && flags == o.flags && mask == o.mask && sid == o.sid;
    }
};

// A null ACL yields an empty list. Casting to ACCESS_ALLOWED_ACE also works for deny entries,
// since both types share the layout header, mask, SID; SidStart is the first DWORD of the SID, so
// its address is the SID pointer.
std::vector<AceView> Aces(PACL acl) {
    std::vector<AceView> out;
    for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        EXPECT_TRUE(GetAce(acl, i, &ace));
        auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        out.push_back({a->Header.AceType, a->Header.AceFlags, a->Mask, Text(&a->SidStart)});
    }
    return out;
}

// The trustee keeps a pointer to the SID bytes rather than a copy. That is why the SID comes in by
// non-const reference, and it must outlive the returned entry.
EXPLICIT_ACCESS_W Entry(Sid& sid, DWORD mask, ACCESS_MODE mode, DWORD inheritance = 0) {
    EXPLICIT_ACCESS_W e{};
    e.grfAccessPermissions = mask;
    e.grfAccessMode = mode;
    e.grfInheritance = inheritance;
    BuildTrusteeWithSidW(&e.Trustee, sid.data());
    return e;
}

// An ACL owned by the test.
struct AclPtr {
    PACL acl = nullptr;
    // LocalFree accepts null, so an instance that was never filled is fine. Copying an instance
    // would free the same block twice.
    ~AclPtr() { LocalFree(acl); }
};

class SecurityAcl : public ::testing::Test {
protected:
    // Runs before each test, so the logons as alice and bob and the lookups of account names find
    // the same accounts every time.
    void SetUp() override { winsys::testing::LoadAccounts(kAccounts); }
};

// One descriptor goes from absolute to self-relative and back to absolute. Later steps count on
// the fields and control bits set by earlier ones, so the order of the blocks matters.
TEST_F(SecurityAcl, DescriptorFieldsAndControl) {
    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));
    // The odd start values prove that the call writes `present`. With no DACL in the descriptor
    // the other two outputs carry no meaning, so they are not checked here.
    BOOL present = 7, defaulted = 7;
    PACL dacl = reinterpret_cast<PACL>(1);
    ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &dacl, &defaulted));
    EXPECT_FALSE(present);

    BYTE aclBuffer[64];
    auto* acl = reinterpret_cast<PACL>(aclBuffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
    // An absolute descriptor stores the pointer, not a copy, which is why the test can expect the
    // same address back. The buffer must live as long as the descriptor.
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, acl);
    EXPECT_FALSE(defaulted);

    Sid owner = S(kAlice), group = S(u"S-1-5-32-545");
    // The last argument is the defaulted flag. It is TRUE for the owner and FALSE for the group,
    // so SE_OWNER_DEFAULTED is the one defaulted bit expected in the control word below.
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, owner.data(), TRUE));
    ASSERT_TRUE(SetSecurityDescriptorGroup(&sd, group.data(), FALSE));
    PSID got = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(&sd, &got, &defaulted));
    EXPECT_EQ(got, owner.data());
    EXPECT_TRUE(defaulted);

    // The first mask selects the bits to change and the second gives their new values. Passing 0
    // as the second mask, as done further down, clears the selected bit.
    ASSERT_TRUE(SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(&sd, &control, &revision));
    // An exact comparison, so it also proves that SE_SELF_RELATIVE is not set while the descriptor
    // is still absolute.
    EXPECT_EQ(control, SE_DACL_PRESENT | SE_OWNER_DEFAULTED | SE_DACL_PROTECTED);
    EXPECT_EQ(revision, 1u);
    // SE_DACL_PRESENT follows from SetSecurityDescriptorDacl and cannot be changed through this
    // call.
    EXPECT_FALSE(SetSecurityDescriptorControl(&sd, SE_DACL_PRESENT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, 0));
    ASSERT_TRUE(GetSecurityDescriptorControl(&sd, &control, &revision));
    EXPECT_FALSE(control & SE_DACL_PROTECTED);

    // Self-relative: two-call, same parts, parts inside the block.
    DWORD size = 0;
    EXPECT_FALSE(MakeSelfRelativeSD(&sd, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The sum is 20 for the header, 64 for the ACL, 28 for alice's SID with five subauthorities
    // and 16 for the Users SID with two, 128 bytes in all. The ACL counts with its full AclSize
    // although it holds no entries.
    EXPECT_EQ(size, sizeof(SECURITY_DESCRIPTOR_RELATIVE) + 64 + owner.size() + group.size());
    // For an absolute descriptor the length is the size it would have in self-relative form.
    EXPECT_EQ(GetSecurityDescriptorLength(&sd), size);
    std::vector<BYTE> rel(size);
    ASSERT_TRUE(MakeSelfRelativeSD(&sd, rel.data(), &size));
    EXPECT_TRUE(IsValidSecurityDescriptor(rel.data()));
    EXPECT_EQ(GetSecurityDescriptorLength(rel.data()), size);
    ASSERT_TRUE(GetSecurityDescriptorControl(rel.data(), &control, &revision));
    EXPECT_TRUE(control & SE_SELF_RELATIVE);
    ASSERT_TRUE(GetSecurityDescriptorOwner(rel.data(), &got, &defaulted));
    EXPECT_EQ(Text(got), kAlice);
    // The getter turns the stored offset into a pointer, which must land inside the block and not
    // on the original owner buffer.
    EXPECT_GT(static_cast<BYTE*>(got), rel.data());
    EXPECT_LT(static_cast<BYTE*>(got), rel.data() + rel.size());
    ASSERT_TRUE(GetSecurityDescriptorDacl(rel.data(), &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl->AclSize, 64);
    // The setters store pointers, while a self-relative descriptor has room for offsets only, so
    // they refuse it.
    EXPECT_FALSE(SetSecurityDescriptorDacl(rel.data(), TRUE, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    // The source has to be absolute. This is reported as a format error, distinct from the size
    // error above.
    EXPECT_FALSE(MakeSelfRelativeSD(rel.data(), rel.data(), &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DESCRIPTOR_FORMAT));

    // And back to absolute.
    SECURITY_DESCRIPTOR abs;
    DWORD absSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
    // One call with null buffers reports the sizes of all five parts. A descriptor without a SACL
    // reports 0 for it, which is why the second call can still pass null there.
    EXPECT_FALSE(MakeAbsoluteSD(rel.data(), nullptr, &absSize, nullptr, &daclSize, nullptr,
                                &saclSize, nullptr, &ownerSize, nullptr, &groupSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(daclSize, 64u);
    EXPECT_EQ(saclSize, 0u);
    EXPECT_EQ(ownerSize, owner.size());
    // The absolute descriptor will point into these vectors, so they have to outlive `abs`.
    std::vector<BYTE> d(daclSize), o(ownerSize), g(groupSize);
    ASSERT_TRUE(MakeAbsoluteSD(rel.data(), &abs, &absSize, reinterpret_cast<PACL>(d.data()),
                               &daclSize, nullptr, &saclSize, o.data(), &ownerSize, g.data(),
                               &groupSize));
    ASSERT_TRUE(GetSecurityDescriptorGroup(&abs, &got, &defaulted));
    EXPECT_EQ(Text(got), u"S-1-5-32-545");
}

TEST_F(SecurityAcl, AclLayoutAndLimits) {
    Sid everyone = S(u"S-1-1-0");
    // An ACE for Everyone takes 20 bytes: 4 for the header, 4 for the mask and 12 for a SID with
    // one subauthority. The buffer is 8 + 40 + 2 = 50 bytes, and the 2 spare bytes exercise the
    // rounding down to 48.
    BYTE buffer[sizeof(ACL) + 2 * 20 + 2];  // two ACEs for Everyone, and 2 bytes
    auto* acl = reinterpret_cast<PACL>(buffer);
    // Seven bytes cannot hold the 8-byte ACL header.
    EXPECT_FALSE(InitializeAcl(acl, 7, ACL_REVISION));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(InitializeAcl(acl, sizeof buffer, 9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
    EXPECT_EQ(acl->AclSize, sizeof(ACL) + 40);  // rounded down to whole DWORDs

    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, 0x120089, everyone.data()));
    ASSERT_TRUE(
        AddAccessDeniedAceEx(acl, ACL_REVISION, CONTAINER_INHERIT_ACE, DELETE, everyone.data()))
        << GetLastError();
    // Header (type, flags, size), mask, then the SID itself.
    const BYTE first[] = {ACCESS_ALLOWED_ACE_TYPE,
                          0,
                          20,
                          0,
                          0x89,
                          0x00,
                          0x12,
                          0x00,
                          1,
                          1,
                          0,
                          0,
                          0,
                          0,
                          0,
                          1,
                          0,
                          0,
                          0,
                          0};
    // The mask 0x120089 is stored low byte first as 89 00 12 00. The SID follows as revision 1,
    // one subauthority, a six-byte authority with its high byte first and value 1, and then the
    // subauthority 0.
    EXPECT_EQ(std::memcmp(buffer + sizeof(ACL), first, sizeof first), 0);
    EXPECT_EQ(acl->AceCount, 2);
    // The two entries fill the 48 bytes exactly, so even the smallest mask finds no room for a
    // third.
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, 1, everyone.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
    // The ACL is already full here, so getting the flags error shows that flags are checked before
    // space.
    EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0x20, 1, everyone.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

    ACL_SIZE_INFORMATION info{};
    ASSERT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
    EXPECT_EQ(info.AceCount, 2u);
    EXPECT_EQ(info.AclBytesInUse, sizeof(ACL) + 40);
    EXPECT_EQ(info.AclBytesFree, 0u);
    void* ace = nullptr;
    // Indexes start at 0, so with two entries index 2 is the first one out of range.
    EXPECT_FALSE(GetAce(acl, 2, &ace));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Aces(acl)[1],
              (AceView{ACCESS_DENIED_ACE_TYPE, CONTAINER_INHERIT_ACE, DELETE, u"S-1-1-0"}));
    // Deleting the first entry moves the deny entry down to index 0.
    ASSERT_TRUE(DeleteAce(acl, 0));
    EXPECT_EQ(Aces(acl).size(), 1u);
    EXPECT_EQ(Aces(acl)[0].type, ACCESS_DENIED_ACE_TYPE);
}

// Each case runs SetEntriesInAclW on a list of entries, with or without the old ACL, and compares
// the complete result. The order expected throughout is explicit denies, then explicit allows,
// then inherited entries.
TEST_F(SecurityAcl, SetEntriesInAclMergeRules) {
    Sid alice = S(kAlice), users = S(u"S-1-5-32-545"), everyone = S(u"S-1-1-0");
    constexpr DWORD kAll = 0xF003F, kRead = 0x20019;
    constexpr BYTE kCI = CONTAINER_INHERIT_ACE;
    // An old ACL with an explicit allow, an explicit deny and an inherited entry.
    BYTE buffer[256];
    auto* old = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(old, sizeof buffer, ACL_REVISION));
    ASSERT_TRUE(AddAccessDeniedAce(old, ACL_REVISION, DELETE, alice.data()));
    ASSERT_TRUE(AddAccessAllowedAce(old, ACL_REVISION, kRead, users.data()));
    // Added last because inherited entries follow explicit ones. No case may change or drop it,
    // not even one that sets or revokes entries.
    ASSERT_TRUE(AddAccessAllowedAceEx(old, ACL_REVISION, INHERITED_ACE, kRead, everyone.data()));
    const AceView inherited{ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, kRead, u"S-1-1-0"};
    const AceView usersRead{ACCESS_ALLOWED_ACE_TYPE, 0, kRead, u"S-1-5-32-545"};
    const AceView aliceDeny{ACCESS_DENIED_ACE_TYPE, 0, DELETE, kAlice};

    // The entries point into the SID vectors declared above, so those must stay alive and
    // unmodified until the loop has ended.
    struct Case {
        const char* what;
        std::vector<EXPLICIT_ACCESS_W> entries;
        bool useOld;
        std::vector<AceView> expect;
    } cases[] = {
        {"set twice, same trustee and mask: one entry",
         {Entry(alice, kAll, SET_ACCESS, kCI), Entry(alice, kAll, SET_ACCESS, kCI)},
         false,
         {{ACCESS_ALLOWED_ACE_TYPE, kCI, kAll, kAlice}}},
        {"set replaces the trustee's entries, deny included",
         {Entry(alice, kAll, SET_ACCESS, kCI)},
         true,
         {usersRead, {ACCESS_ALLOWED_ACE_TYPE, kCI, kAll, kAlice}, inherited}},
        {"grant merges with an allow of the same inheritance",
         {Entry(users, kKeyWrite, GRANT_ACCESS)},
         true,
         {aliceDeny, {ACCESS_ALLOWED_ACE_TYPE, 0, kRead | kKeyWrite, u"S-1-5-32-545"}, inherited}},
        {"grant with other inheritance adds an entry",
         {Entry(users, kRead, GRANT_ACCESS, kCI)},
         true,
         {aliceDeny, usersRead, {ACCESS_ALLOWED_ACE_TYPE, kCI, kRead, u"S-1-5-32-545"}, inherited}},
        {"deny goes before allow",
         {Entry(everyone, kRead, GRANT_ACCESS), Entry(alice, WRITE_DAC, DENY_ACCESS)},
         false,
         {{ACCESS_DENIED_ACE_TYPE, 0, WRITE_DAC, kAlice},
          {ACCESS_ALLOWED_ACE_TYPE, 0, kRead, u"S-1-1-0"}}},
        {"deny merges with the trustee's deny",
         {Entry(alice, WRITE_DAC, DENY_ACCESS)},
         true,
         {{ACCESS_DENIED_ACE_TYPE, 0, DELETE | WRITE_DAC, kAlice}, usersRead, inherited}},
        {"revoke removes allows, keeps denies and inherited entries",
         {Entry(users, 0, REVOKE_ACCESS), Entry(alice, 0, REVOKE_ACCESS)},
         true,
         {aliceDeny, inherited}},
        {"no entries copies the old ACL", {}, true, {aliceDeny, usersRead, inherited}},
    };
    // In the merging grant case the masks are ORed: 0x20019 | 0x20006 gives one Users entry with
    // 0x2001F. In the replacing case alice's old deny disappears and her new allow lands after the
    // Users entry but before the inherited one.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that the ACL returned for one case is freed before the next
        // case starts.
        AclPtr out;
        // The case without entries passes a count of 0 together with the old ACL and must still
        // return a new ACL, not the old pointer, because AclPtr frees whatever comes back.
        ASSERT_EQ(SetEntriesInAclW(static_cast<ULONG>(c.entries.size()), c.entries.data(),
                                   c.useOld ? old : nullptr, &out.acl),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(out.acl, nullptr);
        EXPECT_TRUE(IsValidAcl(out.acl));
        EXPECT_EQ(Aces(out.acl), c.expect);
    }
}

TEST_F(SecurityAcl, SetEntriesInAclTrustees) {
    EXPLICIT_ACCESS_W e{};
    // The trustee keeps a pointer to the name and the API takes a non-const string, hence a
    // writable array that stays in scope until the call that resolves it.
    WCHAR admins[] = u"Administrators";
    BuildExplicitAccessWithNameW(&e, admins, GENERIC_ALL, SET_ACCESS,
                                 SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    AclPtr out;
    ASSERT_EQ(SetEntriesInAclW(1, &e, nullptr, &out.acl), static_cast<DWORD>(ERROR_SUCCESS));
    // The flags value 3 is OBJECT_INHERIT_ACE (1) plus CONTAINER_INHERIT_ACE (2). GENERIC_ALL is
    // stored as it is, since no generic mapping is involved when an ACL is built.
    EXPECT_EQ(Aces(out.acl),
              (std::vector<AceView>{{ACCESS_ALLOWED_ACE_TYPE, 3, GENERIC_ALL, u"S-1-5-32-544"}}));
    WCHAR current[] = u"CURRENT_USER";
    BuildExplicitAccessWithNameW(&e, current, GENERIC_READ, GRANT_ACCESS, NO_INHERITANCE);
    // A second holder is needed because writing into `out` again would lose the first ACL without
    // freeing it.
    AclPtr mine;
    ASSERT_EQ(SetEntriesInAclW(1, &e, nullptr, &mine.acl), static_cast<DWORD>(ERROR_SUCCESS));
    // CURRENT_USER is not an account name; it resolves to the user the test runs as, whose SID
    // ends in 500.
    EXPECT_EQ(Aces(mine.acl)[0].sid, u"S-1-5-21-1004336348-1177238915-682003330-500");

    WCHAR nobody[] = u"nobody";
    BuildExplicitAccessWithNameW(&e, nobody, GENERIC_READ, GRANT_ACCESS, NO_INHERITANCE);
    // Starts as a non-null dummy so the check below proves that a failed call sets the output to
    // null.
    PACL none = reinterpret_cast<PACL>(1);
    EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, &none), static_cast<DWORD>(ERROR_NONE_MAPPED));
    EXPECT_EQ(none, nullptr);
    // The first byte is the SID revision, and 2 is not a valid one. Only the trustee of `e` is
    // replaced; its mask, mode and inheritance stay from the build above.
    BYTE bad[8] = {2, 1};
    BuildTrusteeWithSidW(&e.Trustee, bad);
    EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, &none), static_cast<DWORD>(ERROR_INVALID_SID));
}

// Reads the entries out of one ACL and feeds them into SetEntriesInAclW on top of another, so both
// directions have to agree on mode, inheritance and trustee form.
TEST_F(SecurityAcl, ExplicitEntriesRoundTrip) {
    Sid alice = S(kAlice), users = S(u"S-1-5-32-545"), everyone = S(u"S-1-1-0");
    BYTE buffer[256];
    auto* acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(acl, sizeof buffer, ACL_REVISION));
    ASSERT_TRUE(AddAccessDeniedAce(acl, ACL_REVISION, DELETE, alice.data()));
    ASSERT_TRUE(
        AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE, 0x1200A9, users.data()));
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, INHERITED_ACE, 0x1F01FF, everyone.data()));

    ULONG count = 0;
    PEXPLICIT_ACCESS_W list = nullptr;
    ASSERT_EQ(GetExplicitEntriesFromAclW(acl, &count, &list), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(count, 2u);  // the inherited entry is not explicit
    EXPECT_EQ(list[0].grfAccessMode, DENY_ACCESS);
    EXPECT_EQ(list[0].grfAccessPermissions, static_cast<DWORD>(DELETE));
    EXPECT_EQ(list[0].Trustee.TrusteeForm, TRUSTEE_IS_SID);
    // An ACE holds a bare SID, so the trustee type has to be worked out from it: alice is a user,
    // while the built-in Users group counts as an alias.
    EXPECT_EQ(list[0].Trustee.TrusteeType, TRUSTEE_IS_USER);
    // With the form TRUSTEE_IS_SID, the ptstrName field holds a SID pointer and not a string, so
    // it has to be converted before it can be compared.
    EXPECT_EQ(Text(list[0].Trustee.ptstrName), kAlice);
    EXPECT_EQ(list[1].grfAccessMode, GRANT_ACCESS);
    EXPECT_EQ(list[1].grfInheritance, static_cast<DWORD>(OBJECT_INHERIT_ACE));
    EXPECT_EQ(list[1].Trustee.TrusteeType, TRUSTEE_IS_ALIAS);

    // Merging the entries onto another ACL applies them on top of it.
    EXPLICIT_ACCESS_W base = Entry(everyone, 0x120089, SET_ACCESS);
    AclPtr own, merged;
    ASSERT_EQ(SetEntriesInAclW(1, &base, nullptr, &own.acl), static_cast<DWORD>(ERROR_SUCCESS));
    // The list has no entry for Everyone, so the base entry survives unchanged. The deny moves in
    // front of it, and the grant for Users is appended as a new entry with its inheritance flag.
    ASSERT_EQ(SetEntriesInAclW(count, list, own.acl, &merged.acl),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(Aces(merged.acl),
              (std::vector<AceView>{
                  {ACCESS_DENIED_ACE_TYPE, 0, DELETE, kAlice},
                  {ACCESS_ALLOWED_ACE_TYPE, 0, 0x120089, u"S-1-1-0"},
                  {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE, 0x1200A9, u"S-1-5-32-545"}}));
    // Freed only now, because the merge above still reads the entries and their trustees.
    LocalFree(list);

    // A null ACL is valid input and means no entries. Both outputs still hold values from the
    // first call, so the checks prove that they are reset, and nothing is left to free.
    EXPECT_EQ(GetExplicitEntriesFromAclW(nullptr, &count, &list),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
}

// A self-relative descriptor with owner `owner`, group Users and the given DACL
// (null pointer: no DACL).
std::vector<BYTE> Descriptor(const Sid& owner, PACL dacl, bool present = true) {
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    // The setters want non-const pointers and the absolute descriptor keeps them, so local copies
    // are made that last until the self-relative block is built.
    Sid o = owner, g = S(u"S-1-5-32-545");
    SetSecurityDescriptorOwner(&sd, o.data(), FALSE);
    SetSecurityDescriptorGroup(&sd, g.data(), FALSE);
    // `present` separates two cases that both have a null pointer: false means the descriptor has
    // no DACL, true means it has a null DACL.
    SetSecurityDescriptorDacl(&sd, present, dacl, FALSE);
    DWORD size = 0;
    // Expected to fail; it is called just to learn the size. The second call copies all parts into
    // the block, so the result no longer depends on the locals or on the caller's ACL.
    MakeSelfRelativeSD(&sd, nullptr, &size);
    std::vector<BYTE> out(size);
    EXPECT_TRUE(MakeSelfRelativeSD(&sd, out.data(), &size));
    return out;
}

// AccessCheck accepts impersonation tokens and refuses primary ones, so the token from the logon,
// or the process token when `user` is null, is duplicated into one. The caller must close the
// returned handle.
HANDLE ImpersonationToken(const char16_t* user, const char16_t* password) {
    HANDLE primary = nullptr, copy = nullptr;
    if (user) {
        EXPECT_TRUE(LogonUserW(user, u".", password, LOGON32_LOGON_NETWORK,
                               LOGON32_PROVIDER_DEFAULT, &primary));
    } else {
        // TOKEN_DUPLICATE is the access right that DuplicateTokenEx needs on its source handle.
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &primary));
    }
    EXPECT_TRUE(DuplicateTokenEx(primary, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                 TokenImpersonation, &copy));
    // The duplicate is a token of its own, so closing the source does not affect it.
    CloseHandle(primary);
    return copy;
}

// A table of cases runs through both AccessCheck and the internal CheckAccess, which must agree.
// After that come the privilege cases, which change the administrator's token, and then calls with
// invalid arguments.
TEST_F(SecurityAcl, AccessCheckResults) {
    // The fields are the rights for generic read, write, execute and all, in that order.
    GENERIC_MAPPING files = {0x120089, 0x120116, 0x1200A0, 0x1F01FF};
    constexpr DWORD kRead = 0x120089, kWrite = 0x120116, kAll = 0x1F01FF;
    Sid alice = S(kAlice), bob = S(u"S-1-5-21-1004336348-1177238915-682003330-1001");
    Sid everyone = S(u"S-1-1-0"), admins = S(u"S-1-5-32-544");
    HANDLE aliceToken = ImpersonationToken(u"alice", u"Alice#1");
    HANDLE adminToken = ImpersonationToken(nullptr, nullptr);

    // Just the ACL header, so there is room for zero entries. An empty DACL grants nothing,
    // whereas a null DACL grants everything, and the cases check both.
    BYTE emptyBuf[sizeof(ACL)];
    auto* empty = reinterpret_cast<PACL>(emptyBuf);
    InitializeAcl(empty, sizeof emptyBuf, ACL_REVISION);
    BYTE readBuf[128];
    auto* everyoneRead = reinterpret_cast<PACL>(readBuf);
    InitializeAcl(everyoneRead, sizeof readBuf, ACL_REVISION);
    // The ACE keeps the generic bit. The check has to translate it through `files` to 0x120089
    // before comparing it with the desired rights.
    AddAccessAllowedAce(everyoneRead, ACL_REVISION, GENERIC_READ, everyone.data());
    BYTE denyBuf[128];
    auto* denyAlice = reinterpret_cast<PACL>(denyBuf);
    InitializeAcl(denyAlice, sizeof denyBuf, ACL_REVISION);
    // Entries are evaluated in order, so the deny has to be added before the allow for Everyone,
    // which also matches alice.
    AddAccessDeniedAce(denyAlice, ACL_REVISION, kWriteData, alice.data());
    AddAccessAllowedAce(denyAlice, ACL_REVISION, kAll, everyone.data());
    BYTE adminBuf[128];
    auto* adminOnly = reinterpret_cast<PACL>(adminBuf);
    InitializeAcl(adminOnly, sizeof adminBuf, ACL_REVISION);
    // An inherit-only entry is meant for child objects and must be ignored on the object itself.
    // That leaves the Administrators entry as the one that counts.
    AddAccessAllowedAceEx(adminOnly, ACL_REVISION, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE, kAll,
                          everyone.data());
    AddAccessAllowedAce(adminOnly, ACL_REVISION, kAll, admins.data());

    struct Case {
        const char* what;
        HANDLE token;
        const Sid* owner;
        PACL dacl;
        bool present;
        DWORD desired;
        bool granted;
        DWORD grantedMask;
    } cases[] = {
        {"no DACL grants all", aliceToken, &bob, nullptr, false, kWrite, true, kWrite},
        {"null DACL grants all", aliceToken, &bob, nullptr, true, kAll, true, kAll},
        {"null DACL, maximum", aliceToken, &bob, nullptr, true, MAXIMUM_ALLOWED, true, kAll},
        {"empty DACL denies", aliceToken, &bob, empty, true, kRead, false, 0},
        {"owner gets READ_CONTROL and WRITE_DAC", aliceToken, &alice, empty, true,
         READ_CONTROL | WRITE_DAC, true, READ_CONTROL | WRITE_DAC},
        {"owner gets no more", aliceToken, &alice, empty, true, WRITE_OWNER, false, 0},
        {"owner maximum", aliceToken, &alice, empty, true, MAXIMUM_ALLOWED, true,
         READ_CONTROL | WRITE_DAC},
        {"generic read ACE grants read", aliceToken, &bob, everyoneRead, true, kRead, true, kRead},
        {"but not write", aliceToken, &bob, everyoneRead, true, kRead | 0x2, false, 0},
        {"deny before allow wins", aliceToken, &bob, denyAlice, true, kWriteData, false, 0},
        {"the rest is allowed", aliceToken, &bob, denyAlice, true, kRead, true, kRead},
        {"maximum leaves the denied bit out", aliceToken, &bob, denyAlice, true, MAXIMUM_ALLOWED,
         true, kAll & ~DWORD{kWriteData}},
        {"deny is for alice only", adminToken, &bob, denyAlice, true, kAll, true, kAll},
        {"inherit-only entries do not count", aliceToken, &bob, adminOnly, true, kRead, false, 0},
        {"administrators", adminToken, &bob, adminOnly, true, kAll, true, kAll},
        {"WRITE_OWNER needs the privilege enabled", adminToken, &bob, empty, true, WRITE_OWNER,
         false, 0},
    };
    // For the maximum request against the deny ACL, alice gets 0x1F01FF without bit 0x2, which is
    // 0x1F01FD. A request for specific rights is all or nothing: if one bit is missing, the
    // granted mask is 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto sd = Descriptor(*c.owner, c.dacl, c.present);
        PRIVILEGE_SET privileges;
        // The start value 99, here and for `status`, is neither a valid verdict nor an expected
        // mask, so an output that was not written makes the checks fail.
        DWORD length = sizeof privileges, granted = 99;
        BOOL status = 99;
        // The return value says whether the check could be carried out, not whether access was
        // granted. A denial still returns TRUE, with the verdict in `status`.
        ASSERT_TRUE(AccessCheck(sd.data(), c.token, c.desired, &files, &privileges, &length,
                                &granted, &status))
            << GetLastError();
        EXPECT_EQ(status == TRUE, c.granted);
        EXPECT_EQ(granted, c.grantedMask);
        if (!c.granted) {
            // The reason for a denial is left in the last error, so it must be read before another
            // API call can overwrite it.
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
        // The internal check agrees.
        auto token = winsys::security::TokenFromHandle(c.token, TOKEN_QUERY);
        DWORD internal = 0;
        EXPECT_EQ(winsys::security::CheckAccess(token, sd.data(), c.desired, files, &internal),
                  c.granted);
        EXPECT_EQ(internal, c.grantedMask);
    }

    // With SeTakeOwnershipPrivilege enabled an administrator may take ownership.
    TOKEN_PRIVILEGES take{1, {{{9, 0}, SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(AdjustTokenPrivileges(adminToken, FALSE, &take, 0, nullptr, nullptr));
    // AdjustTokenPrivileges returns TRUE even when it could not assign every privilege. A last
    // error of 0 is what proves that the privilege was enabled.
    ASSERT_EQ(GetLastError(), 0u);
    // Bob is the owner and the DACL is empty, so neither ownership nor an entry can give the
    // administrator access. The grant can come only from the privilege, and the same request was
    // denied in the table before it was enabled.
    auto sd = Descriptor(bob, empty);
    PRIVILEGE_SET privileges;
    DWORD length = sizeof privileges, granted = 0;
    BOOL status = FALSE;
    ASSERT_TRUE(AccessCheck(sd.data(), adminToken, WRITE_OWNER, &files, &privileges, &length,
                            &granted, &status));
    EXPECT_TRUE(status);
    EXPECT_EQ(granted, static_cast<DWORD>(WRITE_OWNER));
    // Privileges that were used to grant access are reported back in the privilege set.
    ASSERT_EQ(privileges.PrivilegeCount, 1u);
    EXPECT_EQ(privileges.Privilege[0].Luid.LowPart, 9u);

    // ACCESS_SYSTEM_SECURITY needs SeSecurityPrivilege.
    ASSERT_TRUE(AccessCheck(sd.data(), aliceToken, ACCESS_SYSTEM_SECURITY, &files, &privileges,
                            &length, &granted, &status));
    EXPECT_FALSE(status);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

    // Misuse.
    EXPECT_FALSE(AccessCheck(sd.data(), aliceToken, GENERIC_READ, &files, &privileges, &length,
                             &granted, &status));
    EXPECT_EQ(GetLastError(), 1360u);  // ERROR_GENERIC_NOT_MAPPED
    // A length that is too small makes the call fail and is replaced by the size required.
    length = 4;
    EXPECT_FALSE(
        AccessCheck(sd.data(), aliceToken, kRead, &files, &privileges, &length, &granted, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, sizeof(PRIVILEGE_SET));
    HANDLE primary = nullptr;
    // The process token is a primary token, which AccessCheck refuses whatever the descriptor
    // says.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &primary));
    length = sizeof privileges;
    EXPECT_FALSE(
        AccessCheck(sd.data(), primary, kRead, &files, &privileges, &length, &granted, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));
    // Initialised but given no owner or group, which makes it structurally valid yet unusable for
    // an access check.
    SECURITY_DESCRIPTOR noOwner;
    InitializeSecurityDescriptor(&noOwner, SECURITY_DESCRIPTOR_REVISION);
    EXPECT_FALSE(
        AccessCheck(&noOwner, aliceToken, kRead, &files, &privileges, &length, &granted, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    CloseHandle(primary);
    CloseHandle(aliceToken);
    CloseHandle(adminToken);
}

TEST_F(SecurityAcl, MapGenericMask) {
    GENERIC_MAPPING keys = {0x20019, 0x20006, 0x20019, 0xF003F};
    DWORD mask = GENERIC_READ | GENERIC_WRITE | DELETE;
    MapGenericMask(&mask, &keys);
    // 0x20019 | 0x20006 gives 0x2001F. The generic bits are gone from the result, while DELETE,
    // which is not generic, passes through untouched.
    EXPECT_EQ(mask, 0x2001Fu | DELETE);
    mask = GENERIC_ALL;
    MapGenericMask(&mask, &keys);
    EXPECT_EQ(mask, 0xF003Fu);
}

TEST_F(SecurityAcl, DefaultDescriptorForNewObjects) {
    GENERIC_MAPPING keys = {0x20019, 0x20006, 0x20019, 0xF003F};
    HANDLE primary = nullptr;
    ASSERT_TRUE(LogonUserW(u"alice", u".", u"Alice#1", LOGON32_LOGON_NETWORK,
                           LOGON32_PROVIDER_DEFAULT, &primary));
    auto alice = winsys::security::TokenFromHandle(primary, TOKEN_QUERY);
    ASSERT_TRUE(alice);
    // The owner and the last entry of the DACL come from the token. The mask and the inheritance
    // flag passed here appear in all three entries.
    auto sd = winsys::security::DefaultDescriptor(alice, 0xF003F, CONTAINER_INHERIT_ACE);
    ASSERT_TRUE(IsValidSecurityDescriptor(sd.data()));
    EXPECT_EQ(GetSecurityDescriptorLength(sd.data()), sd.size());
    PSID owner = nullptr;
    BOOL defaulted, present;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted));
    EXPECT_EQ(Text(owner), kAlice);
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted));
    EXPECT_EQ(Aces(dacl),
              (std::vector<AceView>{
                  {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0xF003F, u"S-1-5-18"},
                  {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0xF003F, u"S-1-5-32-544"},
                  {ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE, 0xF003F, kAlice}}));

    DWORD granted = 0;
    EXPECT_TRUE(winsys::security::CheckAccess(alice, sd.data(), 0xF003F, keys, &granted));
    // Unlike AccessCheck, the internal check maps generic bits in the desired mask itself, so
    // GENERIC_ALL is accepted and comes back as 0xF003F.
    EXPECT_TRUE(winsys::security::CheckAccess(winsys::security::ProcessToken(), sd.data(),
                                              GENERIC_ALL, keys, &granted));
    EXPECT_EQ(granted, 0xF003Fu);
    HANDLE bobToken = nullptr;
    ASSERT_TRUE(LogonUserW(u"bob", u".", u"Bob#1", LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT,
                           &bobToken));
    auto bob = winsys::security::TokenFromHandle(bobToken, TOKEN_QUERY);
    // Bob is neither the owner nor a member of Administrators, so no entry matches and even read
    // access is refused.
    EXPECT_FALSE(winsys::security::CheckAccess(bob, sd.data(), 0x20019, keys, &granted));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // The effective token follows impersonation.
    ASSERT_TRUE(ImpersonateLoggedOnUser(bobToken));
    EXPECT_EQ(winsys::security::TokenUserName(winsys::security::EffectiveToken()),
              u"SERVER01\\bob");
    // Impersonation is state of the thread, so it has to be undone here or the following lookup
    // would still see bob.
    RevertToSelf();
    EXPECT_EQ(winsys::security::TokenUserName(winsys::security::EffectiveToken()),
              u"SERVER01\\Administrator");
    CloseHandle(bobToken);
    CloseHandle(primary);
}

}  // namespace

namespace {

TEST_F(SecurityAcl, DescriptorLanguageSubset) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    // The text reads as owner Administrators, group SYSTEM and a protected DACL with three
    // entries. The meaning of a code depends on its position: in the deny entry WD is the right
    // WRITE_DAC, while at the end of the last entry WD is the trustee Everyone.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"O:BAG:SYD:P(D;;WD;;;S-1-5-21-1004336348-1177238915-682003330-1000)(A;OICI;GA;;;BA)"
        u"(A;;0x1200a9;;;WD)",
        SDDL_REVISION_1, &sd, &size));
    EXPECT_TRUE(IsValidSecurityDescriptor(sd));
    EXPECT_EQ(GetSecurityDescriptorLength(sd), size);
    PSID owner = nullptr, group = nullptr;
    BOOL defaulted, present;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorGroup(sd, &group, &defaulted));
    EXPECT_EQ(Text(owner), u"S-1-5-32-544");
    EXPECT_EQ(Text(group), u"S-1-5-18");
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    // The P after D: sets SE_DACL_PROTECTED, and the result of the conversion is a self-relative
    // block.
    EXPECT_EQ(control, SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED);
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
    // Entries keep the order in which the text lists them, and GA stays an unmapped GENERIC_ALL.
    EXPECT_EQ(Aces(dacl), (std::vector<AceView>{
                              {ACCESS_DENIED_ACE_TYPE, 0, WRITE_DAC, kAlice},
                              {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               GENERIC_ALL, u"S-1-5-32-544"},
                              {ACCESS_ALLOWED_ACE_TYPE, 0, 0x1200A9, u"S-1-1-0"}}));
    LocalFree(sd);

    // In order: an unknown owner alias, a missing closing parenthesis, an unknown ACE type,
    // unknown flags, a SID with revision 2, an unknown section letter and an object ACE, which
    // this parser does not take.
    for (const char16_t* bad :
         {u"O:XXG:SY", u"D:(A;;GA;;;BA", u"D:(Z;;GA;;;BA)", u"D:(A;QQ;GA;;;BA)",
          u"D:(A;;GA;;;S-2-1)", u"Q:BA", u"D:(OA;;GA;00000000-0000-0000-0000-000000000000;;BA)"}) {
        // Reset before each string so the last check proves that a failed conversion hands out no
        // block, and so there is nothing to free.
        sd = nullptr;
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(bad, SDDL_REVISION_1, &sd,
                                                                          nullptr))
            << winsys::Utf16ToUtf8Lossy(bad);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(sd, nullptr);
    }
}

}  // namespace

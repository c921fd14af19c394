// A file made with a security descriptor of its own keeps it (and is
// private on the host), and a rename carries a file's own security along.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/paths.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

struct AdminOnly {
    AdminOnly() {
        ConvertStringSidToSidW(u"S-1-5-32-544", &admins);
        InitializeAcl(reinterpret_cast<PACL>(acl), sizeof acl, ACL_REVISION);
        AddAccessAllowedAce(reinterpret_cast<PACL>(acl), ACL_REVISION, FILE_ALL_ACCESS, admins);
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl), FALSE);
        SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = &sd;
    }
    ~AdminOnly() { LocalFree(admins); }
    PSID admins = nullptr;
    alignas(8) BYTE acl[256] = {};
    SECURITY_DESCRIPTOR sd{};
    SECURITY_ATTRIBUTES sa{};
};

// The DACL's entry count and protection of `path`.
std::pair<DWORD, bool> DaclOf(const char16_t* path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    std::pair<DWORD, bool> out{dacl ? dacl->AceCount : 0, (control & SE_DACL_PROTECTED) != 0};
    LocalFree(sd);
    return out;
}

mode_t HostMode(const char16_t* path) {
    winsys::MappedPath m;
    EXPECT_TRUE(winsys::MapPath(path, &m));
    struct stat st {};
    EXPECT_EQ(::stat(m.hostPath.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(FileCreateSecurity, DescriptorOfTheCreatorAndRename) {
    CreateDirectoryW(u"C:\\sec", nullptr);
    AdminOnly admin;
    HANDLE h = CreateFileW(u"C:\\sec\\private.new", GENERIC_WRITE, 0, &admin.sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    EXPECT_EQ(DaclOf(u"C:\\sec\\private.new"), std::make_pair(DWORD{1}, true));
    EXPECT_EQ(HostMode(u"C:\\sec\\private.new"), 0600u);

    // An existing file keeps what it had: the descriptor is for creation.
    h = CreateFileW(u"C:\\sec\\plain.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
    const auto plain = DaclOf(u"C:\\sec\\plain.txt");
    EXPECT_FALSE(plain.second);
    h = CreateFileW(u"C:\\sec\\plain.txt", GENERIC_WRITE, 0, &admin.sa, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
    EXPECT_EQ(DaclOf(u"C:\\sec\\plain.txt"), plain);

    // The rename replaces plain.txt; the security goes with the file.
    ASSERT_TRUE(
        MoveFileExW(u"C:\\sec\\private.new", u"C:\\sec\\plain.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(DaclOf(u"C:\\sec\\plain.txt"), std::make_pair(DWORD{1}, true));
    EXPECT_EQ(HostMode(u"C:\\sec\\plain.txt"), 0600u);
    h = CreateFileW(u"C:\\sec\\private.new", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CloseHandle(h);
    EXPECT_FALSE(DaclOf(u"C:\\sec\\private.new").second);  // a new file under the old name
}

TEST(FileCreateSecurity, AFolderMadeWithADescriptorKeepsIt) {
    CreateDirectoryW(u"C:\\sec", nullptr);
    AdminOnly admin;
    RemoveDirectoryW(u"C:\\sec\\private");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\sec\\private", &admin.sa)) << GetLastError();
    EXPECT_EQ(DaclOf(u"C:\\sec\\private"), std::make_pair(DWORD{1}, true));
    RemoveDirectoryW(u"C:\\sec\\plain");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\sec\\plain", nullptr));
    EXPECT_FALSE(DaclOf(u"C:\\sec\\plain").second);
    // An existing folder is not made again and keeps what it had.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\sec\\plain", &admin.sa));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(DaclOf(u"C:\\sec\\plain").second);
}

}  // namespace

namespace {

// The owner of `path` in SID text form.
std::u16string OwnerOf(const char16_t* path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, nullptr, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR text = nullptr;
    std::u16string out;
    if (owner && ConvertSidToStringSidW(owner, &text)) out = text;
    LocalFree(text);
    LocalFree(sd);
    return out;
}

// A folder belongs to its maker as on Windows: to Administrators when an
// administrator makes it, else to the user, who may then set its DACL.
TEST(FileCreateSecurity, ANewFolderBelongsToItsMaker) {
    const char16_t* const kProtectedDacl = u"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    struct Case {
        const char* name;
        const char* profile;
        const char16_t* folder;
        const char16_t* owner;  // null: the user's SID
    } cases[] = {
        {"administrator", "", u"C:\\made-by-admin", u"S-1-5-32-544"},
        {"user",
         "accounts:\n  users:\n    - {name: Bob, groups: [Users]}\n  process_token: {user: Bob}\n",
         u"C:\\made-by-bob", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winsys::testing::LoadProfile(c.profile);
        RemoveDirectoryW(c.folder);
        SetLastError(ERROR_INVALID_FUNCTION);
        ASSERT_TRUE(CreateDirectoryW(c.folder, nullptr));
        // Recording the owner leaves the caller's last error alone.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
        std::u16string expected = c.owner ? c.owner : u"";
        if (!c.owner) {
            HANDLE token = nullptr;
            ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
            alignas(8) BYTE buffer[256];
            DWORD size = 0;
            ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
            CloseHandle(token);
            LPWSTR text = nullptr;
            ASSERT_TRUE(
                ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
            expected = text;
            LocalFree(text);
        }
        EXPECT_EQ(OwnerOf(c.folder), expected);
        // The owner may always replace the DACL of his folder.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kProtectedDacl, SDDL_REVISION_1, &descriptor, nullptr));
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
        std::u16string name = c.folder;
        EXPECT_EQ(
            SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
        LocalFree(descriptor);
        EXPECT_EQ(OwnerOf(c.folder), expected);
    }
    winsys::testing::LoadProfile("");
}

}  // namespace

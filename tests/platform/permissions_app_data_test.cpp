// Folder access control and the reset of the maker's application-data
// folder: the protected DACL, the owner, the service accounts, the logs
// folder and the restore of captured subfolders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "platform/permissions.h"
#include "platform/security.h"
#include "support/check_result.h"
#include "winsys/testing.h"

namespace {

const char* kProfile = R"(
names: {computer: HOST01, dns_host: host01}
accounts:
  domain: {name: CORP, dns: corp.example.com, sid: S-1-5-21-7-8-9}
  users:
    - {name: svcagent, domain: CORP, rid: 1105}
services:
  - {name: ZIV, account: CORP\svcagent}
  - {name: ZelMngSrv, account: LocalSystem}
)";

const char16_t* kRoot = u"C:\\ProgramData\\Vudozud";

class Tracer : public InstSupp::TracerBase {
public:
    std::vector<std::u16string> texts;
    void Trace(const std::u16string& text) override { texts.push_back(text); }
};

struct Entry {
    std::u16string sid;
    DWORD mask;
    BYTE flags;
};

std::vector<Entry> Dacl(const std::u16string& path, bool* isProtected = nullptr,
                        std::u16string* owner = nullptr) {
    PACL dacl = nullptr;
    PSID ownerSid = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
                                    &ownerSid, nullptr, &dacl, nullptr, &sd),
              0u);
    std::vector<Entry> out;
    ACL_SIZE_INFORMATION info{};
    GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation);
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* p = nullptr;
        GetAce(dacl, i, &p);
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
        WCHAR text[256] = {};
        Windows::ConvertSidToString(text, &ace->SidStart);
        out.push_back({text, ace->Mask, ace->Header.AceFlags});
    }
    if (isProtected) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(sd, &control, &revision);
        *isProtected = (control & SE_DACL_PROTECTED) != 0;
    }
    if (owner) {
        WCHAR text[256] = {};
        Windows::ConvertSidToString(text, ownerSid);
        *owner = text;
    }
    LocalFree(sd);
    return out;
}

int Count(const std::vector<Entry>& dacl, const std::u16string& sid, bool inherited) {
    int n = 0;
    for (const auto& e : dacl)
        if (e.sid == sid && ((e.flags & INHERITED_ACE) != 0) == inherited) ++n;
    return n;
}

[[nodiscard]] ::testing::AssertionResult Protect(const std::u16string& path, const char16_t* sid) {
    Windows::SecurityAttributes only(sid, FILE_ALL_ACCESS,
                                     OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    CHECK_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, only.Dacl(), nullptr),
             0u);
    return ::testing::AssertionSuccess();
}

class AppData : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        // A fresh maker's folder for every test.
        std::u16string root = kRoot;
        RemoveDirectoryW((root + u"\\Vodorer Eruzoz").c_str());
        RemoveDirectoryW((root + u"\\InstallationLogs").c_str());
        RemoveDirectoryW(kRoot);
        CreateDirectoryW(u"C:\\ProgramData", nullptr);
        CreateDirectoryW(kRoot, nullptr);
    }
    void TearDown() override { winsys::testing::LoadProfile(""); }
};

}  // namespace

TEST_F(AppData, ResetLeavesTheProtectedDaclAndRestoresCapturedFolders) {
    std::u16string root = kRoot;
    std::u16string kept = root + u"\\Vodorer Eruzoz", logs = root + u"\\InstallationLogs";
    ASSERT_TRUE(CreateDirectoryW(kept.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    ASSERT_TRUE(Protect(kept, u"S-1-5-32-545"));
    bool isProtected = false;
    EXPECT_EQ(Count(Dacl(root, &isProtected), u"S-1-5-32-545", true), 1);  // Users inherited
    EXPECT_FALSE(isProtected);

    auto tracer = std::make_shared<Tracer>();
    {
        FolderPermissions::AppDataPermissions permissions(tracer);
        permissions.ResetPermissions();

        std::u16string owner;
        auto dacl = Dacl(root, &isProtected, &owner);
        EXPECT_TRUE(isProtected);
        EXPECT_EQ(owner, u"S-1-5-32-544");
        for (const char16_t* sid :
             {u"S-1-3-0", u"S-1-5-32-544", u"S-1-5-18", u"S-1-5-20", u"S-1-5-21-7-8-9-1105"}) {
            EXPECT_EQ(Count(dacl, sid, false), 1) << Core::ConvertToUtf8(sid);
        }
        EXPECT_EQ(dacl.size(), 5u);  // no Users, no LocalSystem service entry
        for (const auto& e : dacl) {
            EXPECT_EQ(e.mask, 0x1F01FFu);
            EXPECT_EQ(e.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        }

        // The logs folder keeps inheriting and gains the installing user.
        auto logDacl = Dacl(logs, &isProtected);
        EXPECT_FALSE(isProtected);
        WCHAR me[256] = {};
        ASSERT_TRUE(Windows::GetCurrentUserSidString(me));
        EXPECT_EQ(Count(logDacl, me, false), 1);
        EXPECT_EQ(Count(logDacl, u"S-1-5-21-7-8-9-1105", true), 1);

        // Something changes the kept folder while the object lives.
        ASSERT_TRUE(Protect(kept, u"S-1-5-18"));
        EXPECT_EQ(Count(Dacl(kept), u"S-1-5-32-545", false), 0);
    }
    auto restored = Dacl(kept, &isProtected);
    EXPECT_TRUE(isProtected);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].sid, u"S-1-5-32-545");
    ASSERT_GE(tracer->texts.size(), 1u);
    EXPECT_EQ(tracer->texts[0], u"Path = C:\\ProgramData\\Vudozud");
}

TEST_F(AppData, MissingFoldersAndServices) {
    winsys::testing::LoadProfile("names: {computer: HOST01}\n");
    auto tracer = std::make_shared<Tracer>();
    {
        FolderPermissions::AppDataPermissions permissions(tracer);
        permissions.ResetPermissions();
    }
    EXPECT_EQ(tracer->texts, (std::vector<std::u16string>{
                                 u"Path = C:\\ProgramData\\Vudozud",
                                 u"'C:\\ProgramData\\Vudozud\\Vodorer Eruzoz' is not exists.",
                                 u"'C:\\ProgramData\\Vudozud\\InstallationLogs' is not exist."}));
    EXPECT_EQ(Dacl(kRoot).size(), 4u);

    RemoveDirectoryW(kRoot);
    try {
        FolderPermissions::AppDataPermissions permissions(tracer);
        ADD_FAILURE() << "nothing thrown";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), FolderPermissions::kErrNoDirectory);
        EXPECT_EQ(e.GetText(), u"Directory C:\\ProgramData\\Vudozud does not exist.");
    }
}

TEST_F(AppData, AnUnreadableServiceStopsTheResetBeforeAnythingIsWritten) {
    winsys::testing::FailNextCalls("OpenServiceW", 1, ERROR_ACCESS_DENIED);
    auto tracer = std::make_shared<Tracer>();
    FolderPermissions::AppDataPermissions permissions(tracer);
    EXPECT_THROW(permissions.SetGlobalPermissions(), Common::Error);
    bool isProtected = true;
    Dacl(kRoot, &isProtected);
    EXPECT_FALSE(isProtected);
}

TEST_F(AppData, FolderObjectEntriesAndErrors) {
    Permissions::FolderSecurableObject folder(kRoot);
    EXPECT_TRUE(folder.InheritsFromParent());
    folder.Reset();
    folder.AddPermissions(u"S-1-5-18", 0x1F01FF);
    folder.AddPermissions(u"S-1-5-18", 0x1F01FF);
    folder.ApplyPermissions();
    auto dacl = Dacl(kRoot);
    EXPECT_EQ(Count(dacl, u"S-1-5-18", false), 1);
    EXPECT_EQ(dacl.size(), 2u);

    try {
        folder.AddPermissions(u"not-a-sid", 1);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), Permissions::kErrAddEntry);
        EXPECT_EQ(e.GetCause().GetCode(), Permissions::kErrCreateEntry);
        EXPECT_EQ(e.GetText(),
                  u"Failed to add access control entry for user: 'not-a-sid' with access rights: "
                  u"'1' to access control list of folder: 'C:\\ProgramData\\Vudozud'.");
    }
    EXPECT_THROW(Permissions::FolderSecurableObject(u"C:\\ProgramData\\Nope"), Common::Error);
    winsys::testing::FailNextCalls("GetInheritanceSourceW", 1, ERROR_ACCESS_DENIED);
    try {
        Permissions::FolderSecurableObject again(kRoot);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), Permissions::kErrInheritanceSource);
    }
    winsys::testing::FailNextCalls("SetNamedSecurityInfoW", 1, ERROR_ACCESS_DENIED);
    try {
        folder.ApplyPermissions();
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), Permissions::kErrWriteAcl);
    }
}

// A read of the folder's entries that finds its buffer too small (the
// descriptor grew after its size was asked) is made again; one that never
// fits fails.
TEST_F(AppData, AReadThatFindsItsBufferTooSmallIsMadeAgain) {
    const struct {
        unsigned tooSmall;
        bool reads;
    } cases[] = {{1, true}, {3, true}, {50, false}};
    for (const auto& c : cases) {
        winsys::testing::FailNextCalls("GetFileSecurityW", c.tooSmall, ERROR_INSUFFICIENT_BUFFER);
        try {
            Permissions::FolderSecurableObject folder(kRoot);
            EXPECT_TRUE(c.reads) << c.tooSmall;
        } catch (const Common::Error& e) {
            EXPECT_FALSE(c.reads) << c.tooSmall;
            EXPECT_EQ(e.GetCode(), Permissions::kErrReadAcl);
        }
        winsys::testing::ClearFailures();
    }
}

// Without a tracer every step that would trace still runs: the path, the
// missing subfolders and a restore that fails when the object goes away.
TEST_F(AppData, WithoutATracerNothingIsTraced) {
    std::u16string kept = std::u16string(kRoot) + u"\\Vodorer Eruzoz";
    {
        FolderPermissions::AppDataPermissions permissions(nullptr);
        permissions.ResetPermissions();  // neither subfolder exists
    }
    ASSERT_TRUE(CreateDirectoryW(kept.c_str(), nullptr));
    {
        FolderPermissions::AppDataPermissions permissions(nullptr);
        permissions.ResetPermissions();
        winsys::testing::FailNextCalls("SetNamedSecurityInfoW", 1, ERROR_ACCESS_DENIED);
    }
    // The reset took effect; the failed restore left the kept folder
    // inheriting from the new root instead of ending the program.
    bool isProtected = false;
    EXPECT_EQ(Dacl(kRoot, &isProtected).size(), 5u);
    EXPECT_TRUE(isProtected);
    EXPECT_EQ(Count(Dacl(kept), u"S-1-5-21-7-8-9-1105", true), 1);

    RemoveDirectoryW(kept.c_str());
    RemoveDirectoryW(kRoot);
    EXPECT_THROW(FolderPermissions::AppDataPermissions(nullptr), Common::Error);
}

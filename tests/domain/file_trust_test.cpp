// VerifyFileTrust over the signed fixtures, the debug switch, and the cache
// directory's registry record.
#include "domain/file_trust.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "domain/cache_directory.h"
#include "domain/installation_file_errors.h"
#include "fs/file_utils.h"
#include "platform/reg_key.h"
#include "support/check_result.h"
#include "support/domain/files_test_util.h"
#include "winsys/registry.h"
#include "winsys/sync.h"
#include "winsys/testing.h"

namespace {

using namespace filestest;

fs::path RootStore() {
    return MachineRoot() / "certificates" / "LocalMachine" / "ROOT";
}

[[nodiscard]] ::testing::AssertionResult SetDebugValue(const char16_t* value) {
    if (!value) {
        Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer\\Debug",
                                    u"SkipFileTrustVerification");
        return ::testing::AssertionSuccess();
    }
    CHECK_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE,
                                             u"SOFTWARE\\Vudozud\\Installer\\Debug",
                                             u"SkipFileTrustVerification",
                                             Common::RegValueVariant(std::u16string(value)), false)
                    .IsSet());
    return ::testing::AssertionSuccess();
}

class FileTrust : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path target = HostPath("trust");
        fs::create_directories(target);
        for (const auto& entry : fs::directory_iterator(WI_TRUST_FIXTURES)) {
            fs::copy_file(entry.path(), target / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
            std::string upper = entry.path().filename().string();
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            fs::copy_file(entry.path(), target / ("UP-" + upper),
                          fs::copy_options::overwrite_existing);
        }
        WriteFile(target / "notes.txt", "not checked");
        WriteFile(target / "patch.msp", "not checked");
        WriteFile(target / "noextension", "not checked");
    }
    void SetUp() override {
        fs::create_directories(RootStore());
        fs::copy_file(fs::path(WI_TEST_PKI_DIR) / "ca.der", RootStore() / "test-ca.der",
                      fs::copy_options::overwrite_existing);
        ASSERT_TRUE(SetDebugValue(nullptr));
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
    }
    void TearDown() override {
        ASSERT_TRUE(SetDebugValue(nullptr));
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
    }

    static Common::Error Check(const std::string& name, std::uint32_t flags) {
        const std::u16string path = u"C:\\trust\\" + std::u16string(name.begin(), name.end());
        return Thrown([&] { EnterpriseInstaller::VerifyFileTrust(path, flags); });
    }
};

TEST_F(FileTrust, SignatureAndSignerVerdicts) {
    struct Case {
        std::string file;
        std::uint32_t flags;
        std::vector<std::uint32_t> codes;
    } cases[] = {
        {"pe32-signed.exe", 3, {}},
        {"pe64-signed.exe", 3, {}},
        {"msi-signed.msi", 3, {}},
        {"UP-MSI-SIGNED.MSI", 3, {}},
        {"cab-signed.cab", 3, {}},
        {"cab-tampered.cab", 3, {EnterpriseInstaller::kFileNotTrusted, 0x80096010}},
        {"cab-unsigned.cab", 1, {EnterpriseInstaller::kFileNotTrusted, 0x800B0100}},
        {"cab-foreign.cab", 3, {EnterpriseInstaller::kSignerInvalid}},
        {"pe32-unsigned.exe", 3, {EnterpriseInstaller::kFileNotTrusted, 0x800B0100}},
        {"msi-unsigned.msi", 1, {EnterpriseInstaller::kFileNotTrusted, 0x800B0100}},
        {"UP-PE64-UNSIGNED.EXE", 1, {EnterpriseInstaller::kFileNotTrusted, 0x800B0100}},
        {"msi-unsigned.msi", 2, {EnterpriseInstaller::kSignerInvalid, 0x800B0100}},
        {"msi-tampered.msi", 3, {EnterpriseInstaller::kFileNotTrusted, 0x80096010}},
        {"pe32-tampered.exe", 3, {EnterpriseInstaller::kFileNotTrusted, 0x80096010}},
        {"msi-foreign.msi", 1, {}},
        {"msi-foreign.msi", 3, {EnterpriseInstaller::kSignerInvalid}},
        {"pe64-foreign.exe", 2, {EnterpriseInstaller::kSignerInvalid}},
        {"notes.txt", 3, {}},
        {"patch.msp", 3, {}},
        {"noextension", 3, {}},
    };
    for (const auto& c : cases) {
        const Common::Error e = Check(c.file, c.flags);
        EXPECT_EQ(Codes(e), c.codes) << c.file << " " << c.flags << ": " << e.ToUtf8String();
    }
    const Common::Error e = Check("msi-foreign.msi", 2);
    EXPECT_EQ(e.GetText(),
              u"The security certificate of file 'C:\\trust\\msi-foreign.msi' is invalid.");
    const Common::Error u = Check("pe32-unsigned.exe", 1);
    EXPECT_EQ(u.GetText(), u"Failed to verify the security certificate of the file.");
    EXPECT_EQ(std::u16string(u.GetWideString("filePath")), u"C:\\trust\\pe32-unsigned.exe");
}

// Once the signer's certificate has expired (eleven years on), a package
// stamped with the older kind of time stamp (a PKCS #9 counter-signature of
// a trusted authority) is still trusted, as one with an RFC 3161 stamp is;
// an unstamped one is not.
TEST_F(FileTrust, ACounterSignedPackageStaysTrustedAfterItsSignerExpired) {
    winsys::testing::UseVirtualClock(true);
    winsys::testing::AdvanceClock(11ull * 366 * 24 * 3600 * 1000);
    EXPECT_EQ(Codes(Check("msi-countersigned.msi", 3)), std::vector<std::uint32_t>{});
    EXPECT_EQ(Codes(Check("pe32-countersigned.exe", 3)), std::vector<std::uint32_t>{});
    EXPECT_EQ(Codes(Check("msi-stamped.msi", 3)), std::vector<std::uint32_t>{});
    const std::vector<std::uint32_t> expired = {EnterpriseInstaller::kFileNotTrusted, 0x800B0101};
    EXPECT_EQ(Codes(Check("msi-signed.msi", 3)), expired);
    EXPECT_EQ(Codes(Check("msi-countersigned-untrusted.msi", 3)), expired);
    winsys::testing::UseVirtualClock(false);
}

TEST_F(FileTrust, TheTamperedFileFailsTheIndependentVerifierToo) {
    const std::string ca = (fs::path(WI_TEST_PKI_DIR) / "ca.pem").string();
    const auto verify = [&](const char* file) {
        const std::string command = "osslsigncode verify -CAfile '" + ca + "' -in '" +
                                    (HostPath("trust") / file).string() + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    };
    EXPECT_EQ(verify("msi-signed.msi"), 0);
    EXPECT_NE(verify("msi-tampered.msi"), 0);
    EXPECT_NE(verify("pe32-tampered.exe"), 0);
    EXPECT_NE(verify("cab-tampered.cab"), 0);
}

TEST_F(FileTrust, WithoutTheTestRootTheSignatureIsUntrusted) {
    fs::remove(RootStore() / "test-ca.der");
    EXPECT_EQ(Codes(Check("pe32-signed.exe", 1)),
              (std::vector<std::uint32_t>{EnterpriseInstaller::kFileNotTrusted, 0x800B0109}));
}

TEST_F(FileTrust, OnlyTheValueOneOfTheDebugSwitchSkipsChecksAndTheDecisionStays) {
    struct Case {
        const char16_t* value;
        bool skipped;
    } cases[] = {{u"1", true}, {u"true", false}, {u"0", false}, {u"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(SetDebugValue(c.value));
        EnterpriseInstaller::Detail::ResetFileTrustDecision();
        EXPECT_EQ(Check("msi-unsigned.msi", 3).IsSet(), !c.skipped)
            << (c.value
                    ? std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value))
                    : "(absent)");
        // The first call decided for the rest of the process.
        ASSERT_TRUE(SetDebugValue(c.skipped ? u"0" : u"1"));
        EXPECT_EQ(Check("msi-unsigned.msi", 3).IsSet(), !c.skipped);
    }
}

// --- cache directory -----------------------------------------------------------

std::vector<std::u16string> Record() {
    std::vector<std::u16string> list;
    Common::RegistryReadValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer",
                              u"CacheDirectories", list);
    return list;
}

bool RecordExists() {
    bool exists = false;
    Common::RegistryValueExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer",
                                u"CacheDirectories", exists);
    return exists;
}

class CacheDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnterpriseInstaller::CacheDirectory::Cleanup();
        fs::remove_all(HostPath("cachetests"));
    }
};

TEST_F(CacheDirectoryTest, RecordedOnceLowerCasedAndRemovedByCleanup) {
    {
        EnterpriseInstaller::CacheDirectory first(u"C:\\CacheTests\\Loc", u"Run");
        EXPECT_EQ(first.GetPath(), u"C:\\CacheTests\\Loc\\Run\\");
    }
    { EnterpriseInstaller::CacheDirectory again(u"C:\\CACHETESTS\\LOC", u"RUN"); }
    EnterpriseInstaller::CacheDirectory other(u"", u"Default");
    EXPECT_EQ(other.GetPath(), u"C:\\ProgramData\\Vudozud\\InstallationCache\\Default\\");
    EXPECT_EQ(Record(), (std::vector<std::u16string>{
                            u"c:\\cachetests\\loc\\run\\",
                            u"c:\\programdata\\vudozud\\installationcache\\default\\"}));
    WriteFile(HostPath("cachetests\\loc\\run\\pkg.msi"), "cached");
    EXPECT_TRUE(fs::exists(HostPath("cachetests\\loc\\run\\pkg.msi")));
    EnterpriseInstaller::CacheDirectory::Cleanup();
    EXPECT_FALSE(fs::exists(HostPath("cachetests\\loc\\run")));
    EXPECT_TRUE(fs::exists(HostPath("cachetests\\loc")));
    EXPECT_FALSE(
        FileUtils::DirectoryExist(u"C:\\ProgramData\\Vudozud\\InstallationCache\\Default"));
    EXPECT_FALSE(RecordExists());
    // Nothing recorded: nothing to do.
    EnterpriseInstaller::CacheDirectory::Cleanup();
}

TEST_F(CacheDirectoryTest, AFolderThatWasThereAndIsNotRecordedIsNeverRemoved) {
    WriteFile(HostPath("cachetests\\users\\data\\keep.txt"), "user data");
    { EnterpriseInstaller::CacheDirectory reused(u"C:\\cachetests\\users", u"data"); }
    EXPECT_TRUE(Record().empty());
    EnterpriseInstaller::CacheDirectory::Cleanup();
    EXPECT_TRUE(fs::exists(HostPath("cachetests\\users\\data\\keep.txt")));
}

TEST_F(CacheDirectoryTest, AMissingEntryIsSkippedAndTheRecordStillGoes) {
    { EnterpriseInstaller::CacheDirectory gone(u"C:\\cachetests\\g", u"x"); }
    fs::remove_all(HostPath("cachetests\\g"));
    EXPECT_EQ(Record().size(), 1u);
    EnterpriseInstaller::CacheDirectory::Cleanup();
    EXPECT_FALSE(RecordExists());
}

TEST_F(CacheDirectoryTest, ADirectoryAnotherLiveRunClaimedIsKeptWithItsRecord) {
    { EnterpriseInstaller::CacheDirectory ours(u"C:\\cachetests\\mine", u"x"); }
    { EnterpriseInstaller::CacheDirectory shared(u"C:\\cachetests\\both", u"x"); }
    EXPECT_TRUE(EnterpriseInstaller::CacheDirectory::Claim(u"C:\\cachetests\\mine\\x\\"));
    EXPECT_TRUE(EnterpriseInstaller::CacheDirectory::Claim(u"C:\\cachetests\\mine\\x\\"));
    WriteFile(HostPath("cachetests\\both\\x\\pkg.msi"), "the other run's copy");
    // The other run's claim (held by another process on a real machine):
    // this run may not copy there.
    HANDLE other = CreateSemaphoreW(
        nullptr, 0, 1,
        EnterpriseInstaller::CacheClaimObjectName(u"C:\\CacheTests\\Both\\X\\").c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(EnterpriseInstaller::CacheDirectory::Claim(u"C:\\cachetests\\both\\x\\"));
    EnterpriseInstaller::CacheDirectory::Cleanup();
    EXPECT_FALSE(fs::exists(HostPath("cachetests\\mine\\x")));
    EXPECT_TRUE(fs::exists(HostPath("cachetests\\both\\x\\pkg.msi")));
    EXPECT_EQ(Record(), (std::vector<std::u16string>{u"c:\\cachetests\\both\\x\\"}));
    // Once that run has given its claim back, the directory goes.
    ASSERT_TRUE(ReleaseSemaphore(other, 1, nullptr));
    EnterpriseInstaller::CacheDirectory::Cleanup();
    EXPECT_FALSE(fs::exists(HostPath("cachetests\\both\\x")));
    EXPECT_FALSE(RecordExists());
    CloseHandle(other);
}

TEST_F(CacheDirectoryTest, AClaimPutsBackTheRecordThatAnotherRunsCleanupTook) {
    EnterpriseInstaller::CacheDirectory ours(u"C:\\cachetests\\r", u"x");
    Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer",
                                u"CacheDirectories");
    EXPECT_TRUE(EnterpriseInstaller::CacheDirectory::Claim(ours.GetPath()));
    EXPECT_EQ(Record(), (std::vector<std::u16string>{u"c:\\cachetests\\r\\x\\"}));
    EnterpriseInstaller::CacheDirectory::Cleanup();
    EXPECT_FALSE(fs::exists(HostPath("cachetests\\r\\x")));
}

TEST_F(CacheDirectoryTest, ADirectoryOfThisRunGoesWhenAnotherRunsCleanupTookItsRecord) {
    { EnterpriseInstaller::CacheDirectory ours(u"C:\\cachetests\\o", u"x"); }
    Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer",
                                u"CacheDirectories");
    WriteFile(HostPath("cachetests\\o\\x\\pkg.msi"), "this run's copy");
    EnterpriseInstaller::CacheDirectory::Cleanup();
    EXPECT_FALSE(fs::exists(HostPath("cachetests\\o\\x")));
    EXPECT_FALSE(RecordExists());
}

TEST_F(CacheDirectoryTest, ARecordOfAnotherTypeIsAnError) {
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer",
                                              u"CacheDirectories",
                                              Common::RegValueVariant(std::uint32_t{7}), false)
                     .IsSet());
    const Common::Error e =
        Thrown([] { EnterpriseInstaller::CacheDirectory bad(u"C:\\cachetests\\t", u"x"); });
    EXPECT_EQ(e.GetCode(), Common::kRegTypeMismatch);
    Common::RegistryDeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer",
                                u"CacheDirectories");
}

}  // namespace

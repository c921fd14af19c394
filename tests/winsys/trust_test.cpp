// WinVerifyTrust, MsiGetFileSignatureInformationW and CertGetNameStringW
// over files signed with the build's test PKI.
#include "winsys/trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "winsys/cert.h"
#include "winsys/msi.h"
#include "winsys/testing.h"

namespace {

namespace fs = std::filesystem;

fs::path MachineRoot() {
    return fs::path(std::getenv("WINSYS_ROOT"));
}

fs::path RootStore() {
    return MachineRoot() / "certificates" / "LocalMachine" / "ROOT";
}

// The fixtures copied to C:\trust, the test CA in the ROOT store.
class TrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path target = MachineRoot() / "drive_c" / "trust";
        fs::create_directories(target);
        for (const auto& entry : fs::directory_iterator(WI_TRUST_FIXTURES))
            fs::copy_file(entry.path(), target / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        std::ofstream(target / "plain.txt") << "no signature here";
    }
    void SetUp() override {
        fs::create_directories(RootStore());
        fs::copy_file(fs::path(WI_TEST_PKI_DIR) / "ca.der", RootStore() / "test-ca.der",
                      fs::copy_options::overwrite_existing);
    }
    void TearDown() override { fs::remove(RootStore() / "test-ca.der"); }

    static LONG Verify(const std::u16string& path, DWORD action = WTD_STATEACTION_VERIFY) {
        WINTRUST_FILE_INFO file{};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = path.c_str();
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = action;
        GUID verify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        const LONG result = WinVerifyTrust(nullptr, &verify, &data);
        if (action == WTD_STATEACTION_VERIFY) {
            EXPECT_NE(data.hWVTStateData, nullptr);
            data.dwStateAction = WTD_STATEACTION_CLOSE;
            EXPECT_EQ(WinVerifyTrust(nullptr, &verify, &data), 0);
            EXPECT_EQ(data.hWVTStateData, nullptr);
        }
        return result;
    }

    static std::u16string SignerName(const std::u16string& path, DWORD flags, HRESULT* result) {
        PCCERT_CONTEXT certificate = nullptr;
        DWORD hashSize = 99;
        *result =
            MsiGetFileSignatureInformationW(path.c_str(), flags, &certificate, nullptr, &hashSize);
        EXPECT_EQ(hashSize, 0u);
        if (!certificate) return u"(none)";
        const DWORD needed =
            CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
        std::u16string name(needed, u'\0');
        const DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0,
                                                nullptr, name.data(), needed);
        EXPECT_EQ(length, needed);
        EXPECT_EQ(name.back(), u'\0');
        name.pop_back();
        CertFreeCertificateContext(certificate);
        return name;
    }
};

struct Verdict {
    const char16_t* file;
    LONG trust;
};

TEST_F(TrustTest, VerdictsOfSignedUnsignedTamperedAndForeignFiles) {
    const Verdict cases[] = {
        {u"pe32-signed.exe", 0},
        {u"pe64-signed.exe", 0},
        {u"msi-signed.msi", 0},
        {u"cab-signed.cab", 0},
        {u"cab-foreign.cab", 0},
        {u"pe32-foreign.exe", 0},
        {u"msi-foreign.msi", 0},
        {u"pe32-unsigned.exe", TRUST_E_NOSIGNATURE},
        {u"pe64-unsigned.exe", TRUST_E_NOSIGNATURE},
        {u"msi-unsigned.msi", TRUST_E_NOSIGNATURE},
        {u"cab-unsigned.cab", TRUST_E_NOSIGNATURE},
        {u"cab-tampered.cab", TRUST_E_BAD_DIGEST},
        {u"pe32-tampered.exe", TRUST_E_BAD_DIGEST},
        {u"pe64-tampered.exe", TRUST_E_BAD_DIGEST},
        {u"msi-tampered.msi", TRUST_E_BAD_DIGEST},
        {u"plain.txt", TRUST_E_SUBJECT_FORM_UNKNOWN},
        {u"missing.exe", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        const std::u16string path = std::u16string(u"C:\\trust\\") + c.file;
        EXPECT_EQ(Verify(path), c.trust) << std::string(path.begin(), path.end());
    }
}

// A truncated package is refused with the verdict alone: libgsf's reports
// of the blocks past its end go to the debugger output, not to the
// program's standard error.
TEST_F(TrustTest, ATruncatedPackageWritesNothingToStandardError) {
    const fs::path signedPackage = MachineRoot() / "drive_c" / "trust" / "msi-signed.msi";
    const fs::path truncated = MachineRoot() / "drive_c" / "trust" / "msi-truncated.msi";
    fs::copy_file(signedPackage, truncated, fs::copy_options::overwrite_existing);
    fs::resize_file(truncated, fs::file_size(signedPackage) / 2);
    winsys::testing::ClearDebugOutput();
    ::testing::internal::CaptureStderr();
    const LONG verdict = Verify(u"C:\\trust\\msi-truncated.msi");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(verdict, 0);
    EXPECT_EQ(errors, "");
    bool reported = false;
    for (const std::string& text : winsys::testing::DebugOutput())
        reported = reported || text.rfind("libgsf: ", 0) == 0;
    EXPECT_TRUE(reported);
    fs::remove(truncated);
}

TEST_F(TrustTest, AChainWithoutTheRootInTheStoreIsUntrusted) {
    fs::remove(RootStore() / "test-ca.der");
    EXPECT_EQ(Verify(u"C:\\trust\\pe32-signed.exe"), CERT_E_UNTRUSTEDROOT);
    EXPECT_EQ(Verify(u"C:\\trust\\msi-signed.msi"), CERT_E_UNTRUSTEDROOT);
}

TEST_F(TrustTest, BadArgumentsAndOtherActions) {
    GUID other{};
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    EXPECT_EQ(WinVerifyTrust(nullptr, &other, &data), TRUST_E_PROVIDER_UNKNOWN);
    GUID verify = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    EXPECT_EQ(WinVerifyTrust(nullptr, &verify, nullptr), ERROR_INVALID_PARAMETER);
    data.dwUnionChoice = WTD_CHOICE_FILE;
    EXPECT_EQ(WinVerifyTrust(nullptr, &verify, &data), ERROR_INVALID_PARAMETER);
    data.cbStruct = 8;
    EXPECT_EQ(WinVerifyTrust(nullptr, &verify, &data), ERROR_INVALID_PARAMETER);
}

TEST_F(TrustTest, SignerCertificateOfAFile) {
    struct Case {
        const char16_t* file;
        DWORD flags;
        HRESULT result;
        const char16_t* name;
    } cases[] = {
        {u"pe32-signed.exe", 0, S_OK, u"Vudozud"},
        {u"msi-signed.msi", 0, S_OK, u"Vudozud"},
        {u"msi-foreign.msi", 0, S_OK, u"Other Software Company"},
        {u"cab-signed.cab", 0, S_OK, u"Vudozud"},
        // The signer despite a content that no longer matches.
        {u"pe64-tampered.exe", 0, S_OK, u"Vudozud"},
        {u"msi-tampered.msi", 0, S_OK, u"Vudozud"},
        {u"msi-tampered.msi", MSI_INVALID_HASH_IS_FATAL, TRUST_E_BAD_DIGEST, u"(none)"},
        {u"msi-unsigned.msi", 0, TRUST_E_NOSIGNATURE, u"(none)"},
        {u"pe32-unsigned.exe", 0, TRUST_E_NOSIGNATURE, u"(none)"},
    };
    for (const auto& c : cases) {
        HRESULT result = 0;
        EXPECT_EQ(SignerName(std::u16string(u"C:\\trust\\") + c.file, c.flags, &result), c.name);
        EXPECT_EQ(result, c.result);
    }
}

TEST(CertGetNameString, LengthCountsTheTerminatorAndShortBuffersCut) {
    std::ifstream in(fs::path(WI_TEST_PKI_DIR) / "ca.der", std::ios::binary);
    std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(certificate, nullptr);
    const std::u16string expected = u"Installer Test Root CA";
    EXPECT_EQ(
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0),
        expected.size() + 1);
    char16_t small[8];
    EXPECT_EQ(CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, small, 8),
              8u);
    EXPECT_EQ(std::u16string(small), expected.substr(0, 7));
    EXPECT_EQ(CertGetNameStringW(certificate, CERT_NAME_EMAIL_TYPE, 0, nullptr, small, 8), 1u);
    EXPECT_EQ(small[0], u'\0');
    CertFreeCertificateContext(certificate);
    BYTE junk[4] = {1, 2, 3, 4};
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, junk, 4), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
}

}  // namespace

namespace {

// Signed files cut short never verify; damaged ones (headers, the
// signature) give a verdict without crashing the verifier (the sanitizer
// builds check the reads).
TEST_F(TrustTest, CutAndDamagedFilesAreRefusedWithoutCrashing) {
    const fs::path folder = MachineRoot() / "drive_c" / "trust";
    const auto verifyBytes = [&](const std::string& bytes) {
        std::ofstream(folder / "variant.bin", std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return Verify(u"C:\\trust\\variant.bin");
    };
    for (const char* name :
         {"pe32-signed.exe", "pe64-signed.exe", "msi-signed.msi", "cab-signed.cab"}) {
        std::ifstream in(folder / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{7}, std::size_t{60},
                                std::size_t{300}, bytes.size() / 2, bytes.size() - 1})
            EXPECT_NE(verifyBytes(bytes.substr(0, std::min(cut, bytes.size()))), 0)
                << name << " cut at " << cut;
        int verified = 0;
        for (std::size_t at = 0; at < bytes.size(); at += 13) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
            if (verifyBytes(damaged) == 0) ++verified;
        }
        // Only bytes outside the digest and the signature may change.
        EXPECT_LT(verified, static_cast<int>(bytes.size() / 13 / 2)) << name;
    }
}

}  // namespace

namespace {

// Eleven years on, the signer's certificate has expired: a signature
// without a time stamp no longer verifies, one stamped by a trusted
// authority still does, with either kind of stamp (RFC 3161, or the older
// PKCS #9 counter-signature). A counter-signature of an untrusted authority,
// or one whose own signature is broken, is no stamp.
TEST_F(TrustTest, ATimeStampKeepsASignatureValidAfterTheCertificateExpires) {
    struct Case {
        const char16_t* file;
        LONG expired;  // the verdict after the signer's certificate expired
    } cases[] = {
        {u"pe32-signed.exe", CERT_E_EXPIRED},
        {u"msi-signed.msi", CERT_E_EXPIRED},
        {u"pe32-stamped.exe", 0},
        {u"msi-stamped.msi", 0},
        {u"pe32-countersigned.exe", 0},
        {u"msi-countersigned.msi", 0},
        {u"msi-countersigned-untrusted.msi", CERT_E_EXPIRED},
        {u"pe32-countersigned-tampered.exe", CERT_E_EXPIRED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Verify(std::u16string(u"C:\\trust\\") + c.file), 0)
            << std::string(c.file, c.file + std::char_traits<char16_t>::length(c.file));
    winsys::testing::UseVirtualClock(true);
    winsys::testing::AdvanceClock(11ull * 366 * 24 * 3600 * 1000);
    for (const Case& c : cases)
        EXPECT_EQ(Verify(std::u16string(u"C:\\trust\\") + c.file), c.expired)
            << std::string(c.file, c.file + std::char_traits<char16_t>::length(c.file));
    winsys::testing::UseVirtualClock(false);
}

}  // namespace

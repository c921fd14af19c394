// CryptProtectData and CryptUnprotectData: user and machine scope, entropy,
// the description, and blobs that must not open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "winsys/crypt.h"
#include "winsys/module.h"
#include "winsys/security.h"
#include "winsys/testing_security.h"

namespace {

std::vector<BYTE> Protect(const std::string& plain, const char16_t* description,
                          const std::string* entropy, DWORD flags) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB extra{};
    if (entropy) {
        extra.cbData = static_cast<DWORD>(entropy->size());
        extra.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(entropy->data()));
    }
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, description, entropy ? &extra : nullptr, nullptr, nullptr,
                                 flags, &out));
    std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return blob;
}

// The plain bytes, or the last error as "error N".
std::string Unprotect(std::vector<BYTE> blob, const std::string* entropy = nullptr,
                      std::u16string* description = nullptr) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB extra{};
    if (entropy) {
        extra.cbData = static_cast<DWORD>(entropy->size());
        extra.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(entropy->data()));
    }
    DATA_BLOB out{};
    LPWSTR text = nullptr;
    if (!CryptUnprotectData(&in, description ? &text : nullptr, entropy ? &extra : nullptr, nullptr,
                            nullptr, 0, &out))
        return "error " + std::to_string(GetLastError());
    std::string plain(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    if (description) {
        *description = text ? text : u"";
        LocalFree(text);
    }
    return plain;
}

const std::string kBadData = "error " + std::to_string(static_cast<DWORD>(NTE_BAD_DATA));
const std::string kInvalidData = "error " + std::to_string(ERROR_INVALID_DATA);

std::string KeyPath() {
    return std::string(std::getenv("WINSYS_ROOT")) + "/dpapi/master.key";
}

}  // namespace

TEST(Dpapi, RoundTripsInBothScopesWithDescription) {
    for (DWORD flags :
         {DWORD{0}, DWORD{CRYPTPROTECT_LOCAL_MACHINE}, DWORD{CRYPTPROTECT_UI_FORBIDDEN}}) {
        const std::string plain("secret\0bytes", 12);
        std::vector<BYTE> blob = Protect(plain, u"Proxy password", nullptr, flags);
        EXPECT_EQ(std::string::npos,
                  std::string(blob.begin(), blob.end()).find("secret"));  // sealed
        std::u16string description;
        EXPECT_EQ(plain, Unprotect(blob, nullptr, &description));
        EXPECT_EQ(u"Proxy password", description);
    }
    // Empty data and no description.
    std::u16string description = u"x";
    EXPECT_EQ("", Unprotect(Protect("", nullptr, nullptr, 0), nullptr, &description));
    EXPECT_EQ(u"", description);
}

TEST(Dpapi, EveryBlobIsFresh) {
    EXPECT_NE(Protect("same", nullptr, nullptr, 0), Protect("same", nullptr, nullptr, 0));
}

TEST(Dpapi, EntropyMustMatch) {
    const std::string entropy = "salt of the caller";
    const std::string other = "another salt";
    std::vector<BYTE> blob = Protect("token", nullptr, &entropy, 0);
    EXPECT_EQ("token", Unprotect(blob, &entropy));
    EXPECT_EQ(kBadData, Unprotect(blob));
    EXPECT_EQ(kBadData, Unprotect(blob, &other));
    EXPECT_EQ(kBadData, Unprotect(Protect("token", nullptr, nullptr, 0), &entropy));
}

TEST(Dpapi, ChangedOrForeignBlobsDoNotOpen) {
    std::vector<BYTE> blob = Protect("payload", u"desc", nullptr, 0);
    // Every byte is covered: the header, the description and the data.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::vector<BYTE> changed = blob;
        changed[i] ^= 0x01;
        const std::string result = Unprotect(changed);
        EXPECT_TRUE(result == kBadData || result == kInvalidData) << i << ": " << result;
    }
    EXPECT_EQ(kInvalidData, Unprotect(std::vector<BYTE>(blob.begin(), blob.begin() + 20)));
    EXPECT_EQ(kInvalidData,
              Unprotect(std::vector<BYTE>{
                  'n', 'o', 't', ' ', 'a', ' ', 'b', 'l', 'o', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<BYTE> truncated(blob.begin(), blob.end() - 1);
    EXPECT_NE("payload", Unprotect(truncated));

    // Another machine has another master key: its blobs do not open here.
    std::ifstream in(KeyPath(), std::ios::binary);
    const std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ASSERT_EQ(32u, key.size());
    std::string foreign = key;
    foreign[0] = static_cast<char>(foreign[0] ^ 0x55);
    std::ofstream(KeyPath(), std::ios::binary | std::ios::trunc) << foreign;
    std::vector<BYTE> machineBlob = Protect("m", nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE);
    EXPECT_EQ("m", Unprotect(machineBlob));
    std::ofstream(KeyPath(), std::ios::binary | std::ios::trunc) << key;
    EXPECT_EQ(kBadData, Unprotect(machineBlob));
    EXPECT_EQ("payload", Unprotect(blob));
}

TEST(Dpapi, KeyFileIsPrivate) {
    Protect("x", nullptr, nullptr, 0);
    struct stat st {};
    ASSERT_EQ(0, ::stat(KeyPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(32, st.st_size);
}

TEST(Dpapi, InvalidArguments) {
    DATA_BLOB out{};
    SetLastError(0);
    EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    DATA_BLOB in{4, nullptr};
    EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(Dpapi, ExportedByCrypt32) {
    HMODULE crypt32 = LoadLibraryW(u"crypt32.dll");
    ASSERT_NE(nullptr, crypt32);
    EXPECT_EQ(reinterpret_cast<FARPROC>(&CryptUnprotectData),
              GetProcAddress(crypt32, "CryptUnprotectData"));
    EXPECT_EQ(reinterpret_cast<FARPROC>(&CryptProtectData),
              GetProcAddress(crypt32, "CryptProtectData"));
    FreeLibrary(crypt32);
}

TEST(Dpapi, UserBlobsOpenOnlyForTheirUser) {
    winsys::testing::LoadAccounts(
        "accounts:\n  users:\n    - {name: alice, password: \"Alice#1\", groups: [Users]}\n");
    std::vector<BYTE> userBlob = Protect("mine", nullptr, nullptr, 0);
    std::vector<BYTE> machineBlob = Protect("ours", nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE);
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(u"alice", u".", u"Alice#1", LOGON32_LOGON_INTERACTIVE,
                           LOGON32_PROVIDER_DEFAULT, &token))
        << GetLastError();
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    const std::string asAlice = Unprotect(userBlob);
    const std::string machineAsAlice = Unprotect(machineBlob);
    std::vector<BYTE> aliceBlob = Protect("hers", nullptr, nullptr, 0);
    const std::string hersAsAlice = Unprotect(aliceBlob);
    ASSERT_TRUE(RevertToSelf());
    CloseHandle(token);
    EXPECT_EQ(kBadData, asAlice);
    EXPECT_EQ("ours", machineAsAlice);
    EXPECT_EQ("hers", hersAsAlice);
    EXPECT_EQ(kBadData, Unprotect(aliceBlob));
    EXPECT_EQ("mine", Unprotect(userBlob));
    winsys::testing::LoadAccounts("");
}

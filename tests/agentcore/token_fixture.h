// Key material and minted tokens for the agent-core token tests: RSA keys
// from openssl genpkey, tokens and key sets from PyJWT under /usr/bin/python3.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/agentcore/agentcore_fixture.h"
#include "support/check_result.h"
#include "winsys/file.h"
#include "winsys/security.h"

namespace agentcore_test {

// The standard output of a shell command; throws when it fails.
inline std::string RunOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), &pclose);
    if (!p) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p.get())) > 0) out.append(buffer, n);
    const int rc = pclose(p.release());
    if (rc != 0) throw std::runtime_error("failed (" + std::to_string(rc) + "): " + command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two RSA key pairs made once per test program.
struct Keys {
    std::string dir;
    std::string privateA, publicA, privateB, publicB;  // host paths
    std::string pemPrivateA, pemPublicA;

    static const Keys& Get() {
        static Keys keys;
        return keys;
    }

private:
    Keys() {
        std::string pattern = (fs::temp_directory_path() / "wi-agentcore-keys-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        for (const char* name : {"a", "b"}) {
            const std::string key = dir + "/" + name + ".pem", pub = dir + "/" + name + ".pub";
            RunOutput("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key +
                      " 2>/dev/null");
            RunOutput("openssl pkey -in " + key + " -pubout -out " + pub);
        }
        privateA = dir + "/a.pem";
        publicA = dir + "/a.pub";
        privateB = dir + "/b.pem";
        publicB = dir + "/b.pub";
        pemPrivateA = ReadHostFile(privateA);
        pemPublicA = ReadHostFile(publicA);
    }
};

// A token from a JSON spec of mint_jwt.py (no single quotes in it).
inline std::string Mint(const std::string& spec) {
    return RunOutput("/usr/bin/python3 " + ServerScript("mint_jwt.py") + " token '" + spec + "'");
}
inline std::string MintJwks(const std::string& spec) {
    return RunOutput("/usr/bin/python3 " + ServerScript("mint_jwt.py") + " jwks '" + spec + "'");
}

// Writes `text` to a machine file that only SYSTEM and the Administrators
// may open (0600 on the host), as the agent keeps its private key.
[[nodiscard]] inline ::testing::AssertionResult WriteProtectedFile(const std::string& windowsPath,
                                                                   const std::string& text) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system = nullptr, admins = nullptr;
    CHECK_TRUE(
        AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
    CHECK_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                        DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
    std::vector<unsigned char> aclBytes(sizeof(ACL) + 2 * sizeof(ACCESS_ALLOWED_ACE) +
                                        GetLengthSid(system) + GetLengthSid(admins));
    PACL acl = reinterpret_cast<PACL>(aclBytes.data());
    SECURITY_DESCRIPTOR sd{};
    EXPECT_TRUE(InitializeAcl(acl, static_cast<DWORD>(aclBytes.size()), ACL_REVISION));
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, system));
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, admins));
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE));
    EXPECT_TRUE(SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE h = CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    FreeSid(system);
    FreeSid(admins);
    CHECK_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(h);
    return ::testing::AssertionSuccess();
}

}  // namespace agentcore_test

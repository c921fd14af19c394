// The agent's YAML files: names, key paths, the registration formats and
// saving.
#include "agentcore/config.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/agentcore/agentcore_fixture.h"
#include "winsys/filesec.h"

namespace {

using namespace agentcore_test;

class AgentFiles : public AgentTest {};

TEST_F(AgentFiles, AbsentFilesGiveDefaults) {
    Pdx::TlsSettings tls = Pdx::LoadTlsSettings();
    EXPECT_TRUE(tls.verify && tls.verifyHost && tls.verifyPeer);
    EXPECT_EQ(tls.httpProxy, "");
    Pdx::RegistrationConfig reg = Pdx::LoadRegistration();
    EXPECT_FALSE(reg.isCloud);
    EXPECT_TRUE(reg.gatewayAddresses.empty());
    EXPECT_EQ(reg.clientSecret, "");
    EXPECT_EQ(Pdx::LoadAgentInfo(), "");
    EXPECT_EQ(Pdx::LoadHttpProxy(), "");
    Pdx::Config config("pendix");
    EXPECT_TRUE(config.IsEmpty());
    EXPECT_EQ(config.Path(), home_ + "\\etc\\pendix.yaml");
}

TEST_F(AgentFiles, NamesAndSyntaxErrors) {
    try {
        Pdx::Config c("regx");
        FAIL();
    } catch (const Pdx::ConfigParserException& e) {
        EXPECT_STREQ(e.what(), "'regx' config name is incorrect");
    }
    EXPECT_THROW(Pdx::Config(""), Pdx::ConfigParserException);
    EXPECT_EQ(Pdx::Config("reg/registration").Path(), home_ + "\\var\\pendix\\reg.yml");
    PutFile("etc\\pendix.yaml", "tls: [unclosed\n");
    try {
        Pdx::LoadTlsSettings();
        FAIL();
    } catch (const Pdx::ConfigParserException& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind(
                "Failed to parse config at '" + home_ + "\\etc\\pendix.yaml' with error: ", 0),
            0u)
            << e.what();
    }
    PutFile("etc\\pendix.yaml",
            "tls:\n  insecure-skip-verify-peer: true\nenv:\n  http-proxy: http://p:3128\n");
    Pdx::TlsSettings tls = Pdx::LoadTlsSettings();
    EXPECT_TRUE(tls.verify);
    EXPECT_FALSE(tls.verifyPeer);
    EXPECT_EQ(tls.httpProxy, "http://p:3128");
}

TEST_F(AgentFiles, KeyPaths) {
    PutFile("var\\pendix\\http-proxy.yaml",
            "a:\n  b: 5\n  list: [x, y, z]\n  flag: true\n  text: hello\n");
    Pdx::Config c("http-proxy");
    EXPECT_EQ(c.GetInt("a/b", 0), 5);
    EXPECT_EQ(c.GetInt("//a//b/", 0), 5);
    EXPECT_EQ(c.GetInt("a/missing", 7), 7);
    EXPECT_TRUE(c.GetBool("a/flag", false));
    EXPECT_EQ(c.GetString("a/list[2]"), "z");
    EXPECT_EQ(c.GetString("a/list[3]", "none"), "none");
    EXPECT_EQ(c.GetString("a/list[x]", "bad index"), "bad index");
    EXPECT_EQ(c.GetStringList("a/list"), (std::vector<std::string>{"x", "y", "z"}));
    try {
        c.GetString("a/nothing");
        FAIL();
    } catch (const Pdx::ConfigParserException& e) {
        EXPECT_STREQ(e.what(), "'a/nothing' parameter is not found");
    }
    EXPECT_THROW(c.GetInt("a/text", 0), YAML::BadConversion);

    c.SetString("n/m/k", "v");
    c.SetString("a/list[3]", "w");
    c.SetInt("a/b", 6);
    EXPECT_EQ(c.GetString("n/m/k"), "v");
    EXPECT_EQ(c.GetString("a/list[3]"), "w");
    EXPECT_EQ(c.GetInt("a/b", 0), 6);
    EXPECT_THROW(c.SetString("a/list[9]", "far"), Pdx::ConfigParserException);
    c.Remove("a/list[0]");
    EXPECT_EQ(c.GetString("a/list[0]"), "y");
    EXPECT_THROW(c.Remove("a/list[7]"), Pdx::ConfigParserException);
    c.Remove("a/absent");  // a missing key is no error
    c.Remove("a/flag");
    EXPECT_FALSE(c.GetBool("a/flag", false));
    EXPECT_THROW(c.Remove("zz/b"), Pdx::ConfigParserException);
    c.Remove("");
    EXPECT_EQ(c.GetInt("a/b", -1), -1);
}

constexpr char kVersion0[] =
    "registration:\n"
    "  iscloud: true\n"
    "  server: https://cloud.example\n"
    "  clusterid: c1\n"
    "  tenantid: t1\n"
    "  deploymenttag: tag\n"
    "  zeromqgateway:\n"
    "    addresses: [tcp://g1, tcp://g2, tcp://g3]\n"
    "    publickey: GK\n"
    "  zeromqclient:\n"
    "    publickey: CK\n"
    "oauth:\n"
    "  idp: {addr: https://idp, name: main}\n"
    "  client: {id: cid, secret: s3cr3t}\n"
    "id: agent-1\n";

TEST_F(AgentFiles, Version0RegistrationSavesAsVersion2) {
    PutFile("var\\pendix\\reg.yml", kVersion0);
    Pdx::RegistrationConfig r = Pdx::LoadRegistration();
    EXPECT_TRUE(r.isCloud);
    EXPECT_EQ(r.gatewayAddresses, (std::vector<std::string>{"tcp://g1", "tcp://g2", "tcp://g3"}));
    EXPECT_EQ(r.gatewayPublicKey, "GK");
    EXPECT_EQ(r.clientPublicKey, "CK");
    EXPECT_EQ(r.clientSecret, "s3cr3t");
    EXPECT_EQ(r.agentId, "agent-1");

    r.gatewayAddresses = {"tcp://new"};
    Pdx::SaveRegistration(r);
    Pdx::RegistrationConfig back = Pdx::LoadRegistration();
    EXPECT_EQ(back.gatewayAddresses, std::vector<std::string>{"tcp://new"});
    EXPECT_EQ(back.idpAddress, "https://idp");
    EXPECT_EQ(back.clientSecret, "s3cr3t");
    EXPECT_EQ(back.server, "https://cloud.example");

    // What the agent reads: PyYAML sees version 2, the new sections only,
    // and the identity provider in oauth.yml.
    const std::string script =
        "import sys, yaml\n"
        "reg = yaml.safe_load(open(sys.argv[1]))\n"
        "oauth = yaml.safe_load(open(sys.argv[2]))\n"
        "assert reg['version'] == 2, reg\n"
        "assert 'oauth' not in reg and 'zeromqgateway' not in reg['registration'], reg\n"
        "assert 'zeromqclient' not in reg['registration'], reg\n"
        "assert reg['registration']['metadata']['zmq_gateway']['addresses'] == ['tcp://new'], reg\n"
        "assert reg['registration']['client_metadata']['zmq_agent_public_key'] == 'CK', reg\n"
        "assert reg['registration']['iscloud'] is True, reg\n"
        "assert oauth['client']['secret'] == 's3cr3t', oauth\n"
        "assert oauth['idp']['name'] == 'main', oauth\n";
    TempDir dir;
    const std::string check = dir.Write("check.py", script);
    const std::string command = "/usr/bin/python3 " + check + " '" +
                                Host(home_ + "\\var\\pendix\\reg.yml") + "' '" +
                                Host(home_ + "\\var\\pendix\\oauth.yml") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    // A shorter list replaces a longer one: no stale addresses stay behind.
    back.gatewayAddresses = {"tcp://a", "tcp://b", "tcp://c"};
    Pdx::SaveRegistration(back);
    back.gatewayAddresses = {"tcp://a", "tcp://b"};
    Pdx::SaveRegistration(back);
    EXPECT_EQ(Pdx::LoadRegistration().gatewayAddresses,
              (std::vector<std::string>{"tcp://a", "tcp://b"}));
}

// The access list of a file or folder below the home: whether it is
// protected, its entry count and how many entries pass to what a folder
// holds.
struct Access {
    bool isProtected = false;
    DWORD entries = 0;
    DWORD inherited = 0;
};

Access AccessOf(const std::string& path) {
    std::u16string wide;
    for (char c : path) wide += static_cast<char16_t>(c);
    Access access;
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return access;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd, &control, &revision))
        access.isProtected = (control & SE_DACL_PROTECTED) != 0;
    access.entries = dacl ? dacl->AceCount : 0;
    const DWORD both = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    for (DWORD i = 0; i < access.entries; ++i) {
        ACE_HEADER* ace = nullptr;
        if (GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)) && (ace->AceFlags & both) == both)
            ++access.inherited;
    }
    LocalFree(sd);
    return access;
}

TEST_F(AgentFiles, SecretFilesAreForSystemAndAdministratorsOnly) {
    Pdx::RegistrationConfig r;
    r.clientSecret = "s3cr3t";
    Pdx::SaveRegistration(r);
    for (const char* file : {"\\var\\pendix\\reg.yml", "\\var\\pendix\\oauth.yml"}) {
        const Access access = AccessOf(home_ + file);
        EXPECT_TRUE(access.isProtected) << file;
        EXPECT_EQ(access.entries, 2u) << file;
        EXPECT_EQ(fs::status(Host(home_ + file)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << file;
    }
    // The proxy file holds no secret: it keeps what its folder gives.
    Pdx::SaveHttpProxy("http://proxy:3128");
    EXPECT_EQ(Pdx::LoadHttpProxy(), "http://proxy:3128");
}

// The folders a save makes are for SYSTEM and the Administrators only, and
// pass that on to what is made inside them.
TEST_F(AgentFiles, TheFoldersASaveMakesAreForSystemAndAdministratorsOnly) {
    Pdx::SaveHttpProxy("http://proxy:3128");
    for (const char* folder : {"\\var", "\\var\\pendix"}) {
        const Access access = AccessOf(home_ + folder);
        EXPECT_TRUE(access.isProtected) << folder;
        EXPECT_EQ(access.entries, 2u) << folder;
        EXPECT_EQ(access.inherited, 2u) << folder;
    }
}

TEST_F(AgentFiles, SaveMakesFoldersAndReportsFailure) {
    Pdx::SaveHttpProxy("http://first:1");
    EXPECT_EQ(GetFile("var\\pendix\\http-proxy.yaml"), "http-proxy: http://first:1");
    for (const char* call : {"CreateFileW", "MoveFileExW"}) {
        Pdx::Config c("http-proxy");
        c.SetString("http-proxy", "http://second:2");
        winsys::testing::FailNextCalls(call, 1, ERROR_ACCESS_DENIED);
        try {
            c.Save();
            FAIL() << call;
        } catch (const Pdx::ConfigParserException& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to save config at '" + home_ +
                                                 "\\var\\pendix\\http-proxy.yaml', err code = 5");
        }
        EXPECT_EQ(Pdx::LoadHttpProxy(), "http://first:1") << call;
        EXPECT_FALSE(fs::exists(Host(home_ + "\\var\\pendix\\http-proxy.yaml.new"))) << call;
    }
}

TEST_F(AgentFiles, NonNumericVersionIsAConversionError) {
    PutFile("var\\pendix\\reg.yml", "version: two\n");
    EXPECT_THROW(Pdx::LoadRegistration(), YAML::BadConversion);
}

}  // namespace

// Log-on over TLS to the simulated ESXi host and vCenter server: the API
// version, the peer checks and the failures before anything is sent.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/trace.h"
#include "support/thrown.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/vix_connection.h"
#include "vsphere/vix_faults.h"

using namespace NimbrelRaw;
using vsphere_fixture::Simulator;

namespace {

using wi_test::Thrown;

std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

class Connection : public ::testing::Test {
protected:
    void SetUp() override { cert_fixture::ClearStores(); }
    void TearDown() override { cert_fixture::ClearStores(); }
};

}  // namespace

TEST_F(Connection, EsxAndVCenterGiveTheirVersionAndKind) {
    vsphere_fixture::TrustTestAuthority();
    struct Case {
        std::vector<std::string> args;
        ApiVersion version;
        bool center;
    } cases[] = {
        {{"-esx", "-api-version", "6.7"}, {6, 7, 0}, false},
        {{"-api-version", "7.0.3.0"}, {7, 0, 3}, true},
    };
    for (const Case& c : cases) {
        Simulator sim(c.args);
        auto connection = CreateVixConnection(sim.Host(), u"user", u"pass", 0);
        VixBasicClient& client = connection->GetClient();
        EXPECT_EQ(client.GetApiVersion().major, c.version.major);
        EXPECT_EQ(client.GetApiVersion().minor, c.version.minor);
        EXPECT_EQ(client.GetApiVersion().patch, c.version.patch);
        EXPECT_EQ(client.IsVirtualCenter(), c.center);
        connection.reset();
        // Log-on, then log-off when the connection goes.
        std::vector<std::string> methods = sim.Methods();
        ASSERT_EQ(methods.size(), 3u);
        EXPECT_EQ(methods[0], "RetrieveServiceContent");
        EXPECT_EQ(methods[1], "Login");
        EXPECT_EQ(methods[2], "Logout");
    }
}

// The simulator refuses the password: the error names the host and says
// what is wrong, the InvalidLogin fault as its cause.
TEST_F(Connection, AWrongPasswordIsInvalidLogin) {
    vsphere_fixture::TrustTestAuthority();
    Simulator sim({"-esx"});
    Common::Error e = Thrown([&] { CreateVixConnection(sim.Host(), u"user", u"wrong", 0); });
    EXPECT_EQ(e.GetCode(), kErrWrongCredentials);
    EXPECT_EQ(Narrow(e.GetText()), "Failed to connect to ESX(i) server '" + sim.Host() +
                                       "'. The user name or password is incorrect.");
    EXPECT_EQ(e.GetCause().GetCode(), kErrVimFault);
    EXPECT_TRUE(HasVimFault(e, "InvalidLogin"));
    EXPECT_TRUE(HasVimFaultOfType(e, GetVimFaultNumber("InvalidLogin")));
    EXPECT_FALSE(HasVimFault(e, "NotAuthenticated"));
}

TEST_F(Connection, AClosedPortFailsWithinTheTimeOut) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(s);
    Common::Error e = Thrown(
        [&] { CreateVixConnection("127.0.0.1:" + std::to_string(port), u"user", u"pass", 2000); });
    EXPECT_EQ(e.GetCode(), kErrServerUnreachable);
    EXPECT_NE(Narrow(e.GetText()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << Narrow(e.GetText());
}

TEST_F(Connection, AnUntrustedPeerIsRefusedBeforeTheLogOn) {
    const std::string trusted = vsphere_fixture::Thumbprint(vsphere_fixture::Pki("server.pem"));
    const std::string untrusted =
        vsphere_fixture::Thumbprint(vsphere_fixture::Pki("untrusted-server.pem"));
    struct Case {
        const char* what;
        std::string cert;
        std::string address;
        bool trustAuthority;
        std::string pin;
        std::string presented;
    } cases[] = {
        {"unknown authority", "server", "127.0.0.1", false, "", trusted},
        {"untrusted authority", "untrusted-server", "127.0.0.1", true, "", untrusted},
        {"another name's certificate", "server", "127.0.0.2", true, "", trusted},
        {"wrong pin", "untrusted-server", "127.0.0.1", true, trusted, untrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cert_fixture::ClearStores();
        if (c.trustAuthority) vsphere_fixture::TrustTestAuthority();
        Simulator sim({"-esx"}, c.cert, c.address);
        Common::Error e =
            Thrown([&] { CreateVixConnection(sim.Host(), u"user", u"pass", 0, c.pin); });
        EXPECT_EQ(e.GetCode(), kErrUntrustedServer);
        const std::string text = Narrow(e.GetText());
        EXPECT_NE(text.find(sim.Host()), std::string::npos) << text;
        EXPECT_NE(text.find(c.presented), std::string::npos) << text;
        EXPECT_TRUE(sim.Methods().empty());
    }
}

namespace {

// A row of the host-name table (tests/servers/host_name_certificates.py):
// a certificate of the test authority, the host a client connects with and
// whether the certificate names it.
struct HostNameCase {
    std::string name, cert, host;
    bool accepted = false;
};

// The table, made once per test program.
const std::vector<HostNameCase>& HostNameTable() {
    struct Folder {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vsphere-host-names-" + std::to_string(::getpid()));
        ~Folder() { std::filesystem::remove_all(path); }
    };
    static Folder folder;
    static const std::vector<HostNameCase> table = [] {
        const std::string command = "python3 '" + std::string(WI_HOST_NAME_CERTIFICATES) + "' '" +
                                    folder.path.string() + "' '" + vsphere_fixture::Pki("ca.pem") +
                                    "' '" + vsphere_fixture::Pki("ca.key") + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("no host-name table");
        std::vector<HostNameCase> rows;
        std::ifstream in(folder.path / "table.tsv");
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            HostNameCase row;
            std::string key, accepted;
            std::getline(fields, row.name, '\t');
            std::getline(fields, row.cert, '\t');
            std::getline(fields, key, '\t');
            std::getline(fields, row.host, '\t');
            std::getline(fields, accepted, '\t');
            // The fixtures name a certificate without its ".pem".
            row.cert.resize(row.cert.size() - 4);
            row.accepted = accepted == "1";
            rows.push_back(row);
        }
        return rows;
    }();
    return table;
}

}  // namespace

TEST_F(Connection, EveryCertificateOfTheHostNameTableAsRfc6125Says) {
    vsphere_fixture::TrustTestAuthority();
    const std::vector<HostNameCase>& table = HostNameTable();
    ASSERT_GE(table.size(), 10u);
    for (const HostNameCase& c : table) {
        SCOPED_TRACE(c.name);
        const std::string thumbprint = vsphere_fixture::Thumbprint(c.cert + ".pem");
        if (c.accepted) {
            Simulator sim({"-esx"}, c.cert);
            auto connection =
                CreateVixConnection(c.host + ":" + std::to_string(sim.Port()), u"user", u"pass", 0);
            EXPECT_FALSE(connection->GetClient().IsVirtualCenter());
            EXPECT_EQ(sim.Count("Login"), 1);
            continue;
        }
        // Refused after the handshake, before any byte of the request.
        Simulator raw(Simulator::ByteCounter{}, c.cert);
        const std::string host = c.host + ":" + std::to_string(raw.Port());
        Common::Error e = Thrown([&] { CreateVixConnection(host, u"user", u"pass", 0); });
        EXPECT_EQ(e.GetCode(), kErrUntrustedServer) << Narrow(e.GetText());
        const std::string text = Narrow(e.GetText());
        EXPECT_NE(text.find(host), std::string::npos) << text;
        EXPECT_NE(text.find(thumbprint), std::string::npos) << text;
        EXPECT_EQ(raw.ByteLog(1), std::vector<long long>{0});
        // A pinned thumbprint decides alone.
        Simulator sim({"-esx"}, c.cert);
        auto pinned = CreateVixConnection(c.host + ":" + std::to_string(sim.Port()), u"user",
                                          u"pass", 0, thumbprint);
        EXPECT_EQ(sim.Count("Login"), 1);
    }
}

TEST_F(Connection, TheRightPinPassesWithoutTheAuthority) {
    Simulator sim({"-esx"}, "untrusted-server");
    const std::string pin =
        vsphere_fixture::Thumbprint(vsphere_fixture::Pki("untrusted-server.pem"));
    std::string lower;
    for (char ch : pin)
        if (ch != ':') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& p : {pin, lower}) {
        auto connection = CreateVixConnection(sim.Host(), u"user", u"pass", 0, p);
        EXPECT_FALSE(connection->GetClient().IsVirtualCenter());
    }
}

TEST_F(Connection, TextThatIsNotUtf16IsRefusedBeforeSending) {
    vsphere_fixture::TrustTestAuthority();
    Simulator sim({"-esx"});
    const std::u16string unpaired = std::u16string(u"pa") + char16_t(0xD800) + u"ss";
    Common::Error e = Thrown([&] { CreateVixConnection(sim.Host(), u"user", unpaired, 0); });
    EXPECT_EQ(e.GetCode(), kErrInvalidArgument);
    EXPECT_EQ(e.GetText(), u"Invalid argument 'password' for 'Login'.");
    EXPECT_TRUE(sim.Methods().empty());
}

namespace {

std::vector<std::u16string>& Traces() {
    static std::vector<std::u16string> t;
    return t;
}

void KeepTrace(const char*, int, int, int, const char16_t* text) {
    Traces().push_back(text ? text : u"");
}

void KeepError(const char*, int, const Common::Error& error) {
    Traces().push_back(error.ToString());
}

}  // namespace

TEST_F(Connection, NoSecretReachesTracesOrErrors) {
    vsphere_fixture::TrustTestAuthority();
    Simulator sim({"-esx", "-password", "S3cret-Pw"});
    Common::TraceSettings& settings = Common::GetTraceSettings();
    const Common::TraceSettings saved = settings;
    settings.threshold = 0;
    settings.text = &KeepTrace;
    settings.error = &KeepError;
    Traces().clear();
    std::string cookie;
    {
        auto connection = CreateVixConnection(sim.Host(), u"user", u"S3cret-Pw", 0);
        cookie = connection->GetClient().GetSupp()->GetBinding().ReceivedCookie();
    }
    Common::Error e = Thrown([&] { CreateVixConnection(sim.Host(), u"user", u"Wr0ng-Pw", 0); });
    settings = saved;
    ASSERT_TRUE(e);
    ASSERT_FALSE(cookie.empty());
    const std::string value = cookie.substr(cookie.find('=') + 1);
    std::vector<std::u16string> texts = Traces();
    // The traces name the operations.
    bool login = false;
    for (const std::u16string& t : texts)
        login = login || Narrow(t).find("'Login'") != std::string::npos;
    EXPECT_TRUE(login);
    texts.push_back(e.ToString());
    for (const std::u16string& t : texts) {
        const std::string n = Narrow(t);
        EXPECT_EQ(n.find("S3cret-Pw"), std::string::npos) << n;
        EXPECT_EQ(n.find("Wr0ng-Pw"), std::string::npos) << n;
        EXPECT_EQ(n.find(value), std::string::npos) << n;
    }
}

TEST_F(Connection, BrokenRepliesFailCleanly) {
    vsphere_fixture::TrustTestAuthority();
    // A reply the connection cuts is a transport failure; one the reader
    // refuses is a bad reply.
    const std::pair<const char*, std::uint32_t> cases[] = {{"cut", kErrServerUnreachable},
                                                           {"malformed", kErrBadReply},
                                                           {"deep", kErrBadReply},
                                                           {"wrong", kErrBadReply}};
    for (const auto& [mode, code] : cases) {
        SCOPED_TRACE(mode);
        Simulator raw(Simulator::Raw{}, mode);
        Common::Error e = Thrown([&] { CreateVixConnection(raw.Host(), u"user", u"pass", 2000); });
        EXPECT_EQ(e.GetCode(), code) << std::hex << e.GetCode() << " " << Narrow(e.GetText());
        EXPECT_NE(Narrow(e.GetText()).find(raw.Host()), std::string::npos) << Narrow(e.GetText());
    }
}

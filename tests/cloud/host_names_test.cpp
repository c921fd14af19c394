// The transport refuses every certificate of the host-name table
// (tests/servers/host_name_certificates.py) that does not name the host it
// connects to, before any byte of HTTP goes out, and connects to the others.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cloud/curl_transport.h"
#include "cloud/http_errors.h"
#include "support/cloud/management_fixture.h"

namespace {

using namespace cloudtest;

struct HostNameCase {
    std::string name, cert, key, host;
    bool accepted = false;
};

// The table, made once per test program with the build's test authority.
const std::vector<HostNameCase>& HostNameTable() {
    static TempDir folder("host-names");
    static const std::vector<HostNameCase> table = [] {
        Run("python3 " + ServerScript("host_name_certificates.py") + " " + folder.Path().string() +
            " " + PkiFile("ca.pem") + " " + PkiFile("ca.key"));
        std::vector<HostNameCase> rows;
        std::istringstream lines(ReadFile(folder / "table.tsv"));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            HostNameCase row;
            std::string accepted;
            std::getline(fields, row.name, '\t');
            std::getline(fields, row.cert, '\t');
            std::getline(fields, row.key, '\t');
            std::getline(fields, row.host, '\t');
            std::getline(fields, accepted, '\t');
            row.accepted = accepted == "1";
            rows.push_back(row);
        }
        return rows;
    }();
    return table;
}

// What the byte counter noted for its one connection: the bytes the client
// sent after the handshake (-1 for a failed handshake).
std::string NotedBytes(const fs::path& log) {
    for (int i = 0; i < 200; ++i) {
        const std::string text = ReadFile(log);
        if (!text.empty()) return text.substr(0, text.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(nothing noted)";
}

TEST(HostNames, EveryCertificateOfTheTableAsRfc6125Says) {
    const std::vector<HostNameCase>& table = HostNameTable();
    ASSERT_GE(table.size(), 10u);
    const std::string ca = MachineCaFile();
    for (const HostNameCase& c : table) {
        SCOPED_TRACE(c.name);
        TempDir dir("host-name-log");
        const fs::path log = dir / "bytes.log";
        Peer server({"python3", ServerScript("tls_byte_counter.py"), c.cert, c.key, log.string()});
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        options->SetCaFile(ca);
        options->SetVerifyHost(2);
        Http::Curl::TransportFactory factory(options);
        auto transport = factory.CreateWithCredentials({"https://" + c.host, server.Port()},
                                                       {u"user", u"secret"});
        Http::TransportRequest request;
        request.path = "/token";
        request.body = {'p', 'w'};
        try {
            const Http::TransportResult result = transport->Post(request);
            EXPECT_TRUE(c.accepted) << "status " << result.status;
            EXPECT_EQ(result.status, 200);
        } catch (const Common::Error& e) {
            EXPECT_FALSE(c.accepted) << e.ToUtf8String();
            EXPECT_EQ(e.GetCode(), Http::kErrTransfer);
            EXPECT_EQ(e.GetCause().GetCode(), Http::kErrCurlBase | CURLE_PEER_FAILED_VERIFICATION)
                << e.ToUtf8String();
            const std::string noted = NotedBytes(log);
            EXPECT_TRUE(noted == "0" || noted == "-1") << noted;
        }
    }
}

}  // namespace

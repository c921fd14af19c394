// The direct HTTPS performer against the TLS echo server, trusting the
// machine's certificate stores.
#include "agentcore/direct_perform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "json_text.h"
#include "support/agentcore/agentcore_fixture.h"
#include "support/winsys/cert_fixture.h"

namespace {

using namespace agentcore_test;

std::string Pki(const std::string& name) {
    return std::string(WI_TEST_PKI_DIR) + "/" + name;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

class DirectPerform : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        handle_ = curl_easy_init();
    }
    void TearDown() override {
        curl_easy_cleanup(handle_);
        cert_fixture::ClearStores();
    }
    CURL* handle_ = nullptr;
};

const std::vector<std::string> kHeaders = {"Authorization: Bearer 0123456789ab",
                                           "Content-Type: application/json", "X-Other: 1"};

TEST_F(DirectPerform, TrustsTheMachineRootStoreAndLogsMaskedHeaders) {
    Peer server(
        {"python3", ServerScript("tls_echo_server.py"), Pki("server.pem"), Pki("server.key")});
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/api/x";

    // The host's bundle does not count: without the test root in the
    // machine's store the server is not trusted.
    try {
        Pdx::Curl::Perform(handle_, "", true, true, "POST", url, kHeaders, "{}", 5000);
        FAIL();
    } catch (const Pdx::Curl::Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("POST " + url + ": ", 0), 0u) << e.what();
    }

    cert_fixture::Put("ROOT", "test-ca.cer", ReadBytes(Pki("ca.der")));
    curl_easy_reset(handle_);
    LogCapture log(Pdx::kLogInfo);
    Pdx::Response r =
        Pdx::Curl::Perform(handle_, "", true, true, "POST", url, kHeaders, "{\"a\":1}", 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.request, "POST " + url);
    picojson::value echo;
    std::string error;
    ASSERT_TRUE(Pdx::ParseJsonText(r.body, &echo, &error)) << r.body;
    EXPECT_EQ(echo.get("method").get<std::string>(), "POST");
    EXPECT_EQ(echo.get("body").get<std::string>(), "{\"a\":1}");
    EXPECT_TRUE(log.Has("level=inf; message=> POST " + url +
                        " [Authorization: 34; Content-Type: application/json; ] > 200 [ "
                        "Content-Type: application/json; Content-Length: "))
        << log.All();

    curl_easy_reset(handle_);
    Pdx::Response head = Pdx::Curl::Perform(handle_, "", true, true, "HEAD", url, {}, "", 0);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_TRUE(head.headers.empty());

    // The debug trace goes to the log, credentials and cookies masked both
    // ways.
    curl_easy_reset(handle_);
    LogCapture debug(Pdx::kLogDebug);
    ::testing::internal::CaptureStderr();
    std::vector<std::string> headers = kHeaders;
    headers.push_back("Cookie: sent=cookie-0123456789ab");
    // The reply's cookie comes from the query, which the trace shows.
    Pdx::Curl::Perform(handle_, "", true, true, "GET", url + "?header=Set-Cookie:got=c-x", headers,
                       "", 0);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    for (const char* masked : {"Authorization: *****", "Cookie: *****", "Set-Cookie: *****"})
        EXPECT_TRUE(debug.Has(masked)) << masked << "\n" << debug.All();
    EXPECT_EQ(debug.All().find("0123456789ab"), std::string::npos) << debug.All();
    EXPECT_EQ(debug.All().find("Cookie: got="), std::string::npos) << debug.All();
    EXPECT_EQ(stderrText.find("0123456789ab"), std::string::npos);
}

TEST_F(DirectPerform, UntrustedServerIsRefused) {
    cert_fixture::Put("ROOT", "test-ca.cer", ReadBytes(Pki("ca.der")));
    Peer server({"python3", ServerScript("tls_echo_server.py"), Pki("untrusted-server.pem"),
                 Pki("untrusted-server.key")});
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
    EXPECT_THROW(Pdx::Curl::Perform(handle_, "", true, true, "GET", url, {}, "", 5000),
                 Pdx::Curl::Exception);
    curl_easy_reset(handle_);
    EXPECT_EQ(Pdx::Curl::Perform(handle_, "", false, false, "GET", url, {}, "", 5000).status, 200);
}

// Every certificate of the host-name table (tests/servers/
// host_name_certificates.py) that does not name the host is refused before
// any byte of HTTP goes out; the others answer.
TEST_F(DirectPerform, TheHostNameTable) {
    cert_fixture::Put("ROOT", "test-ca.cer", ReadBytes(Pki("ca.der")));
    TempDir table;
    const std::string folder = table.Path().string();
    ASSERT_EQ(std::system(("python3 " + ServerScript("host_name_certificates.py") + " " + folder +
                           " " + Pki("ca.pem") + " " + Pki("ca.key"))
                              .c_str()),
              0);
    std::ifstream rows(folder + "/table.tsv");
    std::string line;
    int cases = 0;
    while (std::getline(rows, line)) {
        std::istringstream fields(line);
        std::string name, cert, key, host, accepted;
        std::getline(fields, name, '\t');
        std::getline(fields, cert, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, host, '\t');
        std::getline(fields, accepted, '\t');
        SCOPED_TRACE(name);
        ++cases;
        const std::string log = folder + "/" + name + ".bytes";
        Peer server({"python3", ServerScript("tls_byte_counter.py"), cert, key, log});
        const std::string url = "https://" + host + ":" + std::to_string(server.Port()) + "/x";
        curl_easy_reset(handle_);
        try {
            const Pdx::Response r =
                Pdx::Curl::Perform(handle_, "", true, true, "POST", url, kHeaders, "{}", 5000);
            EXPECT_EQ(accepted, "1");
            EXPECT_EQ(r.status, 200);
        } catch (const Pdx::Curl::Exception& e) {
            EXPECT_EQ(accepted, "0") << e.what();
            EXPECT_EQ(e.Code(), CURLE_PEER_FAILED_VERIFICATION) << e.what();
            std::string noted;
            for (int i = 0; i < 200 && noted.empty(); ++i) {
                std::ifstream in(log);
                std::getline(in, noted);
                if (noted.empty()) usleep(10 * 1000);
            }
            EXPECT_TRUE(noted == "0" || noted == "-1") << noted;
        }
    }
    EXPECT_GE(cases, 10);
}

TEST(HeadersForLog, LoggableSubset) {
    std::ostringstream out;
    Pdx::Curl::FormatHeadersForLog(
        out, {"Authorization: Bearer abc", "Content-Type: application/json", "Accept: */*",
              "Content-Length: 3"});
    EXPECT_EQ(out.str(), "Authorization: 25; Content-Type: application/json; Content-Length: 3; ");
}

}  // namespace

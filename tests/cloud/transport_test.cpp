#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud/curl_transport.h"
#include "cloud/http_errors.h"
#include "core/ca_bundle.h"
#include "core/system_certificates.h"
#include "platform/reg_key.h"
#include "support/cloud/cloud_fixture.h"
#include "support/thrown.h"
#include "support/winsys/cert_fixture.h"

namespace {

using namespace cloudtest;
using Http::TransportRequest;
using Http::TransportResult;

std::string Body(const TransportResult& r) {
    return std::string(r.body.begin(), r.body.end());
}

std::vector<std::uint8_t> Vec(const std::string& s) {
    return {s.begin(), s.end()};
}

// One echo server for the suite, trusted through the test CA file.
class Transport : public ::testing::Test {
protected:
    // A peer that cannot start fails every test of the suite with the reason.
    static void SetUpTestSuite() {
        try {
            const Pki& pki = Pki::Get();
            server_ = new Peer({"python3", ServerScript("tls_echo_server.py"),
                                pki.serverPem.string(), pki.serverKey.string()});
            localhostServer_ = new Peer({"python3", ServerScript("tls_echo_server.py"),
                                         pki.localhostPem.string(), pki.localhostKey.string()});
        } catch (const std::exception& e) {
            startFailure_ = e.what();
        }
    }
    void SetUp() override { ASSERT_TRUE(startFailure_.empty()) << startFailure_; }
    static void TearDownTestSuite() {
        delete server_;
        delete localhostServer_;
        server_ = localhostServer_ = nullptr;
    }

    static std::shared_ptr<Http::Curl::GlobalOptions> CaFileOptions() {
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        options->SetCaFile(MachineCopy(Pki::Get().caPem, "transport-ca.pem"));
        options->SetVerifyHost(2);
        return options;
    }

    static std::unique_ptr<Http::Transport> Make(
        std::shared_ptr<Http::Curl::GlobalOptions> options, int port,
        std::pair<std::string, std::string> authorization = {}) {
        Http::Curl::TransportFactory factory(std::move(options));
        return factory.CreateWithAuthorization({"https://127.0.0.1", port}, authorization);
    }

    static Common::Error Failure(Http::Transport& t, const TransportRequest& request = {}) {
        return wi_test::Thrown([&] { t.Get(request); });
    }

    static std::string startFailure_;
    static Peer* server_;
    static Peer* localhostServer_;
};
std::string Transport::startFailure_;
Peer* Transport::server_ = nullptr;
Peer* Transport::localhostServer_ = nullptr;

TEST_F(Transport, EachMethodSendsWhatItsTableSays) {
    auto t = Make(CaFileOptions(), server_->Port());
    struct Case {
        const char* method;
        std::string body;
        const char* sentBody;  // the body the server saw
        bool contentLength;    // whether a Content-Length header came
    };
    const Case cases[] = {
        {"GET", "dropped", "", false}, {"POST", "p=1", "p=1", true}, {"PUT", "", "", true},
        {"PUT", "u", "u", true},       {"DELETE", "", "", false},    {"DELETE", "d", "d", true},
        {"PATCH", "x=2", "x=2", true},
    };
    for (const Case& c : cases) {
        TransportRequest request;
        request.path = "echo";
        request.body = Vec(c.body);
        const std::string m = c.method;
        TransportResult r = m == "GET"      ? t->Get(request)
                            : m == "POST"   ? t->Post(request)
                            : m == "PUT"    ? t->Put(request)
                            : m == "DELETE" ? t->Delete(request)
                                            : t->Patch(request);
        const std::string b = Body(r);
        SCOPED_TRACE(m + " '" + c.body + "': " + b);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(b.find("\"method\": \"" + m + "\""), std::string::npos);
        EXPECT_NE(b.find("\"body\": \"" + std::string(c.sentBody) + "\""), std::string::npos);
        EXPECT_NE(
            b.find(std::string("\"hasContentLength\": ") + (c.contentLength ? "true" : "false")),
            std::string::npos);
        if (m == "PUT" && c.body.empty()) {
            EXPECT_NE(b.find("[\"Content-Length\", \"0\"]"), std::string::npos);
        }
        EXPECT_EQ(r.host, "https://127.0.0.1");
        EXPECT_EQ(r.port, server_->Port());
    }
    TransportResult head = t->Head(TransportRequest{});
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

TEST_F(Transport, MultipartPostCarriesOneFilePart) {
    auto t = Make(CaFileOptions(), server_->Port());
    Http::FilePart part{"", "report.txt", "text/plain", Vec("file content")};
    const std::string b = Body(t->PostMultipart(TransportRequest{}, part));
    EXPECT_NE(b.find("name=\\\"filepart\\\"; filename=\\\"report.txt\\\""), std::string::npos) << b;
    EXPECT_NE(b.find("Content-Type: text/plain"), std::string::npos);
    EXPECT_NE(b.find("file content"), std::string::npos);
}

TEST_F(Transport, AuthorizationComesFirstAndTheQueryIsEscaped) {
    auto t = Make(CaFileOptions(), server_->Port(), {"Bearer", "tok"});
    TransportRequest request;
    request.path = "/api/x";
    request.headers = {{"X-Own", "1"}};
    request.parameters = {{"b", "x y"}, {"a", "1"}};
    const std::string b = Body(t->Get(request));
    EXPECT_NE(b.find("\"query\": \"a=1&b=x%20y\""), std::string::npos) << b;
    const auto auth = b.find("[\"Authorization\", \"Bearer tok\"]");
    const auto own = b.find("[\"X-Own\", \"1\"]");
    ASSERT_NE(auth, std::string::npos) << b;
    ASSERT_NE(own, std::string::npos);
    EXPECT_LT(auth, own);
}

TEST_F(Transport, BasicCredentialsWhenCreatedWithALogin) {
    Http::Curl::TransportFactory factory(CaFileOptions());
    auto t =
        factory.CreateWithCredentials({"https://127.0.0.1", server_->Port()}, {u"user", u"pass"});
    const std::string b = Body(t->Get(TransportRequest{}));
    EXPECT_NE(b.find("[\"Authorization\", \"Basic dXNlcjpwYXNz\"]"), std::string::npos) << b;
}

TEST_F(Transport, RepliesKeepHeadersCookiesAndErrorStatuses) {
    auto t = Make(CaFileOptions(), server_->Port());
    TransportRequest request;
    request.parameters = {{"status", "404"}, {"body", "missing"}};
    request.path = "x?header=Set-Cookie:v1&header=Set-Cookie:v2&header=X-Twice:a&header=X-Twice:b";
    TransportResult r = t->Get(request);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(Body(r), "missing");
    EXPECT_EQ(r.headers["Set-Cookie"], "v1;v2;");
    EXPECT_EQ(r.headers["X-Twice"], "ab");
    EXPECT_EQ(r.headers["Content-Length"], "7");
    EXPECT_FALSE(r.timings.has_value());
}

TEST_F(Transport, TimingsOnlyWhenAskedAndCompletionHandlerInsteadOfThrowing) {
    auto t = Make(CaFileOptions(), server_->Port());
    TransportRequest request;
    request.timings = true;
    TransportResult r = t->Get(request);
    ASSERT_TRUE(r.timings.has_value());
    EXPECT_GT(r.timings->tlsConnect, 0);

    auto refused = Make(CaFileOptions(), ClosedPort());
    Common::Error seen;
    int calls = 0;
    request.onComplete = [&](Common::Error e, TransportResult) {
        seen = e;
        ++calls;
    };
    EXPECT_EQ(refused->Get(request).status, 100);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen.GetCode(), Http::kErrTransfer);
}

// A listener's exception stops the transfer and reaches the caller whole,
// also where a completion handler takes the transport's own failures.
TEST_F(Transport, AThrowingProgressListenerStopsTheTransferAndItsExceptionReachesTheCaller) {
    auto t = Make(CaFileOptions(), server_->Port());
    for (const bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler);
        TransportRequest request;
        request.parameters = {{"body", std::string(1 << 16, 'x')}};
        int calls = 0;
        request.onProgress = [&calls](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                      bool*) {
            ++calls;
            throw std::runtime_error("listener failed");
        };
        if (withHandler) request.onComplete = [](Common::Error, TransportResult) {};
        try {
            t->Get(request);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "listener failed");
        }
        EXPECT_EQ(calls, 1);
    }
    // The transport serves the next request as before.
    EXPECT_EQ(t->Get(TransportRequest()).status, 200);
}

TEST_F(Transport, UrlJoinEdgeCases) {
    Http::Curl::Handle handle;
    struct Case {
        const char *base, *path, *url;
    };
    const Case cases[] = {
        {"https://h/", "/p", "https://h/p"}, {"https://h", "p", "https://h/p"},
        {"https://h/", "p", "https://h/p"},  {"https://h", "/p", "https://h/p"},
        {"https://h/b", "", "https://h/b"},  {"", "p", "p"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Http::Curl::BuildUrl(handle.Get(), c.base, c.path, {}), c.url)
            << c.base << c.path;
    EXPECT_EQ(Http::Curl::BuildUrl(handle.Get(), "https://h", "p", {{"a", "1"}, {"b", "&="}}),
              "https://h/p?a=1&b=%26%3D");
    // A URL text that already holds a query continues it.
    EXPECT_EQ(Http::Curl::BuildUrl(handle.Get(), "https://h/p?k=v", "", {{"a", "1"}}),
              "https://h/p?k=v&a=1");
}

TEST(HeaderLine, NameValueAndLineEnds) {
    struct Case {
        std::string line, name, value;
    };
    const Case cases[] = {
        {"Content-Type: text/plain\r\n", "Content-Type", "text/plain"},
        {"X:   spaced  \r\n", "X", "spaced"},
        {"X:v\n", "X", "v"},
        {"X: a:b\r\n", "X", "a:b"},
        {"X:\r\n", "X", ""},
        {":\r\n", "", ""},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> headers;
        Http::Curl::ParseHeaderLine(c.line.data(), c.line.size(), headers);
        ASSERT_EQ(headers.size(), 1u) << c.line;
        EXPECT_EQ(headers.begin()->first, c.name);
        EXPECT_EQ(headers.begin()->second, c.value) << c.line;
    }
    for (std::string line : {"HTTP/1.1 200 OK\r\n", "\r\n", ""}) {
        std::map<std::string, std::string> headers;
        Http::Curl::ParseHeaderLine(line.data(), line.size(), headers);
        EXPECT_TRUE(headers.empty()) << line;
    }
}

TEST_F(Transport, RequestsAreLoggedWithNumberMethodUrlAndStatus) {
    LogProbe probe;
    ASSERT_TRUE(probe.Attach());
    auto t = Make(CaFileOptions(), server_->Port());
    TransportRequest request;
    request.path = "logged";
    request.parameters = {{"status", "404"}};
    t->Get(request);
    const std::string url = "https://127.0.0.1/logged?status=404";
    std::string start, end;
    for (const std::string& l : probe.Lines()) {
        if (l.find("curl|[") == 0 && l.find("] +GET " + url) != std::string::npos) start = l;
        if (l.find("curl|[") == 0 &&
            l.find("] -GET " + url + ", code: 404, elapsed time ") != std::string::npos)
            end = l;
    }
    ASSERT_FALSE(start.empty()) << probe.All();
    ASSERT_FALSE(end.empty()) << probe.All();
    EXPECT_EQ(start.substr(0, start.find(']')), end.substr(0, end.find(']')));
    EXPECT_EQ(end.substr(end.size() - 2), "ms");
}

TEST_F(Transport, OneConnectionAndOneHandshakeForManyRequests) {
    Peer own({"python3", ServerScript("tls_echo_server.py"), Pki::Get().serverPem.string(),
              Pki::Get().serverKey.string()});
    auto t = Make(CaFileOptions(), own.Port());
    for (int i = 0; i < 200; ++i) ASSERT_EQ(t->Get(TransportRequest{}).status, 200);
    TransportRequest stats;
    stats.path = "_stats";
    EXPECT_EQ(Body(t->Get(stats)), "{\"connections\": 1, \"handshakes\": 1}");
}

TEST_F(Transport, EightThreadsShareOneTransport) {
    auto t = Make(CaFileOptions(), server_->Port());
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 10; ++j)
                if (t->Get(TransportRequest{}).status == 200) ++ok;
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(ok.load(), 80);
}

TEST_F(Transport, RefusedConnectionIsATransferErrorWithItsCause) {
    LogProbe probe;
    ASSERT_TRUE(probe.Attach());
    const int port = ClosedPort();
    auto t = Make(CaFileOptions(), port);
    TransportRequest request;
    request.path = "x";
    Common::Error e = Failure(*t, request);
    ASSERT_EQ(e.GetCode(), Http::kErrTransfer);
    EXPECT_STREQ(e.GetString("requestType"), "GET");
    EXPECT_STREQ(e.GetString("uri"), "https://127.0.0.1/x");
    EXPECT_STREQ(e.GetString("host"), "https://127.0.0.1");
    EXPECT_EQ(e.GetNumber("port"), static_cast<std::uint64_t>(port));
    EXPECT_EQ(e.GetNumber("curlResult"), 7u);
    Common::Error cause = e.GetCause();
    EXPECT_EQ(cause.GetCode(), 0x02260007u);
    const std::string text = Core::ConvertToUtf8(cause.GetText());
    EXPECT_EQ(text.rfind("The network communication with server https://127.0.0.1:" +
                             std::to_string(port) + " has failed with the following error: ",
                         0),
              0u)
        << text;
    for (const std::string& l : probe.Lines()) EXPECT_EQ(l.find("] -GET"), std::string::npos) << l;

    Http::Curl::TransportFactory factory(CaFileOptions());
    auto t443 = factory.CreateWithAuthorization({"https://127.0.0.5", 443}, {});
    const std::string text443 = Core::ConvertToUtf8(Failure(*t443).GetCause().GetText());
    EXPECT_NE(text443.find("server https://127.0.0.5 has failed"), std::string::npos) << text443;
}

TEST(ServerText, PortIsLeftOutOnlyForTheSchemesDefault) {
    EXPECT_EQ(Http::Curl::FormatServerForMessage("https://h", 443), "https://h");
    EXPECT_EQ(Http::Curl::FormatServerForMessage("http://h", 80), "http://h");
    EXPECT_EQ(Http::Curl::FormatServerForMessage("https://h", 8443), "https://h:8443");
    EXPECT_EQ(Http::Curl::FormatServerForMessage("http://h", 443), "http://h:443");
}

// --- Trust ---------------------------------------------------------------------

class Trust : public Transport {
protected:
    void TearDown() override {
        cert_fixture::ClearStores();
        Transport::TearDown();
    }
};

TEST_F(Trust, CaFilePinAndMachineStoreEachPass) {
    EXPECT_EQ(Make(CaFileOptions(), server_->Port())->Get(TransportRequest{}).status, 200);

    auto pinned = CaFileOptions();
    pinned->SetPinnedPublicKey(Pki::Get().serverPin);
    EXPECT_EQ(Make(pinned, server_->Port())->Get(TransportRequest{}).status, 200);

    cert_fixture::Put("ROOT", "test-ca-1.cer", Bytes(Pki::Get().caDer));
    cert_fixture::Put("ROOT", "test-ca-2.cer", Bytes(Pki::Get().caDer));
    auto machine = std::make_shared<Http::Curl::GlobalOptions>();
    machine->SetVerifyHost(2);
    machine->SetCaDataSource(&Http::Curl::SystemCaDataSource);
    EXPECT_EQ(Make(machine, server_->Port())->Get(TransportRequest{}).status, 200);
}

TEST_F(Trust, WrongPinFails) {
    auto pinned = CaFileOptions();
    pinned->SetPinnedPublicKey("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    Common::Error e = Failure(*Make(pinned, server_->Port()));
    EXPECT_EQ(e.GetCause().GetCode(), 0x0226005Au) << e.ToUtf8String();
}

// The CA file is a file of the machine, handed to libcurl as its bytes: the
// machine's copy of the CA is trusted, the other CA's is not, and a file
// that is missing or lies outside the machine fails the request, naming it.
TEST_F(Trust, TheCaFileOfTheMachineAlone) {
    const std::string hostCa = Pki::Get().caPem.string();
    const std::string otherCa = MachineCopy(Pki::Get().dir / "other.pem", "other-ca.pem");
    struct Case {
        std::string file;
        std::uint32_t code;  // 0: answered; else the code of the failure or its cause
    } cases[] = {
        {MachineCopy(Pki::Get().caPem, "transport-ca.pem"), 0},
        {otherCa, 0x0226003C},
        {"C:\\tls\\missing.pem", Common::kErrorCaBundleUnreadable},
        {hostCa, Common::kErrorCaBundleUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto options = std::make_shared<Http::Curl::GlobalOptions>();
        options->SetCaFile(c.file);
        auto t = Make(options, server_->Port());
        if (c.code == 0) {
            EXPECT_EQ(t->Get(TransportRequest{}).status, 200);
            continue;
        }
        const Common::Error e = Failure(*t);
        EXPECT_TRUE(e.GetCode() == c.code || e.GetCause().GetCode() == c.code) << e.ToUtf8String();
        if (c.code == Common::kErrorCaBundleUnreadable) {
            EXPECT_NE(
                e.ToUtf8String().find("The CA certificates file '" + c.file + "' cannot be read."),
                std::string::npos)
                << e.ToUtf8String();
        }
    }
}

TEST_F(Trust, ADataSourceWithoutTheCaFailsEvenWithACaFile) {
    auto options = CaFileOptions();
    options->SetCaDataSource([] {
        return std::vector<Http::Curl::SizedBuffer>{
            std::make_shared<const std::vector<unsigned char>>(Bytes(Pki::Get().otherCaDer))};
    });
    Common::Error e = Failure(*Make(options, server_->Port()));
    EXPECT_EQ(e.GetCause().GetCode(), 0x0226003Cu) << e.ToUtf8String();
}

TEST_F(Trust, AThrowingSourceFailsThatRequestAndTheNextOneRegistersAgain) {
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    int calls = 0;
    options->SetCaDataSource([&calls] {
        if (++calls <= 2)
            throw Common::Error::ErrorWithText(Common::ErrorLocation{}, 0x0BAD0001,
                                               u"store closed");
        return std::vector<Http::Curl::SizedBuffer>{
            std::make_shared<const std::vector<unsigned char>>(Bytes(Pki::Get().caDer))};
    });
    auto t = Make(options, server_->Port());
    EXPECT_EQ(Failure(*t).GetCode(), 0x0BAD0001u);
    TransportRequest handled;
    Common::Error seen;
    handled.onComplete = [&seen](Common::Error e, TransportResult) { seen = e; };
    EXPECT_EQ(t->Get(handled).status, 100);
    EXPECT_EQ(seen.GetCode(), 0x0BAD0001u);
    EXPECT_EQ(t->Get(TransportRequest{}).status, 200);
    EXPECT_EQ(t->Get(TransportRequest{}).status, 200);
    EXPECT_EQ(calls, 3);
}

TEST_F(Trust, NonDerBytesAbortTheTlsSetUp) {
    LogProbe probe;
    ASSERT_TRUE(probe.Attach());
    auto options = std::make_shared<Http::Curl::GlobalOptions>();
    options->SetCaDataSource([] {
        return std::vector<Http::Curl::SizedBuffer>{
            std::make_shared<const std::vector<unsigned char>>(4, 'x')};
    });
    Common::Error e = Failure(*Make(options, server_->Port()));
    EXPECT_EQ(e.GetNumber("curlResult"), 42u) << e.ToUtf8String();
    bool logged = false;
    for (const std::string& l : probe.Lines())
        if (l.rfind("curl|== ssl_ctx_callback: ", 0) == 0 && l.find(": SSL: ") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged) << probe.All();
}

TEST_F(Trust, VerifyHostOneMeansFullHostCheckAndZeroSkipsIt) {
    auto strict = CaFileOptions();
    strict->SetVerifyHost(1);
    Common::Error e = Failure(*Make(strict, localhostServer_->Port()));
    EXPECT_EQ(e.GetCause().GetCode(), 0x0226003Cu) << e.ToUtf8String();

    auto lax = CaFileOptions();
    lax->SetVerifyHost(0);
    EXPECT_EQ(Make(lax, localhostServer_->Port())->Get(TransportRequest{}).status, 200);
}

TEST(MachineTlsSettings, MissingKeyGivesOneWarningAndTheDefaults) {
    LogProbe probe;
    ASSERT_TRUE(probe.Attach());
    Http::Curl::GlobalOptions options;
    options.UseMachineTlsSettings();
    EXPECT_EQ(Http::Curl::ReadVerifyHostSetting(), 2u);
    EXPECT_EQ(Http::Curl::ReadVerifyPeerSetting(), 1u);
    int warnings = 0;
    for (const std::string& l : probe.Lines())
        if (l.find("Failed to read CA certificates location from the registry.") !=
            std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, 1) << probe.All();
}

TEST(MachineTlsSettings, ValuesOfTheKeyAreRead) {
    LogProbe probe;
    ASSERT_TRUE(probe.Attach());
    const std::u16string key = u"SOFTWARE\\Vudozud\\Quessel\\Settings\\CurlOptions";
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, key, u"CACertificatesLocation",
                                              std::u16string(u"C:\\certs\\ca.pem"), false));
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, key, u"VerifyHost",
                                              std::uint32_t{0}, false));
    ASSERT_FALSE(Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, key, u"VerifyPeer",
                                              std::uint32_t{0}, false));
    EXPECT_EQ(Http::GetCACertificatesLocation(), "C:\\certs\\ca.pem");
    EXPECT_EQ(Http::Curl::ReadVerifyHostSetting(), 0u);
    EXPECT_EQ(Http::Curl::ReadVerifyPeerSetting(), 0u);
    EXPECT_NE(probe.All().find("Curl CA certificates location: 'C:\\certs\\ca.pem'"),
              std::string::npos)
        << probe.All();
    ASSERT_FALSE(Common::RegistryDeleteKey(HKEY_LOCAL_MACHINE, key));
}

TEST_F(Trust, EachOptionsObjectKeepsItsOwnCertificates) {
    auto source = [](const fs::path& der) {
        return [der] {
            return std::vector<Http::Curl::SizedBuffer>{
                std::make_shared<const std::vector<unsigned char>>(Bytes(der))};
        };
    };
    auto good = std::make_shared<Http::Curl::GlobalOptions>();
    good->SetCaDataSource(source(Pki::Get().caDer));
    auto other = std::make_shared<Http::Curl::GlobalOptions>();
    other->SetCaDataSource(source(Pki::Get().otherCaDer));
    auto goodTransport = Make(good, server_->Port());
    EXPECT_EQ(goodTransport->Get(TransportRequest{}).status, 200);
    {
        auto otherTransport = Make(other, server_->Port());
        EXPECT_EQ(Failure(*otherTransport).GetCause().GetCode(), 0x0226003Cu);
    }
    other.reset();
    // A new transport makes a new TLS context from the entry still there.
    EXPECT_EQ(Make(good, server_->Port())->Get(TransportRequest{}).status, 200);
    // An empty source returns to the CA file.
    good->SetCaDataSource(nullptr);
    good->SetCaFile(MachineCopy(Pki::Get().caPem, "transport-ca.pem"));
    EXPECT_EQ(Make(good, server_->Port())->Get(TransportRequest{}).status, 200);
}

TEST(ProxyOption, EmptyHostClearsTheProxy) {
    Http::Curl::GlobalOptions options;
    options.SetProxy("proxy.example", 3128, "u", "");
    EXPECT_EQ(options.GetProxy(), "proxy.example:3128");
    options.SetProxy(Network::HttpProxySettings{"", 3128, "u", "p"});
    EXPECT_EQ(options.GetProxy(), "");
}

// --- Secrets at debug-trace level ------------------------------------------------

TEST_F(Transport, DebugTraceMasksCredentialsAndSentData) {
    LogProbe probe;
    ASSERT_TRUE(probe.Attach(Logging::DEBUG_TRACE));
    Http::Curl::TransportFactory factory(CaFileOptions());
    auto t = factory.CreateWithCredentials({"https://127.0.0.1", server_->Port()},
                                           {u"user", u"s3cr3t-pw"});
    TransportRequest request;
    request.headers = {{"Cookie", "session=s3cr3t-pw"}};
    request.body = Vec("grant_type=password&password=s3cr3t-pw");
    // the reply does not echo the request; it sets a cookie
    request.parameters = {{"body", "ok"}, {"header", "Set-Cookie:got=c-x"}};
    EXPECT_EQ(t->Post(request).status, 200);
    const std::string log = probe.All();
    EXPECT_NE(log.find("Set-Cookie: *****"), std::string::npos) << log;
    EXPECT_EQ(log.find("Set-Cookie: got="), std::string::npos) << log;
    EXPECT_NE(log.find("=> Send header: "), std::string::npos) << log;
    EXPECT_NE(log.find("Authorization: *****"), std::string::npos) << log;
    EXPECT_NE(log.find("Cookie: *****"), std::string::npos) << log;
    EXPECT_NE(log.find("=> Send data: 38 bytes"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t-pw"), std::string::npos) << log;
    EXPECT_EQ(log.find(Core::Base64Encode("user:s3cr3t-pw")), std::string::npos) << log;
}

}  // namespace

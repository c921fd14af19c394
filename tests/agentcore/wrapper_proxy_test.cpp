// The agent's HTTP proxy as the installer reads it from the agent's files,
// and the small URI helpers of the wrapper.
#include <gtest/gtest.h>

#include "agentcore/pendix_proxy_settings.h"
#include "agentcore/simple_uri.h"
#include "core/error.h"
#include "core/text.h"
#include "support/agentcore/agentcore_fixture.h"

namespace {

using namespace agentcore_test;

TEST(PendixProxyUrl, Forms) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
        const char* login;
        const char* password;
    };
    const Case cases[] = {
        {"u%20x:p%3Aq@h:3128", "h", 3128, "u x", "p:q"},
        {"http://u:p@h:3128", "h", 3128, "u", "p"},
        {"HTTPS://h:8080", "h", 8080, "", ""},
        {"h:8080", "h", 8080, "", ""},
        {"[::1]", "[::1]", 80, "", ""},
        {"[::1]:8080", "[::1]", 8080, "", ""},
        {"proxy.example", "proxy.example", 80, "", ""},
        {"a@b:c@h:1", "h", 1, "a@b", "c"},
        {"u@h", "h", 80, "u", ""},
        {"%zz:%4@h", "h", 80, "%zz", "%4"},
        {"u@", "", 80, "", ""},
        {"", "", 80, "", ""},
    };
    for (const Case& c : cases) {
        const Network::HttpProxySettings s = HttpProxy::ParsePendixProxyUrl(c.text);
        EXPECT_EQ(s.host, c.host) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.login, c.login) << c.text;
        EXPECT_EQ(s.password, c.password) << c.text;
    }
}

TEST(PendixProxyUrl, PortOutsideItsRangeIsADecodingError) {
    for (const char* text : {"h:0", "h:65536", "h:-1", "h:", "h:x", "u:p@h:99999999999"}) {
        try {
            HttpProxy::ParsePendixProxyUrl(text);
            ADD_FAILURE() << text;
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), HttpProxy::kErrDecodeProxy) << text;
            EXPECT_EQ(e.GetText(), u"Failed to decode the pendix HTTP proxy settings.");
        }
    }
}

class PendixProxyFiles : public AgentTest {
protected:
    HttpProxy::PendixHttpProxySettings Load() {
        return HttpProxy::LoadPendixHttpProxySettings(home_);
    }
};

TEST_F(PendixProxyFiles, HttpThenHttpsOfEitherFile) {
    PutFile("var\\pendix\\http-proxy.yaml",
            "http-proxy: \"u%20x:p%3Aq@h:3128\"\nno-proxy:\n  - a.example\n  - b.example\n");
    HttpProxy::PendixHttpProxySettings s = Load();
    EXPECT_EQ(s.host, "h");
    EXPECT_EQ(s.port, 3128);
    EXPECT_EQ(s.login, "u x");
    EXPECT_EQ(s.password, "p:q");
    EXPECT_EQ(s.noProxy, "a.example,b.example");

    PutFile("var\\pendix\\http-proxy.yaml", "http-proxy: \"\"\nhttps-proxy: h:8080\n");
    s = Load();
    EXPECT_EQ(s.host, "h");
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.login, "");
}

TEST_F(PendixProxyFiles, AgentMainFileAndNoProxyAtAll) {
    PutFile("etc\\pendix.yaml", "env:\n  http-proxy: http://p:1\n  no-proxy: a,b\n");
    HttpProxy::PendixHttpProxySettings s = Load();
    EXPECT_EQ(s.host, "p");
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.noProxy, "a,b");

    // Both texts empty: no proxy, and the no-proxy list is not taken.
    PutFile("etc\\pendix.yaml", "env:\n  http-proxy: \"\"\n  no-proxy: a,b\n");
    s = Load();
    EXPECT_EQ(s.host, "");
    EXPECT_EQ(s.port, 80);
    EXPECT_EQ(s.noProxy, "");
}

TEST_F(PendixProxyFiles, FailuresAreCodedErrors) {
    try {
        Load();
        ADD_FAILURE() << "no files, no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), HttpProxy::kErrLoadProxyMessage);
        EXPECT_EQ(Core::ConvertToUtf8(e.GetText()),
                  "Failed to load the pendix HTTP proxy settings. Error message: 'proxy "
                  "configuration not found: neither 'http-proxy' nor 'pendix' configuration is "
                  "available'.");
    }
    PutFile("var\\pendix\\http-proxy.yaml", "http-proxy: h:70000\n");
    try {
        Load();
        ADD_FAILURE() << "a bad port, no error";
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), HttpProxy::kErrLoadProxy);
        EXPECT_EQ(e.GetText(), u"Failed to load the pendix HTTP proxy settings.");
        EXPECT_EQ(e.GetCause().GetCode(), HttpProxy::kErrDecodeProxy);
    }
}

TEST(PdxError, CopiesTheRecordAndItsDetails) {
    Pdx::PdxErrorException ex(5, "denied");
    ex.http_status = 401;
    ex.domain = "IDP";
    ex.reason = "INVALID_CLIENT";
    ex.details = {{"a", "1"}, {"b", "2"}};
    try {
        Pdx::ThrowIfError(Pdx::ErrorFromException(ex));
        ADD_FAILURE();
    } catch (const Pdx::Error& e) {
        EXPECT_EQ(e.code, 5);
        EXPECT_STREQ(e.what(), "denied");
        EXPECT_EQ(e.domain, "IDP");
        EXPECT_EQ(e.reason, "INVALID_CLIENT");
        EXPECT_EQ(e.httpStatus, 401);
        EXPECT_EQ(e.details, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    }
    EXPECT_NO_THROW(Pdx::ThrowIfError(nullptr));
    EXPECT_NO_THROW(Pdx::ThrowIfError(Pdx::NewError(0)));
}

TEST(SimpleUri, Parts) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::int32_t port;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        {"https://h:8443/p?a=b", "https", "h", 8443, "/p", "a=b"},
        {"h:9000", "", "h", 9000, "", ""},
        {"http://h?x", "http", "h", 0, "", "x"},
        {"http://h?x=/y", "http", "h", 0, "", "x=/y"},
        {"tcp://10.0.0.1:5555", "tcp", "10.0.0.1", 5555, "", ""},
        {"", "", "", 0, "", ""},
        {"a:b", "", "a", 0, "", ""},
        // A "://" in the query or the path is no scheme.
        {"h?u=http://x:1", "", "h", 0, "", "u=http://x:1"},
        {"h/p://x", "", "h", 0, "/p://x", ""},
        {"h:81/r?u=http://x:1", "", "h", 81, "/r", "u=http://x:1"},
    };
    for (const Case& c : cases) {
        const Http::SimpleUri u(c.text);
        EXPECT_EQ(u.GetScheme(), c.scheme) << c.text;
        EXPECT_EQ(u.GetHost(), c.host) << c.text;
        EXPECT_EQ(u.GetPort(), c.port) << c.text;
        EXPECT_EQ(u.GetPath(), c.path) << c.text;
        EXPECT_EQ(u.GetQuery(), c.query) << c.text;
    }
}

// Each part can be replaced through the URI interface; the parser leaves
// the fragment and the query parameters alone (a "#" stays in the query).
TEST(SimpleUri, SettersFragmentAndQueryParameters) {
    Http::SimpleUri simple("https://h:8443/p?a=b#top");
    Http::Uri& uri = simple;
    EXPECT_EQ(uri.GetQuery(), "a=b#top");
    EXPECT_EQ(uri.GetFragment(), "");
    EXPECT_EQ(uri.GetAuthority(), (Http::UriAuthority{"h", 8443}));

    uri.SetScheme("http");
    uri.SetAuthority({"g", 81});
    uri.SetPath("/q");
    uri.SetQuery("x=1");
    uri.AppendQuery("y=2");
    uri.SetFragment("part");
    EXPECT_EQ(uri.GetScheme(), "http");
    EXPECT_EQ(simple.GetHost(), "g");
    EXPECT_EQ(simple.GetPort(), 81);
    EXPECT_EQ(uri.GetPath(), "/q");
    EXPECT_EQ(uri.GetQuery(), "x=1&y=2");
    EXPECT_EQ(uri.GetFragment(), "part");
    uri.SetQuery("");
    uri.AppendQuery("z=3");
    EXPECT_EQ(uri.GetQuery(), "z=3");

    // The parameters keep nothing, through either form.
    Http::UriQuery& parameters = uri.GetQueryParameters();
    parameters.Set("k", "v");
    EXPECT_FALSE(parameters.Has("k"));
    std::string value = "unchanged";
    EXPECT_FALSE(static_cast<const Http::Uri&>(uri).GetQueryParameters().Get("k", value));
    EXPECT_EQ(value, "unchanged");
    parameters.Remove("k");
    EXPECT_FALSE(parameters.Has("k"));

    // Parsing again starts from nothing, the fragment included.
    simple.Parse("h:9000");
    EXPECT_EQ(uri.GetScheme(), "");
    EXPECT_EQ(uri.GetAuthority(), (Http::UriAuthority{"h", 9000}));
    EXPECT_EQ(uri.GetPath(), "");
    EXPECT_EQ(uri.GetQuery(), "");
    EXPECT_EQ(uri.GetFragment(), "");
}

TEST(SimpleUri, RequestUriEncodesEachKeyAndValue) {
    EXPECT_EQ(Http::BuildRequestUri("/api/ziv/local_encryption", {{"a", "x y"}, {"b", "z"}}),
              "/api/ziv/local_encryption?a=x%20y&b=z");
    EXPECT_EQ(Http::BuildRequestUri("/p", {}), "/p");
    EXPECT_EQ(Http::EncodeQueryPair("k&=", "v?#"), "k%26%3d=v%3f%23");
}

}  // namespace

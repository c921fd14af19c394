// HTTP proxy discovery: the product's key, Internet Settings and the
// environment; the proxy list, the proxy string and the URL form.
#include "platform/http_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/trace.h"
#include "platform_fixture.h"
#include "winsys/windows.h"

namespace {

using Network::HttpProxySettings;
using platform_test::ImportReg;

std::vector<std::string> g_traces;

void CaptureText(const char*, int, int, int, const char16_t* text) {
    g_traces.push_back(Core::ConvertToUtf8(text));
}

class HttpProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_traces.clear();
        saved_ = Common::GetTraceSettings();
        Common::GetTraceSettings().text = &CaptureText;
        Common::GetTraceSettings().threshold = 0;
        SetEnvironmentVariableW(u"https_proxy", nullptr);
        SetEnvironmentVariableW(u"http_proxy", nullptr);
    }
    void TearDown() override {
        Common::GetTraceSettings() = saved_;
        SetEnvironmentVariableW(u"https_proxy", nullptr);
        SetEnvironmentVariableW(u"http_proxy", nullptr);
    }
    Common::TraceSettings saved_;
};

const char* kGlobal = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vudozud\\Global\\HttpProxy]\n";
const char* kInternet =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n";

TEST_F(HttpProxyTest, ProductKeyIsUsedOnlyWhenEnabled) {
    struct Case {
        const char* what;
        std::string values;
        bool found;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"no Enabled", "\"Host\"=\"h\"\n\"Port\"=dword:00000c38\n", false, "", 80},
        {"Enabled 0", "\"Enabled\"=dword:0\n\"Host\"=\"h\"\n", false, "", 80},
        {"Enabled as text", "\"Enabled\"=\"1\"\n\"Host\"=\"h\"\n", false, "", 80},
        {"no Port", "\"Enabled\"=dword:1\n\"Host\"=\"proxy.local\"\n", true, "proxy.local", 80},
        {"Port 65616", "\"Enabled\"=dword:1\n\"Host\"=\"h\"\n\"Port\"=dword:00010050\n", true, "h",
         80},
        {"Port 3128", "\"Enabled\"=dword:1\n\"Host\"=\"h\"\n\"Port\"=dword:00000c38\n", true, "h",
         3128},
        {"expandable Host taken as written",
         "\"Enabled\"=dword:1\n\"Host\"=hex(2):25,00,58,00,25,00,00,00\n", true, "%X%", 80},
        {"no Host", "\"Enabled\"=dword:1\n\"Port\"=dword:00000c38\n", false, "", 3128},
    };
    for (const Case& c : cases) {
        winsys::testing::ResetRegistry();
        ASSERT_TRUE(ImportReg(std::string(kGlobal) + c.values));
        HttpProxySettings s;
        EXPECT_EQ(c.found, Network::GetGlobalHttpProxySettings(s)) << c.what;
        EXPECT_EQ(c.host, s.host) << c.what;
        EXPECT_EQ(c.port, s.port) << c.what;
    }
}

TEST_F(HttpProxyTest, ProductKeyCredentialsNeverReachTheTraces) {
    ASSERT_TRUE(
        ImportReg(std::string(kGlobal) +
                  "\"Enabled\"=dword:1\n\"Host\"=\"h\"\n\"Port\"=dword:50\n\"Login\"=\"svc\"\n"
                  "\"Password\"=\"s3cr3t-pw\"\n"));
    HttpProxySettings s;
    ASSERT_TRUE(Network::GetGlobalHttpProxySettings(s));
    EXPECT_EQ("svc", s.login);
    EXPECT_EQ("s3cr3t-pw", s.password);
    ASSERT_FALSE(g_traces.empty());
    EXPECT_EQ("HTTP proxy is enabled by Vudozud settings", g_traces.front());
    for (const std::string& t : g_traces) EXPECT_EQ(std::string::npos, t.find("s3cr3t")) << t;
    std::string url = Network::FormatProxyUrl(s);
    EXPECT_EQ("http://svc:*****@h:80", url);
}

TEST_F(HttpProxyTest, InternetSettingsThenEnvironment) {
    HttpProxySettings s;
    EXPECT_FALSE(Network::GetSystemHttpProxySettings(s));
    EXPECT_EQ((std::vector<std::string>{"HTTP proxy is disabled by Internet settings",
                                        "HTTP proxy environment variable is not set"}),
              g_traces);

    SetEnvironmentVariableW(u"https_proxy", u"");
    SetEnvironmentVariableW(u"http_proxy", u"http://env.host:8080/");
    s = HttpProxySettings();
    EXPECT_TRUE(Network::GetSystemHttpProxySettings(s));
    EXPECT_EQ("env.host", s.host);
    EXPECT_EQ(8080, s.port);
    SetEnvironmentVariableW(u"https_proxy", u"secure.host:8443");
    s = HttpProxySettings();
    EXPECT_TRUE(Network::GetEnvironmentHttpProxySettings(s));
    EXPECT_EQ("secure.host", s.host);

    // Internet Settings come first when they name a proxy.
    ASSERT_TRUE(
        ImportReg(std::string(kInternet) +
                  "\"ProxyEnable\"=dword:1\n\"ProxyServer\"=\"http=ie.host:3128;ftp=f:21\"\n"));
    s = HttpProxySettings();
    EXPECT_TRUE(Network::GetSystemHttpProxySettings(s));
    EXPECT_EQ("ie.host", s.host);
    EXPECT_EQ(3128, s.port);

    // Enabled but with a list that yields no proxy: the environment decides.
    ASSERT_TRUE(ImportReg(std::string(kInternet) + "\"ProxyServer\"=\"ftp=f:21\"\n"));
    s = HttpProxySettings();
    EXPECT_TRUE(Network::GetSystemHttpProxySettings(s));
    EXPECT_EQ("secure.host", s.host);
}

TEST_F(HttpProxyTest, ProxyListSelection) {
    struct Case {
        const char16_t* list;
        const char* expected;
    } cases[] = {
        {u"http=h1:3128;https=h2:8443;ftp=h3:21", "h2:8443"},
        {u"http=h1:3128;ftp=h3:21", "h1:3128"},
        {u"h4:8080", "h4:8080"},
        {u"h4:8080;", ""},
        {u"http=a:1;http=b:2", "b:2"},
        {u"HTTPS=x:1;plain:3", "plain:3"},  // prefixes are case-sensitive
        {u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Network::SelectProxyFromProxyServerList(c.list))
            << Core::ConvertToUtf8(c.list);
}

TEST_F(HttpProxyTest, ProxyStringsParse) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
        const char* login;
        const char* password;
    } cases[] = {
        // The record starts with host "old", port 1234, login "L", password "P".
        {"http://user:p%40ss@proxy.example:3128/", "proxy.example", 3128, "user", "p@ss"},
        {"https://h:99", "h", 99, "", ""},
        {"[fe80::1]:8080", "[fe80::1]", 8080, "", ""},
        {"[fe80::1]", "[fe80::1]", 1234, "", ""},
        {"host:abc", "host", 0, "", ""},
        {"host:70000", "host", 4464, "", ""},
        {"a@b@host", "host", 1234, "a@b", ""},
        // A login without a password drops the password of the earlier
        // source instead of pairing it with another account.
        {"user@host", "host", 1234, "user", ""},
        {"user:@host", "host", 1234, "user", ""},
        {"user:pw@", "old", 1234, "L", "P"},  // no host: unchanged
        {"bad%zzescape:x@h", "h", 1234, "bad%zzescape", "x"},
    };
    for (const Case& c : cases) {
        HttpProxySettings s{"old", 1234, "L", "P"};
        Network::ParseProxyString(c.text, s);
        EXPECT_EQ(c.host, s.host) << c.text;
        EXPECT_EQ(c.port, s.port) << c.text;
        EXPECT_EQ(c.login, s.login) << c.text;
        EXPECT_EQ(c.password, s.password) << c.text;
    }
}

TEST_F(HttpProxyTest, UrlFormMasksThePassword) {
    struct Case {
        HttpProxySettings s;
        const char* url;
    } cases[] = {
        {{"h", 0, "us er", "pw"}, "http://us%20er:*****@h"},
        {{"h", 8080, "", "pw"}, "http://h:8080"},
        {{"h", 80, "u", ""}, "http://u@h:80"},
        {{"", 80, "u", "pw"}, ""},
    };
    for (const Case& c : cases) {
        std::string url = Network::FormatProxyUrl(c.s);
        EXPECT_EQ(c.url, url);
        EXPECT_EQ(std::string::npos, url.find("pw"));
    }
}

}  // namespace

// The agent-core error records as Common::Error chains, the server-address
// parser and the HTTP status codes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "agentcore/error_conversion.h"
#include "agentcore/errors.h"
#include "core/text.h"

namespace {

// A C record as the library makes it at its boundary.
struct Record {
    explicit Record(std::int32_t code, const std::string& message = "m") {
        Pdx::PdxErrorException e(code, message);
        error = Pdx::ErrorFromException(e);
    }
    Record(std::int32_t status, const std::string& domain, const std::string& reason,
           const std::map<std::string, std::string>& details = {}) {
        Pdx::PdxErrorException e(7, "agent says no");
        e.http_status = status;
        e.domain = domain;
        e.reason = reason;
        e.debug_message = "dbg";
        e.details = details;
        error = Pdx::ErrorFromException(e);
    }
    ~Record() { pdx_error_free(error); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    pdx_error_t* error = nullptr;
};

Common::Error Convert(const Record& r) {
    return PendixClient::ToCommonError(Common::ErrorLocation{1, "f", "Op", 7}, *r.error);
}

std::vector<std::uint32_t> Codes(Common::Error e) {
    std::vector<std::uint32_t> codes;
    for (; e.IsSet(); e = e.GetCause()) codes.push_back(e.GetCode());
    return codes;
}

TEST(ErrorConversion, WithoutStatusOnlyAConnectionErrorIsANetworkFailure) {
    const Common::Error disconnected = Convert(Record(3));
    EXPECT_EQ(Codes(disconnected), (std::vector<std::uint32_t>{0x00040015, 0x02D20004}));
    EXPECT_EQ(disconnected.GetText(), u"Network disconnected.");
    const Common::Error inner = disconnected.GetCause();
    EXPECT_EQ(inner.GetNumber("code"), 3u);
    EXPECT_EQ(inner.GetParamNames(), "code,$module");
    EXPECT_EQ(inner.Head()->location.function, std::string("Op"));

    const Common::Error internal = Convert(Record(7, "caf\xc3\xa9"));
    EXPECT_EQ(Codes(internal), (std::vector<std::uint32_t>{0x02D20004}));
    EXPECT_EQ(internal.GetText(), u"caf\u00e9");
}

TEST(ErrorConversion, ReplyKeepsEveryFieldAndItsStatus) {
    const Common::Error e = Convert(Record(503, "AGENT_CORE", "NETWORK_UNAVAILABLE"));
    ASSERT_EQ(Codes(e), (std::vector<std::uint32_t>{0x00040015, 0x02D20004, 0x02470012}));
    const Common::Error agent = e.GetCause();
    EXPECT_EQ(agent.GetParamNames(), "code,HttpStatus,Domain,Reason,DebugMessage,$module");
    EXPECT_EQ(agent.GetNumber("code"), 7u);
    EXPECT_EQ(agent.GetNumber("HttpStatus"), 503u);
    EXPECT_STREQ(agent.GetString("Domain"), "AGENT_CORE");
    EXPECT_STREQ(agent.GetString("Reason"), "NETWORK_UNAVAILABLE");
    EXPECT_STREQ(agent.GetString("DebugMessage"), "dbg");
    EXPECT_EQ(agent.GetText(), u"agent says no");
    const Common::Error status = agent.GetCause();
    EXPECT_EQ(status.GetNumber("status"), 503u);
    EXPECT_EQ(status.GetText(), u"agent says no");

    // Without a domain: the two numbers only, and no network error on top.
    const Common::Error bare = Convert(Record(418, "", ""));
    ASSERT_EQ(Codes(bare), (std::vector<std::uint32_t>{0x02D20004, 0x02470013}));
    EXPECT_EQ(bare.GetParamNames(), "code,HttpStatus,$module");
}

TEST(ErrorConversion, NetworkFailureReasons) {
    const std::pair<const char*, bool> cases[] = {
        {"3", true},
        {"0x3", true},
        {"3abc", true},
        {" +3", true},
        {"03", true},
        {"DNS_LOOKUP_ERROR", true},
        {"NETWORK_ERROR", true},
        {"BAD_GATEWAY", true},
        {"GATEWAY_TIMEOUT", true},
        {"network_error", false},
        {"NETWORK_ERROR ", false},
        {"4", false},
        {"", false},
        {"x3", false},
        {"99999999999999999999999", false},
    };
    for (const auto& [reason, network] : cases)
        EXPECT_EQ(PendixClient::IsNetworkFailureReason(reason), network) << "'" << reason << "'";
}

TEST(ErrorConversion, StatusCodes) {
    const std::pair<std::int32_t, std::uint32_t> cases[] = {
        {400, 0x0247000A}, {401, 0x0247000B}, {403, 0x0247000C}, {404, 0x0247000D},
        {405, 0x0247000E}, {409, 0x0247000F}, {413, 0x02470010}, {415, 0x02470011},
        {429, 0x0247001B}, {500, 0x02470017}, {502, 0x02470015}, {503, 0x02470012},
        {504, 0x02470016}, {418, 0x02470013}, {200, 0x02470013}, {-1, 0x02470013},
    };
    for (const auto& [status, code] : cases)
        EXPECT_EQ(Http::HttpStatusToErrorCode(status), code) << status;
}

TEST(ErrorConversion, ServerAddressOfTheDetailsBecomesTheInnermostError) {
    struct Case {
        const char* address;
        const char* host;  // null: no host error
        std::uint64_t port;
    };
    const Case cases[] = {
        {" h:8443 ", "h", 8443}, {"h", "h", 443},  {"https://a.example/x", "a.example", 443},
        {"u@h", nullptr, 0},     {"", nullptr, 0}, {"h:99999999999", nullptr, 0},
        {"h:65536", nullptr, 0},
    };
    for (const Case& c : cases) {
        const Common::Error e = Convert(Record(404, "AGENT_CORE", "x", {{"address", c.address}}));
        const std::vector<std::uint32_t> codes = Codes(e);
        if (!c.host) {
            EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x02D20004, 0x0247000D})) << c.address;
            continue;
        }
        ASSERT_EQ(codes, (std::vector<std::uint32_t>{0x02D20004, 0x0247000D, 0x02D20004}))
            << c.address;
        const Common::Error host = e.GetCause().GetCause();
        EXPECT_EQ(host.GetParamNames(), "host,port,$module");
        EXPECT_STREQ(host.GetString("host"), c.host) << c.address;
        EXPECT_EQ(host.GetNumber("port"), c.port) << c.address;
        EXPECT_EQ(host.Head()->location.function, std::string("Op"));
    }
}

TEST(ErrorConversion, FreeFormReleasesTheRecordAndAcceptsNull) {
    Pdx::PdxErrorException e(3, "gone");
    const Common::Error converted =
        PendixClient::ToCommonErrorAndFree(Common::ErrorLocation{}, Pdx::ErrorFromException(e));
    EXPECT_EQ(converted.GetCode(), 0x00040015u);
    EXPECT_FALSE(PendixClient::ToCommonErrorAndFree(Common::ErrorLocation{}, nullptr).IsSet());
}

TEST(ParseUrl, FieldsOfTheForms) {
    const Http::UrlDefaults https0{true, true, Http::kSchemeHttps, 0};
    const Http::UrlDefaults none{};
    struct Case {
        const char* text;
        Http::UrlDefaults defaults;
        Http::UrlScheme scheme;
        const char* host;
        std::uint16_t port;
        const char* path;
        const char* authority;
        const char* full;
    };
    const Case cases[] = {
        {"http://h", https0, Http::kSchemeHttp, "h", 80, "", "http://h", "http://h"},
        {"[::1]:8080/api", none, Http::kSchemeNone, "[::1]", 8080, "/api", "[::1]:8080",
         "[::1]:8080/api"},
        {"h", https0, Http::kSchemeHttps, "h", 443, "", "https://h", "https://h"},
        {"https://u:p@h:9/x?y", none, Http::kSchemeHttps, "h", 9, "/x?y", "https://u:p@h:9",
         "https://u:p@h:9/x?y"},
        {"h", Http::UrlDefaults{true, true, Http::kSchemeHttp, 8080}, Http::kSchemeHttp, "h", 8080,
         "", "http://h:8080", "http://h:8080"},
    };
    for (const Case& c : cases) {
        const Http::ParsedUrl u = Http::ParseUrl(c.text, c.defaults);
        EXPECT_EQ(u.scheme, c.scheme) << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
        EXPECT_EQ(u.authorityUrl, c.authority) << c.text;
        EXPECT_EQ(u.fullUrl, c.full) << c.text;
    }
    // Credentials need a scheme; a password needs a user.
    for (const char* text : {"u@h", "u:p@h", "https://:p@h", "h:70000", ""})
        EXPECT_TRUE(Http::ParseUrl(text, https0).host.empty()) << text;
}

// The parser finds the groups that the documented regular expression finds
// for every text it matches.
TEST(ParseUrl, AgreesWithTheRegularExpression) {
    const std::regex re(R"((https?://|)(([^:@]*):?([^:@]*)@|)([^/:\[\]]+|\[.*\]):?([0-9]*)(/?.*))");
    const char* texts[] = {
        "h",          "http://",     "https://x", "http://u@h", "a:b@c:1/d",  "[::1]",
        "[a]b]:1",    "x[y]",        "h:",        ":80",        "/p",         "@h",
        "u:@h",       "http://:p@h", "h:12ab/c",  "a@b@c",      "http://h\n", "x\ny@h",
        "https://h:", "http://[::1", "]x",        "h:1:2",      "a b:3 /q",   "http://@h",
    };
    for (const char* text : texts) {
        std::smatch m;
        const std::string s = text;
        const bool matched = std::regex_match(s, m, re);
        const Http::ParsedUrl u = Http::ParseUrl(s, Http::UrlDefaults{});
        if (!matched) {
            EXPECT_TRUE(u.host.empty() && u.fullUrl.empty()) << text;
            continue;
        }
        const bool rejected = m[1].str().empty() ? !m[3].str().empty() || !m[4].str().empty()
                                                 : m[3].str().empty() && !m[4].str().empty();
        if (rejected || m[6].str().size() > 5 ||
            (!m[6].str().empty() && std::stoul(m[6].str()) > 65535)) {
            EXPECT_TRUE(u.host.empty()) << text;
            continue;
        }
        EXPECT_EQ(u.host, m[5].str()) << text;
        EXPECT_EQ(u.user, m[3].str()) << text;
        EXPECT_EQ(u.password, m[4].str()) << text;
        EXPECT_EQ(u.path, m[7].str()) << text;
        EXPECT_EQ(u.port, m[6].str().empty() ? 0 : std::stoul(m[6].str())) << text;
    }
}

}  // namespace

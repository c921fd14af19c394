// Which redirects a transfer may follow, judged from the header lines of the
// replies as libcurl hands them to the header callback.
#include "core/redirect_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "core/messages.h"
#include "core/text.h"

namespace {

using CurlFile::RedirectGuard;
using CurlFile::RedirectRefusal;
using CurlFile::RedirectRule;

// Feeds one reply (status line, Location, blank line) answering `current`.
bool Reply(RedirectGuard& guard, const char* current, int status, const std::string& location) {
    const std::string lines[] = {"HTTP/1.1 " + std::to_string(status) + " X\r\n",
                                 "Content-Length: 0\r\n", "Location: " + location + "\r\n", "\r\n"};
    for (const std::string& line : lines)
        if (!guard.OnHeaderLine(current, line.data(), line.size())) return false;
    return true;
}

TEST(RedirectGuard, EachRuleOverItsHops) {
    struct Case {
        const char* name;
        RedirectRule rule;
        const char* url;
        long port;
        int status;
        const char* location;
        RedirectRefusal refusal;
        const char* shown;  // the refused location as the error names it
    } cases[] = {
        {"credential, same origin, relative", RedirectRule::kOwnOrigin, "https://h.example/a", 443,
         307, "/b?x=1", RedirectRefusal::kNone, ""},
        {"credential, same origin, absolute", RedirectRule::kOwnOrigin, "https://h.example/a", 0,
         302, "https://H.EXAMPLE:443/b", RedirectRefusal::kNone, ""},
        {"credential, other port", RedirectRule::kOwnOrigin, "https://h.example/a", 0, 307,
         "https://h.example:8443/b?token=s", RedirectRefusal::kOtherOrigin,
         "https://h.example:8443/b"},
        {"credential, other host", RedirectRule::kOwnOrigin, "https://h.example/a", 0, 302,
         "https://evil.example/b#frag", RedirectRefusal::kOtherOrigin, "https://evil.example/b"},
        {"credential, plain http on the same host", RedirectRule::kOwnOrigin, "https://h.example/a",
         0, 302, "http://h.example/a?p=1", RedirectRefusal::kPlainHttp, "http://h.example/a"},
        {"credential, user information is dropped from the name", RedirectRule::kOwnOrigin,
         "https://h.example/a", 0, 302, "https://u:pw@evil.example/", RedirectRefusal::kOtherOrigin,
         "https://evil.example/"},
        {"credential, the local service over http", RedirectRule::kOwnOrigin,
         "http://127.0.0.1:6109/a", 0, 302, "/b", RedirectRefusal::kNone, ""},
        {"no credential, another https host", RedirectRule::kHttps, "https://h.example/a", 0, 301,
         "https://other.example/b", RedirectRefusal::kNone, ""},
        {"no credential, plain http", RedirectRule::kHttps, "https://h.example/a", 0, 308,
         "http://other.example/b", RedirectRefusal::kPlainHttp, "http://other.example/b"},
        {"no credential, another scheme", RedirectRule::kHttps, "https://h.example/a", 0, 302,
         "ftp://h.example/b", RedirectRefusal::kUnreadable, "ftp://h.example/b"},
        {"http source, http on its host", RedirectRule::kHttpOwnHost, "http://h.example/a", 0, 302,
         "http://h.example:8080/b", RedirectRefusal::kNone, ""},
        {"http source, https elsewhere", RedirectRule::kHttpOwnHost, "http://h.example/a", 0, 302,
         "https://cdn.example/b", RedirectRefusal::kNone, ""},
        {"http source, http elsewhere", RedirectRule::kHttpOwnHost, "http://h.example/a", 0, 302,
         "http://cdn.example/b?sig=1", RedirectRefusal::kPlainHttp, "http://cdn.example/b"},
        {"https source, back to http", RedirectRule::kHttpOwnHost, "https://h.example/a", 0, 302,
         "http://h.example/b", RedirectRefusal::kPlainHttp, "http://h.example/b"},
        {"a 304 names no place", RedirectRule::kOwnOrigin, "https://h.example/a", 0, 304,
         "https://evil.example/", RedirectRefusal::kNone, ""},
        {"a 200 with a Location is no redirect", RedirectRule::kOwnOrigin, "https://h.example/a", 0,
         200, "https://evil.example/", RedirectRefusal::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RedirectGuard guard(c.rule, c.url, c.port);
        EXPECT_EQ(Reply(guard, nullptr, c.status, c.location), c.refusal == RedirectRefusal::kNone);
        EXPECT_EQ(guard.Refusal(), c.refusal);
        EXPECT_EQ(guard.RefusedLocation(), c.shown);
    }
}

TEST(RedirectGuard, TheSixthHopEndsALoopAndARestartForgetsTheHops) {
    RedirectGuard guard(RedirectRule::kOwnOrigin, "https://h.example/token");
    for (int i = 0; i < RedirectGuard::kMaxRedirects; ++i)
        ASSERT_TRUE(Reply(guard, "https://h.example/token", 302, "/token?n=" + std::to_string(i)));
    EXPECT_FALSE(Reply(guard, "https://h.example/token", 302, "/token?n=5"));
    EXPECT_EQ(guard.Refusal(), RedirectRefusal::kTooMany);
    EXPECT_EQ(guard.RefusedLocation(), "https://h.example/token");
    // Once refused, the rest of the reply stops the transfer too.
    const char blank[] = "\r\n";
    EXPECT_FALSE(guard.OnHeaderLine(static_cast<const char*>(nullptr), blank, 2));
    EXPECT_EQ(Core::ConvertToUtf8(CurlFile::RedirectRefusalText("https://h.example", guard)),
              "The server https://h.example redirected the request more than 5 times; the "
              "redirect to 'https://h.example/token' is refused.");

    guard.Restart();
    EXPECT_EQ(guard.Refusal(), RedirectRefusal::kNone);
    EXPECT_TRUE(Reply(guard, "https://h.example/token", 302, "/token"));
    EXPECT_EQ(guard.Hops(), 1);
}

TEST(RedirectGuard, ARelativeLocationResolvesAgainstTheHopItAnswers) {
    // The second hop moved to another host without a credential; its
    // relative location stays there.
    RedirectGuard guard(RedirectRule::kHttps, "https://a.example/x");
    EXPECT_TRUE(Reply(guard, "https://a.example/x", 302, "https://b.example/y"));
    EXPECT_TRUE(Reply(guard, "https://b.example/y", 302, "../z"));
    RedirectGuard own(RedirectRule::kOwnOrigin, "https://a.example/x");
    EXPECT_FALSE(Reply(own, "https://b.example/y", 302, "../z"));
    EXPECT_EQ(own.RefusedLocation(), "https://b.example/z");
}

TEST(UrlWithoutQuery, DropsQueryFragmentAndUserInformation) {
    EXPECT_EQ(CurlFile::UrlWithoutQuery("https://u:p@h.example:8443/a/b?t=1#f"),
              "https://h.example:8443/a/b");
    EXPECT_EQ(CurlFile::UrlWithoutQuery("not a url?t=1"), "not a url");
}

}  // namespace

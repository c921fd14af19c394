// The parser of the service's pipe replies.
#include <gtest/gtest.h>

#include <string>

#include "agentcore/agent_pipe.h"

namespace {

using Pdx::ParseResult;

struct Parsed {
    ParseResult result;
    Pdx::PipeHttpResponse response;
};

Parsed Parse(const std::string& text) {
    Pdx::HttpParserState state;
    Parsed p;
    p.result = Pdx::ParseHttpResponse(state, p.response, text);
    return p;
}

TEST(PipeReplyParser, Table) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const struct {
        std::string text;
        ParseResult result;
        std::string body;
    } cases[] = {
        {ok + "Content-Length: 2\r\n\r\n{}", ParseResult::Complete, "{}"},
        {ok + "Content-Length: 2\r\n\r\n{", ParseResult::Incomplete, "{"},
        {ok + "X: y\r\n\r\n", ParseResult::Complete, ""},
        {ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", ParseResult::Complete,
         "hello"},
        {ok + "Transfer-Encoding: Chunked\r\n\r\n3;ext=1\r\nhel\r\n2; x\r\nlo\r\n0\r\nExpires: "
              "never\r\n\r\n",
         ParseResult::Complete, "hello"},
        {ok + "Transfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
         ParseResult::Complete, "0123456789"},
        {"HTTP/1.1 200 \r\n\r\n", ParseResult::Complete, ""},
        // Refused: a status below 100, no blank before the reason, no blank
        // after a header's colon, a broken version.
        {"HTTP/1.1 99 Low\r\n\r\n", ParseResult::Bad, ""},
        {"HTTP/1.1 200OK\r\n\r\n", ParseResult::Bad, ""},
        {ok + "Content-Length:2\r\n\r\n{}", ParseResult::Bad, ""},
        {"HTTP/x.1 200 OK\r\n\r\n", ParseResult::Bad, ""},
        {"HTTP/1.1 2000 OK\r\n\r\n", ParseResult::Bad, ""},
        // Sizes from the peer are checked, and never reserved ahead.
        {ok + "Content-Length: -1\r\n\r\n", ParseResult::Bad, ""},
        {ok + "Content-Length: 12abc\r\n\r\n", ParseResult::Bad, ""},
        {ok + "Content-Length: \r\n\r\n", ParseResult::Bad, ""},
        {ok + "Content-Length: 99999999999999999999\r\n\r\n", ParseResult::Bad, ""},
        {ok + "Content-Length: 1048577\r\n\r\n", ParseResult::Bad, ""},
        {ok + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\nx", ParseResult::Bad, ""},
        {ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nx", ParseResult::Bad, ""},
        {ok + "Transfer-Encoding: chunked\r\n\r\n100001\r\nx", ParseResult::Bad, ""},
        {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabX", ParseResult::Bad, ""},
    };
    for (const auto& c : cases) {
        Parsed p = Parse(c.text);
        EXPECT_EQ(p.result, c.result) << c.text;
        if (c.result != ParseResult::Bad) {
            EXPECT_EQ(p.response.body, c.body) << c.text;
        }
    }
}

TEST(PipeReplyParser, RecordsStatusReasonAndHeadersOnce) {
    Parsed p = Parse("HTTP/1.0 404 Not Found\r\nA: 1\r\n  more\r\nB: two\r\n\r\n");
    ASSERT_EQ(p.result, ParseResult::Complete);
    EXPECT_EQ(p.response.major, 1u);
    EXPECT_EQ(p.response.minor, 0u);
    EXPECT_EQ(p.response.status, 404u);
    EXPECT_EQ(p.response.reason, "Not Found");
    ASSERT_EQ(p.response.headers.size(), 2u);
    EXPECT_EQ(p.response.headers[0].second, "1more");
    EXPECT_EQ(p.response.headers[1].first, "B");
}

// Every cut of a reply parses incomplete, and the whole as one read.
TEST(PipeReplyParser, EveryPrefixIsIncomplete) {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n0\r\n\r\n";
    for (size_t n = 0; n < reply.size(); ++n)
        EXPECT_EQ(Parse(reply.substr(0, n)).result, ParseResult::Incomplete) << n;
    EXPECT_EQ(Parse(reply).response.body, "hello");
}

}  // namespace

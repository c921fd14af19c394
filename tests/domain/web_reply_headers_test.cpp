// The download's reading of reply header lines and range replies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/web_file.h"

namespace {

using EnterpriseInstaller::ReplyHeaders;

ReplyHeaders Read(const std::vector<std::string>& lines) {
    ReplyHeaders headers;
    for (const auto& line : lines) EnterpriseInstaller::ReadReplyHeaderLine(line, headers);
    return headers;
}

TEST(ReplyHeaderLines, NamesInAnyCaseValuesTrimmedAndTheLastLineWins) {
    const ReplyHeaders headers =
        Read({"HTTP/1.1 206 Partial Content\r\n", "CONTENT-LENGTH:  12 \r\n",
              "content-range: bytes 0-0/4096\r\n", "Content-Encoding: gzip\r\n",
              "ETag: \"old\"\r\n", "etag:\t\"v1\" \r\n", "Content-Length: 1\r\n", "\r\n"});
    EXPECT_EQ(headers.contentLength, 1u);
    EXPECT_EQ(headers.contentRangeTotal, 4096u);
    EXPECT_FALSE(headers.identity);
    EXPECT_EQ(headers.etag, "\"v1\"");
    EXPECT_TRUE(Read({"Content-Encoding: identity\r\n"}).identity);
    EXPECT_TRUE(Read({"Content-Length 5\r\n"}).identity);
}

// A number that is no size reads as 0, "unknown": a length past 64 bits
// once wrapped round to a small size.
TEST(ReplyHeaderLines, NumbersThatAreNoSizeReadAsUnknown) {
    struct Case {
        std::string value;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", 0},
        {"99999999999999999999999", 0},
        {"-5", 0},
        {"", 0},
        {"12abc", 12},
        {"007", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Read({"Content-Length: " + c.value + "\r\n"}).contentLength, c.expected);
        EXPECT_EQ(Read({"Content-Range: bytes 0-0/" + c.value + "\r\n"}).contentRangeTotal,
                  c.expected);
    }
    EXPECT_EQ(Read({"Content-Range: bytes */1000\r\n"}).contentRangeTotal, 1000u);
    EXPECT_EQ(Read({"Content-Range: bytes 0-9/*\r\n"}).contentRangeTotal, 0u);
    EXPECT_EQ(Read({"Content-Range: bytes 0-9\r\n"}).contentRangeTotal, 0u);
}

// A strong tag goes back as If-Range; a weak one, none and one with a
// control character (which could end the sent header early) do not.
TEST(ReplyHeaderLines, OnlyAStrongPrintableTagBecomesIfRange) {
    struct Case {
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"ETag: \"5f3a\"\r\n", "If-Range: \"5f3a\""},
        {"ETag: W/\"5f3a\"\r\n", ""},
        {"ETag:\r\n", ""},
        {std::string("ETag: \"a\rX-Injected: 1\"\r\n"), ""},
        {std::string("ETag: \"a\0b\"\r\n", 13), ""},
        {"ETag: \"a\x7f\"\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(EnterpriseInstaller::IfRangeHeader(Read({c.line}).etag), c.expected);
    }
}

TEST(RangeReplies, TheCeilingAndTheSliceOfEachReply) {
    EXPECT_EQ(EnterpriseInstaller::BodyCeiling(100, 5, 64), 100u);
    EXPECT_EQ(EnterpriseInstaller::BodyCeiling(0, 5, 64), 5u);
    EXPECT_EQ(EnterpriseInstaller::BodyCeiling(0, 0, 64), 64u);
    struct Case {
        long status;
        std::uint64_t position, end, received, offset, count;
    };
    const Case cases[] = {
        // The range itself, or less of it when the body ended early.
        {206, 100, 150, 50, 0, 50},
        {206, 100, 150, 20, 0, 20},
        {206, 100, 150, 80, 0, 50},
        // The whole file: the range's part of it, or what there is.
        {200, 100, 150, 1000, 100, 50},
        {200, 100, 150, 120, 100, 20},
        {200, 100, 150, 100, 0, 0},
        {200, 100, 150, 10, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.received));
        const auto slice =
            EnterpriseInstaller::SliceOfRangeReply(c.status, c.position, c.end, c.received);
        EXPECT_EQ(slice.offset, c.offset);
        EXPECT_EQ(slice.count, c.count);
    }
}

// A 206 holds the range asked for only when its Content-Range says so: it
// starts at the byte asked for, ends inside the file, names the file's size
// (or "*") and agrees with Content-Length.
TEST(RangeReplies, A206MustHoldTheRangeAskedFor) {
    using EnterpriseInstaller::ReplyHeaders;
    struct Case {
        std::vector<std::string> lines;
        std::uint64_t start;
        bool fits;
    } cases[] = {
        {{"Content-Range: bytes 4-19/20", "Content-Length: 16"}, 4, true},
        {{"content-range: bytes 4-19/*"}, 4, true},
        {{"Content-Range: bytes 0-19/20"}, 4, false},
        {{"Content-Range: bytes 4-19/21"}, 4, false},
        {{"Content-Range: bytes 4-20/20"}, 4, false},
        {{"Content-Range: bytes 4-19/20", "Content-Length: 20"}, 4, false},
        {{"Content-Range: bytes 19-4/20"}, 19, false},
        {{"Content-Range: bytes */20"}, 4, false},
        {{"Content-Range: items 4-19/20"}, 4, false},
        {{"Content-Range: bytes 4-1x/20"}, 4, false},
        {{"Content-Range: bytes 99999999999999999999-1/20"}, 4, false},
        {{}, 4, false},
    };
    for (const Case& c : cases) {
        ReplyHeaders headers;
        std::string shown;
        for (const std::string& line : c.lines) {
            EnterpriseInstaller::ReadReplyHeaderLine(line + "\r\n", headers);
            shown += line + "; ";
        }
        EXPECT_EQ(EnterpriseInstaller::RangeReplyFits(headers, c.start, 20), c.fits) << shown;
    }
}

}  // namespace

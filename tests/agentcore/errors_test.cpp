// Error codes, the exception's text, the C records, HTTP status mapping,
// error replies and the buffer hand-over.
#include "agentcore/errors.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "agentcore/request.h"
#include "core/error.h"
#include "support/agentcore/agentcore_fixture.h"

WI_SOURCE_FILE("tests/agentcore/errors");

namespace {

using namespace Pdx;

TEST(ErrorCodes, HttpStatusTable) {
    const struct {
        unsigned status;
        std::int32_t code;
    } cases[] = {{200, 0},  {204, 0},  {299, 0}, {199, 4}, {0, 4},    {304, 4},  {400, 16},
                 {404, 16}, {429, 16}, {401, 5}, {403, 5}, {500, 15}, {501, 15}, {599, 15}};
    for (const auto& c : cases) EXPECT_EQ(ErrorCodeFromHttpStatus(c.status), c.code) << c.status;
}

TEST(ErrorCodes, DescriptionsAndExceptionText) {
    EXPECT_EQ(GetErrorDescription(5), "Incorrect credentials");
    EXPECT_EQ(GetErrorDescription(12), "Operation was aborted by from client's side");
    for (int code : {13, 14, 16, 17, 99, -1}) EXPECT_EQ(GetErrorDescription(code), "") << code;
    PdxErrorException e(5, "");
    EXPECT_STREQ(e.what(), "\n\tError Code: 5\n\tDescription: Incorrect credentials");
    EXPECT_EQ(PdxErrorException(3, "gone").message, "gone");
}

Response JsonReply(int status, const std::string& contentType, const std::string& body) {
    Response r;
    r.status = status;
    r.request = "GET /api/x";
    r.body = body;
    r.headers = {"HTTP/1.1 " + std::to_string(status) + " X", contentType, ""};
    return r;
}

TEST(ErrorReply, JsonMembersAndContext) {
    Response r = JsonReply(503, "Content-Type: application/json",
                           R"({"domain":"AGENT_CORE","code":"X","debug":{"msg":"m"},)"
                           R"("context":{"a":1,"b":"t","c":null,"d":{"k":[1]}}})");
    r.retryAfterMs = 2000;
    PdxErrorException e(r);
    EXPECT_EQ(e.code, 15);
    EXPECT_EQ(e.http_status, 503);
    EXPECT_EQ(e.domain, "AGENT_CORE");
    EXPECT_EQ(e.reason, "X");
    EXPECT_EQ(e.debug_message, "m");
    EXPECT_EQ(e.retry_after_ms, 2000);
    EXPECT_EQ(e.url, "GET /api/x");
    const std::map<std::string, std::string> expected = {
        {"a", "1"}, {"b", "t"}, {"d", "{\"k\":[1]}"}};
    EXPECT_EQ(e.details, expected);
    EXPECT_NE(std::string(e.what()).find("\n\tDomain: AGENT_CORE\n\tCode: X\n\tURL: GET /api/x"),
              std::string::npos);
}

TEST(ErrorReply, ContextKeysHoldingNulAreRefused) {
    agentcore_test::LogCapture log(kLogError);
    PdxErrorException e(JsonReply(500, "Content-Type: application/json",
                                  R"({"context":{"a\u0000b":"x","a":"y","c\u0000":"z"}})"));
    const std::map<std::string, std::string> expected = {{"a", "y"}};
    EXPECT_EQ(e.details, expected);
    EXPECT_TRUE(log.Has("context key holding NUL refused: 'a\\0...'")) << log.All();
    pdx_error_t* record = ErrorFromException(e);
    const pdx_error_details_t* details = pdx_error_get_details(record);
    ASSERT_EQ(pdx_error_details_count(details), 1u);
    EXPECT_TRUE(pdx_error_free(record));
}

TEST(ErrorReply, OnlyTheExactContentTypeIsParsed) {
    const std::string body = R"({"domain":"AGENT_CORE","code":"X"})";
    ErrorReply charset =
        ParseErrorReply(JsonReply(404, "Content-Type: application/json; charset=utf-8", body));
    EXPECT_EQ(charset.code, "404");
    EXPECT_EQ(charset.domain, "");
    agentcore_test::LogCapture log(kLogError);
    ErrorReply broken = ParseErrorReply(JsonReply(500, "Content-Type: application/json", "[1"));
    EXPECT_EQ(broken.code, "");
    EXPECT_TRUE(log.Has("level=err; message=can't parse json '[1': ")) << log.All();
    // A number beyond a double's range is a parse failure, not an exception.
    ErrorReply huge = ParseErrorReply(
        JsonReply(500, "Content-Type: application/json", R"({"code":"X","n":1e999})"));
    EXPECT_EQ(huge.code, "");
    ErrorReply trailing =
        ParseErrorReply(JsonReply(500, "Content-Type: application/json", body + "x"));
    EXPECT_EQ(trailing.domain, "");
}

TEST(ErrorRecords, FromExceptionAndDetails) {
    struct Case {
        std::string domain, reason;
        std::int32_t code;
    } cases[] = {{"AGENT_CORE", "AGENT_NOT_REGISTERED", 14},
                 {"agent_core", "AGENT_NOT_REGISTERED", 16},
                 {"AGENT_CORE", "AGENT_NOT_REGISTERED_YET", 16}};
    for (const Case& c : cases) {
        PdxErrorException e(16, "");
        e.domain = c.domain;
        e.reason = c.reason;
        pdx_error_t* record = ErrorFromException(e);
        EXPECT_EQ(record->code, c.code) << c.domain << " " << c.reason;
        EXPECT_TRUE(pdx_error_free(record));
    }
    PdxErrorException e(7, "");
    e.message.clear();
    e.details = {{"b", "2"}, {"a", "1"}};
    pdx_error_t* record = ErrorFromException(e);
    EXPECT_EQ(record->message, nullptr);
    EXPECT_EQ(record->domain, nullptr);
    const pdx_error_details_t* d = pdx_error_get_details(record);
    ASSERT_EQ(pdx_error_details_count(d), 2u);
    EXPECT_STREQ(pdx_error_details_get(d, 0)->key, "a");
    EXPECT_STREQ(pdx_error_details_get(d, 1)->value, "2");
    EXPECT_EQ(pdx_error_details_get(d, 2), nullptr);
    EXPECT_STREQ(pdx_error_details_find(d, "b"), "2");
    EXPECT_EQ(pdx_error_details_find(d, "c"), nullptr);
    EXPECT_EQ(pdx_error_details_find(nullptr, "b"), nullptr);
    EXPECT_TRUE(pdx_error_free(record));
    EXPECT_FALSE(pdx_error_free(nullptr));

    pdx_error_t* fresh = NewError(12);
    EXPECT_STREQ(fresh->message, "Operation was aborted by from client's side");
    pdx_error_free(fresh);
}

TEST(ErrorRecords, InvokeTranslatingErrors) {
    agentcore_test::LogCapture log(kLogError);
    EXPECT_EQ(InvokeTranslatingErrors([] {}), nullptr);
    const struct {
        std::function<void()> op;
        std::int32_t code;
        const char* logged;
    } cases[] = {
        {[] { throw PdxErrorException(5, ""); }, 5, "pdx error: "},
        {[] { throw std::bad_alloc(); }, 2, "allocation has failed: "},
        {[] { throw std::invalid_argument("bad"); }, 6, "internal error has occurred: bad"},
        {[] { throw std::runtime_error("boom"); }, 7, "internal error has occurred: boom"},
        {std::function<void()>(), 7, "internal error has occurred: "},
        {[] {
             throw Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x02260007u,
                                                u"no route");
         },
         7, "internal error has occurred: 0x02260007 no route"},
        {[] { throw 42; }, 7, "internal error has occurred: unknown exception"},
    };
    for (const auto& c : cases) {
        pdx_error_t* e = InvokeTranslatingErrors(c.op);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, c.code);
        EXPECT_TRUE(log.Has(c.logged)) << c.logged;
        pdx_error_free(e);
    }
    // The installer's error keeps its text as the message and its code as a detail.
    pdx_error_t* e = InvokeTranslatingErrors([] {
        throw Common::Error::ErrorWithText(WI_LOCATION_AT("Test", __LINE__), 0x02260007u,
                                           u"no route");
    });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->message, "no route");
    EXPECT_STREQ(pdx_error_details_find(pdx_error_get_details(e), "error_code"), "0x02260007");
    pdx_error_free(e);
}

TEST(CopyToBuffer, SizeProtocol) {
    char buffer[8] = "zzzzzzz";
    std::uint32_t required = 0;
    try {
        CopyToBuffer("abc", buffer, 3, &required);
        FAIL();
    } catch (const PdxErrorException& e) {
        EXPECT_EQ(e.code, 11);
    }
    EXPECT_EQ(required, 4u);
    EXPECT_STREQ(buffer, "zzzzzzz");
    CopyToBuffer("abc", buffer, 4, &required);
    EXPECT_STREQ(buffer, "abc");
    try {
        CopyToBuffer("abc", nullptr, 4, &required);
        FAIL();
    } catch (const PdxErrorException& e) {
        EXPECT_EQ(e.code, 1);
    }
}

}  // namespace

#include "core/error.h"

#include <gtest/gtest.h>
#include <winsys/windows.h>

#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/text.h"

WI_SOURCE_FILE("tests/core/error_test");

namespace {

using Common::Error;

std::string Hex(std::uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

std::uint64_t LocationCode(const char* path, std::uint32_t line) {
    std::uint64_t high = Common::Detail::HashSourcePath(path, 0x9E3779B9u);
    std::uint32_t low = (Common::Detail::HashSourcePath(path, 2166136261u) & 0xFFFF0000u) + line;
    return (high << 32) | low;
}

TEST(ErrorLocation, MadeAtRunTimeEqualsTheMacro) {
    const Common::ErrorLocation a = Common::MakeErrorLocation("tests/core/error_test", "F", 9);
    const Common::ErrorLocation b = WI_LOCATION_AT("F", 9);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.code, LocationCode("tests/core/error_test", 9));
    EXPECT_STREQ(a.file, b.file);
    EXPECT_EQ(a.line, 9u);
}

Error Sample() {
    Error e = Error::ErrorWithText(WI_LOCATION_AT("Sample::Read", 74), 0x40001,
                                   Common::GetMessageText(2827));
    e.AddWindowsError(ERROR_ACCESS_DENIED);
    return e;
}

TEST(Error, CatalogueTextWithWindowsCausePrintsTheTwelveLines) {
    const std::string expected =
        "Error 0x40001: Error occurred while reading the file.\n"
        "| line: " +
        Hex(LocationCode("tests/core/error_test", 74)) +
        "\n"
        "| file: tests/core/error_test:74\n"
        "| function: Sample::Read\n"
        "| $module: webinstaller\n"
        "|\n"
        "| error 0xfff0: Access is denied\n"
        "| line: " +
        Hex(LocationCode("core/common/error/error", 314)) +
        "\n"
        "| file: core/common/error/error:314\n"
        "| function: Common::Error::AddWindowsError\n"
        "| code: 0x80070005\n"
        "| $module: webinstaller";
    Error e = Sample();
    EXPECT_EQ(e.ToUtf8String(), expected);

    // Through the byte form and back: the same chain and the same text.
    std::size_t size = 0;
    unsigned char* bytes = e.Serialize(&size);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0x01);
    Error back = Error::Deserialize(bytes, size);
    std::free(bytes);
    EXPECT_EQ(back.ToUtf8String(), expected);
    EXPECT_EQ(back.GetCode(), 0x40001u);
    EXPECT_EQ(back.Head()->location.code, e.Head()->location.code);
    EXPECT_EQ(back.Head()->location.line, 74u);
    EXPECT_STREQ(back.Head()->location.function, "Sample::Read");
    Error cause = back.GetCause();
    EXPECT_EQ(cause.GetCode(), 0xFFF0u);
    EXPECT_EQ(cause.GetNumber("code"), 0x80070005u);
    EXPECT_EQ(cause.GetText(), u"Access is denied");
    EXPECT_FALSE(cause.GetCause().IsSet());
}

TEST(Error, EmptyAndCodeZero) {
    Error none;
    EXPECT_FALSE(none.IsSet());
    EXPECT_EQ(none.GetCode(), 0u);
    EXPECT_EQ(none.ToString(), u"Success");
    Error zero(WI_LOCATION_AT("F", 1), 0);
    EXPECT_EQ(zero.Head(), nullptr);
    EXPECT_EQ(Error::ErrorWithText(WI_LOCATION_AT("F", 1), 0, u"x").Head(), nullptr);
    std::size_t size = 0;
    unsigned char* bytes = none.Serialize(&size);
    ASSERT_EQ(size, 1u);
    EXPECT_EQ(bytes[0], 0x01);
    std::free(bytes);
}

TEST(Error, CatalogueTextsAreReferencedOthersCopied) {
    const char16_t* text = Common::GetMessageText(2506);
    Error ref = Error::ErrorWithText(WI_LOCATION_AT("F", 1), 7, text);
    EXPECT_EQ(ref.Head()->size, sizeof(Common::ErrorRecord));
    EXPECT_EQ(ref.Head()->text, reinterpret_cast<std::uintptr_t>(text));

    std::u16string own = u"own text";
    Error copy = Error::ErrorWithText(WI_LOCATION_AT("F", 1), 7, own.c_str());
    own = u"changed!";
    EXPECT_GT(copy.Head()->size, sizeof(Common::ErrorRecord));
    EXPECT_EQ(copy.GetText(), u"own text");

    // Narrow texts widen byte by byte (no UTF-8 decoding).
    Error narrow = Error::ErrorWithTextA(WI_LOCATION_AT("F", 1), 7, "caf\xc3\xa9");
    EXPECT_EQ(narrow.GetText(), std::u16string(u"caf\u00c3\u00a9"));
}

TEST(Error, SystemCodesOfTheThreeAdders) {
    struct Case {
        void (*add)(Error&);
        std::uint64_t code;
        const char* function;
        std::uint32_t line;
    } cases[] = {
        {[](Error& e) { e.AddWindowsError(5); }, 0x80070005, "Common::Error::AddWindowsError", 314},
        {[](Error& e) { e.AddWindowsError(0); }, 0, "Common::Error::AddWindowsError", 314},
        {[](Error& e) { e.AddWindowsError(-3); }, 0xFFFFFFFD, "Common::Error::AddWindowsError",
         314},
        {[](Error& e) { e.AddHResult(static_cast<std::int32_t>(0x80004005)); }, 0x80004005,
         "Common::Error::AddHResult", 324},
        {[](Error& e) { e.AddNTStatus(static_cast<std::int32_t>(0xC0000022)); }, 0xD0000022,
         "Common::Error::AddNTStatus", 334},
    };
    for (const Case& c : cases) {
        Error e(WI_LOCATION_AT("F", 1), 9);
        c.add(e);
        Error cause = e.GetCause();
        EXPECT_EQ(cause.GetCode(), 0xFFF0u);
        EXPECT_EQ(cause.GetNumber("code"), c.code);
        EXPECT_EQ(cause.GetParamNames(), "code,$module");
        EXPECT_STREQ(cause.Head()->location.function, c.function);
        EXPECT_EQ(cause.Head()->location.line, c.line);
    }
}

TEST(Error, SecondCauseReplacesTheFirst) {
    Error e(WI_LOCATION_AT("F", 1), 9);
    e.AddWindowsError(5);
    e.AddWindowsError(2);
    EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070002u);
    EXPECT_FALSE(e.GetCause().GetCause().IsSet());
}

TEST(Error, AddCauseOnASharedHeadChangesOnlyThisHandle) {
    Error a = Error::ErrorWithText(WI_LOCATION_AT("F", 1), 9, u"head");
    a.AddCause(Error(WI_LOCATION_AT("F", 2), 10));
    Error b = a;
    b.AddCause(Error(WI_LOCATION_AT("F", 3), 11));
    EXPECT_EQ(a.GetCause().GetCode(), 10u);
    EXPECT_EQ(b.GetCause().GetCode(), 11u);
    EXPECT_NE(a.Head(), b.Head());
    EXPECT_EQ(b.GetText(), u"head");
    // Unshared: changed in place.
    const Common::ErrorRecord* head = b.Head();
    b.AddCause(Error(WI_LOCATION_AT("F", 4), 12));
    EXPECT_EQ(b.Head(), head);
    EXPECT_EQ(b.Find(12).GetCode(), 12u);
    EXPECT_FALSE(b.Find(10).IsSet());
    // An error may take its own chain as cause without a cycle.
    a.AddCause(a);
    EXPECT_EQ(a.GetCause().GetCode(), 9u);
    EXPECT_EQ(a.GetCause().GetCause().GetCode(), 10u);
}

TEST(Error, LineFeedsInTextsAndValuesAreIndented) {
    Error e = Error::ErrorWithToken(WI_LOCATION_AT("F", 5), 25, u"first\nsecond", "tok\nen");
    EXPECT_EQ(
        e.ToUtf8String(),
        "Error 0x19: first\n| second\n| line: " + Hex(LocationCode("tests/core/error_test", 5)) +
            "\n| file: tests/core/error_test:5\n| function: F\n| token: tok\n| en\n"
            "| $module: webinstaller");
}

TEST(Error, ErrnoKind) {
    Error e = Error::ErrorWithErrno(WI_LOCATION_AT("F", 1), 7, 0x1234567890ull);
    EXPECT_EQ(e.GetParamNames(), "Errno,$module");
    EXPECT_EQ(e.GetNumber("Errno"), 0x1234567890ull);
    EXPECT_EQ(e.GetNumber("other"), 0u);
    EXPECT_STREQ(e.GetString("$module"), "webinstaller");
    EXPECT_EQ(e.GetString("Errno"), nullptr);
}

TEST(Error, SystemMessageCleanUp) {
    // A one-line system text loses ".\r\n"; unknown codes give no text.
    EXPECT_EQ(Common::FormatSystemMessage(0x80070005), u"Access is denied");
    EXPECT_EQ(Common::FormatSystemMessage(0x8007FFFE), u"");
}

TEST(ParamKinds, NamesNumbersAndStrings) {
    Error s = Common::ErrorWithString(WI_LOCATION_AT("F", 1), 0x260003, u"t", "bytes");
    EXPECT_EQ(s.GetParamNames(), "string,$module");
    EXPECT_STREQ(s.GetString("string"), "bytes");
    EXPECT_STREQ(s.GetString("$module"), "webinstaller");
    EXPECT_EQ(s.GetWideString("string"), nullptr);

    Error sym = Common::ErrorWithSymbol(WI_LOCATION_AT("F", 1), 0x260005, u"t", u"z");
    EXPECT_EQ(sym.GetParamNames(), "symbol,$module");
    EXPECT_EQ(std::u16string(sym.GetWideString("symbol")), u"z");
    EXPECT_EQ(sym.GetWideString("other"), nullptr);

    Error le = Common::ErrorWithLastError(WI_LOCATION_AT("F", 1), 0x2CB0002, 1168);
    EXPECT_EQ(le.GetParamNames(), "LastError,$module");
    EXPECT_EQ(le.GetNumber("LastError"), 1168u);
    EXPECT_EQ(le.GetNumber("status"), 0u);
    EXPECT_EQ(le.GetText(), u"");

    Error us = Common::ErrorWithUriStatus(WI_LOCATION_AT("F", 1), 5, u"t", "/api", 404);
    EXPECT_EQ(us.GetParamNames(), "uri,status,$module");
    EXPECT_STREQ(us.GetString("uri"), "/api");
    EXPECT_EQ(us.GetNumber("status"), 404u);
    EXPECT_EQ(Common::ErrorWithStatus(WI_LOCATION_AT("F", 1), 5, u"t", 7).GetNumber("status"), 7u);
    EXPECT_EQ(Common::ErrorWithString(WI_LOCATION_AT("F", 1), 0, u"t", "x").Head(), nullptr);
}

TEST(ParamKinds, CloningKeepsTheParameterText) {
    std::string input = "%zz-input";
    Error a = Common::ErrorWithString2(WI_LOCATION_AT("F", 1), 0x260006, u"text", input.c_str());
    input.assign(input.size(), '#');
    Error b = a;  // shared head: the next AddCause clones it
    b.AddCause(Error(WI_LOCATION_AT("F", 2), 3));
    ASSERT_NE(a.Head(), b.Head());
    EXPECT_STREQ(b.GetString("string"), "%zz-input");
    EXPECT_EQ(b.GetText(), u"text");
    EXPECT_STREQ(a.GetString("string"), "%zz-input");
}

TEST(ByteForm, KeepsEveryParameterKind) {
    Error head = Common::ErrorWithUriStatus(WI_LOCATION_AT("Client::Get", 40), 0x530001,
                                            u"caf\u00e9 \U0001F600", "/v1/x", 503);
    head.AddCause(Common::ErrorWithSymbol(WI_LOCATION_AT("F", 2), 0x260005, u"s", u"\u00e9"));
    std::size_t size = 0;
    unsigned char* bytes = head.Serialize(&size);
    Error back = Error::Deserialize(bytes, size);
    std::free(bytes);
    EXPECT_EQ(back.ToString(), head.ToString());
    EXPECT_EQ(back.GetParamNames(), "uri,status,$module");
    EXPECT_STREQ(back.GetString("uri"), "/v1/x");
    EXPECT_EQ(back.GetNumber("status"), 503u);
    EXPECT_EQ(std::u16string(back.GetCause().GetWideString("symbol")), u"\u00e9");
    EXPECT_EQ(back.GetCause().GetString("symbol"), nullptr);
}

TEST(ByteForm, MalformedInputGivesTheRecordsReadSoFar) {
    Error e = Sample();
    std::size_t size = 0;
    unsigned char* raw = e.Serialize(&size);
    std::vector<unsigned char> bytes(raw, raw + size);
    std::free(raw);

    // Every truncation rebuilds cleanly: nothing, the head, or both.
    std::size_t headEnd = 0;
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        std::vector<unsigned char> part(bytes.begin(), bytes.begin() + cut);
        Error back = Error::Deserialize(part.data(), part.size());
        if (back.IsSet() && !headEnd) headEnd = cut;
        if (cut < bytes.size()) {
            EXPECT_FALSE(back.GetCause().IsSet()) << cut;
        }
    }
    EXPECT_GT(headEnd, 0u);
    EXPECT_EQ(Error::Deserialize(bytes.data(), headEnd).ToString().find(u"| error"),
              std::u16string::npos);

    std::vector<unsigned char> v2 = bytes;
    v2[0] = 0x02;
    EXPECT_FALSE(Error::Deserialize(v2.data(), v2.size()).IsSet());
    EXPECT_FALSE(Error::Deserialize(nullptr, 0).IsSet());

    // Bad UTF-8 in the text, an unknown value type, a comma in a name.
    const unsigned char badText[] = {1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0};
    EXPECT_FALSE(Error::Deserialize(badText, sizeof badText).IsSet());
    const unsigned char badType[] = {1, 5, 0, 0, 0,   0, 0,   0,   0, 0,
                                     0, 0, 0, 0, 'a', 0, 'Q', 'v', 0, 0};
    EXPECT_FALSE(Error::Deserialize(badType, sizeof badType).IsSet());
    const unsigned char comma[] = {1,   5,   0, 0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   'a', ',', 0, 'N', 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(Error::Deserialize(comma, sizeof comma).IsSet());
    // A zero code ends the list.
    const unsigned char zero[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(Error::Deserialize(zero, sizeof zero).IsSet());
}

// --- The record builder ---------------------------------------------------------

using Common::ErrorKind;
using Common::ErrorParam;
using Common::ErrorParamType;
using Common::MakeError;

constexpr ErrorParam kAllParams[] = {{"name", ErrorParamType::Narrow},
                                     {"path", ErrorParamType::Wide},
                                     {"count", ErrorParamType::Number}};
constexpr ErrorKind kAllKind(kAllParams, "name,path,count,$module");
constexpr ErrorKind kBareKind;

// The parameter list is checked when the kind is made.
static_assert(Common::Detail::NamesListParams(kAllParams, 3, "name,path,count,$module"));
static_assert(!Common::Detail::NamesListParams(kAllParams, 3, "name,path,$module"));
static_assert(!Common::Detail::NamesListParams(kAllParams, 3, "name,path,count"));
static_assert(!Common::Detail::NamesListParams(kAllParams, 2, "name,path,count,$module"));
static_assert(Common::Detail::NamesListParams(nullptr, 0, "$module"));

TEST(ErrorBuilder, EachParameterKindIsReadBackAndSurvivesTheByteForm) {
    std::string name = "setup.msi";
    std::u16string path = u"C:\\Temp\\setup.msi";
    std::u16string text = u"Cannot open {0}.";
    Error e = MakeError(kAllKind, WI_LOCATION_AT("Loader::Open", 12), 0x530010, text.c_str(),
                        {name.c_str(), path.c_str(), 0x1234u});
    // The arguments are copied: changing them afterwards changes nothing.
    name.assign(name.size(), '#');
    path.assign(path.size(), u'#');
    text.assign(text.size(), u'#');

    EXPECT_EQ(e.GetCode(), 0x530010u);
    EXPECT_EQ(e.GetText(), u"Cannot open {0}.");
    EXPECT_EQ(e.GetParamNames(), "name,path,count,$module");
    EXPECT_STREQ(e.GetString("name"), "setup.msi");
    EXPECT_EQ(std::u16string(e.GetWideString("path")), u"C:\\Temp\\setup.msi");
    EXPECT_EQ(e.GetNumber("count"), 0x1234u);
    // A name is answered only for its own type.
    EXPECT_EQ(e.GetWideString("name"), nullptr);
    EXPECT_EQ(e.GetString("path"), nullptr);
    EXPECT_EQ(e.GetNumber("name"), 0u);
    EXPECT_STREQ(e.GetString("$module"), "webinstaller");
    EXPECT_EQ(e.Head()->location.code, LocationCode("tests/core/error_test", 12));

    const std::string printed = e.ToUtf8String();
    EXPECT_NE(printed.find("| name: setup.msi\n| path: C:\\Temp\\setup.msi\n| count: 0x1234\n"
                           "| $module: webinstaller"),
              std::string::npos)
        << printed;

    std::size_t size = 0;
    unsigned char* bytes = e.Serialize(&size);
    ASSERT_NE(bytes, nullptr);
    Error back = Error::Deserialize(bytes, size);
    std::free(bytes);
    EXPECT_EQ(back.ToUtf8String(), printed);
    EXPECT_STREQ(back.GetString("name"), "setup.msi");
    EXPECT_EQ(back.GetNumber("count"), 0x1234u);
}

TEST(ErrorBuilder, CatalogueTextsAreReferencedAbsentAndMismatchedValuesAreEmpty) {
    const char16_t* catalogue = Common::GetMessageText(2506);
    Error ref = MakeError(kBareKind, WI_LOCATION_AT("F", 1), 7, catalogue);
    EXPECT_EQ(ref.Head()->text, reinterpret_cast<std::uintptr_t>(catalogue));
    EXPECT_EQ(ref.Head()->size, sizeof(Common::ErrorRecord));
    EXPECT_EQ(ref.GetParamNames(), "$module");

    // A missing value, a null text or a value of another type than its
    // parameter is absent.
    struct Case {
        const char* what;
        Error error;
    };
    const Common::ErrorLocation at = WI_LOCATION_AT("F", 1);
    const Case cases[] = {
        {"no values", MakeError(kAllKind, at, 9, nullptr)},
        {"null texts",
         MakeError(kAllKind, at, 9, nullptr,
                   {static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr), 0})},
        {"values of other types", MakeError(kAllKind, at, 9, nullptr, {u"wide", 5, "narrow"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.error.GetCode(), 9u);
        EXPECT_EQ(c.error.GetText(), u"");
        EXPECT_EQ(c.error.GetString("name"), nullptr);
        EXPECT_EQ(c.error.GetWideString("path"), nullptr);
        EXPECT_EQ(c.error.GetNumber("count"), 0u);
        EXPECT_EQ(c.error.GetParamNames(), "name,path,count,$module");
    }
}

TEST(ErrorBuilder, ACauseBecomesTheChainBehindTheRecord) {
    Error cause = Sample();
    Error e = MakeError(kAllKind, WI_LOCATION_AT("F", 1), 0x77, u"outer", {"n", u"p", 1}, cause);
    EXPECT_EQ(e.GetCode(), 0x77u);
    EXPECT_EQ(e.GetCause().Head(), cause.Head());  // shared, not copied
    EXPECT_EQ(e.Find(0xFFF0).GetNumber("code"), 0x80070005u);
    // The cause itself is unchanged.
    EXPECT_EQ(cause.GetCode(), 0x40001u);

    // Code 0 makes no record: the cause is the whole chain.
    Error none = MakeError(kAllKind, WI_LOCATION_AT("F", 1), 0, u"x", {}, cause);
    EXPECT_EQ(none.Head(), cause.Head());
    EXPECT_FALSE(MakeError(kBareKind, WI_LOCATION_AT("F", 1), 0, u"x").Head());
}

// Makes every record allocation of the core fail while it lives.
class FailingAllocations {
public:
    FailingAllocations() { Common::Detail::SetRecordAllocator(&Fail); }
    ~FailingAllocations() { Common::Detail::SetRecordAllocator(nullptr); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

private:
    static void* Fail(std::size_t) { return nullptr; }
};

TEST(ErrorBuilder, AllocationFailureGivesTheSharedOutOfMemoryError) {
    Error cause = Sample();
    Error shared = MakeError(kAllKind, WI_LOCATION_AT("F", 1), 0x77, u"outer", {"n", u"p", 1});
    Error other = shared;
    {
        FailingAllocations failing;
        Error e = MakeError(kAllKind, WI_LOCATION_AT("F", 1), 0x77, u"text", {"n", u"p", 1});
        EXPECT_EQ(e.GetCode(), 0xFFF2u);
        EXPECT_EQ(e.Head(), Common::OutOfMemoryError().Head());
        // With a cause too: neither the record nor a copy of the shared
        // out-of-memory record can be made, so the result is that record.
        Error withCause = MakeError(kBareKind, WI_LOCATION_AT("F", 1), 0x78, u"t", {}, cause);
        EXPECT_EQ(withCause.GetCode(), 0xFFF2u);

        // A shared head cannot be copied: AddCause says so and changes nothing.
        EXPECT_FALSE(other.AddCause(cause));
        EXPECT_EQ(other.Head(), shared.Head());
        EXPECT_FALSE(other.GetCause().IsSet());
    }
    // Destroying the out-of-memory handles left the static record intact.
    EXPECT_EQ(Common::OutOfMemoryError().GetCode(), 0xFFF2u);
    EXPECT_TRUE(other.AddCause(cause));
    EXPECT_NE(other.Head(), shared.Head());
    EXPECT_EQ(other.GetCause().Head(), cause.Head());
    EXPECT_STREQ(other.GetString("name"), "n");
}

TEST(DynamicBuffer, WriteAndWriteAt) {
    Common::DynamicBuffer b;
    EXPECT_TRUE(b.Write("abc", 3));
    EXPECT_TRUE(b.Write(nullptr, 2));
    EXPECT_TRUE(b.WriteAt(1, "X", 1));
    EXPECT_FALSE(b.WriteAt(4, "YZ", 2));
    ASSERT_EQ(b.Size(), 5u);
    EXPECT_EQ(std::memcmp(b.Data(), "aXc\0\0", 5), 0);
}

}  // namespace

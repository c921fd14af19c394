// The fields injected behind the signature of the program file, from the
// signed test programs with blocks appended (tests/data/pe) and from
// blocks given directly.
#include <gtest/gtest.h>

#include "logic/injected_data.h"
#include "support/operations/operations_test_util.h"
#include "support/operations/start_test_util.h"

namespace {

using namespace starttest;
using TolvInstaller::InjectedData;

std::vector<std::uint8_t> Block(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(InjectedData, FieldsOfTheProgramFile) {
    winsys::testing::CreateMachine();
    struct Case {
        const char* fixture;
        std::vector<std::pair<std::string, std::string>> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"injected64.exe",
         {{"registration_address", "https://dc.example.test"}, {"brand_id", "partner-7"}},
         {"after", ""}},
        {"injected32.exe", {{"brand_id", "b2"}}, {"registration_address"}},
        {"signed64.exe", {}, {"registration_address", "brand_id"}},
        {"unsigned32.exe", {}, {"registration_address"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        WriteFile(HostPath(std::string("programs\\") + c.fixture),
                  ReadFile(fs::path(WI_TEST_DATA) / "pe" / c.fixture));
        const InjectedData data(u"C:\\programs\\" + Core::WidenUtf8String(c.fixture));
        for (const auto& [name, value] : c.present) {
            EXPECT_TRUE(data.HasField(name)) << name;
            EXPECT_EQ(data.GetField(name), value);
        }
        for (const auto& name : c.absent) EXPECT_FALSE(data.HasField(name)) << name;
    }
    EXPECT_FALSE(InjectedData(u"C:\\programs\\absent.exe").HasField("registration_address"));
}

TEST(InjectedData, AnAbsentFieldIsAnInternalError) {
    const InjectedData data(Block(""));
    try {
        data.GetField("brand_id");
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), TolvInstaller::kErrorInjectedFieldMissing);
        EXPECT_EQ(e.GetText(), u"An internal error");
    }
}

TEST(InjectedData, TokensOfABlock) {
    struct Case {
        const char* block;
        std::map<std::string, std::string> fields;
    } cases[] = {
        // "h" ~ "k=v"
        {"aA~az12", {{"registration_address", "h"}, {"k", "v"}}},
        // The last token may end with the block.
        {"aA", {{"registration_address", "h"}}},
        // A later registration_address replaces the first token.
        {"aA~cmVnaXN0cmF0aW9uX2FkZHJlc3M9eg~", {{"registration_address", "z"}}},
        // "=x" and "nokey" are skipped, parsing goes on.
        {"~PXg~bm9rZXk~az12", {{"k", "v"}}},
        // An empty token ends the parsing.
        {"aA~~az12", {{"registration_address", "h"}}},
        // '+' makes the token invalid, which ends the parsing.
        {"aA~a+12~az12", {{"registration_address", "h"}}},
        // Line breaks inside a token are skipped.
        {"a\r\nA~az\n12", {{"registration_address", "h"}, {"k", "v"}}},
        {"", {}},
        {"~~~~", {}},
    };
    for (const Case& c : cases) {
        const InjectedData data(Block(c.block));
        for (const auto& [name, value] : c.fields) {
            ASSERT_TRUE(data.HasField(name)) << c.block << " " << name;
            EXPECT_EQ(data.GetField(name), value) << c.block;
        }
        for (const char* other : {"registration_address", "k", "=x", "nokey", ""}) {
            if (!c.fields.count(other)) {
                EXPECT_FALSE(data.HasField(other)) << c.block << other;
            }
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include "fuzz/msi_property_line_target.h"
#include "support/fuzz_replay.h"
#include "winsys/msi.h"

namespace {

using Pairs = std::vector<winsys::MsiCommandLineProperty>;

TEST(MsiPropertyLine, ReadsAssignmentsByWindowsInstallerRules) {
    struct Case {
        const char16_t* line;
        Pairs pairs;
    } cases[] = {
        {u"", {}},
        {u"   \t ", {}},
        {u"A=1", {{u"A", u"1"}}},
        {u"A=\"1\"", {{u"A", u"1"}}},
        {u"A=\"\"", {{u"A", u""}}},
        {u"A=", {{u"A", u""}}},
        {u"  A=\"x y\"\tB=z  ", {{u"A", u"x y"}, {u"B", u"z"}}},
        {u"A=\"a\"\"b\"", {{u"A", u"a\"b"}}},
        {u"A=\"\"\"\"", {{u"A", u"\""}}},
        {u"A=\"x\"\" REMOVE=\"\"ALL\"", {{u"A", u"x\" REMOVE=\"ALL"}}},
        {u"A=\"C:\\Program Files\\\"", {{u"A", u"C:\\Program Files\\"}}},
        {u"A=x=y", {{u"A", u"x=y"}}},
        {u"A=1 A=2", {{u"A", u"1"}, {u"A", u"2"}}},
        {u"A=\"\u00e9\U0001F600\"", {{u"A", u"\u00e9\U0001F600"}}},
    };
    for (const auto& c : cases) {
        Pairs pairs{{u"stale", u"x"}};
        EXPECT_EQ(winsys::ParseMsiPropertyLine(c.line, pairs), static_cast<UINT>(ERROR_SUCCESS));
        EXPECT_EQ(pairs, c.pairs);
    }
    Pairs pairs{{u"stale", u"x"}};
    EXPECT_EQ(winsys::ParseMsiPropertyLine(nullptr, pairs), static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_TRUE(pairs.empty());
}

TEST(MsiPropertyLine, MalformedLinesAreRefusedWhole) {
    // An unquoted value cannot smuggle a second assignment; the raw form of
    // an injection closes its quote and is read as two properties, which the
    // doubled form above avoids.
    for (const char16_t* line : {u"A", u"=1", u"A 1", u"A=\"open", u"A=\"x\"y", u"A=x\"y",
                                 u"\"A\"=1", u"A=1 B", u"A=\"x\"\"", u"A=\"a\"\"\"b\""}) {
        Pairs pairs{{u"stale", u"x"}};
        EXPECT_EQ(winsys::ParseMsiPropertyLine(line, pairs),
                  static_cast<UINT>(ERROR_INVALID_COMMAND_LINE))
            << std::u16string(line).size();
        EXPECT_TRUE(pairs.empty());
    }
    Pairs pairs;
    ASSERT_EQ(winsys::ParseMsiPropertyLine(u"A=\"x\" REMOVE=\"ALL\"", pairs),
              static_cast<UINT>(ERROR_SUCCESS));
    EXPECT_EQ(pairs, (Pairs{{u"A", u"x"}, {u"REMOVE", u"ALL"}}));
}

// Every line that reads writes back, quoted, to the same pairs.
TEST(MsiPropertyLine, FuzzSeedsRoundTrip) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_property_line", fuzz::MsiPropertyLine));
}

}  // namespace

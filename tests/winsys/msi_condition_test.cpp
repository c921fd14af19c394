// The engine's conditions and formatted text over a fixed set of symbols.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/winsys_targets.h"
#include "msi/engine/condition.h"
#include "support/fuzz_replay.h"

namespace {

using winsys::msi::engine::EvaluateCondition;
using winsys::msi::engine::FormatText;

using FixedSymbols = fuzz::MsiConditionSymbols;

TEST(MsiCondition, EvaluatesTheInstallerGrammar) {
    FixedSymbols symbols;
    struct Case {
        const char16_t* condition;
        MSICONDITION result;
    } cases[] = {
        {u"", MSICONDITION_NONE},
        {u"   ", MSICONDITION_NONE},
        {u"VersionNT", MSICONDITION_TRUE},
        {u"Installed", MSICONDITION_FALSE},
        {u"NOT Installed", MSICONDITION_TRUE},
        {u"not installed", MSICONDITION_TRUE},  // keywords without case; a missing property
        {u"VersionNT >= 600", MSICONDITION_TRUE},
        {u"VersionNT < 600", MSICONDITION_FALSE},
        {u"NUMBER = 12 AND NAME = \"Agent\"", MSICONDITION_TRUE},
        {u"NAME = \"agent\"", MSICONDITION_FALSE},
        {u"NAME ~= \"agent\"", MSICONDITION_TRUE},
        {u"NAME >< \"gen\"", MSICONDITION_TRUE},
        {u"NAME << \"Ag\"", MSICONDITION_TRUE},
        {u"NAME >> \"nt\"", MSICONDITION_TRUE},
        {u"LOWER ~<< \"AG\"", MSICONDITION_TRUE},
        {u"EMPTY OR NAME", MSICONDITION_TRUE},
        {u"EMPTY XOR NAME", MSICONDITION_TRUE},
        {u"NAME EQV NUMBER", MSICONDITION_TRUE},
        {u"NAME IMP EMPTY", MSICONDITION_FALSE},
        {u"(EMPTY OR NAME) AND NOT (NUMBER = 13)", MSICONDITION_TRUE},
        {u"%OS = \"Windows_NT\"", MSICONDITION_TRUE},
        {u"&Core = 3", MSICONDITION_TRUE},
        {u"!Core = 2", MSICONDITION_TRUE},
        {u"$cMain = 3 AND ?cMain = 3", MSICONDITION_TRUE},
        {u"&Missing = 3", MSICONDITION_FALSE},
        {u"&Missing = -1", MSICONDITION_TRUE},
        {u"\"12\" = 12", MSICONDITION_FALSE},  // a quoted literal is text
        {u"\"12\" <> 12", MSICONDITION_TRUE},
        // A property beside a quoted literal compares as text, whatever its
        // value reads as; beside an integer, as an integer.
        {u"Installed OR ALLOWINSTALL = \"1\"", MSICONDITION_TRUE},
        {u"NUMBER = \"12\"", MSICONDITION_TRUE},
        {u"NUMBER < \"9\"", MSICONDITION_TRUE},
        {u"NUMBER < 9", MSICONDITION_FALSE},
        {u"NUMBER = VersionNT", MSICONDITION_FALSE},
        {u"NAME = 12", MSICONDITION_FALSE},
        {u"NAME <> 12", MSICONDITION_TRUE},
        {u"&Core = \"3\"", MSICONDITION_FALSE},  // a state is an integer
        {u"NUMBER >< 4 AND NUMBER >> 12 AND NUMBER << 0", MSICONDITION_TRUE},
        {u"NOT NOT NAME", MSICONDITION_TRUE},
        {u"EMPTY OR NAME AND EMPTY", MSICONDITION_FALSE},  // AND binds tighter than OR
        {u"NAME OR EMPTY XOR NAME", MSICONDITION_FALSE},   // OR tighter than XOR
        {u"NAME = ", MSICONDITION_ERROR},
        {u"(NAME", MSICONDITION_ERROR},
        {u"NAME = \"open", MSICONDITION_ERROR},
        {u"NAME ~", MSICONDITION_ERROR},
        {u"AND", MSICONDITION_ERROR},
    };
    for (const auto& c : cases) {
        std::u16string text = c.condition;
        EXPECT_EQ(EvaluateCondition(text, symbols), c.result)
            << std::string(text.begin(), text.end());
    }
}

// Nesting within the bound evaluates; past it the condition is a syntax
// error, however deep (a recursive reading would exhaust the stack).
TEST(MsiCondition, NestingPastTheBoundIsASyntaxError) {
    FixedSymbols symbols;
    auto parens = [](size_t n) {
        return std::u16string(n, u'(') + u"NAME" + std::u16string(n, u')');
    };
    auto nots = [](size_t n) {
        std::u16string s;
        for (size_t i = 0; i < n; ++i) s += u"NOT ";
        return s + u"NAME";
    };
    const size_t bound = winsys::msi::engine::kMaxConditionDepth;
    EXPECT_EQ(EvaluateCondition(parens(bound), symbols), MSICONDITION_TRUE);
    EXPECT_EQ(EvaluateCondition(parens(bound + 1), symbols), MSICONDITION_ERROR);
    EXPECT_EQ(EvaluateCondition(parens(20000), symbols), MSICONDITION_ERROR);
    EXPECT_EQ(EvaluateCondition(nots(bound), symbols), MSICONDITION_TRUE);
    EXPECT_EQ(EvaluateCondition(nots(bound + 1), symbols), MSICONDITION_ERROR);
    EXPECT_EQ(EvaluateCondition(nots(20000), symbols), MSICONDITION_ERROR);
    // Depth is nesting, not length: many groups side by side are fine.
    std::u16string wide = u"NAME";
    for (int i = 0; i < 2000; ++i) wide += u" AND (NAME OR NOT EMPTY)";
    EXPECT_EQ(EvaluateCondition(wide, symbols), MSICONDITION_TRUE);
}

TEST(MsiCondition, FuzzSeeds) {
    ASSERT_TRUE(fuzz_replay::Replay("msi_condition", fuzz::MsiCondition));
}

TEST(MsiCondition, FormatsPropertiesFilesFoldersAndEscapes) {
    FixedSymbols symbols;
    struct Case {
        const char16_t* text;
        const char16_t* result;
    } cases[] = {
        {u"Hello [NAME]", u"Hello Agent"},
        {u"[MISSING]x", u"x"},
        {u"[[INNER]]", u"Agent"},
        {u"[#fMain] /run", u"C:\\Tools\\main.exe /run"},
        {u"[!fMain]", u"C:\\Tools\\main.exe"},
        {u"[$cMain]data", u"C:\\Tools\\data"},
        {u"[%OS]", u"Windows_NT"},
        {u"[\\[]NAME[\\]]", u"[NAME]"},
        {u"a[~]b", nullptr},  // a null character between the two
        {u"no brackets", u"no brackets"},
        {u"[open", u"[open"},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        std::u16string expected = c.result ? c.result : std::u16string(u"a\0b", 3);
        EXPECT_EQ(FormatText(text, symbols), expected) << std::string(text.begin(), text.end());
    }
}

}  // namespace

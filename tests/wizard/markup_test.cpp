// The markup of texts with links: the words a text splits into, the tags a
// word carries, and the layout over fixed metrics (7 pixels a character,
// 8 in bold, 16 high, 17 in bold).
#include "wizard/widgets/markup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "fuzz/wizard_targets.h"
#include "support/fuzz_replay.h"

namespace {

namespace M = WTLWidgets::Markup;

M::Size FixedMetrics(M::Font font, std::u16string_view text) {
    const int advance = font == M::Font::Bold ? 8 : 7;
    return {advance * static_cast<int>(text.size()), font == M::Font::Bold ? 17 : 16};
}

M::Layout Lay(std::u16string_view text, int limit = 1000, bool centred = false,
              std::u16string_view hovered = {}) {
    M::LayoutOptions options;
    options.limit = limit;
    options.centred = centred;
    options.hovered = hovered;
    return M::LayOut(text, options, FixedMetrics);
}

std::string Utf8(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

TEST(MarkupPieces, EachWordKeepsTheCharacterThatEndsIt) {
    const struct {
        std::u16string text;
        std::vector<std::u16string> pieces;
    } cases[] = {
        {u"", {}},
        {u"one two", {u"one ", u"two"}},
        {u"one\ntwo", {u"one\n", u"two"}},
        {u"a\u200Bb", {u"a\u200B", u"b"}},
        {u"\u4E00\u3001\u4E8C", {u"\u4E00\u3001", u"\u4E8C"}},
        {u"<url 'x'>y z", {u"<url 'x'>y ", u"z"}},
        {std::u16string(u"ab\0cd", 5), {u"ab"}},
        {u"a  b", {u"a ", u" ", u"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        EXPECT_EQ(M::SplitPieces(c.text), c.pieces);
    }
}

TEST(MarkupPieces, TagsSetFlagsAndIncompleteTagsStayText) {
    const struct {
        std::u16string piece;
        std::u16string text;
        std::uint32_t flags;
        std::u16string link;
        int leading = 0;
        int trailing = 0;
    } cases[] = {
        {u"<b>word", u"word", M::kBoldOn, u""},
        {u"<bold>word", u"word", M::kBoldOn, u""},
        {u"<B>Word", u"Word", M::kBoldOn, u""},
        {u"word</b> ", u"word ", M::kBoldOff, u""},
        {u"<b>word</bold>", u"word", M::kBoldOn | M::kBoldOff, u""},
        {u"<br/>next", u"next", M::kLineBreak, u""},
        {u"<url='https://a.example/x'>Link ", u"Link ", M::kLinkStart, u"https://a.example/x"},
        {u"<url=\"https://a.example/x\">Link", u"Link", M::kLinkStart, u"https://a.example/x"},
        {u"<url='T'>word</url>", u"word", M::kLinkStart | M::kLinkEnd, u"T"},
        {u"word</url>", u"word", M::kLinkEnd, u""},
        // Incomplete or empty: plain text.
        {u"<url=''>word", u"word", 0, u""},
        {u"<url='abc", u"<url='abc", 0, u""},
        {u"<url=abc'>x", u"<url=abc'>x", 0, u""},
        {u"<b", u"<b", 0, u""},
        {u"</url", u"</url", 0, u""},
        {u"<br>", u"<br>", 0, u""},
        // The closing mark is looked for after the opening one.
        {u"'><url='T'>x", u"x", M::kLinkStart, u"T"},
        // Each mark takes the other quote when its own is absent.
        {u"<url=\"T'>x", u"x", M::kLinkStart, u"T"},
        {u"\nword", u"word", 0, u"", 1, 0},
        {u"word\n", u"word", 0, u"", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.piece));
        const M::Run run = M::ParsePiece(c.piece);
        EXPECT_EQ(run.text, c.text);
        EXPECT_EQ(run.flags, c.flags);
        EXPECT_EQ(run.link, c.link);
        EXPECT_EQ(run.leadingLineFeeds, c.leading);
        EXPECT_EQ(run.trailingLineFeeds, c.trailing);
    }
}

TEST(MarkupLayout, ThreeLinkedWordsAreOneRunThatAClickAnywhereHits) {
    const M::Layout layout = Lay(u"See <url='https://help.example/a'>the help pages</url> now");
    ASSERT_EQ(layout.runs.size(), 3u);
    const M::Run& link = layout.runs[1];
    EXPECT_EQ(link.text, u"the help pages ");
    EXPECT_EQ(M::DrawnText(link), u"the help pages");
    EXPECT_EQ(link.link, u"https://help.example/a");
    EXPECT_EQ(link.font, M::Font::Link);
    EXPECT_EQ(link.ink, M::Ink::Link);
    EXPECT_EQ(link.x, 28);
    EXPECT_EQ(link.width, 15 * 7);
    const M::Run& after = layout.runs[2];
    EXPECT_EQ(after.text, u"now");
    EXPECT_EQ(after.font, M::Font::Normal);
    EXPECT_EQ(after.ink, M::Ink::Normal);
    EXPECT_EQ(after.x, 28 + 15 * 7);
    for (int x : {28, 40, 80, 120, 133}) {
        const M::Run* hit = M::LinkAt(layout.runs, x, 8);
        ASSERT_NE(hit, nullptr) << x;
        EXPECT_EQ(hit->link, u"https://help.example/a");
    }
    EXPECT_EQ(M::LinkAt(layout.runs, 10, 8), nullptr);
    EXPECT_EQ(M::LinkAt(layout.runs, 140, 8), nullptr);
    EXPECT_EQ(M::LinkAt(layout.runs, 40, 17), nullptr);
    EXPECT_EQ(layout.plain, u"See the help pages now");

    const M::Layout hovered = Lay(u"See <url='https://help.example/a'>the help pages</url> now",
                                  1000, false, u"https://help.example/a");
    EXPECT_EQ(hovered.runs[1].ink, M::Ink::HoveredLink);
    EXPECT_EQ(hovered.runs[2].ink, M::Ink::Normal);
}

TEST(MarkupLayout, ALinkWrappedOverTwoLinesKeepsItsTargetOnBoth) {
    const M::Layout layout = Lay(u"<url='T'>aaaa bbbb cccc</url>", 70);
    ASSERT_EQ(layout.runs.size(), 2u);
    EXPECT_EQ(layout.runs[0].text, u"aaaa bbbb ");
    EXPECT_EQ(layout.runs[1].text, u"cccc");
    EXPECT_EQ(layout.runs[1].y, 16);
    EXPECT_EQ(layout.runs[1].link, u"T");
    EXPECT_EQ(M::LinkAt(layout.runs, 3, 20)->link, u"T");
}

TEST(MarkupLayout, WordsOfALinkInAnotherFontStayRunsOfTheirOwn) {
    // Joined, "click here" would be drawn all in bold and pass the limit.
    const M::Layout layout = Lay(u"<url='T'>click <b>here</b> now</url>", 95);
    ASSERT_EQ(layout.runs.size(), 3u);
    EXPECT_EQ(layout.runs[0].text, u"click ");
    EXPECT_EQ(layout.runs[0].font, M::Font::Link);
    EXPECT_EQ(layout.runs[1].text, u"here ");
    EXPECT_EQ(layout.runs[1].font, M::Font::Bold);
    EXPECT_EQ(layout.runs[1].x, 42);
    EXPECT_EQ(layout.runs[1].link, u"T");
    // After the bold word the link goes on in the normal font, on the next line.
    EXPECT_EQ(layout.runs[2].text, u"now");
    EXPECT_EQ(layout.runs[2].font, M::Font::Normal);
    EXPECT_EQ(layout.runs[2].ink, M::Ink::Link);
    EXPECT_EQ(layout.runs[2].y, 16);
}

struct Place {
    std::u16string text;
    int x;
    int y;
    M::Font font = M::Font::Normal;
};

void ExpectPlaces(const M::Layout& layout, const std::vector<Place>& places) {
    ASSERT_EQ(layout.runs.size(), places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.runs[i].text, places[i].text);
        EXPECT_EQ(layout.runs[i].x, places[i].x);
        EXPECT_EQ(layout.runs[i].y, places[i].y);
        EXPECT_EQ(layout.runs[i].font, places[i].font);
    }
}

TEST(MarkupLayout, WordsWrapBreakAndCentre) {
    // Wrapping at 50: each word of 35 pixels needs a line of its own.
    ExpectPlaces(Lay(u"aaaa bbbb cccc", 50),
                 {{u"aaaa ", 0, 0}, {u"bbbb ", 0, 16}, {u"cccc", 0, 32}});
    EXPECT_EQ(Lay(u"aaaa bbbb cccc", 50).height, 48);
    // Bold for one word only.
    ExpectPlaces(Lay(u"<b>bold</b> plain"), {{u"bold ", 0, 0, M::Font::Bold}, {u"plain", 40, 0}});
    // A line break inside a sentence starts the word at the left edge, and
    // the next word follows it.
    ExpectPlaces(Lay(u"one <br/>two three"),
                 {{u"one ", 0, 0}, {u"two ", 0, 16}, {u"three", 28, 16}});
    // A line feed at the start of a word: one line lower.
    ExpectPlaces(Lay(u"one \ntwo"), {{u"one ", 0, 0}, {u"", 0, 16}, {u"two", 0, 16}});
    ExpectPlaces(Lay(u"one\ntwo"), {{u"one", 0, 0}, {u"two", 0, 16}});
    // Centred in 100: the line of 35 moves right by 32.
    ExpectPlaces(Lay(u"ab cd", 100, true), {{u"ab ", 32, 0}, {u"cd", 53, 0}});
    ExpectPlaces(Lay(u"aaaa bbbb cccc", 50, true),
                 {{u"aaaa ", 7, 0}, {u"bbbb ", 7, 16}, {u"cccc", 11, 32}});
}

TEST(MarkupLayout, BadMarkupAndLongWordsGivePlainText) {
    const struct {
        std::u16string text;
        std::u16string plain;
    } cases[] = {
        {u"<b", u"<b"},
        {u"a <url='x", u"a <url='x"},
        {u"<url=x'>y", u"<url=x'>y"},
        {u"<url=''>empty</url> target", u"empty target"},
        {u"</b></url></bold> closed", u" closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        const M::Layout layout = Lay(c.text, 30);
        EXPECT_EQ(layout.plain, c.plain);
        for (const M::Run& run : layout.runs) EXPECT_TRUE(run.link.empty());
    }
    // A word wider than the limit stays on the first line, and the next
    // word goes below it.
    const std::u16string word(10000, u'w');
    const M::Layout layout = Lay(word + u" next", 30);
    ASSERT_EQ(layout.runs.size(), 2u);
    EXPECT_EQ(layout.runs[0].y, 0);
    EXPECT_EQ(layout.runs[0].x, 0);
    EXPECT_EQ(layout.runs[1].y, 16);
    EXPECT_EQ(layout.height, 32);
    // Nothing to show: no runs, no height.
    EXPECT_TRUE(Lay(u"").runs.empty());
    EXPECT_EQ(Lay(u"").height, 0);
}

TEST(MarkupFuzzSeeds, EachSeedLaysOutSoundly) {
    ASSERT_TRUE(fuzz_replay::Replay("wizard_markup", fuzz::WizardMarkup));
}

}  // namespace

// Text XML: the whitespace model, the dialect's accepted and rejected
// input with positions, the writer's layout and escaping, and round trips.
#include "core/xml_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "xml_test_util.h"

using xml_parser::document;
using xml_parser::tag;
using xml_test::Dump;
using xml_test::Parse;
using xml_test::parsed;
using xml_test::Write;

namespace {

std::string DumpOf(const std::string& xml, bool* ok = nullptr) {
    parsed p;
    Parse(p, xml);
    if (ok) *ok = p.ok;
    return Dump(p.doc);
}

}  // namespace

TEST(XmlParserTest, WhitespaceModelGivesTheDocumentedPieces) {
    struct Case {
        const char* xml;
        const char* dump;
    } cases[] = {
        {"<a>  x   y  </a>", "a{}[\"x y\"]"},
        {"<a xml:space=\"preserve\">  x   y  </a>", "a{xml:space=\"preserve\" }[\"  x   y  \"]"},
        {"<a>\n <b/>\n <c/>\n</a>", "a{}[\"\" b{}[\"\"] \" \" c{}[\"\"] \"\"]"},
        {"<a>Hello <b>world</b> again</a>", "a{}[\"Hello \" b{}[\"world\"] \" again\"]"},
        {"<a><b/>x<c/></a>", "a{}[\"\" b{}[\"\"] \"x\" c{}[\"\"] \"\"]"},
        {"<a> <b/> </a>", "a{}[\"\" b{}[\"\"] \"\"]"},
        {"<a v=\"  a   b \"/>", "a{v=\"a b\" }[\"\"]"},
        {"<a v='&#32;a'/>", "a{v=\" a\" }[\"\"]"},
        {"<a v=\"x\ty\"/>", "a{v=\"x y\" }[\"\"]"},
        {"<a v='say \"hi\"'/>", "a{v=\"say \"hi\"\" }[\"\"]"},
        {"<a>x &amp; y</a>", "a{}[\"x & y\"]"},
        {"<a>&lt;&gt;&quot;&apos;&amp;</a>", "a{}[\"<>\"'&\"]"},
        {"<a>&#65;&#x42;&#X43;</a>", ""},  // "&#X" is not a reference
        {"<a>&#x1F600;</a>", "a{}[\"\xF0\x9F\x98\x80\"]"},
        {"<a>x <!-- c --> y</a>", "a{}[\"x y\"]"},
        {"<a>x<?pi stuff?>y</a>", "a{}[\"xy\"]"},
        {"<a> <![CDATA[ p\r\n\tq ]]> </a>", "a{}[\" p\n\tq \"]"},
        {"<a><![CDATA[a]b]]]></a>", "a{}[\"a]b]\"]"},
        {"<a><![CDATA[<&>]]></a>", "a{}[\"<&>\"]"},
        {"<a>\xC3\xA9t\xC3\xA9</a>", "a{}[\"\xC3\xA9t\xC3\xA9\"]"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE a SYSTEM \"a.dtd\">\n"
         "<!-- before --><a/><!-- after -->\n",
         "a{}[\"\"]"},
        {"<a></a  >", "a{}[\"\"]"},
        {"<a b = 'c' />", "a{b=\"c\" }[\"\"]"},
        {"<_a:b.c-d/>", "_a:b.c-d{}[\"\"]"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        std::string dump = DumpOf(c.xml, &ok);
        if (*c.dump == 0) {
            EXPECT_FALSE(ok) << c.xml;
            continue;
        }
        EXPECT_TRUE(ok) << c.xml;
        EXPECT_EQ(dump, c.dump) << c.xml;
    }
}

TEST(XmlParserTest, PreserveModeReachesDescendantsAndEndsWithTheElement) {
    parsed p;
    Parse(p,
          "<r> <p xml:space=\"preserve\"> a  <c xml:space=\"default\"> b  </c> </p>  z  "
          "<q xml:space=\"Preserve\"> y  </q></r>");
    ASSERT_TRUE(p.ok);
    const tag* pr = p.root()->FindChild("p");
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(pr->Text[0], u" a  ");
    EXPECT_EQ(pr->Text[1], u" ");
    EXPECT_EQ(pr->Children[0]->Text[0], u" b  ");
    EXPECT_EQ(p.root()->Text[1], u" z ");
    EXPECT_EQ(p.root()->FindChild("q")->Text[0], u"y");
}

TEST(XmlParserTest, PreserveKeepsCarriageReturns) {
    parsed p;
    Parse(p, "<a xml:space=\"preserve\">\r\n\tx\r\n</a>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.root()->Text[0], u"\r\n\tx\r\n");
}

TEST(XmlParserTest, RejectedInputStopsAtItsPosition) {
    struct Case {
        const char* name;
        std::string xml;
        int line;
        int column;
        xml_parser::ParseProblem problem;
    } cases[] = {
        {"duplicate attribute", "<a x='1' x='2'/>", 1, 10,
         xml_parser::ParseProblem::DuplicateAttribute},
        {"end tag differs in case", "<a></A>", 1, 4, xml_parser::ParseProblem::MismatchedEnd},
        {"unknown entity", "<a>&nbsp;</a>", 1, 4, xml_parser::ParseProblem::UnknownReference},
        {"entity without semicolon", "<a>&amp </a>", 1, 4,
         xml_parser::ParseProblem::UnknownReference},
        {"empty character reference", "<a>&#;</a>", 1, 4,
         xml_parser::ParseProblem::UnknownReference},
        {"character reference above U+10FFFF", "<a>\n  &#x110000;</a>", 2, 3,
         xml_parser::ParseProblem::UnknownReference},
        {"document type with internal subset", "<!DOCTYPE a [<!ENTITY x 'y'>]><a/>", 1, 13,
         xml_parser::ParseProblem::DeclarationSubset},
        {"name with a byte above 0x7F", "<a\xC3\xA9/>", 1, 3, xml_parser::ParseProblem::Malformed},
        {"text after the root", "<a/>x", 1, 5, xml_parser::ParseProblem::AfterRoot},
        {"text before the root", "x<a/>", 1, 1, xml_parser::ParseProblem::Malformed},
        {"second root", "<a/><b/>", 1, 5, xml_parser::ParseProblem::AfterRoot},
        {"unclosed root", "<a><b></b>", 1, 11, xml_parser::ParseProblem::EndOfInput},
        {"empty input", "", 1, 1, xml_parser::ParseProblem::NoElement},
        {"only a declaration", "<?xml version='1.0'?>", 1, 22, xml_parser::ParseProblem::NoElement},
        {"lone less-than", "<a>< b</a>", 1, 4, xml_parser::ParseProblem::Malformed},
        {"slash without greater-than", "<a/ >", 1, 3, xml_parser::ParseProblem::Malformed},
        {"equals without quote", "<a b=c/>", 1, 6, xml_parser::ParseProblem::Malformed},
        {"less-than in a value", "<a b='<'/>", 1, 7, xml_parser::ParseProblem::Malformed},
        {"control byte in content", std::string("<a>x\x01</a>"), 1, 5,
         xml_parser::ParseProblem::ControlCharacter},
        {"NUL byte in content", std::string("<a>x\0</a>", 9), 1, 5,
         xml_parser::ParseProblem::NulCharacter},
        {"control byte in a comment", "<a><!-- \x02 --></a>", 1, 9,
         xml_parser::ParseProblem::ControlCharacter},
        {"overlong UTF-8", "<a>x\xC0\xAF</a>", 1, 5, xml_parser::ParseProblem::InvalidUtf8},
        {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>", 1, 5, xml_parser::ParseProblem::InvalidUtf8},
        {"UTF-8 above U+10FFFF", "<a>\xF4\x90\x80\x80</a>", 1, 5,
         xml_parser::ParseProblem::InvalidUtf8},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", 1, 6, xml_parser::ParseProblem::InvalidUtf8},
        {"truncated sequence", "<a>\xE2\x82</a>", 1, 6, xml_parser::ParseProblem::InvalidUtf8},
        {"UTF-16 document", std::string("\xFF\xFE<\0a\0/\0>\0", 10), 1, 1,
         xml_parser::ParseProblem::InvalidUtf8},
        {"attribute without value", "<a b/>", 1, 5, xml_parser::ParseProblem::Malformed},
        {"unknown markup declaration", "<a><!ELEMENT a ANY></a>", 1, 4,
         xml_parser::ParseProblem::Malformed},
        {"position after a tab", "<a>\n\t&bad;</a>", 2, 9,
         xml_parser::ParseProblem::UnknownReference},
        {"three bytes of the binary magic", "BXM", 1, 1, xml_parser::ParseProblem::Malformed},
        {"too deep", std::string(300, 'x'), 1, 1, xml_parser::ParseProblem::TooDeep},
    };
    // 300 nested elements exceed the nesting limit.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<e>";
    cases[sizeof cases / sizeof cases[0] - 1].xml = deep;
    cases[sizeof cases / sizeof cases[0] - 1].column = 1 + 3 * 256;
    for (const auto& c : cases) {
        parsed p;
        Parse(p, c.xml);
        EXPECT_FALSE(p.ok) << c.name;
        EXPECT_EQ(p.line, c.line) << c.name;
        EXPECT_EQ(p.column, c.column) << c.name;
        EXPECT_EQ(p.failure.problem, c.problem) << c.name;
        EXPECT_FALSE(xml_parser::DescribeParseFailure(p.failure).empty()) << c.name;
    }
}

// What a person reads of a failed parse: the problem, and the element it
// lies in where it has one.
TEST(XmlParserTest, FailuresAreDescribedWithTheirElement) {
    const struct {
        std::string xml;
        const char16_t* text;
    } cases[] = {
        {std::string("<a>x\0</a>", 9),
         u"the file holds a NUL character, which XML does not allow."},
        {"<installer><db><record>", u"the file ends before the element 'record' is closed."},
        {"<a><b x='1", u"the file ends before the element 'b' is closed."},
        {"<a></b>", u"an end tag does not close the element 'a'."},
        {"<a x='1' x='2'/>", u"the attribute 'x' is given twice."},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><a>&e;</a>",
         u"a document type declaration with declarations inside it (such as entities, also "
         u"external ones) is not accepted."},
        {"<a>&e;</a>",
         u"the entity reference is not one of &amp; &lt; &gt; &quot; &apos; or a character "
         u"reference."},
    };
    for (const auto& c : cases) {
        parsed p;
        Parse(p, c.xml);
        EXPECT_FALSE(p.ok) << c.xml;
        EXPECT_EQ(xml_parser::DescribeParseFailure(p.failure), c.text) << c.xml;
    }
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<e>";
    parsed p;
    Parse(p, deep);
    EXPECT_EQ(xml_parser::DescribeParseFailure(p.failure),
              u"the elements are nested deeper than 256 levels.");
    parsed fine;
    Parse(fine, "<a/>");
    EXPECT_TRUE(fine.ok);
    EXPECT_EQ(fine.failure.problem, xml_parser::ParseProblem::None);
}

// Positions of rejected input far into the document: on either side of the
// lexer's block boundaries, after tabs and long lines, and with the input
// read in small pieces, they match a byte-by-byte count of the same text.
TEST(XmlParserTest, RejectedInputFarInStopsAtItsPosition) {
    // Line and column (1-based, a tab to the next multiple of 8) of byte `at`.
    auto positionOf = [](const std::string& text, std::size_t at) {
        int line = 1, col = 0;
        for (std::size_t i = 0; i < at; ++i) {
            if (text[i] == '\n') {
                ++line;
                col = 0;
            } else {
                col = text[i] == '\t' ? (col | 7) + 1 : col + 1;
            }
        }
        return std::make_pair(line, col + 1);
    };
    std::string body = "<root>\n";
    for (int i = 0; body.size() < 3 * 32768 + 500; ++i) {
        body += i % 5 ? "\t<e a='\t1'>text</e>\n" : "  <e>";
        body += std::string(static_cast<std::size_t>(i % 97), 'x') + (i % 5 ? "" : "</e>\n");
    }
    const std::size_t block = 32768;
    for (std::size_t at : {std::size_t{40}, block - 3, block, block + 1, 2 * block - 1,
                           2 * block + 2, 3 * block + 7}) {
        // The bad reference goes into the text at or after `at`.
        std::size_t where = body.find("text", at);
        ASSERT_NE(where, std::string::npos);
        std::string xml = body.substr(0, where) + "&bad;" + body.substr(where) + "</root>";
        const auto want = positionOf(xml, where);
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{4093}}) {
            parsed p;
            Parse(p, xml, chunk);
            EXPECT_FALSE(p.ok) << at << " " << chunk;
            EXPECT_EQ(p.line, want.first) << at << " " << chunk;
            EXPECT_EQ(p.column, want.second) << at << " " << chunk;
        }
    }
}

TEST(XmlParserTest, NestingUpToTheLimitParses) {
    std::string xml;
    for (int i = 0; i < xml_parser::kMaxDepth; ++i) xml += "<e>";
    for (int i = 0; i < xml_parser::kMaxDepth; ++i) xml += "</e>";
    parsed p;
    Parse(p, xml);
    EXPECT_TRUE(p.ok);
}

TEST(XmlParserTest, ByteOrderMarkIsSkippedAndNotCounted) {
    parsed p;
    Parse(p, "\xEF\xBB\xBF<a>x</a>y");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.column, 9);
    Parse(p, "\xEF\xBB\xBF<a>x</a>");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.root()->Text[0], u"x");
}

TEST(XmlParserTest, InputErrorFailsTheParse) {
    struct failing_input : xml_parser::input_stream {
        std::string data = "<a><b>text</b>";
        std::size_t sent = 0;
        void Read(void* buffer, std::size_t size, std::size_t* count) override {
            *count = 0;
            if (sent == data.size()) {
                SetLastError(Common::Error(Common::ErrorLocation{}, 0x40001));
                return;
            }
            std::size_t n = std::min(size, data.size() - sent);
            std::memcpy(buffer, data.data() + sent, n);
            sent += n;
            *count = n;
        }
    } in;
    document doc;
    int line = 0, column = 0;
    EXPECT_FALSE(xml_parser::ParseDocument(doc, in, line, column));
    EXPECT_EQ(in.LastError().GetCode(), 0x40001u);
    // The partly built tree stays.
    ASSERT_NE(doc.Root(), nullptr);
    EXPECT_NE(doc.Root()->FindChild("b"), nullptr);
}

TEST(XmlParserTest, TokensSpanningReadsAndBlocksGiveTheSameTree) {
    std::string xml = "<?xml version='1.0'?><root a=\"x &amp; y\">";
    for (int i = 0; i < 3000; ++i) {
        xml += "<item id=\"" + std::to_string(i) + "\" name='\xC3\xA9l\xC3\xA9ment'>t\xE2\x82\xAC" +
               std::to_string(i) + " &lt;x&gt; <![CDATA[c]d]]> </item>\n  <!-- a comment -->";
    }
    xml += "</root>";
    parsed whole, bytewise;
    Parse(whole, xml);
    Parse(bytewise, xml, 1);
    ASSERT_TRUE(whole.ok);
    ASSERT_TRUE(bytewise.ok);
    EXPECT_EQ(Dump(whole.doc), Dump(bytewise.doc));
    EXPECT_EQ(whole.root()->Children.size(), 3000u);
}

TEST(XmlParserTest, TagOperations) {
    tag t("a");
    EXPECT_EQ(t.Text.size(), 1u);
    EXPECT_EQ(t.Parent, nullptr);
    t.Attributes["n"] = u"  -42xyz";
    t.Attributes["w"] = u"\u0141x";
    t.Attributes["e"] = u"";
    EXPECT_EQ(t.GetIntAttribute("n", 7), -42);
    EXPECT_EQ(t.GetIntAttribute("e", 7), 0);
    EXPECT_EQ(t.GetIntAttribute("missing", 7), 7);
    EXPECT_EQ(t.GetAttribute("w", "d"), "\x41x");
    EXPECT_EQ(t.GetAttribute("missing", "d"), "d");

    t.Text[0] = u"p0";
    t.InsertChild(1, new tag("c"));   // after piece 0
    t.InsertChild(0, new tag("a0"));  // first
    t.InsertChild(t.Text.size(), new tag("z"));
    t.InsertChild(2, new tag("m"));
    std::string d;
    xml_test::Dump(d, t);
    EXPECT_EQ(d,
              "a{e=\"\" n=\"  -42xyz\" w=\"\xC5\x81x\" }[\"\" a0{}[\"\"] \"p0\" m{}[\"\"] \"\" "
              "c{}[\"\"] \"\" z{}[\"\"] \"\"]");
    EXPECT_EQ(t.FindChild("m")->Parent, &t);
    EXPECT_EQ(t.FindChild("zz"), nullptr);
}

// Tags are taken from chunks of the thread that makes them but owned as
// before: trees made on threads that have ended, handed over and freed
// elsewhere, or freed while other threads go on parsing, are whole, and
// every chunk goes back (checked under AddressSanitizer's leak check and
// ThreadSanitizer).
TEST(XmlParserTest, TreesMadeOnOtherThreadsAreFreedAnywhere) {
    std::string xml = "<root>";
    for (int i = 0; i < 2000; ++i) xml += "<item n='" + std::to_string(i) + "'><x/>t</item>";
    xml += "</root>";
    const std::string expected = DumpOf(xml);
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<tag>> roots(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            parsed p;
            Parse(p, xml);
            if (p.ok) roots[t] = p.doc.ReleaseRoot();
            // A tag made alone, kept past the thread's end.
            if (roots[t]) roots[t]->InsertChild(0, std::make_unique<tag>("first"));
        });
    }
    for (auto& thread : threads) thread.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(roots[t]) << t;
        EXPECT_EQ(roots[t]->Children.size(), 2001u);
        EXPECT_EQ(roots[t]->Children[0]->Name, "first");
        roots[t]->Children.erase(roots[t]->Children.begin());
        roots[t]->Text.erase(roots[t]->Text.begin());
    }
    // Half are freed here, the rest on threads that parse again meanwhile.
    document check;
    check.SetRoot(std::move(roots[0]));
    EXPECT_EQ(Dump(check), expected);
    check.Clear();
    roots[1].reset();
    for (int t = 2; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            roots[t].reset();
            parsed p;
            Parse(p, xml);
        });
    }
    for (auto& thread : threads) thread.join();
}

// A thread's chunk is used again only once no tag in it is left: a tag
// made while another one lives never takes that one's place.
TEST(XmlParserTest, TagsMadeWhileOthersLiveDoNotOverlapThem) {
    const std::string keep(100, 'k');
    auto first = std::make_unique<tag>("first");
    auto kept = std::make_unique<tag>(keep);
    kept->Text[0] = u"kept text";
    first.reset();  // the chunk still holds `kept`
    std::vector<std::unique_ptr<tag>> made;
    for (int i = 0; i < 50; ++i) made.push_back(std::make_unique<tag>(std::string(100, 'm')));
    for (const auto& t : made) EXPECT_NE(t.get(), kept.get());
    EXPECT_EQ(kept->Name, keep);
    EXPECT_EQ(kept->Text[0], u"kept text");
    made.clear();
    kept.reset();
    // With none left, new tags are whole as ever.
    auto again = std::make_unique<tag>("again");
    EXPECT_EQ(again->Name, "again");
    EXPECT_EQ(again->Text.size(), 1u);
}

TEST(XmlParserTest, ParseReplacesThePreviousRoot) {
    parsed p;
    Parse(p, "<a/>");
    ASSERT_TRUE(p.ok);
    Parse(p, "x");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.root(), nullptr);
}

// ---- writer ----

namespace {

std::unique_ptr<tag> Make(const char* name, std::vector<std::u16string> pieces = {u""},
                          std::vector<std::unique_ptr<tag>> children = {}) {
    auto t = std::make_unique<tag>(name);
    t->Text = std::move(pieces);
    for (auto& c : children) {
        c->Parent = t.get();
        t->Children.push_back(std::move(c));
    }
    return t;
}

std::string WriteTree(std::unique_ptr<tag> root, unsigned flags) {
    document doc;
    doc.SetRoot(std::move(root));
    return Write(doc, flags);
}

}  // namespace

TEST(XmlWriterTest, IndentedLayoutOfElementOnlyContent) {
    parsed p;
    Parse(p, "<a>\n <b/>\n <c/>\n</a>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Write(p.doc, 1 | 4), "<a>\r\n\t<b />\r\n\t<c />\r\n</a>\r\n");
    EXPECT_EQ(Write(p.doc, 4), "<a><b/>\r\n<c/></a>\r\n");
}

TEST(XmlWriterTest, MixedContentStandsOnSeparateLinesAndReadsBack) {
    parsed p;
    Parse(p, "<a>Hello <b>world</b> again</a>");
    ASSERT_TRUE(p.ok);
    std::string out = Write(p.doc, 1 | 4);
    EXPECT_EQ(out, "<a>\r\n\tHello\r\n\t<b>world</b>\r\n\tagain\r\n</a>\r\n");
    parsed back;
    Parse(back, out);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(Dump(back.doc), Dump(p.doc));
}

TEST(XmlWriterTest, DocumentFrame) {
    struct Case {
        unsigned flags;
        const char* out;
    } cases[] = {
        {0, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<r/>\r\n"},
        {1, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<r>\r\n</r>\r\n"},
        {2 | 4, "\xEF\xBB\xBF<r/>\r\n"},
        {1 | 2 | 4, "\xEF\xBB\xBF<r>\r\n</r>\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(WriteTree(Make("r"), c.flags), c.out) << c.flags;
    document empty;
    xml_parser::string_output out;
    xml_parser::WriteDocument(empty, out, 1);
    EXPECT_EQ(out.Data(), "");
    xml_parser::WriteDocument(empty, out, 8);
    EXPECT_EQ(out.Data(), "");
}

TEST(XmlWriterTest, EscapingOfTextAndValues) {
    struct Case {
        std::u16string text;
        const char* element;
        const char* attribute;
    } cases[] = {
        {u"a b", "<x v=\"a b\">a b</x>", nullptr},
        {u"a  b", "<x v=\"a &#32;b\">a &#32;b</x>", nullptr},
        {u" a ", "<x v=\"&#32;a&#32;\">&#32;a&#32;</x>", nullptr},
        {u"   ", "<x v=\"&#32; &#32;\">&#32; &#32;</x>", nullptr},
        {u"<&>\"'", "<x v=\"&lt;&amp;>&quot;'\">&lt;&amp;>\"'</x>", nullptr},
        {u"l1\nl2", "<x v=\"l1&#10;l2\"><![CDATA[l1\r\nl2]]></x>", nullptr},
        {u"a]]>\nb", "<x v=\"a]]>&#10;b\">a]]>&#10;b</x>", nullptr},
        {u"t\tr\r", "<x v=\"t&#9;r&#13;\">t&#9;r&#13;</x>", nullptr},
        {u"c\r\nd", "<x v=\"c&#13;&#10;d\">c&#13;&#10;d</x>", nullptr},
        {u"\xE9\u20AC\U0001F600",
         "<x v=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\">"
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</x>",
         nullptr},
        {std::u16string(u"s\xD800z\uFFFE", 4), "<x v=\"s&#55296;z&#65534;\">s&#55296;z&#65534;</x>",
         nullptr},
        {std::u16string(u"n\0", 2), "<x v=\"n&#0;\">n&#0;</x>", nullptr},
    };
    for (const auto& c : cases) {
        auto root = Make("r", {u"", u""});
        auto x = Make("x", {c.text});
        x->Attributes["v"] = c.text;
        x->Parent = root.get();
        root->Children.push_back(std::move(x));
        std::string out = WriteTree(std::move(root), 4);
        std::string expected = std::string("<r>") + c.element + "</r>\r\n";
        EXPECT_EQ(out, expected) << xml_test::Utf8(c.text);
        parsed back;
        Parse(back, out);
        ASSERT_TRUE(back.ok) << out;
        ASSERT_EQ(back.root()->Children.size(), 1u);
        EXPECT_EQ(back.root()->Children[0]->Text[0], c.text) << out;
        EXPECT_EQ(back.root()->Children[0]->Attributes["v"], c.text) << out;
    }
}

TEST(XmlWriterTest, CommentTag) {
    auto root = Make("r", {u"", u""});
    auto c = Make("!--", {u"a--b\n---\xD83D\uFFFF"});
    c->Parent = root.get();
    root->Children.push_back(std::move(c));
    std::string out = WriteTree(std::move(root), 4);
    EXPECT_EQ(out,
              "<r><!-- a-\xE2\x80\x8B-b\r\n-\xE2\x80\x8B-\xE2\x80\x8B-\xEF\xBF\xBD\xEF\xBF\xBD "
              "--></r>\r\n");
    parsed back;
    Parse(back, out);
    EXPECT_TRUE(back.ok);
}

TEST(XmlWriterTest, EmptyChildrenAndPiecesAtChildEdges) {
    std::vector<std::unique_ptr<tag>> kids;
    kids.push_back(Make("e"));
    kids.push_back(Make("f", {u"v"}));
    auto root = Make("r", {u"lead ", u" ", u" tail"}, std::move(kids));
    document doc;
    doc.SetRoot(std::move(root));
    EXPECT_EQ(Write(doc, 1 | 4), "<r>\r\n\tlead\r\n\t<e />\r\n\t<f>v</f>\r\n\ttail\r\n</r>\r\n");
    EXPECT_EQ(Write(doc, 4), "<r>lead\r\n<e/>\r\n<f>v</f>\r\ntail</r>\r\n");
    for (unsigned flags : {0u, 1u}) {
        parsed back;
        Parse(back, Write(doc, flags));
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(Dump(back.doc), Dump(doc)) << flags;
    }
}

TEST(XmlWriterTest, WriteFailuresStayInTheOutput) {
    struct full_output : xml_parser::output_stream {
        void Write(const void*, std::size_t, std::size_t* count) override { *count = 0; }
    } out;
    document doc;
    doc.SetRoot(Make("r"));
    xml_parser::WriteDocument(doc, out, 1);
    EXPECT_EQ(out.LastError().GetCode(), xml_parser::kErrorDiskFull);
}

// ---- round trips ----

namespace {

// A random tree with texts full of edge spaces, line breaks, markup
// characters and non-ASCII text.
std::unique_ptr<tag> RandomTree(std::mt19937& rng, int depth) {
    static const char16_t* words[] = {u"a",      u"b c",        u"  ",   u" x ",   u"\n",
                                      u"l1\nl2", u"]]>",        u"<&>",  u"\"'",   u"\t",
                                      u"\xE9",   u"\U0001F600", u"\r\n", u"&#32;", u""};
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto text = [&]() {
        std::u16string s;
        int n = pick(4);
        for (int i = 0; i < n; ++i) s += words[pick(15)];
        return s;
    };
    static const char* names[] = {"a", "bb", "c:d", "e.f", "g-h", "_i"};
    auto t = std::make_unique<tag>(names[pick(6)]);
    int attrs = pick(4);
    for (int i = 0; i < attrs; ++i) t->Attributes[names[pick(6)]] = text();
    t->Text[0] = text();
    int kids = depth > 0 ? pick(4) : 0;
    for (int i = 0; i < kids; ++i) {
        t->InsertChild(t->Text.size(), RandomTree(rng, depth - 1).release());
        t->Text.back() = text();
    }
    return t;
}

// Gives the pieces the shape a read gives them: a read never yields a
// piece 0 of one space before a child (whitespace after a start tag is
// dropped); indented text was separated from children by whitespace, so
// its pieces carry the separating space next to every child.
void MakeReadLike(tag& root, bool indented) {
    std::vector<tag*> todo{&root};
    while (!todo.empty()) {
        tag* t = todo.back();
        todo.pop_back();
        for (std::size_t k = 0; k < t->Text.size(); ++k) {
            std::u16string& s = t->Text[k];
            bool childAfter = k + 1 < t->Text.size();
            if (indented) {
                if (k > 0 && !s.empty() && s[0] != u' ') s.insert(0, 1, u' ');
                if (k > 0 && childAfter && s.empty()) s = u" ";
                if (childAfter && !s.empty() && s.back() != u' ') s.push_back(u' ');
                if (k > 0 && childAfter && s == u"  ") s = u" ";
                if (k > 0 && !childAfter && s == u" ") s.clear();
            }
            if (k == 0 && childAfter && s == u" ") s.clear();
        }
        for (auto& c : t->Children) todo.push_back(c.get());
    }
}

}  // namespace

TEST(XmlRoundTripTest, CompactTextAndBinaryGiveTheSameTree) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 300; ++i) {
        document doc;
        doc.SetRoot(RandomTree(rng, 4));
        MakeReadLike(*doc.Root(), false);
        std::string compact = Write(doc, 0);
        parsed back;
        Parse(back, compact);
        ASSERT_TRUE(back.ok) << compact;
        ASSERT_EQ(Dump(back.doc), Dump(doc)) << compact;

        std::string binary = Write(doc, 8);
        parsed fromBinary;
        Parse(fromBinary, binary);
        ASSERT_TRUE(fromBinary.ok);
        ASSERT_EQ(Dump(fromBinary.doc), Dump(doc));
    }
}

TEST(XmlRoundTripTest, IndentedOutputOfReadDocumentsReadsBackTheSame) {
    // Indentation adds line breaks beside children, which read back as the
    // spaces that separated text from children in the document it came
    // from: so trees that came from a read survive the indented layout.
    std::mt19937 rng(777);
    for (int i = 0; i < 300; ++i) {
        document doc;
        doc.SetRoot(RandomTree(rng, 4));
        MakeReadLike(*doc.Root(), true);
        std::string indented = Write(doc, 1);
        parsed back;
        Parse(back, indented);
        ASSERT_TRUE(back.ok) << indented;
        ASSERT_EQ(Dump(back.doc), Dump(doc)) << indented;
    }
}

TEST(XmlRoundTripTest, XmllintFormattedDocumentReadsEqualToTheOriginal) {
    std::string original = xml_test::DataDir() + "/xml/formatting.xml";
    std::string formatted = testing::TempDir() + "xml_formatted.xml";
    std::string cmd =
        std::string(WI_XMLLINT) + " --format '" + original + "' > '" + formatted + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto read = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    parsed a, b;
    Parse(a, read(original));
    Parse(b, read(formatted));
    ASSERT_TRUE(a.ok) << a.line << ":" << a.column;
    ASSERT_TRUE(b.ok) << b.line << ":" << b.column;
    EXPECT_EQ(Dump(a.doc), Dump(b.doc));
    // Our own indented output is accepted by xmllint as well.
    std::string ours = testing::TempDir() + "xml_ours.xml";
    {
        std::ofstream f(ours, std::ios::binary);
        f << Write(a.doc, 1);
    }
    EXPECT_EQ(std::system(("xmllint --noout '" + ours + "'").c_str()), 0);
}

TEST(XmlRoundTripTest, PreservedWhitespaceIsWrittenExactly) {
    // Line breaks that stand for edge spaces and indentation would be kept
    // as text inside xml:space="preserve"; such content is written as is.
    parsed p;
    Parse(p, "<r><p xml:space=\"preserve\"> a  <c> b </c>\r\n<d/>\t</p> <q/></r>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Write(p.doc, 1 | 4),
              "<r>\r\n\t<p xml:space=\"preserve\">&#32;a &#32;<c>&#32;b&#32;</c>&#13;&#10;<d />&#9;"
              "</p>\r\n\t<q />\r\n</r>\r\n");
    for (unsigned flags : {0u, 1u}) {
        parsed back;
        Parse(back, Write(p.doc, flags));
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(Dump(back.doc), Dump(p.doc)) << flags;
    }
}

TEST(XmlParserTest, WhitespaceAfterAPreservingRootIsNotText) {
    parsed p;
    Parse(p, "<r xml:space=\"preserve\"> x </r>\r\n  <!-- c -->\n");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.root()->Text[0], u" x ");
}

// Binary XML: layout-1 writing and reading, layout-2 reading, the string
// table, the stream limits and damaged streams; and the replay of the
// fuzzing seed corpora through both readers.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/xml_reader.h"
#include "xml_test_util.h"

using xml_parser::document;
using xml_parser::tag;
using xml_test::Dump;
using xml_test::Parse;
using xml_test::parsed;
using xml_test::Write;

namespace {

// Writes seven bits per byte, lowest first, with the top bit set on each byte but the last. 200
// becomes C8 01: its low seven bits are 0x48, plus 0x80 gives 0xC8, and 1 is left over. Zero still
// takes one byte, and a 32-bit value at most five.
std::string Varint(std::uint32_t v) {
    std::string out;
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

// The length counts bytes, not characters, so UTF-8 text must already be encoded when it gets
// here.
std::string Str(const std::string& s) {
    return Varint(static_cast<std::uint32_t>(s.size())) + s;
}

// Layout-1 element "r" without attributes holding only the text `text`.
std::string Layout1(const std::string& body) {
    // Puts just the signature and the two version bytes in front; the caller supplies the complete
    // root element as the body.
    return std::string("BXML\x01\x01", 6) + body;
}

}  // namespace

// The tree mixes what a writer could easily lose: empty pieces, leading and trailing blanks, a
// character outside the 16-bit range and a zero character inside a text. The dump comparison
// checks the content, the byte comparison the format.
TEST(XmlBinaryTest, TreeReadsBackWithNamesValuesChildrenAndEmptyPieces) {
    auto root = std::make_unique<tag>("root");
    root->Attributes["id"] = u"\xE9t\xE9 \U0001F600";
    root->Text[0] = u"";
    root->InsertChild(1, new tag("child"));
    // An element holds one more text piece than it has children; inserting the first child made
    // room for this second piece.
    root->Text[1] = u"  between\n ";
    root->InsertChild(2, new tag("child"));
    root->Children[1]->Text[0] = std::u16string(u"x\0y", 3);
    document doc;
    doc.SetRoot(std::move(root));
    // Flag 8 selects the binary form; the other three flags do not show in the bytes expected
    // below.
    std::string bytes = Write(doc, 8 | 1 | 2 | 4);
    ASSERT_EQ(bytes.substr(0, 6), std::string("BXML\x01\x01", 6));
    parsed back;
    Parse(back, bytes);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(Dump(back.doc), Dump(doc));
    // The text did not end at its zero character.
    EXPECT_EQ(back.root()->Children[1]->Text[0].size(), 3u);
    EXPECT_EQ(back.root()->Children[0]->Parent, back.root());
    // The exact layout.
    std::string expected = Layout1(std::string("\x00\x04root\x01\x01\x02id", 11) +
                                   Str("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80") + "\x03" + Str("") +
                                   std::string("\x02\x05"
                                               "child\x00\x01\x00",
                                               10) +
                                   Str("  between\n ") + std::string("\x02\x00\x01", 3) +
                                   Str(std::string("x\0y", 3)) + Str(""));
    // A name is written as its index in a table shared by elements and attributes. An index equal
    // to the table's size brings in a new name, with its length and letters following: root is 0,
    // id is 1, child is 2. The second child writes just the 2. After the name come the attribute
    // count, the attributes, the piece count, and then pieces and children in turn.
    EXPECT_EQ(bytes, expected);
}

TEST(XmlBinaryTest, RepeatedNamesAreStoredOnce) {
    auto root = std::make_unique<tag>("list");
    // 150 distinct names push the index past 127, where it grows to two bytes, and the last 50
    // children bring repeats.
    for (int i = 0; i < 200; ++i) {
        root->InsertChild(root->Text.size(), new tag("item-" + std::to_string(i % 150)));
    }
    document doc;
    doc.SetRoot(std::move(root));
    std::string bytes = Write(doc, 8);
    // Children 150..199 reuse names 1..50: one byte for index < 128, two
    // above; each child is name + count byte + piece count + empty piece.
    std::size_t firstUses = 0;
    // Index, one length byte and the letters. Name i has index i + 1 because the root's name took
    // index 0.
    for (int i = 0; i < 150; ++i)
        firstUses += Varint(static_cast<std::uint32_t>(i + 1)).size() + 1 +
                     ("item-" + std::to_string(i)).size();
    std::size_t laterUses = 0;
    for (int i = 150; i < 200; ++i)
        laterUses += Varint(static_cast<std::uint32_t>(i % 150 + 1)).size();
    EXPECT_EQ(laterUses, 50u);
    // Header 6, root name 6, its attribute count 1, its piece count 2 (201 needs two bytes) and
    // its first empty piece 1. The 4 per child are its attribute count, piece count and empty
    // piece, and the root's empty piece after it. With 1413 for first uses and 50 for later ones
    // the sum is 2279.
    std::size_t expected = 6 + (1 + 1 + 4) + 1 + 2 + 1 + firstUses + laterUses + 200 * 4;
    EXPECT_EQ(bytes.size(), expected);
    parsed back;
    Parse(back, bytes);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(Dump(back.doc), Dump(doc));
}

TEST(XmlBinaryTest, LengthOf200BytesTakesTwoBytes) {
    auto root = std::make_unique<tag>("r");
    root->Text[0] = std::u16string(200, u'a');
    document doc;
    doc.SetRoot(std::move(root));
    std::string bytes = Write(doc, 8);
    // The seven bytes are index 0, name length 1, the letter r, no attributes, one piece, and the
    // length 200 as C8 01.
    EXPECT_EQ(bytes, Layout1(std::string("\x00\x01r\x00\x01\xC8\x01", 7) + std::string(200, 'a')));
}

// The first version byte picks the layout, and 0 and 3 are refused. The second may differ from 1,
// as the 7 shows.
TEST(XmlBinaryTest, VersionBytes) {
    std::string body = std::string("\x00\x01r\x00\x01\x01z", 7);
    parsed p;
    Parse(p, std::string("BXML\x01\x07", 6) + body);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(Dump(p.doc), "r{}[\"z\"]");
    Parse(p, std::string("BXML\x03\x01", 6) + body);
    EXPECT_FALSE(p.ok);
    // A failed parse leaves no root, although the same object held a good document just before.
    EXPECT_EQ(p.root(), nullptr);
    Parse(p, std::string("BXML\x00\x01", 6) + body);
    EXPECT_FALSE(p.ok);
    // Ends before the version bytes.
    Parse(p, "BXML");
    EXPECT_FALSE(p.ok);
}

TEST(XmlBinaryTest, EveryTruncationFailsWithTheEndOfFileError) {
    auto root = std::make_unique<tag>("r");
    root->Attributes["a"] = u"value";
    root->InsertChild(1, new tag("c"));
    root->Text[1] = u"tail";
    document doc;
    doc.SetRoot(std::move(root));
    std::string bytes = Write(doc, 8);
    // Starts at 4 so that the signature is whole, and stops one byte short of the complete stream.
    for (std::size_t n = 4; n < bytes.size(); ++n) {
        std::string cut = bytes.substr(0, n);
        xml_parser::memory_input in(cut.data(), cut.size());
        document d;
        int line, column;
        EXPECT_FALSE(xml_parser::ParseDocument(d, in, line, column)) << n;
        EXPECT_EQ(in.LastError().GetCode(), xml_parser::kErrorEndOfFile) << n;
        EXPECT_EQ(line, 1);
        EXPECT_GE(column, 5) << n;
        // Columns count bytes from 1, so the error must lie after the signature and no further
        // than one past the end: for n = 4 that leaves exactly 5.
        EXPECT_LE(column, static_cast<int>(n) + 1) << n;
    }
}

TEST(XmlBinaryTest, LayoutTwoDeliversOddTextsToTheNarrowEvent) {
    struct recorder : xml_parser::xml_reader_interface {
        std::string log;
        void StartElement(const std::string& name) override { log += "<" + name + ">"; }
        void EndElement() override { log += "</>"; }
        void Attribute(const std::string& n, const std::u16string& v) override {
            log += "@" + n + "=" + xml_test::Utf8(v);
        }
        void Text(const std::u16string& t) override { log += "'" + xml_test::Utf8(t) + "'"; }
        // Receives the texts whose stored length is odd.
        void NarrowText(const std::string& t) override { log += "n'" + t + "'"; }
    };
    // <root a="v">"x" <c>(odd "raw")</c> "y"</root>; indexes start at 1.
    std::string body = Varint(1) + Str("root") + Varint(2) + Str("a") + Varint(2) + "v" +
                       Varint(0) + Varint(2) + "x" + Varint(3) + Str("c") + Varint(0) + Varint(7) +
                       "raw" + Varint(0) + Varint(2) + "y" + Varint(0);
    // Layout 2 stores twice the byte length, plus 1 for a narrow text: 2 stands for one byte, 7
    // for the three bytes of raw. A zero in place of a name index ends the attributes or the
    // children.
    std::string bytes = std::string("\x02\x01", 2) + body;
    xml_parser::memory_input in(bytes.data(), bytes.size());
    recorder r;
    std::uint8_t version[2];
    // The reader starts at the root element, so the version bytes must be consumed first.
    ASSERT_TRUE(in.ReadExact(version, 2));
    xml_parser::xml_reader_binary_new reader(in, r);
    EXPECT_TRUE(reader.ReadElement());
    EXPECT_EQ(r.log, "<root>@a=v'x'<c>n'raw'</>'y'</>");

    parsed p;
    Parse(p, "BXML" + bytes);
    ASSERT_TRUE(p.ok);
    // The tree does not keep the narrow text: element c ends up with an empty piece.
    EXPECT_EQ(Dump(p.doc), "root{a=\"v\" }[\"x\" c{}[\"\"] \"y\"]");
}

// A length above the reader's limit counts as corruption at once, however much input follows. One
// within the limit, such as 1000000 with three bytes present, is accepted and then fails at the
// end of the input.
TEST(XmlBinaryTest, DamagedStreamsFailWithoutReadingWhatTheyClaim) {
    // In the varint cases the fifth byte is the critical one. It supplies bits 28 and up, so just
    // its low four bits fit into 32; 0x1F sets a fifth. A continuation bit on it is refused too.
    struct Case {
        const char* name;
        std::string bytes;
        // The huge child count ends as end of file, not corruption: the pieces present are read
        // before the shortage shows. A piece count of zero is corrupt, because even an element
        // without children has one piece.
        std::uint32_t error;
    } cases[] = {
        {"text length beyond the input",
         Layout1(std::string("\x00\x01r\x00\x01", 5) + Varint(0x7FFFFFFF)),
         xml_parser::kErrorFileCorrupted},
        {"text length beyond the limit but within 32 bits",
         Layout1(std::string("\x00\x01r\x00\x01", 5) + Varint(0xFFFFFFFF)),
         xml_parser::kErrorFileCorrupted},
        {"text length within the limit, input short",
         Layout1(std::string("\x00\x01r\x00\x01", 5) + Varint(1000000) + "abc"),
         xml_parser::kErrorEndOfFile},
        {"varint of six bytes",
         Layout1(std::string("\x00\x01r\x00", 4) + "\x81\x81\x81\x81\x81\x01"),
         xml_parser::kErrorFileCorrupted},
        {"varint above 32 bits", Layout1(std::string("\x00\x01r\x00", 4) + "\x81\x81\x81\x81\x1F"),
         xml_parser::kErrorFileCorrupted},
        {"huge child count",
         Layout1(std::string("\x00\x01r\x00", 4) + Varint(0xFFFFFFFF) + Str("") +
                 std::string("\x00\x00\x01", 3) + Str("") + Str("")),
         xml_parser::kErrorEndOfFile},
        {"text count of zero", Layout1(std::string("\x00\x01r\x00\x00", 5)),
         xml_parser::kErrorFileCorrupted},
        {"name length beyond the input", Layout1("\x05" + Varint(0x4000001)),
         xml_parser::kErrorFileCorrupted},
        {"odd attribute length in layout 2",
         std::string("BXML\x02\x01", 6) + Varint(1) + Str("r") + Varint(2) + Str("a") + Varint(3) +
             "v",
         xml_parser::kErrorFileCorrupted},
    };
    for (const auto& c : cases) {
        xml_parser::memory_input in(c.bytes.data(), c.bytes.size());
        document d;
        int line, column;
        EXPECT_FALSE(xml_parser::ParseDocument(d, in, line, column)) << c.name;
        EXPECT_EQ(in.LastError().GetCode(), c.error) << c.name;
    }
}

TEST(XmlBinaryTest, NestingBeyondTheLimitFails) {
    // Builds a chain of elements named e. The outermost brings in the name and the inner ones
    // refer to index 0. An element with a child has two pieces, the innermost one.
    auto nested = [](int depth) {
        std::string body;
        for (int i = 0; i < depth; ++i)
            body += (i == 0 ? std::string("\x00\x01"
                                          "e",
                                          3)
                            : std::string("\x00", 1)) +
                    std::string("\x00", 1) + Varint(i + 1 < depth ? 2 : 1) + Str("");
        // The second pieces of the outer elements follow once the innermost is complete, one for
        // each level but the last. Depth 2 gives 00 01 e 00 02 00, then 00 00 01 00, then 00.
        for (int i = 1; i < depth; ++i) body += Str("");
        return Layout1(body);
    };
    parsed p;
    // The limit itself is still accepted; one level more is not.
    Parse(p, nested(xml_parser::kMaxDepth));
    EXPECT_TRUE(p.ok);
    std::string deep = nested(xml_parser::kMaxDepth + 1);
    xml_parser::memory_input in(deep.data(), deep.size());
    document d;
    int line, column;
    EXPECT_FALSE(xml_parser::ParseDocument(d, in, line, column));
    EXPECT_EQ(in.LastError().GetCode(), xml_parser::kErrorFileCorrupted);
}

TEST(XmlBinaryTest, MoreThan255AttributesFailTheWriteAndWriteNothing) {
    auto root = std::make_unique<tag>("r");
    // The excess sits in a child, so the failure must also suppress the root that precedes it in
    // the stream.
    root->InsertChild(1, new tag("c"));
    for (int i = 0; i < 256; ++i) root->Children[0]->Attributes["a" + std::to_string(i)] = u"v";
    document doc;
    doc.SetRoot(std::move(root));
    xml_parser::string_output out;
    xml_parser::WriteDocument(doc, out, 8);
    EXPECT_EQ(out.Data(), "");
    EXPECT_EQ(out.LastError().GetCode(), xml_parser::kErrorFileCorrupted);
    // Leaves 255 attributes, the largest number that can be written; a fresh output is used
    // because the first one holds the error.
    doc.Root()->Children[0]->Attributes.erase("a0");
    xml_parser::string_output ok;
    xml_parser::WriteDocument(doc, ok, 8);
    EXPECT_TRUE(ok.IsOk());
    parsed p;
    Parse(p, ok.Data());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.root()->Children[0]->Attributes.size(), 255u);
}

// The stream announces two attributes and gives index 1 for both, the second time without the
// name.
TEST(XmlBinaryTest, TreeBuilderKeepsTheFirstValueOfARepeatedAttribute) {
    std::string bytes = Layout1(std::string("\x00\x01r\x02\x01\x01"
                                            "a",
                                            7) +
                                Str("first") + Varint(1) + Str("second") + Varint(1) + Str("t"));
    parsed p;
    Parse(p, bytes);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Dump(p.doc), "r{a=\"first\" }[\"t\"]");
}

// The seed corpora of the fuzz targets: every file is read without a
// crash, and the ones named "ok-*" read successfully.
TEST(XmlCorpusTest, SeedCorporaReplay) {
    for (const char* dir : {"xml", "bxml"}) {
        std::string path = xml_test::DataDir() + "/fuzz/" + dir;
        DIR* d = opendir(path.c_str());
        // A missing directory ends the test here, before readdir would be given a null handle.
        ASSERT_NE(d, nullptr) << path;
        int files = 0;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // Leaves out the entries for the directory itself and its parent, and hidden files.
            if (name[0] == '.') continue;
            std::ifstream f(path + "/" + name, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            std::string bytes = ss.str();
            // These seeds are stored without the signature, which is what makes the parser take
            // them as binary.
            if (std::string(dir) == "bxml") bytes = "BXML" + bytes;
            parsed p;
            Parse(p, bytes);
            if (name.rfind("ok-", 0) == 0) {
                EXPECT_TRUE(p.ok) << dir << "/" << name << " " << p.line << ":" << p.column;
                // What was read writes and reads back the same in both forms.
                for (unsigned flags : {0u, 8u}) {
                    parsed back;
                    // Flags 0 gives the text form and 8 the binary one.
                    Parse(back, Write(p.doc, flags));
                    EXPECT_TRUE(back.ok) << name;
                    EXPECT_EQ(Dump(back.doc), Dump(p.doc)) << name;
                }
            }
            ++files;
        }
        closedir(d);
        // Keeps an empty or nearly empty directory from passing unnoticed.
        EXPECT_GT(files, 3) << dir;
    }
}

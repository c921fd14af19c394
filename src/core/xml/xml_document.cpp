// Reading a whole document: the recursive-descent parser over the text
// lexer, with the hand-over to the binary reader.
#include <memory>

#include "core/xml_parser.h"
#include "core/xml_reader.h"
#include "xml_lexer.h"

namespace xml_parser {

namespace {

class parser {
public:
    explicit parser(xml_lexer& lexer) : Lexer_(lexer) {}

    // Parses the element whose start-tag name was just read.
    bool ParseElement(tag& t, int depth) {
        if (depth > kMaxDepth) return false;
        bool preserve = Lexer_.Preserve();
        xml_lexer::Token tok = Lexer_.Next();
        while (tok == xml_lexer::TOKEN_ATTR_NAME) {
            const std::string& name = Lexer_.Name();
            auto inserted = t.Attributes.emplace(name, std::u16string());
            if (!inserted.second) return false;
            std::u16string& value = inserted.first->second;
            if (Lexer_.Next() != xml_lexer::TOKEN_EQUALS) return false;
            while ((tok = Lexer_.Next()) == xml_lexer::TOKEN_TEXT) value += Lexer_.Text();
            if (inserted.first->first == "xml:space" && value == u"preserve") preserve = true;
        }
        if (tok == xml_lexer::TOKEN_EMPTY_END) return true;
        if (tok != xml_lexer::TOKEN_START_CLOSE) return false;
        Lexer_.SetPreserve(preserve);
        for (;;) {
            tok = Lexer_.Next();
            switch (tok) {
                case xml_lexer::TOKEN_TEXT:
                    t.Text.back() += Lexer_.Text();
                    break;
                case xml_lexer::TOKEN_START_NAME: {
                    tag* child = new tag(Lexer_.Name());
                    t.InsertChild(t.Text.size(), child);
                    if (!ParseElement(*child, depth + 1)) return false;
                    Lexer_.SetPreserve(preserve);
                    break;
                }
                case xml_lexer::TOKEN_END_NAME:
                    if (Lexer_.Name() != t.Name) return false;
                    return Lexer_.Next() == xml_lexer::TOKEN_START_CLOSE;
                default:
                    return false;
            }
        }
    }

private:
    xml_lexer& Lexer_;
};

}  // namespace

bool ParseDocument(document& doc, input_stream& input, int& line, int& column) {
    doc.Clear();
    xml_lexer lexer(input);
    bool ok = false;
    xml_lexer::Token tok = lexer.Next();
    if (tok == xml_lexer::TOKEN_BINARY) {
        std::uint64_t consumed = 0;
        ok = ReadBinaryDocument(doc, input, &consumed);
        line = 1;
        column = consumed > 0x7FFFFFF0u ? 0x7FFFFFFF : static_cast<int>(5 + consumed);
        return ok;
    }
    if (tok == xml_lexer::TOKEN_START_NAME) {
        doc.SetRoot(std::make_unique<tag>(lexer.Name()));
        parser p(lexer);
        lexer.SetPreserve(false);
        if (p.ParseElement(*doc.Root(), 1)) {
            lexer.SetPreserve(false);
            tok = lexer.Next();
            ok = tok == xml_lexer::TOKEN_END && input.IsOk();
        }
    }
    line = lexer.Line();
    column = lexer.Column();
    return ok;
}

}  // namespace xml_parser

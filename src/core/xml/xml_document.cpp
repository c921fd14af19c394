// Reading a whole document: the recursive-descent parser over the text
// lexer, with the hand-over to the binary reader.
#include <memory>
#include <vector>

#include "core/xml_parser.h"
#include "core/xml_reader.h"
#include "xml_lexer.h"

namespace xml_parser {

namespace {

class parser {
public:
    explicit parser(xml_lexer& lexer) : Lexer_(lexer) {}

    // Parses the element whose start-tag name was just read. Its children
    // and the text pieces after them are gathered in the scratch lists of
    // its depth and moved into the element when it ends (also when the
    // parse fails there, so that the partly built tree stays whole): each
    // element's lists are allocated once, at their final size.
    bool ParseElement(tag& t, int depth) {
        if (depth > kMaxDepth) return false;
        const std::size_t level = static_cast<std::size_t>(depth);
        if (Levels_.size() <= level) Levels_.resize(level + 1);
        const bool ok = ParseBody(t, depth);
        Adopt(t, Levels_[level]);
        return ok;
    }

private:
    struct pending {
        std::vector<std::unique_ptr<tag>> Children;
        std::vector<std::u16string> Text;  // the pieces after each child
    };

    bool ParseBody(tag& t, int depth) {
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
        const std::size_t level = static_cast<std::size_t>(depth);
        for (;;) {
            tok = Lexer_.Next();
            switch (tok) {
                case xml_lexer::TOKEN_TEXT: {
                    pending& mine = Levels_[level];
                    (mine.Text.empty() ? t.Text.back() : mine.Text.back()) += Lexer_.Text();
                    break;
                }
                case xml_lexer::TOKEN_START_NAME: {
                    pending& mine = Levels_[level];
                    mine.Children.push_back(std::make_unique<tag>(Lexer_.Name()));
                    mine.Text.emplace_back();
                    tag* child = mine.Children.back().get();
                    child->Parent = &t;
                    // The child's own lists are one level deeper; this
                    // level's may move while they grow.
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

    // Appends the gathered children and pieces to `t` and empties the
    // scratch lists for the next element of that depth.
    static void Adopt(tag& t, pending& p) {
        if (p.Children.empty()) return;
        t.Children.reserve(t.Children.size() + p.Children.size());
        for (auto& c : p.Children) t.Children.push_back(std::move(c));
        t.Text.reserve(t.Text.size() + p.Text.size());
        for (auto& piece : p.Text) t.Text.push_back(std::move(piece));
        p.Children.clear();
        p.Text.clear();
    }

    xml_lexer& Lexer_;
    std::vector<pending> Levels_;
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

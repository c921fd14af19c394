// Reading a whole document: the recursive-descent parser over the text
// lexer, with the hand-over to the binary reader.
#include <memory>
#include <vector>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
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
        if (depth > kMaxDepth) return Fail(ParseProblem::TooDeep, t.Name);
        const std::size_t level = static_cast<std::size_t>(depth);
        if (Levels_.size() <= level) Levels_.resize(level + 1);
        const bool ok = ParseBody(t, depth);
        Adopt(t, Levels_[level]);
        return ok;
    }

    const ParseFailure& Failure() const { return Failure_; }
    // The failure of an unexpected token in `element` (the first one
    // recorded stays).
    bool FailOn(xml_lexer::Token tok, const std::string& element) {
        if (tok == xml_lexer::TOKEN_ERROR) return Fail(Lexer_.Problem(), element);
        if (tok == xml_lexer::TOKEN_END) return Fail(ParseProblem::EndOfInput, element);
        return Fail(ParseProblem::Malformed, element);
    }

private:
    bool Fail(ParseProblem problem, const std::string& element) {
        if (Failure_.problem == ParseProblem::None) Failure_ = {problem, element};
        return false;
    }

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
            if (!inserted.second) return Fail(ParseProblem::DuplicateAttribute, name);
            std::u16string& value = inserted.first->second;
            tok = Lexer_.Next();
            if (tok != xml_lexer::TOKEN_EQUALS) return FailOn(tok, t.Name);
            while ((tok = Lexer_.Next()) == xml_lexer::TOKEN_TEXT) value += Lexer_.Text();
            if (inserted.first->first == "xml:space" && value == u"preserve") preserve = true;
        }
        if (tok == xml_lexer::TOKEN_EMPTY_END) return true;
        if (tok != xml_lexer::TOKEN_START_CLOSE) return FailOn(tok, t.Name);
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
                    if (Lexer_.Name() != t.Name) return Fail(ParseProblem::MismatchedEnd, t.Name);
                    tok = Lexer_.Next();
                    return tok == xml_lexer::TOKEN_START_CLOSE || FailOn(tok, t.Name);
                default:
                    return FailOn(tok, t.Name);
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
    ParseFailure Failure_;
};

}  // namespace

std::u16string DescribeParseFailure(const ParseFailure& failure) {
    const std::u16string element = Core::WidenUtf8String(failure.element);
    auto text = [](std::uint32_t number) { return std::u16string(Common::GetMessageText(number)); };
    switch (failure.problem) {
        case ParseProblem::None:
            return std::u16string();
        case ParseProblem::NulCharacter:
            return text(4473);
        case ParseProblem::ControlCharacter:
            return text(4474);
        case ParseProblem::EndOfInput:
            return Common::FormatMessage(text(4475), element);
        case ParseProblem::TooDeep:
            return Common::FormatMessage(text(4476),
                                         Core::WidenUtf8String(std::to_string(kMaxDepth)));
        case ParseProblem::UnknownReference:
            return text(4477);
        case ParseProblem::DeclarationSubset:
            return text(4478);
        case ParseProblem::InvalidUtf8:
            return text(4479);
        case ParseProblem::NoElement:
            return text(4481);
        case ParseProblem::MismatchedEnd:
            return Common::FormatMessage(text(4482), element);
        case ParseProblem::DuplicateAttribute:
            return Common::FormatMessage(text(4483), element);
        case ParseProblem::BinaryForm:
            return text(4484);
        case ParseProblem::InputFailed:
            return text(4485);
        case ParseProblem::AfterRoot:
            return text(4486);
        case ParseProblem::Malformed:
            break;
    }
    return text(4480);
}

bool ParseDocument(document& doc, input_stream& input, int& line, int& column,
                   ParseFailure* failure) {
    doc.Clear();
    xml_lexer lexer(input);
    bool ok = false;
    ParseFailure found;
    xml_lexer::Token tok = lexer.Next();
    if (tok == xml_lexer::TOKEN_BINARY) {
        std::uint64_t consumed = 0;
        ok = ReadBinaryDocument(doc, input, &consumed);
        line = 1;
        column = consumed > 0x7FFFFFF0u ? 0x7FFFFFFF : static_cast<int>(5 + consumed);
        if (!ok)
            found.problem = input.IsOk() ? ParseProblem::BinaryForm : ParseProblem::InputFailed;
        if (failure) *failure = found;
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
            if (!ok)
                found = {tok == xml_lexer::TOKEN_ERROR ? lexer.Problem() : ParseProblem::AfterRoot,
                         std::string()};
        } else {
            found = p.Failure();
        }
    } else {
        found.problem = tok == xml_lexer::TOKEN_ERROR ? lexer.Problem()
                        : tok == xml_lexer::TOKEN_END ? ParseProblem::NoElement
                                                      : ParseProblem::Malformed;
    }
    // A read that failed beneath the lexer ends the input early: the input
    // is what went wrong.
    if (!ok && !input.IsOk()) found = {ParseProblem::InputFailed, std::string()};
    line = lexer.Line();
    column = lexer.Column();
    if (failure) *failure = found;
    return ok;
}

}  // namespace xml_parser

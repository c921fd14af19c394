#include "rtf/rtf_reader.h"

#include <algorithm>
#include <map>

#include "text/text_internal.h"

namespace winsys::rtf {
namespace {

// What the text of the current group goes to.
enum class Destination { Text, FontTable, ColorTable, Skip };

// The state a group saves on '{' and gets back on '}'.
struct GroupState {
    long font = -1;  // the RTF font number; -1: the document's default font
    int halfPoints = kDefaultHalfPoints;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    long color = 0;             // index into the colour table; 0 and unknown ones: black
    ParagraphFormat paragraph;  // kept by \plain
    int skipAfterUnicode = 1;
    Destination destination = Destination::Text;
};

struct FontEntry {
    std::u16string name;
    long charset = -1;
};

// Control words whose groups hold no text of the document.
bool IsSkippedDestination(std::string_view word) {
    static const std::string_view kWords[] = {"stylesheet",   "info",      "pict",
                                              "object",       "header",    "headerl",
                                              "headerr",      "headerf",   "footer",
                                              "footerl",      "footerr",   "footerf",
                                              "footnote",     "listtable", "listoverridetable",
                                              "revtbl",       "rsidtbl",   "generator",
                                              "xmlnstbl",     "themedata", "colorschememapping",
                                              "latentstyles", "datastore", "filetbl",
                                              "fldinst",      "bkmkstart", "bkmkend",
                                              "nonshppict",   "mmathPr"};
    return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// Characters that control words stand for.
char16_t SpecialCharacter(std::string_view word) {
    struct Entry {
        std::string_view word;
        char16_t c;
    };
    static const Entry kEntries[] = {
        {"par", u'\r'},      {"sect", u'\r'},     {"page", u'\r'},       {"line", u'\v'},
        {"tab", u'\t'},      {"emdash", 0x2014},  {"endash", 0x2013},    {"bullet", 0x2022},
        {"lquote", 0x2018},  {"rquote", 0x2019},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
        {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005}};
    for (const Entry& e : kEntries)
        if (e.word == word) return e.c;
    return 0;
}

UINT CodePageOfCharset(long charset) {
    switch (charset) {
        case 0:
            return 1252;
        case 128:  // Japanese
            return 932;
        case 129:  // Korean
            return 949;
        case 134:  // Simplified Chinese
            return 936;
        case 136:  // Traditional Chinese
            return 950;
        case 204:
            return 1251;
        case 238:
            return 1250;
        default:
            return 0;
    }
}

bool KnownCodePage(UINT codePage) {
    return SingleByteTable(codePage) || IsDoubleBytePage(codePage);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char16_t DecodeByte(unsigned char b, UINT codePage) {
    if (b < 0x80) return b;
    const char16_t* table = SingleByteTable(codePage);
    if (!table) table = SingleByteTable(1252);
    return table[b - 0x80];
}

// Appends one character to a document in a format, extending the last run
// when the format is the same.
void Append(Document& doc, char16_t c, const CharFormat& format) {
    if (doc.runs.empty() || !(doc.runs.back().format == format))
        doc.runs.push_back(Run{doc.text.size(), 0, format});
    doc.text.push_back(c);
    ++doc.runs.back().length;
}

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    Document Read() {
        // The opening brace of "{\rtf" is the document's group.
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                OpenGroup();
            } else if (c == '}') {
                // The last paragraph ends with the document's group (and
                // holds a lead byte left waiting).
                FlushLead();
                if (overflow_ == 0 && stack_.size() == 1) EndParagraph(doc_.text.size());
                if (!CloseGroup()) break;  // the document's group is closed
            } else if (c == '\\') {
                Control();
            } else if (c == '\r' || c == '\n' ||
                       (static_cast<unsigned char>(c) < 0x20 && c != '\t')) {
                // Line ends are only layout of the RTF itself.
            } else if (Skipping()) {
                --skip_;
            } else {
                EmitByte(static_cast<unsigned char>(c));
            }
        }
        FlushLead();
        if (!ended_) EndParagraph(doc_.text.size());  // a document left open
        return std::move(doc_);
    }

private:
    // Closes the paragraph that runs up to `end` (its mark, or the text's
    // end) in the paragraph format in force; the next one starts after the
    // mark.
    void EndParagraph(std::size_t end) {
        if (ended_) return;
        if (!(state_.paragraph == ParagraphFormat{}))
            doc_.formatted.push_back(FormattedParagraph{paragraphStart_, end, state_.paragraph});
        paragraphStart_ = end + 1;
        if (end == doc_.text.size()) ended_ = true;
    }

    void OpenGroup() {
        FlushLead();
        if (overflow_ > 0 || stack_.size() >= static_cast<std::size_t>(kMaxRtfDepth)) {
            ++overflow_;
            return;
        }
        stack_.push_back(state_);
        skip_ = 0;
    }

    // False when the document's outermost group is closed (or there was none).
    bool CloseGroup() {
        FlushLead();
        if (overflow_ > 0) {
            --overflow_;
            return true;
        }
        if (stack_.empty()) return false;
        if (state_.destination == Destination::FontTable) FinishFont();
        state_ = stack_.back();
        stack_.pop_back();
        skip_ = 0;
        return !stack_.empty();
    }

    bool Skipping() const { return skip_ > 0; }
    bool Hidden() const { return overflow_ > 0 || state_.destination == Destination::Skip; }

    UINT CodePage() const {
        auto it = fonts_.find(state_.font >= 0 ? state_.font : defaultFont_);
        if (it != fonts_.end()) {
            if (UINT cp = CodePageOfCharset(it->second.charset)) return cp;
        }
        return ansiCodePage_;
    }

    void Control() {
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        if (!IsLetter(c)) {
            ++pos_;
            Symbol(c);
            return;
        }
        const std::size_t start = pos_;
        while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;
        std::string_view word = in_.substr(start, pos_ - start);
        bool hasParam = false;
        long param = 0;
        bool negative = false;
        if (pos_ + 1 < in_.size() && in_[pos_] == '-' && IsDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        while (pos_ < in_.size() && IsDigit(in_[pos_])) {
            hasParam = true;
            // Saturates far beyond every range a word takes.
            if (param < 1000000000L) param = param * 10 + (in_[pos_] - '0');
            ++pos_;
        }
        if (negative) param = -param;
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        if (overflow_ > 0) return;  // groups too deep change nothing
        if (Skipping()) {
            --skip_;
            return;
        }
        Word(word, hasParam, param);
    }

    void Symbol(char c) {
        if (c == '\'') {
            int value = 0, digits = 0;
            while (digits < 2 && pos_ < in_.size() && HexValue(in_[pos_]) >= 0) {
                value = value * 16 + HexValue(in_[pos_++]);
                ++digits;
            }
            if (overflow_ > 0) return;
            if (Skipping()) {
                --skip_;
                return;
            }
            // A cut escape stands for nothing.
            if (digits == 2) EmitByte(static_cast<unsigned char>(value));
            return;
        }
        if (overflow_ > 0) return;
        if (c == '*') {
            state_.destination = Destination::Skip;
            return;
        }
        if (Skipping()) {
            --skip_;
            return;
        }
        switch (c) {
            case '\\':
            case '{':
            case '}':
                Emit(static_cast<char16_t>(c));
                break;
            case '~':
                Emit(0x00A0);
                break;
            case '_':
                Emit(0x2011);
                break;
            case '\r':
            case '\n':
                Emit(u'\r');
                break;
            default:
                break;  // optional hyphens and the symbols of other features
        }
    }

    static int Clamp(long v, long lo, long hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

    void Word(std::string_view word, bool hasParam, long param) {
        const bool on = !hasParam || param != 0;
        if (word == "fonttbl") {
            state_.destination = Destination::FontTable;
            tableFont_ = -1;
            tableName_.clear();
            tableCharset_ = -1;
        } else if (word == "colortbl") {
            state_.destination = Destination::ColorTable;
            colors_.clear();
            red_ = green_ = blue_ = 0;
        } else if (IsSkippedDestination(word)) {
            state_.destination = Destination::Skip;
        } else if (word == "bin") {
            // Binary data (of pictures and objects): its bytes are no RTF.
            if (hasParam && param > 0)
                pos_ += std::min(static_cast<std::size_t>(param), in_.size() - pos_);
        } else if (word == "ansi") {
            ansiCodePage_ = 1252;
        } else if (word == "ansicpg") {
            if (hasParam && param > 0 && KnownCodePage(static_cast<UINT>(param)))
                ansiCodePage_ = static_cast<UINT>(param);
        } else if (word == "deff") {
            defaultFont_ = Clamp(param, 0, 1000000);
        } else if (word == "f") {
            if (state_.destination == Destination::FontTable) {
                FinishFont();
                tableFont_ = Clamp(param, 0, 1000000);
            } else {
                state_.font = Clamp(param, 0, 1000000);
            }
        } else if (word == "fcharset") {
            tableCharset_ = Clamp(param, 0, 255);
        } else if (word == "fs") {
            state_.halfPoints =
                hasParam ? Clamp(param, kMinHalfPoints, kMaxHalfPoints) : kDefaultHalfPoints;
        } else if (word == "plain") {
            const int keepSkip = state_.skipAfterUnicode;
            const Destination keepDestination = state_.destination;
            const ParagraphFormat keepParagraph = state_.paragraph;
            state_ = GroupState{};
            state_.skipAfterUnicode = keepSkip;
            state_.destination = keepDestination;
            state_.paragraph = keepParagraph;
        } else if (word == "pard") {
            state_.paragraph = ParagraphFormat{};
        } else if (word == "ql") {
            state_.paragraph.alignment = Alignment::Left;
        } else if (word == "qc") {
            state_.paragraph.alignment = Alignment::Centre;
        } else if (word == "qr") {
            state_.paragraph.alignment = Alignment::Right;
        } else if (word == "qj") {
            state_.paragraph.alignment = Alignment::Justify;
        } else if (int* twips = ParagraphMeasure(word)) {
            // 22 inches either way is past any page.
            *twips = Clamp(hasParam ? param : 0, -kMaxTwips, kMaxTwips);
        } else if (word == "slmult") {
            state_.paragraph.lineMultiple = hasParam && param == 1;
        } else if (word == "b") {
            state_.bold = on;
        } else if (word == "i") {
            state_.italic = on;
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw") {
            state_.underline = on;
        } else if (word == "ulnone") {
            state_.underline = false;
        } else if (word == "strike") {
            state_.strike = on;
        } else if (word == "cf") {
            state_.color = Clamp(param, 0, 1000000);
        } else if (word == "red") {
            red_ = Clamp(param, 0, 255);
        } else if (word == "green") {
            green_ = Clamp(param, 0, 255);
        } else if (word == "blue") {
            blue_ = Clamp(param, 0, 255);
        } else if (word == "uc") {
            state_.skipAfterUnicode = Clamp(param, 0, 255);
        } else if (word == "u") {
            // A value outside a 16-bit unit is not read: its stand-in
            // characters are shown instead.
            if (!hasParam || param < -32768 || param > 65535) return;
            const long unit = param < 0 ? param + 65536 : param;
            if (unit != 0) Emit(static_cast<char16_t>(unit));
            skip_ = state_.skipAfterUnicode;
        } else if (char16_t special = SpecialCharacter(word)) {
            Emit(special);
        }
        // Every other word (languages, view settings, tab stops) changes
        // nothing the control keeps.
    }

    // The paragraph measure a control word sets, or null.
    int* ParagraphMeasure(std::string_view word) {
        ParagraphFormat& f = state_.paragraph;
        if (word == "sb") return &f.spaceBefore;
        if (word == "sa") return &f.spaceAfter;
        if (word == "li") return &f.leftIndent;
        if (word == "ri") return &f.rightIndent;
        if (word == "fi") return &f.firstIndent;
        if (word == "sl") return &f.lineSpacing;
        return nullptr;
    }

    // A byte of text (raw or \'hh) in the current font's code page: a lead
    // byte of a double-byte page waits for the byte after it, and the two
    // are one character; a lead byte that nothing pairs with is the page's
    // default character.
    void EmitByte(unsigned char b) {
        if (Hidden()) return;
        const UINT codePage = CodePage();
        const DoubleByteTable* table = IsDoubleBytePage(codePage) ? DoubleByte(codePage) : nullptr;
        if (lead_ >= 0) {
            const DoubleByteTable* pending = DoubleByte(leadCodePage_);
            if (pending && leadCodePage_ == codePage && pending->trail[b]) {
                const char16_t pair = pending->pairs[static_cast<std::size_t>(lead_) << 8 | b];
                lead_ = -1;
                EmitChar(pair == DoubleByteTable::kNone ? pending->unicodeDefault : pair);
                return;
            }
            FlushLead();
        }
        if (!table) {
            EmitChar(DecodeByte(b, codePage));
        } else if (table->lead[b]) {
            lead_ = b;
            leadCodePage_ = codePage;
        } else {
            EmitChar(table->single[b] == DoubleByteTable::kNone ? table->unicodeDefault
                                                                : table->single[b]);
        }
    }

    // A lead byte that waited in vain.
    void FlushLead() {
        if (lead_ < 0) return;
        lead_ = -1;
        const DoubleByteTable* pending = DoubleByte(leadCodePage_);
        EmitChar(pending ? pending->unicodeDefault : u'?');
    }

    void Emit(char16_t c) {
        FlushLead();
        EmitChar(c);
    }

    void EmitChar(char16_t c) {
        if (Hidden()) return;
        switch (state_.destination) {
            case Destination::Text:
                EmitText(c);
                if (c == u'\r') EndParagraph(doc_.text.size() - 1);
                break;
            case Destination::FontTable:
                if (c == u';') {
                    FinishFont();
                } else if (tableName_.size() < kMaxFontNameLength) {
                    tableName_.push_back(c);
                }
                break;
            case Destination::ColorTable:
                if (c == u';' && colors_.size() < kMaxTableEntries) {
                    colors_.push_back(static_cast<std::uint32_t>(red_) << 16 |
                                      static_cast<std::uint32_t>(green_) << 8 |
                                      static_cast<std::uint32_t>(blue_));
                    red_ = green_ = blue_ = 0;
                }
                break;
            case Destination::Skip:
                break;
        }
    }

    void FinishFont() {
        if (tableFont_ >= 0 && (fonts_.size() < kMaxTableEntries || fonts_.count(tableFont_))) {
            std::u16string name = tableName_;
            while (!name.empty() && name.back() == u' ') name.pop_back();
            while (!name.empty() && name.front() == u' ') name.erase(0, 1);
            fonts_[tableFont_] = FontEntry{std::move(name), tableCharset_};
        }
        tableFont_ = -1;
        tableName_.clear();
        tableCharset_ = -1;
    }

    void EmitText(char16_t c) {
        // The format is made again only when the group's state changed.
        if (!formatValid_ || formatState_.font != state_.font ||
            formatState_.halfPoints != state_.halfPoints || formatState_.bold != state_.bold ||
            formatState_.italic != state_.italic || formatState_.underline != state_.underline ||
            formatState_.strike != state_.strike || formatState_.color != state_.color) {
            formatState_ = state_;
            formatValid_ = true;
            format_ = CharFormat{};
            auto font = fonts_.find(state_.font >= 0 ? state_.font : defaultFont_);
            if (font != fonts_.end()) format_.font = font->second.name;
            format_.halfPoints = state_.halfPoints;
            format_.bold = state_.bold;
            format_.italic = state_.italic;
            format_.underline = state_.underline;
            format_.strike = state_.strike;
            // Entry 0 is the "auto" colour; indexes past the table are too.
            if (state_.color > 0 && static_cast<std::size_t>(state_.color) < colors_.size())
                format_.color = colors_[static_cast<std::size_t>(state_.color)];
        }
        Append(doc_, c, format_);
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<GroupState> stack_;
    GroupState state_;
    int overflow_ = 0;  // groups opened below the deepest level kept
    int skip_ = 0;      // stand-in characters still to skip after \u
    std::map<long, FontEntry> fonts_;
    long defaultFont_ = 0;
    UINT ansiCodePage_ = 1252;
    long tableFont_ = -1;
    std::u16string tableName_;
    long tableCharset_ = -1;
    std::vector<std::uint32_t> colors_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool formatValid_ = false;
    GroupState formatState_;
    CharFormat format_;
    Document doc_;
    std::size_t paragraphStart_ = 0;
    bool ended_ = false;  // the last paragraph is closed
    int lead_ = -1;       // a lead byte waiting for the byte after it
    UINT leadCodePage_ = 0;
};

bool LooksLikeRtf(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return bytes.substr(i, 5) == "{\\rtf";
}

}  // namespace

Document PlainDocument(std::u16string_view text, const CharFormat& format) {
    Document doc;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            c = u'\r';
        } else if (c < 0x20 && c != u'\t' && c != u'\v') {
            continue;
        }
        Append(doc, c, format);
    }
    return doc;
}

Document ReadRtf(std::string_view bytes) {
    if (!LooksLikeRtf(bytes)) {
        std::u16string text;
        text.reserve(bytes.size());
        for (char c : bytes) text.push_back(DecodeByte(static_cast<unsigned char>(c), 1252));
        return PlainDocument(text);
    }
    return Reader(bytes).Read();
}

}  // namespace winsys::rtf

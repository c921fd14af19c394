#include "msi/engine/condition.h"

#include <cstdint>
#include <optional>

namespace winsys::msi::engine {
namespace {

char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

std::u16string Folded(const std::u16string& s) {
    std::u16string out = s;
    for (auto& c : out) c = Fold(c);
    return out;
}

bool IsNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'.';
}

std::optional<long long> AsInteger(const std::u16string& s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (s[0] == u'-') {
        negative = true;
        i = 1;
        if (s.size() == 1) return std::nullopt;
    }
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
        v = v * 10 + (s[i] - u'0');
    }
    return negative ? -v : v;
}

std::u16string Number(int v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// What an operand is: the types decide how two operands compare.
enum class Kind {
    IntegerLiteral,  // 12, -3
    TextLiteral,     // "text"
    Symbol,          // a property or an environment variable: its text
    State,           // &feature, !feature, $component, ?component: an integer
};

struct Value {
    Kind kind = Kind::Symbol;
    std::u16string text;
    std::optional<long long> integer;  // the value as an integer, when it reads as one
};

// The binary logical operators from the loosest to the tightest binding;
// NOT binds tighter than all of them.
struct LogicalOperator {
    const char16_t* word;
    bool (*apply)(bool, bool);
};
constexpr LogicalOperator kLogical[] = {
    {u"IMP", [](bool a, bool b) { return !a || b; }},
    {u"EQV", [](bool a, bool b) { return a == b; }},
    {u"XOR", [](bool a, bool b) { return a != b; }},
    {u"OR", [](bool a, bool b) { return a || b; }},
    {u"AND", [](bool a, bool b) { return a && b; }},
};
constexpr size_t kLevels = sizeof(kLogical) / sizeof(kLogical[0]);

enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Contains, Starts, Ends };

template <typename T>
bool Order(Op op, const T& x, const T& y) {
    switch (op) {
        case Op::Eq:
            return x == y;
        case Op::Ne:
            return x != y;
        case Op::Lt:
            return x < y;
        case Op::Gt:
            return x > y;
        case Op::Le:
            return x <= y;
        case Op::Ge:
            return x >= y;
        default:
            return false;
    }
}

class Parser {
public:
    Parser(const std::u16string& s, const Symbols& symbols) : s_(s), symbols_(symbols) {}

    std::optional<bool> Run() {
        auto v = Logical(0);
        Skip();
        if (!v || pos_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void Skip() {
        while (pos_ < s_.size() && (s_[pos_] == u' ' || s_[pos_] == u'\t')) ++pos_;
    }

    // A keyword at the position, followed by a non-name character.
    bool Keyword(const char16_t* word) {
        Skip();
        size_t n = std::char_traits<char16_t>::length(word);
        if (pos_ + n > s_.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (Fold(s_[pos_ + i]) != word[i]) return false;
        if (pos_ + n < s_.size() && IsNameChar(s_[pos_ + n])) return false;
        pos_ += n;
        return true;
    }

    // One level of the binary logical operators, each left to right.
    std::optional<bool> Logical(size_t level) {
        if (level == kLevels) return Not();
        auto a = Logical(level + 1);
        while (a && Keyword(kLogical[level].word)) {
            auto b = Logical(level + 1);
            if (!b) return std::nullopt;
            a = kLogical[level].apply(*a, *b);
        }
        return a;
    }

    // NOT and parentheses nest; past a fixed depth the condition is a
    // syntax error, so that no input can exhaust the stack.
    class Nesting {
    public:
        explicit Nesting(size_t& depth) : depth_(depth) { ++depth_; }
        ~Nesting() { --depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        bool TooDeep() const { return depth_ > kMaxConditionDepth; }

    private:
        size_t& depth_;
    };

    std::optional<bool> Not() {
        if (Keyword(u"NOT")) {
            Nesting nesting(depth_);
            if (nesting.TooDeep()) return std::nullopt;
            auto v = Not();
            if (!v) return std::nullopt;
            return !*v;
        }
        return Comparison();
    }

    std::optional<bool> Comparison() {
        Skip();
        if (pos_ < s_.size() && s_[pos_] == u'(') {
            Nesting nesting(depth_);
            if (nesting.TooDeep()) return std::nullopt;
            ++pos_;
            auto v = Logical(0);
            Skip();
            if (!v || pos_ >= s_.size() || s_[pos_] != u')') return std::nullopt;
            ++pos_;
            return v;
        }
        auto left = Operand();
        if (!left) return std::nullopt;
        Skip();
        bool fold = false;
        size_t save = pos_;
        if (pos_ < s_.size() && s_[pos_] == u'~') {
            fold = true;
            ++pos_;
        }
        static const struct {
            const char16_t* text;
            Op op;
        } kOps[] = {{u"<>", Op::Ne},   {u"><", Op::Contains}, {u"<<", Op::Starts},
                    {u">>", Op::Ends}, {u">=", Op::Ge},       {u"<=", Op::Le},
                    {u"=", Op::Eq},    {u"<", Op::Lt},        {u">", Op::Gt}};
        std::optional<Op> op;
        for (const auto& candidate : kOps) {
            size_t n = std::char_traits<char16_t>::length(candidate.text);
            if (s_.compare(pos_, n, candidate.text) == 0) {
                op = candidate.op;
                pos_ += n;
                break;
            }
        }
        if (!op) {
            if (fold) return std::nullopt;
            pos_ = save;
            if (left->kind != Kind::TextLiteral && left->integer) return *left->integer != 0;
            return !left->text.empty();
        }
        auto right = Operand();
        if (!right) return std::nullopt;
        return Compare(*left, *op, *right, fold);
    }

    // Integers compare as integers and texts as texts. A quoted literal is
    // text, and makes the comparison one of texts when the other side is a
    // property (whatever its value reads as); an integer literal or a state
    // never equals a text.
    static bool Compare(const Value& a, Op op, const Value& b, bool fold) {
        auto numeric = [](const Value& v, const Value& other) {
            if (v.kind == Kind::TextLiteral) return false;
            if (v.kind == Kind::Symbol && other.kind == Kind::TextLiteral) return false;
            return v.integer.has_value();
        };
        bool aNumber = numeric(a, b);
        bool bNumber = numeric(b, a);
        if (aNumber != bNumber) return op == Op::Ne;
        if (aNumber) {
            long long x = *a.integer, y = *b.integer;
            switch (op) {
                case Op::Contains:
                    return (x & y) != 0;
                case Op::Starts:
                    return (x >> 16) == y;
                case Op::Ends:
                    return (x & 0xFFFF) == y;
                default:
                    return Order(op, x, y);
            }
        }
        std::u16string x = fold ? Folded(a.text) : a.text;
        std::u16string y = fold ? Folded(b.text) : b.text;
        switch (op) {
            case Op::Contains:
                return x.find(y) != std::u16string::npos;
            case Op::Starts:
                return x.size() >= y.size() && x.compare(0, y.size(), y) == 0;
            case Op::Ends:
                return x.size() >= y.size() && x.compare(x.size() - y.size(), y.size(), y) == 0;
            default:
                return Order(op, x, y);
        }
    }

    static Value FromText(Kind kind, std::u16string text) {
        Value v;
        v.kind = kind;
        v.text = std::move(text);
        v.integer = AsInteger(v.text);
        return v;
    }

    // A feature or component state is an integer (-1 when unknown).
    static Value FromState(INSTALLSTATE state) { return FromText(Kind::State, Number(state)); }

    std::optional<Value> Operand() {
        Skip();
        if (pos_ >= s_.size()) return std::nullopt;
        char16_t c = s_[pos_];
        if (c == u'"') {
            size_t end = s_.find(u'"', pos_ + 1);
            if (end == std::u16string::npos) return std::nullopt;
            Value v;
            v.kind = Kind::TextLiteral;
            v.text = s_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            return v;
        }
        if (c == u'-' || (c >= u'0' && c <= u'9')) {
            size_t start = pos_++;
            while (pos_ < s_.size() && s_[pos_] >= u'0' && s_[pos_] <= u'9') ++pos_;
            Value out = FromText(Kind::IntegerLiteral, s_.substr(start, pos_ - start));
            if (!out.integer) return std::nullopt;
            return out;
        }
        char16_t prefix = 0;
        if (c == u'%' || c == u'&' || c == u'!' || c == u'$' || c == u'?') {
            prefix = c;
            ++pos_;
        }
        size_t start = pos_;
        while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
        if (pos_ == start) return std::nullopt;
        std::u16string name = s_.substr(start, pos_ - start);
        std::u16string folded = Folded(name);
        for (const char16_t* keyword : {u"NOT", u"AND", u"OR", u"XOR", u"EQV", u"IMP"})
            if (!prefix && folded == keyword) return std::nullopt;
        switch (prefix) {
            case u'%':
                return FromText(Kind::Symbol, symbols_.Environment(name));
            case u'&':
                return FromState(symbols_.FeatureAction(name));
            case u'!':
                return FromState(symbols_.FeatureInstalled(name));
            case u'$':
                return FromState(symbols_.ComponentAction(name));
            case u'?':
                return FromState(symbols_.ComponentInstalled(name));
            default:
                return FromText(Kind::Symbol, symbols_.Property(name));
        }
    }

    const std::u16string& s_;
    const Symbols& symbols_;
    size_t pos_ = 0;
    size_t depth_ = 0;
};

}  // namespace

MSICONDITION EvaluateCondition(const std::u16string& condition, const Symbols& symbols) {
    bool blank = true;
    for (char16_t c : condition)
        if (c != u' ' && c != u'\t') blank = false;
    if (blank) return MSICONDITION_NONE;
    auto v = Parser(condition, symbols).Run();
    if (!v) return MSICONDITION_ERROR;
    return *v ? MSICONDITION_TRUE : MSICONDITION_FALSE;
}

std::u16string FormatText(const std::u16string& text, const Symbols& symbols) {
    // Escaped characters are final: they are marked first so that no
    // bracket they hold is read as one.
    std::u16string s;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'[' && i + 3 < text.size() && text[i + 1] == u'\\' && text[i + 3] == u']') {
            char16_t c = text[i + 2];
            s += c == u'[' ? u'\x1' : c == u']' ? u'\x2' : c;
            i += 3;
        } else {
            s += text[i];
        }
    }
    // Innermost brackets first, until no bracket pair is left.
    for (int round = 0; round < 64; ++round) {
        size_t close = std::u16string::npos;
        size_t open = std::u16string::npos;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == u'[') open = i;
            if (s[i] == u']' && open != std::u16string::npos) {
                close = i;
                break;
            }
        }
        if (close == std::u16string::npos) break;
        std::u16string inner = s.substr(open + 1, close - open - 1);
        std::u16string out;
        if (inner == u"~") {
            out = std::u16string(1, u'\0');
        } else if (!inner.empty() && inner[0] == u'%') {
            out = symbols.Environment(inner.substr(1));
        } else if (!inner.empty() && (inner[0] == u'#' || inner[0] == u'!')) {
            out = symbols.FilePath(inner.substr(1));
        } else if (!inner.empty() && inner[0] == u'$') {
            out = symbols.ComponentFolder(inner.substr(1));
        } else {
            out = symbols.Property(inner);
        }
        s = s.substr(0, open) + out + s.substr(close + 1);
    }
    for (auto& c : s) {
        if (c == u'\x1') c = u'[';
        if (c == u'\x2') c = u']';
    }
    return s;
}

}  // namespace winsys::msi::engine

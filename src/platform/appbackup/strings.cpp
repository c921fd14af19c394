// The standard escaper, its split results, the path builder and the name
// and text helpers.
#include "platform/appbackup/strings.h"

#include <algorithm>

#include "core/text.h"
#include "platform/appbackup/winapi.h"
#include "winsys/windows.h"

// Escapes and unescapes text, splits it at delimiters that are not escaped, and builds paths whose
// component names may contain the separator; smaller helpers serve computer names, LDAP text,
// comparison without case and decimal numbers. An escaper holds one escape character and a set of
// specials, and with an empty set it passes text through unchanged. Splitting hands a copy of the
// escaper to an enumerator that finds and unescapes one part per step. Path builders share
// constant tools, made once per path style, and escape each name as it is added.
WI_SOURCE_FILE("enterprise/applications/common/src/string/standard_escaper");

namespace AppBackup {

namespace {

constexpr std::size_t npos = Escaper::npos;

class StandardEscaper : public Escaper {
public:
    StandardEscaper(char16_t escape, std::u16string specials)
        : escape_(escape), specials_(std::move(specials)) {}

    bool HasSpecials() const { return !specials_.empty(); }
    bool IsSpecial(char16_t c) const { return specials_.find(c) != std::u16string::npos; }
    char16_t EscapeChar() const { return escape_; }

    // With '/' and '\' as specials and '\' as the escape, a/b\c becomes a\/b\\c. A start at or
    // past the end gives an empty string.
    std::u16string Escape(const std::u16string& text, std::size_t start,
                          std::size_t count) const override {
        std::u16string out;
        if (start >= text.size()) return out;
        // Comparing count with what is left, rather than adding first, keeps a huge count from
        // wrapping: 5 characters, start 2 and count npos give end 5.
        std::size_t end = count >= text.size() - start ? text.size() : start + count;
        for (std::size_t i = start; i < end; ++i) {
            if (HasSpecials() && IsSpecial(text[i])) out += escape_;
            out += text[i];
        }
        return out;
    }

    std::u16string Unescape(const std::u16string& text, std::size_t start,
                            std::size_t count) const override {
        std::u16string out;
        if (start >= text.size()) return out;
        std::size_t end = count >= text.size() - start ? text.size() : start + count;
        UnescapeAppend(text, start, end, out);
        return out;
    }

    // Unescapes [b, e) onto `out`; on a fault `out` keeps what came before.
    void UnescapeAppend(const std::u16string& text, std::size_t b, std::size_t e,
                        std::u16string& out) const {
        if (!HasSpecials()) {
            out.append(text, b, e - b);
            return;
        }
        std::size_t p = b;
        // Copies whole runs between escapes. For a\/b the first pass appends "a" and then "/", p
        // becomes 3, and the second pass finds no escape and appends "b".
        while (p < e) {
            std::size_t q = text.find(escape_, p);
            if (q == std::u16string::npos || q >= e) {
                out.append(text, p, e - p);
                return;
            }
            out.append(text, p, q - p);
            // The test is against the end of the range, not of the text, so a range that cuts an
            // escape pair in half throws too.
            if (q + 1 == e)
                throw Common::Error::ErrorWithTextFromLocation(
                    WI_LOCATION_AT("AppBackup::StandardEscaper::CheckUnescapePos", 269),
                    kErrUnexpectedEscapeEnd, MessageText(Messages::kUnexpectedEscapeEnd));
            // Only a special may follow the escape; with '/' and '\' as specials, \n throws.
            if (!IsSpecial(text[q + 1]))
                throw Common::Error::ErrorWithTextFromLocation(
                    WI_LOCATION_AT("AppBackup::StandardEscaper::CheckUnescapePos", 274),
                    kErrUnbalancedEscape, MessageText(Messages::kUnbalancedEscape));
            out += text[q + 1];
            // Steps over both characters, so the second half of a doubled escape is not taken for
            // the start of a new pair.
            p = q + 2;
        }
    }

    // Counts the escape characters directly before i. An odd count means the character at i is
    // itself escaped; an even one means they pair off among themselves, as in a\\/ where k is 2
    // and the slash is a real delimiter.
    std::size_t RunBefore(const std::u16string& text, std::size_t i) const {
        std::size_t k = 0;
        while (k < i && text[i - 1 - k] == escape_) ++k;
        return k;
    }

    // The next unescaped `d` (a special other than the escape character)
    // from `b`, unescaping the text before it onto `out`.
    std::size_t NextSpecial(const std::u16string& text, char16_t d, std::size_t b,
                            std::u16string& out) const {
        for (;;) {
            std::size_t i = text.find(d, b);
            if (i == npos || i == b || RunBefore(text, i) % 2 == 0) {
                UnescapeAppend(text, b, i == npos ? text.size() : i, out);
                return i;
            }
            // The delimiter is escaped, so it belongs to the part and the search goes on. In
            // a\/b/c from 0, the slash at 2 yields "a/", then the one at 4 ends the part as "a/b".
            UnescapeAppend(text, b, i + 1, out);
            b = i + 1;
        }
    }

    // The next escape character that stands alone, from `d`.
    std::size_t NextEscape(const std::u16string& text, std::size_t d, std::u16string& out) const {
        for (;;) {
            std::size_t i = d < text.size() ? text.find(escape_, d) : npos;
            if (d < text.size()) out.append(text, d, (i == npos ? text.size() : i) - d);
            // An escape at the very end counts as a delimiter here rather than as a fault, so a
            // split at the escape character ends with an empty part.
            if (i == npos || i + 1 == text.size()) return i;
            // An escape before a special starts a pair and is decoded below; before any other
            // character it is the delimiter.
            if (!IsSpecial(text[i + 1])) return i;
            out += text[i + 1];
            d = i + 2;
            if (d >= text.size()) return npos;
        }
    }

    // The split step of a special delimiter.
    std::size_t NextUnescaped(const std::u16string& text, char16_t d, std::size_t from,
                              std::u16string& out) const {
        return d == escape_ ? NextEscape(text, from, out) : NextSpecial(text, d, from, out);
    }

    // The index returned refers to the raw text, while the prefix is unescaped, so their lengths
    // can differ. If d is not found, the prefix is the whole text unescaped.
    std::size_t FindFirstUnescaped(const std::u16string& text, char16_t d,
                                   std::u16string* prefix) const override {
        std::u16string local;
        // The text is unescaped even when the caller wants no prefix, so faulty escapes throw
        // either way.
        std::u16string& out = prefix ? *prefix : local;
        out.clear();
        if (HasSpecials() && IsSpecial(d)) return NextUnescaped(text, d, 0, out);
        std::size_t i = text.find(d);
        UnescapeAppend(text, 0, i == npos ? text.size() : i, out);
        return i;
    }

    std::size_t FindLastUnescaped(const std::u16string& text, char16_t d,
                                  std::u16string* suffix) const override {
        std::size_t i = text.rfind(d);
        if (HasSpecials() && IsSpecial(d)) {
            while (i != npos) {
                // A hit counts only if it is not escaped. When d is the escape character, it must
                // also not start a pair, so the character after it is checked as well.
                std::size_t k = RunBefore(text, i);
                bool counts =
                    k % 2 == 0 && (d != escape_ || i + 1 == text.size() || !IsSpecial(text[i + 1]));
                if (counts) break;
                // The run reaches back to the start of the text, so nothing is left to search, and
                // the subtraction below would wrap.
                if (i < k + 1) {
                    i = npos;
                    break;
                }
                // Resumes before the whole run of escapes. In a/b\/c the slash at 4 has k = 1, so
                // the search restarts at 2 and finds the one at 1, with suffix "b/c".
                i = text.rfind(d, i - k - 1);
            }
        }
        if (suffix) {
            suffix->clear();
            // Without a hit the suffix is the whole text.
            std::size_t from = i == npos ? 0 : i + 1;
            UnescapeAppend(text, from, text.size(), *suffix);
        }
        return i;
    }

    std::unique_ptr<DataEnumerator<std::u16string>> Split(const std::u16string& text,
                                                          char16_t delimiter) const override;

private:
    char16_t escape_;
    std::u16string specials_;
};

// The split result: one template over the three ways of finding the next
// part.
enum class SplitMode { Generic, Special, Plain };

// start_ is the raw start of the current part, or npos once the enumeration has ended; end_ is the
// delimiter after the part, or npos if it is the last. part_ holds the part already unescaped.
class EscaperSplitResult : public DataEnumerator<std::u16string> {
public:
    EscaperSplitResult(StandardEscaper escaper, SplitMode mode, std::u16string text,
                       char16_t delimiter)
        : escaper_(std::move(escaper)), mode_(mode), text_(std::move(text)), delimiter_(delimiter) {
        // Empty text has no parts at all, whereas "a/" split at '/' has two, "a" and an empty one.
        if (text_.empty()) {
            start_ = npos;
            return;
        }
        start_ = 0;
        // The first part is read at once, so bad escaping in it throws while the enumerator is
        // being made.
        Step();
    }
    bool HasValue() override { return start_ != npos; }
    std::u16string GetValue() override {
        Detail::CheckEnumeratorNotEnded(
            WI_LOCATION_AT("AppBackup::EscaperSplitResult::GetValue", 76), HasValue());
        return part_;
    }
    void MoveNext() override {
        Detail::CheckEnumeratorNotEnded(
            WI_LOCATION_AT("AppBackup::EscaperSplitResult::MoveNext", 82), HasValue());
        if (end_ == npos) {
            start_ = npos;
            return;
        }
        start_ = end_ + 1;
        // Step appends in some modes, so the previous part has to go first.
        part_.clear();
        Step();
    }

private:
    void Step() {
        switch (mode_) {
            case SplitMode::Special:
                end_ = escaper_.NextUnescaped(text_, delimiter_, start_, part_);
                break;
            case SplitMode::Generic:
            case SplitMode::Plain: {
                // Here the delimiter is not a special, so an escape cannot protect it: a\,b split
                // at ',' cuts after the backslash, and unescaping "a\" throws.
                end_ = start_ < text_.size() ? text_.find(delimiter_, start_) : npos;
                std::size_t stop = end_ == npos ? text_.size() : end_;
                if (mode_ == SplitMode::Plain)
                    part_.assign(text_, std::min(start_, text_.size()),
                                 stop - std::min(start_, stop));
                else if (start_ < stop)
                    escaper_.UnescapeAppend(text_, start_, stop, part_);
                break;
            }
        }
    }

    StandardEscaper escaper_;
    SplitMode mode_;
    std::u16string text_;
    char16_t delimiter_;
    std::u16string part_;
    std::size_t start_ = npos;
    std::size_t end_ = npos;
};

std::unique_ptr<DataEnumerator<std::u16string>> StandardEscaper::Split(const std::u16string& text,
                                                                       char16_t delimiter) const {
    // The mode is fixed for the whole enumeration, because the specials and the delimiter do not
    // change.
    SplitMode mode = !HasSpecials()         ? SplitMode::Plain
                     : IsSpecial(delimiter) ? SplitMode::Special
                                            : SplitMode::Generic;
    return std::make_unique<EscaperSplitResult>(StandardEscaper(escape_, specials_), mode, text,
                                                delimiter);
}

// With no specials the u'\0' escape character is not consulted, so a null character in the text is
// ordinary.
const std::shared_ptr<Escaper>& NullEscaper() {
    static const std::shared_ptr<Escaper> escaper =
        std::make_shared<StandardEscaper>(u'\0', std::u16string());
    return escaper;
}

std::shared_ptr<const PathBuilderTools> MakeTools(char16_t separator,
                                                  std::shared_ptr<Escaper> escaper) {
    auto tools = std::make_shared<PathBuilderTools>();
    tools->separator = separator;
    tools->componentEscaper = std::move(escaper);
    return tools;
}

const std::shared_ptr<const PathBuilderTools>& GenericTools() {
    static const auto tools = MakeTools(u'/', CreateStandardEscaper(u'/', u'\\'));
    return tools;
}

// Names are not escaped here, so a child name containing '\' adds several levels.
const std::shared_ptr<const PathBuilderTools>& RegistryTools() {
    static const auto tools = MakeTools(u'\\', NullEscaper());
    return tools;
}

// Made before any thread starts.
[[maybe_unused]] const bool kToolsMade = (GenericTools(), RegistryTools(), true);

}  // namespace

// The escape character joins the specials so that it can be escaped itself; otherwise a literal
// one could not be told from the start of a pair.
std::shared_ptr<Escaper> CreateStandardEscaper(char16_t special, char16_t escape) {
    std::u16string specials(1, special);
    if (special != escape) specials += escape;
    return std::make_shared<StandardEscaper>(escape, specials);
}

std::shared_ptr<Escaper> CreateNullEscaper() {
    return NullEscaper();
}

// --- Path builder ------------------------------------------------------

PathBuilder::PathBuilder(std::shared_ptr<const PathBuilderTools> tools, std::u16string path)
    : tools_(std::move(tools)), path_(std::move(path)) {
    // Checked once here, since the other methods use the tools without testing them.
    if (!tools_ || !tools_->componentEscaper)
        ThrowInvalidArgumentError(
            MakeLocation("enterprise/applications/common/src/path_builder/path_builder",
                         "AppBackup::PathBuilder::PathBuilder", 34),
            "Tools->ComponentEscaper");
}

// Returns a new builder and leaves this one unchanged. Path "a" with child "b/c" gives a/b\/c in
// the generic style; an empty path takes no leading separator.
PathBuilder PathBuilder::AddChild(const std::u16string& name) const {
    if (name.empty())
        throw Common::Error::ErrorWithTextFromLocation(
            MakeLocation("enterprise/applications/common/src/path_builder/path_builder",
                         "AppBackup::PathBuilder::AddChild", 104),
            kErrEmptyChildName, MessageText(Messages::kEmptyChildName));
    std::u16string escaped = tools_->componentEscaper->Escape(name);
    PathBuilder child(tools_, path_.empty() ? escaped : path_ + tools_->separator + escaped);
    // The constructor does not take this flag, so it is carried over by hand.
    child.suppressRoot_ = suppressRoot_;
    return child;
}

std::u16string PathBuilder::GetPath() const {
    if (tools_->rootPrefix.HasValue() && !suppressRoot_)
        return tools_->rootPrefix.Get() + tools_->separator + path_;
    return path_;
}

PathBuilder CreatePathBuilder(const std::u16string& path) {
    return PathBuilder(GenericTools(), path);
}

PathBuilder CreateRegistryPathBuilder(const std::u16string& path) {
    return PathBuilder(RegistryTools(), path);
}

// --- Names -------------------------------------------------------------

namespace {

constexpr const char* kWinPrincipal = "enterprise/applications/common/src/security/win_principal";

using GetComputerNameExWFn = BOOL(WINAPI*)(int, LPWSTR, LPDWORD);

std::u16string ReadComputerName(int windowsFormat, std::uint32_t code, std::uint32_t message,
                                const char* function, std::uint32_t line) {
    auto fn = reinterpret_cast<GetComputerNameExWFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "GetComputerNameExW")));
    BufferHolder holder;
    // A count of characters, not bytes. GetComputerNameExW rewrites it with the length without the
    // terminator, or with the needed size if the buffer is too small.
    DWORD size = 260;
    WinApi::Detail::Executor<WinApi::CallResultKindIndicator, char16_t> executor;
    executor.Result(holder).InOutSize(size);
    auto buffer = executor.DoExecute(
        [&](char16_t* data) -> BOOL {
            // A missing export is reported like a failed call, through the last error, so both
            // take the same failure path.
            if (!fn) {
                SetLastError(ERROR_PROC_NOT_FOUND);
                return FALSE;
            }
            return fn(windowsFormat, data, &size);
        },
        WinApi::MakeErrorFactory(MakeLocation(kWinPrincipal, function, line), code, message));
    return BufferToWideString(*buffer);
}

int ConvertToComputerNameWindowsFormat(int format) {
    // The physical formats name the node itself even where a cluster gives it a virtual server
    // name.
    switch (format) {
        case 0:
            return 4;  // ComputerNamePhysicalNetBIOS
        case 1:
            return 7;  // ComputerNamePhysicalDnsFullyQualified
        default:
            throw MakeErrorWithOneArgument(
                MakeLocation(kWinPrincipal, "AppBackup::ConvertToComputerNameWindowsFormat", 63),
                kErrMachineNameFormat, MessageText(Messages::kMachineNameFormat), format);
    }
}

}  // namespace

std::u16string GetCurrentComputerName(int format) {
    return ReadComputerName(ConvertToComputerNameWindowsFormat(format), kErrMachineName,
                            Messages::kMachineName, "AppBackup::GetCurrentComputerName", 151);
}

std::u16string GetCurrentDomainName() {
    // 6 is ComputerNamePhysicalDnsDomain.
    return ReadComputerName(6, kErrDomainName, Messages::kDomainName,
                            "AppBackup::GetCurrentDomainName", 156);
}

// Both "corp.local" and ".corp.local" give host.corp.local; an empty domain gives the bare host
// with no trailing dot.
std::u16string MakeFqdn(const std::u16string& host, const std::u16string& domain) {
    if (domain.empty() || domain[0] == u'.') return host + domain;
    return host + u"." + domain;
}

// name must not be the same string as head, which is written before the tail is read from name.
void SplitFirstLabel(const std::u16string& name, std::u16string& head, std::u16string& tail) {
    std::size_t dot = name.find(u'.');
    if (dot == std::u16string::npos) {
        head = name;
        tail.clear();
        return;
    }
    head = name.substr(0, dot);
    tail = name.substr(dot + 1);
}

std::u16string GetDomainFromFqdn(const std::u16string& name) {
    std::u16string head, tail;
    SplitFirstLabel(name, head, tail);
    return tail;
}

std::u16string EscapeLdapFilterValue(const std::u16string& value) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    for (char16_t c : value) {
        // The backslash is encoded too, so one already in the value is not read as an escape. All
        // five characters are below 0x80, so two hex digits suffice: '*' becomes \2A.
        if (c == 0 || c == u'*' || c == u'(' || c == u')' || c == u'\\') {
            out += u'\\';
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Expects slashes not yet escaped; one that already has a backslash gets a second.
std::u16string EscapeLdapDnSlashes(const std::u16string& dn) {
    std::u16string out;
    for (char16_t c : dn) {
        if (c == u'/') out += u'\\';
        out += c;
    }
    return out;
}

std::u16string ToUpper(const std::u16string& text) {
    std::u16string copy = text;
    if (!Common::ToUpperInPlace(copy))
        throw Common::Error::ErrorWithTextFromLocation(
            MakeLocation("enterprise/applications/common/src/string/string_utils",
                         "AppBackup::ToUpper", 319),
            kErrBackupFailed, MessageText(Messages::kBackupFailed));
    return copy;
}

bool EqualsIgnoreCase(const std::u16string& a, const std::u16string& b) {
    return ToUpper(a) == ToUpper(b);
}

// Lengths are compared after the case change, on the strings actually matched. An empty prefix
// matches any text.
bool StartsWithIgnoreCase(const std::u16string& text, const std::u16string& prefix) {
    std::u16string t = ToUpper(text), p = ToUpper(prefix);
    return t.size() >= p.size() && t.compare(0, p.size(), p) == 0;
}

// Accepts an optional sign and at least one digit; blanks may only surround the number. With
// allowBlanks " +42 " passes, while "+ 42", "4 2" and "+" fail.
bool IsDecimalNumber(const std::u16string& text, bool allowBlanks) {
    auto blank = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
    };
    std::size_t i = 0, n = text.size();
    if (allowBlanks)
        while (i < n && blank(text[i])) ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    std::size_t digits = i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') ++i;
    if (i == digits) return false;
    if (allowBlanks)
        while (i < n && blank(text[i])) ++i;
    return i == n;
}

// value is 0 after a failure, so a caller must use the result to tell that from a parsed zero.
bool TryParseUInt64(const std::u16string& text, std::uint64_t& value) {
    value = 0;
    if (!IsDecimalNumber(text, false)) return false;
    std::uint64_t parsed = 0;
    if (!Common::ParseInteger64W(parsed, text, 10)) return false;
    value = parsed;
    return true;
}

std::u16string SubstringFrom(const std::u16string& text, std::size_t position) {
    // substr throws when the position is past the end, so that case is answered here with an empty
    // string.
    return position >= text.size() ? std::u16string() : text.substr(position);
}

}  // namespace AppBackup

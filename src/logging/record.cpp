// Log records: the text of each record kind, the pieces of the line and
// their caches.
#include "logging/record.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/text.h"
#include "printf_format.h"
#include "winsys/module.h"

namespace Logging {

namespace {

std::atomic<ErrorTextHook> g_ErrorTextHook{nullptr};
std::atomic<MessageTextHook> g_MessageTextHook{nullptr};

// The bits of the flags that change the message text.
constexpr DWORD kTextFlags = OF_DUMPFUNCTION | OF_DUMPLINE | OF_DUMPERROR | OF_KEEP_ESCAPES;
// The bits of the flags that change the body beyond the text.
constexpr DWORD kBodyFlags = OF_SIGNATURE | OF_NOLF | OF_NATIVE_EOL;

char LevelLetter(DWORD level) {
    switch (level) {
        case DEBUG_TRACE:
            return 'D';
        case INFORMATION:
            return 'I';
        case WARNING:
            return 'W';
        case ERROR_TRACE:
            return 'E';
        case CRITICAL_ERROR:
            return 'C';
        default:
            return ' ';
    }
}

std::string ComputeProcessName() {
    WCHAR path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::string name = Core::TryConvertToUtf8(std::u16string(path, n < MAX_PATH ? n : MAX_PATH));
    std::size_t slash = name.find_last_of('\\');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

struct ZoneText {
    char text[15];
    ZoneText() {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        std::tm utc{};
        localtime_r(&now, &local);
        gmtime_r(&now, &utc);
        utc.tm_isdst = local.tm_isdst;
        long offset = static_cast<long>(std::mktime(&local) - std::mktime(&utc));
        std::string t = FormatZoneOffset(offset);
        std::snprintf(text, sizeof text, "%s", t.c_str());
    }
};

// Writes `value` in decimal; returns the number of digits.
std::size_t WriteUnsigned(char* out, unsigned long long value) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

void Write2(char* out, int v) {
    out[0] = static_cast<char>('0' + v / 10 % 10);
    out[1] = static_cast<char>('0' + v % 10);
}

// The broken-down local time of one second, cached per thread: breaking
// time down is the costly part of a timestamp.
struct SecondCache {
    long long seconds = Common::DateTime::INVALID_SECONDS;
    char text[20];  // "YYYY-MM-DD HH:MM:SS"
};
thread_local SecondCache t_SecondCache;

}  // namespace

void SetErrorTextHook(ErrorTextHook hook) {
    g_ErrorTextHook = hook;
}
void SetMessageTextHook(MessageTextHook hook) {
    g_MessageTextHook = hook;
}

const std::string& GetProcessName() {
    static const std::string name = ComputeProcessName();
    return name;
}

const char* GetZoneText() {
    static const ZoneText zone;
    return zone.text;
}

std::string FormatZoneOffset(long offsetSeconds) {
    // The sign comes from the offset itself, so that zones less than an hour
    // west of UTC keep their minus.
    long magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02li:%02li ", offsetSeconds < 0 ? '-' : '+',
                  magnitude / 3600 % 100, magnitude / 60 % 60);
    return text;
}

// --- SGR sequences -----------------------------------------------------------

std::size_t ParseSgr(const char* text, std::size_t length, int* numbers, std::size_t* count,
                     std::size_t capacity) {
    if (count) *count = 0;
    if (length < 2 || text[0] != 0x1B || text[1] != '[') return 0;
    std::size_t i = 2;
    std::size_t n = 0;
    for (;;) {
        if (i == length) return i;                   // the text ends where a number may start
        if (text[i] == 'm' && i == 2) return i + 1;  // ESC [ m: reset
        if (text[i] < '0' || text[i] > '9') return 0;
        int value = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9' && value < 1000) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (!((value >= 0 && value <= 8) || (value >= 30 && value <= 37) ||
              (value >= 40 && value <= 47)))
            return 0;
        if (numbers && n < capacity) numbers[n] = value;
        ++n;
        if (count) *count = n < capacity ? n : capacity;
        if (i == length) return 0;
        if (text[i] == 'm') return i + 1;
        if (text[i] != ';') return 0;
        ++i;
    }
}

std::size_t StripEscapes(char* text, std::size_t length) {
    std::size_t i = 0;
    while (i + 1 < length) {
        if (text[i] == 0x1B && text[i + 1] == '[') {
            std::size_t n = ParseSgr(text + i, length - i, nullptr, nullptr, 0);
            if (n) {
                std::memmove(text + i, text + i + n, length - i - n);
                length -= n;
                continue;
            }
        }
        ++i;
    }
    return length;
}

// --- Control characters --------------------------------------------------------

namespace {

// The bytes at `i` that act on a terminal or break a line, other than a
// tab, a line feed, CR LF and (with `keepSgr`) a colour sequence: 0 when
// the bytes are plain text, else their count (1, or 2 for a C1 character
// in UTF-8).
std::size_t ControlAt(const char* text, std::size_t length, std::size_t i, bool keepSgr) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n') return 0;
    if (c == '\r') return i + 1 < length && text[i + 1] == '\n' ? 0 : 1;
    if (c == 0x1B)
        return keepSgr && ParseSgr(text + i, length - i, nullptr, nullptr, 0) != 0 ? 0 : 1;
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < length) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

bool HoldsControls(const char* text, std::size_t length, bool keepSgr) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 || c == 0x7F || c == 0xC2) && ControlAt(text, length, i, keepSgr))
            return true;
    }
    return false;
}

// The text with those bytes as visible escapes ("\x1b", "\u0085").
std::string EscapedControls(const char* text, std::size_t length, bool keepSgr) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length + 16);
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t n = ControlAt(text, length, i, keepSgr);
        if (n == 0) {
            out += text[i];
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i + n - 1]);
        out += n == 2 ? "\\u00" : "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        i += n - 1;
    }
    return out;
}

}  // namespace

// --- Construction ------------------------------------------------------------

void Record::InitCommon(const char* channel, DWORD level) {
    Channel_ = channel ? channel : "";
    const char* hash = std::strchr(Channel_, '#');
    ChannelPart_ = hash ? std::string_view(Channel_, static_cast<std::size_t>(hash - Channel_))
                        : std::string_view(Channel_);
    Level_ = level;
}

Record::Record(const char* channel, DWORD level, const char* text, std::size_t length)
    : Kind_(KIND_TEXT) {
    InitCommon(channel, level);
    RawText_ = text;
    RawLength_ = text ? length : 0;
}

Record::Record(const char* channel, DWORD level, const SourceLocation* location, const char* format,
               va_list args)
    : Kind_(KIND_FORMATTED) {
    InitCommon(channel, level);
    Location_ = location;
    Format_ = format;
    va_copy(Args_, args);
    HasArgs_ = true;
}

Record::Record(ScopeEnterTag, const SourceLocation* location, DWORD level, const char* channel,
               ScopeState* state, const char* format, va_list args)
    : Kind_(KIND_SCOPE_ENTER) {
    InitCommon(channel, level);
    Location_ = location;
    EnterState_ = state;
    Format_ = format;
    if (format) {
        va_copy(Args_, args);
        HasArgs_ = true;
    }
    TakeTimestamp();
}

Record::Record(ScopeLeaveTag, const SourceLocation* location, DWORD level, const char* channel,
               ScopeState* state, bool exception)
    : Kind_(KIND_SCOPE_LEAVE) {
    InitCommon(channel, level);
    Location_ = location;
    LeaveState_ = state;
    Exception_ = exception;
    TakeTimestamp();
}

Record::Record(const char* channel, DWORD level, WORD codeHigh, WORD codeLow, const WCHAR* text,
               DWORD messageId, const void* arguments)
    : Kind_(KIND_CODED) {
    InitCommon(channel, level);
    CodeHigh_ = codeHigh;
    CodeLow_ = codeLow;
    WideText_ = text;
    MessageId_ = messageId;
    MessageArgs_ = arguments;
}

Record::Record(const char* channel, DWORD level, const void* error) : Kind_(KIND_ERROR) {
    InitCommon(channel, level);
    Error_ = error;
    if (ErrorTextHook hook = g_ErrorTextHook.load()) {
        WORD high = 0, low = 0;
        char* text = hook(Channel_, Level_, Error_, true, &high, &low);
        CodeHigh_ = high;
        CodeLow_ = low;
        std::free(text);
    }
}

Record::~Record() {
    if (HasArgs_) va_end(Args_);
    delete[] HeapBody_;
}

std::string_view Record::GetTag() const {
    const char* hash = std::strchr(Channel_, '#');
    return hash ? std::string_view(hash + 1) : std::string_view();
}

// --- Pieces of the line ------------------------------------------------------

void Record::TakeTimestamp() {
    if (HasTimestamp_) return;
    // The same clock as Common::DateTime::NowLocal; the calendar fields are
    // only broken down when the second changes (see GetTimestampText).
    std::timespec ts{};
    if (std::timespec_get(&ts, TIME_UTC) == TIME_UTC) {
        TimeSeconds_ = ts.tv_sec;
        TimeMilliseconds_ = static_cast<int>(ts.tv_nsec / 1000000);
    } else {
        TimeSeconds_ = Common::DateTime::INVALID_SECONDS;
    }
    HasTimestamp_ = true;
}

const Common::DateTime& Record::GetTimestamp() {
    TakeTimestamp();
    if (!HasDateTime_) {
        Timestamp_ = Common::DateTime(Common::DateTime::LOCAL, TimeSeconds_,
                                      static_cast<LONG>(TimeMilliseconds_) * 1000000);
        HasDateTime_ = true;
    }
    return Timestamp_;
}

std::string_view Record::GetTimestampText(DWORD flags) {
    const bool zoned = (flags & OF_TZD) != 0;
    if (zoned ? ZonedLength_ != 0 : TimestampLength_ != 0)
        return zoned ? std::string_view(ZonedText_, ZonedLength_)
                     : std::string_view(TimestampText_, TimestampLength_);
    TakeTimestamp();
    SecondCache& cache = t_SecondCache;
    long long seconds = TimeSeconds_;
    if (cache.seconds != seconds) {
        const Common::DateTime& t = GetTimestamp();
        std::snprintf(cache.text, sizeof cache.text, "%04i-%02i-%02i %02i:%02i:%02i", t.GetYear(),
                      t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond());
        cache.seconds = seconds;
    }
    // "YYYY-MM-DD HH:MM:SS:mmm " or, zoned, "YYYY-MM-DDTHH:MM:SS:mmm+01:00 ".
    char* out = zoned ? ZonedText_ : TimestampText_;
    std::memcpy(out, cache.text, 19);
    int ms = TimeMilliseconds_;
    out[19] = ':';
    out[20] = static_cast<char>('0' + ms / 100 % 10);
    Write2(out + 21, ms % 100);
    if (!zoned) {
        out[23] = ' ';
        out[24] = '\0';
        TimestampLength_ = 24;
        return std::string_view(TimestampText_, TimestampLength_);
    }
    out[10] = 'T';
    static const std::size_t zoneLength = std::strlen(GetZoneText());
    std::memcpy(out + 23, GetZoneText(), zoneLength + 1);
    ZonedLength_ = 23 + zoneLength;
    return std::string_view(ZonedText_, ZonedLength_);
}

std::string_view Record::GetPidText() {
    if (!PidLength_) {
        PidText_[0] = '(';
        std::size_t n = 1 + WriteUnsigned(PidText_ + 1, GetCurrentProcessId());
        PidText_[n++] = ')';
        PidText_[n++] = ' ';
        PidText_[n] = '\0';
        PidLength_ = n;
    }
    return std::string_view(PidText_, PidLength_);
}

std::string_view Record::GetTidText() {
    if (!TidLength_) {
        // A thread writes many records: its id's text is kept per thread.
        thread_local DWORD cachedId = 0;
        thread_local char cachedText[sizeof TidText_];
        thread_local std::size_t cachedLength = 0;
        DWORD id = GetCurrentThreadId();
        if (id != cachedId || cachedLength == 0) {
            std::size_t n = WriteUnsigned(cachedText, static_cast<unsigned long long>(id));
            cachedText[n++] = ' ';
            cachedText[n] = '\0';
            cachedLength = n;
            cachedId = id;
        }
        std::memcpy(TidText_, cachedText, cachedLength + 1);
        TidLength_ = cachedLength;
    }
    return std::string_view(TidText_, TidLength_);
}

// --- The message text --------------------------------------------------------

void Record::SetText(const char* text, std::size_t length) {
    Text_ = text;
    TextLength_ = length;
}

void Record::TakeHookText(char* text) {
    TextHeap_.assign(text ? text : "");
    std::free(text);
    SetText(TextHeap_.data(), TextHeap_.size());
}

std::size_t Record::FormatInto(char* buffer, std::size_t used, const char* format, va_list args) {
    if (used >= kBufferSize - 1 || !format) return used;
    va_list copy;
    va_copy(copy, args);
    bool handled = false;
    std::size_t quick = FormatPrintf(buffer + used, kBufferSize - used, format, copy, &handled);
    va_end(copy);
    if (handled) return used + quick;
    va_copy(copy, args);
    int n = std::vsnprintf(buffer + used, kBufferSize - used, format, copy);
    va_end(copy);
    if (n < 0) {
        buffer[used] = '\0';
        return used;
    }
    used += static_cast<std::size_t>(n);
    return used < kBufferSize - 1 ? used : kBufferSize - 1;
}

std::size_t Record::AppendLocation(char* buffer, std::size_t used, DWORD flags) {
    if (!Location_ || !(flags & (OF_DUMPLINE | OF_DUMPFUNCTION)) || used >= kBufferSize - 1)
        return used;
    const char* file = Location_->file ? Location_->file : "";
    const char* function = Location_->function ? Location_->function : "";
    int n;
    if ((flags & OF_DUMPLINE) && (flags & OF_DUMPFUNCTION))
        n = std::snprintf(buffer + used, kBufferSize - used, " file: %s line: %i %s()", file,
                          Location_->line, function);
    else if (flags & OF_DUMPLINE)
        n = std::snprintf(buffer + used, kBufferSize - used, " file: %s line: %i", file,
                          Location_->line);
    else
        n = std::snprintf(buffer + used, kBufferSize - used, " %s()", function);
    if (n < 0) return used;
    used += static_cast<std::size_t>(n);
    return used < kBufferSize - 1 ? used : kBufferSize - 1;
}

void Record::MakeScopeEnterText(DWORD flags) {
    const char* function = Location_ && Location_->function ? Location_->function : "";
    unsigned long long id = EnterState_ ? EnterState_->id : 0;
    int n = std::snprintf(TextBuffer_, kBufferSize, ">> %s ID=%llu ", function, id);
    std::size_t used = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (used > kBufferSize - 1) used = kBufferSize - 1;
    if (used <= kBufferSize - 2 && Format_ && HasArgs_)
        used = FormatInto(TextBuffer_, used, Format_, Args_);
    used = AppendLocation(TextBuffer_, used, flags & ~OF_DUMPFUNCTION);
    SetText(TextBuffer_, used);
    if (EnterState_) {
        EnterState_->startSeconds = TimeSeconds_;
        EnterState_->startMilliseconds = TimeMilliseconds_;
    }
}

void Record::MakeScopeLeaveText() {
    const char* function = Location_ && Location_->function ? Location_->function : "";
    unsigned long long id = LeaveState_ ? LeaveState_->id : 0;
    int n = std::snprintf(TextBuffer_, kBufferSize, "<< %s ID=%llu %s", function, id,
                          Exception_ ? "exception!!! " : "");
    std::size_t used = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (used > kBufferSize - 1) used = kBufferSize - 1;
    if (LeaveState_ && LeaveState_->startSeconds != 0 && LeaveState_->startMilliseconds >= 0 &&
        LeaveState_->startMilliseconds <= 999) {
        Common::DateTime start(Common::DateTime::LOCAL, LeaveState_->startSeconds,
                               static_cast<LONG>(LeaveState_->startMilliseconds * 1000000));
        const Common::DateTime& now = GetTimestamp();
        if (start.IsValid() && now.IsValid()) {
            double took = static_cast<double>(now.DiffMilliseconds(start)) / 1000.0;
            int m =
                std::snprintf(TextBuffer_ + used, kBufferSize - used, "took %.3f seconds.", took);
            if (m > 0) used += static_cast<std::size_t>(m);
            if (used > kBufferSize - 1) used = kBufferSize - 1;
        }
    }
    SetText(TextBuffer_, used);
}

std::string_view Record::GetText(DWORD flags, bool* changedOut) {
    bool changed = false;
    if (HasText_ && !((flags ^ TextFlags_) & kTextFlags)) {
        if (changedOut) *changedOut = false;
        return std::string_view(Text_, TextLength_);
    }
    switch (Kind_) {
        case KIND_ERROR:
            // Only OF_DUMPERROR changes an error's text.
            if (!HasText_ || ((flags ^ TextFlags_) & OF_DUMPERROR)) {
                if (ErrorTextHook hook = g_ErrorTextHook.load()) {
                    WORD high = 0, low = 0;
                    TakeHookText(
                        hook(Channel_, Level_, Error_, !(flags & OF_DUMPERROR), &high, &low));
                } else {
                    SetText("", 0);
                }
                changed = true;
            }
            break;
        case KIND_CODED: {
            MessageTextHook hook = g_MessageTextHook.load();
            if (MessageId_ && hook) {
                TakeHookText(hook(WideText_, MessageId_, MessageArgs_));
            } else {
                TextHeap_.clear();
                if (WideText_) {
                    std::size_t n = 0;
                    while (WideText_[n]) ++n;
                    Core::EncodeUtf8(TextHeap_, WideText_, n);
                }
                SetText(TextHeap_.data(), TextHeap_.size());
            }
            changed = true;
            break;
        }
        case KIND_SCOPE_ENTER:
            MakeScopeEnterText(flags);
            changed = true;
            break;
        case KIND_SCOPE_LEAVE:
            MakeScopeLeaveText();
            changed = !HasText_;
            break;
        case KIND_FORMATTED: {
            std::size_t used = HasArgs_ ? FormatInto(TextBuffer_, 0, Format_, Args_) : 0;
            TextBuffer_[used] = '\0';
            used = AppendLocation(TextBuffer_, used, flags);
            SetText(TextBuffer_, used);
            changed = true;
            break;
        }
        case KIND_TEXT:
            SetText("", 0);
            changed = !(HasBody_ && !((flags ^ BodyFlags_) & (kTextFlags | kBodyFlags)));
            break;
    }
    if (!(flags & OF_KEEP_ESCAPES) && TextLength_ >= 2 &&
        std::memchr(Text_, 0x1B, TextLength_) != nullptr) {
        char* writable = nullptr;
        if (Text_ == TextBuffer_) {
            writable = TextBuffer_;
        } else if (Text_ == TextHeap_.data()) {
            writable = TextHeap_.data();
        }
        if (writable) {
            std::size_t n = StripEscapes(writable, TextLength_);
            if (n != TextLength_) {
                changed = true;
                TextLength_ = n;
                if (writable == TextHeap_.data()) TextHeap_.resize(n);
                writable[n] = '\0';
            }
        }
    }
    // A record's text never sends a command to a terminal nor breaks the
    // line it stands on with a lone carriage return, whoever wrote it.
    const bool keepSgr = (flags & OF_KEEP_ESCAPES) != 0;
    if (HoldsControls(Text_, TextLength_, keepSgr)) {
        std::string escaped = EscapedControls(Text_, TextLength_, keepSgr);
        TextHeap_.swap(escaped);
        SetText(TextHeap_.data(), TextHeap_.size());
        changed = true;
    }
    HasText_ = true;
    TextFlags_ = flags;
    if (changedOut) *changedOut = changed;
    return std::string_view(Text_, TextLength_);
}

// --- Body and line -------------------------------------------------------------

const char* Record::FormatBody(DWORD flags, const MessagePrefix& prefix, std::size_t* length) {
    bool changed = false;
    std::string_view text = GetText(flags, &changed);
    if (HasBody_ && !changed && !((flags ^ BodyFlags_) & kBodyFlags) &&
        BodyPrefix_ == prefix.text && BodyPrefixFinal_ == prefix.final) {
        if (length) *length = BodyLength_;
        return Body_;
    }
    std::string expanded;
    std::string_view prefixText;
    if (prefix.final) {
        prefixText = prefix.text ? std::string_view(prefix.text) : std::string_view();
    } else if (prefix.text) {
        std::string target(ChannelPart_);
        FileNameOptions options;
        options.target = target.c_str();
        expanded = ExpandFileName(prefix.text, options);
        prefixText = expanded;
    }
    const char* eol = "";
    std::size_t eolLength = 0;
    if (!(flags & OF_NOLF)) {
        eol = (flags & OF_NATIVE_EOL) ? "\r\n" : "\n";
        eolLength = (flags & OF_NATIVE_EOL) ? 2 : 1;
    }
    const char* raw = RawText_ ? RawText_ : "";
    std::size_t rawLength = RawLength_;
    std::string rawEscaped;
    // Raw bytes keep their colour sequences, as they always did.
    if (HoldsControls(raw, rawLength, true)) {
        rawEscaped = EscapedControls(raw, rawLength, true);
        raw = rawEscaped.data();
        rawLength = rawEscaped.size();
    }
    std::size_t total =
        prefixText.size() + text.size() + rawLength + eolLength + ((flags & OF_SIGNATURE) ? 11 : 0);
    char* out = BodyBuffer_;
    if (total + 1 > kBufferSize) {
        if (HeapBodySize_ < total + 1) {
            delete[] HeapBody_;
            HeapBody_ = new (std::nothrow) char[total + 1];
            HeapBodySize_ = HeapBody_ ? total + 1 : 0;
        }
        if (!HeapBody_) {
            // No memory for a long body: write what fits in the inline buffer.
            out = BodyBuffer_;
            total = kBufferSize - 1;
        } else {
            out = HeapBody_;
        }
    }
    std::size_t capacity = total;
    std::size_t used = 0;
    // Every piece fits unless a long body found no memory; then the pieces
    // are cut at the inline buffer's end.
    auto put = [&](const char* bytes, std::size_t n) {
        if (used + n > capacity) n = capacity - used;
        if (!n) return;
        std::memcpy(out + used, bytes, n);
        used += n;
    };
    if (flags & OF_SIGNATURE) {
        // The capacity holds the signature: it is counted in the total, and
        // a cut body still has the whole inline buffer.
        char* sig = out;
        sig[0] = LevelLetter(Level_);
        DWORD code = (static_cast<DWORD>(CodeHigh_) << 16) | CodeLow_;
        if (code == 0) {
            std::memcpy(sig + 1, "00000000", 8);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            for (int i = 0; i < 8; ++i) sig[1 + i] = kHex[(code >> (28 - 4 * i)) & 0xF];
        }
        sig[9] = ':';
        sig[10] = ' ';
        used = 11;
    }
    put(prefixText.data(), prefixText.size());
    put(text.data(), text.size());
    put(raw, rawLength);
    if (eolLength && used + eolLength <= capacity) {
        out[used] = eol[0];
        if (eolLength == 2) out[used + 1] = eol[1];
        used += eolLength;
    } else {
        put(eol, eolLength);
    }
    out[used] = '\0';
    Body_ = out;
    BodyLength_ = used;
    BodyFlags_ = flags;
    BodyPrefix_ = prefix.text;
    BodyPrefixFinal_ = prefix.final;
    HasBody_ = true;
    if (length) *length = used;
    return Body_;
}

std::size_t Record::FormatLine(DWORD flags, const MessagePrefix& prefix, std::vector<char>& line) {
    std::string_view stamp, pname, pid, tid;
    if (flags & OF_TIMESTAMP) stamp = GetTimestampText(flags);
    if (flags & OF_PNAME) pname = GetProcessName();
    if (flags & OF_PID) pid = GetPidText();
    if (flags & OF_TID) tid = GetTidText();
    std::size_t bodyLength = 0;
    const char* body = FormatBody(flags, prefix, &bodyLength);
    std::size_t total = stamp.size() + pname.size() + pid.size() + tid.size() + bodyLength;
    line.resize(total);
    char* out = line.data();
    auto put = [&out](const char* bytes, std::size_t n) {
        if (!n) return;
        std::memcpy(out, bytes, n);
        out += n;
    };
    put(stamp.data(), stamp.size());
    put(pname.data(), pname.size());
    put(pid.data(), pid.size());
    put(tid.data(), tid.size());
    put(body, bodyLength);
    return total;
}

}  // namespace Logging

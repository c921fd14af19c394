// Text forms of levels, flags, return codes and types; number syntax and
// file-name expansion.
#include "logging/types.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/datetime.h"
#include "logging/record.h"

namespace Logging {

// Converts logging constants to text and reads flags and numbers back from text. Constant tables
// and switches drive the lookups, and no function keeps state between calls, so their order does
// not matter. Reading a flag word tries the name table first and then the number parser, while
// printing flags uses a separate table, so a new flag belongs in both. A value without a name
// gives an empty string for levels and types but its decimal number for return codes.
const char* LevelToString(DWORD level) {
    switch (level) {
        case DEBUG_TRACE:
            return "DEBUG_TRACE";
        case INFORMATION:
            return "INFORMATION";
        case WARNING:
            return "WARNING";
        case ERROR_TRACE:
            return "ERROR_TRACE";
        case CRITICAL_ERROR:
            return "CRITICAL_ERROR";
        case BLOCKED:
            return "BLOCKED";
        default:
            return "";
    }
}

namespace {

struct FlagName {
    DWORD bit;
    const char* name;
};

// Table order is print order, whatever the numeric values of the bits.
constexpr FlagName kFlagNames[] = {
    {OF_TIMESTAMP, "OF_TIMESTAMP"},
    {OF_TZD, "OF_TZD"},
    {OF_PNAME, "OF_PNAME"},
    {OF_PID, "OF_PID"},
    {OF_TID, "OF_TID"},
    {OF_SIGNATURE, "OF_SIGNATURE"},
    {OF_DUMPERROR, "OF_DUMPERROR"},
    {OF_DUMPLINE, "OF_DUMPLINE"},
    {OF_DUMPFUNCTION, "OF_DUMPFUNCTION"},
    {OF_NOLF, "OF_NOLF"},
    {OF_HIGHLIGHT, "OF_HIGHLIGHT"},
    {OF_DEBUG, "OF_DEBUG"},
    {OF_NOSTDERR, "OF_NOSTDERR"},
    {OF_NATIVE_EOL, "OF_NATIVE_EOL"},
};

struct FlagWord {
    const char* word;
    DWORD bit;
};

// Words must be lower case here, because ParseOutputFlags lowers its input before an exact
// comparison. Several words may share one bit, as sign and signature do.
constexpr FlagWord kFlagWords[] = {
    {"of_timestamp", OF_TIMESTAMP},
    {"timestamp", OF_TIMESTAMP},
    {"of_tzd", OF_TZD},
    {"tzd", OF_TZD},
    {"of_tid", OF_TID},
    {"tid", OF_TID},
    {"of_pid", OF_PID},
    {"pid", OF_PID},
    {"of_pname", OF_PNAME},
    {"pname", OF_PNAME},
    {"of_signature", OF_SIGNATURE},
    {"signature", OF_SIGNATURE},
    {"sign", OF_SIGNATURE},
    {"of_dumperror", OF_DUMPERROR},
    {"dumperror", OF_DUMPERROR},
    {"of_dumpline", OF_DUMPLINE},
    {"dumpline", OF_DUMPLINE},
    {"of_nostderr", OF_NOSTDERR},
    {"nostderr", OF_NOSTDERR},
    {"of_dumpfunction", OF_DUMPFUNCTION},
    {"dumpfunction", OF_DUMPFUNCTION},
    {"of_nolf", OF_NOLF},
    {"nolf", OF_NOLF},
    {"of_highlight", OF_HIGHLIGHT},
    {"highlight", OF_HIGHLIGHT},
    {"of_debug", OF_DEBUG},
    {"debug", OF_DEBUG},
    {"of_eol", OF_NATIVE_EOL},
    {"eol", OF_NATIVE_EOL},
};

bool IsHexDigit(char c) {
    // Without the cast, a byte above 127 in a signed char would reach isxdigit as a negative
    // value, which is undefined behaviour.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Bits missing from kFlagNames are dropped silently, so a value made only of such bits prints the
// same text as zero.
std::string OutputFlagsToString(DWORD flags) {
    std::string text;
    for (const FlagName& f : kFlagNames) {
        if (!(flags & f.bit)) continue;
        if (!text.empty()) text += " | ";
        text += f.name;
    }
    return text.empty() ? std::string("<none>") : text;
}

// Accepts decimal with an optional sign, or hex with a 0x prefix or an h suffix: "16", "0x10" and
// "10h" all give 16. On false, value is left untouched.
bool ParseNumber(const char* text, DWORD& value) {
    if (!text || !*text) return false;
    std::size_t n = std::strlen(text);
    std::string digits;
    int base = 10;
    // The prefix is tested first, so in "0x1h" the h stays among the digits and is refused. A bare
    // "0x" is too short for this branch and fails as decimal.
    if (n > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits.assign(text + 2);
        base = 16;
    } else if (n > 1 && (text[n - 1] == 'h' || text[n - 1] == 'H')) {
        digits.assign(text, n - 1);
        base = 16;
    } else {
        digits.assign(text);
    }
    if (digits.empty()) return false;
    for (char c : digits) {
        // strtoll would skip leading blanks and take a sign in hex, so both are refused here. A
        // misplaced sign, as in "1-2", gets through and is caught by the end test below.
        if (base == 16 ? !IsHexDigit(c) : !(c >= '0' && c <= '9') && c != '-' && c != '+')
            return false;
    }
    // strtoll does not clear errno on success, so a stale ERANGE would reject good input.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, base);
    if (!end || *end != '\0' || errno == ERANGE) return false;
    // A negative number wraps to unsigned: "-1" sets all 32 bits.
    value = static_cast<DWORD>(v);
    return true;
}

// Adds to flags instead of replacing them, so a caller can gather several words one call at a
// time. On failure flags is unchanged.
bool ParseOutputFlags(const char* word, DWORD& flags) {
    if (!word) return false;
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const FlagWord& w : kFlagWords) {
        if (lower == w.word) {
            flags |= w.bit;
            return true;
        }
    }
    DWORD number = 0;
    if (!ParseNumber(word, number)) return false;
    // Only numbers are limited to OF_CONFIG_MASK; a name sets its bit directly. A number with no
    // bit inside the mask still succeeds and adds nothing.
    flags |= number & OF_CONFIG_MASK;
    return true;
}

std::string ReturnCodeToString(DWORD code) {
    // Indexed directly by code. The null at 0 keeps the names aligned, and the range check keeps
    // it from being returned; a new name also needs the upper bound raised.
    static const char* const kNames[] = {
        nullptr,
        "LOGGING_RC_INTERNAL",
        "LOGGING_RC_INVALID_PARAM",
        "LOGGING_RC_REMOVE_CONSOLIDATED",
        "LOGGING_RC_ENDLESS_LOOP",
        "LOGGING_RC_CHANNEL_IS_ALREADY_EXISTS",
        "LOGGING_RC_CHANNEL_DOES_NOT_EXIST",
        "LOGGING_RC_UNSUPPORTED_BACKEND_TYPE",
        "LOGGING_RC_NO_SUCH_PROPERTY",
        "LOGGING_RC_PROPERTY_TYPE_MISMATCH",
        "LOGGING_RC_NO_ACCESS",
        "LOGGING_RC_READ_ONLY",
    };
    if (code >= 1 && code <= 11) return kNames[code];
    return std::to_string(code);
}

const char* TypeToString(DWORD type) {
    switch (type) {
        case TYPE_NULL:
            return "null";
        case TYPE_DEBUGGER:
            return "debugger";
        case TYPE_CONSOLE:
            return "console";
        case TYPE_FILE:
            return "file";
        case TYPE_CUSTOM:
            return "custom";
        case TYPE_LOGSCOPE:
            return "logscope";
        case TYPE_GATE:
            return "gate";
        case TYPE_FILEFOLDER:
            return "filefolder";
        case TYPE_SHAREDFILE:
            return "sharedfile";
        default:
            return "";
    }
}

// Copies the pattern, replacing the placeholders whose bit is set in options.flags. Inserted text
// is not scanned again. Bits are only added to missed, so the caller must initialise it.
std::string ExpandFileName(const char* pattern, const FileNameOptions& options, DWORD* missed) {
    std::string out;
    if (!pattern) return out;
    struct Placeholder {
        const char* text;
        std::size_t length;
        DWORD bit;
    };
    static const Placeholder kPlaceholders[] = {
        {"{pid}", 5, FileNameOptions::PID},
        {"{pname}", 7, FileNameOptions::PNAME},
        {"{date}", 6, FileNameOptions::DATE},
        {"{target}", 8, FileNameOptions::TARGET},
    };
    const char* p = pattern;
    while (*p) {
        if (*p == '{') {
            const Placeholder* match = nullptr;
            for (const Placeholder& ph : kPlaceholders) {
                // Each length must equal that of its text. The comparison stops at the terminator,
                // so a cut-off "{pi" at the end is not read past.
                if (std::strncmp(p, ph.text, ph.length) == 0) {
                    match = &ph;
                    break;
                }
            }
            if (match && (options.flags & match->bit)) {
                char buffer[64];
                switch (match->bit) {
                    case FileNameOptions::PID:
                        std::snprintf(buffer, sizeof buffer, "%lu",
                                      static_cast<unsigned long>(GetCurrentProcessId()));
                        out += buffer;
                        break;
                    case FileNameOptions::PNAME:
                        out += GetProcessName();
                        break;
                    case FileNameOptions::DATE: {
                        Common::DateTime now = Common::DateTime::NowLocal();
                        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d-%02d-%02d-%02d",
                                      now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(),
                                      now.GetMinute(), now.GetSecond());
                        out += buffer;
                        break;
                    }
                    default:
                        // Only TARGET gets here; a null target becomes "0".
                        out += options.target ? options.target : "0";
                        break;
                }
                p += match->length;
                continue;
            }
            // A known but disabled placeholder is reported and stays in the name as written; an
            // unknown one such as "{foo}" is copied without a report.
            if (match && missed) *missed |= match->bit;
        }
        out += *p++;
    }
    return out;
}

}  // namespace Logging

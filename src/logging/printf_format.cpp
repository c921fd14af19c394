#include "printf_format.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace Logging {
namespace {

class Out {
public:
    Out(char* out, std::size_t capacity) : out_(out), room_(capacity - 1) {}
    void Put(const char* bytes, std::size_t n) {
        if (n > room_ - used_) n = room_ - used_;
        if (n == 1) {
            out_[used_++] = *bytes;
        } else if (n) {
            std::memcpy(out_ + used_, bytes, n);
            used_ += n;
        }
    }
    void Repeat(char c, std::size_t n) {
        if (n > room_ - used_) n = room_ - used_;
        for (std::size_t i = 0; i < n; ++i) out_[used_ + i] = c;
        used_ += n;
    }
    std::size_t Finish() {
        out_[used_] = '\0';
        return used_;
    }

private:
    char* out_;
    std::size_t room_;
    std::size_t used_ = 0;
};

struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;
};

enum Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff };

// Pads `body` (a sign or prefix, then digits) to the width.
inline void PutPadded(Out& out, const Spec& spec, const char* prefix, std::size_t prefixLength,
                      std::size_t zeros, const char* digits, std::size_t digitCount, bool zeroPad) {
    if (spec.width == 0) {
        out.Put(prefix, prefixLength);
        out.Repeat('0', zeros);
        out.Put(digits, digitCount);
        return;
    }
    std::size_t length = prefixLength + zeros + digitCount;
    std::size_t pad = spec.width > 0 && static_cast<std::size_t>(spec.width) > length
                          ? static_cast<std::size_t>(spec.width) - length
                          : 0;
    if (!spec.left && !zeroPad) out.Repeat(' ', pad);
    out.Put(prefix, prefixLength);
    if (!spec.left && zeroPad) out.Repeat('0', pad);
    out.Repeat('0', zeros);
    out.Put(digits, digitCount);
    if (spec.left) out.Repeat(' ', pad);
}

// Writes the decimal digits of `v` (none for 0) backwards, ending at `end`;
// returns where they start. Two digits a step.
inline char* PutDecimal(char* end, std::uintmax_t v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    while (v >= 100) {
        const char* pair = kPairs + 2 * (v % 100);
        v /= 100;
        *--p = pair[1];
        *--p = pair[0];
    }
    if (v >= 10) {
        *--p = kPairs[2 * v + 1];
        *--p = kPairs[2 * v];
    } else if (v != 0) {
        *--p = static_cast<char>('0' + v);
    }
    return p;
}

void PutInteger(Out& out, const Spec& spec, char conversion, std::uintmax_t magnitude,
                bool negative) {
    char buffer[32];
    char* end = buffer + sizeof buffer;
    unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    char* p = end;
    if (base == 10) {
        p = PutDecimal(end, magnitude);
    } else {
        const char* digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        const unsigned shift = base == 16 ? 4 : 3;
        for (std::uintmax_t v = magnitude; v != 0; v >>= shift) *--p = digitSet[v & (base - 1)];
    }
    std::size_t digitCount = static_cast<std::size_t>(end - p);
    // The precision is the least number of digits; 1 when not given, so a
    // zero prints "0" unless the precision is 0.
    std::size_t minimum = spec.precision < 0 ? 1 : static_cast<std::size_t>(spec.precision);
    std::size_t zeros = minimum > digitCount ? minimum - digitCount : 0;
    char prefix[2];
    std::size_t prefixLength = 0;
    bool isSigned = conversion == 'd' || conversion == 'i';
    if (isSigned) {
        if (negative)
            prefix[prefixLength++] = '-';
        else if (spec.plus)
            prefix[prefixLength++] = '+';
        else if (spec.space)
            prefix[prefixLength++] = ' ';
    } else if (spec.alt) {
        if (base == 8) {
            if (zeros == 0 && (digitCount == 0 || *p != '0')) zeros = 1;
        } else if (base == 16 && magnitude != 0) {
            prefix[prefixLength++] = '0';
            prefix[prefixLength++] = conversion;
        }
    }
    bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    PutPadded(out, spec, prefix, prefixLength, zeros, p, digitCount, zeroPad);
}

// The flags, width, precision and length of a conversion, `f` left on its
// letter; false where the C library must format the whole text.
bool ParseSpec(const char*& f, va_list* args, Spec* spec, Length* length) {
    for (;; ++f) {
        if (*f == '-')
            spec->left = true;
        else if (*f == '+')
            spec->plus = true;
        else if (*f == ' ')
            spec->space = true;
        else if (*f == '#')
            spec->alt = true;
        else if (*f == '0')
            spec->zero = true;
        else
            break;
    }
    if (*f == '*') {
        int w = va_arg(*args, int);
        if (w < 0) {
            spec->left = true;
            w = w == INT_MIN ? 0 : -w;
        }
        spec->width = w;
        ++f;
    } else {
        while (*f >= '0' && *f <= '9') {
            if (spec->width > 100000) return false;  // absurd: left to the C library
            spec->width = spec->width * 10 + (*f++ - '0');
        }
    }
    if (*f == '$') return false;  // positional arguments
    if (*f == '.') {
        ++f;
        spec->precision = 0;
        if (*f == '*') {
            int pr = va_arg(*args, int);
            spec->precision = pr < 0 ? -1 : pr;
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') {
                if (spec->precision > 100000) return false;
                spec->precision = spec->precision * 10 + (*f++ - '0');
            }
        }
    }
    if (spec->width > 100000) return false;
    *length = kNone;
    switch (*f) {
        case 'h':
            ++f;
            if (*f == 'h') {
                ++f;
                *length = kChar;
            } else {
                *length = kShort;
            }
            break;
        case 'l':
            ++f;
            if (*f == 'l') {
                ++f;
                *length = kLongLong;
            } else {
                *length = kLong;
            }
            break;
        case 'z':
            ++f;
            *length = kSize;
            break;
        case 'j':
            ++f;
            *length = kMax;
            break;
        case 't':
            ++f;
            *length = kPtrdiff;
            break;
        default:
            break;
    }
    return true;
}

// One conversion of `spec`; false where the C library must format the
// whole text.
bool PutConversion(Out& out, const Spec& spec, Length length, char conversion, va_list* args) {
    switch (conversion) {
        case 'd':
        case 'i': {
            std::intmax_t v;
            switch (length) {
                case kChar:
                    v = static_cast<signed char>(va_arg(*args, int));
                    break;
                case kShort:
                    v = static_cast<short>(va_arg(*args, int));
                    break;
                case kLong:
                    v = va_arg(*args, long);
                    break;
                case kLongLong:
                    v = va_arg(*args, long long);
                    break;
                case kSize:
                    v = va_arg(*args, std::ptrdiff_t);  // the signed size type
                    break;
                case kMax:
                    v = va_arg(*args, std::intmax_t);
                    break;
                case kPtrdiff:
                    v = va_arg(*args, std::ptrdiff_t);
                    break;
                default:
                    v = va_arg(*args, int);
                    break;
            }
            std::uintmax_t magnitude = v < 0 ? std::uintmax_t(0) - static_cast<std::uintmax_t>(v)
                                             : static_cast<std::uintmax_t>(v);
            PutInteger(out, spec, conversion, magnitude, v < 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            std::uintmax_t v;
            switch (length) {
                case kChar:
                    v = static_cast<unsigned char>(va_arg(*args, unsigned));
                    break;
                case kShort:
                    v = static_cast<unsigned short>(va_arg(*args, unsigned));
                    break;
                case kLong:
                    v = va_arg(*args, unsigned long);
                    break;
                case kLongLong:
                    v = va_arg(*args, unsigned long long);
                    break;
                case kSize:
                    v = va_arg(*args, std::size_t);
                    break;
                case kMax:
                    v = va_arg(*args, std::uintmax_t);
                    break;
                case kPtrdiff:
                    v = static_cast<std::uintmax_t>(va_arg(*args, std::ptrdiff_t));
                    break;
                default:
                    v = va_arg(*args, unsigned);
                    break;
            }
            PutInteger(out, spec, conversion, v, false);
            break;
        }
        case 'c': {
            if (length != kNone) return false;  // wide characters
            char c = static_cast<char>(va_arg(*args, int));
            PutPadded(out, spec, "", 0, 0, &c, 1, false);
            break;
        }
        case 's': {
            if (length != kNone) return false;  // wide text
            const char* s = va_arg(*args, const char*);
            if (!s) return false;  // the C library's "(null)" rules
            std::size_t n = spec.precision < 0
                                ? std::strlen(s)
                                : strnlen(s, static_cast<std::size_t>(spec.precision));
            PutPadded(out, spec, "", 0, 0, s, n, false);
            break;
        }
        default:
            // Floating point, %p, %n, %m, %C, %S, a lone '%' at the end
            // and anything unknown.
            return false;
    }
    return true;
}

}  // namespace

std::size_t FormatPrintf(char* dest, std::size_t capacity, const char* format, va_list args,
                         bool* handled) {
    Out out(dest, capacity);
    *handled = false;
    // A copy the steps can take arguments from (a va_list parameter cannot
    // be passed on by address).
    va_list ap;
    va_copy(ap, args);
    struct End {
        va_list& ap;
        ~End() { va_end(ap); }
    } ending{ap};
    const char* f = format;
    for (;;) {
        // Log formats are short: a plain scan beats two library calls.
        const char* run = f;
        while (*f != '%' && *f != '\0') ++f;
        out.Put(run, static_cast<std::size_t>(f - run));
        if (*f == '\0') break;
        ++f;
        // The bare conversions most messages use.
        if (*f == 'd' || *f == 'i') {
            ++f;
            int v = va_arg(ap, int);
            char digits[12];
            char* end = digits + sizeof digits;
            char* p =
                PutDecimal(end, v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v));
            if (p == end) *--p = '0';
            if (v < 0) *--p = '-';
            out.Put(p, static_cast<std::size_t>(end - p));
            continue;
        }
        if (*f == 's') {
            const char* text = va_arg(ap, const char*);
            if (!text) return 0;  // the C library's "(null)" rules
            ++f;
            out.Put(text, std::strlen(text));
            continue;
        }
        if (*f == '%') {
            out.Put("%", 1);
            ++f;
            continue;
        }
        Spec spec;
        Length length = kNone;
        if (!ParseSpec(f, &ap, &spec, &length)) return 0;
        const char conversion = *f++;
        if (!PutConversion(out, spec, length, conversion, &ap)) return 0;
    }
    *handled = true;
    return out.Finish();
}

}  // namespace Logging

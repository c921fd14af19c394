// The double-byte code pages (932, 936, 949, 950): their tables come from
// the C library's iconv converters of the same pages, read once per process
// on the first use of a page, so a program that never names one pays
// nothing.
#include <errno.h>
#include <iconv.h>

#include <array>
#include <mutex>

#include "text/text_internal.h"

namespace winsys {
namespace {

// iconv's name of each page.
const char* IconvName(UINT codePage) {
    switch (codePage) {
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        default:
            return nullptr;
    }
}

// Converts `in` with `cd` from its initial state; true when the whole input
// became exactly `outSize` bytes of output.
bool ConvertExactly(iconv_t cd, const char* in, size_t inSize, char* out, size_t outSize,
                    int* error) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in);
    size_t il = inSize;
    char buffer[16];
    char* op = buffer;
    size_t ol = sizeof buffer;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    *error = r == static_cast<size_t>(-1) ? errno : 0;
    if (*error || il != 0 || sizeof buffer - ol != outSize) return false;
    for (size_t i = 0; i < outSize; ++i) out[i] = buffer[i];
    return true;
}

DoubleByteTable Build(UINT codePage, const char* name) {
    DoubleByteTable t;
    t.codePage = codePage;
    // Windows puts the katakana middle dot for bytes that page 932 does not
    // define, and a question mark on the other pages.
    t.unicodeDefault = codePage == 932 ? u'\u30FB' : u'?';
    t.single.fill(DoubleByteTable::kNone);
    t.pairs.assign(0x10000, DoubleByteTable::kNone);
    t.fromWide.assign(0x10000, 0);
    t.bestFit.assign(0x10000, false);

    iconv_t decode = iconv_open("UTF-16LE", name);
    iconv_t encode = iconv_open(name, "UTF-16LE");
    if (decode == reinterpret_cast<iconv_t>(-1) || encode == reinterpret_cast<iconv_t>(-1)) {
        if (decode != reinterpret_cast<iconv_t>(-1)) iconv_close(decode);
        if (encode != reinterpret_cast<iconv_t>(-1)) iconv_close(encode);
        return t;
    }
    auto unit = [](const char* two) {
        return static_cast<char16_t>(static_cast<unsigned char>(two[0]) |
                                     (static_cast<unsigned char>(two[1]) << 8));
    };
    for (int b = 0; b < 0x100; ++b) {
        const char in = static_cast<char>(b);
        char out[2];
        int error = 0;
        if (ConvertExactly(decode, &in, 1, out, 2, &error)) {
            t.single[b] = unit(out);
        } else if (error == EINVAL) {
            t.lead[b] = true;  // the start of a pair
        }
    }
    for (int lead = 0x80; lead < 0x100; ++lead) {
        if (!t.lead[lead]) continue;
        for (int trail = 0x01; trail < 0x100; ++trail) {
            const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char out[2];
            int error = 0;
            if (!ConvertExactly(decode, in, 2, out, 2, &error)) continue;
            t.pairs[(lead << 8) | trail] = unit(out);
            t.trail[trail] = true;
        }
    }
    // Each character's bytes as the converter writes them; one whose bytes
    // read back as another character is a best fit, not a mapping.
    for (unsigned c = 1; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
        char out[2];
        int error = 0;
        std::uint16_t code = 0;
        if (ConvertExactly(encode, in, 2, out, 1, &error)) {
            code = static_cast<unsigned char>(out[0]);
            t.bestFit[c] = t.single[code] != c;
        } else if (ConvertExactly(encode, in, 2, out, 2, &error)) {
            code = static_cast<std::uint16_t>((static_cast<unsigned char>(out[0]) << 8) |
                                              static_cast<unsigned char>(out[1]));
            t.bestFit[c] = t.pairs[code] != c;
        }
        t.fromWide[c] = code;
    }
    iconv_close(decode);
    iconv_close(encode);
    t.valid = true;
    return t;
}

}  // namespace

const DoubleByteTable* DoubleByte(UINT codePage) {
    const char* name = IconvName(codePage);
    if (!name) return nullptr;
    struct Slot {
        std::once_flag once;
        DoubleByteTable* table = nullptr;
    };
    static std::array<Slot, 4> slots;
    Slot& slot = slots[codePage == 932 ? 0 : codePage == 936 ? 1 : codePage == 949 ? 2 : 3];
    std::call_once(slot.once, [&] {
        // Kept for the life of the process, past every static destructor.
        slot.table = new DoubleByteTable(Build(codePage, name));
    });
    return slot.table->valid ? slot.table : nullptr;
}

bool IsDoubleBytePage(UINT codePage) {
    return IconvName(codePage) != nullptr;
}

std::u16string DoubleByteTable::Decode(std::string_view in, bool* invalid) const {
    std::u16string out;
    out.reserve(in.size());
    *invalid = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (!lead[b]) {
            if (single[b] == kNone) {
                *invalid = true;
                out += unicodeDefault;
            } else {
                out += single[b];
            }
            continue;
        }
        // A lead byte with a byte that may follow one is a pair, defined
        // or not; with any other byte (or none) it stands alone, and that
        // byte is read again on its own.
        const auto next = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
        if (i + 1 < in.size() && trail[next]) {
            const char16_t c = pairs[(b << 8) | next];
            if (c == kNone) *invalid = true;
            out += c == kNone ? unicodeDefault : c;
            ++i;
        } else {
            *invalid = true;
            out += unicodeDefault;
        }
    }
    return out;
}

std::string DoubleByteTable::Encode(std::u16string_view in, bool noBestFit,
                                    std::string_view defaultChar, bool* usedDefault) const {
    std::string out;
    out.reserve(in.size() * 2);
    *usedDefault = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        std::uint16_t code = fromWide[c];
        // A pair of surrogates is one character, which no double-byte page
        // has.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF)
            ++i;
        if (c != 0 && (code == 0 || (noBestFit && bestFit[c]))) {
            out += defaultChar;
            *usedDefault = true;
        } else if (code > 0xFF) {
            out += static_cast<char>(code >> 8);
            out += static_cast<char>(code & 0xFF);
        } else {
            out += static_cast<char>(code);
        }
    }
    return out;
}

}  // namespace winsys

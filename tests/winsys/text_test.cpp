#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

// Converts with the two-call protocol; returns the last error on failure.
struct Wide {
    std::u16string text;
    DWORD error = 0;
};

Wide ToWide(UINT cp, DWORD flags, const std::string& in) {
    Wide r;
    SetLastError(0);
    int n = MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n == 0) {
        r.error = GetLastError();
        return r;
    }
    r.text.resize(static_cast<size_t>(n));
    EXPECT_EQ(
        MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), r.text.data(), n),
        n);
    return r;
}

struct Narrow {
    std::string text;
    DWORD error = 0;
    BOOL usedDefault = FALSE;
};

Narrow ToNarrow(UINT cp, DWORD flags, const std::u16string& in, bool askDefault = false,
                const char* defaultChar = nullptr) {
    Narrow r;
    SetLastError(0);
    LPBOOL used = askDefault ? &r.usedDefault : nullptr;
    int n = WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                defaultChar, used);
    if (n == 0) {
        r.error = GetLastError();
        return r;
    }
    r.text.resize(static_cast<size_t>(n));
    EXPECT_EQ(WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), r.text.data(),
                                  n, defaultChar, used),
              n);
    return r;
}

TEST(Utf8, DecodesValidAndReplacesEachIllFormedPart) {
    struct Case {
        std::string in;
        std::u16string lenient;
    } cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA4\xE2\x82\xAC", u"\u00E4\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\x80z", u"a\uFFFDz"},                  // lone continuation byte
        {"\xC3", u"\uFFFD"},                      // truncated at the end
        {"\xE2\x82z", u"\uFFFDz"},                // truncated three-byte start is one part
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Wide lenient = ToWide(CP_UTF8, 0, c.in);
        EXPECT_EQ(lenient.error, 0u);
        EXPECT_EQ(lenient.text, c.lenient);
        Wide strict = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, c.in);
        if (c.lenient.find(u'\uFFFD') == std::u16string::npos) {
            EXPECT_EQ(strict.text, c.lenient);
        } else {
            EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        }
    }
}

TEST(Utf8, EncodesPairsAndHandlesUnpairedSurrogates) {
    struct Case {
        std::u16string in;
        std::string lenient;
        bool valid;
    } cases[] = {
        {u"a\u00E4\u20AC", "a\xC3\xA4\xE2\x82\xAC", true},
        {u"\U0001F600", "\xF0\x9F\x98\x80", true},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx", false},
        {u"x" + std::u16string(1, char16_t(0xDC00)), "x\xEF\xBF\xBD", false},
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},
    };
    for (const Case& c : cases) {
        Narrow lenient = ToNarrow(CP_UTF8, 0, c.in);
        EXPECT_EQ(lenient.text, c.lenient);
        Narrow strict = ToNarrow(CP_UTF8, WC_ERR_INVALID_CHARS, c.in);
        if (c.valid) {
            EXPECT_EQ(strict.text, c.lenient);
        } else {
            EXPECT_EQ(strict.error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
        }
    }
}

TEST(Conversion, SizeProtocolAndParameterErrors) {
    // -1 counts the terminating NUL, both ways.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA4", -1, nullptr, 0), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E4", -1, nullptr, 0, nullptr, nullptr), 4);
    WCHAR w[8];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 8), 4);
    EXPECT_EQ(std::u16string(w), u"abc");

    // Too small a buffer.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char n[4];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abcd", -1, n, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    struct Bad {
        int result;
        DWORD error;
    } bad[] = {
        {MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 8), ERROR_INVALID_PARAMETER},
        {MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 8), ERROR_INVALID_PARAMETER},
        {MultiByteToWideChar(CP_UTF8, 0, "abc", -2, w, 8), ERROR_INVALID_PARAMETER},
        {MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 8), ERROR_INVALID_PARAMETER},
        {MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, w, 8), ERROR_INVALID_FLAGS},
        {MultiByteToWideChar(12345, 0, "abc", 3, w, 8), ERROR_INVALID_PARAMETER},
        {WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 4, "?", nullptr), ERROR_INVALID_PARAMETER},
        {[&] {
             BOOL used;
             return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 4, nullptr, &used);
         }(),
         ERROR_INVALID_PARAMETER},
        {WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, n, 4, nullptr, nullptr),
         ERROR_INVALID_FLAGS},
        {WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, n, 4, nullptr, nullptr),
         ERROR_INVALID_FLAGS},
        {WideCharToMultiByte(CP_ACP, 0, u"a", 0, n, 4, nullptr, nullptr), ERROR_INVALID_PARAMETER},
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bad[i].result, 0);
    }
    // The errors, checked one by one (each call sets its own).
    auto errorOf = [](auto call) {
        SetLastError(0);
        EXPECT_EQ(call(), 0);
        return GetLastError();
    };
    EXPECT_EQ(errorOf([&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, w, 8); }),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(errorOf([&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 8); }),
              static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(errorOf([&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, n, 4, "?", nullptr); }),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(errorOf([&] {
                  return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, n, 4, nullptr,
                                             nullptr);
              }),
              static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(Cp1252, AllBytesRoundTripAndUndefinedOnesAreC1Controls) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    Wide wide = ToWide(CP_ACP, 0, all);
    ASSERT_EQ(wide.text.size(), 256u);
    EXPECT_EQ(wide.text[0x80], u'\u20AC');
    EXPECT_EQ(wide.text[0x8A], u'\u0160');
    EXPECT_EQ(wide.text[0x9F], u'\u0178');
    EXPECT_EQ(wide.text[0xE4], u'\u00E4');
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(wide.text[b], char16_t(b)) << b;
    Narrow back = ToNarrow(CP_ACP, 0, wide.text, true);
    EXPECT_EQ(back.text, all);
    EXPECT_FALSE(back.usedDefault);
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(ToWide(CP_THREAD_ACP, 0, "\x80").text, u"\u20AC");
}

TEST(Cp1252, UnmappableCharactersBecomeTheDefaultCharacter) {
    // No best fit: U+0100 (A with macron) does not become 'A'.
    Narrow r = ToNarrow(CP_ACP, 0, u"a\u0100\u4E2D\u20AC", true);
    EXPECT_EQ(r.text, "a??\x80");
    EXPECT_TRUE(r.usedDefault);
    Narrow custom = ToNarrow(1252, 0, u"x\u0100", true, "#");
    EXPECT_EQ(custom.text, "x#");
    EXPECT_TRUE(custom.usedDefault);
    Narrow clean = ToNarrow(1252, 0, u"plain", true);
    EXPECT_FALSE(clean.usedDefault);
}

TEST(CodePages, OemAndProfileCodePages) {
    EXPECT_EQ(GetOEMCP(), 437u);
    EXPECT_EQ(ToWide(CP_OEMCP, 0, "\x81\xC9\xE1").text, u"\u00FC\u2554\u00DF");
    EXPECT_EQ(ToNarrow(437, 0, u"\u2554\u20AC", true).text, "\xC9?");
    for (UINT cp : {437u, 1252u, 65001u, 1250u, 1251u, 28591u, 932u, 936u, 949u, 950u})
        EXPECT_TRUE(IsValidCodePage(cp)) << cp;
    for (UINT cp : {0u, 1u, 12345u}) EXPECT_FALSE(IsValidCodePage(cp)) << cp;

    winsys::testing::LoadProfile("locale:\n  ansi_code_page: 1251\n  oem_code_page: 866\n");
    EXPECT_EQ(GetACP(), 1251u);
    EXPECT_EQ(ToWide(CP_ACP, 0, "\xC0\xFF").text, u"\u0410\u044F");
    // A profile code page the stand-in lacks fails cleanly.
    EXPECT_EQ(ToWide(CP_OEMCP, 0, "a").error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    winsys::testing::LoadProfile("");
}

TEST(DoubleByte, TextOfEachPageRoundTrips) {
    struct Case {
        UINT cp;
        std::u16string wide;
        std::string bytes;
    } cases[] = {
        // Kanji, full-width and half-width katakana, and a backslash that
        // stays a backslash.
        {932, u"\u65E5\u672C\u8A9E \u30C6\uFF76\\a", "\x93\xFA\x96\x7B\x8C\xEA \x83\x65\xB6\\a"},
        {936, u"\u4E2D\u6587 \u20AC", "\xD6\xD0\xCE\xC4 \x80"},
        {949, u"\uD55C\uAD6D\uC5B4", "\xC7\xD1\xB1\xB9\xBE\xEE"},
        {950, u"\u4E2D\u6587", "\xA4\xA4\xA4\xE5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        Narrow narrow = ToNarrow(c.cp, 0, c.wide, true);
        EXPECT_EQ(narrow.text, c.bytes);
        EXPECT_FALSE(narrow.usedDefault);
        Wide wide = ToWide(c.cp, MB_ERR_INVALID_CHARS, c.bytes);
        EXPECT_EQ(wide.error, 0u);
        EXPECT_EQ(wide.text, c.wide);
    }
    // The size protocol counts bytes and units, the NUL with -1.
    EXPECT_EQ(MultiByteToWideChar(932, 0, "\x93\xFA\x96\x7B", -1, nullptr, 0), 3);
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u65E5\u672C", -1, nullptr, 0, nullptr, nullptr), 5);
    char small[3];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u65E5\u672C", 2, small, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(DoubleByte, InvalidBytesAreTheDefaultCharacterOrAnError) {
    struct Case {
        UINT cp;
        std::string bytes;
        std::u16string lenient;
    } cases[] = {
        {932, "a\x81", u"a\u30FB"},      // a lead byte at the end
        {932, "\x81 b", u"\u30FB b"},    // a lead byte before a byte no pair has
        {932, "\x85\x40z", u"\u30FBz"},  // a pair the page leaves undefined
        {932, "\x81\x45", u"\u30FB"},    // (valid: the middle dot itself)
        {936, "\xFF", u"?"},             // a byte the page leaves undefined
        {949, "\xC7", u"?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Wide lenient = ToWide(c.cp, 0, c.bytes);
        EXPECT_EQ(lenient.error, 0u);
        EXPECT_EQ(lenient.text, c.lenient);
        const bool valid = c.bytes == "\x81\x45";
        Wide strict = ToWide(c.cp, MB_ERR_INVALID_CHARS, c.bytes);
        EXPECT_EQ(strict.error, valid ? 0u : static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
    // Flags: composition flags are taken, the UTF-8 ones are not.
    EXPECT_EQ(ToWide(932, MB_PRECOMPOSED, "a").text, u"a");
    EXPECT_EQ(ToNarrow(932, WC_ERR_INVALID_CHARS, u"a").error,
              static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(DoubleByte, DefaultCharacterBestFitAndUsedDefault) {
    // The yen sign has no bytes of its own in page 932: its best fit is the
    // backslash byte, which WC_NO_BEST_FIT_CHARS refuses.
    Narrow fit = ToNarrow(932, 0, u"\u00A5", true);
    EXPECT_EQ(fit.text, "\\");
    EXPECT_FALSE(fit.usedDefault);
    Narrow noFit = ToNarrow(932, WC_NO_BEST_FIT_CHARS, u"\u00A5", true);
    EXPECT_EQ(noFit.text, "?");
    EXPECT_TRUE(noFit.usedDefault);
    // A character the page lacks becomes the default character: the
    // page's own, one byte given, or a pair of the page given.
    Narrow lacking = ToNarrow(932, 0, u"x\u00E9\U0001F600", true);
    EXPECT_EQ(lacking.text, "x??");  // the pair of surrogates is one character
    EXPECT_TRUE(lacking.usedDefault);
    EXPECT_EQ(ToNarrow(932, 0, u"\u00E9", true, "#").text, "#");
    EXPECT_EQ(ToNarrow(932, 0, u"\u00E9", true, "\x81\x45").text, "\x81\x45");
    EXPECT_EQ(ToNarrow(949, 0, u"\u00E9\uD55C", false, "*").text, "*\xC7\xD1");
}

TEST(DoubleByte, AnsiCallsOfADoubleBytePageMachine) {
    winsys::testing::LoadProfile("locale:\n  ansi_code_page: 932\n");
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(ToWide(CP_ACP, 0, "\x93\xFA").text, u"\u65E5");
    // Case mapping of the ANSI form reads pairs as characters: the
    // full-width a (82 81) becomes the full-width A (82 60).
    const char in[] = "a\x82\x81\x93\xFA";
    char out[8] = {};
    ASSERT_EQ(LCMapStringA(0, LCMAP_UPPERCASE, in, 5, out, sizeof out), 5);
    EXPECT_EQ(std::string(out, 5), "A\x82\x60\x93\xFA");
    EXPECT_EQ(LCMapStringA(0, LCMAP_UPPERCASE, in, 5, nullptr, 0), 5);
    winsys::testing::LoadProfile("");
}

TEST(Strings, LengthCopyAndCompare) {
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenA("abcd"), 4);
    WCHAR buf[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(lstrcpynW(buf, u"abcdef", 4), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    lstrcpynW(buf, u"z", 4);
    EXPECT_EQ(std::u16string(buf), u"z");

    EXPECT_EQ(lstrcmpiW(u"Stra\u00C4e", u"STRA\u00E4E"), 0);
    EXPECT_LT(lstrcmpiW(u"abc", u"ABD"), 0);
    EXPECT_GT(lstrcmpW(u"b", u"A"), 0);  // letters before case
    EXPECT_LT(lstrcmpW(u"a", u"A"), 0);  // lower case first when equal otherwise
    EXPECT_EQ(lstrcmpW(u"same", u"same"), 0);

    struct Case {
        const char16_t* a;
        const char16_t* b;
        BOOL ignoreCase;
        int expected;
    } ordinal[] = {
        {u"a", u"B", FALSE, CSTR_GREATER_THAN},  // by code unit
        {u"a", u"B", TRUE, CSTR_LESS_THAN},
        {u"\u0434\u0416", u"\u0414\u0436", TRUE, CSTR_EQUAL},  // Cyrillic
        {u"ab", u"abc", FALSE, CSTR_LESS_THAN},
        {u"", u"", FALSE, CSTR_EQUAL},
    };
    for (const Case& c : ordinal)
        EXPECT_EQ(CompareStringOrdinal(c.a, -1, c.b, -1, c.ignoreCase), c.expected) << c.expected;
    EXPECT_EQ(CompareStringOrdinal(u"abX", 2, u"abY", 2, FALSE), CSTR_EQUAL);
    SetLastError(0);
    EXPECT_EQ(CompareStringOrdinal(nullptr, 2, u"a", 1, FALSE), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"Hello", -1, u"hELLO", -1),
              CSTR_EQUAL);
    EXPECT_EQ(CompareStringEx(LOCALE_NAME_INVARIANT, NORM_IGNORECASE, u"\u03A3x", 2, u"\u03C3X", 2,
                              nullptr, nullptr, 0),
              CSTR_EQUAL);
    SetLastError(0);
    EXPECT_EQ(CompareStringW(0, 0x40000000, u"a", -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(CaseMapping, SimpleMappingsAcrossScripts) {
    struct Case {
        std::u16string lower;
        std::u16string upper;
    } cases[] = {
        {u"abc xyz", u"ABC XYZ"},
        {u"\u00E0\u00E9\u00FE\u00FF", u"\u00C0\u00C9\u00DE\u0178"},  // Latin-1
        {u"\u0101\u0142\u017E", u"\u0100\u0141\u017D"},              // Latin Extended-A
        {u"\u01C6\u0180\u0233", u"\u01C4\u0243\u0232"},              // Latin Extended-B
        {u"\u03B1\u03C9\u03AC", u"\u0391\u03A9\u0386"},              // Greek
        {u"\u0430\u044F\u0451", u"\u0410\u042F\u0401"},              // Cyrillic
        {u"\u0561\u0586", u"\u0531\u0556"},                          // Armenian
        {u"\uFF41\uFF5A", u"\uFF21\uFF3A"},                          // fullwidth
    };
    for (const Case& c : cases) {
        std::u16string up(c.lower.size(), u'\0');
        ASSERT_EQ(LCMapStringW(0, LCMAP_UPPERCASE, c.lower.data(), static_cast<int>(c.lower.size()),
                               up.data(), static_cast<int>(up.size())),
                  static_cast<int>(c.lower.size()));
        EXPECT_EQ(up, c.upper);
        std::u16string low = c.upper;
        EXPECT_EQ(CharLowerBuffW(low.data(), static_cast<DWORD>(low.size())), low.size());
        // U+0178 lowers to U+00FF, U+01C4 to U+01C6: all pairs here are exact.
        EXPECT_EQ(low, c.lower);
    }
    // Characters with only a longer full mapping keep their case; the
    // output always has the input's length.
    std::u16string s = u"stra\u00DFe";
    CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    EXPECT_EQ(s, u"STRA\u00DFE");
    // Single characters through the pointer's low word.
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(UINT_PTR{u'q'}))),
              UINT_PTR{u'Q'});
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(CharLowerW(reinterpret_cast<LPWSTR>(UINT_PTR{0x0416}))),
              UINT_PTR{0x0436});
    WCHAR text[] = u"MiXeD";
    EXPECT_EQ(CharLowerW(text), text);
    EXPECT_EQ(std::u16string(text), u"mixed");
}

TEST(CaseMapping, LCMapStringProtocol) {
    // Size query, -1 counting the NUL, too small a buffer, in-place use.
    EXPECT_EQ(LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, u"ABC", -1, nullptr, 0), 4);
    WCHAR out[4];
    EXPECT_EQ(LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, u"ABC", -1, out, 4), 4);
    EXPECT_EQ(std::u16string(out), u"abc");
    SetLastError(0);
    EXPECT_EQ(LCMapStringW(0, LCMAP_LOWERCASE, u"ABC", -1, out, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    WCHAR inPlace[] = u"abc";
    EXPECT_EQ(LCMapStringW(0, LCMAP_UPPERCASE, inPlace, 3, inPlace, 3), 3);
    EXPECT_EQ(std::u16string(inPlace), u"ABC");
    EXPECT_EQ(LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_UPPERCASE, u"x\u00E9", 2, out, 4,
                            nullptr, nullptr, 0),
              2);
    EXPECT_EQ(std::u16string(out, 2), u"X\u00C9");

    struct Bad {
        DWORD flags;
        int cchSrc;
        DWORD error;
    } bad[] = {
        {LCMAP_LOWERCASE | LCMAP_SORTKEY, 3, ERROR_INVALID_FLAGS},
        {0, 3, ERROR_INVALID_FLAGS},
        {LCMAP_LOWERCASE, 0, ERROR_INVALID_PARAMETER},
        {LCMAP_LOWERCASE, -2, ERROR_INVALID_PARAMETER},
    };
    for (const Bad& b : bad) {
        SetLastError(0);
        EXPECT_EQ(LCMapStringW(0, b.flags, u"abc", b.cchSrc, out, 4), 0);
        EXPECT_EQ(GetLastError(), b.error) << b.flags;
    }

    // The ANSI form maps through code page 1252.
    char a[8];
    EXPECT_EQ(LCMapStringA(0, LCMAP_UPPERCASE, "ab\xE4\x9A", -1, a, 8), 5);
    EXPECT_EQ(std::string(a), "AB\xC4\x8A");
    EXPECT_EQ(LCMapStringA(0, LCMAP_LOWERCASE, "XY", 2, nullptr, 0), 2);
}

TEST(CharClasses, AlphaAndAlphaNumeric) {
    struct Case {
        WCHAR c;
        BOOL alpha;
        BOOL alnum;
    } cases[] = {
        {u'a', TRUE, TRUE},        {u'Z', TRUE, TRUE},      {u'5', FALSE, TRUE},
        {u'_', FALSE, FALSE},      {u' ', FALSE, FALSE},    {u'\u00E9', TRUE, TRUE},
        {u'\u0416', TRUE, TRUE},   {u'\u4E2D', TRUE, TRUE}, {u'\u0663', FALSE, TRUE},
        {u'\u20AC', FALSE, FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsCharAlphaW(c.c), c.alpha) << int(c.c);
        EXPECT_EQ(IsCharAlphaNumericW(c.c), c.alnum) << int(c.c);
    }
}

}  // namespace

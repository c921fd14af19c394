// VARIANT conversion and copy, and SAFEARRAY vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "winsys/windows.h"

namespace {

// A VARIANT that clears itself.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    ~Var() { VariantClear(this); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
};

void SetText(VARIANT* v, const char16_t* text) {
    VariantClear(v);
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(text);
}

std::u16string Text(const VARIANT& v) {
    return v.bstrVal ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : std::u16string();
}

struct Counted : IUnknown {
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

}  // namespace

TEST(Variant, NumbersToText) {
    struct Case {
        VARTYPE vt;
        ULONGLONG bits;  // stored through ullVal, so the low bytes hold the value
        double real;
        const char16_t* text;
    } cases[] = {
        {VT_UI8, 18446744073709551615ull, 0, u"18446744073709551615"},
        {VT_I8, 0x8000000000000000ull, 0, u"-9223372036854775808"},
        {VT_I4, 0xFFFFFFFFull, 0, u"-1"},
        {VT_UI4, 0xFFFFFFFFull, 0, u"4294967295"},
        {VT_I1, 0x80, 0, u"-128"},
        {VT_UI1, 0xFF, 0, u"255"},
        {VT_I2, 0x7FFF, 0, u"32767"},
        {VT_INT, 0xFFFFFFFEull, 0, u"-2"},
        {VT_UINT, 7, 0, u"7"},
        {VT_R8, 0, 1.5, u"1.5"},
        {VT_R8, 0, 0.1, u"0.1"},
        {VT_R8, 0, -2.25e20, u"-2.25E+20"},
        {VT_R8, 0, 1.0 / 3.0, u"0.333333333333333"},
        {VT_R4, 0, 0.1, u"0.1"},
        {VT_R8, 0, 0.0, u"0"},
        {VT_BOOL, 0xFFFF, 0, u"-1"},
        {VT_BOOL, 0, 0, u"0"},
        {VT_EMPTY, 0, 0, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        Var src, dst;
        src.vt = c.vt;
        src.ullVal = c.bits;
        if (c.vt == VT_R8) src.dblVal = c.real;
        if (c.vt == VT_R4) src.fltVal = static_cast<float>(c.real);
        ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), S_OK);
        EXPECT_EQ(dst.vt, VT_BSTR);
        EXPECT_EQ(Text(dst), c.text);
    }
    Var b, t;
    b.vt = VT_BOOL;
    b.boolVal = VARIANT_TRUE;
    ASSERT_EQ(VariantChangeType(&t, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(Text(t), u"True");
}

TEST(Variant, TextToNumbers) {
    struct Case {
        const char16_t* text;
        VARTYPE vt;
        HRESULT hr;
        ULONGLONG expected;  // read back through ullVal, masked to the type's size
    } cases[] = {
        {u"18446744073709551615", VT_UI8, S_OK, 18446744073709551615ull},
        {u"18446744073709551616", VT_UI8, DISP_E_OVERFLOW, 0},
        {u"12x", VT_UI8, DISP_E_TYPEMISMATCH, 0},
        {u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"  42  ", VT_I4, S_OK, 42},
        {u"+7", VT_UI1, S_OK, 7},
        {u"-1", VT_UI4, DISP_E_OVERFLOW, 0},
        {u"256", VT_UI1, DISP_E_OVERFLOW, 0},
        {u"-128", VT_I1, S_OK, 0x80},
        {u"-9223372036854775808", VT_I8, S_OK, 0x8000000000000000ull},
        {u"-9223372036854775809", VT_I8, DISP_E_OVERFLOW, 0},
        {u"2.5", VT_I4, S_OK, 2},  // half to even
        {u"3.5", VT_I4, S_OK, 4},
        {u"1e3", VT_UI2, S_OK, 1000},
        {u"1e", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u".", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"1 2", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"0x10", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"inf", VT_R8, DISP_E_TYPEMISMATCH, 0},
        {u"1e400", VT_R8, DISP_E_OVERFLOW, 0},
        {u"1e39", VT_R4, DISP_E_OVERFLOW, 0},
        {u"\u0661", VT_I4, DISP_E_TYPEMISMATCH, 0},  // not an ASCII digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        Var src, dst;
        SetText(&src, c.text);
        dst.vt = VT_I4;
        dst.lVal = 99;
        ASSERT_EQ(VariantChangeType(&dst, &src, 0, c.vt), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(dst.vt, VT_I4);  // a failed conversion leaves the destination alone
            EXPECT_EQ(dst.lVal, 99);
            continue;
        }
        EXPECT_EQ(dst.vt, c.vt);
        ULONGLONG mask = c.vt == VT_UI8 || c.vt == VT_I8 ? ~0ull
                         : c.vt == VT_I4                 ? 0xFFFFFFFFull
                         : c.vt == VT_UI2                ? 0xFFFFull
                                                         : 0xFFull;
        EXPECT_EQ(dst.ullVal & mask, c.expected);
    }
    Var src, dst;
    SetText(&src, u"-2.5e-1");
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_R8), S_OK);
    EXPECT_EQ(dst.dblVal, -0.25);
    SetText(&src, u"true");
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BOOL), S_OK);
    EXPECT_EQ(dst.boolVal, VARIANT_TRUE);
    SetText(&src, u"0");
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BOOL), S_OK);
    EXPECT_EQ(dst.boolVal, VARIANT_FALSE);
    SetText(&src, u"maybe");
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_BOOL), DISP_E_TYPEMISMATCH);
}

TEST(Variant, NumbersAmongThemselves) {
    Var src, dst;
    src.vt = VT_UI8;
    src.ullVal = 0x100000000ull;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_UI4), DISP_E_OVERFLOW);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I8), S_OK);
    EXPECT_EQ(dst.llVal, 0x100000000ll);
    src.ullVal = 0x8000000000000000ull;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I8), DISP_E_OVERFLOW);
    src.vt = VT_I2;
    src.iVal = -5;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_UI2), DISP_E_OVERFLOW);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_BOOL), S_OK);
    EXPECT_EQ(dst.boolVal, VARIANT_TRUE);
    src.vt = VT_R8;
    src.dblVal = 1e300;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_R4), DISP_E_OVERFLOW);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I8), DISP_E_OVERFLOW);
    src.dblVal = -0.4;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_UI1), S_OK);
    EXPECT_EQ(dst.bVal, 0);
    src.vt = VT_EMPTY;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), S_OK);
    EXPECT_EQ(dst.vt, VT_I4);
    EXPECT_EQ(dst.lVal, 0);
}

TEST(Variant, RefusedPairsAndTypes) {
    Var src, dst;
    src.vt = VT_I4;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, 99), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_ARRAY | VT_UI1), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
    src.vt = VT_NULL;
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    src.vt = VT_ARRAY | VT_UI1;
    src.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dst.vt, VT_EMPTY);
}

TEST(Variant, InPlaceConversionReleasesTheOldValue) {
    Var v;
    SetText(&v, u"4096");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_UI8), S_OK);  // frees the BSTR (ASan checks)
    EXPECT_EQ(v.vt, VT_UI8);
    EXPECT_EQ(v.ullVal, 4096u);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(v), u"4096");
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);  // same type: stays intact
    EXPECT_EQ(Text(v), u"4096");
    SetText(&v, u"nope");
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Text(v), u"nope");
}

TEST(Variant, CopyIsDeep) {
    Var src, dst;
    SetText(&src, u"text");
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(Text(dst), u"text");
    EXPECT_EQ(VariantCopy(&src, &src), S_OK);
    EXPECT_EQ(Text(src), u"text");

    Counted unk;
    VariantClear(&src);
    src.vt = VT_UNKNOWN;
    src.punkVal = &unk;
    unk.refs = 2;                              // one for `src`, one for the test
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);  // releases dst's BSTR
    EXPECT_EQ(dst.punkVal, &unk);
    EXPECT_EQ(unk.refs, 3u);
    VariantClear(&dst);
    VariantClear(&src);
    EXPECT_EQ(unk.refs, 1u);

    Var bad;
    bad.vt = 77;
    EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
    bad.vt = VT_EMPTY;
}

TEST(Variant, ByteArraysCopyToTheirOwnType) {
    Var src, dst, changed;
    src.vt = VT_ARRAY | VT_UI1;
    src.parray = SafeArrayCreateVector(VT_UI1, 0, 592);
    ASSERT_NE(src.parray, nullptr);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(src.parray, &data), S_OK);
    for (int i = 0; i < 592; ++i) static_cast<BYTE*>(data)[i] = static_cast<BYTE>(i);
    ASSERT_EQ(SafeArrayUnaccessData(src.parray), S_OK);

    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    ASSERT_EQ(VariantChangeType(&changed, &src, 0, VT_ARRAY | VT_UI1), S_OK);
    for (VARIANT* v : {static_cast<VARIANT*>(&dst), static_cast<VARIANT*>(&changed)}) {
        ASSERT_NE(v->parray, src.parray);
        EXPECT_EQ(v->vt, VT_ARRAY | VT_UI1);
        LONG lo = -1, hi = -1;
        EXPECT_EQ(SafeArrayGetLBound(v->parray, 1, &lo), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(v->parray, 1, &hi), S_OK);
        EXPECT_EQ(lo, 0);
        EXPECT_EQ(hi, 591);
        void* copy = nullptr;
        ASSERT_EQ(SafeArrayAccessData(v->parray, &copy), S_OK);
        EXPECT_NE(copy, data);
        EXPECT_EQ(std::memcmp(copy, data, 592), 0);
        SafeArrayUnaccessData(v->parray);
    }
    // The source can be released while the copies live on.
    ASSERT_EQ(VariantClear(&src), S_OK);
    void* copy = nullptr;
    ASSERT_EQ(SafeArrayAccessData(dst.parray, &copy), S_OK);
    EXPECT_EQ(static_cast<BYTE*>(copy)[591], static_cast<BYTE>(591));
    SafeArrayUnaccessData(dst.parray);
}

TEST(SafeArray, LocksBoundsAndErrors) {
    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_UNKNOWN, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayDestroy(nullptr), E_INVALIDARG);

    SAFEARRAY* sa = SafeArrayCreateVector(VT_I4, -3, 2);
    ASSERT_NE(sa, nullptr);
    EXPECT_EQ(sa->cbElements, 4u);
    LONG bound = 0;
    EXPECT_EQ(SafeArrayGetLBound(sa, 1, &bound), S_OK);
    EXPECT_EQ(bound, -3);
    EXPECT_EQ(SafeArrayGetUBound(sa, 1, &bound), S_OK);
    EXPECT_EQ(bound, -2);
    EXPECT_EQ(SafeArrayGetLBound(sa, 2, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(sa, 0, &bound), DISP_E_BADINDEX);

    EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa, &a), S_OK);
    ASSERT_EQ(SafeArrayAccessData(sa, &b), S_OK);  // accesses nest
    EXPECT_EQ(a, b);
    EXPECT_EQ(static_cast<LONG*>(a)[0], 0);  // zeroed
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);

    // A VARIANT holding a locked array is not cleared either.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_I4;
    v.parray = sa;
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.parray, sa);
    EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &bound), S_OK);
    EXPECT_EQ(bound, -1);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(Variant, ExportedByOleAut32) {
    HMODULE oleaut = LoadLibraryW(u"oleaut32.dll");
    ASSERT_NE(oleaut, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(oleaut, "VariantChangeType")),
              reinterpret_cast<void*>(&VariantChangeType));
    EXPECT_NE(GetProcAddress(oleaut, "SafeArrayCreateVector"), nullptr);
    FreeLibrary(oleaut);
}

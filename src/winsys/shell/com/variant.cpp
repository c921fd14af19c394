// VARIANT conversion and copy, and one-dimensional SAFEARRAY vectors.
//
// Numbers pass through one of three forms (signed 64-bit, unsigned 64-bit,
// double) so that every pair of numeric types is range-checked the same
// way; text is read and written as the invariant locale does (digits, an
// optional sign, '.' as the decimal point, an optional exponent).
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "internal/modules.h"
#include "winsys/com.h"

namespace {

// --- SAFEARRAY -------------------------------------------------------------

// A vector keeps its element type in front of the descriptor, so that a
// copy can be made without the caller naming the type again.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY sa;
};

ArrayBlock* BlockOf(SAFEARRAY* psa) {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(psa) - offsetof(ArrayBlock, sa));
}

ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_UI1:
        case VT_I1:
            return 1;
        case VT_I2:
        case VT_UI2:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_R4:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
            return 8;
        default:
            return 0;
    }
}

// A new vector with the element type, bounds and contents of `src`; null
// when there is no memory.
SAFEARRAY* CopyArray(SAFEARRAY* src) {
    ArrayBlock* from = BlockOf(src);
    SAFEARRAY* copy =
        SafeArrayCreateVector(from->vt, src->rgsabound[0].lLbound, src->rgsabound[0].cElements);
    if (!copy) return nullptr;
    std::size_t bytes = static_cast<std::size_t>(src->rgsabound[0].cElements) * src->cbElements;
    if (bytes) std::memcpy(copy->pvData, src->pvData, bytes);
    return copy;
}

// --- Numbers ---------------------------------------------------------------

struct Number {
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    LONGLONG s = 0;
    ULONGLONG u = 0;
    double r = 0;
};

Number FromSigned(LONGLONG v) {
    Number n;
    n.kind = Number::Signed;
    n.s = v;
    return n;
}
Number FromUnsigned(ULONGLONG v) {
    Number n;
    n.kind = Number::Unsigned;
    n.u = v;
    return n;
}
Number FromReal(double v) {
    Number n;
    n.kind = Number::Real;
    n.r = v;
    return n;
}

bool IsInteger(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

bool IsNumeric(VARTYPE vt) {
    return IsInteger(vt) || vt == VT_R4 || vt == VT_R8;
}

bool IsScalar(VARTYPE vt) {
    return vt == VT_EMPTY || IsNumeric(vt) || vt == VT_BOOL || vt == VT_BSTR;
}

// Types a VARIANT of this stand-in can hold at all.
bool IsKnownType(VARTYPE vt) {
    if (vt & VT_ARRAY) return ElementSize(static_cast<VARTYPE>(vt & ~VT_ARRAY)) != 0;
    return IsScalar(vt) || vt == VT_NULL || vt == VT_ERROR || vt == VT_UNKNOWN;
}

Number NumberOf(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1:
            return FromSigned(v.cVal);
        case VT_I2:
            return FromSigned(v.iVal);
        case VT_I4:
            return FromSigned(v.lVal);
        case VT_INT:
            return FromSigned(v.intVal);
        case VT_I8:
            return FromSigned(v.llVal);
        case VT_BOOL:
            return FromSigned(v.boolVal ? -1 : 0);
        case VT_UI1:
            return FromUnsigned(v.bVal);
        case VT_UI2:
            return FromUnsigned(v.uiVal);
        case VT_UI4:
            return FromUnsigned(v.ulVal);
        case VT_UINT:
            return FromUnsigned(v.uintVal);
        case VT_UI8:
            return FromUnsigned(v.ullVal);
        case VT_R4:
            return FromReal(v.fltVal);
        case VT_R8:
            return FromReal(v.dblVal);
        default:  // VT_EMPTY
            return FromSigned(0);
    }
}

// The number as a signed value in [lo, hi]; reals round half to even.
HRESULT ToSigned(const Number& n, LONGLONG lo, LONGLONG hi, LONGLONG* out) {
    switch (n.kind) {
        case Number::Signed:
            if (n.s < lo || n.s > hi) return DISP_E_OVERFLOW;
            *out = n.s;
            return S_OK;
        case Number::Unsigned:
            if (n.u > static_cast<ULONGLONG>(hi)) return DISP_E_OVERFLOW;
            *out = static_cast<LONGLONG>(n.u);
            return S_OK;
        case Number::Real: {
            double r = std::nearbyint(n.r);
            // -2^63 is exact as a double; 2^63 is the first value beyond.
            if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
            auto v = static_cast<LONGLONG>(r);
            if (v < lo || v > hi) return DISP_E_OVERFLOW;
            *out = v;
            return S_OK;
        }
    }
    return DISP_E_OVERFLOW;
}

HRESULT ToUnsigned(const Number& n, ULONGLONG hi, ULONGLONG* out) {
    switch (n.kind) {
        case Number::Signed:
            if (n.s < 0 || static_cast<ULONGLONG>(n.s) > hi) return DISP_E_OVERFLOW;
            *out = static_cast<ULONGLONG>(n.s);
            return S_OK;
        case Number::Unsigned:
            if (n.u > hi) return DISP_E_OVERFLOW;
            *out = n.u;
            return S_OK;
        case Number::Real: {
            double r = std::nearbyint(n.r);
            if (!(r > -1.0 && r < 18446744073709551616.0)) return DISP_E_OVERFLOW;
            auto v = static_cast<ULONGLONG>(r < 0 ? 0.0 : r);
            if (v > hi) return DISP_E_OVERFLOW;
            *out = v;
            return S_OK;
        }
    }
    return DISP_E_OVERFLOW;
}

double ToReal(const Number& n) {
    switch (n.kind) {
        case Number::Signed:
            return static_cast<double>(n.s);
        case Number::Unsigned:
            return static_cast<double>(n.u);
        case Number::Real:
            return n.r;
    }
    return 0;
}

// Stores `n` as the numeric type `vt` in `out` (whose vt is set too).
HRESULT StoreNumber(const Number& n, VARTYPE vt, VARIANT* out) {
    LONGLONG s = 0;
    ULONGLONG u = 0;
    HRESULT hr = S_OK;
    switch (vt) {
        case VT_I1:
            if (SUCCEEDED(hr = ToSigned(n, INT8_MIN, INT8_MAX, &s)))
                out->cVal = static_cast<CHAR>(s);
            break;
        case VT_I2:
            if (SUCCEEDED(hr = ToSigned(n, INT16_MIN, INT16_MAX, &s)))
                out->iVal = static_cast<SHORT>(s);
            break;
        case VT_I4:
            if (SUCCEEDED(hr = ToSigned(n, INT32_MIN, INT32_MAX, &s)))
                out->lVal = static_cast<LONG>(s);
            break;
        case VT_INT:
            if (SUCCEEDED(hr = ToSigned(n, INT32_MIN, INT32_MAX, &s)))
                out->intVal = static_cast<INT>(s);
            break;
        case VT_I8:
            if (SUCCEEDED(hr = ToSigned(n, INT64_MIN, INT64_MAX, &s))) out->llVal = s;
            break;
        case VT_UI1:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT8_MAX, &u))) out->bVal = static_cast<BYTE>(u);
            break;
        case VT_UI2:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT16_MAX, &u))) out->uiVal = static_cast<USHORT>(u);
            break;
        case VT_UI4:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT32_MAX, &u))) out->ulVal = static_cast<ULONG>(u);
            break;
        case VT_UINT:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT32_MAX, &u))) out->uintVal = static_cast<UINT>(u);
            break;
        case VT_UI8:
            if (SUCCEEDED(hr = ToUnsigned(n, UINT64_MAX, &u))) out->ullVal = u;
            break;
        case VT_R4: {
            double r = ToReal(n);
            if (std::isfinite(r) && std::fabs(r) > std::numeric_limits<float>::max())
                return DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(r);
            break;
        }
        case VT_R8:
            out->dblVal = ToReal(n);
            break;
        case VT_BOOL: {
            bool nonZero = n.kind == Number::Signed     ? n.s != 0
                           : n.kind == Number::Unsigned ? n.u != 0
                                                        : n.r != 0;
            out->boolVal = nonZero ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
    if (SUCCEEDED(hr)) out->vt = vt;
    return hr;
}

// --- Text ------------------------------------------------------------------

template <typename T>
std::string IntegerText(T v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;  // 32 characters hold every 64-bit value
    return std::string(buf, end);
}

// Up to `digits` significant digits, exponent form for very large or small
// magnitudes ("1E+20"), as the invariant locale writes a real.
std::string RealText(double v, int digits) {
    if (v == 0) return "0";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    if (ec != std::errc()) return "0";
    std::string text(buf, end);
    for (char& c : text)
        if (c == 'e') c = 'E';
    return text;
}

HRESULT NumberToText(const VARIANT& v, WORD flags, std::string* out) {
    switch (v.vt) {
        case VT_EMPTY:
            out->clear();
            return S_OK;
        case VT_BOOL:
            if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
                *out = v.boolVal ? "True" : "False";
            else
                *out = v.boolVal ? "-1" : "0";
            return S_OK;
        case VT_R4:
            *out = RealText(v.fltVal, 7);
            return S_OK;
        case VT_R8:
            *out = RealText(v.dblVal, 15);
            return S_OK;
        default: {
            Number n = NumberOf(v);
            *out = n.kind == Number::Signed ? IntegerText(n.s) : IntegerText(n.u);
            return S_OK;
        }
    }
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool EqualsNoCase(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        char d = b[i];
        if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
        if (c != d) return false;
    }
    return true;
}

// Reads a whole text as a number: surrounding blanks, an optional sign,
// digits with an optional fraction and exponent. Integers stay exact over
// the full 64-bit ranges; anything else becomes a double.
HRESULT ParseNumber(const OLECHAR* text, UINT length, Number* out) {
    std::size_t b = 0, e = length;
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    std::string s;
    for (std::size_t i = b; i < e; ++i) {
        if (text[i] > 0x7F) return DISP_E_TYPEMISMATCH;
        s.push_back(static_cast<char>(text[i]));
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t intDigits = i - intStart;
    std::size_t fracDigits = 0;
    bool real = false;
    if (i < s.size() && s[i] == '.') {
        real = true;
        std::size_t f = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        fracDigits = i - f;
    }
    if (intDigits + fracDigits == 0) return DISP_E_TYPEMISMATCH;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        real = true;
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t x = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == x) return DISP_E_TYPEMISMATCH;
    }
    if (i != s.size()) return DISP_E_TYPEMISMATCH;

    const char* body = s.data() + intStart;
    const char* end = s.data() + s.size();
    if (!real) {
        ULONGLONG magnitude = 0;
        auto [p, ec] = std::from_chars(body, end, magnitude);
        if (ec == std::errc() && p == end) {
            if (!negative) {
                *out = FromUnsigned(magnitude);
                return S_OK;
            }
            if (magnitude <= 9223372036854775808ull) {
                *out = FromSigned(magnitude == 9223372036854775808ull
                                      ? INT64_MIN
                                      : -static_cast<LONGLONG>(magnitude));
                return S_OK;
            }
            return DISP_E_OVERFLOW;
        }
        if (ec != std::errc::result_out_of_range) return DISP_E_TYPEMISMATCH;
        return DISP_E_OVERFLOW;  // more than 64 bits of digits
    }
    double r = 0;
    auto [p, ec] = std::from_chars(body, end, r, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too small a magnitude reads as zero; too large overflows.
        if (std::strtod(std::string(body, end).c_str(), nullptr) == 0) {
            *out = FromReal(0);
            return S_OK;
        }
        return DISP_E_OVERFLOW;
    }
    if (ec != std::errc() || p != end) return DISP_E_TYPEMISMATCH;
    *out = FromReal(negative ? -r : r);
    return S_OK;
}

HRESULT TextToBool(const OLECHAR* text, UINT length, VARIANT* out) {
    std::string s;
    for (UINT i = 0; i < length; ++i)
        if (!IsSpace(text[i])) s.push_back(text[i] > 0x7F ? '?' : static_cast<char>(text[i]));
    if (EqualsNoCase(s, "true") || EqualsNoCase(s, "#true#")) {
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_TRUE;
        return S_OK;
    }
    if (EqualsNoCase(s, "false") || EqualsNoCase(s, "#false#")) {
        out->vt = VT_BOOL;
        out->boolVal = VARIANT_FALSE;
        return S_OK;
    }
    Number n;
    HRESULT hr = ParseNumber(text, length, &n);
    if (FAILED(hr)) return hr;
    return StoreNumber(n, VT_BOOL, out);
}

// The conversion itself, into a fresh VARIANT; `src` is left alone.
HRESULT Convert(const VARIANT& src, WORD flags, VARTYPE vt, VARIANT* out) {
    if (src.vt == vt) return VariantCopy(out, &src);
    if (vt == VT_EMPTY) return S_OK;  // `out` is already empty
    if ((src.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    if (!IsScalar(src.vt) || !IsScalar(vt)) return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        std::string text;
        HRESULT hr = NumberToText(src, flags, &text);
        if (FAILED(hr)) return hr;
        std::u16string wide(text.begin(), text.end());
        BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (!b) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        out->bstrVal = b;
        return S_OK;
    }
    if (src.vt == VT_BSTR) {
        static const OLECHAR kEmpty[] = u"";
        const OLECHAR* text = src.bstrVal ? src.bstrVal : kEmpty;
        UINT length = SysStringLen(src.bstrVal);
        if (vt == VT_BOOL) return TextToBool(text, length, out);
        Number n;
        HRESULT hr = ParseNumber(text, length, &n);
        if (FAILED(hr)) return hr;
        return StoreNumber(n, vt, out);
    }
    return StoreNumber(NumberOf(src), vt, out);
}

}  // namespace

// --- SAFEARRAY -------------------------------------------------------------

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    ULONG size = ElementSize(vt);
    if (size == 0) return nullptr;
    if (cElements > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    auto* block = new (std::nothrow) ArrayBlock{};
    if (!block) return nullptr;
    // One spare byte keeps the data pointer valid for an empty vector.
    void* data = std::calloc(static_cast<std::size_t>(cElements) * size + 1, 1);
    if (!data) {
        delete block;
        return nullptr;
    }
    block->vt = vt;
    block->sa.cDims = 1;
    block->sa.cbElements = size;
    block->sa.pvData = data;
    block->sa.rgsabound[0].cElements = cElements;
    block->sa.rgsabound[0].lLbound = lLbound;
    return &block->sa;
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    std::free(psa->pvData);
    delete BlockOf(psa);
    return S_OK;
}

HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    if (psa->cLocks >= 65535) return E_UNEXPECTED;
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim != 1) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim != 1) return DISP_E_BADINDEX;
    // An empty vector's upper bound is one below its lower bound.
    *plUbound = static_cast<LONG>(static_cast<LONGLONG>(psa->rgsabound[0].lLbound) +
                                  static_cast<LONGLONG>(psa->rgsabound[0].cElements) - 1);
    return S_OK;
}

// --- VARIANT ---------------------------------------------------------------

HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    if (!IsKnownType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy = *pvargSrc;
    if (copy.vt == VT_BSTR && copy.bstrVal) {
        copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((copy.vt & VT_ARRAY) && copy.parray) {
        copy.parray = CopyArray(pvargSrc->parray);
        if (!copy.parray) return E_OUTOFMEMORY;
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    if (copy.vt == VT_UNKNOWN && copy.punkVal) copy.punkVal->AddRef();
    *pvargDest = copy;
    return S_OK;
}

HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                 VARTYPE vt) {
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    if (!IsKnownType(pvarSrc->vt) || !IsKnownType(vt)) return DISP_E_BADVARTYPE;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Convert(*pvarSrc, wFlags, vt, &result);
    if (FAILED(hr)) return hr;
    // The source may be the destination: it is released only now.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

namespace {
#define WINSYS_EXPORT(fn) winsys::RegisterExport("oleaut32.dll", #fn, reinterpret_cast<void*>(&fn))
const bool g_exported = WINSYS_EXPORT(VariantChangeType) && WINSYS_EXPORT(VariantCopy) &&
                        WINSYS_EXPORT(SafeArrayCreateVector) && WINSYS_EXPORT(SafeArrayDestroy) &&
                        WINSYS_EXPORT(SafeArrayAccessData) &&
                        WINSYS_EXPORT(SafeArrayUnaccessData) && WINSYS_EXPORT(SafeArrayGetLBound) &&
                        WINSYS_EXPORT(SafeArrayGetUBound);
#undef WINSYS_EXPORT
}  // namespace

// The Windows 9x variant of the API layer: the A functions, with every text
// converted between UTF-16 and the ANSI code page.
#include <cstring>
#include <string>
#include <vector>

#include "platform/layer.h"

namespace Windows {

namespace {

// A UTF-16 argument in ANSI for the length of one call; null stays null.
class AnsiText {
public:
    explicit AnsiText(LPCWSTR text) {
        if (!text) return;
        // Length without the NUL. The conversion below passes -1 as its length, so the terminator
        // is converted as well and needs room of its own.
        size_t n = std::char_traits<char16_t>::length(text);
        // Three bytes for each UTF-16 unit cover double-byte code pages and also UTF-8, where a
        // surrogate pair takes four bytes for its two units. For "abc" that is 3 * 3 + 1 = 10
        // bytes, of which 4 are used.
        buffer_.assign(3 * n + 1, '\0');
        ::WideCharToMultiByte(CP_ACP, 0, text, -1, buffer_.data(), static_cast<int>(buffer_.size()),
                              nullptr, nullptr);
        valid_ = true;
    }
    // The pointer refers to the object's own buffer and dies with it, so it must not be kept after
    // the call it was made for.
    LPCSTR get() const { return valid_ ? buffer_.data() : nullptr; }
    // For A functions that declare an input text as LPSTR, such as the class argument of
    // RegCreateKeyExA.
    LPSTR mutable_get() { return valid_ ? buffer_.data() : nullptr; }

private:
    std::vector<char> buffer_;
    bool valid_ = false;
};

// Converts the NUL-terminated ANSI text (bounded by `ansiSize` bytes) with
// its NUL into at most `size` units of `out`.
void ToWide(const char* ansi, size_t ansiSize, LPWSTR out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    while (n < ansiSize && ansi[n]) ++n;
    // Counting the NUL makes the conversion write the terminator too. If no NUL lies within
    // `ansiSize` bytes, none is added to the output.
    if (n < ansiSize) ++n;  // with its NUL
    int written =
        ::MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(n), out, static_cast<int>(size));
    // MultiByteToWideChar returns 0 instead of a partial count when the output is too small, so
    // the text is converted again into a buffer of its own. `n` units are enough there, since one
    // ANSI byte yields at most one UTF-16 unit.
    if (written == 0 && n > 0) {
        // The caller's buffer is too small for all of it: as much as fits.
        std::vector<char16_t> all(n);
        int full = ::MultiByteToWideChar(CP_ACP, 0, ansi, static_cast<int>(n), all.data(),
                                         static_cast<int>(all.size()));
        // With "abcd" and its NUL, `full` is 5; a caller with 3 units gets "abc" and no
        // terminator, because the NUL is among the units cut off.
        size_t copy = std::min<size_t>(static_cast<size_t>(full), size);
        std::memcpy(out, all.data(), copy * sizeof(char16_t));
    }
}

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

void Layer9x::OutputDebugString(LPCWSTR text) {
    AnsiText a(text);
    ::OutputDebugStringA(a.get());
}

LSTATUS Layer9x::RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
    AnsiText a(subKey);
    return ::RegOpenKeyExA(key, a.get(), options, sam, result);
}

LSTATUS Layer9x::RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                DWORD options, REGSAM sam, LPSECURITY_ATTRIBUTES attributes,
                                PHKEY result, LPDWORD disposition) {
    AnsiText a(subKey);
    AnsiText c(keyClass);
    return ::RegCreateKeyExA(key, a.get(), reserved, c.mutable_get(), options, sam, attributes,
                             result, disposition);
}

LSTATUS Layer9x::RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                              LPDWORD reserved, LPWSTR keyClass, LPDWORD classLength,
                              PFILETIME lastWrite) {
    // The caller's lengths are read as byte counts and halved for the ANSI
    // buffers; the lengths come back doubled.
    DWORD nameBytes = nameLength ? *nameLength / 2 : 0;
    DWORD classBytes = classLength ? *classLength / 2 : 0;
    // The extra byte keeps the vector non-empty, so data() can be used even when the caller's
    // length is zero or missing.
    std::vector<char> ansiName(nameBytes + 1, '\0');
    std::vector<char> ansiClass(classBytes + 1, '\0');
    DWORD n = nameBytes;
    DWORD c = classBytes;
    LSTATUS rc = ::RegEnumKeyExA(
        key, index, name ? ansiName.data() : nullptr, nameLength ? &n : nullptr, reserved,
        keyClass ? ansiClass.data() : nullptr, classLength ? &c : nullptr, lastWrite);
    // On failure the caller's lengths stay as they were, because the API worked on the local
    // copies `n` and `c`.
    if (rc != ERROR_SUCCESS) return rc;
    // On success `n` excludes the NUL, hence n + 1 as the bound of the bytes to read.
    if (name && nameLength) ToWide(ansiName.data(), n + 1, name, *nameLength);
    if (keyClass && classLength) ToWide(ansiClass.data(), c + 1, keyClass, *classLength);
    if (nameLength) *nameLength = n * 2;
    if (classLength) *classLength = c * 2;
    return rc;
}

LSTATUS Layer9x::RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                              LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    // The name length is a character count and goes to the A function unchanged; `dataSize` is a
    // byte count and needs scaling when the value is text.
    DWORD nameBytes = nameLength ? *nameLength : 0;
    std::vector<char> ansiName(nameBytes + 1, '\0');
    DWORD callerData = dataSize ? *dataSize : 0;
    std::vector<BYTE> ansiData(callerData + 1, 0);
    DWORD n = nameBytes;
    DWORD d = callerData;
    // A local type is needed even if the caller passes none, since it decides below whether the
    // data is converted.
    DWORD t = 0;
    LSTATUS rc =
        ::RegEnumValueA(key, index, name ? ansiName.data() : nullptr, nameLength ? &n : nullptr,
                        reserved, &t, data ? ansiData.data() : nullptr, dataSize ? &d : nullptr);
    if (type) *type = t;
    if (rc != ERROR_SUCCESS) {
        if (dataSize) *dataSize = d;
        return rc;
    }
    if (name && nameLength) ToWide(ansiName.data(), n + 1, name, *nameLength);
    if (nameLength) *nameLength = n;
    if (t == REG_SZ) {
        if (data && dataSize) {
            // Each ANSI byte can widen to two bytes. "abc" with its NUL gives d = 4 and needs 8
            // bytes; with fewer the call ends here, after the name and type have been written but
            // before `dataSize` is updated.
            if (callerData < 2 * d) return ERROR_INVALID_FUNCTION;
            ToWide(reinterpret_cast<const char*>(ansiData.data()), d,
                   reinterpret_cast<LPWSTR>(data), callerData / 2);
        }
        // Also reached with null `data`, so a caller asking for the size first gets a figure that
        // is large enough for the widened text.
        if (dataSize) *dataSize = d * 2;
    } else {
        if (data && dataSize) std::memcpy(data, ansiData.data(), d);
        if (dataSize) *dataSize = d;
    }
    return rc;
}

LSTATUS Layer9x::RegDeleteKey(HKEY key, LPCWSTR subKey) {
    AnsiText a(subKey);
    return ::RegDeleteKeyA(key, a.get());
}

LSTATUS Layer9x::RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size) {
    AnsiText a(name);
    if (type == REG_SZ && data) {
        // The text up to its NUL (or the caller's byte count), in ANSI.
        std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
        // Cutting at the first NUL gives the same result whether or not the caller's size includes
        // a terminator: u"ab" with size 4 and with size 6 both become "ab".
        size_t nul = text.find(u'\0');
        if (nul != std::u16string::npos) text.resize(nul);
        AnsiText value(text.c_str());
        // The caller's size counts UTF-16 bytes and can't be reused. The ANSI length is measured
        // afresh, plus one for the NUL: 3 for "ab".
        DWORD bytes = static_cast<DWORD>(std::strlen(value.get()) + 1);
        return ::RegSetValueExA(key, a.get(), reserved, type,
                                reinterpret_cast<const BYTE*>(value.get()), bytes);
    }
    return ::RegSetValueExA(key, a.get(), reserved, type, data, size);
}

LSTATUS Layer9x::RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD size) {
    AnsiText a(name);
    DWORD callerSize = size ? *size : 0;
    DWORD askSize = callerSize;
    // `type` is read before it is written, unlike in the Win32 function, so callers must
    // initialise it. A text type there halves the request so that the widened result fits: 20
    // caller bytes ask for 10 ANSI bytes, which fill at most 20 again.
    if (type && IsText(*type)) askSize = callerSize / 2;
    std::vector<BYTE> ansi(askSize + 1, 0);
    DWORD got = askSize;
    DWORD t = 0;
    LSTATUS rc = ::RegQueryValueExA(key, a.get(), reserved, &t, data ? ansi.data() : nullptr,
                                    size ? &got : nullptr);
    if (type) *type = t;
    if (!size) return rc;
    // The stored type decides here, not the caller's hint. The doubled size is reported for a size
    // query and for ERROR_MORE_DATA too, so a retry works: "abc" is 4 bytes in ANSI and reports 8,
    // and a second call with 8 and a text type asks for 4.
    if (IsText(t)) {
        if (rc == ERROR_SUCCESS && data)
            ToWide(reinterpret_cast<const char*>(ansi.data()), got, reinterpret_cast<LPWSTR>(data),
                   callerSize / 2);
        *size = got * 2;
    } else {
        if (rc == ERROR_SUCCESS && data) std::memcpy(data, ansi.data(), std::min(got, callerSize));
        *size = got;
    }
    return rc;
}

LSTATUS Layer9x::RegDeleteValue(HKEY key, LPCWSTR name) {
    AnsiText a(name);
    return ::RegDeleteValueA(key, a.get());
}

DWORD Layer9x::ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size) {
    AnsiText a(source);
    std::vector<char> out(size + 1, '\0');
    DWORD n = ::ExpandEnvironmentStringsA(a.get(), destination ? out.data() : nullptr, size);
    // The API returns the size it needs, NUL included, so n > size means the buffer was too small;
    // the destination is then left untouched.
    if (n != 0 && n <= size && destination) ToWide(out.data(), size, destination, size);
    return n;
}

HMODULE Layer9x::LoadLibrary(LPCWSTR name) {
    AnsiText a(name);
    return ::LoadLibraryA(a.get());
}

HMODULE Layer9x::LoadLibraryEx(LPCWSTR name, HANDLE file, DWORD flags) {
    AnsiText a(name);
    return ::LoadLibraryExA(a.get(), file, flags);
}

BOOL Layer9x::GetUserName(LPWSTR buffer, LPDWORD size) {
    // Saved first because GetUserNameA overwrites `*size`, while the conversion below still needs
    // the original capacity.
    DWORD callerSize = size ? *size : 0;
    std::vector<char> ansi(callerSize + 1, '\0');
    BOOL ok = ::GetUserNameA(buffer ? ansi.data() : nullptr, size);
    if (ok && buffer) ToWide(ansi.data(), callerSize, buffer, callerSize);
    return ok;
}

DWORD Layer9x::GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
    std::vector<char> ansi(size + 1, '\0');
    DWORD n = ::GetModuleFileNameA(module, ansi.data(), size);
    if (n != 0 && buffer) ToWide(ansi.data(), size, buffer, size);
    return n;
}

int Layer9x::GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR data, int size) {
    // A negative size must not reach the cast to size_t, where it would become a huge allocation.
    std::vector<char> ansi(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
    // Size 0 asks only for the length needed, so no buffer is passed and the count goes back
    // unconverted.
    int n = ::GetLocaleInfoA(locale, type, size > 0 ? ansi.data() : nullptr, size);
    if (n > 0 && size > 0 && data)
        ToWide(ansi.data(), static_cast<size_t>(size), data, static_cast<size_t>(size));
    return n;
}

int Layer9x::GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format,
                           LPWSTR text, int size) {
    AnsiText f(format);
    std::vector<char> ansi(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
    int n = ::GetTimeFormatA(locale, flags, time, f.get(), size > 0 ? ansi.data() : nullptr, size);
    // `n` includes the NUL, so the terminator is converted with the text. The count returned is in
    // UTF-16 units, which can be lower than `n` in a double-byte code page.
    if (n > 0 && size > 0 && text)
        return ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, text, size);
    return n;
}

int Layer9x::GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format,
                           LPWSTR text, int size) {
    AnsiText f(format);
    std::vector<char> ansi(static_cast<size_t>(size > 0 ? size : 0) + 1, '\0');
    int n = ::GetDateFormatA(locale, flags, date, f.get(), size > 0 ? ansi.data() : nullptr, size);
    // Same rule as in GetTimeFormat: the result counts converted units with the NUL, or is 0 when
    // `text` can't hold them.
    if (n > 0 && size > 0 && text)
        return ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, text, size);
    return n;
}

DWORD Layer9x::GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size) {
    AnsiText a(name);
    std::vector<char> ansi(size + 1, '\0');
    DWORD n = ::GetEnvironmentVariableA(a.get(), buffer ? ansi.data() : nullptr, size);
    // On success `n` excludes the NUL, so a value of 3 bytes reads 4. When the buffer is too small
    // `n` is the size required and can exceed the vector; the minimum keeps the read within
    // `size`.
    if (n != 0 && buffer) ToWide(ansi.data(), std::min(size, n + 1), buffer, size);
    return n;
}

BOOL Layer9x::SetEnvironmentVariable(LPCWSTR name, LPCWSTR value) {
    AnsiText a(name);
    // A null value must stay null, because that deletes the variable, whereas an empty text is
    // passed on as a value.
    AnsiText v(value);
    return ::SetEnvironmentVariableA(a.get(), v.get());
}

}  // namespace Windows

// The registry access object: one registry call per operation, each on a
// key opened for just that call.
#include "platform/registry_access.h"

#include <cstring>
#include <vector>

#include "platform/layer.h"

namespace Windows {

namespace {

// Windows 5.1 or later, read once per process.
bool HasViews() {
    // GetVersion packs the major version in the low byte and the minor in the next one: a low word
    // of 0x0105 gives major 5, minor 1 and passes, while 0x0005 is 5.0 and fails. The static
    // initializer keeps the answer for later calls.
    static const bool has = [] {
        DWORD v = ::GetVersion();
        DWORD major = v & 0xFF, minor = (v >> 8) & 0xFF;
        return major > 5 || (major == 5 && minor >= 1);
    }();
    return has;
}

// Views 1 and 2 both select the 64-bit view and 3 selects the 32-bit one. Any other number, or a
// system without views, gives 0, which leaves the choice to Windows' default for the process.
REGSAM ViewFlagsOf(unsigned view) {
    switch (view) {
        case 1:
        case 2:
            return HasViews() ? KEY_WOW64_64KEY : 0;
        case 3:
            return HasViews() ? KEY_WOW64_32KEY : 0;
        default:
            return 0;
    }
}

// Counted in WCHAR units, not bytes, because the enumeration calls take and return name lengths in
// characters.
constexpr DWORD kNameUnits = 2048;

}  // namespace

Registry::Registry(HKEY root, unsigned view) {
    Reset(root, view);
}

void Registry::Reset(HKEY root, unsigned view) {
    root_ = root;
    viewFlags_ = ViewFlagsOf(view);
}

// Paths passed to the methods are relative to basePath_. With base "A", path "B" becomes "A\B" and
// an empty path becomes "A"; with both empty the result is empty, which names the root itself.
std::u16string Registry::MakeFullPath(const std::u16string& path) const {
    if (path.empty()) return basePath_;
    if (basePath_.empty()) return path;
    return basePath_ + u"\\" + path;
}

// On success the caller owns the key and must close it. The view flags are added here, so callers
// pass only their access rights.
LONG Registry::Open(const std::u16string& path, REGSAM access, HKEY* key) const {
    std::u16string full = MakeFullPath(path);
    return CurrentLayer()->RegOpenKeyEx(root_, full.c_str(), 0, access | viewFlags_, key);
}

// Only tests whether the key can be opened, then closes it. With readOnly false it asks for full
// access, so a key that is readable but not writable reports failure. windowsError is filled on
// success too.
bool Registry::OpenKey(const std::u16string& path, DWORD options, bool readOnly,
                       LONG* windowsError) const {
    std::u16string full = MakeFullPath(path);
    HKEY key = nullptr;
    LONG rc = CurrentLayer()->RegOpenKeyEx(
        root_, full.c_str(), options, (readOnly ? KEY_READ : KEY_ALL_ACCESS) | viewFlags_, &key);
    if (windowsError) *windowsError = rc;
    if (rc != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

// RegCreateKeyEx also succeeds on a key that already exists, so true does not mean that the key is
// new. The attributes take effect only when the key is really created.
bool Registry::CreateKey(const std::u16string& path, DWORD options,
                         LPSECURITY_ATTRIBUTES attributes, LONG* windowsError) const {
    std::u16string full = MakeFullPath(path);
    HKEY key = nullptr;
    LONG rc =
        CurrentLayer()->RegCreateKeyEx(root_, full.c_str(), 0, nullptr, options,
                                       KEY_ALL_ACCESS | viewFlags_, attributes, &key, nullptr);
    if (windowsError) *windowsError = rc;
    if (rc != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

// Works depth first, because RegDeleteKeyEx refuses a key that still has subkeys. If the key
// cannot be opened, the deletion is tried all the same, and its result code sets the return value
// and notFound.
bool Registry::DeleteKey(const std::u16string& path, bool* notFound) const {
    if (notFound) *notFound = false;
    HKEY key = nullptr;
    if (Open(path, KEY_READ | DELETE, &key) == ERROR_SUCCESS) {
        DWORD count = 0;
        ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr);
        // From the last index down, so the remaining indexes stay valid.
        for (DWORD i = count; i-- > 0;) {
            // A key name has at most 255 characters, so 256 units hold it with its terminator.
            WCHAR name[256] = {};
            DWORD length = 256;
            if (CurrentLayer()->RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr,
                                             nullptr) != ERROR_SUCCESS)
                continue;
            // The child path stays relative, without basePath_, because the recursive call adds
            // the base again through MakeFullPath.
            std::u16string child = path.empty() ? std::u16string(name) : path + u"\\" + name;
            // notFound is not passed down, so it speaks only of the key the caller named. A
            // failure stops the walk, and subkeys already deleted stay deleted.
            if (!DeleteKey(child)) {
                ::RegCloseKey(key);
                return false;
            }
        }
        ::RegCloseKey(key);
    }
    std::u16string full = MakeFullPath(path);
    // The view flags must match those used by Open; otherwise the subkeys would be cleared in one
    // view and the key deleted in the other.
    LONG rc = CurrentLayer()->RegDeleteKeyEx(root_, full.c_str(), viewFlags_, 0);
    if (rc == ERROR_FILE_NOT_FOUND && notFound) *notFound = true;
    return rc == ERROR_SUCCESS;
}

// notFound concerns the value alone: when the key cannot be opened, even because it is missing,
// the result is false with notFound still false.
bool Registry::DeleteValue(const std::u16string& path, const std::u16string& name,
                           bool* notFound) const {
    if (notFound) *notFound = false;
    HKEY key = nullptr;
    if (Open(path, KEY_WRITE, &key) != ERROR_SUCCESS) return false;
    LONG rc = CurrentLayer()->RegDeleteValue(key, name.c_str());
    ::RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND && notFound) *notFound = true;
    return rc == ERROR_SUCCESS;
}

// Meant for counting index up from 0 until the result is false. False covers both the end of the
// list and an error, and leaves name untouched.
bool Registry::EnumKey(const std::u16string& path, DWORD index, std::u16string* name) const {
    HKEY key = nullptr;
    if (Open(path, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) return false;
    std::vector<WCHAR> buffer(kNameUnits, 0);
    DWORD length = kNameUnits;
    LONG rc = CurrentLayer()->RegEnumKeyEx(key, index, buffer.data(), &length, nullptr, nullptr,
                                           nullptr, nullptr);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    *name = buffer.data();
    return true;
}

// Passing no data buffer makes RegEnumValue report the size of the data in bytes without copying
// it. Only the name is read into local storage.
bool Registry::EnumValue(const std::u16string& path, DWORD index, std::u16string* name, DWORD* type,
                         DWORD* dataSize) const {
    HKEY key = nullptr;
    if (Open(path, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    std::vector<WCHAR> buffer(kNameUnits, 0);
    DWORD length = kNameUnits;
    LONG rc = CurrentLayer()->RegEnumValue(key, index, buffer.data(), &length, nullptr, type,
                                           nullptr, dataSize);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    *name = buffer.data();
    return true;
}

// A null data pointer makes RegQueryValueEx succeed and return just the type and byte count.
// notFound is set for a missing value, not for a key that fails to open, and size is written only
// on success.
bool Registry::QueryValueInfo(const std::u16string& path, const std::u16string& name, DWORD* size,
                              DWORD* type, bool* notFound) const {
    if (notFound) *notFound = false;
    HKEY key = nullptr;
    if (Open(path, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD bytes = 0;
    LONG rc = CurrentLayer()->RegQueryValueEx(key, name.c_str(), nullptr, type, nullptr, &bytes);
    ::RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND && notFound) *notFound = true;
    if (rc != ERROR_SUCCESS) return false;
    if (size) *size = bytes;
    return true;
}

// Any failure counts as absence, including a key that cannot be opened for reading.
bool Registry::ValueExists(const std::u16string& path, const std::u16string& name,
                           DWORD* type) const {
    DWORD size = 0;
    return QueryValueInfo(path, name, &size, type);
}

// size is the buffer's capacity in bytes. A larger value makes the call fail with ERROR_MORE_DATA
// and so returns false; the count actually read is not handed back.
bool Registry::QueryValue(const std::u16string& path, const std::u16string& name, void* buffer,
                          DWORD size, DWORD* type) const {
    HKEY key = nullptr;
    if (Open(path, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD bytes = size;
    LONG rc = CurrentLayer()->RegQueryValueEx(key, name.c_str(), nullptr, type,
                                              static_cast<LPBYTE>(buffer), &bytes);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// Returns the size the value needs, or 0 if it cannot be queried. With size 10 and a 16-byte value
// it returns 16 and leaves the buffer alone, so the caller compares the result with its own size
// and can retry.
DWORD Registry::GetBinaryValue(const std::u16string& path, const std::u16string& name, void* buffer,
                               DWORD size) const {
    DWORD needed = 0;
    if (!QueryValueInfo(path, name, &needed)) return 0;
    if (size >= needed) QueryValue(path, name, buffer, needed, nullptr);
    return needed;
}

// Reads in two steps, size first and then data. The stored type is passed out but not checked, so
// data of another type comes back as raw units.
std::u16string Registry::ReadString(const std::u16string& path, const std::u16string& name,
                                    const std::u16string& defaultValue, DWORD* type) const {
    DWORD size = 0;
    DWORD t = 0;
    if (!QueryValueInfo(path, name, &size, &t)) return defaultValue;
    // Written only once the value is found; a caller must preset its variable to recognize a
    // missing value.
    if (type) *type = t;
    if (size < 2) return defaultValue;
    // Whole units plus one spare unit, so an odd size never overruns.
    std::vector<WCHAR> buffer(size / 2 + 1, 0);
    if (!QueryValue(path, name, buffer.data(), size, &t)) return defaultValue;
    size_t units = size / 2;
    // Registry strings may be stored with or without a terminator, so one trailing zero is
    // dropped. "ab" with its terminator is 6 bytes, 3 units, cut to 2; without it, 4 bytes give 2
    // units and nothing is cut.
    if (units > 0 && buffer[units - 1] == 0) --units;
    return std::u16string(buffer.data(), units);
}

std::u16string Registry::GetStringValue(const std::u16string& path, const std::u16string& name,
                                        const std::u16string& defaultValue) const {
    return ReadString(path, name, defaultValue, nullptr);
}

std::u16string Registry::GetExpandedStringValue(const std::u16string& path,
                                                const std::u16string& name,
                                                const std::u16string& defaultValue) const {
    DWORD type = 0;
    std::u16string text = ReadString(path, name, defaultValue, &type);
    // The type stays 0 when the value is missing, so the default is then returned unexpanded, as
    // is a plain string.
    if (type != REG_EXPAND_SZ) return text;
    DWORD needed = CurrentLayer()->ExpandEnvironmentStrings(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::vector<WCHAR> buffer(needed, 0);
    DWORD got = CurrentLayer()->ExpandEnvironmentStrings(text.c_str(), buffer.data(), needed);
    // The environment can change between the two calls. A result above needed means that the text
    // no longer fit, so the unexpanded text is returned instead of a partial one.
    if (got == 0 || got > needed) return text;
    size_t units = got;
    if (units > 0 && buffer[units - 1] == 0) --units;
    return std::u16string(buffer.data(), units);
}

// Accepts any value of exactly 4 bytes, whatever its type; every other size yields the default.
DWORD Registry::GetDwordValue(const std::u16string& path, const std::u16string& name,
                              DWORD defaultValue) const {
    DWORD size = 0;
    if (!QueryValueInfo(path, name, &size) || size != 4) return defaultValue;
    DWORD value = 0;
    if (!QueryValue(path, name, &value, 4, nullptr)) return defaultValue;
    return value;
}

// Opens the key through RegCreateKeyEx, so a missing key is created on the way.
bool Registry::SetValue(const std::u16string& path, const std::u16string& name, const void* data,
                        DWORD size, DWORD type) const {
    std::u16string full = MakeFullPath(path);
    HKEY key = nullptr;
    if (CurrentLayer()->RegCreateKeyEx(root_, full.c_str(), 0, nullptr, 0,
                                       KEY_SET_VALUE | viewFlags_, nullptr, &key,
                                       nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = CurrentLayer()->RegSetValueEx(key, name.c_str(), 0, type,
                                            static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// The size is in bytes and includes the terminator: "ab" is stored as 2 * 2 + 2 = 6 bytes, which
// ReadString trims back to two units.
bool Registry::SetStringValue(const std::u16string& path, const std::u16string& name,
                              const std::u16string& text, DWORD type) const {
    return SetValue(path, name, text.c_str(), static_cast<DWORD>(2 * text.size() + 2), type);
}

bool Registry::SetDwordValue(const std::u16string& path, const std::u16string& name,
                             DWORD value) const {
    return SetValue(path, name, &value, 4, REG_DWORD);
}

}  // namespace Windows

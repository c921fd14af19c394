// Registry key and value objects, their iterators and the one-shot free
// functions over them.
#include "platform/reg_key.h"

#include <cstring>

#include "core/assert.h"
#include "core/messages.h"
#include "platform/layer.h"

// Turns registry access into key, value and iterator objects, and turns failed registry calls into
// Error objects that name the path and value. A key or value object holds a shared Registry plus a
// path, not an open handle of its own, so an operation names the path again and can fail if the
// key has gone since it was opened. The free functions build a root key over a new Registry, reach
// the wanted path through WinRegKey::MakeRegKey, then read, write, delete or iterate from there.
// Callers tell "missing" from other failures by the error code, so the not-found codes must stay
// distinct.
WI_SOURCE_FILE("core/common/registry/win32/reg_win32");

namespace Common {

namespace {

// These numbers pick the message text through GetMessageText. They are separate from the kReg
// codes, which are what callers compare, so a changed number here alters the wording of an error
// but not how it is handled.
constexpr std::uint32_t kMsgSubkeyNotFound = 4883;
constexpr std::uint32_t kMsgValueNotFound = 4884;
constexpr std::uint32_t kMsgTypeMismatch = 4885;
constexpr std::uint32_t kMsgCreateSubkey = 4887;
constexpr std::uint32_t kMsgDeleteSubkey = 4889;
constexpr std::uint32_t kMsgForcedDelete = 4890;
constexpr std::uint32_t kMsgDeleteValue = 4891;
constexpr std::uint32_t kMsgValueSize = 4892;
constexpr std::uint32_t kMsgOpenSubkey = 4893;
constexpr std::uint32_t kMsgReadBinary = 4894;
constexpr std::uint32_t kMsgReadQword = 4895;
constexpr std::uint32_t kMsgNotInitialized = 4896;
constexpr std::uint32_t kMsgWriteBinary = 4897;
constexpr std::uint32_t kMsgWriteDword = 4898;
constexpr std::uint32_t kMsgWriteMulti = 4899;
constexpr std::uint32_t kMsgWriteQword = 4900;
constexpr std::uint32_t kMsgWriteString = 4901;
constexpr std::uint32_t kMsgReadValue = 5368;

// A macro rather than a function so that __LINE__ is the line of the failing call. Path and name
// must be string objects that live through the call, as their c_str() pointers are passed on.
#define REG_ERROR(function, code, message, path, name)                    \
    ::Common::ErrorWithPathName(WI_LOCATION_AT(function, __LINE__), code, \
                                ::Common::GetMessageText(message), (path).c_str(), (name).c_str())

// Takes the error by value and returns it, so the Windows code can be attached within a return
// statement.
Error WithCause(Error e, LONG windowsError) {
    e.AddWindowsError(static_cast<std::int32_t>(windowsError));
    return e;
}

// Walks the subkeys by index, asking the registry again at each step instead of taking a snapshot.
// Deleting subkeys during the walk can therefore shift later ones to lower indexes and make Next()
// pass over them. An empty current_ marks the end, which works because a subkey name is not empty.
class WinKeyIterator : public RegKey::KeyIterator {
public:
    WinKeyIterator(RegistryPtr registry, std::u16string path, bool readOnly)
        : registry_(std::move(registry)), path_(std::move(path)), readOnly_(readOnly) {
        // Loads index 0 at once, so a new iterator already stands on the first subkey and the
        // caller tests IsValid() before the first Next().
        Fetch();
    }
    void Next() override {
        ++index_;
        Fetch();
    }
    bool IsValid() override { return !current_.empty(); }
    // Null means the end, but also a subkey that could not be opened, for instance because it was
    // deleted after Fetch() read its name. The error from MakeRegKey is dropped, so callers must
    // check the pointer even when IsValid() is true.
    std::unique_ptr<RegKey> GetCurrent() override {
        if (current_.empty()) return nullptr;
        std::unique_ptr<RegKey> key;
        WinRegKey::MakeRegKey(registry_, path_, current_, readOnly_, false, key);
        return key;
    }
    std::unique_ptr<RegKey> Get() override { return GetCurrent(); }

private:
    void Fetch() {
        std::u16string name;
        // A failed enumeration and a name of 2048 units or more both clear the name and so end the
        // walk; 2047 units still pass.
        if (!registry_->EnumKey(path_, index_, &name) || name.size() >= 2048) name.clear();
        current_ = name;
    }

    RegistryPtr registry_;
    std::u16string path_;
    DWORD index_ = 0;
    bool readOnly_;
    std::u16string current_;
};

// Walks the values by index like WinKeyIterator, but needs a separate valid_ flag: the default
// value of a key has an empty name, so an empty current_ cannot mean the end here.
class WinValueIterator : public RegKey::ValueIterator {
public:
    WinValueIterator(RegistryPtr registry, std::u16string path)
        : registry_(std::move(registry)), path_(std::move(path)) {
        Fetch();
    }
    void Next() override {
        // Once the end is reached the index stays put, and further calls do not query the registry
        // again.
        if (!valid_) return;
        ++index_;
        Fetch();
    }
    bool IsValid() override { return valid_; }
    std::unique_ptr<RegValue> GetCurrent() override {
        if (!valid_) return nullptr;
        return std::make_unique<WinRegValue>(registry_, path_, current_);
    }
    std::unique_ptr<RegValue> Get() override { return GetCurrent(); }

private:
    void Fetch() {
        std::u16string name;
        valid_ = registry_->EnumValue(path_, index_, &name) && name.size() < 2048;
        // At the end current_ keeps the last name, which is why GetCurrent() must look at valid_
        // first.
        if (valid_) current_ = name;
    }

    RegistryPtr registry_;
    std::u16string path_;
    DWORD index_ = 0;
    std::u16string current_;
    bool valid_ = false;
};

// The text of string data: whole units, without one terminating NUL.
std::u16string TextOf(const std::vector<std::uint8_t>& bytes) {
    // Integer division drops an odd last byte: 5 bytes give 2 units.
    size_t units = bytes.size() / 2;
    std::u16string text(units, u'\0');
    // Copied bytewise because the byte buffer is not an array of char16_t and should not be read
    // through such a pointer.
    if (units) std::memcpy(text.data(), bytes.data(), units * 2);
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

// Falls back to the unexpanded text on failure, so the caller sees no error. The first call asks
// for the size, the second fills the buffer.
std::u16string Expand(const std::u16string& text) {
    Windows::LayerNT* layer = Windows::CurrentLayer();
    DWORD needed = layer->ExpandEnvironmentStrings(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::u16string out(needed, u'\0');
    DWORD got = layer->ExpandEnvironmentStrings(text.c_str(), out.data(), needed);
    // The environment can grow between the two calls. A result larger than the buffer is then
    // incomplete, so the original text is returned instead.
    if (got == 0 || got > needed) return text;
    // The returned count includes the terminating NUL, which is removed next so that the string's
    // length covers the text alone.
    out.resize(got);
    if (!out.empty() && out.back() == u'\0') out.pop_back();
    return out;
}

}  // namespace

// An empty parent stands for the root and gets no separator, so "" and "A" give "A", while "A" and
// "B" give "A\B". An empty name under "A" gives "A\", a form GetName() allows for.
std::u16string JoinRegKeyPath(const std::u16string& parent, const std::u16string& name) {
    if (parent.empty() || parent.back() == u'\\') return parent + name;
    return parent + u"\\" + name;
}

// Stops at the first empty string, as that ends a multi-string: a, NUL, NUL, b yields just "a".
// The final string needs no NUL; it then runs to the end of the text.
void SplitMultiString(const std::u16string& text, std::vector<std::u16string>& out) {
    out.clear();
    size_t pos = 0;
    while (pos < text.size() && text[pos] != u'\0') {
        size_t end = text.find(u'\0', pos);
        if (end == std::u16string::npos) end = text.size();
        out.push_back(text.substr(pos, end - pos));
        // When the last string has no NUL, pos becomes size + 1, and the loop condition ends the
        // loop before the text is indexed.
        pos = end + 1;
    }
}

// Puts a NUL after every string but adds no extra one to close the list: {"a", "b"} becomes 4
// units. An empty string inside the list would make SplitMultiString() stop there when the data is
// read back.
void JoinMultiString(const std::vector<std::u16string>& strings, std::u16string& out) {
    out.clear();
    for (const std::u16string& s : strings) {
        out += s;
        out += u'\0';
    }
}

// Carries no path or value name, unlike the errors from REG_ERROR, and reports
// Common::RegistryReadValue as its location whoever calls it.
Error RegTypeMismatchError() {
    return Error::ErrorWithText(WI_LOCATION_AT("Common::RegistryReadValue", __LINE__),
                                kRegTypeMismatch, GetMessageText(kMsgTypeMismatch));
}

// --- Keys ---------------------------------------------------------------

WinRegKey::WinRegKey(RegistryPtr registry, std::u16string path, bool readOnly)
    : registry_(std::move(registry)), path_(std::move(path)), readOnly_(readOnly) {}

// Common way to open or create a key: try to open first, and create only if that fails, the key is
// writable and create is set. The out parameter key is assigned on success alone, so after an
// error it holds what the caller had in it.
Error WinRegKey::MakeRegKey(const RegistryPtr& registry, const std::u16string& parent,
                            const std::u16string& name, bool readOnly, bool create,
                            std::unique_ptr<RegKey>& key) {
    std::u16string full = JoinRegKeyPath(parent, name);
    // Parent and name both empty means the root itself. It is returned without opening anything,
    // so success here does not show that the root can be read.
    if (full.empty()) {
        key = std::make_unique<WinRegKey>(registry, full, readOnly);
        return Error();
    }
    LONG error = 0;
    if (registry->OpenKey(full, 0, readOnly, &error)) {
        key = std::make_unique<WinRegKey>(registry, full, readOnly);
        return Error();
    }
    if (readOnly || !create) {
        // A missing key gets its own code because RegistryKeyExists(), RegistryDeleteValue() and
        // others treat it as a normal answer. Other causes, such as denied access, keep the
        // Windows error attached.
        if (error == ERROR_FILE_NOT_FOUND)
            return REG_ERROR("Common::WinRegKey::MakeRegKey", kRegSubkeyNotFound,
                             kMsgSubkeyNotFound, parent, name);
        return WithCause(REG_ERROR("Common::WinRegKey::MakeRegKey", kRegOpenSubkeyFailed,
                                   kMsgOpenSubkey, parent, name),
                         error);
    }
    // Reached after any failed open, not just for a missing key. The error reported below is the
    // one from this call, as it replaces the one from OpenKey.
    if (registry->CreateKey(full, 0, nullptr, &error)) {
        key = std::make_unique<WinRegKey>(registry, full, false);
        return Error();
    }
    return WithCause(REG_ERROR("Common::WinRegKey::MakeRegKey", kRegCreateSubkeyFailed,
                               kMsgCreateSubkey, parent, name),
                     error);
}

// Takes the last path component after dropping one trailing backslash: "A\B\" gives "B", "A" gives
// "A", and the root gives an empty name.
void WinRegKey::GetName(std::u16string& name) {
    std::u16string p = path_;
    if (!p.empty() && p.back() == u'\\') p.pop_back();
    size_t cut = p.rfind(u'\\');
    name = cut == std::u16string::npos ? p : p.substr(cut + 1);
}

// The iterator gets its own share of the registry and a copy of the path, so it may outlive this
// key. RegistryGetValues() relies on that.
std::unique_ptr<RegKey::ValueIterator> WinRegKey::GetValues() {
    return std::make_unique<WinValueIterator>(registry_, path_);
}

// The read-only flag goes along, so subkeys reached through the iterator are opened in the same
// mode as this key.
std::unique_ptr<RegKey::KeyIterator> WinRegKey::GetSubkeys() {
    return std::make_unique<WinKeyIterator>(registry_, path_, readOnly_);
}

// Makes the object without touching the registry. The value comes into being when SetValue() is
// called on it, and an existing value of that name is not an error.
Error WinRegKey::CreateValue(const std::u16string& name, std::unique_ptr<RegValue>& value) {
    value = std::make_unique<WinRegValue>(registry_, path_, name);
    return Error();
}

// The size query serves as the existence test; its result is not kept, and GetValue() asks again
// when the data is read.
Error WinRegKey::OpenValue(const std::u16string& name, std::unique_ptr<RegValue>& value) {
    DWORD size = 0;
    bool notFound = false;
    if (!registry_->QueryValueInfo(path_, name, &size, nullptr, &notFound)) {
        if (notFound)
            return REG_ERROR("Common::WinRegKey::OpenValue", kRegValueNotFound, kMsgValueNotFound,
                             path_, name);
        return REG_ERROR("Common::WinRegKey::OpenValue", kRegValueSizeFailed, kMsgValueSize, path_,
                         name);
    }
    value = std::make_unique<WinRegValue>(registry_, path_, name);
    return Error();
}

// A missing value is an error here. RegKeyDeleteValue() is the variant that accepts it.
Error WinRegKey::DeleteValue(const std::u16string& name) {
    bool notFound = false;
    if (registry_->DeleteValue(path_, name, &notFound)) return Error();
    if (notFound)
        return REG_ERROR("Common::WinRegKey::DeleteValue", kRegValueNotFound, kMsgValueNotFound,
                         path_, name);
    return REG_ERROR("Common::WinRegKey::DeleteValue", kRegDeleteValueFailed, kMsgDeleteValue,
                     path_, name);
}

// Also returns a subkey that already exists. On a read-only key it does not create: MakeRegKey
// then acts as in OpenSubkey() and reports a missing subkey.
Error WinRegKey::CreateSubkey(const std::u16string& name, std::unique_ptr<RegKey>& key) {
    return MakeRegKey(registry_, path_, name, readOnly_, true, key);
}

Error WinRegKey::OpenSubkey(const std::u16string& name, std::unique_ptr<RegKey>& key) {
    return MakeRegKey(registry_, path_, name, readOnly_, false, key);
}

Error WinRegKey::DeleteSubkey(const std::u16string& name) {
    bool notFound = false;
    if (registry_->DeleteKey(JoinRegKeyPath(path_, name), &notFound)) return Error();
    if (notFound)
        return REG_ERROR("Common::WinRegKey::DeleteSubkey", kRegSubkeyNotFound, kMsgSubkeyNotFound,
                         path_, name);
    return REG_ERROR("Common::WinRegKey::DeleteSubkey", kRegDeleteSubkeyFailed, kMsgDeleteSubkey,
                     path_, name);
}

// Passes the root handle and the full path, since the forced delete reopens the key by path
// several times with different rights. A missing subkey is not singled out as in DeleteSubkey():
// it gives kRegForcedDeleteFailed with the Windows error attached.
Error WinRegKey::DeleteSubkeyForced(const std::u16string& name, REGSAM access) {
    std::u16string full = JoinRegKeyPath(path_, name);
    LSTATUS rc = Windows::DeleteRegistryKeyForced(registry_->Root(), full.c_str(), access);
    if (rc == ERROR_SUCCESS) return Error();
    return WithCause(REG_ERROR("Common::WinRegKey::DeleteSubkeyForced", kRegForcedDeleteFailed,
                               kMsgForcedDelete, path_, name),
                     rc);
}

// --- Values -------------------------------------------------------------

WinRegValue::WinRegValue(RegistryPtr registry, std::u16string keyPath, std::u16string name)
    : registry_(std::move(registry)), keyPath_(std::move(keyPath)), name_(std::move(name)) {}

void WinRegValue::GetName(std::u16string& name) {
    name = name_;
}

// Asks for size and type first, then reads the data and stores it as the variant alternative that
// fits the type. REG_SZ and REG_EXPAND_SZ both become a plain string, so a caller who writes the
// value back must pass expandable itself to keep the type.
Error WinRegValue::GetValue(RegValueVariant& value, bool expand) {
    DWORD size = 0;
    DWORD type = 0;
    bool notFound = false;
    if (!registry_->QueryValueInfo(keyPath_, name_, &size, &type, &notFound)) {
        if (notFound)
            return REG_ERROR("Common::WinRegValue::GetValue", kRegValueNotFound, kMsgValueNotFound,
                             keyPath_, name_);
        return REG_ERROR("Common::WinRegValue::GetValue", kRegValueSizeFailed, kMsgValueSize,
                         keyPath_, name_);
    }
    // The data, read whole. A read that fails after the size query (the
    // value changed or went away meanwhile) is an error, not empty data.
    std::vector<std::uint8_t> data(size);
    auto readAll = [&]() {
        // Empty data needs no read, and data() of an empty vector may be null.
        if (size == 0) return true;
        DWORD t = 0;
        // The type is compared again because the value can be replaced between the two queries,
        // and the new bytes would then be decoded as the old type.
        return registry_->QueryValue(keyPath_, name_, data.data(), size, &t) && t == type;
    };
    auto readFailed = [&]() {
        return REG_ERROR("Common::WinRegValue::GetValue", kRegReadValueFailed, kMsgReadValue,
                         keyPath_, name_);
    };
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            if (!readAll()) return readFailed();
            std::u16string text = size >= 2 ? TextOf(data) : std::u16string();
            if (type == REG_SZ) {
                // Removes a second NUL after the one TextOf() took, so data stored as "ab" with
                // two terminators still reads as "ab". Further ones stay in the text.
                if (!text.empty() && text.back() == u'\0') text.pop_back();
            } else if (expand) {
                text = Expand(text);
            }
            value = std::move(text);
            return Error();
        }
        case REG_DWORD: {
            if (!readAll()) return readFailed();
            std::uint32_t number = 0;
            // Data of any other size leaves the number at 0 and is not reported as an error.
            if (size == 4) std::memcpy(&number, data.data(), 4);
            value = number;
            return Error();
        }
        case REG_MULTI_SZ: {
            if (!readAll()) return readFailed();
            std::vector<std::u16string> strings;
            // TextOf() takes off one NUL, normally the one closing the list: a, NUL, b, NUL, NUL
            // becomes a, NUL, b, NUL, which splits into "a" and "b".
            SplitMultiString(size >= 2 ? TextOf(data) : std::u16string(), strings);
            value = std::move(strings);
            return Error();
        }
        case REG_QWORD: {
            // Starts at 0 so that bytes a shorter value does not fill are zero. Data over 8 bytes
            // is refused before the read, as it would not fit.
            std::uint64_t number = 0;
            DWORD t = 0;
            if (size > 8 || !registry_->QueryValue(keyPath_, name_, &number, 8, &t))
                return REG_ERROR("Common::WinRegValue::GetValue", kRegReadQwordFailed,
                                 kMsgReadQword, keyPath_, name_);
            value = number;
            return Error();
        }
        default: {
            // The count must match the size asked for earlier; a value that shrank or vanished in
            // between is an error rather than a partly filled buffer.
            if (size != 0 && registry_->GetBinaryValue(keyPath_, name_, data.data(), size) != size)
                return REG_ERROR("Common::WinRegValue::GetValue", kRegReadBinaryFailed,
                                 kMsgReadBinary, keyPath_, name_);
            if (type == REG_BINARY) {
                value = std::move(data);
            } else {
                // Types without a case of their own keep their type number beside the bytes, so
                // SetValue() can write them back unchanged.
                value = RegTypedBinary{type, std::move(data)};
            }
            return Error();
        }
    }
}

// The variant index chooses the registry type, so the cases depend on the order of alternatives in
// RegValueVariant and must change together with it. The expandable flag matters for the single
// string alone; other alternatives ignore it.
Error WinRegValue::SetValue(const RegValueVariant& value, bool expandable) {
    if (!registry_)
        return Error::ErrorWithText(WI_LOCATION_AT("Common::WinRegValue::SetValue", __LINE__),
                                    kRegNotInitialized, GetMessageText(kMsgNotInitialized));
    const Windows::Registry& r = *registry_;
    // The line recorded is the one inside this lambda for every failed write, so the code and
    // message tell which kind of write it was.
    auto fail = [&](std::uint32_t code, std::uint32_t message) {
        return ErrorWithPathName(WI_LOCATION_AT("SetValueVisitor", __LINE__), code,
                                 GetMessageText(message), keyPath_.c_str(), name_.c_str());
    };
    switch (value.index()) {
        case 0:
            if (!r.SetStringValue(keyPath_, name_, std::get<0>(value),
                                  expandable ? REG_EXPAND_SZ : REG_SZ))
                return fail(kRegWriteStringFailed, kMsgWriteString);
            return Error();
        case 1: {
            std::u16string joined;
            JoinMultiString(std::get<1>(value), joined);
            if (!r.SetStringValue(keyPath_, name_, joined, REG_MULTI_SZ))
                return fail(kRegWriteMultiStringFailed, kMsgWriteMulti);
            return Error();
        }
        case 2:
            if (!r.SetDwordValue(keyPath_, name_, std::get<2>(value)))
                return fail(kRegWriteDwordFailed, kMsgWriteDword);
            return Error();
        case 3: {
            std::uint64_t number = std::get<3>(value);
            if (!r.SetValue(keyPath_, name_, &number, 8, REG_QWORD))
                return fail(kRegWriteQwordFailed, kMsgWriteQword);
            return Error();
        }
        case 4: {
            const auto& bytes = std::get<4>(value);
            // Empty data is passed as null with size 0, which stores an empty value, without
            // relying on what data() returns for an empty vector.
            if (!r.SetValue(keyPath_, name_, bytes.empty() ? nullptr : bytes.data(),
                            static_cast<DWORD>(bytes.size()), REG_BINARY))
                return fail(kRegWriteBinaryFailed, kMsgWriteBinary);
            return Error();
        }
        // Index 5, binary data with an explicit type: the stored type number is written as it is
        // instead of REG_BINARY.
        default: {
            const RegTypedBinary& typed = std::get<5>(value);
            if (!r.SetValue(keyPath_, name_, typed.data.empty() ? nullptr : typed.data.data(),
                            static_cast<DWORD>(typed.data.size()), typed.type))
                return fail(kRegWriteBinaryFailed, kMsgWriteBinary);
            return Error();
        }
    }
}

// --- Free functions -----------------------------------------------------

Error OpenRootRegKey(HKEY root, const char16_t* path, bool readOnly, unsigned view,
                     std::unique_ptr<RegKey>& key) {
    // Maps 1 to 0, keeps 2 and 3, and turns everything else, including the 0 that OpenRegRoot()
    // passes, into 1.
    unsigned mapped = view == 1 ? 0 : view == 2 ? 2 : view == 3 ? 3 : 1;
    // One Registry per call, shared by the keys, values and iterators derived from the returned
    // key and kept alive by them.
    auto registry = std::make_shared<Windows::Registry>(root, mapped);
    // A null path becomes an empty one and yields the root. Create is false, so a path that does
    // not exist is an error even for a writable open.
    return WinRegKey::MakeRegKey(registry, std::u16string(), path ? path : u"", readOnly, false,
                                 key);
}

// With no path MakeRegKey opens nothing, so a root that denies access shows up when a subkey is
// first used.
Error OpenRegRoot(HKEY root, bool readOnly, std::unique_ptr<RegKey>& key) {
    return OpenRootRegKey(root, nullptr, readOnly, 0, key);
}

// An empty path gives the root key again. The base object may go away on return because the opened
// key shares its registry.
Error RegistryOpenKey(HKEY root, const std::u16string& path, bool readOnly,
                      std::unique_ptr<RegKey>& key) {
    std::unique_ptr<RegKey> base;
    if (Error e = OpenRegRoot(root, readOnly, base)) return e;
    return base->OpenSubkey(path, key);
}

Error RegistryCreateKey(HKEY root, const std::u16string& path, std::unique_ptr<RegKey>& key) {
    std::unique_ptr<RegKey> base;
    // The base must be writable: CreateSubkey() hands its mode on, and a read-only base would open
    // but not create.
    if (Error e = OpenRegRoot(root, false, base)) return e;
    return base->CreateSubkey(path, key);
}

Error RegistryGetSubkeys(HKEY root, const std::u16string& path, bool readOnly,
                         std::unique_ptr<RegKey::KeyIterator>& iterator) {
    std::unique_ptr<RegKey> key;
    if (Error e = RegistryOpenKey(root, path, readOnly, key)) return e;
    // The key is destroyed on return while the iterator lives on with its own share of the
    // registry. A key without subkeys gives an iterator that is invalid from the start, not an
    // error.
    iterator = key->GetSubkeys();
    return Error();
}

Error RegistryGetValues(HKEY root, const std::u16string& path, bool readOnly,
                        std::unique_ptr<RegKey::ValueIterator>& iterator) {
    std::unique_ptr<RegKey> key;
    if (Error e = RegistryOpenKey(root, path, readOnly, key)) return e;
    iterator = key->GetValues();
    return Error();
}

// A key that is already gone counts as deleted, so repeating the call succeeds.
Error RegistryDeleteKey(HKEY root, const std::u16string& path) {
    std::unique_ptr<RegKey> base;
    if (Error e = OpenRegRoot(root, false, base)) return e;
    Error e = base->DeleteSubkey(path);
    if (e.GetCode() == kRegSubkeyNotFound) return Error();
    return e;
}

Error RegistryDeleteValue(HKEY root, const std::u16string& path, const std::u16string& name) {
    std::unique_ptr<RegKey> key;
    Error e = RegistryOpenKey(root, path, false, key);
    // Without the key there is no value either, so this counts as success. The test must come
    // before the general one below, which would return the not-found code as a failure.
    if (e.GetCode() == kRegSubkeyNotFound) return Error();
    if (e) return e;
    return RegKeyDeleteValue(*key, name);
}

// Any failure other than a missing key, such as denied access, is returned with exists still
// false. Callers must check the error before they trust the flag.
Error RegistryKeyExists(HKEY root, const std::u16string& path, bool& exists) {
    exists = false;
    std::unique_ptr<RegKey> key;
    Error e = RegistryOpenKey(root, path, true, key);
    if (!e) {
        exists = true;
        return Error();
    }
    if (e.GetCode() == kRegSubkeyNotFound) return Error();
    return e;
}

// A missing key and a missing value both give false without an error. The value's data is not
// read, so a true result does not promise that it can be decoded.
Error RegistryValueExists(HKEY root, const std::u16string& path, const std::u16string& name,
                          bool& exists) {
    exists = false;
    std::unique_ptr<RegKey> key;
    Error e = RegistryOpenKey(root, path, true, key);
    if (e.GetCode() == kRegSubkeyNotFound) return Error();
    if (e) return e;
    std::unique_ptr<RegValue> value;
    e = key->OpenValue(name, value);
    if (e.GetCode() == kRegValueNotFound) return Error();
    if (e) return e;
    exists = true;
    return Error();
}

// The value is looked up twice, by OpenValue() and again by GetValue(). If it vanishes in between,
// the caller gets the same kRegValueNotFound code.
Error RegKeyReadValue(RegKey& key, const std::u16string& name, RegValueVariant& value,
                      bool expand) {
    std::unique_ptr<RegValue> v;
    if (Error e = key.OpenValue(name, v)) return e;
    return v->GetValue(value, expand);
}

// Creates the value or overwrites it, since CreateValue() does not check for an existing one. The
// old type is not kept; the variant and expandable decide the new one.
Error RegKeyWriteValue(RegKey& key, const std::u16string& name, const RegValueVariant& value,
                       bool expandable) {
    std::unique_ptr<RegValue> v;
    if (Error e = key.CreateValue(name, v)) return e;
    return v->SetValue(value, expandable);
}

Error RegKeyDeleteValue(RegKey& key, const std::u16string& name) {
    Error e = key.DeleteValue(name);
    if (e.GetCode() == kRegValueNotFound) return Error();
    return e;
}

// Opens read-only, so no write access is asked for. A missing key and a missing value come back as
// different codes, and neither is turned into success here.
Error RegistryReadVariant(HKEY root, const std::u16string& path, const std::u16string& name,
                          RegValueVariant& value, bool expand) {
    std::unique_ptr<RegKey> key;
    if (Error e = RegistryOpenKey(root, path, true, key)) return e;
    return RegKeyReadValue(*key, name, value, expand);
}

// Creates the key if needed before writing. If the write then fails, a newly created key stays
// behind.
Error RegistryWriteVariant(HKEY root, const std::u16string& path, const std::u16string& name,
                           const RegValueVariant& value, bool expandable) {
    std::unique_ptr<RegKey> key;
    if (Error e = RegistryCreateKey(root, path, key)) return e;
    return RegKeyWriteValue(*key, name, value, expandable);
}

}  // namespace Common

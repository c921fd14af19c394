// Registry keys and values as objects. A key or value object holds a path
// and a shared Windows::Registry, never a handle: every operation opens what
// it needs and closes it again. Operations return a Common::Error (empty
// for success) and hand objects back through owning out-parameters, which
// stay untouched on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "platform/registry_access.h"

namespace Common {

#ifndef WI_COMMON_NONCOPYABLE
#define WI_COMMON_NONCOPYABLE
// Both constructor and destructor are protected, so the class serves only as a base and nothing
// can be deleted through a NonCopyable pointer. The macro around it lets another header supply the
// same class under the same guard without a redefinition.
class NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};
#endif

// Registry error codes (module 0xBE).
constexpr std::uint32_t kRegNotInitialized = 0xBE0001;
constexpr std::uint32_t kRegValueSizeFailed = 0xBE0002;
constexpr std::uint32_t kRegReadQwordFailed = 0xBE0006;
constexpr std::uint32_t kRegReadBinaryFailed = 0xBE0007;
constexpr std::uint32_t kRegWriteStringFailed = 0xBE0008;
constexpr std::uint32_t kRegWriteMultiStringFailed = 0xBE0009;
constexpr std::uint32_t kRegWriteDwordFailed = 0xBE000A;
constexpr std::uint32_t kRegWriteQwordFailed = 0xBE000B;
constexpr std::uint32_t kRegWriteBinaryFailed = 0xBE000C;
constexpr std::uint32_t kRegDeleteValueFailed = 0xBE000F;
constexpr std::uint32_t kRegCreateSubkeyFailed = 0xBE0010;
constexpr std::uint32_t kRegDeleteSubkeyFailed = 0xBE0011;
constexpr std::uint32_t kRegForcedDeleteFailed = 0xBE0012;
constexpr std::uint32_t kRegOpenSubkeyFailed = 0xBE0013;
constexpr std::uint32_t kRegReadValueFailed = 0xBE0014;
constexpr std::uint32_t kRegSubkeyNotFound = 0xBE0081;
constexpr std::uint32_t kRegValueNotFound = 0xBE0082;
constexpr std::uint32_t kRegTypeMismatch = 0xBE0083;

// Bytes together with a registry type number. In RegValueVariant this is a separate alternative
// from the plain byte vector, so std::get_if for one returns null when the other is held.
struct RegTypedBinary {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    // Type and data must both match: equal bytes under different types compare unequal. Comparing
    // two RegValueVariant objects needs this operator, since std::variant compares the
    // alternatives with their own ==.
    bool operator==(const RegTypedBinary&) const = default;
};

using RegValueVariant = std::variant<std::u16string, std::vector<std::u16string>, std::uint32_t,
                                     std::uint64_t, std::vector<std::uint8_t>, RegTypedBinary>;

class RegValue : public NonCopyable {
public:
    // Values are handed out as std::unique_ptr<RegValue>, so deletion goes through this base and
    // needs a virtual destructor; the one in NonCopyable is not virtual.
    virtual ~RegValue() = default;
    // The alternative held afterwards tells the kind of data. A default-constructed variant
    // already holds an empty string, so only the returned Error tells a failed read from an empty
    // text value.
    virtual Error GetValue(RegValueVariant& value, bool expand) = 0;
    virtual Error SetValue(const RegValueVariant& value, bool expandable) = 0;
    virtual void GetName(std::u16string& name) = 0;
};

class RegKey : public NonCopyable {
public:
    // Shared stepping interface of the key and value iterators. The getters are left to the
    // derived classes because their results differ in type; each returns a std::unique_ptr, so the
    // caller owns the object it gets.
    class Iterator : public NonCopyable {
    public:
        virtual ~Iterator() = default;
        virtual void Next() = 0;
        virtual bool IsValid() = 0;
    };
    class KeyIterator : public Iterator {
    public:
        virtual std::unique_ptr<RegKey> Get() = 0;
        virtual std::unique_ptr<RegKey> GetCurrent() = 0;
    };
    class ValueIterator : public Iterator {
    public:
        virtual std::unique_ptr<RegValue> Get() = 0;
        virtual std::unique_ptr<RegValue> GetCurrent() = 0;
    };

    virtual ~RegKey() = default;
    virtual void GetName(std::u16string& name) = 0;
    virtual std::unique_ptr<ValueIterator> GetValues() = 0;
    virtual std::unique_ptr<KeyIterator> GetSubkeys() = 0;
    virtual Error CreateValue(const std::u16string& name, std::unique_ptr<RegValue>& value) = 0;
    virtual Error OpenValue(const std::u16string& name, std::unique_ptr<RegValue>& value) = 0;
    virtual Error DeleteValue(const std::u16string& name) = 0;
    virtual Error CreateSubkey(const std::u16string& name, std::unique_ptr<RegKey>& key) = 0;
    virtual Error OpenSubkey(const std::u16string& name, std::unique_ptr<RegKey>& key) = 0;
    virtual Error DeleteSubkey(const std::u16string& name) = 0;
    virtual Error DeleteSubkeyForced(const std::u16string& name, REGSAM access) = 0;
};

using RegistryPtr = std::shared_ptr<Windows::Registry>;

class WinRegKey : public RegKey {
public:
    WinRegKey(RegistryPtr registry, std::u16string path, bool readOnly);

    // Reports failure through the returned Error, which a constructor cannot do, and hands the new
    // object back as a RegKey, so callers depend only on the interface.
    static Error MakeRegKey(const RegistryPtr& registry, const std::u16string& parent,
                            const std::u16string& name, bool readOnly, bool create,
                            std::unique_ptr<RegKey>& key);

    void GetName(std::u16string& name) override;
    std::unique_ptr<ValueIterator> GetValues() override;
    std::unique_ptr<KeyIterator> GetSubkeys() override;
    Error CreateValue(const std::u16string& name, std::unique_ptr<RegValue>& value) override;
    Error OpenValue(const std::u16string& name, std::unique_ptr<RegValue>& value) override;
    Error DeleteValue(const std::u16string& name) override;
    Error CreateSubkey(const std::u16string& name, std::unique_ptr<RegKey>& key) override;
    Error OpenSubkey(const std::u16string& name, std::unique_ptr<RegKey>& key) override;
    Error DeleteSubkey(const std::u16string& name) override;
    Error DeleteSubkeyForced(const std::u16string& name, REGSAM access) override;

    const std::u16string& Path() const { return path_; }

    // These are types of their own, distinct from the RegKey iterators with the same names. They
    // are only declared here, so code that creates or uses one needs its definition first.
    class KeyIterator;
    class ValueIterator;

private:
    // The registry object carries the root key and the view, and path_ alone identifies neither.
    // It is shared: calling Reset on it would affect all key and value objects that hold the same
    // pointer.
    RegistryPtr registry_;
    std::u16string path_;
    bool readOnly_;
};

// Keeps its own copies of the key path and value name plus a share of the registry object, so it
// stays usable after the key object it came from is gone. With no handle held, the value itself
// may vanish between two calls.
class WinRegValue : public RegValue {
public:
    WinRegValue(RegistryPtr registry, std::u16string keyPath, std::u16string name);
    Error GetValue(RegValueVariant& value, bool expand) override;
    Error SetValue(const RegValueVariant& value, bool expandable) override;
    void GetName(std::u16string& name) override;

private:
    RegistryPtr registry_;
    std::u16string keyPath_;
    std::u16string name_;
};

// `view`: 0 (default) the 64-bit view, 1 no view flag, 2 the 64-bit view,
// 3 the 32-bit view; other numbers as 0.
Error OpenRootRegKey(HKEY root, const char16_t* path, bool readOnly, unsigned view,
                     std::unique_ptr<RegKey>& key);
// Takes no view, unlike OpenRootRegKey, whose numbers differ from those of the Windows::Registry
// constructor: 0 is the 64-bit view there but no view flag in the constructor, and 1 is the other
// way round. Passing a number from one to the other unconverted selects the wrong view.
Error OpenRegRoot(HKEY root, bool readOnly, std::unique_ptr<RegKey>& key);
Error RegistryOpenKey(HKEY root, const std::u16string& path, bool readOnly,
                      std::unique_ptr<RegKey>& key);
Error RegistryCreateKey(HKEY root, const std::u16string& path, std::unique_ptr<RegKey>& key);
Error RegistryGetSubkeys(HKEY root, const std::u16string& path, bool readOnly,
                         std::unique_ptr<RegKey::KeyIterator>& iterator);
Error RegistryGetValues(HKEY root, const std::u16string& path, bool readOnly,
                        std::unique_ptr<RegKey::ValueIterator>& iterator);
Error RegistryDeleteKey(HKEY root, const std::u16string& path);
Error RegistryDeleteValue(HKEY root, const std::u16string& path, const std::u16string& name);
// The answer and the Error are separate results: test the Error before relying on `exists`.
Error RegistryKeyExists(HKEY root, const std::u16string& path, bool& exists);
Error RegistryValueExists(HKEY root, const std::u16string& path, const std::u16string& name,
                          bool& exists);
Error RegistryReadVariant(HKEY root, const std::u16string& path, const std::u16string& name,
                          RegValueVariant& value, bool expand);
// 32-bit and 64-bit numbers are different alternatives of the variant, so pass exactly
// std::uint32_t or std::uint64_t to settle which one is held.
Error RegistryWriteVariant(HKEY root, const std::u16string& path, const std::u16string& name,
                           const RegValueVariant& value, bool expandable);
Error RegKeyReadValue(RegKey& key, const std::u16string& name, RegValueVariant& value, bool expand);
Error RegKeyWriteValue(RegKey& key, const std::u16string& name, const RegValueVariant& value,
                       bool expandable);
Error RegKeyDeleteValue(RegKey& key, const std::u16string& name);

void SplitMultiString(const std::u16string& text, std::vector<std::u16string>& out);
void JoinMultiString(const std::vector<std::u16string>& strings, std::u16string& out);
std::u16string JoinRegKeyPath(const std::u16string& parent, const std::u16string& name);

// The type-mismatch error of RegistryReadValue.
Error RegTypeMismatchError();

// T must be exactly one of the six alternatives of RegValueVariant; another type, such as int,
// does not compile. Nothing is converted between alternatives.
template <typename T>
Error RegistryReadValue(HKEY root, const std::u16string& path, const std::u16string& name, T& out,
                        bool expand = false) {
    RegValueVariant value;
    Error e = RegistryReadVariant(root, path, name, value, expand);
    // `out` is still unchanged here, so a caller may preset a default and keep it when the read
    // fails.
    if (e) return e;
    // std::get_if gives null instead of throwing when another alternative is held. If the variant
    // holds the std::uint32_t 7 and T is std::uint64_t, the test fails, `out` keeps its value and
    // the mismatch error is returned.
    if (const T* v = std::get_if<T>(&value)) {
        out = *v;
        return Error();
    }
    return RegTypeMismatchError();
}

// Same contract as the overload above, but it reads through an existing key object. That overload
// has no view parameter, so use this one with a key from OpenRootRegKey when the view matters.
template <typename T>
Error RegistryReadValue(RegKey& key, const std::u16string& name, T& out, bool expand = false) {
    RegValueVariant value;
    Error e = RegKeyReadValue(key, name, value, expand);
    if (e) return e;
    if (const T* v = std::get_if<T>(&value)) {
        // The pointer refers into the local variant, so the data must be copied out before the
        // return.
        out = *v;
        return Error();
    }
    return RegTypeMismatchError();
}

}  // namespace Common

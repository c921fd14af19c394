// Shared pieces of the application-support utilities: error builders, the
// four-part version, the optional value, byte buffers and the ownership
// holder used for buffers and enumerators.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace AppBackup {

// Error codes of the utilities (module 0x15D) and of the optional value.
constexpr std::uint32_t kErrBackupFailed = 0x15D0002;
constexpr std::uint32_t kErrInvalidEnumerator = 0x15D000A;
constexpr std::uint32_t kErrEmptyEnumeratorValue = 0x15D000C;
constexpr std::uint32_t kErrEmptyEnumeratorMove = 0x15D000D;
constexpr std::uint32_t kErrExpressionTest = 0x15D001F;
constexpr std::uint32_t kErrMachineNameFormat = 0x15D0022;
constexpr std::uint32_t kErrMachineName = 0x15D0028;
constexpr std::uint32_t kErrDomainName = 0x15D0029;
constexpr std::uint32_t kErrNetworkInterfaces = 0x15D002E;
constexpr std::uint32_t kErrIpAddressText = 0x15D002F;
constexpr std::uint32_t kErrOutOfRange = 0x15D0034;
constexpr std::uint32_t kErrSystem = 0x15D0038;
constexpr std::uint32_t kErrRegistryRootType = 0x15D03EA;
constexpr std::uint32_t kErrRegistryKeyRead = 0x15D03ED;
constexpr std::uint32_t kErrEmptyChildName = 0x15D0515;
constexpr std::uint32_t kErrUnexpectedEscapeEnd = 0x15D0518;
constexpr std::uint32_t kErrUnbalancedEscape = 0x15D0519;
constexpr std::uint32_t kErrOptionalNull = 0xAC0001;

// Catalogue numbers of the texts above.
namespace Messages {
constexpr std::uint32_t kExpressionTest = 5000;
constexpr std::uint32_t kOutOfRange = 5027;
constexpr std::uint32_t kSystemError = 5028;
constexpr std::uint32_t kInvalidEnumerator = 5029;
constexpr std::uint32_t kEmptyEnumeratorValue = 5030;
constexpr std::uint32_t kEmptyEnumeratorMove = 5031;
constexpr std::uint32_t kNetworkInterfaces = 5032;
constexpr std::uint32_t kIpAddressText = 5033;
constexpr std::uint32_t kRegistryRootType = 5034;
constexpr std::uint32_t kRegistryKeyRead = 5035;
constexpr std::uint32_t kOptionalNull = 5036;
constexpr std::uint32_t kBackupFailed = 5037;
constexpr std::uint32_t kMachineNameFormat = 5038;
constexpr std::uint32_t kMachineName = 5039;
constexpr std::uint32_t kDomainName = 5040;
constexpr std::uint32_t kEmptyChildName = 5041;
constexpr std::uint32_t kUnexpectedEscapeEnd = 5042;
constexpr std::uint32_t kUnbalancedEscape = 5043;
}  // namespace Messages

// A raise site named by its source path, function and line; the location
// code is made from the path as WI_LOCATION_CODE makes it.
Common::ErrorLocation MakeLocation(const char* path, const char* function, std::uint32_t line);

// Broken precondition: throws 0x15D001F "Internal error: An expression test
// has failed." with the narrow parameter "Expression".
[[noreturn]] void ThrowInvalidArgumentError(const Common::ErrorLocation& location,
                                            const char* expression);
// The error with its text, and the Windows status as its system-code cause.
Common::Error MakeErrorWithWindowsCode(const Common::ErrorLocation& location, std::int32_t status,
                                       std::uint32_t code, const std::u16string& text);
// Copies of all records of `first`, then the whole chain of `second`.
Common::Error CombineErrors(const Common::Error& first, const Common::Error& second);
// The error, its cause, the cause's cause ..., one handle per record.
std::vector<Common::Error> ErrorChainToVector(const Common::Error& error);

// Error builders with formatted arguments.
std::u16string FormatWithOneArgument(const std::u16string& pattern, std::int32_t value);
Common::Error MakeErrorWithOneArgument(const Common::ErrorLocation& location, std::uint32_t code,
                                       const std::u16string& pattern, std::int32_t value);
Common::Error MakeErrorWithThreeArguments(const Common::ErrorLocation& location, std::uint32_t code,
                                          const std::u16string& pattern, std::uint64_t value,
                                          std::int32_t a, std::int32_t b);
Common::Error MakeErrorWithWideArgument(const Common::ErrorLocation& location, std::int32_t status,
                                        std::uint32_t code, const std::u16string& pattern,
                                        const std::u16string& argument);
Common::Error MakeErrorWithUnsignedArgument(const Common::ErrorLocation& location,
                                            std::uint32_t code, const std::u16string& pattern,
                                            std::uint32_t value);
// The catalogue text of a message number.
std::u16string MessageText(std::uint32_t number);

// Errors that mark an expected return code rather than a fault.
namespace WinApi::Detail {
// Code 0 gives the empty error; a catalogue text is referenced, any other
// text copied.
Common::Error MakeTracedError(const Common::ErrorLocation& location, std::uint32_t code,
                              const char16_t* text);
Common::Error MakeTracedError(const Common::ErrorLocation& location, std::uint32_t code,
                              const std::u16string& text);
}  // namespace WinApi::Detail
// A record of the TraceLevel kind (the companion of the IsReturnCode kind).
Common::Error MakeTraceLevelError(const Common::ErrorLocation& location, std::uint32_t code,
                                  const std::u16string& text, std::uint64_t level);
// A record of the IsReturnCode kind with any parameter value.
Common::Error MakeReturnCodeError(const Common::ErrorLocation& location, std::uint32_t code,
                                  const std::u16string& text, std::uint64_t isReturnCode);
bool IsReturnCodeError(const Common::Error& error);
bool HasReturnCodeError(const Common::Error& error);
bool IsServiceNotAvailableError(const Common::Error& error);
bool IsRpcServerUnavailableError(const Common::Error& error);
// Inside a catch-all handler: `first` followed by the exception in flight
// (a Common::Error, or the shared out-of-memory error for std::bad_alloc);
// any other exception propagates.
Common::Error CaptureCurrentError(const Common::Error& first);

// Four 16-bit components.
struct Version {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t build = 0;
    std::uint16_t revision = 0;

    bool operator==(const Version& other) const = default;
    bool operator<(const Version& other) const {
        std::uint32_t a = (std::uint32_t{major} << 16) | minor;
        std::uint32_t b = (std::uint32_t{other.major} << 16) | other.minor;
        if (a != b) return a < b;
        return ((std::uint32_t{build} << 16) | revision) <
               ((std::uint32_t{other.build} << 16) | other.revision);
    }
};
// "1.2" -> 1.2.0.0; 1 to 4 decimal components, each at most 65535.
Version GetVersionFromStringVersion(const std::u16string& text);

// The Windows status as the HRESULT a cause carries: above 0 it becomes
// 0x8007xxxx, 0 and negative values stay.
std::uint32_t StatusToHResult(std::int32_t status);

}  // namespace AppBackup

namespace Core {

// An optional value; Get on an empty one throws 0xAC0001.
template <typename T>
class Optional {
public:
    Optional() = default;
    Optional(T value) : empty_(false), value_(std::move(value)) {}  // NOLINT: implicit on purpose

    bool IsEmpty() const { return empty_; }
    bool HasValue() const { return !empty_; }
    const T& Get() const {
        if (empty_) ThrowNull();
        return value_;
    }
    void Reset() {
        empty_ = true;
        value_ = T();
    }
    bool operator==(const Optional& other) const {
        return empty_ == other.empty_ && (empty_ || value_ == other.value_);
    }

private:
    [[noreturn]] static void ThrowNull();
    bool empty_ = true;
    T value_{};
};

namespace Detail {
[[noreturn]] void ThrowOptionalNull(const char* function);
}

template <typename T>
void Optional<T>::ThrowNull() {
    Detail::ThrowOptionalNull("Core::Optional<T>::Get");
}

}  // namespace Core

namespace AppBackup {

// Bytes owned or viewed.
class Buffer {
public:
    virtual void* GetData() const = 0;
    virtual std::uint64_t GetDataSize() const = 0;
    virtual ~Buffer() = default;
};

// A pointer with how it is owned: 0 not owned, 1 owned, 2 shared.
template <typename T>
class ObjectHolder {
public:
    enum Kind : unsigned char { kPlain = 0, kOwned = 1, kShared = 2 };

    ObjectHolder() = default;
    static ObjectHolder Plain(T* p) { return ObjectHolder(p, kPlain, nullptr); }
    static ObjectHolder Owned(T* p) { return ObjectHolder(p, p ? kOwned : kPlain, nullptr); }
    static ObjectHolder Owned(std::unique_ptr<T> p) { return Owned(p.release()); }
    static ObjectHolder Shared(std::shared_ptr<T> p) {
        T* raw = p.get();
        return ObjectHolder(raw, raw ? kShared : kPlain,
                            raw ? new std::shared_ptr<T>(std::move(p)) : nullptr);
    }
    ObjectHolder(const ObjectHolder&) = delete;
    ObjectHolder& operator=(const ObjectHolder&) = delete;
    ObjectHolder(ObjectHolder&& other) noexcept { Take(other); }
    ObjectHolder& operator=(ObjectHolder&& other) noexcept {
        if (this != &other) {
            Reset();
            Take(other);
        }
        return *this;
    }
    ~ObjectHolder() { Reset(); }

    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    Kind GetKind() const { return kind_; }
    // Releases what is held according to its kind.
    void Reset() {
        if (kind_ == kOwned) delete ptr_;
        delete shared_;
        ptr_ = nullptr;
        shared_ = nullptr;
        kind_ = kPlain;
    }
    // Hands over an owned object (null unless the holder owned it).
    T* Release() {
        if (kind_ != kOwned) return nullptr;
        T* p = ptr_;
        ptr_ = nullptr;
        kind_ = kPlain;
        return p;
    }

private:
    ObjectHolder(T* p, Kind k, std::shared_ptr<T>* s) : ptr_(p), kind_(k), shared_(s) {}
    void Take(ObjectHolder& other) {
        ptr_ = other.ptr_;
        kind_ = other.kind_;
        shared_ = other.shared_;
        other.ptr_ = nullptr;
        other.kind_ = kPlain;
        other.shared_ = nullptr;
    }
    T* ptr_ = nullptr;
    Kind kind_ = kPlain;
    std::shared_ptr<T>* shared_ = nullptr;
};

using BufferHolder = ObjectHolder<Buffer>;

class EmptyBuffer : public Buffer {
public:
    void* GetData() const override { return nullptr; }
    std::uint64_t GetDataSize() const override { return 0; }
};

std::unique_ptr<Buffer> CreateEmptyBuffer();
// Throws 0x15D0034 when the size does not fit in 32 bits.
std::unique_ptr<Buffer> CreateUninitializedBuffer(std::uint64_t size);
// A view of `size` bytes from `start` of the source (moved in).
std::unique_ptr<Buffer> CreateBufferRegion(BufferHolder source, std::uint64_t start,
                                           std::uint64_t size);

// Makes the holder hold room for at least `count` wide characters (the
// contents are not kept).
void ReserveWideBuffer(BufferHolder& holder, std::uint64_t count);
std::u16string BufferToWideString(const Buffer& buffer);

namespace Detail {
struct ContainerInterpreter {
    // Bytes as UTF-16 units; an odd count is a broken precondition.
    static std::u16string Reinterpret(const void* bytes, std::uint64_t count);
};
}  // namespace Detail

// Memory from LocalAlloc, freed with LocalFree.
class LocalMemoryHolder {
public:
    explicit LocalMemoryHolder(void* p = nullptr) : p_(p) {}
    LocalMemoryHolder(const LocalMemoryHolder&) = delete;
    LocalMemoryHolder& operator=(const LocalMemoryHolder&) = delete;
    ~LocalMemoryHolder();
    void* Get() const { return p_; }

private:
    void* p_;
};

}  // namespace AppBackup

// Common::Error: a handle to an immutable, reference-counted chain of
// error records. The head says what failed where; each next record is the
// cause of the one before it. An empty handle means success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "core/location.h"

namespace Common {

struct ErrorRecord;

// The operations of one record kind.
struct ErrorRecordOps {
    void (*Destroy)(ErrorRecord* record);
    ErrorRecord* (*Clone)(const ErrorRecord* record);
    void (*GetText)(const ErrorRecord* record, std::u16string& out);
    std::uint64_t (*GetNumber)(const ErrorRecord* record, const char* name);
    const char* (*GetString)(const ErrorRecord* record, const char* name);
    const char16_t* (*GetWideString)(const ErrorRecord* record, const char* name);
    const char* (*GetParamNames)(const ErrorRecord* record);
};

// The common header of every record; kind-specific data follows it in the
// same allocation.
struct ErrorRecord {
    std::uint32_t refs;  // changed only atomically
    std::uint32_t code;
    ErrorRecord* next;
    const ErrorRecordOps* ops;
    ErrorLocation location;
    std::uint32_t size;   // total size; the system-code kind keeps its code here
    std::uintptr_t text;  // below `size`: distance to an inline text; else a pointer
};

// The program's module name, answered for "$module" by every kind.
const char* ModuleName();

// Growable byte buffer of the byte form.
class DynamicBuffer {
public:
    DynamicBuffer() = default;
    DynamicBuffer(const DynamicBuffer&) = delete;
    DynamicBuffer& operator=(const DynamicBuffer&) = delete;
    ~DynamicBuffer();
    // Appends n bytes (n zero bytes when `bytes` is null). On allocation
    // failure releases everything and returns false.
    bool Write(const void* bytes, std::size_t n);
    // Overwrites bytes already written; false when the range is not inside.
    bool WriteAt(std::size_t offset, const void* bytes, std::size_t n);
    const unsigned char* Data() const { return data_; }
    std::size_t Size() const { return size_; }
    // Hands the buffer over (free it with std::free).
    unsigned char* Release();

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class Error {
public:
    Error() = default;
    // One plain record; code 0 gives an empty error.
    Error(const ErrorLocation& location, std::uint32_t code);
    Error(const Error& other);
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other);
    Error& operator=(Error&& other) noexcept;
    ~Error();

    static Error ErrorWithTextA(const ErrorLocation& location, std::uint32_t code,
                                const char* text);
    static Error ErrorWithText(const ErrorLocation& location, std::uint32_t code,
                               const char16_t* text);
    static Error ErrorWithTextFromLocation(const ErrorLocation& location, std::uint32_t code,
                                           const std::u16string& text);
    // The errno kind of the thread start.
    static Error ErrorWithErrno(const ErrorLocation& location, std::uint32_t code,
                                std::uint64_t errnoValue);
    // The token kind of the missing-string error: text plus the narrow
    // parameter "token".
    static Error ErrorWithToken(const ErrorLocation& location, std::uint32_t code,
                                const char16_t* text, const char* token);

    // Takes over a record (reference count already counted for this handle).
    static Error Adopt(ErrorRecord* head);

    bool IsSet() const { return head_ != nullptr && head_->code != 0; }
    explicit operator bool() const { return IsSet(); }
    std::uint32_t GetCode() const { return head_ ? head_->code : 0; }
    std::u16string GetText() const;
    Error GetCause() const;
    Error Find(std::uint32_t code) const;
    const ErrorRecord* Head() const { return head_; }

    std::uint64_t GetNumber(const char* name) const;
    const char* GetString(const char* name) const;
    const char16_t* GetWideString(const char* name) const;
    std::string GetParamNames() const;

    // Makes `cause` (and its chain) the cause of the head record, in place
    // of the one it had; a head shared with other handles is copied first.
    // False when that copy could not be allocated: the error is unchanged.
    bool AddCause(const Error& cause);
    void AddHResult(std::int32_t hr);
    void AddNTStatus(std::int32_t status);
    void AddWindowsError(std::int32_t error);

    std::u16string ToString() const;
    std::string ToUtf8String() const;

    // Byte form.
    unsigned char* Serialize(std::size_t* size) const;
    static bool SerializeChain(DynamicBuffer& buffer, const ErrorRecord* head);
    static Error Deserialize(const void* bytes, std::size_t size);

    static void FormatRecord(std::u16string& out, const ErrorRecord* record, bool first);

private:
    ErrorRecord* head_ = nullptr;
};

// The system's text for an HRESULT, or an NTSTATUS marked by bit 0x10000000.
std::u16string FormatSystemMessage(std::uint32_t systemCode);

// --- Parameterised records ---------------------------------------------------
//
// A record kind names the parameters its records carry beside the text;
// MakeError builds one record of a kind. Every record kind of the program
// is built this way, so that each answers GetNumber, GetString,
// GetWideString and GetParamNames alike and survives the byte form.

enum class ErrorParamType : std::uint8_t { Narrow, Wide, Number };

// One named parameter of a record kind.
struct ErrorParam {
    const char* name;
    ErrorParamType type;
};

namespace Detail {
void AddRef(ErrorRecord* record);
void Release(ErrorRecord* record);
// Every record block of the core comes from here (std::malloc unless a
// test installed another allocator; null restores std::malloc).
void* AllocateRecord(std::size_t size);
void SetRecordAllocator(void* (*allocate)(std::size_t));
ErrorRecord* OutOfMemoryRecord();
const char* DefaultGetString(const ErrorRecord* record, const char* name);
// Destroy and Clone for a record that is one block of record->size bytes
// (its texts and values inside the block or static).
void DestroyFlatRecord(ErrorRecord* record);
ErrorRecord* CloneFlatRecord(const ErrorRecord* record);

// True when `names` is the parameters' names followed by "$module",
// separated by commas.
constexpr bool NamesListParams(const ErrorParam* params, unsigned count, const char* names) {
    for (unsigned i = 0; i < count; ++i) {
        for (const char* n = params[i].name; *n; ++n, ++names)
            if (*names != *n) return false;
        if (*names++ != ',') return false;
    }
    const char* module = "$module";
    for (; *module; ++module, ++names)
        if (*names != *module) return false;
    return *names == 0;
}
}  // namespace Detail

// The most parameters a record kind carries.
constexpr unsigned kMaxErrorParams = 5;

// A kind of record with a UTF-16 text. Define each kind once, as a
// constexpr object with static storage beside its parameter table:
//   constexpr Common::ErrorParam kQueryParams[] = {{"Query", Common::ErrorParamType::Wide}};
//   constexpr Common::ErrorKind kQueryKind(kQueryParams, "Query,$module");
// `paramNames` is what GetParamNames answers: the names of `params` in
// their order, then "$module", comma-separated (checked when the kind is
// made, so a constexpr kind with a wrong list does not compile).
class ErrorKind {
public:
    // A kind without parameters.
    constexpr ErrorKind() : ErrorKind(nullptr, 0, "$module", false) {}
    template <unsigned N>
    constexpr ErrorKind(const ErrorParam (&params)[N], const char* paramNames)
        : ErrorKind(params, N, paramNames, false) {}

    constexpr const ErrorParam* Params() const { return params_; }
    constexpr unsigned Count() const { return count_; }
    constexpr bool NarrowText() const { return narrowText_; }
    // What a record of this kind points to; the operations read the kind
    // back from it.
    constexpr const ErrorRecordOps* Ops() const { return &ops_; }

protected:
    constexpr ErrorKind(const ErrorParam* params, unsigned count, const char* paramNames,
                        bool narrowText)
        : ops_{Detail::DestroyFlatRecord,
               Detail::CloneFlatRecord,
               GetText,
               GetNumber,
               GetString,
               GetWideString,
               GetParamNames},
          params_(params),
          count_(count),
          paramNames_(paramNames),
          narrowText_(narrowText) {
        if (count > kMaxErrorParams || !Detail::NamesListParams(params, count, paramNames))
            throw "ErrorKind: the parameter names do not match the parameters";
    }

private:
    static void GetText(const ErrorRecord* record, std::u16string& out);
    static std::uint64_t GetNumber(const ErrorRecord* record, const char* name);
    static const char* GetString(const ErrorRecord* record, const char* name);
    static const char16_t* GetWideString(const ErrorRecord* record, const char* name);
    static const char* GetParamNames(const ErrorRecord* record);

    ErrorRecordOps ops_;  // first: a record's ops pointer points here
    const ErrorParam* params_;
    unsigned count_;
    const char* paramNames_;
    bool narrowText_;
};

// The value of one parameter: a narrow (UTF-8) text, a UTF-16 text or a
// number. A null text is an absent value.
class ErrorValue {
public:
    constexpr ErrorValue(const char* text) : type_(ErrorParamType::Narrow), narrow_(text) {}
    constexpr ErrorValue(const char16_t* text) : type_(ErrorParamType::Wide), wide_(text) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    constexpr ErrorValue(T number)
        : type_(ErrorParamType::Number), number_(static_cast<std::uint64_t>(number)) {}

    ErrorParamType Type() const { return type_; }
    const char* Narrow() const { return narrow_; }
    const char16_t* Wide() const { return wide_; }
    std::uint64_t Number() const { return number_; }

private:
    ErrorParamType type_;
    const char* narrow_ = nullptr;
    const char16_t* wide_ = nullptr;
    std::uint64_t number_ = 0;
};

// One record of `kind` with its code, location, text (null for none) and
// the values of the kind's parameters in their order; `cause`, when set,
// becomes the record's cause (as AddCause). Texts that lie in the current
// message catalogue are referenced, every other text is copied into the
// record, so the arguments need not outlive the call. A value of another
// type than its parameter, or a missing one, is absent (null, or 0).
// Code 0 gives an empty error, with `cause` as the whole chain; when the
// record cannot be allocated the result is the shared out-of-memory error
// (code 0xFFF2).
Error MakeError(const ErrorKind& kind, const ErrorLocation& location, std::uint32_t code,
                const char16_t* text, std::initializer_list<ErrorValue> values = {},
                const Error& cause = Error());

// The shared out-of-memory error (code 0xFFF2), which needs no allocation.
Error OutOfMemoryError();

// Parameterised record kinds: one or two named values behind the text.
Error ErrorWithString(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      const char* string);
Error ErrorWithString2(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                       const char* string);
Error ErrorWithSymbol(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      const char16_t* symbol);
Error ErrorWithLastError(const ErrorLocation& location, std::uint32_t code,
                         std::uint64_t lastError);
Error ErrorWithStatus(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                      std::uint64_t status);
Error ErrorWithUriStatus(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                         const char* uri, std::uint64_t status);
// The registry kind: a wide text with the wide parameters "path" (a key
// path) and "name" (a subkey or value name).
Error ErrorWithPathName(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                        const char16_t* path, const char16_t* name);

}  // namespace Common

// Common::Error: a handle to an immutable, reference-counted chain of
// error records. The head says what failed where; each next record is the
// cause of the one before it. An empty handle means success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

    void AddCause(const Error& cause);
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

// Record-building helpers shared by the kinds of the core library.
namespace Detail {
void AddRef(ErrorRecord* record);
void Release(ErrorRecord* record);
ErrorRecord* OutOfMemoryRecord();
const char* DefaultGetString(const ErrorRecord* record, const char* name);
// Destroy and Clone for a record that is one malloc'd block of
// record->size bytes (its texts and values inside the block or static).
void DestroyFlatRecord(ErrorRecord* record);
ErrorRecord* CloneFlatRecord(const ErrorRecord* record);
}  // namespace Detail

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

// Common::Error: record chains, the kinds of the core, system-code causes
// and the text form.
#include "core/error.h"

#include <winsys/windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/messages.h"
#include "core/text.h"
#include "error/record_kinds.h"

WI_SOURCE_FILE("core/common/error/error");

namespace Common {

#ifndef WI_MODULE_NAME
#define WI_MODULE_NAME "webinstaller"
#endif

const char* ModuleName() {
    return WI_MODULE_NAME;
}

namespace Detail {

namespace {

std::atomic<void* (*)(std::size_t)> g_allocate{nullptr};

}  // namespace

// DestroyFlatRecord uses std::free, so an installed allocator must return memory that std::free
// accepts. A null hook means std::malloc.
void* AllocateRecord(std::size_t size) {
    void* (*allocate)(std::size_t) = g_allocate.load(std::memory_order_acquire);
    return allocate ? allocate(size) : std::malloc(size);
}

void SetRecordAllocator(void* (*allocate)(std::size_t)) {
    g_allocate.store(allocate, std::memory_order_release);
}

void DestroyFlatRecord(ErrorRecord* r) {
    std::free(r);
}

// Distances count from the record's start, so they hold in the copy too. The copy starts with the
// one reference its caller owns, and next is cleared because no reference to the following record
// was taken for it.
ErrorRecord* CloneFlatRecord(const ErrorRecord* r) {
    auto* copy = static_cast<ErrorRecord*>(AllocateRecord(r->size));
    if (!copy) return nullptr;
    std::memcpy(static_cast<void*>(copy), r, r->size);
    copy->refs = 1;
    copy->next = nullptr;
    return copy;
}

namespace {

std::atomic_ref<std::uint32_t> Refs(ErrorRecord* r) {
    return std::atomic_ref<std::uint32_t>(r->refs);
}

const unsigned char* Base(const ErrorRecord* r) {
    return reinterpret_cast<const unsigned char*>(r);
}

// A text field: below the record's size a distance, else a pointer.
const void* Resolve(const ErrorRecord* r, std::uint64_t field) {
    if (field == 0) return nullptr;
    // Inline data lies behind the header, so a distance is never 0, which is left to mean absent.
    // Telling the two forms apart relies on every referenced address being numerically at least
    // the record's size.
    if (field < r->size) return Base(r) + field;
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(field));
}

const std::uint64_t* Values(const ErrorRecord* r) {
    return reinterpret_cast<const std::uint64_t*>(Base(r) + sizeof(ErrorRecord));
}

std::size_t WideLength(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The system-code kind: fixed size, the system code in the size field.
void SystemGetText(const ErrorRecord* r, std::u16string& out) {
    out = FormatSystemMessage(r->size);
}
// CloneFlatRecord would take the system code in the size field for a byte count, so this kind
// copies exactly one header.
ErrorRecord* SystemClone(const ErrorRecord* r) {
    auto* copy = static_cast<ErrorRecord*>(AllocateRecord(sizeof(ErrorRecord)));
    if (!copy) return nullptr;
    std::memcpy(static_cast<void*>(copy), r, sizeof(ErrorRecord));
    copy->refs = 1;
    copy->next = nullptr;
    return copy;
}
std::uint64_t SystemGetNumber(const ErrorRecord* r, const char* name) {
    return name && std::strcmp(name, "code") == 0 ? r->size : 0;
}
const char16_t* NoWideString(const ErrorRecord*, const char*) {
    return nullptr;
}
const char* SystemGetParamNames(const ErrorRecord*) {
    return "code,$module";
}
const ErrorRecordOps kSystemOps{Detail::DestroyFlatRecord, SystemClone,      SystemGetText,
                                SystemGetNumber,           DefaultGetString, NoWideString,
                                SystemGetParamNames};

constexpr ErrorKind kPlainKind;
constexpr NarrowTextErrorKind kNarrowTextKind;
constexpr ErrorKind kWideTextKind;
constexpr ErrorParam kErrnoParams[] = {{"Errno", ErrorParamType::Number}};
// The list returned by GetParamNames is separate from the parameter table, and the names in both
// must agree. "$module" has no table entry; looking it up falls through to DefaultGetString.
constexpr ErrorKind kErrnoKind(kErrnoParams, "Errno,$module");
constexpr ErrorParam kTokenParams[] = {{"token", ErrorParamType::Narrow}};
constexpr ErrorKind kTokenKind(kTokenParams, "token,$module");

// The out-of-memory record: one static record, created counted so that it
// is never destroyed.
ErrorRecord g_outOfMemory{1, 0xFFF2, nullptr, kPlainKind.Ops(), {}, sizeof(ErrorRecord), 0};

}  // namespace

void AddRef(ErrorRecord* r) {
    if (r) Refs(r).fetch_add(1, std::memory_order_relaxed);
}

// Each record owns one reference to its next, so destroying one passes the release along the
// chain, in a loop rather than by recursion. With A at 1 and B behind it at 2, A is destroyed, B
// drops to 1 and the walk stops. next must be read before Destroy frees the record.
void Release(ErrorRecord* r) {
    while (r) {
        if (Refs(r).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        ErrorRecord* next = r->next;
        r->ops->Destroy(r);
        r = next;
    }
}

// The record's own initial reference is never given back, so an Error holding it sees a count of
// at least 2. AddCause then clones it instead of writing to the shared next field.
ErrorRecord* OutOfMemoryRecord() {
    return &g_outOfMemory;
}

const char* DefaultGetString(const ErrorRecord*, const char* name) {
    return name && std::strcmp(name, "$module") == 0 ? ModuleName() : nullptr;
}

// Builds a record in one block: header, one 8-byte slot per parameter, then the copied texts. With
// a header of H bytes, the wide text "no" and one narrow value "abc", the slot is at H, the text
// at H + 8 and the value at H + 14, ending at H + 18 before rounding. A new record has a count of
// 0 until Adopt or a constructor adds a reference. The kind must not have more than
// kMaxErrorParams parameters; surplus values are ignored.
ErrorRecord* MakeRecord(const ErrorKind& kind, const ErrorLocation& location, std::uint32_t code,
                        const void* text, const ErrorValue* values, std::size_t count) {
    const unsigned params = kind.Count();
    // The value of each parameter; one of another type, or missing, is
    // absent.
    const void* texts[kMaxErrorParams] = {};
    std::uint64_t numbers[kMaxErrorParams] = {};
    for (unsigned i = 0; i < params && i < count; ++i) {
        const ErrorParamType type = kind.Params()[i].type;
        if (values[i].Type() != type) continue;
        if (type == ErrorParamType::Narrow)
            texts[i] = values[i].Narrow();
        else if (type == ErrorParamType::Wide)
            texts[i] = values[i].Wide();
        else
            numbers[i] = values[i].Number();
    }
    std::size_t size = sizeof(ErrorRecord) + 8u * params;
    // Where each inline text goes (0: referenced or absent).
    std::size_t textAt = 0, textBytes = 0;
    std::size_t paramAt[kMaxErrorParams] = {}, paramBytes[kMaxErrorParams] = {};
    // Rounds up to the alignment, then reserves the bytes: at size 61, 6 bytes aligned to 2 start
    // at 62 and leave the size at 68.
    auto place = [&size](std::size_t bytes, std::size_t align) {
        size = (size + align - 1) / align * align;
        std::size_t at = size;
        size += bytes;
        return at;
    };
    const bool narrow = kind.NarrowText();
    // Catalogue text is only referenced by pointer. Other text is copied into the record, so the
    // caller's buffer may go away after the call.
    if (text && !IsInCurrentCatalogue(text)) {
        textBytes = narrow ? std::strlen(static_cast<const char*>(text)) + 1
                           : 2 * (WideLength(static_cast<const char16_t*>(text)) + 1);
        textAt = place(textBytes, narrow ? 1 : 2);
    }
    for (unsigned i = 0; i < params; ++i) {
        if (!texts[i] || IsInCurrentCatalogue(texts[i])) continue;
        if (kind.Params()[i].type == ErrorParamType::Narrow) {
            paramBytes[i] = std::strlen(static_cast<const char*>(texts[i])) + 1;
            paramAt[i] = place(paramBytes[i], 1);
        } else {
            paramBytes[i] = 2 * (WideLength(static_cast<const char16_t*>(texts[i])) + 1);
            paramAt[i] = place(paramBytes[i], 2);
        }
    }
    size = (size + 7) / 8 * 8;
    // The size field has 32 bits, and Resolve and CloneFlatRecord both depend on it being exact.
    if (size > 0xFFFFFFFFu) return OutOfMemoryRecord();
    auto* mem = static_cast<unsigned char*>(AllocateRecord(size));
    if (!mem) return OutOfMemoryRecord();
    std::memset(mem, 0, size);
    auto* r = reinterpret_cast<ErrorRecord*>(mem);
    r->refs = 0;
    r->code = code;
    r->next = nullptr;
    r->ops = kind.Ops();
    r->location = location;
    r->size = static_cast<std::uint32_t>(size);
    // Zero can mean "not inline" because placement begins behind the header. The other branch then
    // stores a catalogue pointer, or 0 for no text.
    if (textAt) {
        std::memcpy(mem + textAt, text, textBytes);
        r->text = textAt;
    } else {
        r->text = reinterpret_cast<std::uintptr_t>(text);
    }
    auto* vals = reinterpret_cast<std::uint64_t*>(mem + sizeof(ErrorRecord));
    for (unsigned i = 0; i < params; ++i) {
        if (kind.Params()[i].type == ErrorParamType::Number) {
            vals[i] = numbers[i];
        } else if (paramAt[i]) {
            std::memcpy(mem + paramAt[i], texts[i], paramBytes[i]);
            vals[i] = paramAt[i];
        } else {
            vals[i] = reinterpret_cast<std::uintptr_t>(texts[i]);
        }
    }
    return r;
}

}  // namespace Detail

// --- The operations of every ErrorKind ---------------------------------------

namespace {

// Relies on the operations table lying at the very start of its ErrorKind. It holds only for
// records whose ops came from ErrorKind::Ops(), not for the system or rebuilt kinds, which have
// bare tables.
const ErrorKind& KindOf(const ErrorRecord* r) {
    return *reinterpret_cast<const ErrorKind*>(r->ops);
}

// Name and type must both match, so asking for a narrow parameter as a number finds nothing and
// GetNumber returns 0.
int FindParam(const ErrorRecord* r, const char* name, ErrorParamType type) {
    const ErrorKind& kind = KindOf(r);
    if (!name) return -1;
    for (unsigned i = 0; i < kind.Count(); ++i)
        if (kind.Params()[i].type == type && std::strcmp(kind.Params()[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

void ErrorKind::GetText(const ErrorRecord* r, std::u16string& out) {
    out.clear();
    const void* p = Detail::Resolve(r, r->text);
    if (!p) return;
    if (KindOf(r).NarrowText()) {
        // Each byte becomes one UTF-16 unit without decoding, so 0xE9 gives U+00E9. Reading it as
        // unsigned prevents sign extension.
        for (const auto* s = static_cast<const unsigned char*>(p); *s; ++s) out += char16_t(*s);
    } else {
        out = static_cast<const char16_t*>(p);
    }
}

std::uint64_t ErrorKind::GetNumber(const ErrorRecord* r, const char* name) {
    int i = FindParam(r, name, ErrorParamType::Number);
    return i < 0 ? 0 : Detail::Values(r)[i];
}

// An unknown name goes to the default, which answers "$module"; a known parameter without a value
// gives null.
const char* ErrorKind::GetString(const ErrorRecord* r, const char* name) {
    int i = FindParam(r, name, ErrorParamType::Narrow);
    if (i < 0) return Detail::DefaultGetString(r, name);
    return static_cast<const char*>(Detail::Resolve(r, Detail::Values(r)[i]));
}

const char16_t* ErrorKind::GetWideString(const ErrorRecord* r, const char* name) {
    int i = FindParam(r, name, ErrorParamType::Wide);
    if (i < 0) return nullptr;
    return static_cast<const char16_t*>(Detail::Resolve(r, Detail::Values(r)[i]));
}

const char* ErrorKind::GetParamNames(const ErrorRecord* r) {
    return KindOf(r).paramNames_;
}

// Code 0 means no error, so no record is made and the result is just the cause, or empty without
// one.
Error MakeError(const ErrorKind& kind, const ErrorLocation& location, std::uint32_t code,
                const char16_t* text, std::initializer_list<ErrorValue> values,
                const Error& cause) {
    Error e;
    if (code != 0)
        e = Error::Adopt(
            Detail::MakeRecord(kind, location, code, text, values.begin(), values.size()));
    if (cause.Head()) e.AddCause(cause);
    return e;
}

Error OutOfMemoryError() {
    return Error::Adopt(Detail::OutOfMemoryRecord());
}

using Detail::AddRef;
using Detail::Release;

Error::Error(const ErrorLocation& location, std::uint32_t code) {
    if (code == 0) return;
    head_ = Detail::MakeRecord(Detail::kPlainKind, location, code, nullptr, nullptr, 0);
    AddRef(head_);
}

Error::Error(const Error& other) : head_(other.head_) {
    AddRef(head_);
}
Error::Error(Error&& other) noexcept : head_(other.head_) {
    other.head_ = nullptr;
}

Error& Error::operator=(const Error& other) {
    // The new head is counted before the old one is released. On self-assignment with a count of
    // 1, the reverse order would destroy the record still in use.
    AddRef(other.head_);
    ErrorRecord* old = head_;
    head_ = other.head_;
    Release(old);
    return *this;
}

Error& Error::operator=(Error&& other) noexcept {
    if (this != &other) {
        Release(head_);
        head_ = other.head_;
        other.head_ = nullptr;
    }
    return *this;
}

Error::~Error() {
    Release(head_);
}

// Adds a reference rather than taking one over. That suits both a new record, whose count goes
// from 0 to 1, and one already in a chain, as in GetCause and Find. Null gives an empty Error.
Error Error::Adopt(ErrorRecord* head) {
    Error e;
    e.head_ = head;
    AddRef(head);
    return e;
}

Error Error::ErrorWithTextA(const ErrorLocation& location, std::uint32_t code, const char* text) {
    if (code == 0) return Error();
    return Adopt(Detail::MakeRecord(Detail::kNarrowTextKind, location, code, text, nullptr, 0));
}

Error Error::ErrorWithText(const ErrorLocation& location, std::uint32_t code,
                           const char16_t* text) {
    if (code == 0) return Error();
    return Adopt(Detail::MakeRecord(Detail::kWideTextKind, location, code, text, nullptr, 0));
}

Error Error::ErrorWithTextFromLocation(const ErrorLocation& location, std::uint32_t code,
                                       const std::u16string& text) {
    return ErrorWithText(location, code, text.c_str());
}

Error Error::ErrorWithErrno(const ErrorLocation& location, std::uint32_t code,
                            std::uint64_t errnoValue) {
    return MakeError(Detail::kErrnoKind, location, code, nullptr, {errnoValue});
}

Error Error::ErrorWithToken(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                            const char* token) {
    return MakeError(Detail::kTokenKind, location, code, text, {token});
}

std::u16string Error::GetText() const {
    std::u16string out;
    if (head_) head_->ops->GetText(head_, out);
    return out;
}

Error Error::GetCause() const {
    return head_ ? Adopt(head_->next) : Error();
}

// The result starts at the first match and shares the rest of the chain behind it.
Error Error::Find(std::uint32_t code) const {
    for (ErrorRecord* r = head_; r; r = r->next)
        if (r->code == code) return Adopt(r);
    return Error();
}

std::uint64_t Error::GetNumber(const char* name) const {
    return head_ ? head_->ops->GetNumber(head_, name) : 0;
}
// The pointer may lead into the record itself, so it must not be used after the last reference to
// that record is gone.
const char* Error::GetString(const char* name) const {
    return head_ ? head_->ops->GetString(head_, name) : nullptr;
}
const char16_t* Error::GetWideString(const char* name) const {
    return head_ ? head_->ops->GetWideString(head_, name) : nullptr;
}
std::string Error::GetParamNames() const {
    return head_ ? std::string(head_->ops->GetParamNames(head_)) : std::string();
}

// Sets the cause of the head and replaces an existing one: A followed by B, given C, becomes A
// followed by C. An empty Error takes over the cause's chain as its own. False means the clone
// failed and the chain is unchanged.
bool Error::AddCause(const Error& cause) {
    ErrorRecord* c = cause.head_;
    // Counted before the ownership test below. If the cause is this very head, its count is now at
    // least 2, so the clone path runs and the record never points to itself.
    AddRef(c);
    if (!head_) {
        head_ = c;
        return true;
    }
    if (std::atomic_ref<std::uint32_t>(head_->refs).load(std::memory_order_acquire) == 1) {
        ErrorRecord* old = head_->next;
        head_->next = c;
        Release(old);
        return true;
    }
    // Other holders share this head and must keep seeing their own cause, so only a private copy
    // gets the new one. The clone already carries the reference that head_ will own.
    ErrorRecord* clone = head_->ops->Clone(head_);
    if (!clone) {
        Release(c);
        return false;
    }
    clone->next = c;
    ErrorRecord* old = head_;
    head_ = clone;
    Release(old);
    return true;
}

namespace {

// Makes a header-only record with the system code in the size field; the message is looked up only
// when the text is asked for.
Error SystemCause(const ErrorLocation& location, std::uint32_t systemCode) {
    auto* r = static_cast<ErrorRecord*>(Detail::AllocateRecord(sizeof(ErrorRecord)));
    if (!r) return Error::Adopt(Detail::OutOfMemoryRecord());
    std::memset(static_cast<void*>(r), 0, sizeof(ErrorRecord));
    r->code = 0xFFF0;
    r->ops = &Detail::kSystemOps;
    r->location = location;
    r->size = systemCode;
    r->text = 0;
    return Error::Adopt(r);
}

}  // namespace

void Error::AddHResult(std::int32_t hr) {
    AddCause(SystemCause(WI_LOCATION_AT("Common::Error::AddHResult", 324),
                         static_cast<std::uint32_t>(hr)));
}

// The added bit tells FormatSystemMessage to search NTDLL: status 0xC0000005 is kept as
// 0xD0000005.
void Error::AddNTStatus(std::int32_t status) {
    AddCause(SystemCause(WI_LOCATION_AT("Common::Error::AddNTStatus", 334),
                         static_cast<std::uint32_t>(status) | 0x10000000u));
}

void Error::AddWindowsError(std::int32_t error) {
    // A positive Windows error is wrapped as an HRESULT, 5 becoming 0x80070005. Zero and negative
    // values pass unchanged, the latter being HRESULTs already.
    std::uint32_t code = error > 0 ? 0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu)
                                   : static_cast<std::uint32_t>(error);
    AddCause(SystemCause(WI_LOCATION_AT("Common::Error::AddWindowsError", 314), code));
}

std::u16string FormatSystemMessage(std::uint32_t systemCode) {
    std::u16string text;
    // The high bit is set on the Windows 9x family, where the ANSI call is used and its result
    // converted.
    if (GetVersion() & 0x80000000u) {
        LPSTR buffer = nullptr;
        DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, systemCode, LANG_SYSTEM_DEFAULT,
                                 reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
        if (n && buffer) MultiByteToWide(CP_ACP, buffer, n, text);
        if (buffer) LocalFree(buffer);
    } else {
        LPWSTR buffer = nullptr;
        DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM;
        DWORD code = systemCode;
        HMODULE module = nullptr;
        // Undoes the marking from AddNTStatus, since the message table knows the status only
        // without that bit.
        if (code & 0x10000000u) {
            code &= ~0x10000000u;
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
            module = GetModuleHandleW(u"NTDLL.DLL");
        } else {
            flags |= FORMAT_MESSAGE_IGNORE_INSERTS;
        }
        DWORD n = FormatMessageW(flags, module, code, LANG_SYSTEM_DEFAULT,
                                 reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
        if (n && buffer) text.assign(buffer, n);
        if (buffer) LocalFree(buffer);
    }
    std::u16string clean;
    for (char16_t c : text)
        if (c != u'\r') clean += c;
    if (!clean.empty() && clean.back() == u'\n') clean.pop_back();
    // Runs after the final line break is gone. "Access is denied.\r\n" becomes "Access is denied",
    // while a text that still has a line break inside keeps its last period.
    if (!clean.empty() && clean.back() == u'.' && clean.find(u'\n') == std::u16string::npos)
        clean.pop_back();
    return clean;
}

namespace {

void AppendHex(std::u16string& out, std::uint64_t v) {
    static const char16_t kDigits[] = u"0123456789abcdef";
    out += u"0x";
    char16_t buf[16];
    int n = 0;
    // Digits come out lowest first and are appended in reverse: 0x2f fills the buffer with f, 2
    // and prints 0x2f. Testing at the end gives zero its one digit, and 16 places hold any 64-bit
    // value.
    do {
        buf[n++] = kDigits[v & 0xF];
        v >>= 4;
    } while (v);
    while (n) out += buf[--n];
}

void AppendBytes(std::u16string& out, const char* s) {
    for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
}

constexpr char16_t kNL[] = u"\n| ";

// Puts the line prefix after each break, so a text of several lines stays inside the "| " margin.
void AppendIndented(std::u16string& out, const std::u16string& text) {
    for (char16_t c : text) {
        if (c == u'\n')
            out += kNL;
        else
            out += c;
    }
}

}  // namespace

void Error::FormatRecord(std::u16string& out, const ErrorRecord* r, bool first) {
    if (!first) out += kNL;
    out += GetMessageText(first ? 378 : 381);
    out += u' ';
    AppendHex(out, r->code);
    std::u16string text;
    r->ops->GetText(r, text);
    if (!text.empty()) {
        out += u": ";
        AppendIndented(out, text);
    }
    out += kNL;
    out += GetMessageText(380);
    out += u": ";
    AppendHex(out, r->location.code);
    if (r->location.file) {
        out += kNL;
        out += GetMessageText(379);
        out += u": ";
        AppendBytes(out, r->location.file);
        out += u':';
        out += Core::ToWide(std::to_string(r->location.line));
    }
    if (r->location.function) {
        out += kNL;
        out += GetMessageText(376);
        out += u": ";
        AppendBytes(out, r->location.function);
    }
    std::string names = r->ops->GetParamNames(r);
    std::vector<std::string> list;
    Split(names, ',', list);
    for (const std::string& name : list) {
        if (name.empty()) continue;
        out += kNL;
        AppendBytes(out, name.c_str());
        out += u": ";
        // Each getter answers null for a parameter of another type, so a number reaches the last
        // branch. A text parameter without a value gets there too and prints as 0x0.
        if (const char16_t* w = r->ops->GetWideString(r, name.c_str())) {
            AppendIndented(out, w);
        } else if (const char* s = r->ops->GetString(r, name.c_str())) {
            AppendIndented(out, Core::WidenUtf8(s));
        } else {
            AppendHex(out, r->ops->GetNumber(r, name.c_str()));
        }
    }
}

std::u16string Error::ToString() const {
    if (!head_) return GetMessageText(382);
    std::u16string out;
    FormatRecord(out, head_, true);
    for (const ErrorRecord* r = head_->next; r; r = r->next) {
        // Leaves a line with a bare bar between records; FormatRecord then starts the next line
        // itself because `first` is false.
        out += u"\n|";
        FormatRecord(out, r, false);
    }
    return out;
}

std::string Error::ToUtf8String() const {
    return Core::ConvertToUtf8(ToString());
}

}  // namespace Common

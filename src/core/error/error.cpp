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

void DestroyFlatRecord(ErrorRecord* r) {
    std::free(r);
}

ErrorRecord* CloneFlatRecord(const ErrorRecord* r) {
    auto* copy = static_cast<ErrorRecord*>(std::malloc(r->size));
    if (!copy) return nullptr;
    std::memcpy(static_cast<void*>(copy), r, r->size);
    copy->refs = 1;
    copy->next = nullptr;
    return copy;
}

}  // namespace Detail

namespace Detail {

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
    if (field < r->size) return Base(r) + field;
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(field));
}

const KindInfo& Info(const ErrorRecord* r) {
    return *reinterpret_cast<const KindOps*>(r->ops)->info;
}

const std::uint64_t* Values(const ErrorRecord* r) {
    return reinterpret_cast<const std::uint64_t*>(Base(r) + sizeof(ErrorRecord));
}

std::size_t WideLength(const char16_t* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

void GenericGetText(const ErrorRecord* r, std::u16string& out) {
    out.clear();
    const void* p = Resolve(r, r->text);
    if (!p) return;
    if (Info(r).narrowText) {
        for (const auto* s = static_cast<const unsigned char*>(p); *s; ++s) out += char16_t(*s);
    } else {
        out = static_cast<const char16_t*>(p);
    }
}

int FindParam(const ErrorRecord* r, const char* name, ParamType type) {
    const KindInfo& info = Info(r);
    if (!name) return -1;
    for (unsigned i = 0; i < info.count; ++i)
        if (info.params[i].type == type && std::strcmp(info.params[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

std::uint64_t GenericGetNumber(const ErrorRecord* r, const char* name) {
    int i = FindParam(r, name, ParamType::Number);
    return i < 0 ? 0 : Values(r)[i];
}

const char* GenericGetString(const ErrorRecord* r, const char* name) {
    int i = FindParam(r, name, ParamType::Narrow);
    if (i < 0) return DefaultGetString(r, name);
    return static_cast<const char*>(Resolve(r, Values(r)[i]));
}

const char16_t* GenericGetWideString(const ErrorRecord* r, const char* name) {
    int i = FindParam(r, name, ParamType::Wide);
    if (i < 0) return nullptr;
    return static_cast<const char16_t*>(Resolve(r, Values(r)[i]));
}

const char* GenericGetParamNames(const ErrorRecord* r) {
    return Info(r).paramNames;
}

#define WI_GENERIC_OPS                                                                        \
    {                                                                                         \
        Detail::DestroyFlatRecord, Detail::CloneFlatRecord, GenericGetText, GenericGetNumber, \
            GenericGetString, GenericGetWideString, GenericGetParamNames                      \
    }

const KindInfo kPlainInfo{false, "$module", nullptr, 0};
const KindInfo kNarrowInfo{true, "$module", nullptr, 0};
const KindInfo kWideInfo{false, "$module", nullptr, 0};
const ParamDesc kErrnoParams[] = {{"Errno", ParamType::Number}};
const KindInfo kErrnoInfo{false, "Errno,$module", kErrnoParams, 1};
const ParamDesc kTokenParams[] = {{"token", ParamType::Narrow}};
const KindInfo kTokenInfo{false, "token,$module", kTokenParams, 1};

// The system-code kind: fixed size, the system code in the size field.
void SystemGetText(const ErrorRecord* r, std::u16string& out) {
    out = FormatSystemMessage(r->size);
}
ErrorRecord* SystemClone(const ErrorRecord* r) {
    auto* copy = static_cast<ErrorRecord*>(std::malloc(sizeof(ErrorRecord)));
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

// The out-of-memory record: one static record, created counted so that it
// is never destroyed.
ErrorRecord g_outOfMemory{1, 0xFFF2, nullptr, &kPlainKind.ops, {}, sizeof(ErrorRecord), 0};

bool Narrow(const KindOps& kind) {
    return kind.info->narrowText;
}

}  // namespace

const KindOps kPlainKind{WI_GENERIC_OPS, &kPlainInfo};
const KindOps kNarrowTextKind{WI_GENERIC_OPS, &kNarrowInfo};
const KindOps kWideTextKind{WI_GENERIC_OPS, &kWideInfo};
const KindOps kErrnoKind{WI_GENERIC_OPS, &kErrnoInfo};
const KindOps kTokenKind{WI_GENERIC_OPS, &kTokenInfo};

void AddRef(ErrorRecord* r) {
    if (r) Refs(r).fetch_add(1, std::memory_order_relaxed);
}

void Release(ErrorRecord* r) {
    while (r) {
        if (Refs(r).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        ErrorRecord* next = r->next;
        r->ops->Destroy(r);
        r = next;
    }
}

ErrorRecord* OutOfMemoryRecord() {
    return &g_outOfMemory;
}

const char* DefaultGetString(const ErrorRecord*, const char* name) {
    return name && std::strcmp(name, "$module") == 0 ? ModuleName() : nullptr;
}

ErrorRecord* MakeRecord(const KindOps& kind, const ErrorLocation& location, std::uint32_t code,
                        const void* text, const ParamValue* values) {
    const KindInfo& info = *kind.info;
    std::size_t size = sizeof(ErrorRecord) + 8u * info.count;
    // Where each inline text goes (0: referenced or absent).
    std::size_t textAt = 0, textBytes = 0;
    std::size_t paramAt[4] = {0, 0, 0, 0}, paramBytes[4] = {0, 0, 0, 0};
    auto place = [&size](std::size_t bytes, std::size_t align) {
        size = (size + align - 1) / align * align;
        std::size_t at = size;
        size += bytes;
        return at;
    };
    if (text && !IsInCurrentCatalogue(text)) {
        textBytes = Narrow(kind) ? std::strlen(static_cast<const char*>(text)) + 1
                                 : 2 * (WideLength(static_cast<const char16_t*>(text)) + 1);
        textAt = place(textBytes, Narrow(kind) ? 1 : 2);
    }
    for (unsigned i = 0; i < info.count && i < 4; ++i) {
        if (info.params[i].type == ParamType::Narrow && values[i].narrow &&
            !IsInCurrentCatalogue(values[i].narrow)) {
            paramBytes[i] = std::strlen(values[i].narrow) + 1;
            paramAt[i] = place(paramBytes[i], 1);
        } else if (info.params[i].type == ParamType::Wide && values[i].wide &&
                   !IsInCurrentCatalogue(values[i].wide)) {
            paramBytes[i] = 2 * (WideLength(values[i].wide) + 1);
            paramAt[i] = place(paramBytes[i], 2);
        }
    }
    size = (size + 7) / 8 * 8;
    if (size > 0xFFFFFFFFu) return OutOfMemoryRecord();
    auto* mem = static_cast<unsigned char*>(std::malloc(size));
    if (!mem) return OutOfMemoryRecord();
    std::memset(mem, 0, size);
    auto* r = reinterpret_cast<ErrorRecord*>(mem);
    r->refs = 0;
    r->code = code;
    r->next = nullptr;
    r->ops = &kind.ops;
    r->location = location;
    r->size = static_cast<std::uint32_t>(size);
    if (textAt) {
        std::memcpy(mem + textAt, text, textBytes);
        r->text = textAt;
    } else {
        r->text = reinterpret_cast<std::uintptr_t>(text);
    }
    auto* vals = reinterpret_cast<std::uint64_t*>(mem + sizeof(ErrorRecord));
    for (unsigned i = 0; i < info.count && i < 4; ++i) {
        switch (info.params[i].type) {
            case ParamType::Number:
                vals[i] = values[i].number;
                break;
            case ParamType::Narrow:
            case ParamType::Wide: {
                const void* src = info.params[i].type == ParamType::Narrow
                                      ? static_cast<const void*>(values[i].narrow)
                                      : static_cast<const void*>(values[i].wide);
                if (paramAt[i]) {
                    std::memcpy(mem + paramAt[i], src, paramBytes[i]);
                    vals[i] = paramAt[i];
                } else {
                    vals[i] = reinterpret_cast<std::uintptr_t>(src);
                }
                break;
            }
        }
    }
    return r;
}

}  // namespace Detail

using Detail::AddRef;
using Detail::Release;

Error::Error(const ErrorLocation& location, std::uint32_t code) {
    if (code == 0) return;
    head_ = Detail::MakeRecord(Detail::kPlainKind, location, code, nullptr, nullptr);
    AddRef(head_);
}

Error::Error(const Error& other) : head_(other.head_) {
    AddRef(head_);
}
Error::Error(Error&& other) noexcept : head_(other.head_) {
    other.head_ = nullptr;
}

Error& Error::operator=(const Error& other) {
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

Error Error::Adopt(ErrorRecord* head) {
    Error e;
    e.head_ = head;
    AddRef(head);
    return e;
}

Error Error::ErrorWithTextA(const ErrorLocation& location, std::uint32_t code, const char* text) {
    if (code == 0) return Error();
    return Adopt(Detail::MakeRecord(Detail::kNarrowTextKind, location, code, text, nullptr));
}

Error Error::ErrorWithText(const ErrorLocation& location, std::uint32_t code,
                           const char16_t* text) {
    if (code == 0) return Error();
    return Adopt(Detail::MakeRecord(Detail::kWideTextKind, location, code, text, nullptr));
}

Error Error::ErrorWithTextFromLocation(const ErrorLocation& location, std::uint32_t code,
                                       const std::u16string& text) {
    return ErrorWithText(location, code, text.c_str());
}

Error Error::ErrorWithErrno(const ErrorLocation& location, std::uint32_t code,
                            std::uint64_t errnoValue) {
    if (code == 0) return Error();
    Detail::ParamValue v;
    v.number = errnoValue;
    return Adopt(Detail::MakeRecord(Detail::kErrnoKind, location, code, nullptr, &v));
}

Error Error::ErrorWithToken(const ErrorLocation& location, std::uint32_t code, const char16_t* text,
                            const char* token) {
    if (code == 0) return Error();
    Detail::ParamValue v;
    v.narrow = token;
    return Adopt(Detail::MakeRecord(Detail::kTokenKind, location, code, text, &v));
}

std::u16string Error::GetText() const {
    std::u16string out;
    if (head_) head_->ops->GetText(head_, out);
    return out;
}

Error Error::GetCause() const {
    return head_ ? Adopt(head_->next) : Error();
}

Error Error::Find(std::uint32_t code) const {
    for (ErrorRecord* r = head_; r; r = r->next)
        if (r->code == code) return Adopt(r);
    return Error();
}

std::uint64_t Error::GetNumber(const char* name) const {
    return head_ ? head_->ops->GetNumber(head_, name) : 0;
}
const char* Error::GetString(const char* name) const {
    return head_ ? head_->ops->GetString(head_, name) : nullptr;
}
const char16_t* Error::GetWideString(const char* name) const {
    return head_ ? head_->ops->GetWideString(head_, name) : nullptr;
}
std::string Error::GetParamNames() const {
    return head_ ? std::string(head_->ops->GetParamNames(head_)) : std::string();
}

void Error::AddCause(const Error& cause) {
    ErrorRecord* c = cause.head_;
    AddRef(c);
    if (!head_) {
        head_ = c;
        return;
    }
    if (std::atomic_ref<std::uint32_t>(head_->refs).load(std::memory_order_acquire) == 1) {
        ErrorRecord* old = head_->next;
        head_->next = c;
        Release(old);
        return;
    }
    ErrorRecord* clone = head_->ops->Clone(head_);
    if (!clone) {
        Release(c);
        return;
    }
    clone->next = c;
    ErrorRecord* old = head_;
    head_ = clone;
    Release(old);
}

namespace {

Error SystemCause(const ErrorLocation& location, std::uint32_t systemCode) {
    auto* r = static_cast<ErrorRecord*>(std::malloc(sizeof(ErrorRecord)));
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

void Error::AddNTStatus(std::int32_t status) {
    AddCause(SystemCause(WI_LOCATION_AT("Common::Error::AddNTStatus", 334),
                         static_cast<std::uint32_t>(status) | 0x10000000u));
}

void Error::AddWindowsError(std::int32_t error) {
    std::uint32_t code = error > 0 ? 0x80070000u | (static_cast<std::uint32_t>(error) & 0xFFFFu)
                                   : static_cast<std::uint32_t>(error);
    AddCause(SystemCause(WI_LOCATION_AT("Common::Error::AddWindowsError", 314), code));
}

std::u16string FormatSystemMessage(std::uint32_t systemCode) {
    std::u16string text;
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
        out += u"\n|";
        FormatRecord(out, r, false);
    }
    return out;
}

std::string Error::ToUtf8String() const {
    return Core::ConvertToUtf8(ToString());
}

}  // namespace Common

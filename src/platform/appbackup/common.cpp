// Error builders, record kinds, versions and buffers of the
// application-support utilities.
#include "platform/appbackup/common.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/applications/common/src/buffer/functional");

namespace AppBackup {

Common::ErrorLocation MakeLocation(const char* path, const char* function, std::uint32_t line) {
    std::uint32_t low = Common::Detail::HashSourcePath(path, 2166136261u) & 0xFFFF0000u;
    std::uint32_t high = Common::Detail::HashSourcePath(path, 0x9E3779B9u);
    return Common::ErrorLocation{(std::uint64_t{high} << 32) | (low + line), path, function, line};
}

std::u16string MessageText(std::uint32_t number) {
    return Common::GetMessageText(number);
}

std::uint32_t StatusToHResult(std::int32_t status) {
    return status > 0 ? 0x80070000u | (static_cast<std::uint32_t>(status) & 0xFFFFu)
                      : static_cast<std::uint32_t>(status);
}

// --- Record kinds with one parameter -----------------------------------
//
// Layout: the common header, one 64-bit value, then the inline texts. The
// value is a number, or for a narrow parameter the distance of its inline
// copy. The record's text is referenced when it lies in the catalogue and
// copied behind the header otherwise.
namespace {

struct ParamKind {
    Common::ErrorRecordOps ops;  // first: a record's ops pointer points here
    const char* paramName;
    bool narrowParam;
    const char* paramNames;
};

const ParamKind& KindOf(const Common::ErrorRecord* r) {
    return *reinterpret_cast<const ParamKind*>(r->ops);
}
std::uint64_t& ValueOf(Common::ErrorRecord* r) {
    return *reinterpret_cast<std::uint64_t*>(reinterpret_cast<unsigned char*>(r) +
                                             sizeof(Common::ErrorRecord));
}
std::uint64_t ValueOf(const Common::ErrorRecord* r) {
    return ValueOf(const_cast<Common::ErrorRecord*>(r));
}

void ParamGetText(const Common::ErrorRecord* r, std::u16string& out) {
    const char16_t* text =
        r->text == 0 ? nullptr
        : r->text < r->size
            ? reinterpret_cast<const char16_t*>(reinterpret_cast<const unsigned char*>(r) + r->text)
            : reinterpret_cast<const char16_t*>(r->text);
    out = text ? text : u"";
}
std::uint64_t ParamGetNumber(const Common::ErrorRecord* r, const char* name) {
    const ParamKind& k = KindOf(r);
    if (k.narrowParam || !name || std::strcmp(name, k.paramName) != 0) return 0;
    return ValueOf(r);
}
const char* ParamGetString(const Common::ErrorRecord* r, const char* name) {
    const ParamKind& k = KindOf(r);
    if (name && k.narrowParam && std::strcmp(name, k.paramName) == 0)
        return reinterpret_cast<const char*>(r) + ValueOf(r);
    return Common::Detail::DefaultGetString(r, name);
}
const char16_t* ParamGetWideString(const Common::ErrorRecord*, const char*) {
    return nullptr;
}
const char* ParamGetParamNames(const Common::ErrorRecord* r) {
    return KindOf(r).paramNames;
}

#define WI_PARAM_OPS                                                                      \
    {                                                                                     \
        Common::Detail::DestroyFlatRecord, Common::Detail::CloneFlatRecord, ParamGetText, \
            ParamGetNumber, ParamGetString, ParamGetWideString, ParamGetParamNames        \
    }

const ParamKind kIsReturnCodeKind{WI_PARAM_OPS, "IsReturnCode", false, "IsReturnCode,$module"};
const ParamKind kTraceLevelKind{WI_PARAM_OPS, "TraceLevel", false, "TraceLevel,$module"};
const ParamKind kExpressionKind{WI_PARAM_OPS, "Expression", true, "Expression,$module"};

// Error::Adopt counts the handle's reference itself.
Common::Error OutOfMemory() {
    return Common::Error::Adopt(Common::Detail::OutOfMemoryRecord());
}

Common::Error MakeParamRecord(const ParamKind& kind, const Common::ErrorLocation& location,
                              std::uint32_t code, const char16_t* text, std::uint64_t number,
                              const char* narrow) {
    if (!text) text = u"";
    if (code == 0) return Common::Error();
    const std::size_t header = sizeof(Common::ErrorRecord) + 8;
    std::size_t size = header;
    std::size_t narrowAt = 0, narrowBytes = 0, textAt = 0, textBytes = 0;
    if (kind.narrowParam) {
        narrowBytes = std::strlen(narrow ? narrow : "") + 1;
        narrowAt = size;
        size += narrowBytes;
    }
    const char16_t* catalogueText = Common::IsInCurrentCatalogue(text) ? text : nullptr;
    if (!catalogueText) {
        std::size_t length = 0;
        while (text[length]) ++length;
        textBytes = 2 * (length + 1);
        size = (size + 1) / 2 * 2;
        textAt = size;
        size += textBytes;
    }
    size = (size + 7) / 8 * 8;
    if (size > 0xFFFFFFFFu) return OutOfMemory();
    auto* mem = static_cast<unsigned char*>(std::malloc(size));
    if (!mem) return OutOfMemory();
    std::memset(mem, 0, size);
    auto* r = reinterpret_cast<Common::ErrorRecord*>(mem);
    r->refs = 0;  // Adopt counts the handle
    r->code = code;
    r->next = nullptr;
    r->ops = &kind.ops;
    r->location = location;
    r->size = static_cast<std::uint32_t>(size);
    if (textAt) {
        std::memcpy(mem + textAt, text, textBytes);
        r->text = textAt;
    } else {
        r->text = reinterpret_cast<std::uintptr_t>(catalogueText);
    }
    if (kind.narrowParam) {
        std::memcpy(mem + narrowAt, narrow ? narrow : "", narrowBytes);
        ValueOf(r) = narrowAt;
    } else {
        ValueOf(r) = number;
    }
    return Common::Error::Adopt(r);
}

}  // namespace

namespace WinApi::Detail {
Common::Error MakeTracedError(const Common::ErrorLocation& location, std::uint32_t code,
                              const char16_t* text) {
    return MakeParamRecord(kIsReturnCodeKind, location, code, text, 1, nullptr);
}
Common::Error MakeTracedError(const Common::ErrorLocation& location, std::uint32_t code,
                              const std::u16string& text) {
    return MakeTracedError(location, code, text.c_str());
}
}  // namespace WinApi::Detail

Common::Error MakeReturnCodeError(const Common::ErrorLocation& location, std::uint32_t code,
                                  const std::u16string& text, std::uint64_t isReturnCode) {
    return MakeParamRecord(kIsReturnCodeKind, location, code, text.c_str(), isReturnCode, nullptr);
}

Common::Error MakeTraceLevelError(const Common::ErrorLocation& location, std::uint32_t code,
                                  const std::u16string& text, std::uint64_t level) {
    return MakeParamRecord(kTraceLevelKind, location, code, text.c_str(), level, nullptr);
}

void ThrowInvalidArgumentError(const Common::ErrorLocation& location, const char* expression) {
    throw MakeParamRecord(kExpressionKind, location, kErrExpressionTest,
                          Common::GetMessageText(Messages::kExpressionTest), 0, expression);
}

Common::Error MakeErrorWithWindowsCode(const Common::ErrorLocation& location, std::int32_t status,
                                       std::uint32_t code, const std::u16string& text) {
    Common::Error e = Common::Error::ErrorWithText(location, code, text.c_str());
    e.AddWindowsError(status);
    return e;
}

Common::Error CombineErrors(const Common::Error& first, const Common::Error& second) {
    if (!first.IsSet()) return second;
    // Clone the records of the first chain, link them, and hang the second
    // chain (shared) behind the last clone.
    std::vector<Common::ErrorRecord*> clones;
    for (const Common::ErrorRecord* r = first.Head(); r; r = r->next) {
        Common::ErrorRecord* c = r->ops->Clone(r);
        if (!c) {
            for (auto* done : clones) done->ops->Destroy(done);
            return OutOfMemory();
        }
        c->refs = 1;
        c->next = nullptr;
        if (!clones.empty()) clones.back()->next = c;
        clones.push_back(c);
    }
    if (second.Head()) {
        Common::Detail::AddRef(const_cast<Common::ErrorRecord*>(second.Head()));
        clones.back()->next = const_cast<Common::ErrorRecord*>(second.Head());
    }
    clones.front()->refs = 0;  // Adopt counts the handle; the others are held by `next`
    return Common::Error::Adopt(clones.front());
}

std::vector<Common::Error> ErrorChainToVector(const Common::Error& error) {
    std::vector<Common::Error> out;
    for (Common::Error e = error; e.IsSet(); e = e.GetCause()) out.push_back(e);
    return out;
}

std::u16string FormatWithOneArgument(const std::u16string& pattern, std::int32_t value) {
    return Common::FormatW(pattern, {Core::ToWide(std::to_string(value))});
}

Common::Error MakeErrorWithOneArgument(const Common::ErrorLocation& location, std::uint32_t code,
                                       const std::u16string& pattern, std::int32_t value) {
    return Common::Error::ErrorWithTextFromLocation(location, code,
                                                    FormatWithOneArgument(pattern, value));
}

Common::Error MakeErrorWithThreeArguments(const Common::ErrorLocation& location, std::uint32_t code,
                                          const std::u16string& pattern, std::uint64_t value,
                                          std::int32_t a, std::int32_t b) {
    return Common::Error::ErrorWithTextFromLocation(
        location, code,
        Common::FormatW(pattern,
                        {Core::ToWide(std::to_string(value)), Core::ToWide(std::to_string(a)),
                         Core::ToWide(std::to_string(b))}));
}

Common::Error MakeErrorWithWideArgument(const Common::ErrorLocation& location, std::int32_t status,
                                        std::uint32_t code, const std::u16string& pattern,
                                        const std::u16string& argument) {
    return MakeErrorWithWindowsCode(location, status, code,
                                    Common::FormatMessage(pattern, argument));
}

Common::Error MakeErrorWithUnsignedArgument(const Common::ErrorLocation& location,
                                            std::uint32_t code, const std::u16string& pattern,
                                            std::uint32_t value) {
    return Common::Error::ErrorWithTextFromLocation(
        location, code, Common::FormatW(pattern, {Core::ToWide(std::to_string(value))}));
}

bool IsReturnCodeError(const Common::Error& error) {
    for (Common::Error e = error; e.IsSet(); e = e.GetCause()) {
        if (e.GetNumber("IsReturnCode") == 1) return true;
        if (e.GetNumber("TraceLevel") != 1) return false;
    }
    return false;
}

bool HasReturnCodeError(const Common::Error& error) {
    for (const Common::Error& e : ErrorChainToVector(error))
        if (IsReturnCodeError(e)) return true;
    return false;
}

namespace {
std::uint64_t FirstSystemCode(const Common::Error& error, bool* found) {
    Common::Error s = error.Find(0xFFF0);
    *found = s.IsSet();
    return *found ? s.GetNumber("code") : 0;
}
}  // namespace

bool IsServiceNotAvailableError(const Common::Error& error) {
    bool found = false;
    std::uint64_t code = FirstSystemCode(error, &found);
    return found && (code == 0x800706D9u || code == 0x80070424u);
}

bool IsRpcServerUnavailableError(const Common::Error& error) {
    bool found = false;
    std::uint64_t code = FirstSystemCode(error, &found);
    return found && code == 0x800706BAu;
}

Common::Error CaptureCurrentError(const Common::Error& first) {
    try {
        throw;
    } catch (const Common::Error& x) {
        return CombineErrors(first, x);
    } catch (const std::bad_alloc&) {
        return CombineErrors(first, OutOfMemory());
    }
}

// --- Versions ----------------------------------------------------------

bool TryParseUInt64(const std::u16string& text, std::uint64_t& value);

Version GetVersionFromStringVersion(const std::u16string& text) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find(u'.', start);
        parts.push_back(text.substr(start, dot == std::u16string::npos ? dot : dot - start));
        if (dot == std::u16string::npos) break;
        start = dot + 1;
    }
    if (text.empty() || parts.size() > 4)
        throw Common::Error::ErrorWithTextFromLocation(
            MakeLocation("enterprise/applications/common/src/version/version",
                         "AppBackup::ValidateVersionSize", 27),
            kErrBackupFailed, MessageText(Messages::kBackupFailed));
    while (parts.size() < 4) parts.push_back(u"0");
    std::uint16_t c[4];
    for (int i = 0; i < 4; ++i) {
        std::uint64_t v = 0;
        if (!TryParseUInt64(parts[i], v) || v > 0xFFFF)
            throw Common::Error::ErrorWithTextFromLocation(
                MakeLocation("enterprise/applications/common/src/version/version",
                             "AppBackup::GetVersionFromStringVersion", 48),
                kErrOptionalNull, MessageText(Messages::kOptionalNull));
        c[i] = static_cast<std::uint16_t>(v);
    }
    return Version{c[0], c[1], c[2], c[3]};
}

// --- Buffers -----------------------------------------------------------

namespace {

class UninitializedBuffer : public Buffer {
public:
    explicit UninitializedBuffer(std::uint64_t size) : size_(size) {
        if (size >> 32)
            throw MakeErrorWithThreeArguments(
                WI_LOCATION_AT("AppBackup::UninitializedBuffer::UninitializedBuffer", 21),
                kErrOutOfRange, MessageText(Messages::kOutOfRange), size, 8, 4);
        data_ = std::malloc(size ? static_cast<std::size_t>(size) : 1);
        if (!data_) throw std::bad_alloc();
    }
    ~UninitializedBuffer() override { std::free(data_); }
    void* GetData() const override { return data_; }
    std::uint64_t GetDataSize() const override { return size_; }

private:
    void* data_ = nullptr;
    std::uint64_t size_;
};

class BufferRegion : public Buffer {
public:
    BufferRegion(BufferHolder source, std::uint64_t start, std::uint64_t size)
        : source_(std::move(source)), start_(start), size_(size) {
        std::uint64_t total = source_ ? source_->GetDataSize() : 0;
        if (start_ > total)
            ThrowInvalidArgumentError(WI_LOCATION_AT("AppBackup::BufferRegion::BufferRegion", 87),
                                      "StartPosition <= Source->GetDataSize()");
        if (size_ > total - start_)
            ThrowInvalidArgumentError(WI_LOCATION_AT("AppBackup::BufferRegion::BufferRegion", 88),
                                      "Size <= (Source->GetDataSize() - StartPosition)");
    }
    void* GetData() const override {
        if (size_ == 0) return nullptr;
        return static_cast<unsigned char*>(source_->GetData()) + start_;
    }
    std::uint64_t GetDataSize() const override { return size_; }

private:
    BufferHolder source_;
    std::uint64_t start_;
    std::uint64_t size_;
};

}  // namespace

std::unique_ptr<Buffer> CreateEmptyBuffer() {
    return std::make_unique<EmptyBuffer>();
}

std::unique_ptr<Buffer> CreateUninitializedBuffer(std::uint64_t size) {
    return std::make_unique<UninitializedBuffer>(size);
}

std::unique_ptr<Buffer> CreateBufferRegion(BufferHolder source, std::uint64_t start,
                                           std::uint64_t size) {
    return std::make_unique<BufferRegion>(std::move(source), start, size);
}

void ReserveWideBuffer(BufferHolder& holder, std::uint64_t count) {
    std::uint64_t have = holder ? holder->GetDataSize() / 2 : 0;
    if (have >= count && (count >> 32) == 0) return;
    auto fresh = CreateUninitializedBuffer(2 * count);
    holder = BufferHolder::Owned(std::move(fresh));
}

std::u16string BufferToWideString(const Buffer& buffer) {
    std::uint32_t size = static_cast<std::uint32_t>(buffer.GetDataSize());
    if (!buffer.GetData() || size < 2) return std::u16string();
    std::u16string out(size / 2, u'\0');
    std::memcpy(out.data(), buffer.GetData(), out.size() * 2);
    return out;
}

namespace Detail {
std::u16string ContainerInterpreter::Reinterpret(const void* bytes, std::uint64_t count) {
    if (count % sizeof(char16_t))
        ThrowInvalidArgumentError(
            MakeLocation("enterprise/applications/include/common/buffer/bytes_as",
                         "AppBackup::Detail::ContainerInterpreter::Reinterpret", 64),
            "!(size % sizeof(ValueType))");
    std::u16string out(static_cast<std::size_t>(count / 2), u'\0');
    if (count) std::memcpy(out.data(), bytes, static_cast<std::size_t>(count));
    return out;
}
}  // namespace Detail

LocalMemoryHolder::~LocalMemoryHolder() {
    if (p_) LocalFree(p_);
}

}  // namespace AppBackup

namespace Core::Detail {
void ThrowOptionalNull(const char* function) {
    throw Common::Error::ErrorWithTextFromLocation(
        AppBackup::MakeLocation("include/enterprise/common/optional", function, 71),
        AppBackup::kErrOptionalNull, AppBackup::MessageText(AppBackup::Messages::kOptionalNull));
}
}  // namespace Core::Detail

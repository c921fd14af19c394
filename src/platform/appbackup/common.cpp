// Error builders, record kinds, versions and buffers of the
// application-support utilities.
#include "platform/appbackup/common.h"

#include <cstdlib>
#include <cstring>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("enterprise/applications/common/src/buffer/functional");

namespace AppBackup {

Common::ErrorLocation MakeLocation(const char* path, const char* function, std::uint32_t line) {
    return Common::MakeErrorLocation(path, function, line);
}

std::u16string MessageText(std::uint32_t number) {
    return Common::GetMessageText(number);
}

// A positive status keeps its low 16 bits under the 0x8007 prefix, so 5 becomes 0x80070005. Zero
// and negative values pass through with their bits unchanged, which leaves success at 0 and does
// not wrap a value that is already an HRESULT a second time.
std::uint32_t StatusToHResult(std::int32_t status) {
    return status > 0 ? 0x80070000u | (static_cast<std::uint32_t>(status) & 0xFFFFu)
                      : static_cast<std::uint32_t>(status);
}

// --- Record kinds with one parameter -----------------------------------
namespace {

using T = Common::ErrorParamType;

// IsReturnCodeError looks up "IsReturnCode" and "TraceLevel" by these exact strings, so a
// parameter renamed here has to be renamed there too.
constexpr Common::ErrorParam kIsReturnCodeParams[] = {{"IsReturnCode", T::Number}};
constexpr Common::ErrorParam kTraceLevelParams[] = {{"TraceLevel", T::Number}};
constexpr Common::ErrorParam kExpressionParams[] = {{"Expression", T::Narrow}};

constexpr Common::ErrorKind kIsReturnCodeKind(kIsReturnCodeParams, "IsReturnCode,$module");
constexpr Common::ErrorKind kTraceLevelKind(kTraceLevelParams, "TraceLevel,$module");
constexpr Common::ErrorKind kExpressionKind(kExpressionParams, "Expression,$module");

// A record of one of these kinds always has a text, empty when none is
// given.
Common::Error MakeParamRecord(const Common::ErrorKind& kind, const Common::ErrorLocation& location,
                              std::uint32_t code, const char16_t* text, Common::ErrorValue value) {
    return Common::MakeError(kind, location, code, text ? text : u"", {value});
}

}  // namespace

namespace WinApi::Detail {
// The fixed value 1 is what makes IsReturnCodeError answer true for a chain that starts with this
// record.
Common::Error MakeTracedError(const Common::ErrorLocation& location, std::uint32_t code,
                              const char16_t* text) {
    return MakeParamRecord(kIsReturnCodeKind, location, code, text, 1);
}
Common::Error MakeTracedError(const Common::ErrorLocation& location, std::uint32_t code,
                              const std::u16string& text) {
    return MakeTracedError(location, code, text.c_str());
}
}  // namespace WinApi::Detail

// Only the value 1 counts as a return code for IsReturnCodeError; the caller decides by what it
// passes here.
Common::Error MakeReturnCodeError(const Common::ErrorLocation& location, std::uint32_t code,
                                  const std::u16string& text, std::uint64_t isReturnCode) {
    return MakeParamRecord(kIsReturnCodeKind, location, code, text.c_str(), isReturnCode);
}

// A level of 1 lets IsReturnCodeError look past this record to its cause. With another level the
// search ends here with false.
Common::Error MakeTraceLevelError(const Common::ErrorLocation& location, std::uint32_t code,
                                  const std::u16string& text, std::uint64_t level) {
    return MakeParamRecord(kTraceLevelKind, location, code, text.c_str(), level);
}

// Does not return: callers put no return or else after it and go on to use the value they have
// just checked. A null expression is recorded as an empty string.
void ThrowInvalidArgumentError(const Common::ErrorLocation& location, const char* expression) {
    throw MakeParamRecord(kExpressionKind, location, kErrExpressionTest,
                          Common::GetMessageText(Messages::kExpressionTest),
                          expression ? expression : "");
}

// The record is created with code and text first, then the Windows status is added to that same
// record. The error is returned, not thrown, so the caller still has to throw it.
Common::Error MakeErrorWithWindowsCode(const Common::ErrorLocation& location, std::int32_t status,
                                       std::uint32_t code, const std::u16string& text) {
    Common::Error e = Common::Error::ErrorWithText(location, code, text.c_str());
    e.AddWindowsError(status);
    return e;
}

// Puts `second` behind the last cause of `first`: A->B combined with C->D gives A->B->C->D. When
// `first` is unset there is nothing to put in front, and `second` is returned as it is.
Common::Error CombineErrors(const Common::Error& first, const Common::Error& second) {
    if (!first.IsSet()) return second;
    // Copies of the records of the first chain, linked, with the second
    // chain (shared) behind the last copy; `first` itself stays as it is.
    std::vector<Common::Error> records;
    for (Common::Error e = first; e.Head(); e = e.GetCause()) records.push_back(e);
    Common::Error chain = second;
    // Linked from back to front, because each record needs its complete tail before it is
    // attached. In the example B receives C->D first, then A receives B->C->D. If a link fails, an
    // out-of-memory error replaces the whole result.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        Common::Error record = *it;  // shared with `first`: AddCause copies it
        if (!record.AddCause(chain)) return Common::OutOfMemoryError();
        chain = std::move(record);
    }
    return chain;
}

// Outermost error first. Each element still carries its own causes, so element i stands for the
// chain from that record to the end, which HasReturnCodeError relies on. An unset error gives an
// empty vector.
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

// Walks from the outermost record inwards and passes only over records whose TraceLevel is 1. The
// first record that is neither a return code nor such a trace record ends the search with false,
// so a return code deeper down does not count.
bool IsReturnCodeError(const Common::Error& error) {
    for (Common::Error e = error; e.IsSet(); e = e.GetCause()) {
        if (e.GetNumber("IsReturnCode") == 1) return true;
        if (e.GetNumber("TraceLevel") != 1) return false;
    }
    return false;
}

// Restarts IsReturnCodeError at every link, so a return code at any depth is found. For X->R,
// where R has IsReturnCode 1 and X has neither parameter set to 1, IsReturnCodeError gives false
// but this gives true.
bool HasReturnCodeError(const Common::Error& error) {
    for (const Common::Error& e : ErrorChainToVector(error))
        if (IsReturnCodeError(e)) return true;
    return false;
}

namespace {
// `found` tells a chain without a matching record apart from a record whose code is 0, since both
// return 0.
std::uint64_t FirstSystemCode(const Common::Error& error, bool* found) {
    Common::Error s = error.Find(0xFFF0);
    *found = s.IsSet();
    return *found ? s.GetNumber("code") : 0;
}
}  // namespace

// The constants are in the form StatusToHResult produces: 0x800706D9 comes from status 1753 and
// 0x80070424 from 1060. A plain Win32 number would not match.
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

// Call this only from within a catch block: the bare throw rethrows the exception being handled,
// and with none active the program terminates. Common::Error and std::bad_alloc are turned into
// records placed behind `first`; an exception of another type passes on to the caller.
Common::Error CaptureCurrentError(const Common::Error& first) {
    try {
        throw;
    } catch (const Common::Error& x) {
        return CombineErrors(first, x);
    } catch (const std::bad_alloc&) {
        return CombineErrors(first, Common::OutOfMemoryError());
    }
}

// --- Versions ----------------------------------------------------------

bool TryParseUInt64(const std::u16string& text, std::uint64_t& value);

// Accepts one to four dot-separated numbers and fills the absent ones with zero, so "4.8" becomes
// 4.8.0.0. Five parts, or an empty text, throw the backup-failed error.
Version GetVersionFromStringVersion(const std::u16string& text) {
    std::vector<std::u16string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find(u'.', start);
        // Without a further dot the count is npos, which makes substr take the rest of the text.
        parts.push_back(text.substr(start, dot == std::u16string::npos ? dot : dot - start));
        if (dot == std::u16string::npos) break;
        start = dot + 1;
    }
    // The empty text needs its own test because the loop above still yields one empty part for it,
    // so the part count alone would let it through.
    if (text.empty() || parts.size() > 4)
        throw Common::Error::ErrorWithTextFromLocation(
            MakeLocation("enterprise/applications/common/src/version/version",
                         "AppBackup::ValidateVersionSize", 27),
            kErrBackupFailed, MessageText(Messages::kBackupFailed));
    while (parts.size() < 4) parts.push_back(u"0");
    std::uint16_t c[4];
    for (int i = 0; i < 4; ++i) {
        std::uint64_t v = 0;
        // Each part is stored in 16 bits, so 65535 is the largest accepted value. Without the
        // range test 65536 would be stored as 0.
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

// Owns a malloc block whose bytes are indeterminate until the caller writes them.
class UninitializedBuffer : public Buffer {
public:
    explicit UninitializedBuffer(std::uint64_t size) : size_(size) {
        // Sizes of 4 GiB and more are refused before the cast to size_t, which could cut them
        // short where size_t has 32 bits.
        if (size >> 32)
            throw MakeErrorWithThreeArguments(
                WI_LOCATION_AT("AppBackup::UninitializedBuffer::UninitializedBuffer", 21),
                kErrOutOfRange, MessageText(Messages::kOutOfRange), size, 8, 4);
        // malloc(0) may return null, which the next line would take for lack of memory. Asking for
        // one byte gives an empty buffer a non-null address, while GetDataSize still reports 0.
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

// A view into another buffer without copying. It keeps the source's holder as a member and works
// out the address on each GetData call, so writes through it land in the source.
class BufferRegion : public Buffer {
public:
    BufferRegion(BufferHolder source, std::uint64_t start, std::uint64_t size)
        : source_(std::move(source)), start_(start), size_(size) {
        // A null source counts as zero bytes long, so only start 0 with size 0 is accepted for it.
        std::uint64_t total = source_ ? source_->GetDataSize() : 0;
        if (start_ > total)
            ThrowInvalidArgumentError(WI_LOCATION_AT("AppBackup::BufferRegion::BufferRegion", 87),
                                      "StartPosition <= Source->GetDataSize()");
        // Subtracting is safe from wrapping because start is already known to be at most total;
        // start + size could overflow. With total 10 and start 4, size 6 passes and size 7 throws.
        if (size_ > total - start_)
            ThrowInvalidArgumentError(WI_LOCATION_AT("AppBackup::BufferRegion::BufferRegion", 88),
                                      "Size <= (Source->GetDataSize() - StartPosition)");
    }
    void* GetData() const override {
        // Also keeps an empty region over a null source from dereferencing it.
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

// `count` is in 16-bit characters, not bytes: a 10-byte buffer has room for 5. A buffer that is
// large enough is kept; otherwise a new one takes its place and the old contents are not carried
// over.
void ReserveWideBuffer(BufferHolder& holder, std::uint64_t count) {
    std::uint64_t have = holder ? holder->GetDataSize() / 2 : 0;
    if (have >= count && (count >> 32) == 0) return;
    auto fresh = CreateUninitializedBuffer(2 * count);
    // Assigned only after the allocation has succeeded, so a throw leaves the holder with its
    // former buffer.
    holder = BufferHolder::Owned(std::move(fresh));
}

// Takes the whole buffer, including any terminating or embedded zero characters. An odd last byte
// is dropped: 5 bytes give 2 characters.
std::u16string BufferToWideString(const Buffer& buffer) {
    std::uint32_t size = static_cast<std::uint32_t>(buffer.GetDataSize());
    if (!buffer.GetData() || size < 2) return std::u16string();
    std::u16string out(size / 2, u'\0');
    std::memcpy(out.data(), buffer.GetData(), out.size() * 2);
    return out;
}

namespace Detail {
// Unlike BufferToWideString, an odd byte count is an error here and is not rounded down.
std::u16string ContainerInterpreter::Reinterpret(const void* bytes, std::uint64_t count) {
    if (count % sizeof(char16_t))
        ThrowInvalidArgumentError(
            MakeLocation("enterprise/applications/include/common/buffer/bytes_as",
                         "AppBackup::Detail::ContainerInterpreter::Reinterpret", 64),
            "!(size % sizeof(ValueType))");
    std::u16string out(static_cast<std::size_t>(count / 2), u'\0');
    // The test matters because memcpy must not be given a null pointer, even for zero bytes.
    if (count) std::memcpy(out.data(), bytes, static_cast<std::size_t>(count));
    return out;
}
}  // namespace Detail

// LocalFree is the counterpart of LocalAlloc, so the held pointer must come from that allocator
// and not from new or malloc.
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

// The module-4 error texts, the default Rewind operations and the host-file
// and memory inputs.
#include "core/byte_source.h"

#include <winsys/file.h>
#include <winsys/windows.h>

#include <cstdlib>
#include <cstring>

#include "core/location.h"
#include "core/messages.h"
#include "zip/message_text.h"

// Supplies the errors and inputs that readers build on. An error code becomes a catalogue number,
// then a text, and is wrapped in an Error that the failing object stores on itself. While the
// current thread loads the catalogue, texts come from the built-in table instead. Host files and
// memory blocks share one random-access interface, in which a read may return fewer bytes than
// asked and a count of zero without an error means the end.
WI_SOURCE_FILE("core/file/byte_source");

namespace Common {

// Returns null for a code without a case here, and FileError hands that null on to ErrorWithText,
// so a new code needs its own case.
const char16_t* FileErrorText(std::uint32_t code) {
    std::uint32_t message = 0;
    switch (code) {
        case kErrorReadFailed:
            message = 2827;
            break;
        case kErrorEndOfFile:
            message = 5001;
            break;
        case kErrorSeekFailed:
            message = 2832;
            break;
        case kErrorNoMemory:
            message = 5002;
            break;
        case kErrorOpenFailed:
            message = 2822;
            break;
        case kErrorFileCorrupted:
            message = 5003;
            break;
        case kErrorNotSupported:
            message = 2836;
            break;
        case kErrorFileNotFound:
            message = 2818;
            break;
        default:
            return nullptr;
    }
    return Detail::SafeMessageText(message);
}

namespace Detail {

namespace {
// A counter rather than a flag, so that the end of an inner scope leaves the outer one in force.
// Being per thread, it keeps lookups on other threads on the normal path.
thread_local int t_catalogueLoading = 0;
}

CatalogueLoadingScope::CatalogueLoadingScope() {
    ++t_catalogueLoading;
}
CatalogueLoadingScope::~CatalogueLoadingScope() {
    --t_catalogueLoading;
}
bool CatalogueLoadingOnThisThread() {
    return t_catalogueLoading != 0;
}

const char16_t* SafeMessageText(std::uint32_t number) {
    if (!CatalogueLoadingOnThisThread()) return GetMessageText(number);
    // The first lookup of the process is loading the catalogue on this
    // thread: another lookup would wait for itself. Take the built-in text.
    std::size_t size = 0;
    const unsigned char* c = BuiltinCatalogue(&size);
    // Each number has a four-byte slot: 2827 has its slot at byte 11308 and needs a table of at
    // least 11312 bytes. A number outside the range or the table gives an empty string.
    if (number < kFirstMessage || number > kLastMessage || 4u * number + 4 > size) return u"";
    const unsigned char* slot = c + 4u * number;
    std::uint32_t distance =
        static_cast<std::uint32_t>(slot[0]) | (static_cast<std::uint32_t>(slot[1]) << 8) |
        (static_cast<std::uint32_t>(slot[2]) << 16) | (static_cast<std::uint32_t>(slot[3]) << 24);
    // The stored distance counts from the slot itself, not from the start of the table.
    return reinterpret_cast<const char16_t*>(slot + distance);
}

Error FileError(const ErrorLocation& location, std::uint32_t code) {
    return Error::ErrorWithText(location, code, FileErrorText(code));
}

}  // namespace Detail

void ref_object::Release() {
    // fetch_sub returns the count before the decrement, so 1 means the last reference.
    // Acquire-release order makes other threads' writes visible before the destructor runs.
    if (Refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool sized_input::Rewind() {
    if (IsOk()) {
        SetLastError(
            Detail::FileError(WI_LOCATION_AT("file_object::IOCTL", 28), kErrorNotSupported));
    }
    return false;
}

bool random_input::Rewind() {
    if (!IsOk()) return false;
    SeekBegin(0);
    return IsOk();
}

namespace {

class host_file final : public random_input {
public:
    explicit host_file(HANDLE h) : Handle_(h) {}
    ~host_file() override { CloseHandle(Handle_); }

    void Read(void* buffer, std::size_t size, std::size_t* count) override {
        *count = 0;
        // ReadFile takes a 32-bit count: without the cap a size of 0x100000000 would become 0 and
        // look like the end of the file. A larger request comes back short.
        if (size > 0x40000000u) size = 0x40000000u;
        DWORD got = 0;
        if (!ReadFile(Handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) {
            Fail(WI_LOCATION_AT("host_file::Read", __LINE__), kErrorReadFailed);
            return;
        }
        *count = got;
    }

    std::uint64_t GetSize() override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(Handle_, &size)) {
            Fail(WI_LOCATION_AT("host_file::GetSize", __LINE__), kErrorReadFailed);
            return 0;
        }
        return static_cast<std::uint64_t>(size.QuadPart);
    }

    std::uint64_t SeekBegin(std::uint64_t position) override {
        LARGE_INTEGER to{};
        LARGE_INTEGER now{};
        to.QuadPart = static_cast<LONGLONG>(position);
        // LONGLONG is signed, so a larger position would turn negative.
        if (position > 0x7FFFFFFFFFFFFFFFull || !SetFilePointerEx(Handle_, to, &now, FILE_BEGIN)) {
            Fail(WI_LOCATION_AT("host_file::SeekBegin", __LINE__), kErrorSeekFailed);
            return 0;
        }
        return static_cast<std::uint64_t>(now.QuadPart);
    }

private:
    void Fail(const ErrorLocation& location, std::uint32_t code) {
        // Taken first, because building the error looks up a text and may change the thread's
        // Windows error code.
        DWORD windowsError = GetLastError();
        Error e = Detail::FileError(location, code);
        if (windowsError != 0) e.AddWindowsError(static_cast<std::int32_t>(windowsError));
        SetLastError(std::move(e));
    }

    HANDLE Handle_;
};

class memory_file final : public random_input {
public:
    memory_file(const void* data, std::size_t size, bool copy, std::size_t chunk)
        : Size_(size), Chunk_(chunk) {
        if (copy) {
            Copy_.assign(static_cast<const unsigned char*>(data),
                         static_cast<const unsigned char*>(data) + size);
            Data_ = Copy_.data();
        } else {
            // Borrowed: the caller's block has to outlive this object.
            Data_ = static_cast<const unsigned char*>(data);
        }
    }

    void Read(void* buffer, std::size_t size, std::size_t* count) override {
        std::size_t n = Position_ < Size_ ? Size_ - Position_ : 0;
        if (n > size) n = size;
        // With 10 bytes and a chunk of 4, successive reads return 4, 4, 2 and then 0; a chunk of 0
        // sets no limit.
        if (Chunk_ != 0 && n > Chunk_) n = Chunk_;
        if (n != 0) std::memcpy(buffer, Data_ + Position_, n);
        Position_ += n;
        *count = n;
    }
    std::uint64_t GetSize() override { return Size_; }
    std::uint64_t SeekBegin(std::uint64_t position) override {
        Position_ = position;
        return position;
    }

private:
    std::vector<unsigned char> Copy_;
    const unsigned char* Data_ = nullptr;
    std::size_t Size_;
    std::size_t Chunk_;
    std::uint64_t Position_ = 0;
};

}  // namespace

random_input* OpenHostFile(const char16_t* path) {
    if (!path) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Others may read, rename or delete the file while it is open, but not open it for writing. On
    // failure the Windows error code is left for the caller.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return new host_file(h);
}

random_input* OpenMemoryInput(const void* data, std::size_t size, bool copy, std::size_t chunk) {
    return new memory_file(data, size, copy, chunk);
}

}  // namespace Common

// Error slots, exact reads and whole writes of the XML byte streams, and
// the memory, string and host-file streams.
#include "core/xml_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/location.h"
#include "core/messages.h"

WI_SOURCE_FILE("core/xml/stream");

namespace xml_parser {

namespace {
constexpr std::uint32_t kMessageEndOfFile = 5001;
constexpr std::uint32_t kMessageDiskFull = 5046;
}  // namespace

Common::Error stream_base::TakeLastError() {
    Common::Error error = std::move(LastError_);
    LastError_ = Common::Error();
    return error;
}

bool input_stream::ReadExact(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size && IsOk()) {
        std::size_t count = 0;
        Read(out + done, size - done, &count);
        if (count == 0) break;
        done += count;
    }
    if (done < size && IsOk()) {
        SetLastError(Common::Error::ErrorWithText(WI_LOCATION_AT("i_file::Read", __LINE__),
                                                  kErrorEndOfFile,
                                                  Common::GetMessageText(kMessageEndOfFile)));
    }
    return done == size && IsOk();
}

bool output_stream::WriteAll(const void* buffer, std::size_t size) {
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size && IsOk()) {
        std::size_t count = 0;
        Write(in + done, size - done, &count);
        if (count == 0) break;
        done += count;
    }
    if (done < size && IsOk()) {
        SetLastError(Common::Error::ErrorWithText(WI_LOCATION_AT("o_file::Write", __LINE__),
                                                  kErrorDiskFull,
                                                  Common::GetMessageText(kMessageDiskFull)));
    }
    return done == size && IsOk();
}

void memory_input::Read(void* buffer, std::size_t size, std::size_t* count) {
    std::size_t n = Size_ - Position_;
    if (n > size) n = size;
    if (Chunk_ != 0 && n > Chunk_) n = Chunk_;
    if (n != 0) std::memcpy(buffer, Data_ + Position_, n);
    Position_ += n;
    *count = n;
}

void string_output::Write(const void* buffer, std::size_t size, std::size_t* count) {
    Data_.append(static_cast<const char*>(buffer), size);
    *count = size;
}

host_file_input::host_file_input(const char* path) {
    Fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
}

host_file_input::~host_file_input() {
    if (Fd_ >= 0) ::close(Fd_);
}

void host_file_input::Read(void* buffer, std::size_t size, std::size_t* count) {
    *count = 0;
    if (Fd_ < 0) {
        SetLastError(Common::Error(WI_LOCATION_AT("host_file_input::Read", __LINE__), 0x40001));
        return;
    }
    for (;;) {
        ssize_t n = ::read(Fd_, buffer, size);
        if (n >= 0) {
            *count = static_cast<std::size_t>(n);
            return;
        }
        if (errno != EINTR) {
            SetLastError(Common::Error(WI_LOCATION_AT("host_file_input::Read", __LINE__), 0x40001));
            return;
        }
    }
}

}  // namespace xml_parser

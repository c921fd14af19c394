// The byte streams the XML reader and writer work on: a readable stream
// with partial reads and a writable stream with partial writes, each with
// an error slot that records the last failure instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace xml_parser {

// Error codes of the stream layer (module 4).
constexpr std::uint32_t kErrorEndOfFile = 0x40002;
constexpr std::uint32_t kErrorDiskFull = 0x40004;
constexpr std::uint32_t kErrorFileCorrupted = 0x4000D;

// Common base: the error slot.
class stream_base {
public:
    virtual ~stream_base() = default;
    // True while the slot holds no error (or an error with code 0).
    bool IsOk() const { return !LastError_.IsSet(); }
    const Common::Error& LastError() const { return LastError_; }
    // Moves the recorded error out and leaves the slot empty.
    Common::Error TakeLastError();
    // Replaces the recorded error.
    void SetLastError(Common::Error error) { LastError_ = std::move(error); }

private:
    Common::Error LastError_;
};

class input_stream : public stream_base {
public:
    // Partial read: reads at most `size` bytes and stores the number read in
    // `count` (0 at the end of the input). Failures go to the error slot.
    virtual void Read(void* buffer, std::size_t size, std::size_t* count) = 0;
    // Exact read through the partial read: when fewer bytes than asked
    // arrive without a recorded failure, records the end-of-file error.
    // Returns whether all bytes arrived and the slot holds no error.
    bool ReadExact(void* buffer, std::size_t size);
};

class output_stream : public stream_base {
public:
    // Partial write: writes at most `size` bytes and reports the number
    // written. Failures go to the error slot.
    virtual void Write(const void* buffer, std::size_t size, std::size_t* count) = 0;
    virtual void Flush() {}
    // Whole write through the partial write: a short write without a
    // recorded failure records the disk-full error.
    bool WriteAll(const void* buffer, std::size_t size);
};

// An input over bytes held by the caller (not copied). `chunk` limits the
// bytes one partial read delivers (0: no limit), to exercise callers that
// must cope with short reads.
class memory_input : public input_stream {
public:
    memory_input(const void* data, std::size_t size, std::size_t chunk = 0)
        : Data_(static_cast<const unsigned char*>(data)), Size_(size), Chunk_(chunk) {}
    void Read(void* buffer, std::size_t size, std::size_t* count) override;
    std::size_t Position() const { return Position_; }

private:
    const unsigned char* Data_;
    std::size_t Size_;
    std::size_t Chunk_;
    std::size_t Position_ = 0;
};

// An output that collects the bytes in a string.
class string_output : public output_stream {
public:
    void Write(const void* buffer, std::size_t size, std::size_t* count) override;
    void Flush() override { ++Flushes_; }
    const std::string& Data() const { return Data_; }
    int Flushes() const { return Flushes_; }

private:
    std::string Data_;
    int Flushes_ = 0;
};

// An input over a file of the host system, read in whole blocks.
class host_file_input : public input_stream {
public:
    explicit host_file_input(const char* path);
    ~host_file_input() override;
    host_file_input(const host_file_input&) = delete;
    host_file_input& operator=(const host_file_input&) = delete;
    bool IsOpen() const { return Fd_ >= 0; }
    void Read(void* buffer, std::size_t size, std::size_t* count) override;

private:
    int Fd_ = -1;
};

}  // namespace xml_parser

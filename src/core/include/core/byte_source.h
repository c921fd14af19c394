// Reference-counted byte inputs of the core library: a readable stream of
// known size and a random-access input, each with the error slot of the
// XML byte streams (failures are recorded there, never thrown). The ZIP
// reader reads its archive through `random_input`; the file layer above
// the core library supplies adapters of its own file objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/xml_stream.h"

namespace Common {

// Error codes of the file and resource layer (module 4).
constexpr std::uint32_t kErrorReadFailed = 0x40001;
constexpr std::uint32_t kErrorEndOfFile = 0x40002;
constexpr std::uint32_t kErrorSeekFailed = 0x40005;
constexpr std::uint32_t kErrorNoMemory = 0x40006;
constexpr std::uint32_t kErrorOpenFailed = 0x40007;
constexpr std::uint32_t kErrorFileCorrupted = 0x4000D;
constexpr std::uint32_t kErrorNotSupported = 0x4000E;
constexpr std::uint32_t kErrorFileNotFound = 0x40011;

// The catalogue text of one of the codes above (null for other codes).
const char16_t* FileErrorText(std::uint32_t code);

// Intrusive reference count: objects start with one reference, owned by
// whoever created them; the last Release deletes the object.
class ref_object {
public:
    ref_object() = default;
    ref_object(const ref_object&) = delete;
    ref_object& operator=(const ref_object&) = delete;
    void AddRef() { Refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release();

protected:
    virtual ~ref_object() = default;

private:
    std::atomic<std::uint32_t> Refs_{1};
};

// Holds one reference of a ref_object (adopts the reference it is given).
template <class T>
class ref_ptr {
public:
    ref_ptr() = default;
    explicit ref_ptr(T* p) : P_(p) {}
    ref_ptr(const ref_ptr& o) : P_(o.P_) {
        if (P_) P_->AddRef();
    }
    ref_ptr(ref_ptr&& o) noexcept : P_(o.P_) { o.P_ = nullptr; }
    ref_ptr& operator=(ref_ptr o) noexcept {
        std::swap(P_, o.P_);
        return *this;
    }
    ~ref_ptr() {
        if (P_) P_->Release();
    }
    T* get() const { return P_; }
    T* operator->() const { return P_; }
    T& operator*() const { return *P_; }
    explicit operator bool() const { return P_ != nullptr; }
    T* release() {
        T* p = P_;
        P_ = nullptr;
        return p;
    }
    void reset(T* p = nullptr) { ref_ptr(p).swap(*this); }
    void swap(ref_ptr& o) noexcept { std::swap(P_, o.P_); }

private:
    T* P_ = nullptr;
};

// A readable stream of known size (partial Read and the error slot come
// from input_stream).
class sized_input : public xml_parser::input_stream, public ref_object {
public:
    // The size in bytes; 0 with the failure in the slot when it fails.
    virtual std::uint64_t GetSize() = 0;
    // Back to the first byte. The default records "The operation is not
    // supported." and returns false.
    virtual bool Rewind();
};

// A sized input that can be positioned anywhere.
class random_input : public sized_input {
public:
    // Moves to `position` (from the first byte); returns the new position.
    // Failures go to the slot.
    virtual std::uint64_t SeekBegin(std::uint64_t position) = 0;
    bool Rewind() override;
};

// An input over a file opened with CreateFileW (read access, others may
// read too). Null when the file cannot be opened; the thread's last error
// then says why.
random_input* OpenHostFile(const char16_t* path);

// An input over bytes in memory: a copy of `data`, or the caller's bytes
// when `copy` is false (they must outlive the input). `chunk` limits the
// bytes one partial read delivers (0: no limit).
random_input* OpenMemoryInput(const void* data, std::size_t size, bool copy = true,
                              std::size_t chunk = 0);

}  // namespace Common

// A bounded pool of libcurl easy handles per connection. Draining aborts
// the running transfers (their progress callbacks see IsDraining) and holds
// new borrowers back until every handle has come home.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace Pdx {

class CURLEasyHandlePool;
struct HandlePoolImpl;

// Owns one borrowed handle and gives it back when it goes (or cleans it up
// when the pool is gone).
class BorrowedHandle {
public:
    BorrowedHandle() = default;
    ~BorrowedHandle() { Release(); }
    BorrowedHandle(BorrowedHandle&& other) noexcept;
    BorrowedHandle& operator=(BorrowedHandle&& other) noexcept;
    BorrowedHandle(const BorrowedHandle&) = delete;
    BorrowedHandle& operator=(const BorrowedHandle&) = delete;

    CURL* Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void Release();

private:
    friend class CURLEasyHandlePool;
    BorrowedHandle(CURL* handle, std::weak_ptr<HandlePoolImpl> pool)
        : handle_(handle), pool_(std::move(pool)) {}
    CURL* handle_ = nullptr;
    std::weak_ptr<HandlePoolImpl> pool_;
};

class CURLEasyHandlePool {
public:
    // Throws std::invalid_argument for a capacity of 0.
    explicit CURLEasyHandlePool(std::uint32_t capacity);
    // Blocks while every handle is out or the pool drains.
    BorrowedHandle Borrow();
    void Drain();
    bool IsDraining() const;

private:
    std::shared_ptr<HandlePoolImpl> impl_;
};

}  // namespace Pdx

/*
 * Lends cURL easy handles to callers, up to a fixed capacity, and takes them back for reuse.
 * Borrow waits until a slot is free and no drain is running, then hands out an idle handle or
 * creates one. Releasing the borrowed handle leads to HandlePoolImpl::Return, which updates the
 * count and wakes waiters. The counters, the drain flag and the idle list share one mutex.
 * Borrowed handles refer to that state weakly, so one can outlive the pool and then cleans up its
 * own cURL handle.
 */
#include "agentcore/handle_pool.h"

#include <stdexcept>

#include "agentcore/library_settings.h"
#include "agentcore/request.h"

namespace Pdx {

// The pool's state; borrowed handles keep a weak reference to it.
struct HandlePoolImpl {
    explicit HandlePoolImpl(std::uint32_t capacity) : capacity(capacity) {}
    // Frees the idle handles only; a handle still lent out is cleaned up by its own Release once
    // the pool is gone.
    ~HandlePoolImpl() {
        for (CURL* h : idle) curl_easy_cleanup(h);
    }
    const std::uint32_t capacity;
    std::mutex mutex;
    std::condition_variable wake;
    std::uint32_t borrowed = 0;  // guarded by mutex
    bool draining = false;       // guarded by mutex
    std::deque<CURL*> idle;      // guarded by mutex

    // Gives a handle back (or only the count when `handle` is null, after
    // a failed creation) and wakes whom the state asks for.
    void Return(CURL* handle);
};

namespace {

// A copy of the counters, so that Borrow can still log them after it has let go of the mutex.
struct Stats {
    std::uint32_t borrowed;
    std::uint32_t capacity;
    bool draining;
};

std::ostream& operator<<(std::ostream& out, const Stats& s) {
    return out << "(" << s.borrowed << "/" << s.capacity << " handles are borrowed"
               << (s.draining ? " (draining))" : ")");
}

enum class Wake { None, One, All };

}  // namespace

void HandlePoolImpl::Return(CURL* handle) {
    // Reset clears the options of the last request but keeps live connections and the DNS cache,
    // so the next borrower can reuse them. It runs before the lock because the handle is not in
    // the idle list yet.
    if (handle) curl_easy_reset(handle);
    Wake wakeUp;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (handle) idle.push_back(handle);
        --borrowed;
        bool completed = false;
        // With two handles out during a drain, the first return leaves borrowed at 1 and wakes
        // nobody, since Borrow refuses everyone while draining. The second brings it to 0, ends
        // the drain and wakes all waiters, because every slot is now free. Outside a drain one
        // return frees one slot, so one waiter is enough.
        if (draining && borrowed == 0) {
            draining = false;
            completed = true;
            wakeUp = Wake::All;
        } else {
            wakeUp = draining ? Wake::None : Wake::One;
        }
        if (handle)
            Log(kLogDebug, "CURLEasyHandlePool: cURL handle ", static_cast<const void*>(handle),
                " is returned to the pool",
                wakeUp == Wake::All   ? " (notify all)"
                : wakeUp == Wake::One ? " (notify one)"
                                      : " (notify none)",
                " ", Stats{borrowed, capacity, draining});
        if (completed) Log(kLogInfo, "CURLEasyHandlePool: draining is completed");
    }
    if (wakeUp == Wake::All)
        wake.notify_all();
    else if (wakeUp == Wake::One)
        wake.notify_one();
}

BorrowedHandle::BorrowedHandle(BorrowedHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), pool_(std::move(other.pool_)) {}

BorrowedHandle& BorrowedHandle::operator=(BorrowedHandle&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, nullptr);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

void BorrowedHandle::Release() {
    CURL* handle = std::exchange(handle_, nullptr);
    if (!handle) return;
    // The local shared_ptr keeps the pool state alive until Return is done, even if the pool is
    // destroyed meanwhile.
    std::shared_ptr<HandlePoolImpl> pool = pool_.lock();
    pool_.reset();
    if (!pool) {
        Log(kLogWarning, "BorrowedHandle: origin pool has already been destroyed; cURL handle ",
            static_cast<const void*>(handle), " will be cleaned up");
        curl_easy_cleanup(handle);
        return;
    }
    pool->Return(handle);
}

CURLEasyHandlePool::CURLEasyHandlePool(std::uint32_t capacity) {
    if (capacity == 0)
        throw std::invalid_argument("CURLEasyHandlePool: pool capacity must be greater than zero");
    impl_ = std::make_shared<HandlePoolImpl>(capacity);
    Log(kLogInfo, "CURLEasyHandlePool: pool is created with capacity of ", capacity, " handles");
}

BorrowedHandle CURLEasyHandlePool::Borrow() {
    HandlePoolImpl& p = *impl_;
    Stats stats{};
    {
        std::unique_lock<std::mutex> lock(p.mutex);
        p.wake.wait(lock, [&] { return p.borrowed < p.capacity && !p.draining; });
        // The slot is counted before the mutex is released, so handles being created below already
        // count against the capacity.
        ++p.borrowed;
        stats = {p.borrowed, p.capacity, p.draining};
        if (!p.idle.empty()) {
            // Takes the handle returned last, the one most likely to have connections still open.
            CURL* handle = p.idle.back();
            p.idle.pop_back();
            Log(kLogDebug, "CURLEasyHandlePool: cURL handle ", static_cast<const void*>(handle),
                " is borrowed from the pool ", stats);
            if (stats.borrowed == stats.capacity)
                Log(kLogWarning, "CURLEasyHandlePool: pool capacity exhausted ", stats);
            return BorrowedHandle(handle, impl_);
        }
    }
    CURL* handle = curl_easy_init();
    if (!handle) {
        // Gives back the slot reserved above and wakes a waiter; otherwise the capacity would
        // shrink with each failed creation.
        p.Return(nullptr);
        throw Curl::Exception(CURLE_FAILED_INIT,
                              "CURLEasyHandlePool: failed to allocate new cURL handle");
    }
    Log(kLogDebug, "CURLEasyHandlePool: new cURL handle ", static_cast<const void*>(handle),
        " is created and borrowed from the pool ", stats);
    if (stats.borrowed == stats.capacity)
        Log(kLogWarning, "CURLEasyHandlePool: pool capacity exhausted ", stats);
    curl_easy_reset(handle);
    return BorrowedHandle(handle, impl_);
}

void CURLEasyHandlePool::Drain() {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    const bool before = impl_->draining;
    // Does not wait: it only blocks new borrows until the last handle is back. With nothing
    // borrowed there is nothing to wait for, and the flag stays false.
    impl_->draining = impl_->borrowed != 0;
    if (!before && impl_->draining)
        Log(kLogInfo, "CURLEasyHandlePool: draining is requested ",
            Stats{impl_->borrowed, impl_->capacity, false});
}

bool CURLEasyHandlePool::IsDraining() const {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    return impl_->draining;
}

}  // namespace Pdx

// A small process-wide pool of reusable threads.
#pragma once

#include <memory>

#include "core/thread.h"

namespace Common {

class ThreadPoolImpl;

class ThreadPool {
public:
    ThreadPool();
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Runs `function` on an idle worker (or a new one) and returns the
    // job's accessor. Throws Common::Error (code 7) when no worker can be
    // had. A worker is reused only after its job finished and its accessor
    // was released.
    std::unique_ptr<ThreadAccessor> CreateThread(ThreadFunction function, void* argument,
                                                 int priority = PRIORITY_NORMAL);

    // Stops every idle worker; all jobs must have finished.
    void Clear();

    // Idle workers, and workers handed out.
    unsigned GetFreeThreadCount() const;
    unsigned GetActiveThreadCount() const;

private:
    std::shared_ptr<ThreadPoolImpl> Pool;
};

// The process-wide pool, created on first use and destroyed at exit.
ThreadPool& GetDefaultThreadPool();

}  // namespace Common

// The thread pool: up to 16 idle workers parked for reuse, last in first
// out; a worker is handed out for one job at a time.
#include "core/thread_pool.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "core/assert.h"
#include "core/error.h"
#include "core/location.h"
#include "core/sync.h"
#include "winsys/windows.h"

// Jobs run on long-lived worker threads that sleep on an event between jobs. CreateThread takes a
// parked worker or makes one, fills in the job and sets Start; the returned accessor and the
// worker's own loop then hold one reference each. Whichever lets go last puts the worker back on
// the stack, so a worker is not reused while its accessor can still ask for the result. The stack
// and both counts are guarded by the pool's Lock, while threads are started, stopped and waited
// for outside it.
WI_SOURCE_FILE("core/common/thread/thread_pool");

namespace Common {

namespace {
constexpr unsigned MAX_FREE_THREADS = 16;
}

struct PoolWorker {
    // Keeps the pool's state alive until the job's last reference goes, even if the ThreadPool
    // object is destroyed earlier.
    std::shared_ptr<ThreadPoolImpl> Pool;  // while handed out
    ThreadFunction Function = nullptr;
    void* Argument = nullptr;
    std::unique_ptr<Thread> SelfThread;
    // Starts out set, so that CreateThread's wait passes at once for a brand-new worker that has
    // had no job.
    Event Done{true, true};
    Event Start{false, false};
    std::atomic<LONG> RefCount{0};
    std::atomic<int> Priority{PRIORITY_NORMAL};
    std::atomic<DWORD> Result{0xFFFFFFFFu};
    std::atomic<bool> Stop{false};
};

class ThreadPoolImpl : public std::enable_shared_from_this<ThreadPoolImpl> {
public:
    ~ThreadPoolImpl() {
        COMMON_ASSERT(ActiveThreadCount == 0 || !"All active threads must be stopped");
        COMMON_ASSERT(FreeThreadCount == 0 || !"All free threads must be stopped");
    }

    PoolWorker* TakeWorker() {
        {
            MutexGuard guard(Lock);
            // Counted before the thread exists, so a failed start has to take the count back in
            // the catch block.
            ++ActiveThreadCount;
            if (FreeThreadCount > 0) return Free[--FreeThreadCount];
        }
        auto* worker = new PoolWorker;
        try {
            worker->SelfThread = std::make_unique<Thread>(&WorkerLoop, worker);
        } catch (...) {
            delete worker;
            MutexGuard guard(Lock);
            --ActiveThreadCount;
            throw;
        }
        return worker;
    }

    void ReturnWorker(PoolWorker* worker) {
        PoolWorker* displaced = nullptr;
        {
            MutexGuard guard(Lock);
            --ActiveThreadCount;
            if (FreeThreadCount < MAX_FREE_THREADS) {
                Free[FreeThreadCount++] = worker;
            } else {
                // With 16 workers parked, the newcomer takes slot 15 and the worker that was there
                // is shut down. That happens after the lock is released, since StopWorker blocks
                // until a thread ends.
                displaced = Free[MAX_FREE_THREADS - 1];
                Free[MAX_FREE_THREADS - 1] = worker;
            }
        }
        if (displaced) StopWorker(displaced);
    }

    void Clear() {
        std::vector<PoolWorker*> idle;
        {
            MutexGuard guard(Lock);
            COMMON_ASSERT(ActiveThreadCount == 0 ||
                          !"All active threads must be finished before calling Clear()");
            // The list is emptied under the lock, so no job can be handed a worker that is about
            // to be stopped.
            idle.assign(Free, Free + FreeThreadCount);
            FreeThreadCount = 0;
        }
        for (auto* worker : idle) StopWorker(worker);
    }

    unsigned FreeCount() {
        MutexGuard guard(Lock);
        return FreeThreadCount;
    }
    unsigned ActiveCount() {
        MutexGuard guard(Lock);
        return ActiveThreadCount;
    }

    static void StopWorker(PoolWorker* worker) {
        // Stop has to be set before Start, so that the woken loop sees it and leaves instead of
        // running the old job again. The worker is deleted after its thread has ended, because the
        // loop reads its fields to the last.
        worker->Stop.store(true);
        worker->Start.Set();
        worker->SelfThread->Wait();
        worker->SelfThread.reset();
        delete worker;
    }

    // Drops one of the two references of a job; the last returns the
    // worker to its pool.
    static void DropJobReference(PoolWorker* worker) {
        if (worker->RefCount.fetch_sub(1) != 1) return;
        // Pool is moved out first because a parked worker can be taken at once by another thread,
        // which writes the field again. The local copy also keeps the pool alive through
        // ReturnWorker.
        std::shared_ptr<ThreadPoolImpl> pool = std::move(worker->Pool);
        pool->ReturnWorker(worker);
    }

    static DWORD WorkerLoop(void* argument) {
        auto* worker = static_cast<PoolWorker*>(argument);
        while (!worker->Stop.load()) {
            worker->Start.Wait();
            if (worker->Stop.load()) break;
            // Read once, so the same value decides both the change and the return to normal
            // priority; a parked worker does not carry a job's priority into the next.
            int priority = worker->Priority.load();
            if (priority != PRIORITY_NORMAL)
                Common::SetThreadPriority(GetCurrentThread(), priority);
            // Stored before Done is set, so a caller that waits and then asks for the exit code
            // gets the job's result.
            worker->Result.store(worker->Function(worker->Argument));
            if (priority != PRIORITY_NORMAL)
                Common::SetThreadPriority(GetCurrentThread(), PRIORITY_NORMAL);
            // Done is set last: once the worker is parked, the next job's
            // start waits for it.
            DropJobReference(worker);
            worker->Done.Set();
        }
        worker->Done.Set();
        return 0;
    }

    Mutex Lock;
    PoolWorker* Free[MAX_FREE_THREADS] = {};
    unsigned FreeThreadCount = 0;
    unsigned ActiveThreadCount = 0;
};

namespace {

class ThreadAccessorImpl : public ThreadAccessor {
public:
    explicit ThreadAccessorImpl(PoolWorker* worker) : Impl(worker) {}
    ~ThreadAccessorImpl() override {
        COMMON_ASSERT(Impl != 0);
        // If the job is still running this does not wait for it: the loop then holds the last
        // reference and parks the worker itself.
        if (Impl) ThreadPoolImpl::DropJobReference(Impl);
    }

    bool WaitFor(DWORD milliseconds) override {
        COMMON_ASSERT(Impl != 0);
        return Impl && Impl->Done.TimedWait(milliseconds);
    }
    void Wait() override {
        COMMON_ASSERT(Impl != 0);
        if (Impl) Impl->Done.Wait();
    }
    void Terminate() override {
        COMMON_ASSERT(Impl != 0);
        COMMON_ASSERT(!"not supported for a pool thread");
    }
    DWORD GetId() const override {
        COMMON_ASSERT(Impl != 0);
        if (!Impl) return 0;
        COMMON_ASSERT(Impl->SelfThread.get() != 0);
        return Impl->SelfThread ? Impl->SelfThread->GetId() : 0;
    }
    void SetPriority(int) override {
        COMMON_ASSERT(Impl != 0);
        COMMON_ASSERT(!"not supported for a pool thread");
    }
    int GetPriority() const override {
        COMMON_ASSERT(Impl != 0);
        return Impl ? Impl->Priority.load() : PRIORITY_NORMAL;
    }
    DWORD GetExitCode() const override {
        COMMON_ASSERT(Impl != 0);
        return Impl ? Impl->Result.load() : 0xFFFFFFFFu;
    }

private:
    PoolWorker* Impl;
};

}  // namespace

ThreadPool::ThreadPool() : Pool(std::make_shared<ThreadPoolImpl>()) {}

ThreadPool::~ThreadPool() {
    COMMON_ASSERT(Pool.get() != 0);
    if (Pool) Pool->Clear();
}

std::unique_ptr<ThreadAccessor> ThreadPool::CreateThread(ThreadFunction function, void* argument,
                                                         int priority) {
    PoolWorker* worker = nullptr;
    try {
        worker = Pool->TakeWorker();
    } catch (const Error& cause) {
        // The Error from the failed start becomes the cause of a new one that names this call;
        // exceptions of other types pass through unchanged.
        Error error(WI_LOCATION_AT("Common::ThreadPool::CreateThread", 128), 7);
        error.AddCause(cause);
        throw error;
    }
    // A reused worker may be parked but not yet have set Done for its last job. Without this wait
    // that late Set could land after the Reset below and make the new job look finished.
    worker->Done.Wait();
    COMMON_ASSERT(worker->RefCount == 0);
    worker->Pool = Pool;
    // Until the job returns, GetExitCode reports this value.
    worker->Result.store(0xFFFFFFFFu);
    worker->RefCount.store(2);
    worker->Function = function;
    worker->Argument = argument;
    worker->Priority.store(priority);
    // Reset must come before Start: a short job could otherwise finish first and have its Done
    // wiped out, leaving waiters blocked.
    worker->Done.Reset();
    worker->Start.Set();
    return std::make_unique<ThreadAccessorImpl>(worker);
}

void ThreadPool::Clear() {
    Pool->Clear();
}

unsigned ThreadPool::GetFreeThreadCount() const {
    return Pool->FreeCount();
}

unsigned ThreadPool::GetActiveThreadCount() const {
    return Pool->ActiveCount();
}

namespace {

// Set once the default pool is gone (constant-initialised, so it is valid
// during static destruction).
bool g_defaultPoolDestroyed = false;

struct DefaultThreadPool {
    ThreadPool Pool;
    // The destructor body runs before Pool is destroyed, so the flag is already up while the idle
    // workers are being stopped.
    ~DefaultThreadPool() { g_defaultPoolDestroyed = true; }
};

}  // namespace

ThreadPool& GetDefaultThreadPool() {
    if (g_defaultPoolDestroyed) {
        COMMON_ASSERT(!"Default thread pool is already deinitialized");
        std::abort();
    }
    static DefaultThreadPool instance;
    return instance.Pool;
}

}  // namespace Common

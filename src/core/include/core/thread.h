// Dedicated threads, and the interface shared with pool threads.
#pragma once

#include "winsys/base.h"

namespace Common {

// Thread priorities of the core library.
enum ThreadPriorityLevel {
    PRIORITY_IDLE = 0,
    PRIORITY_BELOW_NORMAL = 1,
    PRIORITY_NORMAL = 2,
    PRIORITY_ABOVE_NORMAL = 3,
};

// A thread function: one argument, a 32-bit result.
typedef DWORD (*ThreadFunction)(void* argument);

// The handle of a dedicated or pool thread.
class ThreadAccessor {
public:
    ThreadAccessor() = default;
    ThreadAccessor(const ThreadAccessor&) = delete;
    ThreadAccessor& operator=(const ThreadAccessor&) = delete;

    virtual ~ThreadAccessor() = default;
    // True when the thread finished within `milliseconds`.
    virtual bool WaitFor(DWORD milliseconds) = 0;
    virtual void Wait() = 0;
    // Ends the thread at once.
    virtual void Terminate() = 0;
    virtual DWORD GetId() const = 0;
    virtual void SetPriority(int priority) = 0;
    virtual int GetPriority() const = 0;
    // The thread function's result (0xFFFFFFFF until it returned).
    virtual DWORD GetExitCode() const = 0;
};

// A dedicated thread. It runs under the impersonation token of the thread
// that created it. The object may be destroyed before the thread ends; the
// thread goes on.
class Thread : public ThreadAccessor {
public:
    // Starts the thread; throws Common::Error (code 7) when it cannot.
    Thread(ThreadFunction function, void* argument);
    ~Thread() override;

    bool WaitFor(DWORD milliseconds) override;
    void Wait() override;
    void Terminate() override;
    DWORD GetId() const override;
    void SetPriority(int priority) override;
    int GetPriority() const override;
    DWORD GetExitCode() const override;

    HANDLE GetHandle() const;

    struct Block;

private:
    Block* Block_;
};

void Sleep(DWORD milliseconds);

// Sets a thread's priority from a core priority level.
void SetThreadPriority(HANDLE thread, int priority);

}  // namespace Common

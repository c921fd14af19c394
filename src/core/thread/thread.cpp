// Dedicated threads that keep the impersonation of their creator, and
// thread-local slots.
#include "core/thread.h"

#include <atomic>
#include <cerrno>

#include "core/assert.h"
#include "core/error.h"
#include "core/location.h"
#include "core/tls.h"
#include "winsys/windows.h"

WI_SOURCE_FILE("core/common/thread/thread");

namespace Common {

// The block shared by a Thread object and its running thread. Whoever
// drops the last reference closes the token and the handle.
struct Thread::Block {
    ThreadFunction Function = nullptr;
    void* Argument = nullptr;
    HANDLE Handle = INVALID_HANDLE_VALUE;
    HANDLE Token = nullptr;
    DWORD Id = 0;
    std::atomic<LONG> RefCount{2};
    std::atomic<DWORD> Result{0xFFFFFFFFu};
    std::atomic<bool> Terminated{false};
};

namespace {

bool IsWindows9x() {
    return (GetVersion() & 0x80000000u) != 0;
}

void Release(Thread::Block* block) {
    if (block->RefCount.fetch_sub(1) != 1) return;
    if (block->Token) CloseHandle(block->Token);
    if (block->Handle != INVALID_HANDLE_VALUE && block->Handle) CloseHandle(block->Handle);
    delete block;
}

unsigned WINAPI ThreadBody(void* argument) {
    auto* block = static_cast<Thread::Block*>(argument);
    bool run = true;
    if (block->Token && !ImpersonateLoggedOnUser(block->Token)) run = false;
    if (run) {
        DWORD result = block->Function(block->Argument);
        // A terminated thread's result stays the termination code.
        if (!block->Terminated.load()) block->Result.store(result);
        if (block->Token) RevertToSelf();
    }
    DWORD result = block->Result.load();
    // The token stays open until the last reference goes: the creating
    // thread may still be re-impersonating with it.
    Release(block);
    return result;
}

// Puts the creating thread back under its token (a failure cannot be
// reported any better than the error already on its way).
void Reimpersonate(HANDLE token) {
    if (token) SetThreadToken(nullptr, token);
}

}  // namespace

Thread::Thread(ThreadFunction function, void* argument) : Block_(new Block) {
    COMMON_ASSERT_TEXT(function != nullptr, "Func");
    Block_->Function = function;
    Block_->Argument = argument;

    HANDLE token = nullptr;
    if (!IsWindows9x()) {
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY,
                             TRUE, &token)) {
            DWORD lastError = GetLastError();
            token = nullptr;
            if (lastError != ERROR_NO_TOKEN) {
                COMMON_ASSERT_TEXT(false, "!\"Cannot open thread token\"");
                delete Block_;
                Block_ = nullptr;
                Error error(WI_LOCATION_AT("Common::Thread::Thread", 176), 7);
                error.AddWindowsError(static_cast<std::int32_t>(lastError));
                throw error;
            }
        }
    }
    if (token && !RevertToSelf()) {
        CloseHandle(token);
        delete Block_;
        Block_ = nullptr;
        throw Error(WI_LOCATION_AT("Common::Thread::Thread", 187), 7);
    }
    Block_->Token = token;

    unsigned id = 0;
    uintptr_t handle = _beginthreadex(nullptr, 0, &ThreadBody, Block_, 0, &id);
    if (handle == 0) {
        int savedErrno = errno;
        Reimpersonate(token);
        if (token) CloseHandle(token);
        delete Block_;
        Block_ = nullptr;
        throw Error::ErrorWithErrno(WI_LOCATION_AT("Common::Thread::Thread", 201), 7,
                                    static_cast<std::uint64_t>(savedErrno));
    }
    Block_->Handle = reinterpret_cast<HANDLE>(handle);
    Block_->Id = id;
    Reimpersonate(token);
}

Thread::~Thread() {
    if (Block_) Release(Block_);
}

bool Thread::WaitFor(DWORD milliseconds) {
    return WaitForSingleObject(Block_->Handle, milliseconds) != WAIT_TIMEOUT;
}

void Thread::Wait() {
    WaitForSingleObject(Block_->Handle, INFINITE);
}

void Thread::Terminate() {
    // On Windows the terminated thread never drops its reference, and its
    // block would be freed with the object's. Here a terminated thread runs
    // on, detached, until its function returns, so it keeps its reference
    // and drops it itself: freeing the block under it would be a crash.
    if (TerminateThread(Block_->Handle, 0xFFFFFFFFu)) Block_->Terminated.store(true);
}

DWORD Thread::GetId() const {
    return Block_->Id;
}

void Thread::SetPriority(int priority) {
    Common::SetThreadPriority(Block_->Handle, priority);
}

int Thread::GetPriority() const {
    int value = ::GetThreadPriority(Block_->Handle);
    if (value < -14) return PRIORITY_IDLE;
    if (value < 0) return PRIORITY_BELOW_NORMAL;
    if (value == 0) return PRIORITY_NORMAL;
    return PRIORITY_ABOVE_NORMAL;
}

DWORD Thread::GetExitCode() const {
    return Block_->Result.load();
}

HANDLE Thread::GetHandle() const {
    return Block_->Handle;
}

void Sleep(DWORD milliseconds) {
    ::Sleep(milliseconds);
}

void SetThreadPriority(HANDLE thread, int priority) {
    int value = THREAD_PRIORITY_NORMAL;
    switch (priority) {
        case PRIORITY_IDLE:
            value = THREAD_PRIORITY_IDLE;
            break;
        case PRIORITY_BELOW_NORMAL:
            value = THREAD_PRIORITY_BELOW_NORMAL;
            break;
        case PRIORITY_ABOVE_NORMAL:
            value = THREAD_PRIORITY_ABOVE_NORMAL;
            break;
        default:
            break;
    }
    BOOL result = ::SetThreadPriority(thread, value);
    COMMON_ASSERT(result != FALSE);
}

// --- Tls -------------------------------------------------------------------

DWORD Tls::Alloc() {
    DWORD key = TlsAlloc();
    return key == TLS_OUT_OF_INDEXES ? OUT_OF_INDEXES : key;
}

void* Tls::GetValue(DWORD key) {
    COMMON_ASSERT(key != Common::Tls::OUT_OF_INDEXES);
    return TlsGetValue(key);
}

bool Tls::Free(DWORD key) {
    COMMON_ASSERT(key != Common::Tls::OUT_OF_INDEXES);
    return TlsFree(key) != FALSE;
}

}  // namespace Common

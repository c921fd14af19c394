// A batch of operations running on a worker thread, and the handler it
// reports to.
#pragma once

#include <memory>

#include "core/sync.h"
#include "core/thread.h"
#include "flow/operation.h"

namespace EnterpriseInstaller {

class Cancellable {
public:
    Cancellable() = default;
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    virtual ~Cancellable() = default;
    virtual void Cancel() = 0;
};

class BatchOperation : public Cancellable {
public:
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
};

// What a batch reports to; its calls come from the worker thread.
class BatchOperationHelper : public OperationHandler {
public:
    // The window that the worker sends its count and progress messages to
    // (1025 with the count in the high word of lParam, then 1026 with the
    // number done), or null.
    virtual HWND GetNotifyWindow() = 0;
    virtual const TolvInstaller::OperationsSequence& GetOperations() = 0;
    virtual void OnOperationStateChanged(const std::shared_ptr<Operation>& operation,
                                         OperationState state) = 0;
    // True lets the batch go on with the next operation.
    virtual bool OnOperationFailed(const std::shared_ptr<Operation>& operation,
                                   const Common::Error& error) = 0;
    virtual void OnBatchFailed() = 0;
    virtual void OnBatchCancelled() = 0;
    virtual void OnBatchSucceeded() = 0;
};

// A running batch: the constructor starts the worker and returns once it
// has begun; the destructor cancels the running operation and joins the
// worker, answering messages sent to the calling thread meanwhile, so that
// a worker inside SendMessageW to a window of this thread can finish.
class BatchOperationImpl : public BatchOperation {
public:
    explicit BatchOperationImpl(BatchOperationHelper* handler);
    ~BatchOperationImpl() override;

    void Cancel() override;
    // Do nothing: a worker stopped at an arbitrary point could hold locks
    // that the user-interface thread needs.
    void Suspend() override {}
    void Resume() override {}

private:
    static DWORD WorkingThread(void* argument);
    DWORD Work();
    void SetCurrent(std::shared_ptr<Operation> operation);
    void JoinWorker();

    Common::Mutex lock_;
    std::shared_ptr<Operation> current_;  // guarded by lock_
    BatchOperationHelper* handler_;
    Common::Event started_{false, false};
    Common::Event cancel_{false, false};
    std::unique_ptr<Common::Thread> thread_;
};

}  // namespace EnterpriseInstaller

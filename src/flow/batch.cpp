// The batch worker: runs the launcher's operations in order on a thread of
// its own and reports each step and the outcome to its handler.
#include "flow/batch.h"

#include "core/error.h"
#include "core/messages.h"
#include "flow/codes.h"

WI_SOURCE_FILE("flow/batch");

namespace EnterpriseInstaller {

namespace {

void Notify(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window) SendMessageW(window, message, wParam, lParam);
}

}  // namespace

BatchOperationImpl::BatchOperationImpl(BatchOperationHelper* handler) : handler_(handler) {
    thread_ = std::make_unique<Common::Thread>(&BatchOperationImpl::WorkingThread, this);
    // Until the worker has begun, or has ended without beginning.
    const HANDLE handles[2] = {started_.GetHandle(), thread_->GetHandle()};
    Common::WaitForAnyEvent(handles, 2);
}

BatchOperationImpl::~BatchOperationImpl() {
    cancel_.Set();
    {
        Common::MutexGuard guard(lock_);
        if (current_) current_->Cancel();
    }
    JoinWorker();
    thread_.reset();
    Common::MutexGuard guard(lock_);
    current_.reset();
}

void BatchOperationImpl::JoinWorker() {
    if (!thread_ || thread_->GetId() == GetCurrentThreadId()) return;
    // The running operation may be inside SendMessageW to a window of this
    // thread (the power management's message 1039): answer such messages
    // while waiting, or neither thread would go on.
    HANDLE worker = thread_->GetHandle();
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0) return;
        if (r == WAIT_OBJECT_0 + 1) {
            MSG message;
            PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        thread_->Wait();
        return;
    }
}

void BatchOperationImpl::Cancel() {
    cancel_.Set();
    Common::MutexGuard guard(lock_);
    if (current_) current_->Cancel();
}

void BatchOperationImpl::SetCurrent(std::shared_ptr<Operation> operation) {
    {
        Common::MutexGuard guard(lock_);
        current_.swap(operation);
    }
    // `operation` now holds the previous one, released outside the lock.
}

DWORD BatchOperationImpl::WorkingThread(void* argument) {
    return static_cast<BatchOperationImpl*>(argument)->Work();
}

DWORD BatchOperationImpl::Work() {
    started_.Set();
    try {
        const TolvInstaller::OperationsSequence& operations = handler_->GetOperations();
        const HWND notify = handler_->GetNotifyWindow();
        const auto count = static_cast<DWORD>(operations.size());
        Notify(notify, 0x0400 + 1, 0, static_cast<LPARAM>((count & 0xFFFF) << 16));
        Notify(notify, 0x0400 + 2, 0, 0);
        WPARAM done = 0;
        for (const std::shared_ptr<Operation>& operation : operations) {
            SetCurrent(operation);
            try {
                try {
                    if (cancel_.TimedWait(0)) {
                        throw Common::Error::ErrorWithText(
                            WI_LOCATION_AT("EnterpriseInstaller::BatchOperationImpl::Work", 139),
                            TolvInstaller::Codes::kCancelled,
                            Common::GetMessageText(TolvInstaller::FlowMessages::kCanceled));
                    }
                    handler_->OnOperationStateChanged(operation, Started);
                    TolvInstaller::LogOperationStarted(*operation);
                    operation->Execute(*handler_);
                    TolvInstaller::LogOperationCompleted(*operation);
                    handler_->OnOperationStateChanged(operation, Completed);
                } catch (const Common::Error&) {
                    throw;
                } catch (...) {
                    // Operations throw only Common::Error; anything else
                    // fails the batch as an internal error instead of
                    // ending the process.
                    throw TolvInstaller::InternalError(
                        "EnterpriseInstaller::BatchOperationImpl::Work", __LINE__);
                }
            } catch (const Common::Error& error) {
                if (error.GetCode() == TolvInstaller::Codes::kCancelled) {
                    TolvInstaller::LogOperationCancelled(*operation);
                    handler_->OnOperationStateChanged(operation, Cancelled);
                    throw;
                }
                TolvInstaller::LogOperationFailedWithError(*operation, error);
                handler_->OnOperationStateChanged(operation, Failed);
                if (!handler_->OnOperationFailed(operation, error)) throw;
            }
            Notify(notify, 0x0400 + 2, ++done, 0);
        }
        handler_->OnBatchSucceeded();
        return 0;
    } catch (const Common::Error& error) {
        if (error.GetCode() == TolvInstaller::Codes::kCancelled) {
            handler_->OnBatchCancelled();
            return 0;
        }
        handler_->OnBatchFailed();
        return 1;
    } catch (...) {
        // A handler's own failure: the batch has failed all the same.
        handler_->OnBatchFailed();
        return 1;
    }
}

}  // namespace EnterpriseInstaller

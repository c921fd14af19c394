// The operation launcher: runs one batch of operations on a worker thread
// and turns its outcome into exactly one call of an OperationCallback on
// the thread that made the launcher, through a hidden window of the class
// "QueueHelper".
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/sync.h"
#include "flow/batch.h"

namespace TolvInstaller {

class OperationLauncher : public EnterpriseInstaller::BatchOperationHelper,
                          public EnterpriseInstaller::BatchOperation {
public:
    // Window messages posted to the hidden window.
    static constexpr UINT kSucceeded = WM_USER + 1;
    static constexpr UINT kCancelled = WM_USER + 2;
    static constexpr UINT kFailed = WM_USER + 3;

    explicit OperationLauncher(OperationCallback* callback);
    ~OperationLauncher() override;

    void Add(std::shared_ptr<EnterpriseInstaller::Operation> operation) {
        operations_.Add(std::move(operation));
    }
    // Starts a new batch; the previous one, if any, is then cancelled and
    // joined.
    void Start();

    // Cancels the current batch and waits for its worker; its outcome is
    // dropped, so no callback follows. For a front-end that goes away while
    // a batch runs.
    void Stop();
    // BatchOperation, forwarded to the current batch.
    void Cancel() override;
    void Suspend() override;
    void Resume() override;

    // OperationHandler.
    void SetStatusText(const WCHAR*) override {}
    void* GetValue() override { return nullptr; }
    void* GetOwner() override { return nullptr; }
    bool IsInteractive() override { return false; }

    // BatchOperationHelper.
    HWND GetNotifyWindow() override { return nullptr; }
    const OperationsSequence& GetOperations() override { return operations_; }
    void OnOperationStateChanged(const std::shared_ptr<EnterpriseInstaller::Operation>&,
                                 EnterpriseInstaller::OperationState) override {}
    bool OnOperationFailed(const std::shared_ptr<EnterpriseInstaller::Operation>& operation,
                           const Common::Error& error) override;
    void OnBatchFailed() override;
    void OnBatchCancelled() override;
    void OnBatchSucceeded() override;

    HWND GetWindow() const { return window_; }
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // A serialised error posted with 1027 and not yet taken by the window.
    struct PostedFailure {
        unsigned char* buffer;
        std::size_t size;
    };
    // The error of a 1027 message when its buffer is one this launcher
    // posted (the buffer is then freed); false for any other.
    bool TakeFailure(WPARAM wParam, LPARAM lParam, Common::Error* error);

    OperationsSequence operations_;
    Common::Mutex lock_;
    Common::Error lastError_;            // guarded by lock_
    std::vector<PostedFailure> posted_;  // guarded by lock_
    std::unique_ptr<EnterpriseInstaller::BatchOperationImpl> batch_;
    OperationCallback* callback_;
    HWND window_ = nullptr;
};

}  // namespace TolvInstaller

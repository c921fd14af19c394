// The operation launcher and its "QueueHelper" window.
#include "flow/launcher.h"

#include <algorithm>
#include <cstdlib>

#include "hidden_window.h"

namespace TolvInstaller {

OperationLauncher::OperationLauncher(OperationCallback* callback) : callback_(callback) {
    window_ = CreateHiddenWindow(u"QueueHelper", &OperationLauncher::WindowProc, this);
}

OperationLauncher::~OperationLauncher() {
    // Messages still queued for the window are dropped with it; a failure
    // posted meanwhile (or later, by the batch being joined) stays in
    // posted_ and is freed below.
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    batch_.reset();
    Common::MutexGuard guard(lock_);
    for (const PostedFailure& f : posted_) std::free(f.buffer);
    posted_.clear();
    lastError_ = Common::Error();
}

void OperationLauncher::Start() {
    auto next = std::make_unique<EnterpriseInstaller::BatchOperationImpl>(this);
    batch_.swap(next);
    next.reset();  // the previous batch: cancelled and joined
}

void OperationLauncher::Stop() {
    batch_.reset();  // cancelled and joined
    if (!window_) return;
    MSG message;
    while (PeekMessageW(&message, window_, kSucceeded, kFailed, PM_REMOVE)) {
        Common::Error ignored;
        if (message.message == kFailed) TakeFailure(message.wParam, message.lParam, &ignored);
    }
}

void OperationLauncher::Cancel() {
    if (batch_) batch_->Cancel();
}

void OperationLauncher::Suspend() {
    if (batch_) batch_->Suspend();
}

void OperationLauncher::Resume() {
    if (batch_) batch_->Resume();
}

bool OperationLauncher::OnOperationFailed(const std::shared_ptr<EnterpriseInstaller::Operation>&,
                                          const Common::Error& error) {
    Common::MutexGuard guard(lock_);
    lastError_ = error;
    return false;
}

void OperationLauncher::OnBatchFailed() {
    Common::MutexGuard guard(lock_);
    std::size_t size = 0;
    unsigned char* buffer = lastError_.Serialize(&size);
    if (!buffer) return;
    // The buffer stays listed until the window takes it back; only a
    // buffer listed here is ever read or freed by the window procedure.
    posted_.push_back({buffer, size});
    if (!PostMessageW(window_, kFailed, static_cast<WPARAM>(size),
                      reinterpret_cast<LPARAM>(buffer))) {
        posted_.pop_back();
        std::free(buffer);
    }
}

void OperationLauncher::OnBatchCancelled() {
    PostMessageW(window_, kCancelled, 0, 0);
}

void OperationLauncher::OnBatchSucceeded() {
    PostMessageW(window_, kSucceeded, 0, 0);
}

bool OperationLauncher::TakeFailure(WPARAM wParam, LPARAM lParam, Common::Error* error) {
    unsigned char* buffer = nullptr;
    {
        Common::MutexGuard guard(lock_);
        auto it = std::find_if(posted_.begin(), posted_.end(), [&](const PostedFailure& f) {
            return reinterpret_cast<LPARAM>(f.buffer) == lParam &&
                   static_cast<WPARAM>(f.size) == wParam;
        });
        if (it == posted_.end()) return false;
        buffer = it->buffer;
        posted_.erase(it);
    }
    *error = Common::Error::Deserialize(buffer, static_cast<std::size_t>(wParam));
    std::free(buffer);
    return true;
}

LRESULT CALLBACK OperationLauncher::WindowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    auto* self = reinterpret_cast<OperationLauncher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->callback_) {
        switch (message) {
            case kSucceeded:
                try {
                    self->callback_->OnSucceeded();
                } catch (const Common::Error& error) {
                    self->callback_->OnFailed(error);
                }
                break;
            case kCancelled:
                self->callback_->OnCancelled();
                break;
            case kFailed: {
                // Only a buffer this launcher posted is read; any other
                // 1027 is not a failure of its batch.
                Common::Error error;
                if (self->TakeFailure(wParam, lParam, &error)) self->callback_->OnFailed(error);
                break;
            }
            default:
                break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace TolvInstaller

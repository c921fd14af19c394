#include "wizard/framework/worker_call.h"

namespace TolvInstaller {

WorkerCall::~WorkerCall() {
    Stop();
}

void WorkerCall::Start(std::string name, std::function<void()> call, std::function<void()> then) {
    Stop();
    then_ = std::move(then);
    launcher_ = std::make_unique<OperationLauncher>(this);
    launcher_->Add(std::make_shared<FunctionOperation>(std::move(name), std::move(call)));
    launcher_->Start();
}

void WorkerCall::Stop() {
    then_ = nullptr;
    if (launcher_) launcher_->Stop();
    launcher_.reset();
}

void WorkerCall::Finish() {
    // Taken first: `then` may start the next call.
    std::function<void()> then = std::move(then_);
    then_ = nullptr;
    if (then) then();
}

}  // namespace TolvInstaller

// One call of a service off the window's thread: the call runs on a batch
// worker (an OperationLauncher of one operation), and what follows it runs
// on the thread that started it, once the call has ended, so the window
// keeps answering and painting meanwhile.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "flow/launcher.h"
#include "flow/operation.h"

namespace TolvInstaller {

// An operation that runs a function on the batch worker.
class FunctionOperation : public EnterpriseInstaller::Operation {
public:
    FunctionOperation(std::string name, std::function<void()> body)
        : name_(std::move(name)), body_(std::move(body)) {}
    std::string GetName() const override { return name_; }
    void Execute(EnterpriseInstaller::OperationHandler&) override { body_(); }

private:
    std::string name_;
    std::function<void()> body_;
};

class WorkerCall : public OperationCallback {
public:
    WorkerCall() = default;
    // Stops a call that still runs: its `then` never runs.
    ~WorkerCall() override;

    // Runs `call` on a worker; `then` runs on this thread when it has ended,
    // however it ended (`call` keeps its own outcome for `then`). A call
    // started while another runs replaces it: the earlier `then` is dropped.
    void Start(std::string name, std::function<void()> call, std::function<void()> then);
    // Cancels the running call and waits for its worker; its `then` never
    // runs. For a window that goes away.
    void Stop();
    bool IsRunning() const { return static_cast<bool>(then_); }

    void OnSucceeded() override { Finish(); }
    void OnFailed(const Common::Error&) override { Finish(); }
    void OnCancelled() override { Finish(); }

private:
    void Finish();

    std::unique_ptr<OperationLauncher> launcher_;
    std::function<void()> then_;
};

}  // namespace TolvInstaller

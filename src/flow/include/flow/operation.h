// The operation model: one step of an installation phase, the handler that
// a runner passes to it, ordered sequences of them and what a front-end
// learns of a sequence's outcome.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "winsys/window.h"

namespace Common {
class Error;
}

namespace EnterpriseInstaller {

// What a runner hands to each operation.
class OperationHandler {
public:
    OperationHandler() = default;
    OperationHandler(const OperationHandler&) = delete;
    OperationHandler& operator=(const OperationHandler&) = delete;

    virtual void SetStatusText(const WCHAR* text) = 0;
    virtual void* GetValue() = 0;
    virtual void* GetOwner() = 0;
    virtual bool IsInteractive() = 0;
    virtual ~OperationHandler() = default;
};

// The plain handler: status texts go to a window when it names one.
class OperationHandlerImpl : public OperationHandler {
public:
    OperationHandlerImpl(void* owner, HWND window, void* value)
        : owner_(owner), window_(window), value_(value) {}

    void SetStatusText(const WCHAR* text) override;
    void* GetValue() override { return value_; }
    void* GetOwner() override { return owner_; }
    bool IsInteractive() override { return true; }

private:
    void* owner_;
    HWND window_;
    void* value_;
};

// One step of a batch. Failure is a thrown Common::Error; Cancel comes from
// another thread than Execute, so an operation that implements it uses an
// event or another thread-safe signal.
class Operation {
public:
    Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // The class name without namespace, for log lines.
    virtual std::string GetName() const = 0;
    virtual void Execute(OperationHandler& handler) = 0;
    virtual void Cancel() {}
    virtual ~Operation() = default;
};

// A check that runs as a hard or a soft one. Execute runs ExecuteUnsafe; a
// Common::Error from it is thrown on when the check is critical, and
// otherwise handed to OnNonCriticalError (which keeps it in the service the
// check examines) and the batch goes on. Other exceptions pass.
class UnsafeOperation : public Operation {
public:
    explicit UnsafeOperation(bool critical) : critical_(critical) {}

    void Execute(OperationHandler& handler) final;
    virtual void ExecuteUnsafe(OperationHandler& handler) = 0;
    bool IsCritical() const { return critical_; }

protected:
    virtual void OnNonCriticalError(const Common::Error& error) = 0;

private:
    const bool critical_;
};

// What the batch runner reports of each operation.
enum OperationState : int {
    Completed = 0,
    Failed = 1,
    Cancelled = 2,
    Started = 3,
};

}  // namespace EnterpriseInstaller

namespace TolvInstaller {

// Operations in the order they were added.
class OperationsSequence {
public:
    using List = std::list<std::shared_ptr<EnterpriseInstaller::Operation>>;

    void Add(std::shared_ptr<EnterpriseInstaller::Operation> operation) {
        operations_.push_back(std::move(operation));
    }
    List::const_iterator begin() const { return operations_.begin(); }
    List::const_iterator end() const { return operations_.end(); }
    std::size_t size() const { return operations_.size(); }
    bool empty() const { return operations_.empty(); }
    void clear() { operations_.clear(); }

private:
    List operations_;
};

// What a front-end learns of the outcome of a sequence.
class OperationCallback {
public:
    OperationCallback() = default;
    OperationCallback(const OperationCallback&) = delete;
    OperationCallback& operator=(const OperationCallback&) = delete;

    virtual ~OperationCallback() = default;
    virtual void OnFailed(const Common::Error& error) = 0;
    virtual void OnCancelled() = 0;
    virtual void OnSucceeded() = 0;
};

class NullOperationCallback : public OperationCallback {
public:
    void OnFailed(const Common::Error&) override {}
    void OnCancelled() override {}
    void OnSucceeded() override {}
};

// The log lines that both runners write (default channel, information).
void LogOperationStarted(const EnterpriseInstaller::Operation& operation);
void LogOperationCompleted(const EnterpriseInstaller::Operation& operation);
void LogOperationCancelled(const EnterpriseInstaller::Operation& operation);
void LogOperationFailed(const EnterpriseInstaller::Operation& operation);
void LogOperationFailedWithError(const EnterpriseInstaller::Operation& operation,
                                 const Common::Error& error);
// Writes a catalogue text (its "{0}" replaced by `argument`) to the default
// log channel at information level.
void LogCatalogueText(std::uint32_t message);
void LogCatalogueText(std::uint32_t message, const std::string& argument);

// The error a batch ends with when an operation throws something that is
// not a Common::Error: "An internal error." (0x00624E20).
Common::Error InternalError(const char* function, std::uint32_t line);

}  // namespace TolvInstaller

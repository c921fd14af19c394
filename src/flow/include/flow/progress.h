// The progress sink of operations, the MSI layer and the front-ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace EnterpriseInstaller {

// Stage numbers: 1 initialization, 2 download, 3 prerequisites, 4
// installation of an MSI package, 5 its rollback, 6 rollback of a suspended
// installation. Flags bit 0: the stage has no percentage.
class ProgressCallback {
public:
    static constexpr unsigned kNoPercentage = 1;

    ProgressCallback() = default;
    ProgressCallback(const ProgressCallback&) = delete;
    ProgressCallback& operator=(const ProgressCallback&) = delete;

    virtual ~ProgressCallback() = default;
    virtual void OnStage(int /*stage*/, const std::u16string& /*title*/, unsigned /*flags*/) {}
    // The position in the current stage (0-100) and its detail text.
    virtual void OnProgress(unsigned percent, const std::u16string& detail) = 0;
};

// Forwards every call to its callbacks in the order they were added. The
// list is not locked: callbacks are added before progress starts.
class MultiProgressCallback : public ProgressCallback {
public:
    void Add(std::shared_ptr<ProgressCallback> callback) {
        callbacks_.push_back(std::move(callback));
    }
    void OnStage(int stage, const std::u16string& title, unsigned flags) override {
        for (std::size_t i = 0; i < callbacks_.size(); ++i) {
            // A copy keeps the callback alive through its call.
            std::shared_ptr<ProgressCallback> callback = callbacks_[i];
            if (callback) callback->OnStage(stage, title, flags);
        }
    }
    void OnProgress(unsigned percent, const std::u16string& detail) override {
        for (std::size_t i = 0; i < callbacks_.size(); ++i) {
            std::shared_ptr<ProgressCallback> callback = callbacks_[i];
            if (callback) callback->OnProgress(percent, detail);
        }
    }

private:
    std::vector<std::shared_ptr<ProgressCallback>> callbacks_;
};

class NullProgressCallback : public ProgressCallback {
public:
    void OnStage(int, const std::u16string&, unsigned) override {}
    void OnProgress(unsigned, const std::u16string&) override {}
};

}  // namespace EnterpriseInstaller

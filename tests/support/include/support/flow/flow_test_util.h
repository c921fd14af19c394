// Shared pieces of the flow tests: a probe of the default log channel that
// threads may write to at once, and small operations.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "flow/operation.h"
#include "logging/logging.h"
#include "logging/logging_manager.h"
#include "support/check_result.h"

namespace flowtest {

// The texts that reach the default channel, from any thread.
class LogProbe {
public:
    LogProbe() {
        table_.AddRef = [](Logging::TracerIf*) {};
        table_.Release = [](Logging::TracerIf*) -> long { return 1; };
        table_.TraceWide = [](Logging::TracerIf* self, const char*, DWORD level, WORD, WORD,
                              const WCHAR* text) {
            auto* me = reinterpret_cast<LogProbe*>(self);
            std::lock_guard<std::mutex> guard(me->lock_);
            me->lines_.push_back(Core::ConvertToUtf8(text ? text : u""));
            me->levels_.push_back(level);
        };
        table_.TraceWideMsg = nullptr;
        table_.TraceError = nullptr;
    }
    [[nodiscard]] ::testing::AssertionResult Attach() {
        Logging::RemoveChannel(Logging::AllChannels());
        Logging::CustomConfig config(&table_);
        config.level = Logging::DEBUG_TRACE;
        config.flags = 0;
        CHECK_EQ(Logging::LoggingManager::Instance().TuneChannel("probe", config), 0u);
        CHECK_EQ(Logging::SetDefaultChannel("probe"), 0u);
        return ::testing::AssertionSuccess();
    }
    void Detach() { Logging::RemoveChannel(Logging::AllChannels()); }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    // The level of each line, in the same order.
    std::vector<DWORD> Levels() {
        std::lock_guard<std::mutex> guard(lock_);
        return levels_;
    }
    bool Has(const std::string& line) {
        for (const std::string& l : Lines())
            if (l == line) return true;
        return false;
    }

private:
    Logging::TracerIf table_;  // first: the logging library sees the probe as its tracer
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<DWORD> levels_;
};

// An operation that runs a function.
class FnOperation : public EnterpriseInstaller::Operation {
public:
    FnOperation(std::string name, std::function<void()> body,
                std::function<void()> cancel = nullptr)
        : name_(std::move(name)), body_(std::move(body)), cancel_(std::move(cancel)) {}
    std::string GetName() const override { return name_; }
    void Execute(EnterpriseInstaller::OperationHandler&) override {
        ++runs;
        if (body_) body_();
    }
    void Cancel() override {
        ++cancels;
        if (cancel_) cancel_();
    }
    std::atomic<int> runs{0};
    std::atomic<int> cancels{0};

private:
    std::string name_;
    std::function<void()> body_;
    std::function<void()> cancel_;
};

// A callback that records its calls with the thread they came on.
class RecordingCallback : public TolvInstaller::OperationCallback {
public:
    void OnFailed(const Common::Error& error) override {
        calls.push_back("failed");
        errors.push_back(error);
        threads.push_back(GetCurrentThreadId());
    }
    void OnCancelled() override {
        calls.push_back("cancelled");
        threads.push_back(GetCurrentThreadId());
    }
    void OnSucceeded() override {
        calls.push_back("succeeded");
        threads.push_back(GetCurrentThreadId());
    }
    std::vector<std::string> calls;
    std::vector<Common::Error> errors;
    std::vector<DWORD> threads;
};

}  // namespace flowtest

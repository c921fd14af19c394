#include "flow/progress.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace {

struct Recorder : EnterpriseInstaller::ProgressCallback {
    Recorder(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    void OnStage(int stage, const std::u16string& title, unsigned flags) override {
        log_->push_back(name_ + " stage " + std::to_string(stage) + " " +
                        Core::ConvertToUtf8(title) + " " + std::to_string(flags));
    }
    void OnProgress(unsigned percent, const std::u16string& detail) override {
        log_->push_back(name_ + " " + std::to_string(percent) + " " + Core::ConvertToUtf8(detail));
    }
    std::vector<std::string>* log_;
    std::string name_;
};

TEST(MultiProgressCallback, ForwardsToEachInTheOrderAdded) {
    std::vector<std::string> log;
    EnterpriseInstaller::MultiProgressCallback multi;
    multi.Add(std::make_shared<Recorder>(&log, "a"));
    multi.Add(std::make_shared<EnterpriseInstaller::NullProgressCallback>());
    multi.Add(std::make_shared<Recorder>(&log, "b"));
    multi.OnStage(4, u"Installing", 1);
    multi.OnProgress(30, u"CopyFiles");
    EXPECT_EQ(log, (std::vector<std::string>{"a stage 4 Installing 1", "b stage 4 Installing 1",
                                             "a 30 CopyFiles", "b 30 CopyFiles"}));
}

}  // namespace

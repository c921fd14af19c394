// Shared pieces of the application tests: a probe on the default channel
// and a processor over a command line with every option the checks read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/options_processor.h"
#include "logging/logging_test_util.h"

namespace apptest {

// Every record that reaches the default channel, as "probe|text".
class DefaultChannelTest : public logtest::LoggingTest {
protected:
    void SetUp() override {
        logtest::LoggingTest::SetUp();
        ASSERT_EQ(logtest::TuneProbe("probe", probe_), 0u);
        ASSERT_EQ(Logging::SetDefaultChannel("probe"), 0u);
    }
    std::vector<std::string> lines_;
    logtest::Probe probe_{"probe", &lines_};
};

// A provider of fixed descriptors.
class ListProvider : public TolvInstaller::OptionsProvider {
public:
    explicit ListProvider(std::vector<TolvInstaller::OptionDescriptor> options)
        : options_(std::move(options)) {}
    std::vector<TolvInstaller::OptionDescriptor> GetOptions() override { return options_; }

private:
    std::vector<TolvInstaller::OptionDescriptor> options_;
};

inline TolvInstaller::OptionDescriptor Option(const std::string& name, bool takesValue,
                                              const std::string& group = "g",
                                              const std::string& check = "") {
    TolvInstaller::OptionDescriptor d;
    d.name = name;
    d.takesValue = takesValue;
    d.group = group;
    d.check = check;
    d.description = [name] { return Core::WidenUtf8String("about " + name); };
    d.groupDescription = [group] { return Core::WidenUtf8String("Group " + group); };
    return d;
}

inline std::shared_ptr<ListProvider> Provider(std::vector<TolvInstaller::OptionDescriptor> v) {
    return std::make_shared<ListProvider>(std::move(v));
}

}  // namespace apptest

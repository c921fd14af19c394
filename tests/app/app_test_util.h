// Shared pieces of the application tests: a probe on the default channel
// and a processor over a command line with every option the checks read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/options_processor.h"
#include "app/services/specification.h"
#include "core/error.h"
#include "logging/logging_test_util.h"

namespace apptest {

// A specification unit held in memory: properties in the order first set.
class TestUnit : public EnterpriseInstaller::SpecificationUnit {
public:
    explicit TestUnit(std::u16string name = {}) : name_(std::move(name)) {}

    const std::u16string& GetName() const override { return name_; }
    bool HasProperty(const std::string& name) const override { return Find(name) != nullptr; }
    std::u16string GetProperty(const std::string& name) const override {
        if (const Property* p = Find(name)) return p->value;
        throw Common::Error(Common::MakeErrorLocation("tests/app", "apptest::TestUnit", 0),
                            0x006275A0);
    }
    std::vector<std::string> GetPropertyNames() const override {
        std::vector<std::string> names;
        for (const Property& p : properties_) names.push_back(p.name);
        return names;
    }
    void SetProperty(const std::string& name, const std::u16string& value) override {
        if (Property* p = Find(name))
            p->value = value;
        else
            properties_.push_back({name, value, false});
    }
    void SetHiddenProperty(const std::string& name, const std::u16string& value) override {
        SetProperty(name, value);
        Find(name)->hidden = true;
    }
    bool IsHiddenProperty(const std::string& name) const override {
        const Property* p = Find(name);
        return p && p->hidden;
    }

private:
    struct Property {
        std::string name;
        std::u16string value;
        bool hidden;
    };
    Property* Find(const std::string& name) {
        for (Property& p : properties_)
            if (p.name == name) return &p;
        return nullptr;
    }
    const Property* Find(const std::string& name) const {
        return const_cast<TestUnit*>(this)->Find(name);
    }

    std::u16string name_;
    std::vector<Property> properties_;
};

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

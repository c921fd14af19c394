// Shared pieces of the application tests: a probe on the default channel
// and a processor over a command line with every option the checks read.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/options_processor.h"
#include "app/services/specification.h"
#include "core/error.h"
#include "support/logging/logging_test_util.h"

namespace apptest {

// A specification unit held in memory, named apart from its properties.
class TestUnit : public EnterpriseInstaller::SpecificationUnit {
public:
    explicit TestUnit(std::u16string name = {}) : name_(std::move(name)) {}

    const std::u16string& GetName() const { return name_; }
    std::vector<std::string> GetPropertyNames() const override {
        std::vector<std::string> names;
        for (const auto& [name, p] : properties_) names.push_back(name);
        return names;
    }
    bool HasProperty(const std::string& name) const override {
        return properties_.count(name) != 0;
    }
    std::u16string GetProperty(const std::string& name) const override { return At(name).value; }
    void SetProperty(const std::string& name, const std::u16string& value) override {
        properties_[name].value = value;
    }
    EnterpriseInstaller::PropertyAttributes GetPropertyAttributes(
        const std::string& name) const override {
        return At(name).attributes;
    }
    void SetPropertyAttributes(const std::string& name,
                               const EnterpriseInstaller::PropertyAttributes& a) override {
        properties_[name].attributes = a;
    }

private:
    struct Property {
        std::u16string value;
        EnterpriseInstaller::PropertyAttributes attributes;
    };
    const Property& At(const std::string& name) const {
        auto it = properties_.find(name);
        if (it == properties_.end())
            throw EnterpriseInstaller::PropertyNotFoundError(
                Common::MakeErrorLocation("tests/app", "apptest::TestUnit", 0), name);
        return it->second;
    }

    std::u16string name_;
    std::map<std::string, Property> properties_;
};

// Test units in the order added, found by their names.
class TestSpecification : public EnterpriseInstaller::Specification {
public:
    std::shared_ptr<TestUnit> Add(const std::u16string& name) {
        units_.push_back(std::make_shared<TestUnit>(name));
        return units_.back();
    }
    void Put(std::shared_ptr<TestUnit> unit) { units_.push_back(std::move(unit)); }
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> Find(
        const std::u16string& name) const override {
        for (const auto& u : units_)
            if (u->GetName() == name) return u;
        return nullptr;
    }
    std::vector<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>> Select(
        const std::shared_ptr<EnterpriseInstaller::UnitFilter>& filter) const override {
        std::vector<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>> out;
        for (const auto& u : units_) {
            std::shared_ptr<EnterpriseInstaller::SpecificationUnit> unit = u;
            if (!filter || filter->Matches(unit)) out.push_back(unit);
        }
        return out;
    }
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> Get(
        const std::u16string& name) const override {
        return Find(name);
    }
    bool Any(const std::shared_ptr<EnterpriseInstaller::UnitFilter>& filter) const override {
        return !Select(filter).empty();
    }
    void Add(const std::shared_ptr<EnterpriseInstaller::SpecificationUnit>&) override {}

private:
    std::vector<std::shared_ptr<TestUnit>> units_;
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

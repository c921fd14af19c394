// Shared pieces of the front-end tests: an installer logic over a command
// line, a specification held in memory, an issue collector and a probe of
// the default log channel.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/issue.h"
#include "app/options_processor.h"
#include "app/preset.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "flow/flow_test_util.h"
#include "logic/installer_logic_base.h"
#include "winsys/testing.h"

namespace fronttest {

class Issues : public InstSupp::Consumer<EnterpriseInstaller::Issue> {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override { list.push_back(issue); }
    std::vector<std::uint32_t> Codes() const {
        std::vector<std::uint32_t> codes;
        for (const auto& i : list) codes.push_back(i.code);
        return codes;
    }
    std::vector<EnterpriseInstaller::Issue> list;
};

// The logic of a run without its service bundles; the machine is the
// test's when it sets one.
class TestLogic : public TolvInstaller::InstallerLogicBase {
public:
    std::shared_ptr<EnterpriseInstaller::System::Machine> GetMachine() override {
        return machine ? machine : InstallerLogicBase::GetMachine();
    }
    std::shared_ptr<EnterpriseInstaller::System::Machine> machine;

protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

inline std::shared_ptr<EnterpriseInstaller::SpecificationUnit> AddUnit(
    EnterpriseInstaller::Specification& specification, const std::u16string& id,
    const std::vector<std::pair<std::string, std::u16string>>& properties = {}) {
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", id);
    for (const auto& [name, value] : properties) unit->SetProperty(name, value);
    specification.Add(unit);
    return unit;
}

// A logic over the command line with the installer's options, the shipped
// preset and a specification holding the units the options write to.
inline std::shared_ptr<TestLogic> MakeLogic(const std::u16string& commandLine) {
    EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
    auto logic = std::make_shared<TestLogic>();
    auto processor = std::make_shared<TolvInstaller::OptionsProcessor>(commandLine);
    processor->Add(std::make_shared<TolvInstaller::InstallerOptionsProvider>());
    logic->SetOptionsProcessor(processor);
    logic->SetPreset(std::make_shared<TolvInstaller::ZarurOroZorInstallerPreset>());
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    AddUnit(*specification, u"intermediateSettings",
            {{"silentMode", u"0"}, {"continue", u"0"}, {"skipSha2KbCheck", u"0"}, {"fips", u""}});
    AddUnit(*specification, u"installationFiles",
            {{"settings.source", u""},
             {"settings.configurationFile", u""},
             {"settings.skipHttpsCertVerification", u"0"},
             {"settings.skipFileTrustVerification", u"0"}});
    AddUnit(*specification, u"product",
            {{"upgradeCode", u"{AAAAAAAA-0000-0000-0000-000000000001}"}});
    logic->SetSpecification(specification);
    return logic;
}

// The texts that reach the default channel, for the life of the object.
class LogProbe : public flowtest::LogProbe {
public:
    LogProbe() { Attach(); }
    ~LogProbe() { Detach(); }
    bool Contains(const std::string& piece) {
        for (const std::string& l : Lines())
            if (l.find(piece) != std::string::npos) return true;
        return false;
    }
};

}  // namespace fronttest

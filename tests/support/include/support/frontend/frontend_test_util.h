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
#include "core/resource.h"
#include "core/zip_file.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "frontend/console_wizard.h"
#include "logic/installer_logic_base.h"
#include "support/domain/files_test_util.h"
#include "support/flow/flow_test_util.h"
#include "support/operations/operations_test_util.h"
#include "winsys/testing.h"

namespace fronttest {

using Issues = optest::Issues;

// Executes the operation; the code of the error it throws (kept in
// `error`), 0 for none.
inline std::uint32_t Execute(EnterpriseInstaller::Operation& operation, Common::Error& error) {
    EnterpriseInstaller::OperationHandlerImpl handler(nullptr, nullptr, nullptr);
    try {
        operation.Execute(handler);
    } catch (const Common::Error& e) {
        error = e;
        return e.GetCode();
    }
    return 0;
}

// The string resources of the OpenSSL files.
inline const char* const kOpensslStrings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n"
    "<string name=\"msvcr-name\">msvcr120.dll</string>\n"
    "<string name=\"crypto_dll_name\">libcrypto-3.dll</string>\n"
    "<string name=\"ssl_dll_name\">libssl-3.dll</string>\n"
    "<string name=\"openssl_exe_name\">openssl.exe</string>\n"
    "<string name=\"openssl_exe_target_name\">openssl-3.exe</string>\n"
    "<string name=\"fips_dll_name\">fips.dll</string>\n"
    "<string name=\"fips_module_cnf_name\">fipsmodule.cnf</string>\n"
    "<string name=\"openssl_cnf_name\">openssl.cnf</string>\n"
    "</resource>\n";

// The program's archive replaced by a stored ZIP of the OpenSSL string
// resources and the entries given, for the object's life.
class ArchiveScope {
public:
    explicit ArchiveScope(std::vector<std::pair<std::string, std::string>> entries) {
        entries.insert(entries.begin(), {"resource.xml", kOpensslStrings});
        bytes_ = filestest::StoredZip(entries);
        Common::Detail::SetResourceDirectory(
            Common::OpenZipFile(Common::OpenMemoryInput(bytes_.data(), bytes_.size())));
    }
    ArchiveScope(const ArchiveScope&) = delete;
    ArchiveScope& operator=(const ArchiveScope&) = delete;
    ~ArchiveScope() { Common::Detail::SetResourceDirectory(nullptr); }

private:
    std::string bytes_;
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

// The edition's console: its Tune runs the operations the base collected.
class EditionConsole : public TolvInstaller::InstallationConsoleWizard {
public:
    using InstallationConsoleWizard::InstallationConsoleWizard;
    void Tune() override {
        InstallationConsoleWizard::Tune();
        GetPersistentLauncher().Run();
    }
};

// The texts that reach the default channel, for the life of the object.
class LogProbe : public flowtest::LogProbe {
public:
    LogProbe() { EXPECT_TRUE(Attach()); }
    ~LogProbe() { Detach(); }
    bool Contains(const std::string& piece) {
        for (const std::string& l : Lines())
            if (l.find(piece) != std::string::npos) return true;
        return false;
    }
};

}  // namespace fronttest

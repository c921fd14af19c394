// Shared pieces of the run-start tests: an installer logic without
// edition services, the program's appended archive as an in-memory ZIP,
// the sample product laid out in the machine, and debug values.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/options_processor.h"
#include "app/system_utilities.h"
#include "core/byte_source.h"
#include "core/resource.h"
#include "core/text.h"
#include "core/zip_file.h"
#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "flow/operation.h"
#include "logic/installer_logic_base.h"
#include "platform/reg_key.h"
#include "support/check_result.h"
#include "support/domain/files_test_util.h"
#include "winsys/registry.h"

namespace starttest {

namespace fs = std::filesystem;
using filestest::HostPath;
using filestest::ReadFile;
using filestest::StoredZip;
using filestest::WriteFile;

class Logic : public TolvInstaller::InstallerLogicBase {
public:
    std::shared_ptr<const TolvInstaller::InjectedData> injected;
    std::shared_ptr<EnterpriseInstaller::ProductExpert> expert;
    std::shared_ptr<const TolvInstaller::InjectedData> GetInjectedData() const override {
        return injected ? injected : InstallerLogicBase::GetInjectedData();
    }
    std::shared_ptr<EnterpriseInstaller::ProductExpert> GetProductExpert() const override {
        return expert ? expert : InstallerLogicBase::GetProductExpert();
    }

protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

// The installer's options parsed from `commandLine`.
inline std::shared_ptr<TolvInstaller::OptionsProcessor> Options(const std::u16string& commandLine) {
    auto options = std::make_shared<TolvInstaller::OptionsProcessor>(commandLine);
    options->Add(std::make_shared<TolvInstaller::InstallerOptionsProvider>());
    return options;
}

// Answers whether nothing of the product is installed.
class Expert : public EnterpriseInstaller::ProductExpert {
public:
    explicit Expert(bool nothingInstalled) : nothing_(nothingInstalled) {}
    EnterpriseInstaller::System::ProductPtr GetProduct() override { return nullptr; }
    bool IsNothingInstalled() override { return nothing_; }
    bool IsInstalled() override { return !nothing_; }
    bool IsUpgrade() override { return false; }

private:
    bool nothing_;
};

// A specification of the given units, each given as id and properties.
inline std::shared_ptr<EnterpriseInstaller::Specification> MakeSpecification(
    const std::vector<
        std::pair<std::u16string, std::vector<std::pair<std::string, std::u16string>>>>& units) {
    auto specification = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    for (const auto& [id, properties] : units) {
        auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
        unit->SetProperty("id", id);
        for (const auto& [name, value] : properties) unit->SetProperty(name, value);
        specification->Add(unit);
    }
    return specification;
}

inline std::shared_ptr<Logic> MakeLogic(const std::u16string& commandLine = u"") {
    auto logic = std::make_shared<Logic>();
    logic->SetOptionsProcessor(Options(commandLine));
    return logic;
}

// The program's appended archive, for the life of the object.
class ArchiveScope {
public:
    explicit ArchiveScope(const std::vector<std::pair<std::string, std::string>>& entries)
        : bytes_(StoredZip(entries)) {
        Common::Detail::SetResourceDirectory(
            Common::OpenZipFile(Common::OpenMemoryInput(bytes_.data(), bytes_.size())));
    }
    ~ArchiveScope() { Common::Detail::SetResourceDirectory(nullptr); }

private:
    std::string bytes_;
};

inline std::string ProductResourceXml() {
    return ReadFile(fs::path(WI_PRODUCT_DIR) / "resource.xml");
}

inline const char* const kPackages[] = {"Harvil.msi", "Harvil64.msi", "HarvilArm64.msi",
                                        "HarvilLegacyOs.msi", "HarvilLegacyOs64.msi"};

// The per-package database of a sample package, with its "ProductVersion"
// and "ProductArchitecture" replaced where given.
inline std::string PackageDatabase(const std::string& package, const std::string& version,
                                   const std::string& architecture = "") {
    const fs::path work =
        fs::temp_directory_path() / ("start-" + std::to_string(::getpid()) + "-" + package + ".db");
    fs::copy_file(fs::path(WI_SAMPLE_PACKAGES_DIR) / (package + ".db"), work,
                  fs::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    // The host file, past any file system the stand-in registers with SQLite.
    EXPECT_EQ(sqlite3_open_v2(work.c_str(), &db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK) << work;
    auto set = [&](const char* property, const std::string& value) {
        if (value.empty()) return;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "UPDATE Property SET Value = ?1 WHERE Property = ?2", -1,
                                     &statement, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(statement, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, property, -1, SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        EXPECT_EQ(sqlite3_changes(db), 1) << property;
        sqlite3_finalize(statement);
    };
    set("ProductVersion", version);
    set("ProductArchitecture", architecture);
    sqlite3_close(db);
    std::string bytes = ReadFile(work);
    fs::remove(work);
    return bytes;
}

// The sample product's files (resource.xml and the package databases) as
// name and bytes, the packages stamped with `version`; the arm64 package
// claims `arm64Architecture` when given.
inline std::vector<std::pair<std::string, std::string>> ProductFiles(
    const std::string& version, const std::string& arm64Architecture = "") {
    std::vector<std::pair<std::string, std::string>> files{{"resource.xml", ProductResourceXml()}};
    for (const char* package : kPackages)
        files.emplace_back(
            std::string(package) + ".db",
            PackageDatabase(
                package, version,
                std::string(package) == "HarvilArm64.msi" ? arm64Architecture : std::string()));
    return files;
}

// Lays the files out in C:\<folder> and as the ZIP file C:\<folder>.zip.
inline void WriteProduct(const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files) WriteFile(HostPath(folder + "\\" + name), bytes);
    WriteFile(HostPath(folder + ".zip"), StoredZip(files));
}

[[nodiscard]] inline ::testing::AssertionResult SetDebugValue(const char16_t* name,
                                                              const char16_t* value) {
    CHECK_FALSE(
        Common::RegistryWriteVariant(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Installer\\Debug",
                                     name, Common::RegValueVariant(std::u16string(value)), false));
    return ::testing::AssertionSuccess();
}

class Handler : public EnterpriseInstaller::OperationHandler {
public:
    void SetStatusText(const WCHAR*) override {}
    void* GetValue() override { return nullptr; }
    void* GetOwner() override { return nullptr; }
    bool IsInteractive() override { return false; }
};

inline void Run(EnterpriseInstaller::Operation& operation) {
    Handler handler;
    operation.Execute(handler);
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace starttest

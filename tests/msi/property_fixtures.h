// Shared pieces of the property-generator tests: doubles of the installer logic's
// services, and the specification fixtures of the property generators.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/preset.h"
#include "core/text.h"
#include "domain/installer_xml.h"
#include "domain/memory_specification.h"
#include "domain/selection_impl.h"
#include "domain/specification_unit_impl.h"
#include "fs/memory_file.h"
#include "msi/properties/generators_factory.h"
#include "settings/xml_config.h"

namespace msitest {

using EnterpriseInstaller::MsiProperties;
using EnterpriseInstaller::MsiProperty;
using EnterpriseInstaller::SpecificationUnit;

// The expert answers what the unit says in "test.installationState",
// "test.upgradeState" and "test.installationMode" (0 when absent).
class UnitExpert : public EnterpriseInstaller::ComponentExpert {
public:
    // The three answers come from the unit itself through Read, so a record in a fixture file sets
    // the expert's reply for its own unit and no table is kept here.
    std::uint32_t GetInstallationState(const std::shared_ptr<SpecificationUnit>& unit) override {
        return Read(*unit, "test.installationState");
    }
    std::uint32_t GetUpgradeState(const std::shared_ptr<SpecificationUnit>& unit) override {
        return Read(*unit, "test.upgradeState");
    }
    std::uint32_t GetInstallationMode(const std::shared_ptr<SpecificationUnit>& unit) override {
        return Read(*unit, "test.installationMode");
    }

private:
    // Absence alone yields 0. A property that is present must start with a number, because
    // std::stoi throws on empty or non-numeric text and ends the test with an exception. Parsing
    // is signed before the cast, so "-1" comes back as 4294967295.
    static std::uint32_t Read(const SpecificationUnit& unit, const std::string& key) {
        return unit.HasProperty(key) ? static_cast<std::uint32_t>(
                                           std::stoi(Core::ConvertToUtf8(unit.GetProperty(key))))
                                     : 0;
    }
};

class FixedModes : public EnterpriseInstaller::InstallationModeService {
public:
    std::int32_t GetInstallationMode(const std::u16string& packageName) override {
        // Counts every lookup, including those for packages that are not in the map.
        ++calls;
        // Uses find rather than operator[] so that a lookup never adds an entry. An unlisted
        // package and one listed with mode 0 give the same answer.
        auto found = modes.find(packageName);
        return found == modes.end() ? 0 : found->second;
    }
    std::map<std::u16string, std::int32_t> modes;
    int calls = 0;
};

class FixedPreset : public TolvInstaller::ZarurOroZorInstallerPreset {
public:
    // The type cannot change after construction, so LoadCases swaps in a new preset object when a
    // case names its own productType.
    explicit FixedPreset(int productType) : productType_(productType) {}
    int GetProductType() const override { return productType_; }

private:
    int productType_;
};

// The logic's services; counts how often the factory asks for them.
class FixtureLogic : public EnterpriseInstaller::MsiPropertiesLogic {
public:
    // Each getter hands out a pointer to the same object the fixture holds, so units or modes
    // added later are seen by whoever already asked.
    std::shared_ptr<EnterpriseInstaller::Specification> GetSpecification() override {
        ++asked;
        return specification;
    }
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> GetComponentExpert() override {
        ++asked;
        return expert;
    }
    std::shared_ptr<EnterpriseInstaller::InstallationModeService>
    GetComponentInstallationModeService() override {
        ++asked;
        return modes;
    }
    std::shared_ptr<TolvInstaller::Preset> GetPreset() override {
        ++asked;
        return preset;
    }

    std::shared_ptr<EnterpriseInstaller::Specification> specification =
        std::make_shared<EnterpriseInstaller::MemorySpecification>();
    // Kept as the concrete double, like modes below, so that tests can reach members the service
    // interface does not declare, such as the modes map and its call counter.
    std::shared_ptr<UnitExpert> expert = std::make_shared<UnitExpert>();
    std::shared_ptr<FixedModes> modes = std::make_shared<FixedModes>();
    // Product type 2 applies to every case without a productType attribute.
    std::shared_ptr<TolvInstaller::Preset> preset = std::make_shared<FixedPreset>(2);
    // One total over all four getters: it shows how many requests were made, not which service was
    // asked for.
    int asked = 0;
};

// One row of a fixture file: the generator, the package, the units of the
// specification and the properties expected, or the error text expected.
struct Case {
    std::string file;
    std::string name;
    std::string generator;
    std::u16string package;
    std::int32_t purpose = 0;
    // Every default-constructed Case gets its own services, so units and counters do not leak
    // between cases. Copying a Case copies only the pointer, and the copies then share one logic.
    std::shared_ptr<FixtureLogic> logic = std::make_shared<FixtureLogic>();
    MsiProperties expected;
    std::u16string error;
    // Kept apart from the text so that a case can expect an error whose text is empty.
    bool hasError = false;
};

// A missing attribute and an empty one both read as an empty string. Where the difference matters,
// LoadCases checks Attributes.count first.
inline std::u16string Attribute(const xml_parser::tag& tag, const std::string& name) {
    auto found = tag.Attributes.find(name);
    return found == tag.Attributes.end() ? std::u16string() : found->second;
}

inline std::string Narrow(const std::u16string& text) {
    return Core::ConvertToUtf8(text);
}

// The cases of tests/data/msi_properties/<file>: <case> elements with the
// attributes name, generator, package, and optionally mode (the package's
// installation mode), productType (the preset's), purpose and error; an
// installer/db of records; and <expect name value hidden> in order.
inline std::vector<Case> LoadCases(const std::string& file) {
    std::ifstream in(std::string(WI_MSI_TEST_DATA) + "/" + file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // This expectation does not stop the function; the file name is streamed so that a missing or
    // empty fixture can be told from the others.
    EXPECT_FALSE(text.empty()) << file;
    std::unique_ptr<Common::MemoryFile> memory(Common::MemoryFile::Create());
    memory->Write(text.data(), static_cast<std::uint32_t>(text.size()));
    // Writing comes first, so the file is taken back to its start before the parser reads it.
    memory->Rewind();
    const auto root = InstSupp::LoadXmlDocument(*memory);
    std::vector<Case> cases;
    for (const auto& element : root->Children) {
        if (element->Name != "case") continue;
        Case c;
        c.file = file;
        c.name = Narrow(Attribute(*element, "name"));
        c.generator = Narrow(Attribute(*element, "generator"));
        c.package = Attribute(*element, "package");
        if (element->Attributes.count("purpose"))
            c.purpose = std::stoi(Narrow(Attribute(*element, "purpose")));
        // The mode is stored under c.package, so the package attribute has to be read before this
        // step.
        if (element->Attributes.count("mode"))
            c.logic->modes->modes[c.package] = std::stoi(Narrow(Attribute(*element, "mode")));
        if (element->Attributes.count("productType")) {
            c.logic->preset = std::make_shared<FixedPreset>(
                std::stoi(Narrow(Attribute(*element, "productType"))));
        }
        if (element->Attributes.count("error")) {
            c.hasError = true;
            c.error = Attribute(*element, "error");
        }
        // A case without installer/db keeps the empty specification it was created with.
        if (const auto* db = InstSupp::GetXpath(element.get(), "installer/db")) {
            for (const auto& record : db->Children) {
                if (record->Name != "record") continue;
                auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
                // Every record is read with the same two arguments, x64 and modern, so a fixture
                // cannot vary them from case to case.
                EnterpriseInstaller::ReadUnit(*record, *unit, u"x64", u"modern");
                c.logic->specification->Add(unit);
            }
        }
        for (const auto& expect : element->Children) {
            if (expect->Name != "expect") continue;
            // Only the exact text "1" marks a property hidden; "true" or a missing attribute gives
            // a visible one.
            c.expected.emplace_back(Attribute(*expect, "name"), Attribute(*expect, "value"),
                                    Attribute(*expect, "hidden") == u"1");
        }
        cases.push_back(std::move(c));
    }
    // A file that parses but holds no case elements would otherwise let a loop over its cases pass
    // without checking anything.
    EXPECT_FALSE(cases.empty()) << file;
    return cases;
}

// The list is built on first call, so it is ready even when used during static initialization, for
// instance to instantiate parameterized tests. A new fixture file has to be added here to be part
// of it.
inline const std::vector<std::string>& FixtureFiles() {
    static const std::vector<std::string> files = {"registration.xml", "service.xml", "network.xml",
                                                   "option.xml"};
    return files;
}

}  // namespace msitest

namespace EnterpriseInstaller {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MsiProperty. Failed comparisons then print name=value instead of raw bytes.
inline void PrintTo(const MsiProperty& p, std::ostream* os) {
    *os << Core::ConvertToUtf8(p.name) << "=" << Core::ConvertToUtf8(p.value)
        << (p.hidden ? " (hidden)" : "");
}
}  // namespace EnterpriseInstaller

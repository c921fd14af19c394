// Reading and writing installer XML.
#include "domain/installer_xml.h"

#include <algorithm>

#include "app/services/installer_services.h"
#include "core/text.h"
#include "domain/installation_file_errors.h"
#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "fs/xml_file_stream.h"
#include "settings/xml_config.h"

WI_SOURCE_FILE("enterprise/installer/domain/configuration/installer_xml");

namespace EnterpriseInstaller {

namespace {

bool ListHolds(const std::u16string& list, const std::u16string& item) {
    const auto items = SplitList(list);
    return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

void ReadUnit(const xml_parser::tag& record, SpecificationUnit& unit,
              const std::u16string& architecture, const std::u16string& generation) {
    for (const auto& field : record.Children) {
        if (field->Name != "field") continue;
        std::string name;
        std::u16string value;
        bool explicitValue = false;
        PropertyAttributes attributes;
        bool applies = true;
        for (const auto& [key, text] : field->Attributes) {
            if (key == "arch" && !ListHolds(text, architecture)) applies = false;
            if (key == "osGen" && text != generation) applies = false;
            if (!applies) break;
            if (key == "name") {
                name = Common::WideToAscii(text);
            } else if (key == "value") {
                value = text;
                explicitValue = true;
            } else {
                attributes[key] = text;
            }
        }
        if (!applies) continue;
        if (name.empty())
            throw InternalError(WI_LOCATION_AT("EnterpriseInstaller::ReadUnit", __LINE__));
        if (!explicitValue) {
            for (const auto& piece : field->Text) value += piece;
        }
        unit.SetProperty(name, value);
        if (!attributes.empty()) unit.SetPropertyAttributes(name, attributes);
    }
}

void ReadUnitsFromFile(i_file& file, Specification& specification, const std::string& architecture,
                       const std::string& generation) {
    Common::Error failure;
    const std::unique_ptr<xml_parser::tag> root = InstSupp::LoadXmlDocument(file, &failure);
    // What is wrong and where (line, column) is said; the caller names the
    // file.
    if (!root) throw failure;
    const xml_parser::tag* db = InstSupp::GetXpath(root.get(), "installer/db");
    if (!db)
        throw FilesError(WI_LOCATION_AT("EnterpriseInstaller::ReadUnitsFromFile", __LINE__),
                         kConfigurationWithoutUnits, kMsgConfigurationWithoutUnits, {});
    const std::u16string arch = Core::WidenUtf8String(architecture);
    const std::u16string gen = Core::WidenUtf8String(generation);
    for (const auto& record : db->Children) {
        auto a = record->Attributes.find("arch");
        if (a != record->Attributes.end() && !ListHolds(a->second, arch)) continue;
        auto g = record->Attributes.find("osGen");
        if (g != record->Attributes.end() && g->second != gen) continue;
        auto unit = std::make_shared<SpecificationUnitImpl>();
        ReadUnit(*record, *unit, arch, gen);
        specification.Add(unit);
    }
}

std::shared_ptr<Specification> CreateSpecificationFromFile(i_file& file,
                                                           const std::string& generation,
                                                           const std::string& architecture) {
    auto specification = std::make_shared<MemorySpecification>();
    ReadUnitsFromFile(file, *specification,
                      architecture.empty() ? GetSystemArchitecture() : architecture,
                      generation.empty() ? GetSystemGeneration() : generation);
    return specification;
}

void WriteUnit(const SpecificationUnit& unit, xml_parser::tag& record, bool hideSecrets) {
    for (const auto& name : unit.GetPropertyNames()) {
        auto field = std::make_unique<xml_parser::tag>("field");
        const PropertyAttributes attributes = unit.GetPropertyAttributes(name);
        for (const auto& [key, text] : attributes) field->Attributes[key] = text;
        // A secret stays out by its kind too, whatever the product data marks.
        const bool hidden = attributes.count("hidden") != 0 || IsSecretSetting(name);
        field->Attributes["name"] = Core::WidenUtf8String(name);
        field->Attributes["value"] = hidden && hideSecrets ? u"" : unit.GetProperty(name);
        record.InsertChild(record.Text.size(), std::move(field));
    }
}

void WriteUnitsToFile(const Specification& specification, o_file& file, bool hideSecrets) {
    auto root = std::make_unique<xml_parser::tag>("root");
    auto installer = std::make_unique<xml_parser::tag>("installer");
    auto db = std::make_unique<xml_parser::tag>("db");
    for (const auto& unit : specification.Select(nullptr)) {
        auto record = std::make_unique<xml_parser::tag>("record");
        WriteUnit(*unit, *record, hideSecrets);
        db->InsertChild(db->Text.size(), std::move(record));
    }
    installer->InsertChild(installer->Text.size(), std::move(db));
    root->InsertChild(root->Text.size(), std::move(installer));
    xml_parser::document document;
    document.SetRoot(std::move(root));
    xml_parser::ofile_output output(&file);
    xml_parser::WriteDocument(document, output, xml_parser::WRITE_INDENT | xml_parser::WRITE_BOM);
    if (!output.IsOk()) throw output.TakeLastError();
}

std::shared_ptr<si_file> OpenLocalizedResourceXml(InstallationFiles& files,
                                                  const std::string& language) {
    if (!language.empty() && language != "en") {
        try {
            return files.Open(Core::WidenUtf8String(language) + u"/resource.xml");
        } catch (const Common::Error&) {
            // A missing or unreadable translation falls back to the default.
        }
    }
    return files.Open(u"resource.xml");
}

}  // namespace EnterpriseInstaller

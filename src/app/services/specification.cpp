// The shared helpers of units and specifications, the list syntax of unit
// values and the installed creator of a specification's selection.
#include "app/services/specification.h"

#include "core/format.h"
#include "core/messages.h"
#include "core/tokens.h"

WI_SOURCE_FILE("installer/app/services/specification");

namespace InstSupp {

void ThrowIteratorPastEnd() {
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("InstSupp::StlContainerIterator::Value", __LINE__), kIteratorPastEnd,
        Common::GetMessageText(5135));
}

std::shared_ptr<AndFilter<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>>>
CreateAndFilter() {
    return std::make_shared<AndFilter<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>>>();
}

std::shared_ptr<EnterpriseInstaller::UnitFilter> CreateEmptyFilter() {
    return std::make_shared<EmptyFilter<std::shared_ptr<EnterpriseInstaller::SpecificationUnit>>>();
}

}  // namespace InstSupp

namespace EnterpriseInstaller {

namespace {
SelectionCreator g_selectionCreator = nullptr;

// Collects the pieces between the separators.
class ListCollector : public Core::TokenAnalyzer {
public:
    explicit ListCollector(std::vector<std::u16string>& items) : items_(items) {}
    void OnBegin() override {}
    void OnSeparator(const std::u16string&) override {}
    void OnToken(const std::u16string& token) override { items_.push_back(token); }
    void OnEnd() override {}

private:
    std::vector<std::u16string>& items_;
};
}  // namespace

Common::Error PropertyNotFoundError(const Common::ErrorLocation& location,
                                    const std::string& name) {
    return Common::Error::ErrorWithTextFromLocation(
        location, kPropertyNotFound, Common::FormatMessage(Common::GetMessageText(5140), name));
}

Common::Error InternalError(const Common::ErrorLocation& location) {
    return Common::Error::ErrorWithTextFromLocation(location, kInternalError,
                                                    Common::GetMessageText(5135));
}

bool IsSecretSetting(const std::string& name) {
    // Only a unit's settings hold values; other properties (such as
    // "msi.property.servicePassword") name things.
    if (name.rfind("settings.", 0) != 0) return false;
    std::string last = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
    for (char& c : last)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto endsWith = [&last](const char* tail) {
        const std::size_t n = std::char_traits<char>::length(tail);
        return last.size() >= n && last.compare(last.size() - n, n, tail) == 0;
    };
    return endsWith("password") || endsWith("token") || endsWith("secret") || last == "clientid";
}

bool IsHiddenProperty(const SpecificationUnit& unit, const std::string& name) {
    return unit.HasProperty(name) &&
           (IsSecretSetting(name) || unit.GetPropertyAttributes(name).count("hidden") != 0);
}

void SetHiddenProperty(SpecificationUnit& unit, const std::string& name,
                       const std::u16string& value) {
    unit.SetProperty(name, value);
    PropertyAttributes attributes = unit.GetPropertyAttributes(name);
    attributes["hidden"] = u"1";
    unit.SetPropertyAttributes(name, attributes);
}

std::vector<std::u16string> SplitList(const std::u16string& value) {
    std::vector<std::u16string> pieces;
    Core::TokenOptions options;
    options.separators.insert(u";");
    options.escape = u"\\";
    ListCollector collector(pieces);
    Core::ParseTokenSet(value, options, collector);

    Core::TokenReplacer replacer;
    replacer.SetToken(u"\\;", u";");
    replacer.SetToken(u"\\\\", u"\\");
    std::vector<std::u16string> items;
    items.reserve(pieces.size());
    for (const auto& piece : pieces) items.push_back(replacer.Replace(piece));
    return items;
}

void SetSelectionCreator(SelectionCreator creator) {
    g_selectionCreator = creator;
}

std::shared_ptr<Selection> CreateSelection(const std::shared_ptr<Specification>& specification) {
    if (!g_selectionCreator) {
        throw Common::Error(WI_LOCATION_AT("EnterpriseInstaller::CreateSelection", __LINE__),
                            kNoSelectionCreator);
    }
    return g_selectionCreator(specification);
}

}  // namespace EnterpriseInstaller

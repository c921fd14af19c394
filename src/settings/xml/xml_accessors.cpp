// Element handles, documents and the element-path helpers.
#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "settings/xml_config.h"

WI_SOURCE_FILE("core/common/xml/accessor");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace Core {
namespace Xml {

namespace {

Common::Error CannotFindTag(const Common::ErrorLocation& location, const std::string& name) {
    return Common::Error::ErrorWithTextFromLocation(
        location, kCannotFindTag, Common::FormatMessage(Common::GetMessageText(5076), name));
}

}  // namespace

ConstAccessor ConstAccessor::operator[](const std::string& name) const {
    if (!m_element) throw CannotFindTag(AT("Core::Xml::ConstAccessor::operator[]"), m_name);
    return ConstAccessor(m_element->FindChild(name), name);
}

std::u16string ConstAccessor::GetStringValue() const {
    if (!m_element) throw CannotFindTag(AT("Core::Xml::ConstAccessor::GetStringValue"), m_name);
    return m_element->Text.empty() ? std::u16string() : m_element->Text.front();
}

void Accessor::SetStringValue(const std::u16string& value) {
    if (m_element->Text.empty())
        m_element->Text.push_back(value);
    else
        m_element->Text.front() = value;
}

Accessor Accessor::GetOrCreateChild(const std::string& name) {
    if (xml_parser::tag* child = m_element->FindChild(name)) return Accessor(child);
    auto child = std::make_unique<xml_parser::tag>(name);
    xml_parser::tag* raw = child.get();
    if (m_element->Text.empty()) m_element->Text.emplace_back();
    m_element->InsertChild(m_element->Text.size(), std::move(child));
    return Accessor(raw);
}

std::string ElementPath(const xml_parser::tag* element, const std::string& suffix) {
    std::vector<const std::string*> names;
    for (const xml_parser::tag* e = element; e; e = e->Parent) names.push_back(&e->Name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += **it;
    }
    if (!suffix.empty()) path += "/" + suffix;
    return path;
}

XmlFileBase::XmlFileBase(std::unique_ptr<xml_parser::tag> root)
    : m_root(std::move(root)), m_constAccessor(m_root.get(), m_root ? m_root->Name : "") {}

XmlFileBase::~XmlFileBase() = default;

File::File(const std::u16string& path)
    : XmlFileBase(FileUtils::LoadXmlFile(path)), m_path(path), m_accessor(Root()) {}

void File::Save(unsigned) {
    FileUtils::SaveXmlFile(m_path, *Root());
}

}  // namespace Xml
}  // namespace Core

namespace InstSupp {

std::unique_ptr<xml_parser::tag> LoadXmlDocument(i_file& input, Common::Error* failure) {
    class Input : public xml_parser::input_stream {
    public:
        explicit Input(i_file& file) : m_file(file) {}
        void Read(void* buffer, std::size_t size, std::size_t* count) override {
            std::uint32_t n = 0;
            if (IsOk()) {
                m_file.Read(buffer,
                            static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 30)), &n);
                if (!m_file.IsOk()) SetLastError(m_file.PeekLastError());
            }
            if (count) *count = n;
        }

    private:
        i_file& m_file;
    } stream(input);
    xml_parser::document document;
    int line = 0, column = 0;
    xml_parser::ParseFailure problem;
    if (!xml_parser::ParseDocument(document, stream, line, column, &problem)) {
        if (failure)
            *failure = stream.IsOk() ? FileUtils::XmlParseError(AT("InstSupp::LoadXmlDocument"),
                                                                line, column, problem)
                                     : stream.TakeLastError();
        return nullptr;
    }
    return document.ReleaseRoot();
}

xml_parser::tag* GetXpath(const xml_parser::tag* element, const std::string& path) {
    if (!element)
        throw Common::Error::ErrorWithTextFromLocation(
            AT("InstSupp::GetXpath"), kTagIsNull,
            Common::FormatMessage(Common::GetMessageText(5079), path));
    const std::u16string wide = Core::WidenUtf8String(path);
    xml_parser::tag* current = const_cast<xml_parser::tag*>(element);
    std::size_t start = 0;
    while (current) {
        const std::size_t end = wide.find(u'/', start);
        const std::u16string component =
            wide.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        current = component.empty() ? nullptr : current->FindChild(Core::ConvertToUtf8(component));
        if (end == std::u16string::npos) break;
        start = end + 1;
    }
    return current;
}

std::u16string GetAttributeW(const std::map<std::string, std::u16string>& attributes,
                             const std::string& name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::u16string() : it->second;
}

std::string GetAttribute(const std::map<std::string, std::u16string>& attributes,
                         const std::string& name) {
    return Common::WideToAscii(GetAttributeW(attributes, name));
}

bool HasAttribute(const xml_parser::tag* element, const std::string& name) {
    return element && element->Attributes.count(name) != 0;
}

}  // namespace InstSupp

// XML configuration files: handles of elements, visitors, documents that
// are loaded and saved whole, the multi-file configuration of a directory,
// the XML file functions and the element-path helpers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/xml_parser.h"
#include "fs/file_object.h"

namespace Core {
namespace Xml {

constexpr std::uint32_t kCannotFindTag = 0x023F0002;

// A read-only handle of an element (or of none); `name` is the element
// name it was asked for.
class ConstAccessor {
public:
    ConstAccessor() = default;
    ConstAccessor(const xml_parser::tag* element, std::string name)
        : m_element(element), m_name(std::move(name)) {}

    // The first child named `name` (a handle of none when there is none).
    // Throws 0x023F0002 naming this handle when it has no element.
    ConstAccessor operator[](const std::string& name) const;
    // The element's first text piece; throws like operator[].
    std::u16string GetStringValue() const;

    const xml_parser::tag* Element() const { return m_element; }
    const std::string& Name() const { return m_name; }

private:
    const xml_parser::tag* m_element = nullptr;
    std::string m_name;
};

// A writable handle of an element.
class Accessor {
public:
    Accessor() = default;
    explicit Accessor(xml_parser::tag* element) : m_element(element) {}

    // Replaces the first text piece (or adds one); later pieces stay.
    void SetStringValue(const std::u16string& value);
    // The first child named `name`, created as the last child when missing.
    Accessor GetOrCreateChild(const std::string& name);

    xml_parser::tag* Element() const { return m_element; }

private:
    xml_parser::tag* m_element = nullptr;
};

class TagProcessor {
public:
    TagProcessor() = default;
    TagProcessor(const TagProcessor&) = delete;
    TagProcessor& operator=(const TagProcessor&) = delete;
    virtual ~TagProcessor() = default;
    virtual void Process(ConstAccessor element) = 0;
};

class Processor {
public:
    Processor() = default;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;
    virtual ~Processor() = default;
    virtual void Process(Accessor element) = 0;
};

// The names from the root down to the element joined with '/', then '/'
// and the suffix when it is not empty.
std::string ElementPath(const xml_parser::tag* element, const std::string& suffix);

class XmlFileBase {
public:
    explicit XmlFileBase(std::unique_ptr<xml_parser::tag> root);
    XmlFileBase(const XmlFileBase&) = delete;
    XmlFileBase& operator=(const XmlFileBase&) = delete;
    virtual ~XmlFileBase();

    ConstAccessor GetConstAccessor() const { return m_constAccessor; }
    xml_parser::tag* Root() const { return m_root.get(); }

private:
    std::unique_ptr<xml_parser::tag> m_root;
    ConstAccessor m_constAccessor;
};

class ReadOnlyFile {
public:
    virtual ~ReadOnlyFile() = default;
    virtual ConstAccessor GetReadOnlyAccessor() const = 0;
};

// A document loaded from its path that can be saved back.
class File : public ReadOnlyFile, public XmlFileBase {
public:
    // Throws the error of FileUtils::LoadXmlFile.
    explicit File(const std::u16string& path);

    ConstAccessor GetReadOnlyAccessor() const override { return GetConstAccessor(); }
    Accessor GetAccessor() const { return m_accessor; }
    const std::u16string& Path() const { return m_path; }
    // Writes the tree back to the path (FileUtils::SaveXmlFile).
    void Save(unsigned flags);

private:
    std::u16string m_path;
    Accessor m_accessor;
};

// The XML files of one directory.
class MultiFileConfig {
public:
    struct Filter {
        std::string fileSuffix;
        std::string rootTag;
    };

    using LoadedFile = std::pair<std::shared_ptr<xml_parser::tag>, std::u16string>;

    // Fills a config while its directory is scanned.
    class ConfigFileAccessor {
    public:
        ConfigFileAccessor(MultiFileConfig& config, std::u16string directory, std::string suffix,
                           std::string rootTag);
        ConfigFileAccessor(const ConfigFileAccessor&) = delete;
        ConfigFileAccessor& operator=(const ConfigFileAccessor&) = delete;

        bool AcceptsFile(const std::u16string& name) const;
        // Loads an accepted file; always asks the listing to go on (false).
        bool OnFile(const std::u16string& name, const std::u16string& fullPath);

    private:
        MultiFileConfig& m_config;
        std::u16string m_directory;
        std::string m_suffix;
        std::string m_rootTag;
    };

    // Scans the directory; an error of the listing itself propagates.
    MultiFileConfig(const std::u16string& directory, const Filter& filter);

    void Enumerate(const std::string& path, TagProcessor& processor) const;
    // Visits every element the path reaches, then saves every file.
    void Process(const std::string& path, Processor& processor);

    const std::vector<LoadedFile>& Files() const { return m_files; }
    // Every element the path reaches below `root`, in document order.
    static std::vector<xml_parser::tag*> FindElements(xml_parser::tag* root,
                                                      const std::string& path);

private:
    std::vector<LoadedFile> m_files;
};

}  // namespace Xml
}  // namespace Core

namespace FileUtils {

constexpr std::uint32_t kXmlParseFailed = 0x003B0001;

// 0x003B0001 with the parameters "line" and "column", its text saying where
// and what is wrong ("Failed to parse the XML at line 3, column 7: the file
// ends before the element 'db' is closed.").
Common::Error XmlParseError(const Common::ErrorLocation& location, int line, int column,
                            const xml_parser::ParseFailure& failure);

// The parsed root element (owned by the caller). Throws 0x025E0007 with the
// path, caused by the parse error above (or by the file's own error when it
// could not be read).
std::unique_ptr<xml_parser::tag> LoadXmlFile(const std::u16string& path);
// Writes the tree with a byte-order mark, the XML header line and indented
// elements. The document goes to a new file beside the target, which then
// replaces the target: a failure leaves the old file as it was. Throws
// 0x025E0009 with the path.
void SaveXmlFile(const std::u16string& path, const xml_parser::tag& root,
                 const security_source* security = nullptr);
// Saves a document that holds only an empty root element.
void CreateEmptyXmlFile(const std::u16string& path, const std::string& rootName, unsigned flags);

}  // namespace FileUtils

namespace InstSupp {

constexpr std::uint32_t kTagIsNull = 0x02E80004;

// The parsed root, or null when the text does not parse; then `failure`,
// when given, holds the parse error (FileUtils::XmlParseError) or the
// input's own error when it could not be read.
std::unique_ptr<xml_parser::tag> LoadXmlDocument(i_file& input, Common::Error* failure = nullptr);
// The element reached by the path's components (each the first child of
// that name); null when a step has none. A null element throws 0x02E80004.
xml_parser::tag* GetXpath(const xml_parser::tag* element, const std::string& path);
std::u16string GetAttributeW(const std::map<std::string, std::u16string>& attributes,
                             const std::string& name);
std::string GetAttribute(const std::map<std::string, std::u16string>& attributes,
                         const std::string& name);
bool HasAttribute(const xml_parser::tag* element, const std::string& name);

}  // namespace InstSupp

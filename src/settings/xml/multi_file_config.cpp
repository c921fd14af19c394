// The multi-file configuration: the accepted XML files of one directory,
// read whole when the directory is scanned.
#include "core/trace.h"
#include "fs/file_utils.h"
#include "settings/xml_config.h"

WI_SOURCE_FILE("core/common/xml/multi_file_config");

namespace Core {
namespace Xml {

MultiFileConfig::ConfigFileAccessor::ConfigFileAccessor(MultiFileConfig& config,
                                                        std::u16string directory,
                                                        std::string suffix, std::string rootTag)
    : m_config(config),
      m_directory(std::move(directory)),
      m_suffix(std::move(suffix)),
      m_rootTag(std::move(rootTag)) {}

bool MultiFileConfig::ConfigFileAccessor::AcceptsFile(const std::u16string& name) const {
    if (m_suffix.empty() || name.size() <= m_suffix.size()) return false;
    const std::size_t at = name.size() - m_suffix.size();
    for (std::size_t i = 0; i < m_suffix.size(); ++i)
        if (name[at + i] != static_cast<char16_t>(static_cast<unsigned char>(m_suffix[i])))
            return false;
    return true;
}

bool MultiFileConfig::ConfigFileAccessor::OnFile(const std::u16string& name,
                                                 const std::u16string& fullPath) {
    if (!AcceptsFile(name)) return false;
    try {
        std::shared_ptr<xml_parser::tag> root(FileUtils::LoadXmlFile(fullPath));
        if (!m_rootTag.empty() && root->Name != m_rootTag) return false;
        m_config.m_files.emplace_back(std::move(root), fullPath);
    } catch (const Common::Error& e) {
        Common::TraceError(4, e);
    }
    return false;
}

MultiFileConfig::MultiFileConfig(const std::u16string& directory, const Filter& filter) {
    ConfigFileAccessor accessor(*this, directory, filter.fileSuffix, filter.rootTag);
    FileUtils::EnumerateFilesInDirectory(
        directory,
        [&accessor](const std::u16string& name, const std::u16string& fullPath) {
            return accessor.OnFile(name, fullPath);
        },
        false, false);
}

std::vector<xml_parser::tag*> MultiFileConfig::FindElements(xml_parser::tag* root,
                                                            const std::string& path) {
    std::vector<xml_parser::tag*> set{root};
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string component =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::vector<xml_parser::tag*> next;
        for (xml_parser::tag* element : set)
            for (auto& child : element->Children)
                if (child->Name == component) next.push_back(child.get());
        set.swap(next);
        if (end == std::string::npos || set.empty()) break;
        start = end + 1;
    }
    return set;
}

void MultiFileConfig::Enumerate(const std::string& path, TagProcessor& processor) const {
    for (const LoadedFile& file : m_files)
        for (xml_parser::tag* element : FindElements(file.first.get(), path))
            processor.Process(ConstAccessor(element, element->Name));
}

void MultiFileConfig::Process(const std::string& path, Processor& processor) {
    for (const LoadedFile& file : m_files)
        for (xml_parser::tag* element : FindElements(file.first.get(), path))
            processor.Process(Accessor(element));
    for (const LoadedFile& file : m_files) FileUtils::SaveXmlFile(file.second, *file.first);
}

}  // namespace Xml
}  // namespace Core

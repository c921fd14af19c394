// Shared pieces of the domain tests: units made from property lists.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"

namespace domaintest {

inline std::shared_ptr<EnterpriseInstaller::SpecificationUnitImpl> Unit(
    std::initializer_list<std::pair<const char*, const char16_t*>> properties) {
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    for (const auto& [name, value] : properties) unit->SetProperty(name, value);
    return unit;
}

// The text of a Common::Error thrown by the call, or "no error".
template <class F>
std::u16string ErrorText(F&& call) {
    try {
        call();
    } catch (const Common::Error& e) {
        return e.GetText();
    }
    return u"no error";
}

}  // namespace domaintest

#include "fs/memory_file.h"

namespace domaintest {

// A memory file holding the bytes, at its start.
inline std::shared_ptr<Common::MemoryFile> FileOf(const std::string& bytes) {
    std::shared_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
    if (!bytes.empty()) file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    file->Rewind();
    return file;
}

// The whole contents of a memory file.
inline std::string BytesOf(Common::MemoryFile& file) {
    const auto size = static_cast<std::size_t>(file.GetSize());
    const char* data = static_cast<const char*>(file.GetData());
    return size ? std::string(data, size) : std::string();
}

}  // namespace domaintest

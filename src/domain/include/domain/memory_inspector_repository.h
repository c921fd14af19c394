// Inspectors by identifier: the checks that component units name in
// "selection.disabled.checks".
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/services/inspection.h"

namespace EnterpriseInstaller {

class InspectorRepository {
public:
    InspectorRepository() = default;
    InspectorRepository(const InspectorRepository&) = delete;
    InspectorRepository& operator=(const InspectorRepository&) = delete;
    virtual ~InspectorRepository() = default;
    virtual bool Contains(const std::u16string& id) const = 0;
    virtual std::shared_ptr<Inspector> GetById(const std::u16string& id) const = 0;
    virtual void Add(const std::u16string& id, std::shared_ptr<Inspector> inspector) = 0;
};

// Identifiers compare exactly; the first registration of an id stays.
class MemoryInspectorRepository : public InspectorRepository {
public:
    bool Contains(const std::u16string& id) const override;
    // Throws "An inspector with ID '{0}' is not found in the repository."
    std::shared_ptr<Inspector> GetById(const std::u16string& id) const override;
    // A null inspector throws "An internal error."
    void Add(const std::u16string& id, std::shared_ptr<Inspector> inspector) override;

private:
    std::map<std::u16string, std::shared_ptr<Inspector>> inspectors_;
};

constexpr std::uint32_t kInspectorNotFound = 0x006275A3;

}  // namespace EnterpriseInstaller

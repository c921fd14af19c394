// Inspectors by identifier, held in memory.
#include "domain/memory_inspector_repository.h"

#include "app/services/specification.h"
#include "core/format.h"
#include "core/messages.h"

// Keeps shared inspectors in a map keyed by identifier. The first inspector added under an
// identifier stays there, and GetById throws for an identifier it does not hold, so a caller that
// is unsure asks Contains first.
WI_SOURCE_FILE("enterprise/installer/domain/installer/impl/memory_inspector_repository");

namespace EnterpriseInstaller {

bool MemoryInspectorRepository::Contains(const std::u16string& id) const {
    return inspectors_.count(id) != 0;
}

std::shared_ptr<Inspector> MemoryInspectorRepository::GetById(const std::u16string& id) const {
    auto it = inspectors_.find(id);
    if (it == inspectors_.end()) {
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("MemoryInspectorRepository::GetById", __LINE__), kInspectorNotFound,
            Common::FormatMessage(Common::GetMessageText(5143), id));
    }
    return it->second;
}

void MemoryInspectorRepository::Add(const std::u16string& id,
                                    std::shared_ptr<Inspector> inspector) {
    // A second Add under a known identifier is dropped silently, even with a null inspector,
    // because this test comes before the null check.
    if (Contains(id)) return;
    if (!inspector) throw InternalError(WI_LOCATION_AT("MemoryInspectorRepository::Add", __LINE__));
    if (!inspectors_.emplace(id, std::move(inspector)).second) {
        throw InternalError(WI_LOCATION_AT("MemoryInspectorRepository::Add", __LINE__));
    }
}

}  // namespace EnterpriseInstaller

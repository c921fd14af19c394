// The installed creator of a specification's selection.
#include "app/services/specification.h"

#include "core/error.h"

WI_SOURCE_FILE("installer/app/services/specification");

namespace EnterpriseInstaller {

namespace {
SelectionCreator g_selectionCreator = nullptr;
}  // namespace

void SetSelectionCreator(SelectionCreator creator) {
    g_selectionCreator = creator;
}

std::shared_ptr<Selection> CreateSelection(const std::shared_ptr<Specification>& specification) {
    if (!g_selectionCreator) {
        throw Common::Error(WI_LOCATION_AT("EnterpriseInstaller::CreateSelection", __LINE__),
                            0x006275A1);
    }
    return g_selectionCreator(specification);
}

}  // namespace EnterpriseInstaller

// The files to obtain for a run.
#include "domain/files_to_install.h"

#include <map>

#include "app/unit_filters.h"
#include "domain/cabs_resolution.h"
#include "domain/experts.h"

namespace EnterpriseInstaller {

FilesToInstall AllFilesToInstallResolver::Resolve() {
    auto selection = CreateSelection(specification_);
    const bool all =
        specification_->Any(MakeSelectedPropertyFilter(selection, "requiresInstallationFiles"));
    FilesToInstall files;
    std::map<std::u16string, std::int32_t> packages;
    for (const auto& unit : specification_->Select(std::make_shared<SelectionFilter>(selection))) {
        if (unit->HasProperty("msi.package")) {
            std::u16string name = unit->GetProperty("msi.package");
            if (!packages.count(name))
                packages.emplace(name, modes_ ? modes_->GetInstallationMode(name) : 1);
        }
        if (unit->HasProperty("exe.files") && (all || selection->IsSelected(unit))) {
            for (const auto& item : SplitList(unit->GetProperty("exe.files")))
                files.insert(FileToInstall{item, false});
        }
    }
    std::shared_ptr<UnitFilter> cabFilter;
    if (all) {
        cabFilter = InstSupp::CreateEmptyFilter();
    } else {
        auto selected = std::make_shared<SelectionFilter>(selection);
        selected->SetSelected(true);
        cabFilter = selected;
    }
    FilterBasedCabsResolutionService cabs(specification_, cabFilter);
    for (const auto& [name, mode] : packages) {
        if (!all && mode == 0) continue;
        files.insert(FileToInstall{name, true});
        if (all) files.insert(FileToInstall{name + u".db", false});
        auto cabinets = cabs.ResolveCabs(*repository_->GetPackage(name));
        for (; cabinets->IsValid(); cabinets->Next())
            files.insert(FileToInstall{cabinets->Value(), true});
    }
    return files;
}

}  // namespace EnterpriseInstaller

// The installation's transaction: InstallInitialize starts the rollback
// script, InstallFinalize registers the product and commits, and a failed
// or cancelled installation is rolled back from the script.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "internal/paths.h"
#include "msi/engine/session.h"
#include "msi/engine/session_helpers.h"
#include "msi/product_store.h"
#include "registry/store.h"

namespace winsys::msi::engine {

Session::Outcome Session::InstallInitialize() {
    if (!nested_ && !script_->Begin(Property(u"ProductCode"), Property(u"ProductName"))) {
        Error(1711, {});
        return Outcome::Failed;
    }
    initialized_ = true;
    // Script generation: one step for each action up to InstallFinalize.
    int steps = 0;
    for (const auto& row : package_.executeSequence) steps += row.sequence > 0 ? 1 : 0;
    Outcome o = Check(messenger_.Progress({0, steps, 0, 1}));
    if (o != Outcome::Continue) return o;
    long long total = ExecutionTicks();
    o = Check(
        messenger_.Progress({0, static_cast<int>(std::min<long long>(total, 0x7FFFFFFF)), 0, 0}));
    return o;
}

Session::Outcome Session::InstallFinalize() {
    if (!initialized_) return Outcome::Continue;
    bool keep = false;
    for (const auto& [id, f] : features_) keep = keep || FinalFeature(id) == INSTALLSTATE_LOCAL;
    keep = keep && !removeAll_;
    StoredProduct product;
    product.code = Property(u"ProductCode");
    product.upgradeCode = Property(u"UpgradeCode");
    product.name = Property(u"ProductName");
    product.version = Property(u"ProductVersion");
    product.language =
        static_cast<DWORD>(std::atol(PathToUtf8(Property(u"ProductLanguage")).c_str()));
    if (!product.language) product.language = 1033;
    product.localPackage = registeredPackage_;
    if (keep) DescribeProduct(product);
    std::vector<std::u16string> componentCodes;
    std::unordered_map<std::u16string_view, const std::u16string*> guids;
    for (const ComponentRow& row : package_.components) guids.emplace(row.id, &row.guid);
    for (const auto& f : package_.features) {
        StoredFeature stored{f.id, f.parent, FinalFeature(f.id), {}};
        auto range = package_.featureComponents.equal_range(f.id);
        for (auto it = range.first; it != range.second; ++it)
            if (auto g = guids.find(it->second); g != guids.end())
                stored.components.push_back(*g->second);
        product.features.push_back(std::move(stored));
    }
    // In the Component table's order; a row whose name another row took
    // again is that row's.
    for (const ComponentRow& row : package_.components) {
        auto it = components_.find(row.id);
        if (it == components_.end() || it->second.row != &row) continue;
        const ComponentState& c = it->second;
        componentCodes.push_back(c.row->guid);
        bool local =
            Installing(c) || (c.wanted && c.installed == INSTALLSTATE_LOCAL && !Removing(c));
        if (!local) {
            if (c.installed == INSTALLSTATE_LOCAL) product.droppedComponents.push_back(c.row->guid);
            continue;
        }
        product.components.push_back(StoredComponent{c.row->guid, KeyPath(c)});
    }
    // The registration's step of the progress is the last point where the
    // installation can still be cancelled: a cancel there rolls it back
    // whole.
    Outcome o = Report(kStepTicks);
    if (o != Outcome::Continue) return o;
    if (!keep && !registeredPackage_.empty()) {
        UndoStep moved;
        moved.kind = UndoStep::FileMoved;
        moved.a = registeredPackage_;
        moved.b = registeredPackage_ + u".rbf";
        // A cached package that is gone already leaves nothing to move.
        if (!Record(moved)) return Error(1711, {});
        rename(Host(moved.a).c_str(), Host(moved.b).c_str());
    }
    // A session inside another installation (a removal by a major upgrade)
    // commits with it, so its registration must be put back when that one
    // fails: the keys it changes are recorded as they are.
    if (nested_) {
        std::vector<UndoStep> saved;
        DWORD read = reg::Transact(false, [&](reg::Tx& tx) -> DWORD {
            for (const ProductKey& k :
                 ProductKeys(product.code, product.upgradeCode, componentCodes))
                saved.push_back(SaveTree(tx, k.path, !k.whole));
            return ERROR_SUCCESS;
        });
        if (read != ERROR_SUCCESS || !script_->Record(saved)) return Error(1711, {});
    }
    // The registration is one registry transaction.
    DWORD r = reg::Transact(true, [&](reg::Tx& tx) -> DWORD {
        if (keep) return WriteProduct(tx, product) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
        RemoveProduct(tx, product.code, product.upgradeCode, componentCodes);
        return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return Error(1711, {});
    // Folders of removed components that are left empty go, deepest first.
    std::vector<std::u16string> folders;
    for (const auto& [key, path] : directories_)
        if (!standardFolders_.count(key)) folders.push_back(path);
    std::sort(folders.begin(), folders.end(),
              [](const std::u16string& a, const std::u16string& b) { return a.size() > b.size(); });
    if (!nested_) {
        script_->End(true);
        finalized_ = true;
    }
    // The commit phase has its own bar: one tick per emptied folder and one
    // for the rollback data. Nothing can be cancelled any more, so replies
    // are not looked at.
    messenger_.Progress({0, static_cast<int>(folders.size()) + 1, 0, 0});
    for (const auto& f : folders) {
        std::string host = Host(f);
        // Inside another installation an emptied folder comes back with
        // its rollback.
        if (!host.empty() && (!nested_ || RecordFolderRemoval(f, host))) rmdir(host.c_str());
        messenger_.Progress({2, 1});
    }
    messenger_.Progress({2, 1});
    return Outcome::Continue;
}

bool Session::RecordFolderRemoval(const std::u16string& folder, const std::string& host) {
    DIR* d = opendir(host.c_str());
    if (!d) return false;
    bool empty = true;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    if (!empty) return false;
    UndoStep step;
    step.kind = UndoStep::DirRemoved;
    step.a = folder;
    return Record(step);
}

void Session::Rollback() {
    AwaitPackageCopy();  // its undo step removes the copy
    if (nested_ || finalized_) return;
    if (!initialized_) {
        script_->End(false);
        return;
    }
    ActionStart(u"Rollback");
    int steps = static_cast<int>(script_->Size());
    messenger_.Progress({0, steps, 1, 0});
    const std::vector<UndoFailure> failures = script_->Undo([&](const UndoStep& step) {
        if (step.kind == UndoStep::FileCreated)
            messenger_.Send(INSTALLMESSAGE_ACTIONDATA, Describe(u"Rollback").templ,
                            {Field(step.a)});
        messenger_.Progress({2, 1});
    });
    // What could not be put back stays where it is (an original in its
    // place aside); the installation then ends as failed, whatever ended it.
    for (const UndoFailure& f : failures) messenger_.Log().Line(FailureLine(f));
    if (!failures.empty()) {
        rollbackFailed_ = true;
        messenger_.Log().Line(u"MSI (s): The rollback left " +
                              Number(static_cast<long long>(failures.size())) +
                              u" change(s) of the installation in place; the first: " +
                              failures.front().target + u".");
    }
    script_->End(false);
}

}  // namespace winsys::msi::engine

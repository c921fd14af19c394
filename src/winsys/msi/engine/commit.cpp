// The installation's transaction: InstallInitialize starts the rollback
// script, InstallFinalize registers the product and commits, and a failed
// or cancelled installation is rolled back from the script.
#include "msi/engine/session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "internal/paths.h"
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
    for (const auto& f : package_.features)
        product.features.push_back(StoredFeature{f.id, f.parent, FinalFeature(f.id)});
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
    if (!keep && !registeredPackage_.empty()) {
        UndoStep moved;
        moved.kind = UndoStep::FileMoved;
        moved.a = registeredPackage_;
        moved.b = registeredPackage_ + u".rbf";
        if (Record(moved)) rename(Host(moved.a).c_str(), Host(moved.b).c_str());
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
    Outcome o = Report(kStepTicks);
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
        if (!host.empty()) rmdir(host.c_str());
        messenger_.Progress({2, 1});
    }
    messenger_.Progress({2, 1});
    (void)o;
    return Outcome::Continue;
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
    script_->Undo([&](const UndoStep& step) {
        if (step.kind == UndoStep::FileCreated)
            messenger_.Send(INSTALLMESSAGE_ACTIONDATA, Describe(u"Rollback").templ,
                            {Field(step.a)});
        messenger_.Progress({2, 1});
    });
    script_->End(false);
}

}  // namespace winsys::msi::engine

#include "wizard/settings/components_tree.h"

#include <algorithm>

#include "core/error.h"
#include "core/location.h"
#include "core/text.h"

WI_SOURCE_FILE("enterprise/installer/impl/graph");

namespace EnterpriseInstaller {

namespace {

constexpr char16_t kRoot[] = u"root";

// The pieces between the separators, empty ones included.
std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
    std::vector<std::u16string> pieces;
    std::u16string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
        if (end == std::u16string::npos) return pieces;
        start = end + 1;
    }
}

}  // namespace

DepthFirstIterator::DepthFirstIterator(const Adjacency& tree, const std::u16string& start)
    : tree_(tree) {
    pendingIds_.push_back(start);
    pendingDepths_.push_back(0);
    Next();
}

void DepthFirstIterator::Next() {
    if (pendingIds_.empty()) {
        ended_ = true;
        return;
    }
    currentId_ = pendingIds_.front();
    currentDepth_ = pendingDepths_.front();
    pendingIds_.pop_front();
    pendingDepths_.pop_front();
    path_.resize(currentDepth_);
    path_.push_back(currentId_);
    auto children = tree_.find(currentId_);
    if (children == tree_.end()) return;
    // A child that is already on the path from the start would walk the
    // same cycle for ever: it is left out. A node that two parents list is
    // still visited under each.
    auto at = pendingIds_.begin();
    for (const std::u16string& child : children->second) {
        if (std::find(path_.begin(), path_.end(), child) != path_.end()) continue;
        pendingIds_.insert(at, child);
        pendingDepths_.insert(pendingDepths_.begin(), currentDepth_ + 1);
    }
}

TreeNode DepthFirstIterator::Value() const {
    if (ended_)
        throw Common::Error::ErrorWithText(
            WI_LOCATION_AT("EnterpriseInstaller::DepthFirstIterator::Value", 53),
            ComponentsTree::kInternalErrorCode, u"An internal error.");
    return {currentId_, currentDepth_};
}

ComponentsTree::ComponentsTree(const std::shared_ptr<SpecificationUnit>& unit) {
    if (unit && unit->HasProperty("adjacencyList")) Parse(unit->GetProperty("adjacencyList"));
}

void ComponentsTree::Parse(const std::u16string& list) {
    for (const std::u16string& entry : Split(list, u';')) {
        const std::vector<std::u16string> parts = Split(entry, u':');
        if (parts.size() != 2) continue;
        std::vector<std::u16string> children;
        for (const std::u16string& child : Split(parts[1], u','))
            children.push_back(Common::TrimSpacesW(child));
        adjacency_.emplace(Common::TrimSpacesW(parts[0]), std::move(children));
    }
}

std::unique_ptr<DepthFirstIterator> ComponentsTree::CreateIterator() const {
    auto walk = std::make_unique<DepthFirstIterator>(adjacency_, kRoot);
    walk->Next();
    return walk;
}

bool ScopeFilter::Admits(const std::u16string& id) const {
    return ids_.empty() || std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

bool ScopeFilter::Matches(const std::shared_ptr<SpecificationUnit>& unit) const {
    if (ids_.empty()) return true;
    return unit->HasProperty("id") && Admits(unit->GetProperty("id"));
}

}  // namespace EnterpriseInstaller

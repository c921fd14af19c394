// The component tree that the specification's unit "guiTree" carries in
// its property "adjacencyList" ("parent: child, child; parent: ..."), and
// its pre-order depth-first walk from "root" in list order (a child that
// would close a cycle is left out). The wizard's
// component page and its summary row list the components in that order.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/services/specification.h"

namespace EnterpriseInstaller {

using TreeNode = std::pair<std::u16string, unsigned>;

class DepthFirstIterator : public InstSupp::Iterator<TreeNode> {
public:
    using Adjacency = std::map<std::u16string, std::vector<std::u16string>>;

    // Starts at the start id with depth 0: that is the first value.
    DepthFirstIterator(const Adjacency& tree, const std::u16string& start);
    void Next() override;
    // The id and depth of the current node; throws "An internal error."
    // (0x00624E20) once the walk has ended.
    TreeNode Value() const override;
    bool IsValid() const override { return !ended_; }

private:
    const Adjacency& tree_;
    std::list<std::u16string> pendingIds_;
    std::list<unsigned> pendingDepths_;
    std::u16string currentId_;
    unsigned currentDepth_ = 0;
    // The ids from the start down to the current node.
    std::vector<std::u16string> path_;
    bool ended_ = false;
};

class ComponentsTree {
public:
    static constexpr std::uint32_t kInternalErrorCode = 0x00624E20;

    explicit ComponentsTree(const std::shared_ptr<SpecificationUnit>& unit);
    ComponentsTree(const ComponentsTree&) = delete;
    ComponentsTree& operator=(const ComponentsTree&) = delete;
    virtual ~ComponentsTree() = default;

    // A walk whose first value is the first child of "root".
    std::unique_ptr<DepthFirstIterator> CreateIterator() const;
    const DepthFirstIterator::Adjacency& GetAdjacency() const { return adjacency_; }

private:
    // Entries at ";", parent and children at ":", children at ","; ids
    // trimmed; the first entry of a parent wins; an entry without exactly
    // one ":" is ignored.
    void Parse(const std::u16string& list);

    DepthFirstIterator::Adjacency adjacency_;
};

// Passes every unit when its list of ids is empty, otherwise the units
// whose "id" is one of them (exact comparison).
class ScopeFilter : public UnitFilter {
public:
    explicit ScopeFilter(std::vector<std::u16string> ids) : ids_(std::move(ids)) {}
    bool Matches(const std::shared_ptr<SpecificationUnit>& unit) const override;
    bool Admits(const std::u16string& id) const;

private:
    std::vector<std::u16string> ids_;
};

}  // namespace EnterpriseInstaller

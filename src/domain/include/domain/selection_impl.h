// The component selection over a specification: every state lives in the
// units' properties ("selection.state", "selection.disabled" and its
// reason), the relations in "selection.depends" and "selection.extends".
#pragma once

#include "app/services/specification.h"

namespace EnterpriseInstaller {

class SelectionImpl : public Selection {
public:
    explicit SelectionImpl(std::shared_ptr<Specification> specification);

    void Select(const std::shared_ptr<SpecificationUnit>& unit) override;
    void Deselect(const std::shared_ptr<SpecificationUnit>& unit) override;
    void Disable(const std::shared_ptr<SpecificationUnit>& unit,
                 const std::u16string& reason) override;
    bool IsSelectable(const std::shared_ptr<SpecificationUnit>& unit) const override;
    bool IsSelected(const std::shared_ptr<SpecificationUnit>& unit) const override;
    bool IsDisabled(const std::shared_ptr<SpecificationUnit>& unit,
                    std::u16string* reason = nullptr) const override;
    bool IsSupportive(const std::shared_ptr<SpecificationUnit>& unit) const override;

private:
    void EnsureSelectable(const std::shared_ptr<SpecificationUnit>& unit) const;
    // Whether a selected unit lists the unit in "selection.depends".
    bool IsNeededBySelected(const std::shared_ptr<SpecificationUnit>& unit) const;
    // Whether some existing unit of the list passes the test.
    template <class Test>
    bool AnyListed(const std::shared_ptr<SpecificationUnit>& unit, const char* property,
                   Test test) const;
    void DisableCascade(const std::shared_ptr<SpecificationUnit>& unit,
                        const std::u16string& reason);

    std::shared_ptr<Specification> specification_;
};

// The creator to install with SetSelectionCreator.
std::shared_ptr<Selection> CreateSelectionImpl(const std::shared_ptr<Specification>& specification);

}  // namespace EnterpriseInstaller

// Shared pieces of the install-phase tests: an installer logic over a
// specification built in the test, and the units the operations read.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "domain/memory_specification.h"
#include "domain/specification_unit_impl.h"
#include "flow/operation.h"
#include "logic/installer_logic_base.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace applytest {

// The handler the runners pass, without a window.
class NullHandler : public EnterpriseInstaller::OperationHandlerImpl {
public:
    NullHandler() : OperationHandlerImpl(nullptr, nullptr, nullptr) {}
};

// A logic whose services the test sets one by one.
class TestLogic : public TolvInstaller::InstallerLogicBase {
protected:
    void OnMstServicesSetUp() override {}
    void OnInstallationServicesSetUp() override {}
};

struct Property {
    const char* name;
    std::u16string value;
    bool hidden = false;
};

inline std::shared_ptr<EnterpriseInstaller::SpecificationUnit> AddUnit(
    EnterpriseInstaller::Specification& specification, const std::u16string& id,
    std::initializer_list<Property> properties) {
    auto unit = std::make_shared<EnterpriseInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", id);
    for (const Property& p : properties) {
        if (p.hidden)
            EnterpriseInstaller::SetHiddenProperty(*unit, p.name, p.value);
        else
            unit->SetProperty(p.name, p.value);
    }
    specification.Add(unit);
    return unit;
}

inline std::shared_ptr<TestLogic> MakeLogic(
    std::shared_ptr<EnterpriseInstaller::Specification> specification) {
    auto logic = std::make_shared<TestLogic>();
    logic->SetSpecification(std::move(specification));
    return logic;
}

// Moves the virtual clock through every 12 s pause that begins while it
// lives: a timed wait on the virtual clock ends only when the clock is
// moved past its deadline.
class PauseDriver {
public:
    PauseDriver()
        : thread_([this] {
              while (!stop_.load()) {
                  const ULONGLONG deadline = GetTickCount64() + 12000;
                  if (winsys::testing::AwaitTimedWaitUntil(deadline, 20))
                      winsys::testing::AdvanceClock(12000);
              }
          }) {}
    ~PauseDriver() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace applytest

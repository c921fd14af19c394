// Inspectors, the conditions that gate them and the observer of an
// inspection: the inspections of the installer domain run inspectors in
// order and report each start, end and failure to the handler.
#pragma once

#include <string>

#include "app/issue.h"

namespace Common {
class Error;
}

namespace InstSupp {

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    virtual ~Condition() = default;
    virtual bool IsTrue() = 0;
};

// A condition fixed at construction.
class StaticCondition : public Condition {
public:
    explicit StaticCondition(bool value) : value_(value) {}
    bool IsTrue() override { return value_; }

private:
    bool value_;
};

}  // namespace InstSupp

namespace EnterpriseInstaller {

// One pre-installation check: reports what it finds as issues and throws
// Common::Error only when it cannot find out.
class Inspector {
public:
    Inspector() = default;
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;
    virtual ~Inspector() = default;
    virtual void Inspect(InstSupp::Consumer<Issue>& consumer) = 0;
    // The class name without namespace.
    virtual std::string GetName() = 0;
};

class InspectionHandler {
public:
    InspectionHandler() = default;
    InspectionHandler(const InspectionHandler&) = delete;
    InspectionHandler& operator=(const InspectionHandler&) = delete;
    virtual ~InspectionHandler() = default;
    virtual void OnInspectionStarted(const std::string& name) = 0;
    virtual void OnInspectionFinished(const std::string& name) = 0;
    virtual void OnInspectionFailed(const std::string& name, const Common::Error& error) = 0;
};

}  // namespace EnterpriseInstaller

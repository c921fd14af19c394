// The observer of an inspection operation: the inspections of the
// installer domain report each start, end and failure to it.
#pragma once

#include <string>

namespace Common {
class Error;
}

namespace EnterpriseInstaller {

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

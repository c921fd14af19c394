// SQL Server instance detection from the registry.
#pragma once

#include <memory>

namespace MSSQLServerDetection {

// The answers of a detection run.
constexpr unsigned kNoInstance = 0;
constexpr unsigned kInstanceFound = 2;

class InstanceDetector {
public:
    InstanceDetector() = default;
    InstanceDetector(const InstanceDetector&) = delete;
    InstanceDetector& operator=(const InstanceDetector&) = delete;
    virtual ~InstanceDetector() = default;
    // kInstanceFound when an instance is registered, else kNoInstance.
    // Throws Common::Error when the registry cannot be read.
    virtual unsigned Run() = 0;
};

// The detector over the instance names of SQL Server in the 32-bit and the
// 64-bit registry view; clustered instances are registered there as well.
std::shared_ptr<InstanceDetector> CreateInstanceDetector();

}  // namespace MSSQLServerDetection

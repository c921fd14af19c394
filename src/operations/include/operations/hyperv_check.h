// The Hyper-V presence check: whether this Windows can run Hyper-V and
// whether the role or feature is installed, asked of WMI with retries.
#pragma once

#include <cstdint>
#include <string>

#include "app/services/inspection.h"
#include "core/error.h"

namespace NimbrelRaw {

// The code of the WMI time-out error.
constexpr std::uint32_t kErrWmiTimeout = 0x00530244;

// 64-bit Windows 6.2 and later, or a 64-bit server of 6.0 and later.
bool IsHyperVSupported();
// Empty on success (`enabled` set), else the error that ended the check
// (`enabled` untouched).
Common::Error IsHyperVEnabled(bool& enabled);
// Up to ten attempts with pauses between; throws Common::Error.
bool IsOptionalFeatureEnabled(const std::u16string& name);
// One attempt; throws Common::Error.
bool IsServerFeatureEnabled(const std::u16string& id);
// The property of the first object of the class that meets the condition;
// false when none does. Throws Common::Error.
bool QueryWmiProperty(const std::u16string& className, const std::u16string& condition,
                      const std::u16string& property, std::u16string& value);
// The product type is not workstation (domain controllers are servers).
bool IsWindowsServer();
// seconds x 1000, give or take half of (seconds x 1000 / divisor), drawn
// uniformly.
unsigned GetJitteredDelay(unsigned seconds, unsigned divisor);
// The chain's HRESULT cause is WAIT_TIMEOUT (0x80070102).
bool IsWaitTimeoutError(const Common::Error& error);

}  // namespace NimbrelRaw

// The WMI time-out error at `location`, with the restart-your-computer
// text.
Common::Error MakeWmiTimeoutError(const Common::ErrorLocation& location);

namespace TolvInstaller {
// NimbrelRaw::IsHyperVEnabled; an error is traced and answers false.
bool IsHyperVInstalled();
}  // namespace TolvInstaller

namespace EnterpriseInstaller {

constexpr std::uint32_t kIssueHyperV = 0x03100032;

class HyperVInspector : public Inspector {
public:
    void Inspect(InstSupp::Consumer<Issue>& consumer) override;
    std::string GetName() override { return "HyperVInspector"; }
};

}  // namespace EnterpriseInstaller

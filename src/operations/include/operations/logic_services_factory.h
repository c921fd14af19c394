// The settings services that the installer logic builds into its service
// bundles, made by the operations layer.
#pragma once

#include <memory>

#include "logic/logic_services.h"

namespace TolvInstaller {

// The product settings, the ESX(i) host settings, the disk usage (of an
// installation and of an MSI transform), the logon accounts, the
// persistent cache and the FIPS mode of a bundle, and the default
// installation folder. Install it with SetLogicServicesFactory.
std::shared_ptr<LogicServicesFactory> CreateLogicServicesFactory();

}  // namespace TolvInstaller

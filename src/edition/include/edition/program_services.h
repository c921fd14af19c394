// The services the program puts behind the factory setters of its modules
// before the installer runs: each lower module declares what it needs of a
// higher one, and the program supplies the real implementation.
#pragma once

namespace TolvInstaller {

// Installs every service: power management, the selection of a
// specification, the enhanced-security client of the agent-core service,
// the settings services of the logic, the console front-end's operations,
// the logon check of service accounts, the connection check of the HTTP
// proxy, the branding, the agent's HTTP proxy, the failover clusters, the
// machine probes (Hyper-V, SQL Server), the branding's product name and
// the download server's URL. Calling it again installs the same services.
void InstallProgramServices();

}  // namespace TolvInstaller

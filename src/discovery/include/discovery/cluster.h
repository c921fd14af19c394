// The access objects of failover clusters over the cluster API.
#pragma once

#include <memory>
#include <string>

#include "platform/appbackup/cluster.h"

namespace AppBackup {

// The cluster this machine is a node of (opened with an empty name).
// Throws Common::Error 0x15D0038 with the open's last error as cause.
std::shared_ptr<WindowsCluster> CreateLocalWindowsCluster();
// The cluster of that name; throws as above.
std::shared_ptr<WindowsCluster> CreateWindowsCluster(const std::u16string& name);
// Makes the two the creators behind OpenLocalCluster and OpenCluster.
void InstallWindowsClusterCreators();

}  // namespace AppBackup

// The access objects of failover clusters. The application discovery makes
// them; it installs its creators here, and the application-support code
// opens clusters through the forwarders below.
#pragma once

#include <memory>
#include <string>

#include "winsys/windows.h"

namespace AppBackup {

// An open failover cluster, closed with the object.
class WindowsCluster {
public:
    WindowsCluster() = default;
    WindowsCluster(const WindowsCluster&) = delete;
    WindowsCluster& operator=(const WindowsCluster&) = delete;
    virtual ~WindowsCluster() = default;
    virtual HCLUSTER GetHandle() const = 0;
};

using LocalClusterCreator = std::shared_ptr<WindowsCluster> (*)();
using NamedClusterCreator = std::shared_ptr<WindowsCluster> (*)(const std::u16string& name);
void SetWindowsClusterCreators(LocalClusterCreator local, NamedClusterCreator named);

// Forward to the installed creators; without them they throw Common::Error
// 0x15D001F. Failures to open are thrown by the creators.
std::shared_ptr<WindowsCluster> OpenLocalCluster();
std::shared_ptr<WindowsCluster> OpenCluster(const std::u16string& name);

}  // namespace AppBackup

/*
 * Opens failover clusters through the cluster API and hands each one out as a shared object that
 * owns the handle and closes it when the last reference goes. Both creators go through one open
 * routine, which turns a failed open into an exception, and the install call registers them with
 * the platform layer.
 */
#include "core/error.h"
#include "discovery/cluster.h"
#include "platform/appbackup/common.h"

WI_SOURCE_FILE("enterprise/applications/common/src/cluster/windows_cluster");

namespace AppBackup {
namespace {

class WindowsClusterImpl : public WindowsCluster {
public:
    explicit WindowsClusterImpl(HCLUSTER handle) : handle_(handle) {}
    ~WindowsClusterImpl() override { CloseCluster(handle_); }
    HCLUSTER GetHandle() const override { return handle_; }

private:
    HCLUSTER handle_;
};

// The line comes from the creator, so the error location tells which of the two failed.
std::shared_ptr<WindowsCluster> Open(const char16_t* name, std::uint32_t line) {
    HCLUSTER handle = ::OpenCluster(name);
    if (!handle) {
        // Read at once, because building the error makes further calls that could overwrite the
        // thread's last error.
        const DWORD error = GetLastError();
        throw MakeErrorWithWindowsCode(WI_LOCATION_AT("AppBackup::CreateWindowsCluster", line),
                                       static_cast<std::int32_t>(error), kErrSystem,
                                       MessageText(Messages::kSystemError));
    }
    return std::make_shared<WindowsClusterImpl>(handle);
}

}  // namespace

std::shared_ptr<WindowsCluster> CreateLocalWindowsCluster() {
    return Open(u"", 40);
}

std::shared_ptr<WindowsCluster> CreateWindowsCluster(const std::u16string& name) {
    return Open(name.c_str(), 44);
}

void InstallWindowsClusterCreators() {
    SetWindowsClusterCreators(&CreateLocalWindowsCluster, &CreateWindowsCluster);
}

}  // namespace AppBackup

/*
 * Opens clusters through two creator functions that other code registers at run time and that are
 * kept in process-wide atomics. SetWindowsClusterCreators has to store a creator before the
 * matching open call runs; until then that call throws an invalid-argument error naming the
 * creator type.
 */
#include "platform/appbackup/cluster.h"

#include <atomic>

#include "platform/appbackup/common.h"

WI_SOURCE_FILE("enterprise/applications/common/src/platform/cluster");

namespace AppBackup {
namespace {
std::atomic<LocalClusterCreator> g_local{nullptr};
std::atomic<NamedClusterCreator> g_named{nullptr};
}  // namespace

void SetWindowsClusterCreators(LocalClusterCreator local, NamedClusterCreator named) {
    g_local.store(local);
    g_named.store(named);
}

std::shared_ptr<WindowsCluster> OpenLocalCluster() {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // stores a new one in between.
    LocalClusterCreator create = g_local.load();
    if (!create)
        ThrowInvalidArgumentError(WI_LOCATION_AT("AppBackup::OpenLocalCluster", 20),
                                  "LocalClusterCreator");
    return create();
}

std::shared_ptr<WindowsCluster> OpenCluster(const std::u16string& name) {
    NamedClusterCreator create = g_named.load();
    if (!create)
        ThrowInvalidArgumentError(WI_LOCATION_AT("AppBackup::OpenCluster", 30),
                                  "NamedClusterCreator");
    return create(name);
}

}  // namespace AppBackup

// The failover cluster of the machine, from the profile's cluster flag.
#include <string>

#include "internal/fault.h"
#include "internal/machine.h"
#include "text/text_internal.h"
#include "winsys/clusapi.h"

struct _HCLUSTER {
    int unused = 0;
};

namespace {

bool IsNode() {
    const YAML::Node& doc = winsys::Profile().document;
    if (!doc.IsMap() || !doc["cluster"] || !doc["cluster"].IsMap()) return false;
    const YAML::Node node = doc["cluster"]["node"];
    return node && node.IsScalar() && node.as<bool>(false);
}

bool IsThisMachine(LPCWSTR name) {
    if (!name || !*name) return true;
    std::u16string upper = winsys::UpperCopy(name);
    return upper == u"LOCALHOST" || upper == u"." ||
           upper == winsys::UpperCopy(winsys::Profile().computerName);
}

}  // namespace

HCLUSTER WINAPI OpenCluster(LPCWSTR lpszClusterName) {
    WINSYS_FAIL_POINT("OpenCluster", nullptr);
    if (!IsNode() || !IsThisMachine(lpszClusterName)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    return new _HCLUSTER;
}

BOOL WINAPI CloseCluster(HCLUSTER hCluster) {
    if (!hCluster) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete hCluster;
    return TRUE;
}

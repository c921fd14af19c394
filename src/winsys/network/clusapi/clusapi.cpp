// The failover cluster of the machine, from the profile's `cluster:`
// section:
//
//   cluster:
//     name: CLUSTER01          # the cluster this machine is a node of;
//                              # left out, the machine is in no cluster
//     aliases: [cluster01.corp.example.com]   # other names of it
//
// A node name of this machine ("localhost", ".", the computer name) opens
// its cluster like no name. OpenCluster answers RPC_S_SERVER_UNAVAILABLE for a cluster it does not
// know, and ERROR_SERVICE_DOES_NOT_EXIST for the local cluster of a machine
// that is no node (the cluster service is not installed).
#include "winsys/clusapi.h"

#include <mutex>
#include <set>
#include <string>

#include "internal/fault.h"
#include "internal/machine.h"
#include "internal/modules.h"
#include "text/text_internal.h"
#include "winsys/computer_name.h"

struct _HCLUSTER {
    std::u16string name;
};

namespace {

std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::set<HCLUSTER>& Open() {
    static auto* open = new std::set<HCLUSTER>;
    return *open;
}

char16_t Fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

bool Same(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

bool IsThisNode(const std::u16string& name) {
    if (Same(name, u"localhost") || name == u".") return true;
    char16_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return !name.empty() && GetComputerNameW(computer, &size) &&
           Same(name, std::u16string(computer, size));
}

}  // namespace

HCLUSTER WINAPI OpenCluster(LPCWSTR lpszClusterName) {
    WINSYS_FAIL_POINT("OpenCluster", nullptr);
    const YAML::Node& doc = winsys::Profile().document;
    const YAML::Node section = doc.IsMap() && doc["cluster"] ? doc["cluster"] : YAML::Node();
    std::u16string own;
    if (section && section.IsMap() && section["name"] && section["name"].IsScalar())
        own = winsys::Utf8ToUtf16(section["name"].as<std::string>());
    std::u16string asked = lpszClusterName ? lpszClusterName : u"";
    while (!asked.empty() && asked[0] == u'\\') asked.erase(0, 1);
    // A name of this node opens the cluster it belongs to, as no name does.
    if (IsThisNode(asked)) asked.clear();
    if (asked.empty()) {
        if (own.empty()) {
            SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
            return nullptr;
        }
    } else {
        bool known = !own.empty() && Same(asked, own);
        if (!known && section && section.IsMap() && section["aliases"] &&
            section["aliases"].IsSequence())
            for (const auto& alias : section["aliases"])
                if (alias.IsScalar() && Same(asked, winsys::Utf8ToUtf16(alias.as<std::string>())))
                    known = true;
        if (!known) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return nullptr;
        }
    }
    auto* cluster = new _HCLUSTER{own};
    std::lock_guard<std::mutex> guard(Lock());
    Open().insert(cluster);
    SetLastError(ERROR_SUCCESS);
    return cluster;
}

BOOL WINAPI CloseCluster(HCLUSTER hCluster) {
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (!hCluster || !Open().erase(hCluster)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete hCluster;
    return TRUE;
}

namespace {
[[maybe_unused]] const bool g_exports =
    winsys::RegisterExport("clusapi.dll", "OpenCluster", reinterpret_cast<void*>(&OpenCluster)) &&
    winsys::RegisterExport("clusapi.dll", "CloseCluster", reinterpret_cast<void*>(&CloseCluster));
}  // namespace

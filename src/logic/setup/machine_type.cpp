// The machine type of the local machine.
#include "logic/machine_type.h"

#include <mutex>

#include "core/error.h"
#include "logging/logging.h"
#include "platform/accounts.h"
#include "platform/win_utils.h"
#include "winsys/clusapi.h"
#include "winsys/version.h"

namespace TolvInstaller {
namespace {

std::mutex g_lock;
std::shared_ptr<MachineProbes>& Probes() {
    static auto* probes = new std::shared_ptr<MachineProbes>;
    return *probes;
}

std::shared_ptr<MachineProbes> CurrentProbes() {
    std::lock_guard<std::mutex> guard(g_lock);
    return Probes();
}

bool ProbeRodc() {
    try {
        return Windows::IsRODC();
    } catch (const Common::Error&) {
        return false;
    }
}

bool ProbeMember() {
    std::u16string name;
    Common::Error error = Windows::GetDCName(name);
    return !error && !name.empty();
}

bool ProbeHyperVInstalled(MachineProbes* probes) {
    if (!probes) return false;
    try {
        return probes->IsHyperVInstalled();
    } catch (const Common::Error& e) {
        std::string line = "Failed to find out whether Hyper-V is installed: " + e.ToUtf8String();
        Logging::WriteText(nullptr, Logging::ERROR_TRACE, line.data(), line.size());
        return false;
    }
}

bool ProbeCluster() {
    HCLUSTER cluster = OpenCluster(u"localhost");
    if (!cluster) return false;
    CloseCluster(cluster);
    return true;
}

}  // namespace

void SetMachineProbes(std::shared_ptr<MachineProbes> probes) {
    std::lock_guard<std::mutex> guard(g_lock);
    Probes() = std::move(probes);
}

bool IsHyperVSupported() {
    SYSTEM_INFO info{};
    Windows::NativeSystemInfoQuery(info, true);
    if (info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_AMD64) return false;
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
    auto atLeast = [&](DWORD major, DWORD minor) {
        return version.dwMajorVersion > major ||
               (version.dwMajorVersion == major && version.dwMinorVersion >= minor);
    };
    return atLeast(6, 2) || (version.wProductType != VER_NT_WORKSTATION && atLeast(6, 0));
}

LocalMachineType::LocalMachineType() {
    rodc_ = ProbeRodc();
    dc_ = Windows::IsDomainController();
    member_ = ProbeMember();
    auto probes = CurrentProbes();
    hyperVClusterNode_ =
        IsHyperVSupported() && ProbeHyperVInstalled(probes.get()) && ProbeCluster();
    try {
        sqlServer_ = probes && probes->DetectSqlServerInstances() == 2;
    } catch (const Common::Error&) {
        sqlServer_ = false;
    }
}

}  // namespace TolvInstaller

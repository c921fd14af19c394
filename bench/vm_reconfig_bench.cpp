// Reconfiguring one simulated machine beside govmomi's Reconfigure and
// task.Wait: cycles of four changes (the memory size, the annotation, a
// network adapter added and removed again), each waited for. Ours waits on
// the virtual clock; both read the devices before the adapter is added and
// before it is removed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "go_program.h"
#include "machine_impl.h"
#include "reconfigure_common.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/property_collector.h"
#include "winsys/testing.h"

WI_SOURCE_FILE("bench/vm_reconfig");

namespace {

constexpr int kReconfigurations = 500;

// The adapter added in the cycle: the one of the class that is not 4000.
int AddedAdapterKey(NimbrelRaw::VixVirtualMachineImpl& vm) {
    int key = 0;
    for (ns1__VirtualDevice* device : vm.ReadDevices().VirtualDevice)
        if (device && device->soap_type() == SOAP_TYPE_ns1__VirtualVmxnet3) key = device->key;
    return key;
}

}  // namespace

int main() {
    const std::string reference = WI_BUILD_DIR "/bench/vm_reconfig_reference";
    if (!bench::GoBuild(WI_BENCH_GO_SOURCE, reference)) {
        std::fprintf(stderr, "bench_vm_reconfig: cannot build the Go program\n");
        return 1;
    }
    vsphere_fixture::EnsureSimulator();
    winsys::testing::CreateMachine();
    winsys::testing::UseVirtualClock(true);
    vsphere_fixture::TrustTestAuthority();
    vsphere_fixture::Simulator sim({"-vm", "2", "-api-version", "6.7"});
    auto supp = vsphere_fixture::Connect(sim);

    const std::vector<std::string> ids = vsphere_fixture::MachineIds(*supp);
    if (ids.size() < 2) {
        std::fprintf(stderr, "bench_vm_reconfig: no machines\n");
        return 1;
    }
    NimbrelRaw::VixVirtualMachineImpl vm(ids[0], supp.get(), nullptr, NimbrelRaw::VirtualMachine(),
                                         supp->GetApiVersion());
    int done = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        for (int i = 0; done < kReconfigurations; ++i) {
            vm.SetMemoryMB(1024 + i % 8 * 128);
            const std::string cycle = "cycle " + std::to_string(i);
            vm.SetAnnotation(std::u16string(cycle.begin(), cycle.end()));
            vm.CreateNetworkAdapter(static_cast<NimbrelRaw::NetAdapterType>(4), "VM Network", "",
                                    true);
            ns1__VirtualDevice device;
            device.key = AddedAdapterKey(vm);
            NimbrelRaw::vm::SingleDeviceChange change("remove", device);
            vm.ReconfigureAndWait(
                change.Spec(),
                Common::Error::ErrorWithTextA(WI_LOCATION_AT("main", __LINE__), 0x0053007E,
                                              "Failed to remove the network adapter."),
                "RemoveNetAdapter");
            done += 4;
        }
    } catch (const Common::Error& e) {
        std::fprintf(stderr, "bench_vm_reconfig: %s\n", e.ToUtf8String().c_str());
        return 1;
    }
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The other machine, so that both start from the same state.
    const std::string command = "'" + reference + "' -host " + sim.Host() + " -ca '" +
                                vsphere_fixture::Pki("ca.pem") + "' -vm " + ids[1] + " -n " +
                                std::to_string(kReconfigurations);
    FILE* p = popen(command.c_str(), "r");
    unsigned long theirCount = 0;
    double theirs = 0;
    const bool read = p && std::fscanf(p, "%lu %lf", &theirCount, &theirs) == 2;
    if (p) pclose(p);
    if (!read || theirs <= 0 || ours <= 0) {
        std::fprintf(stderr, "bench_vm_reconfig: a run failed\n");
        return 1;
    }
    const double ourRate = done / ours;
    const double theirRate = static_cast<double>(theirCount) / theirs;
    std::printf("reconfigurations of one machine, each waited for, %d each\n", done);
    std::printf("  ours:    %10.0f reconfigurations/s\n", ourRate);
    std::printf("  govmomi: %10.0f reconfigurations/s\n", theirRate);
    std::printf("  ours/govmomi: %.2f (goal >= 1.0)\n", ourRate / theirRate);
    return 0;
}

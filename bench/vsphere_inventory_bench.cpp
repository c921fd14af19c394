// The vSphere client's inventory walk beside govmomi's property collector,
// against one simulated vCenter with 1,000 virtual machines: both walk from
// the root folder to every VirtualMachine in one traversal, reading name,
// config.uuid and runtime.powerState, the same number of times.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "go_program.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_supp.h"
#include "winsys/testing.h"

namespace {

constexpr int kWalks = 5;

}  // namespace

int main() {
    const std::string reference = WI_BUILD_DIR "/bench/vsphere_inventory_reference";
    if (!bench::GoBuild(WI_BENCH_GO_SOURCE, reference)) {
        std::fprintf(stderr, "bench_vsphere_inventory: cannot build the Go programs\n");
        return 1;
    }
    vsphere_fixture::EnsureSimulator();
    winsys::testing::CreateMachine();
    vsphere_fixture::TrustTestAuthority();
    vsphere_fixture::Simulator sim({"-vm", "500"});

    auto supp = vsphere_fixture::Connect(sim);
    std::size_t machines = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kWalks; ++i) {
        NimbrelRaw::PropertyCollectorSession(*supp).RetrieveContents(
            NimbrelRaw::MakeInventoryObjectSpec(*supp),
            NimbrelRaw::MakePropertySpec("VirtualMachine", false,
                                         {"name", "config.uuid", "runtime.powerState"}),
            [&](const std::vector<ns1__ObjectContent*>& page) { machines += page.size(); });
    }
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string command = "'" + reference + "' -host " + sim.Host() + " -ca '" +
                                vsphere_fixture::Pki("ca.pem") + "' -n " + std::to_string(kWalks);
    FILE* p = popen(command.c_str(), "r");
    unsigned long theirMachines = 0;
    double theirs = 0;
    const bool read = p && std::fscanf(p, "%lu %lf", &theirMachines, &theirs) == 2;
    if (p) pclose(p);
    if (!read || theirs <= 0 || ours <= 0) {
        std::fprintf(stderr, "bench_vsphere_inventory: the reference run failed\n");
        return 1;
    }
    const double ourRate = static_cast<double>(machines) / ours;
    const double theirRate = static_cast<double>(theirMachines) / theirs;
    std::printf("inventory walk, %d walks over %zu machines\n", kWalks, machines / kWalks);
    std::printf("  ours:    %10.0f machines/s\n", ourRate);
    std::printf("  govmomi: %10.0f machines/s\n", theirRate);
    std::printf("  ours/govmomi: %.2f (goal >= 1.0)\n", ourRate / theirRate);
    return 0;
}

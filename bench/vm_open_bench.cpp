// Opening existing machines beside govmomi's property collector, against one
// simulated vCenter with 1,000 virtual machines presenting API 6.7: ours
// opens each machine with OpenVixVirtualMachine and calls one cached getter
// (one retrieval of the machine's configuration paths); govmomi reads the
// same paths of each machine with one RetrieveOne.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "go_program.h"
#include "machine_impl.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/property_collector.h"
#include "winsys/testing.h"

int main() {
    const std::string reference = WI_BUILD_DIR "/bench/vm_open_reference";
    if (!bench::GoBuild(WI_BENCH_GO_SOURCE, reference)) {
        std::fprintf(stderr, "bench_vm_open: cannot build the Go program\n");
        return 1;
    }
    vsphere_fixture::EnsureSimulator();
    winsys::testing::CreateMachine();
    vsphere_fixture::TrustTestAuthority();
    vsphere_fixture::Simulator sim({"-vm", "500", "-api-version", "6.7"});
    auto supp = vsphere_fixture::Connect(sim);

    const std::vector<std::string> ids = vsphere_fixture::MachineIds(*supp);
    const std::string idFile = WI_BUILD_DIR "/bench/vm_open_ids.txt";
    {
        std::ofstream out(idFile);
        for (const std::string& id : ids) out << id << "\n";
    }
    std::string paths;
    for (const std::string& p :
         NimbrelRaw::MachineConfigPaths(supp->GetApiVersion(), "VirtualMachine", false))
        paths += (paths.empty() ? "" : ",") + p;

    std::size_t named = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& id : ids) {
        auto vm = NimbrelRaw::OpenVixVirtualMachine(
            id, supp.get(), nullptr, NimbrelRaw::VirtualMachine(), supp->GetApiVersion());
        named += !vm->GetName().empty();
    }
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string command = "'" + reference + "' -host " + sim.Host() + " -ca '" +
                                vsphere_fixture::Pki("ca.pem") + "' -ids '" + idFile +
                                "' -paths '" + paths + "'";
    FILE* p = popen(command.c_str(), "r");
    unsigned long theirMachines = 0;
    double theirs = 0;
    const bool read = p && std::fscanf(p, "%lu %lf", &theirMachines, &theirs) == 2;
    if (p) pclose(p);
    std::remove(idFile.c_str());
    if (!read || theirs <= 0 || ours <= 0 || named != ids.size()) {
        std::fprintf(stderr, "bench_vm_open: a run failed\n");
        return 1;
    }
    const double ourRate = static_cast<double>(ids.size()) / ours;
    const double theirRate = static_cast<double>(theirMachines) / theirs;
    std::printf("machine open and one cached getter, %zu machines\n", ids.size());
    std::printf("  ours:    %10.0f machines/s\n", ourRate);
    std::printf("  govmomi: %10.0f machines/s\n", theirRate);
    std::printf("  ours/govmomi: %.2f (goal >= 1.0)\n", ourRate / theirRate);
    return 0;
}

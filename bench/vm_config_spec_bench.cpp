// Configuration specs of 64 devices (16 disks on 4 SCSI controllers, 24
// network adapters, 20 serial ports) built through the device adders and
// serialized, beside govmomi's vim25 types building the same spec and its
// XML encoder encoding it (a Go program of bench/vm_config_spec). Both
// sides build and encode 10,000 specs in the same run; the host's
// configuration option, which a cache asks the server for, is given as
// the device list (PCI controller 100, SIO controller 400).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "go_program.h"
#include "vm/config_spec.h"
#include "vm/spec_adders.h"

namespace {

constexpr int kSpecs = 10000;

std::size_t BuildAndSerialize(const NimbrelRaw::DeviceList& devices) {
    using namespace NimbrelRaw;
    auto spec = CreateVixVMConfigSpec();
    for (int bus = 0; bus < 4; ++bus) spec->AddDevice(CreateSCSIAdder(devices, {4, bus}));
    for (int i = 0; i < 16; ++i)
        spec->AddDevice(CreateScsiHDDAdder(
            devices, {1048576, i / 4, i % 4, "[datastore1] vm/disk" + std::to_string(i) + ".vmdk",
                      ProvisioningThin}));
    for (int i = 0; i < 24; ++i)
        spec->AddDevice(CreateNICAdder(devices, {4, "VM Network", "", i, true}));
    for (int i = 0; i < 20; ++i)
        spec->AddDevice(CreateSCIAdder(devices, {SerialPortBackingPipeServerNoRxLoss,
                                                 "\\\\.\\pipe\\com" + std::to_string(i), true, i}));
    return SerializeConfigSpec(spec->GetSpec()).size();
}

}  // namespace

int main() {
    const std::string reference = WI_BUILD_DIR "/bench/vm_config_spec_reference";
    if (!bench::GoBuild(WI_BENCH_GO_SOURCE, reference)) {
        std::fprintf(stderr, "bench_vm_config_spec: cannot build the Go program\n");
        return 1;
    }
    ns1__VirtualPCIController pci;
    pci.key = 100;
    ns1__VirtualSIOController sio;
    sio.key = 400;
    const NimbrelRaw::DeviceList devices = {&pci, &sio};

    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSpecs; ++i) bytes += BuildAndSerialize(devices);
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string command = "'" + reference + "' -n " + std::to_string(kSpecs);
    FILE* p = popen(command.c_str(), "r");
    unsigned long theirSpecs = 0, theirBytes = 0;
    double theirs = 0;
    const bool read = p && std::fscanf(p, "%lu %lf %lu", &theirSpecs, &theirs, &theirBytes) == 3;
    if (p) pclose(p);
    if (!read || theirs <= 0 || ours <= 0) {
        std::fprintf(stderr, "bench_vm_config_spec: the reference run failed\n");
        return 1;
    }
    const double ourRate = kSpecs / ours;
    const double theirRate = static_cast<double>(theirSpecs) / theirs;
    std::printf("configuration specs of 64 devices, built and serialized, %d each\n", kSpecs);
    std::printf("  ours:    %10.0f specs/s (%zu bytes a spec)\n", ourRate, bytes / kSpecs);
    std::printf("  govmomi: %10.0f specs/s (%lu bytes a spec)\n", theirRate,
                theirBytes / theirSpecs);
    std::printf("  ours/govmomi: %.2f (goal >= 1.0)\n", ourRate / theirRate);
    return 0;
}

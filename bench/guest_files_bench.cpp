// Guest listings and environment reads beside govmomi's guest managers,
// against one simulated vCenter whose scripted guests hold a folder of
// 10,000 entries and 1,000 extra environment variables: ours lists the
// folder in pages of 100 with ListFiles and reads the 1,000 variables with
// one ReadEnvVariables; govmomi does the same with FileManager.ListFiles
// and ProcessManager.ReadEnvironmentVariable (a Go program of
// bench/guest_files). Both log on to the guest once and repeat the work
// kRounds times.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "go_program.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/guest.h"
#include "vsphere/property_collector.h"
#include "winsys/testing.h"

namespace {

constexpr int kEntries = 10000;
constexpr int kPage = 100;
constexpr int kVariables = 1000;
constexpr int kRounds = 10;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    const std::string reference = WI_BUILD_DIR "/bench/guest_files_reference";
    if (!bench::GoBuild(WI_BENCH_GO_SOURCE, reference)) {
        std::fprintf(stderr, "bench_guest_files: cannot build the Go program\n");
        return 1;
    }
    vsphere_fixture::EnsureSimulator();
    winsys::testing::CreateMachine();
    vsphere_fixture::TrustTestAuthority();
    vsphere_fixture::Simulator sim({"-vm", "1", "-guest", "-guest-files", std::to_string(kEntries),
                                    "-guest-env", std::to_string(kVariables)});
    std::shared_ptr<NimbrelRaw::VixSupp> supp = vsphere_fixture::Connect(sim);
    const std::vector<std::string> ids = vsphere_fixture::MachineIds(*supp);
    const std::string vm = ids.empty() ? std::string() : ids.front();
    std::vector<std::string> names;
    for (int i = 0; i < kVariables; ++i) names.push_back("VAR" + std::to_string(i));

    long entries = 0;
    long variables = 0;
    double ourList = 0;
    double ourEnv = 0;
    try {
        auto os = NimbrelRaw::OpenVixGuestOS(supp, vm,
                                             NimbrelRaw::MakeGuestCredentials(u"guest", u"secret"));
        auto fs = os->GetFileSystem();
        auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r) {
            for (std::int32_t index = 0;;) {
                std::int32_t remaining = 0;
                auto it = fs->ListFiles("/big", "", kPage, index, remaining);
                std::unique_ptr<NimbrelRaw::VixGuestOS::FileSystem::Object> entry;
                int n = 0;
                while (it->Next(entry)) ++n;
                entries += n;
                index += n;
                if (remaining == 0 || n == 0) break;
            }
        }
        ourList = Seconds(start);
        start = std::chrono::steady_clock::now();
        for (int r = 0; r < kRounds; ++r)
            variables += static_cast<long>(os->ReadEnvVariables(names).size());
        ourEnv = Seconds(start);
    } catch (const Common::Error& e) {
        std::fprintf(stderr, "bench_guest_files: our run failed (0x%08X)\n", e.GetCode());
        return 1;
    }

    const std::string command = "'" + reference + "' -host " + sim.Host() + " -ca '" +
                                vsphere_fixture::Pki("ca.pem") + "' -vm " + vm + " -dir /big" +
                                " -page " + std::to_string(kPage) + " -vars " +
                                std::to_string(kVariables) + " -rounds " + std::to_string(kRounds);
    FILE* p = popen(command.c_str(), "r");
    long theirEntries = 0;
    long theirVariables = 0;
    double theirList = 0;
    double theirEnv = 0;
    const bool read = p && std::fscanf(p, "%ld %lf %ld %lf", &theirEntries, &theirList,
                                       &theirVariables, &theirEnv) == 4;
    if (p) pclose(p);
    const long expectedEntries = static_cast<long>(kEntries) * kRounds;
    const long expectedVariables = static_cast<long>(kVariables) * kRounds;
    if (!read || ourList <= 0 || ourEnv <= 0 || theirList <= 0 || theirEnv <= 0 ||
        entries != expectedEntries || theirEntries != expectedEntries ||
        variables != expectedVariables || theirVariables != expectedVariables) {
        std::fprintf(stderr, "bench_guest_files: a run failed\n");
        return 1;
    }
    const double ourListRate = static_cast<double>(entries) / ourList;
    const double theirListRate = static_cast<double>(theirEntries) / theirList;
    const double ourEnvRate = static_cast<double>(variables) / ourEnv;
    const double theirEnvRate = static_cast<double>(theirVariables) / theirEnv;
    std::printf("guest folder of %d entries in pages of %d, %d rounds\n", kEntries, kPage, kRounds);
    std::printf("  ours:    %10.0f entries/s\n", ourListRate);
    std::printf("  govmomi: %10.0f entries/s\n", theirListRate);
    std::printf("  ours/govmomi: %.2f (goal >= 1.0)\n", ourListRate / theirListRate);
    std::printf("guest environment, %d variables in one read, %d rounds\n", kVariables, kRounds);
    std::printf("  ours:    %10.0f variables/s\n", ourEnvRate);
    std::printf("  govmomi: %10.0f variables/s\n", theirEnvRate);
    std::printf("  ours/govmomi: %.2f (goal >= 1.0)\n", ourEnvRate / theirEnvRate);
    return 0;
}

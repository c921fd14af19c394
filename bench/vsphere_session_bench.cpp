// A whole vSphere session beside a govmomi program doing the same calls,
// as whole processes against one simulated vCenter: log on, list the
// machines' names, change one machine's annotation, create a snapshot of it
// and remove it again (each task waited for), log off; and the log-on alone
// (log on and off). This program runs each session in a process of its own
// (its tasks waited for on the virtual clock, as the other vSphere benches
// do); rounds alternate the order of the two sides, and the medians of each
// side's runs are printed.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "go_program.h"
#include "machine_impl.h"
#include "measure.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vsphere/property_collector.h"
#include "winsys/testing.h"

WI_SOURCE_FILE("bench/vsphere_session");

extern char** environ;

namespace {

using bench::Median;
using bench::Seconds;

constexpr int kRounds = 7;

// Our side: one session in this process.
int Session(const std::string& host, const std::string& mode, const std::string& round) {
    winsys::testing::UseVirtualClock(true);
    NimbrelRaw::ConnectionOptions options;
    options.host = host;
    options.user = u"user";
    options.password = u"pass";
    auto supp = NimbrelRaw::VixSupp::Create(options);
    if (mode == "session") {
        const std::vector<std::string> ids = vsphere_fixture::MachineIds(*supp);
        if (ids.empty()) {
            std::fprintf(stderr, "no machines\n");
            return 1;
        }
        NimbrelRaw::VixVirtualMachineImpl vm(ids[0], supp.get(), nullptr,
                                             NimbrelRaw::VirtualMachine(), supp->GetApiVersion());
        const std::string text = "round " + round;
        vm.SetAnnotation(std::u16string(text.begin(), text.end()));
        const std::string snapshot = vm.CreateSnapshot(u"bench", u"", false);
        vm.RemoveSnapshot(snapshot);
    }
    supp.reset();  // logs off
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--session") {
        try {
            return Session(argv[2], argv[3], argv[4]);
        } catch (const Common::Error& e) {
            std::fprintf(stderr, "bench_vsphere_session: %s\n", e.ToUtf8String().c_str());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_vsphere_session: %s\n", e.what());
        }
        return 1;
    }
    const std::string reference = WI_BUILD_DIR "/bench/vsphere_session_reference";
    if (!bench::GoBuild(WI_BENCH_GO_SOURCE, reference)) {
        std::fprintf(stderr, "bench_vsphere_session: cannot build the Go program\n");
        return 1;
    }
    vsphere_fixture::EnsureSimulator();
    const std::string root = winsys::testing::CreateMachine();
    vsphere_fixture::TrustTestAuthority();
    vsphere_fixture::Simulator sim({"-vm", "4", "-api-version", "6.7"});
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string ca = vsphere_fixture::Pki("ca.pem");
    // One session of each side first: the simulator's first replies are
    // slower than its later ones.
    if (bench::TimeProcess({self, "--session", sim.Host(), "session", "0"}) < 0 ||
        bench::TimeProcess({reference, "-host", sim.Host(), "-ca", ca, "-mode", "session"}) < 0) {
        std::fprintf(stderr, "bench_vsphere_session: the first sessions failed\n");
        return 1;
    }
    for (const std::string mode : {"logon", "session"}) {
        std::vector<double> ours, theirs;
        for (int round = 0; round < kRounds; ++round) {
            const std::string r = std::to_string(round);
            double a = 0, b = 0;
            auto runOurs = [&] {
                a = bench::TimeProcess({self, "--session", sim.Host(), mode, r});
            };
            auto runTheirs = [&] {
                b = bench::TimeProcess(
                    {reference, "-host", sim.Host(), "-ca", ca, "-mode", mode, "-round", r});
            };
            if (round % 2 == 0) {
                runOurs();
                runTheirs();
            } else {
                runTheirs();
                runOurs();
            }
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "bench_vsphere_session: a %s run failed (ours %.3f, %.3f)\n",
                             mode.c_str(), a, b);
                return 1;
            }
            ours.push_back(a);
            theirs.push_back(b);
        }
        std::printf(
            "%-8s ours %.1f ms, govmomi %.1f ms, ours / govmomi %.2f (medians of %d "
            "alternating rounds, whole processes)\n",
            mode.c_str(), Median(ours) * 1000, Median(theirs) * 1000, Median(ours) / Median(theirs),
            kRounds);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}

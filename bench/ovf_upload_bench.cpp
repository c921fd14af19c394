// Uploading a disk of an OVF import: ours sends a 256 MB file by HTTP PUT
// to the URL the upload controller gives, with libcurl, the controller
// telling the host the progress as curl reports it; in the same run
// `curl -T` sends the same file to a second import's lease URL. Both go to
// one simulated ESXi host over TLS with the build's test authority. Our
// transfer runs on a thread of its own while the caller's thread reports
// the percentage sent (the controller sends it only when it grows).
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/ca_bundle.h"
#include "support/vsphere/vsphere_fixture.h"
#include "vm/template.h"
#include "vsphere/property_collector.h"
#include "winsys/testing.h"

namespace {

constexpr std::uint64_t kDiskBytes = 256ull << 20;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string RefOf(NimbrelRaw::VixSupp& supp, const std::string& type, const std::string& id,
                  const std::string& path) {
    ns1__ManagedObjectReference r;
    r.type_ = type;
    r.__item = id;
    auto* v = dynamic_cast<ns1__ManagedObjectReference*>(supp.GetDynamicProperty(r, path));
    return v ? v->__item : "";
}

// The transfer runs on its own thread and counts what it has read, so that
// the progress calls on the caller's thread do not hold the upload up.
struct Upload {
    std::FILE* file;
    std::atomic<std::uint64_t> sent{0};
};

std::size_t ReadFile(char* out, std::size_t size, std::size_t n, void* data) {
    auto* u = static_cast<Upload*>(data);
    const std::size_t got = std::fread(out, 1, size * n, u->file);
    u->sent += got;
    return got;
}

std::size_t Discard(char*, std::size_t size, std::size_t n, void*) {
    return size * n;
}

}  // namespace

int main() {
    vsphere_fixture::EnsureSimulator();
    winsys::testing::CreateMachine();
    vsphere_fixture::TrustTestAuthority();
    vsphere_fixture::Simulator sim({"-esx", "-creation"});
    std::shared_ptr<NimbrelRaw::VixSupp> supp = vsphere_fixture::Connect(sim);

    const NimbrelRaw::HostResource host = NimbrelRaw::RetrieveHostResources(*supp).at(0);
    NimbrelRaw::VirtualMachinePlacement placement;
    placement.HostId = host.hostId;
    placement.FolderId = RefOf(*supp, "Datacenter", host.datacenterId, "vmFolder");
    placement.ResourcePool = {
        "ResourcePool", RefOf(*supp, "ComputeResource",
                              RefOf(*supp, "HostSystem", host.hostId, "parent"), "resourcePool")};
    placement.StorageName = "LocalDS_0";
    ns1__ManagedObjectReference hostRef;
    hostRef.type_ = "HostSystem";
    hostRef.__item = host.hostId;
    auto* stores = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
        supp->GetDynamicProperty(hostRef, "datastore"));
    placement.StorageId = stores->ManagedObjectReference.at(0)->__item;
    const std::string ovf = ReadText(WI_OVF);

    const std::string disk = WI_BUILD_DIR "/bench/ovf_upload_disk.bin";
    {
        std::ofstream out(disk, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131);
        for (std::uint64_t i = 0; i < kDiskBytes / block.size(); ++i) out << block;
    }
    const std::string ca = ReadText(vsphere_fixture::Pki("ca.pem"));
    curl_blob blob = Common::CaBundleBlob(ca);

    // Ours.
    auto ours = NimbrelRaw::CreateVirtualMachineTemplateFromOvf(supp, ovf, placement, u"ours");
    auto controller = ours->CreateUploadable();
    const std::string url = controller->GetFileUploadUrl("appliance-disk1.vmdk");
    sim.Reset();
    Upload u;
    u.file = std::fopen(disk.c_str(), "rb");
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kDiskBytes));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadFile);
    curl_easy_setopt(c, CURLOPT_READDATA, &u);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 2L << 20);
    const auto start = std::chrono::steady_clock::now();
    CURLcode rc = CURLE_OK;
    std::atomic<bool> done{false};
    std::thread transfer([&] {
        rc = curl_easy_perform(c);
        done = true;
    });
    // The controller sends a percentage only when it has grown.
    while (!done) {
        controller->Update(static_cast<std::uint32_t>(u.sent * 100 / kDiskBytes));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    transfer.join();
    if (rc == CURLE_OK) controller->Update(100);
    const double oursSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(c);
    std::fclose(u.file);
    const int progressRequests = sim.Count("HttpNfcLeaseProgress");
    controller->Commit();

    // curl -T to a second import's lease URL.
    auto theirs = NimbrelRaw::CreateVirtualMachineTemplateFromOvf(supp, ovf, placement, u"curl");
    auto second = theirs->CreateUploadable();
    const std::string url2 = second->GetFileUploadUrl("appliance-disk1.vmdk");
    const std::string command = "curl -sS -o /dev/null --cacert '" +
                                vsphere_fixture::Pki("ca.pem") + "' -T '" + disk + "' '" + url2 +
                                "'";
    const auto start2 = std::chrono::steady_clock::now();
    const int curlRc = std::system(command.c_str());
    const double curlSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start2).count();
    second->Commit();
    std::filesystem::remove(disk);
    // The simulator leaves its datastore folder behind; the two machines'
    // disks are large.
    ns1__ManagedObjectReference storeRef;
    storeRef.type_ = "Datastore";
    storeRef.__item = placement.StorageId;
    if (auto* summary =
            dynamic_cast<ns1__DatastoreSummary*>(supp->GetDynamicProperty(storeRef, "summary"))) {
        std::error_code ignored;
        for (const char* machine : {"ours", "curl"})
            std::filesystem::remove_all(std::filesystem::path(summary->url) / machine, ignored);
    }

    if (rc != CURLE_OK || curlRc != 0 || url.empty() || url2.empty()) {
        std::fprintf(stderr, "bench_ovf_upload: an upload failed (%d, %d)\n", int(rc), curlRc);
        return 1;
    }
    const double mb = double(kDiskBytes) / (1 << 20);
    std::printf("ours: %.1f MB/s (%d progress requests for 100 percent)\n", mb / oursSeconds,
                progressRequests);
    std::printf("curl -T: %.1f MB/s\n", mb / curlSeconds);
    std::printf("ours/curl: %.2f (goal >= 0.9; at most one progress request per percent)\n",
                curlSeconds / oursSeconds);
    return 0;
}

/*
 * Starts a server-side copy of a virtual disk through the vSphere virtual disk manager and returns
 * a status object for the running task instead of waiting for the copy to end. The factory ties a
 * shared session to one datacenter id. A copy first converts its arguments, then looks up the
 * manager in the service content, sends the request and wraps the task reference from the
 * response. From the lookup on, failures share one error that names source and target.
 */
#include "vm/disk_copy.h"

#include "core/format.h"
#include "core/trace.h"
#include "vm/property_accessor.h"
#include "vm_messages.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_disk_manager");

namespace NimbrelRaw {
namespace {

class VixDiskManagerImpl : public VixDiskManager {
public:
    VixDiskManagerImpl(std::shared_ptr<VixSupp> supp, std::string datacenterId)
        : Supp(std::move(supp)), DatacenterId(std::move(datacenterId)) {}

    std::unique_ptr<VixTaskStatus> CopyVirtualDisk(const std::u16string& source,
                                                   const std::u16string& target,
                                                   Virtualization::DiskType kind,
                                                   Virtualization::DiskBus bus) override {
        Common::Trace(1, 0x53, 0,
                      Common::FormatMessage(vm::Text(vm::kMsgCopyingDisk), source, target,
                                            std::to_string(static_cast<int>(kind)),
                                            std::to_string(static_cast<int>(bus)))
                          .c_str());
        // Everything the request needs is checked before it is sent.
        const std::string diskType = DiskTypeToNative(kind);
        const std::string sourceName = ToSoapText(source, "sourceName", "CopyVirtualDisk_Task");
        const std::string targetName = ToSoapText(target, "destName", "CopyVirtualDisk_Task");

        // Builds the error without throwing it, so each failing check passes its own line number.
        // An unset cause is left out, which lets the same helper serve checks that have no
        // underlying error.
        auto fail = [&](const Common::Error& cause, std::uint32_t line) {
            Common::Error outer = Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixDiskManagerImpl::CopyVirtualDisk", line), vm::kErrCopyDiskFailed,
                Common::FormatMessage(vm::Text(vm::kMsgCopyDiskFailed), source, target));
            if (cause) outer.AddCause(cause);
            return outer;
        };
        const ns1__ServiceContent& content = Supp->GetServiceContent();
        if (!content.virtualDiskManager) throw fail(Common::Error(), __LINE__);
        ns1__ManagedObjectReference manager = *content.virtualDiskManager;
        ns1__ManagedObjectReference datacenter = MakeReference("Datacenter", DatacenterId);
        // The request stores the addresses of manager, datacenter and this spec, so all three have
        // to stay alive until Call returns.
        ns1__VirtualDiskSpec spec;
        spec.diskType = diskType;
        spec.adapterType = DiskAdapterTypeToNative(bus);
        ns1__CopyVirtualDiskRequestType request;
        request._USCOREthis = &manager;
        request.sourceName = sourceName;
        request.sourceDatacenter = &datacenter;
        request.destName = targetName;
        request.destSpec = &spec;
        _ns1__CopyVirtualDisk_USCORETaskResponse response;
        Common::Error error =
            Supp->Call(&soap_call___ns1__CopyVirtualDisk_USCORETask, "CopyVirtualDisk_Task",
                       request, response, CreateSoapFaultControl(0, 1));
        // A call without an error but also without a task reference counts as a failure too; the
        // thrown error then has no cause attached.
        if (error || !response.returnval) throw fail(error, __LINE__);
        return CreateVixTaskStatus(Supp, response.returnval->__item);
    }

private:
    std::shared_ptr<VixSupp> Supp;
    std::string DatacenterId;
};

}  // namespace

std::unique_ptr<VixDiskManager> CreateVixDiskManager(std::shared_ptr<VixSupp> supp,
                                                     const std::string& datacenterId) {
    return std::make_unique<VixDiskManagerImpl>(std::move(supp), datacenterId);
}

}  // namespace NimbrelRaw

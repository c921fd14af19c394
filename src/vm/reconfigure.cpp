// The changes of an existing machine's settings and placement: each sends
// one request with one member set, waits for the host's task and drops the
// cached record where the change shows in it.
#include "core/assert.h"
#include "core/format.h"
#include "machine_impl.h"
#include "reconfigure_common.h"
#include "vm/ovf_env.h"
#include "vm/placement.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {

namespace vm {

Common::Error OperationError(const char* function, std::uint32_t line, std::uint32_t code,
                             const std::u16string& text) {
    return Common::Error::ErrorWithTextFromLocation(WI_LOCATION_AT(function, line), code, text);
}

Common::Error OperationError(const char* function, std::uint32_t line, std::uint32_t code,
                             const std::u16string& text, const Common::Error& cause) {
    Common::Error error = OperationError(function, line, code, text);
    error.AddCause(cause);
    return error;
}

}  // namespace vm

namespace {

// How a failed setting is reported: the catalogue message with the
// machine's name or the fault text in its place, or the call's own error.
enum class Report { Plain, Name, FaultText, CallError };

struct Setting {
    const char* function;
    std::uint32_t message;
    Report report;
    const char* label;
    bool dropsCache;
};

}  // namespace

Common::Error VixVirtualMachineImpl::TryReconfigureVm(ns1__VirtualMachineConfigSpec& spec,
                                                      std::string& task) {
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__ReconfigVMRequestType request;
    request._USCOREthis = &machine;
    request.spec = &spec;
    _ns1__ReconfigVM_USCORETaskResponse response;
    Common::Error error =
        GetSupp()->Call(&soap_call___ns1__ReconfigVM_USCORETask, "ReconfigVM_Task", request,
                        response, CreateSoapFaultControl(0, 1));
    if (error) return error;
    if (!response.returnval)
        return MakeMissingPropertyError(
            WI_LOCATION_AT("VixVirtualMachineImpl::ReconfigureVm", __LINE__), "returnval",
            "ReconfigVM_TaskResponse");
    task = response.returnval->__item;
    return Common::Error();
}

std::string VixVirtualMachineImpl::ReconfigureVm(ns1__VirtualMachineConfigSpec& spec,
                                                 const Common::Error& prepared) {
    std::string task;
    if (Common::Error error = TryReconfigureVm(spec, task)) {
        Common::Error outer = prepared;
        outer.AddCause(error);
        throw outer;
    }
    return task;
}

void VixVirtualMachineImpl::ReconfigureAndWait(ns1__VirtualMachineConfigSpec& spec,
                                               const Common::Error& prepared,
                                               const std::string& label) {
    const std::string task = ReconfigureVm(spec, prepared);
    GetSupp()->WaitForTaskResultRef(label, task, vm::kNoTimeout);
}

namespace {

// Sends the configuration change of one setting and waits; the error follows the row.
void ApplySetting(VixVirtualMachineImpl& machine, ns1__VirtualMachineConfigSpec& spec,
                  const Setting& row) {
    VixSupp* supp = machine.GetSupp();
    std::string task;
    Common::Error error = machine.TryReconfigureVm(spec, task);
    if (error) {
        if (row.report == Report::CallError) throw error;
        const std::u16string pattern = vm::Text(row.message);
        std::u16string text = pattern;
        if (row.report == Report::Name)
            text = Common::FormatMessage(pattern, machine.GetName());
        else if (row.report == Report::FaultText)
            text = Common::FormatMessage(pattern, supp->GetSoapErrorText());
        throw vm::OperationError(row.function, __LINE__, vm::kErrSetting, text, error);
    }
    supp->WaitForTaskResultRef(row.label, task, vm::kNoTimeout);
    if (row.dropsCache) machine.DropCachedConfig();
}

}  // namespace

void VixVirtualMachineImpl::SetName(const std::u16string& name) {
    std::string text = ToSoapText(name, "name", "SetName");
    ns1__VirtualMachineConfigSpec spec;
    spec.name = &text;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetName", vm::kMsgRenameFailed, Report::FaultText,
                  "Rename", true});
}

void VixVirtualMachineImpl::SetGuestOsId(Virtualization::GuestOsId id) {
    std::string text = GuestOsIdToNative(id);
    ns1__VirtualMachineConfigSpec spec;
    spec.guestId = &text;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetGuestOsId", vm::kMsgGuestOsFailed, Report::Name,
                  "SetGuestOsId", true});
}

void VixVirtualMachineImpl::SetMemoryMB(std::int64_t mem) {
    COMMON_ASSERT_TEXT(mem != 0, "mem != 0");
    LONG64 value = mem;
    ns1__VirtualMachineConfigSpec spec;
    spec.memoryMB = &value;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetMemoryMB", vm::kMsgMemoryFailed, Report::Plain,
                  "SetMemory", true});
}

void VixVirtualMachineImpl::SetProcessorsCount(std::int32_t count) {
    COMMON_ASSERT_TEXT(count != 0, "count != 0");
    int value = count;
    ns1__VirtualMachineConfigSpec spec;
    spec.numCPUs = &value;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetProcessorsCount", vm::kMsgProcessorsFailed,
                  Report::Plain, "SetProcessorsCount", true});
}

void VixVirtualMachineImpl::SetProcessorCoresCount(std::int32_t count) {
    COMMON_ASSERT_TEXT(count != 0, "count != 0");
    int value = count;
    ns1__VirtualMachineConfigSpec spec;
    spec.numCoresPerSocket = &value;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetProcessorCoresCount", vm::kMsgProcessorsFailed,
                  Report::Plain, "SetProcessorCoresCount", true});
}

void VixVirtualMachineImpl::SetAnnotation(const std::u16string& annotation) {
    std::string text = ToSoapText(annotation, "annotation", "SetAnnotation");
    ns1__VirtualMachineConfigSpec spec;
    spec.annotation = &text;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetAnnotation", vm::kMsgAnnotationFailed, Report::Name,
                  "SetAnnotation", true});
}

void VixVirtualMachineImpl::SetInstanceUuid(const std::string& uuid) {
    std::string text = uuid;
    ns1__VirtualMachineConfigSpec spec;
    spec.instanceUuid = &text;
    ApplySetting(
        *this, spec,
        {"VixVirtualMachineImpl::SetInstanceUuid", 0, Report::CallError, "SetInstanceUuid", false});
}

void VixVirtualMachineImpl::SetFirmwareType(Virtualization::FirmwareType type) {
    if (Version.major < 5) return;
    std::string text = FirmwareTypeToNative(type);
    ns1__VirtualMachineConfigSpec spec;
    spec.firmware = &text;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetFirmwareType", vm::kMsgFirmwareFailed, Report::Name,
                  "SetFirmwareType", true});
}

void VixVirtualMachineImpl::SetExtraConfiguration(
    const std::map<std::u16string, std::u16string>& values) {
    std::vector<std::unique_ptr<OwnedOptionValue>> options;
    for (const auto& [key, value] : values)
        options.push_back(std::make_unique<OwnedOptionValue>(
            ToSoapText(key, "extraConfig", "SetExtraConfiguration"),
            ToSoapText(value, "extraConfig", "SetExtraConfiguration")));
    ns1__VirtualMachineConfigSpec spec;
    for (const auto& option : options) spec.extraConfig.push_back(option.get());
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__ReconfigVMRequestType request;
    request._USCOREthis = &machine;
    request.spec = &spec;
    _ns1__ReconfigVM_USCORETaskResponse response;
    Common::Error error =
        GetSupp()->CallTask(&soap_call___ns1__ReconfigVM_USCORETask, "ReconfigVM_Task", request,
                            response, nullptr, CreateSoapFaultControl(5, 1));
    if (error)
        throw vm::OperationError(
            "VixVirtualMachineImpl::SetExtraConfiguration", __LINE__, vm::kErrSetting,
            Common::FormatMessage(vm::Text(vm::kMsgExtraConfigFailed), GetName()), error);
    DropCachedConfig();
}

void VixVirtualMachineImpl::SetCpuReservationMhz(std::int64_t mhz) {
    LONG64 value = mhz;
    ns1__ResourceAllocationInfo allocation;
    allocation.reservation = &value;
    ns1__VirtualMachineConfigSpec spec;
    spec.cpuAllocation = &allocation;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetCpuReservationMhz", vm::kMsgCpuReservationFailed,
                  Report::Plain, "SetCpuReservationMhz", true});
}

void VixVirtualMachineImpl::SetMemoryReservationMB(std::int64_t mb) {
    LONG64 value = mb;
    ns1__ResourceAllocationInfo allocation;
    allocation.reservation = &value;
    ns1__VirtualMachineConfigSpec spec;
    spec.memoryAllocation = &allocation;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetMemoryReservationMB", vm::kMsgMemoryReservationFailed,
                  Report::Plain, "SetMemoryReservationMB", true});
}

void VixVirtualMachineImpl::SetChangeBlockTracking(bool enabled) {
    if (Version.major < 4) return;
    bool value = enabled;
    ns1__VirtualMachineConfigSpec spec;
    spec.changeTrackingEnabled = &value;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetChangeBlockTracking", vm::kMsgChangeTrackingFailed,
                  Report::Plain, "SetChangeBlockTracking", false});
}

void VixVirtualMachineImpl::SetVirtualizationBasedSecurity(bool enabled) {
    bool value = enabled;
    ns1__VirtualMachineFlagInfo flags;
    flags.vbsEnabled = &value;
    ns1__VirtualMachineConfigSpec spec;
    spec.flags = &flags;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetVirtualizationBasedSecurity",
                  vm::kMsgBootOptionsFailed, Report::Name, "SetVirtualizationBasedSecurity", true});
}

void VixVirtualMachineImpl::SetEfiSecureBoot(bool enabled) {
    bool value = enabled;
    ns1__VirtualMachineBootOptions boot;
    boot.efiSecureBootEnabled = &value;
    ns1__VirtualMachineConfigSpec spec;
    spec.bootOptions = &boot;
    ApplySetting(*this, spec,
                 {"VixVirtualMachineImpl::SetEfiSecureBoot", vm::kMsgBootOptionsFailed,
                  Report::Name, "SetEfiSecureBoot", true});
}

bool VixVirtualMachineImpl::CanUpgradeHardware() {
    return !GetSupp()->ArrayPropertyContains(MakeReference("VirtualMachine", IdValue),
                                             "UpgradeVM_Task");
}

void VixVirtualMachineImpl::UpgradeHardware(const std::string& version) {
    VixSupp* supp = GetSupp();
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    std::string text = version;
    ns1__UpgradeVMRequestType request;
    request._USCOREthis = &machine;
    if (!text.empty()) request.version = &text;
    _ns1__UpgradeVM_USCORETaskResponse response;
    Common::Error error = supp->Call(&soap_call___ns1__UpgradeVM_USCORETask, "UpgradeVM_Task",
                                     request, response, CreateSoapFaultControl(0, 1));
    if (!error && !response.returnval)
        error = MakeMissingPropertyError(
            WI_LOCATION_AT("VixVirtualMachineImpl::UpgradeHardware", __LINE__), "returnval",
            "UpgradeVM_TaskResponse");
    if (error) throw error;
    supp->WaitForTaskResultRef("UpgradeHardware", response.returnval->__item, vm::kNoTimeout);
}

void VixVirtualMachineImpl::MoveToFolder(const std::string& folderId) {
    VixSupp* supp = GetSupp();
    if (FindParentEntity(*supp, ToReference(GetResourcePool()))) return;
    ns1__ManagedObjectReference folder = MakeReference("Folder", folderId);
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__MoveIntoFolderRequestType request;
    request._USCOREthis = &folder;
    request.list.push_back(&machine);
    _ns1__MoveIntoFolder_USCORETaskResponse response;
    Common::Error error =
        supp->Call(&soap_call___ns1__MoveIntoFolder_USCORETask, "MoveIntoFolder_Task", request,
                   response, CreateSoapFaultControl(0, 1));
    if (!error && !response.returnval)
        error = MakeMissingPropertyError(
            WI_LOCATION_AT("VixVirtualMachineImpl::MoveToFolder", __LINE__), "returnval",
            "MoveIntoFolder_TaskResponse");
    if (error)
        throw vm::OperationError("VixVirtualMachineImpl::MoveToFolder", __LINE__,
                                 vm::kErrMoveToFolder, supp->GetSoapErrorText(), error);
    supp->WaitForTaskResultRef("MoveIntoFolder", response.returnval->__item, vm::kNoTimeout);
}

void VixVirtualMachineImpl::MoveToResourcePool(const std::string& poolId) {
    VixSupp* supp = GetSupp();
    ns1__ManagedObjectReference pool = MakeReference("ResourcePool", poolId);
    ns1__ManagedObjectReference machine = MakeReference("VirtualMachine", IdValue);
    ns1__MoveIntoResourcePoolRequestType request;
    request._USCOREthis = &pool;
    request.list.push_back(&machine);
    _ns1__MoveIntoResourcePoolResponse response;
    Common::Error error = supp->Call(&soap_call___ns1__MoveIntoResourcePool, "MoveIntoResourcePool",
                                     request, response, CreateSoapFaultControl(0, 1));
    if (error)
        throw vm::OperationError("VixVirtualMachineImpl::MoveToResourcePool", __LINE__,
                                 vm::kErrMoveToPool, supp->GetSoapErrorText(), error);
}

}  // namespace NimbrelRaw

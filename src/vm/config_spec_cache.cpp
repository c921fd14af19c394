#include "vm/config_spec_cache.h"

#include "core/assert.h"
#include "core/format.h"
#include "core/location.h"
#include "core/messages.h"
#include "core/text.h"
#include "logging/logging.h"
#include "vm/config_options.h"
#include "vm/ovf_env.h"
#include "vm_text.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm_template");

namespace NimbrelRaw {
namespace {

using VmDetail::CheckedText;

constexpr std::uint32_t kErrCreateVm = 0x00530013;
constexpr std::uint32_t kMsgCreateVm = 5257;
constexpr const char* kMask = "*****";
constexpr const char* kOperation = "CreateCachedVMConfigSpec";

std::u16string Message(std::uint32_t number) {
    const char16_t* text = Common::GetMessageText(number);
    return text ? text : u"";
}

void LogText(DWORD level, const std::string& text) {
    Logging::WriteText(nullptr, level, text.c_str(), text.size());
}

std::string Triple(const BootableDiskPosition& p) {
    return "busType:'" + std::to_string(p.busType) + "', devNumber:'" +
           std::to_string(p.devNumber) + "', controllerNum:'" + std::to_string(p.controllerNum) +
           "'";
}

// The reference a property holds; otherwise the object-not-found error
// naming the property and the object.
ns1__ManagedObjectReference ReferenceProperty(VixSupp& supp,
                                              const ns1__ManagedObjectReference& object,
                                              const std::string& property, int line) {
    auto* value =
        dynamic_cast<ns1__ManagedObjectReference*>(supp.GetDynamicProperty(object, property));
    if (!value)
        throw MakeObjectNotFoundError(
            Common::ErrorLocation{WI_LOCATION_CODE(line), kWiSourcePath,
                                  "CachedVMConfigSpec::CachedVMConfigSpec",
                                  static_cast<std::uint32_t>(line)},
            object.__item, property);
    return *value;
}

class CachedVMConfigSpec : public VixVMConfigSpec {
public:
    CachedVMConfigSpec(VixSupp& supp, ApiVersion version, const ns1__ManagedObjectReference& pool,
                       const VirtualMachineParameters& params,
                       const ExtraConfiguration& extraConfig,
                       std::shared_ptr<VixVMConfigSpec> inner)
        : inner_(std::move(inner)) {
        COMMON_ASSERT(inner_ != nullptr);
        // The caller's text, checked before anything is asked of the host.
        name_ = CheckedText(params.Name, "Name", kOperation);
        annotation_ = CheckedText(params.Annotation, "Annotation", kOperation);
        guestId_ = GuestOsIdToNative(static_cast<Virtualization::GuestOsId>(params.GuestOsId));
        vmPathName_ =
            MakeDatastorePathPrefix(CheckedText(params.StorageName, "StorageName", kOperation));
        CheckedText(params.HostId, "HostId", kOperation);
        memoryMB_ = params.MemoryMB;
        numCPUs_ = params.Processors;
        numCoresPerSocket_ = params.ProcessorCores;
        cpuReservation_ = params.CpuReservationMhz;
        memoryReservation_ = params.MemoryReservationMB;
        version_ = CheckedText(params.Version, "Version", kOperation);
        changeTracking_ = params.ChangeBlockTracking;
        firmware_ =
            FirmwareTypeToNative(static_cast<Virtualization::FirmwareType>(params.FirmwareType));
        std::vector<std::pair<std::string, std::string>> extra;
        for (const auto& [key, value] : extraConfig)
            extra.emplace_back(CheckedText(key, "extraConfig", kOperation),
                               CheckedText(value, "extraConfig", kOperation));
        std::string password;
        if (params.UserPassword) {
            password = Core::ConvertToUtf8(*params.UserPassword);
            if (version.major >= 6) extraConfig_.push_back(MakeOvfEnvironmentOption(password));
        }
        COMMON_ASSERT_TEXT(!params.Name.empty() && !params.StorageName.empty(),
                           "!params.Name.empty() && !params.StorageName.empty()");
        COMMON_ASSERT_TEXT(params.MemoryMB && params.Processors && params.ProcessorCores,
                           "params.MemoryMB && params.Processors && params.ProcessorCores");

        // The host's configuration option for the pool's compute resource.
        const ns1__ManagedObjectReference owner = ReferenceProperty(supp, pool, "owner", __LINE__);
        const ns1__ManagedObjectReference browser =
            ReferenceProperty(supp, owner, "environmentBrowser", __LINE__);
        ns1__ManagedObjectReference self = browser;
        ns1__ManagedObjectReference host;
        host.type_ = "HostSystem";
        host.__item = params.HostId;
        ns1__QueryConfigOptionRequestType request;
        request._USCOREthis = &self;
        request.host = &host;
        Common::Error error = supp.Call(&soap_call___ns1__QueryConfigOption, "QueryConfigOption",
                                        request, configOption_, CreateSoapFaultControl(0, 1));
        if (error) {
            Common::Error failure = Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("CachedVMConfigSpec::CachedVMConfigSpec", __LINE__), kErrCreateVm,
                Common::FormatMessage(Message(kMsgCreateVm), params.Name, supp.GetSoapErrorText()));
            failure.AddCause(error);
            throw failure;
        }
        if (!configOption_.returnval)
            throw MakeMissingPropertyError(
                WI_LOCATION_AT("CachedVMConfigSpec::CachedVMConfigSpec", __LINE__), "returnval",
                "QueryConfigOption");
        if (configOption_.returnval->defaultDevice.empty())
            throw MakeMissingPropertyError(
                WI_LOCATION_AT("CachedVMConfigSpec::CachedVMConfigSpec", __LINE__), "defaultDevice",
                "QueryConfigOption");

        // The cache's own copy of the inner spec.
        if (inner_) spec_ = inner_->GetSpec();
        spec_.name = &name_;
        spec_.annotation = &annotation_;
        spec_.guestId = &guestId_;
        files_.vmPathName = &vmPathName_;
        spec_.files = &files_;
        spec_.memoryMB = &memoryMB_;
        spec_.numCPUs = &numCPUs_;
        cpuAllocation_.reservation = &cpuReservation_;
        memoryAllocation_.reservation = &memoryReservation_;
        spec_.cpuAllocation = &cpuAllocation_;
        spec_.memoryAllocation = &memoryAllocation_;
        if (version.major >= 5) spec_.numCoresPerSocket = &numCoresPerSocket_;

        if (!version_.empty())
            for (const ConfigOptionDescriptor& d :
                 QueryConfigOptionDescriptors(params.HostId, supp, &browser))
                if (d.Key == version_ && d.CreateSupported) spec_.version = &version_;

        spec_.changeTrackingEnabled = &changeTracking_;
        if (version.major >= 5) spec_.firmware = &firmware_;

        if (params.UserPassword && version.major < 6) {
            if (spec_.vAppConfig) vAppConfig_ = *spec_.vAppConfig;
            context_.s = soap_new1(SOAP_C_UTFSTRING);
            if (!context_.s) throw std::bad_alloc();
            AddUserPasswordProperty(password, context_.s, vAppConfig_);
            spec_.vAppConfig = &vAppConfig_;
            hasPasswordProperty_ = true;
        }

        for (auto& [key, value] : extra)
            extraConfig_.push_back(std::make_unique<OwnedOptionValue>(key, value));
        spec_.extraConfig.clear();
        for (const auto& option : extraConfig_) spec_.extraConfig.push_back(option.get());
        hasPasswordOption_ = params.UserPassword && version.major >= 6;

        AddDevices(params);
        DumpSpec();
    }

    ns1__VirtualMachineConfigSpec& GetSpec() override { return spec_; }

    ns1__OvfFileItem* FindFileItem(const std::string& text) override {
        return inner_ ? inner_->FindFileItem(text) : nullptr;
    }

    void AddDevice(const std::shared_ptr<VixAddDeviceSpec>& adder) override {
        COMMON_ASSERT_TEXT(false, "!\"Never call here\"");
        Keep(adder);
    }

private:
    void Keep(const std::shared_ptr<VixAddDeviceSpec>& adder) {
        COMMON_ASSERT(adder != nullptr);
        if (!adder) return;
        adders_.push_back(adder);
        adder->Apply(spec_);
    }

    template <class Record, class Factory>
    void AddAll(const std::vector<Record>& records, Factory factory) {
        for (const Record& record : records) pending_.push_back(factory(*devices_, record));
    }

    void AddDevices(const VirtualMachineParameters& params) {
        devices_ = &configOption_.returnval->defaultDevice;
        // Every adder is made before the first is applied, so that a
        // refused record leaves no partly built spec behind.
        AddAll(params.VideoCards, CreateVideoCardAdder);
        AddAll(params.NetworkAdapters, CreateNICAdder);
        AddAll(params.DvsNetworkAdapters, CreateDvsNICAdder);
        AddAll(params.CDRoms, CreateCDAdder);
        AddAll(params.Floppies, CreateFDDAdder);
        AddAll(params.SerialPorts, CreateSCIAdder);
        AddAll(params.ParallelPorts, CreateLPTAdder);
        AddAll(params.UsbControllers, CreateUsbAdder);
        AddAll(params.SCSIControllers, CreateSCSIAdder);
        AddAll(params.SATAControllers, CreateSATAAdder);
        AddAll(params.NVMEControllers, CreateNVMEAdder);
        const std::size_t disksStart = pending_.size();
        const std::vector<VixAddDeviceSpec::HDD>* disks[] = {&params.IDEDisks, &params.SCSIDisks,
                                                             &params.SATADisks, &params.NVMEDisks};
        using HddFactory = AdderPtr (*)(const DeviceList&, const VixAddDeviceSpec::HDD&);
        const HddFactory factories[] = {CreateIdeHDDAdder, CreateScsiHDDAdder, CreateSataHDDAdder,
                                        CreateNvmeHDDAdder};
        for (int bus = 0; bus < 4; ++bus) AddAll(*disks[bus], factories[bus]);
        const std::size_t disksEnd = pending_.size();
        AddAll(params.IDEAttachedDisks, CreateIDEDiskAttacher);
        AddAll(params.SCSIAttachedDisks, CreateSCSIDiskAttacher);

        std::size_t next = 0;
        for (; next < disksStart; ++next) Keep(pending_[next]);

        BootableDiskPosition wanted = params.BootableDisk;
        int nonEmpty = 0;
        for (const auto* list : disks) nonEmpty += list->empty() ? 0 : 1;
        if (nonEmpty == 1) {
            Logging::WriteFormatAt(nullptr, Logging::INFORMATION,
                                   Logging::SourceLocation(kWiSourcePath, __func__, __LINE__), "%s",
                                   "Forcibly skip bootable disk setting");
            LogText(Logging::DEBUG_TRACE, "Skip bootable disk setting for disk " + Triple(wanted));
            wanted = BootableDiskPosition{4, 0, 0};
        }
        int bootKey = 0;
        for (int bus = 0; bus < 4; ++bus)
            for (const VixAddDeviceSpec::HDD& disk : *disks[bus]) {
                Keep(pending_[next++]);
                if (bus == wanted.busType && disk.UnitNumber == wanted.devNumber &&
                    disk.BusNumber == wanted.controllerNum) {
                    LogText(Logging::DEBUG_TRACE,
                            "Add to spec the bootable disk with params " + Triple(wanted));
                    bootKey = spec_.deviceChange.back()->device->key;
                }
            }
        COMMON_ASSERT(next == disksEnd);
        if (bootKey != 0) {
            bootableDisk_.deviceKey = bootKey;
            bootOptions_.bootOrder.push_back(&bootableDisk_);
            spec_.bootOptions = &bootOptions_;
        }
        for (; next < pending_.size(); ++next) Keep(pending_[next]);
        pending_.clear();
        devices_ = nullptr;
    }

    // The spec at level 2 on the default channel, the password masked.
    void DumpSpec() {
        if (!Logging::CheckLevel(nullptr, Logging::INFORMATION)) return;
        ns1__VirtualMachineConfigSpec masked = spec_;
        std::unique_ptr<OwnedOptionValue> maskedOption;
        if (hasPasswordOption_) {
            maskedOption = std::make_unique<OwnedOptionValue>(extraConfig_.front()->key,
                                                              MakeOvfEnvironmentDocument(kMask));
            masked.extraConfig.front() = maskedOption.get();
        }
        ns1__VmConfigSpec maskedVApp;
        ns1__VAppPropertySpec maskedProperty;
        ns1__VAppPropertyInfo maskedInfo;
        std::string mask = kMask;
        if (hasPasswordProperty_) {
            maskedVApp = vAppConfig_;
            maskedProperty = *maskedVApp.property.back();
            maskedInfo = *maskedProperty.info;
            maskedInfo.defaultValue = &mask;
            maskedInfo.value = &mask;
            maskedProperty.info = &maskedInfo;
            maskedVApp.property.back() = &maskedProperty;
            masked.vAppConfig = &maskedVApp;
        }
        const std::string text = SerializeConfigSpec(masked);
        Logging::WriteFormatAt(nullptr, Logging::INFORMATION,
                               Logging::SourceLocation(kWiSourcePath, __func__, __LINE__),
                               "Virtual machine configuration spec: %s", text.c_str());
    }

    std::shared_ptr<VixVMConfigSpec> inner_;
    std::string name_;
    std::string annotation_;
    std::string guestId_;
    std::string vmPathName_;
    LONG64 memoryMB_ = 0;
    int numCPUs_ = 0;
    int numCoresPerSocket_ = 0;
    ns1__VirtualMachineFileInfo files_;
    ns1__VirtualMachineBootOptionsBootableDiskDevice bootableDisk_;
    ns1__VirtualMachineBootOptions bootOptions_;
    _ns1__QueryConfigOptionResponse configOption_;
    ns1__ResourceAllocationInfo cpuAllocation_;
    LONG64 cpuReservation_ = 0;
    ns1__ResourceAllocationInfo memoryAllocation_;
    LONG64 memoryReservation_ = 0;
    std::string version_;
    std::vector<std::unique_ptr<OwnedOptionValue>> extraConfig_;
    bool changeTracking_ = false;
    std::string firmware_;
    ns1__VmConfigSpec vAppConfig_;
    // The memory of the password property's objects.
    struct SoapContext {
        soap* s = nullptr;
        ~SoapContext() {
            if (!s) return;
            soap_destroy(s);
            soap_end(s);
            soap_free(s);
        }
    } context_;
    bool hasPasswordOption_ = false;
    bool hasPasswordProperty_ = false;
    ns1__VirtualMachineConfigSpec spec_;
    const DeviceList* devices_ = nullptr;
    std::vector<AdderPtr> pending_;
    std::vector<AdderPtr> adders_;
};

}  // namespace

std::unique_ptr<VixVMConfigSpec> CreateCachedVMConfigSpec(
    VixSupp& supp, ApiVersion version, const ns1__ManagedObjectReference& resourcePool,
    const VirtualMachineParameters& params, const ExtraConfiguration& extraConfig,
    std::shared_ptr<VixVMConfigSpec> inner) {
    return std::make_unique<CachedVMConfigSpec>(supp, version, resourcePool, params, extraConfig,
                                                std::move(inner));
}

}  // namespace NimbrelRaw

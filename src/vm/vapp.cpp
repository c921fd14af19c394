// Resource pools and vApps: creation, the vApp check, reads, configuration
// changes, power and registration of a machine.
#include "vm/vapp.h"

#include "core/format.h"
#include "vm/property_accessor.h"
#include "vm_messages.h"
#include "vsphere/vix_converters.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vapp");

namespace NimbrelRaw {
namespace {

constexpr std::uint32_t kMsgNotVirtualCenter = 5274;
constexpr std::uint32_t kMsgCreateVApp = 5275;
constexpr std::uint32_t kMsgNotVApp = 5276;
constexpr std::uint32_t kMsgUpdateVApp = 5277;
constexpr std::uint32_t kMsgPowerOn = 5278;
constexpr std::uint32_t kMsgPowerOff = 5279;
constexpr std::uint32_t kMsgRegisterVM = 5280;
constexpr std::uint32_t kNoTimeout = 0x7FFFFFFF;

Common::Error MakeError(const char* function, int line, std::uint32_t code,
                        const std::u16string& text, const Common::Error& cause) {
    Common::Error error = Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT(function, static_cast<std::uint32_t>(line)), code, text);
    if (cause) error.AddCause(cause);
    return error;
}

void RequireVirtualCenter(VixSupp& supp, const char* function) {
    if (!supp.IsVirtualCenter())
        throw MakeError(function, __LINE__, kErrNotVirtualCenter, vm::Text(kMsgNotVirtualCenter),
                        Common::Error());
}

// A ResourceAllocationInfo over its own values, made from a record.
struct AllocationWire {
    explicit AllocationWire(const VixResourceAllocation& record)
        : reservation(record.Reservation),
          expandable(record.ExpandableReservation),
          limit(record.Limit) {
        using Virtualization::SharesLevel;
        const SharesLevel level = record.Level == Virtualization::SharesLow ||
                                          record.Level == Virtualization::SharesHigh ||
                                          record.Level == Virtualization::SharesCustom
                                      ? record.Level
                                      : Virtualization::SharesNormal;
        shares.level = SharesLevelToNative(level);
        shares.shares = record.Shares;
        info.reservation = &reservation;
        info.expandableReservation = &expandable;
        info.limit = &limit;
        info.shares = &shares;
    }
    AllocationWire(const AllocationWire&) = delete;
    AllocationWire& operator=(const AllocationWire&) = delete;

    LONG64 reservation;
    bool expandable;
    LONG64 limit;
    ns1__SharesInfo shares;
    ns1__ResourceAllocationInfo info;
};

// The CPU and memory allocations alone.
struct ResourceSpecWire {
    ResourceSpecWire(const VixResourceAllocation& cpuRecord,
                     const VixResourceAllocation& memoryRecord)
        : cpu(cpuRecord), memory(memoryRecord) {
        spec.cpuAllocation = &cpu.info;
        spec.memoryAllocation = &memory.info;
    }
    AllocationWire cpu;
    AllocationWire memory;
    ns1__ResourceConfigSpec spec;
};

std::string* Field(const std::string& value) {
    // The request only reads what the record holds while it is sent.
    return const_cast<std::string*>(&value);
}

class EntityConfigImpl : public ns1__VAppEntityConfigInfo {
public:
    explicit EntityConfigImpl(const VixVAppEntityConfig& record)
        : startOrder_(record.StartOrder),
          startDelay_(record.StartDelay),
          waiting_(record.WaitingForGuest),
          stopDelay_(record.StopDelay) {
        vm_.type_ = "VirtualMachine";
        vm_.__item = record.VirtualMachineId;
        key = &vm_;
        tag = Field(record.Tag);
        startOrder = &startOrder_;
        startDelay = &startDelay_;
        waitingForGuest = &waiting_;
        startAction = Field(record.StartAction);
        stopDelay = &stopDelay_;
        stopAction = Field(record.StopAction);
    }

private:
    ns1__ManagedObjectReference vm_;
    int startOrder_, startDelay_;
    bool waiting_;
    int stopDelay_;
};

class ProductEntityImpl : public ns1__VAppProductSpec {
public:
    ProductEntityImpl(const VixVAppProduct& record, const char* op) {
        operation = op;
        info_.key = record.Key;
        info_.classId = Field(record.ClassId);
        info_.instanceId = Field(record.InstanceId);
        info_.name = Field(record.Name);
        info_.vendor = Field(record.Vendor);
        info_.version = Field(record.Version);
        info_.fullVersion = Field(record.FullVersion);
        info_.vendorUrl = Field(record.VendorUrl);
        info_.productUrl = Field(record.ProductUrl);
        info_.appUrl = Field(record.AppUrl);
        info = &info_;
    }

private:
    ns1__VAppProductInfo info_;
};

class PropertyEntityImpl : public ns1__VAppPropertySpec {
public:
    PropertyEntityImpl(const VixVAppProperty& record, const char* op) {
        operation = op;
        info_.key = record.Key;
        info_.classId = Field(record.ClassId);
        info_.id = Field(record.Id);
        info_.instanceId = Field(record.InstanceId);
        info_.label = Field(record.Label);
        info_.category = Field(record.Category);
        info_.description = Field(record.Description);
        info_.type_ = Field(record.Type);
        info_.defaultValue = Field(record.DefaultValue);
        info_.value = Field(record.Value);
        info = &info_;
    }

private:
    ns1__VAppPropertyInfo info_;
};

// A VAppConfigSpec over a record: annotation, IP assignment, products and
// properties with `op`, and the entities when asked for.
struct VAppSpecWire {
    VAppSpecWire(const VixVAppConfig& record, const char* op, bool withEntities) {
        spec.annotation = Field(record.Annotation);
        ip.supportedAllocationScheme = record.SupportedIpAllocationSchemes;
        ip.supportedIpProtocol = record.SupportedIpProtocols;
        ip.ipAllocationPolicy = Field(record.IpAllocationPolicy);
        ip.ipProtocol = Field(record.IpProtocol);
        spec.ipAssignment = &ip;
        for (const VixVAppProduct& p : record.Products) {
            products.push_back(std::make_unique<ProductEntityImpl>(p, op));
            spec.product.push_back(products.back().get());
        }
        for (const VixVAppProperty& p : record.Properties) {
            properties.push_back(std::make_unique<PropertyEntityImpl>(p, op));
            spec.property.push_back(properties.back().get());
        }
        if (withEntities)
            for (const VixVAppEntityConfig& e : record.EntityConfigs) {
                entities.push_back(std::make_unique<EntityConfigImpl>(e));
                spec.entityConfig.push_back(entities.back().get());
            }
    }
    ns1__VAppConfigSpec spec;
    ns1__VAppIPAssignmentInfo ip;
    std::vector<std::unique_ptr<ProductEntityImpl>> products;
    std::vector<std::unique_ptr<PropertyEntityImpl>> properties;
    std::vector<std::unique_ptr<EntityConfigImpl>> entities;
};

void AllocationFromVim(const ns1__ResourceAllocationInfo* info, VixResourceAllocation& record) {
    if (!info) return;
    if (info->reservation) record.Reservation = *info->reservation;
    if (info->expandableReservation) record.ExpandableReservation = *info->expandableReservation;
    if (info->limit) record.Limit = *info->limit;
    if (info->shares) {
        record.Level = SharesLevelFromNative(info->shares->level);
        record.Shares = info->shares->shares;
    }
}

void Copy(const std::string* from, std::string& to) {
    if (from) to = *from;
}

// Resource pools and vApps alike; the id is not checked. The pool's own
// reads and calls name it with the type it was made with, as the server
// gave it: a server finds a vApp only as a "VirtualApp".
class VixVAppImpl : public VixVApp {
public:
    VixVAppImpl(ObjectRef self, std::shared_ptr<VixSupp> supp)
        : self_(std::move(self)), id_(self_.id), supp_(std::move(supp)) {}

    std::u16string GetName() override {
        return DecodeEntityName(Read<xsd__string_>(self_.type.c_str(), "name").__item);
    }
    std::string GetId() override { return id_; }
    std::string GetParentPoolId() override {
        const auto& parent = Read<ns1__ManagedObjectReference>(self_.type.c_str(), "parent");
        return parent.type_ == "ResourcePool" || parent.type_ == "VirtualApp" ? parent.__item
                                                                              : std::string();
    }

    void RegisterVM(const std::string& name, const std::string& path) override {
        ns1__ManagedObjectReference self = ToReference(self_);
        std::string vmName = name;
        ns1__RegisterChildVMRequestType request;
        request._USCOREthis = &self;
        request.path = path;
        request.name = &vmName;
        _ns1__RegisterChildVM_USCORETaskResponse response;
        Common::Error error =
            supp_->Call(&soap_call___ns1__RegisterChildVM_USCORETask, "RegisterChildVM_Task",
                        request, response, CreateSoapFaultControl(0, 1));
        if (error)
            throw MakeError(
                "VixVAppImpl::RegisterVM", __LINE__, kErrRegisterVM,
                Common::FormatMessage(vm::Text(kMsgRegisterVM), name, supp_->GetSoapErrorText()),
                error);
        WaitTask("RegisterChildVM", response.returnval);
    }

    void GetConfig(VixResourcePoolConfig& config) override {
        const auto& spec = Read<ns1__ResourceConfigSpec>(self_.type.c_str(), "config");
        AllocationFromVim(spec.cpuAllocation, config.CpuAllocation);
        AllocationFromVim(spec.memoryAllocation, config.MemoryAllocation);
        config.Name = GetName();
    }

    void PowerOn() override {
        ns1__ManagedObjectReference self = MakeReference("VirtualApp", id_);
        ns1__PowerOnVAppRequestType request;
        request._USCOREthis = &self;
        _ns1__PowerOnVApp_USCORETaskResponse response;
        Common::Error error =
            supp_->Call(&soap_call___ns1__PowerOnVApp_USCORETask, "PowerOnVApp_Task", request,
                        response, CreateSoapFaultControl(0, 1));
        if (error)
            throw MakeError("VixVAppImpl::PowerOn", __LINE__, kErrPowerOnVApp,
                            Common::FormatMessage(vm::Text(kMsgPowerOn), GetNameForError()), error);
        WaitTask("PowerOnVApp", response.returnval);
    }

    void PowerOff() override {
        ns1__ManagedObjectReference self = MakeReference("VirtualApp", id_);
        ns1__PowerOffVAppRequestType request;
        request._USCOREthis = &self;
        request.force = false;
        _ns1__PowerOffVApp_USCORETaskResponse response;
        Common::Error error =
            supp_->Call(&soap_call___ns1__PowerOffVApp_USCORETask, "PowerOffVApp_Task", request,
                        response, CreateSoapFaultControl(0, 1));
        if (error)
            throw MakeError("VixVAppImpl::PowerOff", __LINE__, kErrPowerOffVApp,
                            Common::FormatMessage(vm::Text(kMsgPowerOff), GetNameForError()),
                            error);
        WaitTask("PowerOffVApp", response.returnval);
    }

    void SetConfig(const VixVAppConfig& config) override {
        ns1__ManagedObjectReference self = MakeReference("VirtualApp", id_);
        VAppSpecWire wire(config, "edit", true);
        ns1__UpdateVAppConfigRequestType request;
        request._USCOREthis = &self;
        request.spec = &wire.spec;
        _ns1__UpdateVAppConfigResponse response;
        Common::Error error = supp_->Call(&soap_call___ns1__UpdateVAppConfig, "UpdateVAppConfig",
                                          request, response, CreateSoapFaultControl(0, 1));
        if (error)
            throw MakeError("VixVAppImpl::SetConfig", __LINE__, kErrUpdateVApp,
                            Common::FormatMessage(vm::Text(kMsgUpdateVApp), GetNameForError()),
                            error);
    }

    void GetConfig(VixVAppConfig& config) override {
        // Copied at once: a property read lives until the next one.
        const auto& info = Read<ns1__VAppConfigInfo>("VirtualApp", "vAppConfig");
        config.Annotation = info.annotation;
        if (const ns1__VAppIPAssignmentInfo* ip = info.ipAssignment) {
            Copy(ip->ipAllocationPolicy, config.IpAllocationPolicy);
            Copy(ip->ipProtocol, config.IpProtocol);
            config.SupportedIpAllocationSchemes.insert(config.SupportedIpAllocationSchemes.end(),
                                                       ip->supportedAllocationScheme.begin(),
                                                       ip->supportedAllocationScheme.end());
            config.SupportedIpProtocols.insert(config.SupportedIpProtocols.end(),
                                               ip->supportedIpProtocol.begin(),
                                               ip->supportedIpProtocol.end());
        }
        for (const ns1__VAppEntityConfigInfo* e : info.entityConfig) {
            if (!e) continue;
            VixVAppEntityConfig entity;
            Copy(e->tag, entity.Tag);
            if (e->startOrder) entity.StartOrder = *e->startOrder;
            if (e->startDelay) entity.StartDelay = *e->startDelay;
            if (e->waitingForGuest) entity.WaitingForGuest = *e->waitingForGuest;
            Copy(e->startAction, entity.StartAction);
            if (e->stopDelay) entity.StopDelay = *e->stopDelay;
            Copy(e->stopAction, entity.StopAction);
            if (e->key) entity.VirtualMachineId = e->key->__item;
            config.EntityConfigs.push_back(entity);
        }
        for (const ns1__VAppProductInfo* p : info.product) {
            if (!p) continue;
            VixVAppProduct product;
            product.Key = p->key;
            Copy(p->classId, product.ClassId);
            Copy(p->instanceId, product.InstanceId);
            Copy(p->name, product.Name);
            Copy(p->vendor, product.Vendor);
            Copy(p->version, product.Version);
            Copy(p->fullVersion, product.FullVersion);
            Copy(p->vendorUrl, product.VendorUrl);
            Copy(p->productUrl, product.ProductUrl);
            Copy(p->appUrl, product.AppUrl);
            config.Products.push_back(product);
        }
        for (const ns1__VAppPropertyInfo* p : info.property) {
            if (!p) continue;
            VixVAppProperty property;
            property.Key = p->key;
            Copy(p->classId, property.ClassId);
            Copy(p->id, property.Id);
            Copy(p->instanceId, property.InstanceId);
            Copy(p->label, property.Label);
            Copy(p->category, property.Category);
            Copy(p->description, property.Description);
            Copy(p->type_, property.Type);
            Copy(p->defaultValue, property.DefaultValue);
            Copy(p->value, property.Value);
            config.Properties.push_back(property);
        }
        const auto& spec = Read<ns1__ResourceConfigSpec>("VirtualApp", "config");
        AllocationFromVim(spec.cpuAllocation, config.CpuAllocation);
        AllocationFromVim(spec.memoryAllocation, config.MemoryAllocation);
        config.Name = GetName();
    }

    std::string GetParentFolderId() override {
        auto* folder = dynamic_cast<ns1__ManagedObjectReference*>(
            supp_->GetDynamicProperty(MakeReference("VirtualApp", id_), "parentFolder"));
        return folder ? folder->__item : std::string();
    }

protected:
    // The property of {type, id}; absent or of another type throws
    // 0x0053002C naming the property and the id.
    template <class T>
    const T& Read(const char* type, const char* property) {
        auto* value =
            dynamic_cast<T*>(supp_->GetDynamicProperty(MakeReference(type, id_), property));
        if (!value)
            throw MakeError(
                "VixVAppImpl::GetProperty", __LINE__, kErrServerObject,
                Common::FormatMessage(vm::Text(vm::kMsgObjectNotFound), std::string(property), id_),
                Common::Error());
        return *value;
    }

    VixSupp& Supp() { return *supp_; }

private:
    // The name for an error text; the id when the name cannot be read.
    std::u16string GetNameForError() {
        try {
            return GetName();
        } catch (const Common::Error&) {
            return Common::FormatMessage(u"{0}", id_);
        }
    }
    void WaitTask(const char* label, const ns1__ManagedObjectReference* task) {
        if (!task)
            throw MakeMissingPropertyError(WI_LOCATION_AT("VixVAppImpl::WaitTask", __LINE__),
                                           "returnval", label);
        supp_->WaitForTaskResultRef(label, task->__item, kNoTimeout);
    }

    ObjectRef self_;
    std::string id_;
    std::shared_ptr<VixSupp> supp_;
};

// A vApp whose id was checked when it was made: a read of its name that the
// host refuses throws 0x005300DE. A read that finds no name passes.
class VixVAppStrictImpl : public VixVAppImpl {
public:
    VixVAppStrictImpl(const std::string& id, std::shared_ptr<VixSupp> supp)
        : VixVAppImpl({"VirtualApp", id}, std::move(supp)) {
        try {
            Supp().GetDynamicProperty(MakeReference("VirtualApp", id), "name");
        } catch (const Common::Error& error) {
            throw MakeError("VixVAppStrictImpl::VixVAppStrictImpl", __LINE__, kErrNotVApp,
                            Common::FormatMessage(vm::Text(kMsgNotVApp), id), error);
        }
    }
};

// 0x00530095 with the host's text for DuplicateName, else 0x005300D9.
[[noreturn]] void ThrowCreateError(VixSupp& supp, const std::u16string& name,
                                   const Common::Error& error, const char* function) {
    if (HasVimFault(error, "DuplicateName"))
        throw MakeError(function, __LINE__, kErrDuplicateName, supp.GetSoapErrorText(), error);
    throw MakeError(function, __LINE__, kErrCreateVApp,
                    Common::FormatMessage(vm::Text(kMsgCreateVApp), name), error);
}

}  // namespace

std::unique_ptr<VixVApp> CreateVixVApp(std::shared_ptr<VixSupp> supp, const std::u16string& name,
                                       const std::string& folderId,
                                       const std::string& resourcePoolId,
                                       const VixVAppConfig& config) {
    RequireVirtualCenter(*supp, "NimbrelRaw::CreateVixVApp");
    ns1__ManagedObjectReference pool = MakeReference("ResourcePool", resourcePoolId);
    ns1__ManagedObjectReference folder = MakeReference("Folder", folderId);
    ResourceSpecWire resources(config.CpuAllocation, config.MemoryAllocation);
    VAppSpecWire wire(config, "add", false);
    ns1__CreateVAppRequestType request;
    request._USCOREthis = &pool;
    request.name = ToSoapText(name, "name", "CreateVApp");
    if (!folderId.empty()) request.vmFolder = &folder;
    request.resSpec = &resources.spec;
    request.configSpec = &wire.spec;
    _ns1__CreateVAppResponse response;
    Common::Error error = supp->Call(&soap_call___ns1__CreateVApp, "CreateVApp", request, response,
                                     CreateSoapFaultControl(0, 1));
    if (error) ThrowCreateError(*supp, name, error, "NimbrelRaw::CreateVixVApp");
    if (!response.returnval)
        throw MakeMissingPropertyError(WI_LOCATION_AT("NimbrelRaw::CreateVixVApp", __LINE__),
                                       "returnval", "CreateVAppResponse");
    return std::make_unique<VixVAppStrictImpl>(response.returnval->__item, std::move(supp));
}

std::unique_ptr<VixResourcePool> CreateVixResourcePool(std::shared_ptr<VixSupp> supp,
                                                       const std::u16string& name,
                                                       const std::string& parentPoolId,
                                                       const VixResourcePoolConfig& config) {
    ns1__ManagedObjectReference parent = MakeReference("ResourcePool", parentPoolId);
    ResourceSpecWire resources(config.CpuAllocation, config.MemoryAllocation);
    ns1__CreateResourcePoolRequestType request;
    request._USCOREthis = &parent;
    request.name = ToSoapText(name, "name", "CreateResourcePool");
    request.spec = &resources.spec;
    _ns1__CreateResourcePoolResponse response;
    Common::Error error = supp->Call(&soap_call___ns1__CreateResourcePool, "CreateResourcePool",
                                     request, response, CreateSoapFaultControl(0, 1));
    if (error) ThrowCreateError(*supp, name, error, "NimbrelRaw::CreateVixResourcePool");
    if (!response.returnval)
        throw MakeMissingPropertyError(
            WI_LOCATION_AT("NimbrelRaw::CreateVixResourcePool", __LINE__), "returnval",
            "CreateResourcePoolResponse");
    return std::make_unique<VixVAppImpl>(FromReference(*response.returnval), std::move(supp));
}

std::unique_ptr<VixVApp> GetVixVApp(const std::string& id, std::shared_ptr<VixSupp> supp) {
    RequireVirtualCenter(*supp, "NimbrelRaw::GetVixVApp");
    return std::make_unique<VixVAppStrictImpl>(id, std::move(supp));
}

std::unique_ptr<VixVApp> CreateVixVAppObject(const std::string& id, std::shared_ptr<VixSupp> supp) {
    return CreateVixVAppObject(ObjectRef{"ResourcePool", id}, std::move(supp));
}

std::unique_ptr<VixVApp> CreateVixVAppObject(const ObjectRef& pool, std::shared_ptr<VixSupp> supp) {
    return std::make_unique<VixVAppImpl>(pool, std::move(supp));
}

}  // namespace NimbrelRaw

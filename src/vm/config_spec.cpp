#include "vm/config_spec.h"

#include <sstream>

#include "core/assert.h"

// The binding's namespace table (vsphere's vim25.nsmap).
extern SOAP_NMAC struct Namespace namespaces[];

namespace NimbrelRaw {
namespace {

class VixVMConfigSpecImpl : public VixVMConfigSpec {
public:
    VixVMConfigSpecImpl() = default;
    VixVMConfigSpecImpl(std::shared_ptr<VixSupp> supp, const ns1__VirtualMachineConfigSpec& spec,
                        std::vector<ns1__OvfFileItem*> fileItems)
        : supp_(std::move(supp)), spec_(spec), fileItems_(std::move(fileItems)) {}

    ns1__VirtualMachineConfigSpec& GetSpec() override { return spec_; }

    ns1__OvfFileItem* FindFileItem(const std::string& text) override {
        for (ns1__OvfFileItem* item : fileItems_)
            if (item && item->path.find(text) != std::string::npos) return item;
        return nullptr;
    }

    void AddDevice(const std::shared_ptr<VixAddDeviceSpec>& adder) override {
        COMMON_ASSERT(adder != nullptr);
        if (!adder) return;
        adders_.push_back(adder);
        adder->Apply(spec_);
    }

private:
    std::shared_ptr<VixSupp> supp_;
    ns1__VirtualMachineConfigSpec spec_;
    std::vector<ns1__OvfFileItem*> fileItems_;
    std::vector<std::shared_ptr<VixAddDeviceSpec>> adders_;
};

}  // namespace

std::unique_ptr<VixVMConfigSpec> CreateVixVMConfigSpec(std::shared_ptr<VixSupp> supp,
                                                       const ns1__VirtualMachineConfigSpec& spec,
                                                       std::vector<ns1__OvfFileItem*> fileItems) {
    return std::make_unique<VixVMConfigSpecImpl>(std::move(supp), spec, std::move(fileItems));
}

std::unique_ptr<VixVMConfigSpec> CreateVixVMConfigSpec() {
    return std::make_unique<VixVMConfigSpecImpl>();
}

std::string SerializeConfigSpec(const ns1__VirtualMachineConfigSpec& spec) {
    soap* s = soap_new1(SOAP_C_UTFSTRING);
    if (!s) throw std::bad_alloc();
    soap_set_namespaces(s, namespaces);
    std::ostringstream out;
    s->os = &out;
    soap_begin_send(s);
    spec.soap_serialize(s);
    spec.soap_put(s, "ns1:spec", "ns1:VirtualMachineConfigSpec");
    soap_end_send(s);
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
    return out.str();
}

}  // namespace NimbrelRaw

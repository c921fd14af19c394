#include "vm/property_accessor.h"

#include "core/assert.h"
#include "vsphere/vix_faults.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_vm");

namespace NimbrelRaw {

ns1__ManagedObjectReference MakeReference(const std::string& type, const std::string& value) {
    ns1__ManagedObjectReference ref;
    ref.type_ = type;
    ref.__item = value;
    return ref;
}

xsd__anyType* VMPropertyAccessor::GetProperty(const std::string& path) {
    COMMON_ASSERT_TEXT(supp_ != nullptr, "Supp");
    if (!supp_) return nullptr;
    return supp_->GetDynamicProperty(MakeReference("VirtualMachine", id_), path);
}

void VMPropertyAccessor::ThrowNotFound(const std::string& path) const {
    throw MakeObjectNotFoundError(
        WI_LOCATION_AT("VMPropertyAccessor::GetDynamicPropertyThrow", __LINE__), id_, path);
}

}  // namespace NimbrelRaw

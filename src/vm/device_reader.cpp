/*
 * Parses device XML into a gSOAP tree owned by the document, so a pointer from Read lasts until
 * the next Read or the destructor.
 */
#include "vm/device_reader.h"

#include <sstream>

#include "vsphere/vim25.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

DeviceArrayDocument::DeviceArrayDocument() : soap_(soap_new1(SOAP_C_UTFSTRING)) {
    if (soap_) ConfigureReplyBounds(soap_);
}

DeviceArrayDocument::~DeviceArrayDocument() {
    if (!soap_) return;
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
}

const ns1__ArrayOfVirtualDevice* DeviceArrayDocument::Read(const std::string& xml) {
    if (!soap_) return nullptr;
    soap_destroy(soap_);
    soap_end(soap_);
    array_ = soap_new_ns1__ArrayOfVirtualDevice(soap_);
    if (!array_) return nullptr;
    std::istringstream in(xml);
    soap_->is = &in;
    const int rc = soap_read_ns1__ArrayOfVirtualDevice(soap_, array_);
    // The stream is local to this call, so the context must not keep its address after the return.
    soap_->is = nullptr;
    if (rc != SOAP_OK) array_ = nullptr;
    return array_;
}

}  // namespace NimbrelRaw

// A vim25 ArrayOfVirtualDevice read from its XML form with the bounds of
// the session's bindings: device arrays kept as files (test fixtures, the
// fuzz target's inputs) read through the same binding as a host's replies.
#pragma once

#include <string>

#include "vsphere/vim25_types.h"

namespace NimbrelRaw {

class DeviceArrayDocument {
public:
    DeviceArrayDocument();
    DeviceArrayDocument(const DeviceArrayDocument&) = delete;
    DeviceArrayDocument& operator=(const DeviceArrayDocument&) = delete;
    ~DeviceArrayDocument();

    // The array of `xml` (an ArrayOfVirtualDevice element of namespace
    // urn:vim25), or null when the text is not one. Lives as long as the
    // document, until the next Read.
    const ns1__ArrayOfVirtualDevice* Read(const std::string& xml);

private:
    soap* soap_ = nullptr;
    ns1__ArrayOfVirtualDevice* array_ = nullptr;
};

}  // namespace NimbrelRaw

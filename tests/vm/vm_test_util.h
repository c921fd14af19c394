// Shared pieces of the virtual-machine layer's tests: fixture device lists
// built from vim25 classes, references read from the simulated host, the
// thrown error of a call, and a look into the XML of a serialized spec.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/thrown.h"
#include "vm/spec_adders.h"
#include "vsphere/vix_supp.h"

namespace vmtest {

using wi_test::Thrown;

// Owns the devices of a fixture list.
class Devices {
public:
    template <class Controller>
    Devices& Controller_(int key, int bus) {
        auto device = std::make_unique<Controller>();
        device->key = key;
        device->busNumber = bus;
        list_.push_back(device.get());
        owned_.push_back(std::move(device));
        return *this;
    }
    const NimbrelRaw::DeviceList& List() const { return list_; }

private:
    NimbrelRaw::DeviceList list_;
    std::vector<std::unique_ptr<ns1__VirtualDevice>> owned_;
};

inline ns1__ManagedObjectReference Ref(const std::string& type, const std::string& id) {
    ns1__ManagedObjectReference r;
    r.type_ = type;
    r.__item = id;
    return r;
}

// The reference a property of the object holds (a copy); throws when it
// holds none.
inline ns1__ManagedObjectReference ReferenceOf(NimbrelRaw::VixSupp& supp,
                                               const ns1__ManagedObjectReference& object,
                                               const std::string& property) {
    auto* value =
        dynamic_cast<ns1__ManagedObjectReference*>(supp.GetDynamicProperty(object, property));
    if (!value) throw std::runtime_error("no reference in " + property);
    return *value;
}

inline std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += static_cast<char>(c);
    return out;
}

// The count of occurrences of `what` in `text`.
inline int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The text of the first element <ns1:NAME> after position `from`.
inline std::string Element(const std::string& xml, const std::string& name, std::size_t from = 0) {
    const std::string open = "<ns1:" + name + ">";
    std::size_t at = xml.find(open, from);
    const std::size_t empty = xml.find("<ns1:" + name + "/>", from);
    if (empty != std::string::npos && (at == std::string::npos || empty < at)) return "";
    if (at == std::string::npos) return "(absent)";
    at += open.size();
    return xml.substr(at, xml.find('<', at) - at);
}

}  // namespace vmtest

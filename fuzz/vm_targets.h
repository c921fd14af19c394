// The body of the configuration-spec fuzz target; the unit tests replay the
// seed corpus through it.
//
// The bytes are read as a device list (controllers of the host) and a run
// of adder records. Records on distinct positions within the hardware's
// ranges go into one spec, whose provisional keys must then be unique;
// records with raw numbers and text are built on their own and must either
// be refused with 0x00530091 or give a change. Every spec serialized reads
// back to the same XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "vm/config_spec.h"
#include "vm/spec_adders.h"

// The binding's namespace table (vsphere's vim25.nsmap).
extern SOAP_NMAC struct Namespace namespaces[];

namespace fuzz {

namespace vmdetail {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::int32_t Int() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(Byte()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    std::string Text() {
        const std::size_t n = Byte() % 24;
        std::string s;
        for (std::size_t i = 0; i < n && !Empty(); ++i) s += static_cast<char>(Byte());
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

inline std::string RoundTrip(const std::string& xml) {
    soap* s = soap_new1(SOAP_C_UTFSTRING);
    soap_set_namespaces(s, namespaces);
    std::istringstream in(xml);
    s->is = &in;
    ns1__VirtualMachineConfigSpec back;
    std::string again;
    if (soap_begin_recv(s) == SOAP_OK &&
        soap_get_ns1__VirtualMachineConfigSpec(s, &back, "ns1:spec", nullptr) &&
        soap_end_recv(s) == SOAP_OK)
        again = NimbrelRaw::SerializeConfigSpec(back);
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
    return again;
}

inline void CheckSerialized(const ns1__VirtualMachineConfigSpec& spec) {
    const std::string xml = NimbrelRaw::SerializeConfigSpec(spec);
    if (RoundTrip(xml) != xml) std::abort();
}

template <class Device>
void AddController(std::vector<std::unique_ptr<ns1__VirtualDevice>>& owned, std::int32_t key,
                   std::int32_t bus) {
    auto d = std::make_unique<Device>();
    d->key = key;
    d->busNumber = bus;
    owned.push_back(std::move(d));
}

}  // namespace vmdetail

inline void VmConfigSpec(const std::uint8_t* data, std::size_t size) {
    using namespace NimbrelRaw;
    using vmdetail::Bytes;
    Bytes in(data, size);
    // The host's controllers: keys 100 and up, small buses.
    std::vector<std::unique_ptr<ns1__VirtualDevice>> owned;
    const int controllers = in.Byte() % 8;
    for (int i = 0; i < controllers; ++i) {
        const std::int32_t key = 100 + in.Byte();
        const std::int32_t bus = static_cast<std::int8_t>(in.Byte()) % 6;
        switch (in.Byte() % 9) {
            case 0:
                vmdetail::AddController<ns1__VirtualIDEController>(owned, key, bus);
                break;
            case 1:
                vmdetail::AddController<ns1__VirtualPCIController>(owned, key, bus);
                break;
            case 2:
                vmdetail::AddController<ns1__VirtualSIOController>(owned, key, bus);
                break;
            case 3:
                vmdetail::AddController<ns1__VirtualLsiLogicController>(owned, key, bus);
                break;
            case 4:
                vmdetail::AddController<ns1__ParaVirtualSCSIController>(owned, key, bus);
                break;
            case 5:
                vmdetail::AddController<ns1__VirtualSATAController>(owned, key, bus);
                break;
            case 6:
                vmdetail::AddController<ns1__VirtualAHCIController>(owned, key, bus);
                break;
            case 7:
                vmdetail::AddController<ns1__VirtualNVMEController>(owned, key, bus);
                break;
            default:
                vmdetail::AddController<ns1__VirtualSCSIController>(owned, key, bus);
                break;
        }
    }
    DeviceList devices;
    for (auto& d : owned) devices.push_back(d.get());

    auto spec = CreateVixVMConfigSpec();
    std::set<std::tuple<int, std::int32_t, std::int32_t>> used;
    while (!in.Empty()) {
        const std::uint8_t kind = in.Byte();
        const bool raw = (kind & 0x80) != 0;
        const int what = (kind & 0x7F) % 17;
        std::int32_t bus = raw ? in.Int() : in.Byte();
        std::int32_t unit = raw ? in.Int() : in.Byte();
        const std::int32_t type = static_cast<std::int8_t>(in.Byte());
        const std::string text = raw ? in.Text() : std::string("[ds] vm/disk.vmdk");
        // The hardware's ranges: buses and units (or indexes) per kind.
        static const std::int32_t kBuses[17] = {2, 4, 4, 4, 2, 2, 4, 4, 4, 4, 1, 1, 1, 1, 1, 1, 1};
        static const std::int32_t kUnits[17] = {2, 16,  30,  15,  2,   2,   16,  1,  1,
                                                1, 100, 100, 100, 100, 100, 100, 100};
        if (!raw) {
            bus %= kBuses[what];
            unit %= kUnits[what];
            // Kinds that share a position and a key formula count as one.
            const int group = what == 4 || what == 5 ? 0 : what == 6 ? 1 : what == 11 ? 10 : what;
            if (!used.insert({group, bus, unit}).second) continue;
        }
        AdderPtr adder;
        try {
            switch (what) {
                case 0:
                    adder = CreateIdeHDDAdder(devices, {1024, bus, unit, text, type});
                    break;
                case 1:
                    adder = CreateScsiHDDAdder(devices, {1024, bus, unit, text, type});
                    break;
                case 2:
                    adder = CreateSataHDDAdder(devices, {1024, bus, unit, text, type});
                    break;
                case 3:
                    adder = CreateNvmeHDDAdder(devices, {1024, bus, unit, text, type});
                    break;
                case 4:
                    adder = CreateCDAdder(devices, {type, text, bus, unit});
                    break;
                case 5:
                    adder = CreateIDEDiskAttacher(devices, {type, 0, bus, unit, text, text});
                    break;
                case 6:
                    adder = CreateSCSIDiskAttacher(devices, {type, 0, bus, unit, text, text});
                    break;
                case 7:
                    adder = CreateSCSIOptionalAdder(devices, {type, bus});
                    break;
                case 8:
                    adder = CreateSATAOptionalAdder(devices, bus);
                    break;
                case 9:
                    adder = CreateNVMEOptionalAdder(devices, bus);
                    break;
                case 10:
                    adder = CreateNICAdder(devices, {type, text, raw ? text : "", unit, true});
                    break;
                case 11:
                    adder = CreateDvsNICAdder(devices, {type, text, text, "", unit, false});
                    break;
                case 12:
                    adder = CreateFDDAdder(devices, {type, text, unit});
                    break;
                case 13:
                    adder = CreateSCIAdder(devices, {type, text, (type & 1) != 0, unit});
                    break;
                case 14:
                    adder = CreateLPTAdder(devices, {type, text, unit});
                    break;
                case 15:
                    adder = CreateUsbAdder(devices, {(type & 1) + 1, unit});
                    break;
                default:
                    adder = CreateVideoCardAdder(devices, {type, type, unit});
                    break;
            }
        } catch (const Common::Error& e) {
            // Refused input: bad text or numbers, or another SCSI kind on the bus.
            if (e.GetCode() != 0x00530091u && e.GetCode() != 0x0053007Eu) std::abort();
            if (!raw && e.GetCode() == 0x00530091u) std::abort();
            continue;
        }
        if (raw) {
            ns1__VirtualMachineConfigSpec alone;
            adder->Apply(alone);
            vmdetail::CheckSerialized(alone);
        } else {
            spec->AddDevice(adder);
        }
    }
    std::set<int> keys;
    for (const ns1__VirtualDeviceConfigSpec* change : spec->GetSpec().deviceChange)
        if (!change || !change->device || change->device->key >= 0 ||
            !keys.insert(change->device->key).second)
            std::abort();
    vmdetail::CheckSerialized(spec->GetSpec());
}

}  // namespace fuzz

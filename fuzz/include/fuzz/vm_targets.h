// The bodies of the vm fuzz targets (the configuration spec and the device
// array); the unit tests replay the seed corpora through them.
//
// The configuration spec://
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
#include "vm/device_objects.h"
#include "vm/device_reader.h"
#include "vm/spec_adders.h"
#include "vsphere/vim25.h"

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

// Any bytes read to a device array or a refusal; the objects built from an
// array answer every getter, and no family holds more objects than the
// array has devices.
inline void VsphereDeviceArray(const std::uint8_t* data, std::size_t size) {
    NimbrelRaw::DeviceArrayDocument document;
    const ns1__ArrayOfVirtualDevice* devices =
        document.Read(std::string(reinterpret_cast<const char*>(data), size));
    if (!devices) return;
    NimbrelRaw::VMDeviceLists lists = NimbrelRaw::BuildDeviceLists(*devices, nullptr);
    std::size_t total = lists.VideoCards.size() + lists.HardDisks.size() +
                        lists.NetAdapters.size() + lists.CDRoms.size() + lists.Floppies.size() +
                        lists.SerialPorts.size() + lists.ParallelPorts.size() +
                        lists.UsbControllers.size() + lists.DiskControllers.size();
    if (total > devices->VirtualDevice.size()) std::abort();
    std::size_t sum = 0;
    for (const auto& disk : lists.HardDisks) {
        sum += disk.GetFileName().size() + disk.GetParentFileName().size() +
               disk.GetFileNames().size() + disk.GetUuid().size();
        if (const auto* io = disk.GetStorageIOAllocation())
            sum += (io->GetLimit() ? 1 : 0) + (io->GetShares() ? 1 : 0);
        if (disk.Clone()->GetId() != disk.GetId()) std::abort();
    }
    for (const auto& nic : lists.NetAdapters)
        sum += nic.GetMacAddress().size() + nic.GetLabel().size() + nic.GetNetworkName().size() +
               nic.GetDvsSwitchUuid().size() + nic.GetDvsPortgroupKey().size();
    for (const auto& port : lists.SerialPorts) sum += port.GetBackingName().size();
    for (const auto& drive : lists.CDRoms) sum += drive.GetBackingName().size();
    for (const auto& card : lists.VideoCards) sum += card.GetNumDisplays().value_or(0) != 0;
    if (sum == static_cast<std::size_t>(-1)) std::abort();
}

}  // namespace fuzz

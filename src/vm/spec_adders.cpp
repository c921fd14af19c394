/*
 * Turns descriptions of new devices into the "add" changes of a virtual machine's config spec. A
 * factory builds an adder, whose constructor checks the input, picks a temporary key and looks up
 * the controller in the given device list; Apply later hangs the finished change on a spec. The
 * spec gets pointers into the adder, so adders must outlive the request that uses the spec. Disks
 * and controllers work out temporary keys by the same formula, which lets a disk refer to a
 * controller added in the same request. The last functions create bare controllers and find a
 * device by its position.
 */
#include "vm/spec_adders.h"

#include <map>

#include "core/assert.h"
#include "core/error.h"
#include "core/format.h"
#include "core/location.h"
#include "core/messages.h"
#include "vm_text.h"

WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_devices");

namespace NimbrelRaw {
namespace {

using VmDetail::CheckedInt;
using VmDetail::CheckedText;
using VmDetail::OwnedValues;

// reconfigure_common.h has this value under the name kErrCreateHardDisk, so callers that test the
// code will meet it for both failures.
constexpr std::uint32_t kErrBusTypeDiffers = 0x0053007E;
constexpr std::uint32_t kMsgBusTypeDiffers = 5261;

// These lists hold exact type ids, as HasType compares for equality and knows nothing of base
// classes. A further controller class must be entered by itself, even when its base class is
// already listed.
const std::vector<long> kIdeControllers = {SOAP_TYPE_ns1__VirtualIDEController};
const std::vector<long> kScsiControllers = {
    SOAP_TYPE_ns1__VirtualBusLogicController, SOAP_TYPE_ns1__VirtualLsiLogicController,
    SOAP_TYPE_ns1__VirtualLsiLogicSASController, SOAP_TYPE_ns1__ParaVirtualSCSIController,
    SOAP_TYPE_ns1__VirtualSCSIController};
const std::vector<long> kSataControllers = {SOAP_TYPE_ns1__VirtualSATAController};
const std::vector<long> kNvmeControllers = {SOAP_TYPE_ns1__VirtualNVMEController};
const std::vector<long> kPciControllers = {SOAP_TYPE_ns1__VirtualPCIController};
const std::vector<long> kSioControllers = {SOAP_TYPE_ns1__VirtualSIOController};

// Reads the type through the pointer, so callers have to sort out null entries first.
bool HasType(const std::vector<long>& types, const ns1__VirtualDevice* device) {
    const long type = device->soap_type();
    for (long t : types)
        if (t == type) return true;
    return false;
}

// The controller keys of a device list by bus number: for every controller
// of the looked-up types, in list order, the entry of its bus becomes its
// key (a later one on the same bus wins). The table spans bus 0 up to the
// highest bus seen; buses without a controller hold -1.
class ControllersHolder {
public:
    ControllersHolder(const DeviceList& devices, const std::vector<long>& types) {
        for (const ns1__VirtualDevice* device : devices) {
            if (!device || !HasType(types, device)) continue;
            // The cast is valid because the lists handed to this class contain controller types
            // only. A list with any other device type would make it undefined.
            const auto* controller = static_cast<const ns1__VirtualController*>(device);
            // Entry turns away negative buses, so storing one would have no use.
            if (controller->busNumber < 0) continue;
            keys_[controller->busNumber] = controller->key;
            // The sum is formed in 64 bits because the highest 32-bit bus number, 2147483647, plus
            // 1 wouldn't fit into an int.
            size_ = std::max<std::int64_t>(size_, std::int64_t{controller->busNumber} + 1);
        }
    }
    bool Empty() const { return size_ == 0; }
    // The entry of the bus: false when the table is shorter.
    bool Entry(std::int32_t bus, int& key) const {
        // With controllers on buses 0 and 2 the size is 3. Bus 1 then gives true with the key -1,
        // while bus 3 gives false and leaves key untouched.
        if (bus < 0 || bus >= size_) return false;
        auto found = keys_.find(bus);
        key = found == keys_.end() ? -1 : found->second;
        return true;
    }
    // The bus-0 entry, or -1.
    int First() const {
        // Entry leaves this start value alone when the table is empty, so both an empty table and
        // a gap at bus 0 come out as -1.
        int key = -1;
        Entry(0, key);
        return key;
    }

private:
    // A map keeps the table sparse, so a very high bus number costs one entry and not a long run
    // of gaps.
    std::map<std::int32_t, int> keys_;
    std::int64_t size_ = 0;
};

// A new backing of the adder's with its file or device name.
template <class Backing>
Backing* WithFileName(OwnedValues& values, const std::string& name) {
    Backing* backing = values.Object<Backing>();
    backing->fileName = name;
    return backing;
}
template <class Backing>
Backing* WithDeviceName(OwnedValues& values, const std::string& name) {
    Backing* backing = values.Object<Backing>();
    backing->deviceName = name;
    return backing;
}

// -(base + step * bus + unit), checked to fit 32 bits.
int ProvisionalKey(std::int64_t base, std::int64_t step, std::int32_t bus, std::int32_t unit,
                   const char* field, const char* operation) {
    // New devices carry negative keys until the server assigns real ones. A SCSI disk on bus 1,
    // unit 3 gets -(2000 + 16 * 1 + 3) = -2019. The arithmetic is done in 64 bits, so a huge bus
    // number reaches the range check instead of wrapping around before it.
    return CheckedInt(-(base + step * bus + unit), field, operation);
}

// The common part of every adder derived from it: the device change
// (operation "add") and the connect record its device points to.
class BasicAddSpec : public VixAddDeviceSpec {
public:
    // A new device is connected now and at each power-on, and the guest may not change that. The
    // network adapters overwrite startConnected with their own setting.
    BasicAddSpec() {
        change_.operation = &operation_;
        connect_.startConnected = true;
        connect_.allowGuestControl = false;
        connect_.connected = true;
    }
    // change_ points to operation_ and to objects held by values_, so a copied adder would refer
    // to the members of the original.
    BasicAddSpec(const BasicAddSpec&) = delete;
    BasicAddSpec& operator=(const BasicAddSpec&) = delete;

    void Apply(ns1__VirtualMachineConfigSpec& spec) override {
        // Hands over an address and no copy. Applying an adder twice to one spec would list the
        // same change twice.
        spec.deviceChange.push_back(&change_);
    }

protected:
    // Creates the device in values_, which owns it, and enters it in the change. The caller gets
    // the typed pointer to fill in the rest.
    template <class Device>
    Device* SetDevice() {
        Device* device = values_.Object<Device>();
        change_.device = device;
        return device;
    }
    // Asks the server to create the backing file along with the device. Without this call the
    // change has no file operation and the file must already exist.
    void CreateFile() {
        fileOperation_ = "create";
        change_.fileOperation = &fileOperation_;
    }

    // The change handed to the spec; its pointers lead to the members below.
    ns1__VirtualDeviceConfigSpec change_;
    std::string operation_ = "add";
    std::string fileOperation_;
    ns1__VirtualDeviceConnectInfo connect_;
    // Owns the device, its backing and the boxed optional values, so all of them live exactly as
    // long as the adder.
    OwnedValues values_;
};

// How the four buses of a new disk place it.
struct BusRules {
    const std::vector<long>* controllers;
    // The controller key when the table has no usable entry: -(base + bus),
    // or -1 when base is 0 (an entry of -1 is then kept as it is).
    std::int64_t controllerBase;
    // Start of the range of temporary disk keys. The ranges of the four buses start far apart, so
    // disks on different kinds of bus get different keys at ordinary bus and unit numbers.
    std::int64_t diskBase;
    // Distance between the keys of neighbouring buses. Units must stay below it to keep keys
    // distinct: on IDE with step 2, bus 0 takes -3000 and -3001 and bus 1 starts at -3002.
    std::int64_t diskStep;
    // Name of the factory that goes into the errors of HDDAdder. DiskAttacher and CDAdder pass
    // their own name, though they use the same rules.
    const char* factory;
};

// The controller base is 0 because no adder here creates an IDE controller, so there is no
// temporary key that a disk could refer to.
const BusRules kIdeRules = {&kIdeControllers, 0, 3000, 2, "CreateIdeHDDAdder"};
const BusRules kScsiRules = {&kScsiControllers, 1000, 2000, 16, "CreateScsiHDDAdder"};
const BusRules kSataRules = {&kSataControllers, 5000, 6000, 30, "CreateSataHDDAdder"};
const BusRules kNvmeRules = {&kNvmeControllers, 11000, 12000, 15, "CreateNvmeHDDAdder"};

int ControllerKeyFor(const BusRules& rules, const DeviceList& devices, std::int32_t bus,
                     const char* factory) {
    ControllersHolder table(devices, *rules.controllers);
    int key = -1;
    const bool found = table.Entry(bus, key);
    // Without a base there is nothing to fall back on: a gap and a bus beyond the table both end
    // as -1.
    if (rules.controllerBase == 0) return found ? key : -1;
    if (found && key != -1) return key;
    // Same formula as in ControllerAdder. For SCSI bus 1 without a controller it gives -(1000 + 1)
    // = -1001, the very key CreateSCSIAdder gives a new controller on that bus, so the server can
    // match the two within one request.
    return ProvisionalKey(rules.controllerBase, 1, bus, 0, "BusNumber", factory);
}

// A new hard disk on one of the four buses; the server creates its file.
class HDDAdder : public BasicAddSpec {
public:
    HDDAdder(const BusRules& rules, const DeviceList& devices, const HDD& disk) {
        const char* factory = rules.factory;
        // Checks and keys come before the device is created. A bad value throws out of the
        // constructor, so no half-filled adder reaches a caller.
        CheckedText(disk.Filename, "Filename", factory);
        const int key = ProvisionalKey(rules.diskBase, rules.diskStep, disk.BusNumber,
                                       disk.UnitNumber, "UnitNumber", factory);
        const int controllerKey = ControllerKeyFor(rules, devices, disk.BusNumber, factory);
        auto* device = SetDevice<ns1__VirtualDisk>();
        device->key = key;
        device->controllerKey = values_.Int(controllerKey);
        device->unitNumber = values_.Int(disk.UnitNumber);
        device->connectable = &connect_;
        // Passed on without conversion, so the capacity has to be given in KB.
        device->capacityInKB = disk.Capacity;
        auto* backing = values_.Object<ns1__VirtualDiskFlatVer2BackingInfo>();
        backing->fileName = disk.Filename;
        backing->diskMode = "persistent";
        // Two flags express three kinds of disk. Thin sets the first and eager zeroed the second;
        // with neither, the disk is thick and its blocks are zeroed on first write.
        backing->thinProvisioned = values_.Bool(disk.DiskType == ProvisioningThin);
        backing->eagerlyScrub = values_.Bool(disk.DiskType == ProvisioningThickEagerZeroed);
        device->backing = backing;
        CreateFile();
    }
};

class CDAdder : public BasicAddSpec {
public:
    CDAdder(const DeviceList& devices, const CDD& cd) {
        const char* factory = "CreateCDAdder";
        CheckedText(cd.Filename, "Filename", factory);
        auto* device = SetDevice<ns1__VirtualCdrom>();
        // A CD drive uses the same key range as an IDE disk, since both take a place on the same
        // controllers. A CD and a disk at the same bus and unit would get the same key.
        device->key = ProvisionalKey(3000, 2, cd.BusNumber, cd.UnitNumber, "UnitNumber", factory);
        // Uses the IDE rules, so a bus without an IDE controller gives the controller key -1.
        device->controllerKey =
            values_.Int(ControllerKeyFor(kIdeRules, devices, cd.BusNumber, factory));
        device->unitNumber = values_.Int(cd.UnitNumber);
        device->connectable = &connect_;
        switch (cd.BackingType) {
            case CDRomBackingIso: {
                device->backing =
                    WithFileName<ns1__VirtualCdromIsoBackingInfo>(values_, cd.Filename);
                break;
            }
            case CDRomBackingHostAtapi: {
                device->backing =
                    WithDeviceName<ns1__VirtualCdromAtapiBackingInfo>(values_, cd.Filename);
                break;
            }
            case CDRomBackingRemoteAtapi:
                // This kind of backing gets no device name, so the file name given for the drive
                // goes unused here.
                device->backing = values_.Object<ns1__VirtualCdromRemoteAtapiBackingInfo>();
                break;
            // Takes both passthrough kinds and also any value not listed above. The exclusive flag
            // is set for the one kind named on the next line, so an unknown value ends as
            // non-exclusive passthrough.
            default: {
                auto* backing = values_.Object<ns1__VirtualCdromRemotePassthroughBackingInfo>();
                backing->exclusive = cd.BackingType == CDRomBackingRemotePassthroughExclusive;
                device->backing = backing;
                break;
            }
        }
    }
};

// An existing disk file on IDE or SCSI; with ATTACH_CLONE the server
// creates a child disk over the parent file.
class DiskAttacher : public BasicAddSpec {
public:
    DiskAttacher(const BusRules& rules, const char* factory, const DeviceList& devices,
                 const AttachedHDD& disk) {
        CheckedText(disk.Filename, "Filename", factory);
        // Checked even when no clone is asked for, so a bad parent name fails in either case.
        CheckedText(disk.ParentFilename, "ParentFilename", factory);
        // Same key formula as for a new disk, so an attached disk and a new one in the same
        // request must not share bus and unit.
        const int key = ProvisionalKey(rules.diskBase, rules.diskStep, disk.BusNumber,
                                       disk.UnitNumber, "UnitNumber", factory);
        const int controllerKey = ControllerKeyFor(rules, devices, disk.BusNumber, factory);
        auto* device = SetDevice<ns1__VirtualDisk>();
        device->key = key;
        device->controllerKey = values_.Int(controllerKey);
        device->unitNumber = values_.Int(disk.UnitNumber);
        device->connectable = &connect_;
        device->capacityInKB = disk.Capacity;
        // The clone and raw-disk bits have no part in this text; they are tested separately below.
        const std::string mode = DiskModeText(disk.mode);
        const bool clone = (disk.mode & ATTACH_CLONE) != 0;
        // Raw disk mappings need their own backing type. The two branches fill in the same facts,
        // but the mode is an optional pointer in this type and a plain string in the flat one.
        if (disk.mode & ATTACH_RAW_DISK) {
            auto* backing = values_.Object<ns1__VirtualDiskRawDiskMappingVer1BackingInfo>();
            backing->fileName = disk.Filename;
            backing->diskMode = values_.Text(mode);
            if (clone) {
                backing->parent = values_.Object<ns1__VirtualDiskRawDiskMappingVer1BackingInfo>();
                backing->parent->fileName = disk.ParentFilename;
                // Parent and child share one string, which works because values_ owns it and
                // outlives both backings.
                backing->parent->diskMode = backing->diskMode;
            }
            device->backing = backing;
        } else {
            auto* backing = values_.Object<ns1__VirtualDiskFlatVer2BackingInfo>();
            backing->fileName = disk.Filename;
            backing->diskMode = mode;
            if (clone) {
                backing->parent = values_.Object<ns1__VirtualDiskFlatVer2BackingInfo>();
                backing->parent->fileName = disk.ParentFilename;
                backing->parent->diskMode = mode;
            }
            device->backing = backing;
        }
        // Attaching an existing file must not ask for a file to be created. For a clone, the named
        // file is the new child, so it has to be.
        if (clone) CreateFile();
    }
};

// A disk controller on the PCI bus.
class ControllerAdder : public BasicAddSpec {
public:
    ControllerAdder(const DeviceList& devices, std::unique_ptr<ns1__VirtualController> controller,
                    std::int64_t base, std::int32_t bus, const char* factory) {
        // The base passed by the factory must be the controllerBase of the matching BusRules, or
        // disks would compute a different key for this controller.
        const int key = ProvisionalKey(base, 1, bus, 0, "BusNumber", factory);
        ControllersHolder pci(devices, kPciControllers);
        // Ownership moves into values_, and the raw pointer stays usable because the object itself
        // isn't moved.
        ns1__VirtualController* device = values_.Adopt(std::move(controller));
        change_.device = device;
        device->key = key;
        device->busNumber = bus;
        device->connectable = &connect_;
        // With no PCI controller in the list the field is left out altogether. With some, but none
        // on bus 0, First gives -1 and that is sent.
        if (!pci.Empty()) device->controllerKey = values_.Int(pci.First());
    }
};

// Applies its inner controller adder when there is one.
class OptionalAdder : public VixAddDeviceSpec {
public:
    // An empty inner adder is a valid state and stands for a controller that is already there.
    // Callers can thus apply the result in both cases without a test.
    explicit OptionalAdder(AdderPtr inner) : inner_(std::move(inner)) {}
    void Apply(ns1__VirtualMachineConfigSpec& spec) override {
        if (inner_) inner_->Apply(spec);
    }

private:
    AdderPtr inner_;
};

// The common part of the network adapters.
class BaseNICAdder : public BasicAddSpec {
protected:
    // Fills in what both kinds of network adapter share and leaves the backing to the caller. It
    // also enters the card in the change, so a derived constructor calls it once.
    ns1__VirtualEthernetCard* MakeCard(const DeviceList& devices, std::int32_t adapterType,
                                       const std::string& mac, std::int32_t index,
                                       bool startConnected, const char* factory) {
        CheckedText(mac, "MacAddress", factory);
        // Adapters are told apart by index alone: index 2 gives -(4000 + 2) = -4002, so two
        // adapters in one request need different indexes.
        const int key = ProvisionalKey(4000, 1, 0, index, "Index", factory);
        ns1__VirtualEthernetCard* card = nullptr;
        switch (adapterType) {
            case 2:
                card = SetDevice<ns1__VirtualVmxnet>();
                break;
            case 3:
                card = SetDevice<ns1__VirtualVmxnet2>();
                break;
            case 4:
                card = SetDevice<ns1__VirtualVmxnet3>();
                break;
            case 5:
                card = SetDevice<ns1__VirtualPCNet32>();
                break;
            case 6:
                card = SetDevice<ns1__VirtualE1000e>();
                break;
            case 7:
                card = SetDevice<ns1__VirtualVmxnet3Vrdma>();
                break;
            // Any number outside 2 to 7 ends up as an E1000 card, without an error.
            default:
                card = SetDevice<ns1__VirtualE1000>();
                break;
        }
        card->key = key;
        card->controllerKey = values_.Int(ControllersHolder(devices, kPciControllers).First());
        card->connectable = &connect_;
        // An empty address asks the server to generate one; any other text is taken as set by
        // hand. The address field is filled in both cases, with an empty text in the first.
        card->addressType = values_.Text(mac.empty() ? "generated" : "manual");
        card->macAddress = values_.Text(mac);
        // Replaces the default from BasicAddSpec. The card already points to connect_, so the
        // change takes effect although it comes after that link was made.
        connect_.startConnected = startConnected;
        return card;
    }
};

class NICAdder : public BaseNICAdder {
public:
    NICAdder(const DeviceList& devices, const NIC& nic) {
        const char* factory = "CreateNICAdder";
        CheckedText(nic.NetworkName, "NetworkName", factory);
        ns1__VirtualEthernetCard* card = MakeCard(devices, nic.AdapterType, nic.MacAddress,
                                                  nic.Index, nic.StartConnected, factory);
        auto* backing = values_.Object<ns1__VirtualEthernetCardNetworkBackingInfo>();
        // The network is named by its plain name, in contrast to DvsNICAdder, which refers to a
        // port group by key.
        backing->deviceName = nic.NetworkName;
        backing->useAutoDetect = values_.Bool(false);
        card->backing = backing;
    }
};

class DvsNICAdder : public BaseNICAdder {
public:
    DvsNICAdder(const DeviceList& devices, const DvsNIC& nic) {
        const char* factory = "CreateDvsNICAdder";
        CheckedText(nic.SwitchUuid, "SwitchUuid", factory);
        CheckedText(nic.PortgroupKey, "PortgroupKey", factory);
        ns1__VirtualEthernetCard* card = MakeCard(devices, nic.AdapterType, nic.MacAddress,
                                                  nic.Index, nic.StartConnected, factory);
        auto* backing = values_.Object<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo>();
        // Names the switch and the port group but no single port, so the choice of the port is
        // left to the server.
        backing->port = values_.Object<ns1__DistributedVirtualSwitchPortConnection>();
        backing->port->switchUuid = nic.SwitchUuid;
        backing->port->portgroupKey = values_.Text(nic.PortgroupKey);
        card->backing = backing;
    }
};

// A device on the SIO controller of bus 0, keyed by its index, whose
// backing names `filename`.
template <class Device>
Device* SioDevice(const DeviceList& devices, Device* device, std::int64_t base, std::int32_t index,
                  const std::string& filename, ns1__VirtualDeviceConnectInfo* connect,
                  OwnedValues& values, const char* factory) {
    // The device already hangs in the caller's change by now, as SetDevice ran for the argument.
    // If a check throws, the constructor that called is unwound and its values_ frees the device.
    CheckedText(filename, "Filename", factory);
    // The bus is fixed at 0, so the index alone separates devices of one kind. Each kind brings
    // its own base: a floppy with index 1 gets -8001, a serial port with index 1 gets -9001.
    device->key = ProvisionalKey(base, 1, 0, index, "Index", factory);
    // Gives -1 when the list has no SIO controller on bus 0.
    device->controllerKey = values.Int(ControllersHolder(devices, kSioControllers).First());
    device->connectable = connect;
    return device;
}

class FDDAdder : public BasicAddSpec {
public:
    FDDAdder(const DeviceList& devices, const FDD& floppy) {
        auto* device = SioDevice(devices, SetDevice<ns1__VirtualFloppy>(), 8000, floppy.Index,
                                 floppy.Filename, &connect_, values_, "CreateFDDAdder");
        if (floppy.BackingType == FloppyBackingImage) {
            device->backing =
                WithFileName<ns1__VirtualFloppyImageBackingInfo>(values_, floppy.Filename);
        } else if (floppy.BackingType == FloppyBackingHostDevice) {
            device->backing =
                WithDeviceName<ns1__VirtualFloppyDeviceBackingInfo>(values_, floppy.Filename);
        } else {
            // Any kind other than image and host device is treated as a remote device.
            device->backing =
                WithDeviceName<ns1__VirtualFloppyRemoteDeviceBackingInfo>(values_, floppy.Filename);
        }
    }
};

class LPTAdder : public BasicAddSpec {
public:
    LPTAdder(const DeviceList& devices, const LPT& port) {
        auto* device = SioDevice(devices, SetDevice<ns1__VirtualParallelPort>(), 10000, port.Index,
                                 port.Filename, &connect_, values_, "CreateLPTAdder");
        // Kind 0, an unset value, counts as a host device, as it does for serial ports.
        if (port.BackingType == 0 || port.BackingType == ParallelPortBackingHostDevice) {
            device->backing =
                WithDeviceName<ns1__VirtualParallelPortDeviceBackingInfo>(values_, port.Filename);
        } else if (port.BackingType == ParallelPortBackingFile) {
            device->backing =
                WithFileName<ns1__VirtualParallelPortFileBackingInfo>(values_, port.Filename);
        }
        // Any other kind: the port goes without a backing.
    }
};

class SCIAdder : public BasicAddSpec {
public:
    SCIAdder(const DeviceList& devices, const SCI& port) {
        auto* device = SioDevice(devices, SetDevice<ns1__VirtualSerialPort>(), 9000, port.Index,
                                 port.Filename, &connect_, values_, "CreateSCIAdder");
        // Set before the backing is chosen, so it applies to all kinds of serial port.
        device->yieldOnPoll = port.YieldOnPoll;
        if (port.BackingType == 0 || port.BackingType == SerialPortBackingHostDevice) {
            device->backing =
                WithDeviceName<ns1__VirtualSerialPortDeviceBackingInfo>(values_, port.Filename);
        } else if (port.BackingType == SerialPortBackingFile) {
            device->backing =
                WithFileName<ns1__VirtualSerialPortFileBackingInfo>(values_, port.Filename);
        } else {
            // Takes the four pipe kinds and any unknown value. For a pipe, the file name is used
            // as the name of the pipe.
            auto* backing = values_.Object<ns1__VirtualSerialPortPipeBackingInfo>();
            backing->pipeName = port.Filename;
            // The kind packs two choices into one number, the end of the pipe and the loss
            // setting, which are taken apart here. PipeClientNoRxLoss gives "client" with noRxLoss
            // true, PipeServer gives "server" with false, and an unknown value ends as "client"
            // with false.
            const bool server = port.BackingType == SerialPortBackingPipeServerNoRxLoss ||
                                port.BackingType == SerialPortBackingPipeServer;
            backing->endpoint = server ? "server" : "client";
            backing->noRxLoss =
                values_.Bool(port.BackingType == SerialPortBackingPipeServerNoRxLoss ||
                             port.BackingType == SerialPortBackingPipeClientNoRxLoss);
            device->backing = backing;
        }
    }
};

class UsbAdder : public BasicAddSpec {
public:
    UsbAdder(const DeviceList& devices, const Usb& usb) {
        const char* factory = "CreateUsbAdder";
        // Both kinds of USB controller sit on the PCI controller of bus 0; -1 stands for none
        // found.
        const int controllerKey = ControllersHolder(devices, kPciControllers).First();
        if (usb.UsbKind == UsbControllerXhci) {
            auto* device = SetDevice<ns1__VirtualUSBXHCIController>();
            // xHCI and EHCI controllers have separate key ranges, so index 0 gives -14000 here and
            // -7000 below, and one of each can go into the same request.
            device->key = ProvisionalKey(14000, 1, 0, usb.Index, "Index", factory);
            device->controllerKey = values_.Int(controllerKey);
            device->connectable = &connect_;
            return;
        }
        COMMON_ASSERT_TEXT(usb.UsbKind == UsbControllerEhci, "false && \"Unknown type\"");
        auto* device = SetDevice<ns1__VirtualUSBController>();
        device->key = ProvisionalKey(7000, 1, 0, usb.Index, "Index", factory);
        device->controllerKey = values_.Int(controllerKey);
        device->connectable = &connect_;
        // The class covers the older USB controller in general; this flag switches on its USB 2.0
        // part.
        device->ehciEnabled = values_.Bool(true);
    }
};

class VMVideoCardAdder : public BasicAddSpec {
public:
    VMVideoCardAdder(const DeviceList& devices, const VMVideoCard& card) {
        auto* device = SetDevice<ns1__VirtualMachineVideoCard>();
        device->key = ProvisionalKey(500, 1, 0, card.Index, "Index", "CreateVideoCardAdder");
        device->controllerKey = values_.Int(ControllersHolder(devices, kPciControllers).First());
        // An absent count leaves the field out, so the server's own default applies.
        if (card.NumDisplays) device->numDisplays = values_.Int(*card.NumDisplays);
        // A size of 0 is handled like an absent one and isn't sent, whereas a display count of 0
        // would be.
        if (card.VideoRamSizeInKB && *card.VideoRamSizeInKB != 0)
            device->videoRamSizeInKB = values_.Long(*card.VideoRamSizeInKB);
    }
};

// The ControllerType of a counted SCSI controller, or 0.
std::int32_t ScsiKindOf(const ns1__VirtualDevice* device) {
    // The numbers are those NewScsiController takes, so the two switches must be kept in step.
    // CreateSCSIOptionalAdder compares this result with the requested kind.
    switch (device->soap_type()) {
        case SOAP_TYPE_ns1__VirtualBusLogicController:
            return 3;
        case SOAP_TYPE_ns1__ParaVirtualSCSIController:
            return 4;
        case SOAP_TYPE_ns1__VirtualLsiLogicSASController:
            return 2;
        case SOAP_TYPE_ns1__VirtualLsiLogicController:
            return 1;
        // The plain base type counts as 1, the same as LSI Logic.
        case SOAP_TYPE_ns1__VirtualSCSIController:
            return 1;
        default:
            return 0;
    }
}

// Whether an adder already put a controller of the type on the bus into
// the list (its provisional key tells it).
bool HasAddedController(const DeviceList& devices, long type, std::int32_t bus, std::int64_t base) {
    for (const ns1__VirtualDevice* device : devices) {
        // The type has to match exactly, and it is tested before the cast, which is valid for
        // controllers only.
        if (!device || device->soap_type() != type) continue;
        const auto* controller = static_cast<const ns1__VirtualController*>(device);
        // Only a controller with the temporary key for its bus counts, such as -11001 for base
        // 11000 and bus 1. One with any other key is passed over, even on the same bus. The key is
        // widened first so that both sides are compared in 64 bits.
        if (controller->busNumber == bus && std::int64_t{controller->key} == -(base + bus))
            return true;
    }
    return false;
}

}  // namespace

AdderPtr CreateIdeHDDAdder(const DeviceList& devices, const VixAddDeviceSpec::HDD& disk) {
    return std::make_shared<HDDAdder>(kIdeRules, devices, disk);
}
AdderPtr CreateScsiHDDAdder(const DeviceList& devices, const VixAddDeviceSpec::HDD& disk) {
    return std::make_shared<HDDAdder>(kScsiRules, devices, disk);
}
AdderPtr CreateSataHDDAdder(const DeviceList& devices, const VixAddDeviceSpec::HDD& disk) {
    return std::make_shared<HDDAdder>(kSataRules, devices, disk);
}
AdderPtr CreateNvmeHDDAdder(const DeviceList& devices, const VixAddDeviceSpec::HDD& disk) {
    return std::make_shared<HDDAdder>(kNvmeRules, devices, disk);
}
AdderPtr CreateCDAdder(const DeviceList& devices, const VixAddDeviceSpec::CDD& cd) {
    return std::make_shared<CDAdder>(devices, cd);
}
// Passes its own name because the one in the rules belongs to the factory for new disks.
AdderPtr CreateIDEDiskAttacher(const DeviceList& devices,
                               const VixAddDeviceSpec::AttachedHDD& disk) {
    return std::make_shared<DiskAttacher>(kIdeRules, "CreateIDEDiskAttacher", devices, disk);
}
AdderPtr CreateSCSIDiskAttacher(const DeviceList& devices,
                                const VixAddDeviceSpec::AttachedHDD& disk) {
    return std::make_shared<DiskAttacher>(kScsiRules, "CreateSCSIDiskAttacher", devices, disk);
}
// The base 1000 must stay equal to the controller base in kScsiRules, since disks added in the
// same request work out the controller's key from there.
AdderPtr CreateSCSIAdder(const DeviceList& devices,
                         const VixAddDeviceSpec::SCSIController& controller) {
    return std::make_shared<ControllerAdder>(devices, NewScsiController(controller.ControllerKind),
                                             1000, controller.BusNumber, "CreateSCSIAdder");
}
// The base 5000 is tied in the same way to kSataRules, and also to the value
// CreateSATAOptionalAdder searches for.
AdderPtr CreateSATAAdder(const DeviceList& devices, std::int32_t busNumber) {
    return std::make_shared<ControllerAdder>(devices, NewSataController(), 5000, busNumber,
                                             "CreateSATAAdder");
}
// The base 11000 appears again in kNvmeRules and in CreateNVMEOptionalAdder; all three must agree.
AdderPtr CreateNVMEAdder(const DeviceList& devices, std::int32_t busNumber) {
    return std::make_shared<ControllerAdder>(devices, NewNvmeController(), 11000, busNumber,
                                             "CreateNVMEAdder");
}

// Makes sure that the bus has a SCSI controller of the wanted kind. One of that kind gives an
// adder that does nothing, one of another kind is an error, and a free bus gives an adder for a
// new controller.
AdderPtr CreateSCSIOptionalAdder(const DeviceList& devices,
                                 const VixAddDeviceSpec::SCSIController& controller) {
    for (const ns1__VirtualDevice* device : devices) {
        if (!device) continue;
        // Reading the kind first also guards the cast below, as a result other than 0 proves that
        // the device is a SCSI controller.
        const std::int32_t kind = ScsiKindOf(device);
        if (kind == 0) continue;
        if (static_cast<const ns1__VirtualController*>(device)->busNumber != controller.BusNumber)
            continue;
        // The first controller found on the bus decides: it either satisfies the request here or
        // leads to the error below.
        if (kind == controller.ControllerKind) return std::make_shared<OptionalAdder>(nullptr);
        const char16_t* pattern = Common::GetMessageText(kMsgBusTypeDiffers);
        // The text names the kind already on the bus and not the one asked for. With kind 3
        // present and kind 2 requested, the message contains 3. A missing catalogue text is
        // replaced by an empty pattern so that no null pointer is formatted.
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("NimbrelRaw::CreateSCSIOptionalAdder", __LINE__), kErrBusTypeDiffers,
            Common::FormatMessage(pattern ? pattern : u"", std::to_string(kind)));
    }
    return std::make_shared<OptionalAdder>(CreateSCSIAdder(devices, controller));
}

// Unlike the SCSI version, this looks for a controller put into the list by an earlier adder, so
// the list must be updated between calls if one controller is to serve several disks.
AdderPtr CreateSATAOptionalAdder(const DeviceList& devices, std::int32_t busNumber) {
    if (HasAddedController(devices, SOAP_TYPE_ns1__VirtualAHCIController, busNumber, 5000))
        return std::make_shared<OptionalAdder>(nullptr);
    return std::make_shared<OptionalAdder>(CreateSATAAdder(devices, busNumber));
}

// Works like the SATA version and can't fail over a differing kind, because there is a single NVMe
// controller type.
AdderPtr CreateNVMEOptionalAdder(const DeviceList& devices, std::int32_t busNumber) {
    if (HasAddedController(devices, SOAP_TYPE_ns1__VirtualNVMEController, busNumber, 11000))
        return std::make_shared<OptionalAdder>(nullptr);
    return std::make_shared<OptionalAdder>(CreateNVMEAdder(devices, busNumber));
}

AdderPtr CreateNICAdder(const DeviceList& devices, const VixAddDeviceSpec::NIC& nic) {
    return std::make_shared<NICAdder>(devices, nic);
}
AdderPtr CreateDvsNICAdder(const DeviceList& devices, const VixAddDeviceSpec::DvsNIC& nic) {
    return std::make_shared<DvsNICAdder>(devices, nic);
}
AdderPtr CreateFDDAdder(const DeviceList& devices, const VixAddDeviceSpec::FDD& floppy) {
    return std::make_shared<FDDAdder>(devices, floppy);
}
AdderPtr CreateSCIAdder(const DeviceList& devices, const VixAddDeviceSpec::SCI& port) {
    return std::make_shared<SCIAdder>(devices, port);
}
AdderPtr CreateLPTAdder(const DeviceList& devices, const VixAddDeviceSpec::LPT& port) {
    return std::make_shared<LPTAdder>(devices, port);
}
AdderPtr CreateUsbAdder(const DeviceList& devices, const VixAddDeviceSpec::Usb& usb) {
    return std::make_shared<UsbAdder>(devices, usb);
}
AdderPtr CreateVideoCardAdder(const DeviceList& devices,
                              const VixAddDeviceSpec::VMVideoCard& card) {
    return std::make_shared<VMVideoCardAdder>(devices, card);
}

// The caller owns the result, which still has no key and no bus number; ControllerAdder fills in
// both.
std::unique_ptr<ns1__VirtualSCSIController> NewScsiController(std::int32_t kind) {
    std::unique_ptr<ns1__VirtualSCSIController> controller;
    switch (kind) {
        case 2:
            controller = std::make_unique<ns1__VirtualLsiLogicSASController>();
            break;
        case 3:
            controller = std::make_unique<ns1__VirtualBusLogicController>();
            break;
        case 4:
            controller = std::make_unique<ns1__ParaVirtualSCSIController>();
            break;
        // Covers kind 1 and any number not listed, so an unknown kind gives an LSI Logic
        // controller and no error.
        default:
            controller = std::make_unique<ns1__VirtualLsiLogicController>();
            break;
    }
    // Set for all kinds alike: the bus isn't shared with other virtual machines.
    controller->sharedBus = "noSharing";
    return controller;
}

std::unique_ptr<ns1__VirtualAHCIController> NewSataController() {
    // CreateSATAOptionalAdder searches by this exact type, so another class here would have to be
    // entered there too.
    return std::make_unique<ns1__VirtualAHCIController>();
}

std::unique_ptr<ns1__VirtualNVMEController> NewNvmeController() {
    return std::make_unique<ns1__VirtualNVMEController>();
}

// Combines two independent bits into one of four words. Mode 0 gives "independent_persistent",
// ATTACH_DEPENDENT alone gives "persistent", and both bits together give "nonpersistent". Other
// bits have no effect.
std::string DiskModeText(std::int32_t mode) {
    const bool nonPersistent = (mode & ATTACH_NONPERSISTENT) != 0;
    if (mode & ATTACH_DEPENDENT) return nonPersistent ? "nonpersistent" : "persistent";
    return nonPersistent ? "independent_nonpersistent" : "independent_persistent";
}

// Finds the device of a wanted type at a unit of a bus. The bus number is stored with the
// controller and not with the device, so each candidate's controller has to be looked up by key.
// The result belongs to the list, and null means that the place is empty.
ns1__VirtualDevice* FindDeviceAtPosition(const DeviceList& devices, std::int32_t busNumber,
                                         std::int32_t unitNumber,
                                         const std::vector<long>& controllerTypes,
                                         const std::vector<long>& deviceTypes) {
    for (ns1__VirtualDevice* device : devices) {
        if (!device || !HasType(deviceTypes, device)) continue;
        // Both fields are optional in the reply; a device without them has no position and can't
        // match.
        if (!device->controllerKey || !device->unitNumber || *device->unitNumber != unitNumber)
            continue;
        const ns1__VirtualDevice* controller = nullptr;
        for (const ns1__VirtualDevice* candidate : devices)
            if (candidate && candidate->key == *device->controllerKey) {
                controller = candidate;
                break;
            }
        // A device that names a controller missing from the list breaks an assumption about the
        // list. If the assertion returns, the test below skips the device.
        COMMON_ASSERT_TEXT(controller != nullptr, "controllerIter != devices.end()");
        // The same unit number can occur under several kinds of controller, so the type decides
        // whether this is the wanted bus. The check also has to come before the cast, which needs
        // a controller type.
        if (!controller || !HasType(controllerTypes, controller)) continue;
        if (static_cast<const ns1__VirtualController*>(controller)->busNumber == busNumber)
            return device;
    }
    return nullptr;
}

}  // namespace NimbrelRaw

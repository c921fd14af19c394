// What the changes of an existing machine share (settings, power and
// console, devices and hard disks): catalogue numbers, error codes, errors
// and a spec of one device change.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "vm_messages.h"
#include "vsphere/vim25_types.h"

namespace NimbrelRaw::vm {

// Messages and error codes are separate number spaces: a kMsg value picks a text from the
// catalogue, while a kErr value further down is the code an error carries. The kMsg values aren't
// in numeric order and fall into separate runs, so look through the whole list before giving a new
// one a number.
constexpr std::uint32_t kMsgCreatingCD = 5267;
constexpr std::uint32_t kMsgCreatingHardDisk = 5268;
constexpr std::uint32_t kMsgAddingHardDisk = 5269;
constexpr std::uint32_t kMsgDetachingHardDisk = 5270;
constexpr std::uint32_t kMsgNoDiskAtLocation = 5271;
constexpr std::uint32_t kMsgRemoveNoDisk = 5272;
constexpr std::uint32_t kMsgHardDiskCannotBeFound = 5273;
// spec_adders.cpp has its own constant with this number for the same message, so the two must be
// changed together.
constexpr std::uint32_t kMsgBusTypeDiffers = 5261;
constexpr std::uint32_t kMsgPowerOnFailed = 5278;
constexpr std::uint32_t kMsgPowerOffFailed = 5279;
constexpr std::uint32_t kMsgOperationResult = 5307;
constexpr std::uint32_t kMsgRenameFailed = 5325;
constexpr std::uint32_t kMsgGuestOsFailed = 5326;
constexpr std::uint32_t kMsgMemoryFailed = 5327;
constexpr std::uint32_t kMsgProcessorsFailed = 5328;
constexpr std::uint32_t kMsgAnnotationFailed = 5329;
constexpr std::uint32_t kMsgFirmwareFailed = 5330;
constexpr std::uint32_t kMsgCpuReservationFailed = 5331;
constexpr std::uint32_t kMsgMemoryReservationFailed = 5332;
constexpr std::uint32_t kMsgChangeTrackingFailed = 5333;
constexpr std::uint32_t kMsgBootOptionsFailed = 5334;
constexpr std::uint32_t kMsgExtraConfigFailed = 5335;
constexpr std::uint32_t kMsgShutdownFailed = 5336;
constexpr std::uint32_t kMsgScreenshotFailed = 5337;
constexpr std::uint32_t kMsgKeyCodeFailed = 5338;
constexpr std::uint32_t kMsgVideoCardFailed = 5341;
constexpr std::uint32_t kMsgNetAdapterFailed = 5342;
constexpr std::uint32_t kMsgCDFailed = 5343;
constexpr std::uint32_t kMsgFloppyFailed = 5344;
constexpr std::uint32_t kMsgSerialPortFailed = 5345;
constexpr std::uint32_t kMsgParallelPortFailed = 5346;
constexpr std::uint32_t kMsgScsiAdapterFailed = 5347;
constexpr std::uint32_t kMsgUsbControllerFailed = 5348;
constexpr std::uint32_t kMsgRemoveScsiNoController = 5350;
constexpr std::uint32_t kMsgRemoveScsiFailed = 5351;
constexpr std::uint32_t kMsgAddScsiFailed = 5352;
constexpr std::uint32_t kMsgNicIdNotFound = 5353;
constexpr std::uint32_t kMsgNotNetworkAdapter = 5354;
constexpr std::uint32_t kMsgRebindFailed = 5355;
constexpr std::uint32_t kMsgUnbindFailed = 5356;
constexpr std::uint32_t kMsgCreateHardDiskFailed = 5365;
constexpr std::uint32_t kMsgRemoveHardDiskFailed = 5366;
constexpr std::uint32_t kMsgRefreshStorageFailed = 5367;
constexpr std::uint32_t kMsgCreatingVideoCard = 4660;
constexpr std::uint32_t kMsgCreatingNetAdapter = 4661;
constexpr std::uint32_t kMsgCreatingFloppy = 4662;
constexpr std::uint32_t kMsgCreatingSerialPort = 4663;
constexpr std::uint32_t kMsgCreatingParallelPort = 4664;
constexpr std::uint32_t kMsgCreatingScsiController = 4665;
constexpr std::uint32_t kMsgCreatingUsbController = 4666;
constexpr std::uint32_t kMsgRemovingScsiController = 4667;
constexpr std::uint32_t kMsgRebindSkipped = 4668;
constexpr std::uint32_t kMsgUnbindSkipped = 4669;
constexpr std::uint32_t kMsgSetBootableDisk = 4670;

// Each code from here to kErrNoDiskToModify has 0x0053 in its upper 16 bits and differs in the
// lower 16, as in 0x0053006E, whose lower part is 0x6E or 110.
constexpr std::uint32_t kErrSetting = 0x0053006E;
constexpr std::uint32_t kErrMoveToFolder = 0x0053007A;
constexpr std::uint32_t kErrMoveToPool = 0x005300C0;
constexpr std::uint32_t kErrPowerOn = 0x0053008D;
constexpr std::uint32_t kErrPowerOff = 0x0053008E;
constexpr std::uint32_t kErrShutdown = 0x00530112;
constexpr std::uint32_t kErrScreenshot = 0x005301C3;
constexpr std::uint32_t kErrKeyCode = 0x005301EF;
constexpr std::uint32_t kErrVideoCard = 0x005301AC;
constexpr std::uint32_t kErrNetAdapter = 0x00530080;
constexpr std::uint32_t kErrCDRom = 0x0053007F;
constexpr std::uint32_t kErrFloppy = 0x00530081;
constexpr std::uint32_t kErrSerialPort = 0x00530082;
constexpr std::uint32_t kErrParallelPort = 0x00530083;
constexpr std::uint32_t kErrScsiController = 0x00530084;
constexpr std::uint32_t kErrUsbController = 0x005301B0;
constexpr std::uint32_t kErrRemoveScsi = 0x005300DC;
constexpr std::uint32_t kErrAddScsi = 0x005300B2;
constexpr std::uint32_t kErrRebind = 0x005301E8;
constexpr std::uint32_t kErrUnbind = 0x005301E9;
constexpr std::uint32_t kErrNicIdNotFound = 0x005301EA;
constexpr std::uint32_t kErrNotNetworkAdapter = 0x005301EB;
constexpr std::uint32_t kErrNoDiskAtLocation = 0x00530064;
// spec_adders.cpp uses the same value as kErrBusTypeDiffers, so the code alone doesn't tell these
// two failures apart; the message text does.
constexpr std::uint32_t kErrCreateHardDisk = 0x0053007E;
constexpr std::uint32_t kErrRemoveHardDisk = 0x005300C9;
constexpr std::uint32_t kErrRefreshStorage = 0x005300FE;
constexpr std::uint32_t kErrNoDiskToModify = 0x00530091;

// The time-out of every task wait of these operations.
constexpr std::uint32_t kNoTimeout = 0x7FFFFFFF;

// An error of the operation `function` with the text.
Common::Error OperationError(const char* function, std::uint32_t line, std::uint32_t code,
                             const std::u16string& text);
// The same, with `cause` as its cause.
Common::Error OperationError(const char* function, std::uint32_t line, std::uint32_t code,
                             const std::u16string& text, const Common::Error& cause);

// A VirtualMachineConfigSpec holding one change of `device` (which it
// points to, not owns), with a file operation when one is given.
class SingleDeviceChange {
public:
    // Links the members from the inside out: the change points to the operation text and to the
    // caller's device, and the spec points to the change. The device is held by address, so it
    // must stay alive for as long as the spec is used.
    SingleDeviceChange(const char* operation, ns1__VirtualDevice& device,
                       const char* fileOperation = nullptr)
        : operation_(operation), fileOperation_(fileOperation ? fileOperation : "") {
        change_.operation = &operation_;
        // The pointer stays null without a file operation, which leaves the element out of the
        // request. Pointing it at the empty string would send an empty element instead.
        if (fileOperation) change_.fileOperation = &fileOperation_;
        change_.device = &device;
        // The spec stores the address of the member and not a copy, so what is later altered in
        // change_ also shows in the spec.
        spec_.deviceChange.push_back(&change_);
    }
    // A copy would hold pointers into the object it was copied from, and these would dangle once
    // that object is gone. Deleting the copy constructor also means that no move is generated.
    SingleDeviceChange(const SingleDeviceChange&) = delete;
    SingleDeviceChange& operator=(const SingleDeviceChange&) = delete;
    // The reference is valid for as long as this object lives, so the request that uses it must be
    // finished before then.
    ns1__VirtualMachineConfigSpec& Spec() { return spec_; }

private:
    // Backing store for the pointers in change_. Both strings are declared before change_ and
    // spec_, so they are destroyed after the structures that point to them.
    std::string operation_;
    std::string fileOperation_;
    ns1__VirtualDeviceConfigSpec change_;
    ns1__VirtualMachineConfigSpec spec_;
};

}  // namespace NimbrelRaw::vm

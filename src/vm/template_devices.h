// The disk and disk-controller templates a machine template hands out:
// snapshots of the recorded disks and controllers that answer the device
// interfaces from the recorded values.
#pragma once

#include <memory>
#include <string>

#include "vm/devices.h"
#include "vm/spec_adders.h"

namespace NimbrelRaw::TemplateDetail {

class VixSCSIControllerTemplate : public VixDiskController {
public:
    VixSCSIControllerTemplate(std::int32_t type, std::int32_t busNumber)
        : Type(type), BusNumber(busNumber), Id(std::to_string(type)) {}
    std::string GetId() const override { return Id; }
    Virtualization::ControllerType GetType() const override {
        return static_cast<Virtualization::ControllerType>(Type);
    }
    std::int32_t GetBusNumber() const override { return BusNumber; }

private:
    std::int32_t Type;
    std::int32_t BusNumber;
    std::string Id;
};

// A SATA (6) or NVMe (7) controller: its Id names its kind.
class VixFixedKindControllerTemplate : public VixDiskController {
public:
    VixFixedKindControllerTemplate(Virtualization::ControllerType kind, std::int32_t busNumber)
        : Kind(kind), BusNumber(busNumber), Id(std::to_string(kind)) {}
    std::string GetId() const override { return Id; }
    Virtualization::ControllerType GetType() const override { return Kind; }
    std::int32_t GetBusNumber() const override { return BusNumber; }

private:
    Virtualization::ControllerType Kind;
    std::int32_t BusNumber;
    std::string Id;
};

class VixDiskTemplate : public VixDisk, public Cloner<VixDisk> {
public:
    // `diskMode` is the recorded mode (a DiskMode value).
    VixDiskTemplate(Virtualization::DiskBus bus, const VixAddDeviceSpec::HDD& disk,
                    std::shared_ptr<VixDiskController> controller,
                    DiskMode diskMode = DiskModePersistent);

    const std::string& GetId() const override { return Id; }
    std::string GetUuid() const override { return ""; }
    std::string GetFileName() const override { return Disk.Filename; }
    std::int32_t GetBusNumber() const override { return Disk.BusNumber; }
    std::int32_t GetUnitNumber() const override { return Disk.UnitNumber; }
    std::int64_t GetCapacityInKB() const override { return Disk.Capacity; }
    DiskProvisioning GetProvisioning() const override {
        return static_cast<DiskProvisioning>(Disk.DiskType);
    }
    // From the recorded mode, so that it agrees with GetDiskMode.
    bool IsNonPersistent() const override { return Mode == DiskModeIndependentNonpersistent; }
    const VixDiskController* GetController() const override { return Controller.get(); }
    DiskMode GetDiskMode() const override { return Mode; }
    bool IsRawDiskMapping() const override { return false; }
    std::string GetParentFileName() const override { return ""; }
    std::vector<std::string> GetFileNames() const override { return {}; }
    void QueryChangedAreas(const std::string& changeId,
                           std::vector<DiskArea>& areas) const override;
    std::string GetChangeId() const override;
    const StorageIOAllocation* GetStorageIOAllocation() const override { return nullptr; }
    std::unique_ptr<VixDisk> Clone() const override {
        return std::make_unique<VixDiskTemplate>(*this);
    }

private:
    VixAddDeviceSpec::HDD Disk;
    std::shared_ptr<VixDiskController> Controller;
    std::string Id;
    DiskMode Mode;
};

}  // namespace NimbrelRaw::TemplateDetail

// The body of the device-array fuzz target; the unit tests replay the seed
// corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vm/device_objects.h"
#include "vm/device_reader.h"

namespace fuzz {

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

// A snapshot of an existing virtual machine as a read-only value: what the
// snapshot tree and the snapshot's own configuration say about it, and its
// hard disks. It never talks to the host once built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vm/devices.h"
#include "vsphere/virtual_machine.h"

namespace NimbrelRaw {

// The snapshot's entry in the machine's snapshot tree.
struct SnapshotInfo {
    std::string Id;
    std::string Name;
    std::string Description;
    std::string BackupManifest;
    // Seconds since 1970-01-01 00:00 UTC.
    std::int64_t CreateTime = 0;
};

class VixSnapshot {
public:
    virtual ~VixSnapshot() = default;
    virtual std::string GetId() const = 0;
    virtual std::string GetName() const = 0;
    // UTF-8.
    virtual std::string GetAnnotation() const = 0;
    virtual std::string GetDescription() const = 0;
    virtual std::string GetBackupManifest() const = 0;
    virtual std::int64_t GetCreateTime() const = 0;
    // The machine's configuration when the snapshot was taken.
    virtual const VirtualMachine& GetConfig() const = 0;
    // A new iterator over the snapshot's disks, at the first one.
    virtual std::unique_ptr<Iterator<VixDisk>> GetDisks() const = 0;
};

// Copies the info and the record; takes over the iterator (which must be
// cloneable; null gives a snapshot without disks).
std::unique_ptr<VixSnapshot> CreateVixSnapshot(const SnapshotInfo& info,
                                               const VirtualMachine& config,
                                               std::unique_ptr<Iterator<VixDisk>> disks);

}  // namespace NimbrelRaw

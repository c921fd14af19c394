/*
 * Builds an immutable snapshot object out of a snapshot's tree data, the machine settings that go
 * with it and an iterator over its disks. The factory at the end is the way in, and the class
 * behind it stays private to this source. Texts and settings are copied at construction, so the
 * getters need no session with the server.
 */
#include "core/text.h"
#include "vm/device_objects.h"
#include "vm/snapshot.h"

namespace NimbrelRaw {
namespace {

class VixSnapshotImpl : public VixSnapshot {
public:
    VixSnapshotImpl(const SnapshotInfo& info, const VirtualMachine& config,
                    std::unique_ptr<Iterator<VixDisk>> disks)
        : Id(info.Id),
          Name(info.Name),
          Annotation(Core::TryConvertToUtf8(config.Annotation)),
          Description(info.Description),
          BackupManifest(info.BackupManifest),
          CreateTime(info.CreateTime),
          Config(config),
          Disks(std::move(disks)) {
        // GetDisks has to clone the iterator, so a null one or one that can't be cloned is
        // replaced here by an iterator over an empty list.
        if (!Disks || !dynamic_cast<const Cloner<Iterator<VixDisk>>*>(Disks.get()))
            Disks = CreateDiskIterator({});
    }

    std::string GetId() const override { return Id; }
    std::string GetName() const override { return Name; }
    std::string GetAnnotation() const override { return Annotation; }
    std::string GetDescription() const override { return Description; }
    std::string GetBackupManifest() const override { return BackupManifest; }
    std::int64_t GetCreateTime() const override { return CreateTime; }
    const VirtualMachine& GetConfig() const override { return Config; }
    std::unique_ptr<Iterator<VixDisk>> GetDisks() const override {
        // Callers get a clone, so walking it doesn't move the stored iterator. The reference cast
        // would throw std::bad_cast on a type without Cloner, which the constructor's check is
        // there to prevent.
        return dynamic_cast<const Cloner<Iterator<VixDisk>>&>(*Disks).Clone();
    }

private:
    std::string Id;
    std::string Name;
    std::string Annotation;
    std::string Description;
    std::string BackupManifest;
    std::int64_t CreateTime;
    VirtualMachine Config;
    std::unique_ptr<Iterator<VixDisk>> Disks;
};

}  // namespace

std::unique_ptr<VixSnapshot> CreateVixSnapshot(const SnapshotInfo& info,
                                               const VirtualMachine& config,
                                               std::unique_ptr<Iterator<VixDisk>> disks) {
    return std::make_unique<VixSnapshotImpl>(info, config, std::move(disks));
}

}  // namespace NimbrelRaw

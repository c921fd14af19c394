// Storage shapes of the simulated host that the library's defaults lack:
// VMFS datastores, NAS datastores, datastores inside a storage pod, and the
// volumes, SCSI disks, iSCSI and Fibre Channel adapters, targets and LUNs of
// each host's storage system (configManager.storageSystem and
// config.storageDevice). Off with -upstream.
//
// The library's local datastores report summary.type "OTHER" and a plain
// DatastoreInfo. A host's local disk datastore is a VMFS volume: its summary
// reports "VMFS" and its info is a VmfsDatastoreInfo holding the volume and
// its extents. The vSphere API reference documents DatastoreSummary.type as
// the file system volume's type (HostFileSystemVolumeFileSystemType: "VMFS",
// "NFS", "NFS41", ...) and VmfsDatastoreInfo as the info of a VMFS datastore;
// -ds-type sets the type (VMFS by default) and adds that info.
package main

import (
	"flag"
	"fmt"
	"os"
	"path/filepath"
	"strings"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

type storageOptions struct {
	dsType  *string
	backing *string
	nas     *string
	podDs   *bool
	diskDs  *string
	parent  *bool
	diskKB  *int64
}

// Registers the storage flags; call before flag.Parse.
func storageFlags() *storageOptions {
	return &storageOptions{
		dsType: flag.String("ds-type", "VMFS",
			"summary.type of the local datastores (VMFS adds a VmfsDatastoreInfo)"),
		backing: flag.String("ds-backing", "local",
			"the disks under the VMFS datastores: local, iscsi (two extents on one iSCSI target) or fc"),
		nas: flag.String("nas", "",
			"NAS datastores to add to the first host, by type (for example NFS,NFS41)"),
		podDs:  flag.Bool("pod-ds", false, "move the first datastore into the first storage pod"),
		diskDs: flag.String("disk-ds", "", "the datastore that the first machine's disks name"),
		parent: flag.Bool("disk-parent", false, "the first machine's disks are deltas on a parent file"),
		diskKB: flag.Int64("disk-kb", 0, "the capacity of the first machine's disks (0: unchanged)"),
	}
}

const (
	iscsiHbaKey = "key-vim.host.InternetScsiHba-vmhba64"
	fcHbaKey    = "key-vim.host.FibreChannelHba-vmhba5"
	iscsiHbaIqn = "iqn.1998-01.com.example:host-initiator"
	targetIqn   = "iqn.2001-05.com.example:storage-target"
)

// The canonical name and key of the n-th simulated SCSI disk of a backing.
func diskName(kind string, n int) string {
	switch kind {
	case "iscsi":
		return fmt.Sprintf("naa.6001405aaaa%04d", n)
	case "fc":
		return fmt.Sprintf("naa.60060160bbbb%04d", n)
	}
	return fmt.Sprintf("t10.ATA_Local_Disk_%04d", n)
}

func diskKey(name string) string { return "key-vim.host.ScsiDisk-" + name }

// apply shapes the model once it is created.
func (o *storageOptions) apply() error {
	if *o.backing != "local" && *o.backing != "iscsi" && *o.backing != "fc" {
		return fmt.Errorf("unknown -ds-backing %s", *o.backing)
	}
	hosts := simulator.Map.All("HostSystem")
	if len(hosts) == 0 {
		return nil
	}
	if *o.nas != "" {
		if err := o.addNas(hosts[0].(*simulator.HostSystem)); err != nil {
			return err
		}
	}
	extents := map[string][]types.HostScsiDiskPartition{}
	for i, e := range simulator.Map.All("Datastore") {
		ds := e.(*simulator.Datastore)
		if _, nas := ds.Info.(*types.NasDatastoreInfo); nas {
			continue
		}
		ds.Summary.Type = *o.dsType
		if *o.dsType != "VMFS" {
			continue
		}
		count := 1
		if *o.backing == "iscsi" {
			count = 2
		}
		var parts []types.HostScsiDiskPartition
		for n := 0; n < count; n++ {
			parts = append(parts, types.HostScsiDiskPartition{DiskName: diskName(*o.backing, i*2+n), Partition: 1})
		}
		extents[ds.Name] = parts
		info := ds.Info.GetDatastoreInfo()
		local := *o.backing == "local"
		ds.Info = &types.VmfsDatastoreInfo{
			DatastoreInfo: *info,
			Vmfs: &types.HostVmfsVolume{
				HostFileSystemVolume: types.HostFileSystemVolume{Type: "VMFS", Name: ds.Name, Capacity: ds.Summary.Capacity},
				BlockSizeMb:          1,
				MaxBlocks:            63963136,
				MajorVersion:         6,
				Version:              "6.82",
				Uuid:                 fmt.Sprintf("5f0c1a2b-0000-0000-0000-%012d", i),
				Extent:               parts,
				Ssd:                  types.NewBool(!local),
				Local:                types.NewBool(local),
			},
		}
	}
	for _, h := range hosts {
		o.shapeHost(h.(*simulator.HostSystem), extents)
	}
	if *o.diskDs != "" || *o.parent || *o.diskKB > 0 {
		if err := o.shapeDisks(); err != nil {
			return err
		}
	}
	if *o.podDs {
		return movePod()
	}
	return nil
}

// shapeDisks moves the first machine's disks to the datastore -disk-ds,
// gives them a parent file and sets their capacity.
func (o *storageOptions) shapeDisks() error {
	vms := simulator.Map.All("VirtualMachine")
	if len(vms) == 0 {
		return fmt.Errorf("the disk flags need a machine")
	}
	var target *simulator.Datastore
	for _, e := range simulator.Map.All("Datastore") {
		if ds := e.(*simulator.Datastore); ds.Name == *o.diskDs {
			target = ds
		}
	}
	if *o.diskDs != "" && target == nil {
		return fmt.Errorf("no datastore %s", *o.diskDs)
	}
	vm := vms[0].(*simulator.VirtualMachine)
	for _, d := range vm.Config.Hardware.Device {
		disk, ok := d.(*types.VirtualDisk)
		if !ok {
			continue
		}
		if *o.diskKB > 0 {
			disk.CapacityInKB = *o.diskKB
			disk.CapacityInBytes = *o.diskKB * 1024
		}
		b, ok := disk.Backing.(*types.VirtualDiskFlatVer2BackingInfo)
		if !ok {
			continue
		}
		if target != nil {
			ref := target.Self
			b.Datastore = &ref
			if i := strings.Index(b.FileName, "]"); i >= 0 {
				b.FileName = "[" + *o.diskDs + "]" + b.FileName[i+1:]
			}
		}
		if *o.parent {
			base := *b
			base.Parent = nil
			base.FileName = strings.Replace(b.FileName, ".vmdk", "-base.vmdk", 1)
			b.Parent = &base
		}
	}
	return nil
}

// addNas mounts one NAS datastore per listed type on the host; each has a
// folder of its own inside the first datastore's folder.
func (o *storageOptions) addNas(host *simulator.HostSystem) error {
	dss, ok := simulator.Map.Get(*host.ConfigManager.DatastoreSystem).(*simulator.HostDatastoreSystem)
	if !ok {
		return fmt.Errorf("no datastore system")
	}
	base := os.TempDir()
	if all := simulator.Map.All("Datastore"); len(all) > 0 {
		base = all[0].(*simulator.Datastore).Info.GetDatastoreInfo().Url
	}
	for i, kind := range strings.Split(*o.nas, ",") {
		name := fmt.Sprintf("nfs%d", i)
		local := filepath.Join(base, ".nas", name)
		if err := os.MkdirAll(local, 0o755); err != nil {
			return err
		}
		spec := types.HostNasVolumeSpec{RemoteHost: fmt.Sprintf("nas%d.example", i),
			RemotePath: fmt.Sprintf("/export/vol%d", i), LocalPath: local, AccessMode: "readWrite", Type: kind}
		res := dss.CreateNasDatastore(&simulator.Context{}, &types.CreateNasDatastore{This: dss.Self, Spec: spec})
		if f := res.Fault(); f != nil {
			return fmt.Errorf("CreateNasDatastore: %v", f.VimFault())
		}
		ds := simulator.Map.FindByName(filepath.Base(local), dss.Datastore).(*simulator.Datastore)
		// A host names a NAS volume by the datastore's name (the simulator
		// takes its local path): HostFileSystemVolume.name, documented as the
		// volume's name, is what a host's storage system lists under the
		// datastore's name.
		ds.Info.(*types.NasDatastoreInfo).Nas.Name = ds.Name
		// The first one is mounted on the host (the simulator mounts none):
		// a mounted datastore lists the host in Datastore.host, documented
		// as the hosts attached to it with their mount information.
		if i == 0 {
			ds.Host = append(ds.Host, types.DatastoreHostMount{Key: host.Reference(),
				MountInfo: types.HostMountInfo{AccessMode: "readWrite", Mounted: types.NewBool(true),
					Accessible: types.NewBool(true)}})
		}
	}
	return nil
}

// shapeHost gives the host's storage system the volumes of its datastores
// and the disks, adapters and topology under the VMFS extents.
func (o *storageOptions) shapeHost(host *simulator.HostSystem, extents map[string][]types.HostScsiDiskPartition) {
	ss, ok := simulator.Map.Get(*host.ConfigManager.StorageSystem).(*simulator.HostStorageSystem)
	if !ok {
		return
	}
	volumes := &types.HostFileSystemVolumeInfo{VolumeTypeList: []string{"VMFS", "NFS", "NFS41", "OTHER"}}
	device := &types.HostStorageDeviceInfo{ScsiTopology: &types.HostScsiTopology{}}
	var luns []types.HostScsiTopologyLun
	for _, ref := range host.Datastore {
		ds, ok := simulator.Map.Get(ref).(*simulator.Datastore)
		if !ok {
			continue
		}
		mount := types.HostMountInfo{Path: ds.Info.GetDatastoreInfo().Url, AccessMode: "readWrite",
			Mounted: types.NewBool(true), Accessible: types.NewBool(true)}
		switch info := ds.Info.(type) {
		case *types.NasDatastoreInfo:
			volumes.MountInfo = append(volumes.MountInfo, types.HostFileSystemMountInfo{MountInfo: mount, Volume: info.Nas})
		case *types.VmfsDatastoreInfo:
			volumes.MountInfo = append(volumes.MountInfo, types.HostFileSystemMountInfo{MountInfo: mount, Volume: info.Vmfs})
			for n, part := range extents[ds.Name] {
				device.ScsiLun = append(device.ScsiLun, &types.HostScsiDisk{
					ScsiLun: types.ScsiLun{
						HostDevice:    types.HostDevice{DeviceName: "/vmfs/devices/disks/" + part.DiskName, DeviceType: "disk"},
						Key:           diskKey(part.DiskName),
						Uuid:          "0200" + part.DiskName,
						CanonicalName: part.DiskName,
						DisplayName:   "Disk " + part.DiskName,
						LunType:       "disk",
					},
					Capacity: types.HostDiskDimensionsLba{BlockSize: 512, Block: 209715200},
				})
				luns = append(luns, types.HostScsiTopologyLun{Key: "lun-" + part.DiskName, Lun: int32(n), ScsiLun: diskKey(part.DiskName)})
			}
		}
	}
	switch *o.backing {
	case "iscsi":
		device.HostBusAdapter = append(device.HostBusAdapter, &types.HostInternetScsiHba{
			HostHostBusAdapter: types.HostHostBusAdapter{Key: iscsiHbaKey, Device: "vmhba64", Status: "online", Model: "iSCSI Software Adapter"},
			IsSoftwareBased:    true,
			IScsiName:          iscsiHbaIqn,
		})
		device.ScsiTopology.Adapter = append(device.ScsiTopology.Adapter, types.HostScsiTopologyInterface{
			Key: "key-vim.host.ScsiTopology.Interface-vmhba64", Adapter: iscsiHbaKey,
			Target: []types.HostScsiTopologyTarget{{Key: "target-0", Target: 0, Lun: luns,
				Transport: &types.HostInternetScsiTargetTransport{IScsiName: targetIqn, Address: []string{"192.0.2.10:3260"}}}},
		})
	case "fc":
		device.HostBusAdapter = append(device.HostBusAdapter, &types.HostFibreChannelHba{
			HostHostBusAdapter: types.HostHostBusAdapter{Key: fcHbaKey, Device: "vmhba5", Status: "online", Model: "Fibre Channel Adapter"},
			PortWorldWideName:  0x2100001b32aaaa01, NodeWorldWideName: 0x2000001b32aaaa01, PortType: "fabric",
		})
		device.ScsiTopology.Adapter = append(device.ScsiTopology.Adapter, types.HostScsiTopologyInterface{
			Key: "key-vim.host.ScsiTopology.Interface-vmhba5", Adapter: fcHbaKey,
			Target: []types.HostScsiTopologyTarget{{Key: "target-0", Target: 0, Lun: luns,
				Transport: &types.HostFibreChannelTargetTransport{PortWorldWideName: 0x5006016aaaa00001, NodeWorldWideName: 0x5006016aaaa00000}}},
		})
	}
	simulator.Map.WithLock(ss, func() {
		ss.FileSystemVolumeInfo = *volumes
		ss.StorageDeviceInfo = device
	})
	simulator.Map.WithLock(host, func() {
		if host.Config != nil {
			host.Config.StorageDevice = device
			host.Config.FileSystemVolume = volumes
		}
	})
}

// movePod moves the first datastore from its folder into the first
// storage pod.
func movePod() error {
	pods := simulator.Map.All("StoragePod")
	stores := simulator.Map.All("Datastore")
	if len(pods) == 0 || len(stores) == 0 {
		return fmt.Errorf("-pod-ds needs a storage pod and a datastore")
	}
	pod := pods[0].(*simulator.StoragePod)
	ds := stores[0].(*simulator.Datastore)
	if parent, ok := simulator.Map.Get(*ds.Parent).(*simulator.Folder); ok {
		simulator.Map.RemoveReference(parent, &parent.ChildEntity, ds.Self)
	}
	simulator.Map.AppendReference(pod, &pod.ChildEntity, ds.Self)
	// The library leaves a pod's summary empty; a vCenter fills
	// StoragePod.summary (StoragePodSummary: name, capacity, free space of
	// the pod's datastores).
	simulator.Map.WithLock(pod, func() {
		pod.Summary = &types.StoragePodSummary{Name: pod.Name, Capacity: ds.Summary.Capacity,
			FreeSpace: ds.Summary.FreeSpace}
	})
	ref := pod.Self
	ds.Parent = &ref
	return nil
}

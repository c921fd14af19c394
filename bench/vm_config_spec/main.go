// The reference side of bench_vm_config_spec: govmomi's vim25 types build
// the same configuration spec of 64 devices (16 disks on 4 SCSI
// controllers, 24 network adapters, 20 serial ports) `-n` times and
// govmomi's XML encoder encodes each; prints "<specs> <seconds> <bytes>".
package main

import (
	"flag"
	"fmt"
	"log"
	"time"

	"github.com/vmware/govmomi/vim25/types"
	"github.com/vmware/govmomi/vim25/xml"
)

func connect() *types.VirtualDeviceConnectInfo {
	return &types.VirtualDeviceConnectInfo{StartConnected: true, AllowGuestControl: false, Connected: true}
}

func build() *types.VirtualMachineConfigSpec {
	spec := &types.VirtualMachineConfigSpec{}
	add := func(d types.BaseVirtualDevice, file bool) {
		c := &types.VirtualDeviceConfigSpec{Operation: types.VirtualDeviceConfigSpecOperationAdd, Device: d}
		if file {
			c.FileOperation = types.VirtualDeviceConfigSpecFileOperationCreate
		}
		spec.DeviceChange = append(spec.DeviceChange, c)
	}
	pci := int32(100)
	for bus := int32(0); bus < 4; bus++ {
		ctl := &types.ParaVirtualSCSIController{}
		ctl.Key = -(1000 + bus)
		ctl.BusNumber = bus
		ctl.SharedBus = types.VirtualSCSISharingNoSharing
		ctl.ControllerKey = pci
		ctl.Connectable = connect()
		add(ctl, false)
	}
	for i := int32(0); i < 16; i++ {
		bus, unit := i/4, i%4
		d := &types.VirtualDisk{CapacityInKB: 1048576}
		d.Key = -(2000 + 16*bus + unit)
		d.ControllerKey = -(1000 + bus)
		u := unit
		d.UnitNumber = &u
		d.Connectable = connect()
		thin, eager := true, false
		d.Backing = &types.VirtualDiskFlatVer2BackingInfo{
			VirtualDeviceFileBackingInfo: types.VirtualDeviceFileBackingInfo{FileName: fmt.Sprintf("[datastore1] vm/disk%d.vmdk", i)},
			DiskMode:                     "persistent", ThinProvisioned: &thin, EagerlyScrub: &eager}
		add(d, true)
	}
	for i := int32(0); i < 24; i++ {
		n := &types.VirtualVmxnet3{}
		n.Key = -(4000 + i)
		n.ControllerKey = pci
		n.Connectable = connect()
		n.AddressType = "generated"
		auto := false
		n.Backing = &types.VirtualEthernetCardNetworkBackingInfo{
			VirtualDeviceDeviceBackingInfo: types.VirtualDeviceDeviceBackingInfo{DeviceName: "VM Network", UseAutoDetect: &auto}}
		add(n, false)
	}
	for i := int32(0); i < 20; i++ {
		s := &types.VirtualSerialPort{YieldOnPoll: true}
		s.Key = -(9000 + i)
		s.ControllerKey = 400
		s.Connectable = connect()
		rx := true
		s.Backing = &types.VirtualSerialPortPipeBackingInfo{
			VirtualDevicePipeBackingInfo: types.VirtualDevicePipeBackingInfo{PipeName: fmt.Sprintf("\\\\.\\pipe\\com%d", i)},
			Endpoint:                     "server", NoRxLoss: &rx}
		add(s, false)
	}
	return spec
}

func main() {
	n := flag.Int("n", 10000, "specs")
	flag.Parse()
	start := time.Now()
	bytes := 0
	for i := 0; i < *n; i++ {
		out, err := xml.Marshal(struct {
			XMLName xml.Name `xml:"urn:vim25 spec"`
			types.VirtualMachineConfigSpec
		}{VirtualMachineConfigSpec: *build()})
		if err != nil {
			log.Fatal(err)
		}
		bytes += len(out)
	}
	fmt.Printf("%d %f %d\n", *n, time.Since(start).Seconds(), bytes)
}

// The reference side of bench_vm_reconfig: govmomi reconfigures one
// machine with VirtualMachine.Reconfigure and task.Wait, in cycles of four
// changes: the memory size, the annotation, a network adapter added (after
// a read of the devices) and removed again (after another read). Prints
// "<reconfigurations> <seconds>".
package main

import (
	"context"
	"flag"
	"fmt"
	"log"
	"net/url"
	"time"

	"github.com/vmware/govmomi/object"
	"github.com/vmware/govmomi/session"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

func reconfigure(ctx context.Context, vm *object.VirtualMachine, spec types.VirtualMachineConfigSpec) {
	task, err := vm.Reconfigure(ctx, spec)
	if err != nil {
		log.Fatal(err)
	}
	if err := task.Wait(ctx); err != nil {
		log.Fatal(err)
	}
}

func main() {
	host := flag.String("host", "", "host:port")
	ca := flag.String("ca", "", "CA file")
	id := flag.String("vm", "", "machine id")
	count := flag.Int("n", 500, "reconfigurations")
	flag.Parse()
	ctx := context.Background()
	u := &url.URL{Scheme: "https", Host: *host, Path: "/sdk"}
	sc := soap.NewClient(u, false)
	if err := sc.SetRootCAs(*ca); err != nil {
		log.Fatal(err)
	}
	c, err := vim25.NewClient(ctx, sc)
	if err != nil {
		log.Fatal(err)
	}
	if err := session.NewManager(c).Login(ctx, url.UserPassword("user", "pass")); err != nil {
		log.Fatal(err)
	}
	vm := object.NewVirtualMachine(c, types.ManagedObjectReference{Type: "VirtualMachine", Value: *id})
	done := 0
	start := time.Now()
	for i := 0; done < *count; i++ {
		reconfigure(ctx, vm, types.VirtualMachineConfigSpec{MemoryMB: int64(1024 + i%8*128)})
		reconfigure(ctx, vm, types.VirtualMachineConfigSpec{Annotation: fmt.Sprintf("cycle %d", i)})
		devices, err := vm.Device(ctx)
		if err != nil {
			log.Fatal(err)
		}
		pci := devices.SelectByType((*types.VirtualPCIController)(nil))
		card := &types.VirtualVmxnet3{VirtualVmxnet: types.VirtualVmxnet{VirtualEthernetCard: types.VirtualEthernetCard{
			VirtualDevice: types.VirtualDevice{
				Key: -4000,
				Backing: &types.VirtualEthernetCardNetworkBackingInfo{
					VirtualDeviceDeviceBackingInfo: types.VirtualDeviceDeviceBackingInfo{DeviceName: "VM Network"}},
				Connectable: &types.VirtualDeviceConnectInfo{StartConnected: true, Connected: true},
			},
			AddressType: "generated",
		}}}
		if len(pci) > 0 {
			card.ControllerKey = pci[0].GetVirtualDevice().Key
		}
		reconfigure(ctx, vm, types.VirtualMachineConfigSpec{DeviceChange: []types.BaseVirtualDeviceConfigSpec{
			&types.VirtualDeviceConfigSpec{Operation: types.VirtualDeviceConfigSpecOperationAdd, Device: card}}})
		devices, err = vm.Device(ctx)
		if err != nil {
			log.Fatal(err)
		}
		var added types.BaseVirtualDevice
		for _, d := range devices.SelectByType((*types.VirtualVmxnet3)(nil)) {
			added = d
		}
		if added == nil {
			log.Fatal("no new adapter")
		}
		reconfigure(ctx, vm, types.VirtualMachineConfigSpec{DeviceChange: []types.BaseVirtualDeviceConfigSpec{
			&types.VirtualDeviceConfigSpec{Operation: types.VirtualDeviceConfigSpecOperationRemove,
				Device: &types.VirtualDevice{Key: added.GetVirtualDevice().Key}}}})
		done += 4
	}
	fmt.Printf("%d %f\n", done, time.Since(start).Seconds())
}

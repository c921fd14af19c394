// The reference side of bench_vsphere_session: one govmomi program per run,
// against the simulator. "logon": log on and off. "session": log on, list
// the machines' names, change one machine's annotation, create a snapshot
// of it and remove it again (each task waited for), log off.
package main

import (
	"context"
	"flag"
	"fmt"
	"log"
	"net/url"

	"github.com/vmware/govmomi/object"
	"github.com/vmware/govmomi/session"
	"github.com/vmware/govmomi/view"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

func main() {
	host := flag.String("host", "", "host:port")
	ca := flag.String("ca", "", "CA file")
	mode := flag.String("mode", "session", "logon or session")
	round := flag.Int("round", 0, "the round, for the annotation")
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
	manager := session.NewManager(c)
	if err := manager.Login(ctx, url.UserPassword("user", "pass")); err != nil {
		log.Fatal(err)
	}
	if *mode == "session" {
		v, err := view.NewManager(c).CreateContainerView(ctx, c.ServiceContent.RootFolder,
			[]string{"VirtualMachine"}, true)
		if err != nil {
			log.Fatal(err)
		}
		var machines []mo.VirtualMachine
		if err := v.Retrieve(ctx, []string{"VirtualMachine"}, []string{"name"}, &machines); err != nil {
			log.Fatal(err)
		}
		if len(machines) == 0 {
			log.Fatal("no machines")
		}
		vm := object.NewVirtualMachine(c, machines[0].Reference())
		task, err := vm.Reconfigure(ctx, types.VirtualMachineConfigSpec{
			Annotation: fmt.Sprintf("round %d", *round)})
		if err == nil {
			err = task.Wait(ctx)
		}
		if err != nil {
			log.Fatal(err)
		}
		task, err = vm.CreateSnapshot(ctx, "bench", "", false, false)
		if err != nil {
			log.Fatal(err)
		}
		result, err := task.WaitForResult(ctx)
		if err != nil {
			log.Fatal(err)
		}
		snapshot := result.Result.(types.ManagedObjectReference)
		reply, err := methods.RemoveSnapshot_Task(ctx, c,
			&types.RemoveSnapshot_Task{This: snapshot, RemoveChildren: false})
		if err != nil {
			log.Fatal(err)
		}
		if err := object.NewTask(c, reply.Returnval).Wait(ctx); err != nil {
			log.Fatal(err)
		}
	}
	if err := manager.Logout(ctx); err != nil {
		log.Fatal(err)
	}
}

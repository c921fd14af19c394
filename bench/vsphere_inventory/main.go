// The reference side of bench_vsphere_inventory: govmomi's property
// collector walks from the root folder to every VirtualMachine in one
// traversal, reading name, config.uuid and runtime.powerState, `-n` times;
// prints "<machines> <seconds>".
package main

import (
	"context"
	"flag"
	"fmt"
	"log"
	"net/url"
	"time"

	"github.com/vmware/govmomi/property"
	"github.com/vmware/govmomi/session"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

func main() {
	host := flag.String("host", "", "host:port")
	ca := flag.String("ca", "", "CA file")
	n := flag.Int("n", 5, "walks")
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
	ts := func(name, typ, path string, sel ...string) *types.TraversalSpec {
		s := &types.TraversalSpec{SelectionSpec: types.SelectionSpec{Name: name}, Type: typ, Path: path}
		for _, x := range sel {
			s.SelectSet = append(s.SelectSet, &types.SelectionSpec{Name: x})
		}
		return s
	}
	req := types.RetrieveProperties{SpecSet: []types.PropertyFilterSpec{{
		ObjectSet: []types.ObjectSpec{{Obj: c.ServiceContent.RootFolder, SelectSet: []types.BaseSelectionSpec{
			ts("folderTraversal", "Folder", "childEntity", "folderTraversal", "dcToHostFolder", "dcToVmFolder", "crToHost", "vappToVm"),
			ts("dcToHostFolder", "Datacenter", "hostFolder", "folderTraversal"),
			ts("dcToVmFolder", "Datacenter", "vmFolder", "folderTraversal"),
			ts("crToHost", "ComputeResource", "host"),
			ts("vappToVm", "VirtualApp", "vm"),
		}}},
		PropSet: []types.PropertySpec{{Type: "VirtualMachine", PathSet: []string{"name", "config.uuid", "runtime.powerState"}}},
	}}}
	pc := property.DefaultCollector(c)
	machines := 0
	start := time.Now()
	for i := 0; i < *n; i++ {
		res, err := pc.RetrieveProperties(ctx, req)
		if err != nil {
			log.Fatal(err)
		}
		machines += len(res.Returnval)
	}
	fmt.Printf("%d %f\n", machines, time.Since(start).Seconds())
}

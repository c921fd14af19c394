// The reference side of bench_vm_open: govmomi's property collector reads
// the given paths of each machine with one RetrieveOne per machine; the
// machine ids come one a line in -ids, the paths comma-separated in -paths.
// Prints "<machines> <seconds>".
package main

import (
	"context"
	"flag"
	"fmt"
	"io/ioutil"
	"log"
	"net/url"
	"strings"
	"time"

	"github.com/vmware/govmomi/property"
	"github.com/vmware/govmomi/session"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

func main() {
	host := flag.String("host", "", "host:port")
	ca := flag.String("ca", "", "CA file")
	ids := flag.String("ids", "", "file of machine ids")
	paths := flag.String("paths", "", "property paths")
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
	text, err := ioutil.ReadFile(*ids)
	if err != nil {
		log.Fatal(err)
	}
	var refs []types.ManagedObjectReference
	for _, id := range strings.Fields(string(text)) {
		refs = append(refs, types.ManagedObjectReference{Type: "VirtualMachine", Value: id})
	}
	ps := strings.Split(*paths, ",")
	pc := property.DefaultCollector(c)
	start := time.Now()
	for _, ref := range refs {
		var vm mo.VirtualMachine
		if err := pc.RetrieveOne(ctx, ref, ps, &vm); err != nil {
			log.Fatal(err)
		}
	}
	fmt.Printf("%d %f\n", len(refs), time.Since(start).Seconds())
}

// The reference side of bench_guest_files: govmomi's guest file and process
// managers list the guest folder -dir in pages of -page entries
// (FileManager.ListFiles) and read the environment variables VAR0... of
// -vars names (ProcessManager.ReadEnvironmentVariable), -rounds times.
// Prints "<entries> <list seconds> <variables> <environment seconds>".
package main

import (
	"context"
	"flag"
	"fmt"
	"log"
	"net/url"
	"time"

	"github.com/vmware/govmomi/guest"
	"github.com/vmware/govmomi/session"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

func main() {
	host := flag.String("host", "", "host:port")
	ca := flag.String("ca", "", "CA file")
	vm := flag.String("vm", "", "machine id")
	dir := flag.String("dir", "/big", "guest folder")
	page := flag.Int("page", 100, "entries per page")
	vars := flag.Int("vars", 1000, "environment variables")
	rounds := flag.Int("rounds", 1, "rounds")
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
	ops := guest.NewOperationsManager(c, types.ManagedObjectReference{Type: "VirtualMachine", Value: *vm})
	auth := &types.NamePasswordAuthentication{Username: "guest", Password: "secret"}
	fm, err := ops.FileManager(ctx)
	if err != nil {
		log.Fatal(err)
	}
	pm, err := ops.ProcessManager(ctx)
	if err != nil {
		log.Fatal(err)
	}
	names := make([]string, *vars)
	for i := range names {
		names[i] = fmt.Sprintf("VAR%d", i)
	}

	entries := 0
	start := time.Now()
	for r := 0; r < *rounds; r++ {
		for index := int32(0); ; {
			info, err := fm.ListFiles(ctx, auth, *dir, index, int32(*page), "")
			if err != nil {
				log.Fatal(err)
			}
			entries += len(info.Files)
			index += int32(len(info.Files))
			if info.Remaining == 0 || len(info.Files) == 0 {
				break
			}
		}
	}
	listed := time.Since(start).Seconds()

	read := 0
	start = time.Now()
	for r := 0; r < *rounds; r++ {
		values, err := pm.ReadEnvironmentVariable(ctx, auth, names)
		if err != nil {
			log.Fatal(err)
		}
		read += len(values)
	}
	fmt.Printf("%d %f %d %f\n", entries, listed, read, time.Since(start).Seconds())
}

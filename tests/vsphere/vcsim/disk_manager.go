// The disk manager of disk-region leases, which the library lacks:
// "ha-blklist-service" on a host and "DiskManager" on vCenter answer
// AcquireLease (a new lease with the timeout set by -lease-timeout, 0 for
// none), LeaseMapDiskRegion (one mapping of the whole disk on -lease-element
// unless a scripted reply answers first), RenewLease and ReleaseLease (known
// leases only); VirtualDiskManager answers QueryVirtualDiskGeometry with the
// -disk-chs geometry (govmomi's HostDiskDimensionsChs). The lease structs
// follow the hand-written binding supplement.
package main

import (
	"encoding/xml"
	"flag"
	"fmt"
	"strings"
	"sync"

	"github.com/vmware/govmomi/vim25/types"
)

type moRef struct {
	Type  string `xml:"type,attr"`
	Value string `xml:",chardata"`
}

type hostDiskManagerLeaseInfo struct {
	Lease        moRef  `xml:"lease"`
	LeaseTimeout *int32 `xml:"leaseTimeout,omitempty"`
}

type hostDiskBlockInfoExtent struct {
	LogicalStart  int64 `xml:"logicalStart"`
	PhysicalStart int64 `xml:"physicalStart"`
	Length        int64 `xml:"length"`
	LazyZero      *bool `xml:"lazyZero,omitempty"`
}

type hostDiskBlockInfoMapping struct {
	Element string                    `xml:"element"`
	Extent  []hostDiskBlockInfoExtent `xml:"extent,omitempty"`
}

type hostDiskBlockInfo struct {
	Size         int64                      `xml:"size"`
	Granularity  int64                      `xml:"granularity"`
	MinBlockSize int64                      `xml:"minBlockSize"`
	MapStart     int64                      `xml:"mapStart"`
	MapLength    int64                      `xml:"mapLength"`
	Map          []hostDiskBlockInfoMapping `xml:"map,omitempty"`
}

type diskManager struct {
	mu      sync.Mutex
	next    int
	leases  map[string]bool
	timeout *int
	element *string
	size    *int64
	chs     *string
}

func diskManagerFlags() *diskManager {
	return &diskManager{
		leases:  map[string]bool{},
		timeout: flag.Int("lease-timeout", 60, "the leaseTimeout of a new lease (0: none)"),
		element: flag.String("lease-element", "naa.6001405aaaa0000", "the element of the default block map"),
		size:    flag.Int64("lease-disk-size", 10485760, "the size of the default block map's disk"),
		chs:     flag.String("disk-chs", "20,255,63", "QueryVirtualDiskGeometry's cylinder,head,sector"),
	}
}

func response(method string, v interface{}) string {
	out := "<" + method + "Response xmlns=\"urn:vim25\">"
	if v != nil {
		b, err := xml.Marshal(v)
		if err == nil {
			// The value's element is "returnval".
			s := string(b)
			open := strings.Index(s, ">")
			closing := strings.LastIndex(s, "</")
			out += "<returnval>" + s[open+1:closing] + "</returnval>"
		}
	}
	return out + "</" + method + "Response>"
}

// answer gives the SOAP body of a disk-manager call and whether it is a
// fault; ok is false for the methods it does not answer.
func (d *diskManager) answer(method string, body []byte) (out string, fault bool, ok bool) {
	this := between(string(body), "_this", "</")
	if i := strings.Index(this, ">"); i >= 0 {
		this = this[i+1:]
	}
	d.mu.Lock()
	defer d.mu.Unlock()
	switch method {
	case "AcquireLease":
		d.next++
		id := fmt.Sprintf("lease-%d", d.next)
		d.leases[id] = true
		info := hostDiskManagerLeaseInfo{Lease: moRef{Type: "HostDiskManagerLease", Value: id}}
		if *d.timeout > 0 {
			t := int32(*d.timeout)
			info.LeaseTimeout = &t
		}
		return response(method, info), false, true
	case "LeaseMapDiskRegion":
		if !d.leases[this] {
			return notFound(types.ManagedObjectReference{Type: "HostDiskManagerLease", Value: this}), true, true
		}
		info := hostDiskBlockInfo{Size: *d.size, Granularity: 512, MinBlockSize: 512, MapStart: 0,
			MapLength: *d.size, Map: []hostDiskBlockInfoMapping{{Element: *d.element,
				Extent: []hostDiskBlockInfoExtent{{LogicalStart: 0, PhysicalStart: 1048576, Length: *d.size}}}}}
		return response(method, info), false, true
	case "RenewLease", "ReleaseLease":
		if !d.leases[this] {
			return notFound(types.ManagedObjectReference{Type: "HostDiskManagerLease", Value: this}), true, true
		}
		if method == "ReleaseLease" {
			delete(d.leases, this)
		}
		return response(method, nil), false, true
	case "QueryVirtualDiskGeometry":
		var chs types.HostDiskDimensionsChs
		_, _ = fmt.Sscanf(*d.chs, "%d,%d,%d", &chs.Cylinder, &chs.Head, &chs.Sector)
		return response(method, chs), false, true
	}
	return "", false, false
}

// The HTTP NFC leases of imports on the simulated host. The lease stays as
// the simulator makes it: in the importing session only (its id carries the
// session's key), with upload URLs "https://*/nfc/<lease>/<file>". With
// -creation, PUT uploads store their bytes in the disk's file (the
// simulator discards them; a host writes them into the disk) and the device
// keys take a host's form (see noteLease). Lease states can be scripted.
//
// Control (POST /control):
//
//	action=lease initializing=N final=ready|error [fault=NAME] [message=T]
//	              the next N state reads of any lease answer "initializing",
//	              then "ready" (the lease's own answers again) or, from then
//	              on, "error" with the fault NAME (none when empty) and the
//	              localized message T
package main

import (
	"encoding/xml"
	"fmt"
	"io"
	"net/http"
	"net/url"
	"os"
	"path"
	"reflect"
	"strconv"
	"strings"
	"sync"

	"github.com/vmware/govmomi/object"
	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

type leaseScript struct {
	initializing int
	final        string
	fault        string
	message      string
}

var (
	nfcMu      sync.Mutex
	leaseFiles = map[string]map[string]string{} // lease id -> file name -> host path
	script     *leaseScript
)

func datastoreURL(name string) string {
	for _, e := range simulator.Map.All("Datastore") {
		if ds, ok := e.(*simulator.Datastore); ok && ds.Name == name {
			return ds.Info.GetDatastoreInfo().Url
		}
	}
	return ""
}

// noteLease notes the file of each device for the uploads and gives each
// device key a host's form. The simulator keys a device by its kind and
// count ("/vm-57/disk:0"); a host keys it by the created machine and the
// device's place, its controller's class, bus number and unit number
// ("/vm-57/VirtualLsiLogicController0:0"), which is what a host also gives
// when the machine is exported later. The vSphere API reference documents
// HttpNfcLeaseDeviceUrl.key as that immutable identifier of the device,
// based on the identifiers of the created objects, and importKey as the
// identifier based on the names in the ImportSpec (which the simulator's
// own form keeps).
func noteLease(lease *simulator.HttpNfcLease) {
	nfcMu.Lock()
	defer nfcMu.Unlock()
	files := map[string]string{}
	if vm, ok := simulator.Map.Get(lease.Info.Entity).(*simulator.VirtualMachine); ok {
		devices := object.VirtualDeviceList(vm.Config.Hardware.Device)
		n := 0
		for _, d := range devices {
			info, ok := d.GetVirtualDevice().Backing.(types.BaseVirtualDeviceFileBackingInfo)
			if !ok {
				continue
			}
			var file object.DatastorePath
			file.FromString(info.GetVirtualDeviceFileBackingInfo().FileName)
			if root := datastoreURL(file.Datastore); root != "" {
				files[path.Base(file.Path)] = path.Join(root, file.Path)
			}
			v := d.GetVirtualDevice()
			if c := devices.FindByKey(v.ControllerKey); c != nil && v.UnitNumber != nil && n < len(lease.Info.DeviceUrl) {
				if bc, ok := c.(types.BaseVirtualController); ok {
					lease.Info.DeviceUrl[n].Key = fmt.Sprintf("/%s/%s%d:%d", vm.Self.Value,
						reflect.TypeOf(c).Elem().Name(), bc.GetVirtualController().BusNumber, *v.UnitNumber)
				}
			}
			n++
		}
	}
	leaseFiles[lease.Reference().Value] = files
}

func leaseControl(w http.ResponseWriter, form url.Values) bool {
	n, _ := strconv.Atoi(form.Get("initializing"))
	s := &leaseScript{initializing: n, final: form.Get("final"), fault: form.Get("fault"),
		message: form.Get("message")}
	nfcMu.Lock()
	script = s
	nfcMu.Unlock()
	_, _ = w.Write([]byte("ok\n"))
	return true
}

// resetLeases drops the lease script.
func resetLeases() {
	nfcMu.Lock()
	script = nil
	nfcMu.Unlock()
}

// serveNFC stores a PUT upload in the device's file and answers a GET
// with the file; false for any other request, which the simulator serves.
func serveNFC(w http.ResponseWriter, r *http.Request) bool {
	if !strings.HasPrefix(r.URL.Path, "/nfc/") {
		return false
	}
	p := strings.Split(r.URL.Path, "/")
	if len(p) < 4 {
		return false
	}
	id, name := p[len(p)-2], p[len(p)-1]
	nfcMu.Lock()
	file, ok := leaseFiles[id][name]
	nfcMu.Unlock()
	if !ok {
		return false
	}
	switch r.Method {
	case http.MethodGet:
		http.ServeFile(w, r, file)
		return true
	case http.MethodPut, http.MethodPost:
	default:
		return false
	}
	f, err := os.Create(file)
	if err != nil {
		http.Error(w, err.Error(), http.StatusInternalServerError)
		return true
	}
	_, err = io.Copy(f, r.Body)
	if cerr := f.Close(); err == nil {
		err = cerr
	}
	if err != nil {
		http.Error(w, err.Error(), http.StatusInternalServerError)
		return true
	}
	w.WriteHeader(http.StatusOK)
	return true
}

// scriptedLease answers a lease's state read while a script runs.
func scriptedLease(method string, body []byte) (string, bool) {
	if method != "RetrievePropertiesEx" {
		return "", false
	}
	text := string(body)
	if !strings.Contains(text, ">HttpNfcLease<") || !strings.Contains(text, ">state<") {
		return "", false
	}
	nfcMu.Lock()
	defer nfcMu.Unlock()
	if script == nil {
		return "", false
	}
	id := between(text, `type="HttpNfcLease">`, "<")
	state := "initializing"
	fault := ""
	if script.initializing > 0 {
		script.initializing--
	} else if script.final == "error" {
		state = "error"
		var msg strings.Builder
		_ = xml.EscapeText(&msg, []byte(script.message))
		fault = `<propSet><name>error</name><val xsi:type="LocalizedMethodFault">`
		if script.fault != "" {
			fault += `<fault xsi:type="` + script.fault + `"></fault>`
		}
		fault += `<localizedMessage>` + msg.String() + `</localizedMessage></val></propSet>`
	} else {
		script = nil
		return "", false
	}
	return fmt.Sprintf(`<RetrievePropertiesExResponse xmlns="urn:vim25"><returnval><objects>`+
		`<obj type="HttpNfcLease">%s</obj>%s<propSet><name>state</name>`+
		`<val xsi:type="HttpNfcLeaseState">%s</val></propSet></objects></returnval>`+
		`</RetrievePropertiesExResponse>`, id, fault, state), true
}

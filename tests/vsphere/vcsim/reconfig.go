// Methods of a running machine that the simulator library lacks, answered
// by the control layer before a request reaches the library:
//
//	CreateScreenshot_Task  a task whose result is the screenshot's datastore
//	                       path, or none after action=screenshot result=none
//	PutUsbScanCodes        answers the number of key events it got (the
//	                       events themselves are in the request record)
//	MoveIntoResourcePool   moves the listed machines into the pool
package main

import (
	"encoding/xml"
	"fmt"
	"net/url"
	"strings"
	"sync"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

var screenshots struct {
	sync.Mutex
	noResult bool
}

// extendedControl handles the control actions of these methods.
func extendedControl(action string, form url.Values) bool {
	if action != "screenshot" {
		return false
	}
	screenshots.Lock()
	screenshots.noResult = form.Get("result") == "none"
	screenshots.Unlock()
	return true
}

// The request's element of the given local name: its text and its type
// attribute, for every occurrence in order.
type element struct {
	kind string
	text string
}

func elements(body []byte, name string) []element {
	var out []element
	d := xml.NewDecoder(strings.NewReader(string(body)))
	for {
		tok, err := d.Token()
		if err != nil {
			return out
		}
		se, ok := tok.(xml.StartElement)
		if !ok || se.Name.Local != name {
			continue
		}
		e := element{}
		for _, a := range se.Attr {
			if a.Name.Local == "type" {
				e.kind = a.Value
			}
		}
		if t, err := d.Token(); err == nil {
			if cd, ok := t.(xml.CharData); ok {
				e.text = string(cd)
			}
		}
		out = append(out, e)
	}
}

func notFound(ref types.ManagedObjectReference) string {
	fb, _ := faultBody(&rule{fault: "ManagedObjectNotFound",
		message: fmt.Sprintf("%s:%s not found", ref.Type, ref.Value)})
	return fb
}

// extendedCall answers a method of this file: the SOAP body, true, and
// whether the body is a fault; false for every other method.
func extendedCall(method string, body []byte) (string, bool, bool) {
	switch method {
	case "CreateScreenshot_Task", "PutUsbScanCodes", "MoveIntoResourcePool":
	default:
		return "", false, false
	}
	this := elements(body, "_this")
	if len(this) == 0 {
		return "", false, false
	}
	self := types.ManagedObjectReference{Type: this[0].kind, Value: this[0].text}
	switch method {
	case "CreateScreenshot_Task":
		vm, ok := simulator.Map.Get(self).(*simulator.VirtualMachine)
		if !ok {
			return notFound(self), true, true
		}
		screenshots.Lock()
		none := screenshots.noResult
		screenshots.Unlock()
		task := simulator.CreateTask(vm, "createScreenshot", func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
			if none {
				return nil, nil
			}
			return fmt.Sprintf("%s/%s-1.png", strings.TrimSuffix(vm.Config.Files.VmPathName, "/"+vm.Name+".vmx"), vm.Name), nil
		})
		ref := task.Run()
		return `<CreateScreenshot_TaskResponse xmlns="urn:vim25"><returnval type="Task">` +
			ref.Value + `</returnval></CreateScreenshot_TaskResponse>`, true, false
	case "PutUsbScanCodes":
		if _, ok := simulator.Map.Get(self).(*simulator.VirtualMachine); !ok {
			return notFound(self), true, true
		}
		n := len(elements(body, "keyEvents"))
		return fmt.Sprintf(`<PutUsbScanCodesResponse xmlns="urn:vim25"><returnval>%d</returnval></PutUsbScanCodesResponse>`, n), true, false
	case "MoveIntoResourcePool":
		pool, ok := simulator.Map.Get(self).(*simulator.ResourcePool)
		if !ok {
			return notFound(self), true, true
		}
		for _, e := range elements(body, "list") {
			ref := types.ManagedObjectReference{Type: e.kind, Value: e.text}
			vm, ok := simulator.Map.Get(ref).(*simulator.VirtualMachine)
			if !ok {
				return notFound(ref), true, true
			}
			if vm.ResourcePool != nil {
				if old, ok := simulator.Map.Get(*vm.ResourcePool).(*simulator.ResourcePool); ok {
					simulator.Map.RemoveReference(old, &old.Vm, ref)
				}
			}
			simulator.Map.AddReference(pool, &pool.Vm, ref)
			poolRef := pool.Reference()
			simulator.Map.Update(vm, []types.PropertyChange{{Name: "resourcePool", Val: &poolRef}})
		}
		return `<MoveIntoResourcePoolResponse xmlns="urn:vim25"></MoveIntoResourcePoolResponse>`, true, false
	}
	return "", false, false
}

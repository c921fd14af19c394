// The calls the simulator lacks on machines, vApps and resource pools:
// Reload of a machine (counted per machine), UpdateVAppConfig,
// PowerOnVApp_Task and PowerOffVApp_Task (the vApp's state and its
// machines' power follow), and RegisterChildVM_Task (a task that succeeds
// for a path on a known datastore). A vApp is reached as the simulator names
// it, a "VirtualApp".
package main

import (
	"net/http"
	"strings"
	"sync"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

var reloads = struct {
	sync.Mutex
	count map[string]int
}{count: map[string]int{}}

func isAppMethod(method string) bool {
	switch method {
	case "Reload", "UpdateVAppConfig", "PowerOnVApp_Task", "PowerOffVApp_Task", "RegisterChildVM_Task":
		return true
	}
	return false
}

func writeTask(w http.ResponseWriter, method string, task *simulator.Task) {
	ref := task.Run()
	writeReply(w, method, `<returnval type="Task">`+ref.Value+`</returnval>`)
}

func findApp(ref types.ManagedObjectReference) *simulator.VirtualApp {
	app, _ := simulator.Map.Get(ref).(*simulator.VirtualApp)
	return app
}

// Applies the configuration's changes to the vApp: entities by machine, products
// and properties by key ("add", "edit", "remove").
func updateAppConfig(app *simulator.VirtualApp, spec types.VAppConfigSpec) {
	if app.VAppConfig == nil {
		app.VAppConfig = &types.VAppConfigInfo{}
	}
	c := app.VAppConfig
	if spec.Annotation != "" {
		c.Annotation = spec.Annotation
	}
	if spec.IpAssignment != nil {
		c.IpAssignment = *spec.IpAssignment
	}
	for _, e := range spec.EntityConfig {
		replaced := false
		for i := range c.EntityConfig {
			if c.EntityConfig[i].Key != nil && e.Key != nil && *c.EntityConfig[i].Key == *e.Key {
				c.EntityConfig[i], replaced = e, true
			}
		}
		if !replaced {
			c.EntityConfig = append(c.EntityConfig, e)
		}
	}
	for _, p := range spec.Product {
		if p.Info == nil {
			continue
		}
		kept := c.Product[:0]
		for _, old := range c.Product {
			if old.Key != p.Info.Key {
				kept = append(kept, old)
			}
		}
		c.Product = kept
		if p.Operation != types.ArrayUpdateOperationRemove {
			c.Product = append(c.Product, *p.Info)
		}
	}
	for _, p := range spec.Property {
		if p.Info == nil {
			continue
		}
		kept := c.Property[:0]
		for _, old := range c.Property {
			if old.Key != p.Info.Key {
				kept = append(kept, old)
			}
		}
		c.Property = kept
		if p.Operation != types.ArrayUpdateOperationRemove {
			c.Property = append(c.Property, *p.Info)
		}
	}
}

func setAppPower(app *simulator.VirtualApp, on bool) {
	state := types.VirtualMachinePowerStatePoweredOff
	appState := types.VirtualAppVAppStateStopped
	if on {
		state = types.VirtualMachinePowerStatePoweredOn
		appState = types.VirtualAppVAppStateStarted
	}
	for _, ref := range app.Vm {
		if vm, ok := simulator.Map.Get(ref).(*simulator.VirtualMachine); ok {
			simulator.Map.Update(vm, []types.PropertyChange{{Name: "runtime.powerState", Val: state}})
		}
	}
	if s, ok := app.Summary.(*types.VirtualAppSummary); ok {
		s.VAppState = appState
	}
}

// serveApp answers one of the calls of isAppMethod; false for another.
func serveApp(w http.ResponseWriter, method string, req interface{}) bool {
	switch r := req.(type) {
	case *types.Reload:
		if _, ok := simulator.Map.Get(r.This).(*simulator.VirtualMachine); !ok {
			writeFault(w, "ManagedObjectNotFound", r.This.Value)
			return true
		}
		reloads.Lock()
		reloads.count[r.This.Value]++
		reloads.Unlock()
		writeReply(w, method, "")
	case *types.UpdateVAppConfig:
		app := findApp(r.This)
		if app == nil {
			writeFault(w, "ManagedObjectNotFound", r.This.Value)
			return true
		}
		simulator.Map.WithLock(app, func() { updateAppConfig(app, r.Spec) })
		writeReply(w, method, "")
	case *types.PowerOnVApp_Task, *types.PowerOffVApp_Task:
		var this types.ManagedObjectReference
		on := false
		if on_, ok := r.(*types.PowerOnVApp_Task); ok {
			this, on = on_.This, true
		} else {
			this = r.(*types.PowerOffVApp_Task).This
		}
		app := findApp(this)
		if app == nil {
			writeFault(w, "ManagedObjectNotFound", this.Value)
			return true
		}
		name := "powerOffVApp"
		if on {
			name = "powerOnVApp"
		}
		writeTask(w, method, simulator.CreateTask(app, name, func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
			setAppPower(app, on)
			return nil, nil
		}))
	case *types.RegisterChildVM_Task:
		target := simulator.Map.Get(r.This)
		if target == nil {
			writeFault(w, "ManagedObjectNotFound", r.This.Value)
			return true
		}
		path := r.Path
		writeTask(w, method, simulator.CreateTask(target, "registerChildVM", func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
			if !strings.HasPrefix(path, "[") || !strings.Contains(path, "] ") {
				return nil, &types.InvalidDatastorePath{DatastorePath: path}
			}
			name := path[1:strings.Index(path, "]")]
			for _, ds := range simulator.Map.All("Datastore") {
				if ds.Entity().Name == name {
					return nil, nil
				}
			}
			return nil, &types.NotFound{}
		}))
	default:
		return false
	}
	return true
}

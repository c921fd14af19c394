// Creating machines on the simulated host, for what govmomi's simulator
// lacks: CreateChildVM_Task on a resource pool, "disabledMethod" lists set
// on pools, Storage DRS placement that ApplyStorageDrsRecommendation_Task
// carries out through the simulator's own folder code, imports whose
// uploads are kept, and a service content without storageResourceManager.
//
// With -creation the resource pools and the storage resource manager are
// wrapped (the wrappers embed the simulator's objects by value, so its
// property collector still reads them), and the storage pods are enabled,
// each holding the first datastore.
//
// Control (POST /control):
//
//	action=disabled pool=ID methods=M1,M2   the pool's "disabledMethod" list
//	                                        (methods empty: an empty list)
package main

import (
	"flag"
	"net/http"
	"net/url"
	"strings"
	"sync"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

var (
	creationExt      = flag.Bool("creation", false, "resource pools with CreateChildVM_Task, kept import uploads and Storage DRS placement")
	noStorageManager = flag.Bool("no-storage-manager", false, "a service content without storageResourceManager")
)

// installCreation wraps the model's objects once it is created. With
// -no-storage-manager, at a test's request, the service content lacks
// storageResourceManager, a member the vSphere API marks as optional.
func installCreation() {
	if *noStorageManager {
		ref := types.ManagedObjectReference{Type: "ServiceInstance", Value: "ServiceInstance"}
		if si, ok := simulator.Map.Get(ref).(*simulator.ServiceInstance); ok {
			si.Content.StorageResourceManager = nil
		}
	}
	if !*creationExt {
		return
	}
	for _, e := range simulator.Map.All("ResourcePool") {
		if p, ok := e.(*simulator.ResourcePool); ok {
			simulator.Map.Put(&creationPool{ResourcePool: *p})
		}
	}
	ref := types.ManagedObjectReference{Type: "StorageResourceManager", Value: "StorageResourceManager"}
	if m, ok := simulator.Map.Get(ref).(*simulator.StorageResourceManager); ok {
		simulator.Map.Put(&sdrsManager{StorageResourceManager: *m, specs: map[string]types.StoragePlacementSpec{}})
	}
	stores := simulator.Map.All("Datastore")
	for _, e := range simulator.Map.All("StoragePod") {
		pod, ok := e.(*simulator.StoragePod)
		if !ok || pod.PodStorageDrsEntry == nil || len(stores) == 0 {
			continue
		}
		// A pod set up for placement by a user: Storage DRS on
		// (StorageDrsPodConfigInfo.enabled) and a datastore inside.
		pod.PodStorageDrsEntry.StorageDrsConfig.PodConfig.Enabled = true
		pod.ChildEntity = append(pod.ChildEntity, stores[0].Reference())
	}
}

// creationControl serves the control actions of this file; false for
// another action.
func creationControl(w http.ResponseWriter, form url.Values) bool {
	switch form.Get("action") {
	case "disabled":
		ref := types.ManagedObjectReference{Type: "ResourcePool", Value: form.Get("pool")}
		e, ok := simulator.Map.Get(ref).(mo.Entity)
		if !ok {
			http.Error(w, "no pool "+ref.Value, http.StatusBadRequest)
			return true
		}
		methods := []string{}
		if s := form.Get("methods"); s != "" {
			methods = strings.Split(s, ",")
		}
		e.Entity().DisabledMethod = methods
	case "lease":
		return leaseControl(w, form)
	default:
		return false
	}
	_, _ = w.Write([]byte("ok\n"))
	return true
}

func vmFolderOf(ref types.ManagedObjectReference) *simulator.Folder {
	for {
		obj := simulator.Map.Get(ref)
		if dc, ok := obj.(*simulator.Datacenter); ok {
			f, _ := simulator.Map.Get(dc.VmFolder).(*simulator.Folder)
			return f
		}
		e, ok := obj.(mo.Entity)
		if !ok || e.Entity().Parent == nil {
			return nil
		}
		ref = *e.Entity().Parent
	}
}

type creationPool struct {
	simulator.ResourcePool
}

// CreateChildVMTask creates the machine in the datacenter's machine folder.
// The vSphere API documents CreateChildVM_Task on ResourcePool (a vApp is a
// resource pool); the simulator implements it on vApps only, and its
// vCenter pools list no disabled method.
func (p *creationPool) CreateChildVMTask(ctx *simulator.Context, req *types.CreateChildVM_Task) soap.HasFault {
	body := &methods.CreateChildVM_TaskBody{}
	folder := vmFolderOf(p.Self)
	if folder == nil {
		body.Fault_ = simulator.Fault("", &types.InvalidArgument{InvalidProperty: "pool"})
		return body
	}
	res := folder.CreateVMTask(ctx, &types.CreateVM_Task{This: folder.Self, Config: req.Config, Pool: p.Self, Host: req.Host})
	body.Res = &types.CreateChildVM_TaskResponse{Returnval: res.(*methods.CreateVM_TaskBody).Res.Returnval}
	return body
}

// ImportVApp as the simulator's; the lease stays in the importing session,
// and noteLease keeps its uploads and gives its device keys a host's form.
func (p *creationPool) ImportVApp(ctx *simulator.Context, req *types.ImportVApp) soap.HasFault {
	body := p.ResourcePool.ImportVApp(ctx, req).(*methods.ImportVAppBody)
	if body.Res != nil {
		if lease, ok := ctx.Session.Get(body.Res.Returnval).(*simulator.HttpNfcLease); ok {
			noteLease(lease)
		}
	}
	return body
}

type sdrsManager struct {
	simulator.StorageResourceManager
	mu    sync.Mutex
	specs map[string]types.StoragePlacementSpec
}

// RecommendDatastores as the simulator's; the placement is kept under
// each recommendation's key.
func (m *sdrsManager) RecommendDatastores(req *types.RecommendDatastores) soap.HasFault {
	body := m.StorageResourceManager.RecommendDatastores(req).(*methods.RecommendDatastoresBody)
	if body.Res != nil {
		m.mu.Lock()
		for _, r := range body.Res.Returnval.Recommendations {
			m.specs[r.Key] = req.StorageSpec
		}
		m.mu.Unlock()
	}
	return body
}

// ApplyStorageDrsRecommendationTask creates the machine of the placement.
func (m *sdrsManager) ApplyStorageDrsRecommendationTask(ctx *simulator.Context, req *types.ApplyStorageDrsRecommendation_Task) soap.HasFault {
	task := simulator.CreateTask(m, "applyStorageDrsRecommendation", func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
		if len(req.Key) != 1 {
			return nil, &types.InvalidArgument{InvalidProperty: "key"}
		}
		m.mu.Lock()
		spec, ok := m.specs[req.Key[0]]
		m.mu.Unlock()
		if !ok || spec.Folder == nil || spec.ConfigSpec == nil || spec.ResourcePool == nil {
			return nil, &types.InvalidArgument{InvalidProperty: "key"}
		}
		folder, ok := simulator.Map.Get(*spec.Folder).(*simulator.Folder)
		if !ok {
			return nil, &types.InvalidArgument{InvalidProperty: "folder"}
		}
		res := folder.CreateVMTask(ctx, &types.CreateVM_Task{This: folder.Self, Config: *spec.ConfigSpec,
			Pool: *spec.ResourcePool, Host: spec.Host})
		ctask := simulator.Map.Get(res.(*methods.CreateVM_TaskBody).Res.Returnval).(*simulator.Task)
		if ctask.Info.Error != nil {
			return nil, ctask.Info.Error.Fault
		}
		vm := ctask.Info.Result.(types.ManagedObjectReference)
		return types.ApplyStorageRecommendationResult{Vm: &vm}, nil
	})
	return &methods.ApplyStorageDrsRecommendation_TaskBody{
		Res: &types.ApplyStorageDrsRecommendation_TaskResponse{Returnval: task.Run()},
	}
}

// The shim between the simulator and what a vSphere service answers the VMware
// collectors, and the inventory the tests compare the server's values with:
//   - on a stand-alone host, a decoy "SessionManager" refuses the login with the
//     not-authenticated fault by which the collector tells a host from a vCenter server;
//   - QueryPerf answers the aggregate instance "" and one instance per device (network
//     card keys, disk instances, datastore uuids) with values counter id * 100 + the
//     instance's length, never leaving a series out;
//   - virtual machines get quick statistics, storage figures, guest file systems and an
//     IDE disk, and the list of hosts comes in pages with continuation tokens.
package main

import (
	"fmt"
	"sort"
	"strings"
	"sync"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

type DeviceInfo struct {
	Instance string `json:"instance"`
	Label    string `json:"label"`
}

type FileSystemInfo struct {
	Path     string `json:"path"`
	Capacity int64  `json:"capacity"`
	Free     int64  `json:"free"`
}

type VMInfo struct {
	ID           string           `json:"id"`
	Name         string           `json:"name"`
	UUID         string           `json:"uuid"`
	InstanceUUID string           `json:"instance_uuid"`
	NumCPU       int32            `json:"num_cpu"`
	MemoryMB     int32            `json:"memory_mb"`
	PowerState   string           `json:"power_state"`
	QuickStats   map[string]int64 `json:"quick_stats"`
	Storage      map[string]int64 `json:"storage"`
	Nics         []DeviceInfo     `json:"nics"`
	Disks        []DeviceInfo     `json:"disks"`
	FileSystems  []FileSystemInfo `json:"file_systems"`
}

type DatastoreInfo struct {
	Name string `json:"name"`
	UUID string `json:"uuid"`
}

type HostInfo struct {
	ID          string            `json:"id"`
	Name        string            `json:"name"`
	UUID        string            `json:"uuid"`
	ClusterName string            `json:"cluster_name"`
	Health      string            `json:"health"`
	Figures     map[string]string `json:"figures"`
	Datastores  []DatastoreInfo   `json:"datastores"`
	VMs         []VMInfo          `json:"vms"`
}

type ClusterInfo struct {
	ID     string `json:"id"`
	Name   string `json:"name"`
	Status string `json:"status"`
}

type Inventory struct {
	URL      string           `json:"url"`
	Version  string           `json:"version"`
	FullName string           `json:"full_name"`
	Counters map[string]int32 `json:"counters"`
	Hosts    []HostInfo       `json:"hosts"`
	Clusters []ClusterInfo    `json:"clusters"`
}

/******************************************************************************
 * the login of a stand-alone host                                            *
 ******************************************************************************/

// decoySessionManager stands where a vCenter server has its session manager: a host
// answers a login there with a not-authenticated fault naming the object
type decoySessionManager struct {
	Self types.ManagedObjectReference
}

func (d *decoySessionManager) Reference() types.ManagedObjectReference {
	return d.Self
}

func (d *decoySessionManager) Login(req *types.Login) soap.HasFault {
	body := &methods.LoginBody{}
	body.Fault_ = simulator.Fault("The session is not authenticated.", &types.NotAuthenticated{
		NoPermission: types.NoPermission{Object: d.Self, PrivilegeId: "System.View"},
	})
	return body
}

/******************************************************************************
 * performance samples                                                        *
 ******************************************************************************/

// embedded by value: the property collector finds the managed object in the first field
type perfManager struct {
	simulator.PerformanceManager
}

// counter id -> path, and the instances of every object
var (
	counterPaths = map[int32]string{}
	instances    = map[types.ManagedObjectReference]map[string][]string{}
)

func counterPath(c *types.PerfCounterInfo) string {
	return fmt.Sprintf("%s/%s[%s]", c.GroupInfo.GetElementDescription().Key, c.NameInfo.GetElementDescription().Key,
		c.RollupType)
}

func sampleValue(counterID int32, instance string) int64 {
	return int64(counterID)*100 + int64(len(instance))
}

func (p *perfManager) QueryPerf(ctx *simulator.Context, req *types.QueryPerf) soap.HasFault {
	body := &methods.QueryPerfBody{Res: &types.QueryPerfResponse{}}

	for _, spec := range req.QuerySpec {
		metric := &types.PerfEntityMetric{
			PerfEntityMetricBase: types.PerfEntityMetricBase{Entity: spec.Entity},
			SampleInfo:           []types.PerfSampleInfo{{Timestamp: time.Now(), Interval: spec.IntervalId}},
		}

		for _, id := range spec.MetricId {
			group := strings.SplitN(counterPaths[id.CounterId], "/", 2)[0]
			names := append([]string{""}, instances[spec.Entity][group]...)

			for _, instance := range names {
				metric.Value = append(metric.Value, &types.PerfMetricIntSeries{
					PerfMetricSeries: types.PerfMetricSeries{Id: types.PerfMetricId{CounterId: id.CounterId,
						Instance: instance}},
					Value: []int64{sampleValue(id.CounterId, instance)},
				})
			}
		}

		body.Res.Returnval = append(body.Res.Returnval, metric)
	}

	return body
}

/******************************************************************************
 * pages of the host list                                                     *
 ******************************************************************************/

type pagingCollector struct {
	simulator.PropertyCollector
}

var (
	pageSize  int
	pagesMu   sync.Mutex
	pages     = map[string][]types.ObjectContent{}
	pageCount int
)

// the traversal of the whole inventory for hosts, as the collectors list them
func isHostList(r *types.RetrievePropertiesEx) bool {
	for _, spec := range r.SpecSet {
		for _, ps := range spec.PropSet {
			if ps.Type != "HostSystem" {
				continue
			}
			for _, os := range spec.ObjectSet {
				if len(os.SelectSet) > 0 {
					return true
				}
			}
		}
	}
	return false
}

// the first page of objects, the rest kept under a new token
func page(objects []types.ObjectContent) ([]types.ObjectContent, string) {
	if len(objects) <= pageSize {
		return objects, ""
	}

	pagesMu.Lock()
	defer pagesMu.Unlock()

	pageCount++
	token := fmt.Sprintf("page-%d", pageCount)
	pages[token] = objects[pageSize:]

	return objects[:pageSize], token
}

func (pc *pagingCollector) RetrievePropertiesEx(ctx *simulator.Context, r *types.RetrievePropertiesEx) soap.HasFault {
	res := pc.PropertyCollector.RetrievePropertiesEx(ctx, r)
	body, ok := res.(*methods.RetrievePropertiesExBody)

	if !ok || body.Fault_ != nil || body.Res == nil || body.Res.Returnval == nil || pageSize <= 0 || !isHostList(r) {
		return res
	}

	body.Res.Returnval.Objects, body.Res.Returnval.Token = page(body.Res.Returnval.Objects)

	return body
}

func (pc *pagingCollector) ContinueRetrievePropertiesEx(ctx *simulator.Context,
	r *types.ContinueRetrievePropertiesEx) soap.HasFault {
	body := &methods.ContinueRetrievePropertiesExBody{}

	pagesMu.Lock()
	rest, ok := pages[r.Token]
	delete(pages, r.Token)
	pagesMu.Unlock()

	if !ok {
		body.Fault_ = simulator.Fault("", &types.InvalidArgument{InvalidProperty: "token"})
		return body
	}

	result := types.RetrieveResult{}
	result.Objects, result.Token = page(rest)
	body.Res = &types.ContinueRetrievePropertiesExResponse{Returnval: result}

	return body
}

/******************************************************************************
 * the inventory                                                              *
 ******************************************************************************/

func deviceLabel(d types.BaseVirtualDevice) string {
	if info := d.GetVirtualDevice().DeviceInfo; info != nil {
		return info.GetDescription().Label
	}
	return ""
}

// the network cards and disks of a machine as the collectors name their instances
func vmDevices(vm *simulator.VirtualMachine) ([]DeviceInfo, []DeviceInfo) {
	var nics, disks []DeviceInfo
	devices := vm.Config.Hardware.Device
	byKey := map[int32]types.BaseVirtualDevice{}

	for _, d := range devices {
		byKey[d.GetVirtualDevice().Key] = d
	}

	for _, d := range devices {
		if card, ok := d.(types.BaseVirtualEthernetCard); ok && card.GetVirtualEthernetCard().MacAddress != "" {
			nics = append(nics, DeviceInfo{fmt.Sprint(d.GetVirtualDevice().Key), deviceLabel(d)})
		}
	}

	for _, d := range devices {
		disk, ok := d.(*types.VirtualDisk)
		if !ok || disk.UnitNumber == nil {
			continue
		}
		controller, ok := byKey[disk.ControllerKey].(types.BaseVirtualController)
		if !ok {
			continue
		}
		kind := "ide"
		if _, scsi := controller.(types.BaseVirtualSCSIController); scsi {
			kind = "scsi"
		}
		disks = append(disks, DeviceInfo{fmt.Sprintf("%s%d:%d", kind, controller.GetVirtualController().BusNumber,
			*disk.UnitNumber), deviceLabel(d)})
	}

	return nics, disks
}

// the last part of a datastore's path
func datastoreUUID(url string) string {
	url = strings.TrimSuffix(url, "/")
	return url[strings.LastIndex(url, "/")+1:]
}

func fillMachine(vm *simulator.VirtualMachine, n int64) {
	vm.Summary.QuickStats.OverallCpuUsage = int32(100 + n)
	vm.Summary.QuickStats.GuestMemoryUsage = int32(200 + n)
	vm.Summary.QuickStats.HostMemoryUsage = int32(300 + n)
	vm.Summary.QuickStats.BalloonedMemory = int32(10 + n)
	vm.Summary.QuickStats.CompressedMemory = 20 + n
	vm.Summary.QuickStats.SwappedMemory = int32(30 + n)
	vm.Summary.QuickStats.PrivateMemory = int32(40 + n)
	vm.Summary.QuickStats.SharedMemory = int32(50 + n)
	vm.Summary.QuickStats.UptimeSeconds = int32(1000 + n)
	vm.Summary.Storage = &types.VirtualMachineStorageSummary{Committed: 1000000 + n, Uncommitted: 2000000 + n,
		Unshared: 3000000 + n, Timestamp: time.Now()}

	vm.Guest.Disk = []types.GuestDiskInfo{
		{DiskPath: "/", Capacity: 10737418240, FreeSpace: 2684354560},
		{DiskPath: "/data'q\"x", Capacity: 1000, FreeSpace: 250},
	}

	// a disk on an IDE controller: its instance begins with "ide"
	for _, d := range vm.Config.Hardware.Device {
		if _, ok := d.(*types.VirtualIDEController); ok {
			unit := int32(1)
			vm.Config.Hardware.Device = append(vm.Config.Hardware.Device, &types.VirtualDisk{
				VirtualDevice: types.VirtualDevice{Key: 3000, ControllerKey: d.GetVirtualDevice().Key,
					UnitNumber: &unit, DeviceInfo: &types.Description{Label: "ide disk", Summary: "1 KB"}},
				CapacityInKB: 1,
			})
			break
		}
	}
}

func installShim(esx bool, hostsPerPage int, rename string) *Inventory {
	inventory := &Inventory{Counters: map[string]int32{}}
	pageSize = hostsPerPage

	si := simulator.Map.Get(types.ManagedObjectReference{Type: "ServiceInstance",
		Value: "ServiceInstance"}).(*simulator.ServiceInstance)
	content := si.Content
	inventory.Version = content.About.Version
	inventory.FullName = content.About.FullName

	pm := simulator.Map.Get(*content.PerfManager).(*simulator.PerformanceManager)
	for i := range pm.PerfCounter {
		path := counterPath(&pm.PerfCounter[i])
		counterPaths[pm.PerfCounter[i].Key] = path
		inventory.Counters[path] = pm.PerfCounter[i].Key
	}
	simulator.Map.Put(&perfManager{*pm})

	pc := &pagingCollector{}
	pc.Self = content.PropertyCollector
	simulator.Map.Put(pc)

	if esx {
		simulator.Map.Put(&decoySessionManager{Self: types.ManagedObjectReference{Type: "SessionManager",
			Value: "SessionManager"}})
	}

	for _, e := range simulator.Map.All("ClusterComputeResource") {
		c := e.(*simulator.ClusterComputeResource)
		inventory.Clusters = append(inventory.Clusters, ClusterInfo{c.Self.Value, c.Name,
			string(c.Summary.GetComputeResourceSummary().OverallStatus)})
	}

	hosts := simulator.Map.All("HostSystem")
	sort.Slice(hosts, func(i, j int) bool { return hosts[i].Reference().Value < hosts[j].Reference().Value })

	var machine int64
	for _, e := range hosts {
		h := e.(*simulator.HostSystem)
		hw := h.Summary.Hardware
		host := HostInfo{ID: h.Self.Value, Name: h.Name, UUID: hw.Uuid, Figures: map[string]string{
			"cpu_usage": fmt.Sprint(h.Summary.QuickStats.OverallCpuUsage),
			"memory_used": fmt.Sprint(h.Summary.QuickStats.OverallMemoryUsage),
			"uptime": fmt.Sprint(h.Summary.QuickStats.Uptime),
			"cpu_mhz": fmt.Sprint(hw.CpuMhz), "cpu_cores": fmt.Sprint(hw.NumCpuCores),
			"cpu_threads": fmt.Sprint(hw.NumCpuThreads), "memory": fmt.Sprint(hw.MemorySize),
			"model": hw.Model, "vendor": hw.Vendor, "cpu_model": hw.CpuModel,
			"full_name": h.Summary.Config.Product.FullName, "version": h.Summary.Config.Product.Version,
		}}
		instances[h.Self] = map[string][]string{"net": {"vmnic0"}}

		if h.Parent != nil && h.Parent.Type == "ClusterComputeResource" {
			host.ClusterName = simulator.Map.Get(*h.Parent).(*simulator.ClusterComputeResource).Name
		}

		if info := h.Runtime.HealthSystemRuntime; info != nil && info.SystemHealthInfo != nil {
			for _, sensor := range info.SystemHealthInfo.NumericSensorInfo {
				if sensor.Name == "VMware Rollup Health State" && sensor.HealthState != nil {
					host.Health = sensor.HealthState.GetElementDescription().Key
				}
			}
		}

		for _, ref := range h.Datastore {
			ds := simulator.Map.Get(ref).(*simulator.Datastore)
			uuid := datastoreUUID(ds.Summary.Url)
			host.Datastores = append(host.Datastores, DatastoreInfo{ds.Name, uuid})
			instances[h.Self]["datastore"] = append(instances[h.Self]["datastore"], uuid)
		}

		for _, ref := range h.Vm {
			vm := simulator.Map.Get(ref).(*simulator.VirtualMachine)

			if rename != "" {
				vm.Name = rename
				vm.Config.Name = rename
				vm.Summary.Config.Name = rename
				rename = ""
			}

			fillMachine(vm, machine)
			machine++

			info := VMInfo{ID: vm.Self.Value, Name: vm.Name, UUID: vm.Config.Uuid, InstanceUUID: vm.Config.InstanceUuid,
				NumCPU: vm.Summary.Config.NumCpu, MemoryMB: vm.Summary.Config.MemorySizeMB,
				PowerState: string(vm.Runtime.PowerState), QuickStats: map[string]int64{
					"overallCpuUsage": int64(vm.Summary.QuickStats.OverallCpuUsage),
					"guestMemoryUsage": int64(vm.Summary.QuickStats.GuestMemoryUsage),
					"hostMemoryUsage": int64(vm.Summary.QuickStats.HostMemoryUsage),
					"balloonedMemory": int64(vm.Summary.QuickStats.BalloonedMemory),
					"compressedMemory": vm.Summary.QuickStats.CompressedMemory,
					"swappedMemory": int64(vm.Summary.QuickStats.SwappedMemory),
					"privateMemory": int64(vm.Summary.QuickStats.PrivateMemory),
					"sharedMemory": int64(vm.Summary.QuickStats.SharedMemory),
					"uptimeSeconds": int64(vm.Summary.QuickStats.UptimeSeconds)},
				Storage: map[string]int64{"committed": vm.Summary.Storage.Committed,
					"uncommitted": vm.Summary.Storage.Uncommitted, "unshared": vm.Summary.Storage.Unshared}}
			info.Nics, info.Disks = vmDevices(vm)
			for _, d := range vm.Guest.Disk {
				info.FileSystems = append(info.FileSystems, FileSystemInfo{d.DiskPath, d.Capacity, d.FreeSpace})
			}

			instances[vm.Self] = map[string][]string{}
			for _, n := range info.Nics {
				instances[vm.Self]["net"] = append(instances[vm.Self]["net"], n.Instance)
			}
			for _, d := range info.Disks {
				instances[vm.Self]["virtualDisk"] = append(instances[vm.Self]["virtualDisk"], d.Instance)
			}

			host.VMs = append(host.VMs, info)
		}

		inventory.Hosts = append(inventory.Hosts, host)
	}

	return inventory
}

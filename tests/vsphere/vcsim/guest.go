// A scripted guest for every virtual machine of the simulator (-guest):
// the guest operations manager gains an authentication manager, and the
// authentication, process and file calls are answered here from a small
// guest of our own: an account, environment strings, processes that run
// over the guest's virtual time (one second per process listing) and a
// file tree. Transfer URLs take the simulator's "https://*/guestFile?..."
// form.
//
// Programs: a program named "sleep" runs as many seconds as its arguments
// say, "false" ends at once with exit code 1, any other ends at once with 0.
//
// The extension also answers the calls that the simulator lacks on machines,
// vApps and pools (vapp.go); extend is the one entry main.go calls.
package main

import (
	"flag"
	"fmt"
	"net/http"
	"path"
	"reflect"
	"sort"
	"strconv"
	"strings"
	"sync"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

var (
	guestOn       = flag.Bool("guest", false, "every machine has a scripted guest")
	guestUser     = flag.String("guest-user", "guest", "the scripted guests' account")
	guestPassword = flag.String("guest-password", "secret", "the scripted guests' password")
	guestEnvCount = flag.Int("guest-env", 0, "extra environment variables VAR0... of each guest")
	guestBigCount = flag.Int("guest-files", 0, "entries of the guests' folder /big")
)

type guestProc struct {
	pid      int64
	name     string
	cmdLine  string
	start    int64
	end      int64
	exitCode int32
}

type guestFile struct {
	kind  string // "directory", "file" or "symlink"
	size  int64
	mtime int64 // seconds since 1970; 0: no modificationTime
	bare  bool  // sent without attributes
}

type guestOS struct {
	clock   int64
	nextPid int64
	procs   []*guestProc
	env     []string
	files   map[string]*guestFile
	temps   int
}

var guests = struct {
	sync.Mutex
	byVM map[string]*guestOS
}{byVM: map[string]*guestOS{}}

func newGuest() *guestOS {
	g := &guestOS{nextPid: 100, files: map[string]*guestFile{}}
	g.env = []string{"PATH=/usr/bin:/bin", "TEMP=/tmp", "A=B=C", "=C:=C:\\", "NOVALUE", "PATH=/second"}
	for i := 0; i < *guestEnvCount; i++ {
		g.env = append(g.env, fmt.Sprintf("VAR%d=value %d", i, i))
	}
	g.files["/"] = &guestFile{kind: "directory"}
	g.files["/tmp"] = &guestFile{kind: "directory", mtime: 1700000000}
	g.files["/data"] = &guestFile{kind: "directory", mtime: 1700000000}
	g.files["/data/readme.txt"] = &guestFile{kind: "file", size: 12, mtime: 1700000100}
	g.files["/data/Directory"] = &guestFile{kind: "Directory", mtime: 1700000200}
	g.files["/data/link"] = &guestFile{kind: "symlink", size: 9}
	g.files["/data/bare"] = &guestFile{kind: "file", size: 3, bare: true}
	g.files["/data/sub"] = &guestFile{kind: "directory", mtime: 1700000300}
	if *guestBigCount > 0 {
		g.files["/big"] = &guestFile{kind: "directory", mtime: 1700000000}
		for i := 0; i < *guestBigCount; i++ {
			g.files[fmt.Sprintf("/big/file%05d.dat", i)] =
				&guestFile{kind: "file", size: int64(i), mtime: 1700000000 + int64(i)}
		}
	}
	return g
}

// The guest of a machine, made on first use.
func guestOf(vm string) *guestOS {
	g := guests.byVM[vm]
	if g == nil {
		g = newGuest()
		guests.byVM[vm] = g
	}
	return g
}

// installGuest gives the guest operations manager its authentication
// manager.
func installGuest() {
	if !*guestOn {
		return
	}
	si := simulator.Map.Get(types.ManagedObjectReference{Type: "ServiceInstance", Value: "ServiceInstance"}).(*simulator.ServiceInstance)
	ref := si.Content.GuestOperationsManager
	if ref == nil {
		return
	}
	gom := simulator.Map.Get(*ref).(*simulator.GuestOperationsManager)
	gom.AuthManager = &types.ManagedObjectReference{Type: "GuestAuthManager", Value: "guestOperationsAuthManager"}
}

func xmlText(s string) string {
	var b strings.Builder
	for _, r := range s {
		switch r {
		case '<':
			b.WriteString("&lt;")
		case '>':
			b.WriteString("&gt;")
		case '&':
			b.WriteString("&amp;")
		case '"':
			b.WriteString("&quot;")
		default:
			b.WriteRune(r)
		}
	}
	return b.String()
}

func isoTime(sec int64) string {
	return time.Unix(sec, 0).UTC().Format("2006-01-02T15:04:05Z")
}

// A vim25 fault answered by the extension, in the control rules' form.
func writeFault(w http.ResponseWriter, name, message string) {
	fb, err := faultBody(&rule{fault: name, message: message})
	if err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	w.WriteHeader(http.StatusInternalServerError)
	_, _ = w.Write([]byte(envelope(fb)))
}

func writeReply(w http.ResponseWriter, method, inner string) {
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	_, _ = w.Write([]byte(envelope("<" + method + "Response xmlns=\"urn:vim25\">" + inner +
		"</" + method + "Response>")))
}

// The guest of the request's machine once its credentials pass, or the
// fault the request gets.
func checkGuest(vm types.ManagedObjectReference, auth types.BaseGuestAuthentication) (*guestOS, string) {
	obj, ok := simulator.Map.Get(vm).(*simulator.VirtualMachine)
	if !ok {
		return nil, "ManagedObjectNotFound"
	}
	g := guestOf(vm.Value)
	if obj.Runtime.PowerState != types.VirtualMachinePowerStatePoweredOn {
		return nil, "InvalidPowerState"
	}
	creds, ok := auth.(*types.NamePasswordAuthentication)
	if !ok || creds.Username != *guestUser || creds.Password != *guestPassword {
		return nil, "InvalidGuestLogin"
	}
	return g, ""
}

func (g *guestOS) exitCodeXML(p *guestProc) string {
	if g.clock < p.end {
		return ""
	}
	return "<endTime>" + isoTime(p.end) + "</endTime><exitCode>" + strconv.Itoa(int(p.exitCode)) + "</exitCode>"
}

func (g *guestOS) processXML(p *guestProc) string {
	return "<returnval><name>" + xmlText(p.name) + "</name><pid>" + strconv.FormatInt(p.pid, 10) +
		"</pid><owner>" + xmlText(*guestUser) + "</owner><cmdLine>" + xmlText(p.cmdLine) +
		"</cmdLine><startTime>" + isoTime(p.start) + "</startTime>" + g.exitCodeXML(p) + "</returnval>"
}

func (g *guestOS) fileXML(p string, f *guestFile) string {
	out := "<files><path>" + xmlText(p) + "</path><type>" + f.kind + "</type><size>" +
		strconv.FormatInt(f.size, 10) + "</size>"
	if !f.bare {
		out += "<attributes xsi:type=\"GuestPosixFileAttributes\">"
		if f.mtime != 0 {
			out += "<modificationTime>" + isoTime(f.mtime) + "</modificationTime>"
		}
		out += "</attributes>"
	}
	return out + "</files>"
}

// The entries right below `dir` whose names match `pattern` (a shell
// pattern; empty matches all), in name order.
func (g *guestOS) list(dir, pattern string) []string {
	dir = strings.TrimSuffix(dir, "/")
	var names []string
	for p := range g.files {
		if p == "/" || path.Dir(p) != dir && !(dir == "" && path.Dir(p) == "/") {
			continue
		}
		if pattern != "" {
			if ok, _ := path.Match(pattern, path.Base(p)); !ok {
				continue
			}
		}
		names = append(names, p)
	}
	sort.Strings(names)
	return names
}

func guestURL(p string) string {
	return "https://*/guestFile?id=1&amp;token=" + xmlText(strings.TrimPrefix(p, "/"))
}

// serveGuest answers one guest call; false for a method that is not one.
func serveGuest(w http.ResponseWriter, method string, req interface{}) bool {
	var vm types.ManagedObjectReference
	var auth types.BaseGuestAuthentication
	switch r := req.(type) {
	case *types.ValidateCredentialsInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.ReadEnvironmentVariableInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.StartProgramInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.ListProcessesInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.TerminateProcessInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.CreateTemporaryFileInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.DeleteFileInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.MakeDirectoryInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.DeleteDirectoryInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.MoveFileInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.ListFilesInGuest:
		vm, auth = r.Vm, r.Auth
	case *types.InitiateFileTransferToGuest:
		vm, auth = r.Vm, r.Auth
	case *types.InitiateFileTransferFromGuest:
		vm, auth = r.Vm, r.Auth
	default:
		return false
	}
	guests.Lock()
	defer guests.Unlock()
	g, fault := checkGuest(vm, auth)
	if fault != "" {
		writeFault(w, fault, fault)
		return true
	}
	out := ""
	switch r := req.(type) {
	case *types.ReadEnvironmentVariableInGuest:
		asked := map[string]bool{}
		for _, n := range r.Names {
			asked[n] = true
		}
		var b strings.Builder
		for _, e := range g.env {
			name := e
			if i := strings.Index(e, "="); i >= 0 {
				name = e[:i]
			}
			if len(r.Names) == 0 || asked[name] {
				b.WriteString("<returnval>" + xmlText(e) + "</returnval>")
			}
		}
		out = b.String()
	case *types.StartProgramInGuest:
		spec := r.Spec.GetGuestProgramSpec()
		p := &guestProc{pid: g.nextPid, name: path.Base(spec.ProgramPath),
			cmdLine: spec.ProgramPath + " " + spec.Arguments, start: g.clock, end: g.clock}
		g.nextPid++
		switch p.name {
		case "sleep":
			n, _ := strconv.Atoi(strings.TrimSpace(spec.Arguments))
			p.end = g.clock + int64(n)
		case "false":
			p.exitCode = 1
		}
		g.procs = append(g.procs, p)
		out = "<returnval>" + strconv.FormatInt(p.pid, 10) + "</returnval>"
	case *types.ListProcessesInGuest:
		g.clock++
		for _, p := range g.procs {
			want := len(r.Pids) == 0
			for _, id := range r.Pids {
				want = want || id == p.pid
			}
			if want {
				out += g.processXML(p)
			}
		}
	case *types.TerminateProcessInGuest:
		found := false
		for _, p := range g.procs {
			if p.pid == r.Pid && g.clock < p.end {
				p.end, p.exitCode, found = g.clock, 143, true
			}
		}
		if !found {
			writeFault(w, "GuestProcessNotFound", "no such process")
			return true
		}
	case *types.CreateTemporaryFileInGuest:
		dir := r.DirectoryPath
		if dir == "" {
			dir = "/tmp"
		}
		if f, ok := g.files[dir]; !ok || f.kind != "directory" {
			writeFault(w, "FileNotFound", dir)
			return true
		}
		g.temps++
		p := fmt.Sprintf("%s/%s%d%s", strings.TrimSuffix(dir, "/"), r.Prefix, g.temps, r.Suffix)
		g.files[p] = &guestFile{kind: "file", mtime: 1700000000}
		out = "<returnval>" + xmlText(p) + "</returnval>"
	case *types.DeleteFileInGuest:
		if f, ok := g.files[r.FilePath]; !ok || f.kind == "directory" {
			writeFault(w, "FileNotFound", r.FilePath)
			return true
		}
		delete(g.files, r.FilePath)
	case *types.MakeDirectoryInGuest:
		if _, ok := g.files[r.DirectoryPath]; ok {
			writeFault(w, "FileAlreadyExists", r.DirectoryPath)
			return true
		}
		parent := path.Dir(r.DirectoryPath)
		if _, ok := g.files[parent]; !ok && !r.CreateParentDirectories {
			writeFault(w, "FileNotFound", parent)
			return true
		}
		for p := r.DirectoryPath; p != "/" && p != "."; p = path.Dir(p) {
			if _, ok := g.files[p]; !ok {
				g.files[p] = &guestFile{kind: "directory", mtime: 1700000000}
			}
		}
	case *types.DeleteDirectoryInGuest:
		f, ok := g.files[r.DirectoryPath]
		if !ok || f.kind != "directory" {
			writeFault(w, "FileNotFound", r.DirectoryPath)
			return true
		}
		children := g.list(r.DirectoryPath, "")
		if len(children) > 0 && !r.Recursive {
			writeFault(w, "DirectoryNotEmpty", r.DirectoryPath)
			return true
		}
		for p := range g.files {
			if p == r.DirectoryPath || strings.HasPrefix(p, r.DirectoryPath+"/") {
				delete(g.files, p)
			}
		}
	case *types.MoveFileInGuest:
		f, ok := g.files[r.SrcFilePath]
		if !ok {
			writeFault(w, "FileNotFound", r.SrcFilePath)
			return true
		}
		if _, exists := g.files[r.DstFilePath]; exists && !r.Overwrite {
			writeFault(w, "FileAlreadyExists", r.DstFilePath)
			return true
		}
		delete(g.files, r.SrcFilePath)
		g.files[r.DstFilePath] = f
	case *types.ListFilesInGuest:
		f, ok := g.files[r.FilePath]
		if !ok {
			writeFault(w, "FileNotFound", r.FilePath)
			return true
		}
		var names []string
		if f.kind == "directory" {
			names = g.list(r.FilePath, r.MatchPattern)
		} else {
			names = []string{r.FilePath}
		}
		start := int(r.Index)
		if start > len(names) {
			start = len(names)
		}
		names = names[start:]
		rest := 0
		if r.MaxResults > 0 && int(r.MaxResults) < len(names) {
			rest = len(names) - int(r.MaxResults)
			names = names[:r.MaxResults]
		}
		var b strings.Builder
		b.WriteString("<returnval>")
		for _, p := range names {
			b.WriteString(g.fileXML(p, g.files[p]))
		}
		b.WriteString("<remaining>" + strconv.Itoa(rest) + "</remaining></returnval>")
		out = b.String()
	case *types.InitiateFileTransferToGuest:
		if _, exists := g.files[r.GuestFilePath]; exists && !r.Overwrite {
			writeFault(w, "FileAlreadyExists", r.GuestFilePath)
			return true
		}
		out = "<returnval>" + guestURL(r.GuestFilePath) + "</returnval>"
	case *types.InitiateFileTransferFromGuest:
		f, ok := g.files[r.GuestFilePath]
		if !ok || f.kind == "directory" {
			writeFault(w, "FileNotFound", r.GuestFilePath)
			return true
		}
		out = "<returnval><attributes xsi:type=\"GuestPosixFileAttributes\"></attributes><size>" +
			strconv.FormatInt(f.size, 10) + "</size><url>" + guestURL(r.GuestFilePath) + "</url></returnval>"
	}
	writeReply(w, method, out)
	return true
}

// The vim25 type of an xsi:type value, with or without its namespace
// prefix (the SOAP client writes "ns1:NamePasswordAuthentication").
func unprefixedType(name string) (reflect.Type, bool) {
	if i := strings.LastIndex(name, ":"); i >= 0 {
		name = name[i+1:]
	}
	return types.TypeFunc()(name)
}

// extend answers what the extensions serve (true: answered), and gives the
// request's body as the simulator is to read it.
func extend(w http.ResponseWriter, method string, body []byte) ([]byte, bool) {
	guestCall := *guestOn && strings.HasSuffix(method, "Guest")
	if !guestCall && !isAppMethod(method) {
		return body, false
	}
	m, err := simulator.UnmarshalBody(unprefixedType, body)
	if err != nil {
		return body, false
	}
	if guestCall && serveGuest(w, method, m.Body) {
		return body, true
	}
	return body, serveApp(w, method, m.Body)
}

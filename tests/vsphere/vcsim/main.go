// The simulated vSphere host of the tests: govmomi's simulator library
// served over TLS on a loopback port, with a control path for what the
// library lacks: faults on any method, scripted replies, a record of the
// requests, and paging of RetrievePropertiesEx.
//
// It writes its port to -port-file once it listens and exits when its
// standard input closes (or when it is stopped by its process id).
//
// Two modes. The normal one shapes the model where the library differs from
// a host in ways the tests need (VMFS datastores in storage.go, import
// device keys in nfc_lease.go; each says which host behaviour it copies and
// where the vSphere API documents it). With -upstream every extension that
// changes one of the library's answers is off: only what the library lacks
// is added (the methods of reconfig.go, vapp.go, guest.go and
// disk_manager.go, the control path below), and faults and scripted replies
// come only when a test asks for them. Flags that change answers are
// refused in that mode.
//
// Control (POST https://host:port/control, form values):
//
//	action=fault  method=M fault=NAME [count=N] [message=T] [task=ID]
//	              the next N calls of M (-1: every call) fail with fault NAME
//	action=reply  method=M body=XML [count=N]
//	              the next N calls of M answer with the SOAP body XML
//	action=page   size=N   RetrievePropertiesEx answers N objects a page
//	action=hostile method=M kind=K ...
//	              a hostile reply in place of M's answer (hostile.go)
//	action=reset           drops the rules and the record
//	action=pool   parent=ID name=N
//	              a resource pool N inside the vApp ID (answers its id)
//	action=screenshot result=none|path
//	              whether CreateScreenshot_Task's task has a result
//
// Methods the library lacks are answered by reconfig.go.
//
// GET /control/requests answers the recorded requests as JSON, in order,
// each with its method, body and Cookie headers.
// The scripted guests and the calls the library lacks are in guest.go and
// vapp.go.
package main

import (
	"bytes"
	"context"
	"crypto/tls"
	"encoding/json"
	"encoding/xml"
	"flag"
	"fmt"
	"io"
	"io/ioutil"
	"log"
	"net"
	"net/http"
	"net/url"
	"os"
	"os/signal"
	"reflect"
	"strconv"
	"strings"
	"sync"
	"syscall"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/simulator/esx"
	"github.com/vmware/govmomi/simulator/vpx"
	"github.com/vmware/govmomi/vim25/types"
)

type record struct {
	Method  string   `json:"method"`
	Cookies []string `json:"cookies"`
	Body    string   `json:"body"`
}

type rule struct {
	fault   string
	message string
	task    string
	body    string
	count   int
}

type control struct {
	mu       sync.Mutex
	rules    map[string][]*rule
	requests []record
	pageSize int
	pages    map[string][]string // token -> the objects still to send
	next     int
	hostile  map[string][]*hostileRule
	inner    http.Handler
	disks    *diskManager
}

// The method of a SOAP request: the local name of the Body's first child.
func methodOf(body []byte) string {
	d := xml.NewDecoder(bytes.NewReader(body))
	inBody := false
	for {
		tok, err := d.Token()
		if err != nil {
			return ""
		}
		if se, ok := tok.(xml.StartElement); ok {
			if inBody {
				return se.Name.Local
			}
			if se.Name.Local == "Body" {
				inBody = true
			}
		}
	}
}

func envelope(body string) string {
	return `<?xml version="1.0" encoding="UTF-8"?>` +
		`<soapenv:Envelope xmlns:soapenc="http://schemas.xmlsoap.org/soap/encoding/"` +
		` xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"` +
		` xmlns:xsd="http://www.w3.org/2001/XMLSchema"` +
		` xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">` +
		`<soapenv:Body>` + body + `</soapenv:Body></soapenv:Envelope>`
}

// The fault body of a rule, the fault's members encoded by govmomi's own
// encoder under the element NAMEFault with its xsi:type.
func faultBody(r *rule) (string, error) {
	kind, ok := types.TypeFunc()(r.fault)
	if !ok {
		return "", fmt.Errorf("unknown fault %s", r.fault)
	}
	v := reflect.New(kind)
	if r.task != "" {
		if f := v.Elem().FieldByName("Task"); f.IsValid() {
			f.Set(reflect.ValueOf(types.ManagedObjectReference{Type: "Task", Value: r.task}))
		}
	}
	var detail bytes.Buffer
	enc := xml.NewEncoder(&detail)
	start := xml.StartElement{
		Name: xml.Name{Local: r.fault + "Fault"},
		Attr: []xml.Attr{{Name: xml.Name{Local: "xmlns"}, Value: "urn:vim25"},
			{Name: xml.Name{Local: "xsi:type"}, Value: r.fault}},
	}
	if err := enc.EncodeElement(v.Interface(), start); err != nil {
		return "", err
	}
	msg := r.message
	if msg == "" {
		msg = r.fault
	}
	var text bytes.Buffer
	_ = xml.EscapeText(&text, []byte(msg))
	return `<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>` + text.String() +
		`</faultstring><detail>` + detail.String() + `</detail></soapenv:Fault>`, nil
}

// A rule that holds for a number of calls (-1: every call).
type counted interface {
	comparable
	calls() *int
}

func (r *rule) calls() *int { return &r.count }

// takeRule uses up one call of the first rule of `method` that has calls
// left, and drops the used-up ones; the zero value when none is left.
func takeRule[R counted](rules map[string][]R, method string) R {
	list := rules[method]
	for len(list) > 0 {
		r := list[0]
		count := r.calls()
		if *count == 0 {
			list = list[1:]
			continue
		}
		if *count > 0 {
			*count--
		}
		rules[method] = list
		return r
	}
	delete(rules, method)
	var none R
	return none
}

func (c *control) take(method string) *rule {
	return takeRule(c.rules, method)
}

func (c *control) serveControl(w http.ResponseWriter, r *http.Request) {
	if r.Method == http.MethodGet && strings.HasSuffix(r.URL.Path, "/requests") {
		c.mu.Lock()
		out, _ := json.Marshal(c.requests)
		c.mu.Unlock()
		w.Header().Set("Content-Type", "application/json")
		_, _ = w.Write(out)
		return
	}
	if r.Method == http.MethodGet && strings.HasSuffix(r.URL.Path, "/hostile") {
		serveHostileRecord(w)
		return
	}
	if err := r.ParseForm(); err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	count := 1
	if s := r.Form.Get("count"); s != "" {
		count, _ = strconv.Atoi(s)
	}
	c.mu.Lock()
	defer c.mu.Unlock()
	switch r.Form.Get("action") {
	case "fault":
		c.rules[r.Form.Get("method")] = append(c.rules[r.Form.Get("method")], &rule{
			fault: r.Form.Get("fault"), message: r.Form.Get("message"), task: r.Form.Get("task"),
			count: count})
	case "reply":
		c.rules[r.Form.Get("method")] = append(c.rules[r.Form.Get("method")],
			&rule{body: r.Form.Get("body"), count: count})
	case "hostile":
		method := r.Form.Get("method")
		c.hostile[method] = append(c.hostile[method], newHostileRule(r.Form, count))
	case "page":
		c.pageSize, _ = strconv.Atoi(r.Form.Get("size"))
	case "pool":
		id, err := childPool(r.Form.Get("parent"), r.Form.Get("name"))
		if err != nil {
			http.Error(w, err.Error(), http.StatusBadRequest)
			return
		}
		_, _ = io.WriteString(w, id)
		return
	case "reset":
		resetLeases()
		c.rules = map[string][]*rule{}
		c.hostile = map[string][]*hostileRule{}
		c.requests = nil
		c.pageSize = 0
	default:
		if creationControl(w, r.Form) {
			return
		}
		if !extendedControl(r.Form.Get("action"), r.Form) {
			http.Error(w, "unknown action", http.StatusBadRequest)
			return
		}
	}
	_, _ = io.WriteString(w, "ok\n")
}

// childPool makes a resource pool inside a vApp, which vim25 offers no
// call for.
func childPool(parent, name string) (string, error) {
	app, ok := simulator.Map.Get(types.ManagedObjectReference{Type: "VirtualApp", Value: parent}).(*simulator.VirtualApp)
	if !ok {
		return "", fmt.Errorf("no vApp %s", parent)
	}
	child := simulator.NewResourcePool()
	child.Name = name
	child.Owner = app.Owner
	simulator.Map.PutEntity(app, simulator.Map.NewEntity(child))
	app.ResourcePool.ResourcePool = append(app.ResourcePool.ResourcePool, child.Reference())
	return child.Reference().Value, nil
}

func (c *control) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	if strings.HasPrefix(r.URL.Path, "/control") {
		c.serveControl(w, r)
		return
	}
	if serveNFC(w, r) {
		return
	}
	if r.Method != http.MethodPost || !strings.HasPrefix(r.URL.Path, "/sdk") {
		c.inner.ServeHTTP(w, r)
		return
	}
	body, err := ioutil.ReadAll(r.Body)
	if err != nil {
		http.Error(w, err.Error(), http.StatusBadRequest)
		return
	}
	method := methodOf(body)
	c.mu.Lock()
	c.requests = append(c.requests, record{Method: method,
		Cookies: r.Header.Values("Cookie"), Body: string(body)})
	rl := c.take(method)
	h := c.takeHostile(method)
	pageSize := c.pageSize
	c.mu.Unlock()
	if h != nil {
		c.serveHostile(w, r, body, h)
		return
	}
	if rl == nil {
		if reply, ok := scriptedLease(method, body); ok {
			rl = &rule{body: reply}
		}
	}
	if rl != nil {
		w.Header().Set("Content-Type", "text/xml; charset=utf-8")
		if rl.fault != "" {
			fb, err := faultBody(rl)
			if err != nil {
				http.Error(w, err.Error(), http.StatusBadRequest)
				return
			}
			w.WriteHeader(http.StatusInternalServerError)
			_, _ = io.WriteString(w, envelope(fb))
			return
		}
		_, _ = io.WriteString(w, envelope(rl.body))
		return
	}
	if out, fault, ok := c.disks.answer(method, body); ok {
		w.Header().Set("Content-Type", "text/xml; charset=utf-8")
		if fault {
			w.WriteHeader(http.StatusInternalServerError)
		}
		_, _ = io.WriteString(w, envelope(out))
		return
	}
	body, done := extend(w, method, body)
	if done {
		return
	}
	if pageSize > 0 && (method == "RetrievePropertiesEx" || method == "ContinueRetrievePropertiesEx") {
		c.page(w, r, body, method, pageSize)
		return
	}
	if out, ok, fault := extendedCall(method, body); ok {
		w.Header().Set("Content-Type", "text/xml; charset=utf-8")
		if fault {
			w.WriteHeader(http.StatusInternalServerError)
		}
		_, _ = io.WriteString(w, envelope(out))
		return
	}
	r.Body = ioutil.NopCloser(bytes.NewReader(body))
	c.inner.ServeHTTP(w, r)
}

// page answers RetrievePropertiesEx in pages of `size` objects: the first
// request goes to the simulator, whose whole answer is cut into pages kept
// under a token each; ContinueRetrievePropertiesEx hands out the next one.
func (c *control) page(w http.ResponseWriter, r *http.Request, body []byte, method string, size int) {
	var objects []string
	if method == "RetrievePropertiesEx" {
		rec := &captureWriter{header: http.Header{}}
		r.Body = ioutil.NopCloser(bytes.NewReader(body))
		c.inner.ServeHTTP(rec, r)
		if rec.status != 0 && rec.status != http.StatusOK {
			w.WriteHeader(rec.status)
			_, _ = w.Write(rec.body.Bytes())
			return
		}
		objects = splitObjects(rec.body.String())
	} else {
		token := between(string(body), "token>", "<")
		c.mu.Lock()
		objects = c.pages[token]
		delete(c.pages, token)
		c.mu.Unlock()
	}
	send := objects
	rest := []string(nil)
	if len(objects) > size {
		send, rest = objects[:size], objects[size:]
	}
	out := "<" + method + "Response xmlns=\"urn:vim25\">"
	if len(send) > 0 || len(rest) > 0 {
		out += "<returnval>"
		if len(rest) > 0 {
			c.mu.Lock()
			c.next++
			token := "page-" + strconv.Itoa(c.next)
			c.pages[token] = rest
			c.mu.Unlock()
			out += "<token>" + token + "</token>"
		}
		out += strings.Join(send, "") + "</returnval>"
	}
	out += "</" + method + "Response>"
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	_, _ = io.WriteString(w, envelope(out))
}

func between(s, from, to string) string {
	i := strings.Index(s, from)
	if i < 0 {
		return ""
	}
	s = s[i+len(from):]
	if j := strings.Index(s, to); j >= 0 {
		return s[:j]
	}
	return ""
}

// The <objects> elements of a RetrievePropertiesEx answer, as text.
func splitObjects(s string) []string {
	var out []string
	for {
		i := strings.Index(s, "<objects>")
		if i < 0 {
			return out
		}
		j := strings.Index(s[i:], "</objects>")
		if j < 0 {
			return out
		}
		out = append(out, s[i:i+j+len("</objects>")])
		s = s[i+j+len("</objects>"):]
	}
}

type captureWriter struct {
	header http.Header
	body   bytes.Buffer
	status int
}

func (c *captureWriter) Header() http.Header         { return c.header }
func (c *captureWriter) Write(b []byte) (int, error) { return c.body.Write(b) }
func (c *captureWriter) WriteHeader(status int)      { c.status = status }

// The flags whose extensions change what the library answers, refused
// with -upstream.
var answerChanging = []string{"creation", "ds-type", "ds-backing", "nas", "pod-ds", "disk-ds",
	"disk-parent", "disk-kb"}

func checkUpstreamFlags() error {
	var err error
	flag.Visit(func(f *flag.Flag) {
		for _, name := range answerChanging {
			if f.Name == name && err == nil {
				err = fmt.Errorf("-%s changes the simulator's answers: not with -upstream", name)
			}
		}
	})
	return err
}

func main() {
	upstream := flag.Bool("upstream", false, "the library's own answers: no answer-changing extension")
	isEsx := flag.Bool("esx", false, "a standalone ESXi host (else vCenter)")
	apiVersion := flag.String("api-version", "", "the API version the host presents")
	vms := flag.Int("vm", -1, "virtual machines per host")
	pods := flag.Int("pod", 0, "storage pods (datastore clusters)")
	apps := flag.Int("app", 0, "vApps")
	username := flag.String("username", "user", "the account's name")
	password := flag.String("password", "pass", "the account's password")
	certFile := flag.String("cert", "", "the server certificate (PEM)")
	keyFile := flag.String("key", "", "the server key (PEM)")
	addr := flag.String("addr", "127.0.0.1:0", "the address to listen on")
	portFile := flag.String("port-file", "", "the file that receives the port")
	storage := storageFlags()
	disks := diskManagerFlags()
	flag.Parse()
	if *upstream {
		if err := checkUpstreamFlags(); err != nil {
			log.Fatal(err)
		}
	}

	if *apiVersion != "" {
		// Package values, read by Create.
		esx.ServiceContent.About.ApiVersion = *apiVersion
		esx.ServiceContent.About.Version = *apiVersion + ".0"
		vpx.ServiceContent.About.ApiVersion = *apiVersion
		vpx.ServiceContent.About.Version = *apiVersion + ".0"
	}
	var m *simulator.Model
	if *isEsx {
		m = simulator.ESX()
	} else {
		m = simulator.VPX()
		m.Pod = *pods
		m.App = *apps
	}
	if *vms >= 0 {
		m.Machine = *vms
	}
	if err := m.Create(); err != nil {
		log.Fatal(err)
	}
	defer m.Remove()
	installCreation()
	installGuest()
	if !*upstream {
		if err := storage.apply(); err != nil {
			log.Fatal(err)
		}
	}

	cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
	if err != nil {
		log.Fatal(err)
	}
	m.Service.TLS = &tls.Config{Certificates: []tls.Certificate{cert}}
	m.Service.Listen = &url.URL{Host: "127.0.0.1:0", User: url.UserPassword(*username, *password)}
	inner := m.Service.NewServer()
	defer inner.Close()

	c := &control{rules: map[string][]*rule{}, pages: map[string][]string{},
		hostile: map[string][]*hostileRule{},
		inner:   m.Service.ServeMux, disks: disks}
	ln, err := net.Listen("tcp", *addr)
	if err != nil {
		log.Fatal(err)
	}
	server := &http.Server{Handler: c,
		TLSConfig: &tls.Config{Certificates: []tls.Certificate{cert}},
		ErrorLog:  log.New(ioutil.Discard, "", 0)}
	port := ln.Addr().(*net.TCPAddr).Port
	if *portFile != "" {
		if err := ioutil.WriteFile(*portFile+".tmp", []byte(strconv.Itoa(port)+"\n"), 0o644); err != nil {
			log.Fatal(err)
		}
		if err := os.Rename(*portFile+".tmp", *portFile); err != nil {
			log.Fatal(err)
		}
	}
	fmt.Println(port)
	// The model's datastores are temporary folders: they go on every way
	// out (standard input closed, SIGTERM, SIGINT), since os.Exit skips
	// the deferred Remove.
	var once sync.Once
	stop := func() {
		once.Do(func() {
			_ = server.Shutdown(context.Background())
			m.Remove()
			os.Exit(0)
		})
	}
	go func() {
		_, _ = io.Copy(ioutil.Discard, os.Stdin)
		stop()
	}()
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGTERM, syscall.SIGINT)
	go func() {
		<-signals
		stop()
	}()
	if err := server.ServeTLS(ln, "", ""); err != nil && err != http.ErrServerClosed {
		log.Fatal(err)
	}
}

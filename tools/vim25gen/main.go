// vim25gen writes the gSOAP header (the input of soapcpp2) of the vim25
// operations named in a list, from the Go sources of the vim25 schema
// (vim25/types/types.go and enum.go, vim25/methods/methods.go).
//
// The header holds each listed operation, its request and response types,
// every type they reach, the base classes of every type, and every class
// derived from a type that is reached (a pointer to a base reads any derived
// class by its xsi:type), plus the extra value types named in a second list
// (the classes that arrive as xsd:anyType, such as property values). Every
// class derives from xsd__anyType. Enumerations are sent and read as text;
// each also has a class with simple content for values typed xsd:anyType.
//
// The output depends only on the inputs: classes are written in name order
// (bases before their derived classes), so two runs give the same bytes.
//
// A second output lists the fault classes of the header, one
// WI_VIM25_FAULT(Name) line each, for the client's table of fault names.
//
// Usage: vim25gen GOVMOMI_VIM25_DIR OPERATIONS_LIST VALUE_TYPES_LIST SUPPLEMENT OUTPUT FAULTS_OUTPUT
package main

import (
	"bufio"
	"bytes"
	"fmt"
	"go/ast"
	"go/parser"
	"go/token"
	"os"
	"path/filepath"
	"reflect"
	"sort"
	"strings"
)

type field struct {
	xmlName  string
	goType   ast.Expr
	optional bool
	attr     bool
	chardata bool
}

type class struct {
	name   string
	base   string
	fields []field
}

var (
	classes = map[string]*class{}
	enums   = map[string]bool{}
	aliases = map[string]string{} // type X Y (request elements, fault elements)
	derived = map[string][]string{}
)

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "vim25gen: "+format+"\n", args...)
	os.Exit(1)
}

func parseFile(path string) *ast.File {
	f, err := parser.ParseFile(token.NewFileSet(), path, nil, 0)
	if err != nil {
		fail("%v", err)
	}
	return f
}

func collect(f *ast.File) {
	for _, decl := range f.Decls {
		gd, ok := decl.(*ast.GenDecl)
		if !ok || gd.Tok != token.TYPE {
			continue
		}
		for _, spec := range gd.Specs {
			ts := spec.(*ast.TypeSpec)
			name := ts.Name.Name
			switch t := ts.Type.(type) {
			case *ast.StructType:
				c := &class{name: name}
				for _, fl := range t.Fields.List {
					if len(fl.Names) == 0 {
						id, ok := fl.Type.(*ast.Ident)
						if !ok {
							fail("embedded field of %s is not a plain type", name)
						}
						if c.base != "" {
							fail("%s embeds more than one type", name)
						}
						c.base = id.Name
						continue
					}
					if fl.Tag == nil {
						continue
					}
					tag := reflect.StructTag(strings.Trim(fl.Tag.Value, "`")).Get("xml")
					parts := strings.Split(tag, ",")
					fd := field{xmlName: parts[0], goType: fl.Type}
					for _, p := range parts[1:] {
						switch p {
						case "omitempty":
							fd.optional = true
						case "attr":
							fd.attr = true
						case "chardata":
							fd.chardata = true
						}
					}
					if _, isPtr := fl.Type.(*ast.StarExpr); isPtr {
						fd.optional = true
					}
					if fd.xmlName == "" && !fd.chardata {
						fail("field %s.%s has no XML name", name, fl.Names[0].Name)
					}
					c.fields = append(c.fields, fd)
				}
				classes[name] = c
			case *ast.Ident:
				if t.Name == "string" {
					enums[name] = true
				} else {
					aliases[name] = t.Name
				}
			}
		}
	}
}

func readList(path string) []string {
	fh, err := os.Open(path)
	if err != nil {
		fail("%v", err)
	}
	defer fh.Close()
	var out []string
	sc := bufio.NewScanner(fh)
	for sc.Scan() {
		line := strings.TrimSpace(sc.Text())
		if line == "" || strings.HasPrefix(line, "#") {
			continue
		}
		out = append(out, line)
	}
	return out
}

// The class a Go type names, or "" for a primitive or an enumeration.
func classOf(e ast.Expr) string {
	switch t := e.(type) {
	case *ast.StarExpr:
		return classOf(t.X)
	case *ast.ArrayType:
		return classOf(t.Elt)
	case *ast.Ident:
		n := t.Name
		if strings.HasPrefix(n, "Base") {
			if _, ok := classes[n[4:]]; ok {
				return n[4:]
			}
		}
		if _, ok := classes[n]; ok {
			return n
		}
	}
	return ""
}

var reached = map[string]bool{}
var reachedEnums = map[string]bool{}

func enumsOf(e ast.Expr) {
	switch t := e.(type) {
	case *ast.StarExpr:
		enumsOf(t.X)
	case *ast.ArrayType:
		enumsOf(t.Elt)
	case *ast.Ident:
		if enums[t.Name] {
			reachedEnums[t.Name] = true
		}
	}
}

// reach takes a class that a member or a value may hold: the class, its
// whole family below it, and its bases (whose other families stay out).
var family = map[string]bool{}

func reach(name string) {
	if name == "" || family[name] {
		return
	}
	family[name] = true
	include(name)
	for _, d := range derived[name] {
		reach(d)
	}
}

func include(name string) {
	if name == "" || reached[name] {
		return
	}
	c, ok := classes[name]
	if !ok {
		fail("unknown type %s", name)
	}
	reached[name] = true
	include(c.base)
	for _, f := range c.fields {
		reach(classOf(f.goType))
		enumsOf(f.goType)
	}
}

var keywords = map[string]bool{}

func init() {
	for _, k := range strings.Fields(`alignas alignof and asm auto bool break case catch char class const
		const_cast continue default delete do double dynamic_cast else enum explicit export extern false
		float for friend goto if inline int long mutable namespace new not operator or private protected
		public register reinterpret_cast return short signed sizeof static static_cast struct switch
		template this throw true try typedef typeid typename union unsigned using virtual void volatile
		while xor string time_t size_t wchar_t LONG64 ULONG64 soap type item`) {
		keywords[k] = true
	}
}

// The C++ member name of an XML element or attribute name.
func member(xml string) string {
	n := strings.ReplaceAll(xml, "_", "_USCORE")
	if keywords[n] {
		n += "_"
	}
	return n
}

func cname(name string) string { return "ns1__" + name }

var primitives = map[string]string{
	"string":  "std::string",
	"bool":    "bool",
	"int8":    "xsd__byte",
	"byte":    "xsd__byte",
	"int16":   "short",
	"int32":   "int",
	"int64":   "LONG64",
	"float32": "float",
	"float64": "double",
}

// The member type of a Go type: classes by pointer, optional scalars by
// pointer, arrays as vectors.
func ctype(e ast.Expr, optional bool, where string) string {
	switch t := e.(type) {
	case *ast.StarExpr:
		return ctype(t.X, true, where)
	case *ast.ArrayType:
		if id, ok := t.Elt.(*ast.Ident); ok && id.Name == "byte" {
			return "xsd__base64Binary*"
		}
		return "std::vector<" + ctype(t.Elt, false, where) + ">"
	case *ast.SelectorExpr:
		if x, ok := t.X.(*ast.Ident); ok && x.Name == "time" && t.Sel.Name == "Time" {
			if optional {
				return "xsd__dateTime*"
			}
			return "xsd__dateTime"
		}
	case *ast.Ident:
		n := t.Name
		if n == "AnyType" {
			return "xsd__anyType*"
		}
		if c := classOf(t); c != "" {
			return cname(c) + "*"
		}
		if enums[n] {
			n = "string"
		}
		if p, ok := primitives[n]; ok {
			if optional {
				return p + "*"
			}
			return p
		}
	}
	fail("no mapping for the Go type of %s", where)
	return ""
}

func writeClass(out *bytes.Buffer, c *class) {
	base := "xsd__anyType"
	if c.base != "" {
		base = cname(c.base)
	}
	fmt.Fprintf(out, "class %s : public %s {\npublic:\n", cname(c.name), base)
	for _, f := range c.fields {
		where := c.name + "." + f.xmlName
		switch {
		case f.chardata:
			fmt.Fprintf(out, "    %s __item;\n", ctype(f.goType, false, where))
		case f.attr:
			fmt.Fprintf(out, "    @%s %s;\n", ctype(f.goType, false, where), member(f.xmlName))
		default:
			t := ctype(f.goType, f.optional, where)
			occurs := " 1"
			if f.optional || strings.HasSuffix(t, "*") || strings.HasPrefix(t, "std::vector") {
				occurs = " 0"
			}
			fmt.Fprintf(out, "    %s %s%s;\n", t, member(f.xmlName), occurs)
		}
	}
	out.WriteString("};\n\n")
}

func main() {
	if len(os.Args) != 7 {
		fail("usage: vim25gen GOVMOMI_VIM25_DIR OPERATIONS_LIST VALUE_TYPES_LIST SUPPLEMENT OUTPUT FAULTS_OUTPUT")
	}
	dir := os.Args[1]
	for _, name := range []string{"types/types.go", "types/enum.go"} {
		collect(parseFile(filepath.Join(dir, name)))
	}
	methods := parseFile(filepath.Join(dir, "methods/methods.go"))
	known := map[string]bool{}
	for _, decl := range methods.Decls {
		if fd, ok := decl.(*ast.FuncDecl); ok && fd.Recv == nil {
			known[fd.Name.Name] = true
		}
	}
	for name, c := range classes {
		if c.base != "" {
			derived[c.base] = append(derived[c.base], name)
		}
	}
	for b := range derived {
		sort.Strings(derived[b])
	}

	operations := readList(os.Args[2])
	sort.Strings(operations)
	for _, op := range operations {
		if !known[op] {
			fail("operation %s is not in methods.go", op)
		}
		req := aliases[op]
		if req == "" {
			fail("operation %s has no request type", op)
		}
		reach(req)
		res, ok := classes[op+"Response"]
		if !ok {
			fail("operation %s has no response type", op)
		}
		for _, f := range res.fields {
			reach(classOf(f.goType))
			enumsOf(f.goType)
		}
	}
	for _, v := range readList(os.Args[3]) {
		if enums[v] {
			reachedEnums[v] = true
		} else {
			reach(v)
		}
	}
	// The fault family is whole: a fault of any class may come back.
	reach("MethodFault")

	supplement, err := os.ReadFile(os.Args[4])
	if err != nil {
		fail("%v", err)
	}

	var out bytes.Buffer
	out.WriteString(`// Generated by tools/vim25gen from the vim25 schema; do not edit.
//gsoap ns1 service name: vim25
//gsoap ns1 service namespace: urn:vim25
//gsoap ns1 schema namespace: urn:vim25
//gsoap ns1 schema form: qualified
//gsoap ns1 schema elementForm: qualified
//gsoap ns1 schema attributeForm: unqualified

#import "stl.h"

typedef char xsd__byte;
typedef time_t xsd__dateTime;

class xsd__anyType {
public:
    struct soap* soap;
};

class xsd__base64Binary : public xsd__anyType {
public:
    unsigned char* __ptr;
    int __size;
};

class xsd__string_ : public xsd__anyType { public: std::string __item; };
class xsd__boolean_ : public xsd__anyType { public: bool __item; };
class xsd__byte_ : public xsd__anyType { public: xsd__byte __item; };
class xsd__short_ : public xsd__anyType { public: short __item; };
class xsd__int_ : public xsd__anyType { public: int __item; };
class xsd__long_ : public xsd__anyType { public: LONG64 __item; };
class xsd__float_ : public xsd__anyType { public: float __item; };
class xsd__double_ : public xsd__anyType { public: double __item; };
class xsd__dateTime_ : public xsd__anyType { public: xsd__dateTime __item; };

`)
	names := make([]string, 0, len(reached))
	for n := range reached {
		names = append(names, n)
	}
	sort.Strings(names)
	for _, n := range names {
		fmt.Fprintf(&out, "class %s;\n", cname(n))
	}
	out.WriteString("\n")
	enumNames := make([]string, 0, len(reachedEnums))
	for n := range reachedEnums {
		enumNames = append(enumNames, n)
	}
	sort.Strings(enumNames)
	for _, n := range enumNames {
		fmt.Fprintf(&out, "class %s : public xsd__anyType { public: std::string __item; };\n", cname(n))
	}
	out.WriteString("\n")
	written := map[string]bool{}
	var write func(n string)
	write = func(n string) {
		if written[n] {
			return
		}
		written[n] = true
		c := classes[n]
		if c.base != "" {
			write(c.base)
		}
		if n == "ManagedObjectReference" {
			out.WriteString("class ns1__ManagedObjectReference : public xsd__anyType {\npublic:\n    @std::string type_;\n    std::string __item;\n};\n\n")
			return
		}
		writeClass(&out, c)
	}
	for _, n := range names {
		write(n)
	}
	// The supplement's classes go with the others, its operations (after
	// the line "//-- operations") with the generated ones.
	supplementTypes, supplementOps := supplement, []byte(nil)
	if i := bytes.Index(supplement, []byte("//-- operations")); i >= 0 {
		supplementTypes, supplementOps = supplement[:i], supplement[i:]
	}
	out.Write(supplementTypes)
	out.WriteString("\n")
	for _, op := range operations {
		fmt.Fprintf(&out, "class _ns1__%sResponse {\npublic:\n", member(op))
		for _, f := range classes[op+"Response"].fields {
			t := ctype(f.goType, f.optional, op+"Response."+f.xmlName)
			fmt.Fprintf(&out, "    %s %s 0;\n", t, member(f.xmlName))
		}
		out.WriteString("};\n")
	}
	// Operations follow every type: soapcpp2 reads no class after the first one.
	out.WriteString("\n")
	// An operation's C name spells "_" as "_USCORE", which gSOAP turns back
	// into "_" on the wire (a plain "_" would be sent as "-").
	for _, op := range operations {
		c := member(op)
		fmt.Fprintf(&out, "//gsoap ns1 service method-style: %s document\n", c)
		fmt.Fprintf(&out, "//gsoap ns1 service method-encoding: %s literal\n", c)
		fmt.Fprintf(&out, "//gsoap ns1 service method-action: %s \"urn:vim25/6.5\"\n", c)
		fmt.Fprintf(&out, "int __ns1__%s(%s* ns1__%s, _ns1__%sResponse& ns1__%sResponse);\n\n",
			c, cname(aliases[op]), c, c, c)
	}
	out.Write(supplementOps)
	if err := os.WriteFile(os.Args[5], out.Bytes(), 0o644); err != nil {
		fail("%v", err)
	}
	var faults bytes.Buffer
	faults.WriteString("// Generated by tools/vim25gen: the fault classes of the vim25 header.\n")
	for _, n := range names {
		for b := n; b != ""; b = classes[b].base {
			if b == "MethodFault" {
				fmt.Fprintf(&faults, "WI_VIM25_FAULT(%s)\n", n)
				break
			}
		}
	}
	if err := os.WriteFile(os.Args[6], faults.Bytes(), 0o644); err != nil {
		fail("%v", err)
	}
}

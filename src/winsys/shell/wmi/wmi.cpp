// WMI over the profile's wmi: section: locator, services, a small WQL,
// enumerations, class objects and asynchronous queries on own threads.
#include "winsys/wmi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/wmi_hooks.h"
#include "internal/com_classes.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "text/text_internal.h"
#include "winsys/testing_wmi.h"

const CLSID CLSID_WbemLocator = {
    0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IWbemLocator = {
    0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IWbemServices = {
    0x9556dc99, 0x828c, 0x11cf, {0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7}};
const IID IID_IEnumWbemClassObject = {
    0x027947e1, 0xd731, 0x11ce, {0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IWbemClassObject = {
    0xdc12a681, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IWbemObjectSink = {
    0x7c857801, 0x7381, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

namespace winsys {
namespace {

// --- Text ------------------------------------------------------------------

char16_t Fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

std::u16string Bstr(const BSTR s) {
    return s ? std::u16string(s, SysStringLen(s)) : u"";
}

// --- The repository ----------------------------------------------------------

struct Value {
    enum Kind { Null, String, Int, Bool } kind = Null;
    std::u16string text;
    long long number = 0;
    bool flag = false;
};

struct Instance {
    std::u16string className;
    std::vector<std::pair<std::u16string, Value>> properties;
    const Value* Find(const std::u16string& name) const {
        for (const auto& p : properties)
            if (SameNoCase(p.first, name)) return &p.second;
        return nullptr;
    }
};

Value FromYaml(const YAML::Node& n) {
    Value v;
    if (!n || n.IsNull()) return v;
    if (!n.IsScalar()) return v;
    std::string s = n.Scalar();
    if (n.Tag() != "!") {  // plain scalars may be numbers or booleans
        try {
            size_t used = 0;
            long long x = std::stoll(s, &used, 0);
            if (used == s.size()) {
                v.kind = Value::Int;
                v.number = x;
                return v;
            }
        } catch (...) {
        }
        if (s == "true" || s == "false") {
            v.kind = Value::Bool;
            v.flag = s == "true";
            return v;
        }
    }
    v.kind = Value::String;
    v.text = Utf8ToUtf16(s);
    return v;
}

// The namespace node of the profile for `name`; false when it has none.
bool FindNamespace(const std::u16string& name, YAML::Node* out) {
    const YAML::Node& doc = Profile().document;
    if (!doc || !doc.IsMap() || !doc["wmi"] || !doc["wmi"].IsMap()) return false;
    for (const auto& ns : doc["wmi"]) {
        if (SameNoCase(Utf8ToUtf16(ns.first.as<std::string>()), name)) {
            *out = ns.second;
            return true;
        }
    }
    return false;
}

bool KnownNamespace(const std::u16string& name) {
    YAML::Node n;
    return FindNamespace(name, &n) || SameNoCase(name, u"root\\cimv2") ||
           SameNoCase(name, u"root\\default");
}

// Whether Windows itself defines `cls` in root\cimv2 on the profile's
// system. A defined class that the profile lists no instances of answers a
// query with an empty result, as on Windows, where the class exists whether
// or not anything is installed.
bool SystemClass(const std::u16string& ns, const std::u16string& cls) {
    if (!SameNoCase(ns, u"root\\cimv2")) return false;
    const MachineProfile& p = Profile();
    const bool atLeast61 = p.majorVersion > 6 || (p.majorVersion == 6 && p.minorVersion >= 1);
    const bool server = p.productType != 1;  // VER_NT_WORKSTATION
    struct Known {
        const char16_t* name;
        bool present;
    } const known[] = {
        {u"Win32_QuickFixEngineering", true},
        {u"Win32_OptionalFeature", atLeast61},
        {u"Win32_ServerFeature", server && p.majorVersion >= 6},
    };
    for (const Known& k : known)
        if (SameNoCase(cls, k.name)) return k.present;
    return false;
}

// The instances of a class; false when the class is unknown.
bool Instances(const std::u16string& ns, const std::u16string& cls,
               std::vector<std::shared_ptr<Instance>>* out) {
    YAML::Node n;
    if (!FindNamespace(ns, &n) || !n.IsMap()) return SystemClass(ns, cls);
    for (const auto& c : n) {
        std::u16string name = Utf8ToUtf16(c.first.as<std::string>());
        if (!SameNoCase(name, cls)) continue;
        if (c.second.IsSequence()) {
            for (const auto& item : c.second) {
                auto inst = std::make_shared<Instance>();
                inst->className = name;
                if (item.IsMap())
                    for (const auto& p : item)
                        inst->properties.emplace_back(Utf8ToUtf16(p.first.as<std::string>()),
                                                      FromYaml(p.second));
                out->push_back(inst);
            }
        }
        return true;
    }
    return SystemClass(ns, cls);
}

// --- WQL -----------------------------------------------------------------------

struct Condition {
    std::u16string property;
    bool equal = true;
    Value value;
};

struct Query {
    std::vector<std::u16string> properties;  // empty: *
    std::u16string className;
    std::vector<Condition> conditions;
};

class Lexer {
public:
    explicit Lexer(std::u16string text) : s_(std::move(text)) {}
    void Space() {
        while (i_ < s_.size() &&
               (s_[i_] == u' ' || s_[i_] == u'\t' || s_[i_] == u'\r' || s_[i_] == u'\n'))
            ++i_;
    }
    bool End() {
        Space();
        return i_ >= s_.size();
    }
    // A name: letters, digits, underscores.
    bool Name(std::u16string* out) {
        Space();
        size_t start = i_;
        while (i_ < s_.size() && (s_[i_] == u'_' || (s_[i_] >= u'0' && s_[i_] <= u'9') ||
                                  (Fold(s_[i_]) >= u'a' && Fold(s_[i_]) <= u'z')))
            ++i_;
        *out = s_.substr(start, i_ - start);
        return !out->empty();
    }
    bool Keyword(const char16_t* word) {
        Space();
        size_t save = i_;
        std::u16string name;
        if (Name(&name) && SameNoCase(name, word)) return true;
        i_ = save;
        return false;
    }
    bool Symbol(const char16_t* sym) {
        Space();
        size_t n = std::char_traits<char16_t>::length(sym);
        if (s_.compare(i_, n, sym) == 0) {
            i_ += n;
            return true;
        }
        return false;
    }
    bool Literal(Value* v) {
        Space();
        if (i_ >= s_.size()) return false;
        char16_t q = s_[i_];
        if (q == u'\'' || q == u'"') {
            ++i_;
            std::u16string text;
            while (i_ < s_.size() && s_[i_] != q) {
                if (s_[i_] == u'\\' && i_ + 1 < s_.size()) ++i_;
                text += s_[i_++];
            }
            if (i_ >= s_.size()) return false;  // unterminated
            ++i_;
            v->kind = Value::String;
            v->text = text;
            return true;
        }
        if (Keyword(u"NULL")) {
            v->kind = Value::Null;
            return true;
        }
        if (Keyword(u"TRUE") || Keyword(u"FALSE")) {
            v->kind = Value::Bool;
            v->flag = Fold(s_[i_ - 1]) == u'e' && Fold(s_[i_ - 2]) == u'u';
            return true;
        }
        size_t start = i_;
        if (i_ < s_.size() && s_[i_] == u'-') ++i_;
        while (i_ < s_.size() && s_[i_] >= u'0' && s_[i_] <= u'9') ++i_;
        if (i_ == start || (i_ == start + 1 && s_[start] == u'-')) return false;
        v->kind = Value::Int;
        v->number = 0;
        bool negative = s_[start] == u'-';
        for (size_t k = start + (negative ? 1 : 0); k < i_; ++k)
            v->number = v->number * 10 + (s_[k] - u'0');
        if (negative) v->number = -v->number;
        return true;
    }

private:
    std::u16string s_;
    size_t i_ = 0;
};

bool ParseQuery(const std::u16string& text, Query* q) {
    Lexer l(text);
    if (!l.Keyword(u"SELECT")) return false;
    if (!l.Symbol(u"*")) {
        do {
            std::u16string p;
            if (!l.Name(&p)) return false;
            q->properties.push_back(p);
        } while (l.Symbol(u","));
    }
    if (!l.Keyword(u"FROM") || !l.Name(&q->className)) return false;
    if (l.End()) return true;
    if (!l.Keyword(u"WHERE")) return false;
    do {
        Condition c;
        if (!l.Name(&c.property)) return false;
        if (l.Symbol(u"<>") || l.Symbol(u"!=")) {
            c.equal = false;
        } else if (!l.Symbol(u"=")) {
            return false;
        }
        if (!l.Literal(&c.value)) return false;
        q->conditions.push_back(c);
    } while (l.Keyword(u"AND"));
    return l.End();
}

bool Matches(const Instance& inst, const Condition& c) {
    const Value* v = inst.Find(c.property);
    bool same;
    if (!v || v->kind == Value::Null || c.value.kind == Value::Null) {
        same = (!v || v->kind == Value::Null) && c.value.kind == Value::Null;
    } else if (v->kind == Value::String && c.value.kind == Value::String) {
        same = SameNoCase(v->text, c.value.text);
    } else if (v->kind == Value::Int && c.value.kind == Value::Int) {
        same = v->number == c.value.number;
    } else if (v->kind == Value::Bool && c.value.kind == Value::Bool) {
        same = v->flag == c.value.flag;
    } else {
        same = false;
    }
    return c.equal ? same : !same;
}

// --- COM objects -------------------------------------------------------------

template <class Interface>
class ComObject : public Interface {
public:
    virtual ~ComObject() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    HRESULT Answer(REFIID riid, const IID& own, void** ppv) {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == own) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> refs_{1};
};

class ClassObject : public ComObject<IWbemClassObject> {
public:
    ClassObject(std::shared_ptr<const Instance> inst, std::vector<std::u16string> projection)
        : inst_(std::move(inst)), projection_(std::move(projection)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return Answer(riid, IID_IWbemClassObject, ppv);
    }
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG /*lFlags*/, VARIANT* pVal, CIMTYPE* pType,
                                  LONG* plFlavor) override {
        HRESULT forced;
        if (WmiStepFails("Get", &forced)) return forced;
        if (!wszName) return WBEM_E_INVALID_PARAMETER;
        std::u16string name(wszName);
        if (plFlavor) *plFlavor = 0;
        if (SameNoCase(name, u"__CLASS")) {
            if (pVal) {
                VariantInit(pVal);
                pVal->vt = VT_BSTR;
                pVal->bstrVal = SysAllocString(inst_->className.c_str());
            }
            if (pType) *pType = CIM_STRING;
            return S_OK;
        }
        if (!projection_.empty()) {
            bool listed = false;
            for (const auto& p : projection_) listed |= SameNoCase(p, name);
            if (!listed) return WBEM_E_NOT_FOUND;
        }
        const Value* v = inst_->Find(name);
        if (!v) return WBEM_E_NOT_FOUND;
        if (pVal) {
            VariantInit(pVal);
            switch (v->kind) {
                case Value::Null:
                    pVal->vt = VT_NULL;
                    break;
                case Value::String:
                    pVal->vt = VT_BSTR;
                    pVal->bstrVal =
                        SysAllocStringLen(v->text.data(), static_cast<UINT>(v->text.size()));
                    break;
                case Value::Int:
                    pVal->vt = VT_I4;
                    pVal->lVal = static_cast<LONG>(v->number);
                    break;
                case Value::Bool:
                    pVal->vt = VT_BOOL;
                    pVal->boolVal = v->flag ? VARIANT_TRUE : VARIANT_FALSE;
                    break;
            }
        }
        if (pType)
            *pType = v->kind == Value::Int    ? CIM_SINT32
                     : v->kind == Value::Bool ? CIM_BOOLEAN
                                              : CIM_STRING;
        return S_OK;
    }

private:
    std::shared_ptr<const Instance> inst_;
    std::vector<std::u16string> projection_;
};

using Objects = std::vector<IWbemClassObject*>;

void ReleaseAll(Objects& objects) {
    for (auto* o : objects) o->Release();
    objects.clear();
}

class Enumerator : public ComObject<IEnumWbemClassObject> {
public:
    explicit Enumerator(Objects objects, size_t position = 0)
        : objects_(std::move(objects)), position_(position) {}
    ~Enumerator() override { ReleaseAll(objects_); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return Answer(riid, IID_IEnumWbemClassObject, ppv);
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        std::lock_guard<std::mutex> g(lock_);
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next(LONG /*lTimeout*/, ULONG uCount, IWbemClassObject** apObjects,
                                   ULONG* puReturned) override {
        HRESULT forced;
        if (WmiStepFails("Next", &forced)) return forced;
        if (!apObjects || !puReturned) return WBEM_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(lock_);
        ULONG n = 0;
        while (n < uCount && position_ < objects_.size()) {
            apObjects[n] = objects_[position_++];
            apObjects[n]->AddRef();
            ++n;
        }
        *puReturned = n;
        return n == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG uCount, IWbemObjectSink* pSink) override {
        if (!pSink) return WBEM_E_INVALID_PARAMETER;
        Objects batch;
        {
            std::lock_guard<std::mutex> g(lock_);
            while (batch.size() < uCount && position_ < objects_.size())
                batch.push_back(objects_[position_++]);
        }
        if (!batch.empty()) pSink->Indicate(static_cast<LONG>(batch.size()), batch.data());
        pSink->SetStatus(WBEM_STATUS_COMPLETE, batch.size() < uCount ? WBEM_S_FALSE : S_OK, nullptr,
                         nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** ppEnum) override {
        if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(lock_);
        for (auto* o : objects_) o->AddRef();
        *ppEnum = new Enumerator(objects_, position_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(LONG /*lTimeout*/, ULONG nCount) override {
        std::lock_guard<std::mutex> g(lock_);
        size_t left = objects_.size() - position_;
        size_t n = std::min<size_t>(nCount, left);
        position_ += n;
        return n < nCount ? WBEM_S_FALSE : WBEM_S_NO_ERROR;
    }

private:
    std::mutex lock_;
    Objects objects_;
    size_t position_;
};

// --- Recorded calls and async behaviour -------------------------------------------

std::mutex g_lock;
std::vector<testing::WmiConnectCall> g_connects;
std::vector<std::u16string> g_queries;
DWORD g_asyncDelay = 0;
HRESULT g_asyncStatus = S_OK;

struct AsyncCall {
    IWbemObjectSink* sink = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false;
};
std::list<std::shared_ptr<AsyncCall>> g_calls;

void Reset() {
    std::lock_guard<std::mutex> g(g_lock);
    g_connects.clear();
    g_queries.clear();
    g_asyncDelay = 0;
    g_asyncStatus = S_OK;
}
const bool g_reset = (AddResetHook(&Reset), true);

// Runs a query: the result objects (one reference each) or a failure.
HRESULT RunQuery(const std::u16string& ns, const std::u16string& text, Objects* out) {
    Query q;
    if (!ParseQuery(text, &q)) return WBEM_E_INVALID_QUERY;
    std::vector<std::shared_ptr<Instance>> all;
    if (!Instances(ns, q.className, &all)) return WBEM_E_INVALID_CLASS;
    for (const auto& inst : all) {
        bool ok = true;
        for (const auto& c : q.conditions) ok = ok && Matches(*inst, c);
        if (ok) out->push_back(new ClassObject(inst, q.properties));
    }
    return S_OK;
}

class Services : public ComObject<IWbemServices> {
public:
    explicit Services(std::u16string ns) : ns_(std::move(ns)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return Answer(riid, IID_IWbemServices, ppv);
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* pSink) override {
        HRESULT forced;
        if (WmiStepFails("CancelAsyncCall", &forced)) return forced;
        if (!pSink) return WBEM_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> g(g_lock);
        for (auto& c : g_calls) {
            if (c->sink != pSink) continue;
            {
                std::lock_guard<std::mutex> cg(c->lock);
                c->cancelled = true;
            }
            c->changed.notify_all();
            return S_OK;
        }
        return WBEM_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR strFilter, LONG /*lFlags*/,
                                                 IWbemContext* /*pCtx*/,
                                                 IEnumWbemClassObject** ppEnum) override {
        if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
        *ppEnum = nullptr;
        HRESULT forced;
        if (WmiStepFails("CreateInstanceEnum", &forced)) return forced;
        std::u16string cls = Bstr(strFilter);
        std::vector<std::shared_ptr<Instance>> all;
        if (cls.empty() || !Instances(ns_, cls, &all)) return WBEM_E_INVALID_CLASS;
        Objects objects;
        for (const auto& inst : all) objects.push_back(new ClassObject(inst, {}));
        *ppEnum = new Enumerator(std::move(objects));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery,
                                        LONG /*lFlags*/, IWbemContext* /*pCtx*/,
                                        IEnumWbemClassObject** ppEnum) override {
        if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
        *ppEnum = nullptr;
        Record(strQuery);
        HRESULT forced;
        if (WmiStepFails("ExecQuery", &forced)) return forced;
        if (!SameNoCase(Bstr(strQueryLanguage), u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
        Objects objects;
        HRESULT hr = RunQuery(ns_, Bstr(strQuery), &objects);
        if (FAILED(hr)) return hr;
        *ppEnum = new Enumerator(std::move(objects));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR strQueryLanguage, const BSTR strQuery,
                                             LONG lFlags, IWbemContext* /*pCtx*/,
                                             IWbemObjectSink* pResponseHandler) override {
        if (!pResponseHandler) return WBEM_E_INVALID_PARAMETER;
        Record(strQuery);
        HRESULT forced;
        if (WmiStepFails("ExecQueryAsync", &forced)) return forced;
        if (!SameNoCase(Bstr(strQueryLanguage), u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
        auto call = std::make_shared<AsyncCall>();
        call->sink = pResponseHandler;
        pResponseHandler->AddRef();  // held until the call has ended
        DWORD delay;
        HRESULT status;
        {
            std::lock_guard<std::mutex> g(g_lock);
            delay = g_asyncDelay;
            status = g_asyncStatus;
            g_calls.push_back(call);
        }
        std::u16string ns = ns_, text = Bstr(strQuery);
        bool progress = (lFlags & WBEM_FLAG_SEND_STATUS) != 0;
        std::thread([call, ns, text, delay, status, progress] {
            IWbemObjectSink* sink = call->sink;
            if (progress) sink->SetStatus(WBEM_STATUS_PROGRESS, S_OK, nullptr, nullptr);
            bool cancelled;
            {
                std::unique_lock<std::mutex> cg(call->lock);
                auto done = [&] { return call->cancelled; };
                if (delay == INFINITE) {
                    call->changed.wait(cg, done);
                } else {
                    call->changed.wait_for(cg, std::chrono::milliseconds(delay), done);
                }
                cancelled = call->cancelled;
            }
            HRESULT result = WBEM_E_CALL_CANCELLED;
            if (!cancelled) {
                Objects objects;
                result = FAILED(status) ? status : RunQuery(ns, text, &objects);
                if (SUCCEEDED(result) && !objects.empty())
                    sink->Indicate(static_cast<LONG>(objects.size()), objects.data());
                ReleaseAll(objects);
            }
            {
                std::lock_guard<std::mutex> g(g_lock);
                g_calls.remove(call);
            }
            sink->SetStatus(WBEM_STATUS_COMPLETE, result, nullptr, nullptr);
            sink->Release();
        }).detach();
        return S_OK;
    }

private:
    static void Record(const BSTR q) {
        std::lock_guard<std::mutex> g(g_lock);
        g_queries.push_back(Bstr(q));
    }
    std::u16string ns_;
};

// Splits "\\machine\namespace"; false when the machine is another one.
bool LocalResource(const std::u16string& resource, std::u16string* ns, bool* remote) {
    *remote = false;
    if (resource.size() >= 2 && (resource[0] == u'\\' || resource[0] == u'/') &&
        (resource[1] == u'\\' || resource[1] == u'/')) {
        size_t end = resource.find_first_of(u"\\/", 2);
        if (end == std::u16string::npos) return false;
        std::u16string machine = resource.substr(2, end - 2);
        const auto& p = Profile();
        *remote = !(machine == u"." || SameNoCase(machine, u"localhost") ||
                    SameNoCase(machine, p.computerName) ||
                    (!p.dnsHostName.empty() && SameNoCase(machine, p.dnsHostName)));
        *ns = resource.substr(end + 1);
        return true;
    }
    *ns = resource;
    return true;
}

class Locator : public ComObject<IWbemLocator> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return Answer(riid, IID_IWbemLocator, ppv);
    }
    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR strUser,
                                            const BSTR strPassword, const BSTR strLocale,
                                            LONG /*lSecurityFlags*/, const BSTR /*strAuthority*/,
                                            IWbemContext* /*pCtx*/,
                                            IWbemServices** ppNamespace) override {
        testing::WmiConnectCall call;
        call.resource = Bstr(strNetworkResource);
        call.hasUser = strUser != nullptr;
        call.user = Bstr(strUser);
        call.hasPassword = strPassword != nullptr;
        call.password = Bstr(strPassword);
        call.locale = Bstr(strLocale);
        call.result = Connect(call, ppNamespace);
        std::lock_guard<std::mutex> g(g_lock);
        g_connects.push_back(call);
        return call.result;
    }

private:
    static HRESULT Connect(const testing::WmiConnectCall& call, IWbemServices** ppNamespace) {
        if (!ppNamespace) return WBEM_E_INVALID_PARAMETER;
        *ppNamespace = nullptr;
        HRESULT forced;
        if (WmiStepFails("ConnectServer", &forced)) return forced;
        std::u16string ns;
        bool remote;
        if (!LocalResource(call.resource, &ns, &remote) || ns.empty())
            return WBEM_E_INVALID_NAMESPACE;
        if (remote) return WBEM_E_TRANSPORT_FAILURE;
        if (!call.user.empty() || !call.password.empty()) return WBEM_E_LOCAL_CREDENTIALS;
        if (!KnownNamespace(ns)) return WBEM_E_INVALID_NAMESPACE;
        *ppNamespace = new Services(ns);
        return S_OK;
    }
};

HRESULT MakeLocator(REFIID riid, void** ppv) {
    auto* l = new Locator;
    HRESULT hr = l->QueryInterface(riid, ppv);
    l->Release();
    return hr;
}
const bool g_registered = RegisterComClass(CLSID_WbemLocator, &MakeLocator);

}  // namespace

namespace testing {

std::vector<WmiConnectCall> WmiConnectCalls() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_connects;
}

std::vector<std::u16string> WmiQueries() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_queries;
}

void SetWmiAsyncBehaviour(DWORD delayMs, HRESULT status) {
    std::lock_guard<std::mutex> g(g_lock);
    g_asyncDelay = delayMs;
    g_asyncStatus = status;
}

}  // namespace testing
}  // namespace winsys

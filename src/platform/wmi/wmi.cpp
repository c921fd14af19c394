// WMI access: the service provider, classes, iterators and instances, the
// asynchronous sink and the replaying enumeration, and the query error kind.
#include "platform/wmi.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <vector>

#include "core/messages.h"
#include "core/trace.h"

// Runs WMI queries over COM and hands out the results through iterators and property reads, with
// failures reported as errors that carry the HRESULT. A connection is opened and given its
// security blanket first; a class object then builds WQL text, runs it and wraps the enumeration
// in an iterator that owns it. The synchronous routes set a blanket on that enumeration too,
// because each proxy carries its own. The asynchronous route gathers objects in a sink, waits for
// its event while messages are dispatched, and replays them from memory, so callers read both
// routes alike.
WI_SOURCE_FILE("core/common/wmi");

namespace Windows {

namespace {

constexpr std::uint32_t kProxyBlanketFailed = 0x1403E9;
constexpr std::uint32_t kLocatorFailed = 0x1403EA;
constexpr std::uint32_t kConnectFailed = 0x1403EC;
constexpr std::uint32_t kEnumerateFailed = 0x1403EE;
constexpr std::uint32_t kInstancesFailed = 0x1403F0;
constexpr std::uint32_t kPropertyFailed = 0x1403F3;
constexpr std::uint32_t kSelectFailed = 0x1403F4;
constexpr std::uint32_t kSelectAsyncFailed = 0x1403F5;

// Has to be a macro: __LINE__ must expand at the place of use for the location to name that line.
#define HERE(function) WI_LOCATION_AT(function, __LINE__)

const char16_t* Text(std::uint32_t number) {
    return Common::GetMessageText(number);
}

// --- The query error kind ------------------------------------------------------

constexpr Common::ErrorParam kQueryParams[] = {{"Query", Common::ErrorParamType::Wide}};
// The kind has one wide-string parameter, and MakeWmiQueryError passes one value, the query text,
// to fill it; the two lists must be changed together.
constexpr Common::ErrorKind kQueryKind(kQueryParams, "Query,$module");

// --- BSTR helpers --------------------------------------------------------------

BSTR MakeBstr(const std::u16string& s) {
    // The explicit length keeps embedded nulls, and an empty string still gives an allocated BSTR,
    // so a null result means that memory ran out.
    BSTR b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    if (!b) throw WmiStringError(E_OUTOFMEMORY);
    return b;
}

// A BSTR owned for one call.
class OwnedBstr {
public:
    explicit OwnedBstr(const std::u16string& s) : b_(MakeBstr(s)) {}
    ~OwnedBstr() { SysFreeString(b_); }
    // A copy would hold the same pointer and free it twice.
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    BSTR get() const { return b_; }

private:
    BSTR b_;
};

// Expands a small printf subset by hand: %s, %d, %u, %x, %X and %%, with an optional zero flag and
// width. For example, "%08X" with 0x1F converts to "1F" and is padded on the left to "0000001F".
// The argument types must match the format, as va_arg cannot check them. A null format gives an
// empty string.
std::u16string FormatText(const char16_t* format, va_list args) {
    std::u16string out;
    for (const char16_t* p = format; p && *p && out.size() < 1023; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        ++p;
        bool zero = false;
        int width = 0;
        if (*p == u'0') {
            zero = true;
            ++p;
        }
        while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
        // One 'l' is skipped, so %ls reads the same wide string as %s, and %ld reads an int, which
        // is as wide as a Windows long.
        if (*p == u'l') ++p;
        std::u16string piece;
        switch (*p) {
            case u's': {
                const char16_t* s = va_arg(args, const char16_t*);
                piece = s ? s : u"(null)";
                break;
            }
            case u'd': {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%d", va_arg(args, int));
                for (char* c = buf; *c; ++c) piece += static_cast<char16_t>(*c);
                break;
            }
            case u'u':
            case u'x':
            case u'X': {
                char buf[16];
                std::snprintf(buf, sizeof buf,
                              *p == u'u'   ? "%u"
                              : *p == u'x' ? "%x"
                                           : "%X",
                              va_arg(args, unsigned));
                for (char* c = buf; *c; ++c) piece += static_cast<char16_t>(*c);
                break;
            }
            case u'%':
                piece = u"%";
                break;
            // The format ended right after '%'. Returning here keeps the loop's ++p from stepping
            // past the terminator.
            case 0:
                return out;
            default:
                // An unknown conversion is copied through with its '%' and takes no argument from
                // the list.
                piece = std::u16string(u"%") + *p;
        }
        while (static_cast<int>(piece.size()) < width)
            piece.insert(piece.begin(), zero ? u'0' : u' ');
        out += piece;
    }
    // The loop checks the length only between pieces, so the last piece can overshoot: 1020
    // characters plus a 10-character string make 1030, cut here to 1023.
    if (out.size() > 1023) out.resize(1023);
    return out;
}

// Replaces each "%ls" with the name and copies all else as it stands, so other conversions stay
// visible in the text. The inserted name is not scanned again, so a '%' inside it does no harm. A
// null name inserts nothing, and the result is cut to 1023 characters.
std::u16string FormatOne(const char16_t* format, const char16_t* name) {
    std::u16string out;
    for (const char16_t* p = format; p && *p; ++p) {
        if (p[0] == u'%' && p[1] == u'l' && p[2] == u's') {
            out += name ? name : u"";
            p += 2;
        } else {
            out += *p;
        }
    }
    if (out.size() > 1023) out.resize(1023);
    return out;
}

// Sets the authentication and impersonation levels on one proxy. With a user name it passes an
// explicit identity; with an empty or null one it passes none, and the password is then ignored.
HRESULT ApplyBlanket(IUnknown* proxy, BSTR user, BSTR password, DWORD authnLevel, DWORD impLevel) {
    std::u16string u = BstrToWString(user), domain, name;
    SEC_WINNT_AUTH_IDENTITY_W identity{};
    std::u16string pw = BstrToWString(password);
    if (!u.empty()) {
        SplitDomainUser(u, domain, name);
        // The identity only points into name, domain and pw, so these strings must stay alive and
        // unchanged until CoSetProxyBlanket has returned. Lengths count characters, not bytes.
        identity.User = reinterpret_cast<unsigned short*>(name.data());
        identity.UserLength = static_cast<ULONG>(name.size());
        identity.Domain =
            domain.empty() ? nullptr : reinterpret_cast<unsigned short*>(domain.data());
        identity.DomainLength = static_cast<ULONG>(domain.size());
        identity.Password = reinterpret_cast<unsigned short*>(pw.data());
        identity.PasswordLength = static_cast<ULONG>(pw.size());
        identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
    }
    return CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_NONE, nullptr, authnLevel,
                             impLevel, u.empty() ? nullptr : &identity, EOAC_DYNAMIC_CLOAKING);
}

// --- The asynchronous sink and the replaying enumeration -------------------------

void ReleaseAll(std::vector<IWbemClassObject*>& objects) {
    for (auto* o : objects) o->Release();
    objects.clear();
}

// An enumeration over objects already in memory. The constructor takes over one reference for each
// object in the vector without adding its own, and the destructor releases them. Position_ never
// exceeds the vector's size, which keeps the "left" subtractions below from wrapping around.
class VectorEnumWbem final : public IEnumWbemClassObject {
public:
    VectorEnumWbem(std::vector<IWbemClassObject*> objects, ULONG position)
        : Objects_(std::move(objects)), Position_(position) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumWbemClassObject) {
            *ppv = static_cast<IEnumWbemClassObject*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --Refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        Position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects,
                                   ULONG* returned) override {
        if (!objects) return E_POINTER;
        // With more than one object requested, the caller needs the count to know how many slots
        // were filled.
        if (count > 1 && !returned) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && Position_ < Objects_.size()) {
            objects[n] = Objects_[Position_++];
            // The caller receives its own reference; the vector keeps its own for a later Reset or
            // Clone.
            objects[n]->AddRef();
            ++n;
        }
        if (returned) *returned = n;
        // S_OK means that the full count was delivered. With 3 objects left and 5 requested, 3 are
        // returned with WBEM_S_FALSE. The timeout is ignored because nothing has to be waited for.
        return n == count ? S_OK : WBEM_S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG count, IWbemObjectSink* sink) override {
        if (!sink) return E_POINTER;
        ULONG left = static_cast<ULONG>(Objects_.size()) - Position_;
        ULONG n = count < left ? count : left;
        if (n != 0) {
            // The sink borrows the objects for the call and must add a reference to any it keeps.
            // The position moves only after success, so a refused batch can be requested again.
            HRESULT hr = sink->Indicate(static_cast<LONG>(n), Objects_.data() + Position_);
            if (FAILED(hr)) return hr;
            Position_ += n;
        }
        HRESULT hr = sink->SetStatus(WBEM_STATUS_COMPLETE, n < count ? 1 : 0, nullptr, nullptr);
        return FAILED(hr) ? hr : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** out) override {
        if (!out) return E_POINTER;
        std::vector<IWbemClassObject*> copy = Objects_;
        // The clone shares the objects but needs a reference of its own to each, as its destructor
        // will release them. It starts at the current position, not at the beginning.
        for (auto* o : copy) o->AddRef();
        auto* e = new (std::nothrow) VectorEnumWbem(std::move(copy), Position_);
        if (!e) {
            // No clone exists to release the references just added, so they are dropped here
            // through Objects_, which holds the same pointers.
            for (auto* o : Objects_) o->Release();
            return E_OUTOFMEMORY;
        }
        *out = e;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG count) override {
        ULONG left = static_cast<ULONG>(Objects_.size()) - Position_;
        // Clamped to the end: skipping 5 with 3 left moves by 3 and returns 1, while a full skip
        // returns 0.
        ULONG n = count < left ? count : left;
        Position_ += n;
        return n < count ? 1 : 0;
    }

private:
    ~VectorEnumWbem() { ReleaseAll(Objects_); }
    // The count starts at 1 for the creator, who must not add a reference before handing the
    // object on.
    std::atomic<ULONG> Refs_{1};
    std::vector<IWbemClassObject*> Objects_;
    ULONG Position_;
};

}  // namespace

// Receives the results of one asynchronous query. Indicate gathers objects, SetStatus records the
// final result and sets the event, and the waiter then reads Status and TakeEnumeration. Callbacks
// may arrive on other threads, so Lock_ guards both the status and the vector. The destructor is
// private because the lifetime belongs to the reference count.
class WmiAsyncSink : public IWbemObjectSink {
public:
    // A manual-reset event stays set once the query completes, so a wait that starts after
    // completion still returns at once. Creation can fail, hence Valid.
    WmiAsyncSink() : Event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    bool Valid() const { return Event_ != nullptr; }
    HANDLE Event() const { return Event_; }
    HRESULT Status() {
        std::lock_guard<std::mutex> g(Lock_);
        return Status_;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IWbemObjectSink) {
            *ppv = static_cast<IWbemObjectSink*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --Refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override {
        if (!objects) return E_POINTER;
        std::lock_guard<std::mutex> g(Lock_);
        for (LONG i = 0; i < count; ++i) {
            if (!objects[i]) continue;
            // WMI lends the objects only for the length of this call, so keeping them takes a
            // reference.
            objects[i]->AddRef();
            Objects_.push_back(objects[i]);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT result, BSTR,
                                        IWbemClassObject*) override {
        if (flags != WBEM_STATUS_COMPLETE) return S_OK;  // progress reports
        {
            std::lock_guard<std::mutex> g(Lock_);
            Status_ = result;
        }
        // Set after the status is stored, so a thread woken by the event reads the final result
        // and not the initial one.
        SetEvent(Event_);
        return S_OK;
    }
    // Builds an enumeration from the objects gathered so far, starting at the first. The sink
    // keeps its own references, so both can be released independently. Meant to be called after
    // the event is set, when the set of objects is complete.
    HRESULT TakeEnumeration(IEnumWbemClassObject** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<IWbemClassObject*> copy;
        {
            std::lock_guard<std::mutex> g(Lock_);
            copy = Objects_;
        }
        for (auto* o : copy) o->AddRef();
        auto* e = new (std::nothrow) VectorEnumWbem(std::move(copy), 0);
        if (!e) return E_OUTOFMEMORY;
        *out = e;
        return S_OK;
    }

private:
    virtual ~WmiAsyncSink() {
        if (Event_) CloseHandle(Event_);
        ReleaseAll(Objects_);
    }
    std::atomic<ULONG> Refs_{1};
    std::mutex Lock_;
    HANDLE Event_;
    HRESULT Status_ = 1;
    std::vector<IWbemClassObject*> Objects_;
};

Common::Error MakeWmiQueryError(const Common::ErrorLocation& location, std::uint32_t code,
                                const char16_t* text, const char16_t* query) {
    return Common::MakeError(kQueryKind, location, code, text, {query});
}

// Connects to a namespace and returns the service pointer with one reference, which the caller
// must release. Success is told by an empty error; on failure *services is left untouched.
void InitializeWMIServiceProvider(Common::Error& error, BSTR machine, BSTR user, BSTR password,
                                  BSTR ns, IWbemServices** services, DWORD authnLevel,
                                  DWORD impLevel) {
    const char* fn = "Windows::InitializeWMIServiceProvider";
    error = Common::Error();
    auto security = [] {
        return CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_DYNAMIC_CLOAKING,
                                    nullptr);
    };
    // Process-wide security can be set only once, so a failure because it is already set is
    // ignored. Only a thread without COM gets a second try, after CoInitialize.
    if (security() == CO_E_NOTINITIALIZED && SUCCEEDED(CoInitialize(nullptr))) security();

    IWbemLocator* locator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWbemLocator, reinterpret_cast<void**>(&locator));
    if (FAILED(hr)) {
        error = Common::Error::ErrorWithText(HERE(fn), kLocatorFailed, Text(1886));
        error.AddHResult(hr);
        return;
    }
    std::u16string resource;
    std::u16string m = BstrToWString(machine), n = BstrToWString(ns);
    // A machine name turns the namespace into a remote path: "PC1" and "root\cimv2" give
    // "\\PC1\root\cimv2". With no machine the namespace is used alone, which means the local one.
    if (!m.empty()) resource = u"\\\\" + m + u"\\";
    resource += n;
    OwnedBstr res(resource), locale(u"MS_409");
    bool hasUser = SysStringLen(user) != 0, hasPassword = SysStringLen(password) != 0;
    IWbemServices* svc = nullptr;
    hr = locator->ConnectServer(res.get(), hasUser ? user : nullptr,
                                hasPassword ? password : nullptr, locale.get(), 0, nullptr, nullptr,
                                &svc);
    // WMI refuses explicit credentials for a local connection, so the call is repeated as the
    // current user.
    if (hr == WBEM_E_LOCAL_CREDENTIALS)
        hr = locator->ConnectServer(res.get(), nullptr, nullptr, locale.get(), 0, nullptr, nullptr,
                                    &svc);
    locator->Release();
    if (FAILED(hr)) {
        error = Common::Error::ErrorWithText(HERE(fn), kConnectFailed, Text(1797));
        error.AddHResult(hr);
        return;
    }
    // Calls through the new proxy use its own security settings, so the requested levels are
    // applied before it is handed out.
    hr = ApplyBlanket(svc, user, password, authnLevel, impLevel);
    if (FAILED(hr)) {
        svc->Release();
        error = Common::Error::ErrorWithText(HERE(fn), kProxyBlanketFailed, Text(2025));
        error.AddHResult(hr);
        return;
    }
    *services = svc;
}

// --- WmiIterator -------------------------------------------------------------------

WmiIterator::WmiIterator(IEnumWbemClassObject* enumeration, const std::u16string& query)
    : Enumeration_(enumeration), Query_(MakeBstr(query)) {}

WmiIterator::~WmiIterator() {
    // The iterator took over the creator's reference, as its constructor adds none; the caller
    // must not release the enumeration as well.
    if (Enumeration_) Enumeration_->Release();
    SysFreeString(Query_);
}

std::u16string WmiIterator::Query() const {
    return BstrToWString(Query_);
}

bool WmiIterator::Next(IWbemClassObject** object) {
    if (!Enumeration_) return false;
    ULONG returned = 0;
    HRESULT hr = Enumeration_->Next(static_cast<LONG>(WBEM_INFINITE), 1, object, &returned);
    // The end of the results is also a success code, with returned at 0, so it gives false. Only a
    // real failure is traced and thrown, with the query text attached.
    if (SUCCEEDED(hr)) return returned == 1;
    TraceWmiError(HERE("Windows::WmiIterator::Next"), hr, Text(1991));
    Common::Error e = MakeWmiQueryError(HERE("Windows::WmiIterator::Next"), kEnumerateFailed,
                                        Text(1991), Query_ ? Query_ : u"");
    e.AddHResult(hr);
    throw e;
}

// --- WMIClass --------------------------------------------------------------------------

WMIClass::WMIClass(IWbemServices* services, BSTR className)
    : Services_(services), ClassName_(MakeBstr(BstrToWString(className))) {
    // The caller keeps its own reference to the services, unlike an enumeration passed to
    // WmiIterator, which is taken over.
    if (Services_) Services_->AddRef();
}

WMIClass::~WMIClass() {
    if (Second_) Second_->Release();
    if (Services_) Services_->Release();
    SysFreeString(ClassName_);
    SysFreeString(User_);
    SysFreeString(Password_);
}

// Joins the class name and condition as they stand: "Win32_Process" and "ProcessId = 4" give
// "SELECT * FROM Win32_Process WHERE ProcessId = 4". A null or empty condition leaves out WHERE.
// Text values in a condition need QuoteWqlString first.
std::u16string WMIClass::QueryText(BSTR condition) const {
    std::u16string q = u"SELECT * FROM " + BstrToWString(ClassName_);
    if (SysStringLen(condition) != 0) q += u" WHERE " + BstrToWString(condition);
    return q;
}

HRESULT WMIClass::SetProxyBlanket(IEnumWbemClassObject* enumeration) {
    return ApplyBlanket(enumeration, User_, Password_, AuthnLevel_, ImpLevel_);
}

std::unique_ptr<WmiIterator> WMIClass::GetInstances() {
    const char* fn = "Windows::WMIClass::GetInstances";
    std::u16string q = QueryText(nullptr);
    IEnumWbemClassObject* e = nullptr;
    // The enumeration goes by class name; q serves only for error reports and the iterator.
    // Without the shallow flag, instances of derived classes are included.
    HRESULT hr = Services_->CreateInstanceEnum(ClassName_, WBEM_FLAG_FORWARD_ONLY, nullptr, &e);
    if (FAILED(hr)) {
        Common::Error error = MakeWmiQueryError(HERE(fn), kInstancesFailed, Text(1992), q.c_str());
        error.AddHResult(hr);
        throw error;
    }
    hr = SetProxyBlanket(e);
    if (FAILED(hr)) {
        // No iterator owns the enumeration yet, so it must be released before the throw.
        e->Release();
        Common::Error error = Common::Error::ErrorWithText(HERE(fn), kInstancesFailed, Text(2227));
        error.AddHResult(hr);
        throw error;
    }
    return std::make_unique<WmiIterator>(e, q);
}

std::unique_ptr<WmiIterator> WMIClass::Select(BSTR condition) {
    const char* fn = "Windows::WMIClass::Select";
    std::u16string q = QueryText(condition);
    OwnedBstr language(u"WQL"), text(q);
    IEnumWbemClassObject* e = nullptr;
    HRESULT hr =
        Services_->ExecQuery(language.get(), text.get(),
                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_ENSURE_LOCATABLE, nullptr, &e);
    if (FAILED(hr)) {
        Common::Error error = MakeWmiQueryError(HERE(fn), kSelectFailed, Text(1992), q.c_str());
        error.AddHResult(hr);
        throw error;
    }
    hr = SetProxyBlanket(e);
    if (FAILED(hr)) {
        e->Release();
        Common::Error error = Common::Error::ErrorWithText(HERE(fn), kSelectFailed, Text(2227));
        error.AddHResult(hr);
        throw error;
    }
    return std::make_unique<WmiIterator>(e, q);
}

// Waits up to timeoutMs and throws on failure or timeout, leaving out unchanged. No blanket is
// needed on the enumeration, as it is a local object and not a proxy.
void WMIClass::SelectAsync(BSTR condition, DWORD timeoutMs, std::unique_ptr<WmiIterator>& out) {
    std::u16string q = QueryText(condition);
    OwnedBstr language(u"WQL"), text(q);
    IEnumWbemClassObject* e = nullptr;
    HRESULT hr = ExecQueryAsyncAndWait(Services_, language.get(), text.get(), timeoutMs, &e);
    if (FAILED(hr)) {
        Common::Error error = MakeWmiQueryError(HERE("Windows::WMIClass::SelectAsync"),
                                                kSelectAsyncFailed, Text(1992), q.c_str());
        error.AddHResult(hr);
        throw error;
    }
    out = std::make_unique<WmiIterator>(e, q);
}

// --- WmiInstance --------------------------------------------------------------------------

WmiInstance::WmiInstance(IWbemClassObject* object) : Object_(object) {
    if (Object_) Object_->AddRef();
}

WmiInstance::~WmiInstance() {
    if (Object_) Object_->Release();
}

// Reads one property as a string. A missing property or one of another type comes back as an error
// with *out unchanged; running out of memory is thrown instead. *out must be null or a valid BSTR
// on entry, since success frees the old value.
Common::Error WmiInstance::GetProperty(BSTR name, BSTR* out) {
    const char* fn = "Windows::WmiInstance::GetProperty";
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = Object_->Get(name, 0, &v, nullptr, nullptr);
    if (FAILED(hr)) {
        VariantClear(&v);
        Common::Error e = Common::Error::ErrorWithTextFromLocation(HERE(fn), kPropertyFailed,
                                                                   FormatOne(Text(2019), name));
        e.AddHResult(hr);
        return e;
    }
    Common::Error result;
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
        // An empty or null property counts as success and gives a null string.
        SysFreeString(*out);
        *out = nullptr;
    } else if (v.vt == VT_BSTR) {
        // Copied before the old value is freed, so a failed allocation leaves *out intact. The
        // VARIANT's own string is freed by VariantClear.
        BSTR copy = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
        if (!copy) {
            VariantClear(&v);
            throw WmiStringError(E_OUTOFMEMORY);
        }
        SysFreeString(*out);
        *out = copy;
    } else {
        result = Common::Error::ErrorWithTextFromLocation(HERE(fn), kPropertyFailed,
                                                          FormatOne(Text(2603), name));
    }
    VariantClear(&v);
    return result;
}

// --- Functions ------------------------------------------------------------------------------

HRESULT ExecQueryAsyncAndWait(IWbemServices* services, BSTR language, BSTR query, DWORD timeoutMs,
                              IEnumWbemClassObject** out) {
    if (!services || !out) return E_POINTER;
    *out = nullptr;
    auto* sink = new (std::nothrow) WmiAsyncSink;
    if (!sink) return E_OUTOFMEMORY;
    if (!sink->Valid()) {
        sink->Release();
        return E_OUTOFMEMORY;
    }
    HRESULT hr = services->ExecQueryAsync(language, query, WBEM_FLAG_SEND_STATUS, nullptr, sink);
    if (SUCCEEDED(hr)) {
        int w = WaitForEventWithMessages(sink->Event(), timeoutMs);
        if (w == static_cast<int>(WAIT_TIMEOUT)) {
            // The sink is passed again because it identifies the call to cancel. A successful
            // cancel still reports the timeout, 0x80070102, and not success.
            HRESULT cancel = services->CancelAsyncCall(sink);
            hr = SUCCEEDED(cancel) ? HRESULT_FROM_WIN32(WAIT_TIMEOUT) : cancel;
        } else if (w == -1) {
            DWORD e = GetLastError();
            hr = static_cast<LONG>(e) > 0 ? HRESULT_FROM_WIN32(e) : static_cast<HRESULT>(e);
        } else {
            // The wait succeeding only means the query has ended; its own result may still be a
            // failure, so it is checked before the objects are taken.
            hr = sink->Status();
            if (SUCCEEDED(hr)) hr = sink->TakeEnumeration(out);
        }
    }
    sink->Release();
    return hr;
}

// Waits on one handle and returns 0 when it is set, WAIT_TIMEOUT when time runs out, or -1 on
// failure. COM calls and window messages are dispatched meanwhile, so other code can run on this
// thread before it returns.
int WaitForEventWithMessages(HANDLE handle, DWORD timeoutMs) {
    DWORD index = 0;
    HRESULT hr = CoWaitForMultipleHandles(COWAIT_DISPATCH_CALLS | COWAIT_DISPATCH_WINDOW_MESSAGES,
                                          timeoutMs, 1, &handle, &index);
    if (hr == static_cast<HRESULT>(RPC_S_CALLPENDING)) return static_cast<int>(WAIT_TIMEOUT);
    if (hr != S_OK) {
        // Callers read the reason through GetLastError, so a Win32 HRESULT is reduced to its code,
        // as 0x80070006 to 6; other facilities become ERROR_GEN_FAILURE.
        SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32
                         ? HRESULT_CODE(hr)
                         : static_cast<DWORD>(ERROR_GEN_FAILURE));
        return -1;
    }
    return index == 0 ? 0 : -1;
}

// Splits at the first backslash: "CORP\ann" gives "CORP" and "ann". Without one, the whole text is
// the user and the domain is empty, so "ann@corp" stays whole.
void SplitDomainUser(const std::u16string& text, std::u16string& domain, std::u16string& user) {
    std::size_t slash = text.find(u'\\');
    if (slash == std::u16string::npos) {
        domain.clear();
        user = text;
    } else {
        domain = text.substr(0, slash);
        user = text.substr(slash + 1);
    }
}

std::u16string BstrToWString(BSTR text) {
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

void TraceWmiError(const Common::ErrorLocation& location, HRESULT hr, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = FormatText(format, args);
    va_end(args);
    // The error needs a nonzero code, so an hr of 0 is replaced by E_FAIL here, while AddHResult
    // below still gets the original value.
    Common::Error e = Common::Error::ErrorWithTextFromLocation(
        location, static_cast<std::uint32_t>(hr ? hr : E_FAIL), text);
    e.AddHResult(hr);
    Common::TraceError(1, e);
}

// Makes a WQL string literal, with a backslash before each quote and backslash: O'Brien becomes
// 'O\'Brien', and C:\a becomes 'C:\\a'. The surrounding quotes are included, so callers must not
// add their own.
std::u16string QuoteWqlString(const std::u16string& text) {
    std::u16string out = u"'";
    for (char16_t c : text) {
        if (c == u'\\' || c == u'\'') out += u'\\';
        out += c;
    }
    return out + u"'";
}

}  // namespace Windows

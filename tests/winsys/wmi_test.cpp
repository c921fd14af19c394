#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "winsys/testing.h"
#include "winsys/testing_wmi.h"
#include "winsys/windows.h"

namespace {

const char* kProfile =
    "wmi:\n"
    "  root\\cimv2:\n"
    "    Win32_QuickFixEngineering:\n"
    "      - {HotFixID: KB1, Description: Update, InstalledOn: ~}\n"
    "      - {HotFixID: KB2, Description: \"Security Update\", Size: 42}\n"
    "      - {HotFixID: \"it's\", Description: Update}\n";

class Wmi : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        IWbemLocator* locator = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWbemLocator, reinterpret_cast<void**>(&locator)),
                  S_OK);
        BSTR ns = SysAllocString(u"ROOT\\CIMV2");
        ASSERT_EQ(
            locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services_),
            S_OK);
        SysFreeString(ns);
        locator->Release();
    }
    void TearDown() override {
        if (services_) services_->Release();
        CoUninitialize();
        winsys::testing::LoadProfile("");
    }
    // The HotFixID of each object of a query.
    std::vector<std::u16string> Run(const char16_t* query, HRESULT* hr = nullptr) {
        BSTR wql = SysAllocString(u"WQL"), q = SysAllocString(query);
        IEnumWbemClassObject* e = nullptr;
        HRESULT r = services_->ExecQuery(wql, q, WBEM_FLAG_FORWARD_ONLY, nullptr, &e);
        SysFreeString(wql);
        SysFreeString(q);
        if (hr) *hr = r;
        std::vector<std::u16string> out;
        if (FAILED(r)) return out;
        IWbemClassObject* o = nullptr;
        ULONG n = 0;
        while (e->Next(WBEM_INFINITE, 1, &o, &n) == WBEM_S_NO_ERROR && n == 1) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(o->Get(u"HotFixID", 0, &v, nullptr, nullptr)) && v.vt == VT_BSTR)
                out.emplace_back(v.bstrVal, SysStringLen(v.bstrVal));
            VariantClear(&v);
            o->Release();
        }
        e->Release();
        return out;
    }
    IWbemServices* services_ = nullptr;
};

TEST(Com, BstrLengthPrefixAndApartments) {
    BSTR b = SysAllocStringLen(u"ab\0c", 4);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(SysStringByteLen(b), 8u);
    EXPECT_EQ(reinterpret_cast<const DWORD*>(b)[-1], 8u);
    EXPECT_EQ(b[4], 0);
    SysFreeString(b);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    IUnknown* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&p)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, 0, 3, nullptr, 0, nullptr),
              RPC_E_TOO_LATE);
    GUID unknown{1, 2, 3, {4}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&p)),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
    CoUninitialize();

    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD index = 9;
    EXPECT_EQ(CoWaitForMultipleHandles(0x18, 10, 1, &ev, &index),
              static_cast<HRESULT>(RPC_S_CALLPENDING));
    SetEvent(ev);
    EXPECT_EQ(CoWaitForMultipleHandles(0x18, 10, 1, &ev, &index), S_OK);
    EXPECT_EQ(index, 0u);
    CloseHandle(ev);
}

TEST_F(Wmi, ConnectRules) {
    IWbemLocator* locator = nullptr;
    CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                     reinterpret_cast<void**>(&locator));
    struct Case {
        const char16_t* resource;
        const char16_t* user;
        HRESULT expected;
    } cases[] = {{u"root\\cimv2", nullptr, S_OK},
                 {u"\\\\.\\root\\cimv2", nullptr, S_OK},
                 {u"\\\\SERVER01\\root\\cimv2", nullptr, S_OK},
                 {u"root\\cimv2", u"admin", WBEM_E_LOCAL_CREDENTIALS},
                 {u"\\\\otherhost\\root\\cimv2", u"admin", WBEM_E_TRANSPORT_FAILURE},
                 {u"root\\nothing", nullptr, WBEM_E_INVALID_NAMESPACE}};
    for (const auto& c : cases) {
        BSTR r = SysAllocString(c.resource), u = c.user ? SysAllocString(c.user) : nullptr;
        IWbemServices* s = nullptr;
        EXPECT_EQ(locator->ConnectServer(r, u, nullptr, nullptr, 0, nullptr, nullptr, &s),
                  c.expected);
        if (s) s->Release();
        SysFreeString(r);
        SysFreeString(u);
    }
    locator->Release();
}

TEST_F(Wmi, SmallWql) {
    EXPECT_EQ(Run(u"SELECT * FROM Win32_QuickFixEngineering"),
              (std::vector<std::u16string>{u"KB1", u"KB2", u"it's"}));
    EXPECT_EQ(Run(u"select hotfixid from WIN32_quickfixengineering where description = 'update'"),
              (std::vector<std::u16string>{u"KB1", u"it's"}));
    EXPECT_EQ(Run(u"SELECT * FROM Win32_QuickFixEngineering WHERE HotFixID = 'it\\'s'"),
              (std::vector<std::u16string>{u"it's"}));
    EXPECT_EQ(Run(u"SELECT * FROM Win32_QuickFixEngineering WHERE Size = 42 AND HotFixID <> 'x'"),
              (std::vector<std::u16string>{u"KB2"}));
    // A property an instance does not list is NULL.
    EXPECT_EQ(Run(u"SELECT * FROM Win32_QuickFixEngineering WHERE Size <> NULL"),
              (std::vector<std::u16string>{u"KB2"}));
    HRESULT hr;
    Run(u"SELECT * FROM Win32_QuickFixEngineering WHERE HotFixID = 'x' OR 1 = 1", &hr);
    EXPECT_EQ(hr, WBEM_E_INVALID_QUERY);
    Run(u"SELECT * FROM NoSuchClass", &hr);
    EXPECT_EQ(hr, WBEM_E_INVALID_CLASS);
}

// A class that Windows defines answers with no objects when the profile
// lists none of it, by the system's version and kind; an unknown class
// still fails.
TEST_F(Wmi, SystemClassesWithoutInstancesAnswerEmpty) {
    struct Case {
        const char* profile;
        const char16_t* query;
        HRESULT expected;
    } cases[] = {
        {"windows: {major: 10}\n", u"SELECT * FROM Win32_OptionalFeature WHERE InstallState=1",
         S_OK},
        {kProfile, u"SELECT Caption FROM win32_optionalfeature", S_OK},
        {"windows: {major: 6, minor: 0}\n", u"SELECT * FROM Win32_OptionalFeature",
         WBEM_E_INVALID_CLASS},
        {"windows: {major: 10}\n", u"SELECT * FROM Win32_ServerFeature WHERE ID=20", S_OK},
        {"windows: {product_type: workstation}\n", u"SELECT * FROM Win32_ServerFeature",
         WBEM_E_INVALID_CLASS},
        {"wmi:\n  root\\cimv2: {}\n", u"SELECT * FROM Win32_QuickFixEngineering", S_OK},
        {"windows: {major: 10}\n", u"SELECT * FROM NoSuchClass", WBEM_E_INVALID_CLASS},
    };
    for (const Case& c : cases) {
        winsys::testing::LoadProfile(c.profile);
        HRESULT hr = E_FAIL;
        EXPECT_TRUE(Run(c.query, &hr).empty()) << c.profile;
        EXPECT_EQ(hr, c.expected) << c.profile;
    }
    // The class is one of root\cimv2 only.
    IWbemLocator* locator = nullptr;
    CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                     reinterpret_cast<void**>(&locator));
    BSTR ns = SysAllocString(u"root\\default"), wql = SysAllocString(u"WQL"),
         q = SysAllocString(u"SELECT * FROM Win32_OptionalFeature");
    IWbemServices* other = nullptr;
    ASSERT_EQ(locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &other),
              S_OK);
    IEnumWbemClassObject* e = nullptr;
    EXPECT_EQ(other->ExecQuery(wql, q, WBEM_FLAG_FORWARD_ONLY, nullptr, &e), WBEM_E_INVALID_CLASS);
    if (e) e->Release();
    other->Release();
    locator->Release();
    SysFreeString(ns);
    SysFreeString(wql);
    SysFreeString(q);
}

TEST_F(Wmi, PropertyTypesAndProjection) {
    BSTR wql = SysAllocString(u"WQL"),
         q = SysAllocString(u"SELECT HotFixID FROM Win32_QuickFixEngineering");
    IEnumWbemClassObject* e = nullptr;
    ASSERT_EQ(services_->ExecQuery(wql, q, 0, nullptr, &e), S_OK);
    IWbemClassObject* o[3] = {};
    ULONG n = 0;
    EXPECT_EQ(e->Next(WBEM_INFINITE, 3, o, &n), WBEM_S_NO_ERROR);
    EXPECT_EQ(n, 3u);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(o[0]->Get(u"Description", 0, &v, nullptr, nullptr), WBEM_E_NOT_FOUND);
    EXPECT_EQ(o[0]->Get(u"__CLASS", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"Win32_QuickFixEngineering");
    VariantClear(&v);
    for (auto* x : o) x->Release();
    e->Release();
    SysFreeString(q);
    q = SysAllocString(u"SELECT * FROM Win32_QuickFixEngineering");
    ASSERT_EQ(services_->ExecQuery(wql, q, 0, nullptr, &e), S_OK);
    ASSERT_EQ(e->Next(WBEM_INFINITE, 2, o, &n), WBEM_S_NO_ERROR);
    EXPECT_EQ(o[0]->Get(u"InstalledOn", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_NULL);
    EXPECT_EQ(o[1]->Get(u"Size", 0, &v, nullptr, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);
    o[0]->Release();
    o[1]->Release();
    EXPECT_EQ(e->Next(WBEM_INFINITE, 2, o, &n), WBEM_S_FALSE);
    EXPECT_EQ(n, 1u);
    o[0]->Release();
    e->Release();
    SysFreeString(q);
    SysFreeString(wql);
}

// A sink that records what the asynchronous call delivers, on whichever
// thread it comes.
class Sink : public IWbemObjectSink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject**) override {
        objects += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG flags, HRESULT hr, BSTR, IWbemClassObject*) override {
        if (flags == WBEM_STATUS_COMPLETE) {
            status = hr;
            SetEvent(done);
        }
        return S_OK;
    }
    std::atomic<ULONG> refs{1};
    std::atomic<int> objects{0};
    std::atomic<HRESULT> status{1};
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

TEST_F(Wmi, AsyncQueriesCompleteOrAreCancelled) {
    BSTR wql = SysAllocString(u"WQL"),
         q = SysAllocString(u"SELECT * FROM Win32_QuickFixEngineering");
    {
        Sink sink;
        ASSERT_EQ(services_->ExecQueryAsync(wql, q, WBEM_FLAG_SEND_STATUS, nullptr, &sink), S_OK);
        ASSERT_EQ(WaitForSingleObject(sink.done, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(sink.objects, 3);
        EXPECT_EQ(sink.status, S_OK);
        while (sink.refs != 1) std::this_thread::yield();  // the call lets go of the sink
        CloseHandle(sink.done);
    }
    winsys::testing::SetWmiAsyncBehaviour(INFINITE);
    {
        Sink sink;
        ASSERT_EQ(services_->ExecQueryAsync(wql, q, 0, nullptr, &sink), S_OK);
        EXPECT_EQ(WaitForSingleObject(sink.done, 100), WAIT_TIMEOUT);
        EXPECT_EQ(services_->CancelAsyncCall(&sink), S_OK);
        ASSERT_EQ(WaitForSingleObject(sink.done, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(sink.status, WBEM_E_CALL_CANCELLED);
        while (sink.refs != 1) std::this_thread::yield();
        EXPECT_EQ(services_->CancelAsyncCall(&sink), WBEM_E_NOT_FOUND);
        CloseHandle(sink.done);
    }
    SysFreeString(q);
    SysFreeString(wql);
}

}  // namespace

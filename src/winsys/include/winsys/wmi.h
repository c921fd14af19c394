// WMI of the stand-in: the locator, services, enumerations and class
// objects over the profile's wmi: section, with a small WQL:
//   SELECT * | prop[, prop...] FROM class [WHERE prop op value [AND ...]]
// (op is = <> or !=; value a quoted string with backslash escapes, a
// number, TRUE, FALSE or NULL; keywords, names and string comparisons
// ignore case).
//
// wmi:
//   root\cimv2:                     # namespace (case-insensitive)
//     Win32_QuickFixEngineering:    # class
//       - {HotFixID: KB5005112, InstalledOn: ~}      # ~ is VT_NULL
//     Win32_ComputerSystemProduct:
//       - {UUID: 4C4C4544-0000-1010-8000-B4C04F4E3232, IdentifyingNumber: 42}
//
// The classes that Windows defines in root\cimv2 whether or not anything is
// installed (Win32_QuickFixEngineering; Win32_OptionalFeature from 6.1;
// Win32_ServerFeature on servers) answer with no objects when the profile
// lists none; another class that the profile does not list is
// WBEM_E_INVALID_CLASS.
//
// Strings are VT_BSTR, integers VT_I4, booleans VT_BOOL. Every object also
// has __CLASS. Asynchronous calls deliver on a thread of their own.
#pragma once

#include "winsys/com.h"

typedef LONG CIMTYPE;
#define CIM_SINT32 3
#define CIM_STRING 8
#define CIM_BOOLEAN 11

#define WBEM_INFINITE 0xFFFFFFFF
#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_FLAG_SEND_STATUS 0x80
#define WBEM_FLAG_ENSURE_LOCATABLE 0x100
#define WBEM_STATUS_COMPLETE 0
#define WBEM_STATUS_PROGRESS 2

#define WBEM_S_NO_ERROR 0
#define WBEM_S_FALSE 1
#define WBEM_S_TIMEDOUT 0x40004
#define WBEM_E_FAILED (static_cast<HRESULT>(0x80041001u))
#define WBEM_E_NOT_FOUND (static_cast<HRESULT>(0x80041002u))
#define WBEM_E_ACCESS_DENIED (static_cast<HRESULT>(0x80041003u))
#define WBEM_E_INVALID_PARAMETER (static_cast<HRESULT>(0x80041008u))
#define WBEM_E_INVALID_NAMESPACE (static_cast<HRESULT>(0x8004100Eu))
#define WBEM_E_INVALID_CLASS (static_cast<HRESULT>(0x80041010u))
#define WBEM_E_INVALID_QUERY (static_cast<HRESULT>(0x80041017u))
#define WBEM_E_INVALID_QUERY_TYPE (static_cast<HRESULT>(0x80041018u))
#define WBEM_E_CALL_CANCELLED (static_cast<HRESULT>(0x80041032u))
#define WBEM_E_LOCAL_CREDENTIALS (static_cast<HRESULT>(0x80041064u))
#define WBEM_E_TRANSPORT_FAILURE (static_cast<HRESULT>(0x80041015u))

struct IWbemContext;
struct IWbemClassObject;
struct IWbemObjectSink;
struct IWbemServices;

struct IWbemClassObject : IUnknown {
    // WBEM_E_NOT_FOUND for a property the object does not have.
    virtual HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, LONG lFlags, VARIANT* pVal,
                                          CIMTYPE* pType, LONG* plFlavor) = 0;
};

struct IWbemObjectSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Indicate(LONG lObjectCount,
                                               IWbemClassObject** apObjArray) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(LONG lFlags, HRESULT hResult, BSTR strParam,
                                                IWbemClassObject* pObjParam) = 0;
};

struct IEnumWbemClassObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Next(LONG lTimeout, ULONG uCount,
                                           IWbemClassObject** apObjects, ULONG* puReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextAsync(ULONG uCount, IWbemObjectSink* pSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(LONG lTimeout, ULONG nCount) = 0;
};

struct IWbemServices : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink* pSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR strFilter, LONG lFlags,
                                                         IWbemContext* pCtx,
                                                         IEnumWbemClassObject** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery,
                                                LONG lFlags, IWbemContext* pCtx,
                                                IEnumWbemClassObject** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR strQueryLanguage,
                                                     const BSTR strQuery, LONG lFlags,
                                                     IWbemContext* pCtx,
                                                     IWbemObjectSink* pResponseHandler) = 0;
};

struct IWbemLocator : IUnknown {
    // Local resources: "ns", "\\.\ns", "\\localhost\ns" or "\\<computer>\ns";
    // credentials for them give WBEM_E_LOCAL_CREDENTIALS. Other machines
    // are not reachable (WBEM_E_TRANSPORT_FAILURE); unknown namespaces give
    // WBEM_E_INVALID_NAMESPACE.
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource,
                                                    const BSTR strUser, const BSTR strPassword,
                                                    const BSTR strLocale, LONG lSecurityFlags,
                                                    const BSTR strAuthority, IWbemContext* pCtx,
                                                    IWbemServices** ppNamespace) = 0;
};

extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;
extern const IID IID_IWbemServices;
extern const IID IID_IEnumWbemClassObject;
extern const IID IID_IWbemClassObject;
extern const IID IID_IWbemObjectSink;

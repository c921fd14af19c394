// COM of the stand-in.
#pragma once

#include "winsys/base.h"

// A new random (version 4) GUID from the system random generator.
HRESULT WINAPI CoCreateGuid(GUID* pguid);

// The task allocator: CoTaskMemAlloc(0) gives a valid block; CoTaskMemFree
// of null does nothing.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

// --- COM runtime ---------------------------------------------------------
// Apartments are counted per thread; CoInitializeSecurity is process-wide
// and once; CoCreateInstance answers from a class table that the areas
// fill (the WMI locator, ...).
#define STDMETHODCALLTYPE
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef short VARIANT_BOOL;
typedef unsigned short VARTYPE;
typedef double DOUBLE;
typedef float FLOAT;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;
extern const IID IID_IUnknown;

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_ALL \
    (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define RPC_C_AUTHN_NONE 0
#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHN_DEFAULT 0xFFFFFFFFu
#define RPC_C_AUTHZ_NONE 0
#define RPC_C_AUTHZ_DEFAULT 0xFFFFFFFFu
#define RPC_C_AUTHN_LEVEL_DEFAULT 0
#define RPC_C_AUTHN_LEVEL_NONE 1
#define RPC_C_AUTHN_LEVEL_CONNECT 2
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_AUTHN_LEVEL_PKT 4
#define RPC_C_AUTHN_LEVEL_PKT_INTEGRITY 5
#define RPC_C_AUTHN_LEVEL_PKT_PRIVACY 6
#define RPC_C_IMP_LEVEL_DEFAULT 0
#define RPC_C_IMP_LEVEL_ANONYMOUS 1
#define RPC_C_IMP_LEVEL_IDENTIFY 2
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define RPC_C_IMP_LEVEL_DELEGATE 4
#define EOAC_NONE 0x0
#define EOAC_STATIC_CLOAKING 0x20
#define EOAC_DYNAMIC_CLOAKING 0x40
#define COLE_DEFAULT_PRINCIPAL (reinterpret_cast<OLECHAR*>(static_cast<INT_PTR>(-1)))
#define COLE_DEFAULT_AUTHINFO (reinterpret_cast<void*>(static_cast<INT_PTR>(-1)))

#define SEC_WINNT_AUTH_IDENTITY_ANSI 0x1
#define SEC_WINNT_AUTH_IDENTITY_UNICODE 0x2
typedef struct _SEC_WINNT_AUTH_IDENTITY_W {
    unsigned short* User;
    ULONG UserLength;
    unsigned short* Domain;
    ULONG DomainLength;
    unsigned short* Password;
    ULONG PasswordLength;
    ULONG Flags;
} SEC_WINNT_AUTH_IDENTITY_W, *PSEC_WINNT_AUTH_IDENTITY_W;
typedef void* RPC_AUTH_IDENTITY_HANDLE;

typedef struct tagSOLE_AUTHENTICATION_SERVICE SOLE_AUTHENTICATION_SERVICE;

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT WINAPI CoInitialize(LPVOID pvReserved);  // apartment-threaded
void WINAPI CoUninitialize();
// S_OK once per process; RPC_E_TOO_LATE after that; CO_E_NOTINITIALIZED on
// a thread without COM.
HRESULT WINAPI CoInitializeSecurity(void* pSecDesc, LONG cAuthSvc,
                                    SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void* pReserved1,
                                    DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthList,
                                    DWORD dwCapabilities, void* pReserved3);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv);
// Records the settings on the proxy (the stand-in's objects are local, so
// they change nothing); E_INVALIDARG without a proxy.
HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc,
                                 OLECHAR* pServerPrincName, DWORD dwAuthnLevel, DWORD dwImpLevel,
                                 RPC_AUTH_IDENTITY_HANDLE pAuthInfo, DWORD dwCapabilities);
#define COWAIT_WAITALL 0x1
#define COWAIT_ALERTABLE 0x2
#define COWAIT_INPUTAVAILABLE 0x4
#define COWAIT_DISPATCH_CALLS 0x8
#define COWAIT_DISPATCH_WINDOW_MESSAGES 0x10
// S_OK with the signalled index; RPC_S_CALLPENDING on time-out; a failed
// wait gives the HRESULT of its error. No messages are pending in the
// stand-in, so dispatching has nothing to do.
HRESULT WINAPI CoWaitForMultipleHandles(DWORD dwFlags, DWORD dwTimeout, ULONG cHandles,
                                        LPHANDLE pHandles, LPDWORD lpdwindex);

// --- BSTR ------------------------------------------------------------------
// A BSTR points just behind a 32-bit byte count; the text ends with a NUL.
BSTR WINAPI SysAllocString(const OLECHAR* psz);
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void WINAPI SysFreeString(BSTR bstrString);
UINT WINAPI SysStringLen(BSTR pbstr);
UINT WINAPI SysStringByteLen(BSTR bstr);

// --- VARIANT ---------------------------------------------------------------
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_FILETIME = 64,
    VT_ARRAY = 0x2000,
};

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        BYTE bVal;
        SHORT iVal;
        USHORT uiVal;
        CHAR cVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        struct tagSAFEARRAY* parray;
    };
} VARIANT, *LPVARIANT, VARIANTARG;

void WINAPI VariantInit(VARIANT* pvarg);
// Frees what the VARIANT owns (a BSTR, a reference, a SAFEARRAY) and leaves
// VT_EMPTY; DISP_E_ARRAYISLOCKED (and nothing freed) while its array's data
// is accessed.
HRESULT WINAPI VariantClear(VARIANT* pvarg);

// VariantChangeType flags. A VT_BOOL converts to the text "-1" or "0", or
// with VARIANT_ALPHABOOL (or VARIANT_LOCALBOOL) to "True" or "False".
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10

// Converts `pvarSrc` into the type `vt` in `pvargDest` (which may be the
// source itself). On success the destination's old value is released; on
// failure the destination is left as it was. Numbers, booleans and
// strings convert among each other as the invariant locale writes them
// (VT_BSTR of a VT_UI8 is its decimal digits, of a VT_R8 up to 15
// significant digits); text must be a whole number (blanks around it, a
// sign, a fraction and an exponent allowed; reals round half to even into
// integers) or "True"/"False" for VT_BOOL. A VT_ARRAY source converts only
// to its own type (a deep copy). DISP_E_TYPEMISMATCH for any other pair or
// text that is no number, DISP_E_OVERFLOW for a number out of range,
// DISP_E_BADVARTYPE for an unknown type.
HRESULT WINAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                 VARTYPE vt);
// Clears the destination and makes it a deep copy of the source (a new
// BSTR, a new SAFEARRAY, an AddRef of a VT_UNKNOWN); copying a VARIANT
// onto itself does nothing.
HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

// --- SAFEARRAY (one-dimensional vectors of bytes and other fixed-size types)
typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND;
typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

// A vector of `cElements` zeroed elements of type `vt` (VT_UI1, VT_I1,
// VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R4, VT_R8); null for any
// other type or no memory. The SafeArray functions take only arrays made
// here. Access and unaccess nest (a lock count).
SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// E_INVALIDARG for null; DISP_E_ARRAYISLOCKED while the data is accessed.
HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa);
HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
// E_UNEXPECTED when the data is not accessed.
HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa);
// DISP_E_BADINDEX for a dimension other than 1.
HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);

// --- Streams -------------------------------------------------------------------
#ifndef STG_E_INVALIDFUNCTION
#define STG_E_INVALIDFUNCTION (static_cast<HRESULT>(0x80030001L))
#endif
#ifndef STG_E_MEDIUMFULL
#define STG_E_MEDIUMFULL (static_cast<HRESULT>(0x80030070L))
#endif
#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1
#define STGTY_STREAM 2
typedef struct tagSTATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    GUID clsid;
    DWORD grfStateBits;
    DWORD reserved;
} STATSTG;

struct ISequentialStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};
struct IStream : ISequentialStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                           ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb,
                                             ULARGE_INTEGER* pcbRead,
                                             ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                   DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;
};
extern const IID IID_IStream;
extern const IID IID_ISequentialStream;

// A stream over the bytes of a global block (null: a new, empty block).
// Its size starts as the block's size; writing past the end grows the
// stream (the stream then holds a copy: the block keeps its first bytes).
// With fDeleteOnRelease the last Release frees the block. E_INVALIDARG
// for no out pointer. Read past the end reads less (S_OK); Seek before
// the start is STG_E_INVALIDFUNCTION. LockRegion and UnlockRegion answer
// STG_E_INVALIDFUNCTION, CopyTo, Commit, Revert and Clone E_NOTIMPL.
HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);

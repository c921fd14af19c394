// The directory object picker (class CLSID_DsObjectPicker) and the data
// object through which it hands over the chosen objects: a
// DS_SELECTION_LIST in an HGLOBAL of the registered clipboard format
// CFSTR_DSOP_DS_SELECTION_LIST, the strings of each DS_SELECTION inside the
// same block. Initialize checks the sizes (cbSize) of the init and scope
// records; InvokeDialog answers S_OK with a data object, or S_FALSE and
// no object when the user cancels (what the user does is scripted in
// testing_objsel.h).
#pragma once

#include "winsys/clipboard.h"
#include "winsys/com.h"

// --- Data transfer -----------------------------------------------------------
#define TYMED_HGLOBAL 1
#define DVASPECT_CONTENT 1
#define DV_E_FORMATETC (static_cast<HRESULT>(0x80040064L))
#define DV_E_TYMED (static_cast<HRESULT>(0x80040069L))
#define DV_E_DVASPECT (static_cast<HRESULT>(0x8004006BL))
#define OLE_E_ADVISENOTSUPPORTED (static_cast<HRESULT>(0x80040003L))

typedef WORD CLIPFORMAT;
struct DVTARGETDEVICE;
typedef struct tagFORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
} FORMATETC, *LPFORMATETC;

typedef struct tagSTGMEDIUM {
    DWORD tymed;
    union {
        HGLOBAL hGlobal;
        void* pstg;
    };
    IUnknown* pUnkForRelease;
} STGMEDIUM, *LPSTGMEDIUM;

// Frees what the medium holds (GlobalFree of an HGLOBAL, or a Release of
// pUnkForRelease when set) and clears it.
void WINAPI ReleaseStgMedium(LPSTGMEDIUM pmedium);

struct IEnumFORMATETC;
struct IAdviseSink;
struct IEnumSTATDATA;

struct IDataObject : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* pformatetc, STGMEDIUM* pmedium) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* pformatetc) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* pformatectIn,
                                                            FORMATETC* pformatetcOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC* pformatetc, STGMEDIUM* pmedium,
                                              BOOL fRelease) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dwDirection,
                                                    IEnumFORMATETC** ppenumFormatEtc) = 0;
    virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* pformatetc, DWORD advf,
                                              IAdviseSink* pAdvSink, DWORD* pdwConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD dwConnection) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** ppenumAdvise) = 0;
};
extern const IID IID_IDataObject;

// --- Directory object picker ------------------------------------------------
#define CFSTR_DSOP_DS_SELECTION_LIST u"CFSTR_DSOP_DS_SELECTION_LIST"

#define DSOP_SCOPE_TYPE_TARGET_COMPUTER 0x00000001u
#define DSOP_SCOPE_TYPE_UPLEVEL_JOINED_DOMAIN 0x00000002u
#define DSOP_SCOPE_TYPE_DOWNLEVEL_JOINED_DOMAIN 0x00000004u
#define DSOP_SCOPE_TYPE_ENTERPRISE_DOMAIN 0x00000008u
#define DSOP_SCOPE_TYPE_GLOBAL_CATALOG 0x00000010u
#define DSOP_SCOPE_FLAG_STARTING_SCOPE 0x00000001u
#define DSOP_SCOPE_FLAG_DEFAULT_FILTER_USERS 0x00000040u
#define DSOP_FILTER_USERS 0x00000002u
#define DSOP_DOWNLEVEL_FILTER_USERS 0x80000001u
#define DSOP_FLAG_MULTISELECT 0x00000001u

typedef struct _DSOP_UPLEVEL_FILTER_FLAGS {
    ULONG flBothModes;
    ULONG flMixedModeOnly;
    ULONG flNativeModeOnly;
} DSOP_UPLEVEL_FILTER_FLAGS;

typedef struct _DSOP_FILTER_FLAGS {
    DSOP_UPLEVEL_FILTER_FLAGS Uplevel;
    ULONG flDownlevel;
} DSOP_FILTER_FLAGS;

typedef struct _DSOP_SCOPE_INIT_INFO {
    ULONG cbSize;
    ULONG flType;
    ULONG flScope;
    DSOP_FILTER_FLAGS FilterFlags;
    LPCWSTR pwzDcName;
    LPCWSTR pwzADsPath;
    HRESULT hr;
} DSOP_SCOPE_INIT_INFO, *PDSOP_SCOPE_INIT_INFO;

typedef struct _DSOP_INIT_INFO {
    ULONG cbSize;
    LPCWSTR pwzTargetComputer;  // null: the local computer
    ULONG cDsScopeInfos;
    PDSOP_SCOPE_INIT_INFO aDsScopeInfos;
    ULONG flOptions;
    ULONG cAttributesToFetch;
    LPCWSTR* apwzAttributeNames;
} DSOP_INIT_INFO, *PDSOP_INIT_INFO;

typedef struct _DS_SELECTION {
    LPWSTR pwzName;
    LPWSTR pwzADsPath;
    LPWSTR pwzClass;
    LPWSTR pwzUPN;
    VARIANT* pvarFetchedAttributes;
    ULONG flScopeType;
} DS_SELECTION, *PDS_SELECTION;

typedef struct _DS_SELECTION_LIST {
    ULONG cItems;
    ULONG cFetchedAttributes;
    DS_SELECTION aDsSelection[1];
} DS_SELECTION_LIST, *PDS_SELECTION_LIST;

struct IDsObjectPicker : public IUnknown {
    // E_INVALIDARG for a record whose cbSize is not its sizeof, or no scope.
    virtual HRESULT STDMETHODCALLTYPE Initialize(PDSOP_INIT_INFO pInitInfo) = 0;
    // E_UNEXPECTED before Initialize; S_OK with the selection, S_FALSE and
    // null when cancelled.
    virtual HRESULT STDMETHODCALLTYPE InvokeDialog(HWND hwndParent,
                                                   IDataObject** ppdoSelections) = 0;
};
extern const CLSID CLSID_DsObjectPicker;
extern const IID IID_IDsObjectPicker;

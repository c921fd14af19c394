// The hotfix list through WMI (Win32_QuickFixEngineering).
#include "platform/hotfix_query.h"

WI_SOURCE_FILE("inst_supp/win_utils/kb_installed");

namespace InstSupp {

COMLibraryHolder::COMLibraryHolder() {
    result_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

COMLibraryHolder::~COMLibraryHolder() {
    if (result_ == S_OK || result_ == S_FALSE) CoUninitialize();
}

WbemHotfixQuery::~WbemHotfixQuery() {
    ReleaseAll();
}

void WbemHotfixQuery::ReleaseAll() {
    if (enumeration_) enumeration_->Release();
    if (services_) services_->Release();
    if (locator_) locator_->Release();
    enumeration_ = nullptr;
    services_ = nullptr;
    locator_ = nullptr;
    com_.reset();
}

HRESULT WbemHotfixQuery::Initialize() {
    // A query object may run several queries; each starts afresh.
    ReleaseAll();
    com_ = std::make_unique<COMLibraryHolder>();
    // A thread whose COM could not be started is reported, not asserted.
    // RPC_E_CHANGED_MODE: COM runs on this thread already in the other
    // model (the shell functions start it multithreaded), which serves the
    // query as well.
    const HRESULT com = com_->Result();
    if (com != S_OK && com != S_FALSE && com != RPC_E_CHANGED_MODE) return com < 0 ? com : E_FAIL;
    HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    if (hr == RPC_E_TOO_LATE) hr = S_OK;
    if (hr < 0) return hr;
    return CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                            reinterpret_cast<LPVOID*>(&locator_));
}

HRESULT WbemHotfixQuery::Connect(const std::u16string& ns) {
    BSTR name = SysAllocString(ns.c_str());
    if (!name) return E_OUTOFMEMORY;
    HRESULT hr =
        locator_->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services_);
    SysFreeString(name);
    if (hr < 0) return hr;
    return CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
}

HRESULT WbemHotfixQuery::Execute(const std::u16string& wql) {
    BSTR language = SysAllocString(u"WQL");
    BSTR text = SysAllocString(wql.c_str());
    HRESULT hr = E_OUTOFMEMORY;
    if (language && text)
        hr = services_->ExecQuery(language, text,
                                  WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                  &enumeration_);
    SysFreeString(language);
    SysFreeString(text);
    return hr;
}

HRESULT WbemHotfixQuery::Next(bool& more, bool& isString, std::u16string& hotfixId) {
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    HRESULT hr = enumeration_->Next(static_cast<LONG>(WBEM_INFINITE), 1, &object, &returned);
    more = returned != 0 && object;
    isString = false;
    if (!more) return hr < 0 ? hr : S_OK;
    VARIANT value;
    VariantInit(&value);
    // A property that cannot be read, or is not a string, matches nothing.
    if (object->Get(u"Hotfixid", 0, &value, nullptr, nullptr) >= 0 && value.vt == VT_BSTR &&
        value.bstrVal) {
        isString = true;
        hotfixId.assign(value.bstrVal, SysStringLen(value.bstrVal));
    }
    VariantClear(&value);
    object->Release();
    return S_OK;
}

bool IsKbInstalled(const std::u16string& hotfixId) {
    WbemHotfixQuery query;
    return IsKbInstalled(hotfixId, query);
}

}  // namespace InstSupp

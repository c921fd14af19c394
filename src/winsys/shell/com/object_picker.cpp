// The directory object picker of the stand-in: a COM class in the class
// table whose dialog answers the scripted selection, and the data object
// that hands it over as a DS_SELECTION_LIST block.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/com_classes.h"
#include "internal/hooks.h"
#include "winsys/objsel.h"
#include "winsys/testing_objsel.h"

const CLSID CLSID_DsObjectPicker = {
    0x17d6ccd8, 0x3b7b, 0x11d2, {0xb9, 0xe0, 0x00, 0xc0, 0x4f, 0xd8, 0xdb, 0xf7}};
const IID IID_IDsObjectPicker = {
    0x0c87e64e, 0x3b7a, 0x11d2, {0xb9, 0xe0, 0x00, 0xc0, 0x4f, 0xd8, 0xdb, 0xf7}};
const IID IID_IDataObject = {
    0x0000010e, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace winsys {
namespace {

std::mutex g_lock;
std::optional<testing::ObjectPickerScript> g_script;
std::vector<testing::ObjectPickerInit> g_inits;
int g_dialogs = 0;

void Reset() {
    std::lock_guard<std::mutex> g(g_lock);
    g_script.reset();
    g_inits.clear();
    g_dialogs = 0;
}
const bool g_reset = (AddResetHook(&Reset), true);

// The block: the list header with its items, then every string; the
// strings' pointers point into the block itself.
std::vector<unsigned char> BuildBlock(const testing::ObjectPickerScript& script,
                                      std::vector<std::size_t>& pointerOffsets) {
    const std::size_t count = script.objects.size();
    const std::size_t header =
        offsetof(DS_SELECTION_LIST, aDsSelection) + (count ? count : 1) * sizeof(DS_SELECTION);
    std::size_t total = header;
    for (const auto& o : script.objects)
        for (const std::u16string* s : {&o.name, &o.adsPath, &o.objectClass, &o.upn})
            total += (s->size() + 1) * sizeof(char16_t);
    std::vector<unsigned char> block(total, 0);
    auto* list = reinterpret_cast<DS_SELECTION_LIST*>(block.data());
    list->cItems = script.claimedCount ? *script.claimedCount : static_cast<ULONG>(count);
    list->cFetchedAttributes = 0;
    std::size_t at = header;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& o = script.objects[i];
        DS_SELECTION& item = list->aDsSelection[i];
        item.flScopeType = o.scopeType;
        LPWSTR* fields[] = {&item.pwzName, &item.pwzADsPath, &item.pwzClass, &item.pwzUPN};
        const std::u16string* texts[] = {&o.name, &o.adsPath, &o.objectClass, &o.upn};
        for (int f = 0; f < 4; ++f) {
            std::memcpy(block.data() + at, texts[f]->c_str(),
                        (texts[f]->size() + 1) * sizeof(char16_t));
            // An offset for now: the pointer is set once the block has its
            // final address.
            *fields[f] = reinterpret_cast<LPWSTR>(at);
            pointerOffsets.push_back(reinterpret_cast<unsigned char*>(fields[f]) - block.data());
            at += (texts[f]->size() + 1) * sizeof(char16_t);
        }
    }
    return block;
}

class SelectionData final : public ComObject<IDataObject, IID_IDataObject> {
public:
    SelectionData(std::vector<unsigned char> block, std::vector<std::size_t> pointerOffsets,
                  std::size_t size)
        : block_(std::move(block)), pointers_(std::move(pointerOffsets)), size_(size) {}

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_INVALIDARG;
        if (const HRESULT hr = QueryGetData(format); hr != S_OK) return hr;
        HGLOBAL global = GlobalAlloc(GMEM_FIXED, size_);
        if (!global) return E_OUTOFMEMORY;
        auto* bytes = static_cast<unsigned char*>(GlobalLock(global));
        std::vector<unsigned char> copy = block_;
        const auto base = reinterpret_cast<std::uintptr_t>(bytes);
        for (std::size_t offset : pointers_) {
            std::uintptr_t value = 0;
            std::memcpy(&value, copy.data() + offset, sizeof value);
            value += base;
            std::memcpy(copy.data() + offset, &value, sizeof value);
        }
        std::memcpy(bytes, copy.data(), size_ < copy.size() ? size_ : copy.size());
        GlobalUnlock(global);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = global;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (!format) return E_INVALIDARG;
        if (format->cfFormat != RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST))
            return DV_E_FORMATETC;
        if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }

private:
    std::vector<unsigned char> block_;
    std::vector<std::size_t> pointers_;
    std::size_t size_;
};

class ObjectPicker final : public ComObject<IDsObjectPicker, IID_IDsObjectPicker> {
public:
    HRESULT STDMETHODCALLTYPE Initialize(PDSOP_INIT_INFO info) override {
        if (!info || info->cbSize != sizeof(DSOP_INIT_INFO)) return E_INVALIDARG;
        if (info->cDsScopeInfos == 0 || !info->aDsScopeInfos) return E_INVALIDARG;
        testing::ObjectPickerInit init;
        if (info->pwzTargetComputer) init.targetComputer = info->pwzTargetComputer;
        init.options = info->flOptions;
        for (ULONG i = 0; i < info->cDsScopeInfos; ++i) {
            DSOP_SCOPE_INIT_INFO& scope = info->aDsScopeInfos[i];
            if (scope.cbSize != sizeof(DSOP_SCOPE_INIT_INFO)) return E_INVALIDARG;
            init.scopeTypes.push_back(scope.flType);
        }
        for (ULONG i = 0; i < info->cDsScopeInfos; ++i) info->aDsScopeInfos[i].hr = S_OK;
        std::lock_guard<std::mutex> g(g_lock);
        g_inits.push_back(init);
        initialized_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE InvokeDialog(HWND, IDataObject** selections) override {
        if (!selections) return E_POINTER;
        *selections = nullptr;
        if (!initialized_) return E_UNEXPECTED;
        std::optional<testing::ObjectPickerScript> script;
        {
            std::lock_guard<std::mutex> g(g_lock);
            ++g_dialogs;
            script.swap(g_script);
        }
        if (!script || script->cancel) return S_FALSE;
        std::vector<std::size_t> pointers;
        std::vector<unsigned char> block = BuildBlock(*script, pointers);
        const std::size_t size = script->blockSize ? *script->blockSize : block.size();
        *selections = new SelectionData(std::move(block), std::move(pointers), size);
        return S_OK;
    }

private:
    bool initialized_ = false;
};

HRESULT MakePicker(REFIID riid, void** ppv) {
    auto* picker = new ObjectPicker;
    const HRESULT hr = picker->QueryInterface(riid, ppv);
    picker->Release();
    return hr;
}
const bool g_registered = RegisterComClass(CLSID_DsObjectPicker, &MakePicker);

}  // namespace

namespace testing {

void ScriptObjectPicker(const ObjectPickerScript& script) {
    std::lock_guard<std::mutex> g(g_lock);
    g_script = script;
}

std::vector<ObjectPickerInit> ObjectPickerInits() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_inits;
}

int ObjectPickerDialogs() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_dialogs;
}

}  // namespace testing
}  // namespace winsys

void WINAPI ReleaseStgMedium(LPSTGMEDIUM medium) {
    if (!medium) return;
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
        GlobalFree(medium->hGlobal);
    }
    medium->tymed = 0;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

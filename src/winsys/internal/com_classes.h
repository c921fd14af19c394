// The class table behind CoCreateInstance.
#pragma once

#include <atomic>

#include "winsys/com.h"

namespace winsys {

// Makes a new object of the class and asks it for `riid`.
using ComClassFactory = HRESULT (*)(REFIID riid, void** ppv);

// Registers a class; call it from a static initialiser of the area's file.
bool RegisterComClass(const CLSID& clsid, ComClassFactory factory);

// The IUnknown of an object of the stand-in that answers one interface
// (and IUnknown): made with one reference, deleted with the last.
template <class Interface, const IID& kInterfaceId>
class ComObject : public Interface {
public:
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == kInterfaceId) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Whether the calling thread has initialised COM.
bool ComInitializedOnThread();

}  // namespace winsys

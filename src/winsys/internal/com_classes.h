// The class table behind CoCreateInstance.
#pragma once

#include "winsys/com.h"

namespace winsys {

// Makes a new object of the class and asks it for `riid`.
using ComClassFactory = HRESULT (*)(REFIID riid, void** ppv);

// Registers a class; call it from a static initialiser of the area's file.
bool RegisterComClass(const CLSID& clsid, ComClassFactory factory);

// Whether the calling thread has initialised COM.
bool ComInitializedOnThread();

}  // namespace winsys

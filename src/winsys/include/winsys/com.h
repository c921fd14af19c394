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

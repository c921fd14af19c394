// COM of the stand-in.
#pragma once

#include "winsys/base.h"

// A new random (version 4) GUID from the system random generator.
HRESULT WINAPI CoCreateGuid(GUID* pguid);

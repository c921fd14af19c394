// Cryptographic services of the stand-in: the system random generator.
#pragma once

#include "winsys/base.h"

// RtlGenRandom, exported by advapi32 as SystemFunction036: fills the
// buffer with cryptographically strong random bytes. TRUE on success.
BOOLEAN WINAPI SystemFunction036(PVOID RandomBuffer, ULONG RandomBufferLength);
#define RtlGenRandom SystemFunction036

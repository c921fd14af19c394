// RtlGenRandom over the kernel's random source.
#include <sys/random.h>

#include <cerrno>

#include "internal/fault.h"
#include "internal/modules.h"
#include "winsys/crypt.h"

namespace {
const bool g_exported = winsys::RegisterExport("advapi32.dll", "SystemFunction036",
                                               reinterpret_cast<void*>(&SystemFunction036));
}  // namespace

BOOLEAN WINAPI SystemFunction036(PVOID RandomBuffer, ULONG RandomBufferLength) {
    (void)g_exported;
    WINSYS_FAIL_POINT("RtlGenRandom", FALSE);
    if (!RandomBuffer && RandomBufferLength) return FALSE;
    auto* p = static_cast<unsigned char*>(RandomBuffer);
    std::size_t left = RandomBufferLength;
    while (left > 0) {
        ssize_t n = ::getrandom(p, left, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FALSE;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return TRUE;
}

// Structured exceptions: RaiseException unwinds as a C++ exception that a
// guarded call catches where Windows code would use an exception filter.
#include "internal/modules.h"
#include "winsys/module.h"

void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                           const ULONG_PTR* lpArguments) {
    // The thrown record carries no arguments; no handler here reads them.
    (void)nNumberOfArguments;
    (void)lpArguments;
    // As on Windows, only the non-continuable bit of the flags is kept.
    throw winsys::structured_exception{dwExceptionCode,
                                       dwExceptionFlags & EXCEPTION_NONCONTINUABLE};
}

namespace {
const bool g_exported = winsys::RegisterExport("kernel32.dll", "RaiseException",
                                               reinterpret_cast<void*>(&RaiseException));
}  // namespace

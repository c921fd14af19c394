// RaiseException as a C++ exception carrying the code.
#include <gtest/gtest.h>

#include "winsys/windows.h"

TEST(StructuredException, CatchSeesCodeAndFlags) {
    DWORD code = 0, flags = 0xFF;
    try {
        RaiseException(0xE0000001u, 0, 0, nullptr);
    } catch (const winsys::structured_exception& e) {
        code = e.code;
        flags = e.flags;
    }
    EXPECT_EQ(code, 0xE0000001u);
    EXPECT_EQ(flags, 0u);

    // Only the non-continuable bit survives; arguments are accepted.
    const ULONG_PTR arguments[2] = {1, 2};
    try {
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE | 0x10, 2, arguments);
    } catch (const winsys::structured_exception& e) {
        code = e.code;
        flags = e.flags;
    }
    EXPECT_EQ(code, EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(flags, static_cast<DWORD>(EXCEPTION_NONCONTINUABLE));
}

TEST(StructuredException, RaisedThroughTheKernel32Export) {
    using Raise = void(WINAPI*)(DWORD, DWORD, DWORD, const ULONG_PTR*);
    auto raise =
        reinterpret_cast<Raise>(GetProcAddress(GetModuleHandleW(u"kernel32"), "RaiseException"));
    ASSERT_NE(raise, nullptr);
    EXPECT_THROW(raise(EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr), winsys::structured_exception);
}

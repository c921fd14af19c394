#include "internal/handles.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/fault.h"
#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

struct Dummy : winsys::KernelObject {
    winsys::HandleKind Kind() const override { return winsys::HandleKind::Other; }
};

TEST(Handles, CloseAndFlags) {
    HANDLE h = winsys::InsertHandle(std::make_shared<Dummy>());
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(h) % 4, 0u);

    DWORD flags = 99;
    ASSERT_TRUE(GetHandleInformation(h, &flags));
    EXPECT_EQ(flags, 0u);
    ASSERT_TRUE(
        SetHandleInformation(h, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_TRUE(SetHandleInformation(h, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetHandleInformation(h, &flags));
}

TEST(Handles, DuplicateKeepsObjectAndSetsInheritance) {
    auto object = std::make_shared<Dummy>();
    HANDLE h = winsys::InsertHandle(object);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(winsys::LookupHandle(h), nullptr);
    EXPECT_EQ(winsys::LookupHandle(copy), object);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(copy, &flags));
    EXPECT_EQ(flags, static_cast<DWORD>(HANDLE_FLAG_INHERIT));
    EXPECT_TRUE(CloseHandle(copy));
    HANDLE none = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &none, 0, FALSE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Handles, LastErrorIsPerThread) {
    SetLastError(1234);
    DWORD other = 0;
    std::thread([&] {
        other = GetLastError();
        SetLastError(5);
    }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Faults, NextCallsFailWithTheGivenCode) {
    winsys::testing::FailNextCalls("CloseHandle", 2, ERROR_ACCESS_DENIED);
    HANDLE h = winsys::InsertHandle(std::make_shared<Dummy>());
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_TRUE(CloseHandle(h));
}

TEST(DebugOutput, IsCaptured) {
    OutputDebugStringA("narrow\n");
    OutputDebugStringW(u"wide \u00e9");
    auto out = winsys::testing::DebugOutput();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "narrow\n");
    EXPECT_EQ(out[1], "wide \xc3\xa9");
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

TEST(Crypt, RtlGenRandomFillsBuffersAndDiffers) {
    unsigned char a[64] = {}, b[64] = {};
    ASSERT_TRUE(RtlGenRandom(a, sizeof a));
    ASSERT_TRUE(RtlGenRandom(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // 64 random bytes are practically never all zero.
    unsigned char zero[64] = {};
    EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
    EXPECT_TRUE(RtlGenRandom(nullptr, 0));
    EXPECT_FALSE(RtlGenRandom(nullptr, 16));
}

TEST(Crypt, ForcedFailureReportsFalseOnce) {
    winsys::testing::FailNextCalls("RtlGenRandom", 1, ERROR_NOT_ENOUGH_MEMORY);
    unsigned char buf[8];
    SetLastError(0);
    EXPECT_FALSE(RtlGenRandom(buf, sizeof buf));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(RtlGenRandom(buf, sizeof buf));
}

TEST(Crypt, ExportedFromAdvapi32) {
    HMODULE advapi = LoadLibraryW(u"advapi32.dll");
    ASSERT_NE(advapi, nullptr);
    void* fn = reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036"));
    EXPECT_EQ(fn, reinterpret_cast<void*>(&SystemFunction036));
}

}  // namespace

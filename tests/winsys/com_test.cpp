#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

TEST(Com, CoCreateGuidMakesDistinctVersion4Guids) {
    std::set<std::tuple<DWORD, WORD, WORD, ULONGLONG>> seen;
    for (int i = 0; i < 100; ++i) {
        GUID g;
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        ULONGLONG tail = 0;
        for (BYTE b : g.Data4) tail = (tail << 8) | b;
        seen.insert({g.Data1, g.Data2, g.Data3, tail});
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(Com, CoCreateGuidFailsWhenTheRandomSourceFails) {
    winsys::testing::FailNextCalls("RtlGenRandom", 1, ERROR_NOT_ENOUGH_MEMORY);
    GUID g{};
    EXPECT_EQ(CoCreateGuid(&g), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
}

}  // namespace

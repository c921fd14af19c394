// The failover cluster of the machine by the profile's flag.
#include "winsys/clusapi.h"

#include <gtest/gtest.h>

#include "winsys/testing.h"

namespace {

TEST(ClusterTest, OpensOnlyTheClusterOfANode) {
    winsys::testing::LoadProfile("");
    SetLastError(0);
    EXPECT_EQ(OpenCluster(u"localhost"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));

    winsys::testing::LoadProfile("cluster:\n  node: true\n");
    for (const char16_t* name :
         {u"localhost", u"LocalHost", u"SERVER01", static_cast<const char16_t*>(nullptr)}) {
        HCLUSTER cluster = OpenCluster(name);
        ASSERT_NE(cluster, nullptr);
        EXPECT_TRUE(CloseCluster(cluster));
    }
    EXPECT_EQ(OpenCluster(u"OTHER"), nullptr);
    EXPECT_FALSE(CloseCluster(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    winsys::testing::FailNextCalls("OpenCluster", 1, RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(OpenCluster(u"localhost"), nullptr);
    winsys::testing::LoadProfile("");
}

}  // namespace

// Opening the machine's failover cluster, by name or as the local one.
#include <gtest/gtest.h>

#include "winsys/testing.h"
#include "winsys/windows.h"

namespace {

TEST(Clusapi, LocalAndNamedClustersOfTheProfile) {
    winsys::testing::LoadProfile("");
    SetLastError(0);
    EXPECT_EQ(OpenCluster(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(OpenCluster(u"CLUSTER01"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(OpenCluster(u"localhost"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    winsys::testing::LoadProfile(
        "cluster: {name: CLUSTER01, aliases: [cluster01.corp.example.com]}\n");
    for (const char16_t* name :
         {static_cast<const char16_t*>(nullptr), u"", u"cluster01", u"\\\\CLUSTER01",
          u"CLUSTER01.corp.example.com", u"localhost", u"."}) {
        HCLUSTER c = OpenCluster(name);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(CloseCluster(c));
    }
    EXPECT_EQ(OpenCluster(u"OTHER"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_FALSE(CloseCluster(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    winsys::testing::FailNextCalls("OpenCluster", 1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenCluster(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    HMODULE module = LoadLibraryW(u"clusapi.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "OpenCluster"), nullptr);
    FreeLibrary(module);
    winsys::testing::LoadProfile("");
}

}  // namespace

// The registry's "InstallationType" of the machine profile: by the product
// type unless the profile names it.
#include <gtest/gtest.h>

#include <string>

#include "winsys/registry.h"
#include "winsys/testing.h"

namespace {

std::u16string InstallationType() {
    WCHAR buffer[64] = {};
    DWORD size = sizeof buffer;
    const LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     u"InstallationType", RRF_RT_REG_SZ, nullptr, buffer, &size);
    EXPECT_EQ(status, ERROR_SUCCESS);
    return buffer;
}

TEST(InstallationType, FollowsTheProductTypeUnlessTheProfileNamesIt) {
    const struct {
        const char* profile;
        const char16_t* expected;
    } cases[] = {
        {"", u"Server"},
        {"windows:\n  product_type: workstation\n", u"Client"},
        {"windows:\n  installation_type: Server Core\n", u"Server Core"},
        {"windows:\n  product_type: workstation\n  installation_type: Nano Server\n",
         u"Nano Server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        winsys::testing::CreateMachine(c.profile);
        EXPECT_EQ(InstallationType(), c.expected);
    }
    winsys::testing::CreateMachine();
}

}  // namespace

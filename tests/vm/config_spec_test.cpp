// The generic configuration spec: kept adders, change order, file items.
#include "vm/config_spec.h"

#include <gtest/gtest.h>

#include "vm_test_util.h"

using namespace NimbrelRaw;

TEST(ConfigSpec, KeepsItsAddersAndTheirOrder) {
    auto spec = CreateVixVMConfigSpec();
    // No field set: the element alone.
    EXPECT_EQ(vmtest::Count(SerializeConfigSpec(spec->GetSpec()), "<ns1:"), 1);
    std::weak_ptr<VixAddDeviceSpec> first;
    {
        AdderPtr a = CreateFDDAdder({}, {1, "[ds] a.flp", 0});
        first = a;
        spec->AddDevice(a);
    }
    ASSERT_EQ(spec->GetSpec().deviceChange.size(), 1u);
    spec->AddDevice(CreateLPTAdder({}, {2, "[ds] p.txt", 0}));
    EXPECT_FALSE(first.expired());
    const auto& changes = spec->GetSpec().deviceChange;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0]->device->key, -8000);
    EXPECT_EQ(changes[1]->device->key, -10000);
    // The changes are still readable through the configuration.
    EXPECT_EQ(vmtest::Count(SerializeConfigSpec(spec->GetSpec()), "<ns1:deviceChange>"), 2);
}

TEST(ConfigSpec, FindFileItemReturnsTheFirstMatch) {
    ns1__OvfFileItem disk1, disk2, other;
    disk1.path = "appliance-disk1.vmdk";
    disk2.path = "appliance-disk2.vmdk";
    other.path = "readme.txt";
    ns1__VirtualMachineConfigSpec server;
    std::string name = "from the server";
    server.name = &name;
    auto spec = CreateVixVMConfigSpec(nullptr, server, {nullptr, &other, &disk1, &disk2});
    ASSERT_TRUE(spec->GetSpec().name);
    EXPECT_EQ(*spec->GetSpec().name, "from the server");
    struct Case {
        const char* text;
        ns1__OvfFileItem* item;
    } cases[] = {
        {"disk", &disk1}, {"disk2", &disk2}, {"", &other}, {"DISK", nullptr}, {"none", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(spec->FindFileItem(c.text), c.item);
    }
    EXPECT_EQ(CreateVixVMConfigSpec()->FindFileItem(""), nullptr);
}

// Network adapters of a simulated machine on the distributed switch DVS0:
// a new port in the same group, no switch at all, and adapters left alone.
#include <gtest/gtest.h>

#include "reconfigure_fixture.h"

using namespace NimbrelRaw;
using vmtest::ChangedMachine;
using vmtest::Element;
using vmtest::Thrown;

namespace {

using DvsAdapters = ChangedMachine;

// The simulated machine's adapter on DC0_DVPG0.
const std::string kAdapter = "config.hardware.device[4000]";

}  // namespace

TEST_F(DvsAdapters, RebindKeepsSwitchAndGroupAndDropsThePort) {
    VixVirtualMachineImpl& machine = Start();
    auto* adapter = machine.GetNetworkAdapter(kAdapter);
    auto* backing =
        dynamic_cast<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(adapter->backing);
    ASSERT_TRUE(backing && backing->port && backing->port->portgroupKey);
    const std::string uuid = backing->port->switchUuid;
    const std::string group = *backing->port->portgroupKey;
    sim_->Reset();
    machine.RebindNetworkAdapterToDvs(kAdapter);
    const std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "operation"), "edit");
    EXPECT_EQ(vmtest::Members(body, "port"),
              (std::vector<std::string>{"switchUuid", "portgroupKey"}));
    EXPECT_EQ(Element(body, "switchUuid"), uuid);
    EXPECT_EQ(Element(body, "portgroupKey"), group);
    EXPECT_EQ(Element(body, "slotInfo"), "(absent)");
    EXPECT_EQ(Element(body, "startConnected"), "true");
    // The host gave the adapter a port of the same group.
    auto* after = dynamic_cast<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(
        machine.GetNetworkAdapter(kAdapter)->backing);
    ASSERT_TRUE(after && after->port && after->port->portgroupKey);
    EXPECT_EQ(*after->port->portgroupKey, group);
}

TEST_F(DvsAdapters, UnbindSendsAnEmptySwitchAndStartsDisconnected) {
    VixVirtualMachineImpl& machine = Start();
    // The simulator's task fails on a port without a switch (it looks the
    // empty switch up), where a host takes it: what is checked is the edit
    // as sent, and that the failed task is the wait's error, unchanged.
    const Common::Error error = Thrown([&] { machine.UnbindNetworkAdapterFromDvs(kAdapter); });
    const std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "operation"), "edit");
    EXPECT_EQ(vmtest::Members(body, "port"), std::vector<std::string>{"switchUuid"});
    EXPECT_EQ(Element(body, "switchUuid"), "");
    EXPECT_EQ(Element(body, "startConnected"), "false");
    EXPECT_EQ(Element(body, "slotInfo"), "(absent)");
    EXPECT_EQ(error.GetCode(), kErrTaskFailed);
    EXPECT_NE(error.GetText().find(u"UnbindNetworkAdapterFromDvs"), std::u16string::npos);

    // A refused call is the unbind's own error.
    sim_->Fault("ReconfigVM_Task", "InvalidDeviceSpec");
    const Common::Error refused = Thrown([&] { machine.UnbindNetworkAdapterFromDvs(kAdapter); });
    EXPECT_EQ(refused.GetCode(), 0x005301E9u);
    EXPECT_EQ(refused.GetText(), u"Failed to unbind virtual network adapter '" +
                                     std::u16string(kAdapter.begin(), kAdapter.end()) +
                                     u"' from the distributed virtual switch.");
    EXPECT_TRUE(refused.GetCause());
}

TEST_F(DvsAdapters, IdentifiersMatchExactly) {
    VixVirtualMachineImpl& machine = Start();
    std::unique_ptr<Iterator<VixDisk>> disks = machine.EnumerateHardDisks();
    std::unique_ptr<VixDisk> disk;
    ASSERT_TRUE(disks->Next(disk));
    sim_->Reset();
    for (const auto& [id, code] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"Config.hardware.device[4000]", 0x005301EA},
             {kAdapter + " ", 0x005301EA},
             {"config.hardware.device[4001]", 0x005301EA},
             {disk->GetId(), 0x005301EB}}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Thrown([&] { machine.RebindNetworkAdapterToDvs(id); }).GetCode(), code);
        EXPECT_EQ(Thrown([&] { machine.UnbindNetworkAdapterFromDvs(id); }).GetCode(), code);
    }
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);
}

TEST_F(DvsAdapters, OtherBackingsAreLeftAlone) {
    VixVirtualMachineImpl& machine = Start();
    machine.CreateNetworkAdapter(static_cast<NetAdapterType>(1), "VM Network", "", true);
    std::vector<std::string> ids;
    Open(machine.GetId())->EnumerateNetworkAdapters(ids);
    std::string standard;
    for (const std::string& id : ids)
        if (id != kAdapter) standard = id;
    ASSERT_FALSE(standard.empty());
    sim_->Reset();
    vmtest::TracedTexts traces;
    machine.RebindNetworkAdapterToDvs(standard);
    machine.UnbindNetworkAdapterFromDvs(standard);
    EXPECT_EQ(traces.LevelOf(u"Rebinding of network adapter '" +
                             std::u16string(standard.begin(), standard.end()) +
                             u"' to dvs skipped: current backing device not bound to dvs"),
              1);
    EXPECT_EQ(traces.LevelOf(u"Unbinding of network adapter '" +
                             std::u16string(standard.begin(), standard.end()) +
                             u"' from dvs skipped: current backing device not bound to dvs"),
              1);
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);

    // A distributed-port backing without its port: nothing to rebind to.
    sim_->Reply("RetrievePropertiesEx",
                "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval><objects>"
                "<obj type=\"VirtualMachine\">" +
                    machine.GetId() +
                    "</obj><propSet><name>config.hardware.device</name>"
                    "<val xsi:type=\"ArrayOfVirtualDevice\">"
                    "<VirtualDevice xsi:type=\"VirtualE1000\"><key>4000</key>"
                    "<backing xsi:type=\"VirtualEthernetCardDistributedVirtualPortBackingInfo\"/>"
                    "</VirtualDevice></val></propSet></objects></returnval>"
                    "</RetrievePropertiesExResponse>");
    const Common::Error error = Thrown([&] { machine.RebindNetworkAdapterToDvs(kAdapter); });
    EXPECT_EQ(error.GetCode(), 0x005301E8u);
    EXPECT_TRUE(error.GetCause());
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);
}

TEST_F(DvsAdapters, ANewAdapterOnTheDistributedPortGroup) {
    VixVirtualMachineImpl& machine = Start();
    auto* backing = dynamic_cast<ns1__VirtualEthernetCardDistributedVirtualPortBackingInfo*>(
        machine.GetNetworkAdapter(kAdapter)->backing);
    ASSERT_TRUE(backing && backing->port && backing->port->portgroupKey);
    const std::string uuid = backing->port->switchUuid;
    const std::string group = *backing->port->portgroupKey;
    vmtest::TracedTexts traces;
    machine.CreateDvsNetworkAdapter(static_cast<NetAdapterType>(4), uuid, group,
                                    "00:50:56:00:00:01", false);
    EXPECT_EQ(traces.LevelOf(u"Creating a network adapter: Type '4'; Network '" +
                             std::u16string(group.begin(), group.end()) +
                             u"'; Address '00:50:56:00:00:01'."),
              2);
    const std::string body = LastBody("ReconfigVM_Task");
    EXPECT_EQ(Element(body, "addressType"), "manual");
    EXPECT_EQ(Element(body, "switchUuid"), uuid);
    std::vector<std::string> ids;
    auto fresh = Open(machine.GetId());
    fresh->EnumerateNetworkAdapters(ids);
    int onGroup = 0;
    for (const std::string& id : ids)
        onGroup += fresh->GetNetAdapterById(id)->GetDvsPortgroupKey() == group;
    EXPECT_EQ(onGroup, 2);
}

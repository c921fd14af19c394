// Changes of an existing machine's settings and placement against the
// simulated host: one member per reconfiguration, the value read back,
// the API-version rules, refused text and the failure reports.
#include <gtest/gtest.h>

#include <functional>

#include "reconfigure_fixture.h"
#include "vsphere/vix_converters.h"

using namespace NimbrelRaw;
using vmtest::ChangedMachine;
using vmtest::Members;
using vmtest::Thrown;

namespace {

using Reconfiguration = ChangedMachine;

}  // namespace

TEST_F(Reconfiguration, EachSettingSendsOneMemberAndTheNextGetterReadsTheChange) {
    struct Case {
        const char* member;
        std::function<void(VixVirtualMachineImpl&)> change;
        // Null where the cached record does not show the change.
        std::function<bool(VixVirtualMachineImpl&)> readBack;
    };
    const Virtualization::GuestOsId guest = GuestOsIdFromNative("ubuntu64Guest");
    const std::vector<Case> cases = {
        {"name", [](auto& m) { m.SetName(u"renamed \u00e9"); },
         [](auto& m) { return m.GetName() == u"renamed \u00e9"; }},
        {"guestId", [&](auto& m) { m.SetGuestOsId(guest); },
         [&](auto& m) { return m.GetGuestOsId() == guest; }},
        {"memoryMB", [](auto& m) { m.SetMemoryMB(3072); },
         [](auto& m) { return m.GetMemoryMB() == 3072; }},
        {"numCPUs", [](auto& m) { m.SetProcessorsCount(4); },
         [](auto& m) { return m.GetProcessorsCount() == 4; }},
        {"numCoresPerSocket", [](auto& m) { m.SetProcessorCoresCount(2); },
         [](auto& m) { return m.GetProcessorCoresCount() == 2; }},
        {"annotation", [](auto& m) { m.SetAnnotation(u"a note"); },
         [](auto& m) { return m.GetAnnotation() == u"a note"; }},
        {"instanceUuid", [](auto& m) { m.SetInstanceUuid("502a7c4e-0000-4000-8000-000000000001"); },
         nullptr},
        {"firmware", [](auto& m) { m.SetFirmwareType(Virtualization::FirmwareEfi); },
         [](auto& m) { return m.GetFirmwareType() == Virtualization::FirmwareEfi; }},
        {"extraConfig",
         [](auto& m) {
             m.SetExtraConfiguration({{u"guestinfo.k", u"v"}});
         },
         [](auto& m) { return m.GetExtraConfigurationValue("guestinfo.k") == "v"; }},
        {"cpuAllocation", [](auto& m) { m.SetCpuReservationMhz(100); }, nullptr},
        {"memoryAllocation", [](auto& m) { m.SetMemoryReservationMB(64); }, nullptr},
        {"changeTrackingEnabled", [](auto& m) { m.SetChangeBlockTracking(true); }, nullptr},
        {"flags", [](auto& m) { m.SetVirtualizationBasedSecurity(true); }, nullptr},
        {"bootOptions", [](auto& m) { m.SetEfiSecureBoot(true); }, nullptr},
    };
    VixVirtualMachineImpl& machine = Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        sim_->Reset();
        c.change(machine);
        ASSERT_EQ(sim_->Count("ReconfigVM_Task"), 1);
        EXPECT_EQ(Members(LastBody("ReconfigVM_Task"), "spec"), std::vector<std::string>{c.member});
        if (c.readBack) {
            EXPECT_TRUE(c.readBack(machine));
        }
    }
    // Nested records carry the one member named.
    sim_->Reset();
    machine.SetCpuReservationMhz(100);
    EXPECT_EQ(Members(LastBody("ReconfigVM_Task"), "cpuAllocation"),
              std::vector<std::string>{"reservation"});
    machine.SetEfiSecureBoot(false);
    EXPECT_EQ(Members(LastBody("ReconfigVM_Task"), "bootOptions"),
              std::vector<std::string>{"efiSecureBootEnabled"});
    machine.SetVirtualizationBasedSecurity(false);
    EXPECT_EQ(Members(LastBody("ReconfigVM_Task"), "flags"),
              std::vector<std::string>{"vbsEnabled"});
}

TEST_F(Reconfiguration, ValuesAsSent) {
    VixVirtualMachineImpl& machine = Start();
    // Q35 secure boot has no vim25 form of its own.
    machine.SetFirmwareType(Virtualization::FirmwareQ35SecureBoot);
    EXPECT_EQ(vmtest::Element(LastBody("ReconfigVM_Task"), "firmware"), "bios");

    // An empty map sends no option, and the record is read again.
    EXPECT_FALSE(machine.GetName().empty());
    sim_->Reset();
    machine.SetExtraConfiguration({});
    EXPECT_TRUE(Members(LastBody("ReconfigVM_Task"), "spec").empty());
    const int reads = sim_->Count("RetrievePropertiesEx");
    machine.GetName();
    EXPECT_GT(sim_->Count("RetrievePropertiesEx"), reads);

    // The options go in the map's order, the value as a string.
    machine.SetExtraConfiguration({{u"b.key", u"2"}, {u"a.key", u"1"}});
    const std::string body = LastBody("ReconfigVM_Task");
    EXPECT_LT(body.find("a.key"), body.find("b.key"));
    EXPECT_NE(body.find("xsd:string"), std::string::npos);

    // An empty version lets the host choose; the cached version stays.
    const std::string before = machine.GetHardwareVersion();
    sim_->Reset();
    machine.UpgradeHardware("");
    EXPECT_EQ(Members(LastBody("UpgradeVM_Task"), "UpgradeVM_Task"),
              std::vector<std::string>{"_this"});
    EXPECT_EQ(machine.GetHardwareVersion(), before);
    machine.UpgradeHardware("vmx-13");
    EXPECT_EQ(vmtest::Element(LastBody("UpgradeVM_Task"), "version"), "vmx-13");
    EXPECT_TRUE(machine.CanUpgradeHardware());

    // The instance UUID this object knew stays.
    const std::string uuid = machine.GetInstanceUuid();
    machine.SetInstanceUuid("502a7c4e-0000-4000-8000-000000000002");
    EXPECT_EQ(machine.GetInstanceUuid(), uuid);
}

TEST_F(Reconfiguration, TextThatIsNotUtf16IsRefusedBeforeSending) {
    VixVirtualMachineImpl& machine = Start();
    const std::u16string unpaired = u"name \xD800 end";
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { machine.SetName(unpaired); }, [&] { machine.SetAnnotation(unpaired); },
             [&] {
                 machine.SetExtraConfiguration({{u"key", unpaired}});
             },
             [&] { machine.SetName(u"\xDC00"); }}) {
        EXPECT_EQ(Thrown(change).GetCode(), 0x00530091u);
    }
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 0);
}

TEST_F(Reconfiguration, AFailedChangeNamesTheMachineWithTheHostsFaultAsCause) {
    VixVirtualMachineImpl& machine = Start();
    const std::u16string name = machine.GetName();
    struct Case {
        std::function<void()> change;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {[&] { machine.SetAnnotation(u"x"); },
         u"Failed to set annotation for virtual machine '" + name + u"'."},
        {[&] { machine.SetMemoryMB(1024); }, u"Failed to set the memory size."},
        {[&] { machine.SetName(u"x"); }, u"Failed to rename virtual machine (refused by test)."},
        {[&] { machine.SetEfiSecureBoot(true); },
         u"Failed to set boot options for virtual machine '" + name + u"'."},
        {[&] {
             machine.SetExtraConfiguration({{u"a", u"b"}});
         },
         u"Failed to set extra configuration for virtual machine '" + name + u"'."},
    };
    for (const Case& c : cases) {
        sim_->Reset();
        sim_->Fault("ReconfigVM_Task", "InvalidArgument", 6, "&message=refused+by+test");
        const Common::Error error = Thrown(c.change);
        EXPECT_EQ(error.GetCode(), 0x0053006Eu);
        EXPECT_EQ(error.GetText(), c.text);
        EXPECT_TRUE(error.GetCause());
    }
    // The extra configuration is tried six times, the others once.
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 6);
    sim_->Reset();
    sim_->Fault("ReconfigVM_Task", "InvalidArgument");
    // The instance UUID reports the call's own error.
    const Common::Error own = Thrown([&] { machine.SetInstanceUuid("x"); });
    EXPECT_TRUE(own);
    EXPECT_NE(own.GetCode(), 0x0053006Eu);
    EXPECT_EQ(sim_->Count("ReconfigVM_Task"), 1);
}

TEST_F(Reconfiguration, ApiVersionRules) {
    struct Case {
        const char* version;
        bool firmware;
        bool changeTracking;
        bool storage;
    };
    for (const Case& c : std::vector<Case>{{"3.5", false, false, false},
                                           {"4.0", false, true, true},
                                           {"5.5", true, true, true},
                                           {"6.7", true, true, true}}) {
        SCOPED_TRACE(c.version);
        VixVirtualMachineImpl& machine = Start({"-api-version", c.version});
        machine.SetFirmwareType(Virtualization::FirmwareEfi);
        EXPECT_EQ(sim_->Count("ReconfigVM_Task"), c.firmware ? 1 : 0);
        sim_->Reset();
        machine.SetChangeBlockTracking(true);
        EXPECT_EQ(sim_->Count("ReconfigVM_Task"), c.changeTracking ? 1 : 0);
        sim_->Reset();
        machine.RefreshStorageInfo();
        EXPECT_EQ(sim_->Count("RefreshStorageInfo"), c.storage ? 1 : 0);
        machine_.reset();
    }
}

TEST_F(Reconfiguration, PlacementInFoldersAndPools) {
    VixVirtualMachineImpl& machine = Start({"-app", "1"});
    const ns1__ManagedObjectReference self = MakeReference("VirtualMachine", machine.GetId());
    auto* parent =
        dynamic_cast<ns1__ManagedObjectReference*>(supp_->GetDynamicProperty(self, "parent"));
    ASSERT_NE(parent, nullptr);
    const std::string folder = parent->__item;
    machine.MoveToFolder(folder);
    EXPECT_EQ(sim_->Count("MoveIntoFolder_Task"), 1);
    EXPECT_NE(LastBody("MoveIntoFolder_Task").find(machine.GetId()), std::string::npos);

    // Into a pool of a vApp, then the folder move sends nothing.
    std::string vApp, plain;
    for (const std::string& id : ids_) {
        const ns1__ManagedObjectReference ref = MakeReference("VirtualMachine", id);
        auto* pool = dynamic_cast<ns1__ManagedObjectReference*>(
            supp_->GetDynamicProperty(ref, "resourcePool"));
        if (pool && pool->type_ == "VirtualApp")
            vApp = pool->__item;
        else if (id != machine.GetId())
            plain = id;
    }
    ASSERT_FALSE(vApp.empty());
    const std::string inner = sim_->Control("action=pool&parent=" + vApp + "&name=inner");
    machine.MoveToResourcePool(inner);
    EXPECT_EQ(machine.GetResourcePoolId(), inner);
    sim_->Reset();
    machine.MoveToFolder(folder);
    EXPECT_EQ(sim_->Count("MoveIntoFolder_Task"), 0);

    // A refused folder move: the host's text, the call's error as cause.
    ASSERT_FALSE(plain.empty());
    auto other = Open(plain);
    sim_->Fault("MoveIntoFolder_Task", "NotSupported", 1, "&message=not+here");
    const Common::Error refused = Thrown([&] { other->MoveToFolder(folder); });
    EXPECT_EQ(refused.GetCode(), 0x0053007Au);
    EXPECT_EQ(refused.GetText(), u"not here");
    EXPECT_TRUE(refused.GetCause());

    // A refused pool move gives the host's text.
    const Common::Error error = Thrown([&] { machine.MoveToResourcePool("resgroup-none"); });
    EXPECT_EQ(error.GetCode(), 0x005300C0u);
    EXPECT_TRUE(error.GetCause());
}

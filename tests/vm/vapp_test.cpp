// vApps and resource pools on the simulated vCenter (refused on ESX): what
// creation, configuration changes, power and registration send, and what
// the reads give back.
#include "vm/vapp.h"

#include <gtest/gtest.h>

#include "support/vsphere/vsphere_fixture.h"
#include "vm_test_util.h"
#include "vsphere/property_collector.h"
#include "vsphere/vix_faults.h"
#include "winsys/testing.h"

using namespace NimbrelRaw;
using vmtest::Thrown;
using vsphere_fixture::Simulator;

namespace {

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

VixResourceAllocation Allocation(std::int64_t reservation, Virtualization::SharesLevel level) {
    VixResourceAllocation a;
    a.Reservation = reservation;
    a.ExpandableReservation = true;
    a.Limit = 4000;
    a.Level = level;
    a.Shares = 500;
    return a;
}

class VApps : public ::testing::Test {
protected:
    void SetUp() override {
        cert_fixture::ClearStores();
        vsphere_fixture::TrustTestAuthority();
        winsys::testing::UseVirtualClock(true);
    }
    void TearDown() override {
        winsys::testing::UseVirtualClock(false);
        cert_fixture::ClearStores();
    }
    void Start(std::vector<std::string> args) {
        sim_ = std::make_unique<Simulator>(std::move(args));
        supp_ = vsphere_fixture::Connect(*sim_);
        // The root pool of the first compute resource.
        auto keepRoot = [&](const ns1__ObjectContent& c) {
            for (const ns1__DynamicProperty* p : c.propSet)
                if (auto* pool = dynamic_cast<ns1__ManagedObjectReference*>(p->val)) {
                    if (root_.empty()) root_ = pool->__item;
                    if (clusterRoot_.empty() && c.obj->type_ == "ClusterComputeResource")
                        clusterRoot_ = pool->__item;
                }
        };
        PropertyCollectorSession(*supp_).RetrieveContents(
            MakeInventoryObjectSpec(*supp_),
            MakePropertySpec("ComputeResource", false, {"resourcePool"}),
            MakeContentsHandler(
                {{"ComputeResource", keepRoot}, {"ClusterComputeResource", keepRoot}}));
        PropertyCollectorSession(*supp_).RetrieveContents(
            MakeInventoryObjectSpec(*supp_), MakePropertySpec("VirtualMachine", false, {"name"}),
            MakeContentsHandler({{"VirtualMachine", [&](const ns1__ObjectContent& c) {
                                      if (vm_.empty()) vm_ = c.obj->__item;
                                  }}}));
        sim_->Reset();
    }
    std::string Body(const std::string& method) { return sim_->LastBodyPlain(method); }
    VixVAppConfig AppConfig() {
        VixVAppConfig config;
        config.Annotation = "first";
        config.SupportedIpAllocationSchemes = {"dhcp"};
        config.IpAllocationPolicy = "dhcpPolicy";
        config.SupportedIpProtocols = {"IPv4"};
        config.IpProtocol = "IPv4";
        config.CpuAllocation = Allocation(100, Virtualization::SharesHigh);
        config.MemoryAllocation = Allocation(256, static_cast<Virtualization::SharesLevel>(9));
        VixVAppProduct product;
        product.Key = 1;
        product.Name = "Appliance";
        product.Vendor = "Maker";
        config.Products.push_back(product);
        return config;
    }

    std::unique_ptr<Simulator> sim_;
    std::shared_ptr<VixSupp> supp_;
    std::string root_;
    std::string clusterRoot_;
    std::string vm_;
};

}  // namespace

TEST_F(VApps, EsxRefusesVAppsBeforeSending) {
    Start({"-esx"});
    EXPECT_EQ(Thrown([&] { CreateVixVApp(supp_, u"a", "", root_, AppConfig()); }).GetCode(),
              kErrNotVirtualCenter);
    Common::Error e = Thrown([&] { GetVixVApp(root_, supp_); });
    EXPECT_EQ(e.GetCode(), kErrNotVirtualCenter);
    EXPECT_EQ(e.GetText(), u"The specified server is not a VMware vCenter.");
    EXPECT_TRUE(sim_->Methods().empty());
    // The unchecked object asks no kind of host.
    auto pool = CreateVixVAppObject(root_, supp_);
    EXPECT_EQ(pool->GetId(), root_);
    EXPECT_TRUE(sim_->Methods().empty());
}

TEST_F(VApps, CreatingAVAppAndAPool) {
    Start({});
    auto app = CreateVixVApp(supp_, u"Web tier", "", root_, AppConfig());
    std::string body = Body("CreateVApp");
    EXPECT_FALSE(Has(body, "vmFolder")) << body;
    EXPECT_FALSE(Has(body, "overheadLimit") || Has(body, "entityConfig")) << body;
    EXPECT_TRUE(Has(body, "<operation>add</operation>")) << body;
    // Shares: high as it is, an unknown level as normal.
    EXPECT_TRUE(Has(body, "<level>high</level>") && Has(body, "<level>normal</level>")) << body;
    EXPECT_TRUE(Has(body, "<ipAllocationPolicy>dhcpPolicy</ipAllocationPolicy>")) << body;
    EXPECT_EQ(app->GetName(), u"Web tier");
    EXPECT_EQ(app->GetParentPoolId(), root_);
    EXPECT_FALSE(app->GetParentFolderId().empty());
    // The root pool's parent is a compute resource.
    EXPECT_EQ(CreateVixVAppObject(root_, supp_)->GetParentPoolId(), "");

    // A name that exists: 0x00530095 with the host's text.
    Common::Error e = Thrown([&] { CreateVixVApp(supp_, u"Web tier", "", root_, AppConfig()); });
    EXPECT_EQ(e.GetCode(), kErrDuplicateName);
    EXPECT_EQ(e.GetText(), supp_->GetSoapErrorText());
    EXPECT_TRUE(HasVimFault(e, "DuplicateName"));
    // Another failure names the requested vApp, also for a pool.
    sim_->Fault("CreateResourcePool", "InvalidArgument");
    VixResourcePoolConfig poolConfig;
    poolConfig.CpuAllocation = Allocation(10, Virtualization::SharesLow);
    poolConfig.MemoryAllocation = Allocation(20, Virtualization::SharesCustom);
    e = Thrown([&] { CreateVixResourcePool(supp_, u"Batch", root_, poolConfig); });
    EXPECT_EQ(e.GetCode(), kErrCreateVApp);
    EXPECT_EQ(e.GetText(), u"Failed to create vApp 'Batch'.");

    auto pool = CreateVixResourcePool(supp_, u"Batch", root_, poolConfig);
    VixResourcePoolConfig read;
    pool->GetConfig(read);
    EXPECT_EQ(read.Name, u"Batch");
    EXPECT_EQ(read.CpuAllocation.Reservation, 10);
    EXPECT_EQ(read.CpuAllocation.Level, Virtualization::SharesLow);
    EXPECT_EQ(read.MemoryAllocation.Level, Virtualization::SharesCustom);
    EXPECT_EQ(read.MemoryAllocation.Shares, 500);
    EXPECT_EQ(read.MemoryAllocation.Limit, 4000);
    EXPECT_TRUE(read.MemoryAllocation.ExpandableReservation);

    // A plain pool is no vApp when the host refuses the read; unchecked,
    // it answers.
    e = Thrown([&] { GetVixVApp(pool->GetId(), supp_); });
    EXPECT_EQ(e.GetCode(), kErrNotVApp);
    EXPECT_EQ(vmtest::Narrow(e.GetText()), "Resource pool '" + pool->GetId() + "' is not a vApp.");
    EXPECT_EQ(CreateVixVAppObject(pool->GetId(), supp_)->GetName(), u"Batch");
    // A vApp opens checked.
    EXPECT_EQ(GetVixVApp(app->GetId(), supp_)->GetName(), u"Web tier");
}

TEST_F(VApps, ChangingAVAppsConfiguration) {
    Start({});
    auto app = CreateVixVApp(supp_, u"Db", "", root_, AppConfig());
    VixVAppConfig change = AppConfig();
    change.Annotation = "second";
    change.Name = u"Renamed";
    change.CpuAllocation = Allocation(999, Virtualization::SharesLow);
    VixVAppEntityConfig entity;
    entity.VirtualMachineId = vm_;
    change.EntityConfigs.push_back(entity);
    VixVAppProperty property;
    property.Key = 7;
    property.Id = "ip";
    change.Properties.push_back(property);
    sim_->Reset();
    app->SetConfig(change);
    const std::string body = Body("UpdateVAppConfig");
    // A new entity record as it is: order 0, delays 120, no waiting, empty
    // texts; no allocations and no name.
    for (const char* part :
         {"<startOrder>0</startOrder>", "<startDelay>120</startDelay>",
          "<stopDelay>120</stopDelay>", "<waitingForGuest>false</waitingForGuest>", "<tag/>",
          "<startAction/>", "<stopAction/>", "<operation>edit</operation>"})
        EXPECT_TRUE(Has(body, part)) << part << "\n" << body;
    EXPECT_TRUE(Has(body, ">" + vm_ + "</key>")) << body;
    for (const char* absent : {"cpuAllocation", "memoryAllocation", "Renamed", "destroyWithParent"})
        EXPECT_FALSE(Has(body, absent)) << absent;

    VixVAppConfig read;
    app->GetConfig(read);
    EXPECT_EQ(read.Annotation, "second");
    EXPECT_EQ(read.Name, u"Db");
    EXPECT_EQ(read.CpuAllocation.Reservation, 100);
    ASSERT_EQ(read.EntityConfigs.size(), 1u);
    EXPECT_EQ(read.EntityConfigs[0].VirtualMachineId, vm_);
    EXPECT_EQ(read.EntityConfigs[0].StartDelay, 120);
    ASSERT_EQ(read.Products.size(), 1u);
    EXPECT_EQ(read.Products[0].Name, "Appliance");
    ASSERT_EQ(read.Properties.size(), 1u);
    EXPECT_EQ(read.SupportedIpProtocols, std::vector<std::string>{"IPv4"});
    // The lists are appended to.
    app->GetConfig(read);
    EXPECT_EQ(read.EntityConfigs.size(), 2u);
    EXPECT_EQ(read.Products.size(), 2u);
    EXPECT_EQ(read.Properties.size(), 2u);

    sim_->Fault("UpdateVAppConfig", "InvalidState");
    Common::Error e = Thrown([&] { app->SetConfig(change); });
    EXPECT_EQ(e.GetCode(), kErrUpdateVApp);
    EXPECT_EQ(e.GetText(), u"Failed to update the configuration of vApp 'Db'.");
}

TEST_F(VApps, PowerAndRegistration) {
    Start({});
    auto app = CreateVixVApp(supp_, u"Front", "", root_, AppConfig());
    sim_->Reset();
    app->PowerOn();
    app->PowerOff();
    EXPECT_TRUE(Has(Body("PowerOffVApp_Task"), "<force>false</force>"));
    struct Case {
        const char* method;
        std::function<void()> call;
        std::uint32_t code;
        const char16_t* text;
    } cases[] = {
        {"PowerOnVApp_Task", [&] { app->PowerOn(); }, kErrPowerOnVApp,
         u"Failed to power on virtual machine 'Front'."},
        {"PowerOffVApp_Task", [&] { app->PowerOff(); }, kErrPowerOffVApp,
         u"Failed to power off virtual machine 'Front'."},
        {"RegisterChildVM_Task", [&] { app->RegisterVM("m1", "[LocalDS_0] m1/m1.vmx"); },
         kErrRegisterVM, u"Failed to register virtual machine 'm1' 'busy'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        sim_->Fault(c.method, "InvalidState", 1, "&message=busy");
        Common::Error e = Thrown(c.call);
        EXPECT_EQ(e.GetCode(), c.code);
        EXPECT_EQ(e.GetText(), c.text);
        EXPECT_TRUE(HasVimFault(e, "InvalidState"));
    }
    sim_->Reset();
    app->RegisterVM("m1", "[LocalDS_0] m1/m1.vmx");
    const std::string body = Body("RegisterChildVM_Task");
    EXPECT_TRUE(Has(body, "<path>[LocalDS_0] m1/m1.vmx</path>") && Has(body, "<name>m1</name>"))
        << body;
    EXPECT_FALSE(Has(body, "<host")) << body;
    // A task that fails reports through the wait.
    EXPECT_EQ(Thrown([&] { app->RegisterVM("m2", "[NoSuchDS] m2/m2.vmx"); }).GetCode(),
              kErrTaskFailed);
}

TEST_F(VApps, TheModelsVAppsOpenChecked) {
    Start({"-app", "1"});
    // The vApp is a child of the cluster's root pool.
    std::string id;
    ns1__ManagedObjectReference root;
    root.type_ = "ResourcePool";
    root.__item = clusterRoot_;
    if (auto* children = dynamic_cast<ns1__ArrayOfManagedObjectReference*>(
            supp_->GetDynamicProperty(root, "resourcePool")))
        for (const ns1__ManagedObjectReference* child : children->ManagedObjectReference)
            if (child && child->type_ == "VirtualApp" && id.empty()) id = child->__item;
    ASSERT_FALSE(id.empty());
    auto app = GetVixVApp(id, supp_);
    EXPECT_FALSE(app->GetName().empty());
    EXPECT_FALSE(app->GetParentPoolId().empty());
    app->PowerOff();
    app->PowerOn();
}
